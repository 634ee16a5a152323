// sv_internal.h - library-private helpers shared by the files of sv/.
// Not for use outside sv/: the application and the tests use sv_api.h only.
#ifndef SV_INTERNAL_H
#define SV_INTERNAL_H

#include <string>

#include "sv_api.h"

// Every reader of a text file in sv/ (parameter, lens, features ...) reads it
// with SV_ReadTextFile under its own size limit and, for YAML/XML, passes the
// text through SV_PrecheckPersistenceText before OpenCV parses it (both in
// sv_api.h, as workflow/ reads points files the same way); lens_file.cpp shows
// the sequence.

// Contract stops: a broken calling contract inside the library writes its
// message and aborts; bad input never reaches these.
void ISV_AssertInitialized(const InnerSV_SvmParamClass* pstParam);
void ISV_AssertChannel(int s32Ch);
// Channels are indexes into fixed arrays: a negative one is as broken a
// contract as one above the last camera.
void ISV_AssertChannelIndex(int s32Ch);

// The context's two view-image slots that the stitched view draws into.
cv::Mat* ISV_ResultViewSlot(SV_CONTEXT_S* pstCtx);
cv::Mat* ISV_SingleViewSlot(SV_CONTEXT_S* pstCtx);
// Create both view images (rows x cols, CV_8UC3) when they do not exist yet.
// Returns false when they could not be allocated.
bool ISV_EnsureViewImages(SV_CONTEXT_S* pstCtx, int s32Rows, int s32Cols);

// A camera record that can project: finite K, distortion and pose, and
// non-zero focal lengths.
bool ISV_CameraRecordUsable(const SV_CAMERA_PARAM_S* pstCam);

// Largest accepted K element for a picture: max(1920, 2 x its larger side), in the
// solve's acceptance and in the file reader alike.
double ISV_KLimit(int32_t s32Width, int32_t s32Height);

// InnerSV_s32ReadFromXml telling why a file was refused: *pstrReason one line,
// empty after a read that succeeded.
int ISV_ReadParamXml(InnerSV_SvmParamClass* pstParam, const char* pcPath, bool bReadPatern,
                     std::string* pstrReason);
// The parameter file's text for the object, as the writer writes it.
int ISV_ParamToText(const InnerSV_SvmParamClass& stParam, std::string* pstrText);

#endif // SV_INTERNAL_H
