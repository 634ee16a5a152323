// The true image points of the calibration marks.
#include <algorithm>

#include <opencv2/calib3d.hpp>

#include "synth.h"

std::vector<cv::Point3d> Synth_MarkCorners(const SYNTH_SCENE_S* pstScene, int s32Ch)
{
    const double hw = pstScene->f64Width * 0.5, hl = pstScene->f64Length * 0.5;
    const double Z = pstScene->f64Mark;
    const bool bSide = s32Ch == SV_ENUM_CAMERA_LEFT || s32Ch == SV_ENUM_CAMERA_RIGHT;
    // Along the camera's side the marks span [inner, outer] on both ends; across
    // it they span [near, far], the near edge on the vehicle outline.
    const double inner = bSide ? hl : hw, outer = inner + Z;
    const double nearY = bSide ? hw : hl, farY = nearY + Z;
    // Far line from one end to the other, then the near line back; the back
    // camera starts at its right-hand end.
    const double sx = s32Ch == SV_ENUM_CAMERA_BACK ? -1.0 : 1.0;
    return {{-sx * outer, farY, 0},  {-sx * inner, farY, 0}, {sx * inner, farY, 0},
            {sx * outer, farY, 0},   {sx * outer, nearY, 0}, {sx * inner, nearY, 0},
            {-sx * inner, nearY, 0}, {-sx * outer, nearY, 0}};
}

bool Synth_Project(const SYNTH_SCENE_S* pstScene, const SV_CAMERA_PARAM_S* pstCam,
                   const std::vector<cv::Point3d>& vecGround, std::vector<cv::Point2f>* pvecImage)
{
    const double s = 2.0 / std::max(pstScene->f64Width, pstScene->f64Length);
    std::vector<cv::Point3d> vecNorm;
    for (const cv::Point3d& p : vecGround)
        vecNorm.push_back(p * s);
    const cv::Vec3d rvec(pstCam->Rotate), tvec(pstCam->Translate);
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    bool bAllSeen = true;
    for (const cv::Point3d& p : vecNorm)
        if ((R * cv::Vec3d(p.x, p.y, p.z) + tvec)[2] <= 0)
            bAllSeen = false;
    const cv::Matx33d K(pstCam->K[0], 0, pstCam->K[2], 0, pstCam->K[4], pstCam->K[5], 0, 0, 1);
    std::vector<cv::Point2d> vecImage;
    cv::fisheye::projectPoints(vecNorm, vecImage, rvec, tvec, K, cv::Vec4d(0, 0, 0, 0), 0.0);
    pvecImage->clear();
    for (const cv::Point2d& q : vecImage) {
        pvecImage->push_back(cv::Point2f(static_cast<float>(q.x), static_cast<float>(q.y)));
        if (q.x < 0 || q.y < 0 || q.x > pstCam->ImageSize[0] - 1 || q.y > pstCam->ImageSize[1] - 1)
            bAllSeen = false;
    }
    return bAllSeen;
}
