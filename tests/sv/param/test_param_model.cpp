// The parameter object: defaults, life cycle, accessors, pattern records and
// the contract stops.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "param_test_support.h"
#include "sv_api.h"

namespace {

class ParamModel : public ::testing::Test {
protected:
    // The public calls share one object per process, so it is released after each test.
    void TearDown() override { SV_ReleaseSvmParam(); }
    // Loads a missing file: the object then holds the built-in defaults.
    void LoadDefaults()
    {
        // A missing file makes the load print a failure line and Init's line. Tests that just need
        // an object do not want either.
        testing::internal::CaptureStdout();
        ASSERT_EQ(SV_LoadParamFromXml(dir.Path("none.xml").c_str()), 0);
        testing::internal::GetCapturedStdout();
    }
    ScratchDir dir;
};

TEST_F(ParamModel, MissingFileGivesExactlyTheDefaults)
{
    const std::string strPath = dir.Path("none.xml");
    testing::internal::CaptureStdout();
    ASSERT_EQ(SV_LoadParamFromXml(strPath.c_str()), 0);
    // Two messages run together: the read reports its failure with a newline, then Init adds its
    // own text without one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "InnerSV_s32ReadFromXml:Read " + strPath + " failed\nInnerSV_Init end");

    const InnerSV_SvmParamClass* p = SV_GetSvmParamObject();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->bInitialized);
    // Row by row, so the focal lengths are elements 0 and 4 and the centre elements 2 and 5. All
    // comparisons are exact, so each literal must round to the same double as the built-in value.
    const double k[9] = {504.958992, 0, 991.2572498892991, 0, 479.5669576746, 549.7217371188, 0,
                         0,          1};
    const double rotate[4][3] = {{2.4546150467783967, 0.18099062530118845, -0.06571516665473631},
                                 {2.332023189236334, 0.09381122936401802, -0.13690536312759552},
                                 {2.4011975963804306, -0.05372314632898644, -0.15504407436008869},
                                 {0.022751396563042533, -1.2573350830933567, -2.8571070380253665}};
    const double translate[4][3] = {
        {0.3696542626849356, 0.9541133710440556, 0.3507008733192749},
        {-0.36454178077750315, 1.0025553649552712, 0.39934294129904285},
        {0.09740724424737544, 1.1181995368952447, -0.1633607600000325},
        {-0.08766694846884389, 1.2048110607167248, -0.5177801475658896}};
    for (int slot = 0; slot < SV_CAMERA_SLOT_NUM; ++slot) {
        SCOPED_TRACE(slot);
        const SV_CAMERA_PARAM_S& cam = p->CameraParam[slot];
        const int row = slot < 4 ? slot : slot - 4; // slots 4 and 5 repeat 0 and 1
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(cam.K[i], k[i]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(cam.Distortion[i], 0.0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(cam.Rotate[i], rotate[row][i]);
            EXPECT_EQ(cam.Translate[i], translate[row][i]);
        }
        EXPECT_EQ(cam.ImageSize[0], 1920);
        EXPECT_EQ(cam.ImageSize[1], 1080);
        EXPECT_EQ(p->CaiMethod[slot], SV_CALI_METHOD_NONE);
        EXPECT_EQ(p->pstCaliPatern[slot], nullptr);
    }
    // The f suffix is needed: 0.524 as a double is not equal to 0.524f.
    const float angles[4] = {0.524f, 0.524f, 0.524f, 0.0f};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(p->OverlayAngle[c], angles[c]);
        EXPECT_EQ(p->DiplayRegion[c], 330);
        EXPECT_EQ(p->OutTrigle[c].Py, c < 2 ? 0.25f : 0.75f);
        EXPECT_EQ(p->OutTrigle[c].Lenth, 150);
        EXPECT_EQ(p->OutTrigle[c].Visable, 1);
    }
    int size[2] = {0, 0};
    ASSERT_EQ(SV_GetVehicleSize(size), 0);
    EXPECT_EQ(size[0], 280);
    EXPECT_EQ(size[1], 660);
    // The defaults are fixed numbers. The rule the reader uses for a missing BackwardTrace would
    // give 330 and 165 for a length of 660.
    EXPECT_EQ(p->WheelBase, 300);
    EXPECT_EQ(p->RearWheelOffset, 150);
    EXPECT_EQ(p->s32CameraNum, 6);
    EXPECT_EQ(p->pstFileStorage, nullptr);
}

TEST_F(ParamModel, ConstructorLeavesTheObjectUninitialised)
{
    InnerSV_SvmParamClass param;
    EXPECT_FALSE(param.bInitialized);
    // -1 lies outside the 10 to 5000 the reader accepts, so an unset size cannot pass for a real
    // one.
    EXPECT_EQ(param.VehicleSize[0], -1);
    EXPECT_EQ(param.VehicleSize[1], -1);
    EXPECT_EQ(param.s32CameraNum, 6);
    // The node names of the file format in index order. Renaming one would leave existing files
    // without the node the reader looks for.
    const char* const names[15] = {"K",
                                   "Distortion",
                                   "Rotate",
                                   "Translate",
                                   "ImageSize",
                                   "VehicleSize",
                                   "ChessBoardPosition",
                                   "ChessBoardCenter",
                                   "ChessBoardEdge",
                                   "GridSize",
                                   "U8PatternSize",
                                   "ImagePoints",
                                   "BackwardTrace",
                                   "WheelBase",
                                   "RearWheelOffset"};
    for (int i = 0; i < 15; ++i)
        EXPECT_STREQ(param.XmlKeyNames[i], names[i]);
    for (int slot = 0; slot < SV_CAMERA_SLOT_NUM; ++slot) {
        EXPECT_EQ(param.CameraParam[slot].K[0], 0.0);
        EXPECT_EQ(param.CameraParam[slot].ImageSize[1], 0);
        EXPECT_EQ(param.CaiMethod[slot], SV_CALI_METHOD_NONE);
    }
}

TEST_F(ParamModel, AccessorsWriteAndReadTheObject)
{
    LoadDefaults();
    SV_CAMERA_PARAM_S cam;
    // Clears the elements not set below, and any padding, so that the memcmp further down compares
    // known bytes.
    std::memset(&cam, 0, sizeof(cam));
    for (int i = 0; i < 9; ++i)
        cam.K[i] = 100.0 + i;
    cam.Distortion[3] = -0.25;
    cam.Rotate[1] = 1.5;
    cam.Translate[2] = -2.5;
    cam.ImageSize[0] = 1280;
    cam.ImageSize[1] = 720;
    // The highest valid channel, while the check after it uses another one to see that the write
    // stayed in its own slot.
    const int ch = SV_ENUM_CAMERA_BACK;
    ASSERT_EQ(SV_SetCameraParam(&ch, &cam), 0);
    SV_CAMERA_PARAM_S out;
    ASSERT_EQ(SV_GetCameraParam(&ch, &out), 0);
    EXPECT_EQ(std::memcmp(&out, &cam, sizeof(cam)), 0);
    const int other = SV_ENUM_CAMERA_FRONT;
    ASSERT_EQ(SV_GetCameraParam(&other, &out), 0);
    EXPECT_EQ(out.ImageSize[0], 1920); // other channels untouched

    const int size[2] = {190, 480};
    ASSERT_EQ(SV_SetVehicleSize(size), 0);
    int got[2] = {0, 0};
    ASSERT_EQ(SV_GetVehicleSize(got), 0);
    EXPECT_EQ(got[0], 190);
    EXPECT_EQ(got[1], 480);
}

TEST_F(ParamModel, SecondLoadReplacesTheObject)
{
    LoadDefaults();
    const int size[2] = {100, 200};
    ASSERT_EQ(SV_SetVehicleSize(size), 0);
    SV_CAMERA_PARAM_S cam;
    const int ch = SV_ENUM_CAMERA_LEFT;
    // Read, change one element and write back, so that the second load has a camera change to undo
    // as well as a size.
    ASSERT_EQ(SV_GetCameraParam(&ch, &cam), 0);
    cam.K[0] = 777.0;
    ASSERT_EQ(SV_SetCameraParam(&ch, &cam), 0);

    // The second load must build a fresh object: both the size and the focal length go back to
    // their defaults.
    LoadDefaults();
    int got[2];
    ASSERT_EQ(SV_GetVehicleSize(got), 0);
    EXPECT_EQ(got[0], 280);
    EXPECT_EQ(got[1], 660);
    ASSERT_EQ(SV_GetCameraParam(&ch, &cam), 0);
    EXPECT_EQ(cam.K[0], 504.958992);
}

TEST_F(ParamModel, WithoutObjectEverythingFailsAndTouchesNothing)
{
    LoadDefaults();
    // An object is loaded first, so this release has something to free and the second one at the
    // end has nothing.
    ASSERT_EQ(SV_ReleaseSvmParam(), 0);
    EXPECT_EQ(SV_GetSvmParamObject(), nullptr);

    const int ch = 0;
    SV_CAMERA_PARAM_S cam;
    // A recognisable byte pattern, so that anything the failing getter wrote would differ from the
    // copy taken next.
    std::memset(&cam, 0x5a, sizeof(cam));
    const SV_CAMERA_PARAM_S before = cam;
    EXPECT_EQ(SV_GetCameraParam(&ch, &cam), -1);
    EXPECT_EQ(std::memcmp(&cam, &before, sizeof(cam)), 0);
    EXPECT_EQ(SV_SetCameraParam(&ch, &cam), -1);
    // Marker values that no getter would produce; they must still be there after the failed call.
    int size[2] = {-7, -8};
    EXPECT_EQ(SV_GetVehicleSize(size), -1);
    EXPECT_EQ(size[0], -7);
    EXPECT_EQ(size[1], -8);
    EXPECT_EQ(SV_SetVehicleSize(size), -1);
    const std::string strPath = dir.Path("out.xml");
    EXPECT_EQ(SV_SaveParamToXml(strPath.c_str()), -1);
    // Returning -1 is not enough: the save must fail before it creates a file.
    EXPECT_FALSE(std::ifstream(strPath).good());
    EXPECT_EQ(SV_ReleaseSvmParam(), 0); // releasing twice is harmless
}

TEST_F(ParamModel, PatternRecordsAreCopiedInAndOut)
{
    LoadDefaults();
    // Works on the shared object directly, because the pattern calls are members and have no
    // public counterpart here. TearDown frees it, so the test must not.
    InnerSV_SvmParamClass* p = SV_GetSvmParamObject();
    const SV_CALI_UCHESSBOARD_PATERN_S chess = {120, 7, 5, 3, 2, 25};
    ASSERT_EQ(p->InnerSV_SetCaliPatern(SV_CALI_METHOD_CHESSBOARD, 1, &chess), 0);
    EXPECT_EQ(p->CaiMethod[1], SV_CALI_METHOD_CHESSBOARD);

    void* pv = nullptr;
    int32_t kind = -1;
    // The getter allocates a copy and passes it to the caller, who releases it with std::free. The
    // kind comes back too, since pv alone does not say which struct it points to.
    ASSERT_EQ(p->InnerSV_GetCaliPatern(1, &pv, &kind), 0);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(kind, SV_CALI_METHOD_CHESSBOARD);
    EXPECT_EQ(std::memcmp(pv, &chess, sizeof(chess)), 0);
    EXPECT_NE(pv, p->pstCaliPatern[1]); // a copy the caller owns
    // Changing the copy must not reach the stored record, which still has grid size 25 after the
    // copy has been freed.
    static_cast<SV_CALI_UCHESSBOARD_PATERN_S*>(pv)->s32GridSize = 99;
    std::free(pv);
    EXPECT_EQ(static_cast<SV_CALI_UCHESSBOARD_PATERN_S*>(p->pstCaliPatern[1])->s32GridSize, 25);

    // Same kind again: the values are copied into the existing record.
    const void* pvStored = p->pstCaliPatern[1];
    const SV_CALI_UCHESSBOARD_PATERN_S chess2 = {80, 6, 4, 2, 2, 30};
    ASSERT_EQ(p->InnerSV_SetCaliPatern(SV_CALI_METHOD_CHESSBOARD, 1, &chess2), 0);
    EXPECT_EQ(p->pstCaliPatern[1], pvStored);
    EXPECT_EQ(std::memcmp(p->pstCaliPatern[1], &chess2, sizeof(chess2)), 0);

    // Another kind replaces the record.
    SV_CALI_U8P_PATERN_S u8p;
    u8p.s32PatternSize = 60;
    for (int i = 0; i < 8; ++i) {
        u8p.stf32ImagePoints[i][0] = 10.5f * i;
        u8p.stf32ImagePoints[i][1] = 700.25f - i;
    }
    // The two record types have different layouts, so this time kind and contents must change
    // together.
    ASSERT_EQ(p->InnerSV_SetCaliPatern(SV_CALI_METHOD_U8P, 1, &u8p), 0);
    pv = nullptr;
    ASSERT_EQ(p->InnerSV_GetCaliPatern(1, &pv, &kind), 0);
    EXPECT_EQ(kind, SV_CALI_METHOD_U8P);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(std::memcmp(pv, &u8p, sizeof(u8p)), 0);
    std::free(pv);

    // InnerSV_Init keeps patterns and kinds.
    testing::internal::CaptureStdout();
    p->InnerSV_Init();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "InnerSV_Init end");
    // Init resets the cameras and sizes to defaults, yet slot 1 must keep the kind and the points
    // set above.
    EXPECT_EQ(p->CaiMethod[1], SV_CALI_METHOD_U8P);
    ASSERT_NE(p->pstCaliPatern[1], nullptr);
    EXPECT_EQ(std::memcmp(p->pstCaliPatern[1], &u8p, sizeof(u8p)), 0);

    // Kind 2: no record handed out, the old one may stay.
    ASSERT_EQ(p->InnerSV_SetCaliPatern(SV_CALI_METHOD_NONE, 1, nullptr), 0);
    EXPECT_EQ(p->CaiMethod[1], SV_CALI_METHOD_NONE);
    // The address of a local serves as a non-null marker. The getter must leave it alone, and
    // unlike the copies above it must not be freed.
    pv = &kind; // must stay as it is
    ASSERT_EQ(p->InnerSV_GetCaliPatern(1, &pv, &kind), 0);
    EXPECT_EQ(kind, SV_CALI_METHOD_NONE);
    EXPECT_EQ(pv, static_cast<void*>(&kind));
}

// Contract stops: each call must write its message and abort the process.
TEST_F(ParamModel, BrokenContractsAbortWithTheirMessage)
{
    // The object is loaded once, before the loop. Each child works on its own copy of memory, so a
    // case that clears bInitialized or sets a kind does not disturb the next one.
    LoadDefaults();
    const SV_CALI_UCHESSBOARD_PATERN_S chess = {1, 2, 3, 4, 5, 6};
    struct StopCase {
        const char* pcName;
        std::function<void()> call;
        const char* pcMessage;
    };
    const StopCase cases[] = {
        {"get camera, channel 4",
         [] {
             // The object has six camera slots, but the accessors take channels 0 to 3, so 4 is
             // the first one refused.
             const int ch = 4;
             SV_CAMERA_PARAM_S cam;
             SV_GetCameraParam(&ch, &cam);
         },
         "Camera Channel disvalid\n"},
        {"set camera, channel -1",
         [] {
             // Covers the lower end: a check on the upper limit alone would let this index memory
             // in front of the array.
             const int ch = -1;
             SV_CAMERA_PARAM_S cam = {};
             SV_SetCameraParam(&ch, &cam);
         },
         "Camera Channel disvalid\n"},
        {"vehicle size, object not initialised",
         [] {
             // Loading always sets the flag, so it is cleared by hand to reach this stop.
             SV_GetSvmParamObject()->bInitialized = false;
             int size[2];
             SV_GetVehicleSize(size);
         },
         "InnerSV_SvmParamClass Used Befor Init\n"},
        {"set camera, object not initialised",
         [] {
             SV_GetSvmParamObject()->bInitialized = false;
             const int ch = 0;
             SV_CAMERA_PARAM_S cam = {};
             SV_SetCameraParam(&ch, &cam);
         },
         "InnerSV_SvmParamClass Used Befor Init\n"},
        {"get pattern, object not initialised",
         [] {
             // A newly constructed object has bInitialized false, so no clearing is needed.
             InnerSV_SvmParamClass param;
             void* pv;
             int32_t kind;
             param.InnerSV_GetCaliPatern(0, &pv, &kind);
         },
         "InnerSV_SvmParamClass Used befor Initialized\n"},
        {"get pattern, channel 5",
         [] {
             void* pv;
             int32_t kind;
             // Slot 5 exists in the array, yet the pattern getter refuses it like the camera
             // accessors do.
             SV_GetSvmParamObject()->InnerSV_GetCaliPatern(5, &pv, &kind);
         },
         "Camera Channel disvalid\n"},
        {"get pattern, kind 0 without a record",
         [] {
             // Writes the kind past the setter, which would have stored a record too. The getter
             // must stop here instead of copying from a null pointer.
             SV_GetSvmParamObject()->CaiMethod[2] = SV_CALI_METHOD_CHESSBOARD;
             void* pv;
             int32_t kind;
             SV_GetSvmParamObject()->InnerSV_GetCaliPatern(2, &pv, &kind);
         },
         "pstCaliPatern[s32Ch]!=NULL\n"},
        {"set pattern, object not initialised",
         [&] {
             // The setter has its own check and message for this, different from those of the
             // getter and of the public calls.
             InnerSV_SvmParamClass param;
             param.InnerSV_SetCaliPatern(SV_CALI_METHOD_CHESSBOARD, 0, &chess);
         },
         "SV_TRUE==bInitialized\n"},
        {"set pattern, channel 4",
         [&] {
             SV_GetSvmParamObject()->InnerSV_SetCaliPatern(SV_CALI_METHOD_CHESSBOARD, 4, &chess);
         },
         "s32Ch<=SV_ENUM_CAMERA_BACK\n"},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.pcName);
        const ChildOutcome outcome = RunInChild(
            [&] {
                c.call();
                // Reached only if the call did not stop. The child then exits normally and the
                // signal check below fails.
                return 0;
            },
            10000);
        // SIGABRT tells a deliberate stop from a crash such as SIGSEGV, which would also end the
        // child.
        EXPECT_EQ(outcome.s32Signal, SIGABRT) << outcome.Describe();
        // Nothing may precede or follow the message. abort need not flush stdio buffers, so the
        // text has to be flushed before the stop.
        EXPECT_EQ(outcome.strOut, c.pcMessage);
    }
}

} // namespace
