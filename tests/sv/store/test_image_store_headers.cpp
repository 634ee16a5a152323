// Camera image store against pictures whose header claims far more pixels
// than a camera snapshot: refused before decoding, logged like an
// undecodable file, slot left empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include <opencv2/imgcodecs.hpp>

#include "store_folder.h"
#include "sv_api.h"

namespace fs = std::filesystem;

namespace {

// Feeds the picture store files whose headers claim sizes that their data does not back, then
// ordinary files of the same formats. Encoded() makes a real 16 by 16 picture in memory, and the
// claiming builders patch its size fields or compose a bare header. The tests write the bytes into
// the fixture's folder, load them and judge by the log and the slots.
std::vector<uchar> Encoded(const std::string& strExt)
{
    std::vector<uchar> bytes;
    cv::imencode(strExt, cv::Mat(16, 16, CV_8UC3, cv::Scalar(40, 80, 120)), bytes);
    return bytes;
}

// High byte first: 8193 is stored as 0x20, 0x01. The caller must make sure both positions exist,
// as the index is not checked.
void PutBe16(std::vector<uchar>& b, size_t pos, uint32_t v)
{
    b[pos] = uchar(v >> 8);
    b[pos + 1] = uchar(v);
}
void PutBe32(std::vector<uchar>& b, size_t pos, uint32_t v)
{
    PutBe16(b, pos, v >> 16);
    PutBe16(b, pos + 2, v & 0xffff);
}
// Low byte first, as BMP stores its numbers: 54 becomes 36 00 00 00 in hex.
void PutLe32(std::vector<uchar>& b, size_t pos, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[pos + i] = uchar(v >> (8 * i));
}

// A real 16 x 16 JPEG whose frame header claims w x h.
std::vector<uchar> JpegClaiming(uint32_t w, uint32_t h)
{
    std::vector<uchar> b = Encoded(".jpg");
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // and the unpatched bytes are returned.
    if (!ClaimJpegSize(&b, w, h))
        ADD_FAILURE() << "no frame header in the encoded JPEG";
    return b;
}

std::vector<uchar> PngClaiming(uint32_t w, uint32_t h)
{
    std::vector<uchar> b = Encoded(".png");
    // A PNG starts with an 8-byte signature, then the header chunk's length and type, 4 bytes
    // each, which puts the width at 16 and the height at 20.
    PutBe32(b, 16, w);
    PutBe32(b, 20, h);
    return b;
}

// A 24-bit BMP header with no pixel data behind it.
std::vector<uchar> BmpClaiming(uint32_t w, int32_t h)
{
    std::vector<uchar> b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    PutLe32(b, 2, 54);
    PutLe32(b, 10, 54);
    PutLe32(b, 14, 40);
    PutLe32(b, 18, w);
    // A negative height marks rows stored top-down; -30000 is written as 0xFFFF8AD0, so a size
    // check has to use its magnitude.
    PutLe32(b, 22, static_cast<uint32_t>(h));
    b[26] = 1;
    b[28] = 24;
    return b;
}

class ImageStoreHeaders : public StoreFolder {};

TEST_F(ImageStoreHeaders, GiantHeadersAreRefusedBeforeDecoding)
{
    struct Case {
        const char* pcName;
        std::vector<uchar> bytes;
    };
    // 8193 x 8192 is 67117056 pixels, one row of 8192 beyond 64 x 1024 x 1024. 30000 x 30000 is
    // 900 million, still below 2^30, while 65535 x 65535 exceeds it.
    const Case cases[] = {
        {"giant_f.jpg", JpegClaiming(30000, 30000)},
        {"over_2_30_f.jpg", JpegClaiming(65535, 65535)},
        {"just_over_64mp_f.jpg", JpegClaiming(8193, 8192)},
        {"giant_f.png", PngClaiming(30000, 30000)},
        {"giant_f.bmp", BmpClaiming(30000, 30000)},
        {"giant_topdown_f.bmp", BmpClaiming(30000, -30000)},
    };
    const std::string strGood = Write("good_b.jpg", Encoded(".jpg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pcName);
        const std::string strPath = Write(c.pcName, c.bytes);
        testing::internal::CaptureStdout();
        SV_LoadCameraImages(strPath.c_str(), "", "", strGood.c_str());
        const std::string strLog = testing::internal::GetCapturedStdout();
        const std::string strRefused = "imread " + strPath + " refused: header claims ";
        // Compares just the start of the log; the claimed numbers that follow are left open.
        EXPECT_EQ(strLog.compare(0, strRefused.size(), strRefused), 0) << strLog;
        EXPECT_NE(strLog.find(" pixels\nimage size:0:0\nimage channl:1\n"
                              "image size:16:16\nimage channl:3\n"),
                  std::string::npos)
            << strLog;
        EXPECT_EQ(SV_GetCameraImage(SV_ENUM_CAMERA_LEFT), nullptr);
        EXPECT_NE(SV_GetCameraImage(SV_ENUM_CAMERA_BACK), nullptr); // the others still load
    }
}

TEST_F(ImageStoreHeaders, OrdinaryPicturesOfEachFormatStillLoad)
{
    const char* const apcExt[] = {".jpg", ".png", ".bmp"};
    for (const char* pcExt : apcExt) {
        SCOPED_TRACE(pcExt);
        const std::string strPath = Write(std::string("ok") + pcExt, Encoded(pcExt));
        testing::internal::CaptureStdout();
        SV_LoadCameraImages("", strPath.c_str(), "", "");
        // The exact match also proves that no refusal line was printed.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "image size:16:16\nimage channl:3\n");
        int size[2] = {0, 0};
        ASSERT_EQ(SV_GetCameraImageSize(SV_ENUM_CAMERA_RIGHT, size), 0);
        EXPECT_EQ(size[0], 16);
    }
}

} // namespace
