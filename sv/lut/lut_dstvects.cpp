// Which camera, or which pair of cameras, covers each output pixel.
#include <algorithm>
#include <iostream>

#include "lut/lut_internal.h"

namespace {

// Cuts every output row into column runs and gives each run to one camera or to an overlapping
// pair. ISV_InitDstVectsForFourChs resets the records, then walks the rows downwards in three
// bands set by the vehicle rectangle. Rows above and below it are split at two seams by
// ISV_InitDstVectsOfRow; rows beside it go straight to the left and right cameras. Runs are
// half-open, and empty ones are dropped here, so an empty list means no coverage.
void ISV_AddRun(std::vector<SV_DST_RUN_S>* pvecRuns, int s32Row, int s32Begin, int s32End)
{
    if (s32End > s32Begin)
        pvecRuns->push_back({s32Row, s32Begin, s32End});
}

// Output column where seam (a, b, c) crosses the row at world y.
float ISV_SeamColumn(const SV_LINE_S* pstSeam, float f32Y, const SV_LUT_CONSULTS_S* pstConsults)
{
    // Solves a*x + b*y + c = 0 for x, so a must not be zero. Example: a = b = c = 1 and y = 2 give
    // x = -3; with the origin at -5 and 100 pixels per unit that is column 200.
    const float f32X = -(pstSeam->c + pstSeam->b * f32Y) / pstSeam->a;
    return (f32X - pstConsults->stOrginPoint.x) * pstConsults->f32PixPerUnitX;
}

int64_t ISV_RunPixels(const std::vector<SV_DST_RUN_S>& vecRuns)
{
    int64_t s64Num = 0;
    for (const SV_DST_RUN_S& stRun : vecRuns)
        s64Num += stRun.s32ColEnd - stRun.s32ColBegin;
    return s64Num;
}

} // namespace

// Only appends, so the lists must have been cleared. With width 1000 and crossings at 300 and 700,
// the runs are 0-300 left overlap, 300-700 own camera, 700-1000 right overlap.
void ISV_InitDstVectsOfRow(int s32Row, const SV_LUT_CONSULTS_S* pstConsults, bool bFrontBand,
                           SV_DST_VECT_S astSingle[SV_CAMERA_NUM],
                           SV_MULTI_DST_VECT_S astMulti[SV_CAMERA_NUM])
{
    const int s32W = pstConsults->s32DstW;
    const float f32Y = ISV_PixelWorldY(pstConsults, s32Row);
    const SV_LINE_S* pstLeft = &pstConsults->stLine[bFrontBand ? 0 : 2];
    const SV_LINE_S* pstRight = &pstConsults->stLine[bFrontBand ? 1 : 3];

    // Clamped to the picture on both sides: odd seam angles can put a crossing
    // beyond the far border, and no pixel outside the picture may get an entry.
    int s32C0 = 0;
    // A seam with a = 0 is horizontal and has no crossing column; the default then leaves that
    // side without overlap.
    if (pstLeft->a != 0.0f)
        s32C0 = ISV_TruncClamp(ISV_SeamColumn(pstLeft, f32Y, pstConsults), 0, s32W);
    int s32C1 = s32W;
    if (pstRight->a != 0.0f)
        s32C1 = ISV_TruncClamp(ISV_SeamColumn(pstRight, f32Y, pstConsults), 0, s32W);
    // If the seams cross over, say 600 and 400, the own run becomes empty and the overlaps meet at
    // 600, so no pixel is listed twice.
    if (s32C1 < s32C0)
        s32C1 = s32C0;

    SV_MULTI_DST_VECT_S& stLeftOverlap = astMulti[bFrontBand ? 0 : 2];
    SV_MULTI_DST_VECT_S& stRightOverlap = astMulti[bFrontBand ? 1 : 3];
    SV_DST_VECT_S& stOwn = astSingle[bFrontBand ? SV_ENUM_CAMERA_FRONT : SV_ENUM_CAMERA_BACK];
    ISV_AddRun(&stLeftOverlap.stRuns, s32Row, 0, s32C0);
    ISV_AddRun(&stOwn.stRuns, s32Row, s32C0, s32C1);
    ISV_AddRun(&stRightOverlap.stRuns, s32Row, s32C1, s32W);
}

void ISV_InitDstVectsForFourChs(const SV_LUT_CONSULTS_S* pstConsults, const SV_RECT_S* pstRect,
                                SV_DST_VECT_S astSingle[SV_CAMERA_NUM],
                                SV_MULTI_DST_VECT_S astMulti[SV_CAMERA_NUM])
{
    std::cout << "ISV_InitDstVectsForFourChs" << std::endl;
    static const int as32Pairs[SV_CAMERA_NUM][2] = {
        {SV_ENUM_CAMERA_LEFT, SV_ENUM_CAMERA_FRONT},
        {SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_FRONT},
        {SV_ENUM_CAMERA_LEFT, SV_ENUM_CAMERA_BACK},
        {SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_BACK},
    };
    const SV_LINE_S stFrontEdge = {0.0f, -1.0f, pstConsults->f32FrontEdgeY};
    const SV_LINE_S stRearEdge = {0.0f, -1.0f, pstConsults->f32RearEdgeY};
    for (int k = 0; k < SV_CAMERA_NUM; ++k) {
        astSingle[k].stRuns.clear();
        astSingle[k].s32Ch = k;
        astMulti[k].stRuns.clear();
        astMulti[k].s32ChA = as32Pairs[k][0];
        astMulti[k].s32ChB = as32Pairs[k][1];
        astMulti[k].stSeam = pstConsults->stLine[k];
        const bool bFront = k < 2;
        astMulti[k].stEdge = bFront ? stFrontEdge : stRearEdge;
        // Left overlaps rise in the front band, right ones in the rear band.
        astMulti[k].bRising = (k == 0) || (k == 3);
    }

    const int s32W = pstConsults->s32DstW;
    const int s32H = pstConsults->s32DstH;
    // Each bound is clamped to the picture and to the bound before it, so the bands never overlap.
    // Example: y = -20 and h = 100 give a front end of 0 and a side end of 80.
    const int s32FrontEnd = std::min(std::max(pstRect->y, 0), s32H);
    const int s32SideEnd = std::min(std::max(pstRect->y + pstRect->h, s32FrontEnd), s32H);
    const int s32LeftEnd = std::min(std::max(pstRect->x, 0), s32W);
    const int s32RightBegin = std::min(std::max(pstRect->x + pstRect->w, s32LeftEnd), s32W);

    int s32Row = 0;
    for (; s32Row < s32FrontEnd; ++s32Row)
        ISV_InitDstVectsOfRow(s32Row, pstConsults, true, astSingle, astMulti);
    // Columns between s32LeftEnd and s32RightBegin lie under the vehicle and get no run.
    for (; s32Row < s32SideEnd; ++s32Row) {
        ISV_AddRun(&astSingle[SV_ENUM_CAMERA_LEFT].stRuns, s32Row, 0, s32LeftEnd);
        ISV_AddRun(&astSingle[SV_ENUM_CAMERA_RIGHT].stRuns, s32Row, s32RightBegin, s32W);
    }
    for (; s32Row < s32H; ++s32Row)
        ISV_InitDstVectsOfRow(s32Row, pstConsults, false, astSingle, astMulti);

    std::cout << "stMultiDstVect[3].size" << ISV_RunPixels(astMulti[3].stRuns) << std::endl;
}
