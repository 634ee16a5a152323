// fisheye_fit.h - OpenCV's fisheye camera (equidistant projection with four
// polynomial coefficients) as one vector of fourteen values, and a robust
// Levenberg-Marquardt fit of any subset of them to ground points seen in a
// picture. Library-private.
//
// Frames as in sv_api.h: ground points are in a camera's ground frame
// (normalised units, z = 0); rvec, tvec are T_camera_from_ground; pixels are
// camera pixels of the picture the camera describes.
#ifndef SV_FISHEYE_FIT_H
#define SV_FISHEYE_FIT_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "sv_api.h"

// Indices into ISV_FISHEYE_S::af64V.
enum {
    ISV_FX = 0, ISV_FY, ISV_CX, ISV_CY,
    ISV_K1, ISV_K2, ISV_K3, ISV_K4,
    ISV_RX, ISV_RY, ISV_RZ,
    ISV_TX, ISV_TY, ISV_TZ,
    ISV_FISHEYE_VALUES
};

typedef struct {
    double af64V[ISV_FISHEYE_VALUES];
    double f64Skew; // K[1] / K[0], kept as it is (0 for every camera the tool solves)
} ISV_FISHEYE_S;

// Masks of the values a fit may change.
#define ISV_FREE_POSE 0x3F00u
#define ISV_FREE_FOCAL_CENTRE 0x000Fu
// The first n distortion coefficients (k1..kn), n = 0..4.
uint32_t ISV_FreeDistortion(int s32N);

// A camera record (K scaled from its ImageSize to the picture) as a vector, and back.
ISV_FISHEYE_S ISV_FisheyeFromRecord(const SV_CAMERA_PARAM_S* pstCam, cv::Size stPicture);
void ISV_FisheyeToRecord(const ISV_FISHEYE_S& stCam, cv::Size stPicture, SV_CAMERA_PARAM_S* pstOut);

// Ground point -> pixel; false at or behind the camera.
bool ISV_FisheyeProject(const ISV_FISHEYE_S& stCam, const cv::Matx33d& R, const cv::Point3d& stGround,
                        cv::Point2d* pstPixel);
cv::Matx33d ISV_FisheyeRotation(const ISV_FISHEYE_S& stCam);

// True when the lens polynomial theta_d(theta) rises over every angle the
// picture shows (up to its farthest corner, at most 90 degrees): a lens that
// folds back maps two directions onto one pixel and cannot be inverted.
bool ISV_FisheyeMonotonic(const ISV_FISHEYE_S& stCam, cv::Size stPicture);

// Observations: ground points with the pixels where they were seen, and a
// weight of 0 (left out) or 1 for each.
typedef struct {
    std::vector<cv::Point3d> vecGround;
    std::vector<cv::Point2d> vecPixel;
    std::vector<uint8_t> vecUse;
} ISV_FIT_DATA_S;

// Fits the free values (u32Free) to the used observations with a Huber loss of
// f64HuberPx (pixels; <= 0 for plain least squares). Returns the RMS residual of
// the used observations in pixels, or a negative value when the start cannot be
// evaluated or the problem is under-determined; *pstCam is changed only on success.
double ISV_FitFisheye(const ISV_FIT_DATA_S& stData, uint32_t u32Free, double f64HuberPx, int s32MaxIter,
                      ISV_FISHEYE_S* pstCam);

// Residual distance (pixels) of every observation, used or not; NaN where the
// ground point cannot be projected.
std::vector<double> ISV_FitResiduals(const ISV_FIT_DATA_S& stData, const ISV_FISHEYE_S& stCam);

#endif // SV_FISHEYE_FIT_H
