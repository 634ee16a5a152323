// helpers.cpp - notice box, import guard, unsaved-results question, widget lock,
// path look-up: the small operations every workflow step uses.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

#include "handleCalib.h"
#include "ui_handleCalib.h"

namespace {

// buttons in the order they were added (QMessageBox::buttons() sorts by role)
DialogRequest requestFor(DialogRequest::Kind kind, QMessageBox* box, const QStringList& buttons)
{
    DialogRequest request;
    request.kind = kind;
    request.title = box->windowTitle();
    request.text = box->text();
    request.buttons = buttons;
    request.dialog = box;
    return request;
}

} // namespace

QString handleCalib::askForDirectory(const QString& caption)
{
    DialogRequest request;
    request.kind = DialogRequest::Directory;
    request.title = caption;
    request.dialog = nullptr;
    return runDialog(request);
}

QString handleCalib::askForFile(DialogRequest::Kind kind, const QString& caption, const QString& path,
                               const QString& filter)
{
    DialogRequest request;
    request.kind = kind;
    request.title = caption;
    request.text = path;
    request.buttons = QStringList{filter};
    request.dialog = nullptr;
    return runDialog(request);
}

namespace {

// A message box's details come in a field a few lines high; the cause of a
// failed calibration runs to ten, and what to check comes last. The field is
// made wide and high enough to show all of it (up to a screen's worth).
void fitDetailText(QMessageBox* box)
{
    QTextEdit* field = box->findChild<QTextEdit*>();
    if (field == nullptr || box->detailedText().isEmpty()) {
        return;
    }
    // The notice's style sheet gives its buttons a 4em minimum, too narrow for
    // the label of the button that opens the details beside a short text.
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::ActionRole) {
            button->setStyleSheet("QPushButton { min-width: 8.5em; }");
        }
    }
    const int width = 600;
    const int maxHeight = 420;
    field->setMinimumWidth(width);
    QTextDocument* document = field->document();
    const qreal margins = field->frameWidth() * 2 + document->documentMargin() * 2;
    document->setTextWidth(width - margins - field->verticalScrollBar()->sizeHint().width());
    const int height = int(std::ceil(document->size().height() + margins)) + 2;
    field->setFixedHeight(std::min(height, maxHeight));
}

} // namespace

void handleCalib::showNotice(const QString& text, const QString& title, const QString& detail)
{
    QMessageBox box;
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(title);
    box.setText(text);
    box.setStyleSheet(
        "QPushButton {background-color:#89AFDE;border-style: outset;border-width: 2px; "
        "border-radius: 10px;border-color: beige; font: bold 24px;min-width: 4em;min-height: "
        "2em;}QPushButton:pressed{border-color:black;}QPushButton:hover{background-color:rgb(120,"
        "230,255);color: black;}QLabel { font:18pt Arial;background-color::rgba(180,180,180)}");
    box.addButton(tr("Close"), QMessageBox::AcceptRole);
    box.setDetailedText(detail);
    fitDetailText(&box);
    DialogRequest request = requestFor(DialogRequest::Notice, &box, {tr("Close")});
    request.detail = detail;
    runDialog(request);
}

bool handleCalib::checkImported(const QString& message)
{
    if (!ui->lineEdit_directory->text().isEmpty() && !noCapture) {
        return true;
    }
    QMessageBox box;
    box.setWindowTitle(tr("Warning"));
    box.setIcon(QMessageBox::Warning);
    box.setText(message);
    box.setStyleSheet("QMessageBox{font:22pt Arial;}");
    box.addButton(tr("Cancle"), QMessageBox::RejectRole);
    runDialog(requestFor(DialogRequest::ImportGuard, &box, {tr("Cancle")}));
    return false;
}

bool handleCalib::askSaveFirst()
{
    if (!session.unsaved()) {
        return true;
    }
    QMessageBox box;
    box.setWindowTitle(tr("Warning"));
    box.setIcon(QMessageBox::Warning);
    box.setText(tr("Not saved yet, do it now?"));
    QPushButton* yes = box.addButton(tr("Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(tr("No"), QMessageBox::NoRole);
    QPushButton* cancel = box.addButton(tr("Cancle"), QMessageBox::RejectRole);
    const QString answer = runDialog(requestFor(DialogRequest::UnsavedQuestion, &box,
                                                {yes->text(), no->text(), cancel->text()}));
    if (answer == yes->text()) {
        // Go on only when the results were written: after a cancelled or failed
        // save, going on would drop them without a word.
        on_btn_save_clicked();
        return !session.unsaved();
    }
    // a closed box without a button counts as "Cancle"
    return answer == no->text();
}

void handleCalib::closeEvent(QCloseEvent* event)
{
    if (askSaveFirst()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void handleCalib::setWorkWidgetsEnabled(bool enable, bool fileTab)
{
    const int page = ui->tabWidget_adjust->currentIndex();
    if (fileTab || page == 0) {
        ui->comboBox_frontView->setEnabled(enable);
        ui->comboBox_backView->setEnabled(enable);
        ui->comboBox_leftView->setEnabled(enable);
        ui->comboBox_rightView->setEnabled(enable);
        ui->comboBox_configure->setEnabled(enable);
        ui->btn_open->setEnabled(enable);
        ui->btn_save->setEnabled(enable);
    } else if (page == 2) {
        ui->lineEdit_grids->setEnabled(enable);
        ui->lineEdit_innerH->setEnabled(enable);
        ui->lineEdit_innerW->setEnabled(enable);
        ui->comboBox_rotate_acc->setEnabled(enable);
        ui->comboBox_translate_acc->setEnabled(enable);
        ui->comboBox_interP_acc->setEnabled(enable);
        ui->comboBox_adjustView->setEnabled(enable);
        ui->checkBox_balance->setEnabled(enable);
        for (int id = 0; id < 10; ++id) {
            ui->btg_adjust_sub->button(id)->setEnabled(enable);
            ui->btg_adjust_add->button(id)->setEnabled(enable);
        }
    } else if (page == 1) {
        for (QLineEdit* edit : pointEdits) {
            edit->setEnabled(enable);
        }
        ui->comboBox_point->setEnabled(enable);
    }
}
