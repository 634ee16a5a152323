// import.cpp - opening a capture directory: unit choice, classification of the
// files, the File page's selectors, and loading parameters and pictures.
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "handleCalib.h"
#include "sv_api.h"
#include "ui_handleCalib.h"

namespace {

const double kInchPerCm = 0.3937008;

QString fileNameOf(const QString& path)
{
    return path.section('/', -1);
}

} // namespace

void handleCalib::on_btn_open_clicked()
{
    if (!askSaveFirst()) {
        return;
    }
    setWorkWidgetsEnabled(false, true);
    noCapture = true;
    selectUnit();
    updateUnitLabels();

    const QString directory = askForDirectory(tr("Open Directory"));
    if (directory.isEmpty()) {
        setWorkWidgetsEnabled(true, true);
        if (!ui->lineEdit_directory->text().isEmpty()) {
            noCapture = false;
        }
        return;
    }
    ui->lineEdit_directory->setText(directory);
    if (!scanCaptureDirectory(directory)) {
        showNotice(tr("This directory is incorrect!\nLack of pictures!"), tr("Warning"));
        setWorkWidgetsEnabled(true, true);
        return;
    }
    const QString xmlPath =
        xmlFileList.isEmpty()
            ? QString("empty.xml")
            : findPathContaining(xmlFileList, ui->comboBox_configure->currentText());
    if (SV_LoadParamFromXml(xmlPath.toUtf8().constData()) == -1) {
        return;
    }
    loadSelectedImages();
    notSaved = false;
    if (!frontImageList.isEmpty() || !backImageList.isEmpty() || !leftImageList.isEmpty() ||
        !rightImageList.isEmpty()) {
        for (auto& channel : points) {
            for (auto& point : channel) {
                point[0] = 0.0f;
                point[1] = 0.0f;
            }
        }
    }
    checkCameras();
    showAdjustValues(ui->comboBox_adjustView->currentIndex());
    updateSurroundView(false);
    showSurroundPicture(false);
    showChannelInSecondView(ui->comboBox_view->currentIndex());
    noCapture = false;
    setWorkWidgetsEnabled(true, true);
}

void handleCalib::resetSizeTexts()
{
    ui->lineEdit_grids->setText("20");
    ui->lineEdit_length->setText("660");
    ui->lineEdit_width->setText("280");
    ui->lineEdit_gridSize->setText("120");
}

void handleCalib::selectUnit()
{
    resetSizeTexts();
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(tr("Unit Selection"));
    box.setText(tr("Please select the unit type!"));
    box.setStandardButtons(QMessageBox::NoButton);
    box.setStyleSheet(
        "QPushButton {background-color:#89AFDE;border-style: outset;border-width: 2px; "
        "border-radius: 10px;border-color: beige; font: bold 24px;min-width: 5em;min-height: "
        "2em;}QPushButton:pressed{border-color:black;}QPushButton:hover{background-color:rgb(120,"
        "230,255);color: black;}QLabel { font:18pt Arial;min-height:3em;background-color::rgba("
        "180,180,180)}");
    QPushButton* metric = box.addButton(tr("Metric"), QMessageBox::YesRole);
    QPushButton* imperial = box.addButton(tr("Imperial"), QMessageBox::AcceptRole);
    // no escape button: the box is left through one of the two buttons only
    box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));

    DialogRequest request;
    request.kind = DialogRequest::UnitQuestion;
    request.title = box.windowTitle();
    request.text = box.text();
    request.buttons << metric->text() << imperial->text();
    request.dialog = &box;
    const QString answer = runDialog(request);
    unit = answer == imperial->text() ? 1 : 0;
    applyUnit();
}

void handleCalib::applyUnit()
{
    const bool imperial = unit != 0;
    if (imperial) {
        vehicleLength = 259.84253f;
        vehicleWidth = 110.23622f;
    } else {
        vehicleLength = 660.0f;
        vehicleWidth = 280.0f;
    }
    const double factor = imperial ? kInchPerCm : 1.0;
    ui->lineEdit_gridSize->setText(
        QString::number(ui->lineEdit_gridSize->text().toDouble() * factor, 'g', 6));
    ui->lineEdit_grids->setText(
        QString::number(ui->lineEdit_grids->text().toDouble() * factor, 'g', 6));
    ui->lineEdit_width->setText(QString::number(vehicleWidth, 'f', 2));
    ui->lineEdit_length->setText(QString::number(vehicleLength, 'f', 2));
    ui->lineEdit_innerW->setText(QString::number(vehicleLength, 'f', 2));
    ui->lineEdit_innerH->setText(QString::number(vehicleWidth, 'f', 2));
}

void handleCalib::updateUnitLabels()
{
    const bool inch = unit != 0;
    ui->label_lengt_title->setText(inch ? tr("Length(in):") : tr("Length(cm):"));
    ui->label_innerW->setText(inch ? tr("Length(in):") : tr("Length(cm):"));
    ui->label_width_title->setText(inch ? tr("Width(in):") : tr("Width(cm):"));
    ui->label_innerH->setText(inch ? tr("Width(in):") : tr("Width(cm):"));
    ui->label_boardSize_title->setText(inch ? tr("Board Size(in):") : tr("Board Size(cm):"));
    ui->label_gridSize_title->setText(inch ? tr("Grid Size(in):") : tr("Grid Size(cm):"));
}

bool handleCalib::scanCaptureDirectory(const QString& directory)
{
    resetCaptureState();
    // Only regular files directly inside; a vanished directory lists nothing.
    const QDir dir(directory);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files);
    struct Pattern {
        const char* suffix;
        QStringList* list;
    };
    const Pattern patterns[5] = {{"_f.jpg", &frontImageList},
                                 {"_b.jpg", &backImageList},
                                 {"_l.jpg", &leftImageList},
                                 {"_r.jpg", &rightImageList},
                                 {".xml", &xmlFileList}};
    for (const QFileInfo& entry : entries) {
        if (!entry.isFile()) {
            continue;
        }
        const QString name = entry.fileName();
        for (const Pattern& pattern : patterns) {
            if (name.contains(QLatin1String(pattern.suffix), Qt::CaseSensitive)) {
                pattern.list->append(directory + "/" + name);
                break;
            }
        }
    }
    if (backImageList.isEmpty() || leftImageList.isEmpty() || rightImageList.isEmpty()) {
        return false;
    }
    for (const Pattern& pattern : patterns) {
        if (pattern.list->size() > 1) {
            pattern.list->sort(Qt::CaseSensitive);
        }
    }
    fillSelectionCombos();
    return true;
}

void handleCalib::fillSelectionCombos()
{
    struct Camera {
        QComboBox* combo;
        QCheckBox* check;
        const QStringList* list;
    };
    const Camera cameras[4] = {{ui->comboBox_frontView, ui->checkBox_frontView, &frontImageList},
                               {ui->comboBox_backView, ui->checkBox_backView, &backImageList},
                               {ui->comboBox_leftView, ui->checkBox_leftView, &leftImageList},
                               {ui->comboBox_rightView, ui->checkBox_rightView, &rightImageList}};
    for (const Camera& camera : cameras) {
        camera.combo->clear();
        if (!camera.list->isEmpty()) {
            for (const QString& path : *camera.list) {
                camera.combo->addItem(fileNameOf(path));
            }
            camera.combo->setCurrentIndex(camera.combo->count() - 1);
            camera.check->setChecked(true);
        }
    }
    ui->comboBox_configure->clear();
    for (const QString& path : xmlFileList) {
        if (!path.isEmpty()) {
            ui->comboBox_configure->addItem(fileNameOf(path));
        }
    }
    ui->comboBox_configure->setCurrentIndex(ui->comboBox_configure->count() - 1);
}

void handleCalib::loadSelectedImages()
{
    const QByteArray left =
        findPathContaining(leftImageList, ui->comboBox_leftView->currentText()).toLocal8Bit();
    const QByteArray right =
        findPathContaining(rightImageList, ui->comboBox_rightView->currentText()).toLocal8Bit();
    const QByteArray front =
        findPathContaining(frontImageList, ui->comboBox_frontView->currentText()).toLocal8Bit();
    const QByteArray back =
        findPathContaining(backImageList, ui->comboBox_backView->currentText()).toLocal8Bit();
    SV_LoadCameraImages(left.constData(), right.constData(), front.constData(), back.constData());
}

void handleCalib::reloadAndRefresh()
{
    setWorkWidgetsEnabled(false, false);
    loadSelectedImages();
    updateSurroundView(false);
    showSecondResultPicture();
    showSurroundPicture(true);
    setWorkWidgetsEnabled(true, false);
}

void handleCalib::pictureSelectionChanged(const QString& text, int channel)
{
    if (text.isEmpty() || noCapture) {
        return;
    }
    reloadAndRefresh();
    if (!noCapture) {
        for (auto& point : points[channel]) {
            point[0] = 0.0f;
            point[1] = 0.0f;
        }
    }
}

void handleCalib::on_comboBox_configure_currentTextChanged(const QString& text)
{
    if (noCapture) {
        return;
    }
    const QString path = findPathContaining(xmlFileList, text);
    if (SV_LoadParamFromXml(path.toUtf8().constData()) == -1) {
        return;
    }
    showAdjustValues(ui->comboBox_adjustView->currentIndex());
    if (!noCapture) {
        reloadAndRefresh();
    }
}
