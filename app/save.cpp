// save.cpp - the Save action: a time-stamped folder below a chosen directory
// with the parameter file, copies of the four camera pictures and the stitched
// picture, written by the session. Whatever could not be written is reported,
// never announced as saved.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QRegExp>

#include "handleCalib.h"
#include "sv_api.h"
#include "ui_handleCalib.h"

namespace {

const char* const kDirectoryPattern = "^[0-9a-zA-Z_/]{1,}$";

} // namespace

bool handleCalib::isValidSaveDirectory(const QString& path, const QString& pattern)
{
    // everything up to the last ":" (a drive letter) is not part of the name
    const QString name = path.section(':', -1);
    return QRegExp(pattern).exactMatch(name);
}

void handleCalib::makeImportDirectory(QString& directory)
{
    if (directory.isEmpty()) {
        directory = ui->lineEdit_directory->text();
    }
    session.clock = saveClock;
    // a new folder every time: never one written by an earlier save
    directory = session.makeResultFolder(directory);
}

bool handleCalib::saveParameterFile(const QString& folder)
{
    return session.saveParameterFile(folder);
}

QStringList handleCalib::copySourceImages(const QString& folder)
{
    return session.copyPictures(folder);
}

bool handleCalib::saveSurroundPicture(const QString& folder)
{
    return !surroundPixmap.isNull() && session.saveStitchedPicture(folder);
}

QStringList handleCalib::saveAll(QString directory, QString* folder)
{
    QStringList notWritten;
    makeImportDirectory(directory);
    if (folder != nullptr) {
        *folder = directory;
    }
    if (directory.isEmpty()) {
        notWritten << tr("the output folder (nothing was saved)");
        return notWritten;
    }
    if (!saveParameterFile(directory)) {
        notWritten << tr("the parameter file");
    }
    for (const QString& name : copySourceImages(directory)) {
        notWritten << tr("the copy of %1").arg(name);
    }
    // no stitched picture shown yet is nothing to save, not a failure
    if (!surroundPixmap.isNull() && !saveSurroundPicture(directory)) {
        notWritten << tr("the stitched picture");
    }
    // the quality report and the points used, so the calibration can be repeated
    if (session.calibrated() && !session.saveReport(directory)) {
        notWritten << tr("the report");
    }
    if (!session.savePoints(directory)) {
        notWritten << tr("the points");
    }
    // the gains the views applied, so the stitched picture can be made again
    if (!session.saveBalanceFile(directory)) {
        notWritten << tr("the balance file");
    }
    return notWritten;
}

void handleCalib::on_btn_save_clicked()
{
    if (!checkImported("No file imported!")) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString directory = askForDirectory(tr("Save As"));
    if (directory.isEmpty()) {
        QApplication::restoreOverrideCursor();
        return;
    }
    if (!isValidSaveDirectory(directory, kDirectoryPattern)) {
        showNotice(tr("Directory can only be composed of English, numbers and underscores!"),
                   tr("Warning"));
        QApplication::restoreOverrideCursor();
        return;
    }
    QString folder;
    const QStringList notWritten = saveAll(directory, &folder);
    QApplication::restoreOverrideCursor();
    if (notWritten.isEmpty()) {
        session.markSaved();
        // the folder's name carries the time stamp: say which one was made
        showNotice("\nSaved succeed!  \n", tr("Information"), QDir::toNativeSeparators(folder));
        return;
    }
    // the results are still only in the window: keep asking before they are dropped
    showNotice(tr("Saving failed! Not saved:\n") + notWritten.join("\n"), tr("Warning"));
}
