// compose_kernels.h - the display update's copy and blend of runs of output
// pixels, one file per instruction set (compose_avx2.cpp,
// compose_avx512.cpp). Plain declarations and plain data only (see
// project_kernels.h). Not for use outside sv/.
//
// The kernels gather each pixel's camera bytes four at a time, so a group
// holding a picture's last pixel (whose next byte lies past the picture) is
// handed back to the plain code of sv/views/, which also does a run's last
// few pixels.
#ifndef SV_SIMD_COMPOSE_KERNELS_H
#define SV_SIMD_COMPOSE_KERNELS_H

#include <cstdint>

// The plain code for pixels [s32Begin, s32End) of the run a kernel was given.
typedef void (*ISV_PLAIN_PIXELS_FN)(void* pvRun, int s32Begin, int s32End);

// A single-camera run: each output pixel i in [s32Begin, s32End) shows camera
// pixel ps32Index[i] (BGR, -1: not seen, left black).
typedef struct {
    const unsigned char* pu8Cam;
    int32_t s32LastIndex; // the picture's last pixel
    const int32_t* ps32Index;
    int32_t s32Begin;
    int32_t s32End;
    unsigned char* pu8Stitched; // the row of the stitched view
    unsigned char* pu8Single;   // the row of the single view, or nullptr
    ISV_PLAIN_PIXELS_FN pfnPlain;
    void* pvPlain; // what pfnPlain is given
} ISV_COPY_RUN_S;

void ISV_CopyRunAvx2(const ISV_COPY_RUN_S* pstRun);
void ISV_CopyRunAvx512(const ISV_COPY_RUN_S* pstRun);

// An overlap run: camera pixels of both cameras (-1: not seen) blended with
// the seam's weights, which follow from the lines below exactly as
// ISV_CalBlendWeight computes them.
typedef struct {
    float af32Seam[3]; // a, b, c of the seam and of the edge lines
    float af32Edge[3];
    bool bRising;
    float f32Y;     // the row's vehicle-frame y
    float f32UnitX; // vehicle-frame x of column c: c * f32UnitX + f32OriginX
    float f32OriginX;
    const unsigned char* pu8A;
    int32_t s32LastA;
    const unsigned char* pu8B;
    int32_t s32LastB;
    int32_t* ps32IndexA; // set to 0 where not seen
    int32_t* ps32IndexB;
    int32_t s32Begin;
    int32_t s32End;
    unsigned char* pu8Stitched;
    unsigned char* pu8Single;
    int32_t s32SingleFrom; // the single view shows camera A (0), B (1) or neither (-1)
    ISV_PLAIN_PIXELS_FN pfnPlain;
    void* pvPlain;
} ISV_BLEND_RUN_S;

void ISV_BlendRunAvx2(const ISV_BLEND_RUN_S* pstRun);

#endif // SV_SIMD_COMPOSE_KERNELS_H
