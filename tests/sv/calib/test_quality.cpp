// The solve's own check and the quality records: reprojection and ground figures
// against the generator's truth, rejection of inconsistent points, seams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <opencv2/calib3d.hpp>

#include "calib_support.h"

namespace {

const char* const g_apcNames[SV_CAMERA_NUM] = {"left", "right", "front", "back"};

struct Capture {
    SynthCapture stSynth;
    int w, l, mark, picW, picH;
};

// Truth parameter files for other picture sizes: the built-in cameras with their
// intrinsics scaled to the picture.
std::string ScaledTruthXml(int s32PicW, int s32PicH)
{
    LoadCameras("/nonexistent/defaults.xml");
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SV_CAMERA_PARAM_S p;
        SV_GetCameraParam(&ch, &p);
        const double sx = double(s32PicW) / p.ImageSize[0], sy = double(s32PicH) / p.ImageSize[1];
        p.K[0] *= sx;
        p.K[2] *= sx;
        p.K[4] *= sy;
        p.K[5] *= sy;
        p.ImageSize[0] = s32PicW;
        p.ImageSize[1] = s32PicH;
        SV_SetCameraParam(&ch, &p);
    }
    const std::string strXml = TempDir("scaled" + std::to_string(s32PicW)) + "/truth.xml";
    SV_SaveParamToXml(strXml.c_str());
    return strXml;
}

const Capture& Captures(int s32Which)
{
    static Capture s_a[3];
    static bool s_bMade = false;
    if (!s_bMade) {
        s_bMade = true;
        s_a[0] = {{}, 280, 660, 120, 1920, 1080};
        EXPECT_TRUE(RunSvsynth("q0", "--no-pictures", &s_a[0].stSynth));
        s_a[1] = {{}, 200, 480, 80, 1280, 800};
        EXPECT_TRUE(RunSvsynth("q1",
                               "--no-pictures --vehicle 200 480 --mark 80 --params '" +
                                   ScaledTruthXml(1280, 800) + "'",
                               &s_a[1].stSynth));
        s_a[2] = {{}, 300, 900, 150, 3840, 2160};
        EXPECT_TRUE(RunSvsynth("q2",
                               "--no-pictures --vehicle 300 900 --mark 150 --params '" +
                                   ScaledTruthXml(3840, 2160) + "'",
                               &s_a[2].stSynth));
    }
    return s_a[s32Which];
}

class ExactPointsTest : public ::testing::TestWithParam<int> {};

// Exact points (float precision): every camera accepted, figures at rounding level,
// the records' true corners the layout's, seams closed.
TEST_P(ExactPointsTest, AcceptedWithRoundingLevelFigures)
{
    const Capture& c = Captures(GetParam());
    const Cameras aTruth = LoadCameras(c.stSynth.path(".xml"));
    LoadCameras("/nonexistent/defaults.xml");
    LoadPlainPicturesOfSize(c.picW, c.picH);
    std::vector<SV_CALI_STATUS_S> vecStatus;
    std::vector<SV_CALI_QUALITY_S> vecQuality;
    ASSERT_EQ(0, CalibrateQuietly(U8PRequests(c.stSynth.aPoints, c.mark), c.w, c.l, &vecStatus,
                                  nullptr, &vecQuality));
    ASSERT_EQ(4u, vecQuality.size());
    const int veh[2] = {c.w, c.l};
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SCOPED_TRACE(g_apcNames[ch]);
        const SV_CALI_QUALITY_S& q = vecQuality[ch];
        EXPECT_EQ(ch, q.s32Ch);
        EXPECT_EQ(SV_CALI_STATUS_OK, q.s32Status);
        EXPECT_EQ(SV_CALI_SOLVE_FULL, q.s32Solve);
        EXPECT_LT(q.f64RmsPx, 5e-3);
        EXPECT_LT(q.f64WorstPx, 1e-2);
        EXPECT_GE(q.s32WorstPoint, 0);
        EXPECT_LT(q.s32WorstPoint, 8);
        EXPECT_LT(q.f64WorstGround, 0.02 * c.w / 200.0);
        double aTrue[8][2];
        SV_U8PGroundCorners(ch, veh, c.mark, aTrue);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(aTrue[i][0], q.af64True[i][0]);
            EXPECT_EQ(aTrue[i][1], q.af64True[i][1]);
            EXPECT_NEAR(c.stSynth.aPoints[ch][i].x, q.af64Reproj[i][0], 1e-2);
            EXPECT_NEAR(c.stSynth.aPoints[ch][i].y, q.af64Reproj[i][1], 1e-2);
            EXPECT_NEAR(aTrue[i][0], q.af64Ground[i][0], 0.02);
            EXPECT_NEAR(aTrue[i][1], q.af64Ground[i][1], 0.02);
        }
        SV_CAMERA_PARAM_S p;
        SV_GetCameraParam(&ch, &p);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(aTruth[ch].K[i], p.K[i], 0.02) << "K[" << i << "]";
        EXPECT_EQ(c.picW, p.ImageSize[0]);
        EXPECT_EQ(c.picH, p.ImageSize[1]);
    }
    double aSeam[4];
    SV_SeamMisalignment(vecQuality, aSeam);
    for (int k = 0; k < 4; ++k)
        EXPECT_LT(aSeam[k], 0.05) << "corner " << k;
    // The calibration is saved and loads back as it is.
    const std::string strXml = TempDir("saved" + std::to_string(c.picW)) + "/result.xml";
    ASSERT_EQ(0, SV_SaveParamToXml(strXml.c_str()));
    Cameras aSolved{};
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        SV_GetCameraParam(&ch, &aSolved[ch]);
    std::string strReason;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, SV_LoadParamFromXmlEx(strXml.c_str(), &strReason)) << strReason;
    testing::internal::GetCapturedStdout();
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SV_CAMERA_PARAM_S p;
        SV_GetCameraParam(&ch, &p);
        EXPECT_EQ(0, std::memcmp(&aSolved[ch], &p, sizeof(p))) << g_apcNames[ch];
    }
}

INSTANTIATE_TEST_SUITE_P(PictureAndVehicleSizes, ExactPointsTest, ::testing::Values(0, 1, 2));

// One misplaced point: that camera is not accepted and keeps its previous values,
// the seams it takes part in have no figure.
TEST(SolveCheck, MisplacedPointRejectsOnlyItsCamera)
{
    struct Case {
        int ch, point;
        float dx, dy;
    };
    const Case aCases[] = {{SV_ENUM_CAMERA_FRONT, 2, 40, 0},
                           {SV_ENUM_CAMERA_LEFT, 6, 0, -25},
                           {SV_ENUM_CAMERA_BACK, 0, 30, 30},
                           {SV_ENUM_CAMERA_RIGHT, 4, -20, 15}};
    // Corners FL, FR, RL, RR and the cameras that see them.
    const int aaSeam[4][2] = {{0, 2}, {1, 2}, {0, 3}, {1, 3}};
    for (int v = 0; v < 2; ++v)
        for (const Case& k : aCases) {
            const Capture& c = Captures(v);
            SCOPED_TRACE(::testing::Message() << g_apcNames[k.ch] << " point " << k.point << " on "
                                              << c.w << "x" << c.l);
            const Cameras aBefore = LoadCameras("/nonexistent/defaults.xml");
            LoadPlainPicturesOfSize(c.picW, c.picH);
            MarkPoints aPoints = c.stSynth.aPoints;
            aPoints[k.ch][k.point] += cv::Point2f(k.dx, k.dy);
            std::vector<SV_CALI_STATUS_S> vecStatus;
            std::vector<SV_CALI_QUALITY_S> vecQuality;
            std::string strLog;
            EXPECT_NE(0, CalibrateQuietly(U8PRequests(aPoints, c.mark), c.w, c.l, &vecStatus,
                                          &strLog, &vecQuality));
            for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
                const bool bBad = ch == k.ch;
                EXPECT_EQ(bBad ? SV_CALI_STATUS_SOLVE_FAILED : SV_CALI_STATUS_OK,
                          vecStatus[ch].s32Status)
                    << g_apcNames[ch];
                EXPECT_EQ(vecStatus[ch].s32Status, vecQuality[ch].s32Status);
            }
            // Either the solver itself gave up (no figures) or the check refused it; then
            // the worst point lies on the misplaced point's mark (the solve spreads the
            // error over that mark's corners) and the log names it.
            const SV_CALI_QUALITY_S& q = vecQuality[k.ch];
            if (!std::isnan(q.f64WorstPx)) {
                EXPECT_GT(q.f64WorstPx, SV_CALI_MAX_REPROJ_PX);
                auto mark = [](int i) { return i >= 2 && i <= 5; };
                EXPECT_EQ(mark(k.point), mark(q.s32WorstPoint)) << "worst " << q.s32WorstPoint;
                EXPECT_NE(std::string::npos,
                          strLog.find("point " + std::to_string(q.s32WorstPoint + 1) +
                                      " reprojects"));
            } else {
                EXPECT_EQ(-1, q.s32WorstPoint);
            }
            SV_CAMERA_PARAM_S p;
            int ch = k.ch;
            SV_GetCameraParam(&ch, &p);
            EXPECT_EQ(0, std::memcmp(&aBefore[k.ch], &p, sizeof(p)));
            double aSeam[4];
            SV_SeamMisalignment(vecQuality, aSeam);
            for (int s = 0; s < 4; ++s) {
                const bool bTouches = aaSeam[s][0] == k.ch || aaSeam[s][1] == k.ch;
                EXPECT_EQ(bTouches, std::isnan(aSeam[s])) << "corner " << s;
                if (!bTouches) {
                    EXPECT_LT(aSeam[s], 0.05) << "corner " << s;
                }
            }
        }
}

// A point a pixel off is within what a careful placement gives: accepted, and the
// figures show it.
TEST(SolveCheck, SmallPlacementErrorIsAcceptedAndMeasured)
{
    const Capture& c = Captures(0);
    LoadCameras("/nonexistent/defaults.xml");
    LoadPlainPicturesOfSize(c.picW, c.picH);
    MarkPoints aPoints = c.stSynth.aPoints;
    aPoints[SV_ENUM_CAMERA_FRONT][5] += cv::Point2f(1.0f, -1.0f);
    std::vector<SV_CALI_STATUS_S> vecStatus;
    std::vector<SV_CALI_QUALITY_S> vecQuality;
    EXPECT_EQ(0, CalibrateQuietly(U8PRequests(aPoints, c.mark), c.w, c.l, &vecStatus, nullptr,
                                  &vecQuality));
    const SV_CALI_QUALITY_S& q = vecQuality[SV_ENUM_CAMERA_FRONT];
    EXPECT_GT(q.f64WorstPx, 0.05);
    EXPECT_LT(q.f64WorstPx, 1.5);
    EXPECT_GT(q.f64RmsPx, 0.01);
    EXPECT_LE(q.f64RmsPx, q.f64WorstPx);
    EXPECT_GT(q.f64WorstGround, 0.01);
}

// The rear picture mirrored or not: both solve when every point is placed on its
// true ground corner, and the solved camera puts the points back on those corners.
TEST(SolveCheck, MirroredAndNonMirroredRearPicturesBothSolve)
{
    for (int v = 0; v < 2; ++v) {
        const Capture& c = Captures(v);
        const Cameras aTruth = LoadCameras(c.stSynth.path(".xml"));
        for (bool bFlip : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (bFlip ? "flipped" : "as generated") << " on "
                                              << c.picW << "x" << c.picH);
            LoadCameras("/nonexistent/defaults.xml");
            LoadPlainPicturesOfSize(c.picW, c.picH);
            MarkPoints aPoints = c.stSynth.aPoints;
            if (bFlip)
                for (cv::Point2f& p : aPoints[SV_ENUM_CAMERA_BACK])
                    p.x = float(c.picW - 1) - p.x;
            std::vector<SV_CALI_STATUS_S> vecStatus;
            std::vector<SV_CALI_QUALITY_S> vecQuality;
            EXPECT_EQ(0, CalibrateQuietly(U8PRequests(aPoints, c.mark), c.w, c.l, &vecStatus,
                                          nullptr, &vecQuality));
            const SV_CALI_QUALITY_S& q = vecQuality[SV_ENUM_CAMERA_BACK];
            EXPECT_LT(q.f64WorstPx, 1e-2);
            EXPECT_LT(q.f64WorstGround, 0.05);
            int ch = SV_ENUM_CAMERA_BACK;
            SV_CAMERA_PARAM_S p;
            SV_GetCameraParam(&ch, &p);
            const double* K = aTruth[ch].K;
            EXPECT_NEAR(K[0], p.K[0], 0.02);
            EXPECT_NEAR(K[4], p.K[4], 0.02);
            EXPECT_NEAR(bFlip ? c.picW - 1 - K[2] : K[2], p.K[2], 0.02);
            EXPECT_NEAR(K[5], p.K[5], 0.02);
        }
    }
}

// Points given in mirrored order (each line from the wrong end, as when the
// sample layout is read the wrong way round) fit exactly a camera below the
// ground, the true one's mirror image. The front and side cameras look down on the
// ground: theirs is refused and keeps its previous values. The rear camera may
// deliver a mirrored picture, so its mirrored order still solves.
TEST(SolveCheck, MirroredPointOrderIsRefusedButForTheRearCamera)
{
    const int aMirror[8] = {3, 2, 1, 0, 7, 6, 5, 4};
    for (int v = 0; v < 2; ++v) {
        const Capture& c = Captures(v);
        const Cameras aTruth = LoadCameras(c.stSynth.path(".xml"));
        for (int mirrored = 0; mirrored < SV_CAMERA_NUM; ++mirrored) {
            SCOPED_TRACE(::testing::Message() << g_apcNames[mirrored] << " mirrored on " << c.picW
                                              << "x" << c.picH);
            const Cameras aBefore = LoadCameras("/nonexistent/defaults.xml");
            LoadPlainPicturesOfSize(c.picW, c.picH);
            MarkPoints aPoints = c.stSynth.aPoints;
            for (int i = 0; i < 8; ++i)
                aPoints[mirrored][i] = c.stSynth.aPoints[mirrored][aMirror[i]];
            std::vector<SV_CALI_STATUS_S> vecStatus;
            CalibrateQuietly(U8PRequests(aPoints, c.mark), c.w, c.l, &vecStatus);
            for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
                SCOPED_TRACE(g_apcNames[ch]);
                SV_CAMERA_PARAM_S p;
                SV_GetCameraParam(&ch, &p);
                if (ch == mirrored && ch != SV_ENUM_CAMERA_BACK) {
                    EXPECT_EQ(SV_CALI_STATUS_SOLVE_FAILED, vecStatus[ch].s32Status);
                    EXPECT_EQ(0, std::memcmp(&aBefore[ch], &p, sizeof(p)));
                } else {
                    EXPECT_EQ(SV_CALI_STATUS_OK, vecStatus[ch].s32Status);
                    if (ch != mirrored) {
                        EXPECT_LT(RotationDistance(aTruth[ch].Rotate, p.Rotate), 1e-3);
                    }
                }
            }
        }
    }
}

// Points given from the wrong end of both lines (the layout read turned round)
// fit exactly a camera beyond the marks looking back at the vehicle, above the
// ground: accepted before with 0 px. Every camera's is refused, says why, and
// keeps its previous values; the others are accepted.
TEST(SolveCheck, PointsFromTheWrongEndAreRefusedForEveryCamera)
{
    const int aTurned[8] = {4, 5, 6, 7, 0, 1, 2, 3};
    for (int v = 0; v < 2; ++v) {
        const Capture& c = Captures(v);
        for (int turned = 0; turned < SV_CAMERA_NUM; ++turned) {
            SCOPED_TRACE(::testing::Message() << g_apcNames[turned] << " turned on " << c.picW
                                              << "x" << c.picH);
            const Cameras aBefore = LoadCameras("/nonexistent/defaults.xml");
            LoadPlainPicturesOfSize(c.picW, c.picH);
            MarkPoints aPoints = c.stSynth.aPoints;
            for (int i = 0; i < 8; ++i)
                aPoints[turned][i] = c.stSynth.aPoints[turned][aTurned[i]];
            std::vector<SV_CALI_STATUS_S> vecStatus;
            std::vector<SV_CALI_QUALITY_S> vecQuality;
            CalibrateQuietly(U8PRequests(aPoints, c.mark), c.w, c.l, &vecStatus, nullptr, &vecQuality);
            ASSERT_EQ(4u, vecQuality.size());
            for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
                SCOPED_TRACE(g_apcNames[ch]);
                SV_CAMERA_PARAM_S p;
                SV_GetCameraParam(&ch, &p);
                if (ch == turned) {
                    EXPECT_EQ(SV_CALI_STATUS_SOLVE_FAILED, vecStatus[ch].s32Status);
                    EXPECT_EQ(SV_CALI_REJECT_LOOKS_INWARD, vecQuality[ch].s32Reject);
                    // the fit itself is exact: it is the camera that cannot be
                    EXPECT_LT(vecQuality[ch].f64WorstPx, 0.05);
                    EXPECT_EQ(0, std::memcmp(&aBefore[ch], &p, sizeof(p)));
                } else {
                    EXPECT_EQ(SV_CALI_STATUS_OK, vecStatus[ch].s32Status);
                    EXPECT_EQ(SV_CALI_REJECT_NONE, vecQuality[ch].s32Reject);
                }
            }
        }
    }
}

namespace {

// The camera moved (centre) and turned (about the vertical through its centre)
// in its ground frame, as a record.
SV_CAMERA_PARAM_S Placed(const SV_CAMERA_PARAM_S& stCam, const cv::Vec3d& centre, double f64TurnRad)
{
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(stCam.Rotate), R);
    const cv::Matx33d turn(std::cos(f64TurnRad), -std::sin(f64TurnRad), 0, std::sin(f64TurnRad),
                           std::cos(f64TurnRad), 0, 0, 0, 1);
    const cv::Matx33d R2 = R * turn.t();
    const cv::Vec3d t = -(R2 * centre);
    cv::Vec3d r;
    cv::Rodrigues(R2, r);
    SV_CAMERA_PARAM_S stOut = stCam;
    for (int i = 0; i < 3; ++i) {
        stOut.Rotate[i] = r[i];
        stOut.Translate[i] = t[i];
    }
    return stOut;
}

cv::Vec3d CentreOf(const SV_CAMERA_PARAM_S& stCam)
{
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(stCam.Rotate), R);
    return -(R.t() * cv::Vec3d(stCam.Translate));
}

} // namespace

// Where a solved camera may be, on the generator's true cameras moved and turned.
TEST(Placement, TrueCamerasPassAndMovedOrTurnedOnesSayWhy)
{
    for (const char* pcRear : {"", " --rear unmirrored"}) {
        SynthCapture stSynth;
        ASSERT_TRUE(RunSvsynth(std::string("place") + (pcRear[0] ? "u" : "m"),
                               std::string("--no-pictures") + pcRear, &stSynth));
        const Cameras aTruth = LoadCameras(stSynth.path(".xml"));
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            SCOPED_TRACE(::testing::Message() << g_apcNames[ch] << pcRear);
            const cv::Vec3d c = CentreOf(aTruth[ch]);
            ASSERT_GT(c[1], 0.0); // the truth sits outward
            EXPECT_EQ(SV_CALI_REJECT_NONE, SV_CheckCameraPlacement(ch, &aTruth[ch]));
            // across the vehicle, looking the same way
            const SV_CAMERA_PARAM_S stAcross = Placed(aTruth[ch], cv::Vec3d(c[0], -c[1], c[2]), 0.0);
            EXPECT_EQ(SV_CALI_REJECT_WRONG_SIDE, SV_CheckCameraPlacement(ch, &stAcross));
            // in place, turned round toward the vehicle
            const SV_CAMERA_PARAM_S stTurned = Placed(aTruth[ch], c, CV_PI);
            EXPECT_EQ(SV_CALI_REJECT_LOOKS_INWARD, SV_CheckCameraPlacement(ch, &stTurned));
            // turned a little (looking more sideways) it is still the vehicle's camera
            const SV_CAMERA_PARAM_S stTurnedALittle = Placed(aTruth[ch], c, 0.3);
            EXPECT_EQ(SV_CALI_REJECT_NONE, SV_CheckCameraPlacement(ch, &stTurnedALittle));
            // through the ground: only the rear camera may be there
            const SV_CAMERA_PARAM_S stThrough = Placed(aTruth[ch], cv::Vec3d(c[0], c[1], -c[2]), 0.0);
            const bool bBelow = -c[2] < 0.0;
            EXPECT_EQ(bBelow && ch != SV_ENUM_CAMERA_BACK ? SV_CALI_REJECT_BELOW_GROUND : SV_CALI_REJECT_NONE,
                      SV_CheckCameraPlacement(ch, &stThrough));
        }
    }
}

// The left and right point sets swapped (front and back too) fit exactly, each
// camera on its own side looking outward: only where the vehicle's cameras are
// tells them apart.
TEST(Placement, SwappedPointSetsAreToldByTheVehiclesCameras)
{
    const Capture& c = Captures(0);
    const Cameras aTruth = LoadCameras(c.stSynth.path(".xml"));
    const int aSwap[SV_CAMERA_NUM] = {SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_LEFT, SV_ENUM_CAMERA_BACK,
                                      SV_ENUM_CAMERA_FRONT};
    for (bool bSwapped : {false, true}) {
        SCOPED_TRACE(bSwapped ? "swapped" : "as placed");
        LoadCameras("/nonexistent/defaults.xml");
        LoadPlainPicturesOfSize(c.picW, c.picH);
        MarkPoints aPoints = c.stSynth.aPoints;
        if (bSwapped)
            for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
                aPoints[ch] = c.stSynth.aPoints[aSwap[ch]];
        std::vector<SV_CALI_STATUS_S> vecStatus;
        ASSERT_EQ(0, CalibrateQuietly(U8PRequests(aPoints, c.mark), c.w, c.l, &vecStatus));
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            SCOPED_TRACE(g_apcNames[ch]);
            SV_CAMERA_PARAM_S p;
            SV_GetCameraParam(&ch, &p);
            // accepted by every rule that knows nothing of the vehicle
            EXPECT_EQ(SV_CALI_REJECT_NONE, SV_CheckCameraPlacement(ch, &p));
            EXPECT_EQ(bSwapped ? SV_CALI_REJECT_SWAPPED : SV_CALI_REJECT_NONE,
                      SV_CheckCameraNotSwapped(ch, &p, aTruth.data()));
            // a vehicle whose two cameras are at the same place cannot tell
            Cameras aSame = aTruth;
            aSame[aSwap[ch]] = Placed(aTruth[aSwap[ch]],
                                      cv::Vec3d(ch >= SV_ENUM_CAMERA_FRONT ? -CentreOf(aTruth[ch])[0]
                                                                           : CentreOf(aTruth[ch])[0],
                                                CentreOf(aTruth[ch])[1], CentreOf(aTruth[ch])[2]),
                                      0.0);
            EXPECT_EQ(SV_CALI_REJECT_NONE, SV_CheckCameraNotSwapped(ch, &p, aSame.data()));
        }
    }
}

// Seams from hand-made records: the worst distance between the two cameras' ground
// positions of the corners of the mark they share.
TEST(Seams, WorstDistanceOfTheSharedMarkCorners)
{
    const int veh[2] = {200, 480};
    const int mark = 50;
    std::vector<SV_CALI_QUALITY_S> vecQ(4);
    for (int ch = 0; ch < 4; ++ch) {
        std::memset(&vecQ[ch], 0, sizeof(SV_CALI_QUALITY_S));
        vecQ[ch].s32Ch = ch;
        vecQ[ch].s32Status = SV_CALI_STATUS_OK;
        SV_U8PGroundCorners(ch, veh, mark, vecQ[ch].af64True);
        std::memcpy(vecQ[ch].af64Ground, vecQ[ch].af64True, sizeof(vecQ[ch].af64True));
    }
    // The front-left mark's outer corner (x -150, y 290): moved by (3, 4) in the front
    // camera and by (0, -2) in the left one, so the two disagree by (3, 6).
    auto shift = [&](int ch, double x, double y, double dx, double dy) {
        for (int i = 0; i < 8; ++i)
            if (std::hypot(vecQ[ch].af64True[i][0] - x, vecQ[ch].af64True[i][1] - y) < 1e-9) {
                vecQ[ch].af64Ground[i][0] += dx;
                vecQ[ch].af64Ground[i][1] += dy;
                return true;
            }
        return false;
    };
    ASSERT_TRUE(shift(2, -150, 290, 3, 4));
    ASSERT_TRUE(shift(0, -150, 290, 0, -2));
    // Rear-right mark (x 100..150, y -240..-290): its near inner corner 1.5 off in the back camera.
    ASSERT_TRUE(shift(3, 100, -240, 1.5, 0));
    // The front camera's front-right corners moved all alike: the right camera disagrees by 0.5.
    for (double x : {100.0, 150.0})
        for (double y : {240.0, 290.0})
            ASSERT_TRUE(shift(2, x, y, 0, 0.5));
    double aSeam[4];
    SV_SeamMisalignment(vecQ, aSeam);
    EXPECT_NEAR(std::hypot(3.0, 6.0), aSeam[0], 1e-12);
    EXPECT_NEAR(0.5, aSeam[1], 1e-12);
    EXPECT_NEAR(0.0, aSeam[2], 1e-12);
    EXPECT_NEAR(1.5, aSeam[3], 1e-12);
    // A camera without an accepted result leaves its two corners without a figure.
    vecQ[3].s32Status = SV_CALI_STATUS_SOLVE_FAILED;
    SV_SeamMisalignment(vecQ, aSeam);
    EXPECT_FALSE(std::isnan(aSeam[0]));
    EXPECT_FALSE(std::isnan(aSeam[1]));
    EXPECT_TRUE(std::isnan(aSeam[2]));
    EXPECT_TRUE(std::isnan(aSeam[3]));
    vecQ.erase(vecQ.begin()); // no left camera at all
    SV_SeamMisalignment(vecQ, aSeam);
    EXPECT_TRUE(std::isnan(aSeam[0]));
    EXPECT_NEAR(0.5, aSeam[1], 1e-12);
}

// Quality records come one per request, also for cameras that were never solved.
TEST(SolveCheck, RecordsForCamerasWithoutPictureOrObject)
{
    const Capture& c = Captures(0);
    LoadCameras("/nonexistent/defaults.xml");
    LoadPlainPictures({true, true, true, false});
    std::vector<SV_CALI_STATUS_S> vecStatus;
    std::vector<SV_CALI_QUALITY_S> vecQuality;
    EXPECT_NE(0, CalibrateQuietly(U8PRequests(c.stSynth.aPoints, c.mark), c.w, c.l, &vecStatus,
                                  nullptr, &vecQuality));
    ASSERT_EQ(4u, vecQuality.size());
    EXPECT_EQ(SV_CALI_STATUS_IDLE, vecQuality[3].s32Status);
    EXPECT_TRUE(std::isnan(vecQuality[3].f64RmsPx));
    EXPECT_TRUE(std::isnan(vecQuality[3].f64WorstGround));
    EXPECT_EQ(-1, vecQuality[3].s32WorstPoint);
    EXPECT_EQ(SV_CALI_STATUS_OK, vecQuality[2].s32Status);
    SV_ReleaseSvmParam();
    vecQuality.assign(1, SV_CALI_QUALITY_S{}); // replaced, not appended to
    EXPECT_NE(0, CalibrateQuietly(U8PRequests(c.stSynth.aPoints, c.mark), c.w, c.l, &vecStatus,
                                  nullptr, &vecQuality));
    ASSERT_EQ(4u, vecQuality.size());
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(SV_CALI_STATUS_NO_PARAM, vecQuality[ch].s32Status);
}

} // namespace
