// Speed of the calibration: SV_CalibrateCameras on four cameras with the eight
// exact mark corners of the built-in cameras (1920 x 1080 pictures). The solver
// runs its full 100 iterations per camera (epsilon at machine precision).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "sv_api.h"

namespace {

class SilentBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

// The mark corners p0..p7 of a channel in its ground frame (normalised units),
// for a 280 x 660 vehicle and 120 marks, projected with that channel's camera.
std::vector<SV_CALI_INPUT_S> MarkRequests()
{
    const double s = 1.0 / 330.0, Z = 120.0;
    std::vector<SV_CALI_INPUT_S> vecInputs;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        const bool bSide = ch == SV_ENUM_CAMERA_LEFT || ch == SV_ENUM_CAMERA_RIGHT;
        const double inner = (bSide ? 330.0 : 140.0) * s, outer = inner + Z * s;
        const double nearY = (bSide ? 140.0 : 330.0) * s, farY = nearY + Z * s;
        const double m = ch == SV_ENUM_CAMERA_BACK ? -1.0 : 1.0;
        const std::vector<cv::Point3d> vecGround = {{-m * outer, farY, 0},  {-m * inner, farY, 0},
                                                    {m * inner, farY, 0},   {m * outer, farY, 0},
                                                    {m * outer, nearY, 0},  {m * inner, nearY, 0},
                                                    {-m * inner, nearY, 0}, {-m * outer, nearY, 0}};
        SV_CAMERA_PARAM_S p;
        SV_GetCameraParam(&ch, &p);
        const cv::Matx33d K(p.K[0], 0, p.K[2], 0, p.K[4], p.K[5], 0, 0, 1);
        std::vector<cv::Point2d> vecImage;
        cv::fisheye::projectPoints(vecGround, vecImage, cv::Vec3d(p.Rotate), cv::Vec3d(p.Translate),
                                   K, cv::Vec4d(0, 0, 0, 0), 0.0);
        SV_CALI_INPUT_S stIn{};
        stIn.s32Ch = ch;
        stIn.s32Method = SV_CALI_METHOD_U8P;
        stIn.unPatern.stU8P.s32PatternSize = 120;
        for (int i = 0; i < 8; ++i) {
            stIn.unPatern.stU8P.stf32ImagePoints[i][0] = static_cast<float>(vecImage[i].x);
            stIn.unPatern.stU8P.stf32ImagePoints[i][1] = static_cast<float>(vecImage[i].y);
        }
        vecInputs.push_back(stIn);
    }
    return vecInputs;
}

void BM_CalibrateFourCameras(benchmark::State& state)
{
    SilentBuffer silent;
    std::streambuf* pOld = std::cout.rdbuf(&silent);
    SV_LoadParamFromXml("/nonexistent/bench-defaults.xml");
    // The method needs only the pictures' size: reuse 1920 x 1080 pictures
    // already in the store, else load plain ones.
    bool bPictures = true;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        int as32Size[2] = {0, 0};
        bPictures = bPictures && SV_GetCameraImageSize(ch, as32Size) == 0 && as32Size[0] == 1920 &&
                    as32Size[1] == 1080;
    }
    if (!bPictures) {
        const std::string strPath = "/tmp/sv_bench_calib_plain.jpg";
        cv::imwrite(strPath, cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(90, 120, 150)));
        SV_LoadCameraImages(strPath.c_str(), strPath.c_str(), strPath.c_str(), strPath.c_str());
        std::remove(strPath.c_str());
    }
    const std::vector<SV_CALI_INPUT_S> vecInputs = MarkRequests();
    const int as32Vehicle[2] = {280, 660};
    std::vector<SV_CALI_STATUS_S> vecStatus;
    int s32Result = 0;
    for (auto _ : state) {
        s32Result |= SV_CalibrateCameras(vecInputs, as32Vehicle, &vecStatus);
        benchmark::DoNotOptimize(vecStatus.data());
    }
    // Leave the built-in parameters for whatever runs next.
    SV_LoadParamFromXml("/nonexistent/bench-defaults.xml");
    std::cout.rdbuf(pOld);
    if (s32Result != 0)
        state.SkipWithError("a camera was not calibrated");
}

BENCHMARK(BM_CalibrateFourCameras)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
