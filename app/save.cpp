// save.cpp - the Save action: a time-stamped folder below a chosen directory
// with the parameter file, copies of the four camera pictures and the stitched
// picture. Whatever could not be written is reported, never announced as saved.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegExp>

#include <cstring>

#include <opencv2/imgcodecs.hpp>

#include "handleCalib.h"
#include "sv_api.h"
#include "ui_handleCalib.h"

namespace {

const char* const kDirectoryPattern = "^[0-9a-zA-Z_/]{1,}$";

QString withSlash(const QString& folder)
{
    return folder.endsWith("/") ? folder : folder + "/";
}

QString lastComponent(const QString& path)
{
    return path.section('/', -1);
}

// The file just written holds the parameter object as it is now: read it back
// into a separate object (the library's own stays untouched) and compare. A
// full disk or a cut-off file fails here even when every write call returned.
bool parameterFileMatches(const char* path)
{
    const InnerSV_SvmParamClass* live = SV_GetSvmParamObject();
    if (live == nullptr) {
        return false;
    }
    InnerSV_SvmParamClass readBack;
    if (readBack.InnerSV_s32ReadFromXml(path, false) != SV_SUCCESS) {
        return false;
    }
    return std::memcmp(readBack.CameraParam, live->CameraParam, sizeof(live->CameraParam)) == 0 &&
           std::memcmp(readBack.VehicleSize, live->VehicleSize, sizeof(live->VehicleSize)) == 0;
}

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
    const QDateTime now = saveClock ? saveClock() : QDateTime::currentDateTime();
    directory = withSlash(directory) + "import" + now.toString("yyyyMMddhhmmss");
    if (!QDir(directory).exists() && !QDir().mkpath(directory)) {
        directory.clear();
    }
}

bool handleCalib::saveParameterFile(const QString& folder)
{
    if (folder.isEmpty()) {
        return false;
    }
    const QString stamp = lastComponent(folder).right(14);
    const QString name = withSlash(folder) + "caliresult" + stamp + ".xml";
    const QByteArray path = name.toUtf8();
    if (SV_SaveParamToXml(path.constData()) != 0) {
        return false;
    }
    return parameterFileMatches(path.constData());
}

QStringList handleCalib::copySourceImages(const QString& folder)
{
    QStringList failed;
    if (folder.isEmpty()) {
        return failed;
    }
    const QString base = withSlash(folder);
    const struct {
        const QStringList* list;
        const QComboBox* combo;
    } cameras[4] = {
        {&frontImageList, ui->comboBox_frontView},
        {&backImageList, ui->comboBox_backView},
        {&leftImageList, ui->comboBox_leftView},
        {&rightImageList, ui->comboBox_rightView},
    };
    for (const auto& camera : cameras) {
        const QString source = findPathContaining(*camera.list, camera.combo->currentText());
        if (source.isEmpty()) {
            continue; // this camera has no picture in the capture
        }
        const QString destination = base + lastComponent(source);
        if (QFileInfo::exists(destination)) {
            continue; // saved before within the same second
        }
        if (!QFile::copy(source, destination) ||
            QFileInfo(destination).size() != QFileInfo(source).size()) {
            failed << lastComponent(source);
        }
    }
    return failed;
}

bool handleCalib::saveSurroundPicture(const QString& folder)
{
    if (folder.isEmpty() || surroundPixmap.isNull()) {
        return false;
    }
    const cv::Mat* picture = SV_GetResultViewImage();
    if (picture == nullptr || picture->empty()) {
        return false;
    }
    const QString name = withSlash(folder) + lastComponent(folder) + ".jpg";
    const QByteArray path = name.toUtf8();
    return cv::imwrite(path.constData(), *picture) && QFileInfo(name).size() > 0;
}

QStringList handleCalib::saveAll(QString directory)
{
    QStringList notWritten;
    makeImportDirectory(directory);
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
    const QStringList notWritten = saveAll(directory);
    QApplication::restoreOverrideCursor();
    if (notWritten.isEmpty()) {
        notSaved = false;
        showNotice("\nSaved succeed!  \n", tr("Information"));
        return;
    }
    // the results are still only in the window: keep asking before they are dropped
    showNotice(tr("Saving failed! Not saved:\n") + notWritten.join("\n"), tr("Warning"));
}
