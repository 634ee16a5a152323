// Parameter files are not range-checked: odd or broken layouts must still give
// a table whose every entry lies inside the pictures.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lut_support.h"
#include "sv_api.h"

namespace {

// Generates the lookup table from deliberately odd parameters and checks what comes out. Each case
// names one change to the loaded defaults and says whether the full maps may hold anything. The
// single test applies that change, generates into a fresh table, runs the shared invariant checks
// and then counts entries over the single and overlap records.
struct LayoutCase {
    std::string name;
    std::function<void(InnerSV_SvmParamClass*)> apply;
    bool expectEntries;
};

TEST(LutLayouts, OddParametersKeepEntriesInsideThePictures)
{
    const std::vector<LayoutCase> cases = {
        {"seams running back over the vehicle",
         [](InnerSV_SvmParamClass* p) {
             const float angles[4] = {1.9f, -0.4f, 3.0f, 2.2f};
             for (int k = 0; k < 4; ++k)
                 p->OverlayAngle[k] = angles[k];
         },
         true},
        {"seams parallel to the blend diagonal",
         [](InnerSV_SvmParamClass* p) {
             for (int k = 0; k < 4; ++k)
                 p->OverlayAngle[k] = static_cast<float>(M_PI / 4);
         },
         true},
        {"display region smaller than nothing",
         [](InnerSV_SvmParamClass* p) {
             p->DiplayRegion[0] = -500;
             p->DiplayRegion[2] = -900;
         },
         true},
        {"vehicle without size",
         [](InnerSV_SvmParamClass* p) { p->VehicleSize[0] = p->VehicleSize[1] = 0; }, false},
        {"negative vehicle size",
         [](InnerSV_SvmParamClass* p) {
             p->VehicleSize[0] = -280;
             p->VehicleSize[1] = -660;
         },
         false},
        {"camera pictures too large to index",
         [](InnerSV_SvmParamClass* p) {
             // 100000 x 100000 is 10^10 pixels, beyond the 2147483647 a signed 32-bit index can
             // hold, so no entry is expected.
             for (int ch = 0; ch < 4; ++ch)
                 p->CameraParam[ch].ImageSize[0] = p->CameraParam[ch].ImageSize[1] = 100000;
         },
         false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        InnerSV_SvmParamClass* p = lutsupport::loadDefaults();
        // generateQuietly gets only the table, so the changes must be made through p before it
        // runs.
        c.apply(p);
        SV_LUT_S lut;
        lutsupport::generateQuietly(&lut);
        lutsupport::expectTableInvariants(lut);
        size_t entries = 0;
        for (const SV_SINGLE_LUT_S& rec : lut.stSingleLut)
            entries += rec.stFullMap.size();
        for (const SV_MULTI_LUT_S& rec : lut.stMultiLut) {
            entries += rec.stFullMap.size();
            for (const SV_LUT_BLEND_S& e : rec.stFullMap) {
                EXPECT_GE(e.s32WeightA, 0);
                EXPECT_LE(e.s32WeightA, 32);
            }
        }
        // Comparing two booleans makes the case fail both ways: on an empty table where entries
        // are due, and on any entry where none may exist.
        EXPECT_EQ(entries > 0, c.expectEntries) << entries;
    }
}

} // namespace
