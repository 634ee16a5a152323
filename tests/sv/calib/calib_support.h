// Helpers shared by the calibration tests: synthetic captures and truth records.
#ifndef CALIB_SUPPORT_H
#define CALIB_SUPPORT_H

#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "mark_points_file.h"
#include "rotation_error.h"
#include "sv_api.h"

typedef std::array<SV_CAMERA_PARAM_S, SV_CAMERA_NUM> Cameras;

// A capture rendered by svsynth into a fresh temporary folder.
struct SynthCapture {
    std::string strDir;
    std::string strName;
    MarkPoints aPoints{};
    // Per channel: position, centre w, h, edge w, h, grid.
    std::array<std::array<int, 6>, SV_CAMERA_NUM> aChessboard{};
    std::string path(const char* pcSuffix) const { return strDir + "/" + strName + pcSuffix; }
};

// A fresh temporary folder for this test program.
std::string TempDir(const std::string& strTag);

// Runs svsynth into a fresh folder with the given extra arguments and reads its
// points file; fails the current test on error.
bool RunSvsynth(const std::string& strTag, const std::string& strArgs, SynthCapture* pstCapture);

// The camera records of a parameter file (the built-in defaults for a missing path);
// leaves that file loaded as the library's parameter object.
Cameras LoadCameras(const std::string& strXml);

// Loads the capture's four pictures into the camera image store.
void LoadCapturePictures(const SynthCapture& stCapture);

// Fills the store with plain 1920 x 1080 pictures (the eight-point method only
// needs their size); channels whose flag is false stay empty.
void LoadPlainPictures(const std::array<bool, SV_CAMERA_NUM>& abPresent);

// One eight-point request per channel with the given points and mark size.
std::vector<SV_CALI_INPUT_S> U8PRequests(const MarkPoints& aPoints, int s32Mark);

double TranslationDistance(const double af64A[3], const double af64B[3]);

// Runs SV_CalibrateCameras with standard output captured into *pstrLog.
int CalibrateQuietly(const std::vector<SV_CALI_INPUT_S>& vecInputs, int s32W, int s32L,
                     std::vector<SV_CALI_STATUS_S>* pvecStatus, std::string* pstrLog = nullptr,
                     std::vector<SV_CALI_QUALITY_S>* pvecQuality = nullptr);

// Fills all four store slots with one plain picture of the given size.
void LoadPlainPicturesOfSize(int s32Width, int s32Height);

#endif // CALIB_SUPPORT_H
