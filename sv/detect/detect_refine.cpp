// Finding one dark square mark near its predicted place and refining its corners.
//
// The corners of a dark square on a light cloth are L-shaped (or X-shaped where
// the square touches another dark area diagonally). Corner detectors that look at
// a small window around the corner are biased on such corners, so each corner is
// taken as the intersection of the square's two edges, each fitted over its whole
// length: sub-pixel edge points along the edge's normals, a low-order curve through
// them (fisheye pictures bend straight edges), then the two curves intersected.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "detect/detect_internal.h"

namespace {

const double g_f64MinContrast = 18.0; // grey levels between a mark and its cloth

// A picture region in grey levels, addressed in full-picture coordinates.
typedef struct {
    cv::Mat stGray; // CV_8U
    cv::Point stOrigin;
} ISV_REGION_S;

// Bilinear grey level at a full-picture position; NaN outside the region.
double ISV_Sample(const ISV_REGION_S& r, double x, double y)
{
    const double fx = x - r.stOrigin.x, fy = y - r.stOrigin.y;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= r.stGray.cols || y0 + 1 >= r.stGray.rows)
        return NAN;
    const double ax = fx - x0, ay = fy - y0;
    const uchar* p0 = r.stGray.ptr<uchar>(y0) + x0;
    const uchar* p1 = r.stGray.ptr<uchar>(y0 + 1) + x0;
    return (p0[0] * (1 - ax) + p0[1] * ax) * (1 - ay) + (p1[0] * (1 - ax) + p1[1] * ax) * ay;
}

// One edge of the square: a curve offset(t) = c0 + c1 t + c2 t^2 (t = s / L) off the
// chord from o along u, n the outward normal (towards the light side).
typedef struct {
    cv::Point2d o, u, n;
    double L;
    double c[3];
    double f64Rms;
    double f64Contrast;
    double f64Hi; // grey level of the light side
    int s32Used;
    int s32Tried;
    bool bGood;
    std::vector<cv::Point2d> vecPoints; // the edge points of the last pass, picture pixels
} ISV_EDGE_S;

cv::Point2d ISV_EdgeAt(const ISV_EDGE_S& e, double s)
{
    const double t = s / e.L;
    return e.o + e.u * s + e.n * (e.c[0] + t * (e.c[1] + t * e.c[2]));
}

cv::Point2d ISV_EdgeTangent(const ISV_EDGE_S& e, double s)
{
    const double t = s / e.L;
    return e.u + e.n * ((e.c[1] + 2 * t * e.c[2]) / e.L);
}

// Robust least-squares curve through (s, offset) samples; fills c, rms and the count used.
bool ISV_FitCurve(ISV_EDGE_S* pe, const std::vector<cv::Point2d>& vecSamples, int s32Degree,
                  int s32Rounds, std::vector<char>* pvecKeep = nullptr)
{
    std::vector<char> keep(vecSamples.size(), 1);
    for (int round = 0; round < s32Rounds; ++round) {
        cv::Matx33d A = cv::Matx33d::zeros();
        cv::Vec3d b(0, 0, 0);
        int n = 0;
        for (size_t i = 0; i < vecSamples.size(); ++i) {
            if (!keep[i])
                continue;
            const double t = vecSamples[i].x / pe->L;
            const cv::Vec3d row(1, t, s32Degree > 1 ? t * t : 0.0);
            A += row * row.t();
            b += row * vecSamples[i].y;
            ++n;
        }
        if (n < 6)
            return false;
        if (s32Degree < 2)
            A(2, 2) = 1;
        cv::Vec3d c;
        if (!cv::solve(A, b, c, cv::DECOMP_CHOLESKY))
            return false;
        pe->c[0] = c[0];
        pe->c[1] = c[1];
        pe->c[2] = c[2];
        std::vector<double> res;
        for (size_t i = 0; i < vecSamples.size(); ++i) {
            const double t = vecSamples[i].x / pe->L;
            res.push_back(std::fabs(vecSamples[i].y - (c[0] + t * (c[1] + t * c[2]))));
        }
        std::vector<double> kept;
        for (size_t i = 0; i < res.size(); ++i)
            if (keep[i])
                kept.push_back(res[i]);
        std::nth_element(kept.begin(), kept.begin() + kept.size() / 2, kept.end());
        const double sigma = 1.4826 * kept[kept.size() / 2];
        const double limit = std::max(3.0 * sigma, 0.15);
        double sum = 0;
        int used = 0;
        for (size_t i = 0; i < res.size(); ++i) {
            keep[i] = res[i] <= limit;
            if (keep[i]) {
                sum += res[i] * res[i];
                ++used;
            }
        }
        pe->s32Used = used;
        pe->f64Rms = used > 0 ? std::sqrt(sum / used) : INFINITY;
    }
    if (pvecKeep != nullptr)
        *pvecKeep = keep;
    return pe->s32Used >= 6;
}

// Sub-pixel position of the dark-to-light step along the normal through p (offset
// from p), or NaN. bCoarse: the strongest rise within a wide window; otherwise the
// crossing of the middle grey level nearest the strongest rise within a narrow one,
// which a symmetric blur leaves in place.
// f64Light: how wide the light cloth beyond the edge shows; f64FixedHi: the cloth's
// grey level when known from elsewhere (NaN: measured here), *pf64Hi the level used.
double ISV_EdgePoint(const ISV_REGION_S& r, cv::Point2d p, cv::Point2d n, double w, double f64Light,
                     double f64FixedHi, bool bCoarse, double* pf64Contrast, double* pf64Hi)
{
    const double h = bCoarse ? 0.5 : 0.25;
    const int N = static_cast<int>(std::lround(2 * w / h)) + 1;
    double prof[256];
    if (N > 256 || N < 9)
        return NAN;
    for (int k = 0; k < N; ++k) {
        const double t = -w + k * h;
        prof[k] = ISV_Sample(r, p.x + n.x * t, p.y + n.y * t);
        if (std::isnan(prof[k]))
            return NAN;
    }
    int best = -1;
    double bestD = 0;
    for (int k = 1; k + 1 < N; ++k) {
        const double d = prof[k + 1] - prof[k - 1];
        if (d > bestD) {
            bestD = d;
            best = k;
        }
    }
    if (best < 0)
        return NAN;
    if (bCoarse) {
        const double span = *std::max_element(prof, prof + N) - *std::min_element(prof, prof + N);
        *pf64Contrast = span;
        if (span < g_f64MinContrast)
            return NAN;
        // Parabola through the three differences around the peak.
        if (best < 2 || best + 2 >= N)
            return -w + best * h;
        const double d0 = prof[best] - prof[best - 2], d1 = bestD, d2 = prof[best + 2] - prof[best];
        const double den = d0 - 2 * d1 + d2;
        const double off = std::fabs(den) > 1e-9 ? 0.5 * (d0 - d2) / den : 0.0;
        return -w + (best + std::clamp(off, -1.0, 1.0)) * h;
    }
    // Grey levels on both sides: the medians beyond the blur. A symmetric blur leaves
    // their middle on the edge. The light side is only the cloth strip around the
    // mark, narrow where it is seen at a grazing angle: its median is taken within
    // the strip, so that the ground beyond does not pull it.
    const int d = static_cast<int>(std::lround(1.5 / h));
    double side[256];
    int nLo = 0, nHi = 0;
    for (int k = 0; k <= best - d; ++k)
        side[nLo++] = prof[k];
    if (nLo < 4)
        return NAN;
    std::nth_element(side, side + nLo / 2, side + nLo);
    const double lo = side[nLo / 2];
    const int hiEnd = std::min(N, best + std::max(d + 4, static_cast<int>((f64Light - 1.5) / h)));
    for (int k = best + d; k < hiEnd; ++k)
        side[nHi++] = prof[k];
    if (nHi < 4 && std::isnan(f64FixedHi))
        return NAN;
    double hi = f64FixedHi;
    if (std::isnan(hi)) {
        std::nth_element(side, side + nHi / 2, side + nHi);
        hi = side[nHi / 2];
    }
    *pf64Hi = hi;
    *pf64Contrast = hi - lo;
    if (hi - lo < g_f64MinContrast)
        return NAN;
    const double mid = 0.5 * (lo + hi);
    // The crossing nearest the strongest rise.
    for (int dk = 0; dk < N; ++dk) {
        for (int sgn = -1; sgn <= 1; sgn += 2) {
            const int k = best + sgn * dk;
            if (k < 0 || k + 1 >= N)
                continue;
            if ((prof[k] - mid) * (prof[k + 1] - mid) <= 0 && prof[k + 1] != prof[k])
                return -w + (k + (mid - prof[k]) / (prof[k + 1] - prof[k])) * h;
        }
    }
    return NAN;
}

// Fits the edge between corners a and b of the square (centre m) in two passes.
// f64Light: how wide the light cloth beyond the edge shows, picture pixels.
bool ISV_FitEdge(const ISV_REGION_S& r, cv::Point2d a, cv::Point2d b, cv::Point2d m,
                 double f64Light, double f64FixedHi, ISV_EDGE_S* pe)
{
    ISV_EDGE_S& e = *pe;
    e = ISV_EDGE_S();
    e.bGood = false;
    e.o = a;
    e.L = cv::norm(b - a);
    if (!(e.L > 6))
        return false;
    e.u = (b - a) / e.L;
    e.n = cv::Point2d(-e.u.y, e.u.x);
    if (e.n.dot(0.5 * (a + b) - m) < 0)
        e.n = -e.n;
    e.c[0] = e.c[1] = e.c[2] = 0;
    // Corners blur both edges together: leave their neighbourhood out (the blur's
    // reach, a few pixels, but on a small mark no more than it must).
    const double margin = std::max(std::min(4.0, 2.5 + 0.05 * e.L), 0.08 * e.L);
    const double span = e.L - 2 * margin;
    if (span < 3)
        return false;
    const int count = std::clamp(static_cast<int>(span), 6, 120);
    const double wCoarse = std::min(3.0 + 0.06 * e.L, 0.3 * e.L);
    const double wFine = std::clamp(0.2 * e.L, 3.0, 5.0);
    for (int pass = 0; pass < 2; ++pass) {
        const bool bCoarse = pass == 0;
        std::vector<cv::Point2d> samples;
        e.vecPoints.clear();
        double contrast = 0;
        std::vector<double> vecHi;
        for (int i = 0; i < count; ++i) {
            const double s = margin + span * (i + 0.5) / count;
            const cv::Point2d p = ISV_EdgeAt(e, s);
            cv::Point2d tan = ISV_EdgeTangent(e, s);
            tan /= cv::norm(tan);
            cv::Point2d nn(-tan.y, tan.x);
            if (nn.dot(e.n) < 0)
                nn = -nn;
            double c = 0;
            double hi = NAN;
            const double off = ISV_EdgePoint(r, p, nn, bCoarse ? wCoarse : wFine, f64Light,
                                             f64FixedHi, bCoarse, &c, &hi);
            if (std::isnan(off))
                continue;
            const cv::Point2d q = p + nn * off - e.o;
            samples.emplace_back(q.dot(e.u), q.dot(e.n));
            e.vecPoints.push_back(q + e.o);
            contrast += c;
            if (!bCoarse)
                vecHi.push_back(hi);
        }
        e.s32Tried = count;
        if (static_cast<int>(samples.size()) < std::max(6, count / 2))
            return false;
        e.f64Contrast = contrast / samples.size();
        if (!vecHi.empty()) {
            std::nth_element(vecHi.begin(), vecHi.begin() + vecHi.size() / 2, vecHi.end());
            e.f64Hi = vecHi[vecHi.size() / 2];
        }
        std::vector<char> keep;
        if (!ISV_FitCurve(&e, samples, 2, 3, &keep))
            return false;
        // Later fits in other coordinates take the points this one trusted.
        size_t j = 0;
        for (size_t i = 0; i < keep.size(); ++i)
            if (keep[i])
                e.vecPoints[j++] = e.vecPoints[i];
        e.vecPoints.resize(j);
    }
    e.bGood = e.s32Used >= std::max(6, count / 2) && e.f64Rms < 0.6;
    return true;
}

// Where edge "in" (ending at the corner) meets edge "out" (starting there).
bool ISV_Intersect(const ISV_EDGE_S& eIn, const ISV_EDGE_S& eOut, cv::Point2d* pstCorner)
{
    double a = 0, b = eIn.L;
    for (int it = 0; it < 20; ++it) {
        const cv::Point2d F = ISV_EdgeAt(eOut, a) - ISV_EdgeAt(eIn, b);
        const cv::Point2d ta = ISV_EdgeTangent(eOut, a), tb = ISV_EdgeTangent(eIn, b);
        const double det = ta.x * (-tb.y) - (-tb.x) * ta.y;
        if (std::fabs(det) < 1e-9)
            return false;
        const double da = (F.x * (-tb.y) - (-tb.x) * F.y) / det;
        const double db = (ta.x * F.y - F.x * ta.y) / det;
        a -= da;
        b -= db;
        if (std::fabs(da) + std::fabs(db) < 1e-9)
            break;
    }
    *pstCorner = ISV_EdgeAt(eOut, a);
    return std::isfinite(pstCorner->x) && std::isfinite(pstCorner->y) &&
           std::fabs(a) < 0.5 * eOut.L && std::fabs(b - eIn.L) < 0.5 * eIn.L;
}

double ISV_SignedArea(const cv::Point2d q[4])
{
    double s = 0;
    for (int i = 0; i < 4; ++i)
        s += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
    return 0.5 * s;
}

// Mean grey level over a small disc; NaN outside the region.
double ISV_MeanAround(const ISV_REGION_S& r, cv::Point2d p, double rad)
{
    double sum = 0;
    int n = 0;
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j) {
            const double v = ISV_Sample(r, p.x + i * rad / 2, p.y + j * rad / 2);
            if (std::isnan(v))
                return NAN;
            sum += v;
            ++n;
        }
    return sum / n;
}

// A pinhole view turned towards the mark: there the square's edges are straight
// (up to the camera record's own errors), wherever the mark lies in the fisheye picture.
typedef struct {
    const ISV_DETECT_CAMERA_S* pstCam;
    cv::Matx33d stViewFromCam;
    double f64Focal;
} ISV_VIEW_S;

bool ISV_MakeView(const ISV_DETECT_CAMERA_S& stCam, cv::Point2d stCentre, ISV_VIEW_S* pstView)
{
    cv::Vec3d z;
    if (!ISV_PixelToRay(stCam, stCentre, &z))
        return false;
    cv::Vec3d x(1, 0, 0);
    if (std::fabs(z.dot(x)) > 0.9)
        x = cv::Vec3d(0, 1, 0);
    x = cv::normalize(x - z * z.dot(x));
    const cv::Vec3d y = z.cross(x);
    pstView->pstCam = &stCam;
    pstView->stViewFromCam = cv::Matx33d(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
    pstView->f64Focal = stCam.stK(0, 0);
    return true;
}

bool ISV_ToView(const ISV_VIEW_S& v, cv::Point2d p, cv::Point2d* pstOut)
{
    cv::Vec3d ray;
    if (!ISV_PixelToRay(*v.pstCam, p, &ray))
        return false;
    const cv::Vec3d q = v.stViewFromCam * ray;
    if (!(q[2] > 0.1))
        return false;
    *pstOut = cv::Point2d(q[0] / q[2], q[1] / q[2]) * v.f64Focal;
    return true;
}

cv::Point2d ISV_FromView(const ISV_VIEW_S& v, cv::Point2d p)
{
    const cv::Vec3d q(p.x / v.f64Focal, p.y / v.f64Focal, 1.0);
    return ISV_RayToPixel(*v.pstCam, v.stViewFromCam.t() * cv::normalize(q));
}

// The edge's points fitted again in the view; false when that is not possible.
bool ISV_FitInView(const ISV_VIEW_S& v, const ISV_EDGE_S& e, cv::Point2d a, cv::Point2d b,
                   cv::Point2d m, int s32Rounds, ISV_EDGE_S* pstOut)
{
    ISV_EDGE_S& o = *pstOut;
    o = ISV_EDGE_S();
    if (!ISV_ToView(v, a, &o.o) || !ISV_ToView(v, b, &a) || !ISV_ToView(v, m, &m))
        return false;
    o.L = cv::norm(a - o.o);
    if (!(o.L > 1e-6))
        return false;
    o.u = (a - o.o) / o.L;
    o.n = cv::Point2d(-o.u.y, o.u.x);
    if (o.n.dot(0.5 * (a + o.o) - m) < 0)
        o.n = -o.n;
    std::vector<cv::Point2d> samples;
    for (const cv::Point2d& p : e.vecPoints) {
        cv::Point2d q;
        if (!ISV_ToView(v, p, &q))
            return false;
        q -= o.o;
        samples.emplace_back(q.dot(o.u), q.dot(o.n));
    }
    return ISV_FitCurve(&o, samples, 1, s32Rounds);
}

typedef struct {
    cv::Point2d q[4]; // in the predicted order
    double f64Score;
} ISV_CANDIDATE_S;

// How well a found quadrilateral matches the prediction, over the four ways of
// pairing their corners in the same turning sense; fills the best pairing.
double ISV_MatchQuad(const cv::Point2d astPred[4], const std::vector<cv::Point>& vecQuad,
                     double f64Reach, ISV_CANDIDATE_S* pstOut)
{
    cv::Point2d q[4];
    for (int i = 0; i < 4; ++i)
        q[i] = cv::Point2d(vecQuad[i].x, vecQuad[i].y);
    const double aP = ISV_SignedArea(astPred), aQ = ISV_SignedArea(q);
    if (aP * aQ < 0)
        std::swap(q[1], q[3]);
    const double size = std::sqrt(std::fabs(aP));
    cv::Point2d mP(0, 0), mQ(0, 0);
    for (int i = 0; i < 4; ++i) {
        mP += astPred[i] * 0.25;
        mQ += q[i] * 0.25;
    }
    const cv::Point2d t = mQ - mP;
    double best = INFINITY, second = INFINITY;
    int bestShift = 0;
    for (int s = 0; s < 4; ++s) {
        double sum = 0;
        for (int i = 0; i < 4; ++i) {
            const cv::Point2d d = q[(i + s) % 4] - astPred[i] - t;
            sum += d.dot(d);
        }
        const double res = std::sqrt(sum / 4) / size;
        if (res < best) {
            second = best;
            best = res;
            bestShift = s;
        } else if (res < second) {
            second = res;
        }
    }
    // The pairing must be clear: a square turned by a quarter matches almost as well.
    if (best > 0.4 || second < 1.6 * best)
        return INFINITY;
    const double areaRatio = std::fabs(aQ) / std::fabs(aP);
    if (areaRatio < 0.3 || areaRatio > 3.3)
        return INFINITY;
    for (int i = 0; i < 4; ++i)
        pstOut->q[i] = q[(i + bestShift) % 4];
    pstOut->f64Score = best + 0.5 * cv::norm(t) / f64Reach + 0.3 * std::fabs(std::log(areaRatio));
    return pstOut->f64Score;
}

// Dark quadrilaterals of the region at several grey-level thresholds, each matched
// against the prediction; the best match wins.
bool ISV_CoarseQuad(const ISV_REGION_S& r, const cv::Point2d astPred[4], double f64Reach,
                    cv::Point2d astQuad[4])
{
    const cv::Mat& g = r.stGray;
    int hist[256] = {0};
    for (int y = 0; y < g.rows; ++y) {
        const uchar* p = g.ptr<uchar>(y);
        for (int x = 0; x < g.cols; ++x)
            ++hist[p[x]];
    }
    const double total = double(g.rows) * g.cols;
    auto percentile = [&](double f) {
        double acc = 0;
        for (int v = 0; v < 256; ++v) {
            acc += hist[v];
            if (acc >= f * total)
                return v;
        }
        return 255;
    };
    const int lo = percentile(0.01), hi = percentile(0.95);
    if (hi - lo < g_f64MinContrast)
        return false;
    const double aP = std::fabs(ISV_SignedArea(astPred));
    double minEdge = INFINITY;
    for (int i = 0; i < 4; ++i)
        minEdge = std::min(minEdge, cv::norm(astPred[(i + 1) % 4] - astPred[i]));
    // Opening parts squares that touch other dark areas at a corner. The blur joins
    // them by a neck of a few pixels whatever the mark's size, so a small mark needs
    // an opening large against its own size: several are tried, none above a third
    // of its shorter side.
    const int k0 = std::clamp(static_cast<int>(minEdge / 14) | 1, 3, 9);
    std::vector<cv::Mat> vecKernels;
    for (int k = k0; k <= k0 + 4 && (k == k0 || k <= minEdge / 3); k += 2)
        vecKernels.push_back(cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k)));

    ISV_CANDIDATE_S best;
    best.f64Score = INFINITY;
    for (double f : {0.2, 0.35, 0.5}) {
        cv::Mat dark;
        cv::threshold(g, dark, lo + f * (hi - lo), 255, cv::THRESH_BINARY_INV);
        for (const cv::Mat& kernel : vecKernels) {
            cv::Mat mask;
            cv::morphologyEx(dark, mask, cv::MORPH_OPEN, kernel);
            std::vector<std::vector<cv::Point>> contours;
            cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
            for (const std::vector<cv::Point>& c : contours) {
                const double area = cv::contourArea(c);
                if (area < 0.25 * aP || area > 4 * aP)
                    continue;
                const cv::Rect box = cv::boundingRect(c);
                // Cut by the region's border: not the whole square.
                if (box.x <= 0 || box.y <= 0 || box.br().x >= g.cols || box.br().y >= g.rows)
                    continue;
                std::vector<cv::Point> hull;
                cv::convexHull(c, hull);
                const double hullArea = cv::contourArea(hull);
                if (!(hullArea > 0) || area / hullArea < 0.85)
                    continue;
                const double perim = cv::arcLength(hull, true);
                std::vector<cv::Point> quad;
                for (double eps : {0.02, 0.035, 0.05, 0.07}) {
                    cv::approxPolyDP(hull, quad, eps * perim, true);
                    if (quad.size() <= 4)
                        break;
                }
                if (quad.size() != 4)
                    continue;
                // Quadrilateral sides must carry the whole outline, not cut corners off
                // (beyond the rounding the opening gives them, large on a small mark).
                if (cv::contourArea(quad) < (0.85 - kernel.cols / std::sqrt(hullArea)) * hullArea)
                    continue;
                for (cv::Point& p : quad)
                    p += r.stOrigin;
                ISV_CANDIDATE_S cand;
                if (ISV_MatchQuad(astPred, quad, f64Reach, &cand) < best.f64Score)
                    best = cand;
            }
        }
    }
    if (!std::isfinite(best.f64Score))
        return false;
    for (int i = 0; i < 4; ++i)
        astQuad[i] = best.q[i];
    return true;
}

} // namespace

bool ISV_FindMark(const cv::Mat& stImage, const ISV_DETECT_CAMERA_S& stCam,
                  const cv::Point2d astPredicted[4], cv::Rect stSearch, double f64Reach,
                  cv::Point2d astCorners[4], bool abGood[4])
{
    for (int i = 0; i < 4; ++i)
        abGood[i] = false;
    stSearch &= cv::Rect(0, 0, stImage.cols, stImage.rows);
    if (stSearch.width < 16 || stSearch.height < 16 || stImage.depth() != CV_8U)
        return false;
    ISV_REGION_S r;
    r.stOrigin = stSearch.tl();
    const cv::Mat roi = stImage(stSearch);
    if (stImage.channels() == 3)
        cv::cvtColor(roi, r.stGray, cv::COLOR_BGR2GRAY);
    else if (stImage.channels() == 4)
        cv::cvtColor(roi, r.stGray, cv::COLOR_BGRA2GRAY);
    else if (stImage.channels() == 1)
        r.stGray = roi;
    else
        return false;

    cv::Point2d q[4];
    if (!ISV_CoarseQuad(r, astPredicted, f64Reach, q))
        return false;
    cv::Point2d m(0, 0);
    for (const cv::Point2d& p : q)
        m += p * 0.25;
    ISV_EDGE_S e[4]; // e[i] runs from corner i to corner i + 1
    double light[4];
    for (int i = 0; i < 4; ++i) {
        // The cloth strip beyond an edge is a quarter of the square's side wide: in the
        // picture, a quarter of the neighbouring edges.
        light[i] = 0.25 * std::min(cv::norm(q[i] - q[(i + 3) % 4]),
                                   cv::norm(q[(i + 2) % 4] - q[(i + 1) % 4]));
        if (!ISV_FitEdge(r, q[i], q[(i + 1) % 4], m, light[i], NAN, &e[i]))
            return false;
    }
    // The outline's corners lie inside the square's (the opening rounds them, most on
    // a small mark, whose short edges then keep too few points to give their slope):
    // the edges are measured again between the corners the first fits give.
    cv::Point2d moved[4];
    bool bMoved = true;
    for (int i = 0; i < 4 && bMoved; ++i)
        bMoved = ISV_Intersect(e[(i + 3) % 4], e[i], &moved[i]) &&
                 cv::norm(moved[i] - q[i]) < 0.25 * std::min(e[i].L, e[(i + 3) % 4].L) + 3.0;
    if (bMoved) {
        ISV_EDGE_S again[4];
        bool bAll = true;
        for (int i = 0; i < 4 && bAll; ++i)
            bAll = ISV_FitEdge(r, moved[i], moved[(i + 1) % 4], m, light[i], NAN, &again[i]);
        for (int i = 0; i < 4 && bAll; ++i) {
            e[i] = again[i];
            q[i] = moved[i];
        }
    }
    // Where the cloth shows only a few pixels wide beside an edge, the blur leaves no
    // plateau of its true grey level there: that edge is measured again against the
    // level of the widest strip of the same cloth.
    const int wide = static_cast<int>(std::max_element(light, light + 4) - light);
    for (int i = 0; i < 4; ++i) {
        if (light[i] >= 3.5 || light[wide] < 6.0 || std::isnan(e[wide].f64Hi))
            continue;
        ISV_EDGE_S again;
        if (ISV_FitEdge(r, q[i], q[(i + 1) % 4], m, light[i], e[wide].f64Hi, &again))
            e[i] = again;
    }
    double contrast = 0;
    for (const ISV_EDGE_S& edge : e)
        contrast += 0.25 * edge.f64Contrast;
    // The focal length that makes the four edges straightest: the record's own may be
    // off by a good part, which would bend them.
    ISV_DETECT_CAMERA_S lens = stCam;
    auto bend = [&](double f64Scale) -> double {
        lens.stK(0, 0) = stCam.stK(0, 0) * f64Scale;
        lens.stK(0, 1) = stCam.stK(0, 1) * f64Scale;
        lens.stK(1, 1) = stCam.stK(1, 1) * f64Scale;
        ISV_VIEW_S v;
        if (!ISV_MakeView(lens, m, &v))
            return INFINITY;
        double sum = 0;
        for (int i = 0; i < 4; ++i) {
            ISV_EDGE_S line;
            if (!ISV_FitInView(v, e[i], q[i], q[(i + 1) % 4], m, 1, &line))
                return INFINITY;
            // Compared in picture pixels, whatever the view's scale at this place.
            sum += line.f64Rms * line.f64Rms * e[i].L / line.L;
        }
        return sum;
    };
    double lo = std::log(0.7), hi = std::log(1.45);
    const double gr = 0.5 * (std::sqrt(5.0) - 1);
    double x1 = hi - gr * (hi - lo), x2 = lo + gr * (hi - lo);
    double f1 = bend(std::exp(x1)), f2 = bend(std::exp(x2));
    for (int it = 0; it < 18; ++it) {
        if (f1 < f2) {
            hi = x2;
            x2 = x1;
            f2 = f1;
            x1 = hi - gr * (hi - lo);
            f1 = bend(std::exp(x1));
        } else {
            lo = x1;
            x1 = x2;
            f1 = f2;
            x2 = lo + gr * (hi - lo);
            f2 = bend(std::exp(x2));
        }
    }
    const double scale = std::exp(0.5 * (lo + hi));
    bend(scale);
    ISV_VIEW_S view;
    ISV_EDGE_S ev[4];
    bool bView = ISV_MakeView(lens, m, &view);
    for (int i = 0; i < 4 && bView; ++i)
        bView = ISV_FitInView(view, e[i], q[i], q[(i + 1) % 4], m, 3, &ev[i]);
    for (int i = 0; i < 4; ++i) {
        const ISV_EDGE_S& eIn = e[(i + 3) % 4];
        const ISV_EDGE_S& eOut = e[i];
        cv::Point2d c;
        if (bView) {
            cv::Point2d cv;
            if (!ISV_Intersect(ev[(i + 3) % 4], ev[i], &cv)) {
                astCorners[i] = q[i];
                continue;
            }
            c = ISV_FromView(view, cv);
        } else if (!ISV_Intersect(eIn, eOut, &c)) {
            astCorners[i] = q[i];
            continue;
        }
        astCorners[i] = c;
        // The corner is trusted when both of its edges fitted well, it lies near the
        // outline's corner, and the picture shows the square's inside dark with light
        // on both sides across its two edges (which tells this corner from the others).
        const double shortEdge = std::min(eIn.L, eOut.L);
        bool ok = eIn.bGood && eOut.bGood && cv::norm(c - q[i]) < std::max(6.0, 0.25 * shortEdge);
        if (ok) {
            // Close to the corner (pictures cut marks off) but clear of the edges' blur.
            // The cloth around a mark is a quarter of its side wide.
            const double k = std::clamp(0.1 * shortEdge, 2.5, 10.0);
            const cv::Point2d ta = ISV_EdgeTangent(eOut, 0), tb = -ISV_EdgeTangent(eIn, eIn.L);
            const cv::Point2d a = ta * (k / cv::norm(ta)), b = tb * (k / cv::norm(tb));
            const double rad = 0.25 * k;
            const double vIn = ISV_MeanAround(r, c + a + b, rad);
            const double vA = ISV_MeanAround(r, c + a - b, rad);
            const double vB = ISV_MeanAround(r, c - a + b, rad);
            ok = !std::isnan(vIn) && !std::isnan(vA) && !std::isnan(vB) &&
                 std::min(vA, vB) - vIn > 0.5 * contrast;
        }
        abGood[i] = ok;
    }
    return true;
}
