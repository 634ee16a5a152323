// Table generation at the built-in defaults: log lines, geometry, vehicle
// rectangle, the corner overlaps and their weights.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lut_support.h"
#include "sv_api.h"

namespace {

// Pins the generated table at the built-in parameters to fixed numbers: the log text, the geometry
// fields, the records present, the extent of the front-left overlap and one blend weight. The
// fixture reloads the defaults before each test, and each test then generates its own table
// through lutsupport. The last test leaves fixed numbers aside and runs the general consistency
// checks.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The parameter object is shared by the whole process, so reloading it before each test keeps
// earlier changes from leaking in.
class LutDefaults : public ::testing::Test {
protected:
    void SetUp() override { lutsupport::loadDefaults(); }
};

TEST_F(LutDefaults, LogsEveryStepWithTheWorkedValues)
{
    SV_LUT_S lut;
    // Starts only after SetUp has ended its own capture, and covers the generator's output alone.
    testing::internal::CaptureStdout();
    lutsupport::generate(&lut);
    const std::vector<std::string> lines = splitLines(testing::internal::GetCapturedStdout());
    // The width is 2 * 280 / 660 = 0.848485, the origin x is -0.848485 / 2 - 1, and 0.577885 is
    // tan(0.524).
    const std::vector<std::string> expected = {
        "ISV_CalcConsultsFromLut_S",
        "stNormalVhicleSize:0.848485;2",
        "stOrginPoint:[-1.42424, 2]",
        "line0=[-0.577885, -1, 0.754836]",
        "line1=[0.577885, -1, 0.754836]",
        "line2=[0.577885, -1, -0.754836]",
        "line3=[-0, -1, -1]", // the rear-right angle 0 gives a negative-zero slope
        "ISV_CalVehiclePixRect",
        "ISV_InitDstVectsForFourChs",
        "stMultiDstVect[3].size0",
        "SV_GenLutOfNormalSvm finished",
    };
    // Comparing whole vectors makes an extra, missing or reordered line fail too.
    EXPECT_EQ(lines, expected);
}

TEST_F(LutDefaults, GeometryAndVehicleRectangle)
{
    SV_LUT_S lut;
    lutsupport::generate(&lut);
    // Scales of 224.68 and 270 pixels per unit give x = 1 * 224.68, y = 1 * 270, w = 0.848485 *
    // 224.68 = 190.6 and h = 2 * 270, all cut to integers.
    EXPECT_EQ(lut.stVehiclePixRect.x, 224);
    EXPECT_EQ(lut.stVehiclePixRect.y, 270);
    EXPECT_EQ(lut.stVehiclePixRect.w, 190);
    EXPECT_EQ(lut.stVehiclePixRect.h, 540);
    EXPECT_NEAR(lut.f32PixPerUnitX, 224.68, 0.005);
    EXPECT_FLOAT_EQ(lut.f32PixPerUnitY, 270.0f);
    EXPECT_FLOAT_EQ(lut.stOrginPoint.x, -47.0f / 33.0f);
    EXPECT_FLOAT_EQ(lut.stOrginPoint.y, 2.0f);
    EXPECT_EQ(lut.s32DstW, 640);
    EXPECT_EQ(lut.s32DstH, 1080);
    EXPECT_EQ(lut.stVehicleSize.x, 280);
    EXPECT_EQ(lut.stVehicleSize.y, 660);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(lut.DiplayRegion[k], 330);
    EXPECT_FLOAT_EQ(lut.OverlayAngle[0], 0.524f);
    EXPECT_EQ(lut.OverlayAngle[3], 0.0f);
}

TEST_F(LutDefaults, RecordsAndOverlapShapes)
{
    SV_LUT_S lut;
    lutsupport::generate(&lut);
    // Records without entries are left out, so a size of 4 means that every camera contributes on
    // its own.
    ASSERT_EQ(lut.stSingleLut.size(), 4u);
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(lut.stSingleLut[ch].s32Ch, ch);
        EXPECT_EQ(lut.stSingleLut[ch].s32SrcW, 1920);
        EXPECT_EQ(lut.stSingleLut[ch].s32SrcH, 1080);
    }
    // The rear-right seam lies on the rear edge: that overlap has no pixels.
    ASSERT_EQ(lut.stMultiLut.size(), 3u);
    const int pairs[3][2] = {{0, 2}, {1, 2}, {0, 3}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(lut.stMultiLut[k].s32ChA, pairs[k][0]);
        EXPECT_EQ(lut.stMultiLut[k].s32ChB, pairs[k][1]);
    }

    const SV_MULTI_LUT_S& frontLeft = lut.stMultiLut[0];
    int firstRow = 1 << 30, lastRow = -1, maxColOf269 = -1;
    for (const SV_LUT_BLEND_S& e : frontLeft.stFullMap) {
        const int row = e.s32DstIdx / 640, col = e.s32DstIdx % 640;
        firstRow = std::min(firstRow, row);
        lastRow = std::max(lastRow, row);
        if (row == 269)
            maxColOf269 = std::max(maxColOf269, col);
    }
    // In row 114 the seam meets the picture at column 0.04, which cuts to 0 and leaves no overlap;
    // in row 115 it is at 1.48, which leaves column 0.
    EXPECT_EQ(firstRow, 115);
    EXPECT_EQ(lastRow, 269);
    EXPECT_EQ(maxColOf269, 222);
    // The left end of the last row above the vehicle's front edge lies close to that edge, so the
    // side camera has nearly the full weight: 31.68 cut to 31.
    const SV_LUT_BLEND_S* corner = lutsupport::findBlend(frontLeft, 269 * 640 + 0);
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->s32WeightA, 31);
    EXPECT_EQ(corner->s32WeightB, 1);
}

// The vehicle stays empty, every pixel has at most one entry, maps are
// row-major, weights are out of 32 and the half maps hold exactly the
// even-even pixels in halved coordinates.
TEST_F(LutDefaults, TableInvariants)
{
    SV_LUT_S lut;
    lutsupport::generate(&lut);
    lutsupport::expectTableInvariants(lut);
}

} // namespace
