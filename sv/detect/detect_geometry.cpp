// Camera geometry of the mark search: predictions of mark corners in the picture
// from a camera record, and the rays back onto the ground.
#include <cmath>

#include <opencv2/calib3d.hpp>

#include "detect/detect_internal.h"

// Mark 0 is the square w0 w1 w6 w7, mark 1 the square w2 w3 w4 w5; both listed so
// that consecutive entries share an edge.
const int g_as32MarkCorners[2][4] = {{0, 1, 6, 7}, {2, 3, 4, 5}};

void ISV_MarkOfPoint(int s32Point, int* ps32Mark, int* ps32Place)
{
    for (int m = 0; m < 2; ++m)
        for (int k = 0; k < 4; ++k)
            if (g_as32MarkCorners[m][k] == s32Point) {
                *ps32Mark = m;
                *ps32Place = k;
                return;
            }
    *ps32Mark = -1;
    *ps32Place = -1;
}

bool ISV_DetectCamera(const SV_CAMERA_PARAM_S* pstCam, cv::Size stPicture,
                      ISV_DETECT_CAMERA_S* pstOut)
{
    if (pstCam == nullptr || stPicture.width <= 0 || stPicture.height <= 0)
        return false;
    for (double v : pstCam->K)
        if (!std::isfinite(v))
            return false;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(pstCam->Rotate[i]) || !std::isfinite(pstCam->Translate[i]))
            return false;
    for (double v : pstCam->Distortion)
        if (!std::isfinite(v))
            return false;
    // The record may describe another picture size than the one decoded.
    const double sx =
        pstCam->ImageSize[0] > 0 ? double(stPicture.width) / pstCam->ImageSize[0] : 1.0;
    const double sy =
        pstCam->ImageSize[1] > 0 ? double(stPicture.height) / pstCam->ImageSize[1] : 1.0;
    const double* K = pstCam->K;
    if (!(K[0] > 0) || !(K[4] > 0))
        return false;
    pstOut->stK = cv::Matx33d(K[0] * sx, K[1] * sx, K[2] * sx, 0, K[4] * sy, K[5] * sy, 0, 0, 1);
    pstOut->stD = cv::Vec4d(pstCam->Distortion);
    pstOut->stRvec = cv::Vec3d(pstCam->Rotate);
    pstOut->stTvec = cv::Vec3d(pstCam->Translate);
    cv::Rodrigues(pstOut->stRvec, pstOut->stR);
    pstOut->stSize = stPicture;
    return true;
}

bool ISV_ProjectGround(const ISV_DETECT_CAMERA_S& stCam, const cv::Point3d* pstGround, int s32N,
                       cv::Point2d* pstImage)
{
    std::vector<cv::Point3d> vecObj(pstGround, pstGround + s32N);
    for (const cv::Point3d& p : vecObj) {
        const cv::Vec3d c = stCam.stR * cv::Vec3d(p.x, p.y, p.z) + stCam.stTvec;
        // The fisheye model reaches a little beyond 90 degrees, never behind the camera.
        if (!(c[2] > -0.05 * cv::norm(c)))
            return false;
    }
    std::vector<cv::Point2d> vecImg;
    cv::fisheye::projectPoints(vecObj, vecImg, stCam.stRvec, stCam.stTvec, stCam.stK, stCam.stD);
    for (int i = 0; i < s32N; ++i) {
        if (!std::isfinite(vecImg[i].x) || !std::isfinite(vecImg[i].y))
            return false;
        pstImage[i] = vecImg[i];
    }
    return true;
}

bool ISV_PixelToRay(const ISV_DETECT_CAMERA_S& stCam, cv::Point2d stPixel, cv::Vec3d* pstRay)
{
    // Undistorted to angles: the pinhole plane cannot hold rays near 90 degrees.
    const double fx = stCam.stK(0, 0), fy = stCam.stK(1, 1);
    const double yd = (stPixel.y - stCam.stK(1, 2)) / fy;
    const double xd = (stPixel.x - stCam.stK(0, 2) - stCam.stK(0, 1) * yd) / fx;
    const double rd = std::sqrt(xd * xd + yd * yd);
    // Solve rd = theta (1 + k1 theta^2 + ... + k4 theta^8) for theta by Newton's method.
    double theta = rd;
    const cv::Vec4d& k = stCam.stD;
    for (int it = 0; it < 20; ++it) {
        const double t2 = theta * theta;
        const double f = theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3])))) - rd;
        const double df = 1 + t2 * (3 * k[0] + t2 * (5 * k[1] + t2 * (7 * k[2] + t2 * 9 * k[3])));
        if (!(std::fabs(df) > 1e-9))
            break;
        theta -= f / df;
        if (std::fabs(f) < 1e-14)
            break;
    }
    if (!std::isfinite(theta) || theta < 0 || theta > CV_PI)
        return false;
    *pstRay = cv::Vec3d(0, 0, 1);
    if (rd > 1e-12)
        *pstRay = cv::Vec3d(xd / rd * std::sin(theta), yd / rd * std::sin(theta), std::cos(theta));
    return true;
}

cv::Point2d ISV_RayToPixel(const ISV_DETECT_CAMERA_S& stCam, const cv::Vec3d& stRay)
{
    const double r = std::hypot(stRay[0], stRay[1]);
    const double theta = std::atan2(r, stRay[2]);
    const cv::Vec4d& k = stCam.stD;
    const double t2 = theta * theta;
    const double td = theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
    const double s = r > 1e-12 ? td / r : 1.0;
    const double xd = stRay[0] * s, yd = stRay[1] * s;
    return cv::Point2d(stCam.stK(0, 0) * xd + stCam.stK(0, 1) * yd + stCam.stK(0, 2),
                       stCam.stK(1, 1) * yd + stCam.stK(1, 2));
}

bool ISV_BackProject(const ISV_DETECT_CAMERA_S& stCam, cv::Point2d stPixel, cv::Point3d* pstGround)
{
    cv::Vec3d ray;
    if (!ISV_PixelToRay(stCam, stPixel, &ray))
        return false;
    const cv::Matx33d Rt = stCam.stR.t();
    const cv::Vec3d centre = -(Rt * stCam.stTvec);
    const cv::Vec3d dir = Rt * ray;
    if (!(std::fabs(dir[2]) > 1e-12))
        return false;
    const double lambda = -centre[2] / dir[2];
    if (!(lambda > 0) || !std::isfinite(lambda))
        return false;
    *pstGround = cv::Point3d(centre[0] + lambda * dir[0], centre[1] + lambda * dir[1], 0.0);
    return true;
}

ISV_DETECT_CAMERA_S ISV_PerturbCamera(const ISV_DETECT_CAMERA_S& stCam, const cv::Vec3d& stTurn,
                                      double f64FocalScale)
{
    ISV_DETECT_CAMERA_S out = stCam;
    cv::Matx33d Rd;
    cv::Rodrigues(stTurn, Rd);
    // Turning the camera about its own centre: the centre stays, the axes turn.
    out.stR = Rd * stCam.stR;
    out.stTvec = Rd * stCam.stTvec;
    cv::Rodrigues(out.stR, out.stRvec);
    out.stK(0, 0) *= f64FocalScale;
    out.stK(1, 1) *= f64FocalScale;
    return out;
}
