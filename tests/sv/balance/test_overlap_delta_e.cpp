// The overlap colour measure: the mean colour of each corner's ground square as
// each of its two cameras sees it, compared in CIE L*a*b* (Delta E 1976). The
// expectations come from the test's own L*a*b* and square sampling.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <opencv2/calib3d.hpp>

#include "balance_check.h"
#include "balance_support.h"
#include "sv_api.h"

namespace {

// The figure converts with cv::cvtColor's float BGR -> L*a*b*, which rounds a*
// and b* to 1/64 and interpolates its curves: 0.14 from the CIE formulas for
// the median colour, 0.3 for the 99th percentile (measured over 100000 random
// colours); ground colours stay within 0.3 of Delta E.
const double kLabTolerance = 0.3;

const BalanceCapture& Capture()
{
    static BalanceCapture s_stCapture;
    static bool s_bMade = false;
    if (!s_bMade) {
        s_bMade = true;
        MakeBalanceCapture("measure", "--size 800 600 --vehicle 300 480 --mark 60 --realistic --seed 7",
                           300, 480, &s_stCapture);
    }
    return s_stCapture;
}

void Pointers(const cv::Mat astPictures[SV_CAMERA_NUM], const cv::Mat* apst[SV_CAMERA_NUM])
{
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        apst[ch] = astPictures[ch].empty() ? nullptr : &astPictures[ch];
}

// One colour per camera: each corner's Delta E is that of its cameras' colours,
// before and after gains (value x gain, rounded, clipped: the white camera's
// red clips).
TEST(OverlapDeltaE, PlainPicturesGiveTheirColoursDistance)
{
    ASSERT_FALSE(Capture().astPictures[0].empty());
    const double aaf64Colour[SV_CAMERA_NUM][3] = {{60, 120, 180}, {200, 90, 40}, {250, 250, 250}, {15, 30, 20}};
    cv::Mat astPictures[SV_CAMERA_NUM];
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        astPictures[ch] = cv::Mat(Capture().astPictures[ch].size(), CV_8UC3,
                                  cv::Scalar(aaf64Colour[ch][0], aaf64Colour[ch][1], aaf64Colour[ch][2]));
    const cv::Mat* apst[SV_CAMERA_NUM];
    Pointers(astPictures, apst);
    SV_BALANCE_S stBalance;
    const double aaf64Gain[SV_CAMERA_NUM][3] = {{1.1, 0.9, 1.0}, {0.7, 1.3, 2.0}, {0.95, 1.0, 1.2}, {3.0, 2.5, 2.0}};
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        for (int k = 0; k < 3; ++k)
            stBalance.af64Gain[ch][k] = aaf64Gain[ch][k];
    for (const SV_BALANCE_S* pst : {static_cast<const SV_BALANCE_S*>(nullptr), static_cast<const SV_BALANCE_S*>(&stBalance)}) {
        SCOPED_TRACE(pst == nullptr ? "as decoded" : "balanced");
        double af64DeltaE[SV_BALANCE_CORNER_NUM];
        ASSERT_EQ(0, SV_OverlapDeltaE(Capture().astTruth, apst, Capture().as32Vehicle, 140.0, pst,
                                      af64DeltaE));
        for (int corner = 0; corner < SV_BALANCE_CORNER_NUM; ++corner) {
            double aaBgr[2][3];
            for (int j = 0; j < 2; ++j) {
                const int ch = CornerCamera(corner, j);
                for (int k = 0; k < 3; ++k)
                    aaBgr[j][k] = pst == nullptr
                                      ? aaf64Colour[ch][k]
                                      : std::min(255.0, std::floor(aaf64Colour[ch][k] * aaf64Gain[ch][k] + 0.5));
            }
            EXPECT_NEAR(DeltaE76(aaBgr[0], aaBgr[1]), af64DeltaE[corner], kLabTolerance) << "corner " << corner;
        }
    }
}

// Camera pictures: the figure is the distance of the two means over the points
// each camera sees, with and without gains.
TEST(OverlapDeltaE, MatchesTheMeansOfTheSquareAsEachCameraSeesIt)
{
    ASSERT_FALSE(Capture().astPictures[0].empty());
    double aaf64Gain[SV_CAMERA_NUM][3];
    DrawGains(3, 0.3, aaf64Gain);
    cv::Mat astPictures[SV_CAMERA_NUM], astBalanced[SV_CAMERA_NUM];
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        astPictures[ch] = Capture().astPictures[ch];
        astBalanced[ch] = ScaledPicture(astPictures[ch], aaf64Gain[ch]);
    }
    SV_BALANCE_S stBalance;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        for (int k = 0; k < 3; ++k)
            stBalance.af64Gain[ch][k] = aaf64Gain[ch][k];
    const cv::Mat* apst[SV_CAMERA_NUM];
    Pointers(astPictures, apst);
    double af64Plain[SV_BALANCE_CORNER_NUM], af64Balanced[SV_BALANCE_CORNER_NUM];
    ASSERT_EQ(0, SV_OverlapDeltaE(Capture().astTruth, apst, Capture().as32Vehicle, 140.0, nullptr, af64Plain));
    ASSERT_EQ(0, SV_OverlapDeltaE(Capture().astTruth, apst, Capture().as32Vehicle, 140.0, &stBalance,
                                  af64Balanced));
    for (int corner = 0; corner < SV_BALANCE_CORNER_NUM; ++corner) {
        SCOPED_TRACE("corner " + std::to_string(corner));
        const double f64Plain = CornerDeltaE(Capture().astTruth, astPictures, Capture().as32Vehicle, corner, 140.0);
        const double f64Balanced =
            CornerDeltaE(Capture().astTruth, astBalanced, Capture().as32Vehicle, corner, 140.0);
        EXPECT_NEAR(f64Plain, af64Plain[corner], kLabTolerance);
        EXPECT_NEAR(f64Balanced, af64Balanced[corner], kLabTolerance);
        EXPECT_GT(std::fabs(f64Plain - f64Balanced), 1.0); // the gains change the figure
    }
}

// A camera that sees part of a square: its mean is over what it sees (a plain
// picture keeps its colour). A camera without picture, or one that sees none of
// the squares, leaves its corners unmeasured.
TEST(OverlapDeltaE, PointsACameraDoesNotSeeAreLeftOut)
{
    ASSERT_FALSE(Capture().astPictures[0].empty());
    const BalanceCapture& cap = Capture();
    SV_CAMERA_PARAM_S astCams[SV_CAMERA_NUM];
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        astCams[ch] = cap.astTruth[ch];
    // The left camera's principal point moved so that the middle of the
    // front-left square lands on its picture's right edge.
    const int ch = SV_ENUM_CAMERA_LEFT;
    cv::Mat astPictures[SV_CAMERA_NUM];
    for (int c = 0; c < SV_CAMERA_NUM; ++c)
        astPictures[c] = cv::Mat(cap.astPictures[c].size(), CV_8UC3, cv::Scalar(40.0 + 50 * c, 100, 160));
    double x, y, u, v;
    SquarePoint(0, cap.as32Vehicle, 140.0, 1, 0, 0, &x, &y); // the middle of a 1 x 1 grid
    ASSERT_EQ(0, SV_ProjectGroundPoint(&astCams[ch], ch, cap.as32Vehicle, x, y, &u, &v));
    astCams[ch].K[2] += astPictures[ch].cols - u;
    double af64Mean[3];
    const int s32Seen = SquareMean(astCams[ch], ch, astPictures[ch], cap.as32Vehicle, 0, 140.0, 140, af64Mean);
    ASSERT_GT(s32Seen, 2000);
    ASSERT_LT(s32Seen, 17600);
    const cv::Mat* apst[SV_CAMERA_NUM];
    Pointers(astPictures, apst);
    double af64DeltaE[SV_BALANCE_CORNER_NUM];
    SV_OverlapDeltaE(astCams, apst, cap.as32Vehicle, 140.0, nullptr, af64DeltaE);
    const double af64Left[3] = {40, 100, 160}, af64Front[3] = {140, 100, 160};
    EXPECT_NEAR(DeltaE76(af64Left, af64Front), af64DeltaE[0], kLabTolerance);

    // No front picture: both front corners unmeasured, the others measured.
    apst[SV_ENUM_CAMERA_FRONT] = nullptr;
    EXPECT_EQ(-1, SV_OverlapDeltaE(cap.astTruth, apst, cap.as32Vehicle, 140.0, nullptr, af64DeltaE));
    EXPECT_TRUE(std::isnan(af64DeltaE[0]) && std::isnan(af64DeltaE[1]));
    EXPECT_FALSE(std::isnan(af64DeltaE[2]) || std::isnan(af64DeltaE[3]));

    // The back camera turned in place to look at the sky sees neither rear square.
    Pointers(astPictures, apst);
    for (int c = 0; c < SV_CAMERA_NUM; ++c)
        astCams[c] = cap.astTruth[c];
    SV_CAMERA_PARAM_S& back = astCams[SV_ENUM_CAMERA_BACK];
    const cv::Matx33d F(1, 0, 0, 0, -1, 0, 0, 0, -1);
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(back.Rotate), R);
    cv::Vec3d r;
    cv::Rodrigues(cv::Matx33d(F * R), r);
    const cv::Vec3d t = F * cv::Vec3d(back.Translate);
    for (int i = 0; i < 3; ++i) {
        back.Rotate[i] = r[i];
        back.Translate[i] = t[i];
    }
    EXPECT_EQ(-1, SV_OverlapDeltaE(astCams, apst, cap.as32Vehicle, 140.0, nullptr, af64DeltaE));
    EXPECT_TRUE(std::isnan(af64DeltaE[2]) && std::isnan(af64DeltaE[3]));
    EXPECT_FALSE(std::isnan(af64DeltaE[0]) || std::isnan(af64DeltaE[1]));
}

} // namespace
