// Calibration with ground features against svsynth's truth: checkered cloths seen
// through real-looking lenses, every camera's every visible cloth corner put back
// where the true camera shows it; wrong entries of the features file never used;
// and a check figure that fails when the features file describes another cloth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "../svsynth/svsynth_run.h"
#include "mark_points_file.h"
#include "sv_api.h"

namespace {

const char* const g_apcCams[4] = {"left", "right", "front", "back"};

struct Capture {
    std::string dir, name;
    int vehicle[2];
    int mark;
    float points[4][8][2];
    SV_FEATURES_S features;
    cv::Mat trueGround;         // N x 2, vehicle frame
    cv::Mat truePixels[4];      // N x 2, NaN where not seen
    std::set<int> wrong;
};

// Renders a capture with a checkered cloth and reads its points, features and truth.
void MakeCapture(const SvsynthTempRoot& root, const std::string& strName, const std::string& strArgs,
                 int w, int l, int z, Capture* c)
{
    c->dir = (root.dir / strName).string();
    c->name = strName;
    c->vehicle[0] = w;
    c->vehicle[1] = l;
    c->mark = z;
    std::string out;
    ASSERT_EQ(0, RunSvsynth("--out " + c->dir + " --name " + strName + " --cloth checker --vehicle " +
                                std::to_string(w) + " " + std::to_string(l) + " --mark " + std::to_string(z) +
                                " --features-truth " + c->dir + "/truth.yml " + strArgs,
                            c->dir, &out))
        << out;
    MarkPoints aPoints;
    ASSERT_TRUE(ReadMarkPoints(c->dir + "/" + strName + "_points.yml", &aPoints)) << strName;
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 8; ++i) {
            c->points[ch][i][0] = aPoints[ch][i].x;
            c->points[ch][i][1] = aPoints[ch][i].y;
        }
    cv::FileStorage ff(c->dir + "/" + strName + "_features.yml", cv::FileStorage::READ);
    cv::Mat gp;
    ff["ground_points"] >> gp;
    ASSERT_EQ(2, gp.cols);
    for (int i = 0; i < gp.rows; ++i)
        c->features.vecPoints.emplace_back(gp.at<double>(i, 0), gp.at<double>(i, 1));
    cv::FileStorage tr(c->dir + "/truth.yml", cv::FileStorage::READ);
    tr["ground_points"] >> c->trueGround;
    for (int ch = 0; ch < 4; ++ch)
        tr[g_apcCams[ch]] >> c->truePixels[ch];
    std::vector<int> vecWrong;
    tr["wrong"] >> vecWrong;
    c->wrong.insert(vecWrong.begin(), vecWrong.end());
}

std::vector<SV_CALI_INPUT_S> Requests(const Capture& c)
{
    std::vector<SV_CALI_INPUT_S> vec;
    for (int ch = 0; ch < 4; ++ch) {
        SV_CALI_INPUT_S in{};
        in.s32Ch = ch;
        in.s32Method = SV_CALI_METHOD_U8P;
        in.s32Solve = SV_CALI_SOLVE_FULL;
        in.unPatern.stU8P.s32PatternSize = c.mark;
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 2; ++k)
                in.unPatern.stU8P.stf32ImagePoints[i][k] = c.points[ch][i][k];
        vec.push_back(in);
    }
    return vec;
}

// Calibrates from the built-in cameras (the lens unknown) with the eight true
// points of each camera and the features.
void Calibrate(const Capture& c, const SV_FEATURES_S& features, std::vector<SV_CALI_STATUS_S>* pvecStatus,
               std::vector<SV_FEATURE_FIT_S>* pvecFits)
{
    testing::internal::CaptureStdout();
    SV_LoadParamFromXml("/nonexistent/none.xml");
    const std::string p = c.dir + "/" + c.name;
    SV_LoadCameraImages((p + "_l.jpg").c_str(), (p + "_r.jpg").c_str(), (p + "_f.jpg").c_str(),
                        (p + "_b.jpg").c_str());
    std::vector<SV_CALI_QUALITY_S> vecQuality;
    SV_CalibrateCameras(Requests(c), c.vehicle, pvecStatus, &vecQuality, &features, pvecFits);
    testing::internal::GetCapturedStdout();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

struct SynthCase {
    const char* name;
    const char* args;
    int w, l, z;
};

// Every cloth corner a camera truly shows lands where it shows it, on pictures of
// several sizes, lenses, vehicles and rear cameras; the distortion the lens has is
// solved, and entries of the features file moved on purpose are never used.
TEST(FeatureCalibration, PutsEveryVisibleClothCornerWhereTheTrueCameraShowsIt)
{
    const SynthCase cases[] = {
        {"reallens", "--size 960 640 --distortion -0.0437 0.0217 -0.0264 0.0084 --rear unmirrored --realistic "
                     "--wrong-features 3 --seed 5",
         440, 680, 40},
        {"wide", "--size 1280 800 --distortion 0.05 -0.02 0.01 0 --realistic --wrong-features 3 --seed 2", 300, 500,
         60},
        {"small", "--size 640 480 --distortion -0.03 0.01 0 0 --rear unmirrored --realistic --seed 3", 260, 460, 60},
        {"ideal", "", 280, 660, 120},
    };
    SvsynthTempRoot root("features");
    for (const SynthCase& k : cases) {
        SCOPED_TRACE(k.name);
        Capture c;
        MakeCapture(root, k.name, k.args, k.w, k.l, k.z, &c);
        if (HasFatalFailure())
            return;
        std::vector<SV_CALI_STATUS_S> vecStatus;
        std::vector<SV_FEATURE_FIT_S> vecFits;
        Calibrate(c, c.features, &vecStatus, &vecFits);
        ASSERT_EQ(4u, vecFits.size());
        for (int ch = 0; ch < 4; ++ch) {
            SCOPED_TRACE(g_apcCams[ch]);
            EXPECT_EQ(SV_CALI_STATUS_OK, vecStatus[ch].s32Status);
            EXPECT_GE(vecFits[ch].s32Used, 20);
            SV_CAMERA_PARAM_S cam;
            ASSERT_EQ(0, SV_GetCameraParam(&ch, &cam));
            std::vector<double> vecErr;
            for (int i = 0; i < c.trueGround.rows; ++i) {
                const double tu = c.truePixels[ch].at<double>(i, 0), tv = c.truePixels[ch].at<double>(i, 1);
                if (!std::isfinite(tu))
                    continue;
                double u = NAN, v = NAN;
                ASSERT_EQ(0, SV_ProjectGroundPoint(&cam, ch, c.vehicle, c.trueGround.at<double>(i, 0),
                                                   c.trueGround.at<double>(i, 1), &u, &v));
                vecErr.push_back(std::hypot(u - tu, v - tv));
            }
            ASSERT_GE(vecErr.size(), 20u);
            EXPECT_LE(Median(vecErr), 0.35);
            EXPECT_LE(*std::max_element(vecErr.begin(), vecErr.end()), 1.0);
            EXPECT_LE(vecFits[ch].f64CheckMedianPx, 0.35);
            for (const SV_FEATURE_OBS_S& o : vecFits[ch].vecObs)
                EXPECT_FALSE(c.wrong.count(o.s32Index) && o.s32State == SV_FEATURE_USED)
                    << "wrong entry " << o.s32Index << " used";
        }
    }
    SV_ReleaseCameraImages();
    SV_ReleaseSvmParam();
}

// A features file for another cloth (every place 4 % too far out, as with a cell
// size measured wrong) still fits each camera's own corners, but the corners left
// out of a fit land off its prediction: the check fails.
TEST(FeatureCalibration, CheckFailsWhenTheFeaturesDescribeAnotherCloth)
{
    SvsynthTempRoot root("features_check");
    Capture c;
    MakeCapture(root, "scaled", "--size 960 640 --distortion -0.0437 0.0217 -0.0264 0.0084 --realistic", 440, 680,
                40, &c);
    if (HasFatalFailure())
        return;
    SV_FEATURES_S scaled;
    for (const cv::Point2d& p : c.features.vecPoints)
        scaled.vecPoints.push_back(p * 1.04);
    std::vector<SV_CALI_STATUS_S> vecStatus;
    std::vector<SV_FEATURE_FIT_S> vecGood, vecBad;
    Calibrate(c, c.features, &vecStatus, &vecGood);
    Calibrate(c, scaled, &vecStatus, &vecBad);
    int s32Poor = 0;
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE(g_apcCams[ch]);
        EXPECT_LE(vecGood[ch].f64CheckMedianPx, SV_FEATURE_CHECK_MEDIAN_PX);
        EXPECT_LE(vecGood[ch].f64CheckWorstPx, SV_FEATURE_CHECK_WORST_PX);
        // Either the corners no longer fit together (check poor) or few are found.
        const bool bPoor = !(vecBad[ch].f64CheckMedianPx <= SV_FEATURE_CHECK_MEDIAN_PX) ||
                           !(vecBad[ch].f64CheckWorstPx <= SV_FEATURE_CHECK_WORST_PX) ||
                           vecBad[ch].s32Used < vecGood[ch].s32Used / 2;
        s32Poor += bPoor;
        std::cout << g_apcCams[ch] << ": right cloth " << vecGood[ch].s32Used << " features, check "
                  << vecGood[ch].f64CheckMedianPx << " / " << vecGood[ch].f64CheckWorstPx << " px; cloth 4 % larger "
                  << vecBad[ch].s32Used << " features, check " << vecBad[ch].f64CheckMedianPx << " / "
                  << vecBad[ch].f64CheckWorstPx << " px" << std::endl;
    }
    EXPECT_EQ(4, s32Poor);
    SV_ReleaseCameraImages();
    SV_ReleaseSvmParam();
}

} // namespace
