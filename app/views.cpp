// views.cpp - camera pictures in the result and second views, the page refresh,
// and the point marks painted over the result view.
#include <QImage>
#include <QPainter>
#include <QPen>

#include <opencv2/imgproc.hpp>

#include "handleCalib.h"
#include "sv_api.h"
#include "ui_handleCalib.h"

namespace {

// The camera picture of a channel as an RGB image scaled to 16k x 9k; null when
// the channel has no picture. The QImage only wraps the converted matrix.
QPixmap scaledCameraPixmap(int channel, int k)
{
    const cv::Mat* picture = SV_GetCameraImage(channel);
    if (picture == nullptr || picture->empty()) {
        return QPixmap();
    }
    cv::Mat rgb;
    cv::cvtColor(*picture, rgb, cv::COLOR_BGR2RGB);
    const QImage wrapped(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step),
                         QImage::Format_RGB888);
    return QPixmap::fromImage(
        wrapped.scaled(16 * k, 9 * k, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

bool hasCameraPicture(int channel)
{
    const cv::Mat* picture = SV_GetCameraImage(channel);
    return picture != nullptr && !picture->empty();
}

} // namespace

void handleCalib::showChannelInResultView()
{
    if (ui->tabWidget_adjust->currentIndex() != 1) {
        return;
    }
    const int channel = ui->comboBox_view->currentIndex();
    if (!hasCameraPicture(channel)) {
        return;
    }
    const QSize box = ui->groupBox_main->size();
    ui->label_resultView->setGeometry(10, 234, box.width() - 20, box.height() - 280);
    const int k =
        std::min(ui->label_resultView->height() / 9,
                 (ui->label_singleView->width() + ui->label_resultView->width() - 100) / 16);
    const QPixmap pixmap = scaledCameraPixmap(channel, k);
    ui->label_resultView->setAlignment(Qt::AlignCenter);
    ui->label_resultView->setPixmap(pixmap);
}

void handleCalib::showChannelInSecondView(int channel)
{
    if (!hasCameraPicture(channel)) {
        return;
    }
    const int k = std::min(ui->label_singleView->width() / 16, ui->label_singleView->height() / 9);
    const QPixmap pixmap = scaledCameraPixmap(channel, k);
    ui->label_singleView->setAlignment(Qt::AlignCenter);
    ui->label_singleView->setPixmap(pixmap);
}

void handleCalib::refreshPage(int page)
{
    ui->label_resultView->clear();
    ui->label_singleView->clear();
    if (page == 0) {
        ui->label_singleView->show();
        updateSurroundView(false);
        showSurroundPicture(true);
        showChannelInSecondView(ui->comboBox_view->currentIndex());
    } else if (page == 1) {
        ui->label_singleView->hide();
        checkCameras();
        showChannelInResultView();
        resultViewDirty = true;
        update();
        if (!noCapture) {
            showSampleLayout(Qt::Key_Space);
        }
    } else {
        ui->label_singleView->show();
        updateSurroundView(false);
        showSecondResultPicture();
        showSurroundPicture(true);
        refreshViews(true);
    }
}

void handleCalib::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refreshPage(ui->tabWidget_adjust->currentIndex());
    resultViewDirty = true;
    update();
}

void handleCalib::rescalePoints()
{
    const QPixmap pixmap = ui->label_resultView->pixmap(Qt::ReturnByValue);
    if (pixmap.isNull()) {
        return;
    }
    const float width = static_cast<float>(pixmap.width());
    if (width == lastPointsWidth) {
        return;
    }
    const float factor = width / lastPointsWidth;
    for (auto& channel : points) {
        for (auto& point : channel) {
            point[0] *= factor;
            point[1] *= factor;
        }
    }
    lastPointsWidth = width;
}

QPoint handleCalib::globalToPicture(const QPoint& globalPos) const
{
    const QPoint inLabel = ui->label_resultView->mapFromGlobal(globalPos);
    const QPixmap pixmap = ui->label_resultView->pixmap(Qt::ReturnByValue);
    if (pixmap.isNull()) {
        return inLabel;
    }
    const QSize label = ui->label_resultView->size();
    return inLabel -
           QPoint((label.width() - pixmap.width()) / 2, (label.height() - pixmap.height()) / 2);
}

bool handleCalib::isInsidePicture(const QLabel* label, const QPoint& labelPos)
{
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    if (pixmap.isNull()) {
        return false;
    }
    const QPoint pos = labelPos - QPoint((label->width() - pixmap.width()) / 2,
                                         (label->height() - pixmap.height()) / 2);
    return pos.x() >= 0 && pos.x() <= pixmap.width() && pos.y() >= 0 && pos.y() <= pixmap.height();
}

void handleCalib::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (ui->tabWidget_adjust->currentIndex() != 1) {
        return;
    }
    if (!ui->comboBox_view->currentText().contains(".jpg")) {
        ui->label_resultView->clear();
        return;
    }
    if (selecting) {
        showChannelInResultView();
        const QPixmap shown = ui->label_resultView->pixmap(Qt::ReturnByValue);
        if (shown.isNull()) {
            return;
        }
        QPixmap marked = shown;
        {
            QPainter painter(&marked);
            painter.setPen(QPen(Qt::blue, 1, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
            painter.drawRect(std::min(selPixA.x(), selPixB.x()), std::min(selPixA.y(), selPixB.y()),
                             std::abs(selPixA.x() - selPixB.x()),
                             std::abs(selPixA.y() - selPixB.y()));
        }
        ui->label_resultView->setPixmap(marked);
        return;
    }
    if (!resultViewDirty) {
        return;
    }
    resultViewDirty = false;
    if (zoomed) {
        ui->label_resultView->setAlignment(Qt::AlignCenter);
        ui->label_resultView->setPixmap(zoomPixmap);
    } else {
        showChannelInResultView();
        if (pointJustSet) {
            pointJustSet = false;
        } else {
            rescalePoints();
            refreshPointFields();
        }
    }
    const QPixmap shown = ui->label_resultView->pixmap(Qt::ReturnByValue);
    if (shown.isNull()) {
        return;
    }
    QPixmap marked = shown;
    {
        QPainter painter(&marked);
        painter.setPen(QPen(Qt::red, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        QFont font;
        font.setPixelSize(24);
        painter.setFont(font);
        const int channel = ui->comboBox_view->currentIndex();
        for (int n = 1; n <= 8 && channel >= 0 && channel < 4; ++n) {
            if (zoomed && inZoom[n - 1] != 1) {
                continue;
            }
            const float x = points[channel][n - 1][0];
            const float y = points[channel][n - 1][1];
            painter.drawLine(int(x - 4), int(y - 4), int(x + 4), int(y + 4));
            painter.drawLine(int(x - 4), int(y + 4), int(x + 4), int(y - 4));
            painter.drawText(int(x + 7), int(y + 4), QString::number(n));
        }
    }
    ui->label_resultView->setPixmap(marked);
}
