// camera_centre.h - where a camera record puts the camera on the vehicle.
#ifndef TESTS_COMMON_CAMERA_CENTRE_H
#define TESTS_COMMON_CAMERA_CENTRE_H

#include <opencv2/core.hpp>

#include "sv_api.h"

// The camera centre in the vehicle frame (x right, y forward), vehicle-size
// unit: the camera's ground frame turned back (front as is, back by a half
// turn, left and right by a quarter turn), lengths scaled by half the longer
// vehicle side.
cv::Point3d CameraCentreInVehicle(const SV_CAMERA_PARAM_S& stCam, int s32Ch,
                                  const int as32Vehicle[2]);

#endif // TESTS_COMMON_CAMERA_CENTRE_H
