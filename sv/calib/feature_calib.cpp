// One camera calibrated with the ground features it sees.
//
// From the camera the eight points give, every feature the camera can see is
// predicted, its corner searched near the prediction and verified (kind,
// contrast, a right angle on the ground, close to the prediction); the camera is
// solved again with all corners found, wrong ones dropped, and the search
// repeated with the better camera until the set of corners is stable. How many
// distortion coefficients the data support is decided by cross-validation: each
// feature is predicted by a fit that did not use it, and the same figures are
// the camera's check.
#include "calib/feature_calib.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "calib/calib_internal.h"
#include "detect/detect_internal.h"
#include "calib/fisheye_fit.h"
#include "detect/ground_corner.h"

namespace {

const double g_f64NaN = std::numeric_limits<double>::quiet_NaN();
const double g_f64WindowShare = 0.3;  // window radius on the ground, share of the nearest feature's distance
const double g_f64MaxOffAxisDeg = 80; // features seen farther off the axis are not searched
const double g_f64HuberPx = 1.5;
const double g_f64MinDropPx = 2.0;    // a corner this far from the fit may still be right
const double g_f64DropSigmas = 3.5;
const int g_s32MaxRounds = 8;
const int g_s32Folds = 10;

typedef struct {
    cv::Point3d stGround; // camera ground frame, normalised units
    double f64Rho;        // window radius on the ground, normalised units
    bool bVisible;
    cv::Point2d stPred;
    cv::Matx22d stShape;
    bool bSearched;
    cv::Point2d stSearchedAt;
    bool bFound;
    cv::Point2d stPixel;
    bool bEverFound; // found in an earlier round, at stEverPixel
    cv::Point2d stEverPixel;
    bool bUsed;
    double f64Check;
} ISV_FEAT_S;

double ISV_Median(std::vector<double> v)
{
    if (v.empty())
        return g_f64NaN;
    const size_t n = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + n, v.end());
    if (v.size() % 2)
        return v[n];
    const double hi = v[n];
    std::nth_element(v.begin(), v.begin() + n - 1, v.end());
    return 0.5 * (hi + v[n - 1]);
}

// The window radius of every feature: a share of the distance to its nearest neighbour.
void ISV_WindowRadii(std::vector<ISV_FEAT_S>* pvec)
{
    std::vector<ISV_FEAT_S>& v = *pvec;
    for (size_t i = 0; i < v.size(); ++i) {
        double d = std::numeric_limits<double>::infinity();
        for (size_t j = 0; j < v.size(); ++j)
            if (j != i) {
                const double e = std::hypot(v[i].stGround.x - v[j].stGround.x, v[i].stGround.y - v[j].stGround.y);
                if (e > 1e-9)
                    d = std::min(d, e);
            }
        v[i].f64Rho = std::isfinite(d) ? g_f64WindowShare * d : 0.0;
    }
}

// Prediction and window of a feature, or not visible: behind or far off the
// camera's axis, on the vehicle's far side, outside the picture, or too small.
void ISV_Predict(const ISV_FISHEYE_S& c, const cv::Matx33d& R, cv::Size sz, ISV_FEAT_S* f)
{
    f->bVisible = false;
    const cv::Point3d& g = f->stGround;
    // Beyond the vehicle's middle the vehicle stands between camera and ground.
    if (!(g.y > 0) || !(f->f64Rho > 0))
        return;
    const cv::Vec3d X = R * cv::Vec3d(g.x, g.y, g.z) + cv::Vec3d(c.af64V[ISV_TX], c.af64V[ISV_TY], c.af64V[ISV_TZ]);
    if (!(X[2] > 0) || std::atan2(std::hypot(X[0], X[1]), X[2]) > g_f64MaxOffAxisDeg * CV_PI / 180)
        return;
    cv::Point2d p, a0, a1, b0, b1;
    const double h = 0.25 * f->f64Rho;
    if (!ISV_FisheyeProject(c, R, g, &p) || !ISV_FisheyeProject(c, R, g + cv::Point3d(h, 0, 0), &a1) ||
        !ISV_FisheyeProject(c, R, g - cv::Point3d(h, 0, 0), &a0) ||
        !ISV_FisheyeProject(c, R, g + cv::Point3d(0, h, 0), &b1) ||
        !ISV_FisheyeProject(c, R, g - cv::Point3d(0, h, 0), &b0))
        return;
    const double k = f->f64Rho / (2 * h);
    const cv::Point2d ca = (a1 - a0) * k, cb = (b1 - b0) * k;
    const cv::Matx22d A(ca.x, cb.x, ca.y, cb.y);
    if (!ISV_CornerWindowUsable(A))
        return;
    const double ex = std::hypot(A(0, 0), A(0, 1)) + 3, ey = std::hypot(A(1, 0), A(1, 1)) + 3;
    if (p.x < ex || p.y < ey || p.x > sz.width - 1 - ex || p.y > sz.height - 1 - ey)
        return;
    f->stPred = p;
    f->stShape = A;
    f->bVisible = true;
}


// The corner's two lines, seen on the ground through the camera, meet at a right
// angle within the tolerance (the pattern's cells and patches are rectangles).
bool ISV_RightAngleOnGround(const ISV_DETECT_CAMERA_S& dc, const ISV_CORNER_S& k, double f64TolDeg)
{
    cv::Point3d g0, gd[2];
    if (!ISV_BackProject(dc, k.stPixel, &g0))
        return false;
    cv::Vec2d dir[2];
    for (int i = 0; i < 2; ++i) {
        const cv::Point2d d(std::cos(k.af64Angle[i]), std::sin(k.af64Angle[i]));
        if (!ISV_BackProject(dc, k.stPixel + 2.0 * d, &gd[i]))
            return false;
        dir[i] = cv::Vec2d(gd[i].x - g0.x, gd[i].y - g0.y);
        const double n = cv::norm(dir[i]);
        if (!(n > 0))
            return false;
        dir[i] /= n;
    }
    return std::fabs(dir[0].dot(dir[1])) <= std::sin(f64TolDeg * CV_PI / 180);
}

// Data for a fit: the used features, then the extra points.
ISV_FIT_DATA_S ISV_Data(const std::vector<ISV_FEAT_S>& vec, const ISV_FEATURE_JOB_S& job,
                        const std::vector<uint8_t>& vecExtraUse)
{
    ISV_FIT_DATA_S d;
    for (const ISV_FEAT_S& f : vec) {
        d.vecGround.push_back(f.stGround);
        d.vecPixel.push_back(f.bFound ? f.stPixel : cv::Point2d(0, 0));
        d.vecUse.push_back(f.bFound && f.bUsed ? 1 : 0);
    }
    for (size_t i = 0; i < job.vecExtraGround.size(); ++i) {
        d.vecGround.push_back(job.vecExtraGround[i]);
        d.vecPixel.push_back(job.vecExtraPixel[i]);
        d.vecUse.push_back(vecExtraUse[i]);
    }
    return d;
}

// Fits with the found features, dropping those that stay too far from the fit;
// marks bUsed. Returns the robust scale of the residuals (pixels), negative when
// nothing could be fitted.
double ISV_RobustFit(std::vector<ISV_FEAT_S>* pvec, const ISV_FEATURE_JOB_S& job,
                     const std::vector<uint8_t>& vecExtraUse, uint32_t u32Free, ISV_FISHEYE_S* pcam)
{
    std::vector<ISV_FEAT_S>& v = *pvec;
    for (ISV_FEAT_S& f : v)
        f.bUsed = f.bFound;
    double f64Sigma = -1;
    for (int round = 0; round < 4; ++round) {
        ISV_FIT_DATA_S d = ISV_Data(v, job, vecExtraUse);
        ISV_FISHEYE_S c = *pcam;
        if (ISV_FitFisheye(d, u32Free, g_f64HuberPx, 60, &c) < 0)
            return f64Sigma;
        *pcam = c;
        const std::vector<double> res = ISV_FitResiduals(d, c);
        std::vector<double> vecUsed;
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i].bFound && v[i].bUsed && std::isfinite(res[i]))
                vecUsed.push_back(res[i]);
        f64Sigma = ISV_Median(vecUsed) / 1.1774;
        const double tau = std::max(g_f64MinDropPx, g_f64DropSigmas * f64Sigma);
        bool bChanged = false;
        for (size_t i = 0; i < v.size(); ++i) {
            if (!v[i].bFound)
                continue;
            const bool bUse = std::isfinite(res[i]) && res[i] <= tau;
            bChanged = bChanged || bUse != v[i].bUsed;
            v[i].bUsed = bUse;
        }
        if (!bChanged)
            break;
    }
    return f64Sigma;
}

int ISV_CountUsed(const std::vector<ISV_FEAT_S>& v)
{
    int n = 0;
    for (const ISV_FEAT_S& f : v)
        n += f.bFound && f.bUsed;
    return n;
}

// Cross-validated errors of everything a fit uses (the used features, then the
// extra points): each fold left out of a fit started from cam, its points
// predicted by that fit. One entry per fit datum (features first, then the
// extra points), NaN for those not used.
std::vector<double> ISV_CrossValidate(const std::vector<ISV_FEAT_S>& v, const ISV_FEATURE_JOB_S& job,
                                      const std::vector<uint8_t>& vecExtraUse, uint32_t u32Free,
                                      const ISV_FISHEYE_S& cam)
{
    const ISV_FIT_DATA_S all = ISV_Data(v, job, vecExtraUse);
    std::vector<double> vecCheck(all.vecUse.size(), g_f64NaN);
    std::vector<int> vecUsed;
    for (size_t i = 0; i < all.vecUse.size(); ++i)
        if (all.vecUse[i])
            vecUsed.push_back(static_cast<int>(i));
    const int K = std::min<int>(g_s32Folds, static_cast<int>(vecUsed.size()));
    if (K < 2)
        return vecCheck;
    for (int k = 0; k < K; ++k) {
        ISV_FIT_DATA_S d = all;
        // Interleaved folds: neighbouring features land in different folds.
        for (size_t j = k; j < vecUsed.size(); j += K)
            d.vecUse[vecUsed[j]] = 0;
        ISV_FISHEYE_S c = cam;
        if (ISV_FitFisheye(d, u32Free, g_f64HuberPx, 30, &c) < 0)
            continue;
        const cv::Matx33d R = ISV_FisheyeRotation(c);
        for (size_t j = k; j < vecUsed.size(); j += K) {
            cv::Point2d p;
            if (ISV_FisheyeProject(c, R, all.vecGround[vecUsed[j]], &p))
                vecCheck[vecUsed[j]] = cv::norm(p - all.vecPixel[vecUsed[j]]);
        }
    }
    return vecCheck;
}

uint32_t ISV_Mask(bool bPoseOnly, int s32Distortion)
{
    return bPoseOnly ? ISV_FREE_POSE : ISV_FREE_POSE | ISV_FREE_FOCAL_CENTRE | ISV_FreeDistortion(s32Distortion);
}

} // namespace

bool ISV_CalibrateWithFeatures(const cv::Mat& stGray, const ISV_FEATURE_JOB_S& job, SV_CAMERA_PARAM_S* pstCam,
                               SV_FEATURE_FIT_S* pstFit)
{
    pstFit->s32Ch = job.s32Ch;
    pstFit->s32Used = pstFit->s32Dropped = 0;
    pstFit->s32FreeDistortion = 0;
    pstFit->f64CheckMedianPx = pstFit->f64CheckWorstPx = g_f64NaN;
    pstFit->s32CheckWorst = -1;
    pstFit->s32CheckWorstPoint = -1;
    for (double& e : pstFit->af64PointCheckPx)
        e = g_f64NaN;
    pstFit->vecObs.clear();
    const int* V = job.ps32VehicleSize;
    if (stGray.empty() || job.pstFeatures == nullptr || V == nullptr || V[0] <= 0 || V[1] <= 0)
        return false;
    const cv::Size sz = stGray.size();
    const double s = 2.0 / std::max(V[0], V[1]);

    std::vector<ISV_FEAT_S> v(job.pstFeatures->vecPoints.size());
    for (size_t i = 0; i < v.size(); ++i) {
        const cv::Point2d& q = job.pstFeatures->vecPoints[i];
        double gx = g_f64NaN, gy = g_f64NaN;
        ISV_VehicleToGround(job.s32Ch, q.x * s, q.y * s, &gx, &gy);
        v[i] = ISV_FEAT_S{};
        v[i].stGround = cv::Point3d(gx, gy, 0);
        v[i].f64Check = g_f64NaN;
    }
    ISV_WindowRadii(&v);

    // Extra points that are features too would leak into the features' check.
    std::vector<uint8_t> vecExtraUse(job.vecExtraGround.size(), 1);
    for (size_t e = 0; e < job.vecExtraGround.size(); ++e)
        for (const ISV_FEAT_S& f : v)
            if (cv::norm(f.stGround - job.vecExtraGround[e]) < 0.5 * s)
                vecExtraUse[e] = 0;

    ISV_FISHEYE_S cam = ISV_FisheyeFromRecord(pstCam, sz);
    int s32K = job.bPoseOnly ? 0 : 2; // distortion terms while searching
    double f64Sigma = -1;
    bool bFitted = false;
    for (int round = 0; round < g_s32MaxRounds; ++round) {
        const cv::Matx33d R = ISV_FisheyeRotation(cam);
        SV_CAMERA_PARAM_S rec = *pstCam;
        ISV_FisheyeToRecord(cam, sz, &rec);
        ISV_DETECT_CAMERA_S dc;
        if (!ISV_DetectCamera(&rec, sz, &dc))
            return false;
        bool bChanged = false;
        for (ISV_FEAT_S& f : v) {
            ISV_Predict(cam, R, sz, &f);
            if (!f.bVisible) {
                bChanged = bChanged || f.bFound;
                f.bFound = false;
                continue;
            }
            // A corner found stays while the fits keep it close. Any other is searched
            // as far as a good part of a cell: the prediction of a feature beyond the
            // corners found so far may be off that much, and the nearest verified
            // corner is taken, the robust fit dropping a wrong one.
            const double f64Wide = 1.2 * ISV_MinorAxis(f.stShape);
            const double f64Close =
                f64Sigma < 0 ? f64Wide : std::min(f64Wide, std::max(2.5, 5 * f64Sigma + 1));
            if (f.bFound && cv::norm(f.stPixel - f.stPred) <= f64Close)
                continue;
            if (f.bSearched && cv::norm(f.stSearchedAt - f.stPred) < 0.5 && !f.bFound)
                continue;
            ISV_CORNER_S k;
            const bool bHit = ISV_FindGroundCorner(stGray, f.stPred, f64Wide, f.stShape, &k) &&
                              ISV_RightAngleOnGround(dc, k, f64Sigma < 0 ? 25.0 : 15.0);
            f.bSearched = true;
            f.stSearchedAt = f.stPred;
            if (bHit != f.bFound || (bHit && cv::norm(k.stPixel - f.stPixel) > 0.05))
                bChanged = true;
            f.bFound = bHit;
            if (bHit) {
                f.stPixel = k.stPixel;
                f.bEverFound = true;
                f.stEverPixel = k.stPixel;
            }
        }
        int nFound = 0;
        for (const ISV_FEAT_S& f : v)
            nFound += f.bFound;

        if (nFound < 6)
            break;
        // Distortion terms while searching: as many as the corners found can carry.
        if (!job.bPoseOnly)
            s32K = nFound >= 16 ? 2 : nFound >= 10 ? 1 : 0;
        ISV_FISHEYE_S c = cam;
        const double f64S = ISV_RobustFit(&v, job, vecExtraUse, ISV_Mask(job.bPoseOnly, s32K), &c);
        if (f64S < 0)
            break;
        cam = c;
        f64Sigma = f64S;
        bFitted = true;
        if (!bChanged && round > 0)
            break;
    }
    if (!bFitted)
        return false;

    // How many distortion terms the data support: the fewest whose cross-validated
    // error is within a hair of the best, among lenses that do not fold back.
    int s32Best = 0;
    std::vector<double> vecCheck; // per fit datum: features, then the extra points
    auto finite = [](const std::vector<double>& vec) {
        std::vector<double> out;
        for (double e : vec)
            if (std::isfinite(e))
                out.push_back(e);
        return out;
    };
    if (job.bPoseOnly) {
        vecCheck = ISV_CrossValidate(v, job, vecExtraUse, ISV_Mask(true, 0), cam);
    } else {
        int nObs = ISV_CountUsed(v);
        for (uint8_t u : vecExtraUse)
            nObs += u;
        std::vector<ISV_FISHEYE_S> vecCam(5, cam);
        std::vector<double> vecMedian(5, std::numeric_limits<double>::infinity());
        std::vector<std::vector<double>> vecChecks(5);
        for (int m = 0; m <= 4; ++m) {
            if (nObs < 14 + 2 * m)
                break;
            ISV_FIT_DATA_S d = ISV_Data(v, job, vecExtraUse);
            ISV_FISHEYE_S c = cam;
            for (int i = m; i < 4; ++i)
                c.af64V[ISV_K1 + i] = 0.0;
            if (ISV_FitFisheye(d, ISV_Mask(false, m), g_f64HuberPx, 60, &c) < 0 || !ISV_FisheyeMonotonic(c, sz))
                continue;
            vecCam[m] = c;
            vecChecks[m] = ISV_CrossValidate(v, job, vecExtraUse, ISV_Mask(false, m), c);
            const std::vector<double> vecErr = finite(vecChecks[m]);
            if (!vecErr.empty())
                vecMedian[m] = ISV_Median(vecErr);
        }
        const double f64Min = *std::min_element(vecMedian.begin(), vecMedian.end());
        if (!std::isfinite(f64Min))
            return false;
        while (!(vecMedian[s32Best] <= 1.05 * f64Min + 0.01))
            ++s32Best;
        cam = vecCam[s32Best];
        vecCheck = vecChecks[s32Best];
    }
    for (size_t i = 0; i < v.size(); ++i)
        v[i].f64Check = i < vecCheck.size() ? vecCheck[i] : g_f64NaN;
    for (int e = 0; e < 8; ++e)
        pstFit->af64PointCheckPx[e] = g_f64NaN;

    // The result.
    const cv::Matx33d R = ISV_FisheyeRotation(cam);
    double f64Worst = -1;
    for (size_t i = 0; i < v.size(); ++i) {
        ISV_FEAT_S& f = v[i];
        ISV_Predict(cam, R, sz, &f);
        if (!f.bVisible && !f.bFound && !f.bEverFound)
            continue;
        // A corner found once but not where the final camera puts it was wrong.
        const bool bWrong = f.bFound ? !f.bUsed : f.bEverFound;
        const cv::Point2d found = f.bFound ? f.stPixel : f.stEverPixel;
        SV_FEATURE_OBS_S o;
        o.s32Index = static_cast<int32_t>(i);
        o.s32State = bWrong ? SV_FEATURE_DROPPED : f.bFound ? SV_FEATURE_USED : SV_FEATURE_NOT_FOUND;
        o.af64Found[0] = f.bFound || f.bEverFound ? found.x : g_f64NaN;
        o.af64Found[1] = f.bFound || f.bEverFound ? found.y : g_f64NaN;
        cv::Point2d p(g_f64NaN, g_f64NaN);
        ISV_FisheyeProject(cam, R, f.stGround, &p);
        o.af64Solved[0] = p.x;
        o.af64Solved[1] = p.y;
        o.f64CheckPx = f.bFound && f.bUsed ? f.f64Check : g_f64NaN;
        pstFit->s32Used += o.s32State == SV_FEATURE_USED;
        pstFit->s32Dropped += o.s32State == SV_FEATURE_DROPPED;
        if (std::isfinite(o.f64CheckPx) && o.f64CheckPx > f64Worst) {
            f64Worst = o.f64CheckPx;
            pstFit->s32CheckWorst = o.s32Index;
            pstFit->s32CheckWorstPoint = -1;
        }
        pstFit->vecObs.push_back(o);
    }
    pstFit->s32FreeDistortion = job.bPoseOnly ? 0 : s32Best;
    // The extra points (the eight layout points) are checked like the features.
    for (size_t e = 0; e < job.vecExtraGround.size() && e < 8; ++e) {
        const size_t k = v.size() + e;
        pstFit->af64PointCheckPx[e] = k < vecCheck.size() ? vecCheck[k] : g_f64NaN;
        if (std::isfinite(pstFit->af64PointCheckPx[e]) && pstFit->af64PointCheckPx[e] > f64Worst) {
            f64Worst = pstFit->af64PointCheckPx[e];
            pstFit->s32CheckWorst = -1;
            pstFit->s32CheckWorstPoint = static_cast<int32_t>(e);
        }
    }
    const std::vector<double> vecAll = finite(vecCheck);
    if (!vecAll.empty()) {
        pstFit->f64CheckMedianPx = ISV_Median(vecAll);
        pstFit->f64CheckWorstPx = f64Worst;
    }
    ISV_FisheyeToRecord(cam, sz, pstCam);
    return true;
}
