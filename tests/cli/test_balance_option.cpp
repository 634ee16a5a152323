// svcalib-cli --balance on a capture whose cameras were given their own
// exposures and tints: on (the default) the report's gains undo them and the
// corners come together, off the gains are 1.0 and the corners stay as they
// are, and balance<T>.yml in the result folder says the same; batch hands
// the switch on; a value other than on or off is bad input.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <iostream>

#include <opencv2/core/persistence.hpp>

#include "cli_support.h"
#include "session_fixtures.h"

namespace {

const char* const kCameras[4] = {"left", "right", "front", "back"};
const char* const kCorners[4] = {"front_left", "front_right", "rear_left", "rear_right"};

// 800 x 450 pictures, a 240 x 600 vehicle, 90 cm marks on a checkered cloth,
// exposures 0.8 to 1.2 and tints of 7 % per camera.
QString tintedCapture()
{
    const QString fixtures =
        sharedFixtureFolder("cli_balance", "tint 800 450 240 600 90 checker 0.2 11", [](const QString& dir) {
            const QString capture = dir + "/tint";
            return writeSynthCapture(capture, "tint", 800, 450, 240, 600, 90, 0.0,
                                     {"--cloth", "checker", "--realistic", "--vignetting", "0",
                                      "--random-gains", "0.2", "--seed", "11", "--gains-truth",
                                      capture + "/truth/gains.yml"});
        });
    return fixtures.isEmpty() ? QString() : fixtures + "/tint";
}

// The exposures and tints svsynth applied, [camera][B, G, R].
bool readExposures(const QString& path, double exposure[4][3])
{
    cv::FileStorage file(path.toStdString(), cv::FileStorage::READ);
    for (int c = 0; c < 4 && file.isOpened(); ++c) {
        std::vector<double> gains;
        file[kCameras[c]] >> gains;
        if (gains.size() != 3)
            return false;
        for (int k = 0; k < 3; ++k)
            exposure[c][k] = gains[k];
    }
    return file.isOpened();
}

// The worst |g / (1 / t) - 1| over cameras and channels, both scaled to a
// geometric mean of 1 per channel: the balance keeps the overall brightness.
double worstGainError(const QJsonObject& balance, const double exposure[4][3])
{
    double worst = 0.0;
    for (int k = 0; k < 3; ++k) {
        double logG = 0.0, logInverse = 0.0;
        for (int c = 0; c < 4; ++c) {
            logG += std::log(balance[kCameras[c]].toArray()[k].toDouble()) / 4.0;
            logInverse -= std::log(exposure[c][k]) / 4.0;
        }
        for (int c = 0; c < 4; ++c) {
            const double g = balance[kCameras[c]].toArray()[k].toDouble() / std::exp(logG);
            const double truth = (1.0 / exposure[c][k]) / std::exp(logInverse);
            worst = std::max(worst, std::fabs(g / truth - 1.0));
        }
    }
    return worst;
}

class BalanceOption : public ::testing::Test {
protected:
    void SetUp() override
    {
        capture = tintedCapture();
        ASSERT_FALSE(capture.isEmpty()) << "the generator could not make the capture";
        ASSERT_TRUE(readExposures(capture + "/truth/gains.yml", exposure));
        ASSERT_TRUE(work.isValid());
    }

    // Checks one capture's report against the switch's state.
    void checkReport(const QJsonObject& report, bool on) const
    {
        const QJsonObject balance = report["balance"].toObject();
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(balance[kCameras[c]].toArray().size(), 3) << kCameras[c];
        const QJsonObject before = report["overlap_delta_e"].toObject()["before"].toObject();
        const QJsonObject after = report["overlap_delta_e"].toObject()["after"].toObject();
        if (on) {
            const double error = worstGainError(balance, exposure);
            EXPECT_LE(error, 0.02);
            std::cout << "[ measured ] gains within " << 100.0 * error << " % of the truth\n";
        } else {
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(balance[kCameras[c]].toArray()[k].toDouble(), 1.0) << kCameras[c] << " " << k;
        }
        for (const char* corner : kCorners) {
            // The exposures differ by up to 40 %: the corners disagree visibly
            // as decoded.
            EXPECT_GT(before[corner].toDouble(), 3.0) << corner;
            if (on)
                EXPECT_LT(after[corner].toDouble(99.0), 1.5) << corner;
            else
                EXPECT_EQ(after[corner].toDouble(), before[corner].toDouble()) << corner;
        }
    }

    QString capture;
    double exposure[4][3];
    QTemporaryDir work;
};

// calibrate: the switch by default, on and off; the report file, the saved
// report and the text on standard output say the same.
TEST_F(BalanceOption, CalibrateReportsTheGainsOnAndOneWhenOff)
{
    struct Case {
        const char* what;
        QStringList extra;
        bool on;
        const char* text;
    };
    const Case cases[] = {
        {"default", {}, true, "Balance: on, gains B G R: left "},
        {"on", {"--balance", "on"}, true, "Balance: on, gains B G R: left "},
        {"off", {"--balance", "off"}, false, "Balance: off (gains 1.0)"},
    };
    QByteArray stitched[3];
    int index = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const QString out = work.filePath(QString("out%1").arg(index));
        const QString reportPath = work.filePath(QString("report%1.json").arg(index));
        const CliRun run =
            runCli(QStringList{"calibrate", capture, "--out", out, "--mark", "90", "--report", reportPath} + t.extra);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(t.text)) << run.out.toStdString();
        const QJsonObject report = QJsonDocument::fromJson(readAll(reportPath)).object();
        checkReport(report, t.on);
        const QStringList folders = resultFolders(out);
        ASSERT_EQ(folders.size(), 1);
        const QString folder = out + "/" + folders.first();
        EXPECT_EQ(readAll(folder + "/report" + folders.first().mid(6) + ".json"), readAll(reportPath));
        // balance<T>.yml gives the report's gains.
        cv::FileStorage yaml((folder + "/balance" + folders.first().mid(6) + ".yml").toStdString(),
                             cv::FileStorage::READ);
        ASSERT_TRUE(yaml.isOpened());
        for (int c = 0; c < 4; ++c) {
            std::vector<double> gains;
            yaml[kCameras[c]] >> gains;
            ASSERT_EQ(gains.size(), 3u) << kCameras[c];
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(gains[k], report["balance"].toObject()[kCameras[c]].toArray()[k].toDouble(), 1e-12)
                    << kCameras[c] << " " << k;
        }
        stitched[index++] = readAll(folder + "/" + folders.first() + ".jpg");
    }
    // The stitched picture shows the balance: the same with it on twice, another without.
    EXPECT_FALSE(stitched[0].isEmpty());
    EXPECT_EQ(stitched[0], stitched[1]);
    EXPECT_NE(stitched[0], stitched[2]);
}

// batch hands the switch on to every capture's calibration.
TEST_F(BalanceOption, BatchHandsTheSwitchOn)
{
    const QString root = work.filePath("root");
    ASSERT_TRUE(copyCapture(capture, "tint", root + "/a", "tint"));
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        const QString out = work.filePath(on ? "batch_on" : "batch_off");
        const CliRun run =
            runCli({"batch", root, "--out", out, "--mark", "90", "--balance", on ? "on" : "off"}, 300000);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QJsonArray rows = QJsonDocument::fromJson(readAll(out + "/summary.json")).object()["captures"].toArray();
        ASSERT_EQ(rows.size(), 1);
        checkReport(rows[0].toObject()["report"].toObject(), on);
    }
}

// Anything but on or off is refused in one line naming the option, with no
// result written.
TEST_F(BalanceOption, OnlyOnOrOffIsAccepted)
{
    struct Case {
        const char* command;
        QStringList extra;
    };
    const Case cases[] = {
        {"calibrate", {"--balance"}},        {"calibrate", {"--balance", "yes"}},
        {"calibrate", {"--balance", "ON"}},  {"batch", {"--balance", "0"}},
    };
    int index = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.command + (" " + t.extra.join(" ")).toStdString());
        const QString out = work.filePath(QString("bad%1").arg(index++));
        const CliRun run = runCli(QStringList{t.command, capture, "--out", out, "--mark", "90"} + t.extra);
        EXPECT_EQ(run.exitCode, 2);
        ASSERT_EQ(run.errLines().size(), 1) << run.err.toStdString();
        EXPECT_TRUE(run.errLines().first().contains("--balance")) << run.err.toStdString();
        EXPECT_TRUE(resultFolders(out).isEmpty());
    }
}

} // namespace
