// Known-lens solve: K and fisheye distortion kept, only the pose solved. Points are
// projected from true cameras with OpenCV's fisheye model, distortion included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>

#include <opencv2/calib3d.hpp>

#include "calib_support.h"

namespace {

const char* const g_apcNames[SV_CAMERA_NUM] = {"left", "right", "front", "back"};

typedef std::array<double, 4> Lens;
const Lens kNoDistortion = {0, 0, 0, 0};
const Lens kTypical = {0.05, -0.01, 0.002, -0.0003};
const Lens kRealFront = {-0.0437356, 0.0216925, -0.0263888, 0.00841231}; // a chessboard result

// The true cameras: the built-in ones with K scaled to the picture and the given lens.
Cameras TrueCameras(int s32PicW, int s32PicH, const Lens& d)
{
    Cameras a = LoadCameras("/nonexistent/defaults.xml");
    for (SV_CAMERA_PARAM_S& p : a) {
        const double sx = double(s32PicW) / p.ImageSize[0], sy = double(s32PicH) / p.ImageSize[1];
        p.K[0] *= sx;
        p.K[2] *= sx;
        p.K[4] *= sy;
        p.K[5] *= sy;
        std::copy(d.begin(), d.end(), p.Distortion);
        p.ImageSize[0] = s32PicW;
        p.ImageSize[1] = s32PicH;
    }
    return a;
}

// The eight corners seen by a true camera: its ground frame (vehicle (x, y) is
// front (x, y), back (-x, -y), left (y, -x), right (-y, x)), normalised, projected.
std::array<cv::Point2f, 8> Project(const SV_CAMERA_PARAM_S& cam, int ch, const int veh[2], int mark)
{
    double aXY[8][2];
    SV_U8PGroundCorners(ch, veh, mark, aXY);
    const double s = 2.0 / std::max(veh[0], veh[1]);
    std::vector<cv::Point3d> vecGround;
    for (int i = 0; i < 8; ++i) {
        const double x = aXY[i][0], y = aXY[i][1];
        const double gx[4] = {y, -y, x, -x}, gy[4] = {-x, x, y, -y};
        vecGround.emplace_back(gx[ch] * s, gy[ch] * s, 0);
    }
    std::vector<cv::Point2d> vecPix;
    const cv::Matx33d K(cam.K[0], 0, cam.K[2], 0, cam.K[4], cam.K[5], 0, 0, 1);
    cv::fisheye::projectPoints(vecGround, vecPix, cv::Vec3d(cam.Rotate), cv::Vec3d(cam.Translate),
                               K, cv::Vec4d(cam.Distortion));
    std::array<cv::Point2f, 8> a;
    for (int i = 0; i < 8; ++i)
        a[i] = cv::Point2f(float(vecPix[i].x), float(vecPix[i].y));
    return a;
}

// The lens of the truth with a pose a few degrees and centimetres off, as the
// parameter file of a vehicle whose cameras were moved would hold.
void StartFromLensWithOtherPose(const Cameras& aTruth)
{
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SV_CAMERA_PARAM_S p = aTruth[ch];
        p.Rotate[0] += 0.05;
        p.Rotate[2] -= 0.04;
        p.Translate[1] += 0.03;
        SV_SetCameraParam(&ch, &p);
    }
}

std::vector<SV_CALI_INPUT_S> Requests(const MarkPoints& aPoints, int mark, int32_t s32Solve)
{
    std::vector<SV_CALI_INPUT_S> vec = U8PRequests(aPoints, mark);
    for (SV_CALI_INPUT_S& r : vec)
        r.s32Solve = s32Solve;
    return vec;
}

// Camera centre in the ground frame: -R^T t.
cv::Vec3d Centre(const SV_CAMERA_PARAM_S& p)
{
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(p.Rotate), R);
    return -(R.t() * cv::Vec3d(p.Translate));
}

TEST(PoseSolve, ExactPointsGiveThePoseAndKeepTheLens)
{
    const struct {
        int w, h;
    } aPictures[] = {{1920, 1080}, {1280, 800}, {3840, 2160}};
    const Lens aLenses[] = {kNoDistortion, kTypical, kRealFront};
    const struct {
        int w, l, mark;
    } aVehicles[] = {{280, 660, 120}, {200, 480, 80}};
    for (const auto& pic : aPictures) {
        LoadPlainPicturesOfSize(pic.w, pic.h);
        for (const Lens& d : aLenses)
            for (const auto& v : aVehicles) {
                SCOPED_TRACE(::testing::Message() << pic.w << "x" << pic.h << " k1 " << d[0]
                                                  << " vehicle " << v.w << "x" << v.l);
                const Cameras aTruth = TrueCameras(pic.w, pic.h, d);
                const int veh[2] = {v.w, v.l};
                MarkPoints aPoints;
                for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
                    aPoints[ch] = Project(aTruth[ch], ch, veh, v.mark);
                StartFromLensWithOtherPose(aTruth);
                std::vector<SV_CALI_STATUS_S> vecStatus;
                std::vector<SV_CALI_QUALITY_S> vecQuality;
                EXPECT_EQ(0, CalibrateQuietly(Requests(aPoints, v.mark, SV_CALI_SOLVE_POSE), v.w,
                                              v.l, &vecStatus, nullptr, &vecQuality));
                for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
                    SCOPED_TRACE(g_apcNames[ch]);
                    EXPECT_EQ(SV_CALI_STATUS_OK, vecStatus[ch].s32Status);
                    EXPECT_EQ(SV_CALI_SOLVE_POSE, vecQuality[ch].s32Solve);
                    EXPECT_LT(vecQuality[ch].f64WorstPx, 1e-3);
                    SV_CAMERA_PARAM_S p;
                    SV_GetCameraParam(&ch, &p);
                    EXPECT_EQ(0, std::memcmp(aTruth[ch].K, p.K, sizeof(p.K)));
                    EXPECT_EQ(0, std::memcmp(aTruth[ch].Distortion, p.Distortion,
                                             sizeof(p.Distortion)));
                    EXPECT_LT(RotationDistance(aTruth[ch].Rotate, p.Rotate), 1e-6);
                    EXPECT_LT(TranslationDistance(aTruth[ch].Translate, p.Translate), 1e-6);
                    EXPECT_EQ(pic.w, p.ImageSize[0]);
                    EXPECT_EQ(pic.h, p.ImageSize[1]);
                }
            }
    }
}

// Click noise of 0.3 pixel, the same noisy points for both methods. With lenses
// of zero distortion the eight-point method has the true model too, so the
// comparison is fair: the pose-only solve (which knows K) must be at least as
// accurate on average. With distortion the eight-point method cannot follow the
// lens; the pose-only solve must stay close to truth.
TEST(PoseSolve, NoisyPointsAtLeastAsAccurateAsTheFullSolve)
{
    const int veh[2] = {280, 660}, mark = 120;
    LoadPlainPicturesOfSize(1920, 1080);
    for (const Lens& d : {kNoDistortion, kTypical}) {
        SCOPED_TRACE(::testing::Message() << "k1 " << d[0]);
        const Cameras aTruth = TrueCameras(1920, 1080, d);
        MarkPoints aExact;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
            aExact[ch] = Project(aTruth[ch], ch, veh, mark);
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0.0, 0.3);
        double aSumRot[2] = {0, 0}, aSumPos[2] = {0, 0}, f64WorstPoseRot = 0, f64WorstPosePos = 0;
        int aAccepted[2] = {0, 0}, s32Runs = 0;
        for (int trial = 0; trial < 8; ++trial) {
            MarkPoints aPoints = aExact;
            for (auto& cam : aPoints)
                for (cv::Point2f& p : cam)
                    p += cv::Point2f(float(noise(rng)), float(noise(rng)));
            for (int m = 0; m < 2; ++m) {
                StartFromLensWithOtherPose(aTruth);
                std::vector<SV_CALI_STATUS_S> vecStatus;
                CalibrateQuietly(Requests(aPoints, mark, m), veh[0], veh[1], &vecStatus);
                for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
                    SV_CAMERA_PARAM_S p;
                    SV_GetCameraParam(&ch, &p);
                    if (vecStatus[ch].s32Status == SV_CALI_STATUS_OK)
                        ++aAccepted[m];
                    // A refused camera counts with the values it kept.
                    const double rot = RotationDistance(aTruth[ch].Rotate, p.Rotate);
                    const double pos = cv::norm(Centre(aTruth[ch]) - Centre(p));
                    aSumRot[m] += rot;
                    aSumPos[m] += pos;
                    if (m == SV_CALI_SOLVE_POSE) {
                        f64WorstPoseRot = std::max(f64WorstPoseRot, rot);
                        f64WorstPosePos = std::max(f64WorstPosePos, pos);
                    }
                }
            }
            s32Runs += SV_CAMERA_NUM;
        }
        EXPECT_EQ(s32Runs, aAccepted[SV_CALI_SOLVE_POSE]);
        EXPECT_LE(aSumRot[SV_CALI_SOLVE_POSE], aSumRot[SV_CALI_SOLVE_FULL]);
        EXPECT_LE(aSumPos[SV_CALI_SOLVE_POSE], aSumPos[SV_CALI_SOLVE_FULL]);
        // 0.3 px of noise on a 500 px focal length: the worst pose measured over these
        // seeded trials was 0.22 degree and 1.4 cm (normalised unit = 330 cm here), and
        // 2.4 cm over 20 trials per lens.
        EXPECT_LT(f64WorstPoseRot * 180 / CV_PI, 0.6);
        EXPECT_LT(f64WorstPosePos * 330, 5.0);
        std::cout << "k1 " << d[0] << ": mean rotation error full "
                  << aSumRot[0] / s32Runs * 180 / CV_PI << " deg, pose "
                  << aSumRot[1] / s32Runs * 180 / CV_PI << " deg; mean centre error full "
                  << aSumPos[0] / s32Runs * 330 << " cm, pose " << aSumPos[1] / s32Runs * 330
                  << " cm; pose worst " << f64WorstPoseRot * 180 / CV_PI << " deg, "
                  << f64WorstPosePos * 330 << " cm; accepted full " << aAccepted[0] << "/"
                  << s32Runs << std::endl;
    }
}

// The rear picture mirrored or not: with the lens mirrored too (its centre column
// reflected), the pose-only solve fits both.
TEST(PoseSolve, MirroredRearPictureWithMirroredLens)
{
    const int veh[2] = {200, 480}, mark = 80, W = 1280, H = 800;
    LoadPlainPicturesOfSize(W, H);
    const Cameras aTruth = TrueCameras(W, H, kTypical);
    MarkPoints aPoints;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        aPoints[ch] = Project(aTruth[ch], ch, veh, mark);
    for (cv::Point2f& p : aPoints[SV_ENUM_CAMERA_BACK])
        p.x = float(W - 1) - p.x;
    StartFromLensWithOtherPose(aTruth);
    int ch = SV_ENUM_CAMERA_BACK;
    SV_CAMERA_PARAM_S back;
    SV_GetCameraParam(&ch, &back);
    back.K[2] = W - 1 - back.K[2];
    SV_SetCameraParam(&ch, &back);
    std::vector<SV_CALI_STATUS_S> vecStatus;
    std::vector<SV_CALI_QUALITY_S> vecQuality;
    EXPECT_EQ(0, CalibrateQuietly(Requests(aPoints, mark, SV_CALI_SOLVE_POSE), veh[0], veh[1],
                                  &vecStatus, nullptr, &vecQuality));
    EXPECT_LT(vecQuality[ch].f64WorstPx, 1e-3);
    EXPECT_LT(vecQuality[ch].f64WorstGround, 1e-3);
}

// What the pose-only solve refuses: no lens, a wrong lens (caught by the
// reprojection check), points without a ray, an unknown method.
TEST(PoseSolve, RefusalsKeepThePreviousValues)
{
    const int veh[2] = {280, 660}, mark = 120;
    LoadPlainPicturesOfSize(1920, 1080);
    const Cameras aTruth = TrueCameras(1920, 1080, kTypical);
    MarkPoints aPoints;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        aPoints[ch] = Project(aTruth[ch], ch, veh, mark);
    const int ch = SV_ENUM_CAMERA_FRONT;
    struct Case {
        const char* pcName;
        std::function<void(SV_CAMERA_PARAM_S*, MarkPoints*, int32_t*)> make; // lens, points, method
    };
    const Case aCases[] = {
        {"no lens (K zero)", [](SV_CAMERA_PARAM_S* p, MarkPoints*,
                                int32_t*) { std::memset(p->K, 0, sizeof(p->K)); }},
        {"focal length 25 % off",
         [](SV_CAMERA_PARAM_S* p, MarkPoints*, int32_t*) {
             p->K[0] *= 1.25;
             p->K[4] *= 1.25;
         }},
        {"distortion of another lens",
         [](SV_CAMERA_PARAM_S* p, MarkPoints*, int32_t*) {
             p->Distortion[0] = -0.3;
             p->Distortion[1] = 0.2;
         }},
        {"a point far outside the lens's field",
         [&](SV_CAMERA_PARAM_S*, MarkPoints* pts, int32_t*) {
             (*pts)[ch][3] = cv::Point2f(1e6f, -1e6f);
         }},
        {"a NaN point",
         [&](SV_CAMERA_PARAM_S*, MarkPoints* pts, int32_t*) {
             (*pts)[ch][0].x = std::nanf("");
         }},
        {"unknown solve method",
         [&](SV_CAMERA_PARAM_S*, MarkPoints*, int32_t* solve) {
             *solve = 7;
         }},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pcName);
        StartFromLensWithOtherPose(aTruth);
        SV_CAMERA_PARAM_S lens;
        int s32Ch = ch;
        SV_GetCameraParam(&s32Ch, &lens);
        MarkPoints pts = aPoints;
        int32_t s32Solve = SV_CALI_SOLVE_POSE;
        c.make(&lens, &pts, &s32Solve);
        SV_SetCameraParam(&s32Ch, &lens);
        std::vector<SV_CALI_INPUT_S> req = Requests(pts, mark, SV_CALI_SOLVE_POSE);
        req[ch].s32Solve = s32Solve;
        std::vector<SV_CALI_STATUS_S> vecStatus;
        EXPECT_NE(0, CalibrateQuietly(req, veh[0], veh[1], &vecStatus));
        for (int k = 0; k < SV_CAMERA_NUM; ++k)
            EXPECT_EQ(k == ch ? SV_CALI_STATUS_SOLVE_FAILED : SV_CALI_STATUS_OK,
                      vecStatus[k].s32Status)
                << g_apcNames[k];
        SV_CAMERA_PARAM_S after;
        SV_GetCameraParam(&s32Ch, &after);
        EXPECT_EQ(0, std::memcmp(&lens, &after, sizeof(lens)));
    }
}

} // namespace
