// Camera image store: one picture per channel as decoded, its balanced copy
// when the balance gives that camera a gain other than 1.0, and the two view
// images.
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
#include "image/image_header.h"
#include "sv_internal.h"

namespace {

std::unique_ptr<cv::Mat> g_cameraImages[SV_CAMERA_NUM];
// The pictures the views compose: made once when the gains or the pictures
// change, so that no update multiplies a pixel.
std::unique_ptr<cv::Mat> g_balancedImages[SV_CAMERA_NUM];
uint8_t g_aau8BalancedTables[SV_CAMERA_NUM][256][3]; // what each copy was made with
SV_BALANCE_S g_stBalance = {{{1.0, 1.0, 1.0}, {1.0, 1.0, 1.0}, {1.0, 1.0, 1.0}, {1.0, 1.0, 1.0}}};
// Why a slot given a path stayed empty, one line ("" otherwise).
std::string g_problems[SV_CAMERA_NUM];
std::unique_ptr<cv::Mat> g_resultView;
std::unique_ptr<cv::Mat> g_singleView;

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
bool ISV_MakeBalancedImage(int s32Ch)
{
    const cv::Mat* pstImage = g_cameraImages[s32Ch].get();
    if (pstImage == nullptr || ISV_UnitGains(g_stBalance.af64Gain[s32Ch])) {
        g_balancedImages[s32Ch].reset();
        return true;
    }
    uint8_t au8Table[256][3];
    ISV_GainTable(g_stBalance.af64Gain[s32Ch], au8Table);
    if (g_balancedImages[s32Ch] &&
        std::memcmp(au8Table, g_aau8BalancedTables[s32Ch], sizeof(au8Table)) == 0)
        return true;
    g_balancedImages[s32Ch].reset();
    if (pstImage->type() != CV_8UC3)
        return false;
    try {
        auto pstCopy = std::make_unique<cv::Mat>();
        ISV_ApplyGainTable(*pstImage, au8Table, pstCopy.get());
        g_balancedImages[s32Ch] = std::move(pstCopy);
        std::memcpy(g_aau8BalancedTables[s32Ch], au8Table, sizeof(au8Table));
    } catch (const std::exception& e) { // cv::Exception included: out of memory
        std::cout << "balance of camera " << s32Ch << " failed: " << e.what() << std::endl;
        return false;
    }
    return true;
}

// Balanced copies of every picture for the current gains. All or nothing:
// views of some cameras balanced and others not would show the very edges the
// balance removes, so a copy that cannot be made drops the balance.
int ISV_ApplyBalance(void)
{
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
        if (ISV_MakeBalancedImage(s32Ch))
            continue;
        SV_BalanceNone(&g_stBalance);
        for (auto& image : g_balancedImages)
            image.reset();
        return SV_FAILURE;
    }
    return SV_SUCCESS;
}

} // namespace

void SV_LoadCameraImages(const char* pcLeft, const char* pcRight, const char* pcFront,
                         const char* pcBack)
{
    SV_ReleaseCameraImages();
    const char* apcPaths[SV_CAMERA_NUM] = {pcLeft, pcRight, pcFront, pcBack};
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
        const char* pcPath = apcPaths[s32Ch];
        if (pcPath == nullptr || pcPath[0] == '\0')
            continue;
        cv::Mat image = decodeColour(pcPath, &g_problems[s32Ch]);
        std::cout << "image size:" << image.cols << ":" << image.rows << std::endl;
        std::cout << "image channl:" << image.channels() << std::endl;
        if (image.empty())
            continue;
        try {
            g_cameraImages[s32Ch] = std::make_unique<cv::Mat>(image.clone());
        } catch (const std::exception& e) { // cv::Exception included: out of memory
            std::cout << "imread " << pcPath << " failed: " << e.what() << std::endl;
            g_problems[s32Ch] = "too large to keep in memory";
        }
    }
    ISV_ApplyBalance();
}

void SV_ReleaseCameraImages(void)
{
    for (auto& image : g_cameraImages)
        image.reset();
    for (auto& image : g_balancedImages)
        image.reset();
    for (std::string& problem : g_problems)
        problem.clear();
}

int SV_SetCameraBalance(const SV_BALANCE_S* pstBalance)
{
    if (pstBalance == nullptr) {
        SV_BalanceNone(&g_stBalance);
    } else {
        for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch)
            for (int k = 0; k < 3; ++k) {
                const double f64G = pstBalance->af64Gain[s32Ch][k];
                if (!(std::isfinite(f64G) && f64G > 0.0))
                    return SV_FAILURE;
            }
        g_stBalance = *pstBalance;
    }
    return ISV_ApplyBalance();
}

const cv::Mat* SV_GetViewCameraImage(int s32Ch)
{
    if (!validChannel(s32Ch))
        return nullptr;
    if (g_balancedImages[s32Ch])
        return g_balancedImages[s32Ch].get();
    return g_cameraImages[s32Ch].get();
}

const char* SV_GetCameraImageProblem(int s32Ch)
{
    return validChannel(s32Ch) ? g_problems[s32Ch].c_str() : "";
}

int SV_GetCameraImageSize(int s32Ch, int as32Size[2])
{
    const cv::Mat* pImage = SV_GetCameraImage(s32Ch);
    if (pImage == nullptr)
        return SV_FAILURE;
    as32Size[0] = pImage->cols;
    as32Size[1] = pImage->rows;
    return SV_SUCCESS;
}

const cv::Mat* SV_GetCameraImage(int s32Ch)
{
    if (!validChannel(s32Ch))
        return nullptr;
    return g_cameraImages[s32Ch].get();
}

const cv::Mat* SV_GetResultViewImage(void)
{
    return g_resultView.get();
}

const cv::Mat* SV_GetSingleViewImage(void)
{
    return g_singleView.get();
}

void SV_ReleaseViewImages(void)
{
    if (!g_resultView)
        return;
    g_resultView.reset();
    g_singleView.reset();
}

cv::Mat* ISV_ResultViewSlot(void)
{
    return g_resultView.get();
}

cv::Mat* ISV_SingleViewSlot(void)
{
    return g_singleView.get();
}

bool ISV_EnsureViewImages(int s32Rows, int s32Cols)
{
    if (g_resultView && g_singleView)
        return true;
    try {
        g_resultView = std::make_unique<cv::Mat>(s32Rows, s32Cols, CV_8UC3);
        g_singleView = std::make_unique<cv::Mat>(s32Rows, s32Cols, CV_8UC3);
    } catch (...) {
        g_resultView.reset();
        g_singleView.reset();
        return false;
    }
    return true;
}
