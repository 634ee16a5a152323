// mark_points_file.h - the mark corners of a points file, read with OpenCV
// alone (not with the code under test): the truth svsynth writes beside its
// pictures, or a file the tool saved.
#ifndef TESTS_COMMON_MARK_POINTS_FILE_H
#define TESTS_COMMON_MARK_POINTS_FILE_H

#include <array>
#include <string>

#include <opencv2/core.hpp>

#include "sv_api.h"

// p0..p7 per camera, in camera pixels; cameras in channel order.
typedef std::array<std::array<cv::Point2f, 8>, SV_CAMERA_NUM> MarkPoints;

// The file's node of each camera: "left", "right", "front", "back".
extern const char* const g_apcMarkNodes[SV_CAMERA_NUM];

// False when the file cannot be opened or a camera's node is not eight float
// pairs (CV_32FC2).
bool ReadMarkPoints(const std::string& strPath, MarkPoints* paPoints);

#endif // TESTS_COMMON_MARK_POINTS_FILE_H
