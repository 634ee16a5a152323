// The eight-point layout in the vehicle frame and the ground <-> pixel conversions,
// against the generator's true cameras and points and against OpenCV's own model.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <opencv2/calib3d.hpp>

#include "calib_support.h"

namespace {

const char* const g_apcNames[SV_CAMERA_NUM] = {"left", "right", "front", "back"};

// Projecting the layout's corners with the true cameras must land on the points the
// generator placed (stored as floats: a few 1e-4 pixel of rounding).
void ExpectLayoutMatchesPoints(const Cameras& aTruth, const MarkPoints& aPoints, int s32W, int s32L,
                               int s32Mark)
{
    const int as32Vehicle[2] = {s32W, s32L};
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SCOPED_TRACE(g_apcNames[ch]);
        double aXY[8][2];
        SV_U8PGroundCorners(ch, as32Vehicle, s32Mark, aXY);
        for (int i = 0; i < 8; ++i) {
            double u = 0, v = 0;
            ASSERT_EQ(0, SV_ProjectGroundPoint(&aTruth[ch], ch, as32Vehicle, aXY[i][0], aXY[i][1],
                                               &u, &v))
                << "point " << i;
            EXPECT_NEAR(aPoints[ch][i].x, u, 2e-3) << "point " << i;
            EXPECT_NEAR(aPoints[ch][i].y, v, 2e-3) << "point " << i;
            // And back: the placed point lies on its ground corner.
            double x = 0, y = 0;
            ASSERT_EQ(0, SV_BackProjectToGround(&aTruth[ch], ch, as32Vehicle, aPoints[ch][i].x,
                                                aPoints[ch][i].y, &x, &y));
            EXPECT_NEAR(aXY[i][0], x, 0.01) << "point " << i;
            EXPECT_NEAR(aXY[i][1], y, 0.01) << "point " << i;
        }
    }
}

TEST(U8PLayout, ShippedSampleTruthGivesItsPoints)
{
    const std::string strDir = std::string(SV_SOURCE_DIR) + "/samples/";
    const Cameras aTruth = LoadCameras(strDir + "demo.truth.xml");
    MarkPoints aPoints{};
    ASSERT_TRUE(ReadMarkPoints(strDir + "demo_points.yml", &aPoints)) << strDir;
    ExpectLayoutMatchesPoints(aTruth, aPoints, 280, 660, 120);
}

TEST(U8PLayout, GeneratedTruthGivesItsPointsForOtherVehiclesAndMarks)
{
    struct Case {
        int w, l, mark;
    };
    const Case aCases[] = {{200, 480, 80}, {300, 900, 150}, {180, 420, 40}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.l << " mark " << c.mark);
        SynthCapture stCapture;
        const std::string strTag = "layout" + std::to_string(c.w) + "_" + std::to_string(c.l);
        ASSERT_TRUE(RunSvsynth(strTag,
                               "--no-pictures --vehicle " + std::to_string(c.w) + " " +
                                   std::to_string(c.l) + " --mark " + std::to_string(c.mark),
                               &stCapture));
        const Cameras aTruth = LoadCameras(stCapture.path(".xml"));
        ExpectLayoutMatchesPoints(aTruth, stCapture.aPoints, c.w, c.l, c.mark);
    }
}

// Which corner of which mark each point is, from the ground geometry alone: the
// marks sit diagonally off the vehicle corners, p0..p3 on the far line.
TEST(U8PLayout, CornersLieOnTheMarksOffTheCameraSide)
{
    const int as32Vehicle[2] = {200, 480};
    const double hw = 100, hl = 240, Z = 60;
    double aXY[8][2];
    // Per camera: the far line's coordinate and which axis runs across the side.
    struct Expect {
        int ch;
        double p0[2], p3[2], p4[2], p7[2];
    };
    const Expect aCases[] = {
        {SV_ENUM_CAMERA_FRONT, {-hw - Z, hl + Z}, {hw + Z, hl + Z}, {hw + Z, hl}, {-hw - Z, hl}},
        {SV_ENUM_CAMERA_BACK, {-hw - Z, -hl - Z}, {hw + Z, -hl - Z}, {hw + Z, -hl}, {-hw - Z, -hl}},
        {SV_ENUM_CAMERA_LEFT, {-hw - Z, -hl - Z}, {-hw - Z, hl + Z}, {-hw, hl + Z}, {-hw, -hl - Z}},
        {SV_ENUM_CAMERA_RIGHT, {hw + Z, hl + Z}, {hw + Z, -hl - Z}, {hw, -hl - Z}, {hw, hl + Z}},
    };
    for (const Expect& e : aCases) {
        SCOPED_TRACE(g_apcNames[e.ch]);
        SV_U8PGroundCorners(e.ch, as32Vehicle, static_cast<int32_t>(Z), aXY);
        const double* apExpect[4] = {e.p0, e.p3, e.p4, e.p7};
        const int aIdx[4] = {0, 3, 4, 7};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(apExpect[k][0], aXY[aIdx[k]][0], 1e-9) << "point " << aIdx[k];
            EXPECT_NEAR(apExpect[k][1], aXY[aIdx[k]][1], 1e-9) << "point " << aIdx[k];
        }
        // p1, p2 are the inner corners on the far line; p5, p6 on the near line.
        for (int k : {1, 2, 5, 6}) {
            const double along = std::fabs(e.ch >= SV_ENUM_CAMERA_FRONT ? aXY[k][0] : aXY[k][1]);
            EXPECT_NEAR(e.ch >= SV_ENUM_CAMERA_FRONT ? hw : hl, along, 1e-9) << "point " << k;
        }
    }
}

// With real-looking distortion: the projection equals OpenCV's distortion of the
// camera-frame point, and back-projection returns the ground point.
TEST(U8PLayout, ProjectionAndBackProjectionWithDistortion)
{
    const Cameras aTruth = LoadCameras(std::string(SV_SOURCE_DIR) + "/samples/demo.truth.xml");
    const double aaD[][4] = {{0, 0, 0, 0}, {0.05, -0.01, 0.002, -0.0003}, {-0.04, 0.02, -0.026, 0.008}};
    const int aaVehicle[][2] = {{280, 660}, {200, 480}};
    std::mt19937 rng(7);
    for (const auto& d : aaD)
        for (const auto& veh : aaVehicle)
            for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
                SCOPED_TRACE(::testing::Message() << g_apcNames[ch] << " k1 " << d[0] << " vehicle "
                                                  << veh[0] << "x" << veh[1]);
                SV_CAMERA_PARAM_S cam = aTruth[ch];
                std::copy(d, d + 4, cam.Distortion);
                double aXY[8][2];
                SV_U8PGroundCorners(ch, veh, 100, aXY);
                const double s = 2.0 / std::max(veh[0], veh[1]);
                cv::Matx33d R;
                cv::Rodrigues(cv::Vec3d(cam.Rotate), R);
                std::uniform_real_distribution<double> jitter(-30, 30);
                for (int i = 0; i < 8; ++i) {
                    const double x = aXY[i][0] + jitter(rng), y = aXY[i][1] + jitter(rng);
                    double u, v;
                    ASSERT_EQ(0, SV_ProjectGroundPoint(&cam, ch, veh, x, y, &u, &v));
                    // Independent: the ground frame of the table, then OpenCV's distortPoints.
                    const double gx[4] = {y, -y, x, -x}, gy[4] = {-x, x, y, -y};
                    const cv::Vec3d c =
                        R * cv::Vec3d(gx[ch] * s, gy[ch] * s, 0) + cv::Vec3d(cam.Translate);
                    std::vector<cv::Point2d> vecN = {{c[0] / c[2], c[1] / c[2]}}, vecD;
                    const cv::Matx33d K(cam.K[0], 0, cam.K[2], 0, cam.K[4], cam.K[5], 0, 0, 1);
                    cv::fisheye::distortPoints(vecN, vecD, K, cv::Vec4d(cam.Distortion));
                    EXPECT_NEAR(vecD[0].x, u, 1e-6);
                    EXPECT_NEAR(vecD[0].y, v, 1e-6);
                    double bx, by;
                    ASSERT_EQ(0, SV_BackProjectToGround(&cam, ch, veh, u, v, &bx, &by));
                    EXPECT_NEAR(x, bx, 1e-7);
                    EXPECT_NEAR(y, by, 1e-7);
                }
            }
}

TEST(U8PLayout, UnusableInputIsRefused)
{
    const Cameras aTruth = LoadCameras(std::string(SV_SOURCE_DIR) + "/samples/demo.truth.xml");
    const int veh[2] = {280, 660}, noVeh[2] = {0, 660};
    double u = -1, v = -1, x = -1, y = -1;
    SV_CAMERA_PARAM_S noK = aTruth[2];
    noK.K[0] = 0;
    SV_CAMERA_PARAM_S nanPose = aTruth[2];
    nanPose.Rotate[1] = std::nan("");
    // Behind the front camera: a point far to the rear.
    EXPECT_NE(0, SV_ProjectGroundPoint(&aTruth[2], 2, veh, 0, -2000, &u, &v));
    EXPECT_NE(0, SV_ProjectGroundPoint(&aTruth[2], 2, noVeh, 0, 500, &u, &v));
    EXPECT_NE(0, SV_ProjectGroundPoint(&aTruth[2], 4, veh, 0, 500, &u, &v));
    EXPECT_NE(0, SV_ProjectGroundPoint(&noK, 2, veh, 0, 500, &u, &v));
    EXPECT_NE(0, SV_ProjectGroundPoint(&nanPose, 2, veh, 0, 500, &u, &v));
    EXPECT_NE(0, SV_ProjectGroundPoint(nullptr, 2, veh, 0, 500, &u, &v));
    EXPECT_EQ(-1.0, u);
    // The top row of the front picture looks above the horizon.
    EXPECT_NE(0, SV_BackProjectToGround(&aTruth[2], 2, veh, 960, 0, &x, &y));
    EXPECT_NE(0, SV_BackProjectToGround(&aTruth[2], 2, veh, std::nan(""), 500, &x, &y));
    EXPECT_NE(0, SV_BackProjectToGround(&noK, 2, veh, 960, 900, &x, &y));
    EXPECT_EQ(-1.0, x);
    EXPECT_EQ(0, SV_BackProjectToGround(&aTruth[2], 2, veh, 960, 900, &x, &y));
}

} // namespace
