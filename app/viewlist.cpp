// viewlist.cpp - the AVM page's camera list and its eight point fields.
#include <QFileInfo>

#include "handleCalib.h"
#include "ui_handleCalib.h"

void handleCalib::checkCameras()
{
    struct Camera {
        QComboBox* combo;
        QCheckBox* check;
        const QStringList* list;
        const char* badText;
        const char* lackingText;
    };
    const Camera cameras[4] = {
        {ui->comboBox_leftView, ui->checkBox_leftView, &leftImageList, "Left-camera is bad",
         "Lacking left-camera"},
        {ui->comboBox_rightView, ui->checkBox_rightView, &rightImageList, "Rigth-camera is bad",
         "Lacking rigth-Camera"},
        {ui->comboBox_frontView, ui->checkBox_frontView, &frontImageList, "Front-camera is bad",
         "Lacking front-camera"},
        {ui->comboBox_backView, ui->checkBox_backView, &backImageList, "Rear-camera is bad",
         "Lacking Rear-camera"},
    };
    ui->comboBox_view->clear();
    for (int channel = 0; channel < 4; ++channel) {
        const Camera& camera = cameras[channel];
        bool usable = false;
        if (camera.combo->count() > 0 && camera.check->isChecked()) {
            const QString path = findPathContaining(*camera.list, camera.combo->currentText());
            // a missing file has size 0 too
            if (QFileInfo(path).size() <= 0) {
                ui->comboBox_view->addItem(tr(camera.badText));
            } else {
                ui->comboBox_view->addItem(camera.combo->currentText());
                usable = true;
            }
        } else {
            ui->comboBox_view->addItem(tr(camera.lackingText));
        }
        if (!usable) {
            clearCameraPoints(channel);
        }
    }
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
    setWorkWidgetsEnabled(ui->comboBox_view->currentText().contains(".jpg"), false);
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
