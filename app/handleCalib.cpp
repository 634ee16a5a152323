// handleCalib.cpp - construction, destruction and the dialog seam of the main window.
#include "handleCalib.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>
#include <QSignalBlocker>

#include <algorithm>

#include "dialogs.h"
#include "sv_api.h"
#include "ui_handleCalib.h"

// The resources live in the static library svcalib_window; without this the
// linker drops their registration and the icons come out blank.
static void initWindowResources()
{
    Q_INIT_RESOURCE(resources);
}

handleCalib::handleCalib(QWidget* parent)
    : QWidget(parent, Qt::WindowFlags()), ui(new Ui::handleCalib), adjustValueEdits(), pointEdits(),
      noCapture(true), suppressViewChange(false), resultViewDirty(false),
      pointJustSet(false), gridOverlay(false), selecting(false),
      zoomed(false), selPixA(0, 0), selPixB(0, 0), selWinA(0, 0), selWinB(0, 0), zoomFactor(1.0),
      inZoom(), zoomArmed(false), sampleDialog(nullptr)
{
    initWindowResources();
    ui->setupUi(this);
    // uic has no property for a tool box's own layout spacing
    if (ui->toolBox->layout() != nullptr) {
        ui->toolBox->layout()->setSpacing(1);
    }

    QAbstractButton* const subButtons[10] = {
        ui->btn_r_x_sub, ui->btn_r_y_sub,  ui->btn_r_z_sub,  ui->btn_t_x_sub, ui->btn_t_y_sub,
        ui->btn_t_z_sub, ui->btn_c_fx_sub, ui->btn_c_fy_sub, ui->btn_c_u_sub, ui->btn_c_v_sub};
    QAbstractButton* const addButtons[10] = {
        ui->btn_r_x_add, ui->btn_r_y_add,  ui->btn_r_z_add,  ui->btn_t_x_add, ui->btn_t_y_add,
        ui->btn_t_z_add, ui->btn_c_fx_add, ui->btn_c_fy_add, ui->btn_c_u_add, ui->btn_c_v_add};
    QAbstractButton* const defaultButtons[10] = {
        ui->btn_rotate_x_default,    ui->btn_rotate_y_default,    ui->btn_rotate_z_default,
        ui->btn_translate_x_default, ui->btn_translate_y_default, ui->btn_translate_z_default,
        ui->btn_internal_x_default,  ui->btn_internal_y_default,  ui->btn_internal_u_default,
        ui->btn_internal_v_default};
    for (int id = 0; id < 10; ++id) {
        ui->btg_adjust_sub->setId(subButtons[id], id);
    }
    connect(ui->btg_adjust_sub, SIGNAL(buttonClicked(int)), this,
            SLOT(setLineEditTextOfAdjustSub(int)));
    for (int id = 0; id < 10; ++id) {
        ui->btg_adjust_add->setId(addButtons[id], id);
    }
    connect(ui->btg_adjust_add, SIGNAL(buttonClicked(int)), this,
            SLOT(setLineEditTextOfAdjustAdd(int)));
    for (int id = 0; id < 10; ++id) {
        ui->btg_reset_default->setId(defaultButtons[id], id);
    }
    connect(ui->btg_reset_default, SIGNAL(buttonClicked(int)), this,
            SLOT(sv_setLineEditTextOfDefaultValue(int)));

    QLineEdit* const valueEdits[10] = {
        ui->lineEdit_r_x, ui->lineEdit_r_y,  ui->lineEdit_r_z,  ui->lineEdit_t_x, ui->lineEdit_t_y,
        ui->lineEdit_t_z, ui->lineEdit_c_fx, ui->lineEdit_c_fy, ui->lineEdit_c_u, ui->lineEdit_c_v};
    for (int id = 0; id < 10; ++id) {
        adjustValueEdits[id] = valueEdits[id];
        // display only: the +, - and Default buttons change them
        adjustValueEdits[id]->setEnabled(false);
    }
    ui->lineEdit_grids->setText("20");
    ui->lineEdit_length->setText("660");
    ui->lineEdit_width->setText("280");
    ui->lineEdit_gridSize->setText("120");

    QLineEdit* const pointFields[8] = {
        ui->lineEdit_point1, ui->lineEdit_point2, ui->lineEdit_point3, ui->lineEdit_point4,
        ui->lineEdit_point5, ui->lineEdit_point6, ui->lineEdit_point7, ui->lineEdit_point8};
    for (int n = 0; n < 8; ++n) {
        pointEdits[n] = pointFields[n];
    }

    ui->checkBox_autoSelectPoint->hide();
    resetCaptureState();
    // The size fields of the AVM page are the session's sizes as typed.
    for (QLineEdit* field : {ui->lineEdit_width, ui->lineEdit_length, ui->lineEdit_gridSize}) {
        connect(field, &QLineEdit::textChanged, this, [this] { sizeFieldEdited(); });
    }
    const std::pair<QCheckBox*, int> checks[4] = {{ui->checkBox_leftView, SV_ENUM_CAMERA_LEFT},
                                                  {ui->checkBox_rightView, SV_ENUM_CAMERA_RIGHT},
                                                  {ui->checkBox_frontView, SV_ENUM_CAMERA_FRONT},
                                                  {ui->checkBox_backView, SV_ENUM_CAMERA_BACK}};
    for (const auto& [check, channel] : checks) {
        const int camera = channel;
        connect(check, &QCheckBox::toggled, this,
                [this, camera](bool on) { cameraChecked(camera, on); });
    }
    // The side pages scroll and the views shrink, so that the window fits a
    // 1366 x 768 screen; its size is 1500 x 810 where the screen allows
    // (fitToScreen).
    setMinimumSize(kMinimumSize);
    // The rotation page places its rows itself: it must stay tall enough for
    // the last of them, and so must the tool box's own scroll area around each
    // page, so that the Adjust page scrolls as a whole instead of cutting a row off.
    ui->page_rotateP->setMinimumHeight(ui->page_rotateP->childrenRect().bottom() + 9);
    for (int page = 0; page < ui->toolBox_adjust->count(); ++page) {
        QWidget* content = ui->toolBox_adjust->widget(page);
        auto* area = qobject_cast<QScrollArea*>(content->parentWidget()->parentWidget());
        if (area != nullptr) {
            area->setMinimumHeight(std::max(content->minimumHeight(),
                                            content->minimumSizeHint().height()) +
                                   2 * area->frameWidth());
        }
    }
    // the line stays, empty or not, so that nothing moves when it speaks
    ui->label_paramSource->setMinimumHeight(ui->label_paramSource->fontMetrics().height() + 4);

    // The set-up page stays alive with its values; it is only not offered.
    ui->tabWidget_adjust->removeTab(ui->tabWidget_adjust->indexOf(ui->tab_surroudView));
    ui->tabWidget_adjust->setCurrentIndex(0);

    // The sample layout is a panel over the result area: it never takes a
    // click or a key from the rest of the window.
    sampleDialog = new calibrationExampleDialog(ui->groupBox_main);
    sampleDialog->setWindowFlags(Qt::Widget);
    sampleDialog->setFocusPolicy(Qt::NoFocus);
    sampleDialog->setWindowTitle(tr("Sample calibration format (space key to close or show)"));
    sampleDialog->hide();
    connect(sampleDialog, &QDialog::rejected, this, [this] { sampleLayoutWanted = false; });
    for (QComboBox* selection : {ui->comboBox_view, ui->comboBox_point}) {
        connect(selection, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
            if (sampleDialog->isVisible()) {
                placeSampleLayout();
            }
        });
    }

    setUpPointPlacement();
    // the window's keys act wherever the focus is (see eventFilter)
    qApp->installEventFilter(this);
}

handleCalib::~handleCalib()
{
    delete ui;
}

void handleCalib::fitToScreen(const QRect& available)
{
    const QSize room = available.size().boundedTo(size());
    // Only a window larger than the screen's free area shrinks, and only when
    // the smallest window fits there at all.
    if (room == size() || room.width() < minimumWidth() || room.height() < minimumHeight()) {
        return;
    }
    resize(room);
    move(available.topLeft() + QPoint((available.width() - room.width()) / 2,
                                      (available.height() - room.height()) / 2));
}

void handleCalib::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (fittedToScreen || screen() == nullptr) {
        return;
    }
    fittedToScreen = true;
    // the frame the window manager adds is outside the widget
    QRect available = screen()->availableGeometry();
    if (windowHandle() != nullptr) {
        available = available.marginsRemoved(windowHandle()->frameMargins());
    }
    fitToScreen(available);
}

void handleCalib::fitHelpText()
{
    // Every line of the help whole: the font shrinks with the result area.
    QLabel* help = ui->label_prompt;
    const QStringList lines = help->text().split('\n');
    const int room = help->contentsRect().width() - 2 * help->margin() - 4;
    help->ensurePolished(); // the style sheet's font
    int points = kHelpPoints;
    for (; points > kHelpMinPoints; --points) {
        QFont font = help->font();
        font.setPointSize(points);
        const QFontMetrics metrics(font);
        int widest = 0;
        for (const QString& line : lines) {
            widest = std::max(widest, metrics.horizontalAdvance(line));
        }
        if (widest <= room) {
            break;
        }
    }
    if (points != helpPoints) {
        helpPoints = points;
        help->setStyleSheet(
            QString("background-color: rgba(255, 255, 255, 0);\nfont: %1pt \"Arial\";").arg(points));
    }
}

void handleCalib::resetCaptureState()
{
    // what the boxes show, not the user's choice: the session keeps its own
    for (QCheckBox* check : {ui->checkBox_frontView, ui->checkBox_backView, ui->checkBox_leftView,
                             ui->checkBox_rightView, ui->checkBox_configure}) {
        const QSignalBlocker blocker(check);
        check->setChecked(false);
    }
}

void handleCalib::showFieldText(QLineEdit* field, const QString& text)
{
    const bool before = showingFields;
    showingFields = true;
    field->setText(text);
    showingFields = before;
}

QString handleCalib::runDialog(const DialogRequest& request)
{
    if (dialogAnswerer) {
        return dialogAnswerer(request);
    }
    if (request.kind == DialogRequest::Directory) {
        return QFileDialog::getExistingDirectory(this, request.title, QString(),
                                                 QFileDialog::ShowDirsOnly);
    }
    if (request.kind == DialogRequest::OpenFile || request.kind == DialogRequest::SaveFile) {
        const QString filter = request.buttons.value(0);
        return request.kind == DialogRequest::OpenFile
                   ? QFileDialog::getOpenFileName(this, request.title, request.text, filter)
                   : QFileDialog::getSaveFileName(this, request.title, request.text, filter);
    }
    if (request.dialog == nullptr) {
        return QString();
    }
    request.dialog->exec();
    QMessageBox* box = qobject_cast<QMessageBox*>(request.dialog);
    if (box != nullptr && box->clickedButton() != nullptr) {
        return box->clickedButton()->text();
    }
    return QString();
}

// ----- slots whose work lives in the area files -----

void handleCalib::sv_setLineEditTextOfDefaultValue(int id)
{
    stepAdjustValue(id, 0);
}

void handleCalib::setLineEditTextOfAdjustSub(int id)
{
    stepAdjustValue(id, -1);
}

void handleCalib::setLineEditTextOfAdjustAdd(int id)
{
    stepAdjustValue(id, 1);
}

void handleCalib::slotForAdjustValueChange()
{
    if (!noCapture) {
        applyAndRefresh();
    }
}

void handleCalib::on_tabWidget_adjust_currentChanged(int index)
{
    refreshPage(index);
}

void handleCalib::on_comboBox_backView_currentTextChanged(const QString& text)
{
    pictureSelectionChanged(text, SV_ENUM_CAMERA_BACK);
}

void handleCalib::on_comboBox_frontView_currentTextChanged(const QString& text)
{
    pictureSelectionChanged(text, SV_ENUM_CAMERA_FRONT);
}

void handleCalib::on_comboBox_leftView_currentTextChanged(const QString& text)
{
    pictureSelectionChanged(text, SV_ENUM_CAMERA_LEFT);
}

void handleCalib::on_comboBox_rightView_currentTextChanged(const QString& text)
{
    pictureSelectionChanged(text, SV_ENUM_CAMERA_RIGHT);
}
