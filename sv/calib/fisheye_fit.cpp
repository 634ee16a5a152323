// The fisheye camera as a vector of values, its projection, and a robust
// Levenberg-Marquardt fit of a chosen subset of the values.
#include "calib/fisheye_fit.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

namespace {

// Typical size of each value: sets the finite-difference steps.
const double g_af64Typical[ISV_FISHEYE_VALUES] = {100, 100, 100, 100, 0.1, 0.1, 0.1, 0.1,
                                                  1,   1,   1,   1,   1,   1};

// Quadratic up to d, linear beyond it, and equal in value and slope at s = d. With d = 2, a
// distance of 5 costs 2 * (5 - 1) = 8 instead of 12.5. A d of zero or less gives plain squares.
double ISV_Huber(double s, double d)
{
    return d <= 0 || s <= d ? 0.5 * s * s : d * (s - 0.5 * d);
}

// Nested form of theta + k[0] theta^3 + k[1] theta^5 + k[2] theta^7 + k[3] theta^9; all-zero
// coefficients return theta itself.
double ISV_ThetaD(const double* k, double theta)
{
    const double t2 = theta * theta;
    return theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
}

// Residuals (projected - seen) of the used observations into pr (2 per point) and
// the Huber cost; false when a used point cannot be projected.
bool ISV_Evaluate(const ISV_FIT_DATA_S& d, const std::vector<int>& vecIdx, const ISV_FISHEYE_S& c,
                  double f64Huber, std::vector<double>* pr, double* pf64Cost)
{
    const cv::Matx33d R = ISV_FisheyeRotation(c);
    pr->resize(2 * vecIdx.size());
    double f64Cost = 0;
    for (size_t j = 0; j < vecIdx.size(); ++j) {
        cv::Point2d p;
        if (!ISV_FisheyeProject(c, R, d.vecGround[vecIdx[j]], &p))
            return false;
        const double rx = p.x - d.vecPixel[vecIdx[j]].x, ry = p.y - d.vecPixel[vecIdx[j]].y;
        (*pr)[2 * j] = rx;
        (*pr)[2 * j + 1] = ry;
        // The loss takes the point's distance, not each axis separately, so x and y of one point
        // must share one weight in the fit.
        f64Cost += ISV_Huber(std::hypot(rx, ry), f64Huber);
    }
    // On failure *pf64Cost stays untouched, but *pr has already been overwritten.
    if (!std::isfinite(f64Cost))
        return false;
    *pf64Cost = f64Cost;
    return true;
}

} // namespace

// Counts above 4 act as 4, and zero or less gives an empty mask; 2 sets bits 4 and 5, that is
// 0x30.
uint32_t ISV_FreeDistortion(int s32N)
{
    uint32_t m = 0;
    for (int i = 0; i < s32N && i < 4; ++i)
        m |= 1u << (ISV_K1 + i);
    return m;
}

cv::Matx33d ISV_FisheyeRotation(const ISV_FISHEYE_S& stCam)
{
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(stCam.af64V[ISV_RX], stCam.af64V[ISV_RY], stCam.af64V[ISV_RZ]), R);
    return R;
}

ISV_FISHEYE_S ISV_FisheyeFromRecord(const SV_CAMERA_PARAM_S* pstCam, cv::Size stPicture)
{
    // A 1280 wide record used on a 640 wide picture gives sx = 0.5, halving FX and CX. The
    // distortion coefficients act on angles, so they need no scaling.
    const double sx = pstCam->ImageSize[0] > 0 ? double(stPicture.width) / pstCam->ImageSize[0] : 1.0;
    const double sy = pstCam->ImageSize[1] > 0 ? double(stPicture.height) / pstCam->ImageSize[1] : 1.0;
    ISV_FISHEYE_S c;
    c.af64V[ISV_FX] = pstCam->K[0] * sx;
    c.af64V[ISV_FY] = pstCam->K[4] * sy;
    c.af64V[ISV_CX] = pstCam->K[2] * sx;
    c.af64V[ISV_CY] = pstCam->K[5] * sy;
    for (int i = 0; i < 4; ++i)
        c.af64V[ISV_K1 + i] = pstCam->Distortion[i];
    for (int i = 0; i < 3; ++i) {
        c.af64V[ISV_RX + i] = pstCam->Rotate[i];
        c.af64V[ISV_TX + i] = pstCam->Translate[i];
    }
    // K[0] and K[1] would both scale by sx, so their ratio holds at any picture size.
    c.f64Skew = pstCam->K[0] != 0 ? pstCam->K[1] / pstCam->K[0] : 0.0;
    return c;
}

void ISV_FisheyeToRecord(const ISV_FISHEYE_S& c, cv::Size stPicture, SV_CAMERA_PARAM_S* pstOut)
{
    const double* v = c.af64V;
    const double K[9] = {v[ISV_FX], c.f64Skew * v[ISV_FX], v[ISV_CX], 0, v[ISV_FY], v[ISV_CY], 0, 0, 1};
    std::copy(K, K + 9, pstOut->K);
    for (int i = 0; i < 4; ++i)
        pstOut->Distortion[i] = v[ISV_K1 + i];
    // A rotation vector is only defined up to full turns: keep its length within pi.
    cv::Vec3d rvec;
    cv::Rodrigues(ISV_FisheyeRotation(c), rvec);
    for (int i = 0; i < 3; ++i) {
        pstOut->Rotate[i] = rvec[i];
        pstOut->Translate[i] = v[ISV_TX + i];
    }
    // K is in pixels of stPicture, so the size must be stored with it: reading the record back for
    // the same picture then scales by 1.
    pstOut->ImageSize[0] = stPicture.width;
    pstOut->ImageSize[1] = stPicture.height;
}

bool ISV_FisheyeProject(const ISV_FISHEYE_S& c, const cv::Matx33d& R, const cv::Point3d& g,
                        cv::Point2d* pstPixel)
{
    const double* v = c.af64V;
    const double X = R(0, 0) * g.x + R(0, 1) * g.y + R(0, 2) * g.z + v[ISV_TX];
    const double Y = R(1, 0) * g.x + R(1, 1) * g.y + R(1, 2) * g.z + v[ISV_TY];
    const double Z = R(2, 0) * g.x + R(2, 1) * g.y + R(2, 2) * g.z + v[ISV_TZ];
    // Written as a negation so that a NaN depth is refused too.
    if (!(Z > 1e-9))
        return false;
    const double a = X / Z, b = Y / Z;
    const double r = std::sqrt(a * a + b * b);
    const double theta = std::atan(r);
    // On the optical axis theta / r would be 0 / 0; its limit is 1.
    const double s = r > 1e-12 ? ISV_ThetaD(v + ISV_K1, theta) / r : 1.0;
    const double x = a * s, y = b * s;
    pstPixel->x = v[ISV_FX] * (x + c.f64Skew * y) + v[ISV_CX];
    pstPixel->y = v[ISV_FY] * y + v[ISV_CY];
    return std::isfinite(pstPixel->x) && std::isfinite(pstPixel->y);
}

bool ISV_FisheyeMonotonic(const ISV_FISHEYE_S& c, cv::Size stPicture)
{
    const double* v = c.af64V;
    if (!(v[ISV_FX] > 0 && v[ISV_FY] > 0))
        return false;
    // The farthest picture corner, as a distorted angle.
    double rdMax = 0;
    // Dividing by the focal lengths turns pixels into theta_d. For 640x480, focal lengths 300 and
    // centre (320, 240), corner (0, 0) gives hypot(1.067, 0.8) = 1.333.
    for (int cx : {0, stPicture.width - 1})
        for (int cy : {0, stPicture.height - 1})
            rdMax = std::max(rdMax, std::hypot((cx - v[ISV_CX]) / v[ISV_FX], (cy - v[ISV_CY]) / v[ISV_FY]));
    const double* k = v + ISV_K1;
    double prev = 0;
    const int n = 400;
    for (int i = 1; i <= n; ++i) {
        const double theta = (CV_PI / 2) * i / n;
        const double td = ISV_ThetaD(k, theta);
        // Equal values fail as well as falling ones, and so does NaN.
        if (!(td > prev))
            return false;
        // The corner is covered, so a fold at wider angles does not matter. With zero coefficients
        // and rdMax = 1.333 this returns at step 340 of 400.
        if (td >= rdMax)
            return true;
        prev = td;
    }
    return true;
}

std::vector<double> ISV_FitResiduals(const ISV_FIT_DATA_S& d, const ISV_FISHEYE_S& c)
{
    const cv::Matx33d R = ISV_FisheyeRotation(c);
    std::vector<double> vec(d.vecGround.size(), NAN);
    for (size_t i = 0; i < d.vecGround.size(); ++i) {
        cv::Point2d p;
        if (ISV_FisheyeProject(c, R, d.vecGround[i], &p))
            vec[i] = std::hypot(p.x - d.vecPixel[i].x, p.y - d.vecPixel[i].y);
    }
    return vec;
}

double ISV_FitFisheye(const ISV_FIT_DATA_S& d, uint32_t u32Free, double f64Huber, int s32MaxIter,
                      ISV_FISHEYE_S* pstCam)
{
    std::vector<int> vecIdx;
    for (size_t i = 0; i < d.vecGround.size(); ++i)
        if (i < d.vecUse.size() && d.vecUse[i] != 0)
            vecIdx.push_back(static_cast<int>(i));
    std::vector<int> vecFree;
    for (int k = 0; k < ISV_FISHEYE_VALUES; ++k)
        if (u32Free & (1u << k))
            vecFree.push_back(k);
    const int n = static_cast<int>(2 * vecIdx.size()), p = static_cast<int>(vecFree.size());
    // Two residuals more than free values are required: a pose alone (6 values) needs 8 residuals,
    // so 4 used points.
    if (p == 0 || n < p + 2)
        return -1.0;

    ISV_FISHEYE_S x = *pstCam;
    std::vector<double> r, rh;
    double f64Cost = 0;
    if (!ISV_Evaluate(d, vecIdx, x, f64Huber, &r, &f64Cost))
        return -1.0;
    cv::Mat J(n, p, CV_64F), A, g;
    double f64Lambda = 1e-3;
    for (int it = 0; it < s32MaxIter; ++it) {
        // Forward-difference Jacobian; rows weighted as the Huber loss asks.
        bool bJacobian = true;
        for (int j = 0; j < p && bJacobian; ++j) {
            const int k = vecFree[j];
            // The step follows the value's size, with the typical size as a floor so that a value
            // of zero still moves: 4e-4 for a focal length of 400, 1e-7 for a zero coefficient.
            const double h = 1e-6 * std::max(std::fabs(x.af64V[k]), g_af64Typical[k]);
            ISV_FISHEYE_S xh = x;
            xh.af64V[k] += h;
            double f64Unused;
            bJacobian = ISV_Evaluate(d, vecIdx, xh, 0.0, &rh, &f64Unused);
            for (int i = 0; bJacobian && i < n; ++i)
                J.at<double>(i, j) = (rh[i] - r[i]) / h;
        }
        if (!bJacobian)
            break;
        cv::Mat rw(n, 1, CV_64F);
        cv::Mat Jw = J.clone();
        for (int i = 0; i < n / 2; ++i) {
            const double s = std::hypot(r[2 * i], r[2 * i + 1]);
            // The weight is a square root because it enters A and g squared. With a Huber limit of
            // 2 and s = 8, w = 0.5 and the pull is 8 * 0.25 = 2, the slope of the linear part.
            const double w = f64Huber > 0 && s > f64Huber ? std::sqrt(f64Huber / s) : 1.0;
            rw.at<double>(2 * i) = w * r[2 * i];
            rw.at<double>(2 * i + 1) = w * r[2 * i + 1];
            Jw.row(2 * i) *= w;
            Jw.row(2 * i + 1) *= w;
        }
        A = Jw.t() * Jw;
        g = Jw.t() * rw;
        bool bImproved = false;
        double f64Step = 0;
        for (int tries = 0; tries < 12 && !bImproved; ++tries) {
            cv::Mat Ad = A.clone();
            // Damping scales with each diagonal entry, which suits values of very different units;
            // the floor still damps a value that moves no residual.
            for (int j = 0; j < p; ++j)
                Ad.at<double>(j, j) += f64Lambda * std::max(A.at<double>(j, j), 1e-12);
            cv::Mat delta;
            // A failed factorisation counts as a try and raises the damping.
            if (!cv::solve(Ad, -g, delta, cv::DECOMP_CHOLESKY)) {
                f64Lambda *= 10;
                continue;
            }
            ISV_FISHEYE_S xn = x;
            f64Step = 0;
            for (int j = 0; j < p; ++j) {
                const int k = vecFree[j];
                xn.af64V[k] += delta.at<double>(j);
                // Measured in typical sizes, so pixels and coefficients share one stopping
                // threshold.
                f64Step = std::max(f64Step, std::fabs(delta.at<double>(j)) / g_af64Typical[k]);
            }
            double f64New;
            // A trial that cannot be projected is handled like one that costs more: x and r stay,
            // and the damping grows.
            if (ISV_Evaluate(d, vecIdx, xn, f64Huber, &rh, &f64New) && f64New < f64Cost) {
                const double f64Gain = f64Cost - f64New;
                x = xn;
                // r must stay the residuals of x, since the next Jacobian and the final RMS both
                // read it.
                r.swap(rh);
                f64Cost = f64New;
                f64Lambda = std::max(f64Lambda / 10, 1e-12);
                bImproved = true;
                // The gain is kept, but a zero step ends the outer loop.
                if (f64Gain < 1e-12 * (1 + f64Cost))
                    f64Step = 0;
            } else {
                f64Lambda *= 10;
            }
        }
        if (!bImproved || f64Step < 1e-10)
            break;
    }
    // Unweighted, per point rather than per coordinate: residuals (3, 4) and (0, 0) give sqrt(25 /
    // 2) = 3.54. Outliers count in full here, whatever the Huber limit.
    double f64Sum = 0;
    for (double v : r)
        f64Sum += v * v;
    *pstCam = x;
    return std::sqrt(f64Sum / (n / 2));
}
