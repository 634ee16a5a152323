// interaction.cpp - keys, clicks and the Ctrl-drag enlargement: how the user
// picks points and cameras and places the calibration points.
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include <cstdlib>
#include <cstring>

#include "handleCalib.h"
#include "ui_handleCalib.h"

namespace {

// The largest area a selection may cover, and the largest enlargement.
const int kSelectionAreaWidth = 1920;
const int kSelectionAreaHeight = 1080;
const int kZoomMaxWidth = 800;
const int kZoomMaxHeight = 480;
const int kZoomScale = 3;

// The event's screen position on whole pixels, halves away from zero.
QPoint screenPosition(const QMouseEvent* event)
{
    return event->screenPos().toPoint();
}

} // namespace

void handleCalib::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    toggleGrid(key);
    showSampleLayout(key);
    if (ui->tabWidget_adjust->currentIndex() != 1) {
        return;
    }
    if (key >= Qt::Key_F9 && key <= Qt::Key_F12) {
        // the channel cannot change under an enlargement of another channel
        if (!zoomed) {
            ui->comboBox_view->setCurrentIndex(key - Qt::Key_F9);
        }
        return;
    }
    if (!ui->comboBox_view->currentText().contains(".jpg")) {
        return;
    }
    const int point = std::max(ui->comboBox_point->currentIndex(), 0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F8) {
        ui->comboBox_point->setCurrentIndex(key - Qt::Key_F1);
    } else if (key == Qt::Key_Up) {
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
    if (event->modifiers() == Qt::ControlModifier && !zoomArmed) {
        view->setAlignment(Qt::AlignCenter);
        selWinA = mapFromGlobal(global);
        selWinB = selWinA;
        selPixA = picture;
        selPixB = picture;
        selecting = true;
        zoomArmed = true;
        return;
    }
    placePoint(picture.x(), picture.y());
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
    if (selWinB.x() < 0) {
        selWinB.setX(0);
    }
    if (selWinB.y() <= 0) {
        selWinB.setY(1);
    }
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
    const QRect region(std::min(selWinA.x(), selWinB.x()), std::min(selWinA.y(), selWinB.y()),
                       std::max(std::abs(selWinB.x() - selWinA.x()), 1),
                       std::max(std::abs(selWinB.y() - selWinA.y()), 1));
    zoomed = zoomInto(region);
    if (zoomed) {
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

bool handleCalib::zoomInto(const QRect& region)
{
    if (region.left() < 0 || region.top() < 1 ||
        region.left() + region.width() > kSelectionAreaWidth ||
        region.top() + region.height() > kSelectionAreaHeight) {
        return false;
    }
    const int dragWidth = std::abs(selWinA.x() - selWinB.x());
    const int dragHeight = std::abs(selWinA.y() - selWinB.y());
    const int width = std::min(kZoomScale * dragWidth, kZoomMaxWidth);
    const int height = std::min(kZoomScale * dragHeight, kZoomMaxHeight);
    if (width <= 0 || height <= 0) {
        return false;
    }

    // The cut-out must not carry the marks: render the window once with every
    // point at the corner, then put the points back.
    float saved[4][8][2];
    std::memcpy(saved, points, sizeof(points));
    std::memset(points, 0, sizeof(points));
    resultViewDirty = true;
    const QPixmap cut = grab(region);
    zoomPixmap = cut.scaled(width, height, Qt::KeepAspectRatio, Qt::FastTransformation);
    std::memcpy(points, saved, sizeof(points));
    refreshPointFields();

    zoomFactor = static_cast<float>(zoomPixmap.width()) / static_cast<float>(dragWidth);
    const int channel = ui->comboBox_view->currentIndex();
    for (int n = 0; n < 8; ++n) {
        if (channel < 0 || channel > 3) {
            inZoom[n] = 0;
            continue;
        }
        float& x = points[channel][n][0];
        float& y = points[channel][n][1];
        // Both coordinates of a placed point inside the cut-out move, also on
        // its left or top edge where one becomes 0. Only (0, 0) means "not
        // placed" in the zoom, so a point on the cut-out's very corner stays
        // outside it, as do the points not placed.
        const bool placed = x != 0.0f || y != 0.0f;
        const bool atCorner =
            x == static_cast<float>(selPixA.x()) && y == static_cast<float>(selPixA.y());
        if (placed && !atCorner && x >= selPixA.x() && x <= selPixB.x() && y >= selPixA.y() &&
            y <= selPixB.y()) {
            inZoom[n] = 1;
            x = (x - static_cast<float>(selPixA.x())) * zoomFactor;
            y = (y - static_cast<float>(selPixA.y())) * zoomFactor;
        } else {
            inZoom[n] = 0;
        }
    }
    ui->label_resultView->setAlignment(Qt::AlignCenter);
    ui->label_resultView->setPixmap(zoomPixmap);
    return true;
}

void handleCalib::placePoint(float x, float y)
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
        inZoom[n] = 1;
    }
    points[channel][n][0] = x;
    points[channel][n][1] = y;
    pointEdits[n]->clear();
    if (x > 0.0f || y > 0.0f) {
        pointEdits[n]->setText(tr("Completed"));
    }
    resultViewDirty = true;
    update();
}

void handleCalib::leaveZoom()
{
    zoomed = false;
    zoomArmed = false;
    ui->comboBox_view->setEnabled(true);
    const int channel = ui->comboBox_view->currentIndex();
    for (int n = 0; n < 8 && channel >= 0 && channel <= 3; ++n) {
        if (inZoom[n] != 1) {
            continue;
        }
        // A zoom coordinate 0 is the cut-out's left or top edge; (0, 0) is a
        // point not placed (or cleared by a new import meanwhile) and stays.
        float& x = points[channel][n][0];
        float& y = points[channel][n][1];
        if (x == 0.0f && y == 0.0f) {
            continue;
        }
        x = x / zoomFactor + static_cast<float>(selPixA.x());
        y = y / zoomFactor + static_cast<float>(selPixA.y());
    }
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
    resultViewDirty = true;
    update();
}
