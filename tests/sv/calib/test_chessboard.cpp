// Chessboard method on svsynth captures: boards found in the picture itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "calib_support.h"

namespace {

// One capture per edge-board layout, rendered once for the program.
const SynthCapture& BoardCapture(const std::string& strEdges)
{
    static std::map<std::string, SynthCapture> s_mapCaptures;
    auto it = s_mapCaptures.find(strEdges);
    if (it == s_mapCaptures.end()) {
        SynthCapture stCapture;
        EXPECT_TRUE(RunSvsynth("boards_" + strEdges, "--chessboards --edge-boards " + strEdges,
                               &stCapture));
        it = s_mapCaptures.emplace(strEdges, stCapture).first;
    }
    return it->second;
}

SV_CALI_INPUT_S BoardRequest(const SynthCapture& stCapture, int s32Ch)
{
    SV_CALI_INPUT_S stIn{};
    stIn.s32Ch = s32Ch;
    stIn.s32Method = SV_CALI_METHOD_CHESSBOARD;
    const std::array<int, 6>& a = stCapture.aChessboard[s32Ch];
    stIn.unPatern.stChessboard = {a[0], a[1], a[2], a[3], a[4], a[5]};
    return stIn;
}

// Requests for channels 0 .. up to the last wanted one; unwanted channels ask for
// no method (status 0) so that only the wanted pictures are searched.
std::vector<SV_CALI_INPUT_S> Requests(const SynthCapture& stCapture, std::vector<int> vecWanted)
{
    std::vector<SV_CALI_INPUT_S> vecInputs;
    const int s32Last = *std::max_element(vecWanted.begin(), vecWanted.end());
    for (int ch = 0; ch <= s32Last; ++ch) {
        SV_CALI_INPUT_S stIn = BoardRequest(stCapture, ch);
        if (std::find(vecWanted.begin(), vecWanted.end(), ch) == vecWanted.end())
            stIn.s32Method = SV_CALI_METHOD_NONE;
        vecInputs.push_back(stIn);
    }
    return vecInputs;
}

struct BoardCase {
    const char* pcEdges;
    int s32Expected;
};

class ChessboardTest : public ::testing::TestWithParam<BoardCase> {
protected:
    void TearDown() override
    {
        SV_ReleaseCameraImages();
        SV_ReleaseSvmParam();
    }
};

// Front and right cameras: centre board with both, one or no edge boards. The
// method takes corners as the corner search gives them (whole-pixel precision,
// no refinement), so the solve is off by a few pixels in K; measured: at most
// 9 pixels in K, 0.006 rad in rotation, 0.013 in translation. Bounds: 15 pixels,
// 0.015 rad (under one degree), 0.03 (10 cm on a 660 cm vehicle).
TEST_P(ChessboardTest, CentreWithEdgeBoardsSolvesTheTrueCamera)
{
    const BoardCase c = GetParam();
    const SynthCapture& stCapture = BoardCapture(c.pcEdges);
    const Cameras aTruth = LoadCameras(stCapture.path(".xml"));
    LoadCapturePictures(stCapture);
    std::vector<SV_CALI_STATUS_S> vecStatus;
    EXPECT_EQ(-1, CalibrateQuietly(Requests(stCapture, {1, 2}), 280, 660, &vecStatus));
    ASSERT_EQ(3u, vecStatus.size());
    EXPECT_EQ(0, vecStatus[0].s32Status);
    for (int ch : {SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_FRONT}) {
        SCOPED_TRACE(ch);
        ASSERT_EQ(c.s32Expected, vecStatus[ch].s32Status);
        SV_CAMERA_PARAM_S p;
        SV_GetCameraParam(&ch, &p);
        if (c.s32Expected != SV_CALI_STATUS_OK) {
            EXPECT_EQ(0, std::memcmp(&aTruth[ch], &p, sizeof(p)));
            continue;
        }
        for (int i : {0, 2, 4, 5})
            EXPECT_NEAR(aTruth[ch].K[i], p.K[i], 15.0) << "K[" << i << "]";
        EXPECT_LT(RotationDistance(aTruth[ch].Rotate, p.Rotate), 0.015);
        EXPECT_LT(TranslationDistance(aTruth[ch].Translate, p.Translate), 0.03);
    }
}

INSTANTIATE_TEST_SUITE_P(EdgeBoards, ChessboardTest,
                         ::testing::Values(BoardCase{"both", 4}, BoardCase{"left", 4},
                                           BoardCase{"right", 4}, BoardCase{"none", 1}),
                         [](const ::testing::TestParamInfo<BoardCase>& info) {
                             return std::string(info.param.pcEdges);
                         });

TEST(ChessboardRefusalTest, EdgeBoardLargerThanCentreBoardIsNotFound)
{
    const SynthCapture& stCapture = BoardCapture("both");
    LoadCameras(stCapture.path(".xml"));
    LoadCapturePictures(stCapture);
    std::vector<SV_CALI_INPUT_S> vecInputs = Requests(stCapture, {2});
    vecInputs[2].unPatern.stChessboard.s32EdgeW = vecInputs[2].unPatern.stChessboard.s32CenterW + 2;
    std::vector<SV_CALI_STATUS_S> vecStatus;
    std::string strLog;
    EXPECT_EQ(-1, CalibrateQuietly(vecInputs, 280, 660, &vecStatus, &strLog));
    EXPECT_EQ(SV_CALI_STATUS_NOT_FOUND, vecStatus[2].s32Status);
    EXPECT_NE(std::string::npos, strLog.find("larger than centre board")) << strLog;
    SV_ReleaseCameraImages();
    SV_ReleaseSvmParam();
}

// In this capture the left camera's centre board view is ill-conditioned for the
// solver's condition check (OpenCV raises an error): that camera fails with one
// diagnostic line, the front camera is still calibrated. Depends on the rendered
// capture; if svsynth's layout changes, find another such view.
TEST(ChessboardRefusalTest, IllConditionedViewFailsOnlyThatCamera)
{
    const SynthCapture& stCapture = BoardCapture("both");
    const Cameras aBefore = LoadCameras(stCapture.path(".xml"));
    LoadCapturePictures(stCapture);
    std::vector<SV_CALI_STATUS_S> vecStatus;
    std::string strLog;
    EXPECT_EQ(-1, CalibrateQuietly(Requests(stCapture, {0, 2}), 280, 660, &vecStatus, &strLog));
    EXPECT_EQ(SV_CALI_STATUS_SOLVE_FAILED, vecStatus[0].s32Status);
    EXPECT_EQ(SV_CALI_STATUS_OK, vecStatus[2].s32Status);
    EXPECT_NE(std::string::npos, strLog.find("InnerSV_FisheyeSolve:OpenCV error")) << strLog;
    int s32Left = SV_ENUM_CAMERA_LEFT;
    SV_CAMERA_PARAM_S p;
    SV_GetCameraParam(&s32Left, &p);
    EXPECT_EQ(0, std::memcmp(&aBefore[0], &p, sizeof(p)));
    SV_ReleaseCameraImages();
    SV_ReleaseSvmParam();
}

} // namespace
