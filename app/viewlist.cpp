// viewlist.cpp - the AVM page's camera list and its eight point fields.
#include "camera_names.h"
#include "handleCalib.h"
#include "ui_handleCalib.h"

void handleCalib::checkCameras()
{
    // The session decides whether a camera takes part and whether its picture
    // could be read; the list only names that.
    ui->comboBox_view->clear();
    for (int channel = 0; channel < 4; ++channel) {
        switch (session.cameraState(channel)) {
        case CaptureSession::CameraUsable:
            ui->comboBox_view->addItem(CaptureSession::fileName(session.picturePath(channel)));
            break;
        case CaptureSession::CameraBad:
            ui->comboBox_view->addItem(tr(kCameraName[channel].badText));
            break;
        case CaptureSession::CameraLacking:
            ui->comboBox_view->addItem(tr(kCameraName[channel].lackingText));
            break;
        }
        if (!session.cameraUsable(channel)) {
            clearCameraPoints(channel);
        }
    }
}

void handleCalib::cameraChecked(int channel, bool checked)
{
    // unchecked: the camera is lacking, and its points are dropped
    session.setCameraEnabled(channel, checked);
}

void handleCalib::refreshPointFields()
{
    const int channel = ui->comboBox_view->currentIndex();
    if (channel < 0 || channel > 3) {
        return;
    }
    refreshPointFieldsOf(channel);
}

void handleCalib::refreshPointFieldsOf(int channel)
{
    if (channel < 0 || channel > 3) {
        return;
    }
    // The points stay exactly as placed; the field says "Completed" and its
    // tooltip gives the camera-pixel coordinates.
    for (int n = 0; n < 8; ++n) {
        pointEdits[n]->setText(pointPlaced(channel, n) ? tr("Completed") : QString());
        pointEdits[n]->setToolTip(pointToolTip(channel, n));
    }
    // the point widgets are the AVM page's: another page's input stays as it is
    if (ui->tabWidget_adjust->currentIndex() == 1) {
        setWorkWidgetsEnabled(ui->comboBox_view->currentText().contains(".jpg"), false);
    }
}

void handleCalib::on_checkBox_frontView_clicked()
{
    suppressViewChange = true;
    checkCameras();
    suppressViewChange = false;
}

void handleCalib::on_checkBox_backView_clicked()
{
    suppressViewChange = true;
    checkCameras();
    suppressViewChange = false;
}

void handleCalib::on_checkBox_leftView_clicked()
{
    suppressViewChange = true;
    checkCameras();
    suppressViewChange = false;
}

void handleCalib::on_checkBox_rightView_clicked()
{
    suppressViewChange = true;
    checkCameras();
    suppressViewChange = false;
}
