// features.cpp - the File page's "Features…" action and the found features on
// the AVM picture. The session reads the features file and keeps what the
// calibration found; the window asks and shows.
#include <QPainter>
#include <QPushButton>

#include "handleCalib.h"
#include "ui_handleCalib.h"

void handleCalib::chooseFeatures()
{
    if (!checkImported(tr("No file imported!"))) {
        return;
    }
    const QString path =
        askForFile(DialogRequest::OpenFile, tr("Features File"), session.featuresPath(),
                   tr("Features files (*.yaml *.yml *.xml);;All files (*)"));
    if (path.isEmpty()) {
        return;
    }
    QString error;
    if (!session.loadFeatures(path, &error)) {
        showNotice(tr("The features file was not read, nothing changed:\n%1").arg(error), tr("Warning"));
        return;
    }
    showNotice(tr("%1 ground features read from %2.\nCalibrate solves each lens from every one "
                  "it finds and checks it; Detect starts from them.")
                   .arg(session.featureCount())
                   .arg(CaptureSession::fileName(path)),
               tr("Features"));
}

void handleCalib::drawFoundFeatures(QPainter* painter, const ViewMapping& mapping, int channel)
{
    // Small rings, under the points: green where a feature was used, orange
    // where it was found but dropped as wrong.
    for (const CaptureSession::FoundFeature& f : session.foundFeatures(channel)) {
        const QPointF at = cameraToShown(mapping, QPointF(f.x, f.y));
        painter->setPen(QPen(f.used ? QColor(0, 220, 0) : QColor(255, 140, 0), 1.5));
        painter->drawEllipse(at, 3.0, 3.0);
    }
}
