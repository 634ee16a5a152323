// dialogs.cpp - the sample-layout dialog, its opening from the main window, and
// the version selection dialog.
#include "dialogs.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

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

// Frees only the form's struct of pointers; the widgets are children of the dialog and go with it.
calibrationExampleDialog::~calibrationExampleDialog()
{
    delete ui;
}

// Builds the title, button and picture labels on the first call and only refills and places them
// later. The first call must come before the panel is shown, since child widgets added to a
// visible parent stay hidden until shown themselves; setSampleLayoutShown keeps that order.
void calibrationExampleDialog::setPicture(const QImage& picture)
{
    setStyleSheet(QString());
    if (pictureLabel == nullptr) {
        titleLabel = new QLabel(this);
        titleLabel->setObjectName("label_sampleTitle");
        titleLabel->setStyleSheet("background-color: #303030; color: white; font: 12pt \"Arial\";"
                                  "padding-left: 6px;");
        auto* closeButton = new QPushButton(tr("Close"), this);
        closeButton->setObjectName("btn_sampleClose");
        // Keeps the keyboard focus in the main window when the button is clicked.
        closeButton->setFocusPolicy(Qt::NoFocus);
        closeButton->setStyleSheet("QPushButton{font: 12pt \"Arial\"; border: 1px solid gray;"
                                   "border-radius: 4px; background-color: #505050;}");
        // reject, not hide: the main window listens to rejected to remember that the user closed
        // the panel.
        connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
        pictureLabel = new QLabel(this);
        pictureLabel->setObjectName("label_samplePicture");
    }
    // As a panel inside the window the dialog has no frame, so its title is drawn here.
    titleLabel->setText(windowTitle());
    titleLabel->setGeometry(0, 0, picture.width(), kTitleHeight);
    // The button is kept in no member, so later calls find it by its object name.
    auto* closeButton = findChild<QPushButton*>("btn_sampleClose");
    // For a picture 600 wide the button runs from 516 to 596, 4 pixels from the right edge, and is
    // 24 high with 3 pixels free above and below.
    closeButton->setGeometry(picture.width() - 84, 3, 80, kTitleHeight - 6);
    closeButton->raise();
    pictureLabel->setPixmap(QPixmap::fromImage(picture));
    pictureLabel->setGeometry(0, kTitleHeight, picture.width(), picture.height());
    setFixedSize(picture.width(), kTitleHeight + picture.height());
}

// Space closes through reject, as the Close button does; other keys keep the usual dialog
// behaviour.
void calibrationExampleDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void calibrationExampleDialog::mousePressEvent(QMouseEvent* event)
{
    // not a click on the camera picture beneath
    event->accept();
}

// The panel lies over the top of the result area: the help lines and the far
// part of the camera picture, where there are no marks to place. It never
// covers the page with the fields and buttons.
void handleCalib::placeSampleLayout()
{
    SampleLayout layout;
    // An empty selection box gives -1, which becomes the first entry.
    layout.channel = std::max(0, ui->comboBox_view->currentIndex());
    layout.selectedPoint = std::max(0, ui->comboBox_point->currentIndex());
    layout.vehicleWidth = session.vehicleWidth();
    layout.vehicleLength = session.vehicleLength();
    layout.mark = session.markSize();
    const QImage drawn = drawSampleLayout(layout);
    const QRect area = ui->groupBox_main->contentsRect();
    // Shrinks but never enlarges, so that picture and title fill at most half the area's height.
    // For an area of 900 x 700 and a drawing of 800 x 640, the width allows 1.105 and the height
    // (350 - 30) / 640 = 0.5, so it is shown at 400 x 320.
    const double scale = std::min({1.0, double(area.width() - 16) / drawn.width(),
                                   (area.height() * 0.5 - calibrationExampleDialog::kTitleHeight) /
                                       drawn.height()});
    const QImage shown = scale < 1.0 ? drawn.scaled(drawn.size() * scale, Qt::KeepAspectRatio,
                                                    Qt::SmoothTransformation)
                                     : drawn;
    // Comes before the move, which centres by the width that setPicture fixes.
    sampleDialog->setPicture(shown);
    sampleDialog->move(area.left() + (area.width() - sampleDialog->width()) / 2, area.top() + 4);
    sampleDialog->raise();
}

void handleCalib::setSampleLayoutShown(bool shown)
{
    // The wish is stored even when another page is open and the panel stays hidden. hide does not
    // emit rejected, so it leaves this flag alone.
    sampleLayoutWanted = shown;
    if (shown && ui->tabWidget_adjust->currentIndex() == 1) {
        placeSampleLayout();
        sampleDialog->show();
    } else {
        sampleDialog->hide();
    }
}

// Returns true when the key was used up here, so the caller can handle it otherwise. Space goes by
// what is visible, not by sampleLayoutWanted.
bool handleCalib::showSampleLayout(int key)
{
    if (ui->tabWidget_adjust->currentIndex() != 1) {
        return false;
    }
    if (key == Qt::Key_Space) {
        setSampleLayoutShown(!sampleDialog->isVisible());
        return true;
    }
    // Escape first leaves an enlargement, as its hint line says
    if (key == Qt::Key_Escape && sampleDialog->isVisible() && !zoomed) {
        setSampleLayoutShown(false);
        return true;
    }
    return false;
}

// The caller's int must outlive the dialog, which writes to it only when a version button is used;
// closing the window another way leaves it as it was.
MessageBoxDialog::MessageBoxDialog(int* choice, QWidget* parent)
    : QDialog(parent, Qt::WindowFlags()), ui(new Ui::MessageBoxDialog), choice(choice)
{
    ui->setupUi(this);
    setWindowTitle(tr("Version Selection"));
    // The thick border marks the focused button for a choice by keyboard.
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

// Stores the code before closing, so it is in place when exec returns. close ends the dialog as
// rejected, so callers must read *choice and not the result of exec. A null choice just closes.
void MessageBoxDialog::choose(int code)
{
    QMutexLocker lock(&choiceMutex);
    if (choice != nullptr) {
        *choice = code;
    }
    close();
}

// The four slots fix the codes: old 0, horizontal 1, vertical 2, horis_new 3. Whoever reads
// *choice depends on these numbers.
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
