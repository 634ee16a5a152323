// The projection's kernel with the build's own vector instructions (OpenCV's
// 128-bit universal intrinsics), for processors without AVX2 (see
// project_kernels.h). Compiled with the build's flags like the plain code.
#include <cmath>
#include <cstdint>

#include <opencv2/core/hal/intrin.hpp>

#include "simd/project_kernels.h"

namespace {

#if CV_SIMD128_64F
// Camera pixel (column or row) of four approximate coordinates, kept only when
// every value within the error bound gives the same pixel: -1 when outside
// the picture or not seen, -2 when undecided.
// mag: what the relative error of the approximation applies to (|u - centre|
// without distortion); base: the error part common to the camera (float
// rounding of its centre).
inline cv::v_int32x4 ISV_PixelsOfApprox(const cv::v_float32x4& u, const cv::v_float32x4& mag,
                                        const cv::v_float32x4& base, int s32Size,
                                        const cv::v_float32x4& seen)
{
    using namespace cv;
    // Approximation error, the float roundings of u and that of t below.
    const v_float32x4 eps = mag * v_setall_f32(static_cast<float>(kIsvApproxRelErr)) +
                            v_abs(u) * v_setall_f32(2.5e-7f) + base;
    const v_float32x4 t = u + v_setall_f32(0.5f);
    const v_int32x4 k = v_floor(t);
    const v_float32x4 frac = t - v_cvt_f32(k);
    // The exact pixel is trunc(t) for t > -1: it can only differ where t is
    // near an integer (false for NaN and infinity as well).
    const v_float32x4 sure = (frac > eps) & (frac < v_setall_f32(1.0f) - eps);
    const v_int32x4 minusOne = v_setall_s32(-1);
    v_int32x4 pix = v_max(k, v_setzero_s32());
    pix = v_select((k < minusOne) | (k >= v_setall_s32(s32Size)), minusOne, pix);
    pix = v_select(v_reinterpret_as_s32(sure), pix, v_setall_s32(-2));
    return v_select(v_reinterpret_as_s32(seen), pix, minusOne);
}
#endif

} // namespace

int ISV_ProjectPointsBaseline(const ISV_CAMERA_MODEL_S* pstModel, const float* pf32X0,
                              const float* pf32X1, int s32Num, int32_t* ps32Col, int32_t* ps32Row)
{
    int i = 0;
#if CV_SIMD128_64F
    using namespace cv;
    const double* m = pstModel->f64M;
    // x and y need only be close; the terms of the zero ground height are left out.
    const v_float64x2 m0 = v_setall_f64(m[0]), m1 = v_setall_f64(m[1]), m3 = v_setall_f64(m[3]);
    const v_float64x2 m4 = v_setall_f64(m[4]), m5 = v_setall_f64(m[5]), m7 = v_setall_f64(m[7]);
    const v_float64x2 m8 = v_setall_f64(m[8]), m9 = v_setall_f64(m[9]), m10 = v_setall_f64(m[10]),
                      m11 = v_setall_f64(m[11]);
    const v_float64x2 zero = v_setzero_f64();
    const v_float64x2 one = v_setall_f64(1.0);
    const v_float32x4 fx = v_setall_f32(static_cast<float>(pstModel->f64Fx)),
                      fy = v_setall_f32(static_cast<float>(pstModel->f64Fy)),
                      cx = v_setall_f32(static_cast<float>(pstModel->f64Cx)),
                      cy = v_setall_f32(static_cast<float>(pstModel->f64Cy));
    // The float rounding of the centre shifts every approximate coordinate.
    const v_float32x4 baseX =
        v_abs(cx) * v_setall_f32(2.5e-7f) + v_setall_f32(static_cast<float>(kIsvApproxAbsErr));
    const v_float32x4 baseY =
        v_abs(cy) * v_setall_f32(2.5e-7f) + v_setall_f32(static_cast<float>(kIsvApproxAbsErr));
    const v_float32x4 halfPi = v_setall_f32(1.5707963267948966f);
    v_float32x4 dk[4], dkAbs[4];
    for (int k = 0; k < 4; ++k) {
        dk[k] = v_setall_f32(static_cast<float>(pstModel->af64K[k]));
        dkAbs[k] = v_setall_f32(static_cast<float>((2 * k + 3) * std::fabs(pstModel->af64K[k])));
    }
    for (; i + 4 <= s32Num; i += 4) {
        const v_float32x4 a = v_load(pf32X0 + i), b = v_load(pf32X1 + i);
        const v_float64x2 al = v_cvt_f64(a), ah = v_cvt_f64_high(a);
        const v_float64x2 bl = v_cvt_f64(b), bh = v_cvt_f64_high(b);
        // z exactly as the exact path computes it: it decides visibility.
        const v_float64x2 zl = m8 * al + m9 * bl + m10 * zero + m11;
        const v_float64x2 zh = m8 * ah + m9 * bh + m10 * zero + m11;
        const v_float64x2 xl = m0 * al + m1 * bl + m3, xh = m0 * ah + m1 * bh + m3;
        const v_float64x2 yl = m4 * al + m5 * bl + m7, yh = m4 * ah + m5 * bh + m7;
        const v_float32x4 px = v_cvt_f32(xl, xh), py = v_cvt_f32(yl, yh), pz = v_cvt_f32(zl, zh);
        // theta = atan(rho / z); u - cx = fx * x * theta / rho.
        const v_float32x4 rho = v_sqrt(px * px + py * py);
        const v_float32x4 t = v_min(rho, pz) / v_max(rho, pz);
        const v_float32x4 t2 = t * t;
        v_float32x4 p = v_setall_f32(kIsvAtanPoly[0]) * t2 + v_setall_f32(kIsvAtanPoly[1]);
        p = p * t2 + v_setall_f32(kIsvAtanPoly[2]);
        p = p * t2 + v_setall_f32(kIsvAtanPoly[3]);
        p = p * t2 + v_setall_f32(kIsvAtanPoly[4]);
        p = p * t2 + v_setall_f32(kIsvAtanPoly[5]);
        p = p * t2 + v_setall_f32(kIsvAtanPoly[6]);
        p = p * t2 + v_setall_f32(kIsvAtanPoly[7]);
        p = p * t2 + v_setall_f32(kIsvAtanPoly[8]);
        const v_float32x4 at = t * p;
        const v_float32x4 theta = v_select(rho > pz, halfPi - at, at);
        // Visibility from the exact z, as a float mask.
        const v_float32x4 seen = v_cvt_f32(v_select(zl > zero, one, zero),
                                           v_select(zh > zero, one, zero)) > v_setzero_f32();
        v_float32x4 u, v, magX, magY;
        if (pstModel->bDistorted) {
            // As in the AVX2 path: theta_d and the bound of its derivative.
            const v_float32x4 th2 = theta * theta;
            v_float32x4 q = dk[3], dq = dkAbs[3];
            for (int k = 2; k >= 0; --k) {
                q = q * th2 + dk[k];
                dq = dq * th2 + dkAbs[k];
            }
            q = q * th2 + v_setall_f32(1.0f);
            dq = dq * th2 + v_setall_f32(1.0f);
            const v_float32x4 scale = theta * q / rho, magScale = theta * dq / rho;
            const v_float32x4 qx = px * fx, qy = py * fy;
            u = qx * scale + cx;
            v = qy * scale + cy;
            magX = v_abs(qx * magScale);
            magY = v_abs(qy * magScale);
        } else {
            const v_float32x4 scale = theta / rho;
            const v_float32x4 qx = px * scale, qy = py * scale;
            u = qx * fx + cx;
            v = qy * fy + cy;
            magX = v_abs(u - cx);
            magY = v_abs(v - cy);
        }
        v_store(ps32Col + i, ISV_PixelsOfApprox(u, magX, baseX, pstModel->s32W, seen));
        v_store(ps32Row + i, ISV_PixelsOfApprox(v, magY, baseY, pstModel->s32H, seen));
    }
#else
    (void)pstModel;
    (void)pf32X0;
    (void)pf32X1;
    (void)ps32Col;
    (void)ps32Row;
#endif
    return i;
}
