// lut_internal.h - steps of the bird's-eye table generation, shared by the
// sv/lut/ files. Not for use outside sv/.
#ifndef SV_LUT_INTERNAL_H
#define SV_LUT_INTERNAL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lut/camera_model.h"
#include "simd/project_kernels.h"
#include "sv_api.h"

// One horizontal run of output pixels: columns [s32ColBegin, s32ColEnd) of
// row s32Row. The destination lists are kept as runs because every pixel's
// ground point follows from its row and column; the runs are in row-major
// order, so the entries built from them are too.
typedef struct {
    int32_t s32Row;
    int32_t s32ColBegin;
    int32_t s32ColEnd;
} SV_DST_RUN_S;

// Output pixels seen by one camera alone.
typedef struct {
    std::vector<SV_DST_RUN_S> stRuns;
    int32_t s32Ch;
} SV_DST_VECT_S;

// Output pixels of one corner overlap, with what the blend weight needs.
typedef struct {
    std::vector<SV_DST_RUN_S> stRuns;
    int32_t s32ChA; // side camera
    int32_t s32ChB; // front or back camera
    SV_LINE_S stSeam;
    SV_LINE_S stEdge;
    bool bRising;
} SV_MULTI_DST_VECT_S;

// Everything a generation derives before projecting: geometry, the runs of
// output pixels of each camera and overlap, and the camera models.
typedef struct {
    SV_LUT_CONSULTS_S stConsults;
    SV_RECT_S stRect;
    SV_DST_VECT_S astSingleDst[SV_CAMERA_NUM];
    SV_MULTI_DST_VECT_S astMultiDst[SV_CAMERA_NUM];
    ISV_CAMERA_MODEL_S astModel[SV_CAMERA_NUM];
} ISV_LUT_PLAN_S;

// The steps of a generation up to the projection, with their log lines; also
// fills *pstLut's geometry fields (not its records). Stops the process for an
// uninitialised parameter object.
void ISV_PlanLut(const SV_LUT_CFG_S* pstCfg, SV_LUT_S* pstLut, ISV_LUT_PLAN_S* pstPlan);

// --- geometry (lut_geometry.cpp) ---
void ISV_CalcConsultsFromLut_S(const SV_LUT_CFG_S* pstCfg, SV_LUT_S* pstLut,
                               SV_LUT_CONSULTS_S* pstConsults);
SV_LINE_S ISV_CalLineByPointAngle(SV_POINT2F_S stPoint, float f32Angle, bool bNegate);
SV_RECT_S ISV_CalVehiclePixRect(const SV_LUT_CONSULTS_S* pstConsults, const SV_LUT_S* pstLut);
// float -> int truncating toward zero, clamped to [s32Lo, s32Hi]; NaN gives s32Lo.
inline int ISV_TruncClamp(float f32Value, int s32Lo, int s32Hi)
{
    // Parameter files are not range-checked, so a degenerate layout can give
    // NaN or huge values here; converting those to int directly is undefined.
    if (!(f32Value > static_cast<float>(s32Lo)))
        return s32Lo;
    if (!(f32Value < static_cast<float>(s32Hi)))
        return s32Hi;
    return static_cast<int>(f32Value);
}
// Crossing of the 45-degree diagonal Y = g * X + k with line (a, b, c).
inline void ISV_CrossDiagonal(const SV_LINE_S* pstLine, float f32G, float f32K, float* pf32X,
                              float* pf32Y)
{
    const float f32Den = -pstLine->a - f32G * pstLine->b;
    *pf32X = (pstLine->c + f32K * pstLine->b) / f32Den;
    *pf32Y = (f32G * pstLine->c - f32K * pstLine->a) / f32Den;
}
// Inline: the composition computes it for every overlap pixel.
inline int ISV_CalBlendWeight(const SV_LINE_S* pstSeam, const SV_LINE_S* pstEdge, bool bRising,
                              float f32X, float f32Y)
{
    const float f32G = bRising ? 1.0f : -1.0f;
    const float f32K = f32Y - f32G * f32X;
    float f32X1, f32Y1, f32X2, f32Y2;
    ISV_CrossDiagonal(pstSeam, f32G, f32K, &f32X1, &f32Y1);
    ISV_CrossDiagonal(pstEdge, f32G, f32K, &f32X2, &f32Y2);
    const float f32Weight = 32.0f * (std::fabs(f32X1 - f32X) + std::fabs(f32Y1 - f32Y)) /
                            (std::fabs(f32X2 - f32X1) + std::fabs(f32Y2 - f32Y1));
    // A seam parallel to the diagonal leaves no crossing (NaN or infinity);
    // weights outside 0..32 would break the blend arithmetic.
    return ISV_TruncClamp(f32Weight, 0, 32);
}
// Vehicle-frame point of output pixel (col, row): its top-left corner.
inline float ISV_PixelWorldX(const SV_LUT_CONSULTS_S* pstConsults, int s32Col)
{
    return s32Col * pstConsults->f32UnitPerPixX + pstConsults->stOrginPoint.x;
}
inline float ISV_PixelWorldY(const SV_LUT_CONSULTS_S* pstConsults, int s32Row)
{
    return pstConsults->stOrginPoint.y - s32Row * pstConsults->f32UnitPerPixY;
}
// The channel's ground-frame point of vehicle-frame point (x, y).
inline void ISV_GroundPointOfChannel(int s32Ch, float f32X, float f32Y, float* pf32X0,
                                     float* pf32X1)
{
    switch (s32Ch) {
    case SV_ENUM_CAMERA_LEFT:
        *pf32X0 = f32Y;
        *pf32X1 = -f32X;
        break;
    case SV_ENUM_CAMERA_RIGHT:
        *pf32X0 = -f32Y;
        *pf32X1 = f32X;
        break;
    case SV_ENUM_CAMERA_FRONT:
        *pf32X0 = f32X;
        *pf32X1 = f32Y;
        break;
    default:
        *pf32X0 = -f32X;
        *pf32X1 = -f32Y;
        break;
    }
}

// --- destination runs (lut_dstvects.cpp) ---
void ISV_InitDstVectsOfRow(int s32Row, const SV_LUT_CONSULTS_S* pstConsults, bool bFrontBand,
                           SV_DST_VECT_S astSingle[SV_CAMERA_NUM],
                           SV_MULTI_DST_VECT_S astMulti[SV_CAMERA_NUM]);
void ISV_InitDstVectsForFourChs(const SV_LUT_CONSULTS_S* pstConsults, const SV_RECT_S* pstRect,
                                SV_DST_VECT_S astSingle[SV_CAMERA_NUM],
                                SV_MULTI_DST_VECT_S astMulti[SV_CAMERA_NUM]);

// --- projection (lut_project.cpp) ---
void ISV_PrepareCameraModel(const SV_CAMERA_PARAM_S* pstParam, ISV_CAMERA_MODEL_S* pstModel);
// Projects ground-frame point (x0, x1, 0) the way cv::fisheye::projectPoints does
// with the camera's distortion, bit for bit. Returns false for a point behind the camera
// (camera-frame z <= 0), which that camera cannot see.
bool ISV_ProjectExact(const ISV_CAMERA_MODEL_S* pstModel, float f32X0, float f32X1, float* pf32U,
                      float* pf32V);
// What the single-precision line kernels need of a run: the output columns of
// row s32Row seen by channel s32Ch's camera.
void ISV_PrepareSimdLine(const ISV_CAMERA_MODEL_S* pstModel, const SV_LUT_CONSULTS_S* pstConsults,
                         int s32Ch, int s32Row, ISV_SIMD_LINE_S* pstLine);
// Camera column (or row) of a projected coordinate: trunc(u + 0.5) when it lies
// in [0, s32Size), else -1.
inline int ISV_PixelOfCoord(float f32U, int s32Size)
{
    // trunc(u + 0.5) lies in [0, size) exactly when u + 0.5 lies in (-1, size);
    // comparing first also keeps NaN and huge values away from the int cast.
    const double f64T = static_cast<double>(f32U) + 0.5;
    if (!(f64T > -1.0) || !(f64T < s32Size))
        return -1;
    return static_cast<int>(f64T);
}
// --- undecided points (lut_refine.cpp) ---
// Camera column and row (both -1 when not seen or outside the picture) of
// ground-frame points (x0, x1, 0), exactly as ISV_ProjectExact and
// ISV_PixelOfCoord give them, for the points the single-precision kernels
// leave undecided.
void ISV_ProjectUndecided(const ISV_CAMERA_MODEL_S* pstModel, int s32Num, const float* pf32X0,
                          const float* pf32X1, int32_t* ps32Col, int32_t* ps32Row);
// Camera pixel of each ground point: pixel index row * w + col, or -1 when the
// camera does not see it. Also hands out col and row.
void ISV_ProjectGroundPoints(const ISV_CAMERA_MODEL_S* pstModel, const float* pf32X0,
                             const float* pf32X1, int s32Num, int32_t* ps32Col, int32_t* ps32Row);
// Camera pixels (col, row; -1 when not seen) of the output pixels
// [s32ColBegin, s32ColBegin + s32Num) of row s32Row, seen by channel s32Ch.
// pf32X0 and pf32X1 are scratch of s32Num floats.
void ISV_ProjectRun(const ISV_CAMERA_MODEL_S* pstModel, const SV_LUT_CONSULTS_S* pstConsults,
                    int s32Ch, int s32Row, int s32ColBegin, int s32Num, float* pf32X0,
                    float* pf32X1, int32_t* ps32Col, int32_t* ps32Row);
// Points of one camera whose pixels were left open, to be projected together:
// ISV_ProjectUndecided is fastest on many points at once. The lists keep
// their memory when cleared.
typedef struct {
    std::vector<float> vecX0, vecX1;
    std::vector<int32_t*> vecIndex; // where each point's pixel index goes
    std::vector<int32_t> vecCol, vecRow;
} ISV_UNDECIDED_S;
// Writes the pixel index (-1 when not seen) of every point in *pstList and
// empties it.
void ISV_ResolveUndecided(const ISV_CAMERA_MODEL_S* pstModel, ISV_UNDECIDED_S* pstList);

// The same as camera pixel indices row * w + col (-1 when not seen);
// ps32RowScratch: s32Num ints of scratch. With pstDefer, points whose pixel
// needs the double-precision projection may be added to it instead, their
// index written by ISV_ResolveUndecided later.
void ISV_ProjectRunToIndex(const ISV_CAMERA_MODEL_S* pstModel, const SV_LUT_CONSULTS_S* pstConsults,
                           int s32Ch, int s32Row, int s32ColBegin, int s32Num, float* pf32X0,
                           float* pf32X1, int32_t* ps32Index, int32_t* ps32RowScratch,
                           ISV_UNDECIDED_S* pstDefer = nullptr);

// The blend weights of an overlap pixel from whether each camera sees it:
// the seam's weight when both do, 32 for the only one that does.
inline void ISV_BlendWeights(const SV_MULTI_DST_VECT_S* pstVect,
                             const SV_LUT_CONSULTS_S* pstConsults, int s32Xd, float f32Y,
                             bool bSeenA, bool bSeenB, int* ps32WeightA, int* ps32WeightB)
{
    if (bSeenA) {
        *ps32WeightA = ISV_CalBlendWeight(&pstVect->stSeam, &pstVect->stEdge, pstVect->bRising,
                                          ISV_PixelWorldX(pstConsults, s32Xd), f32Y);
        *ps32WeightB = 32 - *ps32WeightA;
    } else {
        *ps32WeightA = 0;
        *ps32WeightB = 32;
    }
    if (!bSeenB) {
        *ps32WeightB = 0;
        if (bSeenA)
            *ps32WeightA = 32;
    }
}

// An overlap pixel's blend entry from both cameras' pixels (col < 0: not
// seen). False when neither camera sees it: such a pixel gets no entry. A
// camera that does not see it keeps the placeholder pixel (0, 0) with weight 0.
inline bool ISV_BlendPixel(const SV_MULTI_DST_VECT_S* pstVect, const SV_LUT_CONSULTS_S* pstConsults,
                           int s32Xd, float f32Y, int32_t* ps32ColA, int32_t* ps32RowA,
                           int32_t* ps32ColB, int32_t* ps32RowB, int* ps32WeightA, int* ps32WeightB)
{
    ISV_BlendWeights(pstVect, pstConsults, s32Xd, f32Y, *ps32ColA >= 0, *ps32ColB >= 0, ps32WeightA,
                     ps32WeightB);
    if (*ps32ColA < 0)
        *ps32ColA = *ps32RowA = 0;
    if (*ps32ColB < 0)
        *ps32ColB = *ps32RowB = 0;
    return !(*ps32ColA == 0 && *ps32RowA == 0 && *ps32ColB == 0 && *ps32RowB == 0);
}

// ISV_BlendPixel for camera pixel indices (row * w + col, -1 when not seen):
// the placeholder pixel (0, 0) is index 0.
inline bool ISV_BlendPixelIndex(const SV_MULTI_DST_VECT_S* pstVect,
                                const SV_LUT_CONSULTS_S* pstConsults, int s32Xd, float f32Y,
                                int32_t* ps32IndexA, int32_t* ps32IndexB, int* ps32WeightA,
                                int* ps32WeightB)
{
    ISV_BlendWeights(pstVect, pstConsults, s32Xd, f32Y, *ps32IndexA >= 0, *ps32IndexB >= 0,
                     ps32WeightA, ps32WeightB);
    *ps32IndexA = std::max(*ps32IndexA, 0);
    *ps32IndexB = std::max(*ps32IndexB, 0);
    return !(*ps32IndexA == 0 && *ps32IndexB == 0);
}

void ISV_ProjectSingleDstVect(const ISV_CAMERA_MODEL_S* pstModel,
                              const SV_LUT_CONSULTS_S* pstConsults, const SV_DST_VECT_S* pstVect,
                              SV_SINGLE_LUT_S* pstRecord);
void ISV_ProjectMultiDstVect(const ISV_CAMERA_MODEL_S* pstModelA,
                             const ISV_CAMERA_MODEL_S* pstModelB,
                             const SV_LUT_CONSULTS_S* pstConsults,
                             const SV_MULTI_DST_VECT_S* pstVect, SV_MULTI_LUT_S* pstRecord);

#endif // SV_LUT_INTERNAL_H
