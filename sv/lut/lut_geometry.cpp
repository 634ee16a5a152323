// Geometry of the bird's-eye picture: scale, origin, seam lines and the
// vehicle's rectangle (the blend weights are inline in lut_internal.h).
#include <algorithm>
#include <cmath>
#include <iostream>

#include "lut/lut_internal.h"

// Lays out the bird's-eye picture in a frame centred on the vehicle, y pointing to its front,
// scaled so that its longer side is 2 units. ISV_CalcConsultsFromLut_S has to run first: it stores
// the pixel scale in *pstLut and the normalised size and origin in *pstConsults, and
// ISV_CalVehiclePixRect combines the two into the vehicle's pixel rectangle. Seam lines are kept
// as a * x + b * y + c = 0, one through each vehicle corner.
SV_LINE_S ISV_CalLineByPointAngle(SV_POINT2F_S stPoint, float f32Angle, bool bNegate)
{
    // The angle is in radians, measured from the x axis.
    double f64Slope = std::tan(static_cast<double>(f32Angle));
    if (bNegate)
        f64Slope = -f64Slope;
    const float f32Slope = static_cast<float>(f64Slope);
    SV_LINE_S stLine;
    stLine.a = f32Slope;
    stLine.b = -1.0f;
    // Solving for c puts stPoint on the line: slope -1 through (-0.5, 1) gives c = 0.5, and 0.5 -
    // 1 + 0.5 = 0.
    stLine.c = stPoint.y - f32Slope * stPoint.x;
    return stLine;
}

void ISV_CalcConsultsFromLut_S(const SV_LUT_CFG_S* pstCfg, SV_LUT_S* pstLut,
                               SV_LUT_CONSULTS_S* pstConsults)
{
    const InnerSV_SvmParamClass* pstParam = pstCfg->pstSvmParam;
    const int s32Width = pstParam->VehicleSize[0];
    const int s32Length = pstParam->VehicleSize[1];
    // One divisor for both axes and the margins keeps proportions: a 200 x 400 vehicle becomes 1 x
    // 2, and a margin of 100 becomes 0.5.
    const int s32Max = std::max(s32Width, s32Length);

    pstLut->stVehicleSize.x = s32Width;
    pstLut->stVehicleSize.y = s32Length;
    float af32Region[4];
    for (int k = 0; k < 4; ++k) {
        pstLut->DiplayRegion[k] = pstParam->DiplayRegion[k];
        pstLut->OverlayAngle[k] = pstParam->OverlayAngle[k];
        af32Region[k] = 2.0f * pstParam->DiplayRegion[k] / s32Max;
    }
    // (2 * n) / m keeps the longer side at exactly 2.
    const float f32A = 2.0f * s32Width / s32Max;
    const float f32B = 2.0f * s32Length / s32Max;

    // Margins 0 and 1 lie left and right, 2 and 3 front and rear. With the sizes above, 400 pixels
    // across 1 + 0.5 + 0.5 units give 200 per unit.
    pstLut->f32PixPerUnitX = pstCfg->s32DstW / (f32A + af32Region[0] + af32Region[1]);
    pstLut->f32PixPerUnitY = pstCfg->s32DstH / (f32B + af32Region[2] + af32Region[3]);

    std::cout << "ISV_CalcConsultsFromLut_S" << std::endl;

    SV_LUT_CONSULTS_S& c = *pstConsults;
    c.stNormalVhicleSize.x = f32A;
    c.stNormalVhicleSize.y = f32B;
    c.f32FrontEdgeY = f32B * 0.5f;
    c.f32RearEdgeY = f32B * -0.5f;
    c.s32DstW = pstCfg->s32DstW;
    c.s32DstH = pstCfg->s32DstH;
    // Vehicle-frame position of the picture's top-left corner, here (-1, 1.5); rows run downwards,
    // so y falls as the row grows.
    c.stOrginPoint.x = -0.5f * f32A - af32Region[0];
    c.stOrginPoint.y = 0.5f * f32B + af32Region[2];
    c.f32UnitPerPixX = (af32Region[0] + f32A + af32Region[1]) / pstCfg->s32DstW;
    c.f32UnitPerPixY = (af32Region[2] + f32B + af32Region[3]) / pstCfg->s32DstH;
    // Taken from the rounded reciprocal, so it can differ in the last bits from the scale in
    // *pstLut.
    c.f32PixPerUnitX = 1.0f / c.f32UnitPerPixX;
    c.f32PixPerUnitY = 1.0f / c.f32UnitPerPixY;

    std::cout << "stNormalVhicleSize:" << static_cast<double>(f32A) << ";"
              << static_cast<double>(f32B) << std::endl;
    std::cout << "stOrginPoint:[" << static_cast<double>(c.stOrginPoint.x) << ", "
              << static_cast<double>(c.stOrginPoint.y) << "]" << std::endl;

    const float f32HalfA = 0.5f * f32A;
    const float f32HalfB = 0.5f * f32B;
    // Corners go front left, front right, rear left, rear right. Negating the first and last makes
    // all four seams run outwards for angles between 0 and pi/2.
    c.stLine[0] = ISV_CalLineByPointAngle({-f32HalfA, f32HalfB}, pstParam->OverlayAngle[0], true);
    c.stLine[1] = ISV_CalLineByPointAngle({f32HalfA, f32HalfB}, pstParam->OverlayAngle[1], false);
    c.stLine[2] = ISV_CalLineByPointAngle({-f32HalfA, -f32HalfB}, pstParam->OverlayAngle[2], false);
    c.stLine[3] = ISV_CalLineByPointAngle({f32HalfA, -f32HalfB}, pstParam->OverlayAngle[3], true);
    for (int k = 0; k < 4; ++k) {
        std::cout << "line" << k << "=[" << static_cast<double>(c.stLine[k].a) << ", "
                  << static_cast<double>(c.stLine[k].b) << ", "
                  << static_cast<double>(c.stLine[k].c) << "]" << std::endl;
    }

    pstLut->stOrginPoint = c.stOrginPoint;
}

SV_RECT_S ISV_CalVehiclePixRect(const SV_LUT_CONSULTS_S* pstConsults, const SV_LUT_S* pstLut)
{
    std::cout << "ISV_CalVehiclePixRect" << std::endl;
    const float f32A = pstConsults->stNormalVhicleSize.x;
    const float f32B = pstConsults->stNormalVhicleSize.y;
    const float f32Ox = pstConsults->stOrginPoint.x;
    const float f32Oy = pstConsults->stOrginPoint.y;
    // Bounded well beyond any picture so that later sums cannot overflow.
    const int s32Lim = 1 << 28;
    SV_RECT_S stRect;
    // Distance from the picture's corner to the vehicle's: (1 - 0.5) * 200 = 100 pixels.
    stRect.x = ISV_TruncClamp((-f32Ox - 0.5f * f32A) * pstLut->f32PixPerUnitX, -s32Lim, s32Lim);
    stRect.y = ISV_TruncClamp((f32Oy - 0.5f * f32B) * pstLut->f32PixPerUnitY, -s32Lim, s32Lim);
    // Size is truncated separately from position, so x + w can fall a pixel short of the truncated
    // right edge: 100.6 and 200.6 give 300, not 301.
    stRect.w = ISV_TruncClamp(f32A * pstLut->f32PixPerUnitX, -s32Lim, s32Lim);
    stRect.h = ISV_TruncClamp(f32B * pstLut->f32PixPerUnitY, -s32Lim, s32Lim);
    return stRect;
}
