// import.cpp - opening a capture directory: unit choice, classification of the
// files, the File page's selectors, and loading parameters and pictures.
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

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
    // Until the new capture is in, nothing of the shown one changes: a cancelled
    // question or dialog, or a refused folder, leaves it exactly as it was.
    const bool hadNoCapture = noCapture;
    noCapture = true;
    const int chosenUnit = askUnit();
    const QString directory = chosenUnit < 0 ? QString() : askForDirectory(tr("Open Directory"));
    if (directory.isEmpty()) {
        noCapture = hadNoCapture;
        setWorkWidgetsEnabled(true, true);
        return;
    }
    const CaptureSession::OpenResult opened = session.open(
        directory, chosenUnit == 1 ? CaptureSession::Imperial : CaptureSession::Metric);
    if (opened == CaptureSession::LackOfPictures) {
        showNotice(tr("This directory is incorrect!\nLack of pictures!"), tr("Warning"));
        noCapture = hadNoCapture;
        setWorkWidgetsEnabled(true, true);
        return;
    }
    if (opened != CaptureSession::Opened) {
        return; // the parameter object could not be made: nothing is usable
    }
    ui->lineEdit_directory->setText(directory);
    unit = chosenUnit;
    resetSizeTexts();
    applyUnit();
    updateUnitLabels();
    scanCaptureDirectory(directory);
    notSaved = session.unsaved();
    clearAllCameraPoints();
    storeDefaultValues();
    checkCameras();
    showAdjustValues(ui->comboBox_adjustView->currentIndex());
    updateSurroundView(false);
    showSurroundPicture(false);
    showChannelInSecondView(ui->comboBox_view->currentIndex());
    noCapture = false;
    setWorkWidgetsEnabled(true, true);
    showMethods();
    reportLoadProblems();
}

void handleCalib::reportLoadProblems()
{
    // the File page says when the built-in cameras stand in for the file
    const bool defaults = session.paramSource() != CaptureSession::ParamLoaded;
    ui->checkBox_configure->setText(defaults ? tr("Built-in defaults in use") : QString());
    ui->checkBox_configure->setToolTip(session.paramReason());
    if (session.paramSource() == CaptureSession::ParamRefused) {
        showNotice(tr("The parameter file was refused:\n%1").arg(session.paramReason()),
                   tr("Warning"));
    }
    if (!session.sizeNotices().isEmpty()) {
        showNotice(session.sizeNotices().join("\n"), tr("Warning"));
    }
}

void handleCalib::showSessionSizes()
{
    vehicleWidth = static_cast<float>(session.vehicleWidth());
    vehicleLength = static_cast<float>(session.vehicleLength());
    ui->lineEdit_width->setText(QString::number(vehicleWidth, 'f', 2));
    ui->lineEdit_length->setText(QString::number(vehicleLength, 'f', 2));
    ui->lineEdit_innerW->setText(QString::number(vehicleLength, 'f', 2));
    ui->lineEdit_innerH->setText(QString::number(vehicleWidth, 'f', 2));
    ui->lineEdit_gridSize->setText(QString::number(session.markSize(), 'g', 6));
}

void handleCalib::resetSizeTexts()
{
    ui->lineEdit_grids->setText("20");
    ui->lineEdit_length->setText("660");
    ui->lineEdit_width->setText("280");
    ui->lineEdit_gridSize->setText("120");
}

int handleCalib::askUnit()
{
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
    if (answer == imperial->text()) {
        return 1;
    }
    // closed by the window manager: no unit chosen
    return answer == metric->text() ? 0 : -1;
}

void handleCalib::selectUnit()
{
    const int chosen = askUnit();
    if (chosen < 0) {
        return;
    }
    resetSizeTexts();
    unit = chosen;
    applyUnit();
}

void handleCalib::applyUnit()
{
    const bool imperial = unit != 0;
    const double factor = imperial ? kInchPerCm : 1.0;
    ui->lineEdit_grids->setText(
        QString::number(ui->lineEdit_grids->text().toDouble() * factor, 'g', 6));
    if (session.isOpen()) {
        // the sizes are the loaded file's, already in the session's unit
        showSessionSizes();
        return;
    }
    if (imperial) {
        vehicleLength = 259.84253f;
        vehicleWidth = 110.23622f;
    } else {
        vehicleLength = 660.0f;
        vehicleWidth = 280.0f;
    }
    ui->lineEdit_gridSize->setText(
        QString::number(ui->lineEdit_gridSize->text().toDouble() * factor, 'g', 6));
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
    // The session applies the import rules; the lists mirror what it found.
    const CaptureSession::FolderScan scan = session.isOpen() && session.folder() == directory
                                                ? session.scan()
                                                : CaptureSession::scanFolder(directory);
    frontImageList = scan.pictures[SV_ENUM_CAMERA_FRONT];
    backImageList = scan.pictures[SV_ENUM_CAMERA_BACK];
    leftImageList = scan.pictures[SV_ENUM_CAMERA_LEFT];
    rightImageList = scan.pictures[SV_ENUM_CAMERA_RIGHT];
    xmlFileList = scan.parameterFiles;
    if (!scan.valid()) {
        return false;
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
        int channel;
    };
    const Camera cameras[4] = {
        {ui->comboBox_frontView, ui->checkBox_frontView, &frontImageList, SV_ENUM_CAMERA_FRONT},
        {ui->comboBox_backView, ui->checkBox_backView, &backImageList, SV_ENUM_CAMERA_BACK},
        {ui->comboBox_leftView, ui->checkBox_leftView, &leftImageList, SV_ENUM_CAMERA_LEFT},
        {ui->comboBox_rightView, ui->checkBox_rightView, &rightImageList, SV_ENUM_CAMERA_RIGHT}};
    // Each item carries its exact path: a name that is part of another
    // (1_l.jpg in 11_l.jpg) never selects the other file.
    for (const Camera& camera : cameras) {
        camera.combo->clear();
        if (!camera.list->isEmpty()) {
            for (const QString& path : *camera.list) {
                camera.combo->addItem(fileNameOf(path), path);
            }
            const int chosen = camera.combo->findData(session.picturePath(camera.channel));
            camera.combo->setCurrentIndex(chosen >= 0 ? chosen : camera.combo->count() - 1);
            camera.check->setChecked(true);
        }
    }
    ui->comboBox_configure->clear();
    for (const QString& path : xmlFileList) {
        if (!path.isEmpty()) {
            ui->comboBox_configure->addItem(fileNameOf(path), path);
        }
    }
    const int chosen = ui->comboBox_configure->findData(session.parameterPath());
    ui->comboBox_configure->setCurrentIndex(chosen >= 0 ? chosen
                                                        : ui->comboBox_configure->count() - 1);
}

void handleCalib::loadSelectedImages()
{
    session.reloadPictures();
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

namespace {

QComboBox* pictureCombo(Ui::handleCalib* ui, int channel)
{
    switch (channel) {
    case SV_ENUM_CAMERA_LEFT:
        return ui->comboBox_leftView;
    case SV_ENUM_CAMERA_RIGHT:
        return ui->comboBox_rightView;
    case SV_ENUM_CAMERA_FRONT:
        return ui->comboBox_frontView;
    default:
        return ui->comboBox_backView;
    }
}

} // namespace

void handleCalib::pictureSelectionChanged(const QString& text, int channel)
{
    if (text.isEmpty() || noCapture) {
        return;
    }
    setWorkWidgetsEnabled(false, false);
    session.selectPicture(channel, pictureCombo(ui, channel)->currentData().toString());
    updateSurroundView(false);
    showSecondResultPicture();
    showSurroundPicture(true);
    setWorkWidgetsEnabled(true, false);
    if (!noCapture) {
        clearCameraPoints(channel);
    }
    if (!session.sizeNotices().isEmpty()) {
        showNotice(session.sizeNotices().join("\n"), tr("Warning"));
    }
}

void handleCalib::on_comboBox_configure_currentTextChanged(const QString& text)
{
    Q_UNUSED(text);
    if (noCapture) {
        return;
    }
    const QString path = ui->comboBox_configure->currentData().toString();
    if (path.isEmpty() || path == session.parameterPath()) {
        return;
    }
    // Loading replaces the results held only here: the same question as Open,
    // and Cancel puts the previous choice back with the results kept.
    if (!askSaveFirst()) {
        const QSignalBlocker blocker(ui->comboBox_configure);
        ui->comboBox_configure->setCurrentIndex(
            ui->comboBox_configure->findData(session.parameterPath()));
        return;
    }
    if (!session.selectParameterFile(path)) {
        return;
    }
    notSaved = session.unsaved();
    showSessionSizes();
    storeDefaultValues();
    showAdjustValues(ui->comboBox_adjustView->currentIndex());
    if (!noCapture) {
        reloadAndRefresh();
    }
    showMethods();
    reportLoadProblems();
}
