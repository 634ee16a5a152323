// The balance in the views: the stitched and single-camera pictures composed
// from balanced camera pictures, byte for byte what pictures scaled beforehand
// give, and exactly today's pictures when the balance is off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <unistd.h>

#include "balance_check.h"
#include "balance_support.h"
#include "sv_api.h"

namespace {

const BalanceCapture& Capture()
{
    static BalanceCapture s_stCapture;
    static bool s_bMade = false;
    if (!s_bMade) {
        s_bMade = true;
        MakeBalanceCapture("view", "--size 720 480 --vehicle 440 680 --mark 60 --realistic --seed 9",
                           440, 680, &s_stCapture);
    }
    return s_stCapture;
}

// Both view pictures for every view channel.
typedef std::vector<cv::Mat> Views;

class BalanceView : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Capture().astPictures[0].empty());
        testing::internal::CaptureStdout();
        SV_LoadParamFromXml((Capture().strDir + "/truth.xml").c_str());
        testing::internal::GetCapturedStdout();
        LoadPictures(Capture().picturePath(0), Capture().picturePath(1), Capture().picturePath(2),
                     Capture().picturePath(3));
        DrawGains(41, 0.25, m_aaf64Gain);
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
            for (int k = 0; k < 3; ++k)
                m_stBalance.af64Gain[ch][k] = m_aaf64Gain[ch][k];
    }
    void TearDown() override
    {
        SV_SetCameraBalance(nullptr);
        SV_ReleaseCameraImages();
        SV_ReleaseViewImages();
        SV_ReleaseSvmParam();
    }

    static void LoadPictures(const std::string& l, const std::string& r, const std::string& f,
                             const std::string& b)
    {
        testing::internal::CaptureStdout();
        SV_LoadCameraImages(l.c_str(), r.c_str(), f.c_str(), b.c_str());
        testing::internal::GetCapturedStdout();
    }

    static Views Update()
    {
        Views views;
        testing::internal::CaptureStdout();
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            SV_UpdateImage(ch, false, 20);
            views.push_back(SV_GetResultViewImage()->clone());
            views.push_back(SV_GetSingleViewImage()->clone());
        }
        testing::internal::GetCapturedStdout();
        return views;
    }

    static void ExpectSame(const Views& a, const Views& b)
    {
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(0, cv::norm(a[i], b[i], cv::NORM_INF)) << "view channel " << i / 2
                                                              << (i % 2 ? " single" : " stitched");
    }

    // The views of the capture's pictures scaled by the test itself and loaded
    // without a balance.
    Views ScaledViews()
    {
        // This process's own files: the capture's folder is shared by the test processes.
        std::string astrPaths[SV_CAMERA_NUM];
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            astrPaths[ch] = (std::filesystem::temp_directory_path() /
                             ("sv_balance_scaled_" + std::to_string(::getpid()) + "_" + std::to_string(ch) + ".png"))
                                .string();
            EXPECT_TRUE(cv::imwrite(astrPaths[ch], ScaledPicture(Capture().astPictures[ch], m_aaf64Gain[ch])));
        }
        LoadPictures(astrPaths[0], astrPaths[1], astrPaths[2], astrPaths[3]);
        for (const std::string& strPath : astrPaths)
            std::remove(strPath.c_str());
        const Views views = Update();
        LoadPictures(Capture().picturePath(0), Capture().picturePath(1), Capture().picturePath(2),
                     Capture().picturePath(3));
        return views;
    }

    double m_aaf64Gain[SV_CAMERA_NUM][3];
    SV_BALANCE_S m_stBalance;
};

// Balance none, or gains of exactly 1.0: the views are today's, composed from
// the decoded pictures themselves.
TEST_F(BalanceView, OffGivesTheViewsOfTheDecodedPictures)
{
    const Views before = Update();
    ASSERT_EQ(0, SV_SetCameraBalance(&m_stBalance));
    const Views balanced = Update();
    EXPECT_GT(cv::norm(before[0], balanced[0], cv::NORM_INF), 0.0);

    ASSERT_EQ(0, SV_SetCameraBalance(nullptr));
    ExpectSame(before, Update());
    SV_BALANCE_S stOne;
    SV_BalanceNone(&stOne);
    ASSERT_EQ(0, SV_SetCameraBalance(&stOne));
    ExpectSame(before, Update());
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        EXPECT_EQ(SV_GetCameraImage(ch), SV_GetViewCameraImage(ch));
}

// On: the views are those of the pictures scaled beforehand, also after the
// pictures are loaded again, while the store still hands out the decoded ones.
TEST_F(BalanceView, OnGivesTheViewsOfThePicturesTimesTheGains)
{
    const Views expected = ScaledViews();
    ASSERT_EQ(0, SV_SetCameraBalance(&m_stBalance));
    ExpectSame(expected, Update());
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        EXPECT_EQ(0, cv::norm(*SV_GetCameraImage(ch), Capture().astPictures[ch], cv::NORM_INF));

    LoadPictures(Capture().picturePath(0), Capture().picturePath(1), Capture().picturePath(2),
                 Capture().picturePath(3));
    ExpectSame(expected, Update());

    // Gains that round to the same table keep the copies.
    SV_BALANCE_S stNear = m_stBalance;
    stNear.af64Gain[0][0] *= 1.0 + 1e-12;
    const cv::Mat* pstBefore = SV_GetViewCameraImage(0);
    ASSERT_EQ(0, SV_SetCameraBalance(&stNear));
    EXPECT_EQ(pstBefore, SV_GetViewCameraImage(0));
    ExpectSame(expected, Update());
}

// A gain that is not a finite positive number is refused and changes nothing.
TEST_F(BalanceView, UnusableGainsAreRefused)
{
    ASSERT_EQ(0, SV_SetCameraBalance(&m_stBalance));
    const Views balanced = Update();
    for (double f64Bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
        SV_BALANCE_S stBad = m_stBalance;
        stBad.af64Gain[SV_ENUM_CAMERA_BACK][1] = f64Bad;
        EXPECT_EQ(-1, SV_SetCameraBalance(&stBad)) << f64Bad;
    }
    ExpectSame(balanced, Update());
}

} // namespace
