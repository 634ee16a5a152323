// support_clicks.cpp - mouse and key input for the AVM page in window tests.
#include "support_clicks.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QTabWidget>
#include <QtTest>

#include <algorithm>
#include <cmath>

#include "handleCalib.h"

// Turns positions in a camera picture or in the shown picture into mouse events on the result
// view, and works out the sizes and pixels to expect there. Clicks and drags go from a picture
// position through labelPosOf to a screen position, which sendMouse maps back to the widget for
// each event. Shown sizes, measured or computed by expectedShownSize, feed the conversions between
// shown pixels and camera points.
QLabel* resultView(handleCalib& window)
{
    return window.findChild<QLabel*>("label_resultView");
}

QSize shownPictureSize(const QLabel* label)
{
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    return pixmap.isNull() ? QSize() : pixmap.size();
}

QPoint labelPosOf(const QLabel* label, QPoint picturePos)
{
    // A 320x180 picture in a 400x300 label starts at (40, 60), so picture position (10, 10) is
    // label position (50, 70).
    const QSize shown = shownPictureSize(label);
    return picturePos +
           QPoint((label->width() - shown.width()) / 2, (label->height() - shown.height()) / 2);
}

void sendMouse(QWidget* target, int type, QPoint globalPos, Qt::MouseButton button,
               Qt::KeyboardModifiers modifiers)
{
    const QEvent::Type eventType = static_cast<QEvent::Type>(type);
    // Qt reports the buttons still down after the event, so a release carries none; a move carries
    // the held button here but none as its cause.
    const Qt::MouseButtons held = eventType == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    const QPointF local(target->mapFromGlobal(globalPos));
    const QPointF inWindow(target->window()->mapFromGlobal(globalPos));
    QMouseEvent event(eventType, local, inWindow, QPointF(globalPos),
                      eventType == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
    QApplication::sendEvent(target, &event);
}

void clickPicture(handleCalib& window, QPoint picturePos, Qt::KeyboardModifiers modifiers)
{
    clickLabel(window, labelPosOf(resultView(window), picturePos), modifiers);
}

void clickLabel(handleCalib& window, QPoint labelPos, Qt::KeyboardModifiers modifiers)
{
    QLabel* label = resultView(window);
    // Mapped once, so that press and release share a screen position even if the press moves the
    // label.
    const QPoint at = label->mapToGlobal(labelPos);
    sendMouse(label, QEvent::MouseButtonPress, at, Qt::LeftButton, modifiers);
    sendMouse(label, QEvent::MouseButtonRelease, at, Qt::LeftButton, modifiers);
    QApplication::processEvents();
}

QPoint letterboxOffset(QSize labelSize, QSize shownSize)
{
    return QPoint((labelSize.width() - shownSize.width()) / 2,
                  (labelSize.height() - shownSize.height()) / 2);
}

void dragPicture(handleCalib& window, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers)
{
    QLabel* label = resultView(window);
    const QPoint start = label->mapToGlobal(labelPosOf(label, from));
    // Offset from the start on the screen, not mapped through the label again: the press may
    // change the picture's place or size.
    const QPoint end = start + (to - from);
    sendMouse(label, QEvent::MouseButtonPress, start, Qt::LeftButton, modifiers);
    QApplication::processEvents();
    sendMouse(label, QEvent::MouseMove, end, Qt::LeftButton, modifiers);
    QApplication::processEvents();
    sendMouse(label, QEvent::MouseButtonRelease, end, Qt::LeftButton, modifiers);
    QApplication::processEvents();
}

QSize expectedShownSize(QSize cameraSize, QSize resultLabel, int secondViewWidth)
{
    // Whole-number division: a 800x450 label beside a 300 wide second view gives min(50, 62) = 50,
    // a frame of 800x450. A 640x480 camera picture then scales by min(1.25, 0.9375) and is shown
    // at 600x450.
    const int k =
        std::min(resultLabel.height() / 9, (secondViewWidth + resultLabel.width() - 100) / 16);
    const double scale = std::min(16.0 * k / cameraSize.width(), 9.0 * k / cameraSize.height());
    return QSize(int(std::lround(cameraSize.width() * scale)),
                 int(std::lround(cameraSize.height() * scale)));
}

QSize expectedShownSize(handleCalib& window, QSize cameraSize)
{
    return expectedShownSize(cameraSize, resultView(window)->size(),
                             window.findChild<QLabel*>("label_singleView")->width());
}

QPoint shownPixelOf(QPointF cameraPoint, QSize cameraSize, QSize shownSize)
{
    // With 1280 camera columns shown on 800, x = 100 gives 100.5 * 800 / 1280 = 62.8, pixel 62.
    // floor keeps a point just left of the picture at -1, where a plain cast would give 0.
    return QPoint(
        int(std::floor((cameraPoint.x() + 0.5) * shownSize.width() / cameraSize.width())),
        int(std::floor((cameraPoint.y() + 0.5) * shownSize.height() / cameraSize.height())));
}

QPointF cameraPointOfClick(QPoint shownPixel, QSize cameraSize, QSize shownSize)
{
    // Shown pixel 62 of the same sizes gives 62.5 * 1280 / 800 - 0.5 = 99.5, which shownPixelOf
    // takes back to 62.
    return QPointF((shownPixel.x() + 0.5) * cameraSize.width() / shownSize.width() - 0.5,
                   (shownPixel.y() + 0.5) * cameraSize.height() / shownSize.height() - 0.5);
}

void pressKey(handleCalib& window, int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(&window, static_cast<Qt::Key>(key), modifiers);
    QApplication::processEvents();
}

void showAvmPage(handleCalib& window)
{
    window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(1);
    QApplication::processEvents();
}
