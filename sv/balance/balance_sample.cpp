// The ground outside each vehicle corner as its two cameras see it: a square of
// ground points projected through each camera's record and read from its
// picture the way the stitched view reads it (same projection, nearest pixel).
#include <algorithm>
#include <cmath>

#include "balance/balance_internal.h"
#include "lut/lut_internal.h"
#include "sv_internal.h"

const int g_aas32BalanceCornerCams[SV_BALANCE_CORNER_NUM][2] = {
    {SV_ENUM_CAMERA_LEFT, SV_ENUM_CAMERA_FRONT},
    {SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_FRONT},
    {SV_ENUM_CAMERA_LEFT, SV_ENUM_CAMERA_BACK},
    {SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_BACK},
};

void ISV_SampleCornerSquare(const SV_CAMERA_PARAM_S* pstCam, int s32Ch, const cv::Mat* pstImage,
                            const int as32VehicleSize[2], int s32Corner, double f64Side, int s32N,
                            ISV_CORNER_SAMPLES_S* pstOut)
{
    const size_t uNum = static_cast<size_t>(std::max(s32N, 0)) * std::max(s32N, 0);
    pstOut->s32N = std::max(s32N, 0);
    pstOut->vecColour.assign(uNum, cv::Vec3b(0, 0, 0));
    pstOut->vecSeen.assign(uNum, 0);
    if (pstCam == nullptr || pstImage == nullptr || pstImage->empty() ||
        pstImage->type() != CV_8UC3 || pstImage->cols != pstCam->ImageSize[0] ||
        pstImage->rows != pstCam->ImageSize[1] || !ISV_CameraRecordUsable(pstCam) ||
        as32VehicleSize[0] <= 0 || as32VehicleSize[1] <= 0 || !(f64Side > 0.0) || uNum == 0)
        return;
    ISV_CAMERA_MODEL_S stModel;
    ISV_PrepareCameraModel(pstCam, &stModel);

    // Vehicle frame, vehicle-size unit: the square touches the corner and lies
    // outside both of its sides.
    const double f64HalfW = as32VehicleSize[0] / 2.0, f64HalfL = as32VehicleSize[1] / 2.0;
    const bool bLeft = s32Corner == 0 || s32Corner == 2;
    const bool bFront = s32Corner == 0 || s32Corner == 1;
    const double f64X0 = bLeft ? -f64HalfW - f64Side : f64HalfW;
    const double f64Top = bFront ? f64HalfL + f64Side : -f64HalfL;
    const double f64Scale = 2.0 / std::max(as32VehicleSize[0], as32VehicleSize[1]);
    const double f64Step = f64Side / s32N;
    // The view's own projection kernel, one row of the grid at a time.
    std::vector<float> vecX0(s32N), vecX1(s32N);
    std::vector<int32_t> vecCol(s32N), vecRow(s32N);
    for (int r = 0; r < s32N; ++r) {
        const float f32Y = static_cast<float>((f64Top - (r + 0.5) * f64Step) * f64Scale);
        for (int c = 0; c < s32N; ++c) {
            const float f32X = static_cast<float>((f64X0 + (c + 0.5) * f64Step) * f64Scale);
            ISV_GroundPointOfChannel(s32Ch, f32X, f32Y, &vecX0[c], &vecX1[c]);
        }
        ISV_ProjectGroundPoints(&stModel, vecX0.data(), vecX1.data(), s32N, vecCol.data(),
                                vecRow.data());
        for (int c = 0; c < s32N; ++c) {
            if (vecCol[c] < 0 || vecRow[c] < 0)
                continue;
            const size_t i = static_cast<size_t>(r) * s32N + c;
            pstOut->vecColour[i] = pstImage->at<cv::Vec3b>(vecRow[c], vecCol[c]);
            pstOut->vecSeen[i] = 1;
        }
    }
}

void ISV_GainTable(const double af64Gain[3], uint8_t au8Table[256][3])
{
    for (int v = 0; v < 256; ++v) {
        for (int k = 0; k < 3; ++k) {
            const double f64G = std::isfinite(af64Gain[k]) && af64Gain[k] > 0.0 ? af64Gain[k] : 1.0;
            au8Table[v][k] = cv::saturate_cast<uint8_t>(v * f64G);
        }
    }
}

void ISV_ApplyGainTable(const cv::Mat& stPicture, const uint8_t au8Table[256][3], cv::Mat* pstOut)
{
    pstOut->create(stPicture.size(), CV_8UC3);
    uint8_t au8Planes[3][256];
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 3; ++k)
            au8Planes[k][v] = au8Table[v][k];
    // Three plain look-ups per pixel: twice as fast as cv::LUT with a
    // three-channel table, and rows split between the threads.
    cv::parallel_for_(cv::Range(0, stPicture.rows), [&](const cv::Range& stRows) {
        for (int r = stRows.start; r < stRows.end; ++r) {
            const uint8_t* pu8In = stPicture.ptr<uint8_t>(r);
            uint8_t* pu8Out = pstOut->ptr<uint8_t>(r);
            for (int c = 0; c < stPicture.cols; ++c) {
                pu8Out[3 * c] = au8Planes[0][pu8In[3 * c]];
                pu8Out[3 * c + 1] = au8Planes[1][pu8In[3 * c + 1]];
                pu8Out[3 * c + 2] = au8Planes[2][pu8In[3 * c + 2]];
            }
        }
    });
}
