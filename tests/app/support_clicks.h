// support_clicks.h - mouse and key input for the AVM page in window tests:
// clicks and Ctrl-drags at positions of the picture the result view shows.
#ifndef SUPPORT_CLICKS_H
#define SUPPORT_CLICKS_H

#include <QPoint>
#include <QPointF>
#include <QSize>

class QLabel;
class QWidget;
class handleCalib;

// The window's result view and the size of the picture it shows (invalid for none).
QLabel* resultView(handleCalib& window);
QSize shownPictureSize(const QLabel* label);

// Label coordinates of a picture position (the picture is shown centred).
QPoint labelPosOf(const QLabel* label, QPoint picturePos);

// Sends one mouse event at a screen position to the widget, the way the window
// system delivers it: a press that the label ignores travels on to the window.
// Screen positions stay fixed through a gesture even when a repaint moves the
// widget under the mouse.
void sendMouse(QWidget* target, int type, QPoint globalPos, Qt::MouseButton button,
               Qt::KeyboardModifiers modifiers);

// A left click into the result view at a picture position, as shown when it starts.
void clickPicture(handleCalib& window, QPoint picturePos,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A left click at a position of the result view label itself (no picture offset).
void clickLabel(handleCalib& window, QPoint labelPos,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Where a picture of the shown size starts in a label of that size when shown
// centred: the letterbox on either side.
QPoint letterboxOffset(QSize labelSize, QSize shownSize);
// Press at from, one move to to, release at to, all with the modifiers held;
// both positions as the picture is shown when the press happens.
void dragPicture(handleCalib& window, QPoint from, QPoint to,
                 Qt::KeyboardModifiers modifiers = Qt::ControlModifier);

// The size a camera picture is shown at in the result view, by the view's
// rule: the frame is 16k x 9k with k = min(label height / 9, (second view
// width + label width - 100) / 16); the picture keeps its aspect ratio and is
// as large as the frame allows, each side rounded to whole pixels.
QSize expectedShownSize(QSize cameraSize, QSize resultLabel, int secondViewWidth);
// The same rule for the window's result view as it is laid out now.
QSize expectedShownSize(handleCalib& window, QSize cameraSize);

// Camera pixels have their centres on whole numbers; a shown pixel i covers
// camera [i * W / w, (i + 1) * W / w) in edge coordinates (camera + 0.5).
// The shown pixel whose area holds a camera point:
QPoint shownPixelOf(QPointF cameraPoint, QSize cameraSize, QSize shownSize);
// The camera point a click on a shown pixel stands for (the pixel's centre).
QPointF cameraPointOfClick(QPoint shownPixel, QSize cameraSize, QSize shownSize);

// Key press and release at the window.
void pressKey(handleCalib& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Makes the AVM page current and lets its first paint run.
void showAvmPage(handleCalib& window);

#endif // SUPPORT_CLICKS_H
