// Speed of the display update against a straightforward update and against
// the floor of its work, all in one run, in process CPU time (both threads):
// - BM_ReferenceUpdate: the straightforward update (one cv::fisheye::projectPoints
//   call per list, entries appended one by one, fresh pictures, then both
//   compositions one after the other);
// - BM_UpdateImage: the whole SV_UpdateImage at the built-in defaults with four
//   1920 x 1080 pictures; BM_UpdateImageDistorted: the same with real-looking
//   fisheye distortion on every camera;
// - the floor kernels: BM_FloorProjection, a vectorised single-precision
//   projection of the same ground points into their cameras (nothing else: no
//   rounding to pixels, no exactness check, no entries), and BM_FloorCopy, a
//   memcpy of the composition's least traffic (both 640 x 1080 view pictures
//   written once);
// - BM_GenerateTable and BM_ComposeBoth: SV_GenLutOfNormalSvm and the two table
//   compositions on their own, for orientation;
// - BM_UpdateImageBalanced: SV_UpdateImage with a balance set, and
//   BM_SetCameraBalance: setting one (the four balanced copies made).
// The closing lines give the build type, the CPU, the medians and the ratios.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/affine.hpp>
#include <opencv2/imgcodecs.hpp>

#include "../tests/sv/lut/lut_reference.h"
#include "simd/project_kernels.h"
#include "sv_api.h"
#include "bench_machine.h"

#ifndef SV_BUILD_TYPE
#define SV_BUILD_TYPE "unknown"
#endif

namespace {

// The library's log lines are kept (they are part of every update) but not shown.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

NullBuffer g_null;

void prepare()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    std::streambuf* old = std::cout.rdbuf(&g_null);
    SV_LoadParamFromXml("/nonexistent/bench-defaults.xml");
    std::vector<std::string> paths;
    cv::RNG rng(1);
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        cv::Mat picture(1080, 1920, CV_8UC3);
        rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
        const std::string path = "/tmp/sv_bench_view_" + std::to_string(ch) + ".png";
        cv::imwrite(path, picture, {cv::IMWRITE_PNG_COMPRESSION, 1});
        paths.push_back(path);
    }
    SV_LoadCameraImages(paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), paths[3].c_str());
    for (const std::string& path : paths)
        std::remove(path.c_str());
    std::cout.rdbuf(old);
}

std::vector<SV_IMAGE_S> cameraDescriptors()
{
    std::vector<SV_IMAGE_S> cams;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        const cv::Mat* m = SV_GetCameraImage(ch);
        cams.push_back({m->data, SV_IMAGE_FORMAT_BGR888, m->cols, m->rows, ch});
    }
    return cams;
}

void BM_UpdateImage(benchmark::State& state)
{
    prepare();
    std::streambuf* old = std::cout.rdbuf(&g_null);
    for (auto _ : state)
        SV_UpdateImage(SV_ENUM_CAMERA_FRONT, false, 20);
    std::cout.rdbuf(old);
}

// The same update with a balance set: the views compose the balanced copies the
// store made when the balance was set, so the update itself does not change.
SV_BALANCE_S benchBalance(double f64Scale)
{
    SV_BALANCE_S stBalance;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        for (int k = 0; k < 3; ++k)
            stBalance.af64Gain[ch][k] = f64Scale * (0.85 + 0.1 * ch + 0.05 * k);
    return stBalance;
}

void BM_UpdateImageBalanced(benchmark::State& state)
{
    prepare();
    std::streambuf* old = std::cout.rdbuf(&g_null);
    const SV_BALANCE_S stBalance = benchBalance(1.0);
    SV_SetCameraBalance(&stBalance);
    for (auto _ : state)
        SV_UpdateImage(SV_ENUM_CAMERA_FRONT, false, 20);
    SV_SetCameraBalance(nullptr);
    std::cout.rdbuf(old);
}

// Setting a balance: the four balanced 1920 x 1080 copies made (two balances in
// turn, so that every call makes them).
void BM_SetCameraBalance(benchmark::State& state)
{
    prepare();
    const SV_BALANCE_S astBalance[2] = {benchBalance(1.0), benchBalance(1.02)};
    int s32Turn = 0;
    for (auto _ : state)
        SV_SetCameraBalance(&astBalance[s32Turn++ % 2]);
    SV_SetCameraBalance(nullptr);
}

void setLenses(bool distorted)
{
    const double lenses[4][4] = {{0.05, -0.01, 0.002, -0.0003},
                                 {-0.044, 0.022, -0.026, 0.0084},
                                 {-0.02, 0.006, -0.01, 0.002},
                                 {0.031, -0.05, 0.03, -0.008}};
    InnerSV_SvmParamClass* param = SV_GetSvmParamObject();
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        for (int i = 0; i < 4; ++i)
            param->CameraParam[ch].Distortion[i] = distorted ? lenses[ch][i] : 0.0;
}

void BM_UpdateImageDistorted(benchmark::State& state)
{
    prepare();
    std::streambuf* old = std::cout.rdbuf(&g_null);
    setLenses(true);
    for (auto _ : state)
        SV_UpdateImage(SV_ENUM_CAMERA_FRONT, false, 20);
    setLenses(false);
    std::cout.rdbuf(old);
}

void BM_GenerateTable(benchmark::State& state)
{
    prepare();
    std::streambuf* old = std::cout.rdbuf(&g_null);
    const SV_LUT_CFG_S cfg = {SV_GetSvmParamObject(), SV_VIEW_WIDTH, SV_VIEW_HEIGHT};
    SV_LUT_S lut;
    for (auto _ : state) {
        SV_GenLutOfNormalSvm(&cfg, &lut);
        benchmark::DoNotOptimize(lut.stSingleLut.data());
    }
    std::cout.rdbuf(old);
}

void BM_ComposeBoth(benchmark::State& state)
{
    prepare();
    std::streambuf* old = std::cout.rdbuf(&g_null);
    const SV_LUT_CFG_S cfg = {SV_GetSvmParamObject(), SV_VIEW_WIDTH, SV_VIEW_HEIGHT};
    SV_LUT_S lut;
    SV_GenLutOfNormalSvm(&cfg, &lut);
    std::cout.rdbuf(old);
    const std::vector<SV_IMAGE_S> cams = cameraDescriptors();
    cv::Mat stitched = cv::Mat::zeros(SV_VIEW_HEIGHT, SV_VIEW_WIDTH, CV_8UC3);
    cv::Mat single = cv::Mat::zeros(SV_VIEW_HEIGHT, SV_VIEW_WIDTH, CV_8UC3);
    SV_IMAGE_S out = {stitched.data, SV_IMAGE_FORMAT_BGR888, SV_VIEW_WIDTH, SV_VIEW_HEIGHT, 0};
    SV_IMAGE_S outSingle = out;
    outSingle.pData = single.data;
    for (auto _ : state) {
        SV_MergeAllChs(&lut, cams, &out);
        SV_MergeOneCh(&lut, cams, SV_ENUM_CAMERA_FRONT, &outSingle);
        benchmark::ClobberMemory();
    }
}

// The straightforward update: table from scratch, fresh pictures, both
// compositions one after the other.
void BM_ReferenceUpdate(benchmark::State& state)
{
    prepare();
    const std::vector<SV_IMAGE_S> cams = cameraDescriptors();
    for (auto _ : state) {
        const SV_LUT_S lut =
            svref::generate(*SV_GetSvmParamObject(), SV_VIEW_WIDTH, SV_VIEW_HEIGHT);
        cv::Mat stitched = cv::Mat::zeros(SV_VIEW_HEIGHT, SV_VIEW_WIDTH, CV_8UC3);
        cv::Mat single = cv::Mat::zeros(SV_VIEW_HEIGHT, SV_VIEW_WIDTH, CV_8UC3);
        SV_IMAGE_S out = {stitched.data, SV_IMAGE_FORMAT_BGR888, SV_VIEW_WIDTH, SV_VIEW_HEIGHT, 0};
        SV_MergeAllChs(&lut, cams, &out);
        out.pData = single.data;
        SV_MergeOneCh(&lut, cams, SV_ENUM_CAMERA_FRONT, &out);
        benchmark::DoNotOptimize(single.data);
    }
}

// ---- floor kernels ----

// The ground points of every table list with the camera that projects them
// (an overlap's points once for each of its two cameras).
struct PointSet {
    float m[12];          // [R | T] of the camera, single precision
    float fx, fy, cx, cy;
    std::vector<float> x0, x1;
    std::vector<float> u, v;
};

std::vector<PointSet>& floorPoints()
{
    static std::vector<PointSet> sets;
    if (!sets.empty())
        return sets;
    prepare();
    const InnerSV_SvmParamClass& p = *SV_GetSvmParamObject();
    SV_LUT_S lut;
    svref::SingleDst single[4];
    svref::MultiDst multi[4];
    svref::collect(p, SV_VIEW_WIDTH, SV_VIEW_HEIGHT, &lut, single, multi);
    auto add = [&](int ch, const std::vector<cv::Point3f>& pts) {
        if (pts.empty())
            return;
        const SV_CAMERA_PARAM_S& cam = p.CameraParam[ch];
        const cv::Affine3d pose(cv::Vec3d(cam.Rotate[0], cam.Rotate[1], cam.Rotate[2]),
                                cv::Vec3d(cam.Translate[0], cam.Translate[1], cam.Translate[2]));
        PointSet s;
        for (int k = 0; k < 12; ++k)
            s.m[k] = static_cast<float>(pose.matrix.val[k]);
        s.fx = static_cast<float>(cam.K[0]);
        s.fy = static_cast<float>(cam.K[4]);
        s.cx = static_cast<float>(cam.K[2]);
        s.cy = static_cast<float>(cam.K[5]);
        // Padded to whole vectors of eight.
        const size_t n = (pts.size() + 7) / 8 * 8;
        s.x0.assign(n, 1.0f);
        s.x1.assign(n, 1.0f);
        for (size_t i = 0; i < pts.size(); ++i) {
            s.x0[i] = pts[i].x;
            s.x1[i] = pts[i].y;
        }
        s.u.resize(n);
        s.v.resize(n);
        sets.push_back(std::move(s));
    };
    for (int ch = 0; ch < 4; ++ch)
        add(ch, single[ch].pts);
    for (int k = 0; k < 4; ++k) {
        add(multi[k].chA, multi[k].ptsA);
        add(multi[k].chB, multi[k].ptsB);
    }
    return sets;
}

size_t floorPointCount()
{
    size_t n = 0;
    for (const PointSet& s : floorPoints())
        n += s.x0.size();
    return n;
}

// The library's single-precision arctangent: atan(t) / t on [0, 1] as a
// polynomial in t^2.
const float* const kAtanPoly = kIsvAtanPoly;

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2,fma"))) void projectFloorAvx2(PointSet* s)
{
    const __m256 m0 = _mm256_set1_ps(s->m[0]), m1 = _mm256_set1_ps(s->m[1]),
                 m3 = _mm256_set1_ps(s->m[3]), m4 = _mm256_set1_ps(s->m[4]),
                 m5 = _mm256_set1_ps(s->m[5]), m7 = _mm256_set1_ps(s->m[7]),
                 m8 = _mm256_set1_ps(s->m[8]), m9 = _mm256_set1_ps(s->m[9]),
                 m11 = _mm256_set1_ps(s->m[11]);
    const __m256 fx = _mm256_set1_ps(s->fx), fy = _mm256_set1_ps(s->fy),
                 cx = _mm256_set1_ps(s->cx), cy = _mm256_set1_ps(s->cy);
    const __m256 halfPi = _mm256_set1_ps(1.5707963267948966f);
    const size_t n = s->x0.size();
    for (size_t i = 0; i < n; i += 8) {
        const __m256 a = _mm256_loadu_ps(&s->x0[i]), b = _mm256_loadu_ps(&s->x1[i]);
        const __m256 x = _mm256_fmadd_ps(m0, a, _mm256_fmadd_ps(m1, b, m3));
        const __m256 y = _mm256_fmadd_ps(m4, a, _mm256_fmadd_ps(m5, b, m7));
        const __m256 z = _mm256_fmadd_ps(m8, a, _mm256_fmadd_ps(m9, b, m11));
        const __m256 rho = _mm256_sqrt_ps(_mm256_fmadd_ps(x, x, _mm256_mul_ps(y, y)));
        const __m256 t = _mm256_div_ps(_mm256_min_ps(rho, z), _mm256_max_ps(rho, z));
        const __m256 t2 = _mm256_mul_ps(t, t);
        __m256 p = _mm256_set1_ps(kAtanPoly[0]);
        for (int k = 1; k < 9; ++k)
            p = _mm256_fmadd_ps(p, t2, _mm256_set1_ps(kAtanPoly[k]));
        const __m256 at = _mm256_mul_ps(t, p);
        const __m256 theta =
            _mm256_blendv_ps(at, _mm256_sub_ps(halfPi, at), _mm256_cmp_ps(rho, z, _CMP_GT_OQ));
        const __m256 scale = _mm256_div_ps(theta, rho);
        _mm256_storeu_ps(&s->u[i], _mm256_fmadd_ps(_mm256_mul_ps(x, scale), fx, cx));
        _mm256_storeu_ps(&s->v[i], _mm256_fmadd_ps(_mm256_mul_ps(y, scale), fy, cy));
    }
}
#endif

void projectFloorPlain(PointSet* s)
{
    const float* m = s->m;
    const size_t n = s->x0.size();
    for (size_t i = 0; i < n; ++i) {
        const float a = s->x0[i], b = s->x1[i];
        const float x = m[0] * a + m[1] * b + m[3];
        const float y = m[4] * a + m[5] * b + m[7];
        const float z = m[8] * a + m[9] * b + m[11];
        const float rho = std::sqrt(x * x + y * y);
        const float t = std::min(rho, z) / std::max(rho, z);
        const float t2 = t * t;
        float p = kAtanPoly[0];
        for (int k = 1; k < 9; ++k)
            p = p * t2 + kAtanPoly[k];
        const float theta = rho > z ? 1.5707963267948966f - t * p : t * p;
        const float scale = theta / rho;
        s->u[i] = x * scale * s->fx + s->cx;
        s->v[i] = y * scale * s->fy + s->cy;
    }
}

bool haveAvx2()
{
#if defined(__GNUC__) && defined(__x86_64__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

void BM_FloorProjection(benchmark::State& state)
{
    std::vector<PointSet>& sets = floorPoints();
    const bool avx2 = haveAvx2();
    for (auto _ : state) {
        for (PointSet& s : sets) {
#if defined(__GNUC__) && defined(__x86_64__)
            if (avx2) {
                projectFloorAvx2(&s);
                continue;
            }
#endif
            projectFloorPlain(&s);
        }
        benchmark::ClobberMemory();
    }
    state.counters["points"] = static_cast<double>(floorPointCount());
}

void BM_FloorCopy(benchmark::State& state)
{
    const size_t bytes = 2ull * SV_VIEW_WIDTH * SV_VIEW_HEIGHT * 3;
    std::vector<unsigned char> from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

const int kRepetitions = 9;

#define SV_VIEW_BENCH(name)                                                                        \
    BENCHMARK(name)                                                                                \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->MeasureProcessCPUTime()                                                                  \
        ->Repetitions(kRepetitions)                                                                \
        ->ReportAggregatesOnly(true)

SV_VIEW_BENCH(BM_ReferenceUpdate);
SV_VIEW_BENCH(BM_UpdateImage);
SV_VIEW_BENCH(BM_UpdateImageDistorted);
SV_VIEW_BENCH(BM_UpdateImageBalanced);
SV_VIEW_BENCH(BM_SetCameraBalance);
SV_VIEW_BENCH(BM_FloorProjection);
SV_VIEW_BENCH(BM_FloorCopy);
SV_VIEW_BENCH(BM_GenerateTable);
SV_VIEW_BENCH(BM_ComposeBoth);

// Console output as usual, remembering the medians (process CPU and wall
// clock) for the closing lines.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> cpu, wall;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                cpu[run.run_name.function_name] = run.GetAdjustedCPUTime();
                wall[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nbuild type %s, CPU %s (%u threads), AVX2 %s\n", SV_BUILD_TYPE,
                cpuName().c_str(), std::thread::hardware_concurrency(),
                haveAvx2() ? "yes" : "no");
    std::printf("medians, ms of process CPU (wall clock):\n");
    for (const auto& kv : reporter.cpu)
        std::printf("  %-24s %8.2f (%8.2f)\n", kv.first.c_str(), kv.second,
                    reporter.wall[kv.first]);
    auto has = [&](const char* name) { return reporter.cpu.count(name) > 0; };
    if (has("BM_UpdateImage") && has("BM_ReferenceUpdate"))
        std::printf("reference / SV_UpdateImage:            %.1f\n",
                    reporter.cpu["BM_ReferenceUpdate"] / reporter.cpu["BM_UpdateImage"]);
    if (has("BM_UpdateImage") && has("BM_FloorProjection") && has("BM_FloorCopy")) {
        const double floor = reporter.cpu["BM_FloorProjection"] + reporter.cpu["BM_FloorCopy"];
        std::printf("floor (projection + copy):             %.2f ms\n", floor);
        std::printf("SV_UpdateImage / floor:                %.2f\n",
                    reporter.cpu["BM_UpdateImage"] / floor);
    }
    if (has("BM_UpdateImage") && has("BM_UpdateImageBalanced"))
        std::printf("balanced / without:                    %.2f\n",
                    reporter.cpu["BM_UpdateImageBalanced"] / reporter.cpu["BM_UpdateImage"]);
    if (has("BM_UpdateImage") && has("BM_UpdateImageDistorted"))
        std::printf("distorted lenses / without:            %.2f\n",
                    reporter.cpu["BM_UpdateImageDistorted"] / reporter.cpu["BM_UpdateImage"]);
    benchmark::Shutdown();
    return 0;
}
