// Composition through hand-made tables: copy and blend arithmetic in both
// pixel formats, the single-camera modes, and the records that must be skipped.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sv_api.h"

namespace {

// A small picture in one of the two formats, with its descriptor.
struct Picture {
    // desc points into this vector, so the vector must not be resized after construction, and a
    // copied Picture would still describe the buffer of the original.
    std::vector<unsigned char> bytes;
    SV_IMAGE_S desc;
    Picture(int w, int h, int format, int ch, unsigned char fill = 0)
    {
        // Three-byte colour takes w * h * 3 bytes, 12 for a 2 x 2 picture. The other format has
        // one luma byte per pixel and then one two-byte chroma pair per 2 x 2 block: 4 + 2 = 6
        // bytes for 2 x 2, 16 + 8 = 24 for 4 x 4.
        const size_t size = format == SV_IMAGE_FORMAT_BGR888
                                ? static_cast<size_t>(w) * h * 3
                                : static_cast<size_t>(w) * h + (w / 2) * (h / 2) * 2;
        bytes.assign(size, fill);
        desc = {bytes.data(), format, w, h, ch};
    }
    // Pixels are numbered row by row without padding, so index 3 of a 2 x 2 picture is the bottom
    // right one, at bytes 9 to 11.
    unsigned char* bgr(int idx) { return &bytes[3 * idx]; }
};

// One overlap record for 2 x 2 pictures: output pixel 3 mixes pixel 1 of the left camera with
// pixel 2 of the front one. Three different indices make a mix-up of source and destination
// visible.
SV_LUT_S blendTable(int weightA, int weightB)
{
    SV_LUT_S lut;
    lut.s32DstW = 2;
    lut.s32DstH = 2;
    SV_MULTI_LUT_S rec;
    rec.s32ChA = SV_ENUM_CAMERA_LEFT;
    rec.s32ChB = SV_ENUM_CAMERA_FRONT;
    rec.s32SrcAW = rec.s32SrcAH = rec.s32SrcBW = rec.s32SrcBH = 2;
    rec.stFullMap.push_back({3, 1, 2, weightA, weightB});
    // Applies to the chroma plane only. With three-byte colour it must have no effect, which the
    // blend test sees by pixel 0 staying black.
    rec.stHalfMap.push_back({0, 0, 0, weightA, weightB});
    lut.stMultiLut.push_back(rec);
    return lut;
}

TEST(Compose, WeightedBlendOfThreeByteColour)
{
    // Weights count in 32nds. 201 and 100 at 16/16 give 4816 >> 5 = 150, dropping the half; 90 and
    // 10 at 8/24 give 960 >> 5 = 30; 255 twice at 32/32 gives 510, which is cut to 255.
    struct Case {
        unsigned char a, b;
        int wa, wb;
        unsigned char expected;
    } cases[] = {
        {200, 100, 16, 16, 150}, {201, 100, 16, 16, 150}, // rounds down
        {37, 250, 32, 0, 37},    {37, 250, 0, 32, 250},
        {90, 10, 8, 24, 30},     {255, 255, 32, 32, 255}, // saturates
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.a) << "," << int(c.b) << " " << c.wa << "/" << c.wb);
        // The non-zero fills 7 and 9 would show up in the output if any pixel without an entry
        // were copied or blended.
        Picture a(2, 2, SV_IMAGE_FORMAT_BGR888, SV_ENUM_CAMERA_LEFT, 7);
        Picture b(2, 2, SV_IMAGE_FORMAT_BGR888, SV_ENUM_CAMERA_FRONT, 9);
        Picture out(2, 2, SV_IMAGE_FORMAT_BGR888, 0);
        // Each byte of the pixel gets its own value, so swapped or repeated colour bytes are
        // noticed. The smallest input is 10, so subtracting up to 2 cannot wrap.
        for (int k = 0; k < 3; ++k) {
            a.bgr(1)[k] = static_cast<unsigned char>(c.a - k);
            b.bgr(2)[k] = static_cast<unsigned char>(c.b - k);
        }
        const SV_LUT_S lut = blendTable(c.wa, c.wb);
        EXPECT_EQ(SV_MergeAllChs(&lut, {a.desc, b.desc}, &out.desc), 0);
        for (int k = 0; k < 3; ++k) {
            const int expected = std::min(255, (c.wa * (c.a - k) + c.wb * (c.b - k)) >> 5);
            EXPECT_EQ(out.bgr(3)[k], expected) << "byte " << k;
        }
        // The formula above is repeated in the test itself; this hand-worked number checks it
        // independently.
        EXPECT_EQ(out.bgr(3)[0], c.expected);
        for (int idx = 0; idx < 3; ++idx)
            EXPECT_EQ(out.bgr(idx)[0], 0) << "pixel without entry touched";
    }
}

TEST(Compose, SingleCameraModesTakeOneSideUnblended)
{
    Picture a(2, 2, SV_IMAGE_FORMAT_BGR888, SV_ENUM_CAMERA_LEFT);
    Picture b(2, 2, SV_IMAGE_FORMAT_BGR888, SV_ENUM_CAMERA_FRONT);
    a.bgr(1)[1] = 200;
    b.bgr(2)[1] = 100;
    const SV_LUT_S lut = blendTable(16, 16);
    struct Case {
        int ch;
        unsigned char expected;
    } cases[] = {{SV_ENUM_CAMERA_LEFT, 200}, {SV_ENUM_CAMERA_FRONT, 100}, {SV_ENUM_CAMERA_BACK, 0}};
    for (const Case& c : cases) {
        Picture out(2, 2, SV_IMAGE_FORMAT_BGR888, 0);
        EXPECT_EQ(SV_MergeOneCh(&lut, {a.desc, b.desc}, c.ch, &out.desc), 0);
        EXPECT_EQ(out.bgr(3)[1], c.expected) << "channel " << c.ch;
    }
}

TEST(Compose, LumaAndChromaOfSemiPlanarPictures)
{
    const int W = 4, H = 4;
    Picture a(W, H, SV_IMAGE_FORMAT_YUV420SP, SV_ENUM_CAMERA_RIGHT);
    Picture b(W, H, SV_IMAGE_FORMAT_YUV420SP, SV_ENUM_CAMERA_BACK);
    Picture c(W, H, SV_IMAGE_FORMAT_YUV420SP, SV_ENUM_CAMERA_FRONT);
    Picture out(W, H, SV_IMAGE_FORMAT_YUV420SP, 0);
    // Luma fills bytes 0 to 15 and the four chroma pairs follow, so pair n lies at 16 + 2n and 17
    // + 2n. The two bytes of a pair differ by one to reveal a swap.
    a.bytes[5] = 200;            // luma pixel 5
    a.bytes[W * H + 2 * 1] = 60; // chroma pair 1
    a.bytes[W * H + 2 * 1 + 1] = 61;
    b.bytes[6] = 100;
    b.bytes[W * H + 2 * 2] = 20;
    b.bytes[W * H + 2 * 2 + 1] = 21;
    c.bytes[9] = 77;
    c.bytes[W * H + 2 * 3] = 33;
    c.bytes[W * H + 2 * 3 + 1] = 34;

    // The single record copies luma 9 to 0 and chroma pair 3 to pair 0. The overlap record blends
    // luma 5 and 6 into 15, and pairs 1 and 2 into pair 3.
    SV_LUT_S lut;
    lut.s32DstW = W;
    lut.s32DstH = H;
    SV_SINGLE_LUT_S single;
    single.s32Ch = SV_ENUM_CAMERA_FRONT;
    single.s32SrcW = single.s32SrcH = W;
    single.stFullMap.push_back({0, 9});
    single.stHalfMap.push_back({0, 3});
    lut.stSingleLut.push_back(single);
    SV_MULTI_LUT_S multi;
    multi.s32ChA = SV_ENUM_CAMERA_RIGHT;
    multi.s32ChB = SV_ENUM_CAMERA_BACK;
    multi.s32SrcAW = multi.s32SrcAH = multi.s32SrcBW = multi.s32SrcBH = W;
    multi.stFullMap.push_back({15, 5, 6, 16, 16});
    multi.stHalfMap.push_back({3, 1, 2, 16, 16});
    lut.stMultiLut.push_back(multi);

    // The pictures are matched to the records by the channel in their descriptors; their place in
    // this list does not name the camera.
    EXPECT_EQ(SV_MergeAllChs(&lut, {a.desc, b.desc, c.desc}, &out.desc), 0);
    EXPECT_EQ(out.bytes[0], 77);
    EXPECT_EQ(out.bytes[W * H + 0], 33);
    EXPECT_EQ(out.bytes[W * H + 1], 34);
    // Equal weights give the mean: (200 + 100) / 2 = 150 for luma, (60 + 20) / 2 = 40 and (61 +
    // 21) / 2 = 41 for chroma.
    EXPECT_EQ(out.bytes[15], 150);
    EXPECT_EQ(out.bytes[W * H + 2 * 3], 40);
    EXPECT_EQ(out.bytes[W * H + 2 * 3 + 1], 41);
    int touched = 0;
    for (unsigned char v : out.bytes)
        touched += v != 0;
    // One luma byte and one chroma pair from each of the two records make six; a higher count
    // means a write outside the entries.
    EXPECT_EQ(touched, 6);
}

// Records that do not fit the pictures leave their pixels black.
TEST(Compose, SkipsRecordsThatDoNotFitThePictures)
{
    struct Case {
        const char* name;
        int widthA, formatA, formatOut;
        int dstIdx;
    } cases[] = {
        {"camera size differs from the record", 3, SV_IMAGE_FORMAT_BGR888, SV_IMAGE_FORMAT_BGR888,
         3},
        {"formats differ", 2, SV_IMAGE_FORMAT_YUV420SP, SV_IMAGE_FORMAT_BGR888, 3},
        {"output format differs", 2, SV_IMAGE_FORMAT_BGR888, SV_IMAGE_FORMAT_YUV420SP, 3},
        {"destination outside the picture", 2, SV_IMAGE_FORMAT_BGR888, SV_IMAGE_FORMAT_BGR888, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture a(c.widthA, 2, c.formatA, SV_ENUM_CAMERA_LEFT, 200);
        Picture b(2, 2, SV_IMAGE_FORMAT_BGR888, SV_ENUM_CAMERA_FRONT, 100);
        Picture out(2, 2, c.formatOut, 0);
        // Both kinds of record are present, and each uses the left picture and the same
        // destination, so one misfit has to stop the copy as well as the blend.
        SV_LUT_S lut = blendTable(16, 16);
        // The pixels of a 2 x 2 picture are 0 to 3, so index 4 is the first one past the end.
        lut.stMultiLut[0].stFullMap[0].s32DstIdx = c.dstIdx;
        SV_SINGLE_LUT_S single;
        single.s32Ch = SV_ENUM_CAMERA_LEFT;
        single.s32SrcW = single.s32SrcH = 2;
        single.stFullMap.push_back({c.dstIdx, 0});
        lut.stSingleLut.push_back(single);
        // Only the output is judged here, not the return value. The sources are filled with 200
        // and 100, so a record that was applied would leave non-zero bytes.
        SV_MergeAllChs(&lut, {a.desc, b.desc}, &out.desc);
        for (unsigned char v : out.bytes)
            ASSERT_EQ(v, 0);
    }
}

// A single-camera record takes the first picture of its channel, an overlap
// record the last one of each of its two channels.
TEST(Compose, ChoosesAmongPicturesOfTheSameChannel)
{
    Picture first(2, 2, SV_IMAGE_FORMAT_BGR888, SV_ENUM_CAMERA_LEFT, 10);
    Picture second(2, 2, SV_IMAGE_FORMAT_BGR888, SV_ENUM_CAMERA_LEFT, 20);
    Picture b(2, 2, SV_IMAGE_FORMAT_BGR888, SV_ENUM_CAMERA_FRONT, 40);
    Picture out(2, 2, SV_IMAGE_FORMAT_BGR888, 0);
    // At weights 32/0 the blend returns the left value unchanged, 20 * 32 >> 5 = 20, so the output
    // tells which of the two left pictures was read.
    SV_LUT_S lut = blendTable(32, 0);
    SV_SINGLE_LUT_S single;
    single.s32Ch = SV_ENUM_CAMERA_LEFT;
    single.s32SrcW = single.s32SrcH = 2;
    single.stFullMap.push_back({0, 0});
    lut.stSingleLut.push_back(single);
    SV_MergeAllChs(&lut, {first.desc, second.desc, b.desc}, &out.desc);
    EXPECT_EQ(out.bgr(0)[0], 10);
    EXPECT_EQ(out.bgr(3)[0], 20);
}

} // namespace
