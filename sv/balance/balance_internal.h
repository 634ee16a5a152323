// balance_internal.h - steps of the photometric balance shared by the
// sv/balance_*.cpp files. Not for use outside sv/.
#ifndef SV_BALANCE_INTERNAL_H
#define SV_BALANCE_INTERNAL_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "sv_api.h"

// Ground points per side of a corner's square.
#define ISV_BALANCE_SQUARE_SAMPLES 140

// The two cameras of a vehicle corner (FL, FR, RL, RR): the side camera, then
// the front or back camera.
extern const int g_aas32BalanceCornerCams[SV_BALANCE_CORNER_NUM][2];

// A ground square diagonally outside a vehicle corner, sampled at the centres
// of an n x n grid of cells, as one camera sees it. Samples are in row-major
// order of the grid, row 0 the one nearest the vehicle's front.
typedef struct {
    int32_t s32N;
    std::vector<cv::Vec3b> vecColour; // nearest camera pixel, as the stitched view takes it
    std::vector<uint8_t> vecSeen;     // 1: the camera sees the point inside its picture
} ISV_CORNER_SAMPLES_S;

// Samples the square of side f64Side (vehicle-size unit) outside corner s32Corner
// as camera s32Ch sees it, through the camera's record and its picture. A picture
// whose size is not the record's ImageSize, or an unusable record, sees nothing.
void ISV_SampleCornerSquare(const SV_CAMERA_PARAM_S* pstCam, int s32Ch, const cv::Mat* pstImage,
                            const int as32VehicleSize[2], int s32Corner, double f64Side, int s32N,
                            ISV_CORNER_SAMPLES_S* pstOut);

// value x gain, rounded, clipped to 255, for each 8-bit value and colour channel.
void ISV_GainTable(const double af64Gain[3], uint8_t au8Table[256][3]);
// A BGR picture through such a table, into *pstOut (allocated here).
void ISV_ApplyGainTable(const cv::Mat& stPicture, const uint8_t au8Table[256][3], cv::Mat* pstOut);

#endif // SV_BALANCE_INTERNAL_H
