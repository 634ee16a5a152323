// refine_kernels.h - the double-precision refinement of the points the
// projection kernels leave undecided, one file per instruction set
// (refine_avx2.cpp, refine_avx512.cpp, both from refine_lanes.inc). Plain
// declarations and plain data only (see project_kernels.h). Not for use
// outside sv/.
//
// OpenCV's double-precision operations, several points at a time, except that
// atan() is replaced by a reduction to |d| <= 1/16 around the nearest multiple
// of 1/8 and a series to d^9 (within 1e-13 relative); a pixel is kept when
// every value within 1e-10 relative rounds to it.
#ifndef SV_SIMD_REFINE_KERNELS_H
#define SV_SIMD_REFINE_KERNELS_H

#include <cstdint>

#include "lut/camera_model.h"

// Camera column and row of ground points (x0, x1, 0) as ISV_ProjectExact and
// ISV_PixelOfCoord give them (both -1 when not seen or outside the picture),
// or -2 in both where the approximation leaves them open.
// pf64AtanTable: atan(j / 8) for j = 0..8.
void ISV_RefineAvx2(const ISV_CAMERA_MODEL_S* pstModel, const double* pf64AtanTable, int s32Num,
                    const float* pf32X0, const float* pf32X1, int32_t* ps32Col, int32_t* ps32Row);
void ISV_RefineAvx512(const ISV_CAMERA_MODEL_S* pstModel, const double* pf64AtanTable, int s32Num,
                      const float* pf32X0, const float* pf32X1, int32_t* ps32Col, int32_t* ps32Row);

#endif // SV_SIMD_REFINE_KERNELS_H
