// Features files as a user writes them (OpenCV YAML or XML, centimetres or
// inches) read back as centimetres; every malformed one refused whole with one
// line, the record left as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <opencv2/core.hpp>

#include "sv_api.h"

namespace {

namespace fs = std::filesystem;

// The bytes go out in binary mode, so line ends and NUL bytes reach the disk as given. The name
// gets a fixed prefix in the system's temporary folder, an existing file of that name is
// overwritten, and removing it is left to the caller.
std::string WriteText(const std::string& strName, const std::string& strText)
{
    const fs::path path = fs::temp_directory_path() / ("svcalib_features_" + strName);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary) << strText;
    return path.string();
}

// Written by OpenCV itself, as a user's script would.
TEST(FeaturesFile, ReadsOpenCvYamlAndXmlInCentimetresOrInches)
{
    const cv::Mat ground = (cv::Mat_<double>(3, 2) << -220.0, 380.0, 0.0, 380.0, 260.5, -340.25);
    // scale is the number of centimetres in one unit of the file. The first entry writes no unit
    // node and still expects a factor of 1, so centimetres are the default; with "in", 260.5 has
    // to come back as 661.67.
    const struct {
        const char* name;
        const char* unit; // nullptr: no node
        double scale;
    } cases[] = {{"cm.yml", nullptr, 1.0}, {"cm.xml", "cm", 1.0}, {"in.yaml", "in", 2.54}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (fs::temp_directory_path() / (std::string("svcalib_features_") + c.name)).string();
        {
            // The inner block matters: OpenCV completes the file when the storage object is
            // destroyed, so it must go out of scope before the reader opens the path.
            cv::FileStorage out(path, cv::FileStorage::WRITE);
            ASSERT_TRUE(out.isOpened());
            if (c.unit != nullptr)
                out << "unit" << c.unit;
            out << "ground_points" << ground;
        }
        SV_FEATURES_S features;
        std::string why;
        ASSERT_EQ(0, SV_ReadFeaturesFile(path.c_str(), &features, &why)) << why;
        ASSERT_EQ(3u, features.vecPoints.size());
        for (int i = 0; i < 3; ++i) {
            // The small tolerance leaves room for rounding in the conversion from inches.
            EXPECT_NEAR(features.vecPoints[i].x, ground.at<double>(i, 0) * c.scale, 1e-9);
            EXPECT_NEAR(features.vecPoints[i].y, ground.at<double>(i, 1) * c.scale, 1e-9);
        }
        std::remove(path.c_str());
    }
}

// A large cloth: thousands of corners in one matrix.
TEST(FeaturesFile, ALargeClothIsReadWhole)
{
    cv::Mat ground(5000, 2, CV_64F);
    // Points fill a grid of 100 per row and 50 rows. The last one, i = 4999, has i % 100 = 99 and
    // i / 100 = 49, which gives (490, 480).
    for (int i = 0; i < ground.rows; ++i) {
        ground.at<double>(i, 0) = -500.0 + (i % 100) * 10.0;
        ground.at<double>(i, 1) = -500.0 + (i / 100) * 20.0;
    }
    const std::string path = (fs::temp_directory_path() / "svcalib_features_large.yml").string();
    {
        cv::FileStorage out(path, cv::FileStorage::WRITE);
        out << "ground_points" << ground;
    }
    SV_FEATURES_S features;
    std::string why;
    ASSERT_EQ(0, SV_ReadFeaturesFile(path.c_str(), &features, &why)) << why;
    ASSERT_EQ(5000u, features.vecPoints.size());
    // Comparing the last point shows that the end of the matrix arrived, not just the right count.
    // Whole numbers without a unit survive the trip through text, so exact equality is fair.
    EXPECT_EQ(features.vecPoints[4999].x, ground.at<double>(4999, 0));
    EXPECT_EQ(features.vecPoints[4999].y, ground.at<double>(4999, 1));
    std::remove(path.c_str());
}

TEST(FeaturesFile, MalformedFilesAreRefusedWholeInOneLine)
{
    const std::string head = "%YAML:1.0\n---\n";
    // Declares 2 x 2 doubles but leaves the data line to each case. Three numbers after it are
    // therefore one short of the shape, and 1.e9 as the fourth lies in the second row, reported as
    // "row 2" because rows count from 1.
    const std::string matrix = "ground_points: !!opencv-matrix\n   rows: 2\n   cols: 2\n   dt: d\n";
    // The text is a std::string so that a case can give its length and carry NUL bytes.
    const struct {
        const char* name;
        std::string text;
        const char* reason; // a part of the refusal
    } cases[] = {
        {"empty", "", ""},
        {"no node", head + "points: [ 1, 2 ]\n", "ground_points missing"},
        {"a list", head + "ground_points: [ 1, 2, 3, 4 ]\n", "not a matrix"},
        {"three columns", head + "ground_points: !!opencv-matrix\n   rows: 1\n   cols: 3\n   dt: d\n   data: [ 1., 2., 3. ]\n",
         "3 columns"},
        {"short data", head + matrix + "   data: [ 1., 2., 3. ]\n", "3 values"},
        {"a word", head + matrix + "   data: [ 1., 2., x, 4. ]\n", ""},
        {"far away", head + matrix + "   data: [ 1., 2., 3., 1.e9 ]\n", "row 2"},
        {"bad unit", head + "unit: mm\n" + matrix + "   data: [ 1., 2., 3., 4. ]\n", "unit"},
        {"nested", head + "ground_points: " + std::string(50000, '[') + "\n", ""},
        {"not text", std::string("\x89PNG\r\n\x1a\n\0\0\0", 12), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteText("bad.yml", c.text);
        SV_FEATURES_S features;
        // A marker point put in beforehand: if a refused read cleared the list or appended to it,
        // the count or the value checked below would change.
        features.vecPoints.emplace_back(7.0, 8.0);
        std::string why;
        EXPECT_NE(0, SV_ReadFeaturesFile(path.c_str(), &features, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        ASSERT_EQ(1u, features.vecPoints.size()); // unchanged
        EXPECT_EQ(7.0, features.vecPoints[0].x);
        std::remove(path.c_str());
    }
    SV_FEATURES_S features;
    std::string why;
    EXPECT_NE(0, SV_ReadFeaturesFile("/nonexistent/cloth.yml", &features, &why));
    EXPECT_FALSE(why.empty());
    // A folder can exist and even be opened on some systems, yet it must be refused as well; here
    // just the return code is checked.
    EXPECT_NE(0, SV_ReadFeaturesFile(fs::temp_directory_path().string().c_str(), &features, &why));
}

} // namespace
