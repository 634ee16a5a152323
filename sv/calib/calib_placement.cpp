// Where a solved camera may be. Eight points on two marks are fitted exactly by
// cameras no vehicle carries, and a fit of 0 px says nothing about that:
// points given from the wrong end of the lines fit a camera beyond the marks
// looking back at the vehicle, points in mirrored order one below the ground.
// A vehicle's camera sits on its own side of the vehicle and looks away from
// it, and only the rear camera may deliver a mirrored picture (which solves to
// a camera below the ground). Every solve, whatever the pattern, is judged
// here, in the camera's ground frame (sv_api.h): outward is +y.
#include <cmath>

#include <opencv2/calib3d.hpp>

#include "calib/calib_internal.h"

namespace {

// The camera's centre -R^T t in its ground frame.
cv::Vec3d ISV_Centre(const SV_CAMERA_PARAM_S& stCam)
{
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(stCam.Rotate), R);
    return -(R.t() * cv::Vec3d(stCam.Translate));
}

// A view axis may lean this far toward the vehicle from the vertical: a camera
// looking nearly straight down still sees its marks.
const double g_f64InwardLeanDeg = 10.0;

} // namespace

int32_t SV_CheckCameraPlacement(int s32Ch, const SV_CAMERA_PARAM_S* pstCam)
{
    if (pstCam == nullptr || s32Ch < SV_ENUM_CAMERA_LEFT || s32Ch > SV_ENUM_CAMERA_BACK)
        return SV_CALI_REJECT_NO_SOLUTION;
    const cv::Vec3d r(pstCam->Rotate), t(pstCam->Translate);
    if (!std::isfinite(r[0] + r[1] + r[2] + t[0] + t[1] + t[2]))
        return SV_CALI_REJECT_NO_SOLUTION;
    cv::Matx33d R;
    cv::Rodrigues(r, R);
    // Camera centre -R^T t and view axis R^T (0, 0, 1), ground frame.
    const cv::Vec3d centre = ISV_Centre(*pstCam);
    const cv::Vec3d axis(R(2, 0), R(2, 1), R(2, 2));
    if (s32Ch != SV_ENUM_CAMERA_BACK && !(centre[2] > 0.0))
        return SV_CALI_REJECT_BELOW_GROUND;
    if (!(centre[1] > 0.0))
        return SV_CALI_REJECT_WRONG_SIDE;
    if (axis[1] < -std::sin(g_f64InwardLeanDeg * CV_PI / 180.0))
        return SV_CALI_REJECT_LOOKS_INWARD;
    return SV_CALI_REJECT_NONE;
}

int32_t SV_CheckCameraNotSwapped(int s32Ch, const SV_CAMERA_PARAM_S* pstSolved,
                                 const SV_CAMERA_PARAM_S astVehicle[SV_CAMERA_NUM])
{
    static const int as32Across[SV_CAMERA_NUM] = {SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_LEFT,
                                                  SV_ENUM_CAMERA_BACK, SV_ENUM_CAMERA_FRONT};
    if (pstSolved == nullptr || astVehicle == nullptr || s32Ch < SV_ENUM_CAMERA_LEFT ||
        s32Ch > SV_ENUM_CAMERA_BACK)
        return SV_CALI_REJECT_NONE;
    // Horizontal places in each camera's own ground frame; front and back see
    // their marks in mirrored order, so across them x changes sign.
    const bool bMirror = s32Ch == SV_ENUM_CAMERA_FRONT || s32Ch == SV_ENUM_CAMERA_BACK;
    const cv::Vec3d solved = ISV_Centre(*pstSolved);
    const cv::Vec3d own = ISV_Centre(astVehicle[s32Ch]);
    const cv::Vec3d across = ISV_Centre(astVehicle[as32Across[s32Ch]]);
    const cv::Vec2d s(solved[0], solved[1]), o(own[0], own[1]);
    const cv::Vec2d a(bMirror ? -across[0] : across[0], across[1]);
    const double f64ToOwn = cv::norm(s - o), f64ToAcross = cv::norm(s - a);
    if (!std::isfinite(f64ToOwn) || !std::isfinite(f64ToAcross) || cv::norm(o - a) < 0.1)
        return SV_CALI_REJECT_NONE;
    return 4.0 * f64ToAcross < f64ToOwn ? SV_CALI_REJECT_SWAPPED : SV_CALI_REJECT_NONE;
}
