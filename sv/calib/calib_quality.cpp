// How well a solved camera fits its eight points: reprojection in the picture,
// back-projection on the ground, and the seams between neighbouring cameras.
#include <cmath>
#include <limits>

#include "calib/calib_internal.h"

namespace {

// NaN marks a value that does not exist, such as a place on the ground that could not be computed.
const double g_f64NaN = std::numeric_limits<double>::quiet_NaN();
// Infinity marks an error too large to measure, so it wins every comparison for the worst.
const double g_f64Inf = std::numeric_limits<double>::infinity();

} // namespace

// Sets all figures to "not measured" and computes the reference corners. Those corners are input
// to ISV_MeasureQuality, so this call has to come first.
void ISV_ResetQuality(int s32Ch, int32_t s32Solve, const int as32VehicleSize[2],
                          int32_t s32MarkSize, SV_CALI_QUALITY_S* pstQuality)
{
    pstQuality->s32Ch = s32Ch;
    pstQuality->s32Status = SV_CALI_STATUS_IDLE;
    pstQuality->s32Solve = s32Solve;
    pstQuality->f64RmsPx = g_f64NaN;
    pstQuality->f64WorstPx = g_f64NaN;
    pstQuality->s32WorstPoint = -1;
    pstQuality->f64WorstGround = g_f64NaN;
    pstQuality->s32Reject = SV_CALI_REJECT_NONE;
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 2; ++k)
            pstQuality->af64Reproj[i][k] = pstQuality->af64Ground[i][k] = g_f64NaN;
    SV_U8PGroundCorners(s32Ch, as32VehicleSize, s32MarkSize, pstQuality->af64True);
}

// Measures each point in both directions: the true corner projected into the picture against the
// placed pixel, and the placed pixel cast onto the ground against the true corner.
void ISV_MeasureQuality(const SV_CAMERA_PARAM_S* pstCam, int s32Ch,
                            const int as32VehicleSize[2], const float af32Points[8][2],
                            SV_CALI_QUALITY_S* pstQuality)
{
    // Starting at -1 lets the first point set the worst index even when its error is 0.
    double f64Sum = 0.0, f64Worst = -1.0, f64WorstGround = 0.0;
    int s32Worst = 0;
    for (int i = 0; i < 8; ++i) {
        double u = g_f64NaN, v = g_f64NaN, f64Err = g_f64Inf;
        if (SV_ProjectGroundPoint(pstCam, s32Ch, as32VehicleSize, pstQuality->af64True[i][0],
                                  pstQuality->af64True[i][1], &u, &v) == SV_SUCCESS)
            f64Err = std::hypot(u - af32Points[i][0], v - af32Points[i][1]);
        else
            u = v = g_f64NaN;
        pstQuality->af64Reproj[i][0] = u;
        pstQuality->af64Reproj[i][1] = v;
        // One point that cannot be projected has infinite error and so makes the RMS infinite as
        // well.
        f64Sum += f64Err * f64Err;
        // The strict comparison keeps the first of equal errors, so with several unprojectable
        // points the lowest index is reported.
        if (f64Err > f64Worst) {
            f64Worst = f64Err;
            s32Worst = i;
        }
        double x = g_f64NaN, y = g_f64NaN, f64Ground = g_f64Inf;
        if (SV_BackProjectToGround(pstCam, s32Ch, as32VehicleSize, af32Points[i][0],
                                   af32Points[i][1], &x, &y) == SV_SUCCESS)
            f64Ground =
                std::hypot(x - pstQuality->af64True[i][0], y - pstQuality->af64True[i][1]);
        else
            x = y = g_f64NaN;
        pstQuality->af64Ground[i][0] = x;
        pstQuality->af64Ground[i][1] = y;
        if (!(f64Ground <= f64WorstGround))
            f64WorstGround = f64Ground;
    }
    // With one error of 4 px and seven of 0 this is sqrt(16 / 8), about 1.41 px, while the worst
    // figure stays 4.
    pstQuality->f64RmsPx = std::sqrt(f64Sum / 8.0);
    pstQuality->f64WorstPx = f64Worst;
    pstQuality->s32WorstPoint = s32Worst;
    pstQuality->f64WorstGround = f64WorstGround;
}

// For each corner of the vehicle, gives the largest distance between where its two cameras place
// the same mark corner on the ground. NaN stays if either camera has no accepted record or no
// corner is shared.
void SV_SeamMisalignment(const std::vector<SV_CALI_QUALITY_S>& vecQuality, double af64Seam[4])
{
    // Corner FL, FR, RL, RR: the side camera and the front or back camera.
    static const int s_aaPair[4][2] = {{SV_ENUM_CAMERA_LEFT, SV_ENUM_CAMERA_FRONT},
                                       {SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_FRONT},
                                       {SV_ENUM_CAMERA_LEFT, SV_ENUM_CAMERA_BACK},
                                       {SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_BACK}};
    for (int c = 0; c < 4; ++c) {
        af64Seam[c] = g_f64NaN;
        const SV_CALI_QUALITY_S* apst[2] = {nullptr, nullptr};
        // Records may come in any order; if a channel occurs twice, the later accepted one is
        // used.
        for (const SV_CALI_QUALITY_S& q : vecQuality)
            for (int k = 0; k < 2; ++k)
                if (q.s32Ch == s_aaPair[c][k] && q.s32Status == SV_CALI_STATUS_OK)
                    apst[k] = &q;
        if (apst[0] == nullptr || apst[1] == nullptr)
            continue;
        // The mark at this corner is the one whose true corners both cameras share.
        double f64Span = 0.0;
        for (int i = 0; i < 8; ++i)
            f64Span = std::fmax(f64Span, std::fabs(apst[0]->af64True[i][0]) +
                                             std::fabs(apst[0]->af64True[i][1]));
        // Shared corners may differ by rounding, so the match tolerance follows the coordinates'
        // size: a largest \|x\| + \|y\| of 700 allows 7e-7.
        const double f64Same = 1e-9 * f64Span;
        double f64Worst = -1.0;
        int s32Matched = 0;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                // All 64 pairs are tried, so the two cameras need not number the shared corners
                // alike.
                if (std::hypot(apst[0]->af64True[i][0] - apst[1]->af64True[j][0],
                               apst[0]->af64True[i][1] - apst[1]->af64True[j][1]) > f64Same)
                    continue;
                ++s32Matched;
                // Compares the two cameras with each other, not with the true corner: if both are
                // off by the same amount in the same direction, the seam still fits.
                const double d = std::hypot(apst[0]->af64Ground[i][0] - apst[1]->af64Ground[j][0],
                                            apst[0]->af64Ground[i][1] - apst[1]->af64Ground[j][1]);
                // A corner that one camera cannot place on the ground is as bad as it gets.
                f64Worst = std::isnan(d) ? g_f64Inf : std::fmax(f64Worst, d);
                // This leaves only the inner loop, but the infinity survives the remaining corners
                // because fmax keeps it.
                if (std::isinf(f64Worst))
                    break;
            }
        if (s32Matched > 0)
            af64Seam[c] = f64Worst;
    }
}
