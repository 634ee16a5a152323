// Projection of ground points into the fisheye cameras and the table records
// built from it.
//
// The table must hold exactly the camera pixels that cv::fisheye::projectPoints
// gives (with the camera's distortion k1..k4), but calling it for the ~700,000 points of every
// update is too slow for interactive adjustment. Only atan() is expensive in
// that model, so the points are first projected with a vectorised
// single-precision approximation; a point keeps that result only when the
// approximation's error bound cannot change its rounded pixel, and otherwise
// (about one point in a hundred) is projected again in double precision
// (lut_refine.cpp), which gives the pixel of OpenCV's arithmetic.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <type_traits>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <opencv2/core/affine.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include "simd/cpu_path.h"
#include "lut/lut_internal.h"

namespace {

// Relative error bound of the approximate u - cx (measured worst case is
// 3e-7), plus an absolute part for the final rounding.
const double kApproxRelErr = 4e-6;
const double kApproxAbsErr = 1e-6;

// atan(t) / t on [0, 1] as a polynomial in t^2 (|error| < 2e-8), in every
// single-precision kernel.
constexpr float kAtanPoly[9] = {0.0028662257f,  -0.0161657367f, 0.0429096138f,
                                -0.0752896400f, 0.1065626393f,  -0.1420889944f,
                                0.1999355085f,  -0.3333314528f, 1.0f};

} // namespace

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
    const v_float32x4 eps = mag * v_setall_f32(static_cast<float>(kApproxRelErr)) +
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

#if defined(__GNUC__) && defined(__x86_64__)
#define ISV_HAVE_AVX2_PATH 1
// A coordinate's approximate pixel: floor(u + 0.5) and whether every value
// within the error bound rounds to the same pixel.
struct ISV_APPROX_PIXEL_S {
    __m256i k;   // floor(u + 0.5)
    __m256 sure; // the bound leaves no doubt about the pixel
};

// limit: 0.5 - eps, eps the bound of u's error. The nearest whole pixel is
// floor(u + 0.5) (ties are never sure), and the distance to it exact.
__attribute__((target("avx2"))) inline ISV_APPROX_PIXEL_S ISV_ApproxPixelAvx2(__m256 u,
                                                                              __m256 limit)
{
    const __m256 r = _mm256_round_ps(u, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 dist =
        _mm256_and_ps(_mm256_sub_ps(u, r), _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return {_mm256_cvttps_epi32(r), _mm256_cmp_ps(dist, limit, _CMP_LT_OQ)};
}

// Lanes whose pixel k lies in [0, s32Size).
__attribute__((target("avx2"))) inline __m256i ISV_InsideAvx2(__m256i k, int s32Size)
{
    return _mm256_and_si256(_mm256_cmpgt_epi32(k, _mm256_set1_epi32(-1)),
                            _mm256_cmpgt_epi32(_mm256_set1_epi32(s32Size), k));
}

// The pixel of an approximate coordinate: -1 when outside the picture or not
// seen, -2 when undecided.
__attribute__((target("avx2"))) inline __m256i
ISV_PixelOfApproxAvx2(const ISV_APPROX_PIXEL_S& stPix, int s32Size, __m256 seen)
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

#endif

// Approximate pixels of the points (a multiple of 4 of them; returns how
// many were done). Entries are -1 (not seen) or -2 (undecided) as above.
int ISV_ProjectApprox(const ISV_CAMERA_MODEL_S* pstModel, const float* pf32X0, const float* pf32X1,
                      int s32Num, int32_t* ps32Col, int32_t* ps32Row)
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
        v_abs(cx) * v_setall_f32(2.5e-7f) + v_setall_f32(static_cast<float>(kApproxAbsErr));
    const v_float32x4 baseY =
        v_abs(cy) * v_setall_f32(2.5e-7f) + v_setall_f32(static_cast<float>(kApproxAbsErr));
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
        v_float32x4 p = v_setall_f32(kAtanPoly[0]) * t2 + v_setall_f32(kAtanPoly[1]);
        p = p * t2 + v_setall_f32(kAtanPoly[2]);
        p = p * t2 + v_setall_f32(kAtanPoly[3]);
        p = p * t2 + v_setall_f32(kAtanPoly[4]);
        p = p * t2 + v_setall_f32(kAtanPoly[5]);
        p = p * t2 + v_setall_f32(kAtanPoly[6]);
        p = p * t2 + v_setall_f32(kAtanPoly[7]);
        p = p * t2 + v_setall_f32(kAtanPoly[8]);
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

} // namespace

void ISV_ProjectGroundPoints(const ISV_CAMERA_MODEL_S* pstModel, const float* pf32X0,
                             const float* pf32X1, int s32Num, int32_t* ps32Col, int32_t* ps32Row)
{
    const int s32Done = ISV_ProjectApprox(pstModel, pf32X0, pf32X1, s32Num, ps32Col, ps32Row);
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

#ifdef ISV_HAVE_AVX2_PATH
namespace {

// The per-camera terms of a coordinate's error bound in the single-precision
// kernels: eps = f32Rel * mag + (what the point's own error moves it by) +
// base, where mag (|u - cx| without distortion, a bound of it with) is
// what the approximation's relative error applies to. The float roundings of
// u and of u + 0.5 (2.5e-7 of |u| together) are covered through
// |u| <= mag + |cx|, the float rounding of the centre by 2.5e-7 |cx|. A
// coordinate is sure when it lies closer than 0.5 - eps to its nearest whole
// pixel.
struct ISV_BOUND_TERMS_S {
    float f32Rel;
    // Without distortion mag is |u - cx| = |x s| |fx|: |fx| goes into the factor.
    float f32RelFx;
    float f32RelFy;
    float f32HalfLessBaseX; // 0.5 - base
    float f32HalfLessBaseY;
};

void ISV_BoundTerms(const ISV_CAMERA_MODEL_S* pstModel, ISV_BOUND_TERMS_S* pstTerms)
{
    const double f64Round = 2.5e-7;
    pstTerms->f32Rel = static_cast<float>((kApproxRelErr + f64Round) * (1 + 1e-6));
    pstTerms->f32RelFx =
        static_cast<float>(pstTerms->f32Rel * std::fabs(pstModel->f64Fx) * (1 + 1e-6));
    pstTerms->f32RelFy =
        static_cast<float>(pstTerms->f32Rel * std::fabs(pstModel->f64Fy) * (1 + 1e-6));
    const float f32BaseX = static_cast<float>(
        (2 * f64Round * std::fabs(static_cast<float>(pstModel->f64Cx)) + kApproxAbsErr) *
        (1 + 1e-6));
    const float f32BaseY = static_cast<float>(
        (2 * f64Round * std::fabs(static_cast<float>(pstModel->f64Cy)) + kApproxAbsErr) *
        (1 + 1e-6));
    pstTerms->f32HalfLessBaseX = 0.5f - f32BaseX;
    pstTerms->f32HalfLessBaseY = 0.5f - f32BaseY;
}

// A run's camera-frame points as affine functions of the vehicle-frame x of
// its pixels: P = A * x + B (the row's y is fixed, the ground height is 0).
struct ISV_RUN_LINE_S {
    float af32A[3];
    float af32B[3];
    // Bound of |P_float - P| for a point: f32KA * |x| + f32KB.
    float f32KA;
    float f32KB;
    // Bound of |d(u - cx) / dP| * |P| (and for v) over every visible
    // direction, with margins for the approximations of |P| below.
    float f32GradU;
    float f32GradV;
};

void ISV_RunLine(const ISV_CAMERA_MODEL_S* pstModel, int s32Ch, float f32Y, ISV_RUN_LINE_S* pstLine)
{
    // The ground point (x0, x1) of vehicle point (x, y) is made of +-x and
    // +-y: split it into the part of x (coefficients 0 or +-1) and that of y.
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
}

// The approximation of ISV_ProjectApprox eight points at a time with AVX2 and
// FMA, with the camera transform in single precision as well and the ground
// points made from the columns. A
// point whose visibility (z > 0) or pixel the error bounds leave open is
// marked -2 in both outputs; an unseen one -1 in both. kIndex: ps32Col gets
// the pixel index row * w + col instead (-1 and -2 alike) and ps32Row is not
// used. Returns how many groups of eight points may hold a -2; their first
// points go to ps32OpenGroups (room for (s32Num + 7) / 8).
template <bool kDistorted, bool kIndex>
__attribute__((target("avx2,fma"))) int
ISV_ProjectLineAvx2(const ISV_CAMERA_MODEL_S* pstModel, const SV_LUT_CONSULTS_S* pstConsults,
                    const ISV_RUN_LINE_S* pstLine, int s32ColBegin, int s32Num, int32_t* ps32Col,
                    int32_t* ps32Row, int32_t* ps32OpenGroups, const ISV_BOUND_TERMS_S* pstBound)
{
    const __m256 ax = _mm256_set1_ps(pstLine->af32A[0]), ay = _mm256_set1_ps(pstLine->af32A[1]),
                 az = _mm256_set1_ps(pstLine->af32A[2]);
    const __m256 bx = _mm256_set1_ps(pstLine->af32B[0]), by = _mm256_set1_ps(pstLine->af32B[1]),
                 bz = _mm256_set1_ps(pstLine->af32B[2]);
    const __m256 ka = _mm256_set1_ps(pstLine->f32KA), kb = _mm256_set1_ps(pstLine->f32KB);
    const __m256 gradU = _mm256_set1_ps(pstLine->f32GradU),
                 gradV = _mm256_set1_ps(pstLine->f32GradV);
    const __m256 unitX = _mm256_set1_ps(pstConsults->f32UnitPerPixX);
    const __m256 originX = _mm256_set1_ps(pstConsults->stOrginPoint.x);
    const __m256 fx = _mm256_set1_ps(static_cast<float>(pstModel->f64Fx));
    const __m256 fy = _mm256_set1_ps(static_cast<float>(pstModel->f64Fy));
    const __m256 cx = _mm256_set1_ps(static_cast<float>(pstModel->f64Cx));
    const __m256 cy = _mm256_set1_ps(static_cast<float>(pstModel->f64Cy));
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const ISV_BOUND_TERMS_S& stBound = *pstBound;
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
        dk[k] = _mm256_set1_ps(static_cast<float>(pstModel->af64K[k]));
        dkAbs[k] = _mm256_set1_ps(static_cast<float>((2 * k + 3) * std::fabs(pstModel->af64K[k])));
    }
    // The output columns as floats (exact below 2^24), advanced step by step.
    __m256 colF = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(s32ColBegin)),
                                _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 eight = _mm256_set1_ps(8.0f);
    const __m256i minusOne = _mm256_set1_epi32(-1), minusTwo = _mm256_set1_epi32(-2);
    const __m256i width = _mm256_set1_epi32(pstModel->s32W);
    int s32OpenGroups = 0;

    // Two vectors per step with their operations interleaved, as in the
    // AVX-512 kernel; a run's last eight points or fewer take a one-vector step.
    auto step = [&](auto ways, int i0) __attribute__((always_inline, target("avx2,fma")))
    {
        constexpr int kWays = decltype(ways)::value;
        __m256 xv[kWays], px[kWays], py[kWays], pz[kWays], err[kWays], rho[kWays], hi[kWays];
        __m256 t[kWays], t2[kWays], p[kWays], at[kWays], theta[kWays];
        __m256 u[kWays], v[kWays], magX[kWays], magY[kWays], invRho[kWays], invHi[kWays];
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n) {
            // The vehicle-frame x exactly as ISV_PixelWorldX rounds it: the
            // product is kept apart so that it is not fused with the sum.
            __m256 prod = _mm256_mul_ps(colF, unitX);
            __asm__("" : "+x"(prod));
            xv[n] = _mm256_add_ps(prod, originX);
            colF = _mm256_add_ps(colF, eight);
        }
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n) {
            px[n] = _mm256_fmadd_ps(ax, xv[n], bx);
            py[n] = _mm256_fmadd_ps(ay, xv[n], by);
            pz[n] = _mm256_fmadd_ps(az, xv[n], bz);
            err[n] = _mm256_fmadd_ps(ka, _mm256_and_ps(xv[n], absMask), kb);
        }
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n)
            rho[n] = _mm256_sqrt_ps(_mm256_fmadd_ps(px[n], px[n], _mm256_mul_ps(py[n], py[n])));
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n) {
            hi[n] = _mm256_max_ps(rho[n], pz[n]);
            // One division gives both 1 / hi and 1 / rho: inv = 1 / (rho * hi).
            const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(rho[n], hi[n]));
            t[n] = _mm256_mul_ps(_mm256_mul_ps(_mm256_min_ps(rho[n], pz[n]), rho[n]), inv);
            invRho[n] = _mm256_mul_ps(hi[n], inv);
            invHi[n] = _mm256_mul_ps(rho[n], inv);
            t2[n] = _mm256_mul_ps(t[n], t[n]);
            p[n] = _mm256_set1_ps(kAtanPoly[0]);
        }
#pragma GCC unroll 9
        for (int k = 1; k < 9; ++k) {
#pragma GCC unroll 2
            for (int n = 0; n < kWays; ++n)
                p[n] = _mm256_fmadd_ps(p[n], t2[n], _mm256_set1_ps(kAtanPoly[k]));
        }
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n) {
            at[n] = _mm256_mul_ps(t[n], p[n]);
            theta[n] = _mm256_blendv_ps(at[n], _mm256_sub_ps(halfPi, at[n]),
                                        _mm256_cmp_ps(rho[n], pz[n], _CMP_GT_OQ));
        }
        if (kDistorted) {
            __m256 th2[kWays], q[kWays], dq[kWays];
#pragma GCC unroll 2
            for (int n = 0; n < kWays; ++n) {
                th2[n] = _mm256_mul_ps(theta[n], theta[n]);
                q[n] = dk[3];
                dq[n] = dkAbs[3];
            }
#pragma GCC unroll 3
            for (int k = 2; k >= 0; --k) {
#pragma GCC unroll 2
                for (int n = 0; n < kWays; ++n) {
                    q[n] = _mm256_fmadd_ps(q[n], th2[n], dk[k]);
                    dq[n] = _mm256_fmadd_ps(dq[n], th2[n], dkAbs[k]);
                }
            }
#pragma GCC unroll 2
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
#pragma GCC unroll 2
            for (int n = 0; n < kWays; ++n) {
                const __m256 scale = _mm256_mul_ps(theta[n], invRho[n]);
                const __m256 sx = _mm256_mul_ps(px[n], scale), sy = _mm256_mul_ps(py[n], scale);
                u[n] = _mm256_fmadd_ps(sx, fx, cx);
                v[n] = _mm256_fmadd_ps(sy, fy, cy);
                magX[n] = _mm256_and_ps(sx, absMask);
                magY[n] = _mm256_and_ps(sy, absMask);
            }
        }
#pragma GCC unroll 2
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
                    ISV_InsideAvx2(stU.k, pstModel->s32W)),
                ISV_InsideAvx2(stV.k, pstModel->s32H));
            __m256i c, r;
            if (_mm256_movemask_epi8(fast) == -1) {
                c = stU.k;
                r = stV.k;
            } else {
                const __m256i colPix = ISV_PixelOfApproxAvx2(stU, pstModel->s32W, seen);
                const __m256i rowPix = ISV_PixelOfApproxAvx2(stV, pstModel->s32H, seen);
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

// GCC 12's AVX-512 headers start some intrinsics from an undefined vector,
// which it then reports as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// ISV_ProjectLineAvx2 sixteen points at a time with AVX-512: the same
// operations and bounds per point, with masks in place of blends. Open groups
// are of sixteen points.
template <bool kDistorted, bool kIndex>
__attribute__((target("avx512f,avx2,fma"))) int
ISV_ProjectLineAvx512(const ISV_CAMERA_MODEL_S* pstModel, const SV_LUT_CONSULTS_S* pstConsults,
                      const ISV_RUN_LINE_S* pstLine, int s32ColBegin, int s32Num, int32_t* ps32Col,
                      int32_t* ps32Row, int32_t* ps32OpenGroups, const ISV_BOUND_TERMS_S* pstBound)
{
    const __m512 ax = _mm512_set1_ps(pstLine->af32A[0]), ay = _mm512_set1_ps(pstLine->af32A[1]),
                 az = _mm512_set1_ps(pstLine->af32A[2]);
    const __m512 bx = _mm512_set1_ps(pstLine->af32B[0]), by = _mm512_set1_ps(pstLine->af32B[1]),
                 bz = _mm512_set1_ps(pstLine->af32B[2]);
    const __m512 ka = _mm512_set1_ps(pstLine->f32KA), kb = _mm512_set1_ps(pstLine->f32KB);
    const __m512 gradU = _mm512_set1_ps(pstLine->f32GradU),
                 gradV = _mm512_set1_ps(pstLine->f32GradV);
    const __m512 unitX = _mm512_set1_ps(pstConsults->f32UnitPerPixX);
    const __m512 originX = _mm512_set1_ps(pstConsults->stOrginPoint.x);
    const float f32Cx = static_cast<float>(pstModel->f64Cx);
    const float f32Cy = static_cast<float>(pstModel->f64Cy);
    const __m512 fx = _mm512_set1_ps(static_cast<float>(pstModel->f64Fx));
    const __m512 fy = _mm512_set1_ps(static_cast<float>(pstModel->f64Fy));
    const __m512 cx = _mm512_set1_ps(f32Cx), cy = _mm512_set1_ps(f32Cy);
    const ISV_BOUND_TERMS_S& stBound = *pstBound;
    const __m512 relErr = _mm512_set1_ps(stBound.f32Rel);
    const __m512 relErrFx = _mm512_set1_ps(stBound.f32RelFx);
    const __m512 relErrFy = _mm512_set1_ps(stBound.f32RelFy);
    const __m512 halfLessBaseX = _mm512_set1_ps(stBound.f32HalfLessBaseX);
    const __m512 halfLessBaseY = _mm512_set1_ps(stBound.f32HalfLessBaseY);
    const __m512 halfPi = _mm512_set1_ps(1.5707963267948966f);
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 maxRelErr = _mm512_set1_ps(1e-3f);
    __m512 dk[4], dkAbs[4];
    for (int k = 0; k < 4; ++k) {
        dk[k] = _mm512_set1_ps(static_cast<float>(pstModel->af64K[k]));
        dkAbs[k] = _mm512_set1_ps(static_cast<float>((2 * k + 3) * std::fabs(pstModel->af64K[k])));
    }
    // The output columns as floats (exact below 2^24), advanced step by step.
    __m512 colF =
        _mm512_add_ps(_mm512_set1_ps(static_cast<float>(s32ColBegin)),
                      _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m512 sixteen = _mm512_set1_ps(16.0f);
    const __m512i minusOne = _mm512_set1_epi32(-1), minusTwo = _mm512_set1_epi32(-2);
    const __m512i zeroI = _mm512_setzero_si512();
    const __m512i width = _mm512_set1_epi32(pstModel->s32W);
    const __m512i height = _mm512_set1_epi32(pstModel->s32H);
    const __m512 widthF = _mm512_set1_ps(static_cast<float>(pstModel->s32W));
    const __m512i widthBits = _mm512_castps_si512(widthF);
    const __m512i heightBits =
        _mm512_castps_si512(_mm512_set1_ps(static_cast<float>(pstModel->s32H)));
    const bool bFloatIndex = static_cast<int64_t>(pstModel->s32W) * pstModel->s32H <= (1 << 24);
    int s32OpenGroups = 0;

    // Two vectors per step, their operations interleaved: the chain of one
    // vector (square root, two divisions, the polynomial) is long, and the
    // second one's work fills its waits. A run's last sixteen points or fewer
    // take a step of one vector.
    auto step = [&](auto ways, int i0) __attribute__((always_inline, target("avx512f,avx2,fma")))
    {
        constexpr int kWays = decltype(ways)::value;
        __m512 xv[kWays], px[kWays], py[kWays], pz[kWays], err[kWays], rho[kWays], hi[kWays];
        __m512 t[kWays], t2[kWays], p[kWays], at[kWays], theta[kWays];
        __m512 u[kWays], v[kWays], magX[kWays], magY[kWays], errRel[kWays];
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n) {
            // The vehicle-frame x exactly as ISV_PixelWorldX rounds it.
            __m512 prod = _mm512_mul_ps(colF, unitX);
            __asm__("" : "+v"(prod));
            xv[n] = _mm512_add_ps(prod, originX);
            colF = _mm512_add_ps(colF, sixteen);
        }
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n)
            px[n] = _mm512_fmadd_ps(ax, xv[n], bx);
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n)
            py[n] = _mm512_fmadd_ps(ay, xv[n], by);
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n)
            pz[n] = _mm512_fmadd_ps(az, xv[n], bz);
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n)
            err[n] = _mm512_fmadd_ps(ka, _mm512_abs_ps(xv[n]), kb);
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n)
            rho[n] = _mm512_sqrt_ps(_mm512_fmadd_ps(px[n], px[n], _mm512_mul_ps(py[n], py[n])));
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n)
            hi[n] = _mm512_max_ps(rho[n], pz[n]);
        // One division gives both 1 / hi and 1 / rho: inv = 1 / (rho * hi).
        __m512 invRho[kWays], invHi[kWays];
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n) {
            const __m512 inv = _mm512_div_ps(one, _mm512_mul_ps(rho[n], hi[n]));
            t[n] = _mm512_mul_ps(_mm512_mul_ps(_mm512_min_ps(rho[n], pz[n]), rho[n]), inv);
            invRho[n] = _mm512_mul_ps(hi[n], inv);
            invHi[n] = _mm512_mul_ps(rho[n], inv);
        }
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n)
            t2[n] = _mm512_mul_ps(t[n], t[n]);
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n)
            p[n] = _mm512_set1_ps(kAtanPoly[0]);
#pragma GCC unroll 9
        for (int k = 1; k < 9; ++k) {
#pragma GCC unroll 2
            for (int n = 0; n < kWays; ++n)
                p[n] = _mm512_fmadd_ps(p[n], t2[n], _mm512_set1_ps(kAtanPoly[k]));
        }
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n)
            at[n] = _mm512_mul_ps(t[n], p[n]);
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n)
            theta[n] = _mm512_mask_sub_ps(at[n], _mm512_cmp_ps_mask(rho[n], pz[n], _CMP_GT_OQ),
                                          halfPi, at[n]);
        if (kDistorted) {
            __m512 th2[kWays], q[kWays], dq[kWays], scale[kWays], magScale[kWays];
#pragma GCC unroll 2
            for (int n = 0; n < kWays; ++n) {
                th2[n] = _mm512_mul_ps(theta[n], theta[n]);
                q[n] = dk[3];
                dq[n] = dkAbs[3];
            }
#pragma GCC unroll 3
            for (int k = 2; k >= 0; --k) {
#pragma GCC unroll 2
                for (int n = 0; n < kWays; ++n) {
                    q[n] = _mm512_fmadd_ps(q[n], th2[n], dk[k]);
                    dq[n] = _mm512_fmadd_ps(dq[n], th2[n], dkAbs[k]);
                }
            }
#pragma GCC unroll 2
            for (int n = 0; n < kWays; ++n) {
                q[n] = _mm512_fmadd_ps(q[n], th2[n], one);
                dq[n] = _mm512_fmadd_ps(dq[n], th2[n], one);
            }
#pragma GCC unroll 2
            for (int n = 0; n < kWays; ++n) {
                scale[n] = _mm512_mul_ps(_mm512_mul_ps(theta[n], q[n]), invRho[n]);
                magScale[n] = _mm512_mul_ps(_mm512_mul_ps(theta[n], dq[n]), invRho[n]);
            }
#pragma GCC unroll 2
            for (int n = 0; n < kWays; ++n) {
                const __m512 qx = _mm512_mul_ps(px[n], fx), qy = _mm512_mul_ps(py[n], fy);
                u[n] = _mm512_fmadd_ps(qx, scale[n], cx);
                v[n] = _mm512_fmadd_ps(qy, scale[n], cy);
                magX[n] = _mm512_abs_ps(_mm512_mul_ps(qx, magScale[n]));
                magY[n] = _mm512_abs_ps(_mm512_mul_ps(qy, magScale[n]));
            }
        } else {
            __m512 scale[kWays];
#pragma GCC unroll 2
            for (int n = 0; n < kWays; ++n)
                scale[n] = _mm512_mul_ps(theta[n], invRho[n]);
#pragma GCC unroll 2
            for (int n = 0; n < kWays; ++n) {
                const __m512 sx = _mm512_mul_ps(px[n], scale[n]);
                const __m512 sy = _mm512_mul_ps(py[n], scale[n]);
                u[n] = _mm512_fmadd_ps(sx, fx, cx);
                v[n] = _mm512_fmadd_ps(sy, fy, cy);
                magX[n] = _mm512_abs_ps(sx);
                magY[n] = _mm512_abs_ps(sy);
            }
        }
        // 1 / hi from the division above errs by a few units in the last
        // place, far within the 2^-11 the bound allows.
#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n)
            errRel[n] = _mm512_mul_ps(err[n], invHi[n]);

#pragma GCC unroll 2
        for (int n = 0; n < kWays; ++n) {
            const int i = i0 + 16 * n;
            if (i >= s32Num)
                break;
            const __mmask16 seen = _mm512_cmp_ps_mask(pz[n], err[n], _CMP_GT_OQ);
            // Per coordinate, sure when every value within the bound rounds to
            // the same pixel: 0.5 - eps, eps the bound of its error.
            const __m512 limitU =
                _mm512_fnmadd_ps(magX[n], kDistorted ? relErr : relErrFx,
                                 _mm512_fnmadd_ps(gradU, errRel[n], halfLessBaseX));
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
            fast = _mm512_mask_cmplt_epu32_mask(fast, _mm512_castps_si512(rU), widthBits);
            fast = _mm512_mask_cmplt_epu32_mask(fast, _mm512_castps_si512(rV), heightBits);
            const __mmask16 keep = s32Num - i >= 16
                                       ? static_cast<__mmask16>(0xFFFF)
                                       : static_cast<__mmask16>((1u << (s32Num - i)) - 1);
            if (fast == 0xFFFF && kIndex && bFloatIndex) {
                // row * w + col is a whole number below 2^24: exact in float.
                const __m512i idx = _mm512_cvttps_epi32(_mm512_fmadd_ps(rV, widthF, rU));
                _mm512_mask_storeu_epi32(ps32Col + i, keep, idx);
                continue;
            }
            const __m512i kU = _mm512_cvttps_epi32(rU), kV = _mm512_cvttps_epi32(rV);
            __m512i c = kU, r = kV;
            if (fast != 0xFFFF) {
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
                const __mmask16 open =
                    static_cast<__mmask16>(((minusTwoU | minusTwoV) & ~out) | ~(seen & small));
                const __mmask16 hidden = _mm512_cmp_ps_mask(
                    pz[n], _mm512_sub_ps(_mm512_setzero_ps(), err[n]), _CMP_LE_OQ);
                const __mmask16 unseen = static_cast<__mmask16>((out & seen & small) | hidden);
                c = _mm512_max_epi32(kU, zeroI);
                r = _mm512_max_epi32(kV, zeroI);
                c = _mm512_mask_mov_epi32(c, open, minusTwo);
                r = _mm512_mask_mov_epi32(r, open, minusTwo);
                c = _mm512_mask_mov_epi32(c, unseen, minusOne);
                r = _mm512_mask_mov_epi32(r, unseen, minusOne);
                if (_mm512_cmpeq_epi32_mask(c, minusTwo) != 0)
                    ps32OpenGroups[s32OpenGroups++] = i;
            }
            if (kIndex) {
                // Both are -1, both -2, or both a pixel.
                const __m512i idx = _mm512_add_epi32(_mm512_mullo_epi32(r, width), c);
                c = _mm512_mask_mov_epi32(idx, _mm512_cmplt_epi32_mask(c, zeroI), c);
                _mm512_mask_storeu_epi32(ps32Col + i, keep, c);
            } else {
                _mm512_mask_storeu_epi32(ps32Col + i, keep, c);
                _mm512_mask_storeu_epi32(ps32Row + i, keep, r);
            }
        }
    };
    int i0 = 0;
    for (; i0 + 16 < s32Num; i0 += 32)
        step(std::integral_constant<int, 2>(), i0);
    if (i0 < s32Num)
        step(std::integral_constant<int, 1>(), i0);
    return s32OpenGroups;
}
#pragma GCC diagnostic pop

} // namespace
#endif

#ifdef ISV_HAVE_AVX2_PATH
namespace {

bool ISV_HaveAvx2Fma()
{
    return ISV_CpuPath() >= ISV_CPU_PATH_AVX2;
}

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

// The same for groups of sixteen, each with one compress.
__attribute__((target("avx512f"))) int ISV_ListUndecided512(const int32_t* ps32C, int s32N,
                                                            const int32_t* ps32OpenGroups,
                                                            int s32Open, int32_t* ps32Undecided)
{
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i minusTwo = _mm512_set1_epi32(-2);
    int s32Undecided = 0;
    for (int g = 0; g < s32Open; ++g) {
        const int s32First = ps32OpenGroups[g];
        const __mmask16 keep = s32N - s32First >= 16
                                   ? static_cast<__mmask16>(0xFFFF)
                                   : static_cast<__mmask16>((1u << (s32N - s32First)) - 1);
        const __mmask16 open = _mm512_mask_cmpeq_epi32_mask(
            keep, _mm512_maskz_loadu_epi32(keep, ps32C + s32First), minusTwo);
        _mm512_mask_compressstoreu_epi32(ps32Undecided + s32Undecided, open,
                                         _mm512_add_epi32(_mm512_set1_epi32(s32First), lanes));
        s32Undecided += __builtin_popcount(open);
    }
    _mm256_zeroupper();
    return s32Undecided;
}

// The run's pixels with the single-precision kernel; the points it leaves
// undecided are projected again exactly.
template <bool kIndex>
void ISV_ProjectRunAvx2(const ISV_CAMERA_MODEL_S* pstModel, const SV_LUT_CONSULTS_S* pstConsults,
                        int s32Ch, int s32Row, int s32ColBegin, int s32Num, int32_t* ps32Col,
                        int32_t* ps32Row, ISV_UNDECIDED_S* pstDefer)
{
    const float f32Y = ISV_PixelWorldY(pstConsults, s32Row);
    ISV_RUN_LINE_S stLine;
    ISV_RunLine(pstModel, s32Ch, f32Y, &stLine);
    const bool bAvx512 = ISV_CpuPath() >= ISV_CPU_PATH_AVX512;
    // Once per run, here: inside a kernel this plain code would run after wide
    // vectors and pay for their upper halves.
    ISV_BOUND_TERMS_S stBound;
    ISV_BoundTerms(pstModel, &stBound);
    // In pieces, so that the list of open groups has a fixed size.
    const int kPiece = 512;
    int32_t as32OpenGroups[kPiece / 8];
    for (int s32Start = 0; s32Start < s32Num; s32Start += kPiece) {
        const int s32N = std::min(kPiece, s32Num - s32Start);
        int32_t* ps32C = ps32Col + s32Start;
        int32_t* ps32R = kIndex ? nullptr : ps32Row + s32Start;
        const int s32First = s32ColBegin + s32Start;
        int s32Open, s32Group;
        if (bAvx512) {
            s32Group = 16;
            s32Open = pstModel->bDistorted
                          ? ISV_ProjectLineAvx512<true, kIndex>(pstModel, pstConsults, &stLine,
                                                                s32First, s32N, ps32C, ps32R,
                                                                as32OpenGroups, &stBound)
                          : ISV_ProjectLineAvx512<false, kIndex>(pstModel, pstConsults, &stLine,
                                                                 s32First, s32N, ps32C, ps32R,
                                                                 as32OpenGroups, &stBound);
        } else {
            s32Group = 8;
            s32Open = pstModel->bDistorted
                          ? ISV_ProjectLineAvx2<true, kIndex>(pstModel, pstConsults, &stLine,
                                                              s32First, s32N, ps32C, ps32R,
                                                              as32OpenGroups, &stBound)
                          : ISV_ProjectLineAvx2<false, kIndex>(pstModel, pstConsults, &stLine,
                                                               s32First, s32N, ps32C, ps32R,
                                                               as32OpenGroups, &stBound);
        }
        int32_t as32Undecided[kPiece];
        const int s32Undecided =
            bAvx512
                ? ISV_ListUndecided512(ps32C, s32N, as32OpenGroups, s32Open, as32Undecided)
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
#endif

void ISV_ProjectRun(const ISV_CAMERA_MODEL_S* pstModel, const SV_LUT_CONSULTS_S* pstConsults,
                    int s32Ch, int s32Row, int s32ColBegin, int s32Num, float* pf32X0,
                    float* pf32X1, int32_t* ps32Col, int32_t* ps32Row)
{
#ifdef ISV_HAVE_AVX2_PATH
    if (ISV_HaveAvx2Fma()) {
        ISV_ProjectRunAvx2<false>(pstModel, pstConsults, s32Ch, s32Row, s32ColBegin, s32Num,
                                  ps32Col, ps32Row, nullptr);
        return;
    }
#endif
    const SV_DST_RUN_S stRun = {s32Row, s32ColBegin, s32ColBegin + s32Num};
    ISV_RunGroundPoints(pstConsults, stRun, s32Ch, pf32X0, pf32X1);
    ISV_ProjectGroundPoints(pstModel, pf32X0, pf32X1, s32Num, ps32Col, ps32Row);
}

void ISV_ProjectRunToIndex(const ISV_CAMERA_MODEL_S* pstModel, const SV_LUT_CONSULTS_S* pstConsults,
                           int s32Ch, int s32Row, int s32ColBegin, int s32Num, float* pf32X0,
                           float* pf32X1, int32_t* ps32Index, int32_t* ps32RowScratch,
                           ISV_UNDECIDED_S* pstDefer)
{
#ifdef ISV_HAVE_AVX2_PATH
    if (ISV_HaveAvx2Fma()) {
        ISV_ProjectRunAvx2<true>(pstModel, pstConsults, s32Ch, s32Row, s32ColBegin, s32Num,
                                 ps32Index, nullptr, pstDefer);
        return;
    }
#endif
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
