// Engine entry: statuses per camera, what is stored, and the layout update.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "calib_support.h"

namespace {

// Runs the calibration entry on good, missing and unusable input and checks its return value, the
// status per camera, the stored camera records and the layout. The fixture loads the default
// records, keeps a copy and scrambles the layout, so that a test can tell a written value from one
// left alone. A test then fills the picture store, builds requests from the capture's points and
// reads the results back from the parameter object. Store and parameter object outlive a call, so
// TearDown releases both.
const SynthCapture& DefaultTruth()
{
    static SynthCapture s_stCapture;
    // The static initialiser runs svsynth once per program. After a failed run the flag stays
    // false, so each later call reports a failure too.
    static const bool s_bMade = RunSvsynth("engine", "--no-pictures", &s_stCapture);
    EXPECT_TRUE(s_bMade);
    return s_stCapture;
}

// Layout values no calibration produces, to see whether the update ran.
void ScrambleLayout()
{
    InnerSV_SvmParamClass* pstParam = SV_GetSvmParamObject();
    // This assertion leaves only the helper, but as a fatal failure during SetUp it also makes
    // googletest skip the test body.
    ASSERT_NE(nullptr, pstParam);
    for (int i = 0; i < 4; ++i) {
        pstParam->DiplayRegion[i] = 7;
        pstParam->OverlayAngle[i] = 0.1f;
        pstParam->OutTrigle[i] = {0.5f, 3, 0};
    }
    pstParam->VehicleSize[0] = 11;
    pstParam->VehicleSize[1] = 22;
}

void ExpectLayout(int s32W, int s32L, int s32Side, int s32FrontBack)
{
    const InnerSV_SvmParamClass* pstParam = SV_GetSvmParamObject();
    ASSERT_NE(nullptr, pstParam);
    EXPECT_EQ(s32W, pstParam->VehicleSize[0]);
    EXPECT_EQ(s32L, pstParam->VehicleSize[1]);
    EXPECT_EQ(s32Side, pstParam->DiplayRegion[SV_ENUM_CAMERA_LEFT]);
    EXPECT_EQ(s32Side, pstParam->DiplayRegion[SV_ENUM_CAMERA_RIGHT]);
    EXPECT_EQ(s32FrontBack, pstParam->DiplayRegion[SV_ENUM_CAMERA_FRONT]);
    EXPECT_EQ(s32FrontBack, pstParam->DiplayRegion[SV_ENUM_CAMERA_BACK]);
    for (int i = 0; i < 4; ++i) {
        // The literal needs its f: 0.52 has no exact binary form, so the double 0.52 differs from
        // the float.
        EXPECT_EQ(0.52f, pstParam->OverlayAngle[i]);
        // Left and right (0 and 1) expect 0.25, front and back (2 and 3) 0.75.
        EXPECT_EQ(i < 2 ? 0.25f : 0.75f, pstParam->OutTrigle[i].Py);
        EXPECT_EQ(s32W / 2, pstParam->OutTrigle[i].Lenth);
        EXPECT_EQ(1, pstParam->OutTrigle[i].Visable);
    }
}

// Compares bytes, not values, so even a change in the last bit of one number counts as a different
// record.
bool SameRecord(const SV_CAMERA_PARAM_S& a, const SV_CAMERA_PARAM_S& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        points = DefaultTruth().aPoints;
        // The path is meant not to exist: LoadCameras then returns the built-in defaults and
        // leaves a parameter object loaded. ScrambleLayout needs that object, so it has to come
        // second.
        before = LoadCameras("/nonexistent/defaults.xml");
        ScrambleLayout();
    }
    void TearDown() override
    {
        SV_ReleaseCameraImages();
        SV_ReleaseSvmParam();
    }
    SV_CAMERA_PARAM_S Stored(int ch)
    {
        // Zeroed first, so the result is defined even if the getter writes nothing.
        SV_CAMERA_PARAM_S p{};
        SV_GetCameraParam(&ch, &p);
        return p;
    }
    MarkPoints points;
    // Records as loaded in SetUp; an idle or refused camera must still match them after the run.
    Cameras before;
};

TEST_F(EngineTest, AllAcceptedStoresEveryCameraAndTheLayout)
{
    LoadPlainPictures({true, true, true, true});
    // If the engine appended to this stale entry, the size below would be 5, not 4.
    std::vector<SV_CALI_STATUS_S> vecStatus = {{9, 9}}; // emptied first
    EXPECT_EQ(0, CalibrateQuietly(U8PRequests(points, 120), 280, 660, &vecStatus));
    ASSERT_EQ(4u, vecStatus.size());
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        EXPECT_EQ(SV_CALI_STATUS_OK, vecStatus[ch].s32Status);
        EXPECT_EQ(ch, vecStatus[ch].s32Ch);
        // Status OK alone does not show that the result was stored; the record must also differ
        // from the default.
        EXPECT_FALSE(SameRecord(before[ch], Stored(ch))) << "channel " << ch;
    }
    ExpectLayout(280, 660, 446, 330);
}

TEST_F(EngineTest, LongVehicleCapsTheFrontAndBackRegion)
{
    SynthCapture stLong;
    // The points depend on the vehicle size, so they come from a capture made for the same 300 x
    // 900 that the call passes.
    ASSERT_TRUE(RunSvsynth("long", "--no-pictures --vehicle 300 900", &stLong));
    LoadPlainPictures({true, true, true, true});
    std::vector<SV_CALI_STATUS_S> vecStatus;
    EXPECT_EQ(0, CalibrateQuietly(U8PRequests(stLong.aPoints, 120), 300, 900, &vecStatus));
    // For length 660 the front and back value is 330, half the length. Half of 900 would be 450,
    // but 400 is expected, while the side value still grows from 446 to 605.
    ExpectLayout(300, 900, 605, 400);
}

TEST_F(EngineTest, MissingBackPictureLeavesItIdleAndTheOthersCalibrated)
{
    LoadPlainPictures({true, true, true, false});
    std::vector<SV_CALI_STATUS_S> vecStatus;
    EXPECT_EQ(-1, CalibrateQuietly(U8PRequests(points, 120), 280, 660, &vecStatus));
    ASSERT_EQ(4u, vecStatus.size());
    // Indexed by channel: 4 is SV_CALI_STATUS_OK, 0 a camera that was not attempted.
    const int aExpected[4] = {4, 4, 4, 0};
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        EXPECT_EQ(aExpected[ch], vecStatus[ch].s32Status) << "channel " << ch;
        EXPECT_EQ(ch, vecStatus[ch].s32Ch);
    }
    EXPECT_TRUE(SameRecord(before[SV_ENUM_CAMERA_BACK], Stored(SV_ENUM_CAMERA_BACK)));
    // The layout is updated although the call returned -1: three accepted cameras are enough for
    // it.
    ExpectLayout(280, 660, 446, 330);
}

TEST_F(EngineTest, WithoutParameterObjectCamerasWithPicturesReportNoParam)
{
    // Drops the object that SetUp loaded, so the run has nowhere to store a result.
    SV_ReleaseSvmParam();
    LoadPlainPictures({true, false, true, false});
    std::vector<SV_CALI_STATUS_S> vecStatus;
    EXPECT_EQ(-1, CalibrateQuietly(U8PRequests(points, 120), 280, 660, &vecStatus));
    ASSERT_EQ(4u, vecStatus.size());
    // Channels 0 and 2 have pictures and report 5; channels 1 and 3 have none and stay at 0, as
    // they would with a parameter object.
    const int aExpected[4] = {5, 0, 5, 0};
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        EXPECT_EQ(aExpected[ch], vecStatus[ch].s32Status) << "channel " << ch;
    // The run must not create a parameter object on its own.
    EXPECT_EQ(nullptr, SV_GetSvmParamObject());
}

TEST_F(EngineTest, UnknownMethodStaysIdle)
{
    LoadPlainPictures({true, true, true, true});
    std::vector<SV_CALI_INPUT_S> vecInputs = U8PRequests(points, 120);
    vecInputs[SV_ENUM_CAMERA_FRONT].s32Method = SV_CALI_METHOD_NONE;
    std::vector<SV_CALI_STATUS_S> vecStatus;
    EXPECT_EQ(-1, CalibrateQuietly(vecInputs, 280, 660, &vecStatus));
    EXPECT_EQ(0, vecStatus[SV_ENUM_CAMERA_FRONT].s32Status);
    // Back comes after front in channel order, so this shows that an idle camera does not end the
    // run.
    EXPECT_EQ(4, vecStatus[SV_ENUM_CAMERA_BACK].s32Status);
    EXPECT_TRUE(SameRecord(before[SV_ENUM_CAMERA_FRONT], Stored(SV_ENUM_CAMERA_FRONT)));
}

TEST_F(EngineTest, EveryCameraFailingKeepsRecordsAndLayout)
{
    LoadPlainPictures({true, true, true, true});
    // All eight points of each camera fall on (0, 0), which leaves no camera solvable.
    MarkPoints zeros{};
    std::vector<SV_CALI_STATUS_S> vecStatus;
    EXPECT_EQ(-1, CalibrateQuietly(U8PRequests(zeros, 120), 280, 660, &vecStatus));
    const InnerSV_SvmParamClass* pstParam = SV_GetSvmParamObject();
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        EXPECT_EQ(SV_CALI_STATUS_SOLVE_FAILED, vecStatus[ch].s32Status);
        EXPECT_TRUE(SameRecord(before[ch], Stored(ch)));
        // 7 is the value from ScrambleLayout; with no camera accepted the layout update must not
        // run.
        EXPECT_EQ(7, pstParam->DiplayRegion[ch]);
    }
    EXPECT_EQ(11, pstParam->VehicleSize[0]);
    EXPECT_EQ(0.1f, pstParam->OverlayAngle[0]);
}

// Point sets OpenCV's solver cannot take (it raises errors or returns garbage on
// them): the front camera is refused with one diagnostic line, the others are
// calibrated, nothing stored for the front camera changes.
struct DegenerateCase {
    const char* pcName;
    // Changes good inputs in place. The caller passes fresh copies, so one case does not carry
    // over into the next.
    void (*pfnSpoil)(std::array<cv::Point2f, 8>* pPoints, int* ps32Mark, int* ps32W);
};

// At namespace scope because the lambdas below must capture nothing to convert to a plain function
// pointer.
const float g_f32NaN = std::numeric_limits<float>::quiet_NaN();
const float g_f32Inf = std::numeric_limits<float>::infinity();

const DegenerateCase g_astDegenerate[] = {
    {"all zero",
     [](std::array<cv::Point2f, 8>* p, int*, int*) {
         p->fill({0.f, 0.f});
     }},
    {"all the same point",
     [](std::array<cv::Point2f, 8>* p, int*, int*) {
         p->fill({700.f, 600.f});
     }},
    {"collinear",
     [](std::array<cv::Point2f, 8>* p, int*, int*) {
         // Runs from (100, 200) to (450, 340) in equal steps: distinct points inside the picture,
         // so only their lying on one line is wrong.
         for (int i = 0; i < 8; ++i)
             (*p)[i] = {100.f + 50.f * i, 200.f + 20.f * i};
     }},
    {"repeated corner", [](std::array<cv::Point2f, 8>* p, int*, int*) { (*p)[1] = (*p)[0]; }},
    {"NaN", [](std::array<cv::Point2f, 8>* p, int*, int*) { (*p)[3].x = g_f32NaN; }},
    {"infinite", [](std::array<cv::Point2f, 8>* p, int*, int*) { (*p)[6].y = g_f32Inf; }},
    {"mark size 0", [](std::array<cv::Point2f, 8>*, int* m, int*) { *m = 0; }},
};

TEST_F(EngineTest, DegenerateInputFailsOnlyThatCamera)
{
    LoadPlainPictures({true, true, true, true});
    for (const DegenerateCase& c : g_astDegenerate) {
        SCOPED_TRACE(c.pcName);
        std::array<cv::Point2f, 8> aFront = points[SV_ENUM_CAMERA_FRONT];
        int s32Mark = 120, s32W = 280;
        c.pfnSpoil(&aFront, &s32Mark, &s32W);
        std::vector<SV_CALI_INPUT_S> vecInputs = U8PRequests(points, 120);
        // U8PRequests applies one mark size to all its requests, so the front request is built
        // separately and only element 0 is taken. Its channel must then be set to front.
        vecInputs[SV_ENUM_CAMERA_FRONT] = U8PRequests({aFront, aFront, aFront, aFront}, s32Mark)[0];
        vecInputs[SV_ENUM_CAMERA_FRONT].s32Ch = SV_ENUM_CAMERA_FRONT;
        // The previous case stored results for the other three cameras; reloading gives each case
        // the same start.
        LoadCameras("/nonexistent/defaults.xml");
        std::vector<SV_CALI_STATUS_S> vecStatus;
        std::string strLog;
        EXPECT_EQ(-1, CalibrateQuietly(vecInputs, s32W, 660, &vecStatus, &strLog));
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
            EXPECT_EQ(ch == SV_ENUM_CAMERA_FRONT ? 2 : 4, vecStatus[ch].s32Status) << ch;
        EXPECT_TRUE(SameRecord(before[SV_ENUM_CAMERA_FRONT], Stored(SV_ENUM_CAMERA_FRONT)));
        size_t n = 0;
        // Counts the solver's diagnostics, resuming one character past each hit. Exactly one means
        // that the front camera logged once and the three good cameras not at all.
        for (size_t pos = strLog.find("InnerSV_FisheyeSolve:"); pos != std::string::npos;
             pos = strLog.find("InnerSV_FisheyeSolve:", pos + 1))
            ++n;
        EXPECT_EQ(1u, n) << strLog;
    }
}

TEST_F(EngineTest, VehicleWithoutSizeIsRefused)
{
    LoadPlainPictures({true, true, true, true});
    std::vector<SV_CALI_STATUS_S> vecStatus;
    std::string strLog;
    EXPECT_EQ(-1, CalibrateQuietly(U8PRequests(points, 120), 0, 660, &vecStatus, &strLog));
    // The vehicle size is shared by all requests, so here every camera fails, not just one.
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        EXPECT_EQ(SV_CALI_STATUS_SOLVE_FAILED, vecStatus[ch].s32Status);
    EXPECT_NE(std::string::npos, strLog.find("vehicle size 0x660 not usable"));
    // Still the scrambled width, so the refused size of 0 did not reach the layout.
    EXPECT_EQ(11, SV_GetSvmParamObject()->VehicleSize[0]);
}

} // namespace

namespace {

// Chessboard requests that cannot match any board end as not found, quickly and
// without an OpenCV error escaping; a picture without boards likewise.
TEST_F(EngineTest, UnusableChessboardPatternsAreNotFound)
{
    LoadPlainPictures({true, true, true, true});
    const SV_CALI_UCHESSBOARD_PATERN_S astPatterns[] = {
        {330, 7, 5, 5, 4, 20},      // nothing to find in a plain picture
        {330, 2, 2, 2, 2, 20},      // too small for the corner search
        {330, 100000, 5, 5, 4, 20}, // absurdly large
        {330, 7, 5, 1, 1, 20},      // edge boards too small (centre not found first)
        {330, -7, -5, -5, -4, -20}, // negative sizes
    };
    for (const SV_CALI_UCHESSBOARD_PATERN_S& stPattern : astPatterns) {
        SCOPED_TRACE(stPattern.s32CenterW);
        // A single request for the left camera gives a single status: the status list follows the
        // requests, not the number of cameras.
        std::vector<SV_CALI_INPUT_S> vecInputs(1);
        vecInputs[0].s32Ch = SV_ENUM_CAMERA_LEFT;
        vecInputs[0].s32Method = SV_CALI_METHOD_CHESSBOARD;
        vecInputs[0].unPatern.stChessboard = stPattern;
        std::vector<SV_CALI_STATUS_S> vecStatus;
        EXPECT_EQ(-1, CalibrateQuietly(vecInputs, 280, 660, &vecStatus));
        ASSERT_EQ(1u, vecStatus.size());
        EXPECT_EQ(SV_CALI_STATUS_NOT_FOUND, vecStatus[0].s32Status);
        // No reload is needed between patterns, since none of them may change the record.
        EXPECT_TRUE(SameRecord(before[0], Stored(0)));
    }
}

} // namespace

namespace {

// Arbitrary clicks (points anywhere in the picture, in any order) end as 2 or 4,
// never as an escaped OpenCV error, and whatever is stored lies in the accepted
// ranges.
TEST_F(EngineTest, RandomPointsEndAsRefusedOrInRange)
{
    LoadPlainPictures({true, true, true, true});
    // The fixed seed gives the same points on every run, so a failing trial can be repeated.
    cv::RNG rng(0x5eed);
    for (int trial = 0; trial < 30; ++trial) {
        MarkPoints aRandom{};
        for (auto& cam : aRandom)
            for (cv::Point2f& p : cam)
                p = cv::Point2f(rng.uniform(0.f, 1920.f), rng.uniform(0.f, 1080.f));
        std::vector<SV_CALI_STATUS_S> vecStatus;
        // The return value is not checked because it depends on whether all four random point sets
        // happen to be accepted.
        CalibrateQuietly(U8PRequests(aRandom, 120), 280, 660, &vecStatus);
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            const int s32Status = vecStatus[ch].s32Status;
            ASSERT_TRUE(s32Status == 2 || s32Status == 4) << s32Status;
            if (s32Status != 4)
                continue;
            const SV_CAMERA_PARAM_S p = Stored(ch);
            // Covers every element of K, so 0 has to be allowed, and the picture width of 1920
            // bounds the vertical terms too. A NaN fails both comparisons.
            for (double k : p.K) {
                EXPECT_GE(k, 0.0);
                EXPECT_LT(k, 1920.0);
            }
            for (int i = 0; i < 3; ++i) {
                // Rotation is a vector in radians. Translation is in units of half the longer
                // vehicle side, 330 cm for length 660, so 10 means 33 m.
                EXPECT_LT(std::fabs(p.Rotate[i]), 10.0);
                EXPECT_LT(std::fabs(p.Translate[i]), 10.0);
            }
        }
    }
}

} // namespace
