// Synthetic captures for the mark-corner tests: rendered once per test program by
// svsynth from its built-in cameras, made to look like camera pictures.
#ifndef DETECT_SUPPORT_H
#define DETECT_SUPPORT_H

#include <array>
#include <string>

#include <opencv2/core.hpp>

#include "sv_api.h"

struct CaptureSetup {
    const char* pcTag;
    int s32Width, s32Height; // picture size
    int s32VehicleW, s32VehicleL, s32Mark;
    double f64MisalignDeg;        // how far off the capture's parameter file is
    bool bMirroredRear;           // the rear picture as most rear cameras deliver it
    const double* pf64Distortion; // the lens's four fisheye coefficients; nullptr: none
};

struct Capture {
    CaptureSetup stSetup;
    int as32Vehicle[2];
    std::array<SV_CAMERA_PARAM_S, SV_CAMERA_NUM> aTruth;           // the cameras rendered with
    std::array<SV_CAMERA_PARAM_S, SV_CAMERA_NUM> aCurrent;         // the capture's parameter file
    std::array<std::array<cv::Point2d, 8>, SV_CAMERA_NUM> aPoints; // true p0..p7
    std::array<cv::Mat, SV_CAMERA_NUM> aPictures; // svsynth --realistic: blur, noise, JPEG
                                                  // quality 85, vignetting, lighting, texture
    std::string strXml;                           // the capture's parameter file
};

// The capture of a setup, rendered on first use (fails the current test on error).
const Capture& GetCapture(const CaptureSetup& stSetup);

// A camera turned about its own centre (rotation vector in its camera frame,
// degrees) and with its focal lengths multiplied.
SV_CAMERA_PARAM_S TurnCamera(const SV_CAMERA_PARAM_S& stCam, const cv::Vec3d& stTurnDeg,
                             double f64FocalScale);

std::string Median(std::vector<double> vec, double* pf64Median, double* pf64Worst);

#endif // DETECT_SUPPORT_H
