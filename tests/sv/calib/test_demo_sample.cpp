// The committed demo capture: its parameter file is off from the truth by a
// visible but plausible amount, and its true points calibrate back to the truth.
#include <gtest/gtest.h>

#include "calib_support.h"

namespace {

// Compares the committed demo parameter file with the truth file, then solves the demo pictures
// from the true mark points and expects the truth back. Both tests go through the library's single
// parameter object, so each copies the truth out before it loads the demo file, and releases the
// object at the end.
const std::string g_strSamples = std::string(SV_SOURCE_DIR) + "/samples";

TEST(DemoSampleTest, ParameterFileIsOffByOneToTwoDegrees)
{
    const Cameras aTruth = LoadCameras(g_strSamples + "/demo.truth.xml");
    const Cameras aCurrent = LoadCameras(g_strSamples + "/demo/demo.xml");
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        const double f64Deg =
            RotationDistance(aTruth[ch].Rotate, aCurrent[ch].Rotate) * 180 / CV_PI;
        EXPECT_GE(f64Deg, 1.0) << ch;
        EXPECT_LE(f64Deg, 2.0) << ch;
    }
    SV_ReleaseSvmParam();
}

TEST(DemoSampleTest, TruePointsCalibrateBackToTheTruth)
{
    const Cameras aTruth = LoadCameras(g_strSamples + "/demo.truth.xml");
    // Loaded after the truth so that the solve starts from the demo values; with the truth still
    // loaded, a run that stored nothing would pass the comparisons below.
    LoadCameras(g_strSamples + "/demo/demo.xml");
    SynthCapture stDemo;
    stDemo.strDir = g_strSamples + "/demo";
    stDemo.strName = "demo";
    LoadCapturePictures(stDemo);
    MarkPoints aPoints{};
    ASSERT_TRUE(ReadMarkPoints(g_strSamples + "/demo_points.yml", &aPoints));
    std::vector<SV_CALI_STATUS_S> vecStatus;
    ASSERT_EQ(0, CalibrateQuietly(U8PRequests(aPoints, 120), 280, 660, &vecStatus));
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SV_CAMERA_PARAM_S p;
        SV_GetCameraParam(&ch, &p);
        EXPECT_LT(RotationDistance(aTruth[ch].Rotate, p.Rotate), 1e-5) << ch;
        EXPECT_LT(TranslationDistance(aTruth[ch].Translate, p.Translate), 1e-5) << ch;
    }
    SV_ReleaseCameraImages();
    SV_ReleaseSvmParam();
}

} // namespace
