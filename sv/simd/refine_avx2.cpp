// The refinement four points at a time with AVX2 (see refine_kernels.h).
#include <immintrin.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "simd/refine_kernels.h"

namespace {

// Supplies the lane count, vector types and square root for the code of refine_lanes.inc, then
// exposes the result as one plain function.
const int kLanes = 4;
typedef double ISV_VD __attribute__((vector_size(32)));
typedef int64_t ISV_VL __attribute__((vector_size(32)));
// Sixteen bytes, not 32, so floats and 32-bit integers also come four to a vector: 16 / 4 = 32 /
// 8.
typedef float ISV_VF __attribute__((vector_size(16)));
typedef int32_t ISV_VI __attribute__((vector_size(16)));

inline ISV_VD ISV_Sqrt(ISV_VD x)
{
    return _mm256_sqrt_pd(x);
}

#include "simd/refine_lanes.inc"

} // namespace

void ISV_RefineAvx2(const ISV_CAMERA_MODEL_S* pstModel, const double* pf64AtanTable, int s32Num,
                    const float* pf32X0, const float* pf32X1, int32_t* ps32Col, int32_t* ps32Row)
{
    ISV_RefineInLanes(pstModel, pf64AtanTable, s32Num, pf32X0, pf32X1, ps32Col, ps32Row);
}
