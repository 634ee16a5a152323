// adjust.cpp - the Adjust page: camera values to and from the parameter object,
// regeneration of the surround view, and display of the two result pictures.
#include <QImage>
#include <QMutexLocker>

#include <iostream>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "handleCalib.h"
#include "sv_api.h"
#include "ui_handleCalib.h"

namespace {

// Six significant digits, trailing zeros dropped: 1234.5678 gives "1234.57" and 0.5 gives "0.5".
QString valueText(double value)
{
    return QString::number(value, 'g', 6);
}

// Two fixed decimals, so 280 shows as "280.00".
QString sizeText(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace

// Fills the ten value fields in the order of the button ids set in the constructor: 0..2 rotation,
// 3..5 translation, 6..9 fx, fy, u, v. When the session has no values for the channel, the fields
// keep their old text.
void handleCalib::showAdjustValues(int channel)
{
    double values[10];
    if (!session.cameraValues(channel, values)) {
        return;
    }
    // showFieldText marks the change as the window's own; a plain setText would count as the user
    // typing a size.
    showFieldText(ui->lineEdit_width, sizeText(session.vehicleWidth()));
    showFieldText(ui->lineEdit_length, sizeText(session.vehicleLength()));
    for (int id = 0; id < 10; ++id) {
        adjustValueEdits[id]->setText(valueText(values[id]));
    }
    // innerW holds the length and innerH the width, the same pairing the two returnPressed slots
    // below use.
    showFieldText(ui->lineEdit_innerW, sizeText(session.vehicleLength()));
    showFieldText(ui->lineEdit_innerH, sizeText(session.vehicleWidth()));
}

// The fields are the source here, so the session gets the values as displayed, rounded to six
// digits by valueText. Text that is no number reads as 0.
void handleCalib::applyAdjustValues()
{
    const int channel = ui->comboBox_adjustView->currentIndex();
    double values[10];
    for (int id = 0; id < 10; ++id) {
        values[id] = adjustValueEdits[id]->text().toDouble();
    }
    // a camera with a known lens keeps its distortion; the session marks the change unsaved
    session.setCameraValues(channel, values);
}

// The order matters: the values must be in the session before the views are regenerated, and both
// pictures are read from that result. Callers check noCapture first.
void handleCalib::applyAndRefresh()
{
    applyAdjustValues();
    updateSurroundView(gridOverlay);
    showSecondResultPicture();
    showSurroundPicture(true);
}

// direction +1 / -1 steps the value, 0 resets it to the calibrated default
void handleCalib::stepAdjustValue(int id, int direction)
{
    if (id < 0 || id > 9) {
        return;
    }
    // Paired with the call at the end; the range check is the only return and comes before it, so
    // the widgets are not left disabled.
    setWorkWidgetsEnabled(false, false);
    QLineEdit* edit = adjustValueEdits[id];
    // An empty field has no value to step or reset.
    if (!edit->text().isEmpty()) {
        if (direction == 0) {
            int channel = ui->comboBox_adjustView->currentIndex();
            if (channel < 0 || channel > 3) {
                channel = 0;
            }
            edit->setText(valueText(session.defaultValue(channel, id)));
        } else {
            // Each group of ids has its own step box: 0..2 rotation, 3..5 translation, 6..9 the
            // inner lens values.
            const QComboBox* precision = id < 3   ? ui->comboBox_rotate_acc
                                         : id < 6 ? ui->comboBox_translate_acc
                                                  : ui->comboBox_interP_acc;
            const float step = precision->currentText().toFloat();
            // The step is a float, so 1.5 plus one step of 0.1 is slightly above 1.6; the rounding
            // in valueText shows "1.6" and keeps that tail from building up over many clicks.
            edit->setText(valueText(edit->text().toDouble() + direction * step));
        }
        // Without a capture only the field's text changes.
        if (!noCapture) {
            applyAndRefresh();
        }
    }
    setWorkWidgetsEnabled(true, false);
}

void handleCalib::on_comboBox_adjustView_currentIndexChanged(int index)
{
    if (!noCapture) {
        showAdjustValues(index);
        updateSurroundView(false);
        showSecondResultPicture();
    }
    refreshViews(true);
}

void handleCalib::on_lineEdit_grids_editingFinished()
{
    refreshViews(true);
}

// The stitched and single-camera views with or without the cameras' balance;
// the gains stay estimated either way.
void handleCalib::on_checkBox_balance_clicked(bool checked)
{
    session.setBalanceEnabled(checked);
    refreshViews(true);
}

void handleCalib::on_lineEdit_innerW_returnPressed()
{
    applyVehicleSizeText(ui->lineEdit_innerW->text(), 1);
}

void handleCalib::on_lineEdit_innerH_returnPressed()
{
    applyVehicleSizeText(ui->lineEdit_innerH->text(), 0);
}

// Changes one dimension and passes the other back as the session holds it. If the session refuses
// the size, neither the fields nor the pictures change.
void handleCalib::applyVehicleSizeText(const QString& text, int index)
{
    if (text.isEmpty()) {
        return;
    }
    // One vehicle size: the session's, which the stitched picture, the File
    // page and Calibrate all take.
    const double value = text.toDouble();
    const bool applied = index == 0 ? session.applyVehicleSize(value, session.vehicleLength())
                                    : session.applyVehicleSize(session.vehicleWidth(), value);
    if (!applied) {
        return;
    }
    // Mirrors the accepted size to the AVM page's field without it counting as typed input.
    showFieldText(index == 0 ? ui->lineEdit_width : ui->lineEdit_length, sizeText(value));
    updateSurroundView(false);
    showSecondResultPicture();
    showSurroundPicture(true);
    refreshViews(true);
}

// Regenerates both the stitched and the single view for the selected camera; the show methods
// afterwards only read them. The lock lasts until updateViews returns, and QMutex is not
// recursive, so nothing called from here may lock tableMutex again.
void handleCalib::updateSurroundView(bool grid)
{
    QMutexLocker lock(&tableMutex);
    int channel = ui->comboBox_adjustView->currentIndex();
    // The box reports -1 when nothing is selected; the first camera then stands in.
    if (channel < 0) {
        channel = 0;
    }
    session.updateViews(channel, grid, gridSizeCm());
}

// An empty field is filled with 20. Text that is no number, zero or a negative size counts as 1 in
// the current unit, so "abc" and "-5" both give 1 before the conversion to centimetres.
int handleCalib::gridSizeCm()
{
    if (ui->lineEdit_grids->text().isEmpty()) {
        ui->lineEdit_grids->setText("20");
    }
    bool ok = false;
    const double typed = ui->lineEdit_grids->text().toDouble(&ok);
    return session.toEngineCm(ok && typed > 0.0 ? typed : 1.0);
}

// The picture is always 16k x 27k, with k the largest whole number that fits both limits. With
// labels 400 and 700 wide and a result view 600 high, the half width is 550, 550 / 16 gives 34,
// 600 / 27 gives 22, so k is 22 and the picture 352 x 594. The image pointer must not be null; the
// callers check it.
QPixmap handleCalib::toDisplayPixmap(const cv::Mat* image, bool halfWidth)
{
    std::cout << "src type:" << image->type() << " width:" << image->cols
              << " height:" << image->rows << std::endl;
    int e = ui->label_singleView->width() + ui->label_resultView->width();
    if (halfWidth) {
        e /= 2;
    }
    e /= 16;
    const int k = std::min(ui->label_resultView->height() / 27, e);
    const int width = 16 * k;
    const int height = 27 * k;
    // Must come before the loops: a k of 0 would divide by zero, and the pixel access below counts
    // on three bytes per pixel.
    if (k <= 0 || image->empty() || image->type() != CV_8UC3) {
        return QPixmap();
    }
    // One pass from the blue-green-red picture to the format the window paints
    // (32-bit RGB), nearest pixel at each displayed pixel's centre: no colour
    // conversion copy, no scaled copy, and the pixmap takes the buffer over.
    QImage shown(width, height, QImage::Format_RGB32);
    // The source columns are the same for each row, so they are worked out once. For 8 camera
    // columns shown in 4, x = 0..3 gives 1, 3, 5, 7. The result stays below cols because 2x + 1 is
    // less than 2 * width.
    std::vector<int> sourceColumn(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        sourceColumn[x] = static_cast<int>((2LL * x + 1) * image->cols / (2LL * width));
    }
    for (int y = 0; y < height; ++y) {
        const int row = static_cast<int>((2LL * y + 1) * image->rows / (2LL * height));
        // The row pointer is fetched per row because a cv::Mat may have gaps between its rows.
        const uchar* source = image->ptr<uchar>(row);
        QRgb* line = reinterpret_cast<QRgb*>(shown.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const uchar* p = source + 3 * sourceColumn[x];
            line[x] = qRgb(p[2], p[1], p[0]);
        }
    }
    return QPixmap::fromImage(std::move(shown));
}

void handleCalib::showSurroundPicture(bool halfWidth)
{
    // Tab 1 is the AVM page, where this label shows the camera picture with its points; the
    // stitched view must not replace it.
    if (ui->tabWidget_adjust->currentIndex() == 1) {
        return;
    }
    if (!session.isOpen()) {
        ui->label_resultView->clear();
    } else {
        const cv::Mat* image = session.stitchedView();
        // With no new picture, the one already on the label stays.
        if (image == nullptr || image->empty()) {
            return;
        }
        surroundPixmap = toDisplayPixmap(image, halfWidth);
        ui->label_resultView->setPixmap(surroundPixmap);
    }
    ui->label_resultView->setAlignment(Qt::AlignHCenter);
}

// Unlike the stitched picture, this one is shown on whichever page is open. An empty view leaves
// the earlier picture in place.
void handleCalib::showSecondResultPicture()
{
    if (!session.isOpen()) {
        ui->label_singleView->clear();
    } else {
        const cv::Mat* image = session.singleView();
        if (image != nullptr && !image->empty()) {
            secondResultPixmap = toDisplayPixmap(image, true);
            ui->label_singleView->setPixmap(secondResultPixmap);
        }
    }
    ui->label_singleView->setAlignment(Qt::AlignHCenter);
}

// The argument only permits the grid; it is drawn when the user has also switched it on with
// gridOverlay.
void handleCalib::refreshViews(bool grid)
{
    if (noCapture) {
        return;
    }
    updateSurroundView(grid && gridOverlay);
    showSecondResultPicture();
    showSurroundPicture(true);
}

// Space works as the grid switch on the Adjust page only (tab 2); on tab 1 the same key belongs to
// the sample layout.
void handleCalib::toggleGrid(int key)
{
    if (key == Qt::Key_Space && ui->tabWidget_adjust->currentIndex() == 2) {
        gridOverlay = !gridOverlay;
        refreshViews(gridOverlay);
    }
}
