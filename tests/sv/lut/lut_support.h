// lut_support.h - small helpers shared by the table tests.
#ifndef SV_TEST_LUT_SUPPORT_H
#define SV_TEST_LUT_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sv_api.h"

namespace lutsupport {

// The built-in defaults (a missing file falls back to them).
inline InnerSV_SvmParamClass* loadDefaults()
{
    // The capture swallows what loading prints. GoogleTest allows one stdout capture at a time, so
    // this must not be called while a test is capturing.
    testing::internal::CaptureStdout();
    SV_LoadParamFromXml("/nonexistent/view-defaults.xml");
    testing::internal::GetCapturedStdout();
    return SV_GetSvmParamObject();
}

// Uses whatever parameters the shared object holds at the time of the call, so load or change them
// first. Output goes to stdout, which lets a test capture the log itself.
inline void generate(SV_LUT_S* lut, int w = SV_VIEW_WIDTH, int h = SV_VIEW_HEIGHT)
{
    const SV_LUT_CFG_S cfg = {SV_GetSvmParamObject(), w, h};
    SV_GenLutOfNormalSvm(&cfg, lut);
}

// For tests that don't look at the log; it holds the stdout capture itself and so cannot run
// inside another one.
inline void generateQuietly(SV_LUT_S* lut, int w = SV_VIEW_WIDTH, int h = SV_VIEW_HEIGHT)
{
    testing::internal::CaptureStdout();
    generate(lut, w, h);
    testing::internal::GetCapturedStdout();
}

// Linear search by full-resolution output index. Returns null when the pixel has no entry;
// otherwise the pointer refers into rec and lasts only while rec's map is unchanged.
inline const SV_LUT_BLEND_S* findBlend(const SV_MULTI_LUT_S& rec, int dst)
{
    for (const SV_LUT_BLEND_S& e : rec.stFullMap) {
        if (e.s32DstIdx == dst)
            return &e;
    }
    return nullptr;
}

// The one-camera counterpart of findBlend, with the same null result and pointer lifetime.
inline const SV_LUT_PAIR_S* findPair(const SV_SINGLE_LUT_S& rec, int dst)
{
    for (const SV_LUT_PAIR_S& e : rec.stFullMap) {
        if (e.s32DstIdx == dst)
            return &e;
    }
    return nullptr;
}

// Index of pixel idx of a w-wide picture on the half-resolution grid.
inline int halfIndex(int idx, int w)
{
    if (w <= 0)
        return idx; // only the placeholder 0 occurs for a picture without size
    // Row and column are halved separately, since halving the index itself would mix them: 9607 in
    // a width of 1920 is row 5, column 7, and becomes 2 * 960 + 3 = 1923.
    return ((idx / w) >> 1) * (w >> 1) + ((idx % w) >> 1);
}

// Checks a table against itself, without a reference: entry ranges, order, weights, and half maps
// rebuilt from the full maps.
inline void expectTableInvariants(const SV_LUT_S& lut)
{
    const int W = lut.s32DstW, H = lut.s32DstH;
    const SV_RECT_S r = lut.stVehiclePixRect;
    std::vector<int> owners(static_cast<size_t>(W) * H, 0);
    // A failed ASSERT leaves only this lambda, so the caller's loop goes on; the early return
    // keeps a bad index from reaching owners.
    auto checkDst = [&](int dst) {
        ASSERT_GE(dst, 0);
        ASSERT_LT(dst, static_cast<int64_t>(W) * H);
        const int x = dst % W, y = dst / W;
        EXPECT_FALSE(x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h)
            << "entry inside the vehicle at " << x << "," << y;
        ++owners[dst];
    };
    for (const SV_SINGLE_LUT_S& rec : lut.stSingleLut) {
        ASSERT_FALSE(rec.stFullMap.empty());
        std::vector<SV_LUT_PAIR_S> expectedHalf;
        for (size_t i = 0; i < rec.stFullMap.size(); ++i) {
            const SV_LUT_PAIR_S& e = rec.stFullMap[i];
            checkDst(e.s32DstIdx);
            if (i > 0) {
                // Strictly rising indices prove row-major order and rule out duplicates within a
                // record; owners finds those between records.
                ASSERT_LT(rec.stFullMap[i - 1].s32DstIdx, e.s32DstIdx);
            }
            ASSERT_GE(e.s32SrcIdx, 0);
            ASSERT_LT(e.s32SrcIdx, static_cast<int64_t>(rec.s32SrcW) * rec.s32SrcH);
            const int x = e.s32DstIdx % W, y = e.s32DstIdx / W;
            const int col = e.s32SrcIdx % rec.s32SrcW, row = e.s32SrcIdx / rec.s32SrcW;
            // Rebuilds the half map in full-map order, so the comparison below also fixes the
            // order of its entries.
            if (x % 2 == 0 && y % 2 == 0)
                expectedHalf.push_back(
                    {(y >> 1) * (W >> 1) + (x >> 1), (row >> 1) * (rec.s32SrcW >> 1) + (col >> 1)});
        }
        ASSERT_EQ(rec.stHalfMap.size(), expectedHalf.size());
        for (size_t i = 0; i < expectedHalf.size(); ++i) {
            EXPECT_EQ(rec.stHalfMap[i].s32DstIdx, expectedHalf[i].s32DstIdx);
            EXPECT_EQ(rec.stHalfMap[i].s32SrcIdx, expectedHalf[i].s32SrcIdx);
        }
    }
    for (const SV_MULTI_LUT_S& rec : lut.stMultiLut) {
        ASSERT_FALSE(rec.stFullMap.empty());
        // Position in the half map, moved on only at even-even pixels, so both maps are walked in
        // step.
        size_t halves = 0;
        for (size_t i = 0; i < rec.stFullMap.size(); ++i) {
            const SV_LUT_BLEND_S& e = rec.stFullMap[i];
            checkDst(e.s32DstIdx);
            if (i > 0) {
                ASSERT_LT(rec.stFullMap[i - 1].s32DstIdx, e.s32DstIdx);
            }
            EXPECT_EQ(e.s32WeightA + e.s32WeightB, 32);
            EXPECT_GE(e.s32WeightA, 0);
            EXPECT_GE(e.s32WeightB, 0);
            // A camera that does not see the point holds the placeholder pixel 0
            // with weight 0.
            ASSERT_GE(e.s32SrcIdxA, 0);
            ASSERT_GE(e.s32SrcIdxB, 0);
            // The second alternative admits a camera without a size, where the pixel count is 0
            // and even index 0 would fail the first test.
            EXPECT_TRUE(e.s32SrcIdxA < static_cast<int64_t>(rec.s32SrcAW) * rec.s32SrcAH ||
                        (e.s32SrcIdxA == 0 && e.s32WeightA == 0));
            EXPECT_TRUE(e.s32SrcIdxB < static_cast<int64_t>(rec.s32SrcBW) * rec.s32SrcBH ||
                        (e.s32SrcIdxB == 0 && e.s32WeightB == 0));
            const int x = e.s32DstIdx % W, y = e.s32DstIdx / W;
            if (x % 2 == 0 && y % 2 == 0) {
                // Stops before reading past the end when the half map has too few entries; the
                // count after the loop finds surplus ones.
                ASSERT_LT(halves, rec.stHalfMap.size());
                const SV_LUT_BLEND_S& h = rec.stHalfMap[halves++];
                EXPECT_EQ(h.s32DstIdx, (y >> 1) * (W >> 1) + (x >> 1));
                EXPECT_EQ(h.s32SrcIdxA, halfIndex(e.s32SrcIdxA, rec.s32SrcAW));
                EXPECT_EQ(h.s32SrcIdxB, halfIndex(e.s32SrcIdxB, rec.s32SrcBW));
                EXPECT_EQ(h.s32WeightA, e.s32WeightA);
                EXPECT_EQ(h.s32WeightB, e.s32WeightB);
            }
        }
        EXPECT_EQ(halves, rec.stHalfMap.size());
    }
    EXPECT_LE(*std::max_element(owners.begin(), owners.end()), 1) << "a pixel has two entries";
}

} // namespace lutsupport

#endif // SV_TEST_LUT_SUPPORT_H
