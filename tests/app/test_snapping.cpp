// test_snapping.cpp - corner snapping of clicks and the Detect button, on
// synthetic captures whose true mark corners are known from the generator.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "handleCalib.h"
#include "support_capture.h"
#include "support_clicks.h"
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

namespace {

using MarkSet = std::array<std::vector<QPointF>, 4>;

const QSize kCameraSize(960, 540);
// Where each point is clicked, relative to the shown pixel of its true corner:
// all within 3 shown pixels, in every direction.
const QPoint kOffsets[8] = {{3, 0}, {0, -3}, {-2, 2}, {2, -2}, {-3, 0}, {0, 3}, {2, 2}, {-2, -2}};

bool readMarks(const QString& path, MarkSet* marks)
{
    cv::FileStorage file(path.toStdString(), cv::FileStorage::READ);
    if (!file.isOpened()) {
        return false;
    }
    const char* const names[4] = {"left", "right", "front", "back"};
    for (int channel = 0; channel < 4; ++channel) {
        cv::Mat points;
        file[names[channel]] >> points;
        if (points.total() != 8 || points.type() != CV_32FC2) {
            return false;
        }
        (*marks)[size_t(channel)].clear();
        for (int n = 0; n < 8; ++n) {
            const cv::Point2f p = points.at<cv::Point2f>(n);
            (*marks)[size_t(channel)].push_back(QPointF(p.x, p.y));
        }
    }
    return true;
}

QString where(int channel, int n, QPointF got, QPointF want)
{
    return QString("camera %1 point %2 at %3, %4 instead of %5, %6")
        .arg(channel)
        .arg(n + 1)
        .arg(got.x(), 0, 'f', 3)
        .arg(got.y(), 0, 'f', 3)
        .arg(want.x(), 0, 'f', 3)
        .arg(want.y(), 0, 'f', 3);
}

// every camera's line of the report, when it was accepted
const char* const kFinished[4] = {"\nLeft   : Finished!", "\nRight : Finished!",
                                  "\nFront : Finished!", "\nBack  : Finished!"};

} // namespace

class SnappingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void clicksSnapToTrueCorners();
    void withoutSnappingTheClickIsKept();
    void detectFindsEveryPoint();
    void detectNamesWhatItMissed();

private:
    // Clicks every point of every camera near its true corner; returns the
    // worst distance of a placed point from the truth, camera pixels.
    double clickAll(handleCalib& window, bool checkRaw);

    QTemporaryDir tmp;
    QString aligned;    // the capture's parameter file is the truth
    QString misaligned; // every camera turned by 1.5 degrees
    MarkSet marks;      // true corners of each capture, from the generator
    MarkSet misMarks;
};

void SnappingTest::initTestCase()
{
    quietStyleSheetWarnings();
    aligned = tmp.path() + "/aligned";
    misaligned = tmp.path() + "/misaligned";
    const QStringList size = {"--size", "960", "540"};
    QVERIFY(runSvsynth(aligned, "snap", size));
    QVERIFY(runSvsynth(misaligned, "mis", size + QStringList{"--misalign", "1.5"}));
    QVERIFY(readMarks(aligned + "/snap_points.yml", &marks));
    QVERIFY(readMarks(misaligned + "/mis_points.yml", &misMarks));
}

double SnappingTest::clickAll(handleCalib& window, bool checkRaw)
{
    auto* viewList = window.findChild<QComboBox*>("comboBox_view");
    pressKey(window, Qt::Key_F12);
    double worst = 0.0;
    for (int channel = 0; channel < 4; ++channel) {
        pressKey(window, Qt::Key_F9 + channel);
        if (viewList->currentIndex() != channel) {
            return -1.0;
        }
        const QSize shown = shownPictureSize(resultView(window));
        for (int n = 0; n < 8; ++n) {
            pressKey(window, Qt::Key_F1 + n);
            const QPointF truth = marks[size_t(channel)][size_t(n)];
            const QPoint target = shownPixelOf(truth, kCameraSize, shown) + kOffsets[n];
            clickPicture(window, target);
            const QPointF placed = window.cameraPoint(channel, n);
            if (!window.pointPlaced(channel, n)) {
                qWarning("camera %d point %d not placed", channel, n + 1);
                return -1.0;
            }
            if (checkRaw) {
                const QPointF click = cameraPointOfClick(target, kCameraSize, shown);
                if (QLineF(placed, click).length() > 1e-6 || window.pointSnapped(channel, n)) {
                    qWarning("%s", qPrintable(where(channel, n, placed, click)));
                    return -1.0;
                }
            } else if (!window.pointSnapped(channel, n)) {
                qWarning("camera %d point %d not snapped", channel, n + 1);
                return -1.0;
            }
            worst = std::max(worst, QLineF(placed, truth).length());
        }
    }
    return worst;
}

void SnappingTest::clicksSnapToTrueCorners()
{
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", aligned);
    QVERIFY(!window.noCapture);
    showAvmPage(window);
    auto* snap = window.findChild<QCheckBox*>("checkBox_snap");
    QVERIFY(snap->isEnabled());
    snap->setChecked(true);
    const double worst = clickAll(window, false);
    qInfo("snapped: worst %.3f camera px from the true corner", worst);
    QVERIFY(worst >= 0.0);
    QVERIFY2(worst < 0.15, qPrintable(QString::number(worst)));

    script.then("Close");
    QTest::mouseClick(window.findChild<QPushButton*>("btn_calibrate"), Qt::LeftButton);
    const QString report = script.seen.last().text;
    QVERIFY2(report.startsWith("Calibrating succeed!\n"), qPrintable(report));
    for (const char* line : kFinished) {
        QVERIFY2(report.contains(line), qPrintable(report));
    }
}

void SnappingTest::withoutSnappingTheClickIsKept()
{
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", aligned);
    showAvmPage(window);
    window.findChild<QCheckBox*>("checkBox_snap")->setChecked(false);
    const double worst = clickAll(window, true);
    QVERIFY(worst >= 0.0);
    // the offsets keep the raw clicks visibly off the corners
    QVERIFY(worst > 1.0);
}

void SnappingTest::detectFindsEveryPoint()
{
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", misaligned);
    QVERIFY(!window.noCapture);
    showAvmPage(window);
    const int dialogsBefore = script.seen.size();
    auto* detect = window.findChild<QPushButton*>("btn_detect");
    QVERIFY(detect->isEnabled());
    QTest::mouseClick(detect, Qt::LeftButton);
    QCOMPARE(script.seen.size(), dialogsBefore); // all found: no notice
    double worst = 0.0;
    for (int channel = 0; channel < 4; ++channel) {
        for (int n = 0; n < 8; ++n) {
            QVERIFY(window.pointPlaced(channel, n));
            const QPointF truth = misMarks[size_t(channel)][size_t(n)];
            const QPointF placed = window.cameraPoint(channel, n);
            const double error = QLineF(placed, truth).length();
            QVERIFY2(error < 0.15, qPrintable(where(channel, n, placed, truth)));
            worst = std::max(worst, error);
        }
    }
    qInfo("detected: worst %.3f camera px from the true corner", worst);
    // the shown camera's fields say so
    for (int n = 0; n < 8; ++n) {
        QCOMPARE(window.pointEdits[n]->text(), QString("Completed"));
    }
}

void SnappingTest::detectNamesWhatItMissed()
{
    // flat pictures without marks: nothing can be found, and nothing is placed
    QTemporaryDir flat;
    writeCapture(flat.path(), "flat", QSize(320, 180), false);
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", flat.path());
    showAvmPage(window);
    const int dialogsBefore = script.seen.size();
    QTest::mouseClick(window.findChild<QPushButton*>("btn_detect"), Qt::LeftButton);
    QCOMPARE(script.seen.size(), dialogsBefore + 1);
    const QString all = "Point_1, Point_2, Point_3, Point_4, Point_5, Point_6, Point_7, Point_8";
    const QString text = script.seen.last().text;
    QVERIFY2(text.endsWith("\nLeft_Camera: " + all + "\nRight_Camera: " + all +
                           "\nRear_Camera: " + all),
             qPrintable(text));
    for (int channel = 0; channel < 4; ++channel) {
        for (int n = 0; n < 8; ++n) {
            QVERIFY(!window.pointPlaced(channel, n));
        }
    }
}

QTEST_MAIN(SnappingTest)
#include "test_snapping.moc"
