// svsynth's per-camera exposure and tint: each camera's picture is the same
// capture's picture times its gains per colour channel, clipped at 255, with the
// sensor noise added after; the gains truth says what was applied.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sv_api.h"
#include "svsynth_run.h"

namespace {

const char* const g_apcNode[SV_CAMERA_NUM] = {"left", "right", "front", "back"};
const char* const g_apcSuffix[SV_CAMERA_NUM] = {"_l.jpg", "_r.jpg", "_f.jpg", "_b.jpg"};

SvsynthTempRoot g_stRoot("gains");

// Renders a capture; its four pictures, channel order B, G, R.
std::array<cv::Mat, SV_CAMERA_NUM> Render(const std::string& strTag, const std::string& strArgs)
{
    const std::string dir = (g_stRoot.dir / strTag).string();
    std::string strOut;
    EXPECT_EQ(0, RunSvsynth("--out '" + dir + "' --quality 100 " + strArgs, dir, &strOut))
        << strTag << ": " << strOut;
    std::array<cv::Mat, SV_CAMERA_NUM> a;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        a[ch] = cv::imread(dir + "/synth" + g_apcSuffix[ch]);
        EXPECT_FALSE(a[ch].empty()) << strTag << " " << g_apcNode[ch];
    }
    return a;
}

// The ratio of one channel's sums over the same patch of two pictures, and the
// patch's size: the pixels whose plain level lies in [lo, hi].
double ChannelRatio(const cv::Mat& plain, const cv::Mat& gained, int s32Channel, double lo,
                    double hi, int* ps32Pixels)
{
    double sumPlain = 0, sumGained = 0;
    *ps32Pixels = 0;
    for (int r = 0; r < plain.rows; ++r)
        for (int c = 0; c < plain.cols; ++c) {
            const double p = plain.at<cv::Vec3b>(r, c)[s32Channel];
            if (p < lo || p > hi)
                continue;
            sumPlain += p;
            sumGained += gained.at<cv::Vec3b>(r, c)[s32Channel];
            ++*ps32Pixels;
        }
    return sumGained / sumPlain;
}

// Given gains for two cameras (one that clips the white cloth), random gains for
// the others: the truth holds what was asked and what was drawn, and every camera's
// picture is the plain one times its gains wherever neither clips, within 1 %.
TEST(SvsynthGainsTest, EachCameraIsThePlainPictureTimesItsGains)
{
    const std::string strBase = "--size 480 320 --cloth checker --vehicle 440 680 --mark 40 ";
    const std::string strTruth = (g_stRoot.dir / "gains.yml").string();
    const auto plain = Render("plain", strBase);
    const auto gained = Render("gained", strBase +
                                             "--gains front 1.04 0.8 0.6 --gains left 1.3 1.1 0.9 "
                                             "--random-gains 0.2 --seed 3 --gains-truth '" +
                                             strTruth + "'");
    cv::FileStorage fs(strTruth, cv::FileStorage::READ);
    ASSERT_TRUE(fs.isOpened());
    std::array<std::vector<double>, SV_CAMERA_NUM> aGains;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        fs[g_apcNode[ch]] >> aGains[ch];
        ASSERT_EQ(3u, aGains[ch].size()) << g_apcNode[ch];
    }
    EXPECT_EQ((std::vector<double>{1.04, 0.8, 0.6}), aGains[SV_ENUM_CAMERA_FRONT]);
    EXPECT_EQ((std::vector<double>{1.3, 1.1, 0.9}), aGains[SV_ENUM_CAMERA_LEFT]);
    // Drawn: exposure in 1 +- 0.2 times a tint in 1 +- 0.2 / 3 per channel.
    for (int ch : {SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_BACK}) {
        for (double g : aGains[ch]) {
            EXPECT_GE(g, 0.8 * (1 - 0.2 / 3)) << g_apcNode[ch];
            EXPECT_LE(g, 1.2 * (1 + 0.2 / 3)) << g_apcNode[ch];
        }
        EXPECT_NE(aGains[ch][0], aGains[ch][1]) << g_apcNode[ch];
        EXPECT_NE(aGains[ch][1], aGains[ch][2]) << g_apcNode[ch];
    }
    EXPECT_NE(aGains[SV_ENUM_CAMERA_RIGHT], aGains[SV_ENUM_CAMERA_BACK]);

    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SCOPED_TRACE(g_apcNode[ch]);
        for (int k = 0; k < 3; ++k) {
            // Away from clipping, and from black, where rounding weighs most.
            int s32Pixels = 0;
            const double ratio = ChannelRatio(plain[ch], gained[ch], k, 20,
                                              std::min(255.0, 240 / aGains[ch][k]), &s32Pixels);
            EXPECT_GT(s32Pixels, 5000) << "channel " << k;
            EXPECT_NEAR(aGains[ch][k], ratio, 0.01 * aGains[ch][k]) << "channel " << k;
        }
    }
    // The left camera's blue gain of 1.3 takes the white cloth (236) beyond 255,
    // where it clips as a sensor does (JPEG leaves it a level or two below).
    int s32White = 0, s32Clipped = 0;
    const cv::Mat& p = plain[SV_ENUM_CAMERA_LEFT];
    const cv::Mat& g = gained[SV_ENUM_CAMERA_LEFT];
    for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c < p.cols; ++c)
            if (p.at<cv::Vec3b>(r, c)[0] >= 230) {
                ++s32White;
                s32Clipped += g.at<cv::Vec3b>(r, c)[0] >= 250;
            }
    EXPECT_GT(s32White, 1000);
    EXPECT_GT(s32Clipped, 0.98 * s32White);
}

// The sensor noise comes after the gains: a camera at half gain still shows the
// full noise (in the luma, which JPEG keeps at full resolution).
TEST(SvsynthGainsTest, NoiseIsAddedAfterTheGains)
{
    const std::string strBase = "--size 480 320 --cloth checker --vehicle 440 680 --mark 40 ";
    const auto plain = Render("plain_for_noise", strBase);
    const auto noisy = Render("half_noisy", strBase + "--noise 4 --gains back 0.5 0.5 0.5");
    cv::Mat a, b;
    cv::cvtColor(plain[SV_ENUM_CAMERA_BACK], a, cv::COLOR_BGR2GRAY);
    cv::cvtColor(noisy[SV_ENUM_CAMERA_BACK], b, cv::COLOR_BGR2GRAY);
    a.convertTo(a, CV_64F, 0.5);
    b.convertTo(b, CV_64F);
    // Away from black, where the picture clips the noise.
    const cv::Mat inside = a > 15;
    cv::Scalar mean, sd;
    cv::meanStdDev(b - a, mean, sd, inside);
    // Drawn per colour channel; grey weighs them 0.299, 0.587, 0.114.
    EXPECT_NEAR(4.0 * std::sqrt(0.299 * 0.299 + 0.587 * 0.587 + 0.114 * 0.114), sd[0], 0.3);
    EXPECT_NEAR(0.0, mean[0], 0.3);
}

// Gains that cannot be applied are refused.
TEST(SvsynthGainsTest, BadGainsAreRefused)
{
    const std::string dir = (g_stRoot.dir / "bad").string();
    std::string strOut;
    for (const char* pcArgs : {"--gains side 1 1 1", "--gains front 1 1", "--gains front 1 0 1",
                               "--gains front 1 1 x", "--random-gains 0.9", "--random-gains -0.1"})
        EXPECT_EQ(2, RunSvsynth("--out '" + dir + "' --no-pictures " + pcArgs, dir, &strOut))
            << pcArgs;
    EXPECT_EQ(1, RunSvsynth("--out '" + dir + "' --no-pictures --gains-truth /nonexistent/g.yml",
                            dir, &strOut));
    EXPECT_NE(std::string::npos, strOut.find("/nonexistent/g.yml")) << strOut;
}

} // namespace
