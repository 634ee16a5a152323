// Two library contexts share nothing: the display updates of two captures, run
// at the same time on two threads, draw exactly what each draws alone, and the
// default context is left as it was. (Also built with ThreadSanitizer: SV_TSAN.)
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "sv_api.h"
#include "svsynth_launch.h"
#include "temp_dir.h"

namespace {

// Other picture sizes, vehicles and rear pictures: other tables and plans.
struct Capture {
    const char* tag;
    int width, height;
    int vehicleW, vehicleL;
    const char* rear;
    bool balanced; // views composed from balanced copies
};
const Capture kCaptures[2] = {
    {"wide", 640, 360, 280, 660, "mirrored", false},
    {"tall", 480, 400, 200, 480, "unmirrored", true},
};

// Updates of several kinds, each with its own view channel and grid.
struct Update {
    int viewCh;
    bool grid;
    int gridCm;
};
const Update kUpdates[] = {{SV_ENUM_CAMERA_LEFT, false, 20},
                           {SV_ENUM_CAMERA_BACK, true, 50},
                           {SV_ENUM_CAMERA_FRONT, true, 20}};
const int kUpdateNum = sizeof(kUpdates) / sizeof(kUpdates[0]);

struct Views {
    cv::Mat stitched, single;
};

std::string dirOf(const Capture& c)
{
    static const std::string strRoot = FreshTempDir("sv_contexts");
    return strRoot + "/" + c.tag;
}

bool render(const Capture& c)
{
    return LaunchSvsynth("--out " + ShellQuoted(dirOf(c)) + " --name cap --size " +
                         std::to_string(c.width) + " " + std::to_string(c.height) + " --vehicle " +
                         std::to_string(c.vehicleW) + " " + std::to_string(c.vehicleL) +
                         " --rear " + c.rear + " --misalign 2") == 0;
}

// The capture's parameter file and pictures into the context.
bool load(SV_CONTEXT_S* ctx, const Capture& c)
{
    const std::string base = dirOf(c) + "/cap";
    if (SV_LoadParamFromXml(ctx, (base + ".xml").c_str()) != SV_SUCCESS)
        return false;
    SV_LoadCameraImages(ctx, (base + "_l.jpg").c_str(), (base + "_r.jpg").c_str(),
                        (base + "_f.jpg").c_str(), (base + "_b.jpg").c_str());
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        const cv::Mat* picture = SV_GetCameraImage(ctx, ch);
        if (picture == nullptr || picture->cols != c.width || picture->rows != c.height)
            return false;
    }
    if (!c.balanced)
        return true;
    SV_BALANCE_S balance;
    SV_BalanceNone(&balance);
    balance.af64Gain[SV_ENUM_CAMERA_FRONT][2] = 1.3;
    balance.af64Gain[SV_ENUM_CAMERA_BACK][0] = 0.8;
    return SV_SetCameraBalance(ctx, &balance) == SV_SUCCESS &&
           SV_GetViewCameraImage(ctx, SV_ENUM_CAMERA_FRONT) !=
               SV_GetCameraImage(ctx, SV_ENUM_CAMERA_FRONT);
}

Views update(SV_CONTEXT_S* ctx, const Update& u)
{
    SV_UpdateImage(ctx, u.viewCh, u.grid, u.gridCm);
    Views v;
    if (SV_GetResultViewImage(ctx) != nullptr && SV_GetSingleViewImage(ctx) != nullptr) {
        v.stitched = SV_GetResultViewImage(ctx)->clone();
        v.single = SV_GetSingleViewImage(ctx)->clone();
    }
    return v;
}

bool same(const cv::Mat& a, const cv::Mat& b)
{
    return !a.empty() && a.size() == b.size() && a.type() == b.type() &&
           cv::norm(a, b, cv::NORM_INF) == 0.0;
}

} // namespace

TEST(ContextsAtOnce, TwoUpdatesAtOnceDrawWhatEachDrawsAlone)
{
#if defined(__SANITIZE_THREAD__)
    // OpenCV's thread pool is not instrumented: the library's own threads are
    // what this build checks, so OpenCV's loops run on the calling thread.
    cv::setNumThreads(0);
#endif
    SV_CONTEXT_S* ctx[2] = {SV_CreateContext(), SV_CreateContext()};
    ASSERT_NE(ctx[0], nullptr);
    ASSERT_NE(ctx[1], nullptr);
    testing::internal::CaptureStdout(); // the library's progress lines
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(render(kCaptures[i])) << kCaptures[i].tag;
        ASSERT_TRUE(load(ctx[i], kCaptures[i])) << kCaptures[i].tag;
    }

    // alone: one context after the other
    Views alone[2][kUpdateNum];
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < kUpdateNum; ++k)
            alone[i][k] = update(ctx[i], kUpdates[k]);

    // at once: both threads run every update a few rounds, starting together
    const int kRounds = 3;
    std::vector<Views> atOnce[2];
    std::atomic<int> ready{0};
    auto run = [&](int i) {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
        for (int r = 0; r < kRounds; ++r)
            for (int k = 0; k < kUpdateNum; ++k)
                atOnce[i].push_back(update(ctx[i], kUpdates[(k + i + r) % kUpdateNum]));
    };
    std::thread first(run, 0), second(run, 1);
    first.join();
    second.join();
    testing::internal::GetCapturedStdout();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kCaptures[i].tag);
        ASSERT_EQ(atOnce[i].size(), static_cast<size_t>(kRounds * kUpdateNum));
        for (int r = 0; r < kRounds; ++r)
            for (int k = 0; k < kUpdateNum; ++k) {
                const Views& got = atOnce[i][r * kUpdateNum + k];
                const Views& want = alone[i][(k + i + r) % kUpdateNum];
                EXPECT_TRUE(same(got.stitched, want.stitched)) << "round " << r << " update " << k;
                EXPECT_TRUE(same(got.single, want.single)) << "round " << r << " update " << k;
            }
    }
    // the two captures draw other pictures (a mix-up would show), neither one black
    for (int k = 0; k < kUpdateNum; ++k) {
        EXPECT_GT(cv::norm(alone[0][k].stitched, alone[1][k].stitched, cv::NORM_INF), 0.0);
        for (int i = 0; i < 2; ++i)
            EXPECT_GT(cv::countNonZero(alone[i][k].single.reshape(1)), 0);
    }
    // and nothing reached the default context
    EXPECT_EQ(SV_GetSvmParamObject(), nullptr);
    EXPECT_EQ(SV_GetResultViewImage(), nullptr);
    EXPECT_EQ(SV_GetCameraImage(SV_ENUM_CAMERA_LEFT), nullptr);

    SV_DestroyContext(ctx[0]);
    SV_DestroyContext(ctx[1]);
}
