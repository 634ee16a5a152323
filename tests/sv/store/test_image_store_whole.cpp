// Camera image store against pictures that are not whole: the decoder fills a
// cut-off file's missing rows with grey and calls it decoded, so a cut JPEG
// (baseline or progressive) or PNG is refused before decoding and the slot
// says why. Whole pictures, also with bytes after their end as some cameras
// append, still load; so does the largest picture the tool takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "store_folder.h"
#include "sv_api.h"

namespace fs = std::filesystem;

namespace {

// A picture with detail everywhere, so that its coded data are long.
std::vector<uchar> Encoded(const std::string& strExt, std::vector<int> params = {})
{
    cv::Mat picture(240, 320, CV_8UC3);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
    std::vector<uchar> bytes;
    cv::imencode(strExt, picture, bytes, params);
    return bytes;
}

class ImageStoreWhole : public StoreFolder {
protected:
    // Loads the file into the left slot (and a good one into the back slot).
    std::string Load(const std::string& strPath)
    {
        testing::internal::CaptureStdout();
        SV_LoadCameraImages(strPath.c_str(), "", "", good.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_NE(SV_GetCameraImage(SV_ENUM_CAMERA_BACK), nullptr);
        return SV_GetCameraImageProblem(SV_ENUM_CAMERA_LEFT);
    }
    std::string good;
};

TEST_F(ImageStoreWhole, CutPicturesAreRefusedAndSayWhy)
{
    good = Write("good_b.jpg", Encoded(".jpg"));
    const struct {
        const char* pcName;
        std::vector<uchar> bytes;
    } formats[] = {
        {"baseline.jpg", Encoded(".jpg")},
        {"progressive.jpg", Encoded(".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"restart.jpg", Encoded(".jpg", {cv::IMWRITE_JPEG_RST_INTERVAL, 4})},
        {"picture.png", Encoded(".png")},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.pcName);
        ASSERT_GT(f.bytes.size(), 10000u);
        // whole: loads, with nothing to say
        EXPECT_EQ(Load(Write(f.pcName, f.bytes)), "");
        ASSERT_NE(SV_GetCameraImage(SV_ENUM_CAMERA_LEFT), nullptr);
        EXPECT_EQ(SV_GetCameraImage(SV_ENUM_CAMERA_LEFT)->cols, 320);
        // bytes after its end (a camera's trailer) do not make it less whole
        std::vector<uchar> trailer = f.bytes;
        trailer.insert(trailer.end(), 500, 0x5a);
        EXPECT_EQ(Load(Write(std::string("trailer_") + f.pcName, trailer)), "");
        // cut anywhere, down to its last two bytes: refused
        for (double keep : {0.001, 0.05, 0.3, 0.7, 0.99}) {
            SCOPED_TRACE(keep);
            const std::vector<uchar> cut(f.bytes.begin(), f.bytes.begin() + long(f.bytes.size() * keep));
            EXPECT_EQ(Load(Write(std::string("cut_") + f.pcName, cut)),
                      "cut off: the file ends before the end of its picture");
            EXPECT_EQ(SV_GetCameraImage(SV_ENUM_CAMERA_LEFT), nullptr);
        }
        const std::vector<uchar> lastTwo(f.bytes.begin(), f.bytes.end() - 2);
        EXPECT_EQ(Load(Write(std::string("end_") + f.pcName, lastTwo)),
                  "cut off: the file ends before the end of its picture");
    }
    // the other reasons a slot stays empty
    EXPECT_EQ(Load((dir / "none.jpg").string()), "cannot be read (No such file or directory)");
    const std::string strText = Write("text.jpg", std::vector<uchar>{'n', 'o', 't', 'e', 's', '\n'});
    EXPECT_EQ(Load(strText), "not a picture that can be decoded");
    // a new load forgets what the last one said
    testing::internal::CaptureStdout();
    SV_LoadCameraImages("", "", "", good.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(SV_GetCameraImageProblem(SV_ENUM_CAMERA_LEFT)), "");
}

// 64 megapixels is the most a picture may have: 16384 x 4096 loads; 16384 x
// 16384, each side within 1..16384, is refused as too large, not as undecodable.
TEST_F(ImageStoreWhole, TheLargestPictureLoadsAndALargerOneSaysItIsTooLarge)
{
    good = Write("good_b.jpg", Encoded(".jpg"));
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(4096, 16384, CV_8UC3, cv::Scalar(30, 90, 150)), bytes));
    EXPECT_EQ(Load(Write("largest.jpg", bytes)), "");
    int size[2] = {0, 0};
    ASSERT_EQ(SV_GetCameraImageSize(SV_ENUM_CAMERA_LEFT, size), 0);
    EXPECT_EQ(size[0], 16384);
    EXPECT_EQ(size[1], 4096);
    bytes.clear();
    SV_ReleaseCameraImages();

    // The frame header of a small picture changed to claim the size.
    for (const auto& claimed : {std::pair<int, int>{16384, 16384}, {16384, 4097}}) {
        std::vector<uchar> small;
        ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3)), small));
        ASSERT_TRUE(ClaimJpegSize(&small, claimed.first, claimed.second));
        EXPECT_EQ(Load(Write("claims.jpg", small)),
                  std::to_string(claimed.first) + " x " + std::to_string(claimed.second) +
                      " pixels, more than the 64 megapixels a picture may have");
    }
}

} // namespace
