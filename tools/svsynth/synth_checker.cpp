// The checkered calibration cloth: a frame of cells around the vehicle, each
// layout mark a dark cell (or a dark block of cells) with its corners on crossings.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "synth.h"

namespace {

// The odd number of equal cells nearest to the cell size that fill a length: an
// odd count keeps both ends' marks dark.
int32_t oddCellCount(double f64Length, double f64Cell)
{
    const double r = f64Length / f64Cell;
    if (!(r > 1.0))
        return 1;
    const int32_t s32Below = 2 * static_cast<int32_t>(std::floor((r - 1.0) / 2.0)) + 1;
    const int32_t s32Above = s32Below + 2;
    return r / s32Below <= s32Above / r ? s32Below : s32Above;
}

// Edges from the outer edge at -(half + Z + margin) to +(half + Z + margin).
std::vector<double> cellEdges(double f64Half, double f64Cell, int32_t s32Outer)
{
    std::vector<double> vec;
    for (int32_t k = s32Outer; k >= 0; --k)
        vec.push_back(-f64Half - k * f64Cell);
    const int32_t s32Middle = oddCellCount(2.0 * f64Half, f64Cell);
    for (int32_t k = 1; k < s32Middle; ++k)
        vec.push_back(-f64Half + k * (2.0 * f64Half / s32Middle));
    for (int32_t k = 0; k <= s32Outer; ++k)
        vec.push_back(f64Half + k * f64Cell);
    return vec;
}

} // namespace

void Synth_LayoutChecker(SYNTH_SCENE_S* pstScene, double f64Cell)
{
    SYNTH_CHECKER_S& ck = pstScene->stChecker;
    ck.f64Cell = f64Cell;
    const int32_t s32Outer =
        static_cast<int32_t>(std::lround(pstScene->f64Mark / f64Cell)) + SYNTH_CHECKER_MARGIN;
    ck.vecColumnX = cellEdges(0.5 * pstScene->f64Width, f64Cell, s32Outer);
    ck.vecRowY = cellEdges(0.5 * pstScene->f64Length, f64Cell, s32Outer);
    std::reverse(ck.vecRowY.begin(), ck.vecRowY.end());
}

int Synth_CheckerCell(const SYNTH_SCENE_S* pstScene, int32_t s32I, int32_t s32J)
{
    const std::vector<double>& X = pstScene->stChecker.vecColumnX;
    const std::vector<double>& Y = pstScene->stChecker.vecRowY;
    if (s32I < 0 || s32J < 0 || s32I + 1 >= static_cast<int32_t>(X.size()) ||
        s32J + 1 >= static_cast<int32_t>(Y.size()))
        return 0;
    const double ax = std::fabs(0.5 * (X[s32I] + X[s32I + 1]));
    const double ay = std::fabs(0.5 * (Y[s32J] + Y[s32J + 1]));
    const double hw = 0.5 * pstScene->f64Width, hl = 0.5 * pstScene->f64Length;
    const double Z = pstScene->f64Mark;
    if (ax < hw && ay < hl)
        return 0;
    if (ax > hw && ax < hw + Z && ay > hl && ay < hl + Z)
        return 1;
    return (s32I + s32J) % 2 == 0 ? 1 : 2;
}

int Synth_CheckerAt(const SYNTH_SCENE_S* pstScene, double f64X, double f64Y)
{
    const std::vector<double>& X = pstScene->stChecker.vecColumnX;
    const std::vector<double>& Y = pstScene->stChecker.vecRowY;
    if (X.empty() || Y.empty())
        return 0;
    const auto i = std::upper_bound(X.begin(), X.end(), f64X) - X.begin() - 1;
    const auto j =
        std::upper_bound(Y.begin(), Y.end(), f64Y, std::greater<double>()) - Y.begin() - 1;
    return Synth_CheckerCell(pstScene, static_cast<int32_t>(i), static_cast<int32_t>(j));
}

std::vector<cv::Point2d> Synth_CheckerFeatures(const SYNTH_SCENE_S* pstScene)
{
    const std::vector<double>& X = pstScene->stChecker.vecColumnX;
    const std::vector<double>& Y = pstScene->stChecker.vecRowY;
    std::vector<cv::Point2d> vec;
    for (int32_t j = 1; j + 1 < static_cast<int32_t>(Y.size()); ++j)
        for (int32_t i = 1; i + 1 < static_cast<int32_t>(X.size()); ++i) {
            // The four cells around the node: front-left, front-right, back-left, back-right.
            const int a = Synth_CheckerCell(pstScene, i - 1, j - 1);
            const int b = Synth_CheckerCell(pstScene, i, j - 1);
            const int c = Synth_CheckerCell(pstScene, i - 1, j);
            const int d = Synth_CheckerCell(pstScene, i, j);
            const int s32Missing = (a == 0) + (b == 0) + (c == 0) + (d == 0);
            bool bCorner = false;
            if (s32Missing == 0) {
                bCorner = a == d && b == c && a != b;
            } else if (s32Missing == 1) {
                // A vehicle corner: the dark mark across from the vehicle, light
                // cells on either side.
                const int s32Across = a == 0 ? d : b == 0 ? c : c == 0 ? b : a;
                const int s32Sides = (a == 0 || d == 0) ? b + c : a + d;
                bCorner = s32Across == 1 && s32Sides == 4;
            }
            if (bCorner)
                vec.emplace_back(X[i], Y[j]);
        }
    return vec;
}

double Synth_CheckerSmallestCell(const SYNTH_SCENE_S* pstScene)
{
    double f64Min = std::numeric_limits<double>::infinity();
    for (const std::vector<double>* pvec :
         {&pstScene->stChecker.vecColumnX, &pstScene->stChecker.vecRowY})
        for (size_t i = 1; i < pvec->size(); ++i)
            f64Min = std::min(f64Min, std::fabs((*pvec)[i] - (*pvec)[i - 1]));
    return f64Min;
}
