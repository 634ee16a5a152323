// Automatic detection and corner snapping against the generator's true corners, on
// pictures blurred, noisy and JPEG-compressed like a camera's, with parameter files
// and camera records that are off by several degrees and focal lengths off by 15 %.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "camera_centre.h"
#include "detect_support.h"
#include "rotation_error.h"

namespace {

// A fisheye lens as a chessboard calibration of a real 960 x 640 camera gives it.
const double g_af64Lens[4] = {-0.0437, 0.0217, -0.0264, 0.0084};

// Picture sizes and aspect ratios, vehicle and mark sizes, lens distortion,
// mirrored and non-mirrored rear pictures. At 640 x 400 the side cameras' far
// marks are about 12 pixels across.
const CaptureSetup g_stWide = {"wide", 960, 540, 280, 660, 120, 3.0, true, nullptr};
const CaptureSetup g_stTall = {"tall", 1280, 800, 180, 450, 60, 2.0, false, nullptr};
const CaptureSetup g_stSmall = {"small", 640, 400, 200, 500, 80, 3.0, false, nullptr};
const CaptureSetup g_stLens = {"lens", 960, 640, 220, 520, 100, 3.0, true, g_af64Lens};

const char* const g_apcCam[SV_CAMERA_NUM] = {"left", "right", "front", "back"};

// Sub-pixel bounds: what the edge fit reaches with margin, well below the 0.05 px
// of point noise that already costs 0.08 degrees on the worst camera.
const double g_f64WorstPx = 0.12;
const double g_f64MedianPx = 0.04;

struct Detection {
    int s32Found;
    double af64Points[8][2];
    bool abFound[8];
};

Detection Detect(const Capture& c, int ch, const SV_CAMERA_PARAM_S& stCam,
                 const cv::Mat* pImage = nullptr)
{
    Detection d{};
    d.s32Found = SV_DetectU8PPoints(pImage ? *pImage : c.aPictures[ch], &stCam, ch, c.as32Vehicle,
                                    c.stSetup.s32Mark, d.af64Points, d.abFound);
    return d;
}

double Distance(const double af64P[2], cv::Point2d stTruth)
{
    return std::hypot(af64P[0] - stTruth.x, af64P[1] - stTruth.y);
}

TEST(Detect, FindsEveryCornerFromTheCaptureFile)
{
    struct Case {
        const CaptureSetup* setup;
        double worstPx;
    };
    const Case aCases[] = {{&g_stWide, g_f64WorstPx},
                           {&g_stTall, g_f64WorstPx},
                           {&g_stLens, g_f64WorstPx},
                           {&g_stSmall, 0.3}};
    for (const Case& k : aCases) {
        SCOPED_TRACE(k.setup->pcTag);
        const Capture& c = GetCapture(*k.setup);
        std::vector<double> errors;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            SCOPED_TRACE(g_apcCam[ch]);
            const Detection d = Detect(c, ch, c.aCurrent[ch]);
            EXPECT_EQ(d.s32Found, 8);
            for (int i = 0; i < 8; ++i) {
                EXPECT_TRUE(d.abFound[i]) << "point " << i;
                if (!d.abFound[i])
                    continue;
                errors.push_back(Distance(d.af64Points[i], c.aPoints[ch][i]));
                EXPECT_LT(errors.back(), k.worstPx) << "point " << i;
            }
        }
        double median, worst;
        std::cout << k.setup->pcTag << " " << k.setup->s32Width << "x" << k.setup->s32Height << ": "
                  << Median(errors, &median, &worst) << std::endl;
        EXPECT_LT(median, g_f64MedianPx);
    }
}

// The record handed to the detector is the truth turned about its own centre and
// with its focal lengths scaled: every corner must still be found and refined.
TEST(Detect, FindsEveryCornerFromCamerasFarOff)
{
    struct Case {
        cv::Vec3d turnDeg;
        double focal;
    };
    const Case aCases[] = {{{5, 0, 0}, 1.0},   {{0, 5, 0}, 1.0},      {{0, 0, -5}, 1.0},
                           {{0, 0, 0}, 0.85},  {{0, 0, 0}, 1.15},     {{3.5, -3.5, 0}, 0.85},
                           {{-3, 0, 4}, 1.15}, {{2.9, 2.9, 2.9}, 1.0}};
    std::vector<double> errors;
    for (const CaptureSetup* setup : {&g_stWide, &g_stLens})
        for (const Case& k : aCases) {
            const Capture& c = GetCapture(*setup);
            SCOPED_TRACE(::testing::Message()
                         << setup->pcTag << " turn " << k.turnDeg << " focal x" << k.focal);
            for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
                SCOPED_TRACE(g_apcCam[ch]);
                const Detection d = Detect(c, ch, TurnCamera(c.aTruth[ch], k.turnDeg, k.focal));
                EXPECT_EQ(d.s32Found, 8);
                for (int i = 0; i < 8; ++i)
                    if (d.abFound[i]) {
                        errors.push_back(Distance(d.af64Points[i], c.aPoints[ch][i]));
                        EXPECT_LT(errors.back(), g_f64WorstPx) << "point " << i;
                    }
            }
        }
    double median, worst;
    std::cout << "cameras far off: " << Median(errors, &median, &worst) << std::endl;
}

// A point is either found on its own corner or reported not found.
TEST(Detect, NeverReportsAWrongCorner)
{
    const Capture& c = GetCapture(g_stWide);
    const int ch = SV_ENUM_CAMERA_FRONT;
    const std::array<cv::Point2d, 8>& truth = c.aPoints[ch];

    // One mark covered by cloth: its four corners are missing, the other four found.
    for (int covered = 0; covered < 2; ++covered) {
        SCOPED_TRACE(::testing::Message() << "mark " << covered << " covered");
        const int aMarks[2][4] = {{0, 1, 6, 7}, {2, 3, 4, 5}};
        std::vector<cv::Point> quad;
        cv::Point2d centre(0, 0);
        for (int k : aMarks[covered])
            centre += truth[k] * 0.25;
        for (int k : aMarks[covered])
            quad.emplace_back(centre + (truth[k] - centre) * 1.4);
        cv::Mat picture = c.aPictures[ch].clone();
        cv::fillConvexPoly(picture, quad, cv::Scalar(236, 236, 236), cv::LINE_AA);
        const Detection d = Detect(c, ch, c.aCurrent[ch], &picture);
        EXPECT_EQ(d.s32Found, 4);
        for (int k = 0; k < 4; ++k) {
            EXPECT_FALSE(d.abFound[aMarks[covered][k]]) << "point " << aMarks[covered][k];
            const int seen = aMarks[1 - covered][k];
            EXPECT_TRUE(d.abFound[seen]) << "point " << seen;
            if (d.abFound[seen]) {
                EXPECT_LT(Distance(d.af64Points[seen], truth[seen]), g_f64WorstPx);
            }
        }
    }

    // No marks at all: a plain picture and the ground without its cloths.
    const cv::Mat grey(c.aPictures[ch].size(), CV_8UC3, cv::Scalar(128, 128, 128));
    EXPECT_EQ(Detect(c, ch, c.aCurrent[ch], &grey).s32Found, 0);

    // Records far beyond what the search allows for: whatever is found must be right.
    int found = 0;
    for (const cv::Vec3d& turn : {cv::Vec3d(20, 0, 0), cv::Vec3d(0, -25, 0), cv::Vec3d(0, 0, 30)})
        for (int cam = 0; cam < SV_CAMERA_NUM; ++cam) {
            const Detection d = Detect(c, cam, TurnCamera(c.aTruth[cam], turn, 1.0));
            for (int i = 0; i < 8; ++i)
                if (d.abFound[i]) {
                    ++found;
                    EXPECT_LT(Distance(d.af64Points[i], c.aPoints[cam][i]), g_f64WorstPx)
                        << g_apcCam[cam] << " point " << i << " turned " << turn;
                }
        }
    std::cout << "cameras 20-30 degrees off: " << found << " of 96 points found" << std::endl;

    // Bad requests.
    Detection d{};
    EXPECT_EQ(SV_DetectU8PPoints(cv::Mat(), &c.aCurrent[ch], ch, c.as32Vehicle, 120, d.af64Points,
                                 d.abFound),
              0);
    EXPECT_EQ(SV_DetectU8PPoints(c.aPictures[ch], nullptr, ch, c.as32Vehicle, 120, d.af64Points,
                                 d.abFound),
              0);
    EXPECT_EQ(SV_DetectU8PPoints(c.aPictures[ch], &c.aCurrent[ch], 4, c.as32Vehicle, 120,
                                 d.af64Points, d.abFound),
              0);
    for (bool b : d.abFound)
        EXPECT_FALSE(b);
}

// Clicked on the true corner of point m while placing point n: only m == n snaps,
// onto the true corner; a neighbouring corner of the same square, or any corner
// of the other square, is never taken. Clicks within three shown pixels of the
// corner (the window shows about 900 pixels across) snap too.
TEST(Snap, TakesOnlyTheCornerOfThePointsRole)
{
    struct Case {
        const CaptureSetup* setup;
        int ch;
        double worstPx;
    };
    const Case aCases[] = {{&g_stWide, SV_ENUM_CAMERA_LEFT, g_f64WorstPx},
                           {&g_stWide, SV_ENUM_CAMERA_BACK, g_f64WorstPx},
                           {&g_stTall, SV_ENUM_CAMERA_BACK, g_f64WorstPx},
                           {&g_stSmall, SV_ENUM_CAMERA_RIGHT, 0.3},
                           {&g_stSmall, SV_ENUM_CAMERA_LEFT, 0.3},
                           {&g_stLens, SV_ENUM_CAMERA_FRONT, g_f64WorstPx}};
    std::vector<double> errors;
    for (const Case& k : aCases) {
        const Capture& c = GetCapture(*k.setup);
        SCOPED_TRACE(::testing::Message() << k.setup->pcTag << " " << g_apcCam[k.ch]);
        // The capture's file, turned further: several degrees off.
        const SV_CAMERA_PARAM_S cam = TurnCamera(c.aCurrent[k.ch], cv::Vec3d(1.5, -1.5, 1.0), 1.05);
        const std::array<cv::Point2d, 8>& truth = c.aPoints[k.ch];
        const double shown = 3.0 * k.setup->s32Width / 900.0;
        const cv::Point2d aNear[] = {{0, 0}, {shown, 0}, {0, -shown}, {-0.7 * shown, 0.7 * shown}};
        for (int n = 0; n < 8; ++n)
            for (int m = 0; m < 8; ++m)
                for (const cv::Point2d& off : aNear) {
                    if (m != n && off != cv::Point2d(0, 0))
                        continue;
                    const double click[2] = {truth[m].x + off.x, truth[m].y + off.y};
                    double out[2] = {-1, -1};
                    const int r = SV_SnapU8PPoint(c.aPictures[k.ch], &cam, k.ch, c.as32Vehicle,
                                                  k.setup->s32Mark, n, click, out);
                    if (m != n) {
                        EXPECT_EQ(r, -1) << "point " << n << " clicked on corner " << m;
                        EXPECT_EQ(out[0], -1) << "point " << n << " clicked on corner " << m;
                        continue;
                    }
                    EXPECT_EQ(r, 0) << "point " << n << " clicked at offset " << off;
                    if (r == 0) {
                        errors.push_back(Distance(out, truth[n]));
                        EXPECT_LT(errors.back(), k.worstPx) << "point " << n << " offset " << off;
                    }
                }
    }
    double median, worst;
    std::cout << "snapped: " << Median(errors, &median, &worst) << std::endl;
}

// Clicks between two corners of a square: within a third of the shorter side at
// the clicked point's corner that corner is taken, beyond it nothing.
TEST(Snap, ReachesAThirdOfTheMarkSide)
{
    const Capture& c = GetCapture(g_stWide);
    const int ch = SV_ENUM_CAMERA_FRONT;
    const std::array<cv::Point2d, 8>& t = c.aPoints[ch];
    const int aMarks[2][4] = {{0, 1, 6, 7}, {2, 3, 4, 5}}; // corners in order around each square
    struct Case {
        int point, towards;
        double fraction;
    };
    // Along the square's edges and its diagonal, clearly inside or outside the reach.
    const Case aCases[] = {{0, 1, 0.2}, {0, 1, 0.5}, {1, 6, 0.2}, {6, 1, 0.55}, {3, 5, 0.15},
                           {3, 5, 0.4}, {4, 5, 0.1}, {5, 4, 0.6}, {7, 0, 0.25}, {2, 4, 0.1}};
    int snapped = 0, refused = 0;
    for (const Case& k : aCases) {
        double side = INFINITY;
        for (const auto& mark : aMarks)
            for (int i = 0; i < 4; ++i)
                if (mark[i] == k.point)
                    side = std::min(cv::norm(t[mark[(i + 1) % 4]] - t[k.point]),
                                    cv::norm(t[mark[(i + 3) % 4]] - t[k.point]));
        const cv::Point2d p = t[k.point] + (t[k.towards] - t[k.point]) * k.fraction;
        const double ratio = cv::norm(p - t[k.point]) / (side / 3.0);
        ASSERT_GT(std::fabs(ratio - 1.0), 0.15) << "case too close to the reach";
        const bool expected = ratio < 1.0;
        (expected ? snapped : refused)++;
        const double click[2] = {p.x, p.y};
        double out[2] = {0, 0};
        const int r = SV_SnapU8PPoint(c.aPictures[ch], &c.aCurrent[ch], ch, c.as32Vehicle,
                                      c.stSetup.s32Mark, k.point, click, out);
        EXPECT_EQ(r == 0, expected)
            << "point " << k.point << " clicked " << k.fraction << " of the way to " << k.towards;
        if (r == 0) {
            EXPECT_LT(Distance(out, t[k.point]), g_f64WorstPx);
        }
    }
    EXPECT_GE(snapped, 3);
    EXPECT_GE(refused, 3);
    // Nothing to snap to: a plain picture, a click outside it, a bad role.
    const cv::Mat grey(c.aPictures[ch].size(), CV_8UC3, cv::Scalar(128, 128, 128));
    const double click[2] = {t[0].x, t[0].y}, outside[2] = {-500, -500};
    double out[2] = {0, 0};
    EXPECT_EQ(SV_SnapU8PPoint(grey, &c.aCurrent[ch], ch, c.as32Vehicle, 120, 0, click, out), -1);
    EXPECT_EQ(
        SV_SnapU8PPoint(c.aPictures[ch], &c.aCurrent[ch], ch, c.as32Vehicle, 120, 0, outside, out),
        -1);
    EXPECT_EQ(
        SV_SnapU8PPoint(c.aPictures[ch], &c.aCurrent[ch], ch, c.as32Vehicle, 120, 8, click, out),
        -1);
    EXPECT_EQ(out[0], 0);
}

// Detect, then the eight-point calibration, on captures whose files are up to three
// degrees off: every camera within 0.15 degrees and 0.5 cm of the truth (camera
// centre in the vehicle frame, computed here from the truth records). A known lens
// (the capture's file holds its K and distortion) is solved for the pose only.
TEST(DetectThenCalibrate, EveryCameraCloseToTruth)
{
    // Not yet at 640 x 400: there the blur tilts the short edges of the side cameras'
    // far marks (12 pixels across) by up to 0.3 pixels at their corners.
    for (const CaptureSetup& setup : {g_stWide, g_stTall, g_stLens}) {
        SCOPED_TRACE(setup.pcTag);
        const Capture& c = GetCapture(setup);
        ASSERT_EQ(SV_LoadParamFromXml(c.strXml.c_str()), 0);
        const std::string dir = std::filesystem::path(c.strXml).parent_path().string();
        SV_LoadCameraImages((dir + "/cap_l.jpg").c_str(), (dir + "/cap_r.jpg").c_str(),
                            (dir + "/cap_f.jpg").c_str(), (dir + "/cap_b.jpg").c_str());
        std::vector<SV_CALI_INPUT_S> requests;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            const Detection d = Detect(c, ch, c.aCurrent[ch]);
            ASSERT_EQ(d.s32Found, 8) << g_apcCam[ch];
            SV_CALI_INPUT_S in;
            std::memset(&in, 0, sizeof(in));
            in.s32Ch = ch;
            in.s32Method = SV_CALI_METHOD_U8P;
            in.unPatern.stU8P.s32PatternSize = setup.s32Mark;
            in.s32Solve = setup.pf64Distortion != nullptr ? SV_CALI_SOLVE_POSE : SV_CALI_SOLVE_FULL;
            for (int i = 0; i < 8; ++i) {
                in.unPatern.stU8P.stf32ImagePoints[i][0] = static_cast<float>(d.af64Points[i][0]);
                in.unPatern.stU8P.stf32ImagePoints[i][1] = static_cast<float>(d.af64Points[i][1]);
            }
            requests.push_back(in);
        }
        std::vector<SV_CALI_STATUS_S> status;
        EXPECT_EQ(SV_CalibrateCameras(requests, c.as32Vehicle, &status), 0);
        ASSERT_EQ(status.size(), size_t(SV_CAMERA_NUM));
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            EXPECT_EQ(status[ch].s32Status, SV_CALI_STATUS_OK) << g_apcCam[ch];
            SV_CAMERA_PARAM_S solved;
            SV_GetCameraParam(&ch, &solved);
            const double rot = RotationDistanceDeg(solved.Rotate, c.aTruth[ch].Rotate);
            const double pos = cv::norm(CameraCentreInVehicle(solved, ch, c.as32Vehicle) -
                                        CameraCentreInVehicle(c.aTruth[ch], ch, c.as32Vehicle));
            std::cout << setup.pcTag << " " << setup.s32Width << "x" << setup.s32Height << " "
                      << g_apcCam[ch] << ": rotation " << rot << " deg, centre " << pos << " cm"
                      << std::endl;
            EXPECT_LT(rot, 0.15) << g_apcCam[ch];
            EXPECT_LT(pos, 0.5) << g_apcCam[ch];
        }
        SV_ReleaseCameraImages();
        SV_ReleaseSvmParam();
    }
}

} // namespace
