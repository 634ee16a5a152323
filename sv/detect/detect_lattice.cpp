// Checkerboard crossings over a whole picture, linked into lattices.
//
// Crossings are saddle points of the grey levels: the Hessian's determinant is
// strongly negative there. Each candidate is verified by the four-sector model
// (dark and light sectors alternating, enough contrast), which also gives the
// directions of its two lines. Two crossings are neighbours when each lies along
// a line of the other, nearest in that direction, with a cell edge between them;
// labelling the linked crossings by walking the links gives each a place in a
// lattice, up to the lattice's own symmetries.
#include "detect/detect_lattice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <queue>

#include <opencv2/imgproc.hpp>


namespace {

const double g_f64MinSaddle = 3.0;     // -det(Hessian) of the smoothed picture, grey levels / px^2 squared
const double g_f64MinContrast = 20.0;  // grey levels
const int g_s32MaxCandidates = 3000;
const double g_f64LinkAngleDeg = 20.0; // a neighbour lies this close to the line's direction
const double g_f64MaxLinkPx = 250.0;

double ISV_Bilinear(const cv::Mat& f, double x, double y)
{
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= f.cols || y0 + 1 >= f.rows)
        return NAN;
    const double ax = x - x0, ay = y - y0;
    const float* p0 = f.ptr<float>(y0) + x0;
    const float* p1 = f.ptr<float>(y0 + 1) + x0;
    return (p0[0] * (1 - ax) + p0[1] * ax) * (1 - ay) + (p1[0] * (1 - ax) + p1[1] * ax) * ay;
}

// A cell edge runs between two neighbouring crossings: across the segment's middle
// one side is dark and the other light.
bool ISV_EdgeBetween(const cv::Mat& f, const ISV_XCORNER_S& a, const ISV_XCORNER_S& b)
{
    const cv::Point2d m = 0.5 * (a.stPixel + b.stPixel);
    cv::Point2d d = b.stPixel - a.stPixel;
    const double len = cv::norm(d);
    if (!(len > 0))
        return false;
    const cv::Point2d n(-d.y / len, d.x / len);
    const double off = std::max(1.5, 0.2 * len);
    double diff = 0;
    // Two places along the edge, both must show it.
    for (double t : {-0.2, 0.2}) {
        const cv::Point2d q = m + d * t;
        const double i1 = ISV_Bilinear(f, q.x + n.x * off, q.y + n.y * off);
        const double i2 = ISV_Bilinear(f, q.x - n.x * off, q.y - n.y * off);
        if (!std::isfinite(i1) || !std::isfinite(i2))
            return false;
        const double e = i1 - i2;
        if (t < 0)
            diff = e;
        else if (e * diff <= 0)
            return false;
        else
            diff = std::fabs(e) < std::fabs(diff) ? e : diff;
    }
    return std::fabs(diff) >= 0.35 * std::min(a.f64Contrast, b.f64Contrast);
}

// A crossing as a small circle around it sees it: the grey levels run dark,
// light, dark, light, opposite points alike; the four changes give the two lines'
// directions and the levels the contrast. False for anything else.
bool ISV_CircleCrossing(const cv::Mat& f, cv::Point2d c, ISV_XCORNER_S* px)
{
    const int n = 24;
    const double r = 3.5;
    double v[n], mean = 0, lo = 1e9, hi = -1e9;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * CV_PI * i / n;
        v[i] = ISV_Bilinear(f, c.x + r * std::cos(a), c.y + r * std::sin(a));
        if (!std::isfinite(v[i]))
            return false;
        mean += v[i] / n;
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
    }
    if (hi - lo < g_f64MinContrast)
        return false;
    int opposite = 0;
    double t[4];
    int changes = 0;
    double light = 0, dark = 0;
    int nLight = 0, nDark = 0;
    for (int i = 0; i < n; ++i) {
        const bool a = v[i] > mean, b = v[(i + 1) % n] > mean;
        opposite += a == (v[(i + n / 2) % n] > mean);
        if (a) {
            light += v[i];
            ++nLight;
        } else {
            dark += v[i];
            ++nDark;
        }
        if (a != b) {
            if (changes == 4)
                return false;
            // Where the circle crosses the mean, between samples i and i + 1.
            const double u = (mean - v[i]) / (v[(i + 1) % n] - v[i]);
            t[changes++] = 2 * CV_PI * (i + u) / n;
        }
    }
    if (changes != 4 || opposite < n - 6 || nLight < 5 || nDark < 5)
        return false;
    const double contrast = light / nLight - dark / nDark;
    if (contrast < g_f64MinContrast)
        return false;
    for (int k = 0; k < 2; ++k) {
        // Changes k and k + 2 lie on one line, half a turn apart.
        double a = t[k], b = t[k + 2] - CV_PI;
        const double m = std::atan2(std::sin(a) + std::sin(b), std::cos(a) + std::cos(b));
        px->astDir[k] = cv::Vec2d(std::cos(m), std::sin(m));
    }
    if (std::fabs(px->astDir[0].dot(px->astDir[1])) > std::cos(15 * CV_PI / 180))
        return false;
    px->stPixel = c;
    px->f64Contrast = contrast;
    return true;
}

} // namespace

std::vector<ISV_XCORNER_S> ISV_FindXCorners(const cv::Mat& stGray)
{
    std::vector<ISV_XCORNER_S> vecOut;
    if (stGray.empty() || stGray.type() != CV_8UC1 || stGray.cols < 16 || stGray.rows < 16)
        return vecOut;
    cv::Mat f, xx, yy, xy;
    stGray.convertTo(f, CV_32F);
    cv::GaussianBlur(f, f, cv::Size(0, 0), 1.2);
    cv::Sobel(f, xx, CV_32F, 2, 0, 3);
    cv::Sobel(f, yy, CV_32F, 0, 2, 3);
    cv::Sobel(f, xy, CV_32F, 1, 1, 3);
    cv::Mat saddle = xy.mul(xy) - xx.mul(yy);
    cv::Mat dil;
    cv::dilate(saddle, dil, cv::Mat::ones(7, 7, CV_8U));
    std::vector<std::pair<float, cv::Point>> vecCand;
    for (int y = 4; y < saddle.rows - 4; ++y) {
        const float* s = saddle.ptr<float>(y);
        const float* d = dil.ptr<float>(y);
        for (int x = 4; x < saddle.cols - 4; ++x)
            if (s[x] >= g_f64MinSaddle && s[x] >= d[x])
                vecCand.emplace_back(s[x], cv::Point(x, y));
    }
    std::sort(vecCand.begin(), vecCand.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (vecCand.size() > static_cast<size_t>(g_s32MaxCandidates))
        vecCand.resize(g_s32MaxCandidates);
    for (const auto& c : vecCand) {
        // The saddle's place to a fraction of a pixel: a parabola through its neighbours.
        const cv::Point p = c.second;
        const float* row = saddle.ptr<float>(p.y);
        auto offset = [](double fm, double f0, double fp) {
            const double den = fm - 2 * f0 + fp;
            return den < -1e-9 ? std::max(-0.5, std::min(0.5, 0.5 * (fm - fp) / den)) : 0.0;
        };
        const cv::Point2d at(p.x + offset(row[p.x - 1], row[p.x], row[p.x + 1]),
                             p.y + offset(saddle.at<float>(p.y - 1, p.x), row[p.x], saddle.at<float>(p.y + 1, p.x)));
        ISV_XCORNER_S x;
        if (!ISV_CircleCrossing(f, at, &x))
            continue;
        bool bDup = false;
        for (const ISV_XCORNER_S& o : vecOut)
            if (cv::norm(o.stPixel - x.stPixel) < 2.5) {
                bDup = true;
                break;
            }
        if (!bDup)
            vecOut.push_back(x);
    }
    return vecOut;
}

std::vector<ISV_LATTICE_S> ISV_BuildLattices(const std::vector<ISV_XCORNER_S>& v, const cv::Mat& stGray,
                                             int s32MinSize)
{
    std::vector<ISV_LATTICE_S> vecOut;
    const int n = static_cast<int>(v.size());
    if (n == 0)
        return vecOut;
    cv::Mat f;
    stGray.convertTo(f, CV_32F);
    cv::GaussianBlur(f, f, cv::Size(0, 0), 0.8);
    const double cosTol = std::cos(g_f64LinkAngleDeg * CV_PI / 180);

    // Candidates along each of a crossing's four directions, nearest first.
    std::vector<std::array<std::vector<int>, 4>> cand(n);
    for (int k = 0; k < n; ++k)
        for (int b = 0; b < 2; ++b)
            for (int s = 0; s < 2; ++s) {
                const cv::Vec2d d = (s ? -1.0 : 1.0) * v[k].astDir[b];
                std::vector<std::pair<double, int>> vec;
                for (int m = 0; m < n; ++m) {
                    if (m == k)
                        continue;
                    const cv::Vec2d e(v[m].stPixel.x - v[k].stPixel.x, v[m].stPixel.y - v[k].stPixel.y);
                    const double len = cv::norm(e);
                    if (len < 3 || len > g_f64MaxLinkPx || e.dot(d) < cosTol * len)
                        continue;
                    // The line runs on through the neighbour.
                    if (std::max(std::fabs(v[m].astDir[0].dot(d)), std::fabs(v[m].astDir[1].dot(d))) < cosTol)
                        continue;
                    vec.emplace_back(len, m);
                }
                std::sort(vec.begin(), vec.end());
                for (size_t i = 0; i < vec.size() && i < 3; ++i)
                    cand[k][2 * b + s].push_back(vec[i].second);
            }
    // A link: the nearest candidate in a direction that has this crossing among its
    // own candidates back, with a cell edge between them.
    std::vector<std::array<int, 4>> next(n, {-1, -1, -1, -1});
    for (int k = 0; k < n; ++k)
        for (int q = 0; q < 4; ++q)
            for (int m : cand[k][q]) {
                bool bBack = false;
                for (int r = 0; r < 4 && !bBack; ++r)
                    bBack = !cand[m][r].empty() && cand[m][r][0] == k;
                if (bBack && ISV_EdgeBetween(f, v[k], v[m])) {
                    next[k][q] = m;
                    break;
                }
            }
    auto linked = [&](int k, int m) {
        for (int q = 0; q < 4; ++q)
            if (next[m][q] == k)
                return true;
        return false;
    };
    // Neighbouring cells along a line differ little in the picture: a link much
    // longer than the one on the other side skipped a crossing that was not found.
    for (int k = 0; k < n; ++k)
        for (int b = 0; b < 2; ++b) {
            const int m1 = next[k][2 * b], m2 = next[k][2 * b + 1];
            if (m1 < 0 || m2 < 0)
                continue;
            const double l1 = cv::norm(v[m1].stPixel - v[k].stPixel), l2 = cv::norm(v[m2].stPixel - v[k].stPixel);
            if (l1 > 1.6 * l2)
                next[k][2 * b] = -1;
            else if (l2 > 1.6 * l1)
                next[k][2 * b + 1] = -1;
        }
    // A crossing held by one link only is mostly a stray one where the pattern
    // ends (a cloth's edge meeting the floor): let go of such ends twice over.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int> degree(n, 0);
        for (int k = 0; k < n; ++k)
            for (int q = 0; q < 4; ++q)
                if (next[k][q] >= 0 && linked(k, next[k][q]))
                    ++degree[k];
        for (int k = 0; k < n; ++k)
            if (degree[k] == 1)
                for (int q = 0; q < 4; ++q)
                    next[k][q] = -1;
    }

    // Walk the links; each crossing's frame says which of its directions is i and
    // the signs of the i and j steps.
    std::vector<int> comp(n, -1), axis(n, 0), si(n, 1), sj(n, 1);
    std::vector<cv::Vec2i> ij(n);
    int s32Comp = 0;
    std::vector<ISV_LATTICE_S> vecAll;
    for (int seed = 0; seed < n; ++seed) {
        if (comp[seed] >= 0)
            continue;
        ISV_LATTICE_S lat;
        std::queue<int> q;
        comp[seed] = s32Comp;
        ij[seed] = cv::Vec2i(0, 0);
        q.push(seed);
        while (!q.empty()) {
            const int k = q.front();
            q.pop();
            lat.vecCorner.push_back(k);
            lat.vecIJ.push_back(ij[k]);
            const cv::Vec2d iAxis = si[k] * v[k].astDir[axis[k]], jAxis = sj[k] * v[k].astDir[1 - axis[k]];
            for (int b = 0; b < 2; ++b)
                for (int s = 0; s < 2; ++s) {
                    const int m = next[k][2 * b + s];
                    if (m < 0 || !linked(k, m))
                        continue;
                    const int sign = s ? -1 : 1;
                    const cv::Vec2i step = b == axis[k] ? cv::Vec2i(sign * si[k], 0) : cv::Vec2i(0, sign * sj[k]);
                    const cv::Vec2i at = ij[k] + step;
                    if (comp[m] >= 0) // labelled already: a conflicting label is left as it is
                        continue;
                    comp[m] = s32Comp;
                    ij[m] = at;
                    axis[m] = std::fabs(v[m].astDir[0].dot(iAxis)) >= std::fabs(v[m].astDir[1].dot(iAxis)) ? 0 : 1;
                    si[m] = v[m].astDir[axis[m]].dot(iAxis) >= 0 ? 1 : -1;
                    sj[m] = v[m].astDir[1 - axis[m]].dot(jAxis) >= 0 ? 1 : -1;
                    q.push(m);
                }
        }
        ++s32Comp;
        // Two crossings on one place: the lattice is inconsistent there; keep the first.
        std::vector<int> vecKeep;
        for (size_t a = 0; a < lat.vecIJ.size(); ++a) {
            bool bTaken = false;
            for (int b : vecKeep)
                bTaken = bTaken || lat.vecIJ[b] == lat.vecIJ[a];
            if (!bTaken)
                vecKeep.push_back(static_cast<int>(a));
        }
        if (static_cast<int>(vecKeep.size()) < s32MinSize)
            continue;
        ISV_LATTICE_S clean;
        for (int a : vecKeep) {
            clean.vecCorner.push_back(lat.vecCorner[a]);
            clean.vecIJ.push_back(lat.vecIJ[a]);
        }
        vecAll.push_back(clean);
    }
    std::sort(vecAll.begin(), vecAll.end(),
              [](const ISV_LATTICE_S& a, const ISV_LATTICE_S& b) { return a.vecCorner.size() > b.vecCorner.size(); });
    return vecAll;
}
