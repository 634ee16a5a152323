// feature_calib.h - one camera calibrated with the ground features it sees:
// predict, find, verify, solve, until stable; the distortion terms the data
// support chosen by cross-validation; the cross-validated check. Library-private.
#ifndef SV_FEATURE_CALIB_H
#define SV_FEATURE_CALIB_H

#include <vector>

#include <opencv2/core.hpp>

#include "sv_api.h"

typedef struct {
    int32_t s32Ch = 0;
    const int* ps32VehicleSize = nullptr; // vehicle-size unit, as the features
    const SV_FEATURES_S* pstFeatures = nullptr;
    int32_t s32Mark = 0;                  // side of the layout marks, vehicle-size unit
    bool bPoseOnly = false;               // the lens is known: keep K and distortion
    // Points whose ground place is known besides the features (the eight layout
    // points): ground frame, normalised units, with their pixels.
    std::vector<cv::Point3d> vecExtraGround;
    std::vector<cv::Point2d> vecExtraPixel;
} ISV_FEATURE_JOB_S;

// Refines *pstCam (a camera record for stGray's picture) with the features.
// True when a camera was solved (record replaced); *pstFit is filled either way.
bool ISV_CalibrateWithFeatures(const cv::Mat& stGray, const ISV_FEATURE_JOB_S& stJob,
                               SV_CAMERA_PARAM_S* pstCam, SV_FEATURE_FIT_S* pstFit);

#endif // SV_FEATURE_CALIB_H
