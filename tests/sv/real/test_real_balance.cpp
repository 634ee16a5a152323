// The photometric balance on the real capture: its four cameras metered their
// own exposures and white balances. Calibrated with the lens files and the
// located layout points, the ground outside each vehicle corner must have one
// colour in both cameras once the reported gains are applied to the
// photographs: Delta E 1976 of the two mean colours at most 3, computed here
// with the test's own sampling and L*a*b*.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <unistd.h>

#include "../balance/balance_check.h"
#include "real_fixture.h"
#include "sv_api.h"

namespace {

std::string RealBalanceDir()
{
    return std::string(SV_SOURCE_DIR) + "/../shared/real/";
}

TEST(RealCaptureBalance, OverlapsMatchWithinDeltaEThree)
{
    for (const char* pc : g_apcRealNames)
        for (const char* pcExt : {".png", ".yaml"})
            if (::access((RealBalanceDir() + pc + pcExt).c_str(), R_OK) != 0)
                GTEST_SKIP() << "no real capture in " << RealBalanceDir();
    CameraPoints aPoints[SV_CAMERA_NUM];
    std::string strError;
    ASSERT_TRUE(ReadRealFixture(std::string(SV_SOURCE_DIR) + "/tests/data/real/real_capture_points.txt",
                                aPoints, &strError))
        << strError;

    // The lens files scaled to the photographs, the poses from the eight points.
    cv::Mat astPictures[SV_CAMERA_NUM];
    testing::internal::CaptureStdout();
    SV_LoadParamFromXml("/nonexistent/real.xml");
    const std::string d = RealBalanceDir();
    SV_LoadCameraImages((d + "left.png").c_str(), (d + "right.png").c_str(), (d + "front.png").c_str(),
                        (d + "back.png").c_str());
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        astPictures[ch] = cv::imread(RealBalanceDir() + g_apcRealNames[ch] + ".png", cv::IMREAD_COLOR);
        SV_LENS_S stLens;
        std::string strReason;
        ASSERT_EQ(0, SV_ReadLensFile((RealBalanceDir() + g_apcRealNames[ch] + ".yaml").c_str(), &stLens,
                                     &strReason))
            << strReason;
        SV_ScaleLens(&stLens, astPictures[ch].cols, astPictures[ch].rows);
        SV_CAMERA_PARAM_S p;
        SV_GetCameraParam(&ch, &p);
        std::memcpy(p.K, stLens.K, sizeof(p.K));
        std::memcpy(p.Distortion, stLens.D, sizeof(p.Distortion));
        p.ImageSize[0] = astPictures[ch].cols;
        p.ImageSize[1] = astPictures[ch].rows;
        SV_SetCameraParam(&ch, &p);
    }
    std::vector<SV_CALI_STATUS_S> vecStatus;
    const int s32Calibrated =
        SV_CalibrateCameras(RealRequests(aPoints, SV_CALI_SOLVE_POSE), g_as32RealVehicle, &vecStatus);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, s32Calibrated);
    SV_CAMERA_PARAM_S astCams[SV_CAMERA_NUM];
    const cv::Mat* apst[SV_CAMERA_NUM];
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SV_GetCameraParam(&ch, &astCams[ch]);
        apst[ch] = &astPictures[ch];
    }
    SV_ReleaseSvmParam();
    SV_ReleaseCameraImages();

    SV_BALANCE_S stBalance;
    int32_t as32Cells[SV_BALANCE_CORNER_NUM];
    ASSERT_EQ(0, SV_EstimateBalance(astCams, apst, g_as32RealVehicle, SV_BALANCE_SQUARE_CM, &stBalance,
                                    as32Cells));
    double af64Before[SV_BALANCE_CORNER_NUM], af64After[SV_BALANCE_CORNER_NUM];
    ASSERT_EQ(0, SV_OverlapDeltaE(astCams, apst, g_as32RealVehicle, SV_BALANCE_SQUARE_CM, nullptr, af64Before));
    ASSERT_EQ(0, SV_OverlapDeltaE(astCams, apst, g_as32RealVehicle, SV_BALANCE_SQUARE_CM, &stBalance, af64After));

    cv::Mat astBalanced[SV_CAMERA_NUM];
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        astBalanced[ch] = ScaledPicture(astPictures[ch], stBalance.af64Gain[ch]);
    static const char* const apcCorner[SV_BALANCE_CORNER_NUM] = {"front_left", "front_right", "rear_left",
                                                                 "rear_right"};
    for (int corner = 0; corner < SV_BALANCE_CORNER_NUM; ++corner) {
        SCOPED_TRACE(apcCorner[corner]);
        const double f64Before =
            CornerDeltaE(astCams, astPictures, g_as32RealVehicle, corner, SV_BALANCE_SQUARE_CM);
        const double f64After =
            CornerDeltaE(astCams, astBalanced, g_as32RealVehicle, corner, SV_BALANCE_SQUARE_CM);
        EXPECT_GT(f64Before, 5.0); // the cameras do disagree before
        EXPECT_LE(f64After, 3.0);
        // The tool's own figures say the same (cv::cvtColor's L*a*b* is within 0.3).
        EXPECT_NEAR(f64Before, af64Before[corner], 0.3);
        EXPECT_NEAR(f64After, af64After[corner], 0.3);
        EXPECT_GT(as32Cells[corner], 28 * 28 / 2);
        std::cout << apcCorner[corner] << ": Delta E " << f64Before << " -> " << f64After << " (tool "
                  << af64Before[corner] << " -> " << af64After[corner] << ", " << as32Cells[corner]
                  << " cells)" << std::endl;
    }
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        std::cout << g_apcRealNames[ch] << " gains " << stBalance.af64Gain[ch][0] << " "
                  << stBalance.af64Gain[ch][1] << " " << stBalance.af64Gain[ch][2] << std::endl;
}

} // namespace
