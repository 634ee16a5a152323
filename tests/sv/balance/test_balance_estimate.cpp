// The balance estimate against the truth: svsynth captures whose cameras each
// got their own exposure and tint (per-channel gains t, applied before sensor
// noise and JPEG, clipped at 255), so that the balance that undoes them is 1 / t
// up to one common factor per colour channel.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <string>

#include <opencv2/imgproc.hpp>

#include "balance_check.h"
#include "balance_support.h"
#include "sv_api.h"

namespace {

struct CaptureCase {
    const char* pcName;
    const char* pcArgs; // svsynth arguments besides --vehicle
    int s32W, s32L;
    bool bFileCameras; // estimate with the capture's parameter file instead of the truth
};

// Picture sizes and aspect ratios, vehicle and mark sizes, lens distortion, a
// plain rear camera, a checkered cloth, camera-like pictures (blur, noise, JPEG,
// uneven light, grain), and cameras a degree off the pictures; exposures 0.8 to
// 1.2 and tints of 7 %. No vignetting: it darkens each camera's view of a corner
// by its own amount, which per-camera gains take in (with svsynth's
// --vignetting 0.35 the recovered gains were 4 to 6.5 % off 1 / t while the
// corners still matched within Delta E 1.6).
const CaptureCase g_astCases[] = {
    {"plain", "--size 960 540 --realistic --vignetting 0 --random-gains 0.2 --seed 3", 280, 660, false},
    {"vga", "--size 640 480 --mark 80 --rear unmirrored --distortion 0.05 -0.01 0.002 -0.0003 "
            "--realistic --vignetting 0 --random-gains 0.2 --seed 4",
     183, 452, false},
    {"wide", "--size 1024 576 --mark 60 --distortion -0.02 0.006 -0.01 0.002 --realistic "
             "--vignetting 0 --random-gains 0.2 --seed 5",
     440, 680, false},
    {"checker", "--size 960 640 --mark 40 --cloth checker --realistic --vignetting 0 --random-gains 0.2 "
                "--seed 6",
     440, 680, false},
    {"file_1deg_off", "--size 960 640 --mark 40 --misalign 1 --realistic --vignetting 0 --random-gains 0.2 "
                      "--seed 7",
     440, 680, true},
};

const BalanceCapture& Capture(const CaptureCase& c)
{
    static std::map<std::string, BalanceCapture> s_mapCaptures;
    auto it = s_mapCaptures.find(c.pcName);
    if (it == s_mapCaptures.end()) {
        BalanceCapture stCapture;
        const std::string strArgs =
            std::string(c.pcArgs) + " --vehicle " + std::to_string(c.s32W) + " " + std::to_string(c.s32L);
        MakeBalanceCapture(c.pcName, strArgs, c.s32W, c.s32L, &stCapture);
        it = s_mapCaptures.emplace(c.pcName, stCapture).first;
    }
    return it->second;
}

const CaptureCase& Case(const char* pcName)
{
    for (const CaptureCase& c : g_astCases)
        if (std::string(c.pcName) == pcName)
            return c;
    return g_astCases[0];
}

const SV_CAMERA_PARAM_S* Cameras(const CaptureCase& c)
{
    return c.bFileCameras ? Capture(c).astFile : Capture(c).astTruth;
}

SV_BALANCE_S Estimate(const CaptureCase& c, const cv::Mat astPictures[SV_CAMERA_NUM],
                      int32_t as32Cells[SV_BALANCE_CORNER_NUM])
{
    const cv::Mat* apst[SV_CAMERA_NUM];
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        apst[ch] = astPictures[ch].empty() ? nullptr : &astPictures[ch];
    SV_BALANCE_S stBalance;
    EXPECT_EQ(0, SV_EstimateBalance(Cameras(c), apst, Capture(c).as32Vehicle, SV_BALANCE_SQUARE_CM,
                                    &stBalance, as32Cells));
    return stBalance;
}

SV_BALANCE_S Undo(const double aaf64Gains[SV_CAMERA_NUM][3])
{
    SV_BALANCE_S stUndo;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        for (int k = 0; k < 3; ++k)
            stUndo.af64Gain[ch][k] = 1.0 / aaf64Gains[ch][k];
    return stUndo;
}

double WorstCornerDeltaE(const CaptureCase& c, const cv::Mat astPictures[SV_CAMERA_NUM],
                         const SV_BALANCE_S& stBalance)
{
    cv::Mat astBalanced[SV_CAMERA_NUM];
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        astBalanced[ch] = ScaledPicture(astPictures[ch], stBalance.af64Gain[ch]);
    double f64Worst = 0.0;
    for (int corner = 0; corner < SV_BALANCE_CORNER_NUM; ++corner)
        f64Worst = std::max(f64Worst, CornerDeltaE(Cameras(c), astBalanced, Capture(c).as32Vehicle,
                                                   corner, SV_BALANCE_SQUARE_CM));
    return f64Worst;
}

// Recovered within 2 %, every corner used, the overall brightness kept
// (geometric mean 1 per channel).
TEST(BalanceEstimate, RecoversTheCamerasGainsWithinTwoPercent)
{
    for (const CaptureCase& c : g_astCases) {
        SCOPED_TRACE(c.pcName);
        const BalanceCapture& cap = Capture(c);
        if (cap.astPictures[0].empty())
            continue; // the failure is reported already
        int32_t as32Cells[SV_BALANCE_CORNER_NUM];
        const SV_BALANCE_S stBalance = Estimate(c, cap.astPictures, as32Cells);
        const double f64Error = WorstGainError(stBalance, cap.aaf64Gains);
        EXPECT_LE(f64Error, 0.02);
        for (int corner = 0; corner < SV_BALANCE_CORNER_NUM; ++corner)
            EXPECT_GT(as32Cells[corner], 28 * 28 / 4) << "corner " << corner;
        for (int k = 0; k < 3; ++k) {
            double f64Log = 0.0;
            for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
                f64Log += std::log(stBalance.af64Gain[ch][k]);
            EXPECT_NEAR(0.0, f64Log, 1e-9) << "channel " << k;
        }
        std::cout << c.pcName << ": gains within " << 100.0 * f64Error << " % of 1 / t, corners "
                  << WorstCornerDeltaE(c, cap.astPictures, Undo(cap.aaf64Gains)) << " apart with 1 / t, "
                  << WorstCornerDeltaE(c, cap.astPictures, stBalance) << " balanced" << std::endl;
    }
}

// Boxes standing in three overlaps, each seen by one camera only (a red one, a
// white one, a black one, each on 16 % of its square): the ground around them
// still gives the gains within 2 %.
TEST(BalanceEstimate, ObjectsStandingInTheOverlapsAreLeftOut)
{
    const CaptureCase& c = Case("plain");
    const BalanceCapture& cap = Capture(c);
    ASSERT_FALSE(cap.astPictures[0].empty());
    cv::Mat astPictures[SV_CAMERA_NUM];
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        astPictures[ch] = cap.astPictures[ch].clone();
    struct Box {
        int s32Ch, s32Corner;
        double af64Box[4];
        cv::Vec3b stColour;
    };
    const Box astBoxes[] = {{SV_ENUM_CAMERA_LEFT, 0, {0.1, 0.2, 0.5, 0.6}, cv::Vec3b(40, 40, 200)},
                            {SV_ENUM_CAMERA_FRONT, 1, {0.4, 0.3, 0.8, 0.7}, cv::Vec3b(245, 245, 245)},
                            {SV_ENUM_CAMERA_BACK, 3, {0.5, 0.1, 0.9, 0.5}, cv::Vec3b(30, 30, 30)}};
    for (const Box& b : astBoxes)
        PaintObject(cap.astTruth[b.s32Ch], b.s32Ch, cap.as32Vehicle, b.s32Corner, SV_BALANCE_SQUARE_CM,
                    b.af64Box, b.stColour, &astPictures[b.s32Ch]);
    // The boxes are there: the corners' colours differ by more than the gains make.
    EXPECT_GT(WorstCornerDeltaE(c, astPictures, Undo(cap.aaf64Gains)), 10.0);

    const SV_BALANCE_S stBalance = Estimate(c, astPictures, nullptr);
    EXPECT_LE(WorstGainError(stBalance, cap.aaf64Gains), 0.02);
}

// Exposures 0.7 to 1.5 clip the white of the checkered cloth in the brighter
// cameras. Gains that undo the exposures would show that clipped white grey
// beside the other camera's white; the balance matches the corners as they are
// shown instead, and so strays from 1 / t (9.3 % here), still following the
// exposures.
TEST(BalanceEstimate, ClippedPicturesMatchAsShown)
{
    const CaptureCase c = {"clipped",
                           "--size 960 640 --mark 40 --cloth checker --realistic --vignetting 0 "
                           "--gains left 0.7 0.75 0.72 --gains right 0.85 0.8 0.8 --gains front 1.45 1.35 1.4 "
                           "--gains back 1.5 1.45 1.5",
                           440, 680, false};
    const BalanceCapture& cap = Capture(c);
    ASSERT_FALSE(cap.astPictures[0].empty());
    const double f64Undone = WorstCornerDeltaE(c, cap.astPictures, Undo(cap.aaf64Gains));
    const SV_BALANCE_S stBalance = Estimate(c, cap.astPictures, nullptr);
    const double f64Balanced = WorstCornerDeltaE(c, cap.astPictures, stBalance);
    const double f64Error = WorstGainError(stBalance, cap.aaf64Gains);
    std::cout << "clipped: corners " << f64Undone << " apart with 1 / t, " << f64Balanced
              << " balanced; gains within " << 100.0 * f64Error << " % of 1 / t" << std::endl;
    EXPECT_GT(f64Undone, 4.0);
    EXPECT_LE(f64Balanced, 2.5);
    EXPECT_LE(f64Error, 0.12);
}

// Without the front picture the front corners are not used; the other three
// cameras are still balanced through the rear corners and the front keeps 1.0.
TEST(BalanceEstimate, ACameraWithoutPictureKeepsGainOne)
{
    const CaptureCase& c = Case("vga");
    const BalanceCapture& cap = Capture(c);
    ASSERT_FALSE(cap.astPictures[0].empty());
    cv::Mat astPictures[SV_CAMERA_NUM];
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        astPictures[ch] = cap.astPictures[ch];
    astPictures[SV_ENUM_CAMERA_FRONT] = cv::Mat();
    int32_t as32Cells[SV_BALANCE_CORNER_NUM];
    const SV_BALANCE_S stBalance = Estimate(c, astPictures, as32Cells);
    EXPECT_EQ(0, as32Cells[0]);
    EXPECT_EQ(0, as32Cells[1]);
    EXPECT_GT(as32Cells[2], 0);
    EXPECT_GT(as32Cells[3], 0);
    const int aLinked[3] = {SV_ENUM_CAMERA_LEFT, SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_BACK};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(1.0, stBalance.af64Gain[SV_ENUM_CAMERA_FRONT][k]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double f64Got = stBalance.af64Gain[aLinked[i]][k] / stBalance.af64Gain[aLinked[j]][k];
                const double f64Want = cap.aaf64Gains[aLinked[j]][k] / cap.aaf64Gains[aLinked[i]][k];
                EXPECT_NEAR(1.0, f64Got / f64Want, 0.02) << aLinked[i] << "/" << aLinked[j] << " channel " << k;
            }
    }
}

// One colour per camera, the same ground times each camera's gains, its blue 0
// everywhere: the gains come out as the colours' ratios, and a channel that is
// 0 in every picture keeps gain 1.
TEST(BalanceEstimate, PlainPicturesGiveTheirRatiosAndAnEmptyChannelKeepsOne)
{
    const CaptureCase& c = Case("vga");
    const BalanceCapture& cap = Capture(c);
    ASSERT_FALSE(cap.astPictures[0].empty());
    const double aaf64Gains[SV_CAMERA_NUM][3] = {{1.0, 0.8, 1.1}, {1.0, 1.2, 0.9}, {1.0, 1.05, 1.25}, {1.0, 0.9, 0.75}};
    cv::Mat astPictures[SV_CAMERA_NUM];
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        astPictures[ch] = cv::Mat(cap.astPictures[ch].size(), CV_8UC3,
                                  cv::Scalar(0, std::round(150 * aaf64Gains[ch][1]), std::round(160 * aaf64Gains[ch][2])));
    const SV_BALANCE_S stBalance = Estimate(c, astPictures, nullptr);
    EXPECT_LE(WorstGainError(stBalance, aaf64Gains), 0.01);
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        EXPECT_EQ(1.0, stBalance.af64Gain[ch][0]) << ch;
}

// Nothing to compare: no pictures, or pictures of another size than the cameras'.
TEST(BalanceEstimate, NoCommonGroundGivesNoBalance)
{
    const CaptureCase& c = Case("vga");
    const BalanceCapture& cap = Capture(c);
    ASSERT_FALSE(cap.astPictures[0].empty());
    cv::Mat astHalf[SV_CAMERA_NUM];
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        cv::resize(cap.astPictures[ch], astHalf[ch], cv::Size(), 0.5, 0.5);
    const cv::Mat* apstHalf[SV_CAMERA_NUM] = {&astHalf[0], &astHalf[1], &astHalf[2], &astHalf[3]};
    const cv::Mat* apstNone[SV_CAMERA_NUM] = {nullptr, nullptr, nullptr, nullptr};
    for (const cv::Mat* const* apst : {apstHalf, apstNone}) {
        SV_BALANCE_S stBalance;
        stBalance.af64Gain[0][0] = 7.0;
        int32_t as32Cells[SV_BALANCE_CORNER_NUM] = {9, 9, 9, 9};
        EXPECT_EQ(-1, SV_EstimateBalance(Cameras(c), apst, cap.as32Vehicle, SV_BALANCE_SQUARE_CM, &stBalance,
                                         as32Cells));
        for (int corner = 0; corner < SV_BALANCE_CORNER_NUM; ++corner)
            EXPECT_EQ(0, as32Cells[corner]);
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(1.0, stBalance.af64Gain[ch][k]);
    }
}

} // namespace
