// Composition of the bird's-eye pictures from the camera pictures through the
// look-up table: copies for single-camera areas, weighted blends (out of 32)
// for the corner overlaps.
#include <cstdint>

#include "views/stitch_internal.h"

namespace {

// Entries are checked against the pictures' bounds: a table made by hand (or
// for other picture sizes) must not read or write outside them.
int64_t ISV_Pixels(const SV_IMAGE_S* pstImage)
{
    // A missing buffer or a non-positive size counts as zero pixels, so callers need only one test
    // for an empty picture.
    if (pstImage->pData == nullptr || pstImage->s32Width <= 0 || pstImage->s32Height <= 0)
        return 0;
    // Widened before multiplying, so that large dimensions cannot overflow a 32-bit int.
    return static_cast<int64_t>(pstImage->s32Width) * pstImage->s32Height;
}

// Number of two-byte chroma pairs at half resolution. Each side is halved with rounding down
// before multiplying: a 5 x 5 picture has 2 x 2 = 4 pairs, not 25 / 4 = 6.
int64_t ISV_HalfPixels(const SV_IMAGE_S* pstImage)
{
    if (ISV_Pixels(pstImage) == 0)
        return 0;
    return static_cast<int64_t>(pstImage->s32Width / 2) * (pstImage->s32Height / 2);
}

// Valid indexes run from 0 to s64Num - 1; with s64Num 0 every index is refused.
inline bool ISV_InRange(int32_t s32Idx, int64_t s64Num)
{
    return s32Idx >= 0 && s32Idx < s64Num;
}

// Distance in table entries, not bytes: while entry i is handled, the source pixel of entry i + 16
// is requested.
const size_t kPrefetch = 16;

// The index is checked first because the entry ahead has not been validated yet, and forming an
// address outside the picture is already undefined. Without GCC builtins this does nothing, and
// the result is the same.
inline void ISV_Prefetch(const unsigned char* pu8Base, int32_t s32Idx, int64_t s64Num)
{
#if defined(__GNUC__)
    if (ISV_InRange(s32Idx, s64Num))
        __builtin_prefetch(pu8Base + 3 * static_cast<int64_t>(s32Idx));
#else
    (void)pu8Base;
    (void)s32Idx;
    (void)s64Num;
#endif
}

// Weights are in 32nds, hence the shift by 5, which drops the fraction: 100 at weight 24 and 200
// at weight 8 give (2400 + 1600) >> 5 = 125. Weights 32 and 0 return the first value exactly. The
// clamp matters when a table's weights do not add up to 32, as the cast alone would wrap.
inline unsigned char ISV_Mix(int s32A, int s32WeightA, int s32B, int s32WeightB)
{
    const int s32V = (s32WeightA * s32A + s32WeightB * s32B) >> 5;
    return static_cast<unsigned char>(s32V < 0 ? 0 : (s32V > 255 ? 255 : s32V));
}

} // namespace

// Entries that fail the range check are skipped one by one, and their output pixels keep what they
// held. BGR uses the full map alone, at three bytes per pixel; the other formats copy one byte per
// full-map entry, and YUV420SP then copies chroma through the half map.
void ISV_CopyByLut(const SV_IMAGE_S* pstCam, const std::vector<SV_LUT_PAIR_S>& vecFullMap,
                   const std::vector<SV_LUT_PAIR_S>& vecHalfMap, SV_IMAGE_S* pstOut)
{
    if (pstCam->s32Format != pstOut->s32Format)
        return;
    const int64_t s64Src = ISV_Pixels(pstCam);
    const int64_t s64Dst = ISV_Pixels(pstOut);
    if (s64Src == 0 || s64Dst == 0)
        return;
    const unsigned char* pu8Src = pstCam->pData;
    unsigned char* pu8Dst = pstOut->pData;

    if (pstCam->s32Format == SV_IMAGE_FORMAT_BGR888) {
        const size_t uNum = vecFullMap.size();
        for (size_t i = 0; i < uNum; ++i) {
            const SV_LUT_PAIR_S& e = vecFullMap[i];
            // The camera reads are scattered; fetching ahead hides their latency.
            if (i + kPrefetch < uNum)
                ISV_Prefetch(pu8Src, vecFullMap[i + kPrefetch].s32SrcIdx, s64Src);
            if (!ISV_InRange(e.s32DstIdx, s64Dst) || !ISV_InRange(e.s32SrcIdx, s64Src))
                continue;
            const unsigned char* s = pu8Src + 3 * static_cast<int64_t>(e.s32SrcIdx);
            unsigned char* d = pu8Dst + 3 * static_cast<int64_t>(e.s32DstIdx);
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
        return;
    }

    for (const SV_LUT_PAIR_S& e : vecFullMap) {
        if (ISV_InRange(e.s32DstIdx, s64Dst) && ISV_InRange(e.s32SrcIdx, s64Src))
            pu8Dst[e.s32DstIdx] = pu8Src[e.s32SrcIdx];
    }
    if (pstCam->s32Format != SV_IMAGE_FORMAT_YUV420SP)
        return;
    const int64_t s64SrcHalf = ISV_HalfPixels(pstCam);
    const int64_t s64DstHalf = ISV_HalfPixels(pstOut);
    // The chroma plane starts right after width x height luma bytes, with no row padding: in a 4 x
    // 4 picture it begins at byte 16 and holds 4 pairs.
    const unsigned char* pu8SrcUV = pu8Src + s64Src;
    unsigned char* pu8DstUV = pu8Dst + s64Dst;
    for (const SV_LUT_PAIR_S& e : vecHalfMap) {
        if (!ISV_InRange(e.s32DstIdx, s64DstHalf) || !ISV_InRange(e.s32SrcIdx, s64SrcHalf))
            continue;
        // Half-map indexes count pairs, so they are doubled to reach bytes. Both bytes move in
        // their stored order, which keeps the camera's chroma order.
        pu8DstUV[2 * static_cast<int64_t>(e.s32DstIdx)] =
            pu8SrcUV[2 * static_cast<int64_t>(e.s32SrcIdx)];
        pu8DstUV[2 * static_cast<int64_t>(e.s32DstIdx) + 1] =
            pu8SrcUV[2 * static_cast<int64_t>(e.s32SrcIdx) + 1];
    }
}

void ISV_BlendByLut(const SV_IMAGE_S* pstCamA, const SV_IMAGE_S* pstCamB,
                    const std::vector<SV_LUT_BLEND_S>& vecFullMap,
                    const std::vector<SV_LUT_BLEND_S>& vecHalfMap, SV_IMAGE_S* pstOut, int s32Mode)
{
    if (pstCamA->s32Format != pstCamB->s32Format || pstCamA->s32Format != pstOut->s32Format)
        return;
    const int s32Format = pstOut->s32Format;
    // Only these two formats are blended; for another one the output stays untouched.
    if (s32Format != SV_IMAGE_FORMAT_BGR888 && s32Format != SV_IMAGE_FORMAT_YUV420SP)
        return;
    const int64_t s64A = ISV_Pixels(pstCamA);
    const int64_t s64B = ISV_Pixels(pstCamB);
    const int64_t s64Dst = ISV_Pixels(pstOut);
    if (s64A == 0 || s64B == 0 || s64Dst == 0)
        return;
    const unsigned char* pu8A = pstCamA->pData;
    const unsigned char* pu8B = pstCamB->pData;
    unsigned char* pu8Dst = pstOut->pData;
    const bool bWeighted = s32Mode == SV_BLEND_WEIGHTED;
    // Outside weighted mode one camera gets the full 32 and the other 0, so the same mixing code
    // yields a plain copy of the chosen camera.
    const int s32FixedA = s32Mode == SV_BLEND_ONLY_A ? 32 : 0;
    const int s32FixedB = 32 - s32FixedA;

    if (s32Format == SV_IMAGE_FORMAT_BGR888) {
        const size_t uNum = vecFullMap.size();
        for (size_t i = 0; i < uNum; ++i) {
            const SV_LUT_BLEND_S& e = vecFullMap[i];
            if (i + kPrefetch < uNum) {
                ISV_Prefetch(pu8A, vecFullMap[i + kPrefetch].s32SrcIdxA, s64A);
                ISV_Prefetch(pu8B, vecFullMap[i + kPrefetch].s32SrcIdxB, s64B);
            }
            // Both sources must be in range even when one has weight 0, because both are read
            // below.
            if (!ISV_InRange(e.s32DstIdx, s64Dst) || !ISV_InRange(e.s32SrcIdxA, s64A) ||
                !ISV_InRange(e.s32SrcIdxB, s64B))
                continue;
            const int wa = bWeighted ? e.s32WeightA : s32FixedA;
            const int wb = bWeighted ? e.s32WeightB : s32FixedB;
            const unsigned char* a = pu8A + 3 * static_cast<int64_t>(e.s32SrcIdxA);
            const unsigned char* b = pu8B + 3 * static_cast<int64_t>(e.s32SrcIdxB);
            unsigned char* d = pu8Dst + 3 * static_cast<int64_t>(e.s32DstIdx);
            d[0] = ISV_Mix(a[0], wa, b[0], wb);
            d[1] = ISV_Mix(a[1], wa, b[1], wb);
            d[2] = ISV_Mix(a[2], wa, b[2], wb);
        }
        return;
    }

    for (const SV_LUT_BLEND_S& e : vecFullMap) {
        if (!ISV_InRange(e.s32DstIdx, s64Dst) || !ISV_InRange(e.s32SrcIdxA, s64A) ||
            !ISV_InRange(e.s32SrcIdxB, s64B))
            continue;
        const int wa = bWeighted ? e.s32WeightA : s32FixedA;
        const int wb = bWeighted ? e.s32WeightB : s32FixedB;
        pu8Dst[e.s32DstIdx] = ISV_Mix(pu8A[e.s32SrcIdxA], wa, pu8B[e.s32SrcIdxB], wb);
    }
    const int64_t s64AHalf = ISV_HalfPixels(pstCamA);
    const int64_t s64BHalf = ISV_HalfPixels(pstCamB);
    const int64_t s64DstHalf = ISV_HalfPixels(pstOut);
    // Each plane offset comes from that picture's own pixel count, since the two cameras may
    // differ in size.
    const unsigned char* pu8AUV = pu8A + s64A;
    const unsigned char* pu8BUV = pu8B + s64B;
    unsigned char* pu8DstUV = pu8Dst + s64Dst;
    for (const SV_LUT_BLEND_S& e : vecHalfMap) {
        if (!ISV_InRange(e.s32DstIdx, s64DstHalf) || !ISV_InRange(e.s32SrcIdxA, s64AHalf) ||
            !ISV_InRange(e.s32SrcIdxB, s64BHalf))
            continue;
        const int wa = bWeighted ? e.s32WeightA : s32FixedA;
        const int wb = bWeighted ? e.s32WeightB : s32FixedB;
        for (int k = 0; k < 2; ++k) {
            pu8DstUV[2 * static_cast<int64_t>(e.s32DstIdx) + k] =
                ISV_Mix(pu8AUV[2 * static_cast<int64_t>(e.s32SrcIdxA) + k], wa,
                        pu8BUV[2 * static_cast<int64_t>(e.s32SrcIdxB) + k], wb);
        }
    }
}

namespace {

// Null when no picture has the channel. The result points into vecCams, so it is valid only while
// the vector is unchanged.
const SV_IMAGE_S* ISV_FirstCamOf(const std::vector<SV_IMAGE_S>& vecCams, int s32Ch)
{
    for (const SV_IMAGE_S& stCam : vecCams) {
        if (stCam.s32Ch == s32Ch)
            return &stCam;
    }
    return nullptr;
}

// Walks the whole list, so among pictures with the same channel the last one wins, where
// ISV_FirstCamOf takes the first.
const SV_IMAGE_S* ISV_LastCamOf(const std::vector<SV_IMAGE_S>& vecCams, int s32Ch)
{
    const SV_IMAGE_S* pstFound = nullptr;
    for (const SV_IMAGE_S& stCam : vecCams) {
        if (stCam.s32Ch == s32Ch)
            pstFound = &stCam;
    }
    return pstFound;
}

// Table indexes are linear, so they fit one width only. A 200 x 100 picture has as many pixels as
// a 100 x 200 one and would pass every range check, yet deliver pixels from the wrong places.
bool ISV_SizeIs(const SV_IMAGE_S* pstCam, int s32W, int s32H)
{
    return pstCam->s32Width == s32W && pstCam->s32Height == s32H;
}

// s32OnlyCh < 0: every record, overlaps blended; else only that camera's share.
int ISV_Merge(const SV_LUT_S* pstLut, const std::vector<SV_IMAGE_S>& vecCams, int s32OnlyCh,
              SV_IMAGE_S* pstOut)
{
    if (pstLut == nullptr || pstOut == nullptr)
        return SV_FAILURE;
    // Single-camera areas are drawn before the overlaps, so where both write the same output pixel
    // the blend remains.
    for (const SV_SINGLE_LUT_S& stRec : pstLut->stSingleLut) {
        if (s32OnlyCh >= 0 && stRec.s32Ch != s32OnlyCh)
            continue;
        const SV_IMAGE_S* pstCam = ISV_FirstCamOf(vecCams, stRec.s32Ch);
        if (pstCam != nullptr && ISV_SizeIs(pstCam, stRec.s32SrcW, stRec.s32SrcH))
            ISV_CopyByLut(pstCam, stRec.stFullMap, stRec.stHalfMap, pstOut);
    }
    for (const SV_MULTI_LUT_S& stRec : pstLut->stMultiLut) {
        int s32Mode = SV_BLEND_WEIGHTED;
        if (s32OnlyCh >= 0) {
            if (stRec.s32ChA == s32OnlyCh)
                s32Mode = SV_BLEND_ONLY_A;
            else if (stRec.s32ChB == s32OnlyCh)
                s32Mode = SV_BLEND_ONLY_B;
            else
                continue;
        }
        // Both cameras must be present at the record's sizes, even when only one of them is shown;
        // otherwise the overlap is left undrawn.
        const SV_IMAGE_S* pstA = ISV_LastCamOf(vecCams, stRec.s32ChA);
        const SV_IMAGE_S* pstB = ISV_LastCamOf(vecCams, stRec.s32ChB);
        if (pstA == nullptr || pstB == nullptr)
            continue;
        if (!ISV_SizeIs(pstA, stRec.s32SrcAW, stRec.s32SrcAH) ||
            !ISV_SizeIs(pstB, stRec.s32SrcBW, stRec.s32SrcBH))
            continue;
        ISV_BlendByLut(pstA, pstB, stRec.stFullMap, stRec.stHalfMap, pstOut, s32Mode);
    }
    // Skipped records are not reported: only a null table or output gives failure.
    return SV_SUCCESS;
}

} // namespace

// The output is not cleared here, so pixels that no table entry reaches keep their earlier
// content.
int SV_MergeAllChs(const SV_LUT_S* pstLut, const std::vector<SV_IMAGE_S>& vecCams,
                   SV_IMAGE_S* pstOut)
{
    return ISV_Merge(pstLut, vecCams, -1, pstOut);
}

int SV_MergeOneCh(const SV_LUT_S* pstLut, const std::vector<SV_IMAGE_S>& vecCams, int s32Ch,
                  SV_IMAGE_S* pstOut)
{
    // ISV_Merge takes a negative channel as all cameras, so it is caught here: nothing is drawn,
    // and null arguments still fail.
    if (s32Ch < 0)
        return pstLut == nullptr || pstOut == nullptr ? SV_FAILURE : SV_SUCCESS;
    return ISV_Merge(pstLut, vecCams, s32Ch, pstOut);
}
