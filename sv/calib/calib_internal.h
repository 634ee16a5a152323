// calib_internal.h - steps of the calibration engine shared by its source files.
// Library-private: the application and the tests use sv_api.h only.
#ifndef SV_CALIB_INTERNAL_H
#define SV_CALIB_INTERNAL_H

#include <vector>

#include <opencv2/core.hpp>

#include "sv_api.h"
#include "sv_internal.h"

// Runs every job and appends exactly one result per job, in job order (and, when
// pvecQuality is given, one quality record per job). pstParam: the cameras a
// pose-only solve takes its lens from (may be null).
void InnerSV_CalibrateJobs(const InnerSV_SvmParamClass* pstParam,
                           const std::vector<SV_CALI_JOB_S>& vecJobs, const int as32VehicleSize[2],
                           std::vector<SV_CALI_RESULT_S>* pvecResults,
                           std::vector<SV_CALI_QUALITY_S>* pvecQuality = nullptr,
                           const SV_FEATURES_S* pstFeatures = nullptr,
                           std::vector<SV_FEATURE_FIT_S>* pvecFits = nullptr);

// A features record with nothing found (NaN figures).
void ISV_ResetFit(int s32Ch, SV_FEATURE_FIT_S* pstFit);

// A fresh result (all zero, method 2) with status and channel; a status-4 result
// also carries the camera record, the job's method and a copy of its pattern.
void InnerSV_FillCaliResult(const SV_CALI_JOB_S* pstJob, const SV_CAMERA_PARAM_S* pstCamera,
                            int32_t s32Status, SV_CALI_RESULT_S* pstResult);

// Eight given image points and two square marks: status 2 or 4 (record filled on 4).
// A solved camera that SV_CheckCameraPlacement refuses, or whose worst reprojection
// exceeds SV_CALI_MAX_REPROJ_PX, gives 2. The quality record (optional) gets the
// figures of the solve, accepted or not, and why it was not (s32Reject). With
// features (not empty), a camera placed where a vehicle has it is refined with
// them before it is judged; *pstFit (optional) tells how. A pose-only solve takes
// the lens from pstParam's record of the channel.
int32_t ISV_CaliByU8P(const InnerSV_SvmParamClass* pstParam, const SV_CALI_JOB_S* pstJob,
                      const int as32VehicleSize[2], SV_CAMERA_PARAM_S* pstCamera,
                      SV_CALI_QUALITY_S* pstQuality = nullptr,
                      const SV_FEATURES_S* pstFeatures = nullptr,
                      SV_FEATURE_FIT_S* pstFit = nullptr);

// A quality record with no figures (NaN) and the channel's true corners.
void ISV_ResetQuality(int s32Ch, int32_t s32Solve, const int as32VehicleSize[2],
                          int32_t s32MarkSize, SV_CALI_QUALITY_S* pstQuality);
// Reprojection and ground figures of a solved camera against its placed points;
// the record's true corners must be set (ISV_ResetQuality).
void ISV_MeasureQuality(const SV_CAMERA_PARAM_S* pstCam, int s32Ch,
                            const int as32VehicleSize[2], const float af32Points[8][2],
                            SV_CALI_QUALITY_S* pstQuality);

// The eight-point method's own solve: intrinsics and pose, distortion 0, from the
// eight points of a channel. 4 solved (record filled), 2 not.
int32_t ISV_SolveEightPoints(int s32Ch, const int as32VehicleSize[2], int32_t s32MarkSize,
                                 const float af32Points[8][2], cv::Size stImageSize, SV_CAMERA_PARAM_S* pstCamera);

// Pose-only solve of a camera with a known lens (pstLens's K and Distortion kept):
// 4 accepted (record filled: the lens, the pose, the picture size), 2 rejected.
int32_t ISV_SolvePose(const cv::Point3f astGround[8], const float af32Points[8][2],
                          const SV_CAMERA_PARAM_S* pstLens, cv::Size stImageSize,
                          SV_CAMERA_PARAM_S* pstCamera);



// The eight ground points w0..w7 of a channel (normalised units, z = 0).
void ISV_U8PGroundPoints(int s32Ch, const int as32VehicleSize[2], int32_t s32PatternSize,
                             cv::Point3f astGround[8]);

// Centre and edge chessboards found in the picture: status 1, 2 or 4.
int32_t ISV_CaliByChessboard(const SV_CALI_JOB_S* pstJob, const int as32VehicleSize[2],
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

// The same eight ground points in double precision (normalised units, ground frame).
void ISV_U8PGroundXY(int s32Ch, const int as32VehicleSize[2], int32_t s32PatternSize,
                         double af64XY[8][2]);

// A channel's ground frame <-> the vehicle frame (same unit on both sides).
void ISV_VehicleToGround(int s32Ch, double x, double y, double* pgx, double* pgy);
void ISV_GroundToVehicle(int s32Ch, double gx, double gy, double* px, double* py);

// Ground-frame point (normalised units) -> camera pixel; -1 at or behind the camera.
int ISV_ProjectCameraPoint(const SV_CAMERA_PARAM_S* pstCam, const cv::Point3d& stGround,
                               cv::Point2d* pstPixel);
// Camera pixel -> unit ray in the camera frame (inverse fisheye model); -1 when the
// pixel has no ray in front of the camera.
int ISV_PixelRay(const SV_CAMERA_PARAM_S* pstCam, double u, double v, cv::Vec3d* pstRay);

#endif // SV_CALIB_INTERNAL_H
