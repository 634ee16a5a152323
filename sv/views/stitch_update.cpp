// SV_UpdateImage: regenerate the table and redraw the stitched and the
// single-camera view; SV_DrawAuxGrid: the optional green grid over both.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "context/context_internal.h"
#include "sv_internal.h"
#include "views/stitch_internal.h"

namespace {

SV_IMAGE_S ISV_DescribeCamera(SV_CONTEXT_S* pstCtx, int s32Ch)
{
    SV_IMAGE_S stImage = {nullptr, SV_IMAGE_FORMAT_BGR888, 0, 0, s32Ch};
    // The balanced picture when a balance is set: its gains were applied once
    // when it was set, never per update.
    const cv::Mat* pstMat = SV_GetViewCameraImage(pstCtx, s32Ch);
    // Only a packed 8-bit BGR picture can be read through pixel indices.
    if (pstMat != nullptr && !pstMat->empty() && pstMat->type() == CV_8UC3 &&
        pstMat->isContinuous()) {
        stImage.pData = pstMat->data;
        stImage.s32Width = pstMat->cols;
        stImage.s32Height = pstMat->rows;
    }
    return stImage;
}

} // namespace

void SV_UpdateImage(SV_CONTEXT_S* pstCtx, int s32ViewCh, bool bDrawGrid, int s32GridSize)
{
    InnerSV_SvmParamClass* pstParam = pstCtx->pstParam;
    if (pstParam == nullptr)
        return;
    std::cout << "update image" << std::endl;
    std::cout << "step1:" << std::endl;

    // The whole table is regenerated on every update, with the generation's
    // steps and log lines; its entries are projected block by block of rows while
    // the pictures are composed (ISV_ComposeViewsInStripes), so that no table
    // of several megabytes is written and read back. The plan's lists are
    // kept in the context between updates to reuse their memory.
    const SV_LUT_CFG_S stCfg = {pstParam, SV_VIEW_WIDTH, SV_VIEW_HEIGHT};
    ISV_PlanLut(&stCfg, &pstCtx->stGeometry, &pstCtx->stPlan);
    std::cout << "SV_GenLutOfNormalSvm finished" << std::endl;

    if (!ISV_EnsureViewImages(pstCtx, SV_VIEW_HEIGHT, SV_VIEW_WIDTH))
        return;
    if (pstCtx->pstStripes == nullptr)
        pstCtx->pstStripes = ISV_NewStripesWork();
    if (pstCtx->pstStripes == nullptr)
        return;
    cv::Mat* pstResult = ISV_ResultViewSlot(pstCtx);
    cv::Mat* pstSingle = ISV_SingleViewSlot(pstCtx);

    std::cout << "step3:" << std::endl;
    SV_IMAGE_S astCams[SV_CAMERA_NUM];
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch)
        astCams[s32Ch] = ISV_DescribeCamera(pstCtx, s32Ch);
    std::cout << "step3:" << std::endl;

    ISV_ComposeViewsInStripes(&pstCtx->stPlan, astCams, s32ViewCh, pstResult->data, pstSingle->data,
                              pstCtx->pstStripes);

    std::cout << "step7:" << std::endl;
    ISV_AssertInitialized(pstParam);
    SV_DrawAuxGrid(pstCtx, bDrawGrid, s32GridSize, SV_VIEW_WIDTH, SV_VIEW_HEIGHT);
}

void SV_DrawAuxGrid(SV_CONTEXT_S* pstCtx, bool bDraw, int s32GridSize, int s32W, int s32H)
{
    cv::Mat* pstResult = ISV_ResultViewSlot(pstCtx);
    cv::Mat* pstSingle = ISV_SingleViewSlot(pstCtx);
    const InnerSV_SvmParamClass* pstParam = pstCtx->pstParam;
    if (!bDraw || pstResult == nullptr || pstParam == nullptr || s32W <= 0 || s32H <= 0)
        return;
    // The grid's cells are its size on the ground in both directions. The
    // picture's width shows the vehicle's width and the regions beside it, its
    // height the vehicle's length and the regions before and behind it, so its
    // pixels are not square: each direction has its own spacing. The lines run
    // through the vehicle's centre.
    const double f64AcrossCm = static_cast<double>(pstParam->VehicleSize[0]) +
                               pstParam->DiplayRegion[0] + pstParam->DiplayRegion[1];
    const double f64AlongCm = static_cast<double>(pstParam->VehicleSize[1]) +
                              pstParam->DiplayRegion[2] + pstParam->DiplayRegion[3];
    if (!(f64AcrossCm > 0.0) || !(f64AlongCm > 0.0))
        return;
    const double f64StepX = s32GridSize * s32W / f64AcrossCm;
    const double f64StepY = s32GridSize * s32H / f64AlongCm;
    // Below one pixel there is no grid to draw (and the loops would not end).
    if (!(f64StepX >= 1.0) || !(f64StepY >= 1.0))
        return;
    const double f64CentreX =
        (pstParam->DiplayRegion[0] + 0.5 * pstParam->VehicleSize[0]) * s32W / f64AcrossCm;
    const double f64CentreY =
        (pstParam->DiplayRegion[2] + 0.5 * pstParam->VehicleSize[1]) * s32H / f64AlongCm;
    const cv::Scalar stGreen(0, 255, 0);
    auto drawLine = [&](cv::Point a, cv::Point b) {
        cv::line(*pstResult, a, b, stGreen, 1, cv::LINE_AA, 0);
        if (pstSingle != nullptr)
            cv::line(*pstSingle, a, b, stGreen, 1, cv::LINE_AA, 0);
    };
    // Each line from its own multiple of the step, so that rounding does not add up.
    for (double k = std::ceil(-f64CentreY / f64StepY); f64CentreY + k * f64StepY < s32H; k += 1.0) {
        const int y = static_cast<int>(std::lround(f64CentreY + k * f64StepY));
        if (y >= 0 && y < s32H)
            drawLine(cv::Point(0, y), cv::Point(s32W - 1, y));
    }
    for (double k = std::ceil(-f64CentreX / f64StepX); f64CentreX + k * f64StepX < s32W; k += 1.0) {
        const int x = static_cast<int>(std::lround(f64CentreX + k * f64StepX));
        if (x >= 0 && x < s32W)
            drawLine(cv::Point(x, 0), cv::Point(x, s32H - 1));
    }
}

// The same on the default context.
void SV_UpdateImage(int s32ViewCh, bool bDrawGrid, int s32GridSize)
{
    SV_UpdateImage(SV_DefaultContext(), s32ViewCh, bDrawGrid, s32GridSize);
}

void SV_DrawAuxGrid(bool bDraw, int s32GridSize, int s32W, int s32H)
{
    SV_DrawAuxGrid(SV_DefaultContext(), bDraw, s32GridSize, s32W, s32H);
}
