// The look at YAML/XML text before OpenCV's parser sees it, shared by every
// reader of such files (lens, points, features): what OpenCV's own writer
// produces must pass, however many numbers a matrix holds, and nesting that
// crashes the parser must not.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

#include "sv_api.h"

namespace {

// An N x 2 float matrix of ground points as OpenCV writes it, plus a unit.
std::string FeaturesText(int s32Points, const char* pcExt, cv::Mat* pstPoints)
{
    cv::Mat points(s32Points, 2, CV_32F);
    cv::RNG rng(s32Points);
    rng.fill(points, cv::RNG::UNIFORM, -2000.0, 2000.0);
    cv::FileStorage fs(pcExt, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    fs << "ground_points" << points;
    fs << "unit" << "cm";
    *pstPoints = points;
    return fs.releaseAndGetString();
}

} // namespace

// Thousands of points make one flat "data" sequence of 2N numbers: it costs the
// parser no depth, so any count a file of its size can hold passes, and OpenCV
// then reads every number back.
TEST(PersistencePrecheck, MatricesOfManyPointsPassAndReadBack)
{
    for (const char* pcExt : {".yml", ".xml"})
        for (int s32Points : {8, 513, 5000, 100000}) {
            SCOPED_TRACE(std::string(pcExt) + " " + std::to_string(s32Points));
            cv::Mat expected;
            std::string strText = FeaturesText(s32Points, pcExt, &expected);
            int s32Format = -1;
            std::string strWhy;
            ASSERT_EQ(SV_PrecheckPersistenceText(&strText, &s32Format, &strWhy), 0) << strWhy;
            EXPECT_EQ(s32Format, std::string(pcExt) == ".xml" ? cv::FileStorage::FORMAT_XML
                                                               : cv::FileStorage::FORMAT_YAML);
            cv::FileStorage fs(strText, cv::FileStorage::READ | cv::FileStorage::MEMORY | s32Format);
            cv::Mat back;
            fs["ground_points"] >> back;
            ASSERT_EQ(back.rows, s32Points);
            ASSERT_EQ(back.cols, 2);
            EXPECT_EQ(cv::norm(back, expected, cv::NORM_INF), 0.0);
            EXPECT_EQ(static_cast<std::string>(fs["unit"]), "cm");
        }
}

// What crashes or hangs OpenCV's parser is refused with a reason, whatever the
// size of the rest.
TEST(PersistencePrecheck, NestingIsRefusedWithAReason)
{
    const std::string strHead = "%YAML:1.0\n---\n";
    struct Case {
        const char* pcName;
        std::string strText;
    } cases[] = {
        {"50000 nested sequences", strHead + "ground_points: " + std::string(50000, '[')},
        {"nested sequence inside data",
         strHead + "ground_points: !!opencv-matrix\n   rows: 1\n   cols: 2\n   dt: f\n"
                   "   data: [ [ 1., 2. ] ]\n"},
        {"nested maps", strHead + "ground_points: " + std::string(20000, '{')},
        {"nested XML elements",
         "<?xml version=\"1.0\"?>\n<opencv_storage>" + [] {
             std::string s;
             for (int i = 0; i < 20000; ++i)
                 s += "<a>";
             return s;
         }()},
        {"no header", std::string(50000, '[')},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.pcName);
        int s32Format = -1;
        std::string strWhy;
        EXPECT_NE(SV_PrecheckPersistenceText(&c.strText, &s32Format, &strWhy), 0);
        EXPECT_FALSE(strWhy.empty());
        EXPECT_EQ(strWhy.find('\n'), std::string::npos) << strWhy;
    }
}
