// Balance gains from the corner overlaps.
//
// At each vehicle corner both cameras see the same ground: the square outside
// the corner, cut into cells. Cells, not single points, are compared: noise,
// blur and a calibration a few millimetres off move single pixels, hardly a
// cell's mean.
//
// Which cells are ground both cameras see alike is decided from the pictures
// as they are:
// - a point counts when both cameras see it inside their pictures and neither
//   sees it black (beyond a fisheye's image circle);
// - what does not lie on the ground (the vehicle's body, a wall, an object
//   standing in the overlap) is seen from two directions as two different
//   things, and its cells' colour ratio between the cameras strays from the
//   corner's majority: such cells are dropped (median and median absolute
//   deviation per colour channel). Clipped points say nothing about a ratio:
//   this test uses a cell's unclipped points. A cell of mostly clipped points
//   only says that the camera clipping more sees it at least as bright as
//   its values, and is dropped when even that contradicts the majority.
//   (Comparing the structure of the two views instead dropped most of the
//   real capture's ground: its cells' grey values correlate by a median of
//   0.1 between the cameras.)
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

#include "balance_internal.h"

namespace {

// Cells per side of a corner's square, and points per side of a cell: 5 x 5
// points, 5 cm for the 140 cm square. Larger cells straddle more edges of marks
// and cloths, whose ratios a calibration a few centimetres off spoils; single
// points carry the noise, blur and misregistration of each pixel. On synthetic
// captures seen through cameras turned 0.7 to 1.5 degrees off, cells of 4 x 4
// and 5 x 5 points recovered the gains best (within 1.1 %, against up to 2.3 %
// for single points and 1.6 % and 3.3 % for cells of 10 x 10 and 14 x 14).
const int kCells = 28;
const int kCellPoints = ISV_BALANCE_SQUARE_SAMPLES / kCells;
// A point is clipped when a camera has a channel at or above this.
const int kClipped = 250;
// Beyond a fisheye's image circle: grey at or below this.
const double kBlack = 4.0;
// A cell needs this share of points both cameras see; its colour ratio is
// judged when this share of them is unclipped.
const double kCellFill = 0.75;
const double kCellUnclipped = 0.25;
// Ratio: more than this many robust standard deviations from the median, and
// at least this far in the log domain.
const double kStraySigmas = 3.0;
const double kStrayFloor = 0.03;
// A corner counts when its kept cells cover this share of its square.
const double kMinShare = 0.05;
// The repeated solve: at most this many rounds, done when no log gain moves by
// more than the step; gains stay within [1 / kMaxGain, kMaxGain].
const int kMaxRounds = 100;
const double kSettled = 1e-5;
const double kMaxLogGain = std::log(4.0);

struct Cell {
    std::vector<int32_t> vecPoints; // sample indices both cameras see
    double aLogRatio[3];            // log(mean A / mean B) of the unclipped points when judged,
                                    // else of all points
    bool bJudged;                   // enough unclipped points
    int s32ClipsMore;               // not judged: 1 camera B clips more points, -1 A, 0 neither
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

bool ISV_Clipped(const cv::Vec3b& c)
{
    return c[0] >= kClipped || c[1] >= kClipped || c[2] >= kClipped;
}

// The cells of a corner both cameras see well, each with its judged ratio.
std::vector<Cell> ISV_Cells(const ISV_CORNER_SAMPLES_S& a, const ISV_CORNER_SAMPLES_S& b)
{
    std::vector<Cell> vecCells;
    const int n = a.s32N;
    const int s32CellSize = kCellPoints * kCellPoints;
    for (int cr = 0; cr < kCells; ++cr) {
        for (int cc = 0; cc < kCells; ++cc) {
            Cell cell{};
            double aSumA[3] = {0, 0, 0}, aSumB[3] = {0, 0, 0};
            int s32Unclipped = 0;
            for (int r = cr * kCellPoints; r < (cr + 1) * kCellPoints; ++r) {
                for (int c = cc * kCellPoints; c < (cc + 1) * kCellPoints; ++c) {
                    const int32_t i = r * n + c;
                    if (!a.vecSeen[i] || !b.vecSeen[i] || ISV_Grey(a.vecColour[i]) <= kBlack ||
                        ISV_Grey(b.vecColour[i]) <= kBlack)
                        continue;
                    cell.vecPoints.push_back(i);
                    if (ISV_Clipped(a.vecColour[i]) || ISV_Clipped(b.vecColour[i]))
                        continue;
                    for (int k = 0; k < 3; ++k) {
                        aSumA[k] += a.vecColour[i][k];
                        aSumB[k] += b.vecColour[i][k];
                    }
                    ++s32Unclipped;
                }
            }
            if (cell.vecPoints.size() < kCellFill * s32CellSize)
                continue;
            cell.bJudged = s32Unclipped >= kCellUnclipped * s32CellSize;
            if (!cell.bJudged) {
                // Mostly clipped: the ratio of all its points, and which camera
                // clips more.
                s32Unclipped = 0;
                for (int k = 0; k < 3; ++k)
                    aSumA[k] = aSumB[k] = 0.0;
                for (int32_t i : cell.vecPoints) {
                    for (int k = 0; k < 3; ++k) {
                        aSumA[k] += a.vecColour[i][k];
                        aSumB[k] += b.vecColour[i][k];
                    }
                    s32Unclipped += int(ISV_Clipped(b.vecColour[i])) - int(ISV_Clipped(a.vecColour[i]));
                }
                cell.s32ClipsMore = s32Unclipped > 0 ? 1 : (s32Unclipped < 0 ? -1 : 0);
            }
            for (int k = 0; k < 3; ++k)
                cell.aLogRatio[k] = std::log(std::max(aSumA[k], 1.0) / std::max(aSumB[k], 1.0));
            cell.bKept = true;
            vecCells.push_back(std::move(cell));
        }
    }
    return vecCells;
}

// Drops the judged cells whose ratio strays from the majority's in any channel,
// and the mostly clipped cells whose ratio cannot be the majority's: clipping
// only lowers a camera's values, so where B clips more the true ratio A / B is
// at most the cell's, and where A clips more at least.
void ISV_DropStrayCells(std::vector<Cell>* pvecCells)
{
    double aMed[3], aLimit[3];
    for (int s32Round = 0; s32Round < 2; ++s32Round) {
        for (int k = 0; k < 3; ++k) {
            std::vector<double> vec;
            for (const Cell& cell : *pvecCells)
                if (cell.bJudged && cell.bKept)
                    vec.push_back(cell.aLogRatio[k]);
            aMed[k] = ISV_Median(vec);
            for (double& f : vec)
                f = std::fabs(f - aMed[k]);
            aLimit[k] = std::max(kStraySigmas * 1.4826 * ISV_Median(vec), kStrayFloor);
        }
        for (Cell& cell : *pvecCells) {
            if (!cell.bJudged)
                continue;
            cell.bKept = true;
            for (int k = 0; k < 3; ++k)
                if (std::fabs(cell.aLogRatio[k] - aMed[k]) > aLimit[k])
                    cell.bKept = false;
        }
    }
    for (Cell& cell : *pvecCells) {
        if (cell.bJudged)
            continue;
        for (int k = 0; k < 3; ++k) {
            if ((cell.s32ClipsMore > 0 && cell.aLogRatio[k] < aMed[k] - aLimit[k]) ||
                (cell.s32ClipsMore < 0 && cell.aLogRatio[k] > aMed[k] + aLimit[k]))
                cell.bKept = false;
        }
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
        v[k] = std::log(sa / sb);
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
        std::vector<Cell> vecCells = ISV_Cells(aastSamples[s32Corner][0], aastSamples[s32Corner][1]);
        ISV_DropStrayCells(&vecCells);
        Corner stCorner = {g_aas32BalanceCornerCams[s32Corner][0], g_aas32BalanceCornerCams[s32Corner][1],
                           &aastSamples[s32Corner][0], &aastSamples[s32Corner][1], {}};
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
