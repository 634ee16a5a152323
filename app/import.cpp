// import.cpp - opening a capture directory: unit choice, classification of the
// files, the File page's selectors, and loading parameters and pictures.
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

#include "camera_names.h"
#include "dialogs.h"
#include "handleCalib.h"
#include "sv_api.h"
#include "ui_handleCalib.h"

namespace {

// The auxiliary grid's size after every Open, centimetres (shown in the unit chosen).
const double kStartGridCm = 20.0;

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
        QStringList missing;
        for (int channel : CaptureSession::scanFolder(directory).lacking()) {
            missing << tr("No picture of the %1 camera (a file whose name holds \"%2\") in %3")
                           .arg(tr(kCameraName[channel].title).toLower(),
                                kCameraName[channel].pictureSuffix, directory);
        }
        showNotice(tr("This directory is incorrect!\nLack of pictures!"), tr("Warning"),
                   missing.join("\n"));
        noCapture = hadNoCapture;
        setWorkWidgetsEnabled(true, true);
        return;
    }
    if (opened != CaptureSession::Opened) {
        // The library could not make a parameter object: the one of the shown
        // capture went with it, so nothing can be calibrated or saved, but the
        // next Open must still be possible.
        setWorkWidgetsEnabled(true, true);
        showNotice(tr("The parameter object could not be made (out of memory): nothing was "
                      "opened, and the capture shown before cannot be used any more."),
                   tr("Warning"));
        return;
    }
    ui->lineEdit_directory->setText(directory);
    fillSelectionCombos();
    updateUnitLabels();
    showSessionSizes();
    showFieldText(ui->lineEdit_grids, QString::number(session.fromCm(kStartGridCm), 'g', 6));
    checkCameras();
    showAdjustValues(ui->comboBox_adjustView->currentIndex());
    updateSurroundView(false);
    showSurroundPicture(false);
    // a camera without a usable picture shows none, not the last capture's
    ui->label_singleView->clear();
    showChannelInSecondView(ui->comboBox_view->currentIndex());
    noCapture = false;
    setWorkWidgetsEnabled(true, true);
    showMethods();
    // a new capture: the sample layout shows on the first entry to the AVM page
    sampleLayoutWanted = true;
    reportLoadProblems();
}

namespace {

// "a_l.jpg: cut off: the file ends before the end of its picture", one line
// per chosen picture that could not be taken.
QStringList pictureProblems(const CaptureSession& session, const QList<int>& channels)
{
    QStringList lines;
    for (int channel : channels) {
        const QString problem = session.pictureProblem(channel);
        if (!problem.isEmpty()) {
            lines << QString("%1: %2").arg(fileNameOf(session.picturePath(channel)), problem);
        }
    }
    return lines;
}

const QList<int> kFileOrder = {SV_ENUM_CAMERA_FRONT, SV_ENUM_CAMERA_BACK, SV_ENUM_CAMERA_LEFT,
                               SV_ENUM_CAMERA_RIGHT};

} // namespace

void handleCalib::reportLoadProblems()
{
    // a picture that cannot be used is said by name, never shown as if it were one
    const QStringList refused = pictureProblems(session, kFileOrder);
    if (!refused.isEmpty()) {
        showNotice(tr("Pictures that cannot be used:\n%1").arg(refused.join("\n")), tr("Warning"));
    }
    // the File page says when the built-in cameras stand in for the file
    const bool defaults = session.paramSource() != CaptureSession::ParamLoaded;
    ui->label_paramSource->setText(defaults ? tr("Built-in defaults in use") : QString());
    ui->label_paramSource->setToolTip(session.paramReason());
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
    const QString width = QString::number(session.vehicleWidth(), 'f', 2);
    const QString length = QString::number(session.vehicleLength(), 'f', 2);
    showFieldText(ui->lineEdit_width, width);
    showFieldText(ui->lineEdit_length, length);
    showFieldText(ui->lineEdit_innerW, length);
    showFieldText(ui->lineEdit_innerH, width);
    showFieldText(ui->lineEdit_gridSize, QString::number(session.markSize(), 'g', 6));
}

void handleCalib::sizeFieldEdited()
{
    if (showingFields || !session.isOpen()) {
        return;
    }
    // Snapping, Detect and Calibrate use the sizes as typed, in the unit chosen.
    session.setVehicleSize(ui->lineEdit_width->text().toDouble(),
                           ui->lineEdit_length->text().toDouble());
    session.setMarkSize(ui->lineEdit_gridSize->text().toDouble());
    if (sampleDialog->isVisible()) {
        placeSampleLayout();
    }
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

void handleCalib::updateUnitLabels()
{
    const bool inch = session.isOpen() && session.unit() == CaptureSession::Imperial;
    ui->label_lengt_title->setText(inch ? tr("Length(in):") : tr("Length(cm):"));
    ui->label_innerW->setText(inch ? tr("Length(in):") : tr("Length(cm):"));
    ui->label_width_title->setText(inch ? tr("Width(in):") : tr("Width(cm):"));
    ui->label_innerH->setText(inch ? tr("Width(in):") : tr("Width(cm):"));
    ui->label_boardSize_title->setText(inch ? tr("Board Size(in):") : tr("Board Size(cm):"));
    ui->label_gridSize_title->setText(inch ? tr("Grid Size(in):") : tr("Grid Size(cm):"));
}

void handleCalib::fillSelectionCombos()
{
    resetCaptureState();
    const CaptureSession::FolderScan& scan = session.scan();
    struct Camera {
        QComboBox* combo;
        QCheckBox* check;
        int channel;
    };
    const Camera cameras[4] = {
        {ui->comboBox_frontView, ui->checkBox_frontView, SV_ENUM_CAMERA_FRONT},
        {ui->comboBox_backView, ui->checkBox_backView, SV_ENUM_CAMERA_BACK},
        {ui->comboBox_leftView, ui->checkBox_leftView, SV_ENUM_CAMERA_LEFT},
        {ui->comboBox_rightView, ui->checkBox_rightView, SV_ENUM_CAMERA_RIGHT}};
    // Each item carries its exact path: a name that is part of another
    // (1_l.jpg in 11_l.jpg) never selects the other file.
    for (const Camera& camera : cameras) {
        const QSignalBlocker blockCombo(camera.combo);
        const QSignalBlocker blockCheck(camera.check);
        camera.combo->clear();
        for (const QString& path : scan.pictures[camera.channel]) {
            camera.combo->addItem(fileNameOf(path), path);
        }
        camera.combo->setCurrentIndex(camera.combo->findData(session.picturePath(camera.channel)));
        camera.check->setChecked(session.cameraEnabled(camera.channel));
    }
    const QSignalBlocker blockConfigure(ui->comboBox_configure);
    ui->comboBox_configure->clear();
    for (const QString& path : scan.parameterFiles) {
        ui->comboBox_configure->addItem(fileNameOf(path), path);
    }
    ui->comboBox_configure->setCurrentIndex(
        ui->comboBox_configure->findData(session.parameterPath()));
}

void handleCalib::reloadAndRefresh()
{
    setWorkWidgetsEnabled(false, false);
    session.reloadPictures();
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
    const QStringList refused = pictureProblems(session, {channel});
    if (!refused.isEmpty()) {
        showNotice(tr("Pictures that cannot be used:\n%1").arg(refused.join("\n")), tr("Warning"));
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
    showSessionSizes();
    showAdjustValues(ui->comboBox_adjustView->currentIndex());
    if (!noCapture) {
        reloadAndRefresh();
    }
    showMethods();
    reportLoadProblems();
}
