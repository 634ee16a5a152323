// project_kernels.h - the single-precision projection kernels, one file per
// instruction set (project_baseline.cpp, project_avx2.cpp,
// project_avx512.cpp). Plain declarations and plain data only: each kernel
// file is compiled with its own instruction set, and must share no inline
// code with the rest of the program. Not for use outside sv/.
//
// A kernel projects ground points approximately and gives a point's camera
// pixel only when the approximation's error bound cannot change it; the
// others are marked for the exact projection (sv/lut/).
#ifndef SV_SIMD_PROJECT_KERNELS_H
#define SV_SIMD_PROJECT_KERNELS_H

#include <cstdint>

#include "lut/camera_model.h"

// Relative error bound of the approximate u - cx (what the kernels' float
// arithmetic and arctangent may be off by, tests/sv/simd checks it), plus an
// absolute part for the final rounding.
constexpr double kIsvApproxRelErr = 4e-6;
constexpr double kIsvApproxAbsErr = 1e-6;

// atan(t) / t on [0, 1] as a polynomial in t^2 (|error| < 2e-8), highest
// power first: the single-precision arctangent of every kernel.
constexpr float kIsvAtanPoly[9] = {0.0028662257f,  -0.0161657367f, 0.0429096138f,
                                   -0.0752896400f, 0.1065626393f,  -0.1420889944f,
                                   0.1999355085f,  -0.3333314528f, 1.0f};

// One run of output pixels (a row's columns) seen by one camera, with
// everything the line kernels need, prepared by ISV_PrepareSimdLine
// (sv/lut/lut_project.cpp).
typedef struct {
    // Camera-frame point of vehicle-frame x: P = A * x + B.
    float af32A[3];
    float af32B[3];
    // Bound of |P_float - P| for a point: f32KA * |x| + f32KB.
    float f32KA;
    float f32KB;
    // Bound of |d(u - cx) / dP| * |P| (and for v).
    float f32GradU;
    float f32GradV;
    // Vehicle-frame x of output column c: c * f32UnitX + f32OriginX.
    float f32UnitX;
    float f32OriginX;
    float f32Fx, f32Fy, f32Cx, f32Cy;
    float af32K[4];    // distortion k1..k4
    float af32KAbs[4]; // (2i + 3) |k_i|: bounds theta_d's derivative
    bool bDistorted;
    // The error bound of a coordinate: f32Rel * mag (f32RelFx * |x s| and
    // f32RelFy * |y s| without distortion) + what the point's own error moves
    // it by + base; a coordinate is sure closer than 0.5 - eps to its
    // nearest whole pixel. f32HalfLessBase*: 0.5 - base.
    float f32Rel;
    float f32RelFx;
    float f32RelFy;
    float f32HalfLessBaseX;
    float f32HalfLessBaseY;
    int32_t s32W; // camera picture
    int32_t s32H;
} ISV_SIMD_LINE_S;

// The line kernels: the pixels of output columns [s32ColBegin, s32ColBegin +
// s32Num) of the run, -1 (not seen or outside) or -2 (undecided) in both
// outputs. ps32Row == nullptr: ps32Col gets the pixel index row * w + col
// instead (-1 and -2 alike). Return how many groups (of eight points for
// AVX2, sixteen for AVX-512) may hold a -2; their first points go to
// ps32OpenGroups (room for (s32Num + 7) / 8).
int ISV_ProjectLineAvx2(const ISV_SIMD_LINE_S* pstLine, int s32ColBegin, int s32Num,
                        int32_t* ps32Col, int32_t* ps32Row, int32_t* ps32OpenGroups);
int ISV_ProjectLineAvx512(const ISV_SIMD_LINE_S* pstLine, int s32ColBegin, int s32Num,
                          int32_t* ps32Col, int32_t* ps32Row, int32_t* ps32OpenGroups);

// The positions of the -2 entries in the open groups of sixteen of
// ps32C[0, s32N), in order; returns how many.
int ISV_ListUndecidedAvx512(const int32_t* ps32C, int s32N, const int32_t* ps32OpenGroups,
                            int s32Open, int32_t* ps32Undecided);

// What a line kernel computes before rounding, for checking its error bound:
// the float camera-frame point and u, v of every column. Arrays of s32Num
// rounded up to 32.
typedef struct {
    float* pf32Px;
    float* pf32Py;
    float* pf32Pz;
    float* pf32U;
    float* pf32V;
} ISV_SIMD_PROBE_S;
void ISV_ProbeLineAvx2(const ISV_SIMD_LINE_S* pstLine, int s32ColBegin, int s32Num,
                       const ISV_SIMD_PROBE_S* pstProbe);
void ISV_ProbeLineAvx512(const ISV_SIMD_LINE_S* pstLine, int s32ColBegin, int s32Num,
                         const ISV_SIMD_PROBE_S* pstProbe);

// The build's own vector instructions (OpenCV's 128-bit universal
// intrinsics), for processors without AVX2: pixels of ground points (x0, x1)
// as above, four at a time with a double-precision camera transform; returns
// how many were done (a multiple of four, 0 without such instructions).
int ISV_ProjectPointsBaseline(const ISV_CAMERA_MODEL_S* pstModel, const float* pf32X0,
                              const float* pf32X1, int s32Num, int32_t* ps32Col, int32_t* ps32Row);

#endif // SV_SIMD_PROJECT_KERNELS_H
