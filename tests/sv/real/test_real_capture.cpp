// The real capture: four fisheye photographs of a calibration cloth with the lens
// files of a chessboard calibration. The layout points and other cloth corners were
// located once in the photographs (tests/data/real); the photographs and lens files
// themselves are read from the shared data folder and never copied into the project.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>

#include "real_fixture.h"
#include "sv_api.h"

namespace {

std::string RealDir()
{
    return std::string(SV_SOURCE_DIR) + "/../shared/real";
}

bool RealCapturePresent()
{
    for (const char* pc : g_apcRealNames)
        for (const char* pcExt : {".png", ".yaml"})
            if (::access((RealDir() + "/" + pc + pcExt).c_str(), R_OK) != 0)
                return false;
    return true;
}

class RealCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!RealCapturePresent())
            GTEST_SKIP() << "no real capture in " << RealDir();
        std::string strError;
        ASSERT_TRUE(ReadRealFixture(std::string(SV_SOURCE_DIR) + "/tests/data/real/real_capture_points.txt",
                                    m_aCams, &strError))
            << strError;
    }
    void TearDown() override
    {
        SV_ReleaseCameraImages();
        SV_ReleaseSvmParam();
    }

    // Built-in parameters with each camera's lens file scaled to its photograph,
    // and the four photographs in the image store.
    void LoadLensesAndPictures()
    {
        testing::internal::CaptureStdout();
        SV_LoadParamFromXml("/nonexistent/real.xml");
        const std::string d = RealDir() + "/";
        SV_LoadCameraImages((d + "left.png").c_str(), (d + "right.png").c_str(),
                            (d + "front.png").c_str(), (d + "back.png").c_str());
        testing::internal::GetCapturedStdout();
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            int as32Size[2] = {0, 0};
            ASSERT_EQ(0, SV_GetCameraImageSize(ch, as32Size)) << g_apcRealNames[ch];
            SV_LENS_S stLens;
            std::string strReason;
            ASSERT_EQ(0, SV_ReadLensFile((d + g_apcRealNames[ch] + ".yaml").c_str(), &stLens, &strReason))
                << strReason;
            SV_ScaleLens(&stLens, as32Size[0], as32Size[1]);
            SV_CAMERA_PARAM_S p;
            SV_GetCameraParam(&ch, &p);
            std::memcpy(p.K, stLens.K, sizeof(p.K));
            std::memcpy(p.Distortion, stLens.D, sizeof(p.Distortion));
            p.ImageSize[0] = as32Size[0];
            p.ImageSize[1] = as32Size[1];
            SV_SetCameraParam(&ch, &p);
            m_aLens[ch] = p;
        }
    }

    // The four photographs in the image store, built-in parameters.
    void LoadPicturesOnly()
    {
        testing::internal::CaptureStdout();
        SV_LoadParamFromXml("/nonexistent/real.xml");
        const std::string d = RealDir() + "/";
        SV_LoadCameraImages((d + "left.png").c_str(), (d + "right.png").c_str(), (d + "front.png").c_str(),
                            (d + "back.png").c_str());
        testing::internal::GetCapturedStdout();
    }

    CameraPoints m_aCams[SV_CAMERA_NUM];
    SV_CAMERA_PARAM_S m_aLens[SV_CAMERA_NUM];
};

// Which half of a checker split a cloth crossing (cloth cm) belongs to.
int RealParity(double X, double Y)
{
    return (static_cast<int>(std::lround(X / 40)) + static_cast<int>(std::lround(Y / 40))) % 2;
}

// The fixture itself: eight layout points per camera on the tool's true ground corners
// (the rear picture is not mirrored, so the back camera's p0 lies on the picture's
// right), and enough other corners to judge a calibration.
TEST_F(RealCapture, FixtureHoldsTheLayoutCornersAndOtherCorners)
{
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SCOPED_TRACE(g_apcRealNames[ch]);
        double aXY[8][2];
        SV_U8PGroundCorners(ch, g_as32RealVehicle, g_s32RealMark, aXY);
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(m_aCams[ch].abLayout[i]) << "p" << i;
            EXPECT_NEAR(g_f64RealCentreX + aXY[i][0], m_aCams[ch].aLayout[i].X, 1e-6) << "p" << i;
            EXPECT_NEAR(g_f64RealCentreY - aXY[i][1], m_aCams[ch].aLayout[i].Y, 1e-6) << "p" << i;
        }
        EXPECT_GE(m_aCams[ch].vecCells.size(), 20u);
    }
    // The car's left (small cloth X) is on the right of the rear picture.
    EXPECT_GT(m_aCams[SV_ENUM_CAMERA_BACK].aLayout[0].u, m_aCams[SV_ENUM_CAMERA_BACK].aLayout[3].u);
    EXPECT_LT(m_aCams[SV_ENUM_CAMERA_FRONT].aLayout[0].u, m_aCams[SV_ENUM_CAMERA_FRONT].aLayout[3].u);
}

// Calibrate with the lens files kept: the pose alone from the eight points must put
// the cloth's other corners where the photographs show them.
TEST_F(RealCapture, PoseWithKnownLensesReprojectsTheOtherClothCorners)
{
    LoadLensesAndPictures();
    std::vector<SV_CALI_STATUS_S> vecStatus;
    std::vector<SV_CALI_QUALITY_S> vecQuality;
    testing::internal::CaptureStdout();
    const int s32Ret = SV_CalibrateCameras(RealRequests(m_aCams, SV_CALI_SOLVE_POSE), g_as32RealVehicle, &vecStatus,
                                           &vecQuality);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, s32Ret);
    ASSERT_EQ(size_t(SV_CAMERA_NUM), vecStatus.size());
    ASSERT_EQ(size_t(SV_CAMERA_NUM), vecQuality.size());
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SCOPED_TRACE(g_apcRealNames[ch]);
        ASSERT_EQ(SV_CALI_STATUS_OK, vecStatus[ch].s32Status);
        EXPECT_EQ(SV_CALI_SOLVE_POSE, vecQuality[ch].s32Solve);
        EXPECT_LE(vecQuality[ch].f64WorstPx, SV_CALI_MAX_REPROJ_PX);
        SV_CAMERA_PARAM_S p;
        SV_GetCameraParam(&ch, &p);
        EXPECT_EQ(0, std::memcmp(m_aLens[ch].K, p.K, sizeof(p.K)));
        EXPECT_EQ(0, std::memcmp(m_aLens[ch].Distortion, p.Distortion, sizeof(p.Distortion)));

        std::vector<double> vecErr;
        for (const ClothPoint& c : m_aCams[ch].vecCells) {
            double u = NAN, v = NAN;
            ASSERT_EQ(0, SV_ProjectGroundPoint(&p, ch, g_as32RealVehicle, c.X - g_f64RealCentreX,
                                               g_f64RealCentreY - c.Y, &u, &v))
                << c.X << "," << c.Y;
            vecErr.push_back(std::hypot(u - c.u, v - c.v));
        }
        const double f64Median = RealMedian(vecErr);
        const double f64Worst = *std::max_element(vecErr.begin(), vecErr.end());
        EXPECT_LE(f64Median, 1.8);
        EXPECT_LE(f64Worst, 6.0);
        std::cout << g_apcRealNames[ch] << ": eight points rms " << vecQuality[ch].f64RmsPx << " worst "
                  << vecQuality[ch].f64WorstPx << " px; " << vecErr.size()
                  << " other corners median " << f64Median << " worst " << f64Worst << " px"
                  << std::endl;
    }
}

// The cloth's crossings of one parity (a checker split of the features file,
// read as the tool reads it: the README's example).
SV_FEATURES_S RealHalfFeatures(int s32Half)
{
    SV_FEATURES_S stAll, stHalf;
    std::string strWhy;
    EXPECT_EQ(0, SV_ReadFeaturesFile((std::string(SV_SOURCE_DIR) + "/tests/data/real/cloth_features.yml").c_str(),
                                     &stAll, &strWhy))
        << strWhy;
    EXPECT_EQ(112u, stAll.vecPoints.size());
    for (const cv::Point2d& p : stAll.vecPoints) {
        if (RealParity(p.x + g_f64RealCentreX, g_f64RealCentreY - p.y) == s32Half)
            stHalf.vecPoints.push_back(p);
    }
    return stHalf;
}

// Calibrates without lens files from eight points per camera and the features;
// the crossings of the other parity must land where the photographs show them.
void ExpectOtherHalfInPlace(const CameraPoints aPoints[SV_CAMERA_NUM], const CameraPoints aFixture[SV_CAMERA_NUM],
                            const SV_FEATURES_S& stHalf, int s32Half)
{
    std::vector<SV_CALI_STATUS_S> vecStatus;
    std::vector<SV_CALI_QUALITY_S> vecQuality;
    std::vector<SV_FEATURE_FIT_S> vecFits;
    testing::internal::CaptureStdout();
    SV_LoadParamFromXml("/nonexistent/real.xml");
    const int s32Ret = SV_CalibrateCameras(RealRequests(aPoints, SV_CALI_SOLVE_FULL), g_as32RealVehicle, &vecStatus,
                                           &vecQuality, &stHalf, &vecFits);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, s32Ret);
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SCOPED_TRACE(g_apcRealNames[ch]);
        ASSERT_EQ(SV_CALI_STATUS_OK, vecStatus[ch].s32Status);
        EXPECT_GE(vecFits[ch].s32Used, 12);
        SV_CAMERA_PARAM_S p;
        SV_GetCameraParam(&ch, &p);
        std::vector<double> vecErr;
        for (const ClothPoint& c : aFixture[ch].vecCells) {
            if (RealParity(c.X, c.Y) == s32Half)
                continue;
            double u = NAN, v = NAN;
            ASSERT_EQ(0, SV_ProjectGroundPoint(&p, ch, g_as32RealVehicle, c.X - g_f64RealCentreX,
                                               g_f64RealCentreY - c.Y, &u, &v));
            vecErr.push_back(std::hypot(u - c.u, v - c.v));
        }
        ASSERT_GE(vecErr.size(), 8u);
        const double f64Median = RealMedian(vecErr);
        const double f64Worst = *std::max_element(vecErr.begin(), vecErr.end());
        EXPECT_LE(f64Median, 0.8);
        EXPECT_LE(f64Worst, 3.0);
        EXPECT_LE(vecFits[ch].f64CheckMedianPx, SV_FEATURE_CHECK_MEDIAN_PX);
        std::cout << g_apcRealNames[ch] << ": " << vecFits[ch].s32Used << " features, k1..k"
                  << vecFits[ch].s32FreeDistortion << ", check median " << vecFits[ch].f64CheckMedianPx << " px; "
                  << vecErr.size() << " crossings left out: median " << f64Median << " worst " << f64Worst << " px"
                  << std::endl;
    }
}

// Without lens files, a features file holding every other crossing of the cloth (a
// checker split) and the eight located points: the full lens and pose of each
// camera put the crossings left out of the file where the photographs show them.
TEST_F(RealCapture, SplitFeaturesPutTheOtherHalfOfTheClothInPlace)
{
    LoadPicturesOnly();
    for (int s32Half = 0; s32Half < 2; ++s32Half) {
        SCOPED_TRACE("features of parity " + std::to_string(s32Half));
        ExpectOtherHalfInPlace(m_aCams, m_aCams, RealHalfFeatures(s32Half), s32Half);
    }
}

// The same from the library's built-in cameras for these pictures and this vehicle
// (far from the truth: 100 to 560 pixels off, the rear camera mirrored): detection
// with the features places all 32 points near where they were located by hand.
TEST_F(RealCapture, DetectionFromBuiltInCamerasWithSplitFeatures)
{
    LoadPicturesOnly();
    for (int s32Half = 0; s32Half < 2; ++s32Half) {
        SCOPED_TRACE("features of parity " + std::to_string(s32Half));
        const SV_FEATURES_S stHalf = RealHalfFeatures(s32Half);
        testing::internal::CaptureStdout();
        SV_LoadParamFromXml("/nonexistent/real.xml");
        testing::internal::GetCapturedStdout();
        CameraPoints aDetected[SV_CAMERA_NUM];
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            SCOPED_TRACE(g_apcRealNames[ch]);
            SV_CAMERA_PARAM_S cam;
            SV_GetCameraParam(&ch, &cam);
            double points[8][2];
            bool found[8];
            EXPECT_EQ(8, SV_DetectU8PPoints(*SV_GetCameraImage(ch), &cam, ch, g_as32RealVehicle, g_s32RealMark,
                                            points, found, &stHalf));
            for (int i = 0; i < 8; ++i) {
                ASSERT_TRUE(found[i]) << "p" << i;
                const ClothPoint& truth = m_aCams[ch].aLayout[i];
                EXPECT_LT(std::hypot(points[i][0] - truth.u, points[i][1] - truth.v), 1.0) << "p" << i;
                aDetected[ch].aLayout[i] = truth;
                aDetected[ch].aLayout[i].u = points[i][0];
                aDetected[ch].aLayout[i].v = points[i][1];
                aDetected[ch].abLayout[i] = true;
            }
        }
        if (HasFatalFailure())
            return;
        ExpectOtherHalfInPlace(aDetected, m_aCams, stHalf, s32Half);
    }
}

} // namespace
