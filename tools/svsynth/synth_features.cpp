// The truth of the cloth's features: where each camera shows them, or why it does
// not, and the few entries moved on purpose so that a robust solver has to drop them.
#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/calib3d.hpp>

#include "synth.h"

namespace {

// True when the segment from a to b runs through the inside of the rectangle
// |x| < hw, |y| < hl (touching its edges does not count).
bool crossesRectangle(cv::Point2d a, cv::Point2d b, double hw, double hl)
{
    const double tol = 1e-9 * std::max(hw, hl);
    const double xMin = -hw + tol, xMax = hw - tol, yMin = -hl + tol, yMax = hl - tol;
    const cv::Point2d d = b - a;
    // Liang-Barsky: clip the segment's parameter range to each side's half-plane.
    const double p[4] = {-d.x, d.x, -d.y, d.y};
    const double q[4] = {a.x - xMin, xMax - a.x, a.y - yMin, yMax - a.y};
    double t0 = 0.0, t1 = 1.0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] <= 0.0)
                return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
    }
    return t1 - t0 > 1e-12;
}

} // namespace

void Synth_SeeGroundPoints(const SYNTH_SCENE_S* pstScene, int s32Ch,
                           const SV_CAMERA_PARAM_S* pstCam,
                           const std::vector<cv::Point2d>& vecVehicle,
                           std::vector<cv::Point2d>* pvecPixel, std::vector<int>* pvecStatus)
{
    const double f64Half = 0.5 * std::max(pstScene->f64Width, pstScene->f64Length);
    const double hw = 0.5 * pstScene->f64Width, hl = 0.5 * pstScene->f64Length;
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(pstCam->Rotate), R);
    const cv::Vec3d t(pstCam->Translate);
    // The camera seen from above, vehicle frame (a mirrored camera's pose is the
    // real one reflected in the ground, which leaves x and y as they are).
    const cv::Vec3d centre = -(R.t() * t);
    cv::Point2d stCamera =
        Synth_GroundToVehicle(s32Ch, cv::Point2d(centre[0], centre[1])) * f64Half;
    if (std::fabs(stCamera.x) < hw && std::fabs(stCamera.y) < hl) {
        if (hw - std::fabs(stCamera.x) < hl - std::fabs(stCamera.y))
            stCamera.x = std::copysign(hw, stCamera.x);
        else
            stCamera.y = std::copysign(hl, stCamera.y);
    }
    const double thetaMax = Synth_FoldAngle(pstCam->Distortion);
    std::vector<cv::Point3d> vecGround;
    for (const cv::Point2d& p : vecVehicle) {
        const cv::Point2d g = Synth_VehicleToGround(s32Ch, p) / f64Half;
        vecGround.emplace_back(g.x, g.y, 0.0);
    }
    std::vector<cv::Point2d> vecImage;
    const cv::Matx33d K(pstCam->K[0], 0, pstCam->K[2], 0, pstCam->K[4], pstCam->K[5], 0, 0, 1);
    if (!vecGround.empty())
        cv::fisheye::projectPoints(vecGround, vecImage, cv::Vec3d(pstCam->Rotate), t, K,
                                   cv::Vec4d(pstCam->Distortion), pstCam->K[1] / pstCam->K[0]);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    pvecPixel->assign(vecVehicle.size(), cv::Point2d(nan, nan));
    pvecStatus->assign(vecVehicle.size(), SYNTH_SEEN);
    for (size_t i = 0; i < vecVehicle.size(); ++i) {
        const cv::Vec3d c = R * cv::Vec3d(vecGround[i].x, vecGround[i].y, 0.0) + t;
        const cv::Point2d q = vecImage[i];
        int& s32Status = (*pvecStatus)[i];
        if (!(c[2] > 1e-12))
            s32Status = SYNTH_BEHIND;
        else if (!(std::atan2(std::hypot(c[0], c[1]), c[2]) < thetaMax) || !(q.x >= 0) ||
                 !(q.y >= 0) || !(q.x <= pstCam->ImageSize[0] - 1) ||
                 !(q.y <= pstCam->ImageSize[1] - 1))
            s32Status = SYNTH_OUTSIDE;
        else if (crossesRectangle(stCamera, vecVehicle[i], hw, hl))
            s32Status = SYNTH_HIDDEN;
        else
            (*pvecPixel)[i] = q;
    }
}

std::vector<int> Synth_MoveSomePoints(std::vector<cv::Point2d>* pvecPoints,
                                      const std::vector<int>& vecCandidates, int s32Count,
                                      double f64Cell, uint32_t u32Seed)
{
    // Its own stream, apart from the noise's.
    cv::RNG rng(0x3c6ef372ull ^ (static_cast<uint64_t>(u32Seed) << 20));
    std::vector<int> vec = vecCandidates;
    for (size_t i = vec.size(); i > 1; --i)
        std::swap(vec[i - 1], vec[static_cast<size_t>(rng.uniform(0, static_cast<int>(i)))]);
    vec.resize(std::min(vec.size(), static_cast<size_t>(std::max(0, s32Count))));
    std::sort(vec.begin(), vec.end());
    for (int s32Index : vec) {
        const double f64Angle = rng.uniform(0.0, 2.0 * CV_PI);
        const double f64Step = f64Cell * rng.uniform(0.25, 0.40);
        (*pvecPoints)[static_cast<size_t>(s32Index)] +=
            cv::Point2d(std::cos(f64Angle), std::sin(f64Angle)) * f64Step;
    }
    return vec;
}
