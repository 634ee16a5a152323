// A context's camera image store: one picture per channel as decoded, its
// balanced copy when the balance gives that camera a gain other than 1.0, and
// the two view images.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "balance/balance_internal.h"
#include "context/context_internal.h"
#include "image/image_header.h"
#include "sv_internal.h"

namespace {

bool validChannel(int s32Ch)
{
    return s32Ch >= 0 && s32Ch < SV_CAMERA_NUM;
}

cv::Mat decodeColour(const char* pcPath, std::string* pstrProblem)
{
    FILE* pFile = std::fopen(pcPath, "rb");
    if (pFile == nullptr) {
        *pstrProblem = std::string("cannot be read (") + std::strerror(errno) + ")";
        return cv::Mat();
    }
    std::fclose(pFile);
    // A header claiming a giant picture would have the decoder allocate
    // gigabytes and work for many seconds: such a file is refused unread.
    int64_t s64W = 0, s64H = 0;
    if (ISV_ReadImageHeaderSize(pcPath, &s64W, &s64H) == 0 &&
        s64W * s64H > SV_IMAGE_MAX_PIXELS) {
        std::cout << "imread " << pcPath << " refused: header claims " << s64W << "x" << s64H
                  << " pixels" << std::endl;
        *pstrProblem = std::to_string(s64W) + " x " + std::to_string(s64H) +
                       " pixels, more than the " +
                       std::to_string(SV_IMAGE_MAX_PIXELS / (1024 * 1024)) +
                       " megapixels a picture may have";
        return cv::Mat();
    }
    // The decoder fills a cut-off file's missing rows with grey and calls it
    // decoded: a picture that is not whole is refused before it is decoded.
    if (ISV_ImageIsWhole(pcPath) == 0) {
        std::cout << "imread " << pcPath << " refused: the file is cut off" << std::endl;
        *pstrProblem = "cut off: the file ends before the end of its picture";
        return cv::Mat();
    }
    cv::Mat image;
    try {
        image = cv::imread(pcPath, cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
        // A corrupt file must not end the program: it reads as undecodable.
        std::cout << "imread " << pcPath << " failed: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cout << "imread " << pcPath << " failed: " << e.what() << std::endl;
    }
    if (image.empty())
        *pstrProblem = "not a picture that can be decoded";
    return image;
}

bool ISV_UnitGains(const double af64Gain[3])
{
    return af64Gain[0] == 1.0 && af64Gain[1] == 1.0 && af64Gain[2] == 1.0;
}

// The balanced copy of a camera's picture; none for unit gains. A copy whose
// table the new gains give again is kept: it is the same picture (the session
// estimates anew after every Adjust, mostly to nearly the same gains). False
// when the copy could not be made (the camera then has none either).
bool ISV_MakeBalancedImage(SV_CONTEXT_S* pstCtx, int s32Ch)
{
    const cv::Mat* pstImage = pstCtx->apCameraImages[s32Ch].get();
    std::unique_ptr<cv::Mat>* pBalanced = &pstCtx->apBalancedImages[s32Ch];
    if (pstImage == nullptr || ISV_UnitGains(pstCtx->stBalance.af64Gain[s32Ch])) {
        pBalanced->reset();
        return true;
    }
    uint8_t au8Table[256][3];
    ISV_GainTable(pstCtx->stBalance.af64Gain[s32Ch], au8Table);
    if (*pBalanced &&
        std::memcmp(au8Table, pstCtx->aau8BalancedTables[s32Ch], sizeof(au8Table)) == 0)
        return true;
    pBalanced->reset();
    if (pstImage->type() != CV_8UC3)
        return false;
    try {
        auto pstCopy = std::make_unique<cv::Mat>();
        ISV_ApplyGainTable(*pstImage, au8Table, pstCopy.get());
        *pBalanced = std::move(pstCopy);
        std::memcpy(pstCtx->aau8BalancedTables[s32Ch], au8Table, sizeof(au8Table));
    } catch (const std::exception& e) { // cv::Exception included: out of memory
        std::cout << "balance of camera " << s32Ch << " failed: " << e.what() << std::endl;
        return false;
    }
    return true;
}

// Balanced copies of every picture for the current gains. All or nothing:
// views of some cameras balanced and others not would show the very edges the
// balance removes, so a copy that cannot be made drops the balance.
int ISV_ApplyBalance(SV_CONTEXT_S* pstCtx)
{
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
        if (ISV_MakeBalancedImage(pstCtx, s32Ch))
            continue;
        SV_BalanceNone(&pstCtx->stBalance);
        for (auto& image : pstCtx->apBalancedImages)
            image.reset();
        return SV_FAILURE;
    }
    return SV_SUCCESS;
}

} // namespace

void SV_LoadCameraImages(SV_CONTEXT_S* pstCtx, const char* pcLeft, const char* pcRight,
                         const char* pcFront, const char* pcBack)
{
    SV_ReleaseCameraImages(pstCtx);
    const char* apcPaths[SV_CAMERA_NUM] = {pcLeft, pcRight, pcFront, pcBack};
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
        const char* pcPath = apcPaths[s32Ch];
        if (pcPath == nullptr || pcPath[0] == '\0')
            continue;
        cv::Mat image = decodeColour(pcPath, &pstCtx->astrProblems[s32Ch]);
        std::cout << "image size:" << image.cols << ":" << image.rows << std::endl;
        std::cout << "image channl:" << image.channels() << std::endl;
        if (image.empty())
            continue;
        try {
            pstCtx->apCameraImages[s32Ch] = std::make_unique<cv::Mat>(image.clone());
        } catch (const std::exception& e) { // cv::Exception included: out of memory
            std::cout << "imread " << pcPath << " failed: " << e.what() << std::endl;
            pstCtx->astrProblems[s32Ch] = "too large to keep in memory";
        }
    }
    ISV_ApplyBalance(pstCtx);
}

void SV_ReleaseCameraImages(SV_CONTEXT_S* pstCtx)
{
    for (auto& image : pstCtx->apCameraImages)
        image.reset();
    for (auto& image : pstCtx->apBalancedImages)
        image.reset();
    for (std::string& problem : pstCtx->astrProblems)
        problem.clear();
}

int SV_SetCameraBalance(SV_CONTEXT_S* pstCtx, const SV_BALANCE_S* pstBalance)
{
    if (pstBalance == nullptr) {
        SV_BalanceNone(&pstCtx->stBalance);
    } else {
        for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch)
            for (int k = 0; k < 3; ++k) {
                const double f64G = pstBalance->af64Gain[s32Ch][k];
                if (!(std::isfinite(f64G) && f64G > 0.0))
                    return SV_FAILURE;
            }
        pstCtx->stBalance = *pstBalance;
    }
    return ISV_ApplyBalance(pstCtx);
}

const cv::Mat* SV_GetViewCameraImage(SV_CONTEXT_S* pstCtx, int s32Ch)
{
    if (!validChannel(s32Ch))
        return nullptr;
    if (pstCtx->apBalancedImages[s32Ch])
        return pstCtx->apBalancedImages[s32Ch].get();
    return pstCtx->apCameraImages[s32Ch].get();
}

const char* SV_GetCameraImageProblem(SV_CONTEXT_S* pstCtx, int s32Ch)
{
    return validChannel(s32Ch) ? pstCtx->astrProblems[s32Ch].c_str() : "";
}

int SV_GetCameraImageSize(SV_CONTEXT_S* pstCtx, int s32Ch, int as32Size[2])
{
    const cv::Mat* pImage = SV_GetCameraImage(pstCtx, s32Ch);
    if (pImage == nullptr)
        return SV_FAILURE;
    as32Size[0] = pImage->cols;
    as32Size[1] = pImage->rows;
    return SV_SUCCESS;
}

const cv::Mat* SV_GetCameraImage(SV_CONTEXT_S* pstCtx, int s32Ch)
{
    if (!validChannel(s32Ch))
        return nullptr;
    return pstCtx->apCameraImages[s32Ch].get();
}

const cv::Mat* SV_GetResultViewImage(SV_CONTEXT_S* pstCtx)
{
    return pstCtx->pResultView.get();
}

const cv::Mat* SV_GetSingleViewImage(SV_CONTEXT_S* pstCtx)
{
    return pstCtx->pSingleView.get();
}

void SV_ReleaseViewImages(SV_CONTEXT_S* pstCtx)
{
    if (!pstCtx->pResultView)
        return;
    pstCtx->pResultView.reset();
    pstCtx->pSingleView.reset();
}

cv::Mat* ISV_ResultViewSlot(SV_CONTEXT_S* pstCtx)
{
    return pstCtx->pResultView.get();
}

cv::Mat* ISV_SingleViewSlot(SV_CONTEXT_S* pstCtx)
{
    return pstCtx->pSingleView.get();
}

bool ISV_EnsureViewImages(SV_CONTEXT_S* pstCtx, int s32Rows, int s32Cols)
{
    if (pstCtx->pResultView && pstCtx->pSingleView)
        return true;
    try {
        pstCtx->pResultView = std::make_unique<cv::Mat>(s32Rows, s32Cols, CV_8UC3);
        pstCtx->pSingleView = std::make_unique<cv::Mat>(s32Rows, s32Cols, CV_8UC3);
    } catch (...) {
        pstCtx->pResultView.reset();
        pstCtx->pSingleView.reset();
        return false;
    }
    return true;
}

// The same on the default context.
void SV_LoadCameraImages(const char* pcLeft, const char* pcRight, const char* pcFront,
                         const char* pcBack)
{
    SV_LoadCameraImages(SV_DefaultContext(), pcLeft, pcRight, pcFront, pcBack);
}

void SV_ReleaseCameraImages(void)
{
    SV_ReleaseCameraImages(SV_DefaultContext());
}

int SV_SetCameraBalance(const SV_BALANCE_S* pstBalance)
{
    return SV_SetCameraBalance(SV_DefaultContext(), pstBalance);
}

const cv::Mat* SV_GetViewCameraImage(int s32Ch)
{
    return SV_GetViewCameraImage(SV_DefaultContext(), s32Ch);
}

const char* SV_GetCameraImageProblem(int s32Ch)
{
    return SV_GetCameraImageProblem(SV_DefaultContext(), s32Ch);
}

int SV_GetCameraImageSize(int s32Ch, int as32Size[2])
{
    return SV_GetCameraImageSize(SV_DefaultContext(), s32Ch, as32Size);
}

const cv::Mat* SV_GetCameraImage(int s32Ch)
{
    return SV_GetCameraImage(SV_DefaultContext(), s32Ch);
}

const cv::Mat* SV_GetResultViewImage(void)
{
    return SV_GetResultViewImage(SV_DefaultContext());
}

const cv::Mat* SV_GetSingleViewImage(void)
{
    return SV_GetSingleViewImage(SV_DefaultContext());
}

void SV_ReleaseViewImages(void)
{
    SV_ReleaseViewImages(SV_DefaultContext());
}
