// views.cpp - camera pictures in the result and second views, the page refresh,
// the placed points (kept in camera pixels) and their marks over the result view.
#include <QImage>
#include <QPainter>
#include <QPen>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "dialogs.h"
#include "handleCalib.h"
#include "sv_api.h"
#include "ui_handleCalib.h"

namespace {

bool hasCameraPicture(const CaptureSession& session, int channel)
{
    // A null pointer from the session is the one sign of a missing picture; the views then keep
    // what they show and return.
    return session.picture(channel) != nullptr;
}

// The size a picture is shown at in a 16k x 9k frame: its own aspect ratio,
// as large as the frame allows (the frame's rest stays empty: letterboxed).
QSize fittedSize(int width, int height, int k)
{
    // An invalid size tells fittedCameraPixmap to give back a null pixmap. k is 0 as soon as a
    // label is less than 16 pixels wide or 9 high, because the callers divide in whole numbers.
    if (width <= 0 || height <= 0 || k <= 0) {
        return QSize();
    }
    // The smaller factor wins, so neither side leaves the frame. With k = 50 the frame is 800 x
    // 450: a 1280 x 800 picture gets min(0.625, 0.5625) and is shown at 720 x 450.
    const double scale = std::min(16.0 * k / width, 9.0 * k / height);
    // At least one pixel remains on each side, even where a very flat picture would round to 0.
    return QSize(std::max(1, int(std::lround(width * scale))),
                 std::max(1, int(std::lround(height * scale))));
}

// The camera picture of a channel as an RGB pixmap fitted into a 16k x 9k
// frame; null when the channel has no picture. The last few are kept, so that
// the repaints of a drag do not convert and scale the picture again.
QPixmap fittedCameraPixmap(const CaptureSession& session, int channel, int k)
{
    const cv::Mat* picture = session.picture(channel);
    if (picture == nullptr) {
        return QPixmap();
    }
    const QSize size = fittedSize(picture->cols, picture->rows, k);
    if (!size.isValid()) {
        return QPixmap();
    }
    // An entry is reused only if pixel buffer, channel, source size and shown size all agree, so a
    // resized window makes a new pixmap.
    struct Entry {
        const uchar* data = nullptr;
        int channel = -1;
        QSize source, shown;
        QPixmap pixmap;
    };
    // The entries outlive the call and are replaced in turn. Two are enough to alternate between
    // two pictures or two sizes without converting again.
    static Entry cache[2];
    static int next = 0;
    for (const Entry& entry : cache) {
        if (entry.data == picture->data && entry.channel == channel &&
            entry.source == QSize(picture->cols, picture->rows) && entry.shown == size) {
            return entry.pixmap;
        }
    }
    cv::Mat rgb;
    cv::cvtColor(*picture, rgb, cv::COLOR_BGR2RGB);
    // The QImage only wraps the memory of rgb, which therefore has to live until the pixmap is
    // made. The row step is passed because QImage would otherwise expect rows padded to four
    // bytes.
    const QImage wrapped(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step),
                         QImage::Format_RGB888);
    Entry& entry = cache[next];
    next = (next + 1) % 2;
    entry.data = picture->data;
    entry.channel = channel;
    entry.source = QSize(picture->cols, picture->rows);
    entry.shown = size;
    // The size already carries the aspect ratio; ignoring it here gives exactly that size instead
    // of one Qt rounds anew.
    entry.pixmap = QPixmap::fromImage(
        wrapped.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    return entry.pixmap;
}

// Four cameras with eight points each; the accessors below test this before they hand an index to
// the session.
bool validIndex(int channel, int point)
{
    return channel >= 0 && channel < 4 && point >= 0 && point < 8;
}

} // namespace

void handleCalib::showChannelInResultView()
{
    if (ui->tabWidget_adjust->currentIndex() != 1) {
        return;
    }
    const int channel = ui->comboBox_view->currentIndex();
    if (!hasCameraPicture(session, channel)) {
        return;
    }
    const QSize box = ui->groupBox_main->size();
    // The label is placed before k is worked out, since k depends on its height. It starts at 234
    // and ends 46 pixels above the bottom of the group box.
    ui->label_resultView->setGeometry(10, 234, box.width() - 20, box.height() - 280);
    const int k =
        std::min(ui->label_resultView->height() / 9,
                 (ui->label_singleView->width() + ui->label_resultView->width() - 100) / 16);
    const QPixmap pixmap = fittedCameraPixmap(session, channel, k);
    // Centring is part of the coordinate mapping: globalToPicture and isInsidePicture subtract
    // half the free space on each axis.
    ui->label_resultView->setAlignment(Qt::AlignCenter);
    ui->label_resultView->setPixmap(pixmap);
}

void handleCalib::showChannelInSecondView(int channel)
{
    if (!hasCameraPicture(session, channel)) {
        return;
    }
    const int k = std::min(ui->label_singleView->width() / 16, ui->label_singleView->height() / 9);
    const QPixmap pixmap = fittedCameraPixmap(session, channel, k);
    ui->label_singleView->setAlignment(Qt::AlignCenter);
    ui->label_singleView->setPixmap(pixmap);
}

// Both labels are emptied first, because the functions that fill them return early for a channel
// without a picture and would leave the previous page's picture standing.
void handleCalib::refreshPage(int page)
{
    if (page != 1) {
        sampleDialog->hide(); // the AVM page's; shown again on return
    }
    ui->label_resultView->clear();
    ui->label_singleView->clear();
    if (page == 0) {
        ui->label_singleView->show();
        updateSurroundView(false);
        showSurroundPicture(true);
        showChannelInSecondView(ui->comboBox_view->currentIndex());
    } else if (page == 1) {
        ui->label_singleView->hide();
        // The list is rebuilt before the picture is shown, as showChannelInResultView takes its
        // channel from the list's current index.
        checkCameras();
        showChannelInResultView();
        // paintEvent draws the marks only while this flag is set, so it goes before the update
        // request.
        resultViewDirty = true;
        update();
        if (sampleLayoutWanted) {
            setSampleLayoutShown(true);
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
    // On the other pages paintEvent returns before it resets the flag, so the marks are still
    // redrawn once the AVM page is painted again.
    resultViewDirty = true;
    update();
}

// ----- mapping between shown and camera pixels -----

handleCalib::ViewMapping handleCalib::resultViewMapping() const
{
    ViewMapping m;
    if (zoomed) {
        // In the zoomed view the origin is the camera pixel at the cut-out's top left, and one
        // factor serves both axes. Without a positive factor the mapping is returned without being
        // marked valid, which keeps the divisions in shownToCamera from being used.
        if (zoomFactor > 0.0) {
            m.originX = zoomOrigin.x();
            m.originY = zoomOrigin.y();
            m.scaleX = m.scaleY = zoomFactor;
            m.valid = true;
        }
        return m;
    }
    const cv::Mat* picture = session.picture(ui->comboBox_view->currentIndex());
    const QPixmap shown = ui->label_resultView->pixmap(Qt::ReturnByValue);
    if (picture == nullptr || shown.isNull()) {
        return m;
    }
    // each axis with its own factor: rounding the shown size makes them differ
    m.scaleX = double(shown.width()) / picture->cols;
    m.scaleY = double(shown.height()) / picture->rows;
    m.valid = true;
    return m;
}

// Whole numbers mean pixel centres on both sides, hence the half pixel added before and taken off
// after scaling. At scale 0.5 and origin 0, shown pixel 10 gives 10.5 / 0.5 - 0.5 = 20.5, midway
// between camera pixels 20 and 21.
QPointF handleCalib::shownToCamera(const ViewMapping& m, const QPointF& shownPixel)
{
    return QPointF(m.originX + (shownPixel.x() + 0.5) / m.scaleX - 0.5,
                   m.originY + (shownPixel.y() + 0.5) / m.scaleY - 0.5);
}

// The result is a painter position, where pixel 10 covers 10 to 11, so no half pixel is taken off
// at the end: camera 20.5 at scale 0.5 gives 10.5. It is thus not the exact inverse of
// shownToCamera, which expects a pixel index.
QPointF handleCalib::cameraToShown(const ViewMapping& m, const QPointF& cameraPoint)
{
    return QPointF((cameraPoint.x() + 0.5 - m.originX) * m.scaleX,
                   (cameraPoint.y() + 0.5 - m.originY) * m.scaleY);
}

// Takes off the margin around the centred pixmap: a label 900 wide with a pixmap 800 wide shifts x
// by 50. The result may be negative or beyond the picture; with no pixmap it stays a label
// position.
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

// Expects a position in the label, not one already converted by globalToPicture, since it
// subtracts the margin itself.
bool handleCalib::isInsidePicture(const QLabel* label, const QPoint& labelPos)
{
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    if (pixmap.isNull()) {
        return false;
    }
    const QPoint pos = labelPos - QPoint((label->width() - pixmap.width()) / 2,
                                         (label->height() - pixmap.height()) / 2);
    // a shown picture of width w has the pixels 0 .. w - 1
    return pos.x() >= 0 && pos.x() < pixmap.width() && pos.y() >= 0 && pos.y() < pixmap.height();
}

// ----- placed points -----

bool handleCalib::pointPlaced(int channel, int point) const
{
    return validIndex(channel, point) && session.pointPlaced(channel, point);
}

bool handleCalib::pointSnapped(int channel, int point) const
{
    return pointPlaced(channel, point) && session.pointSnapped(channel, point);
}

// An unplaced point comes back as (0, 0), which is also a possible coordinate, so callers have to
// ask pointPlaced to tell them apart.
QPointF handleCalib::cameraPoint(int channel, int point) const
{
    if (!pointPlaced(channel, point)) {
        return QPointF();
    }
    return QPointF(session.pointX(channel, point), session.pointY(channel, point));
}

void handleCalib::setCameraPoint(int channel, int point, double x, double y, bool snapped)
{
    if (validIndex(channel, point)) {
        session.setPoint(channel, point, x, y, snapped);
    }
}

void handleCalib::clearCameraPoints(int channel)
{
    if (channel >= 0 && channel < 4) {
        session.clearCamera(channel);
    }
}

void handleCalib::clearAllCameraPoints()
{
    for (int channel = 0; channel < 4; ++channel) {
        clearCameraPoints(channel);
    }
}

QString handleCalib::pointToolTip(int channel, int point) const
{
    if (!pointPlaced(channel, point)) {
        return QString();
    }
    const QPointF p = cameraPoint(channel, point);
    return tr("x %1, y %2 (camera pixels)%3")
        .arg(p.x(), 0, 'f', 3)
        .arg(p.y(), 0, 'f', 3)
        .arg(pointSnapped(channel, point) ? tr(", snapped to the mark corner")
                                          : tr(", not snapped: placed where clicked"));
}

// ----- marks -----

void handleCalib::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (ui->tabWidget_adjust->currentIndex() != 1) {
        return;
    }
    // checkCameras lists a usable camera by its file name, so this text decides whether there is a
    // picture to mark.
    if (!ui->comboBox_view->currentText().contains(".jpg")) {
        ui->label_resultView->clear();
        return;
    }
    // During a selection each repaint starts from the plain picture, so the previous rectangle
    // disappears. The dirty flag is left alone, and the point marks are not drawn.
    if (selecting) {
        showChannelInResultView();
        const QPixmap shown = ui->label_resultView->pixmap(Qt::ReturnByValue);
        if (shown.isNull()) {
            return;
        }
        // Pixmaps share their pixels until one is painted on; drawing on this copy leaves the
        // picture kept in fittedCameraPixmap's cache unmarked.
        QPixmap marked = shown;
        {
            // The block ends the painter before the pixmap is handed to the label.
            QPainter painter(&marked);
            painter.setPen(QPen(Qt::blue, 1, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
            // A drag may run in any direction: corners (120, 80) and (40, 100) give a rectangle at
            // (40, 80), 80 wide and 20 high.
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
    // Reset before drawing, because setting the label's pixmap can itself cause a repaint, which
    // would otherwise draw everything again.
    resultViewDirty = false;
    if (zoomed) {
        ui->label_resultView->setAlignment(Qt::AlignCenter);
        ui->label_resultView->setPixmap(zoomPixmap);
    } else {
        showChannelInResultView();
        pointJustSet = false;
        refreshPointFields();
    }
    const QPixmap shown = ui->label_resultView->pixmap(Qt::ReturnByValue);
    // The unzoomed mapping measures the pixmap in the label, so it is read only after the picture
    // has been set above.
    const ViewMapping mapping = resultViewMapping();
    if (shown.isNull() || !mapping.valid) {
        return;
    }
    QPixmap marked = shown;
    {
        QPainter painter(&marked);
        painter.setRenderHint(QPainter::Antialiasing);
        if (zoomed) {
            // the hint line below the cut-out carries no marks
            painter.setClipRect(QRect(QPoint(0, 0), zoomPictureSize));
        }
        QFont font;
        font.setPixelSize(24);
        painter.setFont(font);
        const int channel = ui->comboBox_view->currentIndex();
        const int selected = ui->comboBox_point->currentIndex();
        if (channel >= 0 && channel < 4) {
            drawFoundFeatures(&painter, mapping, channel);
        }
        // n is the number drawn beside the mark, n - 1 the index. In the zoomed view, points
        // outside the cut-out are skipped.
        for (int n = 1; n <= 8 && channel >= 0 && channel < 4; ++n) {
            if (!pointPlaced(channel, n - 1) || (zoomed && inZoom[n - 1] != 1)) {
                continue;
            }
            const QPointF at = cameraToShown(mapping, cameraPoint(channel, n - 1));
            // Circle, cross and number are sized in shown pixels, so they do not grow with the
            // zoom.
            if (n - 1 == selected) {
                painter.setPen(QPen(Qt::yellow, 2));
                painter.drawEllipse(at, 9.0, 9.0);
            }
            painter.setPen(QPen(Qt::red, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            painter.drawLine(at + QPointF(-4, -4), at + QPointF(4, 4));
            painter.drawLine(at + QPointF(-4, 4), at + QPointF(4, -4));
            painter.drawText(at + QPointF(7, 4), QString::number(n));
        }
    }
    ui->label_resultView->setPixmap(marked);
}
