// The eight-point layout in the vehicle frame, and ground point <-> camera pixel
// with a camera record, in the same frames and model as the solve and the table.
#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

#include "calib/calib_internal.h"

namespace {

// Normalised units per vehicle-size unit; 0 when the size is unusable.
double ISV_Scale(const int as32VehicleSize[2])
{
    // The null test has to come first, since the other two read the array. Zero or negative sides
    // give 0.0, which the callers test for before they divide by the scale.
    if (as32VehicleSize == nullptr || as32VehicleSize[0] <= 0 || as32VehicleSize[1] <= 0)
        return 0.0;
    // The longer side spans 2 normalised units, from -1 to 1. A 200 x 400 vehicle gives 2 / 400 =
    // 0.005, the same scale ISV_U8PGroundXY gets as 1 / max(100, 200).
    return 2.0 / std::max(as32VehicleSize[0], as32VehicleSize[1]);
}

bool ISV_CameraUsable(const SV_CAMERA_PARAM_S* pstCam, int s32Ch)
{
    if (pstCam == nullptr || s32Ch < SV_ENUM_CAMERA_LEFT || s32Ch > SV_ENUM_CAMERA_BACK)
        return false;
    return ISV_CameraRecordUsable(pstCam);
}

} // namespace

// Rejects NaN or infinite values before they reach the projection or the Newton solve. The pointer
// is read unchecked, so a caller must rule out null first, as ISV_CameraUsable does.
bool ISV_CameraRecordUsable(const SV_CAMERA_PARAM_S* pstCam)
{
    for (double k : pstCam->K)
        if (!std::isfinite(k))
            return false;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(pstCam->Distortion[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(pstCam->Rotate[i]) || !std::isfinite(pstCam->Translate[i]))
            return false;
    // Both focal lengths are divisors later: K[0] in the skew ratio and in xd, K[4] in yd.
    return pstCam->K[0] != 0.0 && pstCam->K[4] != 0.0;
}

// Turns the vehicle frame by a multiple of 90 degrees so that the camera's own side lies at
// positive gy. For the left camera the vehicle point (-1, 0.5) becomes (0.5, 1). These are pure
// rotations, so distances and handedness are kept.
void ISV_VehicleToGround(int s32Ch, double x, double y, double* pgx, double* pgy)
{
    switch (s32Ch) {
    case SV_ENUM_CAMERA_LEFT:
        *pgx = y;
        *pgy = -x;
        break;
    case SV_ENUM_CAMERA_RIGHT:
        *pgx = -y;
        *pgy = x;
        break;
    case SV_ENUM_CAMERA_BACK:
        *pgx = -x;
        *pgy = -y;
        break;
    default:
        *pgx = x;
        *pgy = y;
        break;
    }
}

// Exact inverse of ISV_VehicleToGround; a sign changed in one must be changed in the other. For
// the left camera (0.5, 1) goes back to (-1, 0.5).
void ISV_GroundToVehicle(int s32Ch, double gx, double gy, double* px, double* py)
{
    switch (s32Ch) {
    case SV_ENUM_CAMERA_LEFT:
        *px = -gy;
        *py = gx;
        break;
    case SV_ENUM_CAMERA_RIGHT:
        *px = gy;
        *py = -gx;
        break;
    case SV_ENUM_CAMERA_BACK:
        *px = -gx;
        *py = -gy;
        break;
    default:
        *px = gx;
        *py = gy;
        break;
    }
}

// Points 0 to 3 form the far row and 4 to 7 the near row, which runs back the other way. The sizes
// must already be positive, as nothing is checked here.
void ISV_U8PGroundXY(int s32Ch, const int as32VehicleSize[2], int32_t s32PatternSize,
                         double af64XY[8][2])
{
    const double hw = as32VehicleSize[0] / 2.0, hl = as32VehicleSize[1] / 2.0;
    const double s = 1.0 / std::max(hw, hl);
    const double Z = s32PatternSize;
    const bool bSide = s32Ch == SV_ENUM_CAMERA_LEFT || s32Ch == SV_ENUM_CAMERA_RIGHT;
    // Side cameras look across the vehicle, so length and width swap roles. With size 200 x 400
    // and pattern 100, a side camera gets xo 1.5, xi 1, farY 1, nearY 0.5; the others get xo 1, xi
    // 0.5, farY 1.5, nearY 1.
    const double xo = ((bSide ? hl : hw) + Z) * s, xi = (bSide ? hl : hw) * s;
    const double farY = ((bSide ? hw : hl) + Z) * s, nearY = (bSide ? hw : hl) * s;
    // The back camera mirrors x.
    const double m = s32Ch == SV_ENUM_CAMERA_BACK ? -1.0 : 1.0;
    const double aXY[8][2] = {{-m * xo, farY}, {-m * xi, farY}, {m * xi, farY},   {m * xo, farY},
                              {m * xo, nearY}, {m * xi, nearY}, {-m * xi, nearY}, {-m * xo, nearY}};
    for (int i = 0; i < 8; ++i) {
        af64XY[i][0] = aXY[i][0];
        af64XY[i][1] = aXY[i][1];
    }
}

int ISV_ProjectCameraPoint(const SV_CAMERA_PARAM_S* pstCam, const cv::Point3d& stGround,
                               cv::Point2d* pstPixel)
{
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(pstCam->Rotate), R);
    const cv::Vec3d c = R * cv::Vec3d(stGround.x, stGround.y, stGround.z) +
                        cv::Vec3d(pstCam->Translate[0], pstCam->Translate[1], pstCam->Translate[2]);
    // The fisheye model divides by depth: a point at or behind the camera's plane
    // would come out mirrored.
    if (!(c[2] > 1e-12))
        return -1;
    std::vector<cv::Point3d> vecIn = {stGround};
    std::vector<cv::Point2d> vecOut;
    // The skew K[1] is left out of the matrix because the fisheye model takes it separately, as
    // the ratio K[1] / K[0] passed below.
    const cv::Matx33d K(pstCam->K[0], 0, pstCam->K[2], 0, pstCam->K[4], pstCam->K[5], 0, 0, 1);
    const cv::Vec4d D(pstCam->Distortion);
    cv::fisheye::projectPoints(vecIn, vecOut, cv::Vec3d(pstCam->Rotate),
                               cv::Vec3d(pstCam->Translate), K, D, pstCam->K[1] / pstCam->K[0]);
    if (vecOut.size() != 1 || !std::isfinite(vecOut[0].x) || !std::isfinite(vecOut[0].y))
        return -1;
    *pstPixel = vecOut[0];
    return 0;
}

// Inverts the projection: undo the camera matrix, solve for the angle off the axis, then build a
// unit ray in the camera frame. *pstRay is written only on success.
int ISV_PixelRay(const SV_CAMERA_PARAM_S* pstCam, double u, double v, cv::Vec3d* pstRay)
{
    const double fx = pstCam->K[0], fy = pstCam->K[4];
    const double alpha = pstCam->K[1] / fx;
    const double yd = (v - pstCam->K[5]) / fy;
    // yd must be known first, because the skew adds alpha * yd to the horizontal coordinate.
    const double xd = (u - pstCam->K[2]) / fx - alpha * yd;
    const double td = std::hypot(xd, yd);
    if (!std::isfinite(td))
        return -1;
    // At the distortion centre the direction is undefined and sin(t) / td would divide by zero, so
    // the optical axis is returned.
    if (td < 1e-15) {
        *pstRay = cv::Vec3d(0, 0, 1);
        return 0;
    }
    const double* k = pstCam->Distortion;
    // theta_d = theta (1 + k1 t^2 + k2 t^4 + k3 t^6 + k4 t^8): Newton from theta = theta_d.
    double t = td;
    bool bConverged = false;
    for (int it = 0; it < 50; ++it) {
        const double t2 = t * t;
        const double f = t * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3])))) - td;
        // Derivative of f. With k[0] = 0.1, the rest 0 and td = 0.5, the first pass has f = 0.0125
        // and df = 1.075, moving t to about 0.4884.
        const double df = 1 + t2 * (3 * k[0] + t2 * (5 * k[1] + t2 * (7 * k[2] + t2 * 9 * k[3])));
        // Where the curve is flat the Newton step would blow up; the negated test also catches
        // NaN.
        if (!(std::fabs(df) > 1e-12))
            return -1;
        const double step = f / df;
        t -= step;
        if (!std::isfinite(t))
            return -1;
        if (std::fabs(step) < 1e-15 * std::max(1.0, std::fabs(t))) {
            bConverged = true;
            break;
        }
    }
    // The step limit is near double rounding, so the loop may run out while t is already good. The
    // residual at the final t decides in that case.
    const double t2 = t * t;
    const double resid = t * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3])))) - td;
    // The model only covers rays in front of the camera (theta below 90 degrees).
    if (!(t > 0) || t >= CV_PI / 2 || (!bConverged && std::fabs(resid) > 1e-12))
        return -1;
    // (xd, yd) / td is the unit direction in the image; scaled by sin(t) and joined with cos(t) it
    // gives a ray of length 1.
    const double st = std::sin(t) / td;
    *pstRay = cv::Vec3d(xd * st, yd * st, std::cos(t));
    return 0;
}

void SV_U8PGroundCorners(int s32Ch, const int as32VehicleSize[2], int32_t s32MarkSize,
                         double af64XY[8][2])
{
    const double s = ISV_Scale(as32VehicleSize);
    // Unusable input is reported as NaN in all eight points, since there is no return code.
    if (s == 0.0 || s32Ch < SV_ENUM_CAMERA_LEFT || s32Ch > SV_ENUM_CAMERA_BACK) {
        for (int i = 0; i < 8; ++i)
            af64XY[i][0] = af64XY[i][1] = std::nan("");
        return;
    }
    double aGround[8][2];
    ISV_U8PGroundXY(s32Ch, as32VehicleSize, s32MarkSize, aGround);
    for (int i = 0; i < 8; ++i) {
        ISV_GroundToVehicle(s32Ch, aGround[i][0], aGround[i][1], &af64XY[i][0], &af64XY[i][1]);
        // Back to vehicle-size units: with size 200 x 400 and mark 100, the left camera's point 0
        // goes from ground (-1.5, 1) to vehicle (-1, -1.5), then to (-200, -300).
        af64XY[i][0] /= s;
        af64XY[i][1] /= s;
    }
}

int SV_ProjectGroundPoint(const SV_CAMERA_PARAM_S* pstCam, int s32Ch, const int as32VehicleSize[2],
                          double x, double y, double* pu, double* pv)
{
    const double s = ISV_Scale(as32VehicleSize);
    if (s == 0.0 || !ISV_CameraUsable(pstCam, s32Ch) || pu == nullptr || pv == nullptr ||
        !std::isfinite(x) || !std::isfinite(y))
        return SV_FAILURE;
    double gx, gy;
    // Scale first, then rotate: the camera pose is expressed in normalised ground units, with the
    // ground at z = 0.
    ISV_VehicleToGround(s32Ch, x * s, y * s, &gx, &gy);
    cv::Point2d stPixel;
    if (ISV_ProjectCameraPoint(pstCam, cv::Point3d(gx, gy, 0), &stPixel) != 0)
        return SV_FAILURE;
    *pu = stPixel.x;
    *pv = stPixel.y;
    return SV_SUCCESS;
}

int SV_BackProjectToGround(const SV_CAMERA_PARAM_S* pstCam, int s32Ch, const int as32VehicleSize[2],
                           double u, double v, double* px, double* py)
{
    const double s = ISV_Scale(as32VehicleSize);
    if (s == 0.0 || !ISV_CameraUsable(pstCam, s32Ch) || px == nullptr || py == nullptr ||
        !std::isfinite(u) || !std::isfinite(v))
        return SV_FAILURE;
    cv::Vec3d stRay;
    if (ISV_PixelRay(pstCam, u, v, &stRay) != 0)
        return SV_FAILURE;
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(pstCam->Rotate), R);
    const cv::Vec3d t(pstCam->Translate[0], pstCam->Translate[1], pstCam->Translate[2]);
    // Camera centre and ray in the ground frame: X_ground = R^T (X_camera - t).
    const cv::Vec3d C = -(R.t() * t);
    const cv::Vec3d d = R.t() * stRay;
    // A ray parallel to the ground never meets it, and the division below would overflow.
    if (!(std::fabs(d[2]) > 1e-12))
        return SV_FAILURE;
    // Solves C[2] + lambda * d[2] = 0. A negative lambda means the ground lies behind the ray, as
    // for a pixel above the horizon, so it fails.
    const double lambda = -C[2] / d[2];
    if (!(lambda > 0) || !std::isfinite(lambda))
        return SV_FAILURE;
    const double gx = C[0] + lambda * d[0], gy = C[1] + lambda * d[1];
    double x, y;
    ISV_GroundToVehicle(s32Ch, gx, gy, &x, &y);
    *px = x / s;
    *py = y / s;
    return SV_SUCCESS;
}
