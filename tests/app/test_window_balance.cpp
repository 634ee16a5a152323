// test_window_balance.cpp - the cameras' photometric balance in the window: a
// capture whose cameras were given their own exposures and tints is calibrated
// through the window; the stitched picture shows each camera's ground times the
// gain that undoes its exposure, and the "Balance colours" box on the Adjust page
// turns that off and on again by clicks; a save keeps what the views applied.
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

#include "handleCalib.h"
#include "support_capture.h"
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

namespace {

const char* const kCameras[4] = {"left", "right", "front", "back"};

// A block of the 640 x 1080 stitched picture that only one camera sees (the
// vehicle in the middle, each camera's ground on its own side).
struct Block {
    int channel;
    cv::Rect area;
};
const Block kBlocks[4] = {
    {SV_ENUM_CAMERA_LEFT, cv::Rect(20, 480, 60, 120)},
    {SV_ENUM_CAMERA_RIGHT, cv::Rect(560, 480, 60, 120)},
    {SV_ENUM_CAMERA_FRONT, cv::Rect(260, 20, 120, 60)},
    {SV_ENUM_CAMERA_BACK, cv::Rect(260, 1000, 120, 60)},
};

// Per channel the ratio of the sums of two pictures over a block, counting the
// pixels neither picture clips.
cv::Vec3d blockRatio(const cv::Mat& on, const cv::Mat& off, const cv::Rect& area)
{
    cv::Vec3d sumOn(0, 0, 0), sumOff(0, 0, 0);
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            const cv::Vec3b a = on.at<cv::Vec3b>(y, x);
            const cv::Vec3b b = off.at<cv::Vec3b>(y, x);
            for (int k = 0; k < 3; ++k) {
                if (a[k] < 250 && b[k] < 250) {
                    sumOn[k] += a[k];
                    sumOff[k] += b[k];
                }
            }
        }
    }
    cv::Vec3d ratio;
    for (int k = 0; k < 3; ++k) {
        ratio[k] = sumOff[k] > 0 ? sumOn[k] / sumOff[k] : NAN;
    }
    return ratio;
}

cv::Mat stitchedPicture(const handleCalib& window)
{
    const cv::Mat* picture = window.session.stitchedView();
    return picture == nullptr ? cv::Mat() : picture->clone();
}

} // namespace

class WindowBalanceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void theBoxTurnsTheBalanceOffAndOn();

private:
    QTemporaryDir work;
    QString capture;
    QString pointsPath;
    double exposure[4][3];
};

void WindowBalanceTest::initTestCase()
{
    quietStyleSheetWarnings();
    capture = work.path() + "/capture";
    pointsPath = work.path() + "/wb_points.yml";
    const QString truth = work.path() + "/gains.yml";
    // 800 x 500 pictures, a 240 x 520 vehicle, 90 cm marks on a checkered
    // cloth; exposures 0.8 to 1.2 and tints of 7 % per camera.
    QVERIFY(runSvsynth(capture, "wb",
                       {"--size", "800", "500", "--vehicle", "240", "520", "--mark", "90", "--cloth",
                        "checker", "--realistic", "--vignetting", "0", "--random-gains", "0.2", "--seed", "17",
                        "--gains-truth", truth, "--points", pointsPath}));
    cv::FileStorage file(truth.toStdString(), cv::FileStorage::READ);
    QVERIFY(file.isOpened());
    for (int c = 0; c < 4; ++c) {
        std::vector<double> gains;
        file[kCameras[c]] >> gains;
        QCOMPARE(int(gains.size()), 3);
        for (int k = 0; k < 3; ++k) {
            exposure[c][k] = gains[k];
        }
    }
}

// After Calibrate the box is on and each camera's ground in the stitched
// picture is its ground as decoded times 1 / exposure (up to one factor per
// colour channel, the brightness kept); a click turns it off and shows the
// pictures as decoded, another brings the same picture back.
void WindowBalanceTest::theBoxTurnsTheBalanceOffAndOn()
{
    handleCalib window;
    DialogScript script(window);
    window.show();
    clickOpen(window, script, "Metric", capture);
    QVERIFY(!window.noCapture);
    script.then(pointsPath);
    QTest::mouseClick(window.findChild<QPushButton*>("btn_loadPoints"), Qt::LeftButton);
    const QString report = calibrateWithMarkSize(window, script, "90");
    QVERIFY2(report.startsWith("Calibrating succeed!"), qPrintable(report));

    auto* tabs = window.findChild<QTabWidget*>("tabWidget_adjust");
    QCOMPARE(tabs->currentIndex(), 2);
    auto* box = window.findChild<QCheckBox*>("checkBox_balance");
    QVERIFY(box != nullptr);
    QVERIFY(tabs->widget(2)->isAncestorOf(box));
    QVERIFY(box->isVisible());
    QVERIFY(box->isEnabled());
    QVERIFY(box->isChecked());
    QVERIFY(window.session.balanceEnabled());
    const cv::Mat on = stitchedPicture(window);
    QVERIFY(!on.empty());

    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(10, box->height() / 2));
    QVERIFY(!box->isChecked());
    QVERIFY(!window.session.balanceEnabled());
    const cv::Mat off = stitchedPicture(window);
    QVERIFY(!off.empty());

    // What the views multiplied each camera's ground by, against the truth.
    cv::Vec3d ratio[4];
    for (const Block& block : kBlocks) {
        ratio[block.channel] = blockRatio(on, off, block.area);
    }
    for (int k = 0; k < 3; ++k) {
        double logRatio = 0.0, logInverse = 0.0;
        for (int c = 0; c < 4; ++c) {
            QVERIFY2(std::isfinite(ratio[c][k]), kCameras[c]);
            logRatio += std::log(ratio[c][k]) / 4.0;
            logInverse -= std::log(exposure[c][k]) / 4.0;
        }
        for (int c = 0; c < 4; ++c) {
            const double shown = ratio[c][k] / std::exp(logRatio);
            const double truth = (1.0 / exposure[c][k]) / std::exp(logInverse);
            qInfo("%s %d: %.4f vs %.4f", kCameras[c], k, shown, truth);
            // 2 % for the estimate, 1 % for the 8-bit rounding of the ground's values
            QVERIFY2(std::fabs(shown / truth - 1.0) < 0.03,
                     qPrintable(QString("%1 channel %2: shown %3, truth %4")
                                    .arg(kCameras[c]).arg(k).arg(shown).arg(truth)));
        }
    }

    // Saved while off: the result folder's balance file gives 1.0 for every gain.
    QTemporaryDir saves(QDir::tempPath() + "/svwb_XXXXXX");
    QVERIFY(saves.isValid());
    script.then(saves.path()).then("Close");
    QTest::mouseClick(window.findChild<QPushButton*>("btn_save"), Qt::LeftButton);
    QCOMPARE(script.seen.last().text, QString("\nSaved succeed!  \n"));
    const QStringList folders = QDir(saves.path()).entryList({"import*"}, QDir::Dirs);
    QCOMPARE(folders.size(), 1);
    cv::FileStorage saved(
        (saves.path() + "/" + folders.first() + "/balance" + folders.first().mid(6, 14) + ".yml").toStdString(),
        cv::FileStorage::READ);
    QVERIFY(saved.isOpened());
    for (int c = 0; c < 4; ++c) {
        std::vector<double> gains;
        saved[kCameras[c]] >> gains;
        QCOMPARE(gains, std::vector<double>({1.0, 1.0, 1.0}));
    }

    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(10, box->height() / 2));
    QVERIFY(box->isChecked());
    QVERIFY(window.session.balanceEnabled());
    const cv::Mat again = stitchedPicture(window);
    QCOMPARE(cv::norm(again, on, cv::NORM_INF), 0.0);
}

QTEST_MAIN(WindowBalanceTest)
#include "test_window_balance.moc"
