// Projection of ground points into the fisheye cameras and the table records
// built from it.
//
// The table must hold exactly the camera pixels that cv::fisheye::projectPoints
// gives (with the camera's distortion k1..k4), but calling it for the ~700,000
// points of every update is too slow for interactive adjustment. Only atan()
// is expensive in that model, so where the processor allows the points are
// first projected with a vectorised single-precision approximation (the
// kernels of sv/simd/; the reference path projects every point exactly); a
// point keeps that result only when the approximation's error bound cannot
// change its rounded pixel, and otherwise (about one point in a hundred) is
// projected again in double precision (lut_refine.cpp), which gives the pixel
// of OpenCV's arithmetic.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include <opencv2/core/affine.hpp>

#include "lut/lut_internal.h"
#include "simd/cpu_path.h"
#include "simd/project_kernels.h"

void ISV_PrepareCameraModel(const SV_CAMERA_PARAM_S* pstParam, ISV_CAMERA_MODEL_S* pstModel)
{
    // cv::fisheye::projectPoints builds its transform as this Affine3d; using
    // the same construction gives the same rotation matrix to the last bit.
    const cv::Affine3d stPose(
        cv::Vec3d(pstParam->Rotate[0], pstParam->Rotate[1], pstParam->Rotate[2]),
        cv::Vec3d(pstParam->Translate[0], pstParam->Translate[1], pstParam->Translate[2]));
    for (int k = 0; k < 12; ++k)
        pstModel->f64M[k] = stPose.matrix.val[k];
    pstModel->f64Fx = pstParam->K[0];
    pstModel->f64Fy = pstParam->K[4];
    pstModel->f64Cx = pstParam->K[2];
    pstModel->f64Cy = pstParam->K[5];
    pstModel->bDistorted = false;
    for (int k = 0; k < 4; ++k) {
        pstModel->af64K[k] = pstParam->Distortion[k];
        if (pstParam->Distortion[k] != 0.0)
            pstModel->bDistorted = true;
    }
    pstModel->s32W = pstParam->ImageSize[0];
    pstModel->s32H = pstParam->ImageSize[1];
    // Pixel indices are 32-bit: a picture too large to index sees nothing
    // (a parameter file can claim any size).
    if (static_cast<int64_t>(pstModel->s32W) * pstModel->s32H > INT32_MAX)
        pstModel->s32W = pstModel->s32H = 0;
}

bool ISV_ProjectExact(const ISV_CAMERA_MODEL_S* pstModel, float f32X0, float f32X1, float* pf32U,
                      float* pf32V)
{
    // Same operations in the same order as OpenCV's fisheye projection, so
    // that the result is identical, not merely close.
    const double* m = pstModel->f64M;
    const double x0 = f32X0, x1 = f32X1, x2 = 0.0f;
    const double y0 = m[0] * x0 + m[1] * x1 + m[2] * x2 + m[3];
    const double y1 = m[4] * x0 + m[5] * x1 + m[6] * x2 + m[7];
    double y2 = m[8] * x0 + m[9] * x1 + m[10] * x2 + m[11];
    // OpenCV divides by z regardless, mirroring points behind the camera into
    // the picture; such a point is simply not seen.
    if (!(y2 > 0.0))
        return false;
    if (std::fabs(y2) < DBL_MIN)
        y2 = 1;
    const double a = y0 / y2, b = y1 / y2;
    const double r = std::sqrt(a * a + b * b);
    const double theta = std::atan(r);
    double thetaD = theta;
    if (pstModel->bDistorted) {
        // OpenCV's powers and sum, in its order; without distortion the sum
        // is theta itself, so that case skips it.
        const double* k = pstModel->af64K;
        const double theta2 = theta * theta, theta3 = theta2 * theta, theta4 = theta2 * theta2,
                     theta5 = theta4 * theta, theta6 = theta3 * theta3, theta7 = theta6 * theta,
                     theta8 = theta4 * theta4, theta9 = theta8 * theta;
        thetaD = theta + k[0] * theta3 + k[1] * theta5 + k[2] * theta7 + k[3] * theta9;
    }
    const double invR = r > 1e-8 ? 1.0 / r : 1;
    const double cdist = r > 1e-8 ? thetaD * invR : 1;
    const double xd0 = a * cdist, xd1 = b * cdist;
    *pf32U = static_cast<float>(xd0 * pstModel->f64Fx + pstModel->f64Cx);
    *pf32V = static_cast<float>(xd1 * pstModel->f64Fy + pstModel->f64Cy);
    return true;
}

void ISV_ProjectGroundPoints(const ISV_CAMERA_MODEL_S* pstModel, const float* pf32X0,
                             const float* pf32X1, int s32Num, int32_t* ps32Col, int32_t* ps32Row)
{
    const int s32Done =
        ISV_CpuPath() >= ISV_CPU_PATH_BASELINE
            ? ISV_ProjectPointsBaseline(pstModel, pf32X0, pf32X1, s32Num, ps32Col, ps32Row)
            : 0;
    for (int i = 0; i < s32Num; ++i) {
        if (i < s32Done) {
            if (ps32Col[i] == -1 || ps32Row[i] == -1) {
                ps32Col[i] = ps32Row[i] = -1;
                continue;
            }
            if (ps32Col[i] != -2 && ps32Row[i] != -2)
                continue;
        }
        float f32U, f32V;
        int s32C = -1, s32R = -1;
        if (ISV_ProjectExact(pstModel, pf32X0[i], pf32X1[i], &f32U, &f32V)) {
            s32C = ISV_PixelOfCoord(f32U, pstModel->s32W);
            s32R = ISV_PixelOfCoord(f32V, pstModel->s32H);
        }
        if (s32C < 0 || s32R < 0)
            s32C = s32R = -1;
        ps32Col[i] = s32C;
        ps32Row[i] = s32R;
    }
}

namespace {

// Ground points of one run in a channel's frame.
void ISV_RunGroundPoints(const SV_LUT_CONSULTS_S* pstConsults, const SV_DST_RUN_S& stRun, int s32Ch,
                         float* pf32X0, float* pf32X1)
{
    const float f32Y = ISV_PixelWorldY(pstConsults, stRun.s32Row);
    for (int s32Col = stRun.s32ColBegin; s32Col < stRun.s32ColEnd; ++s32Col) {
        const int i = s32Col - stRun.s32ColBegin;
        ISV_GroundPointOfChannel(s32Ch, ISV_PixelWorldX(pstConsults, s32Col), f32Y, &pf32X0[i],
                                 &pf32X1[i]);
    }
}

} // namespace

void ISV_PrepareSimdLine(const ISV_CAMERA_MODEL_S* pstModel, const SV_LUT_CONSULTS_S* pstConsults,
                         int s32Ch, int s32Row, ISV_SIMD_LINE_S* pstLine)
{
    // The terms of a coordinate's error bound: eps = f32Rel * mag + (what
    // the point's own error moves it by) + base, where mag (|u - cx| without
    // distortion, a bound of it with) is what the approximation's relative
    // error applies to. The float roundings of u and of u + 0.5 (2.5e-7 of
    // |u| together) are covered through |u| <= mag + |cx|, the float rounding
    // of the centre by 2.5e-7 |cx|.
    const double f64Round = 2.5e-7;
    pstLine->f32Rel = static_cast<float>((kIsvApproxRelErr + f64Round) * (1 + 1e-6));
    // Without distortion mag is |u - cx| = |x s| |fx|: |fx| goes into the factor.
    pstLine->f32RelFx =
        static_cast<float>(pstLine->f32Rel * std::fabs(pstModel->f64Fx) * (1 + 1e-6));
    pstLine->f32RelFy =
        static_cast<float>(pstLine->f32Rel * std::fabs(pstModel->f64Fy) * (1 + 1e-6));
    const float f32BaseX = static_cast<float>(
        (2 * f64Round * std::fabs(static_cast<float>(pstModel->f64Cx)) + kIsvApproxAbsErr) *
        (1 + 1e-6));
    const float f32BaseY = static_cast<float>(
        (2 * f64Round * std::fabs(static_cast<float>(pstModel->f64Cy)) + kIsvApproxAbsErr) *
        (1 + 1e-6));
    pstLine->f32HalfLessBaseX = 0.5f - f32BaseX;
    pstLine->f32HalfLessBaseY = 0.5f - f32BaseY;

    // The run's camera-frame points as affine functions of the vehicle-frame
    // x of its pixels: P = A * x + B (the row's y is fixed, the ground height
    // is 0). The ground point (x0, x1) of vehicle point (x, y) is made of
    // +-x and +-y: split it into the part of x (coefficients 0 or +-1) and
    // that of y.
    const float f32Y = ISV_PixelWorldY(pstConsults, s32Row);
    float f32G0X, f32G1X, f32G0Y, f32G1Y;
    ISV_GroundPointOfChannel(s32Ch, 1.0f, 0.0f, &f32G0X, &f32G1X);
    ISV_GroundPointOfChannel(s32Ch, 0.0f, f32Y, &f32G0Y, &f32G1Y);
    const double* m = pstModel->f64M;
    double f64SumA = 0, f64SumB = 0;
    for (int r = 0; r < 3; ++r) {
        const double f64A = m[4 * r] * f32G0X + m[4 * r + 1] * f32G1X;
        const double f64YPart = m[4 * r] * f32G0Y + m[4 * r + 1] * f32G1Y;
        const double f64B = f64YPart + m[4 * r + 3];
        pstLine->af32A[r] = static_cast<float>(f64A);
        pstLine->af32B[r] = static_cast<float>(f64B);
        f64SumA += std::fabs(f64A);
        // Terms, not their sum: B may cancel, its rounding errors do not.
        f64SumB += std::fabs(f64YPart) + std::fabs(m[4 * r + 3]);
    }
    // Per coordinate, fma(A, x, B) in float with A and B rounded to float
    // errs by at most 2u (|A x| + |y part| + |t|) + u^2 terms, u = 2^-24;
    // the double arithmetic of B and of the exact path adds a few 2^-53 of
    // the same. 4u covers both; the sum over the three coordinates bounds the
    // Euclidean length.
    const double f64U4 = 4.0 * std::ldexp(1.0, -24);
    pstLine->f32KA = static_cast<float>(f64SumA * f64U4 * (1 + 1e-6));
    pstLine->f32KB = static_cast<float>(f64SumB * f64U4 * (1 + 1e-6) + 1e-30);
    // u - cx = fx * (x / rho) * theta_d(theta), homogeneous of degree 0 in P:
    // its gradient is at most fx * max(|theta_d'|, |theta_d| / sin(theta)) / |P|.
    // For 0 <= theta <= pi/2 (z > 0), theta / sin(theta) <= pi/2 and both
    // |theta_d'| and |theta_d / theta| are at most
    // D = 1 + 3|k1| (pi/2)^2 + 5|k2| (pi/2)^4 + 7|k3| (pi/2)^6 + 9|k4| (pi/2)^8.
    // The kernel divides by max(rho, z), a lower bound of |P|, with a
    // reciprocal of relative error below 2^-11; a point whose error exceeds 1e-3 of it is
    // left undecided, so every point between the float and the exact P is at
    // least 0.998 of that far from the camera. 1.01 covers both.
    const double f64HalfPi = 1.5707963267948966;
    double f64D = 1.0, f64Pow = 1.0;
    for (int k = 0; k < 4; ++k) {
        f64Pow *= f64HalfPi * f64HalfPi;
        f64D += (2 * k + 3) * std::fabs(pstModel->af64K[k]) * f64Pow;
    }
    const double f64Margin = f64HalfPi * f64D * 1.01;
    pstLine->f32GradU = static_cast<float>(std::fabs(pstModel->f64Fx) * f64Margin);
    pstLine->f32GradV = static_cast<float>(std::fabs(pstModel->f64Fy) * f64Margin);
    pstLine->f32UnitX = pstConsults->f32UnitPerPixX;
    pstLine->f32OriginX = pstConsults->stOrginPoint.x;
    pstLine->f32Fx = static_cast<float>(pstModel->f64Fx);
    pstLine->f32Fy = static_cast<float>(pstModel->f64Fy);
    pstLine->f32Cx = static_cast<float>(pstModel->f64Cx);
    pstLine->f32Cy = static_cast<float>(pstModel->f64Cy);
    for (int k = 0; k < 4; ++k) {
        pstLine->af32K[k] = static_cast<float>(pstModel->af64K[k]);
        pstLine->af32KAbs[k] = static_cast<float>((2 * k + 3) * std::fabs(pstModel->af64K[k]));
    }
    pstLine->bDistorted = pstModel->bDistorted;
    pstLine->s32W = pstModel->s32W;
    pstLine->s32H = pstModel->s32H;
}

namespace {

// The positions of the -2 entries in the open groups (of s32Group points) of
// ps32C[0, s32N), in order; returns how many. Without a branch per point:
// most open groups hold one of them.
int ISV_ListUndecided(const int32_t* ps32C, int s32N, const int32_t* ps32OpenGroups, int s32Open,
                      int s32Group, int32_t* ps32Undecided)
{
    int s32Undecided = 0;
    for (int g = 0; g < s32Open; ++g) {
        const int s32End = std::min(ps32OpenGroups[g] + s32Group, s32N);
        for (int i = ps32OpenGroups[g]; i < s32End; ++i) {
            ps32Undecided[s32Undecided] = i;
            s32Undecided += ps32C[i] == -2;
        }
    }
    return s32Undecided;
}

// The run's pixels with the single-precision kernel; the points it leaves
// undecided are projected again exactly.
template <bool kIndex>
void ISV_ProjectRunInKernels(const ISV_CAMERA_MODEL_S* pstModel,
                             const SV_LUT_CONSULTS_S* pstConsults, int s32Ch, int s32Row,
                             int s32ColBegin, int s32Num, int32_t* ps32Col, int32_t* ps32Row,
                             ISV_UNDECIDED_S* pstDefer)
{
    const float f32Y = ISV_PixelWorldY(pstConsults, s32Row);
    ISV_SIMD_LINE_S stLine;
    ISV_PrepareSimdLine(pstModel, pstConsults, s32Ch, s32Row, &stLine);
    const bool bAvx512 = ISV_CpuPath() >= ISV_CPU_PATH_AVX512;
    // In pieces, so that the list of open groups has a fixed size.
    const int kPiece = 512;
    int32_t as32OpenGroups[kPiece / 8];
    for (int s32Start = 0; s32Start < s32Num; s32Start += kPiece) {
        const int s32N = std::min(kPiece, s32Num - s32Start);
        int32_t* ps32C = ps32Col + s32Start;
        int32_t* ps32R = kIndex ? nullptr : ps32Row + s32Start;
        const int s32First = s32ColBegin + s32Start;
        const int s32Group = bAvx512 ? 16 : 8;
        const int s32Open =
            bAvx512 ? ISV_ProjectLineAvx512(&stLine, s32First, s32N, ps32C, ps32R, as32OpenGroups)
                    : ISV_ProjectLineAvx2(&stLine, s32First, s32N, ps32C, ps32R, as32OpenGroups);
        int32_t as32Undecided[kPiece];
        const int s32Undecided =
            bAvx512
                ? ISV_ListUndecidedAvx512(ps32C, s32N, as32OpenGroups, s32Open, as32Undecided)
                : ISV_ListUndecided(ps32C, s32N, as32OpenGroups, s32Open, s32Group, as32Undecided);
        if (kIndex && pstDefer != nullptr) {
            for (int k = 0; k < s32Undecided; ++k) {
                float f32X0, f32X1;
                ISV_GroundPointOfChannel(
                    s32Ch, ISV_PixelWorldX(pstConsults, s32ColBegin + s32Start + as32Undecided[k]),
                    f32Y, &f32X0, &f32X1);
                pstDefer->vecX0.push_back(f32X0);
                pstDefer->vecX1.push_back(f32X1);
                pstDefer->vecIndex.push_back(ps32C + as32Undecided[k]);
            }
            continue;
        }
        float af32X0[kPiece], af32X1[kPiece];
        int32_t as32C[kPiece], as32R[kPiece];
        for (int k = 0; k < s32Undecided; ++k)
            ISV_GroundPointOfChannel(
                s32Ch, ISV_PixelWorldX(pstConsults, s32ColBegin + s32Start + as32Undecided[k]),
                f32Y, &af32X0[k], &af32X1[k]);
        ISV_ProjectUndecided(pstModel, s32Undecided, af32X0, af32X1, as32C, as32R);
        for (int k = 0; k < s32Undecided; ++k) {
            const int i = as32Undecided[k];
            if (kIndex) {
                ps32C[i] = as32C[k] < 0 ? -1 : as32R[k] * pstModel->s32W + as32C[k];
            } else {
                ps32C[i] = as32C[k];
                ps32R[i] = as32R[k];
            }
        }
    }
}

} // namespace

void ISV_ProjectRun(const ISV_CAMERA_MODEL_S* pstModel, const SV_LUT_CONSULTS_S* pstConsults,
                    int s32Ch, int s32Row, int s32ColBegin, int s32Num, float* pf32X0,
                    float* pf32X1, int32_t* ps32Col, int32_t* ps32Row)
{
    if (ISV_CpuPath() >= ISV_CPU_PATH_AVX2) {
        ISV_ProjectRunInKernels<false>(pstModel, pstConsults, s32Ch, s32Row, s32ColBegin, s32Num,
                                       ps32Col, ps32Row, nullptr);
        return;
    }
    const SV_DST_RUN_S stRun = {s32Row, s32ColBegin, s32ColBegin + s32Num};
    ISV_RunGroundPoints(pstConsults, stRun, s32Ch, pf32X0, pf32X1);
    ISV_ProjectGroundPoints(pstModel, pf32X0, pf32X1, s32Num, ps32Col, ps32Row);
}

void ISV_ProjectRunToIndex(const ISV_CAMERA_MODEL_S* pstModel, const SV_LUT_CONSULTS_S* pstConsults,
                           int s32Ch, int s32Row, int s32ColBegin, int s32Num, float* pf32X0,
                           float* pf32X1, int32_t* ps32Index, int32_t* ps32RowScratch,
                           ISV_UNDECIDED_S* pstDefer)
{
    if (ISV_CpuPath() >= ISV_CPU_PATH_AVX2) {
        ISV_ProjectRunInKernels<true>(pstModel, pstConsults, s32Ch, s32Row, s32ColBegin, s32Num,
                                      ps32Index, nullptr, pstDefer);
        return;
    }
    ISV_ProjectRun(pstModel, pstConsults, s32Ch, s32Row, s32ColBegin, s32Num, pf32X0, pf32X1,
                   ps32Index, ps32RowScratch);
    for (int i = 0; i < s32Num; ++i) {
        if (ps32Index[i] >= 0)
            ps32Index[i] = ps32RowScratch[i] * pstModel->s32W + ps32Index[i];
    }
}

namespace {

int ISV_LongestRun(const std::vector<SV_DST_RUN_S>& vecRuns, int64_t* ps64Total)
{
    int s32Max = 0;
    int64_t s64Total = 0;
    for (const SV_DST_RUN_S& stRun : vecRuns) {
        s32Max = std::max(s32Max, stRun.s32ColEnd - stRun.s32ColBegin);
        s64Total += stRun.s32ColEnd - stRun.s32ColBegin;
    }
    *ps64Total = s64Total;
    return s32Max;
}

} // namespace

void ISV_ProjectSingleDstVect(const ISV_CAMERA_MODEL_S* pstModel,
                              const SV_LUT_CONSULTS_S* pstConsults, const SV_DST_VECT_S* pstVect,
                              SV_SINGLE_LUT_S* pstRecord)
{
    pstRecord->stFullMap.clear();
    pstRecord->stHalfMap.clear();
    pstRecord->s32Ch = pstVect->s32Ch;
    pstRecord->s32SrcW = pstModel->s32W;
    pstRecord->s32SrcH = pstModel->s32H;
    int64_t s64Total = 0;
    const int s32MaxRun = ISV_LongestRun(pstVect->stRuns, &s64Total);
    pstRecord->stFullMap.reserve(s64Total);
    pstRecord->stHalfMap.reserve(s64Total / 4 + 1);
    std::vector<float> vecX0(s32MaxRun), vecX1(s32MaxRun);
    std::vector<int32_t> vecCol(s32MaxRun), vecRow(s32MaxRun);
    // A run's entries are gathered here and appended in one piece, which
    // writes the (large) maps in wide blocks.
    std::vector<SV_LUT_PAIR_S> vecFull(s32MaxRun), vecHalf(s32MaxRun / 2 + 1);

    const int s32DstW = pstConsults->s32DstW;
    const int s32SrcW = pstModel->s32W;
    for (const SV_DST_RUN_S& stRun : pstVect->stRuns) {
        const int s32N = stRun.s32ColEnd - stRun.s32ColBegin;
        ISV_ProjectRun(pstModel, pstConsults, pstVect->s32Ch, stRun.s32Row, stRun.s32ColBegin, s32N,
                       vecX0.data(), vecX1.data(), vecCol.data(), vecRow.data());
        const int s32Yd = stRun.s32Row;
        const bool bEvenRow = (s32Yd & 1) == 0;
        SV_LUT_PAIR_S* pstFull = vecFull.data();
        SV_LUT_PAIR_S* pstHalf = vecHalf.data();
        for (int i = 0; i < s32N; ++i) {
            const int s32Col = vecCol[i];
            if (s32Col < 0)
                continue;
            const int s32Row = vecRow[i];
            const int s32Xd = stRun.s32ColBegin + i;
            *pstFull++ = {s32Yd * s32DstW + s32Xd, s32Row * s32SrcW + s32Col};
            if (bEvenRow && (s32Xd & 1) == 0) {
                *pstHalf++ = {(s32Yd >> 1) * (s32DstW >> 1) + (s32Xd >> 1),
                              (s32Row >> 1) * (s32SrcW >> 1) + (s32Col >> 1)};
            }
        }
        pstRecord->stFullMap.insert(pstRecord->stFullMap.end(), vecFull.data(), pstFull);
        pstRecord->stHalfMap.insert(pstRecord->stHalfMap.end(), vecHalf.data(), pstHalf);
    }
}

void ISV_ProjectMultiDstVect(const ISV_CAMERA_MODEL_S* pstModelA,
                             const ISV_CAMERA_MODEL_S* pstModelB,
                             const SV_LUT_CONSULTS_S* pstConsults,
                             const SV_MULTI_DST_VECT_S* pstVect, SV_MULTI_LUT_S* pstRecord)
{
    pstRecord->stFullMap.clear();
    pstRecord->stHalfMap.clear();
    pstRecord->s32ChA = pstVect->s32ChA;
    pstRecord->s32ChB = pstVect->s32ChB;
    pstRecord->s32SrcAW = pstModelA->s32W;
    pstRecord->s32SrcAH = pstModelA->s32H;
    pstRecord->s32SrcBW = pstModelB->s32W;
    pstRecord->s32SrcBH = pstModelB->s32H;
    int64_t s64Total = 0;
    const int s32MaxRun = ISV_LongestRun(pstVect->stRuns, &s64Total);
    pstRecord->stFullMap.reserve(s64Total);
    pstRecord->stHalfMap.reserve(s64Total / 4 + 1);
    std::vector<float> vecX0(s32MaxRun), vecX1(s32MaxRun);
    std::vector<int32_t> vecColA(s32MaxRun), vecRowA(s32MaxRun);
    std::vector<int32_t> vecColB(s32MaxRun), vecRowB(s32MaxRun);
    std::vector<SV_LUT_BLEND_S> vecFull(s32MaxRun), vecHalf(s32MaxRun / 2 + 1);

    const int s32DstW = pstConsults->s32DstW;
    const int s32WA = pstModelA->s32W;
    const int s32WB = pstModelB->s32W;
    for (const SV_DST_RUN_S& stRun : pstVect->stRuns) {
        const int s32N = stRun.s32ColEnd - stRun.s32ColBegin;
        ISV_ProjectRun(pstModelA, pstConsults, pstVect->s32ChA, stRun.s32Row, stRun.s32ColBegin,
                       s32N, vecX0.data(), vecX1.data(), vecColA.data(), vecRowA.data());
        ISV_ProjectRun(pstModelB, pstConsults, pstVect->s32ChB, stRun.s32Row, stRun.s32ColBegin,
                       s32N, vecX0.data(), vecX1.data(), vecColB.data(), vecRowB.data());
        const int s32Yd = stRun.s32Row;
        const float f32Y = ISV_PixelWorldY(pstConsults, s32Yd);
        const bool bEvenRow = (s32Yd & 1) == 0;
        SV_LUT_BLEND_S* pstFull = vecFull.data();
        SV_LUT_BLEND_S* pstHalf = vecHalf.data();
        for (int i = 0; i < s32N; ++i) {
            const int s32Xd = stRun.s32ColBegin + i;
            int32_t s32ColA = vecColA[i], s32RowA = vecRowA[i];
            int32_t s32ColB = vecColB[i], s32RowB = vecRowB[i];
            int s32WeightA, s32WeightB;
            if (!ISV_BlendPixel(pstVect, pstConsults, s32Xd, f32Y, &s32ColA, &s32RowA, &s32ColB,
                                &s32RowB, &s32WeightA, &s32WeightB))
                continue;
            *pstFull++ = {s32Yd * s32DstW + s32Xd, s32RowA * s32WA + s32ColA,
                          s32RowB * s32WB + s32ColB, s32WeightA, s32WeightB};
            if (bEvenRow && (s32Xd & 1) == 0) {
                *pstHalf++ = {(s32Yd >> 1) * (s32DstW >> 1) + (s32Xd >> 1),
                              (s32RowA >> 1) * (s32WA >> 1) + (s32ColA >> 1),
                              (s32RowB >> 1) * (s32WB >> 1) + (s32ColB >> 1), s32WeightA,
                              s32WeightB};
            }
        }
        pstRecord->stFullMap.insert(pstRecord->stFullMap.end(), vecFull.data(), pstFull);
        pstRecord->stHalfMap.insert(pstRecord->stHalfMap.end(), vecHalf.data(), pstHalf);
    }
}
