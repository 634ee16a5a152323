// dialogs.cpp - the sample-layout dialog, its opening from the main window, and
// the version selection dialog.
#include "dialogs.h"

#include <QKeyEvent>
#include <QLabel>

#include <algorithm>
#include <QMutexLocker>

#include "handleCalib.h"
#include "sample_layout.h"
#include "ui_MessageBoxDialog.h"
#include "ui_calibrationExampleDialog.h"
#include "ui_handleCalib.h"

calibrationExampleDialog::calibrationExampleDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowFlags()), ui(new Ui::calibrationExampleDialog)
{
    ui->setupUi(this);
}

calibrationExampleDialog::~calibrationExampleDialog()
{
    delete ui;
}

void calibrationExampleDialog::setPicture(const QImage& picture)
{
    setStyleSheet(QString());
    if (pictureLabel == nullptr) {
        pictureLabel = new QLabel(this);
        pictureLabel->setObjectName("label_samplePicture");
    }
    pictureLabel->setPixmap(QPixmap::fromImage(picture));
    pictureLabel->setGeometry(0, 0, picture.width(), picture.height());
    setFixedSize(picture.size());
}

void calibrationExampleDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        close();
    }
    QDialog::keyPressEvent(event);
}

void handleCalib::showSampleLayout(int key)
{
    if (ui->tabWidget_adjust->currentIndex() != 1 || key != Qt::Key_Space || sampleDialogOpen) {
        return;
    }
    sampleDialogOpen = true;
    sampleDialog = new calibrationExampleDialog();
    sampleDialog->setWindowTitle(tr("Sample calibration format (space key to close or show)"));
    // drawn for the selected camera and point, from the marks' layout
    SampleLayout layout;
    layout.channel = std::max(0, ui->comboBox_view->currentIndex());
    layout.selectedPoint = std::max(0, ui->comboBox_point->currentIndex());
    layout.vehicleWidth = ui->lineEdit_width->text().toDouble();
    layout.vehicleLength = ui->lineEdit_length->text().toDouble();
    layout.mark = ui->lineEdit_gridSize->text().toDouble();
    sampleDialog->setPicture(drawSampleLayout(layout));
    sampleDialog->setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint |
                                 Qt::WindowCloseButtonHint);
    // Modal from the moment it is shown: exec() on an already visible window
    // would not make it modal, and the main window would keep taking input.
    sampleDialog->setWindowModality(Qt::ApplicationModal);
    sampleDialog->show();
    // Space must reach the picture to close it again
    sampleDialog->activateWindow();
    DialogRequest request;
    request.kind = DialogRequest::SampleLayout;
    request.title = sampleDialog->windowTitle();
    request.dialog = sampleDialog;
    runDialog(request);
    sampleDialogOpen = false;
    delete sampleDialog;
    sampleDialog = nullptr;
}

MessageBoxDialog::MessageBoxDialog(int* choice, QWidget* parent)
    : QDialog(parent, Qt::WindowFlags()), ui(new Ui::MessageBoxDialog), choice(choice)
{
    ui->setupUi(this);
    setWindowTitle(tr("Version Selection"));
    const QString style = "QPushButton{font:32pt Arial;background-color: transparent;border:1px "
                          "solid;border-color:white;}:focus{border:4px solid #808000;}";
    ui->btn_old->setStyleSheet(style);
    ui->btn_horizontal->setStyleSheet(style);
    ui->btn_vertical->setStyleSheet(style);
    ui->btn_horis_new->setStyleSheet(style);
    connect(ui->btn_old, SIGNAL(clicked()), this, SLOT(on_btn_old_pressed()));
    connect(ui->btn_horizontal, SIGNAL(clicked()), this, SLOT(on_btn_horizontal_pressed()));
    connect(ui->btn_vertical, SIGNAL(clicked()), this, SLOT(on_btn_vertical_pressed()));
    connect(ui->btn_horis_new, SIGNAL(clicked()), this, SLOT(on_btn_horis_new_pressed()));
}

MessageBoxDialog::~MessageBoxDialog()
{
    delete ui;
}

void MessageBoxDialog::keyPressEvent(QKeyEvent* event)
{
    // the version must be chosen: Escape does not cancel
    if (event->key() == Qt::Key_Escape) {
        return;
    }
    QDialog::keyPressEvent(event);
}

void MessageBoxDialog::choose(int code)
{
    QMutexLocker lock(&choiceMutex);
    if (choice != nullptr) {
        *choice = code;
    }
    close();
}

void MessageBoxDialog::on_btn_old_pressed()
{
    choose(0);
}

void MessageBoxDialog::on_btn_horizontal_pressed()
{
    choose(1);
}

void MessageBoxDialog::on_btn_vertical_pressed()
{
    choose(2);
}

void MessageBoxDialog::on_btn_horis_new_pressed()
{
    choose(3);
}
