// How far apart the two cameras of each corner see the colour of the same
// ground: the mean colour of a ground square outside the corner in each
// camera, both in CIE L*a*b*, and the distance between them (Delta E 1976).
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "balance/balance_internal.h"

namespace {

// Mean of the seen samples, after the gains; false when none is seen.
bool ISV_MeanColour(const ISV_CORNER_SAMPLES_S& stSamples, const double af64Gain[3],
                    double af64Mean[3])
{
    uint8_t au8Table[256][3];
    ISV_GainTable(af64Gain, au8Table);
    double af64Sum[3] = {0.0, 0.0, 0.0};
    size_t uSeen = 0;
    for (size_t i = 0; i < stSamples.vecSeen.size(); ++i) {
        if (!stSamples.vecSeen[i])
            continue;
        for (int k = 0; k < 3; ++k)
            af64Sum[k] += au8Table[stSamples.vecColour[i][k]][k];
        ++uSeen;
    }
    if (uSeen == 0)
        return false;
    for (int k = 0; k < 3; ++k)
        af64Mean[k] = af64Sum[k] / uSeen;
    return true;
}

// 8-bit BGR values (fractional) -> L*a*b*, as cv::cvtColor converts float BGR.
cv::Vec3f ISV_Lab(const double af64Bgr[3])
{
    cv::Mat stBgr(1, 1, CV_32FC3,
                  cv::Scalar(af64Bgr[0] / 255.0, af64Bgr[1] / 255.0, af64Bgr[2] / 255.0));
    cv::Mat stLab;
    cv::cvtColor(stBgr, stLab, cv::COLOR_BGR2Lab);
    return stLab.at<cv::Vec3f>(0, 0);
}

} // namespace

int SV_OverlapDeltaE(const SV_CAMERA_PARAM_S astCams[SV_CAMERA_NUM],
                     const cv::Mat* const apstImages[SV_CAMERA_NUM], const int as32VehicleSize[2],
                     double f64Side, const SV_BALANCE_S* pstBalance,
                     double af64DeltaE[SV_BALANCE_CORNER_NUM])
{
    int s32Measured = 0;
    for (int s32Corner = 0; s32Corner < SV_BALANCE_CORNER_NUM; ++s32Corner) {
        af64DeltaE[s32Corner] = std::nan("");
        cv::Vec3f astLab[2];
        bool bBoth = true;
        for (int j = 0; j < 2 && bBoth; ++j) {
            const int s32Ch = g_aas32BalanceCornerCams[s32Corner][j];
            ISV_CORNER_SAMPLES_S stSamples;
            ISV_SampleCornerSquare(&astCams[s32Ch], s32Ch, apstImages[s32Ch], as32VehicleSize,
                                   s32Corner, f64Side, ISV_BALANCE_SQUARE_SAMPLES, &stSamples);
            static const double s_af64One[3] = {1.0, 1.0, 1.0};
            double af64Mean[3];
            bBoth = ISV_MeanColour(stSamples,
                                   pstBalance != nullptr ? pstBalance->af64Gain[s32Ch] : s_af64One,
                                   af64Mean);
            if (bBoth)
                astLab[j] = ISV_Lab(af64Mean);
        }
        if (!bBoth)
            continue;
        const cv::Vec3f d = astLab[0] - astLab[1];
        af64DeltaE[s32Corner] = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
        ++s32Measured;
    }
    return s32Measured == SV_BALANCE_CORNER_NUM ? SV_SUCCESS : SV_FAILURE;
}
