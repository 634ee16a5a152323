// camera_model.h - a camera ready for projecting ground points: plain data,
// shared by the table code and the vector kernels of sv/simd/. Not for use
// outside sv/.
#ifndef SV_CAMERA_MODEL_H
#define SV_CAMERA_MODEL_H

#include <cstdint>

typedef struct {
    double f64M[12]; // rows of [R | T], T_camera_from_ground
    double f64Fx;
    double f64Fy;
    double f64Cx;
    double f64Cy;
    double af64K[4]; // fisheye distortion k1..k4
    bool bDistorted; // any of them non-zero
    int32_t s32W;    // ImageSize
    int32_t s32H;
} ISV_CAMERA_MODEL_S;

#endif // SV_CAMERA_MODEL_H
