// calib_internal.h - steps of the calibration engine shared by its source files.
// Library-private: the application and the tests use sv_api.h only.
#ifndef SV_CALIB_INTERNAL_H
#define SV_CALIB_INTERNAL_H

#include <vector>

#include <opencv2/core.hpp>

#include "sv_api.h"

// Runs every job and appends exactly one result per job, in job order.
void InnerSV_CalibrateJobs(const std::vector<SV_CALI_JOB_S>& vecJobs, const int as32VehicleSize[2],
                           std::vector<SV_CALI_RESULT_S>* pvecResults);

// A fresh result (all zero, method 2) with status and channel; a status-4 result
// also carries the camera record, the job's method and a copy of its pattern.
void InnerSV_FillCaliResult(const SV_CALI_JOB_S* pstJob, const SV_CAMERA_PARAM_S* pstCamera,
                            int32_t s32Status, SV_CALI_RESULT_S* pstResult);

// Eight given image points and two square marks: status 2 or 4 (record filled on 4).
int32_t InnerSV_CaliByU8P(const SV_CALI_JOB_S* pstJob, const int as32VehicleSize[2],
                          SV_CAMERA_PARAM_S* pstCamera);

// The eight ground points w0..w7 of a channel (normalised units, z = 0).
void InnerSV_U8PGroundPoints(int s32Ch, const int as32VehicleSize[2], int32_t s32PatternSize,
                             cv::Point3f astGround[8]);

// Centre and edge chessboards found in the picture: status 1, 2 or 4.
int32_t InnerSV_CaliByChessboard(const SV_CALI_JOB_S* pstJob, const int as32VehicleSize[2],
                                 SV_CAMERA_PARAM_S* pstCamera);

// The job's pixels converted for the corner search; false (and the format line on
// standard output) for a pixel format the search does not take.
bool InnerSV_ImageToGray(const SV_CALI_JOB_S* pstJob, cv::Mat* pstGray);

// Searches one board in the region; on success appends its corners, shifted right
// by s32OffsetX, to the list of found boards.
bool InnerSV_FindChessboard(const cv::Mat& stRegion, cv::Size stPatternSize, int s32OffsetX,
                            std::vector<std::vector<cv::Point2f>>* pvecBoards);

// OpenCV fisheye calibration of one camera from planar views; 4 accepted (record
// filled), 2 rejected (record untouched). Never throws.
int32_t InnerSV_FisheyeSolve(const std::vector<std::vector<cv::Point3f>>& vecObjectPoints,
                             const std::vector<std::vector<cv::Point2f>>& vecImagePoints,
                             cv::Size stImageSize, bool bCheckCond, SV_CAMERA_PARAM_S* pstCamera);

#endif // SV_CALIB_INTERNAL_H
