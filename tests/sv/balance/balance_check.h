// balance_check.h - what the balance tests compute on their own, without the
// library's balance code: CIE L*a*b* of a colour and Delta E 1976, gains
// applied to a picture, and the mean colour of a ground square outside a
// vehicle corner as a camera sees it. Shared by tests/sv/balance and the real
// capture's test.
#ifndef BALANCE_CHECK_H
#define BALANCE_CHECK_H

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "sv_api.h"

// The cameras of corner FL, FR, RL, RR: side camera, then front or back.
inline int CornerCamera(int s32Corner, int j)
{
    static const int aa[4][2] = {{SV_ENUM_CAMERA_LEFT, SV_ENUM_CAMERA_FRONT},
                                 {SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_FRONT},
                                 {SV_ENUM_CAMERA_LEFT, SV_ENUM_CAMERA_BACK},
                                 {SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_BACK}};
    return aa[s32Corner][j];
}

// L*, a*, b* of an 8-bit sRGB colour given as B, G, R (fractional values
// allowed), D65 white: the CIE formulas.
inline cv::Vec3d LabOfBgr(const double af64Bgr[3])
{
    double rgb[3];
    for (int i = 0; i < 3; ++i) {
        const double c = af64Bgr[2 - i] / 255.0;
        rgb[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    const double X = (0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2]) / 0.95047;
    const double Y = 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
    const double Z = (0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2]) / 1.08883;
    auto f = [](double t) {
        const double d = 6.0 / 29.0;
        return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
    };
    return cv::Vec3d(116.0 * f(Y) - 16.0, 500.0 * (f(X) - f(Y)), 200.0 * (f(Y) - f(Z)));
}

inline double DeltaE76(const double af64BgrA[3], const double af64BgrB[3])
{
    return cv::norm(LabOfBgr(af64BgrA) - LabOfBgr(af64BgrB));
}

// A picture as a camera with other exposure and tint gives it: each value times
// its channel's gain, rounded, clipped to 255.
inline cv::Mat ScaledPicture(const cv::Mat& stPicture, const double af64Gain[3])
{
    cv::Mat out = stPicture.clone();
    for (int r = 0; r < out.rows; ++r)
        for (int c = 0; c < out.cols; ++c)
            for (int k = 0; k < 3; ++k) {
                const double v = std::floor(out.at<cv::Vec3b>(r, c)[k] * af64Gain[k] + 0.5);
                out.at<cv::Vec3b>(r, c)[k] = static_cast<uchar>(std::min(255.0, v));
            }
    return out;
}

// The vehicle-frame point (vehicle-size unit) of cell (row, col) of an n x n grid
// over the square of side f64Side diagonally outside the corner.
inline void SquarePoint(int s32Corner, const int as32Vehicle[2], double f64Side, int n, int row,
                        int col, double* px, double* py)
{
    const bool bLeft = s32Corner == 0 || s32Corner == 2, bFront = s32Corner < 2;
    const double x0 = bLeft ? -as32Vehicle[0] / 2.0 - f64Side : as32Vehicle[0] / 2.0;
    const double y0 = bFront ? as32Vehicle[1] / 2.0 : -as32Vehicle[1] / 2.0 - f64Side;
    *px = x0 + (col + 0.5) * f64Side / n;
    *py = y0 + (row + 0.5) * f64Side / n;
}

// Mean colour of the square as the camera sees it (nearest pixel of each grid
// point inside the picture); how many points it saw.
inline int SquareMean(const SV_CAMERA_PARAM_S& stCam, int s32Ch, const cv::Mat& stPicture,
                      const int as32Vehicle[2], int s32Corner, double f64Side, int n,
                      double af64Mean[3])
{
    double sum[3] = {0, 0, 0};
    int s32Seen = 0;
    for (int row = 0; row < n; ++row)
        for (int col = 0; col < n; ++col) {
            double x, y, u, v;
            SquarePoint(s32Corner, as32Vehicle, f64Side, n, row, col, &x, &y);
            if (SV_ProjectGroundPoint(&stCam, s32Ch, as32Vehicle, x, y, &u, &v) != 0)
                continue;
            const int c = static_cast<int>(std::floor(u + 0.5)), r = static_cast<int>(std::floor(v + 0.5));
            if (c < 0 || r < 0 || c >= stPicture.cols || r >= stPicture.rows)
                continue;
            for (int k = 0; k < 3; ++k)
                sum[k] += stPicture.at<cv::Vec3b>(r, c)[k];
            ++s32Seen;
        }
    for (int k = 0; k < 3; ++k)
        af64Mean[k] = s32Seen > 0 ? sum[k] / s32Seen : NAN;
    return s32Seen;
}

// Delta E 1976 of the corner's square between its two cameras' pictures.
inline double CornerDeltaE(const SV_CAMERA_PARAM_S astCams[SV_CAMERA_NUM],
                           const cv::Mat astPictures[SV_CAMERA_NUM], const int as32Vehicle[2],
                           int s32Corner, double f64Side)
{
    double aMean[2][3];
    for (int j = 0; j < 2; ++j) {
        const int ch = CornerCamera(s32Corner, j);
        if (SquareMean(astCams[ch], ch, astPictures[ch], as32Vehicle, s32Corner, f64Side, 140,
                       aMean[j]) == 0)
            return NAN;
    }
    return DeltaE76(aMean[0], aMean[1]);
}

#endif // BALANCE_CHECK_H
