// support_capture.cpp - capture folders for window tests.
#include "support_capture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

#include "handleCalib.h"
#include "support_dialogs.h"
#include "svsynth_qt.h"

// Puts synthetic camera pictures and small files on disk and drives the window's Open and
// Calibrate buttons. writeCapture builds its set of pictures with writePicture, which, like
// writeFile, creates the folder first. The two button helpers queue their dialog answers on the
// script before they click, since the dialogs appear while the click is still being handled.
QString writePicture(const QString& dir, const QString& name, QSize size, QColor colour)
{
    QDir().mkpath(dir);
    QImage image(size, QImage::Format_RGB888);
    image.fill(colour);
    QPainter painter(&image);
    // The middle third at half brightness: for a height of 90, rows 30 to 59.
    painter.fillRect(0, size.height() / 3, size.width(), size.height() / 3, colour.darker(200));
    painter.end();
    const QString path = dir + "/" + name;
    return image.save(path, "JPG") ? path : QString();
}

void writeCapture(const QString& dir, const QString& name, QSize size, bool withFront)
{
    if (withFront) {
        writePicture(dir, name + "_f.jpg", size, QColor(220, 60, 60));
    }
    writePicture(dir, name + "_b.jpg", size, QColor(60, 220, 60));
    writePicture(dir, name + "_l.jpg", size, QColor(60, 60, 220));
    writePicture(dir, name + "_r.jpg", size, QColor(220, 220, 60));
}

QString writeFile(const QString& dir, const QString& name, const QByteArray& content)
{
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QString();
    }
    file.write(content);
    return path;
}

bool runSvsynth(const QString& dir, const QString& name, const QStringList& extra)
{
    return runSvsynth(QStringList{"--out", dir, "--name", name} + extra);
}

void clickOpen(handleCalib& window, DialogScript& script, const QString& unitAnswer,
               const QString& directory)
{
    script.then(unitAnswer).then(directory);
    QTest::mouseClick(window.findChild<QPushButton*>("btn_open"), Qt::LeftButton);
}

QString calibrateWithMarkSize(handleCalib& window, DialogScript& script, const QString& markSize)
{
    QLineEdit* mark = window.findChild<QLineEdit*>("lineEdit_gridSize");
    // keyClicks adds to the text already in the field, so the old size has to go first.
    mark->clear();
    QTest::keyClicks(mark, markSize);
    // Counted before the click, so that a click that brings up no dialog gives an empty string and
    // not the text of an earlier dialog.
    const int before = script.seen.size();
    script.then("Close");
    QTest::mouseClick(window.findChild<QPushButton*>("btn_calibrate"), Qt::LeftButton);
    return script.seen.size() > before ? script.seen.last().text : QString();
}
