// calibrate.cpp - the Calibrate action: point check, the engine call through the
// session, its report, and the snapshot of
// the calibrated values that the Default buttons restore.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPixmap>

#include "handleCalib.h"
#include "sv_api.h"
#include "ui_handleCalib.h"

namespace {


} // namespace

void handleCalib::appendMissingPoint(QString& text, int channel, int point)
{
    static const char* const labels[4] = {
        "Left_Camera :", "Right_Camera :", "Front_Camera :", "Rear_Camera :"};
    text += channel >= 0 && channel < 4 ? labels[channel] : "Unknow_Careme :";
    text += "\t";
    text += point >= 0 && point < 8 ? QString("Point_%1").arg(point + 1) : QString("Unknow_Point");
    text += "\n";
}

bool handleCalib::checkPoints()
{
    // Only the cameras that take part count; one line per camera keeps the
    // notice on a small screen.
    const QString missing = session.missingPointsText();
    if (!missing.isEmpty()) {
        showNotice(missing, "Illegal Points");
        return false;
    }
    return true;
}

void handleCalib::storeDefaultValues()
{
    for (int channel = 0; channel < 4; ++channel) {
        for (int id = 0; id < 10; ++id) {
            defaultParams[channel][id] = session.defaultValue(channel, id);
        }
    }
}

QString handleCalib::calibrationReport(const std::vector<SV_CALI_STATUS_S>& results)
{
    bool allFinished = true;
    for (const SV_CALI_STATUS_S& result : results) {
        allFinished = allFinished && result.s32Status == SV_CALI_STATUS_OK;
    }
    QString text = allFinished ? "Calibrating succeed!\n" : "Calibrating failed!\n";
    const QStringList labels = QString("Left   : ;Right : ;Front : ;Back  : ").split(";");
    for (const SV_CALI_STATUS_S& result : results) {
        if (result.s32Ch < 0 || result.s32Ch > 3) {
            continue;
        }
        text += labels[result.s32Ch];
        switch (result.s32Status) {
        case 1:
            text += "No chessboard found!\n";
            break;
        case 2:
            text += "Calculate error\n";
            break;
        case 3:
            text += "Finished,but calibrate failed!\n";
            break;
        case 4:
            text += "Finished!\n";
            break;
        default:
            text += "\n";
            break;
        }
    }
    return text;
}

void handleCalib::syncSessionCameras()
{
    const QCheckBox* checks[4] = {ui->checkBox_leftView, ui->checkBox_rightView,
                                  ui->checkBox_frontView, ui->checkBox_backView};
    for (int channel = 0; channel < 4; ++channel) {
        session.setCameraEnabled(channel, checks[channel]->isChecked());
    }
    // the placed points are the session's already, in camera pixels
}

void handleCalib::on_btn_calibrate_clicked()
{
    if (!checkImported("No file imported!")) {
        return;
    }
    if (zoomed) {
        leaveZoom();
    }
    syncSessionCameras();
    if (!checkPoints()) {
        return;
    }
    if (ui->lineEdit_width->text().isEmpty() || ui->lineEdit_length->text().isEmpty() ||
        ui->lineEdit_gridSize->text().isEmpty()) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Calibrate uses the sizes the fields show, in the chosen unit.
    session.setVehicleSize(ui->lineEdit_width->text().toDouble(),
                           ui->lineEdit_length->text().toDouble());
    session.setMarkSize(ui->lineEdit_gridSize->text().toDouble());
    vehicleLength = ui->lineEdit_length->text().toFloat();
    vehicleWidth = ui->lineEdit_width->text().toFloat();

    session.engine = calibrationEngine;
    CaptureSession::CalibrationResult result;
    const bool ran = session.calibrate(&result);
    QApplication::restoreOverrideCursor();
    if (!ran) {
        return;
    }
    showNotice(result.text, "Calibration Result");

    updateSurroundView(false);
    showSecondResultPicture();
    showSurroundPicture(true);
    storeDefaultValues();
    showAdjustValues(ui->comboBox_adjustView->currentIndex());
    notSaved = session.unsaved();
    ui->tabWidget_adjust->setCurrentIndex(2);
}
