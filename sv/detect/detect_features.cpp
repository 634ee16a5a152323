// Detection of a camera's eight points with ground features: the camera found
// first (from the starting camera when the features show it is close, else from
// scratch through the features' lattices), then each layout corner searched
// where that camera puts it; corners found help predict the others.
#include <algorithm>
#include <cmath>

#include "calib/calib_internal.h"
#include "detect/detect_internal.h"
#include "detect/detect_register.h"
#include "calib/feature_calib.h"
#include "calib/fisheye_fit.h"
#include "detect/ground_corner.h"

namespace {

// A camera the features confirm: enough of them found and fitting each other.
bool ISV_Confirmed(const SV_FEATURE_FIT_S& fit)
{
    return fit.s32Used >= 10 && fit.f64CheckMedianPx <= 1.5;
}

// The eight layout corners of the channel, ground frame, normalised units.
void ISV_LayoutGround(int s32Ch, const int V[2], int32_t s32Mark, cv::Point3d ag[8])
{
    cv::Point3f w[8];
    ISV_U8PGroundPoints(s32Ch, V, s32Mark, w);
    for (int i = 0; i < 8; ++i)
        ag[i] = cv::Point3d(w[i].x, w[i].y, 0.0);
}

// The middle of the mark point i is a corner of (ground frame).
cv::Point3d ISV_MarkMiddle(const cv::Point3d ag[8], int i)
{
    int m = 0, place = 0;
    ISV_MarkOfPoint(i, &m, &place);
    cv::Point3d sum(0, 0, 0);
    for (int k = 0; k < 4; ++k)
        sum += ag[g_as32MarkCorners[m][k]];
    return sum * 0.25;
}

// The sector of the corner that holds direction d is darker than the middle of
// the corner's grey levels.
bool ISV_DarkTowards(const ISV_CORNER_S& k, cv::Point2d d)
{
    const cv::Point2d n1(-std::sin(k.af64Angle[0]), std::cos(k.af64Angle[0]));
    const cv::Point2d n2(-std::sin(k.af64Angle[1]), std::cos(k.af64Angle[1]));
    const bool s1 = d.dot(n1) > 0, s2 = d.dot(n2) > 0;
    // Sector order of the fit: (+, +), (+, -), (-, -), (-, +).
    const int sector = s1 ? (s2 ? 0 : 1) : (s2 ? 3 : 2);
    const double lo = *std::min_element(k.af64Sector, k.af64Sector + 4);
    const double hi = *std::max_element(k.af64Sector, k.af64Sector + 4);
    return k.af64Sector[sector] < 0.5 * (lo + hi);
}

// The corner's two lines meet at a right angle on the ground, within 20 degrees.
bool ISV_SquareOnGround(const ISV_DETECT_CAMERA_S& dc, const ISV_CORNER_S& k)
{
    cv::Point3d g0, g1, g2;
    const cv::Point2d d1(std::cos(k.af64Angle[0]), std::sin(k.af64Angle[0]));
    const cv::Point2d d2(std::cos(k.af64Angle[1]), std::sin(k.af64Angle[1]));
    if (!ISV_BackProject(dc, k.stPixel, &g0) || !ISV_BackProject(dc, k.stPixel + 2.0 * d1, &g1) ||
        !ISV_BackProject(dc, k.stPixel + 2.0 * d2, &g2))
        return false;
    const cv::Vec2d e1(g1.x - g0.x, g1.y - g0.y), e2(g2.x - g0.x, g2.y - g0.y);
    return std::fabs(e1.dot(e2)) <= std::sin(20 * CV_PI / 180) * cv::norm(e1) * cv::norm(e2);
}

// The RMS distance (pixels) of eight placed layout corners from where the
// calibration puts them (their eight-point solve, refined with the features);
// large when a corner is wrong.
double ISV_LayoutResidual(const cv::Mat& stGray, const ISV_FEATURE_JOB_S& job, const cv::Point3d ag[8],
                          const double placed[8][2], const SV_CAMERA_PARAM_S& cam)
{
    float af32[8][2];
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 2; ++k)
            af32[i][k] = static_cast<float>(placed[i][k]);
    SV_CAMERA_PARAM_S solved = cam;
    if (ISV_SolveEightPoints(job.s32Ch, job.ps32VehicleSize, job.s32Mark, af32, stGray.size(), &solved) !=
        SV_CALI_STATUS_OK)
        return 1e9;
    ISV_FEATURE_JOB_S more = job;
    for (int i = 0; i < 8; ++i) {
        more.vecExtraGround.push_back(ag[i]);
        more.vecExtraPixel.emplace_back(placed[i][0], placed[i][1]);
    }
    SV_FEATURE_FIT_S fit;
    if (!ISV_CalibrateWithFeatures(stGray, more, &solved, &fit))
        return 1e9;
    const ISV_FISHEYE_S c = ISV_FisheyeFromRecord(&solved, stGray.size());
    const cv::Matx33d R = ISV_FisheyeRotation(c);
    double sum = 0;
    for (int i = 0; i < 8; ++i) {
        cv::Point2d p;
        if (!ISV_FisheyeProject(c, R, ag[i], &p))
            return 1e9;
        sum += std::pow(cv::norm(p - cv::Point2d(placed[i][0], placed[i][1])), 2);
    }
    return std::sqrt(sum / 8);
}

// Candidates for each corner of mark m, and where the camera puts the corners:
// every dark-sided, square corner within the gate (in units of the window's
// small axis) of each corner's prediction; a corner found already is its own
// only candidate. False when the camera cannot put the mark in the picture.
bool ISV_MarkCandidates(const cv::Mat& stGray, const ISV_FISHEYE_S& c, const ISV_DETECT_CAMERA_S& dc, double rho,
                        const cv::Point3d ag[8], const double af64Points[8][2], const bool abFound[8], int m,
                        double f64Gate, cv::Point2d pred[4], std::vector<ISV_CORNER_S> cand[4])
{
    const cv::Matx33d R = ISV_FisheyeRotation(c);
    const int* corner = g_as32MarkCorners[m];
    cv::Point2d mid;
    if (!ISV_FisheyeProject(c, R, ISV_MarkMiddle(ag, corner[0]), &mid))
        return false;
    for (int k = 0; k < 4; ++k) {
        const cv::Point3d& g = ag[corner[k]];
        cv::Point2d a0, a1, b0, b1;
        const double h = 0.25 * rho;
        if (!ISV_FisheyeProject(c, R, g, &pred[k]) || !ISV_FisheyeProject(c, R, g + cv::Point3d(h, 0, 0), &a1) ||
            !ISV_FisheyeProject(c, R, g - cv::Point3d(h, 0, 0), &a0) ||
            !ISV_FisheyeProject(c, R, g + cv::Point3d(0, h, 0), &b1) ||
            !ISV_FisheyeProject(c, R, g - cv::Point3d(0, h, 0), &b0))
            return false;
        cand[k].clear();
        if (abFound[corner[k]]) {
            ISV_CORNER_S known{};
            known.stPixel = cv::Point2d(af64Points[corner[k]][0], af64Points[corner[k]][1]);
            cand[k].push_back(known);
            continue;
        }
        const double f = rho / (2 * h);
        const cv::Point2d ca = (a1 - a0) * f, cb = (b1 - b0) * f;
        const cv::Matx22d A(ca.x, cb.x, ca.y, cb.y);
        const cv::Point2d toMid = mid - pred[k];
        auto accept = [&](const ISV_CORNER_S& q) { return ISV_DarkTowards(q, toMid) && ISV_SquareOnGround(dc, q); };
        cand[k] = ISV_FindGroundCorners(stGray, pred[k], f64Gate * ISV_MinorAxis(A), A, accept,
                                        static_cast<int>(6 * f64Gate));
    }
    return true;
}

// A mark the camera puts a cell or more off, where the ground is seen at a
// grazing angle and the camera known least. The mark moves as a whole: every
// shift of its prediction that puts all four corners on candidates is tried in
// the calibration the points will get (their eight-point solve refined with the
// features), and the one whose corners that calibration fits, clearly better
// than any other, places them. The search reaches farther until one does.
int ISV_FindShiftedMarks(const cv::Mat& stGray, const SV_CAMERA_PARAM_S& cam, const ISV_FEATURE_JOB_S& job,
                         const cv::Point3d ag[8], double af64Points[8][2], bool abFound[8])
{
    const int* V = job.ps32VehicleSize;
    const cv::Size sz = stGray.size();
    const ISV_FISHEYE_S c = ISV_FisheyeFromRecord(&cam, sz);
    ISV_DETECT_CAMERA_S dc;
    if (!ISV_DetectCamera(&cam, sz, &dc))
        return 0;
    const double rho = 0.45 * job.s32Mark * 2.0 / std::max(V[0], V[1]);
    int added = 0;
    for (int m = 0; m < 2; ++m) {
        const int* corner = g_as32MarkCorners[m];
        bool bMissing = false;
        for (int k = 0; k < 4; ++k)
            bMissing = bMissing || !abFound[corner[k]];
        for (double f64Gate = 4.4; bMissing && f64Gate < 20; f64Gate *= 2) {
            cv::Point2d pred[4];
            std::vector<ISV_CORNER_S> cand[4];
            if (!ISV_MarkCandidates(stGray, c, dc, rho, ag, af64Points, abFound, m, f64Gate, pred, cand))
                break;
            // The prediction's error changes a little across the mark: a shift fits a
            // corner within 0.4 of the mark's shortest side in the picture.
            double f64Tol = 1e9;
            for (int k = 0; k < 4; ++k)
                f64Tol = std::min(f64Tol, 0.4 * cv::norm(pred[k] - pred[(k + 1) % 4]));
            f64Tol = std::max(1.0, f64Tol);
            auto at = [&](int k, const cv::Point2d& s, cv::Point2d* pOut) {
                double e = f64Tol;
                bool bHit = false;
                for (const ISV_CORNER_S& r : cand[k]) {
                    const double d = cv::norm(r.stPixel - (pred[k] + s));
                    if (d <= e) {
                        e = d;
                        *pOut = r.stPixel;
                        bHit = true;
                    }
                }
                return bHit;
            };
            // Shifts that put all four corners on candidates, each once.
            std::vector<cv::Point2d> vecShift;
            for (int k = 0; k < 4; ++k)
                for (const ISV_CORNER_S& q : cand[k]) {
                    const cv::Point2d s = q.stPixel - pred[k];
                    bool bAll = true;
                    cv::Point2d unused;
                    for (int j = 0; j < 4 && bAll; ++j)
                        bAll = at(j, s, &unused);
                    bool bSeen = false;
                    for (const cv::Point2d& o : vecShift)
                        bSeen = bSeen || cv::norm(o - s) <= 2 * f64Tol;
                    if (bAll && !bSeen)
                        vecShift.push_back(s);
                }
            double f64Best = 1e9, f64Second = 1e9;
            cv::Point2d best[4];
            for (const cv::Point2d& s : vecShift) {
                double placed[8][2];
                std::copy(&af64Points[0][0], &af64Points[0][0] + 16, &placed[0][0]);
                cv::Point2d q[4];
                bool bAll = true;
                for (int k = 0; k < 4; ++k) {
                    at(k, s, &q[k]);
                    placed[corner[k]][0] = q[k].x;
                    placed[corner[k]][1] = q[k].y;
                }
                // Only a full set can be judged this way.
                for (int i = 0; i < 8; ++i)
                    bAll = bAll && (abFound[i] || i == corner[0] || i == corner[1] || i == corner[2] || i == corner[3]);
                const double r = bAll ? ISV_LayoutResidual(stGray, job, ag, placed, cam) : 1e9;
                if (r < f64Best) {
                    f64Second = f64Best;
                    f64Best = r;
                    std::copy(q, q + 4, best);
                } else {
                    f64Second = std::min(f64Second, r);
                }
            }
            if (!(f64Best <= 1.5) || !(f64Best < 0.5 * f64Second))
                continue;
            for (int k = 0; k < 4; ++k) {
                if (abFound[corner[k]])
                    continue;
                af64Points[corner[k]][0] = best[k].x;
                af64Points[corner[k]][1] = best[k].y;
                abFound[corner[k]] = true;
                ++added;
            }
            bMissing = false;
        }
    }
    return added;
}

} // namespace

int ISV_DetectWithFeatures(const cv::Mat& stGray, const SV_CAMERA_PARAM_S* pstCam, int s32Ch, const int V[2],
                           int32_t s32Mark, const SV_FEATURES_S& stFeatures, double af64Points[8][2],
                           bool abFound[8])
{
    const cv::Size sz = stGray.size();
    SV_CAMERA_PARAM_S cam = *pstCam;
    ISV_FEATURE_JOB_S job;
    job.s32Ch = s32Ch;
    job.ps32VehicleSize = V;
    job.pstFeatures = &stFeatures;
    job.s32Mark = s32Mark;
    SV_FEATURE_FIT_S fit;
    if (!ISV_CalibrateWithFeatures(stGray, job, &cam, &fit) || !ISV_Confirmed(fit)) {
        cam = *pstCam;
        if (!ISV_RegisterFeatures(stGray, s32Ch, V, stFeatures, &cam, &fit))
            return 0;
    }

    // The layout corners: each searched where the camera puts it, in a window of a
    // third of the mark on the ground; those found join the fit that predicts the
    // rest.
    cv::Point3d ag[8];
    ISV_LayoutGround(s32Ch, V, s32Mark, ag);
    const double rho = 0.3 * s32Mark * 2.0 / std::max(V[0], V[1]);
    int found = 0;
    for (int round = 0; round < 3; ++round) {
        const ISV_FISHEYE_S c = ISV_FisheyeFromRecord(&cam, sz);
        const cv::Matx33d R = ISV_FisheyeRotation(c);
        ISV_DETECT_CAMERA_S dc;
        if (!ISV_DetectCamera(&cam, sz, &dc))
            break;
        bool bNew = false;
        for (int i = 0; i < 8; ++i) {
            if (abFound[i])
                continue;
            cv::Point2d p, a0, a1, b0, b1;
            const double h = 0.25 * rho;
            if (!ISV_FisheyeProject(c, R, ag[i], &p) || !ISV_FisheyeProject(c, R, ag[i] + cv::Point3d(h, 0, 0), &a1) ||
                !ISV_FisheyeProject(c, R, ag[i] - cv::Point3d(h, 0, 0), &a0) ||
                !ISV_FisheyeProject(c, R, ag[i] + cv::Point3d(0, h, 0), &b1) ||
                !ISV_FisheyeProject(c, R, ag[i] - cv::Point3d(0, h, 0), &b0))
                continue;
            const double k = rho / (2 * h);
            const cv::Point2d ca = (a1 - a0) * k, cb = (b1 - b0) * k;
            const cv::Matx22d A(ca.x, cb.x, ca.y, cb.y);
            // The corner must be square on the ground (its lines are the mark's edges)
            // and the mark dark: the sector towards the mark's middle is a dark one,
            // which tells it from the neighbouring crossings of a checkered cloth, so
            // the search may reach past them.
            cv::Point2d mid;
            if (!ISV_CornerWindowUsable(A) || !ISV_FisheyeProject(c, R, ISV_MarkMiddle(ag, i), &mid))
                continue;
            auto accept = [&](const ISV_CORNER_S& k) {
                return ISV_DarkTowards(k, mid - k.stPixel) && ISV_SquareOnGround(dc, k);
            };
            ISV_CORNER_S corner;
            if (!ISV_FindGroundCorner(stGray, p, 2.4 * ISV_MinorAxis(A), A, &corner, accept))
                continue;
            af64Points[i][0] = corner.stPixel.x;
            af64Points[i][1] = corner.stPixel.y;
            abFound[i] = true;
            ++found;
            bNew = true;
        }
        if (found == 8 || !bNew)
            break;
        // The corners found so far as extra points of a new fit.
        ISV_FEATURE_JOB_S more = job;
        for (int i = 0; i < 8; ++i)
            if (abFound[i]) {
                more.vecExtraGround.push_back(ag[i]);
                more.vecExtraPixel.emplace_back(af64Points[i][0], af64Points[i][1]);
            }
        SV_CAMERA_PARAM_S next = cam;
        if (!ISV_CalibrateWithFeatures(stGray, more, &next, &fit))
            break;
        cam = next;
    }
    if (found < 8)
        found += ISV_FindShiftedMarks(stGray, cam, job, ag, af64Points, abFound);
    return found;
}
