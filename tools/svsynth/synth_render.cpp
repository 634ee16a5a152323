// Renders a camera picture by casting each pixel's ray onto the ground plane of
// the camera's ground frame (inverse of OpenCV's fisheye model with the record's
// K, distortion and pose), supersampled for anti-aliased edges.
#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>

#include "synth.h"

namespace {

enum { RAY_GROUND = 0, RAY_SKY = 1, RAY_OUTSIDE = 2 };

const int g_s32Sub = 4; // samples per pixel and axis
const cv::Vec3f g_stSky(228.f, 206.f, 176.f);

typedef struct {
    cv::Matx33d stGroundFromCam;
    cv::Vec3d stCentre; // camera centre, ground frame, normalised units
    double fx, fy, cx, cy, skew;
    double k[4];      // fisheye distortion k1..k4
    bool bDistorted;  // any k non-zero
    double thetaMax;  // the model is one-to-one for angles below this
    double thetaDMax; // distorted angle at thetaMax
    double f64Scale;  // normalised units -> vehicle-size unit
    int s32Ch;
} RAY_CAMERA_S;

// Ray through image point (u, v): RAY_* and, on ground, the vehicle-frame point
// with its distance from the camera (vehicle-size unit).
double distortedAngle(const double k[4], double theta)
{
    const double t2 = theta * theta;
    return theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
}

double distortedSlope(const double k[4], double theta)
{
    const double t2 = theta * theta;
    return 1 + t2 * (3 * k[0] + t2 * (5 * k[1] + t2 * (7 * k[2] + t2 * 9 * k[3])));
}

// Where the model stops being one-to-one: the first angle below 90 degrees at which
// the distorted angle stops growing (90 degrees when it keeps growing).
void limitAngles(RAY_CAMERA_S* pstCam)
{
    pstCam->thetaMax = CV_PI / 2;
    const int s32Steps = 4096;
    for (int i = 1; i <= s32Steps; ++i) {
        const double theta = pstCam->thetaMax * i / s32Steps;
        if (!(distortedSlope(pstCam->k, theta) > 0)) {
            pstCam->thetaMax = pstCam->thetaMax * (i - 1) / s32Steps;
            break;
        }
    }
    pstCam->thetaDMax = distortedAngle(pstCam->k, pstCam->thetaMax);
}

// The undistorted angle of a distorted one (Newton's method kept inside the bracket
// where the model is one-to-one); -1 outside the model's reach.
double undistortAngle(const RAY_CAMERA_S& c, double thetaD)
{
    if (!(thetaD < c.thetaDMax))
        return -1.0;
    double lo = 0.0, hi = c.thetaMax, theta = std::min(thetaD, c.thetaMax);
    for (int i = 0; i < 60; ++i) {
        const double f = distortedAngle(c.k, theta) - thetaD;
        if (f > 0)
            hi = theta;
        else
            lo = theta;
        double next = theta - f / distortedSlope(c.k, theta);
        if (!(next > lo && next < hi))
            next = 0.5 * (lo + hi);
        if (std::fabs(next - theta) < 1e-15)
            return next;
        theta = next;
    }
    return theta;
}

int castRay(const RAY_CAMERA_S& c, double u, double v, cv::Vec3f* pstHit)
{
    const double yn = (v - c.cy) / c.fy;
    const double xn = (u - c.cx - c.skew * yn) / c.fx;
    const double thetaD = std::sqrt(xn * xn + yn * yn);
    const double theta = c.bDistorted ? undistortAngle(c, thetaD) : thetaD;
    // The model maps only directions in front of the camera (theta < 90 degrees).
    if (theta < 0 || theta >= CV_PI / 2)
        return RAY_OUTSIDE;
    const double k = thetaD > 1e-12 ? std::sin(theta) / thetaD : 1.0;
    const cv::Vec3d d = c.stGroundFromCam * cv::Vec3d(xn * k, yn * k, std::cos(theta));
    // A camera below the plane sees it from underneath: that is how a pose models
    // a mirrored picture (rear cameras usually deliver one), so both sides count.
    if (std::fabs(d[2]) < 1e-12)
        return RAY_SKY;
    const double lambda = -c.stCentre[2] / d[2];
    if (!(lambda > 0))
        return RAY_SKY;
    const cv::Point2d g(c.stCentre[0] + lambda * d[0], c.stCentre[1] + lambda * d[1]);
    const cv::Point2d veh = Synth_GroundToVehicle(c.s32Ch, g) * c.f64Scale;
    *pstHit = cv::Vec3f(static_cast<float>(veh.x), static_cast<float>(veh.y),
                        static_cast<float>(lambda * c.f64Scale));
    return RAY_GROUND;
}

cv::Vec3f colourOfRay(const SYNTH_SCENE_S* pstScene, int s32Kind, const cv::Vec3f& stHit, int s32Ch)
{
    if (s32Kind == RAY_OUTSIDE)
        return cv::Vec3f(0.f, 0.f, 0.f);
    if (s32Kind == RAY_SKY)
        return g_stSky;
    return Synth_GroundColour(pstScene, s32Ch, stHit[0], stHit[1], stHit[2]);
}

} // namespace

cv::Mat Synth_RenderCamera(const SYNTH_SCENE_S* pstScene, int s32Ch,
                           const SV_CAMERA_PARAM_S* pstCam)
{
    const int W = pstCam->ImageSize[0], H = pstCam->ImageSize[1];
    RAY_CAMERA_S cam;
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(pstCam->Rotate), R);
    cam.stGroundFromCam = R.t();
    cam.stCentre = -(R.t() * cv::Vec3d(pstCam->Translate));
    cam.fx = pstCam->K[0];
    cam.fy = pstCam->K[4];
    cam.cx = pstCam->K[2];
    cam.cy = pstCam->K[5];
    cam.skew = pstCam->K[1];
    cam.bDistorted = false;
    for (int i = 0; i < 4; ++i) {
        cam.k[i] = pstCam->Distortion[i];
        cam.bDistorted = cam.bDistorted || cam.k[i] != 0.0;
    }
    limitAngles(&cam);
    cam.f64Scale = std::max(pstScene->f64Width, pstScene->f64Length) * 0.5;
    cam.s32Ch = s32Ch;

    // Rays through the pixel corners; pixel (c, r) covers [c - 0.5, c + 0.5).
    cv::Mat hits(H + 1, W + 1, CV_32FC3), kinds(H + 1, W + 1, CV_8U);
    cv::parallel_for_(cv::Range(0, H + 1), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            cv::Vec3f* pHit = hits.ptr<cv::Vec3f>(r);
            uchar* pKind = kinds.ptr<uchar>(r);
            for (int c = 0; c <= W; ++c)
                pKind[c] = static_cast<uchar>(castRay(cam, c - 0.5, r - 0.5, &pHit[c]));
        }
    });

    cv::Mat image(H, W, CV_8UC3);
    cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& rows) {
        const float inv = 1.f / (g_s32Sub * g_s32Sub);
        for (int r = rows.start; r < rows.end; ++r) {
            cv::Vec3b* pOut = image.ptr<cv::Vec3b>(r);
            for (int c = 0; c < W; ++c) {
                const uchar k00 = kinds.at<uchar>(r, c), k01 = kinds.at<uchar>(r, c + 1);
                const uchar k10 = kinds.at<uchar>(r + 1, c), k11 = kinds.at<uchar>(r + 1, c + 1);
                cv::Vec3f sum(0.f, 0.f, 0.f);
                const bool bUniform = k00 == k01 && k00 == k10 && k00 == k11;
                if (bUniform && k00 != RAY_GROUND) {
                    sum = colourOfRay(pstScene, k00, cv::Vec3f(), s32Ch);
                } else if (bUniform) {
                    // Within one pixel the ground mapping is smooth: interpolate it.
                    const cv::Vec3f h00 = hits.at<cv::Vec3f>(r, c),
                                    h01 = hits.at<cv::Vec3f>(r, c + 1);
                    const cv::Vec3f h10 = hits.at<cv::Vec3f>(r + 1, c);
                    const cv::Vec3f h11 = hits.at<cv::Vec3f>(r + 1, c + 1);
                    for (int i = 0; i < g_s32Sub; ++i) {
                        const float fy = (i + 0.5f) / g_s32Sub;
                        const cv::Vec3f a = h00 * (1.f - fy) + h10 * fy;
                        const cv::Vec3f b = h01 * (1.f - fy) + h11 * fy;
                        for (int j = 0; j < g_s32Sub; ++j) {
                            const float fx = (j + 0.5f) / g_s32Sub;
                            const cv::Vec3f p = a * (1.f - fx) + b * fx;
                            sum += Synth_GroundColour(pstScene, s32Ch, p[0], p[1], p[2]);
                        }
                    }
                    sum *= inv;
                } else {
                    // Horizon or rim of the fisheye circle: cast every sample.
                    for (int i = 0; i < g_s32Sub; ++i)
                        for (int j = 0; j < g_s32Sub; ++j) {
                            cv::Vec3f hit;
                            const int kind = castRay(cam, c - 0.5 + (j + 0.5) / g_s32Sub,
                                                     r - 0.5 + (i + 0.5) / g_s32Sub, &hit);
                            sum += colourOfRay(pstScene, kind, hit, s32Ch);
                        }
                    sum *= inv;
                }
                pOut[c] =
                    cv::Vec3b(cv::saturate_cast<uchar>(sum[0]), cv::saturate_cast<uchar>(sum[1]),
                              cv::saturate_cast<uchar>(sum[2]));
            }
        }
    });
    return image;
}
