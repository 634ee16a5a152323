// balance_support.h - synthetic captures for the balance tests: svsynth's
// pictures and true cameras, each camera's pictures given its own exposure and
// tint, and ground painted where an object would stand.
#ifndef BALANCE_SUPPORT_H
#define BALANCE_SUPPORT_H

#include <string>

#include <opencv2/core.hpp>

#include "sv_api.h"

struct BalanceCapture {
    std::string strDir;
    int as32Vehicle[2] = {0, 0};
    SV_CAMERA_PARAM_S astTruth[SV_CAMERA_NUM];  // the cameras the pictures were made with
    SV_CAMERA_PARAM_S astFile[SV_CAMERA_NUM];   // the capture's parameter file
    cv::Mat astPictures[SV_CAMERA_NUM];         // as svsynth wrote them
    double aaf64Gains[SV_CAMERA_NUM][3];        // the exposure and tint svsynth gave each camera
    std::string picturePath(int s32Ch) const;
};

// Renders a capture with svsynth (extra arguments as given; --vehicle W L must be
// among them) into a fresh temporary folder and reads it, with the gains svsynth
// applied; false (with a test failure) when that fails.
bool MakeBalanceCapture(const std::string& strTag, const std::string& strArgs, int s32W, int s32L,
                        BalanceCapture* pstCapture);

// Gains (B, G, R) per channel, from log-uniform draws in [-s, s] of a seeded generator.
void DrawGains(uint64_t u64Seed, double f64Spread, double aaf64Gain[SV_CAMERA_NUM][3]);

// The camera's picture with the ground of one corner's square, between the
// fractions (fx0, fy0) and (fx1, fy1) of its side, painted one colour: what a
// box standing there shows that camera alone.
void PaintObject(const SV_CAMERA_PARAM_S& stCam, int s32Ch, const int as32Vehicle[2], int s32Corner,
                 double f64Side, const double af64Box[4], const cv::Vec3b& stColour, cv::Mat* pstPicture);

// Relative error of recovered gains against true camera gains t: the balance that
// undoes t is 1 / t up to one factor per colour channel, so both are compared
// scaled to a geometric mean of 1 over the cameras, per channel. The worst
// |g' / (1/t)' - 1| over cameras and channels.
double WorstGainError(const SV_BALANCE_S& stRecovered, const double aaf64True[SV_CAMERA_NUM][3]);

#endif // BALANCE_SUPPORT_H
