// The composition's copy of single-camera runs sixteen pixels at a time with
// AVX-512 F and BW gathers (see compose_kernels.h); the last few go the AVX2
// way.
#include <immintrin.h>

#include <cstdint>

#include "simd/compose_kernels.h"

void ISV_CopyRunAvx512(const ISV_COPY_RUN_S* pstRun)
{
    // Bytes 0..2 of every 32-bit lane, packed to the front of each 128-bit
    // quarter, and the quarters joined: 48 bytes of sixteen BGR pixels.
    const __m512i pack = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    const __m512i join = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
    const __m512i last = _mm512_set1_epi32(pstRun->s32LastIndex);
    const __m512i minusOne = _mm512_set1_epi32(-1);
    const __mmask16 kTwelve = 0x0FFF;
    const int32_t* ps32Index = pstRun->ps32Index;
    int i = pstRun->s32Begin;
    for (; i + 16 <= pstRun->s32End; i += 16) {
        const __m512i index = _mm512_loadu_si512(ps32Index + i);
        if (_mm512_cmpeq_epi32_mask(index, last) != 0) {
            pstRun->pfnPlain(pstRun->pvPlain, i, i + 16);
            continue;
        }
        const __mmask16 seen = _mm512_cmpgt_epi32_mask(index, minusOne);
        const __m512i offset = _mm512_add_epi32(index, _mm512_slli_epi32(index, 1));
        // Unseen lanes read nothing and give black, which the row already is.
        __m512i px =
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), seen, offset, pstRun->pu8Cam, 1);
        px = _mm512_permutexvar_epi32(join, _mm512_shuffle_epi8(px, pack));
        _mm512_mask_storeu_epi32(pstRun->pu8Stitched + 3 * i, kTwelve, px);
        if (pstRun->pu8Single != nullptr)
            _mm512_mask_storeu_epi32(pstRun->pu8Single + 3 * i, kTwelve, px);
    }
    ISV_COPY_RUN_S stTail = *pstRun;
    stTail.s32Begin = i;
    ISV_CopyRunAvx2(&stTail);
}
