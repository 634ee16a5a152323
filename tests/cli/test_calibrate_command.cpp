// svcalib-cli calibrate on synthetic captures: accepted calibrations within the
// precision bounds, a rejected camera named, bad input refused in one line
// with nothing written that looks like a result.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <iostream>

#include <opencv2/core.hpp>

#include "cli_support.h"
#include "session_fixtures.h"

namespace {

// The position in this array is the channel number used throughout: 0 left, 1 right, 2 front, 3
// back. It is the first index of every points array, the key in the points file and the expected
// order of the report's cameras, so reordering it changes what the case tables mean.
const char* const kCameras[4] = {"left", "right", "front", "back"};

// Bytes that are no JSON fail the test and are printed, but the caller goes on with an empty
// object. Later lookups then give defaults, which is why the callers check the number of cameras
// before indexing.
QJsonObject parseReport(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                     << bytes.toStdString();
    return doc.object();
}

// Writes a points file the way the generator does, from [channel][point][x, y].
bool writePoints(const QString& path, const double points[4][8][2], int skipChannel = -1)
{
    // The file is completed when fs goes out of scope on return, so the CLI may be started as soon
    // as this function has returned.
    cv::FileStorage fs(path.toStdString(), cv::FileStorage::WRITE | cv::FileStorage::FORMAT_YAML);
    if (!fs.isOpened())
        return false;
    for (int c = 0; c < 4; ++c) {
        // The default -1 matches no channel and writes all four; 3 leaves out back.
        if (c == skipChannel)
            continue;
        // Eight rows of float pairs. The doubles are narrowed here, so only coordinates that a
        // float holds exactly come back unchanged; the zero tolerance for given points in the
        // acceptance test depends on that.
        cv::Mat m(8, 1, CV_32FC2);
        for (int n = 0; n < 8; ++n)
            m.at<cv::Vec2f>(n) = cv::Vec2f(float(points[c][n][0]), float(points[c][n][1]));
        fs << kCameras[c] << m;
    }
    fs << "vehicle" << std::vector<int>{999, 999}; // must be ignored
    return true;
}

// A points file holding double pairs (written when points are not float-exact).
bool readPoints2d(const QString& path, double points[4][8][2])
{
    // Gives false for a file that does not open, a missing camera, or a matrix that is not eight
    // double pairs. The array may be partly filled by then, so use it only after true.
    cv::FileStorage fs(path.toStdString(), cv::FileStorage::READ);
    for (int c = 0; c < 4 && fs.isOpened(); ++c) {
        cv::Mat m;
        fs[kCameras[c]] >> m;
        if (m.total() != 8 || m.type() != CV_64FC2)
            return false;
        for (int n = 0; n < 8; ++n) {
            points[c][n][0] = m.at<cv::Vec2d>(n)[0];
            points[c][n][1] = m.at<cv::Vec2d>(n)[1];
        }
    }
    return fs.isOpened();
}

class CalibrateCommand : public CliCaptures {};

// Each case prepares a copied capture, runs the CLI on it and checks the outcome in three places:
// the report, the files in the result folder, and the saved cameras against the generator's true
// ones.
TEST_F(CalibrateCommand, AcceptedCapturesLandWithinTheBoundsAndSaveTheWholeResult)
{
    struct Case {
        const char* what;
        const char* capture;
        QStringList extra;
        // Null when the capture is used as copied. An ASSERT inside such a lambda leaves only the
        // lambda, so the case still runs on after a failed preparation and reports further
        // failures.
        std::function<void(const QString& dir)> prepare; // on the copied capture
        double vehicle[2];                               // expected in the report, report unit
        const char* unit;
    };
    // The expected sizes are in the unit of the report. In the inches case the 280 x 660 cm
    // vehicle becomes about 110.24 x 259.84, and the mark of 47.2441 in is 120 cm.
    const Case cases[] = {
        {"sizes from the parameter file", "std", {}, nullptr, {280, 660}, "cm"},
        {"mark given, the points file's vehicle entry ignored", "narrow", {"--mark", "90"},
         [](const QString& dir) {
             // Rewriting the same points through writePoints adds its 999 x 999 vehicle entry. The
             // report must still say 200 x 480, so the entry had no effect.
             double p[4][8][2];
             ASSERT_TRUE(readTruePoints(dir + "/narrow_points.yml", p));
             ASSERT_TRUE(writePoints(dir + "/narrow_points.yml", p));
         },
         {200, 480}, "cm"},
        {"--vehicle over a parameter file with the wrong size", "narrow",
         {"--vehicle", "200", "480", "--mark", "90"},
         [](const QString& dir) {
             // The parameter file now claims 280 x 660 while the option says 200 x 480; the report
             // shows which one won. The check before the replace makes sure there is a size to
             // falsify, as replacing text that is absent would change nothing.
             QByteArray xml = readAll(dir + "/narrow.xml");
             ASSERT_TRUE(xml.contains("200 480"));
             xml.replace("200 480", "280 660");
             ASSERT_TRUE(writeAll(dir + "/narrow.xml", xml));
         },
         {200, 480}, "cm"},
        {"inches", "std", {"--unit", "in", "--mark", "47.2441"}, nullptr,
         {280 * 0.3937008, 660 * 0.3937008}, "in"},
        {"points detected, no points file", "narrow", {"--detect", "--mark", "90"},
         [](const QString& dir) { ASSERT_TRUE(QFile::remove(dir + "/narrow_points.yml")); }, {200, 480}, "cm"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const auto [capture, out, reportPath] = nextCase(t.capture, t.capture);
        ASSERT_FALSE(capture.isEmpty());
        if (t.prepare)
            t.prepare(capture);

        const CliRun run = runCli(QStringList{"calibrate", capture, "--out", out, "--report", reportPath} + t.extra);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        // An accepted run is silent on stderr, unlike a rejected or refused one, which prints one
        // line.
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();

        const QStringList folders = resultFolders(out);
        ASSERT_EQ(folders.size(), 1);
        const QString folder = out + "/" + folders.first();
        // Cuts off the six letters of "import": a folder import20200101000000 gives the stamp
        // 20200101000000, 14 digits. The names of the saved files below are built from the same
        // stamp.
        const QString stamp = folders.first().mid(6);
        ASSERT_EQ(stamp.size(), 14) << folders.first().toStdString();

        const QJsonObject report = parseReport(readAll(reportPath));
        EXPECT_EQ(report["capture"].toString(), t.capture);
        EXPECT_EQ(report["result_folder"].toString(), folder);
        EXPECT_EQ(report["unit"].toString(), t.unit);
        // The small tolerance covers the conversion between centimetres and inches.
        EXPECT_NEAR(report["vehicle"].toArray()[0].toDouble(), t.vehicle[0], 0.01);
        EXPECT_NEAR(report["vehicle"].toArray()[1].toDouble(), t.vehicle[1], 0.01);
        const QJsonArray cameras = report["cameras"].toArray();
        ASSERT_EQ(cameras.size(), 4);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(cameras[c].toObject()["camera"].toString(), kCameras[c]);
            EXPECT_EQ(cameras[c].toObject()["status"].toString(), "accepted");
            // The generator's true points: the solved camera reprojects them almost exactly.
            EXPECT_TRUE(cameras[c].toObject()["rms_px"].isDouble()) << kCameras[c];
            // A missing or null figure reads as 99 and fails the bound, so a report without the
            // number cannot pass as a perfect fit. The ground error and the seams use the same
            // default.
            EXPECT_LT(cameras[c].toObject()["worst_px"].toDouble(99.0), 0.5) << kCameras[c];
            EXPECT_LT(cameras[c].toObject()["worst_ground_error"].toDouble(99.0), 0.5) << kCameras[c];
        }
        // Every mark is placed on the ground alike by its two cameras.
        for (const char* seam : {"front_left", "front_right", "rear_left", "rear_right"})
            EXPECT_LT(report["seams"].toObject()[seam].toDouble(99.0), 0.5) << seam;

        // The window's Save layout, plus the report and the points used.
        for (const QString& name : {"caliresult" + stamp + ".xml", folders.first() + ".jpg",
                                    "report" + stamp + ".txt"})
            EXPECT_GT(QFileInfo(folder + "/" + name).size(), 0) << name.toStdString();
        // The copy in the result folder and the file from --report must agree byte for byte.
        EXPECT_EQ(readAll(folder + "/report" + stamp + ".json"), readAll(reportPath));
        for (const char* suffix : {"_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg"})
            EXPECT_EQ(readAll(folder + "/" + t.capture + suffix), readAll(capture + "/" + t.capture + suffix))
                << suffix;
        // The points used: the given ones exactly, detected ones on the true corners.
        const bool detected = t.extra.contains("--detect");
        // Given points are saved in the form readTruePoints takes. Detected ones may be saved as
        // doubles, so the second reader is tried, but only in the --detect case; elsewhere that
        // form would be a failure.
        double used[4][8][2], truth[4][8][2];
        ASSERT_TRUE(readTruePoints(folder + "/" + QString(t.capture) + "_points.yml", used) ||
                    (detected && readPoints2d(folder + "/" + QString(t.capture) + "_points.yml", used)));
        // The truth comes from the generator's folder, not from the copied capture, whose points
        // file is deleted in the --detect case and rewritten in another.
        ASSERT_TRUE(readTruePoints(fixtures + "/" + t.capture + "/" + t.capture + "_points.yml", truth));
        // The distance of each point may be up to 0.5 px when detected and must be exactly 0 when
        // given; the comparison allows equality, or the zero limit could not be met.
        for (int c = 0; c < 4; ++c)
            for (int n = 0; n < 8; ++n)
                EXPECT_LE(std::hypot(used[c][n][0] - truth[c][n][0], used[c][n][1] - truth[c][n][1]),
                          detected ? 0.5 : 0.0)
                    << kCameras[c] << " " << n;

        // Compares the saved parameter file with the generator's true one, camera by camera:
        // rotation in degrees, position in centimetres. This catches a solution that fits the
        // points well and still puts the camera in the wrong place.
        double rotation[4], position[4];
        ASSERT_TRUE(cameraErrors(folder + "/caliresult" + stamp + ".xml",
                                 fixtures + "/" + t.capture + "/truth/" + t.capture + ".xml", rotation,
                                 position));
        for (int c = 0; c < 4; ++c) {
            EXPECT_LT(rotation[c], 0.15) << kCameras[c];
            EXPECT_LT(position[c], 0.5) << kCameras[c];
            // The measured errors are printed even when they pass, so the distance to the bounds
            // can be seen in the test log.
            std::cout << "[ measured ] " << t.what << ": " << kCameras[c] << " " << rotation[c]
                      << " deg, " << position[c] << " cm\n";
        }
    }
}

// An exit code of 1 means the calibration ran and a camera failed its limits: there is a report
// with figures but no result folder. Input that cannot be used gives 2 and no report.
TEST_F(CalibrateCommand, OneCameraWithMovedPointsIsRejectedAndNamedWithoutAResult)
{
    // Each camera in turn gets one point moved far off its corner.
    const struct {
        // Both indices count from 0 and the shift is in pixels. {1, 4, 25, 0} moves the right
        // camera's fifth point 25 px along x; {2, 7, 18, 18} moves the front camera's last point
        // about 25.5 px diagonally.
        int channel, point;
        double dx, dy;
    } cases[] = {{1, 4, 25, 0}, {3, 0, 0, -30}, {2, 7, 18, 18}};
    for (const auto& t : cases) {
        SCOPED_TRACE(kCameras[t.channel]);
        const auto [capture, out, reportPath] = nextCase("std", "std");
        ASSERT_FALSE(capture.isEmpty());
        double p[4][8][2];
        ASSERT_TRUE(readTruePoints(capture + "/std_points.yml", p));
        // Only one of the camera's eight points changes; the other seven and the other three
        // cameras keep their true values.
        p[t.channel][t.point][0] += t.dx;
        p[t.channel][t.point][1] += t.dy;
        ASSERT_TRUE(writePoints(capture + "/std_points.yml", p));

        const CliRun run = runCli({"calibrate", capture, "--out", out, "--report", reportPath});
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        ASSERT_EQ(run.errLines().size(), 1) << run.err.toStdString();
        EXPECT_TRUE(run.errLines().first().contains(kCameras[t.channel])) << run.err.toStdString();
        EXPECT_TRUE(resultFolders(out).isEmpty());

        const QJsonObject report = parseReport(readAll(reportPath));
        // The key must be present with an explicit null: report is const, so a missing key would
        // read as undefined and fail.
        EXPECT_TRUE(report["result_folder"].isNull());
        const QJsonArray cameras = report["cameras"].toArray();
        ASSERT_EQ(cameras.size(), 4);
        // The other three must stay accepted, so one camera's bad point may not affect the verdict
        // on the rest.
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(cameras[c].toObject()["status"].toString(), c == t.channel ? "rejected" : "accepted")
                << kCameras[c];
        // The rejected camera's figures say why: its worst point is beyond the accepted error.
        EXPECT_GT(cameras[t.channel].toObject()["worst_px"].toDouble(0.0), 4.0);
        // Points count from 1 in the report, unlike the indices in this test. The default 0 lies
        // outside the range, so a missing number fails.
        const int worstPoint = cameras[t.channel].toObject()["worst_point"].toInt(0);
        EXPECT_TRUE(worstPoint >= 1 && worstPoint <= 8) << worstPoint;
    }
}

// Point sets swapped between cameras, or given from the wrong end of the lines
// or in mirrored order, fit exactly (0 px) cameras that are not the vehicle's:
// rejected, each with its reason in words; the others accepted.
TEST_F(CalibrateCommand, SwappedOrTurnedPointSetsAreRejectedWithTheReasonInWords)
{
    // Each order uses every number from 0 to 31 once. All coordinates therefore remain true
    // corners inside the pictures and only their assignment is wrong, so a check of ranges or of
    // the pixel error alone would let them through.
    const struct {
        const char* what;
        int order[4][8]; // per camera: which true point each given point is, as channel * 8 + point
        // Channel numbers as in kCameras. A swap spoils two cameras, a wrong order within one set
        // only that one.
        QList<int> rejected;
        const char* reason;
    } cases[] = {
        {"left and right swapped",
         {{8, 9, 10, 11, 12, 13, 14, 15}, {0, 1, 2, 3, 4, 5, 6, 7}, {16, 17, 18, 19, 20, 21, 22, 23},
          {24, 25, 26, 27, 28, 29, 30, 31}},
         {0, 1}, "swapped?"},
        {"front and back swapped",
         {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}, {24, 25, 26, 27, 28, 29, 30, 31},
          {16, 17, 18, 19, 20, 21, 22, 23}},
         {2, 3}, "swapped?"},
        {"front points from the wrong end",
         {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}, {20, 21, 22, 23, 16, 17, 18, 19},
          {24, 25, 26, 27, 28, 29, 30, 31}},
         {2}, "wrong end"},
        {"right points in mirrored order",
         {{0, 1, 2, 3, 4, 5, 6, 7}, {11, 10, 9, 8, 15, 14, 13, 12}, {16, 17, 18, 19, 20, 21, 22, 23},
          {24, 25, 26, 27, 28, 29, 30, 31}},
         {1}, "mirrored order"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        const auto [capture, out, reportPath] = nextCase("std", "std");
        ASSERT_FALSE(capture.isEmpty());
        double truth[4][8][2], given[4][8][2];
        ASSERT_TRUE(readTruePoints(capture + "/std_points.yml", truth));
        // Number 20 as the first front point splits into 20 / 8 = 2 and 20 % 8 = 4: the front
        // camera's own fifth point. For the left camera in the first case, 8 gives channel 1,
        // point 0: the right camera's first point.
        for (int c = 0; c < 4; ++c)
            for (int n = 0; n < 8; ++n)
                for (int k = 0; k < 2; ++k)
                    given[c][n][k] = truth[t.order[c][n] / 8][t.order[c][n] % 8][k];
        ASSERT_TRUE(writePoints(capture + "/std_points.yml", given));

        const CliRun run = runCli({"calibrate", capture, "--out", out, "--report", reportPath});
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        // With two cameras rejected there is still a single line, and the loop below requires both
        // names in it.
        ASSERT_EQ(run.errLines().size(), 1) << run.err.toStdString();
        EXPECT_TRUE(resultFolders(out).isEmpty());
        const QJsonArray cameras = parseReport(readAll(reportPath))["cameras"].toArray();
        ASSERT_EQ(cameras.size(), 4);
        for (int c = 0; c < 4; ++c) {
            const QJsonObject camera = cameras[c].toObject();
            const QString reason = camera["reason"].toString();
            if (t.rejected.contains(c)) {
                EXPECT_EQ(camera["status"].toString(), "rejected") << kCameras[c];
                EXPECT_TRUE(reason.contains(t.reason)) << kCameras[c] << ": " << reason.toStdString();
                EXPECT_TRUE(run.errLines().first().contains(kCameras[c])) << run.err.toStdString();
            } else {
                EXPECT_EQ(camera["status"].toString(), "accepted") << kCameras[c] << ": " << reason.toStdString();
            }
            // Holds for accepted cameras as well: the reason must be worded without the term
            // "status".
            EXPECT_FALSE(reason.contains("status")) << reason.toStdString();
        }
    }
}

// Each case starts from a fresh sound copy and spoils one thing, in the files or in the arguments.
// The line on stderr must name that thing, so a refusal for another reason does not pass.
TEST_F(CalibrateCommand, BadInputIsRefusedInOneLineAndWritesNothing)
{
    struct Case {
        const char* what;
        std::function<void(const QString& dir)> prepare; // on a fresh copy of capture "cap"
        QStringList args;  // %C capture folder, %O out folder, %R report file
        const char* named; // what the one line must name
    };
    // These helpers return the step to run later on the copied folder. They capture by value
    // because the returned lambda outlives the call; the file names are string literals and stay
    // valid.
    auto remove = [](const char* file) { return [file](const QString& dir) { QFile::remove(dir + "/" + file); }; };
    auto replace = [](const char* file, QByteArray text) {
        return [file, text](const QString& dir) { ASSERT_TRUE(writeAll(dir + "/" + file, text)); };
    };
    // Reads the true points, lets edit change them in place and writes them back. The array
    // parameter is a pointer to the caller's p, so the changes reach writePoints. A skip of 3
    // drops the back camera instead.
    auto editPoints = [](std::function<void(double p[4][8][2])> edit, int skip = -1) {
        return [edit, skip](const QString& dir) {
            double p[4][8][2];
            ASSERT_TRUE(readTruePoints(dir + "/cap_points.yml", p));
            edit(p);
            ASSERT_TRUE(writePoints(dir + "/cap_points.yml", p, skip));
        };
    };
    // Here std is a variable holding the usual arguments, not the namespace; cases append their
    // extra options to it with +.
    const QStringList std{"calibrate", "%C", "--out", "%O", "--report", "%R"};
    // The text in the last column is what the user needs to find the fault: a file, a camera, an
    // option or a point. For the x of 5000 set at index 0 that is Point_1, as points are counted
    // from 1 in messages.
    const Case cases[] = {
        {"missing picture", remove("cap_f.jpg"), std, "cap_f.jpg"},
        {"picture that is no picture", replace("cap_l.jpg", "not a jpeg at all"), std, "cap_l.jpg"},
        {"refused parameter file",
         replace("cap.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<VehicleSize>\n  280 660"), std,
         "cap.xml"},
        {"malformed points file", replace("cap_points.yml", "%YAML:1.0\n---\nleft: [ 1, 2,\n"), std,
         "cap_points.yml"},
        {"points file without the back camera", editPoints([](double[4][8][2]) {}, 3), std, "back"},
        {"point outside the picture", editPoints([](double p[4][8][2]) { p[0][0][0] = 5000; }), std,
         "Point_1"},
        {"no points file", remove("cap_points.yml"), std, "cap_points.yml"},
        {"output is a file", nullptr, {"calibrate", "%C", "--out", "%C/cap.xml", "--report", "%R"}, "--out"},
        {"output below a file", nullptr, {"calibrate", "%C", "--out", "%C/cap.xml/sub", "--report", "%R"},
         "--out"},
        {"report into a missing folder", nullptr,
         {"calibrate", "%C", "--out", "%O", "--report", "%O/../no/such/r.json"}, "--report"},
        {"zero vehicle width", nullptr, std + QStringList{"--vehicle", "0", "480"}, "--vehicle"},
        {"unknown unit", nullptr, std + QStringList{"--unit", "mm"}, "--unit"},
        {"unknown option", nullptr, std + QStringList{"--frobnicate"}, "--frobnicate"},
        {"no --out", nullptr, {"calibrate", "%C"}, "--out"},
        {"no such capture folder", nullptr, {"calibrate", "%C/nothing", "--out", "%O"}, "nothing"},
        {"no such capture name", nullptr, std + QStringList{"--capture", "other"}, "other"},
        {"two captures, none chosen",
         [](const QString& dir) { ASSERT_TRUE(copyCapture(dir, "cap", dir, "cap2")); }, std, "--capture"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        // The copy is renamed to cap, which is why the file names in the table start with cap
        // although the source is std.
        const auto [capture, out, reportPath] = nextCase("std", "cap");
        ASSERT_FALSE(capture.isEmpty());
        if (t.prepare)
            t.prepare(capture);
        QStringList args;
        // Taken by value because replace works in place and the case table is const. The report
        // path %O/../no/such/r.json thus points beside the output folder, into a folder that does
        // not exist.
        for (QString a : t.args)
            args << a.replace("%C", capture).replace("%O", out).replace("%R", reportPath);

        const CliRun run = runCli(args);
        // Refused input gives 2, never the 1 of a rejected camera, so a calling script can tell a
        // bad calibration from one that did not take place.
        EXPECT_EQ(run.exitCode, 2);
        ASSERT_EQ(run.errLines().size(), 1) << run.err.toStdString();
        EXPECT_TRUE(run.errLines().first().contains(t.named)) << run.err.toStdString();
        EXPECT_TRUE(resultFolders(out).isEmpty());
        // Some cases point --out into the capture folder, so that folder is searched for results
        // as well.
        EXPECT_TRUE(resultFolders(capture).isEmpty());
        EXPECT_FALSE(QFile::exists(reportPath));
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

// Help is a success: it goes to stdout with exit code 0. A new option should be added to this list
// together with its help text.
TEST(CommandLine, HelpListsEveryOptionAndTheProgramNeedsNoDisplay)
{
    const CliRun run = runCli({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* option : {"calibrate", "batch", "--capture", "--points", "--detect", "--lens", "--vehicle",
                               "--mark", "--unit", "--out", "--report", "--jobs", "--balance", "--help"})
        EXPECT_TRUE(run.out.contains(option)) << option;
    // Runs on machines without a display: no GUI library is linked in.
    const QByteArray program = readAll(SVCALIB_CLI_PATH);
    // Without this check an unreadable program file would pass the two tests for absent names
    // below.
    ASSERT_FALSE(program.isEmpty());
    EXPECT_FALSE(program.contains("libQt5Gui.so"));
    EXPECT_FALSE(program.contains("libQt5Widgets.so"));
    // The names of linked shared libraries stand as plain text in the executable. Finding the Core
    // library shows that the search works on this build; in a static one the absence of the GUI
    // names would prove nothing.
    EXPECT_TRUE(program.contains("libQt5Core.so"));
}

} // namespace
