// Pixels of the points the single-precision kernels leave undecided.
//
// Such a point's pixel must be the one ISV_ProjectExact gives, i.e. what
// OpenCV's double-precision fisheye projection rounds to. Calling it point by
// point costs a glibc atan() and a chain of dependent divisions each, and was
// an eighth of an update. Here eight points (four with AVX2) go at a time
// through the same double-precision operations, except that atan() is
// replaced by an approximation within 1e-13 relative; the pixel is kept when
// no value within a bound a thousand times that (1e-10 relative) rounds to
// another pixel. That leaves almost nothing to ISV_ProjectExact: none of the
// 103,000 undecided points of 24 updates over three synthetic captures.
//
// This file is compiled without contraction into fused multiply-adds, so that
// the operations shared with OpenCV round as they do there.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "simd/cpu_path.h"
#include "lut/lut_internal.h"

namespace {

void ISV_RefineExactly(const ISV_CAMERA_MODEL_S* pstModel, float f32X0, float f32X1,
                       int32_t* ps32Col, int32_t* ps32Row)
{
    int s32C = -1, s32R = -1;
    float f32U, f32V;
    if (ISV_ProjectExact(pstModel, f32X0, f32X1, &f32U, &f32V)) {
        s32C = ISV_PixelOfCoord(f32U, pstModel->s32W);
        s32R = ISV_PixelOfCoord(f32V, pstModel->s32H);
    }
    if (s32C < 0 || s32R < 0)
        s32C = s32R = -1;
    *ps32Col = s32C;
    *ps32Row = s32R;
}

} // namespace

#if defined(__GNUC__) && defined(__x86_64__)
#define ISV_HAVE_REFINE_LANES 1

namespace {

// The arctangent's reduction: t in [0, 1] is taken to d = (t - c) / (1 + t c)
// with c the nearest multiple of 1/8, so |d| <= 1/16, and
// atan(t) = atan(c) + atan(d).
struct ISV_ATAN_TABLE_S {
    double af64Atan[9]; // atan(j / 8), j = 0..8
    ISV_ATAN_TABLE_S()
    {
        for (int j = 0; j <= 8; ++j)
            af64Atan[j] = std::atan(j / 8.0);
    }
};

} // namespace

#pragma GCC push_options
#pragma GCC target("avx2")
namespace {
namespace ISV_RefineAvx2 {
const int kLanes = 4;
typedef double ISV_VD __attribute__((vector_size(32)));
typedef int64_t ISV_VL __attribute__((vector_size(32)));
typedef float ISV_VF __attribute__((vector_size(16)));
typedef int32_t ISV_VI __attribute__((vector_size(16)));
inline ISV_VD ISV_Sqrt(ISV_VD x)
{
    return _mm256_sqrt_pd(x);
}
#include "lut/lut_refine_lanes.inc"
} // namespace ISV_RefineAvx2
} // namespace
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f")
// GCC 12's AVX-512 headers start some intrinsics from an undefined vector,
// which it then reports as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
namespace {
namespace ISV_RefineAvx512 {
const int kLanes = 8;
typedef double ISV_VD __attribute__((vector_size(64)));
typedef int64_t ISV_VL __attribute__((vector_size(64)));
typedef float ISV_VF __attribute__((vector_size(32)));
typedef int32_t ISV_VI __attribute__((vector_size(32)));
inline ISV_VD ISV_Sqrt(ISV_VD x)
{
    return _mm512_sqrt_pd(x);
}
#include "lut/lut_refine_lanes.inc"
} // namespace ISV_RefineAvx512
} // namespace
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

#ifdef ISV_HAVE_REFINE_LANES
namespace {

// Runs the lane code over the points, kLanes at a time; the points it leaves
// open go through ISV_ProjectExact.
template <int kLanes, typename LANES>
void ISV_ProjectInLanes(const ISV_CAMERA_MODEL_S* pstModel, const ISV_ATAN_TABLE_S& stTable,
                        int s32Num, const float* pf32X0, const float* pf32X1, int32_t* ps32Col,
                        int32_t* ps32Row, LANES pfnLanes)
{
    for (int i = 0; i < s32Num; i += kLanes) {
        // The last points padded with the first one's.
        const int s32N = std::min(kLanes, s32Num - i);
        float af32X0[kLanes], af32X1[kLanes];
        int32_t as32C[kLanes], as32R[kLanes];
        for (int l = 0; l < kLanes; ++l) {
            af32X0[l] = pf32X0[l < s32N ? i + l : i];
            af32X1[l] = pf32X1[l < s32N ? i + l : i];
        }
        pfnLanes(pstModel, stTable, af32X0, af32X1, as32C, as32R);
        for (int l = 0; l < s32N; ++l) {
            if (as32C[l] == -2)
                ISV_RefineExactly(pstModel, af32X0[l], af32X1[l], &as32C[l], &as32R[l]);
            ps32Col[i + l] = as32C[l];
            ps32Row[i + l] = as32R[l];
        }
    }
}

} // namespace
#endif

void ISV_ProjectUndecided(const ISV_CAMERA_MODEL_S* pstModel, int s32Num, const float* pf32X0,
                          const float* pf32X1, int32_t* ps32Col, int32_t* ps32Row)
{
#ifdef ISV_HAVE_REFINE_LANES
    static const ISV_ATAN_TABLE_S s_stTable;
    if (ISV_CpuPath() >= ISV_CPU_PATH_AVX512) {
        ISV_ProjectInLanes<ISV_RefineAvx512::kLanes>(pstModel, s_stTable, s32Num, pf32X0, pf32X1,
                                                      ps32Col, ps32Row,
                                                      ISV_RefineAvx512::ISV_RefineLanes);
        return;
    }
    if (ISV_CpuPath() >= ISV_CPU_PATH_AVX2) {
        ISV_ProjectInLanes<ISV_RefineAvx2::kLanes>(pstModel, s_stTable, s32Num, pf32X0, pf32X1,
                                                    ps32Col, ps32Row,
                                                    ISV_RefineAvx2::ISV_RefineLanes);
        return;
    }
#endif
    for (int i = 0; i < s32Num; ++i)
        ISV_RefineExactly(pstModel, pf32X0[i], pf32X1[i], &ps32Col[i], &ps32Row[i]);
}

void ISV_ResolveUndecided(const ISV_CAMERA_MODEL_S* pstModel, ISV_UNDECIDED_S* pstList)
{
    const size_t uNum = pstList->vecIndex.size();
    pstList->vecCol.resize(uNum);
    pstList->vecRow.resize(uNum);
    ISV_ProjectUndecided(pstModel, static_cast<int>(uNum), pstList->vecX0.data(),
                         pstList->vecX1.data(), pstList->vecCol.data(), pstList->vecRow.data());
    for (size_t k = 0; k < uNum; ++k) {
        const int32_t s32C = pstList->vecCol[k];
        *pstList->vecIndex[k] = s32C < 0 ? -1 : pstList->vecRow[k] * pstModel->s32W + s32C;
    }
    pstList->vecX0.clear();
    pstList->vecX1.clear();
    pstList->vecIndex.clear();
}
