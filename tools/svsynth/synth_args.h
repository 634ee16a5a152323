// synth_args.h - svsynth's command line: its options and their usage text.
#ifndef SVSYNTH_SYNTH_ARGS_H
#define SVSYNTH_SYNTH_ARGS_H

#include <string>

#include "synth.h"

typedef struct {
    std::string strOut;
    std::string strName = "synth";
    std::string strParams;
    std::string strCurrent;
    std::string strTruth;
    std::string strPoints;
    double f64MisalignDeg = 0.0;
    int as32Vehicle[2] = {0, 0};
    int s32Mark = 120;
    bool bChessboards = false;
    bool bPictures = true;
    int s32EdgeMode = SYNTH_EDGE_BOTH;
    int s32Quality = -1; // -1: not given
    int as32Size[2] = {0, 0};
    bool bDistortion = false;
    double af64Distortion[4] = {0, 0, 0, 0};
    int s32Rear = 0; // 0 as the parameters, 1 mirrored, 2 unmirrored
    bool bRealistic = false;
    // Negative: not given.
    double f64Blur = -1, f64Noise = -1, f64Vignetting = -1, f64Lighting = -1, f64Texture = -1;
    int s32Seed = 1;
    // The checkered cloth and its features file.
    int s32Cloth = SYNTH_CLOTH_MARKS;
    int s32Cell = 0; // 0: the mark size
    std::string strUnit = "cm";
    std::string strFeatures;
    std::string strFeaturesTruth;
    int s32WrongFeatures = 0;
    // Per-camera exposure and tint: B, G, R multipliers; 0 where not given.
    double aaf64Gain[SV_CAMERA_NUM][3] = {};
    double f64RandomGains = 0.0;
    std::string strGainsTruth;
} SYNTH_ARGS_S;

extern const char* const g_pcSynthUsage;

// 0 parsed, 1 help shown, 2 bad arguments (said on stderr).
int Synth_ParseArgs(int argc, char** argv, SYNTH_ARGS_S* pstArgs);

#endif // SVSYNTH_SYNTH_ARGS_H
