// context_internal.h - everything the library keeps between calls, in one
// object per caller. Not for use outside sv/.
//
// A context is used by one thread at a time: nothing in it is locked. Two
// contexts share nothing, so two threads may work on two contexts at once.
#ifndef SV_CONTEXT_INTERNAL_H
#define SV_CONTEXT_INTERNAL_H

#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "lut/lut_internal.h"
#include "sv_api.h"
#include "views/stitch_internal.h"

struct SV_CONTEXT_S {
    SV_CONTEXT_S();
    ~SV_CONTEXT_S();
    SV_CONTEXT_S(const SV_CONTEXT_S&) = delete;
    SV_CONTEXT_S& operator=(const SV_CONTEXT_S&) = delete;

    // The parameter object, null until the first load; replaced by every load.
    InnerSV_SvmParamClass* pstParam;
    // Why the last load refused its file, one line (empty after a good read).
    std::string strReadReason;

    // Camera image store: each picture as decoded, and its balanced copy when
    // the balance gives that camera a gain other than 1.0, so that no view
    // update multiplies a pixel.
    std::unique_ptr<cv::Mat> apCameraImages[SV_CAMERA_NUM];
    std::unique_ptr<cv::Mat> apBalancedImages[SV_CAMERA_NUM];
    uint8_t aau8BalancedTables[SV_CAMERA_NUM][256][3]; // what each copy was made with
    SV_BALANCE_S stBalance;
    // Why a slot given a path stayed empty, one line ("" otherwise).
    std::string astrProblems[SV_CAMERA_NUM];

    // The two view images the update draws into.
    std::unique_ptr<cv::Mat> pResultView;
    std::unique_ptr<cv::Mat> pSingleView;

    // The update's table geometry and plan, kept between updates to reuse
    // their memory, and the stripes' rows and scratch for the same reason.
    SV_LUT_S stGeometry;
    ISV_LUT_PLAN_S stPlan;
    ISV_STRIPES_WORK_S* pstStripes;
};

#endif // SV_CONTEXT_INTERNAL_H
