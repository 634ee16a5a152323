// Points files: the generator's files read as written, the window's files
// written in the generator's layout, and every malformed file refused in one line.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <string>

#include <opencv2/core.hpp>

#include "points_file.h"
#include "svsynth_qt.h"

namespace {

// The order fixes the first index of every points[c][n] and placed[c][n] array here: c = 0 is
// left, c = 3 is back. The generated files are checked by looking up these node names.
const char* const kNodes[4] = {"left", "right", "front", "back"};
// WrittenFileHasTheGeneratorsLayout compares the vehicle and mark entries byte for byte, so these
// numbers, and the 90 passed with them, must change together with the arguments in SetUpTestSuite.
const int kVehicleCm[2] = {200, 480}; // as the generator runs below

// A failed ASSERT_TRUE returns from this helper only, so the calling test goes on. The array is
// written by its length, which keeps embedded zero bytes.
void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A file that can't be opened reads as an empty array, so a caller has to check for expected
// content before drawing conclusions from it.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One generator run without pictures, shared by the tests of this file.
class GeneratedPoints : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture, so the tests share one folder and one points
    // file. A test that writes must use a file name of its own, or it changes the input of the
    // others.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir();
        ASSERT_TRUE(dir->isValid());
        ASSERT_TRUE(runSvsynth({"--out", dir->path(), "--name", "cap", "--vehicle", "200", "480",
                                "--mark", "90", "--no-pictures"}));
        // The generator puts the --name value in front of _points.yml, so this must follow the
        // "cap" above.
        path = dir->filePath("cap_points.yml");
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the folder with everything the tests wrote into
        // it.
        delete dir;
        dir = nullptr;
    }
    static QTemporaryDir* dir;
    static QString path;
};
QTemporaryDir* GeneratedPoints::dir = nullptr;
QString GeneratedPoints::path;

TEST(PointsFile, ReadsTheShippedSampleAsWritten)
{
    double points[4][8][2];
    bool placed[4][8];
    QString error;
    ASSERT_TRUE(readPointsFile(SV_SOURCE_DIR "/samples/demo_points.yml", points, placed, &error))
        << error.toStdString();
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 8; ++n)
            EXPECT_TRUE(placed[c][n]) << c << " " << n;
    // Values as printed in samples/demo_points.yml (float precision).
    const struct { int c, n; double x, y; } cases[] = {
        {0, 0, 6.26670288e+02, 6.27519714e+02},
        {1, 3, 1.44236328e+03, 7.46299500e+02},
        {2, 7, 5.90658203e+02, 7.96954895e+02},
        {3, 7, 4.00555786e+02, 8.81562500e+02},
    };
    // Near 1442 neighbouring floats lie about 0.00012 apart, so rounding to float moves a value by
    // at most 0.00006, which 1e-4 still accepts.
    for (const auto& t : cases) {
        EXPECT_NEAR(points[t.c][t.n][0], t.x, 1e-4) << t.c << " " << t.n;
        EXPECT_NEAR(points[t.c][t.n][1], t.y, 1e-4) << t.c << " " << t.n;
    }
}

TEST_F(GeneratedPoints, ReadsWhatTheGeneratorWrote)
{
    double points[4][8][2];
    bool placed[4][8];
    QString error;
    ASSERT_TRUE(readPointsFile(path, points, placed, &error)) << error.toStdString();
    // OpenCV reads the same file a second time, which gives reference values that don't depend on
    // readPointsFile.
    cv::FileStorage storage(path.toStdString(), cv::FileStorage::READ);
    for (int c = 0; c < 4; ++c) {
        cv::Mat truth;
        storage[kNodes[c]] >> truth;
        // at<cv::Vec2f> is only valid for this type. A missing node leaves an empty matrix of
        // another type and stops here, before any element is read.
        ASSERT_EQ(truth.type(), CV_32FC2);
        for (int n = 0; n < 8; ++n) {
            EXPECT_TRUE(placed[c][n]);
            // Exact comparison works because widening a float to double loses nothing.
            EXPECT_EQ(points[c][n][0], double(truth.at<cv::Vec2f>(n)[0]));
            EXPECT_EQ(points[c][n][1], double(truth.at<cv::Vec2f>(n)[1]));
        }
    }
}

TEST_F(GeneratedPoints, WrittenFileHasTheGeneratorsLayout)
{
    double points[4][8][2];
    bool placed[4][8];
    QString error;
    ASSERT_TRUE(readPointsFile(path, points, placed, &error));
    const QString copy = dir->filePath("copy_points.yml");
    ASSERT_TRUE(writePointsFile(copy, points, placed, kVehicleCm, 90, &error)) << error.toStdString();
    // The generator writes the four camera nodes first, then entries of its
    // own; the vehicle and mark entries are written as it writes them.
    const QByteArray written = readBytes(copy);
    const QByteArray generated = readBytes(path);
    // Offset where the camera nodes end. It is -1 if the entry is absent or the copy couldn't be
    // read, and the assertion below stops the test then.
    const int sizes = written.indexOf("vehicle:");
    ASSERT_GT(sizes, 0) << written.toStdString();
    // The copy is cut in two at that offset: the first part must open the generated file and the
    // rest must close it. Whatever the generator has in between is not compared.
    EXPECT_TRUE(generated.startsWith(written.left(sizes))) << written.toStdString();
    EXPECT_TRUE(generated.endsWith(written.mid(sizes))) << written.mid(sizes).toStdString();
}

TEST(PointsFile, RoundTripKeepsPointsExactlyAndUnplacedOnesUnplaced)
{
    QTemporaryDir dir;
    double points[4][8][2];
    bool placed[4][8];
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 8; ++n) {
            // Sub-pixel values a hand placement gives, not representable as float.
            points[c][n][0] = 100.0 + 211.3 * n + c / 3.0;
            // For c = 1 and n = 1 this gives about 98.01286, and x is about 311.63333.
            points[c][n][1] = 0.1 + 97.77 * n + c / 7.0;
            placed[c][n] = true;
        }
    placed[1][4] = false; // one point missing
    for (int n = 0; n < 8; ++n)
        placed[2][n] = false; // a camera without points
    // A reader or writer that took a zero coordinate for "not placed" would fail the flag
    // comparison below.
    points[3][0][0] = 0.0; // the picture's first column is a real place
    const QString path = dir.filePath("x_points.yml");
    QString error;
    ASSERT_TRUE(writePointsFile(path, points, placed, kVehicleCm, 90, &error)) << error.toStdString();

    double back[4][8][2];
    bool backPlaced[4][8];
    ASSERT_TRUE(readPointsFile(path, back, backPlaced, &error)) << error.toStdString();
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 8; ++n) {
            ASSERT_EQ(backPlaced[c][n], placed[c][n]) << c << " " << n;
            if (placed[c][n]) {
                // Equality without tolerance means the file must carry enough digits to restore
                // each double; going through float would fail here. Unplaced points are skipped,
                // as their coordinates carry no meaning.
                EXPECT_EQ(back[c][n][0], points[c][n][0]) << c << " " << n;
                EXPECT_EQ(back[c][n][1], points[c][n][1]) << c << " " << n;
            }
        }
    EXPECT_FALSE(readBytes(path).contains("front")) << "a camera without points is left out";
}

TEST(PointsFile, MalformedFilesAreRefusedInOneLineNamingTheFile)
{
    QTemporaryDir dir;
    const QByteArray head = "%YAML:1.0\n---\n";
    // A valid camera node. Put before a bad one, it shows that a single fault refuses the whole
    // file, and in the oversized case it leaves size as the only reason.
    const QByteArray goodLeft =
        "left: !!opencv-matrix\n   rows: 8\n   cols: 1\n   dt: \"2f\"\n"
        "   data: [ 1., 2., 3., 4., 5., 6., 7., 8., 9., 10., 11., 12., 13., 14., 15., 16. ]\n";
    const struct {
        const char* name;
        // QByteArray() is null but QByteArray("") is not, so "missing" creates no file and "empty"
        // creates one of zero bytes. The binary case passes its length, 12, because the text would
        // otherwise end at its first zero byte.
        QByteArray text; // null: the file does not exist
    } cases[] = {
        {"missing", QByteArray()},
        {"empty", QByteArray("")},
        {"binary", QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01", 12)},
        {"broken_yaml", head + "left: [ 1, 2, 3\nright: {{\n"},
        {"parameter_xml",
         "<?xml version=\"1.0\"?>\n<opencv_storage>\n<VehicleSize>280 660</VehicleSize>\n"
         "</opencv_storage>\n"},
        {"seven_points",
         head + "left: !!opencv-matrix\n   rows: 7\n   cols: 1\n   dt: \"2f\"\n"
                "   data: [ 1., 2., 3., 4., 5., 6., 7., 8., 9., 10., 11., 12., 13., 14. ]\n"},
        {"short_data",
         head + "left: !!opencv-matrix\n   rows: 8\n   cols: 1\n   dt: \"2f\"\n"
                "   data: [ 1., 2., 3. ]\n"},
        {"text_values", head + "right: [ a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p ]\n"},
        {"integers", head + "front: !!opencv-matrix\n   rows: 8\n   cols: 1\n   dt: \"2i\"\n"
                            "   data: [ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 ]\n"},
        {"infinite", head + "back: [ 1., 2., 3., 4., 5., 6., 7., 8., 9., 10., 11., 12., 13., 14., "
                            ".Inf, 16. ]\n"},
        {"half_nan", head + goodLeft + "back: [ 1., 2., 3., 4., 5., 6., 7., 8., 9., 10., 11., "
                                       "12., 13., 14., .Nan, 16. ]\n"},
        {"scalar", head + "left: 5\n"},
        // OpenCV's parser ran out of stack on these (a crash, not a refusal).
        {"nested_50000_deep", head + "left: " + QByteArray(50000, '[')},
        {"nested_without_header", QByteArray(50000, '[')},
        {"nested_maps", head + "left: " + QByteArray(20000, '{')},
        {"nested_xml", "<?xml version=\"1.0\"?>\n<opencv_storage>" + QByteArray(20000, 'x').replace("x", "<a>") +
                           "\n"},
        {"over_256_kb", head + goodLeft + "# " + QByteArray(300 * 1024, 'x') + "\n"},
        // OpenCV allocated what the rows claimed before reading the data (found
        // by the points-file fuzzer: a byte that is no digit read as a huge number)
        {"rows_not_a_number",
         "<?xml version=\"1.0\"?>\n<opencv_storage>\n<left type_id=\"opencv-matrix\">\n"
         "  <rows>\xb8</rows>\n  <cols>1</cols>\n  <dt>\"2f\"</dt>\n  <data>\n"
         "    1. 2. 3. 4. 5. 6. 7. 8. 9. 10. 11. 12. 13. 14. 15. 16.</data></left>\n"
         "</opencv_storage>\n"},
        {"rows_of_a_billion",
         head + "left: !!opencv-matrix\n   rows: 1000000000\n   cols: 1\n   dt: \"2f\"\n"
                "   data: [ 1., 2. ]\n"},
    };
    for (const auto& t : cases) {
        const QString path = dir.filePath(QString(t.name) + "_points.yml");
        if (!t.text.isNull())
            writeText(path, t.text);
        double points[4][8][2];
        bool placed[4][8];
        for (int c = 0; c < 4; ++c)
            for (int n = 0; n < 8; ++n) {
                // Start values that a refused read must leave alone. In "half_nan", a reader that
                // stored the left points before refusing the back ones would leave 1 in
                // points[0][0][0] instead of -7.
                points[c][n][0] = points[c][n][1] = -7.0;
                placed[c][n] = true;
            }
        QString error;
        EXPECT_FALSE(readPointsFile(path, points, placed, &error)) << t.name;
        EXPECT_TRUE(error.contains(path)) << t.name << ": " << error.toStdString();
        EXPECT_FALSE(error.contains('\n')) << t.name << ": " << error.toStdString();
        for (int c = 0; c < 4; ++c)
            for (int n = 0; n < 8; ++n)
                EXPECT_TRUE(placed[c][n] && points[c][n][0] == -7.0) << t.name << " changed its output";
    }
}

// A points file is read at most 256 KB deep: a path naming a device that never
// ends (or a huge file) costs that much, not all memory.
TEST(PointsFile, EndlessAndHugeFilesAreRefusedAfterABoundedRead)
{
    QTemporaryDir dir;
    const QString huge = dir.filePath("huge_points.yml");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing sets the length without writing data. The cast comes before the shift because 3
        // << 30 is 3221225472, too large for a 32-bit int.
        ASSERT_TRUE(file.resize(qint64(3) << 30)); // 3 GB, sparse
    }
    // The device reports no useful size, so the limit has to hold while reading; the sparse file
    // covers a size that is known beforehand.
    for (const QString& path : {QString("/dev/zero"), huge}) {
        SCOPED_TRACE(path.toStdString());
        double points[4][8][2];
        bool placed[4][8];
        QString error;
        EXPECT_FALSE(readPointsFile(path, points, placed, &error));
        EXPECT_TRUE(error.startsWith(path + ": ")) << error.toStdString();
        EXPECT_TRUE(error.contains("too large")) << error.toStdString();
    }
}

TEST(PointsFile, WritingIntoAMissingFolderFailsAndLeavesNoFile)
{
    QTemporaryDir dir;
    double points[4][8][2] = {};
    bool placed[4][8] = {};
    // One placed point gives the writer something to save, so the missing folder is what makes it
    // fail.
    placed[0][0] = true;
    const QString path = dir.filePath("no/such/folder/x_points.yml");
    QString error;
    EXPECT_FALSE(writePointsFile(path, points, placed, kVehicleCm, 90, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
