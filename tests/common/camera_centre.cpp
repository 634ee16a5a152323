// camera_centre.cpp - see camera_centre.h.
#include "camera_centre.h"

#include <algorithm>

#include <opencv2/calib3d.hpp>

// Finds the camera's position from its pose, in the camera's own ground frame first, then turns it
// onto the vehicle's axes by channel and scales it; the height is scaled but not turned.
cv::Point3d CameraCentreInVehicle(const SV_CAMERA_PARAM_S& stCam, int s32Ch,
                                  const int as32Vehicle[2])
{
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(stCam.Rotate), R);
    // The pose maps a ground point X to R * X + t, so the centre is the X that gives zero; R's
    // transpose is its inverse.
    const cv::Vec3d g = -(R.t() * cv::Vec3d(stCam.Translate));
    cv::Point2d v;
    switch (s32Ch) {
    case SV_ENUM_CAMERA_LEFT:
        // The camera's own forward (0, 1) becomes (-1, 0), the vehicle's left.
        v = {-g[1], g[0]};
        break;
    case SV_ENUM_CAMERA_RIGHT:
        v = {g[1], -g[0]};
        break;
    case SV_ENUM_CAMERA_BACK:
        v = {-g[0], -g[1]};
        break;
    default:
        v = {g[0], g[1]};
    }
    const double unit = 0.5 * std::max(as32Vehicle[0], as32Vehicle[1]);
    return cv::Point3d(v.x, v.y, g[2]) * unit;
}
