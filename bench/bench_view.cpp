// Speed of the display update: the whole SV_UpdateImage at the built-in
// defaults with four 1920 x 1080 pictures, its table generation and its two
// compositions alone, and the straightforward way of doing the same update
// (one cv::fisheye::projectPoints call per list, entries appended one by one,
// fresh pictures) as the yardstick. The ratio of the medians is printed last.
#include <cstdio>
#include <iostream>
#include <map>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "../tests/sv/lut/lut_reference.h"
#include "sv_api.h"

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

// The same update with real-looking fisheye distortion on every camera.
void BM_UpdateImageDistorted(benchmark::State& state)
{
    prepare();
    std::streambuf* old = std::cout.rdbuf(&g_null);
    InnerSV_SvmParamClass* param = SV_GetSvmParamObject();
    const double lenses[4][4] = {{0.05, -0.01, 0.002, -0.0003},
                                 {-0.044, 0.022, -0.026, 0.0084},
                                 {-0.02, 0.006, -0.01, 0.002},
                                 {0.031, -0.05, 0.03, -0.008}};
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        for (int i = 0; i < 4; ++i)
            param->CameraParam[ch].Distortion[i] = lenses[ch][i];
    for (auto _ : state)
        SV_UpdateImage(SV_ENUM_CAMERA_FRONT, false, 20);
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        for (int i = 0; i < 4; ++i)
            param->CameraParam[ch].Distortion[i] = 0.0;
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

const int kRepetitions = 9;

BENCHMARK(BM_ReferenceUpdate)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_UpdateImage)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_UpdateImageDistorted)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GenerateTable)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ComposeBoth)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// Console output as usual, remembering the medians for the closing ratio.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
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
    const auto ref = reporter.medians.find("BM_ReferenceUpdate");
    const auto upd = reporter.medians.find("BM_UpdateImage");
    if (ref != reporter.medians.end() && upd != reporter.medians.end() && upd->second > 0) {
        std::printf("median reference update %.2f ms, median SV_UpdateImage %.2f ms, ratio %.1f\n",
                    ref->second, upd->second, ref->second / upd->second);
    }
    const auto dist = reporter.medians.find("BM_UpdateImageDistorted");
    if (dist != reporter.medians.end() && upd != reporter.medians.end() && upd->second > 0) {
        std::printf("median SV_UpdateImage with distorted lenses %.2f ms, %.2f x without\n",
                    dist->second, dist->second / upd->second);
    }
    benchmark::Shutdown();
    return 0;
}
