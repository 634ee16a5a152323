// detect_internal.h - steps of the mark-corner search shared by its source files.
// Library-private: the application and the tests use sv_api.h only.
#ifndef SV_DETECT_INTERNAL_H
#define SV_DETECT_INTERNAL_H

#include <opencv2/core.hpp>

#include "sv_api.h"

// One camera record made fit for a picture: K scaled to the picture size, the pose
// as matrices.
typedef struct {
    cv::Matx33d stK;
    cv::Vec4d stD;
    cv::Vec3d stRvec;
    cv::Vec3d stTvec;
    cv::Matx33d stR;
    cv::Size stSize;
} ISV_DETECT_CAMERA_S;

// The two marks of a camera as the layout gives them, each as its four corners in
// order around the square; the entries are point indices 0..7.
extern const int g_as32MarkCorners[2][4];

// Which mark (0, 1) point s32Point belongs to, and its place (0..3) in that mark's order.
void ISV_MarkOfPoint(int s32Point, int* ps32Mark, int* ps32Place);

bool ISV_DetectCamera(const SV_CAMERA_PARAM_S* pstCam, cv::Size stPicture,
                      ISV_DETECT_CAMERA_S* pstOut);

// Ground-frame points (normalised units, z = 0) into picture pixels; false when a
// point lies behind the camera or the projection is not finite.
bool ISV_ProjectGround(const ISV_DETECT_CAMERA_S& stCam, const cv::Point3d* pstGround, int s32N,
                       cv::Point2d* pstImage);

// The unit ray (camera frame) seen at a picture pixel, and the pixel of a ray.
bool ISV_PixelToRay(const ISV_DETECT_CAMERA_S& stCam, cv::Point2d stPixel, cv::Vec3d* pstRay);
cv::Point2d ISV_RayToPixel(const ISV_DETECT_CAMERA_S& stCam, const cv::Vec3d& stRay);

// The ground-frame point seen at a picture pixel; false when the ray misses the ground.
bool ISV_BackProject(const ISV_DETECT_CAMERA_S& stCam, cv::Point2d stPixel, cv::Point3d* pstGround);

// A camera turned by the given rotation (camera frame, rotation vector) and with
// its focal lengths multiplied: used to bound how far a prediction can be off.
ISV_DETECT_CAMERA_S ISV_PerturbCamera(const ISV_DETECT_CAMERA_S& stCam, const cv::Vec3d& stTurn,
                                      double f64FocalScale);

// Searches the dark square whose corners were predicted at astPredicted (mark order)
// inside stSearch, then refines its corners to sub-pixel (pstCam straightens the
// edges of the fisheye picture; its errors only leave a slight bend). f64Reach bounds how far
// the mark may lie from the prediction (it weighs candidates). On success fills
// astCorners in the predicted order and returns true; abGood says which corners
// passed verification.
bool ISV_FindMark(const cv::Mat& stImage, const ISV_DETECT_CAMERA_S& stCam,
                  const cv::Point2d astPredicted[4], cv::Rect stSearch, double f64Reach,
                  cv::Point2d astCorners[4], bool abGood[4]);

// The eight points found with ground features (stGray: the picture in grey levels):
// the camera from the features first, then each layout corner where it puts it.
// Returns how many were found; abFound must start all false.
int ISV_DetectWithFeatures(const cv::Mat& stGray, const SV_CAMERA_PARAM_S* pstCam, int s32Ch,
                           const int as32VehicleSize[2], int32_t s32MarkSize, const SV_FEATURES_S& stFeatures,
                           double af64Points[8][2], bool abFound[8]);

#endif // SV_DETECT_INTERNAL_H
