// Camera image store: loading, replacing and querying the four slots.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "sv_api.h"

namespace fs = std::filesystem;

// Loads small JPEGs into the library's four picture slots and checks the sizes, pointers and log
// lines that result. Each test writes its files into a folder of its own and passes their paths in
// channel order. The slots belong to the library and outlive a test, so teardown empties them as
// well as deleting the folder.
class ImageStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The seed is the same for all tests of a run, so the test name is what separates their
        // folders.
        dir = fs::temp_directory_path() /
              ("sv_store_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        SV_ReleaseCameraImages();
        fs::remove_all(dir);
    }
    // A JPEG of the given size whose pixels are all `value`.
    std::string writeJpeg(const std::string& name, int w, int h, int value)
    {
        const std::string path = (dir / name).string();
        // A uniform grey survives lossy JPEG compression almost unchanged, so a pixel can still
        // identify its picture.
        cv::imwrite(path, cv::Mat(h, w, CV_8UC3, cv::Scalar::all(value)));
        return path;
    }
    fs::path dir;
};

TEST_F(ImageStoreTest, LoadsFourPicturesInChannelOrder)
{
    // Every picture has its own size and grey, so two swapped slots would show in both checks.
    const std::string l = writeJpeg("l.jpg", 64, 48, 10), r = writeJpeg("r.jpg", 80, 40, 60),
                      f = writeJpeg("f.jpg", 32, 16, 120), b = writeJpeg("b.jpg", 20, 10, 200);
    testing::internal::CaptureStdout();
    SV_LoadCameraImages(l.c_str(), r.c_str(), f.c_str(), b.c_str());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "image size:64:48\nimage channl:3\nimage size:80:40\nimage channl:3\n"
                   "image size:32:16\nimage channl:3\nimage size:20:10\nimage channl:3\n");

    const int expected[4][3] = {{64, 48, 10}, {80, 40, 60}, {32, 16, 120}, {20, 10, 200}};
    for (int ch = 0; ch < 4; ++ch) {
        int size[2] = {0, 0};
        // Returns 0 on success and fills in width, then height.
        ASSERT_EQ(SV_GetCameraImageSize(ch, size), 0) << ch;
        EXPECT_EQ(size[0], expected[ch][0]);
        EXPECT_EQ(size[1], expected[ch][1]);
        const cv::Mat* image = SV_GetCameraImage(ch);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->type(), CV_8UC3);
        // The tolerance of 3 allows for JPEG loss; the greys lie at least 50 apart, so pictures
        // cannot be confused.
        EXPECT_NEAR(image->at<cv::Vec3b>(image->rows / 2, image->cols / 2)[1], expected[ch][2], 3);
    }
    EXPECT_EQ(SV_GetCameraImage(4), nullptr);
    EXPECT_EQ(SV_GetCameraImage(-1), nullptr);
}

TEST_F(ImageStoreTest, EmptyAndMissingPathsLeaveSlotsEmpty)
{
    const std::string l = writeJpeg("l.jpg", 16, 8, 50);
    const std::string missing = (dir / "nope.jpg").string();
    testing::internal::CaptureStdout();
    // The last slot gets a valid picture to show that loading carries on after a missing file and
    // an empty path.
    SV_LoadCameraImages(l.c_str(), missing.c_str(), "", l.c_str());
    const std::string log = testing::internal::GetCapturedStdout();
    // The empty front path prints nothing; the missing file logs size 0 by 0, one channel.
    EXPECT_EQ(log, "image size:16:8\nimage channl:3\nimage size:0:0\nimage channl:1\n"
                   "image size:16:8\nimage channl:3\n");

    // -7 can be no real size, so finding it again proves that a failed query leaves the output
    // alone.
    int size[2] = {-7, -7};
    EXPECT_EQ(SV_GetCameraImageSize(1, size), -1);
    EXPECT_EQ(SV_GetCameraImageSize(2, size), -1);
    EXPECT_EQ(size[0], -7); // untouched
    EXPECT_EQ(size[1], -7);
    EXPECT_EQ(SV_GetCameraImage(1), nullptr);
    EXPECT_EQ(SV_GetCameraImage(2), nullptr);
    EXPECT_NE(SV_GetCameraImage(0), nullptr);
}

TEST_F(ImageStoreTest, SecondLoadReplacesEverySlot)
{
    const std::string a = writeJpeg("a.jpg", 16, 8, 50), b = writeJpeg("b.jpg", 24, 12, 90);
    testing::internal::CaptureStdout();
    SV_LoadCameraImages(a.c_str(), a.c_str(), a.c_str(), a.c_str());
    // Slots 1 and 3 held a picture from the first load; an empty path must clear them rather than
    // keep the old one.
    SV_LoadCameraImages(b.c_str(), "", b.c_str(), "");
    testing::internal::GetCapturedStdout();
    int size[2];
    ASSERT_EQ(SV_GetCameraImageSize(0, size), 0);
    EXPECT_EQ(size[0], 24);
    EXPECT_EQ(SV_GetCameraImage(1), nullptr);
    ASSERT_EQ(SV_GetCameraImageSize(2, size), 0);
    EXPECT_EQ(size[1], 12);
    EXPECT_EQ(SV_GetCameraImage(3), nullptr);

    SV_ReleaseCameraImages();
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(SV_GetCameraImage(ch), nullptr);
}

TEST_F(ImageStoreTest, UndecodableFileIsAnEmptySlot)
{
    const std::string text = (dir / "x_f.jpg").string();
    FILE* f = std::fopen(text.c_str(), "w");
    std::fputs("not a picture", f);
    std::fclose(f);
    const std::string empty = (dir / "empty_f.jpg").string();
    // Opening for writing and closing at once leaves a file of zero bytes, the second kind of
    // undecodable input besides plain text.
    std::fclose(std::fopen(empty.c_str(), "w"));
    testing::internal::CaptureStdout();
    SV_LoadCameraImages(text.c_str(), empty.c_str(), "", "");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("image size:0:0\nimage channl:1\nimage size:0:0\nimage channl:1\n"),
              std::string::npos);
    EXPECT_EQ(SV_GetCameraImage(0), nullptr);
    EXPECT_EQ(SV_GetCameraImage(1), nullptr);
}
