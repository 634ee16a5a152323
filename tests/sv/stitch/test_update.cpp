// The display update end to end, on camera pictures whose pixels encode their
// own position: every bird's-eye pixel must show the camera pixel its ground
// point projects to.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <unistd.h>

#include "../lut/lut_reference.h"
#include "../lut/lut_support.h"
#include "sv_api.h"

namespace {

// Draws the two bird's-eye views through the library's update call and compares them byte for byte
// with views composed from a separately generated reference table. The suite writes four encoded
// pictures once, and the fixture reloads default parameters and pictures before each test. Tests
// then change parameters or pictures, call update(), and read the stitched and single views
// through the library's getters. Parameters, pictures and views are state held by the library, so
// both inputs must be in place before update() runs, and a view has to be cloned if it is compared
// after another update.
const int kCamW = 1920, kCamH = 1080;

// Blue: column bits 0-7, green: row bits 0-7, red: column bits 8-10, row bits
// 8-10 and the channel.
cv::Vec3b encode(int ch, int col, int row)
{
    // Channel 2, column 1000, row 700 gives blue 232, green 188 and red 3 | 16 | 128 = 147. The
    // packing holds for columns and rows below 2048 and channels 0 to 3. Channel 0 at column 0,
    // row 0 encodes to pure black, the same as an undrawn pixel.
    return cv::Vec3b(static_cast<uchar>(col & 255), static_cast<uchar>(row & 255),
                     static_cast<uchar>((col >> 8) | ((row >> 8) << 3) | (ch << 6)));
}

cv::Mat encodedPicture(int ch, int w, int h)
{
    cv::Mat m(h, w, CV_8UC3);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            m.at<cv::Vec3b>(r, c) = encode(ch, c, r);
    return m;
}

// The tag keeps a test's own variant apart from the suite's shared picture of the same channel,
// which later tests in the process still load.
std::string picturePath(int ch, const char* tag = "")
{
    // ctest runs the cases of this file in parallel processes: keep their files apart.
    return testing::TempDir() + "sv_stitch_" + std::to_string(::getpid()) + "_" +
           std::to_string(ch) + tag + ".png";
}

void writePicture(const cv::Mat& m, const std::string& path)
{
    // PNG is lossless, which the exact byte comparisons depend on; compression level 1 just keeps
    // writing the large pictures quick. A failed ASSERT leaves this helper but not the test that
    // called it.
    ASSERT_TRUE(cv::imwrite(path, m, {cv::IMWRITE_PNG_COMPRESSION, 1}));
}

void loadPictures(const std::string& left, const std::string& right, const std::string& front,
                  const std::string& back)
{
    testing::internal::CaptureStdout();
    // The argument order left, right, front, back is channel order 0 to 3, and an empty path
    // empties its slot. Capturing the output keeps the load messages out of the log that update()
    // returns.
    SV_LoadCameraImages(left.c_str(), right.c_str(), front.c_str(), back.c_str());
    testing::internal::GetCapturedStdout();
}

void loadAllPictures()
{
    loadPictures(picturePath(0), picturePath(1), picturePath(2), picturePath(3));
}

// Redraws both views and returns what the library printed meanwhile. The channel selects the
// camera of the single view; the stitched view uses all four whatever it is.
std::string update(int ch, bool grid = false, int gridSize = 20)
{
    testing::internal::CaptureStdout();
    SV_UpdateImage(ch, grid, gridSize);
    return testing::internal::GetCapturedStdout();
}

// What the update must produce: the straightforward table applied to the
// pictures now in the store.
void expectedViewsOf(const SV_LUT_S& lut, cv::Mat* stitched, cv::Mat* single, int viewCh)
{
    *stitched = cv::Mat::zeros(SV_VIEW_HEIGHT, SV_VIEW_WIDTH, CV_8UC3);
    *single = cv::Mat::zeros(SV_VIEW_HEIGHT, SV_VIEW_WIDTH, CV_8UC3);
    // The list is indexed by channel, so a missing picture still gets an entry, with null data and
    // size 0 by 0. Leaving it out would shift later cameras to the wrong channel.
    std::vector<SV_IMAGE_S> cams;
    for (int ch = 0; ch < 4; ++ch) {
        const cv::Mat* m = SV_GetCameraImage(ch);
        if (m)
            cams.push_back({m->data, SV_IMAGE_FORMAT_BGR888, m->cols, m->rows, ch});
        else
            cams.push_back({nullptr, SV_IMAGE_FORMAT_BGR888, 0, 0, ch});
    }
    SV_IMAGE_S out = {stitched->data, SV_IMAGE_FORMAT_BGR888, SV_VIEW_WIDTH, SV_VIEW_HEIGHT, 0};
    SV_MergeAllChs(&lut, cams, &out);
    // Both views have the same size and format, so the descriptor is reused and just its data
    // pointer changes. The matrices start zeroed, so pixels that no table record covers are
    // expected black.
    out.pData = single->data;
    SV_MergeOneCh(&lut, cams, viewCh, &out);
}

// Generates the table from the parameters as they are now, so call it after changing them. Tests
// that compare several views under the same parameters generate the table once and use
// expectedViewsOf() instead.
void expectedViews(cv::Mat* stitched, cv::Mat* single, int viewCh)
{
    expectedViewsOf(svref::generate(*SV_GetSvmParamObject(), SV_VIEW_WIDTH, SV_VIEW_HEIGHT),
                    stitched, single, viewCh);
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are tested first because cv::norm throws on matrices that differ in either.
    // The infinity norm is the largest absolute difference, so 0 means that every byte agrees.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

class StitchUpdate : public ::testing::Test {
protected:
    // Encoding four full-size PNGs is slow, so it happens once for the suite; tests must leave
    // these files unchanged.
    static void SetUpTestSuite()
    {
        for (int ch = 0; ch < 4; ++ch)
            writePicture(encodedPicture(ch, kCamW, kCamH), picturePath(ch));
    }
    static void TearDownTestSuite()
    {
        for (int ch = 0; ch < 4; ++ch)
            std::remove(picturePath(ch).c_str());
    }
    void SetUp() override
    {
        // Tests scale, distort or even release the parameters and replace pictures, so both are
        // restored here rather than once per suite.
        lutsupport::loadDefaults();
        loadAllPictures();
    }
};

// Output pixels and the world points they stand for, per the layout of the
// defaults, projected independently of the table.
TEST_F(StitchUpdate, GroundPointsShowTheirCameraPixel)
{
    update(SV_ENUM_CAMERA_FRONT);
    const cv::Mat& view = *SV_GetResultViewImage();
    const InnerSV_SvmParamClass& p = *SV_GetSvmParamObject();
    const SV_LUT_S ref = svref::generate(p, SV_VIEW_WIDTH, SV_VIEW_HEIGHT);
    SV_LUT_S tmp;
    const svref::Geometry g = svref::geometry(p, SV_VIEW_WIDTH, SV_VIEW_HEIGHT, &tmp);

    // Which camera owns each output pixel, by the table (-1: none).
    std::vector<int> owner(SV_VIEW_WIDTH * SV_VIEW_HEIGHT, -1);
    // Only single-camera records set an owner. Blended pixels and the vehicle keep -1, are skipped
    // by the projection check, and are examined separately at the end.
    for (const SV_SINGLE_LUT_S& rec : ref.stSingleLut)
        for (const SV_LUT_PAIR_S& e : rec.stFullMap)
            owner[e.s32DstIdx] = rec.s32Ch;

    int checked = 0;
    for (int ch = 0; ch < 4; ++ch) {
        std::vector<cv::Point3f> pts;
        std::vector<cv::Point> pix;
        for (int row = 0; row < SV_VIEW_HEIGHT; row += 7)
            for (int col = 0; col < SV_VIEW_WIDTH; col += 5) {
                if (owner[row * SV_VIEW_WIDTH + col] != ch)
                    continue;
                // Columns grow with world x, but rows grow downwards while world y grows upwards,
                // hence the subtraction. channelPoint() then turns the ground point into the form
                // the channel's camera parameters expect.
                pts.push_back(svref::channelPoint(ch, col * g.dx + g.ox, g.oy - row * g.dy));
                pix.push_back({col, row});
            }
        // A channel without sampled points would otherwise pass unnoticed, and projectPoints needs
        // at least one point.
        ASSERT_FALSE(pts.empty()) << "channel " << ch;
        const SV_CAMERA_PARAM_S& cam = p.CameraParam[ch];
        std::vector<cv::Point2f> img;
        // These matrices wrap the parameter arrays without copying. The const_cast is there
        // because the constructor takes a non-const pointer; projectPoints just reads them.
        cv::Mat K(3, 3, CV_64F, const_cast<double*>(cam.K)),
            r(3, 1, CV_64F, const_cast<double*>(cam.Rotate)),
            t(3, 1, CV_64F, const_cast<double*>(cam.Translate));
        // Distortion is passed as zeros, not taken from the camera, so this check relies on the
        // default parameters having none.
        cv::fisheye::projectPoints(pts, img, r, t, K, cv::Mat::zeros(1, 4, CV_64F), 0);
        for (size_t i = 0; i < pts.size(); ++i) {
            // Adding 0.5 and truncating rounds non-negative coordinates to the nearest pixel:
            // 812.6 becomes 813 and 812.4 becomes 812. The table must round the same way for the
            // colours to match exactly.
            const cv::Vec3b expected =
                encode(ch, static_cast<int>(img[i].x + 0.5), static_cast<int>(img[i].y + 0.5));
            ASSERT_EQ(view.at<cv::Vec3b>(pix[i]), expected)
                << "channel " << ch << " output pixel " << pix[i] << " camera point " << img[i];
            ++checked;
        }
    }
    // Guards against a test that passes because hardly any pixels were compared.
    EXPECT_GT(checked, 10000);

    // In the overlaps: the weighted mean of both cameras' pixels.
    int blended = 0;
    for (const SV_MULTI_LUT_S& rec : ref.stMultiLut)
        for (size_t i = 0; i < rec.stFullMap.size(); i += 11) {
            const SV_LUT_BLEND_S& e = rec.stFullMap[i];
            // Source indices are linear, row times width plus column. With a width of 1920, index
            // 3845 is column 5 of row 2.
            const cv::Vec3b a = encode(rec.s32ChA, e.s32SrcIdxA % kCamW, e.s32SrcIdxA / kCamW);
            const cv::Vec3b b = encode(rec.s32ChB, e.s32SrcIdxB % kCamW, e.s32SrcIdxB / kCamW);
            const cv::Vec3b got =
                view.at<cv::Vec3b>(e.s32DstIdx / SV_VIEW_WIDTH, e.s32DstIdx % SV_VIEW_WIDTH);
            // Weights are in 32nds and the shift drops the fraction. Values 200 and 100 with
            // weights 10 and 22 give 4200 >> 5 = 131, not 131.25, so a blend that rounds up would
            // fail here.
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(got[k], (e.s32WeightA * a[k] + e.s32WeightB * b[k]) >> 5);
            ++blended;
        }
    EXPECT_GT(blended, 1000);

    // The vehicle stays black.
    const SV_RECT_S rc = ref.stVehiclePixRect;
    // countNonZero accepts one channel only, so reshape(1) lays blue, green and red side by side;
    // a zero count means all three are 0 throughout the rectangle.
    EXPECT_EQ(cv::countNonZero(view(cv::Rect(rc.x, rc.y, rc.w, rc.h)).reshape(1)), 0);
}

TEST_F(StitchUpdate, MatchesStraightforwardGenerationAndRepeatsExactly)
{
    const std::string log = update(SV_ENUM_CAMERA_LEFT);
    // rfind with start position 0 can match only at the beginning, which makes this a starts-with
    // test. The messages and their order are part of what is checked.
    EXPECT_EQ(log.rfind("update image\nstep1:\nISV_CalcConsultsFromLut_S\n", 0), 0u) << log;
    EXPECT_NE(log.find("SV_GenLutOfNormalSvm finished\nstep3:\nstep3:\nstep7:\n"),
              std::string::npos)
        << log;
    const cv::Mat* stitched = SV_GetResultViewImage();
    const cv::Mat* single = SV_GetSingleViewImage();
    ASSERT_NE(stitched, nullptr);
    ASSERT_NE(single, nullptr);
    // The pointers refer to the library's own matrices, which the next update overwrites, so the
    // first result must be cloned to compare against.
    const cv::Mat firstStitched = stitched->clone(), firstSingle = single->clone();
    cv::Mat wantStitched, wantSingle;
    expectedViews(&wantStitched, &wantSingle, SV_ENUM_CAMERA_LEFT);
    EXPECT_TRUE(sameBytes(*stitched, wantStitched));
    EXPECT_TRUE(sameBytes(*single, wantSingle));

    update(SV_ENUM_CAMERA_LEFT);
    EXPECT_EQ(SV_GetResultViewImage(), stitched) << "views are redrawn in place";
    EXPECT_TRUE(sameBytes(*stitched, firstStitched));
    EXPECT_TRUE(sameBytes(*single, firstSingle));

    // A changed parameter shows in the next update.
    SV_CAMERA_PARAM_S cam;
    const int front = SV_ENUM_CAMERA_FRONT;
    SV_GetCameraParam(&front, &cam);
    // Rotate serves as a rotation vector in projectPoints, so this is 0.01 radian, enough to move
    // many source pixels. The comparison with the first picture then shows that the update did not
    // reuse the old table.
    cam.Rotate[0] += 0.01;
    SV_SetCameraParam(&front, &cam);
    update(SV_ENUM_CAMERA_FRONT);
    expectedViews(&wantStitched, &wantSingle, SV_ENUM_CAMERA_FRONT);
    EXPECT_FALSE(sameBytes(*stitched, firstStitched));
    EXPECT_TRUE(sameBytes(*stitched, wantStitched));
    EXPECT_TRUE(sameBytes(*single, wantSingle));
}

// Captures as they vary: picture sizes, vehicle sizes, lens distortion, a
// missing picture; every view channel (and one that is none). Both pictures
// must equal the straightforward table composed record by record.
TEST_F(StitchUpdate, EveryViewChannelMatchesStraightforwardComposition)
{
    struct Case {
        const char* name;
        int w, h;          // camera pictures (0: as loaded by the fixture)
        int vehicle[2];    // width, length
        double k[4];       // every camera's distortion
        int missing;       // channel without a picture, -1 none
    } cases[] = {
        {"defaults", 0, 0, {280, 660}, {0, 0, 0, 0}, -1},
        {"smaller pictures, wide vehicle, distorted lenses", 960, 540, {440, 680}, {0.05, -0.01, 0.002, -0.0003}, -1},
        {"odd pictures, short vehicle, no right picture", 641, 361, {183, 452}, {-0.04, 0.02, -0.026, 0.008}, SV_ENUM_CAMERA_RIGHT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reloading the defaults for each case undoes the previous one; otherwise the scaling of K
        // below would build up from case to case.
        InnerSV_SvmParamClass* p = lutsupport::loadDefaults();
        p->VehicleSize[0] = c.vehicle[0];
        p->VehicleSize[1] = c.vehicle[1];
        std::string paths[4];
        for (int ch = 0; ch < 4; ++ch) {
            SV_CAMERA_PARAM_S& cam = p->CameraParam[ch];
            std::copy(c.k, c.k + 4, cam.Distortion);
            paths[ch] = picturePath(ch);
            if (c.w > 0) {
                // The factor must be taken before ImageSize is overwritten. Going from 1920 to 960
                // gives 0.5, applied to the focal lengths (K[0], K[4]) and the principal point
                // (K[2], K[5]); K[8] stays as it is.
                const double s = static_cast<double>(c.w) / cam.ImageSize[0];
                for (int i : {0, 2, 4, 5})
                    cam.K[i] *= s;
                // The declared size has to equal the size of the picture written below, since a
                // camera whose picture differs from its parameters is left black.
                cam.ImageSize[0] = c.w;
                cam.ImageSize[1] = c.h;
                paths[ch] = picturePath(ch, "_case");
                writePicture(encodedPicture(ch, c.w, c.h), paths[ch]);
            }
        }
        if (c.missing >= 0)
            paths[c.missing] = "";
        loadPictures(paths[0], paths[1], paths[2], paths[3]);
        // The view channel does not affect the table, so one per case serves all five views.
        const SV_LUT_S ref = svref::generate(*p, SV_VIEW_WIDTH, SV_VIEW_HEIGHT);
        for (int view : {0, 1, 2, 3, -1}) {
            SCOPED_TRACE(view);
            update(view);
            cv::Mat wantStitched, wantSingle;
            expectedViewsOf(ref, &wantStitched, &wantSingle, view);
            EXPECT_TRUE(sameBytes(*SV_GetResultViewImage(), wantStitched));
            EXPECT_TRUE(sameBytes(*SV_GetSingleViewImage(), wantSingle));
            // Two black pictures would also be equal, so this demands real content. It counts
            // non-zero colour bytes, not pixels.
            EXPECT_GT(cv::countNonZero(SV_GetResultViewImage()->reshape(1)), 100000);
        }
        for (int ch = 0; ch < 4; ++ch)
            std::remove(picturePath(ch, "_case").c_str());
    }
}

// The back camera's view: its own area and the rear corners from it alone,
// black everywhere else.
TEST_F(StitchUpdate, SingleViewOfTheBackCamera)
{
    update(SV_ENUM_CAMERA_BACK);
    const cv::Mat& single = *SV_GetSingleViewImage();
    const SV_LUT_S ref = svref::generate(*SV_GetSvmParamObject(), SV_VIEW_WIDTH, SV_VIEW_HEIGHT);
    cv::Mat want = cv::Mat::zeros(SV_VIEW_HEIGHT, SV_VIEW_WIDTH, CV_8UC3);
    // Writes the back camera's pixel unblended: in the single view the corners show this camera at
    // full strength, unlike in the stitched view.
    auto put = [&](int dst, int src) {
        want.at<cv::Vec3b>(dst / SV_VIEW_WIDTH, dst % SV_VIEW_WIDTH) =
            encode(SV_ENUM_CAMERA_BACK, src % kCamW, src / kCamW);
    };
    int cornerPixels = 0;
    for (const SV_SINGLE_LUT_S& rec : ref.stSingleLut)
        if (rec.s32Ch == SV_ENUM_CAMERA_BACK)
            for (const SV_LUT_PAIR_S& e : rec.stFullMap)
                put(e.s32DstIdx, e.s32SrcIdx);
    // The back camera is looked for only as the second camera of a pair; the corner count below
    // fails if the table no longer orders pairs that way.
    for (const SV_MULTI_LUT_S& rec : ref.stMultiLut)
        if (rec.s32ChB == SV_ENUM_CAMERA_BACK)
            for (const SV_LUT_BLEND_S& e : rec.stFullMap) {
                put(e.s32DstIdx, e.s32SrcIdxB);
                ++cornerPixels;
            }
    EXPECT_GT(cornerPixels, 1000);
    EXPECT_TRUE(sameBytes(single, want));
    // Nothing above the rear band.
    const int rearBegin = ref.stVehiclePixRect.y + ref.stVehiclePixRect.h;
    EXPECT_EQ(cv::countNonZero(single.rowRange(0, rearBegin).reshape(1)), 0);
}

// The grid's cells are 20 cm on the ground in both directions, wherever the
// picture's own scale puts them (the reference table's pixels per unit, which
// differ across and along), and its lines run through the vehicle's centre.
TEST_F(StitchUpdate, GridCellsAreTheirSizeOnTheGround)
{
    const SV_LUT_S ref = svref::generate(*SV_GetSvmParamObject(), SV_VIEW_WIDTH, SV_VIEW_HEIGHT);
    // The longer side of the vehicle spans 2 units. For a length of 660 cm that is 0.00303 units
    // per cm, so a 20 cm cell is 0.0606 units.
    const double unitPerCm =
        2.0 / std::max(ref.stVehicleSize.x, ref.stVehicleSize.y); // the library's length unit
    const double stepX = 20.0 * unitPerCm * ref.f32PixPerUnitX;
    const double stepY = 20.0 * unitPerCm * ref.f32PixPerUnitY;
    // World x is stOrginPoint.x at column 0 and world y is stOrginPoint.y at row 0. Solving for x
    // = 0 and y = 0 gives the centre's column and row, with opposite signs because rows run
    // downwards.
    const double centreX = -ref.stOrginPoint.x * ref.f32PixPerUnitX;
    const double centreY = ref.stOrginPoint.y * ref.f32PixPerUnitY;
    ASSERT_GT(std::fabs(stepX - stepY), 1.0); // the picture's pixels are not square
    auto expectedLines = [](double centre, double step, int size) {
        std::vector<int> lines;
        // Starts at the first line not left of or above the picture. With centre 100, step 30 and
        // size 120, k runs from -3 and gives 10, 40, 70, 100. Each line is rounded from the
        // centre, so rounding errors do not add up.
        for (double k = std::ceil(-centre / step); centre + k * step < size; k += 1.0) {
            const long at = std::lround(centre + k * step);
            // A position just below size can round up to it, such as 119.7 to 120, and is then
            // dropped.
            if (at >= 0 && at < size)
                lines.push_back(static_cast<int>(at));
        }
        return lines;
    };
    const std::vector<int> wantRows = expectedLines(centreY, stepY, SV_VIEW_HEIGHT);
    const std::vector<int> wantCols = expectedLines(centreX, stepX, SV_VIEW_WIDTH);
    // a row and a column halfway between two lines
    const int betweenX = static_cast<int>(std::lround(centreX + 0.5 * stepX));
    const int betweenY = static_cast<int>(std::lround(centreY + 0.5 * stepY));

    update(SV_ENUM_CAMERA_RIGHT, false);
    const cv::Mat plain = SV_GetResultViewImage()->clone();
    update(SV_ENUM_CAMERA_RIGHT, true, 20);
    const cv::Mat& grid = *SV_GetResultViewImage();
    EXPECT_NE(grid.at<cv::Vec3b>(wantRows[2], betweenX), plain.at<cv::Vec3b>(wantRows[2], betweenX));
    // Between the lines the picture is untouched.
    EXPECT_EQ(grid.at<cv::Vec3b>(betweenY, betweenX), plain.at<cv::Vec3b>(betweenY, betweenX));

    // On black views the anti-aliased lines are easy to count: full green on
    // the line, less beside it.
    loadPictures("", "", "", "");
    update(SV_ENUM_CAMERA_RIGHT, true, 20);
    for (const cv::Mat* view : {SV_GetResultViewImage(), SV_GetSingleViewImage()}) {
        std::vector<int> rows, cols;
        for (int y = 0; y < SV_VIEW_HEIGHT; ++y) {
            // Rows are scanned along a column between two vertical lines; on a vertical line every
            // row would count. The threshold on green keeps the dimmer neighbours of a line out.
            if (view->at<cv::Vec3b>(y, betweenX)[1] >= 200)
                rows.push_back(y);
        }
        for (int x = 0; x < SV_VIEW_WIDTH; ++x) {
            if (view->at<cv::Vec3b>(betweenY, x)[1] >= 200)
                cols.push_back(x);
        }
        EXPECT_EQ(rows, wantRows);
        EXPECT_EQ(cols, wantCols);
        EXPECT_EQ(view->at<cv::Vec3b>(wantRows[1], betweenX)[0], 0);
        EXPECT_EQ(view->at<cv::Vec3b>(wantRows[1], betweenX)[2], 0);
    }
}

// Sizes below one give no spacing: no grid, and the update returns.
TEST_F(StitchUpdate, GridOffOrTooSmallAddsNothing)
{
    update(SV_ENUM_CAMERA_RIGHT, false);
    const cv::Mat plain = SV_GetResultViewImage()->clone();
    cv::Mat wantStitched, wantSingle;
    expectedViews(&wantStitched, &wantSingle, SV_ENUM_CAMERA_RIGHT);
    EXPECT_TRUE(sameBytes(plain, wantStitched));
    // The first size is the boundary and the second a negative one; both must give the same
    // picture as no grid at all.
    for (int size : {0, -3}) {
        update(SV_ENUM_CAMERA_RIGHT, true, size);
        EXPECT_TRUE(sameBytes(*SV_GetResultViewImage(), plain)) << size;
    }
}

// A missing picture, or one of another size than its parameters say, leaves
// that camera's share black, overlaps included; the rest is drawn.
TEST_F(StitchUpdate, MissingOrMismatchedPictureLeavesItsAreasBlack)
{
    const std::string smallLeft = picturePath(0, "_small");
    writePicture(encodedPicture(0, 1280, 720), smallLeft);
    struct Case {
        const char* name;
        int ch;
        std::string paths[4];
    } cases[] = {
        {"no front picture",
         SV_ENUM_CAMERA_FRONT,
         {picturePath(0), picturePath(1), "", picturePath(3)}},
        {"left picture too small",
         SV_ENUM_CAMERA_LEFT,
         {smallLeft, picturePath(1), picturePath(2), picturePath(3)}},
    };
    const SV_LUT_S ref = svref::generate(*SV_GetSvmParamObject(), SV_VIEW_WIDTH, SV_VIEW_HEIGHT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All four paths are given each time, so the picture withheld in one case is back for the
        // next.
        loadPictures(c.paths[0], c.paths[1], c.paths[2], c.paths[3]);
        update(c.ch);
        const cv::Mat& view = *SV_GetResultViewImage();
        int black = 0, drawn = 0;
        auto pixel = [&](int dst) {
            return view.at<cv::Vec3b>(dst / SV_VIEW_WIDTH, dst % SV_VIEW_WIDTH);
        };
        for (const SV_SINGLE_LUT_S& rec : ref.stSingleLut)
            for (const SV_LUT_PAIR_S& e : rec.stFullMap) {
                if (rec.s32Ch == c.ch) {
                    ASSERT_EQ(pixel(e.s32DstIdx), cv::Vec3b(0, 0, 0));
                    ++black;
                } else if (pixel(e.s32DstIdx) != cv::Vec3b(0, 0, 0)) {
                    // Counted rather than asserted, because channel 0's first pixel is
                    // legitimately black in the encoding.
                    ++drawn;
                }
            }
        // An overlap goes black if either of its cameras is missing; the remaining camera does not
        // fill it alone.
        for (const SV_MULTI_LUT_S& rec : ref.stMultiLut)
            if (rec.s32ChA == c.ch || rec.s32ChB == c.ch)
                for (const SV_LUT_BLEND_S& e : rec.stFullMap) {
                    ASSERT_EQ(pixel(e.s32DstIdx), cv::Vec3b(0, 0, 0));
                    ++black;
                }
        EXPECT_GT(black, 10000);
        EXPECT_GT(drawn, 100000);
        EXPECT_EQ(cv::countNonZero(SV_GetSingleViewImage()->reshape(1)), 0);
    }
    std::remove(smallLeft.c_str());
}

TEST_F(StitchUpdate, WithoutParametersNothingChanges)
{
    update(SV_ENUM_CAMERA_FRONT);
    const cv::Mat before = SV_GetResultViewImage()->clone();
    SV_ReleaseSvmParam();
    // An empty log shows that the update returned before its first message; the earlier view stays
    // available and unchanged, grid request included.
    EXPECT_EQ(update(SV_ENUM_CAMERA_BACK, true, 20), "");
    EXPECT_TRUE(sameBytes(*SV_GetResultViewImage(), before));
}

} // namespace
