// Writes parameter files with the real writer into the directory given as the
// only argument: the fuzzer's seeds of well-formed input.
#include <cstdio>
#include <string>

#include "sv_api.h"

// Builds two parameter objects and has each write itself to a file in the given directory: one as
// initialised, the other with camera, vehicle, overlay and pattern values changed. Exits with 2 on
// a wrong argument count and 1 as soon as a step fails, so the first file can remain without the
// second.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string strDir = argv[1];

    InnerSV_SvmParamClass defaults;
    defaults.InnerSV_Init();
    if (defaults.InnerSV_s32WriteToXml((strDir + "/writer-defaults.xml").c_str()) != 0)
        return 1;

    InnerSV_SvmParamClass changed;
    changed.InnerSV_Init();
    for (int slot = 0; slot < SV_CAMERA_SLOT_NUM; ++slot) {
        changed.CameraParam[slot].K[0] = 1900.5 - slot;
        // Slot 1 gets -0.125 at index 1 and slot 2 gets -0.25 at index 2; slot 0 gets negative
        // zero.
        changed.CameraParam[slot].Distortion[slot % 4] = -0.125 * slot;
        changed.CameraParam[slot].ImageSize[0] = 1280;
        changed.CameraParam[slot].ImageSize[1] = 720;
    }
    changed.VehicleSize[0] = 190;
    changed.VehicleSize[1] = 475;
    changed.OverlayAngle[3] = 0.785f;
    const SV_CALI_UCHESSBOARD_PATERN_S chess = {120, 7, 5, 3, 2, 25};
    SV_CALI_U8P_PATERN_S u8p = {
        60, {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}, {15, 16}}};
    // The || chain stops at the first failure, so the file is written only after both patterns are
    // accepted.
    if (changed.InnerSV_SetCaliPatern(SV_CALI_METHOD_CHESSBOARD, 0, &chess) != 0 ||
        changed.InnerSV_SetCaliPatern(SV_CALI_METHOD_U8P, 3, &u8p) != 0 ||
        changed.InnerSV_s32WriteToXml((strDir + "/writer-changed-patterns.xml").c_str()) != 0)
        return 1;
    return 0;
}
