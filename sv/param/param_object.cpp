// The parameter object: construction, defaults, life cycle and the
// per-channel calibration pattern records (param_access.cpp reaches a
// context's object).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include <opencv2/core/persistence.hpp>

#include "sv_internal.h"

namespace {

// Builds the parameter object, fills it with defaults and keeps one calibration pattern record per
// camera slot. The constructor only stores the default tables and marks the object uninitialized;
// InnerSV_Init copies those tables into the live fields and sets bInitialized, which a successful
// XML read sets as well. The pattern getter and setter stop the program before that point. Records
// are malloc blocks owned by the object, whose size follows from the slot's CaiMethod, so the
// block and the method must change together.
const char* const g_apcXmlKeyNames[15] = {"K",
                                          "Distortion",
                                          "Rotate",
                                          "Translate",
                                          "ImageSize",
                                          "VehicleSize",
                                          "ChessBoardPosition",
                                          "ChessBoardCenter",
                                          "ChessBoardEdge",
                                          "GridSize",
                                          "U8PatternSize",
                                          "ImagePoints",
                                          "BackwardTrace",
                                          "WheelBase",
                                          "RearWheelOffset"};

// A 3x3 matrix row by row: focal lengths 504.96 and 479.57, centre (991.26, 549.72), close to the
// middle of the 1920x1080 default picture.
const double g_af64DefaultK[9] = {
    504.958992, 0, 991.2572498892991, 0, 479.5669576746, 549.7217371188, 0, 0, 1};

// Slots 4 and 5 repeat slots 0 and 1.
const double g_af64DefaultRotate[SV_CAMERA_SLOT_NUM][3] = {
    {2.4546150467783967, 0.18099062530118845, -0.06571516665473631},
    {2.332023189236334, 0.09381122936401802, -0.13690536312759552},
    {2.4011975963804306, -0.05372314632898644, -0.15504407436008869},
    {0.022751396563042533, -1.2573350830933567, -2.8571070380253665},
    {2.4546150467783967, 0.18099062530118845, -0.06571516665473631},
    {2.332023189236334, 0.09381122936401802, -0.13690536312759552}};

// In the same slot order as the rotations, with the last two rows again repeating the first two.
const double g_af64DefaultTranslate[SV_CAMERA_SLOT_NUM][3] = {
    {0.3696542626849356, 0.9541133710440556, 0.3507008733192749},
    {-0.36454178077750315, 1.0025553649552712, 0.39934294129904285},
    {0.09740724424737544, 1.1181995368952447, -0.1633607600000325},
    {-0.08766694846884389, 1.2048110607167248, -0.5177801475658896},
    {0.3696542626849356, 0.9541133710440556, 0.3507008733192749},
    {-0.36454178077750315, 1.0025553649552712, 0.39934294129904285}};

const float g_af32DefaultOverlayAngle[4] = {0.524f, 0.524f, 0.524f, 0.0f};

// Contract stop with a message of the caller's choosing.
void ISV_Stop(const char* pcMessage)
{
    // std::endl flushes the message; abort() need not flush the streams, so a plain line end could
    // lose it.
    std::cout << pcMessage << std::endl;
    std::abort();
}

// Everything except the chessboard method gets the U8P size, so callers rule out methods without a
// record first.
size_t ISV_PaternSize(int32_t s32Method)
{
    return s32Method == SV_CALI_METHOD_CHESSBOARD ? sizeof(SV_CALI_UCHESSBOARD_PATERN_S)
                                                  : sizeof(SV_CALI_U8P_PATERN_S);
}

const char* ISV_PaternMallocMessage(int32_t s32Method)
{
    return s32Method == SV_CALI_METHOD_CHESSBOARD ? "malloc SV_CALI_UCHESSBOARD_PATERN_S failed"
                                                  : "malloc SV_CALI_U8P_PATERN_S failed";
}

} // namespace

InnerSV_SvmParamClass::InnerSV_SvmParamClass()
{
    bInitialized = false;
    for (int i = 0; i < 15; ++i)
        XmlKeyNames[i] = g_apcXmlKeyNames[i];
    // The copies here are sized by the destination member, so each table must have exactly its
    // member's dimensions.
    std::memcpy(f64DefaultK, g_af64DefaultK, sizeof(f64DefaultK));
    std::memset(f64DefaultDistortion, 0, sizeof(f64DefaultDistortion));
    std::memcpy(f64DefaultTranslate, g_af64DefaultTranslate, sizeof(f64DefaultTranslate));
    std::memcpy(f64DefaultRotate, g_af64DefaultRotate, sizeof(f64DefaultRotate));
    s32DefaultImageW = 1920;
    s32DefaultImageH = 1080;
    std::memcpy(f32DefaultOverlayAngle, g_af32DefaultOverlayAngle, sizeof(f32DefaultOverlayAngle));

    s32CameraNum = SV_CAMERA_SLOT_NUM;
    std::memset(CameraParam, 0, sizeof(CameraParam));
    for (int i = 0; i < SV_CAMERA_SLOT_NUM; ++i) {
        CaiMethod[i] = SV_CALI_METHOD_NONE;
        pstCaliPatern[i] = nullptr;
    }
    pstFileStorage = nullptr;
    // -1 marks a size not set yet; InnerSV_Init or the reader replaces it.
    VehicleSize[0] = -1;
    VehicleSize[1] = -1;
}

InnerSV_SvmParamClass::~InnerSV_SvmParamClass()
{
    for (int i = 0; i < SV_CAMERA_SLOT_NUM; ++i) {
        // free, not delete: the setter and the XML reader both create the records with malloc.
        // Slots without one hold null, which free ignores.
        std::free(pstCaliPatern[i]);
        pstCaliPatern[i] = nullptr;
    }
    delete pstFileStorage;
    pstFileStorage = nullptr;
}

// Resets cameras, overlay and vehicle values to the defaults but leaves CaiMethod and the pattern
// records as they are.
void InnerSV_SvmParamClass::InnerSV_Init()
{
    // s32CameraNum also indexes the default tables, so it must not exceed SV_CAMERA_SLOT_NUM.
    for (int i = 0; i < s32CameraNum; ++i) {
        SV_CAMERA_PARAM_S& stCam = CameraParam[i];
        std::memcpy(stCam.K, f64DefaultK, sizeof(stCam.K));
        std::memcpy(stCam.Distortion, f64DefaultDistortion, sizeof(stCam.Distortion));
        std::memcpy(stCam.Rotate, f64DefaultRotate[i], sizeof(stCam.Rotate));
        std::memcpy(stCam.Translate, f64DefaultTranslate[i], sizeof(stCam.Translate));
        stCam.ImageSize[0] = s32DefaultImageW;
        stCam.ImageSize[1] = s32DefaultImageH;
    }
    for (int c = 0; c < 4; ++c) {
        OverlayAngle[c] = f32DefaultOverlayAngle[c];
        DiplayRegion[c] = 330;
        // Entries 0 and 1 get 0.25, entries 2 and 3 get 0.75.
        OutTrigle[c].Py = c < 2 ? 0.25f : 0.75f;
        OutTrigle[c].Lenth = 150;
        OutTrigle[c].Visable = 1;
    }
    VehicleSize[0] = 280;
    VehicleSize[1] = 660;
    WheelBase = 300;
    RearWheelOffset = 150;
    std::cout << "InnerSV_Init end" << std::flush;
    bInitialized = true;
}

// Hands out a malloc copy of the channel's record, which the caller must free. Later changes to
// the object do not reach that copy.
int InnerSV_SvmParamClass::InnerSV_GetCaliPatern(int s32Ch, void** ppvPatern, int32_t* ps32Method)
{
    if (!bInitialized)
        ISV_Stop("InnerSV_SvmParamClass Used befor Initialized");
    ISV_AssertChannelIndex(s32Ch);

    const int32_t s32Method = CaiMethod[s32Ch];
    *ps32Method = s32Method;
    // No record belongs to such a method: *ppvPatern stays unwritten, so the caller must look at
    // *ps32Method before using it.
    if (s32Method != SV_CALI_METHOD_CHESSBOARD && s32Method != SV_CALI_METHOD_U8P)
        return SV_SUCCESS;
    if (pstCaliPatern[s32Ch] == nullptr)
        ISV_Stop("pstCaliPatern[s32Ch]!=NULL");

    const size_t size = ISV_PaternSize(s32Method);
    void* pvCopy = std::malloc(size);
    if (pvCopy == nullptr) {
        std::cout << ISV_PaternMallocMessage(s32Method) << std::endl;
        return SV_ERR_MALLOC;
    }
    std::memcpy(pvCopy, pstCaliPatern[s32Ch], size);
    *ppvPatern = pvCopy;
    return SV_SUCCESS;
}

// Stores a copy of the caller's record, so pvPatern stays the caller's. For a method without a
// record only CaiMethod changes and an existing block is kept.
int InnerSV_SvmParamClass::InnerSV_SetCaliPatern(int32_t s32Method, int s32Ch, const void* pvPatern)
{
    if (!bInitialized)
        ISV_Stop("SV_TRUE==bInitialized");
    if (s32Ch > SV_ENUM_CAMERA_BACK || s32Ch < 0)
        ISV_Stop("s32Ch<=SV_ENUM_CAMERA_BACK");

    if (s32Method == SV_CALI_METHOD_CHESSBOARD || s32Method == SV_CALI_METHOD_U8P) {
        const size_t size = ISV_PaternSize(s32Method);
        // Only an unchanged method guarantees that the block has the right size; otherwise a new
        // one is needed. memmove also allows pvPatern to be the stored block itself.
        if (CaiMethod[s32Ch] == s32Method && pstCaliPatern[s32Ch] != nullptr) {
            std::memmove(pstCaliPatern[s32Ch], pvPatern, size);
        } else {
            void* pvNew = std::malloc(size);
            if (pvNew == nullptr) {
                std::cout << ISV_PaternMallocMessage(s32Method) << std::endl;
                return SV_ERR_MALLOC;
            }
            // Copy first, then free: pvPatern may point to the old block, and a failed malloc
            // above leaves the old record and method intact.
            std::memcpy(pvNew, pvPatern, size);
            std::free(pstCaliPatern[s32Ch]);
            pstCaliPatern[s32Ch] = pvNew;
        }
    }
    CaiMethod[s32Ch] = s32Method;
    return SV_SUCCESS;
}

double ISV_KLimit(int32_t s32Width, int32_t s32Height)
{
    // 640x480 gives max(1920, 1280) = 1920, while 1920x1080 gives 3840.
    return std::max(1920.0, 2.0 * std::max(s32Width, s32Height));
}
