// Synthetic captures and truth records for the calibration tests.
#include "calib_support.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>
#include <unistd.h>

#include "svsynth_launch.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

// The prefix groups these tests' folders: the tag "plain" asks FreshTempDir for "sv_calib_plain".
std::string TempDir(const std::string& strTag)
{
    return FreshTempDir("sv_calib_" + strTag);
}

// Returns false at the first step that fails, after recording a gtest failure. ADD_FAILURE does
// not end the test, so the caller has to check the result; by then the capture may be filled only
// in part.
bool RunSvsynth(const std::string& strTag, const std::string& strArgs, SynthCapture* pstCapture)
{
    pstCapture->strDir = TempDir(strTag);
    pstCapture->strName = "synth";
    const std::string strArgsAll = "--out '" + pstCapture->strDir + "' " + strArgs;
    if (LaunchSvsynth(strArgsAll, pstCapture->strDir + "/svsynth.log") != 0) {
        ADD_FAILURE() << "svsynth failed: " << strArgsAll;
        return false;
    }
    if (!ReadMarkPoints(pstCapture->path("_points.yml"), &pstCapture->aPoints)) {
        ADD_FAILURE() << "points file lacks a camera's eight points: " << pstCapture->path("_points.yml");
        return false;
    }
    // Inside this function the name fs now means this storage and hides the namespace alias.
    cv::FileStorage fs(pstCapture->path("_points.yml"), cv::FileStorage::READ);
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        std::vector<int> vecBoard;
        fs[std::string("chessboard_") + g_apcMarkNodes[ch]] >> vecBoard;
        // The count is checked first because std::copy writes through the destination iterator
        // without a bounds check; a missing node reads as an empty vector and ends up here too.
        if (vecBoard.size() != 6) {
            ADD_FAILURE() << "points file lacks the chessboard pattern of " << g_apcMarkNodes[ch];
            return false;
        }
        std::copy(vecBoard.begin(), vecBoard.end(), pstCapture->aChessboard[ch].begin());
    }
    return true;
}

// Goes through the library's own parameter store, so the loaded file also becomes the current
// parameters for later SV_ calls.
Cameras LoadCameras(const std::string& strXml)
{
    // gtest allows one stdout capture at a time, so none of these loading helpers may be called
    // while the caller is capturing.
    testing::internal::CaptureStdout();
    SV_LoadParamFromXml(strXml.c_str());
    testing::internal::GetCapturedStdout();
    // Value-initialised, so a camera that SV_GetCameraParam leaves unwritten comes back as zeros
    // rather than garbage.
    Cameras aCameras{};
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        SV_GetCameraParam(&ch, &aCameras[ch]);
    return aCameras;
}

void LoadCapturePictures(const SynthCapture& stCapture)
{
    testing::internal::CaptureStdout();
    SV_LoadCameraImages(stCapture.path("_l.jpg").c_str(), stCapture.path("_r.jpg").c_str(),
                        stCapture.path("_f.jpg").c_str(), stCapture.path("_b.jpg").c_str());
    testing::internal::GetCapturedStdout();
}

void LoadPlainPictures(const std::array<bool, SV_CAMERA_NUM>& abPresent)
{
    // The initialiser runs once per process: the first call writes the 1920 x 1080 picture and
    // later calls reuse its path.
    static const std::string strPath = [] {
        const std::string p = TempDir("plain") + "/plain.jpg";
        cv::imwrite(p, cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(90, 120, 150)));
        return p;
    }();
    const char* apc[SV_CAMERA_NUM];
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        apc[ch] = abPresent[ch] ? strPath.c_str() : "";
    testing::internal::CaptureStdout();
    SV_LoadCameraImages(apc[0], apc[1], apc[2], apc[3]);
    testing::internal::GetCapturedStdout();
}

// Calls that repeat a size cost no new encoding or decoding. Only the size is compared, so
// pictures with other content but the same size stay loaded.
void LoadPlainPicturesOfSize(int s32Width, int s32Height)
{
    // Already there: pictures of that size in all four slots.
    bool bLoaded = true;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        // Reset for each camera, so one slot's size cannot pass for the next one's.
        int as32Size[2] = {0, 0};
        bLoaded = bLoaded && SV_GetCameraImageSize(ch, as32Size) == 0 && as32Size[0] == s32Width &&
                  as32Size[1] == s32Height;
    }
    if (bLoaded)
        return;
    // The size is part of the tag, so 640 by 480 uses the folder tag "plain640x480", apart from
    // other sizes.
    const std::string strPath = TempDir("plain" + std::to_string(s32Width) + "x" +
                                        std::to_string(s32Height)) +
                                "/plain.jpg";
    // cv::Mat takes rows first, hence height before width; swapped, the size check above would
    // miss on the next call unless the picture is square.
    cv::imwrite(strPath, cv::Mat(s32Height, s32Width, CV_8UC3, cv::Scalar(90, 120, 150)));
    testing::internal::CaptureStdout();
    SV_LoadCameraImages(strPath.c_str(), strPath.c_str(), strPath.c_str(), strPath.c_str());
    testing::internal::GetCapturedStdout();
}

// Builds one request per camera in channel order, all with the same mark size; the points keep
// their order from aPoints.
std::vector<SV_CALI_INPUT_S> U8PRequests(const MarkPoints& aPoints, int s32Mark)
{
    std::vector<SV_CALI_INPUT_S> vecInputs;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SV_CALI_INPUT_S stIn{};
        stIn.s32Ch = ch;
        stIn.s32Method = SV_CALI_METHOD_U8P;
        stIn.unPatern.stU8P.s32PatternSize = s32Mark;
        for (int i = 0; i < 8; ++i) {
            stIn.unPatern.stU8P.stf32ImagePoints[i][0] = aPoints[ch][i].x;
            stIn.unPatern.stU8P.stf32ImagePoints[i][1] = aPoints[ch][i].y;
        }
        vecInputs.push_back(stIn);
    }
    return vecInputs;
}

// Euclidean length of the difference: (3, 4, 0) against (0, 0, 0) gives 5, in the unit of the
// inputs.
double TranslationDistance(const double af64A[3], const double af64B[3])
{
    return cv::norm(cv::Vec3d(af64A) - cv::Vec3d(af64B));
}

int CalibrateQuietly(const std::vector<SV_CALI_INPUT_S>& vecInputs, int s32W, int s32L,
                     std::vector<SV_CALI_STATUS_S>* pvecStatus, std::string* pstrLog,
                     std::vector<SV_CALI_QUALITY_S>* pvecQuality)
{
    const int as32Vehicle[2] = {s32W, s32L};
    testing::internal::CaptureStdout();
    const int s32Result = SV_CalibrateCameras(vecInputs, as32Vehicle, pvecStatus, pvecQuality);
    // Fetched even when the caller wants no log, because this call is also what ends the capture
    // and restores stdout.
    const std::string strLog = testing::internal::GetCapturedStdout();
    if (pstrLog != nullptr)
        *pstrLog = strLog;
    return s32Result;
}
