// save.cpp - the Save action: a time-stamped folder below a chosen directory
// with the parameter file, copies of the four camera pictures, the stitched
// picture, the report and the points, written by the session whole or not at
// all. Whatever could not be written is reported, never announced as saved.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QRegExp>

#include "handleCalib.h"
#include "ui_handleCalib.h"

const char* const handleCalib::kSaveDirectoryPattern = "^[0-9a-zA-Z_/]{1,}$";

bool handleCalib::isValidSaveDirectory(const QString& path, const QString& pattern)
{
    // everything up to the last ":" (a drive letter) is not part of the name
    const QString name = path.section(':', -1);
    return QRegExp(pattern).exactMatch(name);
}

QStringList handleCalib::saveAll(QString directory, QString* folder)
{
    if (directory.isEmpty()) {
        directory = ui->lineEdit_directory->text();
    }
    session.clock = saveClock;
    // no stitched picture shown yet is nothing to save, not a failure
    const CaptureSession::SaveResult saved = session.save(directory, !surroundPixmap.isNull());
    if (folder != nullptr) {
        *folder = saved.folder;
    }
    return saved.notWritten;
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
    if (!isValidSaveDirectory(directory, kSaveDirectoryPattern)) {
        showNotice(tr("Directory can only be composed of English, numbers and underscores!"),
                   tr("Warning"));
        QApplication::restoreOverrideCursor();
        return;
    }
    QString folder;
    const QStringList notWritten = saveAll(directory, &folder);
    QApplication::restoreOverrideCursor();
    if (notWritten.isEmpty()) {
        // the folder's name carries the time stamp: say which one was made
        showNotice("\nSaved succeed!  \n", tr("Information"), QDir::toNativeSeparators(folder));
        return;
    }
    // Nothing of a save that failed is kept; the results are still only in the
    // window: keep asking before they are dropped.
    showNotice(tr("Saving failed, nothing was saved. Could not write:\n") + notWritten.join("\n"),
               tr("Warning"));
}
