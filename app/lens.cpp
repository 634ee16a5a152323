// lens.cpp - the File page's "Lens…" action and the method boxes of the AVM
// and Adjust pages. The session reads the lenses and keeps each camera's
// method; the window asks, shows its notices and mirrors its state.
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

#include "camera_names.h"
#include "handleCalib.h"
#include "ui_handleCalib.h"

// Asks where lens data should come from, hands the path to the session and, only when the session
// accepts it, redraws what depends on the lenses. Leaving the question or a path dialog without an
// answer ends the action with nothing touched. A successful load ends in showMethods, which copies
// the session's method per camera into the two boxes. methodChosen goes the other way, writing a
// picked index to the session and then calling showMethods, so the boxes follow the session.
void handleCalib::chooseLens()
{
    if (!checkImported(tr("No file imported!"))) {
        return;
    }
    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(tr("Lens"));
    box.setText(tr("Read the lenses of all four cameras from a folder holding front, back, "
                   "left and right lens files (.yaml, .yml or .xml),\nor one camera's lens "
                   "from a file?"));
    box.setStyleSheet(
        "QPushButton {background-color:#89AFDE;border-style: outset;border-width: 2px; "
        "border-radius: 10px;border-color: beige; font: bold 24px;min-width: 4em;min-height: "
        "2em;}QPushButton:pressed{border-color:black;}QPushButton:hover{background-color:rgb(120,"
        "230,255);color: black;}QLabel { font:18pt Arial;background-color::rgba(180,180,180)}");
    QStringList buttons{tr("Folder")};
    box.addButton(buttons.last(), QMessageBox::AcceptRole);
    // The buttons follow the order of kCameraName, because the position of the pressed one is
    // turned into a channel below. Reordering the list or putting a button between these would
    // load a lens into the wrong camera.
    for (const CameraName& camera : kCameraName) {
        buttons << tr(camera.title);
        box.addButton(buttons.last(), QMessageBox::AcceptRole);
    }
    buttons << tr("Cancel");
    box.addButton(buttons.last(), QMessageBox::RejectRole);
    DialogRequest question;
    question.kind = DialogRequest::LensQuestion;
    question.title = box.windowTitle();
    question.text = box.text();
    question.buttons = buttons;
    question.dialog = &box;
    const int choice = buttons.indexOf(runDialog(question)); // 0 folder, 1..4 a camera
    // An unmatched answer gives -1 and Cancel gives 5, one past the last camera, so both leave
    // here.
    if (choice < 0 || choice > CaptureSession::kCameras) {
        return;
    }
    // Folder (0) becomes -1, which stands for all cameras, and the camera buttons 1..4 become
    // channels 0..3.
    const int channel = choice - 1;
    const QString path =
        channel < 0 ? askForDirectory(tr("Lens Folder"))
                    : askForFile(DialogRequest::OpenFile,
                                 tr("Lens File of the %1 Camera").arg(buttons[choice]), QString(),
                                 tr("Lens files (*.yaml *.yml *.xml);;All files (*)"));
    if (path.isEmpty()) {
        return;
    }
    QStringList notices;
    QString error;
    if (!session.loadLens(path, channel, &notices, &error)) {
        showNotice(tr("The lens was not read, nothing changed:\n%1").arg(error), tr("Warning"));
        return;
    }
    // the lenses change the intrinsics, their Default values and the pictures
    showAdjustValues(ui->comboBox_adjustView->currentIndex());
    if (ui->tabWidget_adjust->currentIndex() == 0) {
        refreshPage(0);
    } else {
        refreshViews(false);
    }
    showMethods();
    showNotice(notices.join("\n"), tr("Lens"));
}

void handleCalib::showMethods()
{
    const std::pair<QComboBox*, int> boxes[2] = {
        {ui->comboBox_method, ui->comboBox_view->currentIndex()},
        {ui->comboBox_adjustMethod, ui->comboBox_adjustView->currentIndex()}};
    for (const auto& [box, channel] : boxes) {
        // Without the blocker, setCurrentIndex would emit the box's change signals as if the user
        // had picked a method.
        const QSignalBlocker blocker(box);
        // noCapture is tested first, so the session is not asked about a lens while there is no
        // capture.
        const bool known = !noCapture && session.lensKnown(channel);
        box->setCurrentIndex(known && session.method(channel) == CaptureSession::MethodPose ? 1 : 0);
        box->setEnabled(known);
    }
}

void handleCalib::methodChosen(int channel, int index)
{
    // Index 1 is the pose method in both directions, here and in showMethods; another index, even
    // the -1 of an empty selection, means the full method.
    session.setMethod(channel, index == 1 ? CaptureSession::MethodPose : CaptureSession::MethodFull);
    // both boxes show the session's choice, also when it refused the change
    showMethods();
}
