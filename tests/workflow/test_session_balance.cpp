// test_session_balance.cpp - the photometric balance in the capture session: a
// synthetic capture whose cameras were given their own exposures and tints is
// calibrated from its true points; the session estimates the gains, the views
// show the balanced pictures, the switch turns them off, Adjust estimates
// again, another capture drops them, and the report carries them.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>

#include <opencv2/core/persistence.hpp>

#include "capture_session.h"
#include "session_fixtures.h"

namespace {

const char* const kCameraIds[4] = {"left", "right", "front", "back"}; // channel order
const char* const kCornerIds[4] = {"front_left", "front_right", "rear_left", "rear_right"};

QString g_fixtures;

QString capture()
{
    return g_fixtures + "/tint";
}

class SessionBalance : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // 640 x 400 pictures, a checkered cloth, exposures 0.8 to 1.2 and tints
        // of 7 % per camera.
        g_fixtures = sharedFixtureFolder("balance", "tint 640 400 300 520 60 checker 0.2 5", [](const QString& dir) {
            const QString folder = dir + "/tint";
            return writeSynthCapture(folder, "tint", 640, 400, 300, 520, 60, 0.0,
                                     {"--cloth", "checker", "--realistic", "--vignetting", "0",
                                      "--random-gains", "0.2", "--seed", "5", "--gains-truth",
                                      folder + "/truth/gains.yml"});
        });
        ASSERT_FALSE(g_fixtures.isEmpty());
    }

    void SetUp() override
    {
        cv::FileStorage file((capture() + "/truth/gains.yml").toStdString(), cv::FileStorage::READ);
        ASSERT_TRUE(file.isOpened());
        for (int c = 0; c < 4; ++c) {
            std::vector<double> gains;
            file[kCameraIds[c]] >> gains;
            ASSERT_EQ(3u, gains.size());
            for (int k = 0; k < 3; ++k) {
                exposure[c][k] = gains[k];
            }
        }
    }

    void calibrate(CaptureSession& session)
    {
        ASSERT_EQ(CaptureSession::Opened, session.open(capture(), CaptureSession::Metric, "tint"));
        session.setMarkSize(60);
        double truth[4][8][2];
        ASSERT_TRUE(readTruePoints(capture() + "/tint_points.yml", truth));
        for (int c = 0; c < 4; ++c) {
            for (int n = 0; n < 8; ++n) {
                session.setPoint(c, n, truth[c][n][0], truth[c][n][1]);
            }
        }
        CaptureSession::CalibrationResult result;
        ASSERT_TRUE(session.calibrate(&result));
        ASSERT_TRUE(result.allAccepted);
    }

    // |g / (1/t) - 1| at worst, both scaled to a geometric mean of 1 per channel.
    double worstGainError(const double gains[4][3]) const
    {
        double worst = 0.0;
        for (int k = 0; k < 3; ++k) {
            double logG = 0.0, logInv = 0.0;
            for (int c = 0; c < 4; ++c) {
                logG += std::log(gains[c][k]) / 4.0;
                logInv -= std::log(exposure[c][k]) / 4.0;
            }
            for (int c = 0; c < 4; ++c) {
                worst = std::max(worst, std::fabs(gains[c][k] / std::exp(logG) /
                                                  ((1.0 / exposure[c][k]) / std::exp(logInv)) - 1.0));
            }
        }
        return worst;
    }

    static bool viewsBalanced(const CaptureSession& session)
    {
        bool all = true;
        for (int c = 0; c < 4; ++c) {
            all = all && SV_GetViewCameraImage(session.libraryContext(), c) !=
                             SV_GetCameraImage(session.libraryContext(), c);
        }
        return all;
    }

    static bool viewsAsDecoded(const CaptureSession& session)
    {
        bool all = true;
        for (int c = 0; c < 4; ++c) {
            all = all && SV_GetViewCameraImage(session.libraryContext(), c) ==
                             SV_GetCameraImage(session.libraryContext(), c);
        }
        return all;
    }

    double exposure[4][3];
};

// Calibrate estimates the gains (within 2 % of what undoes the exposures), the
// views show them, the corners come together, and the report says so.
TEST_F(SessionBalance, CalibrateBalancesTheViews)
{
    CaptureSession session;
    calibrate(session);
    const CaptureSession::BalanceState& balance = session.balance();
    ASSERT_TRUE(balance.estimated);
    EXPECT_LE(worstGainError(balance.gains), 0.02);
    EXPECT_TRUE(viewsBalanced(session));

    const CalibrationReport report = session.report();
    EXPECT_TRUE(report.balanceOn);
    EXPECT_TRUE(report.balanceEstimated);
    for (int corner = 0; corner < 4; ++corner) {
        EXPECT_GT(report.overlapDeltaEBefore[corner], 3.0) << kCornerIds[corner];
        EXPECT_LT(report.overlapDeltaEAfter[corner], 1.5) << kCornerIds[corner];
    }
    const QJsonObject json = QJsonDocument::fromJson(reportToJson(report)).object();
    for (int c = 0; c < 4; ++c) {
        const QJsonArray gains = json["balance"].toObject()[kCameraIds[c]].toArray();
        ASSERT_EQ(3, gains.size()) << kCameraIds[c];
        for (int k = 0; k < 3; ++k) {
            EXPECT_DOUBLE_EQ(balance.gains[c][k], gains[k].toDouble());
        }
    }
    const QJsonObject deltaE = json["overlap_delta_e"].toObject();
    for (int corner = 0; corner < 4; ++corner) {
        EXPECT_DOUBLE_EQ(report.overlapDeltaEBefore[corner],
                         deltaE["before"].toObject()[kCornerIds[corner]].toDouble());
        EXPECT_DOUBLE_EQ(report.overlapDeltaEAfter[corner],
                         deltaE["after"].toObject()[kCornerIds[corner]].toDouble());
    }
    EXPECT_TRUE(reportToText(report).contains("Balance: on, gains B G R: left "));
}

// Off: the views show the pictures as decoded and the report gives gains 1.0
// and the corners as they are; on again brings the same gains back.
TEST_F(SessionBalance, TheSwitchTurnsItOff)
{
    CaptureSession session;
    calibrate(session);
    const CaptureSession::BalanceState estimated = session.balance();
    session.setBalanceEnabled(false);
    EXPECT_TRUE(viewsAsDecoded(session));
    const CalibrationReport off = session.report();
    EXPECT_FALSE(off.balanceOn);
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(1.0, off.balance[c][k]);
        }
    }
    for (int corner = 0; corner < 4; ++corner) {
        EXPECT_EQ(off.overlapDeltaEBefore[corner], off.overlapDeltaEAfter[corner]);
    }
    EXPECT_TRUE(reportToText(off).contains("Balance: off"));

    session.setBalanceEnabled(true);
    EXPECT_TRUE(viewsBalanced(session));
    const CalibrationReport on = session.report();
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(estimated.gains[c][k], on.balance[c][k]);
        }
    }
}

// balance<T>.yml holds what the views apply, per camera [gB, gG, gR]: the
// estimate (within 2 % of the truth) when on, 1.0 when off.
TEST_F(SessionBalance, TheBalanceFileHoldsTheAppliedGains)
{
    CaptureSession session;
    calibrate(session);
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        session.setBalanceEnabled(on);
        const std::string text = session.balanceFileText().toStdString();
        ASSERT_EQ(0u, text.find("%YAML:1.0")) << text;
        cv::FileStorage yaml(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        ASSERT_TRUE(yaml.isOpened());
        ASSERT_EQ(4u, yaml.root().size()) << text;
        double read[4][3];
        for (int c = 0; c < 4; ++c) {
            std::vector<double> gains;
            yaml[kCameraIds[c]] >> gains;
            ASSERT_EQ(3u, gains.size()) << kCameraIds[c];
            for (int k = 0; k < 3; ++k) {
                read[c][k] = gains[k];
                EXPECT_EQ(on ? session.balance().gains[c][k] : 1.0, gains[k]) << kCameraIds[c] << " " << k;
            }
        }
        if (on) {
            EXPECT_LE(worstGainError(read), 0.02);
        }
        // Save puts it in the result folder as balance<T>.yml.
        QTemporaryDir parent;
        ASSERT_TRUE(parent.isValid());
        session.clock = [] { return QDateTime(QDate(2026, 3, 27), QTime(14, 5, 9)); };
        const CaptureSession::SaveResult saved = session.save(parent.path(), false);
        ASSERT_TRUE(saved.notWritten.isEmpty()) << saved.notWritten.join(", ").toStdString();
        QFile file(saved.folder + "/balance20260327140509.yml");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), text);
    }
}

// Adjust estimates again from the cameras' new values: turning a camera moves
// what it sees of the corners; turning it back gives the first estimate again.
// Without a calibration there is no balance; another capture drops it.
TEST_F(SessionBalance, AdjustEstimatesAgainAndAnotherCaptureDropsIt)
{
    CaptureSession session;
    calibrate(session);
    const CaptureSession::BalanceState first = session.balance();
    double values[10];
    ASSERT_TRUE(session.cameraValues(SV_ENUM_CAMERA_FRONT, values));
    double turned[10];
    std::copy(values, values + 10, turned);
    turned[0] += 0.05; // about 3 degrees
    double before[4], after[4], turnedBefore[4];
    session.overlapDeltaE(before, after);
    ASSERT_TRUE(session.setCameraValues(SV_ENUM_CAMERA_FRONT, turned));
    session.overlapDeltaE(turnedBefore, after);
    EXPECT_NE(before[0], turnedBefore[0]);
    EXPECT_NE(first.gains[SV_ENUM_CAMERA_FRONT][1], session.balance().gains[SV_ENUM_CAMERA_FRONT][1]);
    ASSERT_TRUE(session.setCameraValues(SV_ENUM_CAMERA_FRONT, values));
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(first.gains[c][k], session.balance().gains[c][k]);
        }
    }

    CaptureSession fresh;
    ASSERT_EQ(CaptureSession::Opened, fresh.open(capture(), CaptureSession::Metric, "tint"));
    EXPECT_FALSE(fresh.balance().estimated);
    EXPECT_TRUE(viewsAsDecoded(fresh));
    ASSERT_TRUE(fresh.setCameraValues(SV_ENUM_CAMERA_FRONT, values));
    EXPECT_FALSE(fresh.balance().estimated);
}

} // namespace
