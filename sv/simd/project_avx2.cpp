// The projection's line kernel with AVX2 and FMA, eight points at a time (see project_kernels.h);
// this file alone is compiled with that instruction set.
#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "simd/project_kernels.h"

namespace {

// A coordinate's approximate pixel: floor(u + 0.5) and whether every value
// within the error bound rounds to the same pixel.
struct ISV_APPROX_PIXEL_S {
    __m256i k;   // floor(u + 0.5)
    __m256 sure; // the bound leaves no doubt about the pixel
};

// limit: 0.5 - eps, eps the bound of u's error. The nearest whole pixel is
// floor(u + 0.5) (ties are never sure), and the distance to it exact.
inline ISV_APPROX_PIXEL_S ISV_ApproxPixelAvx2(__m256 u, __m256 limit)
{
    const __m256 r = _mm256_round_ps(u, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 dist =
        _mm256_and_ps(_mm256_sub_ps(u, r), _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return {_mm256_cvttps_epi32(r), _mm256_cmp_ps(dist, limit, _CMP_LT_OQ)};
}

// Lanes whose pixel k lies in [0, s32Size).
inline __m256i ISV_InsideAvx2(__m256i k, int s32Size)
{
    return _mm256_and_si256(_mm256_cmpgt_epi32(k, _mm256_set1_epi32(-1)),
                            _mm256_cmpgt_epi32(_mm256_set1_epi32(s32Size), k));
}

// The pixel of an approximate coordinate: -1 when outside the picture or not
// seen, -2 when undecided.
inline __m256i ISV_PixelOfApproxAvx2(const ISV_APPROX_PIXEL_S& stPix, int s32Size, __m256 seen)
{
    // trunc(t) for t > -1: floor -1 is pixel 0.
    const __m256i k = stPix.k;
    const __m256i minusOne = _mm256_set1_epi32(-1);
    __m256i pix = _mm256_max_epi32(k, _mm256_setzero_si256());
    const __m256i reject = _mm256_or_si256(_mm256_cmpgt_epi32(minusOne, k),
                                           _mm256_cmpgt_epi32(k, _mm256_set1_epi32(s32Size - 1)));
    pix = _mm256_blendv_epi8(pix, minusOne, reject);
    pix = _mm256_blendv_epi8(_mm256_set1_epi32(-2), pix, _mm256_castps_si256(stPix.sure));
    return _mm256_blendv_epi8(minusOne, pix, _mm256_castps_si256(seen));
}

// The approximation eight points at a time, with the camera transform in
// single precision and the ground points made from the columns. A point whose
// visibility (z > 0) or pixel the error bounds leave open is marked -2 in both
// outputs; an unseen one -1 in both. kIndex: ps32Col gets the pixel index
// row * w + col instead (-1 and -2 alike) and ps32Row is not used. kProbe:
// only the probe's arrays are written.
template <bool kDistorted, bool kIndex, bool kProbe>
int ISV_ProjectLine(const ISV_SIMD_LINE_S* pstLine, int s32ColBegin, int s32Num, int32_t* ps32Col,
                    int32_t* ps32Row, int32_t* ps32OpenGroups, const ISV_SIMD_PROBE_S* pstProbe)
{
    const __m256 ax = _mm256_set1_ps(pstLine->af32A[0]), ay = _mm256_set1_ps(pstLine->af32A[1]),
                 az = _mm256_set1_ps(pstLine->af32A[2]);
    const __m256 bx = _mm256_set1_ps(pstLine->af32B[0]), by = _mm256_set1_ps(pstLine->af32B[1]),
                 bz = _mm256_set1_ps(pstLine->af32B[2]);
    const __m256 ka = _mm256_set1_ps(pstLine->f32KA), kb = _mm256_set1_ps(pstLine->f32KB);
    const __m256 gradU = _mm256_set1_ps(pstLine->f32GradU),
                 gradV = _mm256_set1_ps(pstLine->f32GradV);
    const __m256 unitX = _mm256_set1_ps(pstLine->f32UnitX);
    const __m256 originX = _mm256_set1_ps(pstLine->f32OriginX);
    const __m256 fx = _mm256_set1_ps(pstLine->f32Fx);
    const __m256 fy = _mm256_set1_ps(pstLine->f32Fy);
    const __m256 cx = _mm256_set1_ps(pstLine->f32Cx);
    const __m256 cy = _mm256_set1_ps(pstLine->f32Cy);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const ISV_SIMD_LINE_S& stBound = *pstLine;
    const __m256 relErr = _mm256_set1_ps(stBound.f32Rel);
    const __m256 relErrFx = _mm256_set1_ps(stBound.f32RelFx);
    const __m256 relErrFy = _mm256_set1_ps(stBound.f32RelFy);
    const __m256 halfLessBaseX = _mm256_set1_ps(stBound.f32HalfLessBaseX);
    const __m256 halfLessBaseY = _mm256_set1_ps(stBound.f32HalfLessBaseY);
    const __m256 halfPi = _mm256_set1_ps(1.5707963267948966f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 maxRelErr = _mm256_set1_ps(1e-3f);
    __m256 dk[4], dkAbs[4];
    for (int k = 0; k < 4; ++k) {
        dk[k] = _mm256_set1_ps(pstLine->af32K[k]);
        dkAbs[k] = _mm256_set1_ps(pstLine->af32KAbs[k]);
    }
    // The output columns as floats (exact below 2^24), advanced step by step.
    __m256 colF = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(s32ColBegin)),
                                _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 eight = _mm256_set1_ps(8.0f);
    const __m256i minusOne = _mm256_set1_epi32(-1), minusTwo = _mm256_set1_epi32(-2);
    const __m256i width = _mm256_set1_epi32(pstLine->s32W);
    int s32OpenGroups = 0;

    // Two vectors per step with their operations interleaved, as in the
    // AVX-512 kernel; a run's last eight points or fewer take a one-vector step.
    auto step = [&](auto ways, int i0) __attribute__((always_inline))
    {
        constexpr int kWays = decltype(ways)::value;
        __m256 xv[kWays], px[kWays], py[kWays], pz[kWays], err[kWays], rho[kWays], hi[kWays];
        __m256 t[kWays], t2[kWays], p[kWays], at[kWays], theta[kWays];
        __m256 u[kWays], v[kWays], magX[kWays], magY[kWays], invRho[kWays], invHi[kWays];
        for (int n = 0; n < kWays; ++n) {
            // The vehicle-frame x exactly as ISV_PixelWorldX rounds it: the
            // product is kept apart so that it is not fused with the sum.
            __m256 prod = _mm256_mul_ps(colF, unitX);
            __asm__("" : "+x"(prod));
            xv[n] = _mm256_add_ps(prod, originX);
            colF = _mm256_add_ps(colF, eight);
        }
        for (int n = 0; n < kWays; ++n) {
            px[n] = _mm256_fmadd_ps(ax, xv[n], bx);
            py[n] = _mm256_fmadd_ps(ay, xv[n], by);
            pz[n] = _mm256_fmadd_ps(az, xv[n], bz);
            err[n] = _mm256_fmadd_ps(ka, _mm256_and_ps(xv[n], absMask), kb);
        }
        for (int n = 0; n < kWays; ++n)
            rho[n] = _mm256_sqrt_ps(_mm256_fmadd_ps(px[n], px[n], _mm256_mul_ps(py[n], py[n])));
        for (int n = 0; n < kWays; ++n) {
            hi[n] = _mm256_max_ps(rho[n], pz[n]);
            // One division gives both 1 / hi and 1 / rho: inv = 1 / (rho * hi).
            const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(rho[n], hi[n]));
            t[n] = _mm256_mul_ps(_mm256_mul_ps(_mm256_min_ps(rho[n], pz[n]), rho[n]), inv);
            invRho[n] = _mm256_mul_ps(hi[n], inv);
            invHi[n] = _mm256_mul_ps(rho[n], inv);
            t2[n] = _mm256_mul_ps(t[n], t[n]);
            p[n] = _mm256_set1_ps(kIsvAtanPoly[0]);
        }
        for (int k = 1; k < 9; ++k) {
            for (int n = 0; n < kWays; ++n)
                p[n] = _mm256_fmadd_ps(p[n], t2[n], _mm256_set1_ps(kIsvAtanPoly[k]));
        }
        for (int n = 0; n < kWays; ++n) {
            at[n] = _mm256_mul_ps(t[n], p[n]);
            theta[n] = _mm256_blendv_ps(at[n], _mm256_sub_ps(halfPi, at[n]),
                                        _mm256_cmp_ps(rho[n], pz[n], _CMP_GT_OQ));
        }
        if (kDistorted) {
            __m256 th2[kWays], q[kWays], dq[kWays];
            for (int n = 0; n < kWays; ++n) {
                th2[n] = _mm256_mul_ps(theta[n], theta[n]);
                q[n] = dk[3];
                dq[n] = dkAbs[3];
            }
            for (int k = 2; k >= 0; --k) {
                for (int n = 0; n < kWays; ++n) {
                    q[n] = _mm256_fmadd_ps(q[n], th2[n], dk[k]);
                    dq[n] = _mm256_fmadd_ps(dq[n], th2[n], dkAbs[k]);
                }
            }
            for (int n = 0; n < kWays; ++n) {
                q[n] = _mm256_fmadd_ps(q[n], th2[n], _mm256_set1_ps(1.0f));
                dq[n] = _mm256_fmadd_ps(dq[n], th2[n], _mm256_set1_ps(1.0f));
                const __m256 scale = _mm256_mul_ps(_mm256_mul_ps(theta[n], q[n]), invRho[n]);
                const __m256 magScale = _mm256_mul_ps(_mm256_mul_ps(theta[n], dq[n]), invRho[n]);
                const __m256 qx = _mm256_mul_ps(px[n], fx), qy = _mm256_mul_ps(py[n], fy);
                u[n] = _mm256_fmadd_ps(qx, scale, cx);
                v[n] = _mm256_fmadd_ps(qy, scale, cy);
                magX[n] = _mm256_and_ps(_mm256_mul_ps(qx, magScale), absMask);
                magY[n] = _mm256_and_ps(_mm256_mul_ps(qy, magScale), absMask);
            }
        } else {
            for (int n = 0; n < kWays; ++n) {
                const __m256 scale = _mm256_mul_ps(theta[n], invRho[n]);
                const __m256 sx = _mm256_mul_ps(px[n], scale), sy = _mm256_mul_ps(py[n], scale);
                u[n] = _mm256_fmadd_ps(sx, fx, cx);
                v[n] = _mm256_fmadd_ps(sy, fy, cy);
                magX[n] = _mm256_and_ps(sx, absMask);
                magY[n] = _mm256_and_ps(sy, absMask);
            }
        }
        if (kProbe) {
            for (int n = 0; n < kWays; ++n) {
                const int i = i0 + 8 * n;
                _mm256_storeu_ps(pstProbe->pf32Px + i, px[n]);
                _mm256_storeu_ps(pstProbe->pf32Py + i, py[n]);
                _mm256_storeu_ps(pstProbe->pf32Pz + i, pz[n]);
                _mm256_storeu_ps(pstProbe->pf32U + i, u[n]);
                _mm256_storeu_ps(pstProbe->pf32V + i, v[n]);
            }
            return;
        }
        for (int n = 0; n < kWays; ++n) {
            const int i = i0 + 8 * n;
            if (i >= s32Num)
                break;
            // Visible for sure, hidden for sure (below), or left to the exact path.
            const __m256 seen = _mm256_cmp_ps(pz[n], err[n], _CMP_GT_OQ);
            // What the point's own error moves u and v by; a point whose error is
            // not small against its distance is left to the exact path.
            const __m256 errRel = _mm256_mul_ps(err[n], invHi[n]);
            const __m256 small = _mm256_cmp_ps(errRel, maxRelErr, _CMP_LT_OQ);
            const ISV_APPROX_PIXEL_S stU = ISV_ApproxPixelAvx2(
                u[n], _mm256_fnmadd_ps(magX[n], kDistorted ? relErr : relErrFx,
                                       _mm256_fnmadd_ps(gradU, errRel, halfLessBaseX)));
            const ISV_APPROX_PIXEL_S stV = ISV_ApproxPixelAvx2(
                v[n], _mm256_fnmadd_ps(magY[n], kDistorted ? relErr : relErrFy,
                                       _mm256_fnmadd_ps(gradV, errRel, halfLessBaseY)));
            // Nearly every vector is seen, decided and inside the picture in all
            // its lanes: its pixels are final as they stand.
            const __m256i fast = _mm256_and_si256(
                _mm256_and_si256(
                    _mm256_castps_si256(_mm256_and_ps(_mm256_and_ps(seen, small),
                                                      _mm256_and_ps(stU.sure, stV.sure))),
                    ISV_InsideAvx2(stU.k, pstLine->s32W)),
                ISV_InsideAvx2(stV.k, pstLine->s32H));
            __m256i c, r;
            if (_mm256_movemask_epi8(fast) == -1) {
                c = stU.k;
                r = stV.k;
            } else {
                const __m256i colPix = ISV_PixelOfApproxAvx2(stU, pstLine->s32W, seen);
                const __m256i rowPix = ISV_PixelOfApproxAvx2(stV, pstLine->s32H, seen);
                // Unseen in either coordinate: unseen (whatever the other says).
                const __m256i out = _mm256_or_si256(_mm256_cmpeq_epi32(colPix, minusOne),
                                                    _mm256_cmpeq_epi32(rowPix, minusOne));
                const __m256i undecided = _mm256_or_si256(_mm256_cmpeq_epi32(colPix, minusTwo),
                                                          _mm256_cmpeq_epi32(rowPix, minusTwo));
                // Hidden for sure: unseen. Seen for sure with a small error: the
                // pixels unless either coordinate is out. Anything else: exact path.
                const __m256i sure = _mm256_castps_si256(_mm256_and_ps(seen, small));
                c = _mm256_blendv_epi8(colPix, minusOne, out);
                r = _mm256_blendv_epi8(rowPix, minusOne, out);
                const __m256i open = _mm256_andnot_si256(out, undecided);
                c = _mm256_blendv_epi8(c, minusTwo, open);
                r = _mm256_blendv_epi8(r, minusTwo, open);
                c = _mm256_blendv_epi8(minusTwo, c, sure);
                r = _mm256_blendv_epi8(minusTwo, r, sure);
                const __m256i hid = _mm256_castps_si256(
                    _mm256_cmp_ps(pz[n], _mm256_sub_ps(zero, err[n]), _CMP_LE_OQ));
                c = _mm256_blendv_epi8(c, minusOne, hid);
                r = _mm256_blendv_epi8(r, minusOne, hid);
                // (A lane past the run's end only costs a needless look.)
                if (!_mm256_testz_si256(_mm256_cmpeq_epi32(c, minusTwo), minusOne))
                    ps32OpenGroups[s32OpenGroups++] = i;
            }
            if (kIndex) {
                // Both are -1, both -2, or both a pixel.
                const __m256i idx = _mm256_add_epi32(_mm256_mullo_epi32(r, width), c);
                c = _mm256_blendv_epi8(idx, c, _mm256_cmpgt_epi32(_mm256_setzero_si256(), c));
            }
            if (i + 8 <= s32Num) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(ps32Col + i), c);
                if (!kIndex)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ps32Row + i), r);
            } else {
                // The run's last few pixels: computed as a whole vector, kept in part.
                alignas(32) int32_t as32C[8], as32R[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(as32C), c);
                _mm256_store_si256(reinterpret_cast<__m256i*>(as32R), r);
                for (int k = 0; i + k < s32Num; ++k) {
                    ps32Col[i + k] = as32C[k];
                    if (!kIndex)
                        ps32Row[i + k] = as32R[k];
                }
            }
        }
    };
    int i0 = 0;
    for (; i0 + 8 < s32Num; i0 += 16)
        step(std::integral_constant<int, 2>(), i0);
    if (i0 < s32Num)
        step(std::integral_constant<int, 1>(), i0);
    return s32OpenGroups;
}

int ISV_ProjectLineDispatch(const ISV_SIMD_LINE_S* pstLine, int s32ColBegin, int s32Num,
                            int32_t* ps32Col, int32_t* ps32Row, int32_t* ps32OpenGroups)
{
    if (ps32Row == nullptr)
        return pstLine->bDistorted
                   ? ISV_ProjectLine<true, true, false>(pstLine, s32ColBegin, s32Num, ps32Col,
                                                        ps32Row, ps32OpenGroups, nullptr)
                   : ISV_ProjectLine<false, true, false>(pstLine, s32ColBegin, s32Num, ps32Col,
                                                         ps32Row, ps32OpenGroups, nullptr);
    return pstLine->bDistorted
               ? ISV_ProjectLine<true, false, false>(pstLine, s32ColBegin, s32Num, ps32Col, ps32Row,
                                                     ps32OpenGroups, nullptr)
               : ISV_ProjectLine<false, false, false>(pstLine, s32ColBegin, s32Num, ps32Col,
                                                      ps32Row, ps32OpenGroups, nullptr);
}

void ISV_ProbeLineDispatch(const ISV_SIMD_LINE_S* pstLine, int s32ColBegin, int s32Num,
                           const ISV_SIMD_PROBE_S* pstProbe)
{
    if (pstLine->bDistorted)
        ISV_ProjectLine<true, true, true>(pstLine, s32ColBegin, s32Num, nullptr, nullptr, nullptr,
                                          pstProbe);
    else
        ISV_ProjectLine<false, true, true>(pstLine, s32ColBegin, s32Num, nullptr, nullptr, nullptr,
                                           pstProbe);
}

} // namespace

int ISV_ProjectLineAvx2(const ISV_SIMD_LINE_S* pstLine, int s32ColBegin, int s32Num,
                        int32_t* ps32Col, int32_t* ps32Row, int32_t* ps32OpenGroups)
{
    return ISV_ProjectLineDispatch(pstLine, s32ColBegin, s32Num, ps32Col, ps32Row, ps32OpenGroups);
}

void ISV_ProbeLineAvx2(const ISV_SIMD_LINE_S* pstLine, int s32ColBegin, int s32Num,
                       const ISV_SIMD_PROBE_S* pstProbe)
{
    ISV_ProbeLineDispatch(pstLine, s32ColBegin, s32Num, pstProbe);
}
