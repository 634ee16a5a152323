// The true image points of the calibration marks.
#include <algorithm>
#include <cmath>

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
    const cv::Vec4d D(pstCam->Distortion);
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    const double thetaMax = Synth_FoldAngle(pstCam->Distortion);
    bool bAllSeen = true;
    for (const cv::Point3d& p : vecNorm) {
        const cv::Vec3d c = R * cv::Vec3d(p.x, p.y, p.z) + tvec;
        if (c[2] <= 0 || std::atan2(std::hypot(c[0], c[1]), c[2]) >= thetaMax)
            bAllSeen = false;
    }
    const cv::Matx33d K(pstCam->K[0], 0, pstCam->K[2], 0, pstCam->K[4], pstCam->K[5], 0, 0, 1);
    std::vector<cv::Point2d> vecImage;
    cv::fisheye::projectPoints(vecNorm, vecImage, rvec, tvec, K, D, pstCam->K[1] / pstCam->K[0]);
    pvecImage->clear();
    for (const cv::Point2d& q : vecImage) {
        pvecImage->push_back(cv::Point2f(static_cast<float>(q.x), static_cast<float>(q.y)));
        if (q.x < 0 || q.y < 0 || q.x > pstCam->ImageSize[0] - 1 || q.y > pstCam->ImageSize[1] - 1)
            bAllSeen = false;
    }
    return bAllSeen;
}

double Synth_FoldAngle(const double af64Distortion[4])
{
    const double* D = af64Distortion;
    for (int i = 1; i <= 4096; ++i) {
        const double t = CV_PI / 2 * i / 4096, t2 = t * t;
        if (!(1 + t2 * (3 * D[0] + t2 * (5 * D[1] + t2 * (7 * D[2] + t2 * 9 * D[3]))) > 0))
            return CV_PI / 2 * (i - 1) / 4096;
    }
    return CV_PI / 2;
}

bool Synth_IsMirrored(const SV_CAMERA_PARAM_S* pstCam)
{
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(pstCam->Rotate), R);
    const cv::Vec3d centre = -(R.t() * cv::Vec3d(pstCam->Translate));
    return centre[2] < 0;
}

void Synth_MirrorCamera(SV_CAMERA_PARAM_S* pstCam)
{
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(pstCam->Rotate), R);
    // Ground points (z = 0) keep their camera coordinates up to the sign of x.
    const cv::Matx33d F(-1, 0, 0, 0, 1, 0, 0, 0, 1), S(1, 0, 0, 0, 1, 0, 0, 0, -1);
    cv::Vec3d r;
    cv::Rodrigues(cv::Matx33d(F * R * S), r);
    for (int i = 0; i < 3; ++i)
        pstCam->Rotate[i] = r[i];
    // Zero stays +0: a written "-0" is a needless surprise in a parameter file.
    const auto negate = [](double v) { return v == 0.0 ? 0.0 : -v; };
    pstCam->Translate[0] = negate(pstCam->Translate[0]);
    // x' = -x turns u = fx x + skew y + cx into W - 1 - u when cx and skew change too.
    pstCam->K[2] = (pstCam->ImageSize[0] - 1) - pstCam->K[2];
    pstCam->K[1] = negate(pstCam->K[1]);
}

void Synth_ScaleCamera(SV_CAMERA_PARAM_S* pstCam, int32_t s32Width, int32_t s32Height)
{
    const double sx = static_cast<double>(s32Width) / pstCam->ImageSize[0];
    const double sy = static_cast<double>(s32Height) / pstCam->ImageSize[1];
    pstCam->K[0] *= sx;
    pstCam->K[1] *= sx;
    pstCam->K[2] *= sx;
    pstCam->K[4] *= sy;
    pstCam->K[5] *= sy;
    pstCam->ImageSize[0] = s32Width;
    pstCam->ImageSize[1] = s32Height;
}
