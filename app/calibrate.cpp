// calibrate.cpp - the Calibrate action: the session checks the points, runs
// the engine and writes the report; the window shows it and the results.
#include <QApplication>
#include <QLineEdit>

#include "handleCalib.h"
#include "ui_handleCalib.h"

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

void handleCalib::on_btn_calibrate_clicked()
{
    if (!checkImported("No file imported!")) {
        return;
    }
    if (zoomed) {
        leaveZoom();
    }
    if (!checkPoints()) {
        return;
    }
    if (ui->lineEdit_width->text().isEmpty() || ui->lineEdit_length->text().isEmpty() ||
        ui->lineEdit_gridSize->text().isEmpty()) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CaptureSession::CalibrationResult result;
    const bool ran = session.calibrate(&result);
    QApplication::restoreOverrideCursor();
    if (!ran) {
        return;
    }
    showNotice(result.text, "Calibration Result", result.cause);
    bool anyAccepted = false;
    for (const CaptureSession::CameraResult& camera : result.cameras) {
        anyAccepted = anyAccepted || (camera.sent && camera.status == SV_CALI_STATUS_OK);
    }
    if (!anyAccepted) {
        return; // nothing new to adjust: the points or sizes need another look here
    }
    updateSurroundView(false);
    showSecondResultPicture();
    showSurroundPicture(true);
    showAdjustValues(ui->comboBox_adjustView->currentIndex());
    ui->tabWidget_adjust->setCurrentIndex(2);
}
