// The photometric balance on the sample capture (four 1920 x 1080 cameras, its
// true cameras), in process CPU time:
// - BM_EstimateBalance: SV_EstimateBalance, what the session runs after
//   Calibrate and after every Adjust;
// - BM_OverlapDeltaE: SV_OverlapDeltaE with a balance, what each report line
//   of the figure costs.
// The parameter object is left with the built-in defaults, as the display
// benchmarks expect it.
#include <iostream>
#include <streambuf>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include "sv_api.h"

namespace {

class BalanceNullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

struct BalanceCapture {
    bool bOk = false;
    cv::Mat astPictures[SV_CAMERA_NUM];
    const cv::Mat* apstPictures[SV_CAMERA_NUM] = {nullptr, nullptr, nullptr, nullptr};
    SV_CAMERA_PARAM_S astCams[SV_CAMERA_NUM];
    int as32Vehicle[2] = {0, 0};
};

const BalanceCapture& Sample()
{
    static BalanceCapture c;
    static bool bLoaded = false;
    if (bLoaded)
        return c;
    bLoaded = true;
    const std::string strDir = std::string(SV_BENCH_SOURCE_DIR) + "/samples/";
    BalanceNullBuffer null;
    std::streambuf* old = std::cout.rdbuf(&null);
    const int s32Read = SV_LoadParamFromXml((strDir + "demo.truth.xml").c_str());
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        SV_GetCameraParam(&ch, &c.astCams[ch]);
    SV_GetVehicleSize(c.as32Vehicle);
    SV_LoadParamFromXml("/nonexistent/bench-defaults.xml");
    std::cout.rdbuf(old);
    static const char* const apcSuffix[SV_CAMERA_NUM] = {"l", "r", "f", "b"};
    c.bOk = s32Read == 0;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        c.astPictures[ch] = cv::imread(strDir + "demo/demo_" + apcSuffix[ch] + ".jpg", cv::IMREAD_COLOR);
        c.apstPictures[ch] = &c.astPictures[ch];
        c.bOk = c.bOk && !c.astPictures[ch].empty();
    }
    return c;
}

void BM_EstimateBalance(benchmark::State& state)
{
    const BalanceCapture& c = Sample();
    if (!c.bOk) {
        state.SkipWithError("no sample capture");
        return;
    }
    SV_BALANCE_S stBalance;
    for (auto _ : state)
        benchmark::DoNotOptimize(SV_EstimateBalance(c.astCams, c.apstPictures, c.as32Vehicle,
                                                    SV_BALANCE_SQUARE_CM, &stBalance));
}

void BM_OverlapDeltaE(benchmark::State& state)
{
    const BalanceCapture& c = Sample();
    if (!c.bOk) {
        state.SkipWithError("no sample capture");
        return;
    }
    SV_BALANCE_S stBalance;
    SV_EstimateBalance(c.astCams, c.apstPictures, c.as32Vehicle, SV_BALANCE_SQUARE_CM, &stBalance);
    double af64DeltaE[SV_BALANCE_CORNER_NUM];
    for (auto _ : state)
        benchmark::DoNotOptimize(SV_OverlapDeltaE(c.astCams, c.apstPictures, c.as32Vehicle,
                                                  SV_BALANCE_SQUARE_CM, &stBalance, af64DeltaE));
}

BENCHMARK(BM_EstimateBalance)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_OverlapDeltaE)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace
