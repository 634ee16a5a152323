// real_fixture.h - the located points of the real capture (tests/data/real),
// shared by its test and its benchmark: the layout points and other cloth
// corners per camera, the car's size and place on the cloth, and the
// eight-point requests made from them.
#ifndef REAL_FIXTURE_H
#define REAL_FIXTURE_H

#include <string>
#include <vector>

#include "sv_api.h"

extern const char* const g_apcRealNames[SV_CAMERA_NUM]; // left, right, front, back
extern const int g_as32RealVehicle[2];                  // cm
extern const int32_t g_s32RealMark;                     // cm
// The car's centre on the cloth (cloth X right, Y backwards, cm).
extern const double g_f64RealCentreX, g_f64RealCentreY;

struct ClothPoint {
    double X, Y; // cloth cm
    double u, v; // camera pixels
};

struct CameraPoints {
    ClothPoint aLayout[8];
    bool abLayout[8] = {false, false, false, false, false, false, false, false};
    std::vector<ClothPoint> vecCells;
};

// Reads "<camera> <p0..p7|cell> X Y u v" lines ('#' comments); false with a
// one-line reason on the first line that does not fit.
bool ReadRealFixture(const std::string& strPath, CameraPoints aCams[SV_CAMERA_NUM], std::string* pstrError);

// Median of the values; NaN for none.
double RealMedian(std::vector<double> vec);

// One eight-point request per camera from its layout points.
std::vector<SV_CALI_INPUT_S> RealRequests(const CameraPoints aCams[SV_CAMERA_NUM], int32_t s32Solve);

#endif // REAL_FIXTURE_H
