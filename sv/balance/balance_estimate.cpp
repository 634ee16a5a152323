// Balance gains from the corner overlaps.
//
// At each vehicle corner both cameras see the same ground: the square outside
// the corner, cut into cells of 5 x 5 points. Cell means, not single points,
// are compared: noise, blur and a calibration a few millimetres off move
// single pixels, hardly a cell's mean.
//
// Which cells are ground both cameras see alike is decided from the pictures
// as they are, before any gain:
// - a point counts when both cameras see it inside their pictures and neither
//   sees it black (beyond a fisheye's image circle);
// - what does not lie on the ground (the vehicle's body, a wall, an object
//   standing in the overlap) is seen from two directions as two different
//   things. A cell's colour in one camera, scaled by the corner's median
//   colour ratio, must be a colour the other camera sees around it, or a mix
//   of two (a mark's edge that the cameras blur differently or place a few
//   centimetres apart mixes the colours on both sides); hue may differ little,
//   brightness somewhat more. Cells that fail in patches are dropped; a
//   single failing cell is kept, because real cameras differ by more than a
//   gain and dropping every such cell biases the corner's mean (the real
//   capture's dark cloth reads 40 to 60 in one camera and 80 in the other,
//   its white 210 in both). A clipped channel only says that its true value
//   is at least the one seen.
//   (Comparing the structure of the two views, or dropping cells whose ratio
//   strays from the median, dropped good ground: the real capture's cells
//   correlate by a median of 0.1 between the cameras, and on a checkered
//   cloth straying ratios are mostly edges, whose loss moved the gains 2 to
//   4 %.)
//
// The gains then make the kept ground of every corner the same mean colour in
// both balanced pictures, as they will be shown: value x gain, clipped points
// and points that the gain drives into clipping included (without clipping
// this is the plain ratio of the cameras' means; with it, gains of the true
// exposures would show a clipping camera's white grey beside the other's
// white). In the log domain each corner says
// log gA - log gB = -log(meanA / meanB); the four corners link the four
// cameras in a ring and are solved together by least squares (a ring's
// mismatch is shared equally by its corners), with the gauge that keeps the
// overall brightness: the gains of the cameras linked by used corners have a
// geometric mean of 1 per colour channel. Clipping makes the means depend on
// the gains, so the solve is repeated from the new gains until they settle.
#include <algorithm>
#include <cmath>
#include <vector>

#include "balance/balance_internal.h"

namespace {

// Cells per side of a corner's square, and points per side of a cell: 5 x 5
// points, 5 cm for the 140 cm square. On eight synthetic captures (one seen
// through cameras a degree off, two with boxes standing in overlaps), cells
// of 4 x 4 and 5 x 5 points recovered the gains within 1.8 %; with 7 x 7 and
// 10 x 10 the boxes' edges passed for ground (4.1 and 4.4 %).
const int kCells = 28;
const int kCellPoints = ISV_BALANCE_SQUARE_SAMPLES / kCells;
// A point is clipped when a camera has a channel at or above this.
const int kClipped = 250;
// Beyond a fisheye's image circle: grey at or below this.
const double kBlack = 4.0;
// A cell needs this share of points both cameras see.
const double kCellFill = 0.75;
// A cell's colour is explained by the other camera when a colour, or a mix of
// two colours, that camera sees within kNeighbours cells around it differs
// by at most kBrightness of its size in brightness and kHue across it (plus
// kMatchLevels 8-bit levels in each).
const int kNeighbours = 1;
const double kBrightness = 0.1;
const double kHue = 0.06;
const double kMatchLevels = 6.0;
// A cell not explained is dropped when it lies in a patch of them: with at least
// kPatchNeighbours of its eight neighbours not explained, or next to such a cell.
// Things standing in an overlap cover patches; single cells that the cameras see
// apart (an edge they blur differently, a reflection, a dark cloth one camera
// sees brighter than a gain says) stay, since dropping them biases the mean.
const int kPatchNeighbours = 5;
// A corner counts when its kept cells cover this share of its square.
const double kMinShare = 0.05;
// The repeated solve: at most this many rounds, done when no log gain moves by
// more than the step; gains stay within [1 / kMaxGain, kMaxGain].
const int kMaxRounds = 100;
const double kSettled = 1e-5;
const double kMaxLogGain = std::log(4.0);

struct Cell {
    std::vector<int32_t> vecPoints; // sample indices both cameras see, neither black
    cv::Vec3d astMean[2];           // mean colour in camera A and B
    bool aabClipped[2][3];          // a point of the cell is clipped in that camera and channel
    bool bValid;                    // enough points
    bool bKept;
};

double ISV_Median(std::vector<double> vec)
{
    if (vec.empty())
        return 0.0;
    std::sort(vec.begin(), vec.end());
    const size_t n = vec.size();
    return n % 2 ? vec[n / 2] : 0.5 * (vec[n / 2 - 1] + vec[n / 2]);
}

double ISV_Grey(const cv::Vec3b& c)
{
    return (double(c[0]) + c[1] + c[2]) / 3.0;
}

// The cells of a corner's square, row by row (kCells x kCells).
std::vector<Cell> ISV_Cells(const ISV_CORNER_SAMPLES_S* apstViews[2])
{
    std::vector<Cell> vecCells(kCells * kCells);
    const int n = apstViews[0]->s32N;
    for (int cr = 0; cr < kCells; ++cr) {
        for (int cc = 0; cc < kCells; ++cc) {
            Cell& cell = vecCells[cr * kCells + cc];
            cell = Cell{};
            for (int r = cr * kCellPoints; r < (cr + 1) * kCellPoints; ++r) {
                for (int c = cc * kCellPoints; c < (cc + 1) * kCellPoints; ++c) {
                    const int32_t i = r * n + c;
                    bool bUsable = true;
                    for (int j = 0; j < 2; ++j)
                        bUsable = bUsable && apstViews[j]->vecSeen[i] &&
                                  ISV_Grey(apstViews[j]->vecColour[i]) > kBlack;
                    if (!bUsable)
                        continue;
                    cell.vecPoints.push_back(i);
                    for (int j = 0; j < 2; ++j)
                        for (int k = 0; k < 3; ++k) {
                            const int v = apstViews[j]->vecColour[i][k];
                            cell.astMean[j][k] += v;
                            cell.aabClipped[j][k] = cell.aabClipped[j][k] || v >= kClipped;
                        }
                }
            }
            cell.bValid = cell.vecPoints.size() >= kCellFill * kCellPoints * kCellPoints;
            if (cell.bValid)
                for (int j = 0; j < 2; ++j)
                    cell.astMean[j] /= static_cast<double>(cell.vecPoints.size());
        }
    }
    return vecCells;
}

// The corner's colour ratio A / B per channel, from the median of the cells
// unclipped in that channel (all valid cells when none is).
cv::Vec3d ISV_MedianRatio(const std::vector<Cell>& vecCells)
{
    cv::Vec3d v;
    for (int k = 0; k < 3; ++k) {
        std::vector<double> vecUnclipped, vecAll;
        for (const Cell& cell : vecCells) {
            if (!cell.bValid || !(cell.astMean[0][k] > 0.0 && cell.astMean[1][k] > 0.0))
                continue;
            const double f64Log = std::log(cell.astMean[0][k] / cell.astMean[1][k]);
            vecAll.push_back(f64Log);
            if (!cell.aabClipped[0][k] && !cell.aabClipped[1][k])
                vecUnclipped.push_back(f64Log);
        }
        v[k] = std::exp(ISV_Median(vecUnclipped.empty() ? vecAll : vecUnclipped));
    }
    return v;
}

// Whether colour x is colour p that another camera saw (both in one camera's
// scale). Brightness may differ a lot (real cameras differ by more than a gain:
// the real capture's dark cloth reads 40 to 60 in one camera and 80 in the
// other, its white 210 in both); the hue and saturation may not. A clipped
// channel only says that its true value is at least the one seen.
bool ISV_Alike(const cv::Vec3d& x, const bool abClippedX[3], const cv::Vec3d& p, const bool abClippedP[3])
{
    cv::Vec3d d;
    for (int k = 0; k < 3; ++k) {
        d[k] = x[k] - p[k];
        if (abClippedX[k])
            d[k] = abClippedP[k] ? 0.0 : std::max(0.0, d[k]);
        else if (abClippedP[k])
            d[k] = std::max(0.0, -d[k]);
    }
    const double f64Size = cv::norm(p);
    const cv::Vec3d u = f64Size > 0.0 ? p / f64Size : cv::Vec3d(1, 1, 1) / std::sqrt(3.0);
    const double f64Along = d.dot(u);
    const double f64Across = cv::norm(d - f64Along * u);
    return std::fabs(f64Along) <= kBrightness * f64Size + kMatchLevels &&
           f64Across <= kHue * f64Size + kMatchLevels;
}

// Whether cell c's colour in camera j, in the other camera's scale, is what the
// other camera sees around it: one of its neighbouring cells' colours or a mix
// of two of them (an edge that the two cameras place a few centimetres apart,
// or blur differently, mixes the colours on both sides of it).
bool ISV_Explained(const std::vector<Cell>& vecCells, int cr, int cc, int j, const cv::Vec3d& stScale)
{
    const Cell& cell = vecCells[cr * kCells + cc];
    const cv::Vec3d x(cell.astMean[j][0] * stScale[0], cell.astMean[j][1] * stScale[1],
                      cell.astMean[j][2] * stScale[2]);
    std::vector<const Cell*> vecNear;
    for (int r = std::max(0, cr - kNeighbours); r <= std::min(kCells - 1, cr + kNeighbours); ++r)
        for (int c = std::max(0, cc - kNeighbours); c <= std::min(kCells - 1, cc + kNeighbours); ++c)
            if (vecCells[r * kCells + c].bValid)
                vecNear.push_back(&vecCells[r * kCells + c]);
    const int o = 1 - j;
    for (size_t a = 0; a < vecNear.size(); ++a) {
        const cv::Vec3d& p = vecNear[a]->astMean[o];
        if (ISV_Alike(x, cell.aabClipped[j], p, vecNear[a]->aabClipped[o]))
            return true;
        for (size_t b = a + 1; b < vecNear.size(); ++b) {
            const cv::Vec3d& q = vecNear[b]->astMean[o];
            const cv::Vec3d d = q - p;
            const double f64Len2 = d.dot(d);
            const double t = f64Len2 > 0.0 ? std::min(1.0, std::max(0.0, (x - p).dot(d) / f64Len2)) : 0.0;
            bool abClipped[3];
            for (int k = 0; k < 3; ++k)
                abClipped[k] = vecNear[a]->aabClipped[o][k] || vecNear[b]->aabClipped[o][k];
            if (ISV_Alike(x, cell.aabClipped[j], p + t * d, abClipped))
                return true;
        }
    }
    return false;
}

// Keeps the valid cells but those in patches that one camera's neighbourhood
// in the other camera does not explain, at the corner's median ratio.
void ISV_KeepGroundCells(std::vector<Cell>* pvecCells)
{
    const cv::Vec3d stBtoA = ISV_MedianRatio(*pvecCells);
    const cv::Vec3d stAtoB(1.0 / stBtoA[0], 1.0 / stBtoA[1], 1.0 / stBtoA[2]);
    std::vector<uint8_t> vecAlien(pvecCells->size(), 0);
    for (int cr = 0; cr < kCells; ++cr)
        for (int cc = 0; cc < kCells; ++cc)
            vecAlien[cr * kCells + cc] = (*pvecCells)[cr * kCells + cc].bValid &&
                                         !(ISV_Explained(*pvecCells, cr, cc, 0, stAtoB) &&
                                           ISV_Explained(*pvecCells, cr, cc, 1, stBtoA));
    auto at = [&](const std::vector<uint8_t>& vec, int r, int c) {
        return r >= 0 && c >= 0 && r < kCells && c < kCells && vec[r * kCells + c];
    };
    std::vector<uint8_t> vecCore(vecAlien.size(), 0);
    for (int cr = 0; cr < kCells; ++cr)
        for (int cc = 0; cc < kCells; ++cc) {
            int s32Near = 0;
            for (int r = cr - 1; r <= cr + 1; ++r)
                for (int c = cc - 1; c <= cc + 1; ++c)
                    s32Near += (r != cr || c != cc) && at(vecAlien, r, c);
            vecCore[cr * kCells + cc] = at(vecAlien, cr, cc) && s32Near >= kPatchNeighbours;
        }
    for (int cr = 0; cr < kCells; ++cr)
        for (int cc = 0; cc < kCells; ++cc) {
            bool bInPatch = false;
            for (int r = cr - 1; r <= cr + 1; ++r)
                for (int c = cc - 1; c <= cc + 1; ++c)
                    bInPatch = bInPatch || at(vecCore, r, c);
            Cell& cell = (*pvecCells)[cr * kCells + cc];
            cell.bKept = cell.bValid && !(bInPatch && at(vecAlien, cr, cc));
        }
}

// One used corner: its two cameras and the points of its kept cells.
struct Corner {
    int s32ChA;
    int s32ChB;
    const ISV_CORNER_SAMPLES_S* pstA;
    const ISV_CORNER_SAMPLES_S* pstB;
    std::vector<int32_t> vecPoints;
};

// log(balanced mean of A / balanced mean of B) per channel over the corner's points.
cv::Vec3d ISV_BalancedLogRatio(const Corner& stCorner, const double aLogGain[SV_CAMERA_NUM][3])
{
    cv::Vec3d v;
    for (int k = 0; k < 3; ++k) {
        const double ga = std::exp(aLogGain[stCorner.s32ChA][k]);
        const double gb = std::exp(aLogGain[stCorner.s32ChB][k]);
        double sa = 0.0, sb = 0.0;
        for (int32_t i : stCorner.vecPoints) {
            sa += std::min(255.0, ga * stCorner.pstA->vecColour[i][k]);
            sb += std::min(255.0, gb * stCorner.pstB->vecColour[i][k]);
        }
        // A channel one camera sees as 0 throughout says nothing about its gain.
        v[k] = sa > 0.0 && sb > 0.0 ? std::log(sa / sb) : 0.0;
    }
    return v;
}

} // namespace

void SV_BalanceNone(SV_BALANCE_S* pstBalance)
{
    for (auto& aGain : pstBalance->af64Gain)
        aGain[0] = aGain[1] = aGain[2] = 1.0;
}

int SV_EstimateBalance(const SV_CAMERA_PARAM_S astCams[SV_CAMERA_NUM],
                       const cv::Mat* const apstImages[SV_CAMERA_NUM], const int as32VehicleSize[2],
                       double f64Side, SV_BALANCE_S* pstBalance,
                       int32_t as32Cells[SV_BALANCE_CORNER_NUM])
{
    SV_BalanceNone(pstBalance);
    ISV_CORNER_SAMPLES_S aastSamples[SV_BALANCE_CORNER_NUM][2];
    std::vector<Corner> vecCorners;
    for (int s32Corner = 0; s32Corner < SV_BALANCE_CORNER_NUM; ++s32Corner) {
        if (as32Cells != nullptr)
            as32Cells[s32Corner] = 0;
        for (int j = 0; j < 2; ++j) {
            const int s32Ch = g_aas32BalanceCornerCams[s32Corner][j];
            ISV_SampleCornerSquare(&astCams[s32Ch], s32Ch, apstImages[s32Ch], as32VehicleSize,
                                   s32Corner, f64Side, ISV_BALANCE_SQUARE_SAMPLES,
                                   &aastSamples[s32Corner][j]);
        }
        const ISV_CORNER_SAMPLES_S* apstViews[2] = {&aastSamples[s32Corner][0], &aastSamples[s32Corner][1]};
        std::vector<Cell> vecCells = ISV_Cells(apstViews);
        ISV_KeepGroundCells(&vecCells);
        Corner stCorner = {g_aas32BalanceCornerCams[s32Corner][0], g_aas32BalanceCornerCams[s32Corner][1],
                           apstViews[0], apstViews[1], {}};
        int s32Kept = 0;
        for (const Cell& cell : vecCells) {
            if (!cell.bKept)
                continue;
            stCorner.vecPoints.insert(stCorner.vecPoints.end(), cell.vecPoints.begin(),
                                      cell.vecPoints.end());
            ++s32Kept;
        }
        if (s32Kept < kMinShare * kCells * kCells)
            continue;
        if (as32Cells != nullptr)
            as32Cells[s32Corner] = s32Kept;
        vecCorners.push_back(std::move(stCorner));
    }
    if (vecCorners.empty())
        return SV_FAILURE;

    // Each round solves log gA - log gB = -(balanced log ratio) for the change of
    // the log gains; its minimum-norm least-squares solution has a zero mean over
    // each linked group of cameras, so the gauge holds from round to round.
    const int s32Rows = static_cast<int>(vecCorners.size());
    cv::Mat stA = cv::Mat::zeros(s32Rows, SV_CAMERA_NUM, CV_64F);
    for (int i = 0; i < s32Rows; ++i) {
        stA.at<double>(i, vecCorners[i].s32ChA) = 1.0;
        stA.at<double>(i, vecCorners[i].s32ChB) = -1.0;
    }
    cv::Mat stPinv;
    cv::invert(stA, stPinv, cv::DECOMP_SVD);
    double aLogGain[SV_CAMERA_NUM][3] = {};
    for (int s32Round = 0; s32Round < kMaxRounds; ++s32Round) {
        cv::Mat stB(s32Rows, 3, CV_64F);
        for (int i = 0; i < s32Rows; ++i) {
            const cv::Vec3d v = ISV_BalancedLogRatio(vecCorners[i], aLogGain);
            for (int k = 0; k < 3; ++k)
                stB.at<double>(i, k) = -v[k];
        }
        const cv::Mat stStep = stPinv * stB;
        double f64Moved = 0.0;
        for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
            for (int k = 0; k < 3; ++k) {
                const double f64Old = aLogGain[s32Ch][k];
                aLogGain[s32Ch][k] =
                    std::min(kMaxLogGain, std::max(-kMaxLogGain, f64Old + stStep.at<double>(s32Ch, k)));
                f64Moved = std::max(f64Moved, std::fabs(aLogGain[s32Ch][k] - f64Old));
            }
        }
        if (f64Moved < kSettled)
            break;
    }
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch)
        for (int k = 0; k < 3; ++k)
            pstBalance->af64Gain[s32Ch][k] = std::exp(aLogGain[s32Ch][k]);
    return SV_SUCCESS;
}
