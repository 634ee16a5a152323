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

#include "sv_api.h"

namespace {

const char* const g_apcNames[SV_CAMERA_NUM] = {"left", "right", "front", "back"};
const int g_as32Vehicle[2] = {440, 680};
const int32_t g_s32Mark = 40;
// The car's centre on the cloth (cloth X right, Y backwards, cm).
const double g_f64CentreX = 300, g_f64CentreY = 500;

std::string RealDir()
{
    return std::string(SV_SOURCE_DIR) + "/../shared/real";
}

bool RealCapturePresent()
{
    for (const char* pc : g_apcNames)
        for (const char* pcExt : {".png", ".yaml"})
            if (::access((RealDir() + "/" + pc + pcExt).c_str(), R_OK) != 0)
                return false;
    return true;
}

struct ClothPoint {
    double X, Y; // cloth cm
    double u, v; // camera pixels
};

struct CameraPoints {
    ClothPoint aLayout[8];
    bool abLayout[8] = {false, false, false, false, false, false, false, false};
    std::vector<ClothPoint> vecCells;
};

// Reads the fixture: "<camera> <p0..p7|cell> X Y u v" lines, '#' comments.
bool ReadFixture(CameraPoints aCams[SV_CAMERA_NUM], std::string* pstrError)
{
    const std::string strPath = std::string(SV_SOURCE_DIR) + "/tests/data/real/real_capture_points.txt";
    std::ifstream in(strPath);
    if (!in) {
        *pstrError = "cannot open " + strPath;
        return false;
    }
    std::string strLine;
    int s32Line = 0;
    while (std::getline(in, strLine)) {
        ++s32Line;
        if (strLine.empty() || strLine[0] == '#')
            continue;
        std::istringstream ss(strLine);
        std::string strCam, strRole;
        ClothPoint p{};
        if (!(ss >> strCam >> strRole >> p.X >> p.Y >> p.u >> p.v)) {
            *pstrError = "line " + std::to_string(s32Line) + " unreadable";
            return false;
        }
        const int ch = int(std::find(g_apcNames, g_apcNames + SV_CAMERA_NUM, strCam) - g_apcNames);
        if (ch == SV_CAMERA_NUM) {
            *pstrError = "line " + std::to_string(s32Line) + ": camera " + strCam;
            return false;
        }
        if (strRole == "cell") {
            aCams[ch].vecCells.push_back(p);
        } else if (strRole.size() == 2 && strRole[0] == 'p' && strRole[1] >= '0' && strRole[1] <= '7') {
            aCams[ch].aLayout[strRole[1] - '0'] = p;
            aCams[ch].abLayout[strRole[1] - '0'] = true;
        } else {
            *pstrError = "line " + std::to_string(s32Line) + ": role " + strRole;
            return false;
        }
    }
    return true;
}

double Median(std::vector<double> vec)
{
    std::sort(vec.begin(), vec.end());
    const size_t n = vec.size();
    return n % 2 ? vec[n / 2] : 0.5 * (vec[n / 2 - 1] + vec[n / 2]);
}

class RealCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!RealCapturePresent())
            GTEST_SKIP() << "no real capture in " << RealDir();
        std::string strError;
        ASSERT_TRUE(ReadFixture(m_aCams, &strError)) << strError;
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
            ASSERT_EQ(0, SV_GetCameraImageSize(ch, as32Size)) << g_apcNames[ch];
            SV_LENS_S stLens;
            std::string strReason;
            ASSERT_EQ(0, SV_ReadLensFile((d + g_apcNames[ch] + ".yaml").c_str(), &stLens, &strReason))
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

    std::vector<SV_CALI_INPUT_S> Requests(int32_t s32Solve) const
    {
        std::vector<SV_CALI_INPUT_S> vec;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            SV_CALI_INPUT_S in;
            std::memset(&in, 0, sizeof(in));
            in.s32Ch = ch;
            in.s32Method = SV_CALI_METHOD_U8P;
            in.s32Solve = s32Solve;
            in.unPatern.stU8P.s32PatternSize = g_s32Mark;
            for (int i = 0; i < 8; ++i) {
                in.unPatern.stU8P.stf32ImagePoints[i][0] = float(m_aCams[ch].aLayout[i].u);
                in.unPatern.stU8P.stf32ImagePoints[i][1] = float(m_aCams[ch].aLayout[i].v);
            }
            vec.push_back(in);
        }
        return vec;
    }

    CameraPoints m_aCams[SV_CAMERA_NUM];
    SV_CAMERA_PARAM_S m_aLens[SV_CAMERA_NUM];
};

// The fixture itself: eight layout points per camera on the tool's true ground corners
// (the rear picture is not mirrored, so the back camera's p0 lies on the picture's
// right), and enough other corners to judge a calibration.
TEST_F(RealCapture, FixtureHoldsTheLayoutCornersAndOtherCorners)
{
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SCOPED_TRACE(g_apcNames[ch]);
        double aXY[8][2];
        SV_U8PGroundCorners(ch, g_as32Vehicle, g_s32Mark, aXY);
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(m_aCams[ch].abLayout[i]) << "p" << i;
            EXPECT_NEAR(g_f64CentreX + aXY[i][0], m_aCams[ch].aLayout[i].X, 1e-6) << "p" << i;
            EXPECT_NEAR(g_f64CentreY - aXY[i][1], m_aCams[ch].aLayout[i].Y, 1e-6) << "p" << i;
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
    const int s32Ret = SV_CalibrateCameras(Requests(SV_CALI_SOLVE_POSE), g_as32Vehicle, &vecStatus,
                                           &vecQuality);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, s32Ret);
    ASSERT_EQ(size_t(SV_CAMERA_NUM), vecStatus.size());
    ASSERT_EQ(size_t(SV_CAMERA_NUM), vecQuality.size());
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SCOPED_TRACE(g_apcNames[ch]);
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
            ASSERT_EQ(0, SV_ProjectGroundPoint(&p, ch, g_as32Vehicle, c.X - g_f64CentreX,
                                               g_f64CentreY - c.Y, &u, &v))
                << c.X << "," << c.Y;
            vecErr.push_back(std::hypot(u - c.u, v - c.v));
        }
        const double f64Median = Median(vecErr);
        const double f64Worst = *std::max_element(vecErr.begin(), vecErr.end());
        EXPECT_LE(f64Median, 1.8);
        EXPECT_LE(f64Worst, 6.0);
        std::cout << g_apcNames[ch] << ": eight points rms " << vecQuality[ch].f64RmsPx << " worst "
                  << vecQuality[ch].f64WorstPx << " px; " << vecErr.size()
                  << " other corners median " << f64Median << " worst " << f64Worst << " px"
                  << std::endl;
    }
}

} // namespace
