// detect_register.h - a camera found from scratch for a picture of a
// checkered ground whose crossings the features list: the picture's lattices
// of crossings are matched to the features' lattices, each match solved for a
// camera, and the camera that explains the most features kept. Needs no camera
// close to the truth: the start only has to be the right kind of camera.
// Library-private.
#ifndef SV_DETECT_REGISTER_H
#define SV_DETECT_REGISTER_H

#include <opencv2/core.hpp>

#include "sv_api.h"

// Replaces *pstCam (the starting camera record: its lens is the first guess of
// the lens) with a camera that sees the features where the picture shows
// crossings, refined with every feature it finds. False when no match explains
// enough features; *pstCam unchanged then.
bool ISV_RegisterFeatures(const cv::Mat& stGray, int s32Ch, const int as32VehicleSize[2],
                          const SV_FEATURES_S& stFeatures, SV_CAMERA_PARAM_S* pstCam, SV_FEATURE_FIT_S* pstFit);

#endif // SV_DETECT_REGISTER_H
