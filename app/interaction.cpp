// interaction.cpp - keys, clicks and the Ctrl-drag enlargement: how the user
// picks points and cameras and places the calibration points.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#include "handleCalib.h"
#include "sv_api.h"
#include "ui_handleCalib.h"

namespace {

// The largest area a selection may cover, and the largest enlargement.
const int kSelectionAreaWidth = 1920;
const int kSelectionAreaHeight = 1080;
// Height of the strip that zoomInto() adds below the cut-out for its hint text. It is not part of
// the picture, so clicks there place no point.
const int kHintHeight = handleCalib::kZoomHintHeight;

// The event's screen position on whole pixels, halves away from zero.
QPoint screenPosition(const QMouseEvent* event)
{
    return event->screenPos().toPoint();
}

} // namespace

// Keys arrive here from Qt directly or through eventFilter(), which calls this for window keys
// pressed while a child widget has the focus. The grid and sample layout get the key on whatever
// page is shown; everything after them works on page 1 only.
void handleCalib::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    toggleGrid(key);
    if (showSampleLayout(key) || ui->tabWidget_adjust->currentIndex() != 1) {
        return;
    }
    if (key >= Qt::Key_F9 && key <= Qt::Key_F12) {
        // the channel cannot change under an enlargement of another channel
        if (!zoomed) {
            // F9 to F12 give the indexes 0 to 3.
            ui->comboBox_view->setCurrentIndex(key - Qt::Key_F9);
        }
        return;
    }
    if (!ui->comboBox_view->currentText().contains(".jpg")) {
        return;
    }
    // With no point selected the index is -1; raising it to 0 makes Up go to 7, where -1 would
    // have led to 6.
    const int point = std::max(ui->comboBox_point->currentIndex(), 0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F8) {
        ui->comboBox_point->setCurrentIndex(key - Qt::Key_F1);
    } else if (key == Qt::Key_Up) {
        // Adding 7 steps back by one modulo 8: 0 becomes 7 and 3 becomes 2. Subtracting 1 would
        // give -1 for point 0, because % keeps the sign in C++.
        ui->comboBox_point->setCurrentIndex((point + 7) % 8);
    } else if (key == Qt::Key_Down) {
        ui->comboBox_point->setCurrentIndex((point + 1) % 8);
    } else if (key == Qt::Key_Escape) {
        if (zoomed) {
            leaveZoom();
        }
    } else {
        QWidget::keyPressEvent(event);
    }
}

// Meant to run once: a second call would connect each lambda again, and every choice would then be
// handled twice.
void handleCalib::setUpPointPlacement()
{
    // the selected point is highlighted on the picture
    connect(ui->comboBox_point, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) {
                resultViewDirty = true;
                update();
            });
    // lens and method (lens.cpp)
    connect(ui->btn_lens, &QPushButton::clicked, this, [this]() { chooseLens(); });
    connect(ui->btn_features, &QPushButton::clicked, this, [this]() { chooseFeatures(); });
    // activated comes only from a choice by the user, so setting this combo box from code does not
    // run methodChosen().
    connect(ui->comboBox_method, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { methodChosen(ui->comboBox_view->currentIndex(), index); });
    connect(ui->comboBox_adjustMethod, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { methodChosen(ui->comboBox_adjustView->currentIndex(), index); });
    for (QComboBox* view : {ui->comboBox_view, ui->comboBox_adjustView}) {
        connect(view, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [this](int) { showMethods(); });
    }
    showMethods();
}

// Decides which keys eventFilter() takes away from the focused widget. A key newly handled in
// keyPressEvent() has to be listed here too, or a focused field or button may use it up first.
bool handleCalib::isWindowKey(int key)
{
    return (key >= Qt::Key_F1 && key <= Qt::Key_F12) || key == Qt::Key_Up || key == Qt::Key_Down ||
           key == Qt::Key_Space || key == Qt::Key_Escape;
}

bool handleCalib::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize && watched == ui->label_prompt) {
        fitHelpText(); // the help's width follows the result area's
    }
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride &&
        type != QEvent::KeyRelease) {
        return QWidget::eventFilter(watched, event);
    }
    // Only keys meant for a widget inside this window: the window's own keys
    // take their usual road, dialogs and popups keep theirs.
    QWidget* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget == this || widget->window() != this) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // Alt and Meta combinations stay with the system, so Alt+F4 is not taken for F4. Ctrl and
    // Shift do not exclude a key.
    if (!isWindowKey(key->key()) || key->modifiers() & (Qt::AltModifier | Qt::MetaModifier)) {
        return QWidget::eventFilter(watched, event);
    }
    // One stroke can bring a ShortcutOverride, a KeyPress and a KeyRelease. All three are
    // swallowed, but only the KeyPress acts; otherwise a single Down could move on by more than
    // one point.
    if (type == QEvent::KeyPress) {
        keyPressEvent(key);
    }
    // a focused button, combo box or field never sees them
    return true;
}

// On page 0 a click in the second view steps through the cameras. On page 1 it either starts a
// Ctrl-drag selection or places the current point.
void handleCalib::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint global = screenPosition(event);
    const int page = ui->tabWidget_adjust->currentIndex();
    if (page == 0 && !noCapture) {
        QLabel* second = ui->label_singleView;
        if (!isInsidePicture(second, second->mapFromGlobal(global))) {
            return;
        }
        // secondViewChannel holds the channel to show next, and a negative value means no stepping
        // has begun. It then starts after the camera of the adjust page: index 1 shows 2 first,
        // while index 3 gives 4, which wraps to 0 below.
        if (secondViewChannel < 0) {
            secondViewChannel = ui->comboBox_adjustView->currentIndex() + 1;
        }
        if (secondViewChannel <= 3) {
            showChannelInSecondView(secondViewChannel);
            ++secondViewChannel;
        } else {
            showChannelInSecondView(0);
            secondViewChannel = 1;
        }
        return;
    }
    if (page != 1 || noCapture || !ui->comboBox_view->currentText().contains(".jpg")) {
        return;
    }
    QLabel* view = ui->label_resultView;
    if (!isInsidePicture(view, view->mapFromGlobal(global))) {
        return;
    }
    const QPoint picture = globalToPicture(global);
    if (zoomed && (picture.x() >= zoomPictureSize.width() || picture.y() >= zoomPictureSize.height())) {
        return; // the hint line below the cut-out
    }
    // Only Ctrl alone starts a selection. zoomArmed stays set while the enlargement is shown, so a
    // Ctrl-click inside it places a point and does not start a second selection.
    if (event->modifiers() == Qt::ControlModifier && !zoomArmed) {
        view->setAlignment(Qt::AlignCenter);
        // The drag is kept twice: in window coordinates for the limits checked by zoomInto(), and
        // in shown picture pixels for the cut-out itself.
        selWinA = mapFromGlobal(global);
        selWinB = selWinA;
        selPixA = picture;
        selPixB = picture;
        selecting = true;
        zoomArmed = true;
        return;
    }
    const ViewMapping mapping = resultViewMapping();
    if (!mapping.valid) {
        return;
    }
    // placePoint() expects camera pixels, so the shown position is converted first.
    const QPointF camera = shownToCamera(mapping, QPointF(picture));
    placePoint(camera.x(), camera.y());
}

void handleCalib::mouseMoveEvent(QMouseEvent* event)
{
    if (selecting) {
        const QPoint global = screenPosition(event);
        selWinB = mapFromGlobal(global);
        selPixB = globalToPicture(global);
        resultViewDirty = true;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void handleCalib::mouseReleaseEvent(QMouseEvent* event)
{
    if (!selecting) {
        return;
    }
    selecting = false;
    const QPoint global = screenPosition(event);
    selWinB = mapFromGlobal(global);
    selPixB = globalToPicture(global);
    // A drag that leaves the window at the left or top is pulled back to x = 0 and y = 1, the
    // smallest values zoomInto() accepts.
    if (selWinB.x() < 0) {
        selWinB.setX(0);
    }
    if (selWinB.y() <= 0) {
        selWinB.setY(1);
    }
    // Each axis is sorted by itself so that A becomes the top left and B the bottom right corner:
    // a drag from (300, 200) to (100, 260) ends as A (100, 200) and B (300, 260). zoomInto()
    // relies on this order.
    if (selPixB.x() < selPixA.x()) {
        const int x = selPixA.x();
        selPixA.setX(selPixB.x());
        selPixB.setX(x);
    }
    if (selPixB.y() < selPixA.y()) {
        const int y = selPixA.y();
        selPixA.setY(selPixB.y());
        selPixB.setY(y);
    }
    // The window points are not sorted, hence min and abs. A click without movement still gives a
    // 1 by 1 region, which zoomInto() refuses by comparing the two points.
    const QRect region(std::min(selWinA.x(), selWinB.x()), std::min(selWinA.y(), selWinB.y()),
                       std::max(std::abs(selWinB.x() - selWinA.x()), 1),
                       std::max(std::abs(selWinB.y() - selWinA.y()), 1));
    zoomed = zoomInto(region);
    if (zoomed) {
        // The cut-out and the inZoom flags belong to one channel, so the channel stays locked
        // until leaveZoom().
        ui->comboBox_view->setEnabled(false);
        resultViewDirty = true;
        update();
        QWidget::mouseReleaseEvent(event);
    } else {
        zoomArmed = false;
        // take the selection rectangle off the picture again
        resultViewDirty = true;
        update();
    }
}

// The region serves only for the limit check; the cut-out is computed from selPixA and selPixB.
// Each refusal comes before any zoom state is changed, so the caller only has to drop the
// selection.
bool handleCalib::zoomInto(const QRect& region)
{
    if (region.left() < 0 || region.top() < 1 ||
        region.left() + region.width() > kSelectionAreaWidth ||
        region.top() + region.height() > kSelectionAreaHeight) {
        return false;
    }
    if (std::abs(selWinA.x() - selWinB.x()) <= 0 || std::abs(selWinA.y() - selWinB.y()) <= 0) {
        return false;
    }
    const int channel = ui->comboBox_view->currentIndex();
    const cv::Mat* picture = session.picture(channel);
    const ViewMapping whole = resultViewMapping();
    if (picture == nullptr || picture->empty() || !whole.valid) {
        return false;
    }

    // The dragged shown pixels selPixA .. selPixB (both included) as whole
    // camera pixels: the cut-out comes from the full-resolution picture.
    const double left = std::floor(selPixA.x() / whole.scaleX);
    const double top = std::floor(selPixA.y() / whole.scaleY);
    // The + 1 takes in the last shown pixel whole, which makes x1 and y1 exclusive. At a scale of
    // 0.5, shown pixels 10 to 19 become x0 = 20 and x1 = 40, that is camera columns 20 to 39.
    const double right = std::ceil((selPixB.x() + 1) / whole.scaleX);
    const double bottom = std::ceil((selPixB.y() + 1) / whole.scaleY);
    const int x0 = int(std::max(0.0, left));
    const int y0 = int(std::max(0.0, top));
    const int x1 = int(std::min<double>(picture->cols, right));
    const int y1 = int(std::min<double>(picture->rows, bottom));
    if (x1 <= x0 || y1 <= y0) {
        return false;
    }

    // As large as the result view allows, at most kZoomMaxScale camera pixels
    // per shown pixel, the same on both axes.
    const QSize area = ui->label_resultView->size() - QSize(0, kHintHeight);
    // The smallest ratio wins so that both axes fit. A 400 x 200 cut-out in an 800 x 600 area
    // allows 2 and 3; unless the maximum is lower, 2 is taken and the result is 800 x 400.
    const double scale = std::min({handleCalib::kZoomMaxScale, double(area.width()) / (x1 - x0),
                                   double(area.height()) / (y1 - y0)});
    // A result view no higher than the hint strip leaves no room and ends here.
    if (scale <= 0.0) {
        return false;
    }
    const int width = std::max(1, int(std::floor((x1 - x0) * scale)));
    const int height = std::max(1, int(std::floor((y1 - y0) * scale)));

    // Shown pixel (i, j) shows the camera pixel under its centre.
    QImage cut(width, height + kHintHeight, QImage::Format_RGB888);
    cut.fill(QColor(0x18, 0x18, 0x18));
    std::vector<int> columns(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i) {
        // The source columns are the same for every row, so they are worked out once. With x0 = 20
        // and scale 2, shown columns 0 and 1 read camera column 20, and column 2 reads 21. The min
        // keeps rounding from passing the last column.
        columns[size_t(i)] = std::min(x1 - 1, x0 + int(std::floor((i + 0.5) / scale)));
    }
    for (int j = 0; j < height; ++j) {
        const int row = std::min(y1 - 1, y0 + int(std::floor((j + 0.5) / scale)));
        const uchar* source = picture->ptr<uchar>(row);
        uchar* target = cut.scanLine(j);
        for (int i = 0; i < width; ++i) {
            const uchar* bgr = source + 3 * columns[size_t(i)];
            // OpenCV keeps the bytes as blue, green, red; the QImage format wants red first.
            target[3 * i] = bgr[2];
            target[3 * i + 1] = bgr[1];
            target[3 * i + 2] = bgr[0];
        }
    }
    {
        // The enclosing braces end the painter before the image is turned into a pixmap.
        QPainter painter(&cut);
        QFont font;
        font.setPixelSize(kHintHeight - 12);
        painter.setFont(font);
        painter.setPen(QColor(230, 230, 230));
        painter.drawText(QRect(6, height, width - 12, kHintHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         tr("Enlarged %1x - Esc: back to the whole picture")
                             .arg(scale, 0, 'g', 2));
    }
    zoomPixmap = QPixmap::fromImage(cut);
    // Height without the hint strip: mousePressEvent() compares against it to ignore clicks on the
    // hint.
    zoomPictureSize = QSize(width, height);
    zoomFactor = scale;
    zoomOrigin = QPointF(x0, y0);
    refreshPointFields();

    for (int n = 0; n < 8; ++n) {
        const QPointF p = cameraPoint(channel, n);
        // camera pixel centres inside the cut-out's pixels
        inZoom[n] = pointPlaced(channel, n) && p.x() + 0.5 >= x0 && p.x() + 0.5 <= x1 &&
                            p.y() + 0.5 >= y0 && p.y() + 0.5 <= y1
                        ? 1
                        : 0;
    }
    ui->label_resultView->setAlignment(Qt::AlignCenter);
    ui->label_resultView->setPixmap(zoomPixmap);
    return true;
}

void handleCalib::placePoint(double x, double y)
{
    if (!ui->comboBox_view->currentText().contains(".jpg")) {
        return;
    }
    const int channel = ui->comboBox_view->currentIndex();
    const int n = ui->comboBox_point->currentIndex();
    if (channel < 0 || channel > 3 || n < 0 || n > 7) {
        return;
    }
    pointJustSet = true;
    if (zoomed) {
        // zoomInto() set these flags on entry; a point placed inside the enlargement since then
        // has to be marked here.
        inZoom[n] = 1;
    }
    if (ui->checkBox_snap->isChecked()) {
        session.snapPoint(channel, n, x, y);
    } else {
        setCameraPoint(channel, n, x, y, false);
    }
    pointEdits[n]->setText(tr("Completed"));
    pointEdits[n]->setToolTip(pointToolTip(channel, n));
    // on to the next point of this camera that is still missing
    for (int step = 1; step < 8; ++step) {
        const int next = (n + step) % 8;
        if (!pointPlaced(channel, next)) {
            ui->comboBox_point->setCurrentIndex(next);
            break;
        }
    }
    resultViewDirty = true;
    update();
}

// Clearing zoomArmed matters as much as clearing zoomed: left set, the next Ctrl-press would place
// a point and no selection could start.
void handleCalib::leaveZoom()
{
    zoomed = false;
    zoomArmed = false;
    ui->comboBox_view->setEnabled(true);
    showChannelInResultView();
    resultViewDirty = true;
    update();
}

void handleCalib::on_comboBox_view_currentIndexChanged(int index)
{
    if (index < 0 || suppressViewChange) {
        return;
    }
    ui->comboBox_point->setCurrentIndex(0);
    refreshPointFieldsOf(index);
    showChannelInResultView();
    // Needed although the point was reset above: if point 0 was already selected, no change signal
    // came and nothing has asked for a repaint.
    resultViewDirty = true;
    update();
}

void handleCalib::on_btn_detect_clicked()
{
    if (!checkImported("No file imported!")) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QStringList missing = session.detect();
    // Restored before the notice below, which would otherwise open under the wait cursor.
    QApplication::restoreOverrideCursor();
    refreshPointFields();
    // Detection may have moved points, and the inZoom flags still describe the positions from when
    // the enlargement was made, so the whole picture is shown again.
    if (zoomed) {
        leaveZoom();
    }
    resultViewDirty = true;
    update();
    if (!missing.isEmpty()) {
        showNotice(tr("Not found, place these by hand:\n") + missing.join("\n"), tr("Detect"));
    }
}
