// test_session_features.cpp - ground features in the capture session: a synthetic
// checkered cloth seen through real-looking lenses, with the generator's features
// file (a few entries moved on purpose) and its truth. The parameter file is the
// built-in one with an ideal lens, as for a new vehicle; its rear camera expects
// a mirrored picture, as the generator's rear camera gives by default.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <set>
#include <vector>

#include <opencv2/core/persistence.hpp>

#include "capture_session.h"
#include "session_fixtures.h"

namespace {

const char* const kCameraIds[4] = {"left", "right", "front", "back"}; // channel order

QString g_fixtures;

QString folder()
{
    return g_fixtures + "/cloth";
}

class SessionFeatures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_fixtures = sharedFixtureFolder(
            "features", "cloth 960 640 440 680 40 -0.0437 0.0217 -0.0264 0.0084 mirrored wrong 3 seed 5",
            [](const QString& dir) {
                const QString capture = dir + "/cloth";
                return writeSynthCapture(capture, "cloth", 960, 640, 440, 680, 40, 0.0,
                                         {"--cloth", "checker", "--distortion", "-0.0437", "0.0217",
                                          "-0.0264", "0.0084",
                                          "--realistic", "--wrong-features", "3", "--seed", "5",
                                          "--features-truth", capture + "/truth/features.yml"}) &&
                       // the capture's parameter file: the built-in cameras, no lens known
                       writeCameraFile(capture + "/cloth.xml", 960, 640, 440, 680);
            });
        ASSERT_FALSE(g_fixtures.isEmpty());
    }

    void SetUp() override
    {
        cv::FileStorage truth((folder() + "/truth/features.yml").toStdString(), cv::FileStorage::READ);
        ASSERT_TRUE(truth.isOpened());
        truth["ground_points"] >> trueGround;
        ASSERT_EQ(trueGround.cols, 2);
        ASSERT_TRUE(readCameraFile(folder() + "/truth/cloth.xml", trueCameras, trueVehicle));
        std::vector<int> moved;
        truth["wrong"] >> moved;
        wrong.insert(moved.begin(), moved.end());
        ASSERT_EQ(wrong.size(), 3u);
        ASSERT_EQ(session.open(folder(), CaptureSession::Metric, "cloth"), CaptureSession::Opened);
        session.setVehicleSize(440, 680);
        session.setMarkSize(40);
        QString error;
        ASSERT_TRUE(session.loadPoints(folder() + "/cloth_points.yml", &error)) << error.toStdString();
    }

    CaptureSession session;
    cv::Mat trueGround; // N x 2, where the features truly lie (the file moves a few)
    SV_CAMERA_PARAM_S trueCameras[4];
    int trueVehicle[2] = {0, 0};
    std::set<int> wrong;   // 0-based rows moved on purpose
};

TEST_F(SessionFeatures, CalibrateSolvesTheLensFromTheClothAndChecksIt)
{
    QString error;
    ASSERT_TRUE(session.loadFeatures(folder() + "/cloth_features.yml", &error)) << error.toStdString();
    EXPECT_TRUE(session.hasFeatures());
    CaptureSession::CalibrationResult result;
    ASSERT_TRUE(session.calibrate(&result));
    EXPECT_TRUE(result.allAccepted) << result.text.toStdString();
    EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join("\n").toStdString();
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(kCameraIds[c]);
        const CaptureSession::CameraResult& camera = result.cameras[c];
        ASSERT_TRUE(camera.hasFit);
        EXPECT_GE(camera.fit.s32Used, 10);
        EXPECT_GE(camera.fit.s32FreeDistortion, 1); // the lens is not ideal: it was solved
        EXPECT_LE(camera.fit.f64CheckMedianPx, 0.5);
        // every feature drawn as used lies where the true camera shows it; the
        // moved ones are never used
        const std::vector<CaptureSession::FoundFeature> found = session.foundFeatures(c);
        int used = 0;
        for (const CaptureSession::FoundFeature& f : found) {
            if (!f.used) {
                continue;
            }
            ++used;
            EXPECT_EQ(wrong.count(f.row - 1), 0u) << "moved feature " << f.row << " used";
            double tx = 0.0, ty = 0.0;
            ASSERT_EQ(0, SV_ProjectGroundPoint(&trueCameras[c], c, trueVehicle, trueGround.at<double>(f.row - 1, 0),
                                               trueGround.at<double>(f.row - 1, 1), &tx, &ty));
            EXPECT_LT(std::hypot(f.x - tx, f.y - ty), 0.5) << "feature " << f.row;
        }
        EXPECT_EQ(used, camera.fit.s32Used);
    }
    EXPECT_TRUE(result.text.contains("Left lens check: median")) << result.text.toStdString();

    // the reports carry the check; Adjust keeps the solved distortion
    const QJsonArray cameras =
        QJsonDocument::fromJson(reportToJson(session.report())).object()["cameras"].toArray();
    for (int c = 0; c < 4; ++c) {
        const QJsonObject camera = cameras[c].toObject();
        EXPECT_GE(camera["features_used"].toInt(), 10) << kCameraIds[c];
        EXPECT_LE(camera["check_median_px"].toDouble(99), 0.5) << kCameraIds[c];
        EXPECT_TRUE(camera["check_worst_px"].isDouble()) << kCameraIds[c];
        SV_CAMERA_PARAM_S before, after;
        int channel = c;
        ASSERT_EQ(SV_GetCameraParam(session.libraryContext(), &channel, &before), 0);
        double values[10];
        ASSERT_TRUE(session.cameraValues(c, values));
        values[0] += 0.1; // a step of the Adjust page
        ASSERT_TRUE(session.setCameraValues(c, values));
        ASSERT_EQ(SV_GetCameraParam(session.libraryContext(), &channel, &after), 0);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(after.Distortion[k], before.Distortion[k]) << kCameraIds[c] << " k" << k + 1;
        }
        EXPECT_NE(before.Distortion[0], 0.0) << kCameraIds[c];
    }
}

TEST_F(SessionFeatures, WithoutFeaturesTheReportSaysTheLensIsUnchecked)
{
    CaptureSession::CalibrationResult result;
    ASSERT_TRUE(session.calibrate(&result));
    const CalibrationReport report = session.report();
    EXPECT_FALSE(report.withFeatures);
    EXPECT_TRUE(reportToText(report).contains("Eight points cannot check the lens model"));
    const QJsonObject left =
        QJsonDocument::fromJson(reportToJson(report)).object()["cameras"].toArray()[0].toObject();
    EXPECT_TRUE(left["check_median_px"].isNull());
    EXPECT_TRUE(left["features_used"].isNull());
    EXPECT_TRUE(session.foundFeatures(0).empty());
}

// A features file of another cloth (every place 4 % too far out, as with a cell
// size measured wrong): the calibration is not silently taken as checked.
TEST_F(SessionFeatures, FeaturesOfAnotherClothGiveAWarningNamingTheWorst)
{
    cv::FileStorage in((folder() + "/cloth_features.yml").toStdString(), cv::FileStorage::READ);
    cv::Mat ground;
    in["ground_points"] >> ground;
    ASSERT_FALSE(ground.empty());
    const QString scaledPath = QDir::tempPath() + "/svcalib_scaled_features.yml";
    {
        cv::FileStorage out(scaledPath.toStdString(), cv::FileStorage::WRITE);
        out << "ground_points" << ground * 1.04;
    }
    QString error;
    ASSERT_TRUE(session.loadFeatures(scaledPath, &error)) << error.toStdString();
    QFile::remove(scaledPath);
    CaptureSession::CalibrationResult result;
    ASSERT_TRUE(session.calibrate(&result));
    // Each camera whose corners no longer fit together, or that finds none of
    // them, says so; at least one does.
    int poor = 0, none = 0;
    for (int c = 0; c < 4; ++c) {
        const SV_FEATURE_FIT_S& fit = result.cameras[c].fit;
        if (result.cameras[c].status != SV_CALI_STATUS_OK) {
            continue;
        }
        if (fit.s32Used == 0) {
            ++none;
        } else if (!(fit.f64CheckMedianPx <= SV_FEATURE_CHECK_MEDIAN_PX &&
                     fit.f64CheckWorstPx <= SV_FEATURE_CHECK_WORST_PX)) {
            ++poor;
        }
    }
    ASSERT_GE(poor + none, 1) << result.text.toStdString();
    const QString warnings = result.warnings.join("\n");
    EXPECT_EQ(result.warnings.filter("lens check is poor").size(), poor) << warnings.toStdString();
    EXPECT_EQ(result.warnings.filter("none of the features was found").size(), none) << warnings.toStdString();
    EXPECT_EQ(result.warnings.filter(QRegularExpression("worst [0-9.]+ px at (feature [0-9]+|Point_[1-8])")).size(),
              poor);
}

TEST_F(SessionFeatures, ABadFileChangesNothingAndAnotherCaptureDropsThem)
{
    QString error;
    ASSERT_TRUE(session.loadFeatures(folder() + "/cloth_features.yml", &error));
    const int count = session.featureCount();
    const QString bad = QDir::tempPath() + "/svcalib_bad_features.yml";
    {
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%YAML:1.0\n---\nground_points: !!opencv-matrix\n   rows: 1\n   cols: 3\n   dt: d\n"
                   "   data: [ 1., 2., 3. ]\n");
    }
    EXPECT_FALSE(session.loadFeatures(bad, &error));
    QFile::remove(bad);
    EXPECT_TRUE(error.startsWith("svcalib_bad_features.yml: ")) << error.toStdString();
    EXPECT_EQ(session.featureCount(), count);
    ASSERT_EQ(session.open(folder(), CaptureSession::Metric, "cloth"), CaptureSession::Opened);
    EXPECT_FALSE(session.hasFeatures());
}

// Detect from the built-in cameras with the cloth's features places all 32
// points where the true cameras show the mark corners.
TEST_F(SessionFeatures, DetectFindsEveryPointFromTheBuiltInCameras)
{
    double truth[4][8][2];
    ASSERT_TRUE(readTruePoints(folder() + "/cloth_points.yml", truth));
    for (int c = 0; c < 4; ++c) {
        session.clearCamera(c);
    }
    QString error;
    ASSERT_TRUE(session.loadFeatures(folder() + "/cloth_features.yml", &error));
    const QStringList missing = session.detect();
    EXPECT_TRUE(missing.isEmpty()) << missing.join("\n").toStdString();
    for (int c = 0; c < 4; ++c) {
        for (int p = 0; p < 8; ++p) {
            if (!session.pointPlaced(c, p)) {
                continue;
            }
            EXPECT_LT(std::hypot(session.pointX(c, p) - truth[c][p][0], session.pointY(c, p) - truth[c][p][1]),
                      1.0)
                << kCameraIds[c] << " Point_" << p + 1;
        }
    }
}

} // namespace
