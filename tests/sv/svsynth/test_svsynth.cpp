// svsynth: the capture it writes, and that its pictures show the marks exactly
// where its points file says.
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include "sv_api.h"
#include "rotation_error.h"
#include "svsynth_run.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs svsynth into temporary folders and checks its exit code, its output and the files it
// leaves: four pictures, a parameter file and a points file. Two captures made with the default
// options are shared between tests; every other test makes its own folder. Parameter files are
// read back through the SV_ library, which holds one current set of parameters, so tests copy
// values out before the next load replaces them. Both name arrays are indexed by camera number, as
// are the points ReadPoints returns.
const char* const g_apcNodes[SV_CAMERA_NUM] = {"left", "right", "front", "back"};
const char* const g_apcSuffix[SV_CAMERA_NUM] = {"_l.jpg", "_r.jpg", "_f.jpg", "_b.jpg"};

// The tags "default" and "points" belong to the shared captures, which later tests still read, so
// a new test needs a tag of its own.
std::string FreshDir(const std::string& strTag)
{
    return FreshTempDir("sv_svsynth_" + strTag);
}

// A camera whose node is missing or has the wrong shape is reported here and comes back as an
// empty vector.
std::array<std::vector<cv::Point2f>, SV_CAMERA_NUM> ReadPoints(const std::string& strPath)
{
    std::array<std::vector<cv::Point2f>, SV_CAMERA_NUM> aPoints;
    cv::FileStorage fs(strPath, cv::FileStorage::READ);
    EXPECT_TRUE(fs.isOpened()) << strPath;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        cv::Mat m;
        fs[g_apcNodes[ch]] >> m;
        EXPECT_EQ(8, m.rows) << g_apcNodes[ch];
        EXPECT_EQ(1, m.cols) << g_apcNodes[ch];
        EXPECT_EQ(CV_32FC2, m.type()) << g_apcNodes[ch];
        // EXPECT does not stop the function, so the type is tested again before the iterators read
        // each element as two floats.
        if (m.rows == 8 && m.type() == CV_32FC2)
            aPoints[ch].assign(m.begin<cv::Point2f>(), m.end<cv::Point2f>());
    }
    return aPoints;
}

// The default capture, rendered once for the program.
const std::string& DefaultCapture()
{
    // The lambda runs on the first call only, so a failed run is reported in whichever test asks
    // first, and later callers still get the folder name.
    static const std::string s_strDir = [] {
        const std::string dir = FreshDir("default");
        std::string strOut;
        EXPECT_EQ(0, RunSvsynth("--out '" + dir + "'", dir, &strOut));
        // With the built-in cameras every camera sees all its mark corners.
        EXPECT_EQ(std::string::npos, strOut.find("warning")) << strOut;
        return dir;
    }();
    return s_strDir;
}

// The default truth's points alone (no pictures), for comparisons.
const std::string& DefaultPointsOnly()
{
    static const std::string s_strDir = [] {
        const std::string dir = FreshDir("points");
        EXPECT_EQ(0, RunSvsynth("--out '" + dir + "' --no-pictures", dir));
        return dir;
    }();
    return s_strDir;
}

TEST(SvsynthTest, WritesPicturesParametersAndPoints)
{
    const std::string& dir = DefaultCapture();
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        // imread gives an empty image for a file it cannot read, so the size checks also fail when
        // a picture is missing.
        const cv::Mat image = cv::imread(dir + "/synth" + g_apcSuffix[ch]);
        EXPECT_EQ(1920, image.cols) << g_apcSuffix[ch];
        EXPECT_EQ(1080, image.rows) << g_apcSuffix[ch];
    }
    // The parameter file is the truth: the built-in defaults, loaded back.
    ASSERT_EQ(0, SV_LoadParamFromXml("/nonexistent/defaults.xml"));
    // Copied out now, because loading synth.xml below replaces the library's current parameters.
    SV_CAMERA_PARAM_S astDefaults[SV_CAMERA_NUM];
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        SV_GetCameraParam(&ch, &astDefaults[ch]);
    ASSERT_EQ(0, SV_LoadParamFromXml((dir + "/synth.xml").c_str()));
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SV_CAMERA_PARAM_S p;
        SV_GetCameraParam(&ch, &p);
        // EXPECT_DOUBLE_EQ allows only 4 units in the last place, so the XML must keep practically
        // every digit of a double.
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(astDefaults[ch].Rotate[i], p.Rotate[i]);
            EXPECT_DOUBLE_EQ(astDefaults[ch].Translate[i], p.Translate[i]);
        }
        EXPECT_DOUBLE_EQ(astDefaults[ch].K[0], p.K[0]);
    }
    int as32Vehicle[2];
    SV_GetVehicleSize(as32Vehicle);
    EXPECT_EQ(280, as32Vehicle[0]);
    EXPECT_EQ(660, as32Vehicle[1]);
    SV_ReleaseSvmParam();
    for (const auto& vecPoints : ReadPoints(dir + "/synth_points.yml"))
        for (const cv::Point2f& p : vecPoints) {
            // The last column of a 1920 pixel wide picture is 1919 and the last row of 1080 is
            // 1079, so each point must lie strictly inside the border pixels.
            EXPECT_GT(p.x, 0.f);
            EXPECT_LT(p.x, 1919.f);
            EXPECT_GT(p.y, 0.f);
            EXPECT_LT(p.y, 1079.f);
        }
}

// Each true point is a corner of a black mark in the picture: a sub-pixel corner
// search started 2 pixels off converges back onto it. p5 and p6 touch the dark
// vehicle corner diagonally (a cross-shaped corner): measured within 0.06 pixel.
// The others are plain corners of a square whose edges the fisheye bends, where
// the search itself is biased: measured 0.1 to 0.42 pixel.
TEST(SvsynthTest, PicturesShowTheMarkCornersAtTheTruePoints)
{
    const std::string& dir = DefaultCapture();
    const auto aPoints = ReadPoints(dir + "/synth_points.yml");
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        cv::Mat grey;
        cv::cvtColor(cv::imread(dir + "/synth" + g_apcSuffix[ch]), grey, cv::COLOR_BGR2GRAY);
        ASSERT_FALSE(grey.empty());
        for (size_t i = 0; i < aPoints[ch].size(); ++i) {
            SCOPED_TRACE(std::string(g_apcNodes[ch]) + " p" + std::to_string(i));
            // The start is 2 pixels off on both axes, 2.83 in all, so a search that stays where it
            // began misses either limit below.
            std::vector<cv::Point2f> vecStart = {aPoints[ch][i] + cv::Point2f(2.f, -2.f)};
            // The size is half the window: 5 means 11 x 11 pixels, which still contains the true
            // corner. (-1, -1) means no dead zone in the middle.
            cv::cornerSubPix(
                grey, vecStart, cv::Size(5, 5), cv::Size(-1, -1),
                cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 0.001));
            // The limits 0.1 and 0.5 leave some room above the measured 0.06 and 0.42.
            const bool bXCorner = i == 5 || i == 6;
            EXPECT_LT(cv::norm(vecStart[0] - aPoints[ch][i]), bXCorner ? 0.1 : 0.5);
        }
    }
}

TEST(SvsynthTest, CurrentFileReplacesTheTruthButNotThePoints)
{
    const std::string dir = FreshDir("current");
    // A path that does not exist still returns 0 and leaves the built-in defaults loaded.
    ASSERT_EQ(0, SV_LoadParamFromXml("/nonexistent/defaults.xml"));
    int s32Front = SV_ENUM_CAMERA_FRONT;
    SV_CAMERA_PARAM_S p;
    SV_GetCameraParam(&s32Front, &p);
    // Only the front camera changes, so the written file differs from the truth in a known place.
    p.Rotate[0] += 0.03;
    SV_SetCameraParam(&s32Front, &p);
    ASSERT_EQ(0, SV_SaveParamToXml((dir + "/current.xml").c_str()));
    ASSERT_EQ(0, RunSvsynth("--out '" + dir + "' --name cap --no-pictures --current '" + dir +
                             "/current.xml'",
                         dir));
    ASSERT_EQ(0, SV_LoadParamFromXml((dir + "/cap.xml").c_str()));
    SV_CAMERA_PARAM_S q;
    SV_GetCameraParam(&s32Front, &q);
    // If cap.xml were missing, the load would give the defaults, and the added 0.03 would make
    // this fail.
    EXPECT_DOUBLE_EQ(p.Rotate[0], q.Rotate[0]);
    SV_ReleaseSvmParam();
    // Compared exactly, float by float: points computed with the changed front camera would
    // differ.
    EXPECT_EQ(ReadPoints(DefaultPointsOnly() + "/synth_points.yml"),
              ReadPoints(dir + "/cap_points.yml"));
    EXPECT_FALSE(fs::exists(dir + "/cap_f.jpg"));
}

// The near inner corners p5 and p6 are the vehicle's corners whatever the mark
// size; the outer ones move with it.
TEST(SvsynthTest, MarkSizeMovesOnlyTheOuterCorners)
{
    const std::string dir = FreshDir("mark");
    ASSERT_EQ(0, RunSvsynth("--out '" + dir + "' --no-pictures --mark 80", dir));
    const auto aSmall = ReadPoints(dir + "/synth_points.yml");
    const auto aDefault = ReadPoints(DefaultPointsOnly() + "/synth_points.yml");
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SCOPED_TRACE(g_apcNodes[ch]);
        // Exact equality holds because the same ground point goes through the same camera in both
        // runs.
        EXPECT_EQ(aDefault[ch][5], aSmall[ch][5]);
        EXPECT_EQ(aDefault[ch][6], aSmall[ch][6]);
        EXPECT_GT(cv::norm(aDefault[ch][0] - aSmall[ch][0]), 5.0);
        EXPECT_GT(cv::norm(aDefault[ch][4] - aSmall[ch][4]), 5.0);
    }
}

TEST(SvsynthTest, HelpAndBadArguments)
{
    const std::string dir = FreshDir("args");
    std::string strOut;
    EXPECT_EQ(0, RunSvsynth("--help", dir, &strOut));
    // Position 0 means the usage text comes first, with nothing printed before it.
    EXPECT_EQ(0u, strOut.find("usage: svsynth --out DIR")) << strOut;
    // In turn: no arguments, no --out, a mark that is no number, one vehicle size instead of two,
    // an unknown option, an unknown --edge-boards value, and a missing --params file, which
    // svsynth must refuse although the library's own load accepts such a path.
    for (const char* pcArgs :
         {"", "--name x", "--out /tmp/x --mark abc", "--out /tmp/x --vehicle 10",
          "--out /tmp/x --bogus", "--out /tmp/x --edge-boards some",
          "--out /tmp/x --params /nonexistent/p.xml"})
        EXPECT_NE(0, RunSvsynth(pcArgs, dir)) << pcArgs;
}

} // namespace

namespace {

TEST(SvsynthTest, MisalignTurnsEveryCameraOfTheWrittenFile)
{
    const std::string dir = FreshDir("misalign");
    ASSERT_EQ(0, RunSvsynth("--out '" + dir + "' --no-pictures --misalign 2 --truth '" + dir +
                             "/truth.xml' --points '" + dir + "/p.yml'",
                         dir));
    // --points moves the points file rather than writing a second one.
    EXPECT_TRUE(fs::exists(dir + "/p.yml"));
    EXPECT_FALSE(fs::exists(dir + "/synth_points.yml"));
    SV_CAMERA_PARAM_S astTruth[SV_CAMERA_NUM], astDefaults[SV_CAMERA_NUM];
    ASSERT_EQ(0, SV_LoadParamFromXml("/nonexistent/defaults.xml"));
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        SV_GetCameraParam(&ch, &astDefaults[ch]);
    ASSERT_EQ(0, SV_LoadParamFromXml((dir + "/truth.xml").c_str()));
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        SV_GetCameraParam(&ch, &astTruth[ch]);
    ASSERT_EQ(0, SV_LoadParamFromXml((dir + "/synth.xml").c_str()));
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SV_CAMERA_PARAM_S p;
        SV_GetCameraParam(&ch, &p);
        // The truth file must still hold the unturned default cameras; only synth.xml carries the
        // misalignment.
        EXPECT_LT(RotationDistanceDeg(astDefaults[ch].Rotate, astTruth[ch].Rotate), 1e-9) << ch;
        // The distance is one angle between two orientations, so it is 2 degrees whichever axis a
        // camera was turned about.
        EXPECT_NEAR(2.0, RotationDistanceDeg(astTruth[ch].Rotate, p.Rotate), 1e-6) << ch;
        EXPECT_DOUBLE_EQ(astTruth[ch].Translate[1], p.Translate[1]) << ch;
    }
    SV_ReleaseSvmParam();
}

} // namespace
