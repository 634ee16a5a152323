// The projection's line kernel with AVX-512 F and BW, sixteen points at a time (see
// project_kernels.h); this file alone is compiled with that instruction set.
#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "simd/project_kernels.h"

namespace {

// The AVX2 kernel's operations and bounds per point, with masks in place of
// blends. Open groups are of sixteen points.
template <bool kDistorted, bool kIndex, bool kProbe>
int ISV_ProjectLine(const ISV_SIMD_LINE_S* pstLine, int s32ColBegin, int s32Num, int32_t* ps32Col,
                    int32_t* ps32Row, int32_t* ps32OpenGroups, const ISV_SIMD_PROBE_S* pstProbe)
{
    // Along one output line only x varies, so each camera-frame coordinate is a straight line in
    // x, A * x + B, and all else here is constant for the call.
    const __m512 ax = _mm512_set1_ps(pstLine->af32A[0]), ay = _mm512_set1_ps(pstLine->af32A[1]),
                 az = _mm512_set1_ps(pstLine->af32A[2]);
    const __m512 bx = _mm512_set1_ps(pstLine->af32B[0]), by = _mm512_set1_ps(pstLine->af32B[1]),
                 bz = _mm512_set1_ps(pstLine->af32B[2]);
    // The absolute error bound of a camera-frame coordinate is ka * |x| + kb, so it grows with the
    // distance from the vehicle's origin.
    const __m512 ka = _mm512_set1_ps(pstLine->f32KA), kb = _mm512_set1_ps(pstLine->f32KB);
    const __m512 gradU = _mm512_set1_ps(pstLine->f32GradU),
                 gradV = _mm512_set1_ps(pstLine->f32GradV);
    const __m512 unitX = _mm512_set1_ps(pstLine->f32UnitX);
    const __m512 originX = _mm512_set1_ps(pstLine->f32OriginX);
    const float f32Cx = pstLine->f32Cx;
    const float f32Cy = pstLine->f32Cy;
    const __m512 fx = _mm512_set1_ps(pstLine->f32Fx);
    const __m512 fy = _mm512_set1_ps(pstLine->f32Fy);
    const __m512 cx = _mm512_set1_ps(f32Cx), cy = _mm512_set1_ps(f32Cy);
    const ISV_SIMD_LINE_S& stBound = *pstLine;
    // The distorted path measures its magnitudes in pixels and takes f32Rel; the undistorted one
    // leaves the focal length out of them and takes f32RelFx and f32RelFy instead.
    const __m512 relErr = _mm512_set1_ps(stBound.f32Rel);
    const __m512 relErrFx = _mm512_set1_ps(stBound.f32RelFx);
    const __m512 relErrFy = _mm512_set1_ps(stBound.f32RelFy);
    // Half a pixel less the constant part of the error: the budget from which each point's own
    // error terms are subtracted below.
    const __m512 halfLessBaseX = _mm512_set1_ps(stBound.f32HalfLessBaseX);
    const __m512 halfLessBaseY = _mm512_set1_ps(stBound.f32HalfLessBaseY);
    const __m512 halfPi = _mm512_set1_ps(1.5707963267948966f);
    const __m512 one = _mm512_set1_ps(1.0f);
    // At or above this relative error a point is never decided as a pixel, however far it lies
    // from a pixel border.
    const __m512 maxRelErr = _mm512_set1_ps(1e-3f);
    __m512 dk[4], dkAbs[4];
    for (int k = 0; k < 4; ++k) {
        dk[k] = _mm512_set1_ps(pstLine->af32K[k]);
        dkAbs[k] = _mm512_set1_ps(pstLine->af32KAbs[k]);
    }
    // The output columns as floats (exact below 2^24), advanced step by step.
    __m512 colF =
        _mm512_add_ps(_mm512_set1_ps(static_cast<float>(s32ColBegin)),
                      _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m512 sixteen = _mm512_set1_ps(16.0f);
    const __m512i minusOne = _mm512_set1_epi32(-1), minusTwo = _mm512_set1_epi32(-2);
    const __m512i zeroI = _mm512_setzero_si512();
    const __m512i width = _mm512_set1_epi32(pstLine->s32W);
    const __m512i height = _mm512_set1_epi32(pstLine->s32H);
    const __m512 widthF = _mm512_set1_ps(static_cast<float>(pstLine->s32W));
    const __m512i widthBits = _mm512_castps_si512(widthF);
    const __m512i heightBits =
        _mm512_castps_si512(_mm512_set1_ps(static_cast<float>(pstLine->s32H)));
    // The largest index is w * h - 1, so 4096 x 4096 (exactly 2^24) still qualifies with 16777215.
    // The product is taken in 64 bits so that it cannot overflow before the test.
    const bool bFloatIndex = static_cast<int64_t>(pstLine->s32W) * pstLine->s32H <= (1 << 24);
    int s32OpenGroups = 0;

    // Two vectors per step, their operations interleaved: the chain of one
    // vector (square root, two divisions, the polynomial) is long, and the
    // second one's work fills its waits. A run's last sixteen points or fewer
    // take a step of one vector.
    auto step = [&](auto ways, int i0) __attribute__((always_inline))
    {
        // The count comes from the argument's type, not its value, so it is a compile-time
        // constant that can size the arrays and let the short loops unroll.
        constexpr int kWays = decltype(ways)::value;
        __m512 xv[kWays], px[kWays], py[kWays], pz[kWays], err[kWays], rho[kWays], hi[kWays];
        __m512 t[kWays], t2[kWays], p[kWays], at[kWays], theta[kWays];
        __m512 u[kWays], v[kWays], magX[kWays], magY[kWays], errRel[kWays];
        for (int n = 0; n < kWays; ++n) {
            // The vehicle-frame x exactly as ISV_PixelWorldX rounds it.
            __m512 prod = _mm512_mul_ps(colF, unitX);
            // The empty asm makes the product opaque to the compiler. Otherwise it could fuse the
            // multiply with the add below, which rounds once instead of twice and could give
            // another x in the last bit.
            __asm__("" : "+v"(prod));
            xv[n] = _mm512_add_ps(prod, originX);
            // Shared state: colF moves on by sixteen columns per vector and is not derived from
            // i0, so the steps must run from left to right, with no block skipped or repeated.
            colF = _mm512_add_ps(colF, sixteen);
        }
        for (int n = 0; n < kWays; ++n)
            px[n] = _mm512_fmadd_ps(ax, xv[n], bx);
        for (int n = 0; n < kWays; ++n)
            py[n] = _mm512_fmadd_ps(ay, xv[n], by);
        for (int n = 0; n < kWays; ++n)
            pz[n] = _mm512_fmadd_ps(az, xv[n], bz);
        // The fused operations may round differently from the exact path; this bound is what pays
        // for that when a point is judged.
        for (int n = 0; n < kWays; ++n)
            err[n] = _mm512_fmadd_ps(ka, _mm512_abs_ps(xv[n]), kb);
        for (int n = 0; n < kWays; ++n)
            rho[n] = _mm512_sqrt_ps(_mm512_fmadd_ps(px[n], px[n], _mm512_mul_ps(py[n], py[n])));
        for (int n = 0; n < kWays; ++n)
            hi[n] = _mm512_max_ps(rho[n], pz[n]);
        // One division gives both 1 / hi and 1 / rho: inv = 1 / (rho * hi).
        __m512 invRho[kWays], invHi[kWays];
        for (int n = 0; n < kWays; ++n) {
            // With rho = 3 and pz = 4, inv = 1/12, t = 3 * 3 / 12 = 0.75, 1 / rho = 4/12 and 1 /
            // hi = 3/12. On the optical axis rho is 0, inv is infinite and t and 1 / hi become
            // NaN; the ordered compares below then all fail, so a visible point there goes to the
            // exact path.
            const __m512 inv = _mm512_div_ps(one, _mm512_mul_ps(rho[n], hi[n]));
            t[n] = _mm512_mul_ps(_mm512_mul_ps(_mm512_min_ps(rho[n], pz[n]), rho[n]), inv);
            invRho[n] = _mm512_mul_ps(hi[n], inv);
            invHi[n] = _mm512_mul_ps(rho[n], inv);
        }
        for (int n = 0; n < kWays; ++n)
            t2[n] = _mm512_mul_ps(t[n], t[n]);
        for (int n = 0; n < kWays; ++n)
            p[n] = _mm512_set1_ps(kIsvAtanPoly[0]);
        // Horner's scheme in t squared, highest coefficient first; the last factor t makes the
        // polynomial odd, as the arctangent is.
        for (int k = 1; k < 9; ++k) {
            for (int n = 0; n < kWays; ++n)
                p[n] = _mm512_fmadd_ps(p[n], t2[n], _mm512_set1_ps(kIsvAtanPoly[k]));
        }
        for (int n = 0; n < kWays; ++n)
            at[n] = _mm512_mul_ps(t[n], p[n]);
        // t is the smaller of rho and pz over the larger, which keeps it within the polynomial's
        // range for points in front. Where rho is the larger, the angle is the complement: rho =
        // 4, pz = 3 gives t = 0.75, at = 0.6435 and theta = 1.5708 - 0.6435 = 0.9273, the
        // arctangent of 4/3.
        for (int n = 0; n < kWays; ++n)
            theta[n] = _mm512_mask_sub_ps(at[n], _mm512_cmp_ps_mask(rho[n], pz[n], _CMP_GT_OQ),
                                          halfPi, at[n]);
        if (kDistorted) {
            __m512 th2[kWays], q[kWays], dq[kWays], scale[kWays], magScale[kWays];
            for (int n = 0; n < kWays; ++n) {
                th2[n] = _mm512_mul_ps(theta[n], theta[n]);
                q[n] = dk[3];
                dq[n] = dkAbs[3];
            }
            // q and dq run through the same scheme in theta squared: q with the signed
            // coefficients gives the distorted angle theta * q, dq with those of af32KAbs gives
            // the magnitude that the relative error applies to.
            for (int k = 2; k >= 0; --k) {
                for (int n = 0; n < kWays; ++n) {
                    q[n] = _mm512_fmadd_ps(q[n], th2[n], dk[k]);
                    dq[n] = _mm512_fmadd_ps(dq[n], th2[n], dkAbs[k]);
                }
            }
            for (int n = 0; n < kWays; ++n) {
                q[n] = _mm512_fmadd_ps(q[n], th2[n], one);
                dq[n] = _mm512_fmadd_ps(dq[n], th2[n], one);
            }
            for (int n = 0; n < kWays; ++n) {
                scale[n] = _mm512_mul_ps(_mm512_mul_ps(theta[n], q[n]), invRho[n]);
                magScale[n] = _mm512_mul_ps(_mm512_mul_ps(theta[n], dq[n]), invRho[n]);
            }
            for (int n = 0; n < kWays; ++n) {
                const __m512 qx = _mm512_mul_ps(px[n], fx), qy = _mm512_mul_ps(py[n], fy);
                u[n] = _mm512_fmadd_ps(qx, scale[n], cx);
                v[n] = _mm512_fmadd_ps(qy, scale[n], cy);
                // Already in pixels, since qx holds the focal length.
                magX[n] = _mm512_abs_ps(_mm512_mul_ps(qx, magScale[n]));
                magY[n] = _mm512_abs_ps(_mm512_mul_ps(qy, magScale[n]));
            }
        } else {
            __m512 scale[kWays];
            for (int n = 0; n < kWays; ++n)
                scale[n] = _mm512_mul_ps(theta[n], invRho[n]);
            for (int n = 0; n < kWays; ++n) {
                const __m512 sx = _mm512_mul_ps(px[n], scale[n]);
                const __m512 sy = _mm512_mul_ps(py[n], scale[n]);
                u[n] = _mm512_fmadd_ps(sx, fx, cx);
                v[n] = _mm512_fmadd_ps(sy, fy, cy);
                // Without the focal length, which is why the limits below use relErrFx and
                // relErrFy in this case.
                magX[n] = _mm512_abs_ps(sx);
                magY[n] = _mm512_abs_ps(sy);
            }
        }
        if (kProbe) {
            for (int n = 0; n < kWays; ++n) {
                // The probe stores whole vectors without a mask, so its arrays need room for
                // s32Num rounded up to a multiple of sixteen: 20 points write 32 floats.
                const int i = i0 + 16 * n;
                _mm512_storeu_ps(pstProbe->pf32Px + i, px[n]);
                _mm512_storeu_ps(pstProbe->pf32Py + i, py[n]);
                _mm512_storeu_ps(pstProbe->pf32Pz + i, pz[n]);
                _mm512_storeu_ps(pstProbe->pf32U + i, u[n]);
                _mm512_storeu_ps(pstProbe->pf32V + i, v[n]);
            }
            // Leaves before any result is stored, so the probe instances never touch the output
            // pointers, which are null for them.
            return;
        }
        // 1 / hi from the division above errs by a few units in the last
        // place, far within the 2^-11 the bound allows.
        for (int n = 0; n < kWays; ++n)
            errRel[n] = _mm512_mul_ps(err[n], invHi[n]);

        for (int n = 0; n < kWays; ++n) {
            const int i = i0 + 16 * n;
            if (i >= s32Num)
                break;
            // In front of the camera even if z is too large by its whole error. A NaN compares
            // false and counts as not seen.
            const __mmask16 seen = _mm512_cmp_ps_mask(pz[n], err[n], _CMP_GT_OQ);
            // Per coordinate, sure when every value within the bound rounds to
            // the same pixel: 0.5 - eps, eps the bound of its error.
            const __m512 limitU =
                _mm512_fnmadd_ps(magX[n], kDistorted ? relErr : relErrFx,
                                 _mm512_fnmadd_ps(gradU, errRel[n], halfLessBaseX));
            // For example, a budget of 0.49 less 500 * 0.00001 for the position and 0.005 for the
            // relative error leaves 0.48: a coordinate of 7.3 is 0.3 from pixel 7 and sure, one of
            // 7.49 is not. A large error makes the limit negative, and no distance passes.
            const __m512 limitV =
                _mm512_fnmadd_ps(magY[n], kDistorted ? relErr : relErrFy,
                                 _mm512_fnmadd_ps(gradV, errRel[n], halfLessBaseY));
            // The nearest whole pixel k = floor(u + 0.5) (ties are never sure),
            // and the distance to it, exactly.
            const __m512 rU =
                _mm512_roundscale_ps(u[n], _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            const __m512 rV =
                _mm512_roundscale_ps(v[n], _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            const __m512 distU = _mm512_abs_ps(_mm512_sub_ps(u[n], rU));
            const __m512 distV = _mm512_abs_ps(_mm512_sub_ps(v[n], rV));
            // Seen with a small error, both coordinates sure and inside [0, size):
            // each test under the mask of the ones before, so that the masks
            // stay in mask registers. The range is tested on the bits of the
            // floats: a non-negative one orders as its bits, and a negative
            // one (-0 too) or NaN reads as out.
            __mmask16 fast = _mm512_mask_cmp_ps_mask(seen, errRel[n], maxRelErr, _CMP_LT_OQ);
            fast = _mm512_mask_cmp_ps_mask(fast, distU, limitU, _CMP_LT_OQ);
            fast = _mm512_mask_cmp_ps_mask(fast, distV, limitV, _CMP_LT_OQ);
            // A lane that fails here is only put off to the full decision below. A coordinate of
            // -0.3 rounds to -0, whose sign bit makes it huge as an unsigned number, yet the
            // slower path still gives it pixel 0.
            fast = _mm512_mask_cmplt_epu32_mask(fast, _mm512_castps_si512(rU), widthBits);
            fast = _mm512_mask_cmplt_epu32_mask(fast, _mm512_castps_si512(rV), heightBits);
            // One bit per point left in the line: with 20 points and i = 16, four are left and the
            // mask is 0xF. The full case is split off so that the shift count stays below 16.
            const __mmask16 keep = s32Num - i >= 16
                                       ? static_cast<__mmask16>(0xFFFF)
                                       : static_cast<__mmask16>((1u << (s32Num - i)) - 1);
            // All sixteen lanes must pass, even those past the end of the line; a failure there
            // costs only the shortcut, since the stores are masked by keep.
            if (fast == 0xFFFF && kIndex && bFloatIndex) {
                // row * w + col is a whole number below 2^24: exact in float.
                const __m512i idx = _mm512_cvttps_epi32(_mm512_fmadd_ps(rV, widthF, rU));
                _mm512_mask_storeu_epi32(ps32Col + i, keep, idx);
                // Nothing in this group is undecided, so it is not listed as open.
                continue;
            }
            // NaN and values beyond the int range convert to the lowest int, which is neither a
            // pixel nor taken for one: NaN is never sure, and the range tests catch the rest.
            const __m512i kU = _mm512_cvttps_epi32(rU), kV = _mm512_cvttps_epi32(rV);
            __m512i c = kU, r = kV;
            if (fast != 0xFFFF) {
                // The three tests are made again without the chained mask, because fast tells only
                // that a lane failed, not which test it failed.
                const __mmask16 small = _mm512_cmp_ps_mask(errRel[n], maxRelErr, _CMP_LT_OQ);
                const __mmask16 sureU = _mm512_cmp_ps_mask(distU, limitU, _CMP_LT_OQ);
                const __mmask16 sureV = _mm512_cmp_ps_mask(distV, limitV, _CMP_LT_OQ);
                // As ISV_PixelOfApproxAvx2 per coordinate: floor -1 is pixel 0,
                // outside is -1, unsure -2, unseen -1.
                const __mmask16 outU =
                    _mm512_cmplt_epi32_mask(kU, minusOne) |
                    _mm512_cmpgt_epi32_mask(kU, _mm512_sub_epi32(width, _mm512_set1_epi32(1)));
                const __mmask16 outV =
                    _mm512_cmplt_epi32_mask(kV, minusOne) |
                    _mm512_cmpgt_epi32_mask(kV, _mm512_sub_epi32(height, _mm512_set1_epi32(1)));
                // A coordinate reads -1 when unseen, or sure and outside; -2 when
                // seen and unsure.
                const __mmask16 minusOneU = static_cast<__mmask16>(~seen | (sureU & outU));
                const __mmask16 minusOneV = static_cast<__mmask16>(~seen | (sureV & outV));
                const __mmask16 minusTwoU = static_cast<__mmask16>(seen & ~sureU);
                const __mmask16 minusTwoV = static_cast<__mmask16>(seen & ~sureV);
                // Unseen in either coordinate: unseen. Undecided in either, or not
                // seen for sure with a small error: exact path. Hidden for sure: unseen.
                const __mmask16 out = minusOneU | minusOneV;
                // One coordinate surely outside settles the point even if the other is unsure, so
                // it needs no exact path. That holds only for a point seen with a small error;
                // without these, the lane stays open whatever its coordinates say.
                const __mmask16 open =
                    static_cast<__mmask16>(((minusTwoU | minusTwoV) & ~out) | ~(seen & small));
                // Behind the camera by at least the error. With err = 0.01, z = 0.02 is seen and z
                // = -0.02 hidden, while z = 0.005 is neither and stays open.
                const __mmask16 hidden = _mm512_cmp_ps_mask(
                    pz[n], _mm512_sub_ps(_mm512_setzero_ps(), err[n]), _CMP_LE_OQ);
                const __mmask16 unseen = static_cast<__mmask16>((out & seen & small) | hidden);
                // Rounding to -1 means u + 0.5 lies between -1 and 0, which truncates to pixel 0:
                // a sure u of -1.2 therefore becomes column 0, not outside.
                c = _mm512_max_epi32(kU, zeroI);
                r = _mm512_max_epi32(kV, zeroI);
                c = _mm512_mask_mov_epi32(c, open, minusTwo);
                r = _mm512_mask_mov_epi32(r, open, minusTwo);
                // Must follow the two moves above: hidden lanes are also in open, because they are
                // not seen, and -1 has to win over -2.
                c = _mm512_mask_mov_epi32(c, unseen, minusOne);
                r = _mm512_mask_mov_epi32(r, unseen, minusOne);
                // Testing c is enough, as both coordinates get -2 together. Lanes past the end of
                // the line count here too, so a listed group may hold no undecided point that
                // belongs to the line.
                if (_mm512_cmpeq_epi32_mask(c, minusTwo) != 0)
                    ps32OpenGroups[s32OpenGroups++] = i;
            }
            if (kIndex) {
                // Both are -1, both -2, or both a pixel.
                const __m512i idx = _mm512_add_epi32(_mm512_mullo_epi32(r, width), c);
                // A marker must not go through the index formula: at width 1280, -1 and -1 would
                // give -1281. Such lanes take c itself.
                c = _mm512_mask_mov_epi32(idx, _mm512_cmplt_epi32_mask(c, zeroI), c);
                _mm512_mask_storeu_epi32(ps32Col + i, keep, c);
            } else {
                _mm512_mask_storeu_epi32(ps32Col + i, keep, c);
                _mm512_mask_storeu_epi32(ps32Row + i, keep, r);
            }
        }
    };
    int i0 = 0;
    // Takes two vectors while at least 17 points are left. With 40 points, one double step covers
    // 0 to 31 and a single one the last 8; with 50, the second double step ends in a vector of 2.
    for (; i0 + 16 < s32Num; i0 += 32)
        step(std::integral_constant<int, 2>(), i0);
    if (i0 < s32Num)
        step(std::integral_constant<int, 1>(), i0);
    // At most one entry is written per sixteen points or part of them, which is the room
    // ps32OpenGroups must have.
    return s32OpenGroups;
}

// A null ps32Row selects the index form, in which ps32Col receives row * width + column. Choosing
// the instance here, once per line, keeps both tests out of the loops.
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

// The index argument of the template has no effect here, since a probe instance returns before it
// is used; the count it returns is 0 and is dropped.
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

// The starts left in ps32OpenGroups, the returned count and the column output, with the same
// s32Num, are what ISV_ListUndecidedAvx512 needs to find the points marked -2.
int ISV_ProjectLineAvx512(const ISV_SIMD_LINE_S* pstLine, int s32ColBegin, int s32Num,
                          int32_t* ps32Col, int32_t* ps32Row, int32_t* ps32OpenGroups)
{
    return ISV_ProjectLineDispatch(pstLine, s32ColBegin, s32Num, ps32Col, ps32Row, ps32OpenGroups);
}

void ISV_ProbeLineAvx512(const ISV_SIMD_LINE_S* pstLine, int s32ColBegin, int s32Num,
                         const ISV_SIMD_PROBE_S* pstProbe)
{
    ISV_ProbeLineDispatch(pstLine, s32ColBegin, s32Num, pstProbe);
}

// Each group with one compress.
int ISV_ListUndecidedAvx512(const int32_t* ps32C, int s32N, const int32_t* ps32OpenGroups,
                            int s32Open, int32_t* ps32Undecided)
{
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i minusTwo = _mm512_set1_epi32(-2);
    int s32Undecided = 0;
    for (int g = 0; g < s32Open; ++g) {
        const int s32First = ps32OpenGroups[g];
        // The same tail mask as in the kernel; it drops lanes past the end, for which a group may
        // have been listed.
        const __mmask16 keep = s32N - s32First >= 16
                                   ? static_cast<__mmask16>(0xFFFF)
                                   : static_cast<__mmask16>((1u << (s32N - s32First)) - 1);
        // The masked load does not read beyond ps32C + s32N.
        const __mmask16 open = _mm512_mask_cmpeq_epi32_mask(
            keep, _mm512_maskz_loadu_epi32(keep, ps32C + s32First), minusTwo);
        // Writes just the open lanes' point numbers, packed: a group starting at 32 with lanes 1
        // and 5 open appends 33 and 37 and raises the count by 2. Groups in rising order thus give
        // a rising list.
        _mm512_mask_compressstoreu_epi32(ps32Undecided + s32Undecided, open,
                                         _mm512_add_epi32(_mm512_set1_epi32(s32First), lanes));
        s32Undecided += __builtin_popcount(open);
    }
    return s32Undecided;
}
