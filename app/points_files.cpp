// points_files.cpp - the File page's points files: a hand placement saved in
// the generator's points format can be replayed on the command line, and a
// points file (the generator's or the command line's) placed in the window.
#include <QFileInfo>

#include "handleCalib.h"
#include "ui_handleCalib.h"

namespace {
const char* const kPointsFilter = "Points files (*_points.yml *.yml *.yaml);;All files (*)";
}

void handleCalib::loadPointsFromFile()
{
    if (!checkImported(tr("No file imported!"))) {
        return;
    }
    const QString path = askForFile(DialogRequest::OpenFile, tr("Load points"), session.folder(),
                                    tr(kPointsFilter));
    if (path.isEmpty()) {
        return;
    }
    QString error;
    if (!session.loadPoints(path, &error)) {
        showNotice(error, tr("Load points"));
        return;
    }
    refreshPointFields();
    resultViewDirty = true;
    update();
}

void handleCalib::savePointsToFile()
{
    if (!checkImported(tr("No file imported!"))) {
        return;
    }
    const QString suggested = session.folder() + '/' + session.captureName() + "_points.yml";
    const QString path =
        askForFile(DialogRequest::SaveFile, tr("Save points"), suggested, tr(kPointsFilter));
    if (path.isEmpty()) {
        return;
    }
    QString error;
    if (!session.writePoints(path, &error)) {
        showNotice(error, tr("Save points"));
    }
}
