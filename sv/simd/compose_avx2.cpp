// The composition's copy and blend of runs eight pixels at a time with AVX2
// gathers (see compose_kernels.h).
#include <immintrin.h>

#include <cstdint>

#include "simd/compose_kernels.h"

namespace {

// Bytes 0..2 of every 32-bit lane, packed to the front of each half, and the
// halves joined: 24 bytes of eight BGR pixels.
inline void ISV_Store24(unsigned char* pu8Dst, __m256i px)
{
    // A shuffle index of -1 writes a zero byte, so each half ends up with twelve pixel bytes
    // followed by four zero bytes.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // The byte shuffle cannot cross the 128-bit halves, so this permutation of whole lanes closes
    // the gap: lanes 4 to 6 move up behind lanes 0 to 2, and the zero lanes 3 and 7 go last.
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    px = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(px, pack), join);
    // Sixteen bytes and then eight make exactly 24. A full 32-byte store would overwrite the
    // pixels after the group and could run past the end of the row.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pu8Dst), _mm256_castsi256_si128(px));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pu8Dst + 16), _mm256_extracti128_si256(px, 1));
}

// The blend weight of ISV_CalBlendWeight for eight pixels, with the same
// single-precision operations in the same order (this file is compiled
// without FMA, so nothing is fused that the plain code rounds twice).
__m256i ISV_BlendWeight(const ISV_BLEND_RUN_S* pstRun, __m256 x)
{
    const float f32G = pstRun->bRising ? 1.0f : -1.0f;
    const __m256 y = _mm256_set1_ps(pstRun->f32Y);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    // The weight is measured along a diagonal through the pixel, Y = g * X + k with g = 1 or -1,
    // and k is its intercept. Putting that into a * X + b * Y + c = 0 gives the crossing points
    // computed in the loop, n = 0 for the seam and n = 1 for the edge.
    const __m256 k = _mm256_sub_ps(y, _mm256_mul_ps(_mm256_set1_ps(f32G), x));
    __m256 cx[2], cy[2];
    const float* apf32Line[2] = {pstRun->af32Seam, pstRun->af32Edge};
    for (int n = 0; n < 2; ++n) {
        const float a = apf32Line[n][0], b = apf32Line[n][1], c = apf32Line[n][2];
        const __m256 den = _mm256_set1_ps(-a - f32G * b);
        cx[n] = _mm256_div_ps(_mm256_add_ps(_mm256_set1_ps(c), _mm256_mul_ps(k, _mm256_set1_ps(b))),
                              den);
        cy[n] = _mm256_div_ps(
            _mm256_sub_ps(_mm256_set1_ps(f32G * c), _mm256_mul_ps(k, _mm256_set1_ps(a))), den);
    }
    // Distances are |dx| + |dy|; on a diagonal both terms grow alike, so the ratio equals that of
    // the true lengths without a square root. With g = 1, pixel (2, 3), seam X = 0 and edge X = 8,
    // the crossings are (0, 1) and (8, 9), so w = 32 * 4 / 16 = 8.
    const __m256 num = _mm256_add_ps(_mm256_and_ps(_mm256_sub_ps(cx[0], x), absMask),
                                     _mm256_and_ps(_mm256_sub_ps(cy[0], y), absMask));
    const __m256 den = _mm256_add_ps(_mm256_and_ps(_mm256_sub_ps(cx[1], cx[0]), absMask),
                                     _mm256_and_ps(_mm256_sub_ps(cy[1], cy[0]), absMask));
    const __m256 w = _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(32.0f), num), den);
    // Truncated into 0..32; NaN gives 0.
    const __m256 thirtyTwo = _mm256_set1_ps(32.0f);
    // Both compares are ordered and so false for NaN: the blend then picks 32 and the final mask
    // clears it to 0. Values too large for the integer conversion also take the 32 from the blend.
    const __m256i inside = _mm256_castps_si256(_mm256_cmp_ps(w, thirtyTwo, _CMP_LT_OQ));
    const __m256i above = _mm256_castps_si256(_mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_GT_OQ));
    const __m256i weight =
        _mm256_blendv_epi8(_mm256_set1_epi32(32), _mm256_cvttps_epi32(w), inside);
    return _mm256_and_si256(weight, above);
}

// (wA * a + wB * b) >> 5 per byte of eight BGR pixels (lanes of 32 bits);
// the weights add up to at most 32, so nothing exceeds 255.
__m256i ISV_Mix(__m256i a, __m256i b, __m256i weights)
{
    const __m256i low = _mm256_set1_epi32(0xff), high = _mm256_set1_epi32(0xff0000);
    __m256i out = _mm256_setzero_si256();
    for (int c = 0; c < 3; ++c) {
        const __m256i ac = _mm256_and_si256(_mm256_srli_epi32(a, 8 * c), low);
        // Moves byte c of b to bits 16 to 23, so that each lane holds a's byte in its low 16 bits
        // and b's in its high 16 bits, as the multiply-add expects. Bytes 100 and 200 with weights
        // 8 and 24 give (800 + 4800) >> 5 = 175.
        const __m256i bc = _mm256_and_si256(c == 2 ? b : _mm256_slli_epi32(b, 16 - 8 * c), high);
        const __m256i mixed =
            _mm256_srli_epi32(_mm256_madd_epi16(_mm256_or_si256(ac, bc), weights), 5);
        out = _mm256_or_si256(out, _mm256_slli_epi32(mixed, 8 * c));
    }
    return out;
}

} // namespace

void ISV_CopyRunAvx2(const ISV_COPY_RUN_S* pstRun)
{
    const unsigned char* pu8Cam = pstRun->pu8Cam;
    const int32_t* ps32Index = pstRun->ps32Index;
    const __m256i last = _mm256_set1_epi32(pstRun->s32LastIndex);
    const __m256i minusOne = _mm256_set1_epi32(-1);
    int i = pstRun->s32Begin;
    for (; i + 8 <= pstRun->s32End; i += 8) {
        const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ps32Index + i));
        // True if at least one lane holds the picture's last pixel, where a four-byte read would
        // go one byte too far. The plain code then does the whole group of eight.
        if (!_mm256_testz_si256(_mm256_cmpeq_epi32(index, last), minusOne)) {
            pstRun->pfnPlain(pstRun->pvPlain, i, i + 8);
            continue;
        }
        const __m256i seen = _mm256_cmpgt_epi32(index, minusOne);
        // Index times three is the byte offset of a BGR pixel, hence the gather's scale of 1. An
        // index of -1 becomes -3, which the seen mask keeps from being read.
        const __m256i offset = _mm256_add_epi32(index, _mm256_slli_epi32(index, 1));
        // Unseen lanes read nothing and give black, which the row already is.
        const __m256i px = _mm256_mask_i32gather_epi32(
            _mm256_setzero_si256(), reinterpret_cast<const int*>(pu8Cam), offset, seen, 1);
        ISV_Store24(pstRun->pu8Stitched + 3 * i, px);
        if (pstRun->pu8Single != nullptr)
            ISV_Store24(pstRun->pu8Single + 3 * i, px);
    }
    // Fewer than eight pixels are left: a run of 0 to 20 takes two groups here and leaves 16 to 19
    // to the plain code.
    if (i < pstRun->s32End)
        pstRun->pfnPlain(pstRun->pvPlain, i, pstRun->s32End);
}

void ISV_BlendRunAvx2(const ISV_BLEND_RUN_S* pstRun)
{
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i minusOne = _mm256_set1_epi32(-1), zero = _mm256_setzero_si256();
    const __m256i thirtyTwo = _mm256_set1_epi32(32);
    const __m256 unitX = _mm256_set1_ps(pstRun->f32UnitX);
    const __m256 originX = _mm256_set1_ps(pstRun->f32OriginX);
    int32_t* ps32IndexA = pstRun->ps32IndexA;
    int32_t* ps32IndexB = pstRun->ps32IndexB;
    int i = pstRun->s32Begin;
    for (; i + 8 <= pstRun->s32End; i += 8) {
        __m256i indexA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ps32IndexA + i));
        __m256i indexB = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ps32IndexB + i));
        // One lane at the last pixel of either camera is enough to hand over the group, since both
        // pictures are gathered with four-byte reads.
        if (!_mm256_testz_si256(
                _mm256_or_si256(_mm256_cmpeq_epi32(indexA, _mm256_set1_epi32(pstRun->s32LastA)),
                                _mm256_cmpeq_epi32(indexB, _mm256_set1_epi32(pstRun->s32LastB))),
                minusOne)) {
            pstRun->pfnPlain(pstRun->pvPlain, i, i + 8);
            continue;
        }
        // As ISV_BlendPixelIndex: an unseen camera reads its pixel 0 with weight 0.
        const __m256 x = _mm256_add_ps(
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), lanes)), unitX),
            originX);
        const __m256i seenA = _mm256_cmpgt_epi32(indexA, minusOne);
        const __m256i seenB = _mm256_cmpgt_epi32(indexB, minusOne);
        const __m256i weight = ISV_BlendWeight(pstRun, x);
        // With both cameras seen, A gets weight and B gets 32 - weight. With only one seen, that
        // one gets the full 32 and the other 0; with neither, both are 0.
        __m256i weightA = _mm256_and_si256(weight, seenA);
        __m256i weightB = _mm256_blendv_epi8(thirtyTwo, _mm256_sub_epi32(thirtyTwo, weight), seenA);
        weightB = _mm256_and_si256(weightB, seenB);
        weightA = _mm256_blendv_epi8(weightA, thirtyTwo, _mm256_andnot_si256(seenB, seenA));
        // Turns -1 into 0. The gathers share one mask per pixel, not one per camera, so an unseen
        // camera's offset must still point into its picture.
        indexA = _mm256_and_si256(indexA, seenA);
        indexB = _mm256_and_si256(indexB, seenB);
        // Both at pixel 0: no entry, the pixel stays black.
        const __m256i entry =
            _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_or_si256(indexA, indexB), zero), minusOne);
        const __m256i a = _mm256_mask_i32gather_epi32(
            zero, reinterpret_cast<const int*>(pstRun->pu8A),
            _mm256_add_epi32(indexA, _mm256_slli_epi32(indexA, 1)), entry, 1);
        const __m256i b = _mm256_mask_i32gather_epi32(
            zero, reinterpret_cast<const int*>(pstRun->pu8B),
            _mm256_add_epi32(indexB, _mm256_slli_epi32(indexB, 1)), entry, 1);
        // A's weight goes in the low 16 bits and B's in the high, the same layout ISV_Mix gives
        // the pixel bytes.
        const __m256i weights = _mm256_or_si256(weightA, _mm256_slli_epi32(weightB, 16));
        ISV_Store24(pstRun->pu8Stitched + 3 * i, ISV_Mix(a, b, weights));
        // The single view takes the chosen camera's pixel unblended; with -1 its row is not
        // touched.
        if (pstRun->s32SingleFrom == 0)
            ISV_Store24(pstRun->pu8Single + 3 * i, a);
        else if (pstRun->s32SingleFrom == 1)
            ISV_Store24(pstRun->pu8Single + 3 * i, b);
    }
    if (i < pstRun->s32End)
        pstRun->pfnPlain(pstRun->pvPlain, i, pstRun->s32End);
}
