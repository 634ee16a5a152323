// The parameter file as a whole: write-then-read, exchange with plain
// cv::FileStorage code in both directions, write failures, and every
// truncation of a written file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <opencv2/core.hpp>

#include "param_test_support.h"
#include "sv_api.h"

namespace {

// An object in which every value differs from the defaults, with a pattern
// record of each kind.
void FillNonDefault(InnerSV_SvmParamClass* p)
{
    // InnerSV_Init prints to stdout, so its text is captured and dropped here. gtest allows one
    // stdout capture at a time, so a caller must not be capturing when it calls this function.
    testing::internal::CaptureStdout();
    // Init has to come first, because InnerSV_SetCaliPatern further down aborts on an object that
    // is not initialised.
    p->InnerSV_Init();
    testing::internal::GetCapturedStdout();
    for (int slot = 0; slot < SV_CAMERA_SLOT_NUM; ++slot) {
        SV_CAMERA_PARAM_S& cam = p->CameraParam[slot];
        // One third has no finite decimal or binary form, so the file must carry enough digits to
        // bring back the same double. The slot offset makes each camera differ, which exposes
        // swapped slots.
        for (int i = 0; i < 9; ++i)
            cam.K[i] = 1.0 / 3.0 + 100.0 * i + slot;
        cam.K[2] = 1919.75; // above the old 1280 bound: calibrated values must load back
        // The values must stay inside the reader's range, -1 included and 1 excluded. The largest
        // is -0.9 + 0.93 + 0.05 = 0.08, in slot 5.
        for (int i = 0; i < 4; ++i)
            cam.Distortion[i] = -0.9 + 0.31 * i + 0.01 * slot;
        // Translate starts at 9.99 because the reader refuses 10. The steps per index and per slot
        // keep neighbouring values apart.
        for (int i = 0; i < 3; ++i) {
            cam.Rotate[i] = -9.5 + 3.1 * i + 0.2 * slot;
            cam.Translate[i] = 9.99 - 4.7 * i - 0.3 * slot;
        }
        // Runs from 1280 x 720 in slot 0 to 1285 x 715 in slot 5. The reader's bound on K is twice
        // the larger side, here at least 2560, so the 1919.75 above is accepted.
        cam.ImageSize[0] = 1280 + slot;
        cam.ImageSize[1] = 720 - slot;
    }
    for (int c = 0; c < 4; ++c) {
        // The added 1e-7 disappears if the file keeps six significant digits: 0.1000001 would come
        // back as 0.1 and fail the byte comparison.
        p->OverlayAngle[c] = 0.1f * (c + 1) + 1e-7f;
        p->DiplayRegion[c] = 200 + c;
        // The last member alternates 0 and 1, so a reader that leaves it at the default 1 is
        // caught at corners 0 and 2.
        p->OutTrigle[c] = {0.3f + 0.1f * c, 90 + c, c % 2};
    }
    p->VehicleSize[0] = 191;
    p->VehicleSize[1] = 489;
    // Without these nodes the reader derives half and a quarter of the vehicle length, which is
    // 244 and 122 for 489. Both values here differ from that, so a lost BackwardTrace is noticed.
    p->WheelBase = 275;
    p->RearWheelOffset = 101;
    // The pairs 7 x 5 and 3 x 2 have unequal halves, so exchanging width and height changes the
    // record.
    const SV_CALI_UCHESSBOARD_PATERN_S chess = {120, 7, 5, 3, 2, 25};
    // A failed ASSERT returns from this helper but not from the calling test, which then goes on
    // with a partly filled object.
    ASSERT_EQ(p->InnerSV_SetCaliPatern(SV_CALI_METHOD_CHESSBOARD, 0, &chess), 0);
    SV_CALI_U8P_PATERN_S u8p;
    u8p.s32PatternSize = 60;
    for (int i = 0; i < 8; ++i) {
        u8p.stf32ImagePoints[i][0] = 10.125f * i;
        // Gives fractions such as 1000 / 3 in point 0, and exactly 1000 / 10 = 100 in point 7,
        // which the plain FileStorage test looks for.
        u8p.stf32ImagePoints[i][1] = 1000.0f / (i + 3);
    }
    ASSERT_EQ(p->InnerSV_SetCaliPatern(SV_CALI_METHOD_U8P, 3, &u8p), 0);
}

// Compares bytes, which is stricter than == on doubles: 0.0 and -0.0 count as different. Pattern
// kinds and records are left out because the public load does not read them, so callers check
// those themselves.
void ExpectSameContent(const InnerSV_SvmParamClass& a, const InnerSV_SvmParamClass& b)
{
    EXPECT_EQ(std::memcmp(a.CameraParam, b.CameraParam, sizeof(a.CameraParam)), 0);
    EXPECT_EQ(std::memcmp(a.OverlayAngle, b.OverlayAngle, sizeof(a.OverlayAngle)), 0);
    EXPECT_EQ(std::memcmp(a.DiplayRegion, b.DiplayRegion, sizeof(a.DiplayRegion)), 0);
    EXPECT_EQ(std::memcmp(a.OutTrigle, b.OutTrigle, sizeof(a.OutTrigle)), 0);
    EXPECT_EQ(std::memcmp(a.VehicleSize, b.VehicleSize, sizeof(a.VehicleSize)), 0);
    EXPECT_EQ(a.WheelBase, b.WheelBase);
    EXPECT_EQ(a.RearWheelOffset, b.RearWheelOffset);
}

class ParamFile : public ::testing::Test {
protected:
    // SV_LoadParamFromXml leaves a process-wide object behind. Releasing it keeps one test's
    // parameters from reaching the next, and releasing without an object also returns 0.
    void TearDown() override { SV_ReleaseSvmParam(); }
    ScratchDir dir;
};

TEST_F(ParamFile, WrittenObjectReadsBackUnchanged)
{
    InnerSV_SvmParamClass written;
    FillNonDefault(&written);
    const std::string strPath = dir.Path("round.xml");
    ASSERT_EQ(written.InnerSV_s32WriteToXml(strPath.c_str()), 0);
    // The object must not go on pointing at the storage of a finished write.
    EXPECT_EQ(written.pstFileStorage, nullptr);

    // Deliberately not initialised: a successful read must set bInitialized by itself, and no
    // default can stand in for a value lost from the file.
    InnerSV_SvmParamClass read;
    testing::internal::CaptureStdout();
    ASSERT_EQ(read.InnerSV_s32ReadFromXml(strPath.c_str(), true), 0);
    // The text is compared to the byte, spelling and inner space included, so a change to the
    // message has to be made here too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "read:" + strPath + "succed \nvehicle size:191:489\n");
    EXPECT_TRUE(read.bInitialized);
    ExpectSameContent(written, read);
    for (int slot = 0; slot < SV_CAMERA_SLOT_NUM; ++slot)
        EXPECT_EQ(read.CaiMethod[slot], written.CaiMethod[slot]) << slot;
    // Asserted before the memcmp, which would crash on a null record instead of reporting a
    // failure.
    ASSERT_NE(read.pstCaliPatern[0], nullptr);
    EXPECT_EQ(std::memcmp(read.pstCaliPatern[0], written.pstCaliPatern[0],
                          sizeof(SV_CALI_UCHESSBOARD_PATERN_S)),
              0);
    ASSERT_NE(read.pstCaliPatern[3], nullptr);
    EXPECT_EQ(
        std::memcmp(read.pstCaliPatern[3], written.pstCaliPatern[3], sizeof(SV_CALI_U8P_PATERN_S)),
        0);

    // Through the public load: the same values, patterns not read.
    testing::internal::CaptureStdout();
    ASSERT_EQ(SV_LoadParamFromXml(strPath.c_str()), 0);
    testing::internal::GetCapturedStdout();
    ExpectSameContent(written, *SV_GetSvmParamObject());
    EXPECT_EQ(SV_GetSvmParamObject()->CaiMethod[0], SV_CALI_METHOD_NONE);

    // A save of the loaded object writes the same bytes again.
    const std::string strAgain = dir.Path("again.xml");
    ASSERT_EQ(SV_SaveParamToXml(strAgain.c_str()), 0);
    // The loaded object has no patterns, so its file cannot equal round.xml. The expected file is
    // built from the same values with each kind set to none.
    InnerSV_SvmParamClass noPatterns;
    FillNonDefault(&noPatterns);
    // The setter aborts for channels above 3, so slots 4 and 5 fall back to channel 0 again. Their
    // own kinds are still none from the constructor.
    for (int slot = 0; slot < SV_CAMERA_SLOT_NUM; ++slot)
        noPatterns.InnerSV_SetCaliPatern(SV_CALI_METHOD_NONE, slot < 4 ? slot : 0, nullptr);
    const std::string strExpected = dir.Path("expected.xml");
    ASSERT_EQ(noPatterns.InnerSV_s32WriteToXml(strExpected.c_str()), 0);
    EXPECT_EQ(ReadWholeFile(strAgain), ReadWholeFile(strExpected));
}

TEST_F(ParamFile, OurFileReadsWithPlainFileStorage)
{
    InnerSV_SvmParamClass written;
    FillNonDefault(&written);
    const std::string strPath = dir.Path("ours.xml");
    ASSERT_EQ(written.InnerSV_s32WriteToXml(strPath.c_str()), 0);

    // Opened without the parameter class, so a mistake shared by our writer and our reader cannot
    // hide.
    cv::FileStorage fs(strPath, cv::FileStorage::READ);
    ASSERT_TRUE(fs.isOpened());
    std::vector<int> vehicle;
    fs["VehicleSize"] >> vehicle;
    EXPECT_EQ(vehicle, (std::vector<int>{191, 489}));
    for (int slot = 0; slot < SV_CAMERA_SLOT_NUM; ++slot) {
        SCOPED_TRACE(slot);
        const cv::FileNode cam = fs["CameraParam" + std::to_string(slot)];
        cv::Mat k, rotate;
        cam["K"] >> k;
        cam["Rotate"] >> rotate;
        // The type is asserted first because at<double> on a matrix of another type would read
        // wrong memory. Nine rows mean K is stored as one column, so a single index reaches each
        // element.
        ASSERT_EQ(k.type(), CV_64FC1);
        ASSERT_EQ(k.rows, 9);
        EXPECT_EQ(k.at<double>(2), 1919.75);
        EXPECT_EQ(k.at<double>(8), written.CameraParam[slot].K[8]);
        EXPECT_EQ(rotate.at<double>(1), written.CameraParam[slot].Rotate[1]);
        std::vector<int> size;
        cam["ImageSize"] >> size;
        EXPECT_EQ(size, (std::vector<int>{1280 + slot, 720 - slot}));
    }
    EXPECT_EQ(static_cast<int>(fs["CaiMethod0"]), SV_CALI_METHOD_CHESSBOARD);
    std::vector<int> center;
    fs["ChessBordPatern0"]["ChessBoardCenter"] >> center;
    // These are the second and third numbers of the chessboard record set in FillNonDefault.
    EXPECT_EQ(center, (std::vector<int>{7, 5}));
    cv::Mat points;
    fs["U8PPatern3"]["ImagePoints"] >> points;
    ASSERT_EQ(points.type(), CV_32FC2);
    EXPECT_EQ(points.at<cv::Vec2f>(7)[1], 100.0f);
    // A float is written as its widened double, so narrowing it again gives exactly the same float
    // and == is right.
    EXPECT_EQ(static_cast<float>(fs["OverlayAngle2"]), written.OverlayAngle[2]);
    EXPECT_EQ(static_cast<int>(fs["DiplayRegion3"]), 203);
    EXPECT_EQ(static_cast<float>(fs["OutTrigle1"]["Py"]), written.OutTrigle[1].Py);
    EXPECT_EQ(static_cast<int>(fs["BackwardTrace"]["RearWheelOffset"]), 101);
}

TEST_F(ParamFile, PlainFileStorageFileReadsWithOurs)
{
    // Another tool's file: reversed node order, K as a 3 x 3 matrix, no
    // pattern nodes at all.
    const std::string strPath = dir.Path("theirs.xml");
    {
        // The inner braces matter: the destructor of fs completes and closes the file before the
        // load below opens it.
        cv::FileStorage fs(strPath, cv::FileStorage::WRITE);
        fs << "BackwardTrace"
           << "{"
           << "RearWheelOffset" << 120 << "WheelBase" << 240 << "}";
        // Counting down here and for the slots shows that nodes are found by name and not by
        // position.
        for (int c = 3; c >= 0; --c) {
            fs << "OutTrigle" + std::to_string(c) << "{"
               << "Visable" << 0 << "Py" << 0.5 << "Lenth" << 70 + c << "}";
            fs << "DiplayRegion" + std::to_string(c) << 250 + c;
            // Steps of 0.125 are exact in binary, so 0.75 - 0.125 = 0.625 can be compared with ==
            // after the change from double to float.
            fs << "OverlayAngle" + std::to_string(c) << 0.75 - 0.125 * c;
        }
        for (int slot = SV_CAMERA_SLOT_NUM - 1; slot >= 0; --slot) {
            fs << "CameraParam" + std::to_string(slot) << "{";
            fs << "ImageSize" << std::vector<int>{1280, 800};
            fs << "Translate" << (cv::Mat_<double>(3, 1) << 0.5, -0.25, slot * 0.125);
            // The shapes differ on purpose (1 x 3, 2 x 2, 3 x 1, 3 x 3). The reader takes the
            // elements row by row, so Distortion[2] is row 1, column 0, which is 0.001.
            fs << "Rotate" << (cv::Mat_<double>(1, 3) << 1.0, 2.0, -3.0);
            fs << "Distortion" << (cv::Mat_<double>(2, 2) << 0.1, -0.01, 0.001, -0.0001);
            fs << "K" << (cv::Mat_<double>(3, 3) << 600.0 + slot, 0, 640, 0, 601, 400, 0, 0, 1);
            fs << "}";
        }
        fs << "VehicleSize" << std::vector<int>{185, 470};
    }
    testing::internal::CaptureStdout();
    ASSERT_EQ(SV_LoadParamFromXml(strPath.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "read:" + strPath + "succed \nvehicle size:185:470\n");
    const InnerSV_SvmParamClass& p = *SV_GetSvmParamObject();
    for (int slot = 0; slot < SV_CAMERA_SLOT_NUM; ++slot) {
        SCOPED_TRACE(slot);
        const SV_CAMERA_PARAM_S& cam = p.CameraParam[slot];
        const double k[9] = {600.0 + slot, 0, 640, 0, 601, 400, 0, 0, 1};
        EXPECT_EQ(std::memcmp(cam.K, k, sizeof(k)), 0);
        EXPECT_EQ(cam.Distortion[2], 0.001);
        EXPECT_EQ(cam.Rotate[2], -3.0);
        EXPECT_EQ(cam.Translate[2], slot * 0.125);
        EXPECT_EQ(cam.ImageSize[0], 1280);
        EXPECT_EQ(cam.ImageSize[1], 800);
    }
    EXPECT_EQ(p.OverlayAngle[1], 0.625f);
    EXPECT_EQ(p.DiplayRegion[2], 252);
    EXPECT_EQ(p.OutTrigle[3].Lenth, 73);
    EXPECT_EQ(p.OutTrigle[3].Visable, 0);
    // Derived values would be 235 and 117 for a length of 470, so 240 and 120 must come from the
    // file.
    EXPECT_EQ(p.WheelBase, 240);
    EXPECT_EQ(p.RearWheelOffset, 120);
}

TEST_F(ParamFile, WriteFailuresAreReported)
{
    InnerSV_SvmParamClass param;
    FillNonDefault(&param);
    // FileStorage does not create folders, so the open itself fails. That has its own error code
    // and prints nothing to stdout.
    const std::string strNoDir = dir.Path("missing/out.xml");
    testing::internal::CaptureStdout();
    EXPECT_EQ(param.InnerSV_s32WriteToXml(strNoDir.c_str()), SV_ERR_XML_WRITE_OPEN);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A full disk: the open succeeds, the writing does not.
    testing::internal::CaptureStdout();
    // On Linux /dev/full opens normally and fails each write with "no space left".
    EXPECT_NE(param.InnerSV_s32WriteToXml("/dev/full"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "InnerSV_s32WriteToXml:Write /dev/full failed\n");
    EXPECT_EQ(param.pstFileStorage, nullptr);

    testing::internal::CaptureStdout();
    // A missing file still yields an object with defaults. Without it the two saves below would
    // return -1 for lack of an object and say nothing about writing.
    ASSERT_EQ(SV_LoadParamFromXml(dir.Path("none.xml").c_str()), 0);
    EXPECT_EQ(SV_SaveParamToXml(strNoDir.c_str()), -1);
    EXPECT_EQ(SV_SaveParamToXml("/dev/full"), -1);
    testing::internal::GetCapturedStdout();
}

// Every byte-truncation of a written file is either read in full or refused;
// none may crash or hang the reader. Each runs in its own child process.
TEST_F(ParamFile, EveryTruncationIsReadOrRefused)
{
    InnerSV_SvmParamClass written;
    FillNonDefault(&written);
    const std::string strFull = dir.Path("full.xml");
    ASSERT_EQ(written.InnerSV_s32WriteToXml(strFull.c_str()), 0);
    const std::string strText = ReadWholeFile(strFull);
    // The length up to and including the closing root tag. A shorter cut lacks at least its last
    // character, a longer one loses just the bytes after the tag.
    const size_t complete = strText.rfind("</opencv_storage>") + std::strlen("</opencv_storage>");
    // Keeps the test from passing on a file too short to mean much.
    ASSERT_GT(strText.size(), 4000u);

    const std::vector<ChildOutcome> outcomes = RunEachInChildren(
        strText.size(),
        [&](size_t len) {
            // A new file each time: rewriting one file makes ext4 flush it on every close.
            const std::string strPath =
                dir.Write("cut" + std::to_string(len) + ".xml", strText.substr(0, len));
            InnerSV_SvmParamClass param;
            const int s32Ret = param.InnerSV_s32ReadFromXml(strPath.c_str(), true);
            std::remove(strPath.c_str());
            // An accepted read with different cameras gets a marker value, because the child can
            // hand back just one number.
            if (s32Ret == 0 &&
                std::memcmp(param.CameraParam, written.CameraParam, sizeof(param.CameraParam)) != 0)
                return -12345; // "read in full" must mean the whole content
            return s32Ret;
        },
        5000);
    int s32Accepted = 0;
    // The index of an outcome is the length of the cut it belongs to.
    for (size_t len = 0; len < outcomes.size(); ++len) {
        const ChildOutcome& outcome = outcomes[len];
        EXPECT_TRUE(outcome.bExited) << "length " << len << ": " << outcome.Describe();
        EXPECT_NE(outcome.s32Result, -12345) << "length " << len;
        if (outcome.bExited && outcome.s32Result == 0) {
            ++s32Accepted;
            EXPECT_GE(len, complete) << "a cut file was read as complete";
        }
    }
    // With the lower limit checked above, this count means that each length from complete to size
    // - 1 was accepted. If one newline follows the root tag, that is a single file.
    EXPECT_EQ(s32Accepted, static_cast<int>(strText.size() - complete));
}

} // namespace
