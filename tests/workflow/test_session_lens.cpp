// test_session_lens.cpp - lens files in the capture session: a folder of four
// (the real capture's and generated ones) and single files, scaled to the
// pictures, calibrated by pose only to the generator's truth; bad files change
// nothing; what keeps a lens known through Adjust, Save, reopen and another
// parameter file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <functional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "capture_session.h"
#include "rotation_error.h"
#include "session_fixtures.h"

namespace {

const char* const kLensNames[4] = {"left", "right", "front", "back"}; // channel order
const char* const kSuffixes[4] = {"_l.jpg", "_r.jpg", "_f.jpg", "_b.jpg"};
const double kDistortion[4] = {0.05, -0.01, 0.002, -0.0003};
const int kWidth = 640, kHeight = 400;

QTemporaryDir* g_scratch = nullptr;
QString g_fixtures;

QString dist()
{
    return g_fixtures + "/dist";
}

class SessionLens : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_scratch = new QTemporaryDir();
        ASSERT_TRUE(g_scratch->isValid());
        // Rendered and pointed with a real-looking lens; the capture's own file
        // has the same cameras without distortion, so only a lens file tells it.
        g_fixtures = sharedFixtureFolder("lens", "dist 640 400 240 560 80", [](const QString& dir) {
            const QString capture = dir + "/dist";
            QStringList extra{"--current", capture + "/truth/dist_cameras.xml", "--distortion"};
            for (double k : kDistortion) {
                extra << QString::number(k, 'g', 17);
            }
            return writeSynthCapture(capture, "dist", kWidth, kHeight, 240, 560, 80, 0.0, extra);
        });
        ASSERT_FALSE(g_fixtures.isEmpty());
    }
    static void TearDownTestSuite()
    {
        delete g_scratch;
        g_scratch = nullptr;
    }
    static QString scratch(const QString& name)
    {
        const QString path = g_scratch->path() + "/" + name;
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }
};

struct Truth {
    SV_CAMERA_PARAM_S cameras[4];
    int vehicle[2];
};

Truth readTruth()
{
    Truth t;
    EXPECT_TRUE(readCameraFile(dist() + "/truth/dist.xml", t.cameras, t.vehicle));
    return t;
}

// Lens files of the truth's cameras for pictures `scale` times the capture's.
QString writeTruthLenses(const QString& folder, int scale)
{
    const Truth truth = readTruth();
    for (int c = 0; c < 4; ++c) {
        double K[9];
        std::memcpy(K, truth.cameras[c].K, sizeof(K));
        for (int i : {0, 1, 2, 4, 5}) {
            K[i] *= scale;
        }
        EXPECT_TRUE(writeLensFile(folder + "/" + kLensNames[c] + ".yaml", K,
                                  truth.cameras[c].Distortion, kWidth * scale, kHeight * scale));
    }
    return folder;
}

void placeTruePoints(CaptureSession& session)
{
    double truth[4][8][2];
    ASSERT_TRUE(readTruePoints(dist() + "/dist_points.yml", truth));
    for (int c = 0; c < 4; ++c) {
        for (int n = 0; n < 8; ++n) {
            session.setPoint(c, n, truth[c][n][0], truth[c][n][1]);
        }
    }
}

SV_CAMERA_PARAM_S camera(const CaptureSession& session, int channel)
{
    SV_CAMERA_PARAM_S param;
    EXPECT_EQ(SV_GetCameraParam(session.libraryContext(), &channel, &param), 0);
    return param;
}

bool sameCamera(const CaptureSession& session, const SV_CAMERA_PARAM_S& a, int channel)
{
    const SV_CAMERA_PARAM_S b = camera(session, channel);
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// K and D as the file says, scaled by the picture/resolution ratio per axis.
void expectLens(const SV_CAMERA_PARAM_S& cam, const double K[9], const double D[4], double sx,
                double sy)
{
    const double expected[9] = {K[0] * sx, K[1] * sx, K[2] * sx, 0.0, K[4] * sy,
                                K[5] * sy, 0.0,       0.0,       1.0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(cam.K[i], expected[i], 1e-9 * std::max(1.0, std::abs(expected[i]))) << "K" << i;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cam.Distortion[i], D[i]) << "D" << i;
    }
}

} // namespace

// The generated capture: its lens folder at twice the picture size is scaled
// to the pictures, every camera gets pose only, and Calibrate with the true
// points lands on the truth with the lens kept.
TEST_F(SessionLens, AGeneratedLensFolderCalibratesByPoseToTheTruth)
{
    const Truth truth = readTruth();
    const QString lenses = writeTruthLenses(scratch("lens2x"), 2);
    CaptureSession session;
    ASSERT_EQ(session.open(dist(), CaptureSession::Metric), CaptureSession::Opened);
    for (int c = 0; c < 4; ++c) {
        EXPECT_FALSE(session.lensKnown(c));
        EXPECT_EQ(session.method(c), CaptureSession::MethodFull);
    }
    EXPECT_FALSE(session.unsaved());
    QStringList notices;
    QString error;
    ASSERT_TRUE(session.loadLens(lenses, -1, &notices, &error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(session.unsaved());
    ASSERT_EQ(notices.size(), 5) << notices.join("\n").toStdString();
    EXPECT_TRUE(notices[2].startsWith("front.yaml: lens of the Front camera, scaled from 1280 x 800 "
                                      "to 640 x 400"))
        << notices[2].toStdString();
    EXPECT_EQ(notices[4], "Lens known for Left, Right, Front, Back: calibrated by pose only (lens kept)");
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(session.lensKnown(c));
        EXPECT_EQ(session.method(c), CaptureSession::MethodPose);
        double K2[9];
        for (int i = 0; i < 9; ++i) {
            K2[i] = truth.cameras[c].K[i] * (i == 8 ? 1 : 2);
        }
        expectLens(camera(session, c), K2, truth.cameras[c].Distortion, 0.5, 0.5);
        EXPECT_EQ(camera(session, c).ImageSize[0], kWidth);
        EXPECT_EQ(session.defaultValue(c, 6), truth.cameras[c].K[0]);
    }

    session.setMarkSize(80);
    placeTruePoints(session);
    CaptureSession::CalibrationResult result;
    ASSERT_TRUE(session.calibrate(&result));
    EXPECT_TRUE(result.allAccepted) << result.text.toStdString();
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const SV_CAMERA_PARAM_S solved = camera(session, c);
        EXPECT_LT(RotationDistanceDeg(solved.Rotate, truth.cameras[c].Rotate), 0.01);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(solved.Translate[i], truth.cameras[c].Translate[i], 5e-4);
        }
        expectLens(solved, truth.cameras[c].K, truth.cameras[c].Distortion, 1.0, 1.0);
        EXPECT_LT(result.cameras[c].rmsPx, 0.1);
        EXPECT_EQ(session.report().cameras[c].method, QString("pose"));
    }
}

// The real capture's lens files on its own photographs (no scaling) and on
// the same photographs resized to another aspect ratio (each axis scaled by
// its own ratio). Expected values are read from the files with OpenCV.
TEST_F(SessionLens, TheRealCapturesLensFolderScaledToThePictures)
{
    const QString real = QString(SV_SOURCE_DIR) + "/../shared/real";
    if (!QFileInfo::exists(real + "/front.yaml")) {
        GTEST_SKIP() << "no real capture at " << real.toStdString();
    }
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{960, 640}, Size{640, 400}}) {
        SCOPED_TRACE(size.width);
        const QString capture = scratch(QString("real%1").arg(size.width));
        for (int c = 0; c < 4; ++c) {
            cv::Mat picture = cv::imread((real + "/" + kLensNames[c] + ".png").toStdString());
            ASSERT_FALSE(picture.empty());
            cv::resize(picture, picture, cv::Size(size.width, size.height), 0, 0, cv::INTER_AREA);
            ASSERT_TRUE(cv::imwrite((capture + "/real" + kSuffixes[c]).toStdString(), picture));
        }
        CaptureSession session;
        ASSERT_EQ(session.open(capture, CaptureSession::Metric), CaptureSession::Opened);
        QStringList notices;
        QString error;
        ASSERT_TRUE(session.loadLens(real, -1, &notices, &error)) << error.toStdString();
        const bool scaled = size.width != 960;
        EXPECT_EQ(notices[0].contains("scaled from 960 x 640 to 640 x 400 (other aspect ratio"),
                  scaled)
            << notices[0].toStdString();
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(kLensNames[c]);
            cv::FileStorage fs((real + "/" + kLensNames[c] + ".yaml").toStdString(),
                               cv::FileStorage::READ);
            cv::Mat K, D, resolution;
            fs["camera_matrix"] >> K;
            fs["dist_coeffs"] >> D;
            fs["resolution"] >> resolution;
            ASSERT_EQ(K.total(), 9u);
            ASSERT_EQ(D.total(), 4u);
            K.convertTo(K, CV_64F);
            D.convertTo(D, CV_64F);
            resolution.convertTo(resolution, CV_64F);
            expectLens(camera(session, c), K.ptr<double>(), D.ptr<double>(),
                       size.width / resolution.at<double>(0),
                       size.height / resolution.at<double>(1));
            EXPECT_EQ(camera(session, c).ImageSize[0], size.width);
            EXPECT_EQ(camera(session, c).ImageSize[1], size.height);
            EXPECT_EQ(session.method(c), CaptureSession::MethodPose);
        }
        EXPECT_TRUE(session.sizeNotices().isEmpty()) << session.sizeNotices().join("\n").toStdString();
    }
}

// A single file goes to the camera asked for (or the one its name gives); a
// file without a resolution is taken as it is.
TEST_F(SessionLens, SingleFilesGoToOneCamera)
{
    const QString dir = scratch("single");
    const double K[9] = {300.5, 0.25, 330.0, 0.0, 280.0, 190.0, 0.0, 0.0, 1.0};
    const double D[4] = {-0.04, 0.02, -0.026, 0.008};
    ASSERT_TRUE(writeLensFile(dir + "/cam7.xml", K, D, 1280, 720));
    ASSERT_TRUE(writeLensFile(dir + "/back.yml", K, D));
    CaptureSession session;
    ASSERT_EQ(session.open(dist(), CaptureSession::Metric), CaptureSession::Opened);
    const SV_CAMERA_PARAM_S before[4] = {camera(session, 0), camera(session, 1), camera(session, 2),
                                         camera(session, 3)};
    QStringList notices;
    QString error;
    ASSERT_TRUE(session.loadLens(dir + "/cam7.xml", SV_ENUM_CAMERA_RIGHT, &notices, &error))
        << error.toStdString();
    expectLens(camera(session, SV_ENUM_CAMERA_RIGHT), K, D, 640.0 / 1280, 400.0 / 720);
    EXPECT_TRUE(notices[0].contains("other aspect ratio")) << notices[0].toStdString();
    ASSERT_TRUE(session.loadLens(dir + "/back.yml", -1, &notices, &error)) << error.toStdString();
    expectLens(camera(session, SV_ENUM_CAMERA_BACK), K, D, 1.0, 1.0);
    EXPECT_TRUE(notices[0].contains("no resolution given")) << notices[0].toStdString();
    EXPECT_EQ(notices.last(), "Lens known for Back: calibrated by pose only (lens kept)");
    for (int c : {SV_ENUM_CAMERA_LEFT, SV_ENUM_CAMERA_FRONT}) {
        EXPECT_FALSE(session.lensKnown(c));
        EXPECT_TRUE(sameCamera(session, before[c], c));
    }
    // the pose stays what it was
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(camera(session, SV_ENUM_CAMERA_BACK).Rotate[i],
                  before[SV_ENUM_CAMERA_BACK].Rotate[i]);
    }
}

// Any bad file in a folder, an ambiguous or empty folder, a file that names no
// camera, a lens that cannot be scaled to the picture: one line naming the
// file, and nothing changes.
TEST_F(SessionLens, ABadLensChangesNothing)
{
    const Truth truth = readTruth();
    const double* K = truth.cameras[SV_ENUM_CAMERA_FRONT].K;
    auto text = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    struct Case {
        const char* name;
        std::function<QString(const QString&)> make; // returns the path to load
        const char* named;                           // the error line must contain it
    };
    const Case cases[] = {
        {"threeCoefficients",
         [&](const QString& dir) {
             writeTruthLenses(dir, 1);
             text(dir + "/back.yaml", "%YAML:1.0\n---\ncamera_matrix: !!opencv-matrix\n   rows: 3\n"
                                      "   cols: 3\n   dt: d\n   data: [ 300., 0., 320., 0., 300., 200.,"
                                      " 0., 0., 1. ]\ndist_coeffs: !!opencv-matrix\n   rows: 3\n"
                                      "   cols: 1\n   dt: d\n   data: [ 0.1, 0.01, 0.001 ]\n");
             return dir;
         },
         "back.yaml"},
        {"notANumber",
         [&](const QString& dir) {
             writeTruthLenses(dir, 1);
             text(dir + "/left.yaml", "%YAML:1.0\ncamera_matrix: [ .nan, 0, 320, 0, 300, 200, 0, 0, 1 ]\n"
                                      "dist_coeffs: [ 0, 0, 0, 0 ]\n");
             return dir;
         },
         "left.yaml"},
        {"twoForOneCamera",
         [&](const QString& dir) {
             writeTruthLenses(dir, 1);
             writeLensFile(dir + "/front.xml", K, kDistortion);
             return dir;
         },
         "front.xml"},
        {"emptyFolder", [&](const QString& dir) { return dir; }, "no lens files"},
        {"unnamedFile",
         [&](const QString& dir) {
             writeLensFile(dir + "/cam.yaml", K, kDistortion);
             return dir + "/cam.yaml";
         },
         "cam.yaml"},
        {"tooLargeWhenScaled",
         [&](const QString& dir) {
             writeTruthLenses(dir, 1);
             const double big[9] = {300, 0, 32, 0, 300, 20, 0, 0, 1};
             writeLensFile(dir + "/right.yaml", big, kDistortion, 64, 40);
             return dir;
         },
         "right.yaml"},
    };
    CaptureSession session;
    ASSERT_EQ(session.open(dist(), CaptureSession::Metric), CaptureSession::Opened);
    // one lens known already: it stays as it is too
    QString error;
    const QString good = writeTruthLenses(scratch("good"), 1);
    ASSERT_TRUE(session.loadLens(good + "/back.yaml", -1, nullptr, &error)) << error.toStdString();
    session.markSaved();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make(scratch(c.name));
        const SV_CAMERA_PARAM_S before[4] = {camera(session, 0), camera(session, 1),
                                             camera(session, 2), camera(session, 3)};
        double defaults[4][10];
        for (int ch = 0; ch < 4; ++ch) {
            for (int id = 0; id < 10; ++id) {
                defaults[ch][id] = session.defaultValue(ch, id);
            }
        }
        QStringList notices{"untouched"};
        EXPECT_FALSE(session.loadLens(path, -1, &notices, &error));
        EXPECT_TRUE(error.contains(c.named)) << error.toStdString();
        EXPECT_FALSE(error.contains('\n')) << error.toStdString();
        EXPECT_EQ(notices, QStringList{"untouched"});
        EXPECT_FALSE(session.unsaved());
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_TRUE(sameCamera(session, before[ch], ch)) << ch;
            EXPECT_EQ(session.lensKnown(ch), ch == SV_ENUM_CAMERA_BACK) << ch;
            EXPECT_EQ(session.method(ch), ch == SV_ENUM_CAMERA_BACK ? CaptureSession::MethodPose
                                                                    : CaptureSession::MethodFull);
            for (int id = 0; id < 10; ++id) {
                EXPECT_EQ(session.defaultValue(ch, id), defaults[ch][id]) << ch << " " << id;
            }
        }
    }
}

// What keeps a lens known: Adjust keeps it and Save writes it, so reopening
// the result knows it with the distortion exactly; another parameter file
// without distortion drops it; a full solve that replaced the record does not
// stop the pose-only method from solving with the lens as it was given.
// A lens loaded for the capture's pictures, then a picture of twice the size
// chosen for the front camera: the pose-only solve takes the lens scaled to
// that picture and lands on the truth of the larger rendering.
TEST_F(SessionLens, APictureOfAnotherSizeChosenAfterTheLensGetsTheLensScaled)
{
    const QString dir = scratch("resized");
    QStringList distortion{"--distortion"};
    for (double k : kDistortion) {
        distortion << QString::number(k, 'g', 17);
    }
    ASSERT_TRUE(writeSynthCapture(dir, "big", 2 * kWidth, 2 * kHeight, 240, 560, 80, 0.0, distortion));
    for (const QString& name : QDir(dist()).entryList({"dist*"}, QDir::Files)) {
        ASSERT_TRUE(QFile::copy(dist() + "/" + name, dir + "/" + name));
    }
    SV_CAMERA_PARAM_S big[4];
    int vehicle[2];
    ASSERT_TRUE(readCameraFile(dir + "/truth/big.xml", big, vehicle));
    double bigPoints[4][8][2];
    ASSERT_TRUE(readTruePoints(dir + "/big_points.yml", bigPoints));

    CaptureSession session;
    ASSERT_EQ(session.open(dir, CaptureSession::Metric, "dist"), CaptureSession::Opened);
    QString error;
    ASSERT_TRUE(session.loadLens(writeTruthLenses(scratch("lens1x"), 1), -1, nullptr, &error))
        << error.toStdString();
    const int front = SV_ENUM_CAMERA_FRONT;
    ASSERT_TRUE(session.selectPicture(front, dir + "/big_f.jpg"));
    placeTruePoints(session);
    for (int n = 0; n < 8; ++n) {
        session.setPoint(front, n, bigPoints[front][n][0], bigPoints[front][n][1]);
    }
    session.setMarkSize(80);
    CaptureSession::CalibrationResult result;
    ASSERT_TRUE(session.calibrate(&result));
    EXPECT_TRUE(result.allAccepted) << result.text.toStdString();
    const SV_CAMERA_PARAM_S solved = camera(session, front);
    EXPECT_EQ(solved.ImageSize[0], 2 * kWidth);
    expectLens(solved, big[front].K, big[front].Distortion, 1.0, 1.0);
    EXPECT_LT(RotationDistanceDeg(solved.Rotate, big[front].Rotate), 0.01);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(solved.Translate[i], big[front].Translate[i], 5e-4);
    }
}

// A pose-only camera that is not accepted keeps the values it had before
// Calibrate (here changed on the Adjust page), not the lens put back for the solve.
TEST_F(SessionLens, ARejectedPoseCameraKeepsItsPreviousValues)
{
    CaptureSession session;
    ASSERT_EQ(session.open(dist(), CaptureSession::Metric), CaptureSession::Opened);
    QString error;
    ASSERT_TRUE(session.loadLens(writeTruthLenses(scratch("reject"), 2), -1, nullptr, &error))
        << error.toStdString();
    const int front = SV_ENUM_CAMERA_FRONT;
    double values[10];
    ASSERT_TRUE(session.cameraValues(front, values));
    values[6] += 12.0; // fx
    values[2] += 0.02;
    ASSERT_TRUE(session.setCameraValues(front, values));
    const SV_CAMERA_PARAM_S before = camera(session, front);
    session.setMarkSize(80);
    placeTruePoints(session);
    session.setPoint(front, 5, session.pointX(front, 5) + 40.0, session.pointY(front, 5) - 25.0);
    CaptureSession::CalibrationResult result;
    ASSERT_TRUE(session.calibrate(&result));
    EXPECT_NE(result.cameras[front].status, SV_CALI_STATUS_OK) << result.text.toStdString();
    EXPECT_TRUE(sameCamera(session, before, front));
    EXPECT_EQ(result.cameras[SV_ENUM_CAMERA_BACK].status, SV_CALI_STATUS_OK);
}

TEST_F(SessionLens, ALensLastsAsLongAsItsCameraRecords)
{
    const Truth truth = readTruth();
    const QString lenses = writeTruthLenses(scratch("keep"), 1);
    const int back = SV_ENUM_CAMERA_BACK;
    CaptureSession session;
    ASSERT_EQ(session.open(dist(), CaptureSession::Metric), CaptureSession::Opened);
    QString error;
    ASSERT_TRUE(session.loadLens(lenses, -1, nullptr, &error)) << error.toStdString();

    double values[10];
    ASSERT_TRUE(session.cameraValues(back, values));
    values[6] += 3.0; // fx
    values[0] += 0.01;
    ASSERT_TRUE(session.setCameraValues(back, values));
    const CaptureSession::SaveResult saved = session.save(scratch("keepsaves"), false);
    ASSERT_TRUE(saved.notWritten.isEmpty()) << saved.notWritten.join(", ").toStdString();

    CaptureSession reopened;
    ASSERT_EQ(reopened.open(saved.folder, CaptureSession::Metric), CaptureSession::Opened);
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(reopened.lensKnown(c));
        EXPECT_EQ(reopened.method(c), CaptureSession::MethodPose);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(camera(reopened, c).Distortion[i], truth.cameras[c].Distortion[i]);
        }
    }
    EXPECT_EQ(camera(reopened, back).K[0], values[6]);

    // the capture's own file has no distortion: the lens files' lenses go
    ASSERT_TRUE(session.open(dist(), CaptureSession::Metric) == CaptureSession::Opened);
    ASSERT_TRUE(session.loadLens(lenses, -1, nullptr, &error)) << error.toStdString();
    ASSERT_TRUE(session.selectParameterFile(dist() + "/dist.xml"));
    for (int c = 0; c < 4; ++c) {
        EXPECT_FALSE(session.lensKnown(c));
        EXPECT_EQ(session.method(c), CaptureSession::MethodFull);
        EXPECT_EQ(camera(session, c).Distortion[0], 0.0);
    }

    // a record replaced as a full solve does: pose only starts from the lens again
    ASSERT_TRUE(session.loadLens(lenses, -1, nullptr, &error)) << error.toStdString();
    SV_CAMERA_PARAM_S replaced = camera(session, back);
    replaced.K[0] *= 0.9;
    replaced.K[4] *= 0.8;
    std::memset(replaced.Distortion, 0, sizeof(replaced.Distortion));
    int channel = back;
    ASSERT_EQ(SV_SetCameraParam(session.libraryContext(), &channel, &replaced), 0);
    session.setMarkSize(80);
    placeTruePoints(session);
    CaptureSession::CalibrationResult result;
    ASSERT_TRUE(session.calibrate(&result));
    EXPECT_EQ(result.cameras[back].status, SV_CALI_STATUS_OK) << result.text.toStdString();
    expectLens(camera(session, back), truth.cameras[back].K, truth.cameras[back].Distortion, 1.0,
               1.0);
    EXPECT_LT(RotationDistanceDeg(camera(session, back).Rotate, truth.cameras[back].Rotate), 0.01);
}
