// Finding one corner of the ground pattern: candidates from a corner measure
// around the prediction, each fitted with the four-sector model, the nearest
// verified one kept.
#include "detect/ground_corner.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace {

const double g_f64MinContrast = 15.0;   // grey levels between the pattern's dark and light
const double g_f64MaxRmsShare = 0.25;   // model residual allowed, share of the contrast
const double g_f64MinSemiAxis = 1.5;    // pixels: smaller windows cannot hold a corner
const int g_s32MaxCandidates = 4;

typedef struct {
    std::vector<cv::Point2d> vecP; // pixel centres
    std::vector<double> vecI;      // grey levels
} ISV_WINDOW_S;

// Pixels of the ellipse stShape around c.
bool ISV_Window(const cv::Mat& g, cv::Point2d c, const cv::Matx22d& A, ISV_WINDOW_S* pw)
{
    const cv::Matx22d Ai = A.inv();
    const double ex = std::hypot(A(0, 0), A(0, 1)), ey = std::hypot(A(1, 0), A(1, 1));
    const int x0 = static_cast<int>(std::floor(c.x - ex)), x1 = static_cast<int>(std::ceil(c.x + ex));
    const int y0 = static_cast<int>(std::floor(c.y - ey)), y1 = static_cast<int>(std::ceil(c.y + ey));
    if (x0 < 0 || y0 < 0 || x1 >= g.cols || y1 >= g.rows)
        return false;
    pw->vecP.clear();
    pw->vecI.clear();
    for (int y = y0; y <= y1; ++y) {
        const uchar* row = g.ptr<uchar>(y);
        for (int x = x0; x <= x1; ++x) {
            const cv::Vec2d q = Ai * cv::Vec2d(x - c.x, y - c.y);
            if (q.dot(q) <= 1.0) {
                pw->vecP.emplace_back(x, y);
                pw->vecI.push_back(row[x]);
            }
        }
    }
    return pw->vecP.size() >= 20;
}

// The normal distribution's CDF and density from a table (linear between
// entries, error below 1e-5): the model evaluates both twice per pixel and step.
class ISV_NormalTable {
public:
    ISV_NormalTable()
    {
        for (int i = 0; i <= kN; ++i) {
            const double z = -kZ + 2 * kZ * i / kN;
            cdf[i] = 0.5 * std::erfc(-z * M_SQRT1_2);
            pdf[i] = std::exp(-0.5 * z * z) / std::sqrt(2 * CV_PI);
        }
    }
    void At(double z, double* pc, double* pp) const
    {
        if (!(z > -kZ)) {
            *pc = 0;
            *pp = 0;
            return;
        }
        if (!(z < kZ)) {
            *pc = 1;
            *pp = 0;
            return;
        }
        const double f = (z + kZ) * (kN / (2 * kZ));
        const int i = static_cast<int>(f);
        const double t = f - i;
        *pc = cdf[i] + t * (cdf[i + 1] - cdf[i]);
        *pp = pdf[i] + t * (pdf[i + 1] - pdf[i]);
    }

private:
    static constexpr int kN = 2048;
    static constexpr double kZ = 8.0;
    double cdf[kN + 1];
    double pdf[kN + 1];
};

const ISV_NormalTable& ISV_Normal()
{
    static const ISV_NormalTable s_table;
    return s_table;
}

// P(X < z1, Y < z2) for standard normals of correlation rho, by Plackett's
// identity: the product of the two CDFs plus the integral of the joint density
// over the correlation from 0 to rho (8-point Gauss-Legendre).
double ISV_Phi2(double z1, double z2, double p1, double p2, double rho)
{
    double f = p1 * p2;
    // Far from either line the joint density is below phi(5) / sqrt(1 - rho^2):
    // the product is exact to a few millionths there.
    if (std::fabs(rho) < 1e-4 || std::fabs(z1) > 5 || std::fabs(z2) > 5)
        return f;
    static const double x[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290, -0.1834346424956498,
                                0.1834346424956498,  0.5255324099163290,  0.7966664774136267,  0.9602898564975363};
    static const double wt[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873, 0.3626837833783620,
                                 0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};
    const double a = z1 * z1 + z2 * z2, b = 2 * z1 * z2;
    double sum = 0;
    for (int k = 0; k < 8; ++k) {
        const double r = 0.5 * rho * (1 + x[k]), q = 1 - r * r;
        sum += wt[k] * std::exp(-(a - r * b) / (2 * q)) / std::sqrt(q);
    }
    return f + 0.5 * rho * sum / (2 * CV_PI);
}

// Parameters of the model: centre x, y; the lines' angles a1, a2; log sigma; the
// four sector grey levels. A pixel at signed distances d1, d2 from the lines,
// zi = di / sigma, lies in sector (+, +) with probability P = Phi2(z1, z2; rho)
// once blurred, rho = n1 . n2 the correlation the lines' angle gives the two
// distances (for lines at right angles this is Phi(z1) Phi(z2); otherwise the
// product would shift the corner of an L). The grey at the pixel is
//   I0 P(+,+) + I1 P(+,-) + I2 P(-,-) + I3 P(-,+).
typedef cv::Vec<double, 9> ISV_MODEL_V;

// Residuals (model - picture) and, with pJ, their derivatives (9 per pixel).
double ISV_Model(const ISV_WINDOW_S& w, const ISV_MODEL_V& q, std::vector<double>* pr, std::vector<double>* pJ)
{
    const ISV_NormalTable& tab = ISV_Normal();
    const double sig = std::exp(q[4]), inv = 1.0 / sig;
    const double c1 = std::cos(q[2]), s1n = std::sin(q[2]), c2 = std::cos(q[3]), s2n = std::sin(q[3]);
    // Lines nearly parallel are no corner; the fit's checks refuse them.
    const double rho = std::max(-0.98, std::min(0.98, s1n * s2n + c1 * c2));
    const double sq = std::sqrt(1 - rho * rho), drho = std::sin(q[2] - q[3]);
    const size_t n = w.vecP.size();
    pr->resize(n);
    if (pJ != nullptr)
        pJ->resize(9 * n);
    double cost = 0;
    for (size_t i = 0; i < n; ++i) {
        const double dx = w.vecP[i].x - q[0], dy = w.vecP[i].y - q[1];
        const double d1 = -s1n * dx + c1 * dy, d2 = -s2n * dx + c2 * dy;
        const double z1 = d1 * inv, z2 = d2 * inv;
        double p1, f1, p2, f2;
        tab.At(z1, &p1, &f1);
        tab.At(z2, &p2, &f2);
        const double pp = ISV_Phi2(z1, z2, p1, p2, rho);
        const double b0 = pp, b1 = p1 - pp, b2 = 1 - p1 - p2 + pp, b3 = p2 - pp;
        const double m = q[5] * b0 + q[6] * b1 + q[7] * b2 + q[8] * b3;
        const double r = m - w.vecI[i];
        (*pr)[i] = r;
        cost += r * r;
        if (pJ == nullptr)
            continue;
        // dP(+,+)/dz1 = phi(z1) Phi((z2 - rho z1) / sq), likewise for z2; dP/drho is the density.
        double c21, unused, c12;
        tab.At((z2 - rho * z1) / sq, &c21, &unused);
        tab.At((z1 - rho * z2) / sq, &c12, &unused);
        const double A1 = f1 * c21, A2 = f2 * c12;
        const double B = std::fabs(z1) > 5 || std::fabs(z2) > 5
                             ? 0.0
                             : std::exp(-(z1 * z1 - 2 * rho * z1 * z2 + z2 * z2) / (2 * sq * sq)) / (2 * CV_PI * sq);
        const double dm1 = (q[5] - q[8]) * A1 + (q[6] - q[7]) * (f1 - A1);
        const double dm2 = (q[5] - q[6]) * A2 + (q[8] - q[7]) * (f2 - A2);
        const double dmr = B * (q[5] - q[6] + q[7] - q[8]);
        const double g1 = dm1 * inv, g2 = dm2 * inv;
        double* J = &(*pJ)[9 * i];
        J[0] = g1 * s1n + g2 * s2n;
        J[1] = -g1 * c1 - g2 * c2;
        J[2] = g1 * -(c1 * dx + s1n * dy) - dmr * drho;
        J[3] = g2 * -(c2 * dx + s2n * dy) + dmr * drho;
        J[4] = -(dm1 * z1 + dm2 * z2);
        J[5] = b0;
        J[6] = b1;
        J[7] = b2;
        J[8] = b3;
    }
    return cost;
}

// Least-squares sector grey levels for the geometry of q (q[5..8] replaced).
bool ISV_SectorLevels(const ISV_WINDOW_S& w, ISV_MODEL_V* pq)
{
    ISV_MODEL_V& q = *pq;
    std::vector<double> r, J;
    for (int a = 5; a < 9; ++a)
        q[a] = 0;
    ISV_Model(w, q, &r, &J);
    cv::Matx44d M = cv::Matx44d::zeros();
    cv::Vec4d b(0, 0, 0, 0);
    for (size_t i = 0; i < r.size(); ++i)
        for (int a = 0; a < 4; ++a) {
            b[a] += J[9 * i + 5 + a] * w.vecI[i];
            for (int c = 0; c < 4; ++c)
                M(a, c) += J[9 * i + 5 + a] * J[9 * i + 5 + c];
        }
    const double tr = M(0, 0) + M(1, 1) + M(2, 2) + M(3, 3);
    for (int a = 0; a < 4; ++a)
        M(a, a) += 1e-6 * tr + 1e-9;
    cv::Vec4d I;
    if (!cv::solve(M, b, I, cv::DECOMP_CHOLESKY))
        return false;
    for (int a = 0; a < 4; ++a)
        q[5 + a] = I[a];
    return true;
}


// Directions of the two strongest edge orientations in the window (radians, the
// lines themselves, not their gradients); false for a window without two.
bool ISV_TwoOrientations(const cv::Mat& g, cv::Point2d c, double f64Radius, double* pa1, double* pa2)
{
    const int r = std::max(2, static_cast<int>(std::ceil(f64Radius)));
    const int x0 = static_cast<int>(std::lround(c.x)) - r, y0 = static_cast<int>(std::lround(c.y)) - r;
    if (x0 < 1 || y0 < 1 || x0 + 2 * r + 1 >= g.cols || y0 + 2 * r + 1 >= g.rows)
        return false;
    const int bins = 36;
    double h[bins] = {};
    for (int y = y0; y <= y0 + 2 * r; ++y)
        for (int x = x0; x <= x0 + 2 * r; ++x) {
            const double gx = (g.at<uchar>(y, x + 1) - g.at<uchar>(y, x - 1)) * 0.5;
            const double gy = (g.at<uchar>(y + 1, x) - g.at<uchar>(y - 1, x)) * 0.5;
            const double m = std::hypot(gx, gy);
            if (m < 2)
                continue;
            double a = std::atan2(gy, gx) + CV_PI / 2; // line direction
            a = std::fmod(a + 2 * CV_PI, CV_PI);
            const double f = a / CV_PI * bins;
            const int b0 = static_cast<int>(f) % bins;
            const double t = f - std::floor(f);
            h[b0] += m * (1 - t);
            h[(b0 + 1) % bins] += m * t;
        }
    double hs[bins];
    for (int i = 0; i < bins; ++i)
        hs[i] = 0.25 * h[(i + bins - 1) % bins] + 0.5 * h[i] + 0.25 * h[(i + 1) % bins];
    int p1 = static_cast<int>(std::max_element(hs, hs + bins) - hs);
    if (!(hs[p1] > 0))
        return false;
    int p2 = -1;
    for (int i = 0; i < bins; ++i) {
        const int d = std::min(std::abs(i - p1), bins - std::abs(i - p1));
        if (d < 4)
            continue;
        if (hs[i] >= hs[(i + bins - 1) % bins] && hs[i] >= hs[(i + 1) % bins] && (p2 < 0 || hs[i] > hs[p2]))
            p2 = i;
    }
    if (p2 < 0 || hs[p2] < 0.1 * hs[p1])
        return false;
    *pa1 = (p1 + 0.5) * CV_PI / bins;
    *pa2 = (p2 + 0.5) * CV_PI / bins;
    return true;
}

// The kind and contrast of four sector grey levels in order around the corner.
bool ISV_Classify(const double J[4], int* ps32Kind, double* pf64Contrast)
{
    const double lo = *std::min_element(J, J + 4), hi = *std::max_element(J, J + 4);
    const double t = 0.5 * (lo + hi);
    int bits = 0, nLight = 0;
    for (int k = 0; k < 4; ++k)
        if (J[k] > t) {
            bits |= 1 << k;
            ++nLight;
        }
    double minLight = 1e9, maxDark = -1e9, minDark = 1e9, maxLight = -1e9;
    for (int k = 0; k < 4; ++k) {
        if (bits & (1 << k)) {
            minLight = std::min(minLight, J[k]);
            maxLight = std::max(maxLight, J[k]);
        } else {
            maxDark = std::max(maxDark, J[k]);
            minDark = std::min(minDark, J[k]);
        }
    }
    const double c = minLight - maxDark;
    if (bits == 0x5 || bits == 0xA) {
        *ps32Kind = ISV_CORNER_X;
    } else if (nLight == 3 || nLight == 1) {
        *ps32Kind = nLight == 3 ? ISV_CORNER_L_DARK : ISV_CORNER_L_LIGHT;
        // The three alike must be alike.
        const double spread = nLight == 3 ? maxLight - minLight : maxDark - minDark;
        if (spread > 0.5 * c)
            return false;
    } else {
        return false; // a straight edge, or nothing
    }
    *pf64Contrast = c;
    return c > 0;
}

} // namespace

double ISV_MinorAxis(const cv::Matx22d& A)
{
    const cv::Matx22d AtA = A.t() * A;
    const double tr = AtA(0, 0) + AtA(1, 1), det = AtA(0, 0) * AtA(1, 1) - AtA(0, 1) * AtA(1, 0);
    return std::sqrt(std::max(0.0, 0.5 * tr - std::sqrt(std::max(0.0, 0.25 * tr * tr - det))));
}

bool ISV_CornerWindowUsable(const cv::Matx22d& A)
{
    // Semi-axes of the ellipse: singular values of A.
    cv::Matx22d AtA = A.t() * A;
    const double tr = AtA(0, 0) + AtA(1, 1), det = AtA(0, 0) * AtA(1, 1) - AtA(0, 1) * AtA(1, 0);
    const double disc = std::sqrt(std::max(0.0, 0.25 * tr * tr - det));
    const double minor = std::sqrt(std::max(0.0, 0.5 * tr - disc));
    return std::isfinite(minor) && minor >= g_f64MinSemiAxis && std::sqrt(0.5 * tr + disc) < 200;
}

bool ISV_FitGroundCorner(const cv::Mat& g, cv::Point2d stStart, const cv::Matx22d& A, ISV_CORNER_S* pstOut)
{
    const double minor = ISV_MinorAxis(A);
    cv::Point2d c = stStart;
    ISV_WINDOW_S w;
    ISV_MODEL_V q;
    std::vector<double> r, J, rn;
    for (int pass = 0; pass < 3; ++pass) {
        if (!ISV_Window(g, c, A, &w))
            return false;
        if (pass == 0) {
            double a1, a2;
            if (!ISV_TwoOrientations(g, c, minor, &a1, &a2))
                return false;
            q = ISV_MODEL_V(c.x, c.y, a1, a2, 0.0, 0, 0, 0, 0);
        }
        if (!ISV_SectorLevels(w, &q))
            return false;
        double cost = ISV_Model(w, q, &r, &J);
        double lambda = 1e-3;
        const double sigMin = std::log(0.3), sigMax = std::log(0.6 * minor + 0.5);
        for (int it = 0; it < 25; ++it) {
            cv::Matx<double, 9, 9> M = cv::Matx<double, 9, 9>::zeros();
            cv::Vec<double, 9> gv = cv::Vec<double, 9>::all(0);
            for (size_t i = 0; i < r.size(); ++i) {
                const double* Ji = &J[9 * i];
                for (int a = 0; a < 9; ++a) {
                    gv[a] += Ji[a] * r[i];
                    for (int b = a; b < 9; ++b)
                        M(a, b) += Ji[a] * Ji[b];
                }
            }
            for (int a = 0; a < 9; ++a)
                for (int b = 0; b < a; ++b)
                    M(a, b) = M(b, a);
            bool improved = false;
            double step = 0;
            for (int tries = 0; tries < 10 && !improved; ++tries) {
                cv::Matx<double, 9, 9> Md = M;
                for (int a = 0; a < 9; ++a)
                    Md(a, a) += lambda * std::max(M(a, a), 1e-9);
                cv::Vec<double, 9> d;
                if (!cv::solve(Md, -gv, d, cv::DECOMP_CHOLESKY)) {
                    lambda *= 10;
                    continue;
                }
                ISV_MODEL_V qn = q + d;
                qn[4] = std::min(std::max(qn[4], sigMin), sigMax);
                const double cn = ISV_Model(w, qn, &rn, nullptr);
                if (cn < cost) {
                    step = std::max(std::hypot(d[0], d[1]), std::max(std::fabs(d[2]), std::fabs(d[3])) * minor);
                    if (cost - cn < 1e-6 * cost)
                        step = 0; // converged: the rest is noise
                    q = qn;
                    cost = ISV_Model(w, q, &r, &J);
                    lambda = std::max(lambda / 10, 1e-9);
                    improved = true;
                } else {
                    lambda *= 10;
                }
            }
            if (!improved || step < 2e-3)
                break;
        }
        const cv::Point2d moved(q[0], q[1]);
        const bool bRecentre = cv::norm(moved - c) > 0.3 * minor;
        c = moved;
        if (bRecentre && pass < 2)
            continue;
        ISV_CORNER_S out;
        out.stPixel = c;
        out.af64Angle[0] = q[2];
        out.af64Angle[1] = q[3];
        for (int a = 0; a < 4; ++a)
            out.af64Sector[a] = q[5 + a];
        out.f64Rms = std::sqrt(cost / r.size());
        out.f64Blur = std::exp(q[4]);
        if (!ISV_Classify(out.af64Sector, &out.s32Kind, &out.f64Contrast))
            return false;
        // The lines must cross at a proper angle, and the corner stay inside its window.
        double da = std::fmod(std::fabs(q[2] - q[3]), CV_PI);
        da = std::min(da, CV_PI - da);
        if (da < 10 * CV_PI / 180 || cv::norm(c - stStart) > 2.0 * minor)
            return false;
        *pstOut = out;
        return true;
    }
    return false;
}

namespace {

// Verified corners within the gate, nearest first. With bNearestOnly the search
// stops at the first that no farther candidate can beat.
std::vector<ISV_CORNER_S> ISV_SearchCorners(const cv::Mat& g, cv::Point2d stPred, double f64Gate, const cv::Matx22d& A,
                                            const std::function<bool(const ISV_CORNER_S&)>& fnAccept,
                                            bool bNearestOnly, int s32MaxTries)
{
    std::vector<ISV_CORNER_S> vecOut;
    if (g.empty() || g.type() != CV_8UC1 || !ISV_CornerWindowUsable(A) || !(f64Gate >= 0) ||
        !std::isfinite(stPred.x) || !std::isfinite(stPred.y))
        return vecOut;
    const double minor = ISV_MinorAxis(A);

    // Candidates: local maxima of the smaller eigenvalue of the gradients' structure
    // tensor within the gate, nearest first; the prediction itself when there are none.
    std::vector<cv::Point2d> vecCand;
    const int m = static_cast<int>(std::ceil(f64Gate + 2));
    const cv::Rect roi = cv::Rect(static_cast<int>(std::floor(stPred.x)) - m, static_cast<int>(std::floor(stPred.y)) - m,
                                  2 * m + 2, 2 * m + 2) &
                         cv::Rect(0, 0, g.cols, g.rows);
    if (roi.width > 4 && roi.height > 4) {
        const int block = std::max(3, std::min(9, 2 * static_cast<int>(0.5 * minor) + 1));
        cv::Mat eig;
        cv::cornerMinEigenVal(g(roi), eig, block, 3);
        double mx = 0;
        cv::minMaxLoc(eig, nullptr, &mx);
        std::vector<std::pair<double, cv::Point2d>> vec;
        for (int y = 1; y + 1 < eig.rows; ++y)
            for (int x = 1; x + 1 < eig.cols; ++x) {
                const float v = eig.at<float>(y, x);
                if (v < 0.05 * mx)
                    continue;
                bool bMax = true;
                for (int dy = -1; dy <= 1 && bMax; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if ((dx || dy) && eig.at<float>(y + dy, x + dx) > v) {
                            bMax = false;
                            break;
                        }
                if (!bMax)
                    continue;
                const cv::Point2d p(roi.x + x, roi.y + y);
                const double d = cv::norm(p - stPred);
                if (d <= f64Gate + 1)
                    vec.emplace_back(d, p);
            }
        std::sort(vec.begin(), vec.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& e : vec)
            vecCand.push_back(e.second);
    }
    if (vecCand.empty())
        vecCand.push_back(stPred);

    double f64Best = 1e18;
    int s32Tried = 0;
    std::vector<cv::Point2d> vecDone;
    for (const cv::Point2d& c0 : vecCand) {
        if (s32Tried >= s32MaxTries)
            break;
        // A candidate farther than the best found so far cannot win.
        if (bNearestOnly && !vecOut.empty() && cv::norm(c0 - stPred) > f64Best + 1.0)
            break;
        bool bSeen = false;
        for (const cv::Point2d& d : vecDone)
            bSeen = bSeen || cv::norm(d - c0) < 1.0;
        if (bSeen)
            continue;
        ++s32Tried;
        ISV_CORNER_S c;
        if (!ISV_FitGroundCorner(g, c0, A, &c))
            continue;
        bool bAgain = false;
        for (const cv::Point2d& d : vecDone)
            bAgain = bAgain || cv::norm(d - c.stPixel) < 0.5;
        vecDone.push_back(c.stPixel);
        const double d = cv::norm(c.stPixel - stPred);
        if (bAgain || d > f64Gate || c.f64Contrast < g_f64MinContrast || c.f64Rms > g_f64MaxRmsShare * c.f64Contrast ||
            c.f64Blur > 0.5 * minor + 0.5 || (fnAccept && !fnAccept(c)))
            continue;
        f64Best = std::min(f64Best, d);
        vecOut.push_back(c);
    }
    std::sort(vecOut.begin(), vecOut.end(), [&](const ISV_CORNER_S& a, const ISV_CORNER_S& b) {
        return cv::norm(a.stPixel - stPred) < cv::norm(b.stPixel - stPred);
    });
    return vecOut;
}

} // namespace

bool ISV_FindGroundCorner(const cv::Mat& g, cv::Point2d stPred, double f64Gate, const cv::Matx22d& A,
                          ISV_CORNER_S* pstOut, const std::function<bool(const ISV_CORNER_S&)>& fnAccept)
{
    const std::vector<ISV_CORNER_S> vec = ISV_SearchCorners(
        g, stPred, f64Gate, A, fnAccept, true, fnAccept ? 2 * g_s32MaxCandidates : g_s32MaxCandidates);
    if (vec.empty())
        return false;
    *pstOut = vec.front();
    return true;
}

std::vector<ISV_CORNER_S> ISV_FindGroundCorners(const cv::Mat& stGray, cv::Point2d stPredicted, double f64Gate,
                                                const cv::Matx22d& stShape,
                                                const std::function<bool(const ISV_CORNER_S&)>& fnAccept,
                                                int s32MaxTries)
{
    return ISV_SearchCorners(stGray, stPredicted, f64Gate, stShape, fnAccept, false, s32MaxTries);
}
