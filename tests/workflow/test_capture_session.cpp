// test_capture_session.cpp - the capture session on synthetic captures: folder
// rules and exact file choice, transactional open, sizes from the parameter
// file, calibration against the generator's truth, Default values, lens
// handling of the value changes, and the result folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "capture_session.h"
#include "points_file.h"
#include "rotation_error.h"
#include "session_fixtures.h"

namespace {

struct SynthSetup {
    const char* name;
    int width, height; // camera pictures
    int vehicleW, vehicleL, mark;
    double misalignDeg;
    const char* extra; // more generator options
};
// Different aspect ratios, vehicle and mark sizes, rear pictures mirrored or not;
// every capture's own file is off.
const SynthSetup kCaptures[] = {
    {"wide", 640, 360, 280, 660, 120, 2.0, ""},
    {"tall", 480, 320, 200, 480, 100, 2.0, "--rear unmirrored"},
    {"tenth", 640, 400, 240, 560, 80, 3.0, ""},
};

QStringList extraArgs(const SynthSetup& s)
{
    return QString(s.extra).split(' ', Qt::SkipEmptyParts);
}

QTemporaryDir* g_scratch = nullptr;
QString g_captures;

// per-process folder for what a test writes
QString root()
{
    return g_scratch->path();
}
// the generated captures, shared by every run of this program (read only)
QString captureDir(const char* name)
{
    return g_captures + "/" + name;
}

class CaptureSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_scratch = new QTemporaryDir();
        ASSERT_TRUE(g_scratch->isValid());
        QStringList keys;
        for (const SynthSetup& s : kCaptures) {
            keys << QString("%1 %2 %3 %4 %5 %6 %7 %8")
                        .arg(s.extra)
                        .arg(s.name)
                        .arg(s.width)
                        .arg(s.height)
                        .arg(s.vehicleW)
                        .arg(s.vehicleL)
                        .arg(s.mark)
                        .arg(s.misalignDeg);
        }
        g_captures = sharedFixtureFolder("session", keys.join(";"), [](const QString& dir) {
            for (const SynthSetup& s : kCaptures) {
                if (!writeSynthCapture(dir + "/" + s.name, s.name, s.width, s.height, s.vehicleW,
                                       s.vehicleL, s.mark, s.misalignDeg, extraArgs(s))) {
                    return false;
                }
            }
            return true;
        });
        ASSERT_FALSE(g_captures.isEmpty());
    }
    static void TearDownTestSuite()
    {
        delete g_scratch;
        g_scratch = nullptr;
    }
};

const SynthSetup& setup(const char* name)
{
    for (const SynthSetup& s : kCaptures) {
        if (std::strcmp(s.name, name) == 0) {
            return s;
        }
    }
    return kCaptures[0];
}

void placeTruePoints(CaptureSession& session, const char* name)
{
    double truth[4][8][2];
    ASSERT_TRUE(readTruePoints(captureDir(name) + "/" + name + "_points.yml", truth));
    for (int c = 0; c < 4; ++c) {
        for (int n = 0; n < 8; ++n) {
            session.setPoint(c, n, truth[c][n][0], truth[c][n][1]);
        }
    }
}

void libraryCameras(const CaptureSession& session, SV_CAMERA_PARAM_S cameras[4])
{
    for (int c = 0; c < 4; ++c) {
        ASSERT_EQ(SV_GetCameraParam(session.libraryContext(), &c, &cameras[c]), 0);
    }
}

bool sameBits(const SV_CAMERA_PARAM_S& a, const SV_CAMERA_PARAM_S& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

QStringList entriesOf(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Captures 1_* and 11_* share a folder: every choice maps to its exact file.
TEST_F(CaptureSessionTest, FolderRulesAndExactFiles)
{
    const QString dir = root() + "/twins";
    QDir().mkpath(dir + "/b_f.jpg"); // a sub-folder is not a picture
    const cv::Mat small(18, 32, CV_8UC3, cv::Scalar(40, 80, 120));
    for (const char* name : {"1", "11"}) {
        for (const char* suffix : {"_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg"}) {
            ASSERT_TRUE(cv::imwrite((dir + "/" + name + suffix).toStdString(), small));
        }
    }
    ASSERT_TRUE(cv::imwrite((dir + "/X_F.JPG").toStdString(), small)); // case counts
    ASSERT_TRUE(writeCameraFile(dir + "/1.xml", 32, 18, 250, 600));
    ASSERT_TRUE(writeCameraFile(dir + "/11.xml", 32, 18, 310, 710));

    const CaptureSession::FolderScan scan = CaptureSession::scanFolder(dir);
    // plain character order: '1' sorts before '_'
    EXPECT_EQ(scan.pictures[SV_ENUM_CAMERA_FRONT], QStringList({dir + "/11_f.jpg", dir + "/1_f.jpg"}));
    EXPECT_EQ(scan.parameterFiles, QStringList({dir + "/1.xml", dir + "/11.xml"}));

    struct Case {
        const char* capture; // "" = the last file of each list
        const char* picturePrefix;
        const char* paramPrefix;
        int vehicleW, vehicleL;
    };
    const Case cases[] = {
        {"1", "1", "1", 250, 600}, {"11", "11", "11", 310, 710}, {"", "1", "11", 310, 710}};
    for (const Case& c : cases) {
        CaptureSession session;
        ASSERT_EQ(session.open(dir, CaptureSession::Metric, c.capture), CaptureSession::Opened)
            << c.capture;
        const char* suffixes[4] = {"_l.jpg", "_r.jpg", "_f.jpg", "_b.jpg"};
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(session.picturePath(ch), dir + "/" + c.picturePrefix + suffixes[ch]) << c.capture;
        }
        EXPECT_EQ(session.parameterPath(), dir + "/" + c.paramPrefix + ".xml") << c.capture;
        EXPECT_EQ(session.vehicleWidth(), c.vehicleW) << c.capture;
        EXPECT_EQ(session.vehicleLength(), c.vehicleL) << c.capture;
    }

    CaptureSession session;
    ASSERT_EQ(session.open(dir, CaptureSession::Metric, "11"), CaptureSession::Opened);
    EXPECT_TRUE(session.selectPicture(SV_ENUM_CAMERA_LEFT, dir + "/1_l.jpg"));
    EXPECT_EQ(session.picturePath(SV_ENUM_CAMERA_LEFT), dir + "/1_l.jpg");
    EXPECT_EQ(session.picturePath(SV_ENUM_CAMERA_RIGHT), dir + "/11_r.jpg");
    EXPECT_FALSE(session.selectPicture(SV_ENUM_CAMERA_LEFT, dir + "/1_r.jpg"));
    EXPECT_TRUE(session.selectParameterFile(dir + "/1.xml"));
    EXPECT_EQ(session.vehicleWidth(), 250);
    EXPECT_FALSE(session.selectParameterFile(dir + "/111.xml"));
    EXPECT_EQ(session.parameterPath(), dir + "/1.xml");
    EXPECT_EQ(session.open(dir, CaptureSession::Metric, "2"), CaptureSession::NoSuchCapture);
}

// A refused open leaves every part of the session and of the library as it was.
TEST_F(CaptureSessionTest, RefusedOpenChangesNothing)
{
    const QString emptyDir = root() + "/nothing";
    const QString partial = root() + "/partial";
    QDir().mkpath(emptyDir);
    QDir().mkpath(partial);
    QFile::copy(captureDir("tall") + "/tall_l.jpg", partial + "/p_l.jpg");
    QFile::copy(captureDir("tall") + "/tall_f.jpg", partial + "/p_f.jpg");
    QFile::copy(captureDir("tall") + "/tall.xml", partial + "/p.xml");

    CaptureSession session;
    ASSERT_EQ(session.open(captureDir("wide"), CaptureSession::Imperial), CaptureSession::Opened);
    placeTruePoints(session, "wide");
    session.clearPoint(SV_ENUM_CAMERA_BACK, 3);
    session.setVehicleSize(111.0, 255.0);
    double before[10];
    ASSERT_TRUE(session.cameraValues(SV_ENUM_CAMERA_RIGHT, before));
    before[0] += 0.25;
    ASSERT_TRUE(session.setCameraValues(SV_ENUM_CAMERA_RIGHT, before));
    SV_CAMERA_PARAM_S cameras[4];
    libraryCameras(session, cameras);
    int imageSize[2];
    ASSERT_EQ(SV_GetCameraImageSize(session.libraryContext(), SV_ENUM_CAMERA_LEFT, imageSize), 0);

    struct Attempt {
        QString folder;
        const char* capture;
        CaptureSession::OpenResult expected;
    };
    const Attempt attempts[] = {{emptyDir, "", CaptureSession::LackOfPictures},
                                {partial, "", CaptureSession::LackOfPictures},
                                {root() + "/gone", "", CaptureSession::LackOfPictures},
                                {captureDir("tall"), "wide", CaptureSession::NoSuchCapture}};
    for (const Attempt& attempt : attempts) {
        EXPECT_EQ(session.open(attempt.folder, CaptureSession::Metric, attempt.capture),
                  attempt.expected)
            << attempt.folder.toStdString();
        EXPECT_EQ(session.folder(), captureDir("wide"));
        EXPECT_EQ(session.picturePath(SV_ENUM_CAMERA_LEFT), captureDir("wide") + "/wide_l.jpg");
        EXPECT_EQ(session.parameterPath(), captureDir("wide") + "/wide.xml");
        EXPECT_EQ(session.unit(), CaptureSession::Imperial);
        EXPECT_EQ(session.vehicleWidth(), 111.0);
        EXPECT_EQ(session.vehicleLength(), 255.0);
        EXPECT_TRUE(session.unsaved());
        EXPECT_TRUE(session.pointPlaced(SV_ENUM_CAMERA_BACK, 2));
        EXPECT_FALSE(session.pointPlaced(SV_ENUM_CAMERA_BACK, 3));
        SV_CAMERA_PARAM_S now[4];
        libraryCameras(session, now);
        for (int c = 0; c < 4; ++c) {
            EXPECT_TRUE(sameBits(now[c], cameras[c])) << "camera " << c;
        }
        int size[2];
        ASSERT_EQ(SV_GetCameraImageSize(session.libraryContext(), SV_ENUM_CAMERA_LEFT, size), 0);
        EXPECT_EQ(size[0], imageSize[0]);
        EXPECT_EQ(size[1], imageSize[1]);
    }
}

// After every load the sizes are the file's, in the chosen unit; 280 x 660 only
// when there is no file. Built-in cameras take the pictures' size; a file whose
// cameras are for another size is named in a notice.
TEST_F(CaptureSessionTest, SizesComeFromTheLoadedFile)
{
    const QString noFile = root() + "/nofile";
    const QString bigFile = root() + "/bigfile";
    for (const QString& dir : {noFile, bigFile}) {
        QDir().mkpath(dir);
        for (const char* suffix : {"_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg"}) {
            QFile::copy(captureDir("tall") + "/tall" + suffix, dir + "/tall" + suffix);
        }
    }
    ASSERT_TRUE(writeCameraFile(bigFile + "/tall.xml", 1920, 1080, 200, 480));

    const double in = CaptureSession::kInchPerCm;
    struct Case {
        QString folder;
        CaptureSession::Unit unit;
        double width, length, mark;
        bool defaultsInUse;
    };
    const Case cases[] = {
        {captureDir("tall"), CaptureSession::Metric, 200, 480, 120, false},
        {captureDir("tall"), CaptureSession::Imperial, 200 * in, 480 * in, 120 * in, false},
        {captureDir("tenth"), CaptureSession::Metric, 240, 560, 120, false},
        {noFile, CaptureSession::Metric, 280, 660, 120, true},
        {noFile, CaptureSession::Imperial, 280 * in, 660 * in, 120 * in, true},
    };
    CaptureSession session; // one session: each open replaces the last
    for (const Case& c : cases) {
        ASSERT_EQ(session.open(c.folder, c.unit), CaptureSession::Opened);
        EXPECT_NEAR(session.vehicleWidth(), c.width, 1e-9) << c.folder.toStdString();
        EXPECT_NEAR(session.vehicleLength(), c.length, 1e-9) << c.folder.toStdString();
        EXPECT_NEAR(session.markSize(), c.mark, 1e-9) << c.folder.toStdString();
        EXPECT_EQ(session.paramSource() != CaptureSession::ParamLoaded, c.defaultsInUse);
        EXPECT_TRUE(session.sizeNotices().isEmpty()) << session.sizeNotices().join("\n").toStdString();
    }

    // no file: the built-in cameras are made for the 480 x 320 pictures
    ASSERT_EQ(session.open(noFile, CaptureSession::Metric), CaptureSession::Opened);
    for (int c = 0; c < 4; ++c) {
        SV_CAMERA_PARAM_S camera;
        ASSERT_EQ(SV_GetCameraParam(session.libraryContext(), &c, &camera), 0);
        EXPECT_EQ(camera.ImageSize[0], 480);
        EXPECT_EQ(camera.ImageSize[1], 320);
        EXPECT_NEAR(camera.K[0], 504.958992 * 480 / 1920, 1e-6);
        EXPECT_NEAR(camera.K[5], 549.7217371188 * 320 / 1080, 1e-6);
    }

    // a file for 1920 x 1080 over 480 x 320 pictures: each picture is named
    ASSERT_EQ(session.open(bigFile, CaptureSession::Metric), CaptureSession::Opened);
    const QStringList notices = session.sizeNotices();
    ASSERT_EQ(notices.size(), 4);
    for (const char* picture : {"tall_l.jpg", "tall_r.jpg", "tall_f.jpg", "tall_b.jpg"}) {
        EXPECT_EQ(notices.filter(picture).size(), 1) << picture;
    }
    EXPECT_TRUE(notices[0].contains("480 x 320") && notices[0].contains("1920 x 1080"))
        << notices[0].toStdString();
}

// True points on captures of several picture and vehicle sizes, a non-mirrored
// rear picture and a known lens: every camera is accepted, lands on the
// generator's truth with the file's vehicle size, and the report says how well.
// A parameter file as other tools write it is taken; one that is refused says
// which file and why, and the session uses the built-in cameras.
TEST_F(CaptureSessionTest, ParameterFilesFromOtherToolsLoadAndRefusedOnesSayWhy)
{
    QFile original(captureDir("tall") + "/tall.xml");
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    QByteArray text = original.readAll();
    const int declarationEnd = text.indexOf("?>");
    ASSERT_TRUE(text.startsWith("<?xml") && declarationEnd > 0);
    // Python's writer: single quotes; Windows editors: a byte-order mark; a comment in UTF-8.
    const QByteArray otherTool = QByteArray("\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>") +
                                 "<!-- Fahrzeug \xC3\xBC -->" + text.mid(declarationEnd + 2);
    struct Case {
        QByteArray content;
        CaptureSession::ParamSource source;
        double width, length;
    };
    const Case cases[] = {
        {otherTool, CaptureSession::ParamLoaded, 200, 480},
        {"<?xml version=\"1.0\"?>\n<opencv_storage><VehicleSize>1 2", CaptureSession::ParamRefused,
         280, 660},
    };
    for (const Case& c : cases) {
        const QString dir = root() + "/other_tool";
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        for (const char* suffix : {"_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg"}) {
            ASSERT_TRUE(QFile::copy(captureDir("tall") + "/tall" + suffix, dir + "/tall" + suffix));
        }
        QFile file(dir + "/tall.xml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        CaptureSession session;
        ASSERT_EQ(session.open(dir, CaptureSession::Metric), CaptureSession::Opened);
        EXPECT_EQ(session.paramSource(), c.source);
        EXPECT_NEAR(session.vehicleWidth(), c.width, 1e-9);
        EXPECT_NEAR(session.vehicleLength(), c.length, 1e-9);
        if (c.source == CaptureSession::ParamRefused) {
            // the notice names the file and gives a reason, not just a code
            EXPECT_TRUE(session.paramReason().contains("tall.xml")) << session.paramReason().toStdString();
            EXPECT_FALSE(session.paramReason().contains("code 0x")) << session.paramReason().toStdString();
        } else {
            EXPECT_TRUE(session.paramReason().isEmpty()) << session.paramReason().toStdString();
        }
    }
}

TEST_F(CaptureSessionTest, CalibratesToTruth)
{
    CaptureSession session;
    for (const SynthSetup& s : kCaptures) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(session.open(captureDir(s.name), CaptureSession::Metric), CaptureSession::Opened);
        const bool lens = std::strstr(s.extra, "--distortion") != nullptr;
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(session.method(c), lens ? CaptureSession::MethodPose : CaptureSession::MethodFull);
        }
        session.setMarkSize(s.mark);
        placeTruePoints(session, s.name);
        CaptureSession::CalibrationResult result;
        ASSERT_TRUE(session.calibrate(&result));
        EXPECT_TRUE(result.allAccepted) << result.text.toStdString();
        EXPECT_TRUE(result.text.startsWith("Calibrating succeed!\n")) << result.text.toStdString();
        EXPECT_EQ(result.vehicleCm[0], s.vehicleW);
        EXPECT_EQ(result.vehicleCm[1], s.vehicleL);
        EXPECT_EQ(result.text.count(" RMS "), 4) << result.text.toStdString();

        SV_CAMERA_PARAM_S truth[4];
        int vehicle[2];
        ASSERT_TRUE(readCameraFile(captureDir(s.name) + "/truth/" + s.name + ".xml", truth, vehicle));
        SV_CAMERA_PARAM_S solved[4];
        libraryCameras(session, solved);
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(c);
            EXPECT_LT(RotationDistanceDeg(solved[c].Rotate, truth[c].Rotate), lens ? 0.01 : 0.05);
            for (int i = 0; i < 3; ++i) {
                // normalised units: 1 is half the vehicle's length
                EXPECT_NEAR(solved[c].Translate[i], truth[c].Translate[i], lens ? 5e-4 : 2e-3);
            }
            EXPECT_NEAR(solved[c].K[0] / truth[c].K[0], 1.0, 5e-3);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(solved[c].Distortion[i], truth[c].Distortion[i]);
            }
            EXPECT_EQ(solved[c].ImageSize[0], s.width);
            EXPECT_EQ(solved[c].ImageSize[1], s.height);
            const CaptureSession::CameraResult& q = result.cameras[c];
            ASSERT_TRUE(q.hasQuality);
            EXPECT_LT(q.rmsPx, 0.1);
            EXPECT_LT(q.worstPx, 0.2);
            EXPECT_GE(q.worstPoint, 1);
            EXPECT_LE(q.worstPoint, 8);
            EXPECT_LT(q.worstGround, 0.5); // centimetres
        }
        for (double seam : result.seamsCm) {
            EXPECT_LT(seam, 0.5); // NaN fails too
        }
        EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join("\n").toStdString();
        const CalibrationReport report = session.report();
        EXPECT_EQ(report.capture, QString(s.name));
        EXPECT_EQ(report.cameras[SV_ENUM_CAMERA_BACK].status, QString("accepted"));
        EXPECT_EQ(report.cameras[SV_ENUM_CAMERA_BACK].method, QString(lens ? "pose" : "full"));
    }
}

// Marks 9 % larger than typed: every camera still fits its own eight points
// within the limit, but the cameras place the shared marks centimetres apart;
// the report says so in the box, the text report and the JSON.
TEST_F(CaptureSessionTest, CamerasThatDisagreeAtTheSeamsAreWarnedAbout)
{
    const SynthSetup& s = kCaptures[0];
    CaptureSession session;
    ASSERT_EQ(session.open(captureDir(s.name), CaptureSession::Metric), CaptureSession::Opened);
    session.setMarkSize(std::round(s.mark / 1.09));
    placeTruePoints(session, s.name);
    CaptureSession::CalibrationResult result;
    ASSERT_TRUE(session.calibrate(&result));
    double worst = 0.0;
    for (double seam : result.seamsCm) {
        worst = std::isfinite(seam) ? std::max(worst, seam) : worst;
    }
    EXPECT_GT(worst, CaptureSession::kSeamWarningCm);
    ASSERT_EQ(result.warnings.size(), 1) << result.text.toStdString();
    EXPECT_TRUE(result.text.contains("\nWarning: the cameras place the marks " +
                                     QString::number(worst, 'f', 2) + " cm apart"))
        << result.text.toStdString();
    const CalibrationReport report = session.report();
    EXPECT_EQ(report.warnings, result.warnings);
    EXPECT_TRUE(reportToJson(report).contains("\"warnings\": [\"the cameras place the marks"));
    EXPECT_TRUE(reportToText(report).contains("\nWarning: the cameras place the marks"));
}

// One point far from its corner: that camera is rejected with its worst point
// named, keeps its previous values, and the others are accepted.
TEST_F(CaptureSessionTest, AMovedPointIsRejectedAndNamed)
{
    SV_CAMERA_PARAM_S file[4];
    int vehicle[2];
    ASSERT_TRUE(readCameraFile(captureDir("tenth") + "/tenth.xml", file, vehicle));
    CaptureSession session;
    ASSERT_EQ(session.open(captureDir("tenth"), CaptureSession::Metric), CaptureSession::Opened);
    session.setMarkSize(setup("tenth").mark);
    placeTruePoints(session, "tenth");
    const int moved = 5; // Point_6, 16 px off
    session.setPoint(SV_ENUM_CAMERA_RIGHT, moved, session.pointX(SV_ENUM_CAMERA_RIGHT, moved) + 14.0,
                     session.pointY(SV_ENUM_CAMERA_RIGHT, moved) - 8.0);
    CaptureSession::CalibrationResult result;
    ASSERT_TRUE(session.calibrate(&result));
    EXPECT_FALSE(result.allAccepted);
    EXPECT_EQ(result.cameras[SV_ENUM_CAMERA_RIGHT].status, SV_CALI_STATUS_SOLVE_FAILED);
    // the fit spreads the error: the worst point is the moved one or a neighbour
    const int worst = result.cameras[SV_ENUM_CAMERA_RIGHT].worstPoint;
    EXPECT_GE(worst, 1);
    EXPECT_LE(worst, 8);
    EXPECT_GT(result.cameras[SV_ENUM_CAMERA_RIGHT].worstPx, SV_CALI_MAX_REPROJ_PX);
    EXPECT_TRUE(result.text.startsWith("Calibrating failed!\n"));
    EXPECT_TRUE(result.text.contains(QString("Right : Calculate error Point_%1 is ").arg(worst)))
        << result.text.toStdString();
    for (int c : {SV_ENUM_CAMERA_LEFT, SV_ENUM_CAMERA_FRONT, SV_ENUM_CAMERA_BACK}) {
        EXPECT_EQ(result.cameras[c].status, SV_CALI_STATUS_OK) << c;
    }
    SV_CAMERA_PARAM_S right;
    int channel = SV_ENUM_CAMERA_RIGHT;
    ASSERT_EQ(SV_GetCameraParam(session.libraryContext(), &channel, &right), 0);
    EXPECT_TRUE(sameBits(right, file[SV_ENUM_CAMERA_RIGHT]));
    const CalibrationReport report = session.report();
    EXPECT_EQ(report.cameras[SV_ENUM_CAMERA_RIGHT].status, QString("rejected"));
    EXPECT_EQ(report.cameras[SV_ENUM_CAMERA_RIGHT].worstPoint, worst);
    // the seams at the right camera's corners have no figure
    EXPECT_TRUE(std::isnan(report.seams[1]) && std::isnan(report.seams[3]));
}

// Unchecked cameras are not sent and are reported skipped; missing points are
// listed one line per camera and nothing is sent.
TEST_F(CaptureSessionTest, OnlyCheckedCompleteCamerasAreSent)
{
    CaptureSession session;
    ASSERT_EQ(session.open(captureDir("wide"), CaptureSession::Metric), CaptureSession::Opened);
    std::vector<int> sent;
    session.engine = [&](const std::vector<SV_CALI_INPUT_S>& requests, const int*,
                         std::vector<SV_CALI_STATUS_S>* statuses) {
        for (const SV_CALI_INPUT_S& r : requests) {
            sent.push_back(r.s32Ch);
            statuses->push_back({r.s32Ch == SV_ENUM_CAMERA_RIGHT ? SV_CALI_STATUS_SOLVE_FAILED
                                                                  : SV_CALI_STATUS_OK,
                                 r.s32Ch});
        }
        return -1;
    };
    placeTruePoints(session, "wide");
    session.clearPoint(SV_ENUM_CAMERA_LEFT, 0);
    session.clearPoint(SV_ENUM_CAMERA_LEFT, 4);
    session.clearPoint(SV_ENUM_CAMERA_BACK, 7);
    EXPECT_EQ(session.missingPointsText(), "Left_Camera: Point_1, Point_5\nRear_Camera: Point_8\n");
    EXPECT_FALSE(session.calibrate(nullptr));
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(session.unsaved());

    placeTruePoints(session, "wide");
    session.setCameraEnabled(SV_ENUM_CAMERA_FRONT, false);
    EXPECT_FALSE(session.pointPlaced(SV_ENUM_CAMERA_FRONT, 0)); // unchecking drops its points
    CaptureSession::CalibrationResult result;
    ASSERT_TRUE(session.calibrate(&result));
    EXPECT_EQ(sent, std::vector<int>({0, 1, 3}));
    EXPECT_FALSE(result.cameras[SV_ENUM_CAMERA_FRONT].sent);
    EXPECT_EQ(result.text, "Calibrating failed!\nLeft   : Finished!\nRight : Calculate error\n"
                           "Front : Skipped (not calibrated)\nBack  : Finished!\n"
                           "Method: Left full, Right full, Back full\n");
    EXPECT_TRUE(session.unsaved());
}

// Default gives the last calibrated value of this capture, else the loaded file's.
TEST_F(CaptureSessionTest, DefaultValuesBelongToTheCapture)
{
    SV_CAMERA_PARAM_S wideFile[4], tallFile[4];
    int vehicle[2];
    ASSERT_TRUE(readCameraFile(captureDir("wide") + "/wide.xml", wideFile, vehicle));
    ASSERT_TRUE(readCameraFile(captureDir("tall") + "/tall.xml", tallFile, vehicle));

    CaptureSession session;
    ASSERT_EQ(session.open(captureDir("wide"), CaptureSession::Metric), CaptureSession::Opened);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(session.defaultValue(c, 0), wideFile[c].Rotate[0]);
        EXPECT_EQ(session.defaultValue(c, 6), wideFile[c].K[0]);
        EXPECT_EQ(session.defaultValue(c, 9), wideFile[c].K[5]);
    }
    placeTruePoints(session, "wide");
    ASSERT_TRUE(session.calibrate(nullptr));
    SV_CAMERA_PARAM_S calibrated[4];
    libraryCameras(session, calibrated);
    double changed[10];
    ASSERT_TRUE(session.cameraValues(SV_ENUM_CAMERA_LEFT, changed));
    changed[4] += 0.5;
    ASSERT_TRUE(session.setCameraValues(SV_ENUM_CAMERA_LEFT, changed));
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(session.defaultValue(c, 4), calibrated[c].Translate[1]);
        EXPECT_EQ(session.defaultValue(c, 7), calibrated[c].K[4]);
        EXPECT_NE(session.defaultValue(c, 7), wideFile[c].K[4]);
    }
    ASSERT_EQ(session.open(captureDir("tall"), CaptureSession::Metric), CaptureSession::Opened);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(session.defaultValue(c, 2), tallFile[c].Rotate[2]);
        EXPECT_EQ(session.defaultValue(c, 8), tallFile[c].K[2]);
    }
}

// A camera whose file gives a lens keeps it through value changes and save;
// the others get zero distortion, as before.
TEST_F(CaptureSessionTest, ValueChangesKeepAKnownLens)
{
    const QString dir = root() + "/lens";
    QDir().mkpath(dir);
    for (const char* suffix : {"_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg"}) {
        QFile::copy(captureDir("tall") + "/tall" + suffix, dir + "/tall" + suffix);
    }
    const double distortion[4] = {0.05, -0.01, 0.002, -0.0003};
    ASSERT_TRUE(writeCameraFile(dir + "/tall.xml", 480, 320, 200, 480, distortion));

    struct Case {
        QString folder;
        bool lens;
    };
    const Case cases[] = {{dir, true}, {captureDir("tall"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        CaptureSession session;
        ASSERT_EQ(session.open(c.folder, CaptureSession::Metric), CaptureSession::Opened);
        EXPECT_EQ(session.lensKnown(SV_ENUM_CAMERA_BACK), c.lens);
        EXPECT_EQ(session.method(SV_ENUM_CAMERA_BACK),
                  c.lens ? CaptureSession::MethodPose : CaptureSession::MethodFull);
        EXPECT_EQ(session.setMethod(SV_ENUM_CAMERA_BACK, CaptureSession::MethodPose), c.lens);
        EXPECT_TRUE(session.setMethod(SV_ENUM_CAMERA_BACK, CaptureSession::MethodFull));

        double values[10];
        ASSERT_TRUE(session.cameraValues(SV_ENUM_CAMERA_BACK, values));
        values[6] += 1.0;
        ASSERT_TRUE(session.setCameraValues(SV_ENUM_CAMERA_BACK, values));
        const CaptureSession::SaveResult saved = session.save(root() + "/lenssaves", false);
        ASSERT_TRUE(saved.notWritten.isEmpty()) << saved.notWritten.join(", ").toStdString();
        const QStringList files = QDir(saved.folder).entryList({"caliresult*.xml"});
        ASSERT_EQ(files.size(), 1);
        SV_CAMERA_PARAM_S back[4];
        int vehicle[2];
        ASSERT_TRUE(readCameraFile(saved.folder + "/" + files[0], back, vehicle));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(back[SV_ENUM_CAMERA_BACK].Distortion[i], c.lens ? distortion[i] : 0.0);
        }
        EXPECT_EQ(back[SV_ENUM_CAMERA_BACK].K[0], values[6]);
    }
}

// Save: the result folder's layout; a second save in the same second gets a
// folder of its own; a folder that cannot be made leaves the results unsaved;
// a file holding -0.0 saves.
TEST_F(CaptureSessionTest, SaveWritesANewFolderEveryTime)
{
    const QString dir = root() + "/negzero";
    QDir().mkpath(dir);
    for (const char* suffix : {"_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg"}) {
        QFile::copy(captureDir("wide") + "/wide" + suffix, dir + "/wide" + suffix);
    }
    QFile in(captureDir("wide") + "/wide.xml");
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray xml = in.readAll();
    // a distortion coefficient of -0.0, as printf writes it
    const int d = xml.indexOf(" 0. ", xml.indexOf("<Distortion "));
    ASSERT_GT(d, 0);
    xml.replace(d, 4, " -0.0 ");
    QFile out(dir + "/wide.xml");
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(xml);
    out.close();

    const QDateTime when(QDate(2026, 3, 27), QTime(14, 5, 9));
    for (const QString& folder : {captureDir("wide"), dir}) {
        SCOPED_TRACE(folder.toStdString());
        const QString parent = root() + "/saves/" + QFileInfo(folder).fileName() + "/run_1";
        CaptureSession session;
        session.clock = [&] { return when; };
        ASSERT_EQ(session.open(folder, CaptureSession::Metric), CaptureSession::Opened);
        ASSERT_EQ(session.paramSource(), CaptureSession::ParamLoaded);
        placeTruePoints(session, "wide");
        ASSERT_TRUE(session.calibrate(nullptr));
        ASSERT_TRUE(session.unsaved());
        session.updateViews(0, false, 20);

        const CaptureSession::SaveResult first = session.save(parent, true);
        EXPECT_TRUE(first.notWritten.isEmpty()) << first.notWritten.join(", ").toStdString();
        EXPECT_EQ(first.stamp, "20260327140509");
        EXPECT_EQ(first.folder, parent + "/import20260327140509");
        EXPECT_FALSE(session.unsaved());
        const QStringList firstContent = entriesOf(first.folder);
        // the window's files, the report and the points used
        EXPECT_EQ(firstContent.join(" ").toStdString(),
                  "balance20260327140509.yml caliresult20260327140509.xml import20260327140509.jpg "
                  "report20260327140509.json report20260327140509.txt wide_b.jpg wide_f.jpg "
                  "wide_l.jpg wide_points.yml wide_r.jpg");
        const CaptureSession::SaveResult second = session.save(parent, true);
        EXPECT_TRUE(second.notWritten.isEmpty()) << second.notWritten.join(", ").toStdString();
        EXPECT_EQ(second.folder, parent + "/import20260327140509_2");
        EXPECT_EQ(entriesOf(first.folder), firstContent); // the first folder is untouched
        QStringList secondContent = firstContent;
        secondContent.replaceInStrings("import20260327140509.jpg", "import20260327140509_2.jpg");
        EXPECT_EQ(entriesOf(second.folder), secondContent);
        // nothing else in the parent: no folder left over from building them
        EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"import20260327140509", "import20260327140509_2"}));
        // each report names its own folder
        for (const QString& saved : {first.folder, second.folder}) {
            QFile report(saved + "/report20260327140509.json");
            ASSERT_TRUE(report.open(QIODevice::ReadOnly));
            EXPECT_TRUE(report.readAll().contains("\"result_folder\": \"" + saved.toUtf8() + "\""))
                << saved.toStdString();
        }
        // the points saved are the ones used
        double points[4][8][2];
        bool placedBack[4][8];
        QString error;
        ASSERT_TRUE(readPointsFile(first.folder + "/wide_points.yml", points, placedBack, &error))
            << error.toStdString();
        for (int c = 0; c < 4; ++c) {
            for (int n = 0; n < 8; ++n) {
                EXPECT_TRUE(placedBack[c][n]);
                EXPECT_NEAR(points[c][n][0], session.pointX(c, n), 1e-3);
                EXPECT_NEAR(points[c][n][1], session.pointY(c, n), 1e-3);
            }
        }
    }

    // a parent below a regular file cannot be made
    QFile blocker(root() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CaptureSession session;
    ASSERT_EQ(session.open(captureDir("wide"), CaptureSession::Metric), CaptureSession::Opened);
    session.markUnsaved();
    const CaptureSession::SaveResult failed = session.save(root() + "/blocker/sub", false);
    EXPECT_TRUE(failed.folder.isEmpty());
    EXPECT_EQ(failed.notWritten, QStringList({"the output folder"}));
    EXPECT_FALSE(failed.why.isEmpty());
    EXPECT_TRUE(session.unsaved());
}

namespace {

// What Save names for each file of a result folder.
QString whatIs(const QString& file)
{
    if (file.startsWith("caliresult")) {
        return "the parameter file";
    }
    if (file.startsWith("import")) {
        return "the stitched picture";
    }
    if (file.startsWith("report")) {
        return "the report";
    }
    if (file.endsWith("_points.yml")) {
        return "the points";
    }
    if (file.startsWith("balance")) {
        return "the balance file";
    }
    return "the copy of " + file;
}

// Writes past this many bytes fail for this process while it lives (as on a
// full disk: the file opens, the write fails) instead of killing it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        ok = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    bool ok = false;

private:
    rlimit previous;
    void (*previousHandler)(int);
};

} // namespace

// Every write is checked for real: with writes failing after their file was
// opened, Save names what it could not write and leaves nothing behind, not
// even a partly written folder under another name. The sizes that fail are
// those of a complete result written before.
TEST_F(CaptureSessionTest, SaveThatCannotWriteEverythingLeavesNothing)
{
    CaptureSession session;
    session.clock = [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); };
    ASSERT_EQ(session.open(captureDir("wide"), CaptureSession::Metric), CaptureSession::Opened);
    placeTruePoints(session, "wide");
    ASSERT_TRUE(session.calibrate(nullptr));
    session.updateViews(0, false, 20);
    const CaptureSession::SaveResult reference = session.save(root() + "/fsize/reference", true);
    ASSERT_FALSE(reference.folder.isEmpty()) << reference.notWritten.join(", ").toStdString();
    QMap<QString, qint64> sizes; // file -> bytes, as a complete save writes them
    for (const QFileInfo& file : QDir(reference.folder).entryInfoList(QDir::Files)) {
        sizes[file.fileName()] = file.size();
    }
    ASSERT_EQ(sizes.size(), 10);

    // Each file in turn the smallest one that cannot be written.
    QList<qint64> limits;
    for (qint64 size : sizes) {
        limits << size - 1;
    }
    for (qint64 limit : limits) {
        SCOPED_TRACE(limit);
        QSet<QString> failing; // what the limit stops
        QSet<QString> before;  // those of them written before any is put in place
        for (auto f = sizes.cbegin(); f != sizes.cend(); ++f) {
            if (f.value() > limit) {
                failing << whatIs(f.key());
                if (!f.key().startsWith("report") && !f.key().startsWith("import")) {
                    before << whatIs(f.key());
                }
            }
        }
        const QString parent = root() + "/fsize/" + QString::number(limit);
        session.markUnsaved();
        CaptureSession::SaveResult saved;
        {
            FileSizeLimit fileSizeLimit(static_cast<rlim_t>(limit));
            ASSERT_TRUE(fileSizeLimit.ok);
            saved = session.save(parent, true);
        }
        EXPECT_TRUE(saved.folder.isEmpty());
        ASSERT_FALSE(saved.notWritten.isEmpty());
        for (const QString& what : saved.notWritten) {
            EXPECT_TRUE(failing.contains(what)) << what.toStdString();
        }
        for (const QString& what : before) {
            EXPECT_TRUE(saved.notWritten.contains(what)) << what.toStdString();
        }
        EXPECT_FALSE(saved.why.isEmpty());
        EXPECT_TRUE(session.unsaved());
        EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

// Saves started at the same moment into one folder (120 command lines at once
// into one --out) each get a folder of their own, complete.
TEST_F(CaptureSessionTest, SavesStartedTogetherAllGetAFolderOfTheirOwn)
{
    CaptureSession session;
    session.clock = [] { return QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9)); };
    ASSERT_EQ(session.open(captureDir("wide"), CaptureSession::Metric), CaptureSession::Opened);
    placeTruePoints(session, "wide");
    ASSERT_TRUE(session.calibrate(nullptr));
    session.updateViews(0, false, 20);
    const QString parent = root() + "/together";

    const int kSaves = 120;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kSaves; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char byte;
            // all wait here until the gate opens (the parent closes its end)
            const ssize_t n = read(gate[0], &byte, 1);
            (void)n;
            const CaptureSession::SaveResult saved = session.save(parent, true);
            _exit(saved.notWritten.isEmpty() && !saved.folder.isEmpty() ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    int succeeded = 0;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        succeeded += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
    }
    EXPECT_EQ(succeeded, kSaves);

    QStringList expected;
    for (int i = 1; i <= kSaves; ++i) {
        expected << (i == 1 ? QString("import20260506070809")
                            : QString("import20260506070809_%1").arg(i));
    }
    expected.sort();
    EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                     QDir::Name),
              expected);
    for (const QString& name : expected) {
        const QString folder = parent + "/" + name;
        EXPECT_EQ(entriesOf(folder).join(" ").toStdString(),
                  QString("balance20260506070809.yml caliresult20260506070809.xml %1.jpg "
                          "report20260506070809.json "
                          "report20260506070809.txt wide_b.jpg wide_f.jpg wide_l.jpg "
                          "wide_points.yml wide_r.jpg")
                      .arg(name)
                      .toStdString());
        QFile report(folder + "/report20260506070809.json");
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        EXPECT_TRUE(report.readAll().contains("\"result_folder\": \"" + folder.toUtf8() + "\""))
            << name.toStdString();
    }
}

namespace {

// The four calibrated cameras of a capture, from a session that calibrates it.
bool calibrateCapture(CaptureSession& session, const char* name, SV_CAMERA_PARAM_S out[4])
{
    if (session.open(captureDir(name), CaptureSession::Metric) != CaptureSession::Opened) {
        return false;
    }
    session.setMarkSize(setup(name).mark);
    double truth[4][8][2];
    if (!readTruePoints(captureDir(name) + "/" + name + "_points.yml", truth)) {
        return false;
    }
    for (int c = 0; c < 4; ++c) {
        for (int n = 0; n < 8; ++n) {
            session.setPoint(c, n, truth[c][n][0], truth[c][n][1]);
        }
    }
    CaptureSession::CalibrationResult result;
    if (!session.calibrate(&result)) {
        return false;
    }
    for (int c = 0; c < 4; ++c) {
        if (SV_GetCameraParam(session.libraryContext(), &c, &out[c]) != 0) {
            return false;
        }
    }
    return true;
}

// The same in a fresh process: nothing of this process's state can reach it.
bool calibrateInFreshProcess(const char* name, SV_CAMERA_PARAM_S out[4])
{
    const QString file = root() + "/fresh_" + name + ".bin";
    const pid_t pid = fork();
    if (pid == 0) {
        SV_ReleaseSvmParam();
        SV_ReleaseCameraImages();
        SV_ReleaseViewImages();
        CaptureSession session;
        SV_CAMERA_PARAM_S cameras[4];
        if (!calibrateCapture(session, name, cameras)) {
            _exit(1);
        }
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(reinterpret_cast<const char*>(cameras), sizeof(cameras)) !=
                static_cast<qint64>(sizeof(cameras))) {
            _exit(1);
        }
        f.close();
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return false;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = f.readAll();
    if (bytes.size() != static_cast<int>(sizeof(SV_CAMERA_PARAM_S) * 4)) {
        return false;
    }
    std::memcpy(out, bytes.constData(), bytes.size());
    return true;
}

} // namespace

// Two captures calibrated one after the other in one process, in both orders,
// give exactly what fresh processes give.
TEST_F(CaptureSessionTest, NothingLeaksFromOneCaptureToTheNext)
{
    SV_CAMERA_PARAM_S freshWide[4], freshTall[4];
    ASSERT_TRUE(calibrateInFreshProcess("wide", freshWide));
    ASSERT_TRUE(calibrateInFreshProcess("tall", freshTall));

    const char* orders[2][2] = {{"wide", "tall"}, {"tall", "wide"}};
    for (const auto& order : orders) {
        CaptureSession session;
        for (const char* name : order) {
            SCOPED_TRACE(std::string(order[0]) + " then " + order[1] + ": " + name);
            SV_CAMERA_PARAM_S cameras[4];
            ASSERT_TRUE(calibrateCapture(session, name, cameras));
            const SV_CAMERA_PARAM_S* fresh = std::strcmp(name, "wide") == 0 ? freshWide : freshTall;
            for (int c = 0; c < 4; ++c) {
                EXPECT_TRUE(sameBits(cameras[c], fresh[c])) << "camera " << c;
            }
        }
    }
}

// Detection and snapping use the session's sizes (the capture's vehicle, the
// mark side given) and the capture's off cameras; a click far from every mark
// is kept as it is. (The window's tests hold the finer bound on a larger picture.)
TEST_F(CaptureSessionTest, DetectAndSnapFindTheTrueCorners)
{
    CaptureSession session;
    {
        const SynthSetup& s = setup("wide");
        ASSERT_EQ(session.open(captureDir(s.name), CaptureSession::Metric), CaptureSession::Opened);
        session.setMarkSize(s.mark);
        double truth[4][8][2];
        ASSERT_TRUE(readTruePoints(captureDir(s.name) + "/" + s.name + "_points.yml", truth));
        EXPECT_TRUE(session.detect().isEmpty());
        for (int c = 0; c < 4; ++c) {
            for (int n = 0; n < 8; ++n) {
                SCOPED_TRACE(c * 10 + n);
                EXPECT_TRUE(session.pointSnapped(c, n));
                EXPECT_LT(std::hypot(session.pointX(c, n) - truth[c][n][0],
                                     session.pointY(c, n) - truth[c][n][1]),
                          0.3);
                session.clearPoint(c, n);
                EXPECT_TRUE(session.snapPoint(c, n, truth[c][n][0] + 2.0, truth[c][n][1] - 1.5));
                EXPECT_LT(std::hypot(session.pointX(c, n) - truth[c][n][0],
                                     session.pointY(c, n) - truth[c][n][1]),
                          0.3);
            }
        }
        // the picture's top-left corner is far from every mark
        EXPECT_FALSE(session.snapPoint(0, 0, 3.0, 4.0));
        EXPECT_TRUE(session.pointPlaced(0, 0));
        EXPECT_FALSE(session.pointSnapped(0, 0));
        EXPECT_EQ(session.pointX(0, 0), 3.0);
        EXPECT_EQ(session.pointY(0, 0), 4.0);
    }
}
