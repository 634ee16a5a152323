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

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "camera_centre.h"
#include "handleCalib.h"
#include "mark_points_file.h"
#include "rotation_error.h"
#include "support_capture.h"
#include "support_clicks.h"
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

namespace {

using MarkSet = std::array<std::vector<QPointF>, 4>;

const QSize kCameraSize(960, 540);

// The shown pixel clicked for a true corner: as far as 3 shown pixels from where
// the corner shows, in a direction that turns from point to point and camera to
// camera. Shown pixel i stands for camera (i + 0.5) * W / w - 0.5 on each axis.
QPoint clickNear(QPointF truth, QSize shown, int channel, int n)
{
    const QPointF at((truth.x() + 0.5) * shown.width() / kCameraSize.width() - 0.5,
                     (truth.y() + 0.5) * shown.height() / kCameraSize.height() - 0.5);
    const double angle = (n * 45.0 + channel * 20.0) * M_PI / 180.0;
    for (double radius = 3.0;; radius -= 0.25) {
        const QPoint pixel(int(std::lround(at.x() + radius * std::cos(angle))),
                           int(std::lround(at.y() + radius * std::sin(angle))));
        if (QLineF(QPointF(pixel), at).length() <= 3.0) {
            return pixel;
        }
    }
}

struct Truth {
    SV_CAMERA_PARAM_S cameras[4];
    int vehicle[2];
};

// The cameras the generator rendered with, read straight from its truth file.
bool readTruth(const QString& path, Truth* truth)
{
    cv::FileStorage file(path.toStdString(), cv::FileStorage::READ);
    if (!file.isOpened()) {
        return false;
    }
    std::vector<int> vehicle;
    file["VehicleSize"] >> vehicle;
    if (vehicle.size() != 2) {
        return false;
    }
    truth->vehicle[0] = vehicle[0];
    truth->vehicle[1] = vehicle[1];
    for (int channel = 0; channel < 4; ++channel) {
        const cv::FileNode node = file["CameraParam" + std::to_string(channel)];
        cv::Mat K, R, T;
        node["K"] >> K;
        node["Rotate"] >> R;
        node["Translate"] >> T;
        if (K.total() != 9 || R.total() != 3 || T.total() != 3) {
            return false;
        }
        SV_CAMERA_PARAM_S& camera = truth->cameras[channel];
        for (int i = 0; i < 3; ++i) {
            camera.Rotate[i] = R.at<double>(i);
            camera.Translate[i] = T.at<double>(i);
        }
    }
    return true;
}

bool readMarks(const QString& path, MarkSet* marks)
{
    MarkPoints points;
    if (!ReadMarkPoints(path.toStdString(), &points)) {
        return false;
    }
    for (int channel = 0; channel < 4; ++channel) {
        (*marks)[size_t(channel)].clear();
        for (const cv::Point2f& p : points[channel]) {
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
    double clickAll(handleCalib& window, const MarkSet& truth, bool checkRaw);

    QTemporaryDir tmp;
    QString aligned;    // the capture's parameter file is the truth
    QString misaligned; // every camera turned by 3 degrees, camera-like pictures
    MarkSet marks;      // true corners of each capture, from the generator
    MarkSet misMarks;
    Truth misTruth; // the cameras the misaligned capture was rendered with
};

void SnappingTest::initTestCase()
{
    quietStyleSheetWarnings();
    aligned = tmp.path() + "/aligned";
    misaligned = tmp.path() + "/misaligned";
    const QStringList size = {"--size", "960", "540"};
    QVERIFY(runSvsynth(aligned, "snap", size));
    // blur, noise, JPEG quality 85, vignetting, uneven lighting, ground texture
    QVERIFY(runSvsynth(misaligned, "mis",
                       size + QStringList{"--misalign", "3", "--realistic", "--truth",
                                          tmp.path() + "/mis_truth.xml"}));
    QVERIFY(readMarks(aligned + "/snap_points.yml", &marks));
    QVERIFY(readMarks(misaligned + "/mis_points.yml", &misMarks));
    QVERIFY(readTruth(tmp.path() + "/mis_truth.xml", &misTruth));
}

double SnappingTest::clickAll(handleCalib& window, const MarkSet& truths, bool checkRaw)
{
    auto* viewList = window.findChild<QComboBox*>("comboBox_view");
    pressKey(window, Qt::Key_F12);
    double worst = 0.0;
    for (int channel = 0; channel < 4; ++channel) {
        pressKey(window, Qt::Key_F9 + channel);
        if (viewList->currentIndex() != channel) {
            return -1.0;
        }
        for (int n = 0; n < 8; ++n) {
            pressKey(window, Qt::Key_F1 + n);
            // the picture shown whole, keeping its aspect ratio, centred in the label
            const QSize shown = shownPictureSize(resultView(window));
            if (std::abs(shown.width() * kCameraSize.height() -
                         shown.height() * kCameraSize.width()) > kCameraSize.width()) {
                qWarning("camera %d shown at %dx%d", channel, shown.width(), shown.height());
                return -1.0;
            }
            const QPoint letterbox = letterboxOffset(resultView(window)->size(), shown);
            const QPointF truth = truths[size_t(channel)][size_t(n)];
            const QPoint target = clickNear(truth, shown, channel, n);
            clickLabel(window, target + letterbox);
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

// Clicks anywhere within 3 shown pixels of every true corner, snapped, then
// Calibrate: every camera within 0.15 degrees and 0.5 cm of the cameras the
// pictures were rendered with, though the capture's file is 3 degrees off.
void SnappingTest::clicksSnapToTrueCorners()
{
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", misaligned);
    QVERIFY(!window.noCapture);
    showAvmPage(window);
    auto* snap = window.findChild<QCheckBox*>("checkBox_snap");
    QVERIFY(snap->isEnabled());
    snap->setChecked(true);
    const double worst = clickAll(window, misMarks, false);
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
    for (int channel = 0; channel < 4; ++channel) {
        SV_CAMERA_PARAM_S solved;
        SV_GetCameraParam(window.session.libraryContext(), &channel, &solved);
        const SV_CAMERA_PARAM_S& truth = misTruth.cameras[channel];
        const double rotation = RotationDistanceDeg(solved.Rotate, truth.Rotate);
        const double centre = cv::norm(CameraCentreInVehicle(solved, channel, misTruth.vehicle) -
                                       CameraCentreInVehicle(truth, channel, misTruth.vehicle));
        qInfo("camera %d: rotation %.3f deg, centre %.2f cm", channel, rotation, centre);
        QVERIFY2(rotation < 0.15, qPrintable(QString::number(rotation)));
        QVERIFY2(centre < 0.5, qPrintable(QString::number(centre)));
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
    const double worst = clickAll(window, marks, true);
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
    QVERIFY2(
        text.endsWith("\nLeft_Camera: " + all + "\nRight_Camera: " + all + "\nRear_Camera: " + all),
        qPrintable(text));
    for (int channel = 0; channel < 4; ++channel) {
        for (int n = 0; n < 8; ++n) {
            QVERIFY(!window.pointPlaced(channel, n));
        }
    }
}

QTEST_MAIN(SnappingTest)
#include "test_snapping.moc"
