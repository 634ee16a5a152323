// Eight-point method against ground truth: svsynth projects the true mark corners
// with known cameras; the engine must give those cameras back.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "calib_support.h"

namespace {

const char* const g_apcNames[SV_CAMERA_NUM] = {"left", "right", "front", "back"};

// The default truth, and a second one with other intrinsics and poses.
const SynthCapture& Truth(int s32Which)
{
    static SynthCapture s_stDefault, s_stOther;
    static bool s_bMade = false;
    if (!s_bMade) {
        s_bMade = true;
        EXPECT_TRUE(RunSvsynth("truth0", "--no-pictures", &s_stDefault));
        // Another camera set: square pixels, shifted centre, every pose turned and moved.
        LoadCameras("/nonexistent/defaults.xml");
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            SV_CAMERA_PARAM_S p;
            SV_GetCameraParam(&ch, &p);
            const double aK[9] = {530, 0, 948, 0, 530, 556, 0, 0, 1};
            std::copy(aK, aK + 9, p.K);
            p.Rotate[0] += 0.04;
            p.Rotate[1] -= 0.03;
            p.Rotate[2] += 0.05;
            p.Translate[0] += 0.03;
            p.Translate[1] -= 0.02;
            p.Translate[2] += 0.02 * (p.Translate[2] > 0 ? 1 : -1);
            SV_SetCameraParam(&ch, &p);
        }
        const std::string strXml = TempDir("truth1xml") + "/other.xml";
        SV_SaveParamToXml(strXml.c_str());
        EXPECT_TRUE(RunSvsynth("truth1", "--no-pictures --params '" + strXml + "'", &s_stOther));
    }
    return s32Which == 0 ? s_stDefault : s_stOther;
}

class U8PTruthTest : public ::testing::TestWithParam<int> {};

// Exact points (float precision) must give the cameras back almost exactly: the
// solve has 24 equations for 16 unknowns and no noise, so K within 0.01 pixel and
// the pose within 1e-5 (radians, normalised units) leave room only for rounding.
TEST_P(U8PTruthTest, ExactPointsReproduceKAndViewZeroPose)
{
    const SynthCapture& stTruth = Truth(GetParam());
    const Cameras aTruth = LoadCameras(stTruth.path(".xml"));
    LoadCameras("/nonexistent/defaults.xml"); // start from other values
    LoadPlainPictures({true, true, true, true});
    std::vector<SV_CALI_STATUS_S> vecStatus;
    ASSERT_EQ(0, CalibrateQuietly(U8PRequests(stTruth.aPoints, 120), 280, 660, &vecStatus));
    ASSERT_EQ(4u, vecStatus.size());
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SCOPED_TRACE(g_apcNames[ch]);
        EXPECT_EQ(SV_CALI_STATUS_OK, vecStatus[ch].s32Status);
        EXPECT_EQ(ch, vecStatus[ch].s32Ch);
        SV_CAMERA_PARAM_S p;
        SV_GetCameraParam(&ch, &p);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(aTruth[ch].K[i], p.K[i], 0.01) << "K[" << i << "]";
        for (double d : p.Distortion)
            EXPECT_EQ(0.0, d);
        EXPECT_LT(RotationDistance(aTruth[ch].Rotate, p.Rotate), 1e-5);
        EXPECT_LT(TranslationDistance(aTruth[ch].Translate, p.Translate), 1e-5);
        EXPECT_EQ(1920, p.ImageSize[0]);
        EXPECT_EQ(1080, p.ImageSize[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(TwoCameraSets, U8PTruthTest, ::testing::Values(0, 1));

// Click noise: sigma 0.3 pixel is what a careful user reaches with the enlarged
// view. Over 50 seeded trials the worst errors measured were 7.9 pixels in K,
// 0.014 rad in rotation and 0.016 in translation (six points per view make the
// solve sensitive); the bounds allow about twice that. A wrong ground point or
// view pairing moves the pose by far more (tenths of a radian).
TEST(U8PNoiseTest, SmallClickNoiseKeepsThePoseCloseToTruth)
{
    const SynthCapture& stTruth = Truth(0);
    const Cameras aTruth = LoadCameras(stTruth.path(".xml"));
    LoadPlainPictures({true, true, true, true});
    std::mt19937 rng(20261215u);
    std::normal_distribution<float> noise(0.f, 0.3f);
    for (int trial = 0; trial < 8; ++trial) {
        MarkPoints aNoisy = stTruth.aPoints;
        for (auto& cam : aNoisy)
            for (cv::Point2f& p : cam)
                p += cv::Point2f(noise(rng), noise(rng));
        LoadCameras("/nonexistent/defaults.xml");
        std::vector<SV_CALI_STATUS_S> vecStatus;
        ASSERT_EQ(0, CalibrateQuietly(U8PRequests(aNoisy, 120), 280, 660, &vecStatus));
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            SCOPED_TRACE(std::string(g_apcNames[ch]) + " trial " + std::to_string(trial));
            SV_CAMERA_PARAM_S p;
            SV_GetCameraParam(&ch, &p);
            for (int i : {0, 2, 4, 5})
                EXPECT_NEAR(aTruth[ch].K[i], p.K[i], 15.0) << "K[" << i << "]";
            EXPECT_LT(RotationDistance(aTruth[ch].Rotate, p.Rotate), 0.03);
            EXPECT_LT(TranslationDistance(aTruth[ch].Translate, p.Translate), 0.03);
        }
    }
}

std::string PointList(const std::vector<cv::Point2f>& vecPoints)
{
    std::ostringstream os;
    for (const cv::Point2f& p : vecPoints)
        os << "{" << p.x << "," << p.y << "}, ";
    return os.str();
}

// The line after the n-th occurrence of strTitle in the log.
std::string LineAfter(const std::string& strLog, const std::string& strTitle, int s32Nth)
{
    size_t pos = 0;
    for (int i = 0; i <= s32Nth; ++i) {
        pos = strLog.find(strTitle + "\n", pos);
        if (pos == std::string::npos)
            return "<missing>";
        pos += strTitle.size() + 1;
    }
    return strLog.substr(pos, strLog.find('\n', pos) - pos);
}

// A 280 x 660 vehicle with 120 marks: the ground points each camera is solved
// with, as logged (x, y of w0 w1 w2 w7 w6 w5); the back camera mirrors x.
TEST(U8PLogTest, GroundPointsAndViewsAsLogged)
{
    const SynthCapture& stTruth = Truth(0);
    LoadCameras("/nonexistent/defaults.xml");
    LoadPlainPictures({true, true, true, true});
    std::vector<SV_CALI_STATUS_S> vecStatus;
    std::string strLog;
    ASSERT_EQ(0,
              CalibrateQuietly(U8PRequests(stTruth.aPoints, 120), 280, 660, &vecStatus, &strLog));
    const std::string strSide = "{-1.36364,0.787879}, {-1,0.787879}, {1,0.787879}, "
                                "{-1.36364,0.424242}, {-1,0.424242}, {1,0.424242}, ";
    const std::string astrGround[SV_CAMERA_NUM] = {
        strSide, strSide,
        "{-0.787879,1.36364}, {-0.424242,1.36364}, {0.424242,1.36364}, {-0.787879,1}, "
        "{-0.424242,1}, {0.424242,1}, ",
        "{0.787879,1.36364}, {0.424242,1.36364}, {-0.424242,1.36364}, {0.787879,1}, "
        "{0.424242,1}, {-0.424242,1}, "};
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SCOPED_TRACE(g_apcNames[ch]);
        EXPECT_EQ(astrGround[ch], LineAfter(strLog, "word point:0", ch));
        EXPECT_EQ(astrGround[ch], LineAfter(strLog, "word point:1", ch));
        const auto& p = stTruth.aPoints[ch];
        EXPECT_EQ(PointList({p[0], p[1], p[2], p[7], p[6], p[5]}),
                  LineAfter(strLog, "image point:0", ch));
        EXPECT_EQ(PointList({p[3], p[2], p[1], p[4], p[5], p[6]}),
                  LineAfter(strLog, "image point:1", ch));
    }
    // Each camera's log ends with its rotation and no line end, so the next
    // camera's first block starts on the same line, and the log ends there.
    SV_CAMERA_PARAM_S front;
    int s32Front = SV_ENUM_CAMERA_FRONT;
    SV_GetCameraParam(&s32Front, &front);
    std::ostringstream os;
    os << "stCameraParam:\nR:" << front.Rotate[0] << ";" << front.Rotate[1] << ";"
       << front.Rotate[2] << "image point:0\n";
    EXPECT_NE(std::string::npos, strLog.find(os.str())) << strLog;
    const size_t lastR = strLog.rfind("\nR:");
    ASSERT_NE(std::string::npos, lastR);
    EXPECT_EQ(std::string::npos, strLog.find('\n', lastR + 1));
}

} // namespace
