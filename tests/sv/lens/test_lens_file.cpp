// Lens files: what OpenCV's own writer produces in every accepted shape, the real
// capture's lens files, and a table of malformed files that must be refused with
// a reason (never a crash).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>
#include <unistd.h>

#include "sv_api.h"

namespace fs = std::filesystem;

namespace {

// Temporary folder for one test, emptied on construction and deleted on destruction. The process
// id in its name keeps test programs running side by side apart. Two objects alive in one process
// would share the folder, and the second would wipe the first one's files, so each test holds a
// single one.
class Scratch {
public:
    Scratch() : m_dir(fs::temp_directory_path() / ("sv_lens_" + std::to_string(::getpid())))
    {
        // An earlier process with the same id may have ended without cleaning up; its files must
        // not be mistaken for this run's.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    ~Scratch()
    {
        // The error code overload reports failure without throwing; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // An empty name yields the folder itself with a trailing separator, which the table of bad
    // paths uses as its folder case.
    std::string Path(const std::string& strName) const { return (m_dir / strName).string(); }
    std::string Write(const std::string& strName, const std::string& strText) const
    {
        std::ofstream(Path(strName), std::ios::binary) << strText;
        return Path(strName);
    }

private:
    fs::path m_dir;
};

// Stored row by row: focal lengths at indices 0 and 4, skew at 1, picture centre at 2 and 5. The
// values carry full double precision, so a reader that lost digits would fail the exact
// comparisons.
const double kK[9] = {302.45305983229298, 0, 496.64001463163459, 0, 320.74618594392325,
                      331.19980984361649, 0, 0, 1};
// Four fisheye coefficients, in the order in which the reader must return them.
const double kD[4] = {-0.043735601598704078, 0.021692522970939803, -0.026388839028513571,
                      0.0084123126605702321};

// Every shape OpenCV's writer gives a lens file, read back exactly.
TEST(LensFile, EveryShapeOpenCVWritesIsRead)
{
    Scratch dir;
    // Numbers the files so that each combination gets a path of its own: 2 extensions x 2 namings
    // x 2 shapes of K x 2 shapes of D x 3 resolution kinds make 48.
    int n = 0;
    for (const char* pcExt : {".yaml", ".xml"})
        for (bool bShortNames : {false, true})
            for (bool bColumnK : {false, true})
                for (bool bRowD : {false, true})
                    for (int s32Res = 0; s32Res < 3; ++s32Res) {
                        SCOPED_TRACE(::testing::Message()
                                     << pcExt << (bShortNames ? " K/D" : " camera_matrix")
                                     << (bColumnK ? " 9x1" : " 3x3") << (bRowD ? " 1x4" : " 4x1")
                                     << " resolution kind " << s32Res);
                        const std::string strPath = dir.Path("w" + std::to_string(n++) + pcExt);
                        {
                            // Closing this block finishes the file; reading it while the storage
                            // is still open could find it incomplete.
                            cv::FileStorage fsw(strPath, cv::FileStorage::WRITE);
                            // cv::Mat wraps the array without copying it and takes a non-const
                            // pointer, hence the cast. Writing to the storage just reads the
                            // values, so the constants stay untouched.
                            fsw << (bShortNames ? "K" : "camera_matrix")
                                << cv::Mat(bColumnK ? 9 : 3, bColumnK ? 1 : 3, CV_64F,
                                           const_cast<double*>(kK));
                            fsw << (bShortNames ? "D" : "dist_coeffs")
                                << cv::Mat(bRowD ? 1 : 4, bRowD ? 4 : 1, CV_64F,
                                           const_cast<double*>(kD));
                            // Kind 0 writes no size at all, kind 1 a single two-element integer
                            // matrix, kind 2 two separate numbers.
                            if (s32Res == 1)
                                fsw << "resolution" << cv::Mat(cv::Vec2i(960, 640));
                            else if (s32Res == 2)
                                fsw << "image_width" << 960 << "image_height" << 640;
                            // A node the lens record has no use for: its presence must not make
                            // the reader refuse the file.
                            fsw << "project_matrix" << cv::Mat::eye(3, 3, CV_64F);
                        }
                        SV_LENS_S stLens;
                        std::string strReason;
                        ASSERT_EQ(0, SV_ReadLensFile(strPath.c_str(), &stLens, &strReason))
                            << strReason;
                        // Equality is exact because neither the format nor the 9 x 1 or 3 x 3
                        // shape may alter a value or its position.
                        for (int i = 0; i < 9; ++i)
                            EXPECT_EQ(kK[i], stLens.K[i]) << i;
                        for (int i = 0; i < 4; ++i)
                            EXPECT_EQ(kD[i], stLens.D[i]) << i;
                        // A file that states no size is still accepted, and 0 x 0 then marks the
                        // resolution as unknown.
                        EXPECT_EQ(s32Res ? 960 : 0, stLens.as32Resolution[0]);
                        EXPECT_EQ(s32Res ? 640 : 0, stLens.as32Resolution[1]);
                    }
}

const char* const kYamlHead = "%YAML:1.0\n---\n";
// Valid halves of a lens file that the table below joins and damages. Replace looks for exact
// pieces of this text, spaces and dots included, so a change in its layout has to be carried over
// to the cases that edit it.
const std::string kGoodK = "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                           "   data: [ 300., 0., 480., 0., 310., 320., 0., 0., 1. ]\n";
const std::string kGoodD = "dist_coeffs: !!opencv-matrix\n   rows: 4\n   cols: 1\n   dt: d\n"
                           "   data: [ 0.05, -0.01, 0.002, -0.0003 ]\n";

std::string Yaml(const std::string& strBody) { return kYamlHead + strBody; }

// Changes just the first match. If the piece is not found the test is marked as failed, since the
// case would otherwise run on the undamaged text and prove nothing about the fault it names.
std::string Replace(std::string s, const std::string& a, const std::string& b)
{
    const size_t pos = s.find(a);
    EXPECT_NE(std::string::npos, pos) << a;
    if (pos != std::string::npos)
        s.replace(pos, a.size(), b);
    return s;
}

// Hand-written files: accepted ones and refused ones, with the reason's gist.
TEST(LensFile, TableOfHandWrittenFiles)
{
    Scratch dir;
    // Same K and D values as the YAML pieces, but with K as a 9 x 1 column, D as a row of
    // single-precision numbers and the resolution as bare text.
    const std::string strXmlGood =
        "<?xml version=\"1.0\"?>\n<opencv_storage>\n<K type_id=\"opencv-matrix\"><rows>9</rows>"
        "<cols>1</cols><dt>d</dt><data>300. 0. 480. 0. 310. 320. 0. 0. 1.</data></K>\n"
        "<D type_id=\"opencv-matrix\"><rows>1</rows><cols>4</cols><dt>f</dt><data>0.05 -0.01 "
        "0.002 -0.0003</data></D>\n<resolution>960 640</resolution>\n</opencv_storage>\n";
    // pcReason selects the branch in the loop below: null means the file must be read, otherwise
    // it is a fragment the refusal must contain. The text is a std::string so that the binary case
    // can hold NUL bytes.
    struct Case {
        const char* pcName;
        std::string strText;
        const char* pcReason; // nullptr: accepted
    };
    // Many refused cases are the good text with one thing changed, which ties the refusal to that
    // change. Dropping the final 1 from K, for example, leaves 8 values for a 3 x 3 shape, and the
    // 300000 filler characters exceed the limit of 262144 bytes.
    const Case aCases[] = {
        {"YAML, comments and a byte-order mark",
         "\xEF\xBB\xBF" + Yaml("# lens of the front camera\n" + kGoodK + kGoodD +
                               "resolution: [ 960, 640 ] # pixels\n"),
         nullptr},
        {"YAML, K and D as plain sequences", Yaml("K: [ 300, 0, 480, 0, 310, 320, 0, 0, 1 ]\n"
                                                  "D: [ 0.05, -0.01,\n   0.002, -0.0003 ]\n"),
         nullptr},
        {"XML, 9 x 1 K, single-precision 1 x 4 D, resolution pair", strXmlGood, nullptr},
        {"XML, single-quoted declaration",
         Replace(strXmlGood, "<?xml version=\"1.0\"?>", "<?xml version='1.0' encoding='utf-8'?>"),
         nullptr},
        // Refused: missing or wrong content.
        {"camera_matrix missing", Yaml(kGoodD), "camera_matrix (or K) missing"},
        {"dist_coeffs missing", Yaml(kGoodK), "dist_coeffs (or D) missing"},
        {"five coefficients (a pinhole model)",
         Yaml(kGoodK + Replace(Replace(kGoodD, "rows: 4", "rows: 5"), "-0.0003", "-0.0003, 0.1")),
         "4 fisheye coefficients"},
        {"K of 2 x 2",
         Yaml(Replace(Replace(Replace(kGoodK, "rows: 3", "rows: 2"), "cols: 3", "cols: 2"),
                      "300., 0., 480., 0., 310., 320., 0., 0., 1.", "300., 0., 0., 310.")) +
             kGoodD,
         "3 x 3 expected"},
        {"K data count differs from its shape",
         Yaml(Replace(kGoodK, "0., 0., 1. ]", "0., 0. ]") + kGoodD), "values for 3 x 3"},
        {"K with NaN", Yaml(Replace(kGoodK, "300.", ".nan") + kGoodD), "not a number"},
        {"K with a negative focal length", Yaml(Replace(kGoodK, "300.", "-300.") + kGoodD),
         "positive focal lengths"},
        {"K whose last row is not 0 0 1", Yaml(Replace(kGoodK, "0., 0., 1. ]", "0., 0., 2. ]") + kGoodD),
         "0 0 1"},
        {"K centre far outside a 960 x 640 picture",
         Yaml(Replace(kGoodK, "480.", "2500.") + kGoodD + "resolution: [ 960, 640 ]\n"),
         "out of range"},
        {"D with NaN", Yaml(kGoodK + Replace(kGoodD, "0.05", ".nan")), "dist_coeffs value"},
        {"D of 1.5", Yaml(kGoodK + Replace(kGoodD, "0.05", "1.5")), "dist_coeffs value"},
        {"two-channel K", Yaml(Replace(kGoodK, "dt: d", "dt: \"2d\"") + kGoodD), "element type"},
        {"K of 100000 x 100000",
         Yaml(Replace(Replace(kGoodK, "rows: 3", "rows: 100000"), "cols: 3", "cols: 100000") +
              kGoodD),
         "unusable shape"},
        {"resolution 0 x 0", Yaml(kGoodK + kGoodD + "resolution: [ 0, 0 ]\n"), "resolution"},
        {"resolution of three numbers", Yaml(kGoodK + kGoodD + "resolution: [ 960, 640, 3 ]\n"),
         "resolution holds 3"},
        {"resolution of 20000 x 640", Yaml(kGoodK + kGoodD + "resolution: [ 20000, 640 ]\n"),
         "resolution"},
        // Refused before OpenCV parses anything.
        {"empty file", "", "neither"},
        {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "neither"},
        {"JSON", "{ \"K\": [1, 0, 0, 0, 1, 0, 0, 0, 1] }", "neither"},
        {"YAML with a tab", Yaml(kGoodK + "\t" + kGoodD), "tab"},
        {"YAML with nested sequences", Yaml("K: [ [ [ [ [ 1 ] ] ] ] ]\n"), "not understood"},
        {"YAML with an inline map", Yaml("K: { rows: 3 }\n"), "not understood"},
        {"YAML sequence never closed", Yaml("K: [ 1, 2, 3\n"), "not closed"},
        {"YAML block sequence", Yaml("K:\n  - 1\n  - 2\n"), "key expected"},
        {"YAML anchor and alias", Yaml("a: &x 5\nK: *x\n"), "not understood"},
        // OpenCV's parser never returns from this one.
        {"YAML key left of the first key", Yaml(" K: 9\nD: -9\n  # c\n"), "indentation"},
        {"YAML key between two levels",
         Yaml("camera_matrix: !!opencv-matrix\n    rows: 3\n  cols: 3\n"), "indentation"},
        {"YAML key deeper without a map to hold it", Yaml("K: 9\n  D: 9\n"), "indentation"},
        {"YAML without header", kGoodK + kGoodD, "neither"},
        {"XML truncated", strXmlGood.substr(0, strXmlGood.size() / 2), "not a well-formed"},
        {"XML with another root",
         Replace(Replace(strXmlGood, "<opencv_storage>", "<lens>"), "</opencv_storage>", "</lens>"),
         "not a well-formed"},
        {"over 256 KiB", Yaml(kGoodK + kGoodD + "# " + std::string(300000, 'x') + "\n"),
         "too large"},
    };
    int n = 0;
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pcName);
        // XML texts get the .yaml extension too, so the accepted ones show that the reader goes by
        // content and not by file name.
        const std::string strPath = dir.Write("t" + std::to_string(n++) + ".yaml", c.strText);
        SV_LENS_S stLens;
        // A recognisable fill pattern lets the comparison with stBefore reveal a refused read that
        // had already stored part of its result.
        std::memset(&stLens, 0x5a, sizeof(stLens));
        const SV_LENS_S stBefore = stLens;
        // Old text in the reason must be gone after a success, and replaced after a refusal.
        std::string strReason = "stale";
        const int s32Ret = SV_ReadLensFile(strPath.c_str(), &stLens, &strReason);
        if (c.pcReason == nullptr) {
            EXPECT_EQ(0, s32Ret) << strReason;
            EXPECT_EQ("", strReason);
            // The accepted files hold the same lens in different notations, so one set of checks
            // serves them all. Index 5 is the vertical centre, which would land elsewhere if K
            // were taken column by column.
            EXPECT_EQ(300.0, stLens.K[0]);
            EXPECT_EQ(320.0, stLens.K[5]);
            // Compared as float because the XML case stores D in single precision: -0.0003 widened
            // from float differs from the double of the same name.
            EXPECT_FLOAT_EQ(-0.0003f, float(stLens.D[3]));
        } else {
            // A refusal must return non-zero, give the expected reason on a single line and leave
            // the caller's record byte for byte as it was.
            EXPECT_NE(0, s32Ret);
            EXPECT_NE(std::string::npos, strReason.find(c.pcReason)) << strReason;
            EXPECT_EQ(std::string::npos, strReason.find('\n')) << strReason;
            EXPECT_EQ(0, std::memcmp(&stBefore, &stLens, sizeof(stLens)));
        }
    }
    // Paths that are not files.
    const struct {
        std::string strPath;
        const char* pcReason;
    } aPaths[] = {{dir.Path("none.yaml"), "does not exist"},
                  {dir.Path(""), "folder"},
                  {"/dev/null", "not a regular file"},
                  {"", "no file"}};
    for (const auto& p : aPaths) {
        SCOPED_TRACE(p.strPath);
        SV_LENS_S stLens;
        std::string strReason;
        EXPECT_NE(0, SV_ReadLensFile(p.strPath.c_str(), &stLens, &strReason));
        EXPECT_NE(std::string::npos, strReason.find(p.pcReason)) << strReason;
    }
}

TEST(LensFile, ScaledToAnotherPictureSize)
{
    // Twice the size, a size with another aspect ratio, and the same size. The middle one
    // separates the two factors: 1280 / 960 is 1.333 but 800 / 640 is 1.25, so a mix-up of width
    // and height shows there and not in the others.
    const struct {
        int w, h;
    } aSizes[] = {{1920, 1280}, {1280, 800}, {960, 640}};
    for (const auto& sz : aSizes) {
        SV_LENS_S stLens;
        // A fresh copy for each size, because scaling changes the record in place and the next
        // size must start from 960 x 640 again.
        std::copy(kK, kK + 9, stLens.K);
        stLens.K[1] = 0.5; // skew follows the width
        std::copy(kD, kD + 4, stLens.D);
        stLens.as32Resolution[0] = 960;
        stLens.as32Resolution[1] = 640;
        SV_ScaleLens(&stLens, sz.w, sz.h);
        // Entries in the first row of K go with the width, those in the second with the height. At
        // 1280 x 800 the focal lengths 302.45 and 320.75 become about 403.27 and 400.93.
        const double sx = sz.w / 960.0, sy = sz.h / 640.0;
        EXPECT_DOUBLE_EQ(kK[0] * sx, stLens.K[0]);
        EXPECT_DOUBLE_EQ(0.5 * sx, stLens.K[1]);
        EXPECT_DOUBLE_EQ(kK[2] * sx, stLens.K[2]);
        EXPECT_DOUBLE_EQ(kK[4] * sy, stLens.K[4]);
        EXPECT_DOUBLE_EQ(kK[5] * sy, stLens.K[5]);
        // The last row of K has to stay 0 0 1, so its corner takes no factor.
        EXPECT_EQ(1.0, stLens.K[8]);
        EXPECT_EQ(kD[0], stLens.D[0]); // distortion acts on angles: unchanged
        // The stored size moves together with K, so the record keeps describing one picture size.
        EXPECT_EQ(sz.w, stLens.as32Resolution[0]);
        EXPECT_EQ(sz.h, stLens.as32Resolution[1]);
    }
    SV_LENS_S stNoRes;
    std::copy(kK, kK + 9, stNoRes.K);
    // With no known size there is no ratio to scale by, so K must come through unchanged instead
    // of being divided by zero.
    stNoRes.as32Resolution[0] = stNoRes.as32Resolution[1] = 0;
    SV_ScaleLens(&stNoRes, 1920, 1080);
    EXPECT_EQ(kK[0], stNoRes.K[0]);
}

// The real capture's lens files, compared with what OpenCV reads from them.
TEST(LensFile, RealCaptureLenses)
{
    const std::string strDir = std::string(SV_SOURCE_DIR) + "/../shared/real";
    // The capture is optional, so a missing folder skips the test. Once the folder exists, all
    // four files are required, and one that is absent or refused fails the assertion below.
    if (!fs::is_directory(strDir))
        GTEST_SKIP() << "no real capture at " << strDir;
    for (const char* pcName : {"front", "back", "left", "right"}) {
        SCOPED_TRACE(pcName);
        const std::string strPath = strDir + "/" + pcName + ".yaml";
        SV_LENS_S stLens;
        std::string strReason;
        ASSERT_EQ(0, SV_ReadLensFile(strPath.c_str(), &stLens, &strReason)) << strReason;
        // OpenCV's own parser supplies the expected values, a second path to the same file that
        // does not go through SV_ReadLensFile.
        cv::FileStorage fsr(strPath, cv::FileStorage::READ);
        cv::Mat K, D, R;
        fsr["camera_matrix"] >> K;
        fsr["dist_coeffs"] >> D;
        fsr["resolution"] >> R;
        // Turns the flat index into row and column: i = 5 gives row 1, column 2, the vertical
        // centre.
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(K.at<double>(i / 3, i % 3), stLens.K[i]);
        // A single index works on a matrix with one row or one column, so the layout of D in the
        // file does not matter here.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(D.at<double>(i), stLens.D[i]);
        // Width comes first, then height.
        EXPECT_EQ(R.at<int>(0), stLens.as32Resolution[0]);
        EXPECT_EQ(R.at<int>(1), stLens.as32Resolution[1]);
    }
}

} // namespace
