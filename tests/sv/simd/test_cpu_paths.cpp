// Every vector path this processor runs gives the same tables and views as the
// plain reference path, byte for byte, on captures as they vary: picture
// sizes, vehicle sizes, lens distortion, a missing picture.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <unistd.h>

#include "simd/cpu_path.h"
#include "sv_api.h"

namespace {

// Each test sets up a capture with loadCapture, runs one step on ISV_CPU_PATH_REFERENCE and again
// on the path named by its PathCase, then compares the raw bytes of both results. The captures
// change the parameter object behind SV_GetSvmParamObject and the chosen path is also state
// outside the tests, so the order matters: parameters, then pictures, then path, then the call to
// compare. The fixture skips paths the processor cannot run and puts the widest one back
// afterwards. Lower bounds on the content keep two empty results from passing as equal.
struct PathCase {
    ISV_CPU_PATH_E path;
    const char* name;
};

// googletest finds this overload by argument lookup and prints the name in its messages; without
// it the struct would be shown as raw bytes.
void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

struct CaptureCase {
    const char* name;
    int w, h;       // camera pictures (0: the defaults' 1920 x 1080)
    int vehicle[2]; // width, length
    double k[4];    // every camera's distortion
    int missing;    // channel without a picture, -1 none
};

const CaptureCase kCaptures[] = {
    {"defaults", 0, 0, {280, 660}, {0, 0, 0, 0}, -1},
    {"smaller pictures, wide vehicle, distorted lenses",
     960,
     540,
     {440, 680},
     {0.05, -0.01, 0.002, -0.0003},
     -1},
    {"odd pictures, short vehicle, no right picture",
     641,
     361,
     {183, 452},
     {-0.04, 0.02, -0.026, 0.008},
     SV_ENUM_CAMERA_RIGHT},
    {"4:3 pictures, long vehicle", 1280, 960, {200, 900}, {0.012, 0.004, -0.001, 0.0002}, -1},
};

// Reloads the defaults first, because the object is shared and the sizes and distortion of the
// previous capture would otherwise carry over. The returned pointer is that shared object, not a
// copy.
InnerSV_SvmParamClass* loadCapture(const CaptureCase& c)
{
    testing::internal::CaptureStdout();
    SV_LoadParamFromXml("/nonexistent/view-defaults.xml"); // the built-in defaults
    testing::internal::GetCapturedStdout();
    InnerSV_SvmParamClass* p = SV_GetSvmParamObject();
    p->VehicleSize[0] = c.vehicle[0];
    p->VehicleSize[1] = c.vehicle[1];
    for (int ch = 0; ch < 4; ++ch) {
        SV_CAMERA_PARAM_S& cam = p->CameraParam[ch];
        std::copy(c.k, c.k + 4, cam.Distortion);
        if (c.w > 0) {
            // Both focal lengths take the width's scale, so the pixels stay square even when the
            // picture's shape changes.
            const double s = static_cast<double>(c.w) / cam.ImageSize[0];
            for (int i : {0, 2, 4, 5})
                cam.K[i] *= s;
            // The vertical centre must follow the height instead, so the width's scale is divided
            // out again. For 1280 x 960 a centre at 540 first becomes 360, then 360 * 960 / (1080
            // * 0.667) = 480, still half the height. This needs the old ImageSize, which is
            // overwritten only afterwards.
            cam.K[5] = cam.K[5] * c.h / (cam.ImageSize[1] * s);
            cam.ImageSize[0] = c.w;
            cam.ImageSize[1] = c.h;
        }
    }
    return p;
}

// Builds the table from whatever the shared parameter object holds now, so loadCapture has to come
// first. The path stays selected after the return.
SV_LUT_S tableOn(ISV_CPU_PATH_E path)
{
    ISV_SetCpuPath(path);
    SV_LUT_S lut;
    const SV_LUT_CFG_S cfg = {SV_GetSvmParamObject(), SV_VIEW_WIDTH, SV_VIEW_HEIGHT};
    testing::internal::CaptureStdout();
    SV_GenLutOfNormalSvm(&cfg, &lut);
    testing::internal::GetCapturedStdout();
    return lut;
}

template <typename T> bool sameEntries(const std::vector<T>& a, const std::vector<T>& b)
{
    // The empty check comes before memcmp because data() of an empty vector may be null, which
    // memcmp does not allow even for zero bytes.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

void expectSameTable(const SV_LUT_S& got, const SV_LUT_S& want)
{
    // These two must be fatal: the loops below index got by the record counts of want.
    ASSERT_EQ(got.stSingleLut.size(), want.stSingleLut.size());
    ASSERT_EQ(got.stMultiLut.size(), want.stMultiLut.size());
    for (size_t i = 0; i < want.stSingleLut.size(); ++i) {
        SCOPED_TRACE("camera record " + std::to_string(i));
        EXPECT_GT(want.stSingleLut[i].stFullMap.size(), 10000u);
        EXPECT_TRUE(sameEntries(got.stSingleLut[i].stFullMap, want.stSingleLut[i].stFullMap));
        EXPECT_TRUE(sameEntries(got.stSingleLut[i].stHalfMap, want.stSingleLut[i].stHalfMap));
    }
    for (size_t i = 0; i < want.stMultiLut.size(); ++i) {
        SCOPED_TRACE("overlap record " + std::to_string(i));
        EXPECT_GT(want.stMultiLut[i].stFullMap.size(), 1000u);
        EXPECT_TRUE(sameEntries(got.stMultiLut[i].stFullMap, want.stMultiLut[i].stFullMap));
        EXPECT_TRUE(sameEntries(got.stMultiLut[i].stHalfMap, want.stMultiLut[i].stHalfMap));
    }
}

std::string picturePath(int ch)
{
    // ctest runs the cases in parallel processes: keep their files apart.
    return testing::TempDir() + "sv_paths_" + std::to_string(::getpid()) + "_" +
           std::to_string(ch) + ".png";
}

// Noise pictures: any pixel shown from a wrong camera pixel changes the view.
void loadNoisePictures(const CaptureCase& c)
{
    // The same size that loadCapture gives the cameras, so that the pictures match the parameters.
    const int w = c.w > 0 ? c.w : 1920, h = c.w > 0 ? c.h : 1080;
    // One generator runs on through all four pictures, so each camera gets different noise and a
    // mix-up of cameras shows too. The fixed seed makes a failure repeatable.
    cv::RNG rng(20261216);
    std::string paths[4];
    for (int ch = 0; ch < 4; ++ch) {
        cv::Mat m(h, w, CV_8UC3);
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        paths[ch] = picturePath(ch);
        ASSERT_TRUE(cv::imwrite(paths[ch], m, {cv::IMWRITE_PNG_COMPRESSION, 1}));
    }
    if (c.missing >= 0)
        paths[c.missing] = "";
    testing::internal::CaptureStdout();
    SV_LoadCameraImages(paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), paths[3].c_str());
    testing::internal::GetCapturedStdout();
    // The names are built anew because the missing channel's entry in paths has been cleared; its
    // file was written as well and must also go.
    for (int ch = 0; ch < 4; ++ch)
        std::remove(picturePath(ch).c_str());
}

// Clones both images, since assigning a cv::Mat only shares its pixels and the next update could
// then change a result that is still to be compared.
void updateOn(ISV_CPU_PATH_E path, int view, cv::Mat* stitched, cv::Mat* single)
{
    ISV_SetCpuPath(path);
    testing::internal::CaptureStdout();
    SV_UpdateImage(view, false, 20);
    testing::internal::GetCapturedStdout();
    *stitched = SV_GetResultViewImage()->clone();
    *single = SV_GetSingleViewImage()->clone();
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are tested first because cv::norm throws on pictures that differ in them. A
    // largest difference of 0 means that every byte agrees.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

class CpuPaths : public ::testing::TestWithParam<PathCase> {
protected:
    void SetUp() override
    {
        // Relies on the enum growing with the instruction set: a path above the widest supported
        // one cannot run here.
        if (ISV_CpuPathWidest() < GetParam().path)
            GTEST_SKIP() << "this processor has no " << GetParam().name << " instructions";
    }
    void TearDown() override { ISV_SetCpuPath(ISV_CpuPathWidest()); }
};

TEST_P(CpuPaths, TablesEqualTheReferencePath)
{
    for (const CaptureCase& c : kCaptures) {
        SCOPED_TRACE(c.name);
        loadCapture(c);
        const SV_LUT_S want = tableOn(ISV_CPU_PATH_REFERENCE);
        expectSameTable(tableOn(GetParam().path), want);
    }
}

TEST_P(CpuPaths, ViewsEqualTheReferencePath)
{
    for (const CaptureCase& c : kCaptures) {
        SCOPED_TRACE(c.name);
        loadCapture(c);
        loadNoisePictures(c);
        for (int view : {SV_ENUM_CAMERA_LEFT, SV_ENUM_CAMERA_FRONT, SV_ENUM_CAMERA_BACK}) {
            SCOPED_TRACE(view);
            cv::Mat wantStitched, wantSingle, stitched, single;
            updateOn(ISV_CPU_PATH_REFERENCE, view, &wantStitched, &wantSingle);
            updateOn(GetParam().path, view, &stitched, &single);
            // Two black views would be equal as well, so the reference has to show something.
            // countNonZero takes one channel only, hence the reshape; it counts colour bytes, not
            // pixels.
            EXPECT_GT(cv::countNonZero(wantStitched.reshape(1)), 100000);
            EXPECT_TRUE(sameBytes(stitched, wantStitched));
            EXPECT_TRUE(sameBytes(single, wantSingle));
        }
    }
}

// The reference path is not listed, as it is the side compared against. The names become part of
// the test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(, CpuPaths,
                         ::testing::Values(PathCase{ISV_CPU_PATH_BASELINE, "baseline"},
                                           PathCase{ISV_CPU_PATH_AVX2, "AVX2"},
                                           PathCase{ISV_CPU_PATH_AVX512, "AVX512"}),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
