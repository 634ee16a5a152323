// Pixels of the points the single-precision kernels leave undecided.
//
// Such a point's pixel must be the one ISV_ProjectExact gives, i.e. what
// OpenCV's double-precision fisheye projection rounds to. Calling it point by
// point costs a glibc atan() and a chain of dependent divisions each, and was
// an eighth of an update. Where the processor has AVX2, the kernels of
// sv/simd/refine_kernels.h take several points at a time through the same
// double-precision operations with a close arctangent and keep a pixel only
// when that cannot change it; the few they leave open (none of the 103,000
// undecided points of 24 updates over three synthetic captures) are projected
// here one by one.
#include <cmath>
#include <cstdint>

#include "lut/lut_internal.h"
#include "simd/cpu_path.h"
#include "simd/refine_kernels.h"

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

// atan(j / 8), j = 0..8: the kernels' arctangent reduces its argument to
// the nearest of these.
struct ISV_ATAN_TABLE_S {
    double af64Atan[9];
    ISV_ATAN_TABLE_S()
    {
        for (int j = 0; j <= 8; ++j)
            af64Atan[j] = std::atan(j / 8.0);
    }
};

} // namespace

void ISV_ProjectUndecided(const ISV_CAMERA_MODEL_S* pstModel, int s32Num, const float* pf32X0,
                          const float* pf32X1, int32_t* ps32Col, int32_t* ps32Row)
{
    static const ISV_ATAN_TABLE_S s_stTable;
    const ISV_CPU_PATH_E ePath = ISV_CpuPath();
    if (ePath >= ISV_CPU_PATH_AVX512)
        ISV_RefineAvx512(pstModel, s_stTable.af64Atan, s32Num, pf32X0, pf32X1, ps32Col, ps32Row);
    else if (ePath >= ISV_CPU_PATH_AVX2)
        ISV_RefineAvx2(pstModel, s_stTable.af64Atan, s32Num, pf32X0, pf32X1, ps32Col, ps32Row);
    for (int i = 0; i < s32Num; ++i) {
        if (ePath < ISV_CPU_PATH_AVX2 || ps32Col[i] == -2)
            ISV_RefineExactly(pstModel, pf32X0[i], pf32X1[i], &ps32Col[i], &ps32Row[i]);
    }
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
