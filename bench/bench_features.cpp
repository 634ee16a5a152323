// Ground features: the calibration with them and the detection from scratch,
// on a checkered cloth svsynth renders like the real capture (960 x 640, a real
// fisheye lens's distortion, vehicle 440 x 680, 40 cm cells, --realistic, rear
// picture not mirrored), every camera starting from the built-in ones.
//
// BM_CalibrateWithFeatures: SV_CalibrateCameras on the four cameras with the eight
//   true points each and the features file (its 220 corners).
// BM_DetectWithFeatures: SV_DetectU8PPoints on the four pictures with the features,
//   from the built-in cameras (no parameter file).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "sv_api.h"

namespace {

class FeaturesSilentBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

struct FeaturesCapture {
    ~FeaturesCapture()
    {
        std::error_code ec;
        if (!strDir.empty())
            std::filesystem::remove_all(strDir, ec);
    }
    bool bReady = false;
    std::string strDir;
    SV_FEATURES_S stFeatures;
    std::vector<SV_CALI_INPUT_S> vecInputs;
};

const int g_as32Vehicle[2] = {440, 680};

// Rendered once per process; the pictures stay in the image store.
FeaturesCapture& Capture()
{
    static FeaturesCapture s;
    if (s.bReady)
        return s;
#ifdef SV_SVSYNTH_PATH
    s.strDir = (std::filesystem::temp_directory_path() / ("sv_bench_features_" + std::to_string(::getpid()))).string();
    const std::string cmd = std::string(SV_SVSYNTH_PATH) + " --out '" + s.strDir +
                            "' --name cap --size 960 640 --vehicle 440 680 --mark 40 --cloth checker "
                            "--distortion -0.0437 0.0217 -0.0264 0.0084 --rear unmirrored --realistic > /dev/null";
    if (std::system(cmd.c_str()) != 0)
        return s;
    cv::FileStorage ff(s.strDir + "/cap_features.yml", cv::FileStorage::READ);
    cv::Mat m;
    ff["ground_points"] >> m;
    for (int i = 0; i < m.rows; ++i)
        s.stFeatures.vecPoints.emplace_back(m.at<double>(i, 0), m.at<double>(i, 1));
    cv::FileStorage pts(s.strDir + "/cap_points.yml", cv::FileStorage::READ);
    const char* const apcCams[4] = {"left", "right", "front", "back"};
    for (int ch = 0; ch < 4; ++ch) {
        cv::Mat p;
        pts[apcCams[ch]] >> p;
        if (p.total() != 8)
            return s;
        p = p.reshape(1, 8);
        SV_CALI_INPUT_S in{};
        in.s32Ch = ch;
        in.s32Method = SV_CALI_METHOD_U8P;
        in.s32Solve = SV_CALI_SOLVE_FULL;
        in.unPatern.stU8P.s32PatternSize = 40;
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 2; ++k)
                in.unPatern.stU8P.stf32ImagePoints[i][k] = p.at<float>(i, k);
        s.vecInputs.push_back(in);
    }
    s.bReady = !s.stFeatures.vecPoints.empty();
#endif
    return s;
}

// What both benchmarks start from: the log silenced for the run, the capture
// rendered and loaded; a failed render skips the benchmark.
class FeaturesRun {
public:
    explicit FeaturesRun(benchmark::State& state) : m_pOld(std::cout.rdbuf(&m_silent)), m_capture(Capture())
    {
        if (!m_capture.bReady) {
            state.SkipWithError("svsynth failed");
            return;
        }
        SV_LoadParamFromXml("/nonexistent/bench-defaults.xml");
        const std::string p = m_capture.strDir + "/cap";
        SV_LoadCameraImages((p + "_l.jpg").c_str(), (p + "_r.jpg").c_str(), (p + "_f.jpg").c_str(),
                            (p + "_b.jpg").c_str());
    }
    ~FeaturesRun() { std::cout.rdbuf(m_pOld); }
    bool ready() const { return m_capture.bReady; }
    const FeaturesCapture& capture() const { return m_capture; }

private:
    FeaturesSilentBuffer m_silent;
    std::streambuf* m_pOld;
    const FeaturesCapture& m_capture;
};

void BM_CalibrateWithFeatures(benchmark::State& state)
{
    FeaturesRun run(state);
    if (!run.ready())
        return;
    const FeaturesCapture& c = run.capture();
    std::vector<SV_CALI_STATUS_S> vecStatus;
    std::vector<SV_FEATURE_FIT_S> vecFits;
    int s32Result = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SV_LoadParamFromXml("/nonexistent/bench-defaults.xml");
        state.ResumeTiming();
        s32Result |= SV_CalibrateCameras(c.vecInputs, g_as32Vehicle, &vecStatus, nullptr, &c.stFeatures, &vecFits);
        benchmark::DoNotOptimize(vecFits.data());
    }
    if (s32Result != 0)
        state.SkipWithError("a camera was not calibrated");
}

void BM_DetectWithFeatures(benchmark::State& state)
{
    FeaturesRun run(state);
    if (!run.ready())
        return;
    int s32Found = 0;
    for (auto _ : state) {
        s32Found = 0;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            SV_CAMERA_PARAM_S cam;
            SV_GetCameraParam(&ch, &cam);
            double points[8][2];
            bool found[8];
            s32Found += SV_DetectU8PPoints(*SV_GetCameraImage(ch), &cam, ch, g_as32Vehicle, 40, points, found,
                                           &run.capture().stFeatures);
        }
    }
    state.counters["points_found"] = s32Found;
}

BENCHMARK(BM_CalibrateWithFeatures)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(5);
BENCHMARK(BM_DetectWithFeatures)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);

} // namespace
