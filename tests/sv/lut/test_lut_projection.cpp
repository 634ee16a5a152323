// The generated table against the straightforward generation (one
// cv::fisheye::projectPoints call per list, with each camera's distortion), the rounding of
// projected coordinates to camera pixels, and ground points behind a camera.
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "lut_reference.h"
#include "lut_support.h"
#include "sv_api.h"

namespace {

void expectSameTable(const SV_LUT_S& got, const SV_LUT_S& want)
{
    EXPECT_EQ(got.s32DstW, want.s32DstW);
    EXPECT_EQ(got.s32DstH, want.s32DstH);
    EXPECT_EQ(got.stVehiclePixRect.x, want.stVehiclePixRect.x);
    EXPECT_EQ(got.stVehiclePixRect.y, want.stVehiclePixRect.y);
    EXPECT_EQ(got.stVehiclePixRect.w, want.stVehiclePixRect.w);
    EXPECT_EQ(got.stVehiclePixRect.h, want.stVehiclePixRect.h);
    EXPECT_EQ(got.f32PixPerUnitX, want.f32PixPerUnitX);
    EXPECT_EQ(got.f32PixPerUnitY, want.f32PixPerUnitY);
    EXPECT_EQ(got.stOrginPoint.x, want.stOrginPoint.x);
    EXPECT_EQ(got.stOrginPoint.y, want.stOrginPoint.y);
    ASSERT_EQ(got.stSingleLut.size(), want.stSingleLut.size());
    for (size_t k = 0; k < want.stSingleLut.size(); ++k) {
        const SV_SINGLE_LUT_S& g = got.stSingleLut[k];
        const SV_SINGLE_LUT_S& w = want.stSingleLut[k];
        EXPECT_EQ(g.s32Ch, w.s32Ch);
        EXPECT_EQ(g.s32SrcW, w.s32SrcW);
        EXPECT_EQ(g.s32SrcH, w.s32SrcH);
        ASSERT_EQ(g.stFullMap.size(), w.stFullMap.size()) << "channel " << w.s32Ch;
        for (size_t i = 0; i < w.stFullMap.size(); ++i) {
            ASSERT_EQ(g.stFullMap[i].s32DstIdx, w.stFullMap[i].s32DstIdx) << "entry " << i;
            ASSERT_EQ(g.stFullMap[i].s32SrcIdx, w.stFullMap[i].s32SrcIdx)
                << "channel " << w.s32Ch << " dst " << w.stFullMap[i].s32DstIdx;
        }
        ASSERT_EQ(g.stHalfMap.size(), w.stHalfMap.size());
        for (size_t i = 0; i < w.stHalfMap.size(); ++i) {
            ASSERT_EQ(g.stHalfMap[i].s32DstIdx, w.stHalfMap[i].s32DstIdx);
            ASSERT_EQ(g.stHalfMap[i].s32SrcIdx, w.stHalfMap[i].s32SrcIdx);
        }
    }
    ASSERT_EQ(got.stMultiLut.size(), want.stMultiLut.size());
    for (size_t k = 0; k < want.stMultiLut.size(); ++k) {
        const SV_MULTI_LUT_S& g = got.stMultiLut[k];
        const SV_MULTI_LUT_S& w = want.stMultiLut[k];
        EXPECT_EQ(g.s32ChA, w.s32ChA);
        EXPECT_EQ(g.s32ChB, w.s32ChB);
        EXPECT_EQ(g.s32SrcAW, w.s32SrcAW);
        EXPECT_EQ(g.s32SrcAH, w.s32SrcAH);
        EXPECT_EQ(g.s32SrcBW, w.s32SrcBW);
        EXPECT_EQ(g.s32SrcBH, w.s32SrcBH);
        auto same = [](const SV_LUT_BLEND_S& a, const SV_LUT_BLEND_S& b) {
            return a.s32DstIdx == b.s32DstIdx && a.s32SrcIdxA == b.s32SrcIdxA &&
                   a.s32SrcIdxB == b.s32SrcIdxB && a.s32WeightA == b.s32WeightA &&
                   a.s32WeightB == b.s32WeightB;
        };
        ASSERT_EQ(g.stFullMap.size(), w.stFullMap.size()) << "overlap " << k;
        for (size_t i = 0; i < w.stFullMap.size(); ++i)
            ASSERT_TRUE(same(g.stFullMap[i], w.stFullMap[i]))
                << "overlap " << k << " dst " << w.stFullMap[i].s32DstIdx;
        ASSERT_EQ(g.stHalfMap.size(), w.stHalfMap.size());
        for (size_t i = 0; i < w.stHalfMap.size(); ++i)
            ASSERT_TRUE(same(g.stHalfMap[i], w.stHalfMap[i]));
    }
}

// Rotation vector and translation of a camera at ground-frame position
// (0, py, height) looking along +y, tilted down by `tilt` radians.
void lookForward(SV_CAMERA_PARAM_S* cam, double py, double height, double tilt)
{
    // Camera axes in ground coordinates: x right, y down the image, z viewing.
    const cv::Matx33d R(1, 0, 0,                             //
                        0, -std::sin(tilt), -std::cos(tilt), //
                        0, std::cos(tilt), -std::sin(tilt));
    cv::Vec3d rvec;
    cv::Rodrigues(R, rvec);
    const cv::Vec3d t = -(R * cv::Vec3d(0, py, height));
    for (int i = 0; i < 3; ++i) {
        cam->Rotate[i] = rvec[i];
        cam->Translate[i] = t[i];
    }
}

struct ParamCase {
    std::string name;
    std::function<void(InnerSV_SvmParamClass*)> apply;
    int w, h;
};

std::vector<ParamCase> paramCases()
{
    std::vector<ParamCase> cases;
    cases.push_back({"defaults", [](InnerSV_SvmParamClass*) {}, 640, 1080});
    cases.push_back({"perturbed poses",
                     [](InnerSV_SvmParamClass* p) {
                         std::mt19937 rng(7);
                         std::uniform_real_distribution<double> d(-0.05, 0.05);
                         for (int ch = 0; ch < 4; ++ch)
                             for (int i = 0; i < 3; ++i) {
                                 p->CameraParam[ch].Rotate[i] += d(rng);
                                 p->CameraParam[ch].Translate[i] += d(rng);
                             }
                     },
                     640, 1080});
    cases.push_back({"front camera ahead of the band, partly behind it",
                     [](InnerSV_SvmParamClass* p) {
                         lookForward(&p->CameraParam[SV_ENUM_CAMERA_FRONT], 1.5, 0.5, 0.2);
                     },
                     640, 1080});
    cases.push_back({"odd sizes, other layout and a smaller left picture",
                     [](InnerSV_SvmParamClass* p) {
                         p->VehicleSize[0] = 183;
                         p->VehicleSize[1] = 452;
                         const int regions[4] = {211, 397, 150, 503};
                         const float angles[4] = {0.9f, 0.1f, 1.2f, 0.3f};
                         for (int k = 0; k < 4; ++k) {
                             p->DiplayRegion[k] = regions[k];
                             p->OverlayAngle[k] = angles[k];
                         }
                         SV_CAMERA_PARAM_S& left = p->CameraParam[SV_ENUM_CAMERA_LEFT];
                         left.ImageSize[0] = 1281;
                         left.ImageSize[1] = 721;
                         left.K[0] *= 2.0 / 3.0;
                         left.K[2] *= 2.0 / 3.0;
                         left.K[4] *= 2.0 / 3.0;
                         left.K[5] *= 2.0 / 3.0;
                     },
                     333, 517});
    // Lens distortion: real-looking fisheye coefficients, a strong lens whose
    // theta_d turns back before the horizon, and a single high-order term.
    auto withLenses = [](std::vector<std::array<double, 4>> d) {
        return [d](InnerSV_SvmParamClass* p) {
            for (int ch = 0; ch < 4; ++ch)
                for (int i = 0; i < 4; ++i)
                    p->CameraParam[ch].Distortion[i] = d[ch % d.size()][i];
        };
    };
    cases.push_back({"real-looking lenses",
                     withLenses({{0.05, -0.01, 0.002, -0.0003},
                                 {-0.044, 0.022, -0.026, 0.0084},
                                 {-0.02, 0.006, -0.01, 0.002},
                                 {0.031, -0.05, 0.03, -0.008}}),
                     640, 1080});
    cases.push_back({"strong lens, perturbed poses",
                     [withLenses](InnerSV_SvmParamClass* p) {
                         withLenses({{0.4, -0.6, 0.3, -0.08}})(p);
                         std::mt19937 rng(3);
                         std::uniform_real_distribution<double> d(-0.08, 0.08);
                         for (int ch = 0; ch < 4; ++ch)
                             for (int i = 0; i < 3; ++i)
                                 p->CameraParam[ch].Rotate[i] += d(rng);
                     },
                     640, 1080});
    cases.push_back({"only k4, smaller pictures",
                     [withLenses](InnerSV_SvmParamClass* p) {
                         withLenses({{0.0, 0.0, 0.0, -0.01}})(p);
                         for (int ch = 0; ch < 4; ++ch) {
                             SV_CAMERA_PARAM_S& cam = p->CameraParam[ch];
                             for (int i : {0, 2, 4, 5})
                                 cam.K[i] *= 0.5;
                             cam.ImageSize[0] = 960;
                             cam.ImageSize[1] = 540;
                         }
                     },
                     640, 1080});
    // Cameras a few centimetres above the ground, nearly level: the horizon
    // (camera-frame z = 0) runs through every band, the ground next to a
    // camera is much nearer to it than the vehicle centre (its coordinates
    // are differences of large numbers), and the pictures are full of points
    // close to pixel borders; one camera has a long focal length and all have
    // distorted lenses in the second case.
    auto lowCameras = [](InnerSV_SvmParamClass* p) {
        lookForward(&p->CameraParam[SV_ENUM_CAMERA_FRONT], 1.3, 0.03, 0.05);
        lookForward(&p->CameraParam[SV_ENUM_CAMERA_BACK], 1.6, 0.02, -0.02);
        lookForward(&p->CameraParam[SV_ENUM_CAMERA_LEFT], 0.7, 0.04, 0.1);
        lookForward(&p->CameraParam[SV_ENUM_CAMERA_RIGHT], 0.9, 0.01, 0.0);
        SV_CAMERA_PARAM_S& right = p->CameraParam[SV_ENUM_CAMERA_RIGHT];
        right.K[0] *= 4.0;
        right.K[4] *= 4.0;
    };
    cases.push_back({"low cameras, horizon across every band", lowCameras, 640, 1080});
    cases.push_back({"low cameras with lenses",
                     [lowCameras, withLenses](InnerSV_SvmParamClass* p) {
                         lowCameras(p);
                         withLenses({{0.05, -0.01, 0.002, -0.0003}, {0.4, -0.6, 0.3, -0.08}})(p);
                     },
                     640, 1080});
    cases.push_back(
        {"no picture size for the back camera",
         [](InnerSV_SvmParamClass* p) { p->CameraParam[SV_ENUM_CAMERA_BACK].ImageSize[0] = 0; },
         640, 1080});
    return cases;
}

// One table object reused across all cases: each generation must replace
// every record of the previous one.
TEST(LutProjection, SameTableAsStraightforwardGeneration)
{
    SV_LUT_S lut;
    lut.stSingleLut.resize(6);
    lut.stMultiLut.resize(5);
    for (const ParamCase& c : paramCases()) {
        SCOPED_TRACE(c.name);
        InnerSV_SvmParamClass* p = lutsupport::loadDefaults();
        c.apply(p);
        lutsupport::generateQuietly(&lut, c.w, c.h);
        const SV_LUT_S want = svref::generate(*p, c.w, c.h);
        expectSameTable(lut, want);
        lutsupport::expectTableInvariants(lut);
    }
}

// A projected coordinate u becomes column trunc(u + 0.5), kept when it lies
// inside the picture: -1.2 still lands on column 0, -1.7 does not.
TEST(LutProjection, RoundsProjectedCoordinatesToPixels)
{
    const int col = 320, row = 100; // inside the front camera's own area
    const int dst = row * SV_VIEW_WIDTH + col;
    struct Case {
        double u;
        int expectedCol; // -1: no entry
    } cases[] = {{-1.7, -1}, {-1.2, 0}, {0.49, 0}, {0.51, 1}, {1919.45, 1919}, {1919.55, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        InnerSV_SvmParamClass* p = lutsupport::loadDefaults();
        SV_CAMERA_PARAM_S& front = p->CameraParam[SV_ENUM_CAMERA_FRONT];
        // Where the pixel's ground point lands with cx = 0; then shift cx.
        SV_LUT_S tmp;
        const svref::Geometry g = svref::geometry(*p, SV_VIEW_WIDTH, SV_VIEW_HEIGHT, &tmp);
        const float x = col * g.dx + g.ox, y = g.oy - row * g.dy;
        SV_CAMERA_PARAM_S probe = front;
        probe.K[2] = 0.0;
        std::vector<cv::Point2f> img;
        cv::Mat K(3, 3, CV_64F, probe.K), r(3, 1, CV_64F, probe.Rotate),
            t(3, 1, CV_64F, probe.Translate);
        cv::fisheye::projectPoints(std::vector<cv::Point3f>{{x, y, 0.0f}}, img, r, t, K,
                                   cv::Mat::zeros(1, 4, CV_64F), 0);
        front.K[2] = c.u - img[0].x;

        SV_LUT_S lut;
        lutsupport::generateQuietly(&lut);
        const SV_SINGLE_LUT_S* rec = nullptr;
        for (const SV_SINGLE_LUT_S& s : lut.stSingleLut)
            if (s.s32Ch == SV_ENUM_CAMERA_FRONT)
                rec = &s;
        ASSERT_NE(rec, nullptr);
        const SV_LUT_PAIR_S* e = lutsupport::findPair(*rec, dst);
        if (c.expectedCol < 0) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->s32SrcIdx % 1920, c.expectedCol);
        }
    }
}

// Ground points a hair's breadth in front of or behind a camera (camera-frame
// z of +-1e-13 .. +-1e-8, far below the rounding of a single-precision
// transform) are decided as the double-precision projection decides them. The
// front camera is turned sideways, so z varies along the row and the point's
// z is a difference of larger terms.
TEST(LutProjection, PointsOnTheHorizonAreDecidedExactly)
{
    const int row = 60;
    int seen = 0, hidden = 0;
    for (int col : {37, 101, 450}) {
        for (double dz : {1e-13, -1e-13, 3e-11, -3e-11, 1e-8, -1e-8}) {
            SCOPED_TRACE(testing::Message() << "col " << col << " dz " << dz);
            InnerSV_SvmParamClass* p = lutsupport::loadDefaults();
            SV_CAMERA_PARAM_S& cam = p->CameraParam[SV_ENUM_CAMERA_FRONT];
            lookForward(&cam, 1.0, 0.3, 0.0);
            cam.Rotate[1] += 0.3;
            cam.K[0] = cam.K[4] = 300.0;
            SV_LUT_S tmp;
            const svref::Geometry g = svref::geometry(*p, SV_VIEW_WIDTH, SV_VIEW_HEIGHT, &tmp);
            const float x = col * g.dx + g.ox, y = g.oy - row * g.dy;
            // Move the camera along its viewing axis until the point's z is dz.
            const cv::Affine3d pose(cv::Vec3d(cam.Rotate[0], cam.Rotate[1], cam.Rotate[2]),
                                    cv::Vec3d(cam.Translate[0], cam.Translate[1], 0.0));
            cam.Translate[2] = dz - (pose * cv::Vec3d(x, y, 0.0))[2];
            const cv::Point want = svref::project(cam, {cv::Point3f(x, y, 0.0f)})[0];
            (want.x >= 0 ? seen : hidden) += 1;

            SV_LUT_S lut;
            lutsupport::generateQuietly(&lut);
            const SV_LUT_PAIR_S* got = nullptr;
            for (const SV_SINGLE_LUT_S& rec : lut.stSingleLut)
                if (rec.s32Ch == SV_ENUM_CAMERA_FRONT)
                    got = lutsupport::findPair(rec, row * SV_VIEW_WIDTH + col);
            if (want.x < 0) {
                EXPECT_EQ(got, nullptr);
            } else {
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(got->s32SrcIdx, want.y * cam.ImageSize[0] + want.x);
            }
        }
    }
    // Both outcomes occur, so both decisions were put to the test.
    EXPECT_GT(seen, 0);
    EXPECT_GT(hidden, 0);
}

// A camera a few millimetres above the ground sees the ground next to it from
// so near that the single-precision transform's error moves a point by
// hundredths of a pixel; points placed that close to a pixel border still get the pixel of
// the double-precision projection. Points a billionth of a pixel from the
// border, or on it, are decided by the rounding of the projected coordinate.
TEST(LutProjection, PointsRightBelowALowCameraRoundAsExactly)
{
    const int row = 60;
    int placed = 0;
    for (int col : {5, 12, 630, 637}) {
        // -2^-15: halfway between 700.5 and the float below it, where the
        // rounding of u to float decides the pixel.
        for (double du : {2e-4, -2e-4, 3e-3, -3e-3, 1.5e-2, -1.5e-2, -0x1p-15, 1e-9, 0.0}) {
            SCOPED_TRACE(testing::Message() << "col " << col << " du " << du);
            InnerSV_SvmParamClass* p = lutsupport::loadDefaults();
            SV_CAMERA_PARAM_S& cam = p->CameraParam[SV_ENUM_CAMERA_FRONT];
            SV_LUT_S tmp;
            const svref::Geometry g = svref::geometry(*p, SV_VIEW_WIDTH, SV_VIEW_HEIGHT, &tmp);
            const float x = col * g.dx + g.ox, y = g.oy - row * g.dy;
            // Just behind and above the point, looking steeply down at it,
            // turned about the vertical (so that no matrix entry is 0 or 1).
            lookForward(&cam, 0.0, 0.002, 1.2);
            cam.Rotate[2] += 0.25;
            cv::Matx33d R;
            cv::Rodrigues(cv::Vec3d(cam.Rotate[0], cam.Rotate[1], cam.Rotate[2]), R);
            const cv::Vec3d T = -(R * cv::Vec3d(x, y - 0.001, 0.002));
            for (int i = 0; i < 3; ++i)
                cam.Translate[i] = T[i];
            // Where the point lands with cx = 0 (the lens model in double
            // precision); then shift cx so that u is du from the border
            // between columns 700 and 701.
            const cv::Vec3d P = R * cv::Vec3d(x, y, 0.0) + cv::Vec3d(T);
            const double a = P[0] / P[2], b = P[1] / P[2], rr = std::sqrt(a * a + b * b);
            cam.K[2] = 700.5 + du - cam.K[0] * a / rr * std::atan(rr);
            const cv::Point want = svref::project(cam, {cv::Point3f(x, y, 0.0f)})[0];
            ASSERT_GE(want.x, 0) << "the camera sees the point";
            placed += want.x == (du > 0 ? 701 : 700);

            SV_LUT_S lut;
            lutsupport::generateQuietly(&lut);
            const SV_LUT_PAIR_S* got = nullptr;
            for (const SV_SINGLE_LUT_S& rec : lut.stSingleLut)
                if (rec.s32Ch == SV_ENUM_CAMERA_FRONT)
                    got = lutsupport::findPair(rec, row * SV_VIEW_WIDTH + col);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->s32SrcIdx, want.y * cam.ImageSize[0] + want.x);
        }
    }
    // The shift of cx put most points on the intended side of the border.
    EXPECT_GT(placed, 20);
}

// A ground point behind the camera must not show up in its picture, although
// projectPoints alone mirrors it onto a pixel in front.
TEST(LutProjection, PointsBehindTheCameraAreNotSeen)
{
    InnerSV_SvmParamClass* p = lutsupport::loadDefaults();
    // Front camera 1.5 units ahead of the vehicle centre (the front edge is at
    // 1), looking forward: rows whose ground lies before y = 1.5 are behind it.
    lookForward(&p->CameraParam[SV_ENUM_CAMERA_FRONT], 1.5, 0.5, 0.0);
    SV_LUT_S lut;
    lutsupport::generateQuietly(&lut);
    // Row 135 lies on y = 1.5 itself (up to rounding); from row 136 on the
    // ground is behind the camera.
    const int firstBehindRow = 136;

    // The fault this guards against: such a point does land inside the picture.
    {
        const SV_CAMERA_PARAM_S& cam = p->CameraParam[SV_ENUM_CAMERA_FRONT];
        std::vector<cv::Point2f> img;
        cv::Mat K(3, 3, CV_64F, const_cast<double*>(cam.K)),
            r(3, 1, CV_64F, const_cast<double*>(cam.Rotate)),
            t(3, 1, CV_64F, const_cast<double*>(cam.Translate));
        cv::fisheye::projectPoints(std::vector<cv::Point3f>{{0.0f, 1.2f, 0.0f}}, img, r, t, K,
                                   cv::Mat::zeros(1, 4, CV_64F), 0);
        ASSERT_TRUE(img[0].x >= 0 && img[0].x < 1920 && img[0].y >= 0 && img[0].y < 1080) << img[0];
    }

    int frontRows = 0;
    for (const SV_SINGLE_LUT_S& rec : lut.stSingleLut) {
        if (rec.s32Ch != SV_ENUM_CAMERA_FRONT)
            continue;
        for (const SV_LUT_PAIR_S& e : rec.stFullMap) {
            ASSERT_LT(e.s32DstIdx / SV_VIEW_WIDTH, firstBehindRow);
            ++frontRows;
        }
    }
    EXPECT_GT(frontRows, 0) << "the front camera still sees the far part of the band";

    // In the front overlaps the side camera takes those pixels alone.
    int sideOnly = 0;
    for (const SV_MULTI_LUT_S& rec : lut.stMultiLut) {
        if (rec.s32ChB != SV_ENUM_CAMERA_FRONT)
            continue;
        for (const SV_LUT_BLEND_S& e : rec.stFullMap) {
            if (e.s32DstIdx / SV_VIEW_WIDTH < firstBehindRow)
                continue;
            EXPECT_EQ(e.s32WeightA, 32);
            EXPECT_EQ(e.s32WeightB, 0);
            EXPECT_EQ(e.s32SrcIdxB, 0);
            ++sideOnly;
        }
    }
    EXPECT_GT(sideOnly, 0);
}

} // namespace
