// Camera image store: one picture per channel, plus the two view images.
#include <iostream>
#include <memory>

#include <opencv2/imgcodecs.hpp>

#include "image_header.h"
#include "sv_internal.h"

namespace {

// Keeps decoded pictures alive for the rest of the program: one slot per camera channel and a pair
// of view images, all owned here through unique_ptr. Loading empties every camera slot first and
// then fills each one independently, so a bad file leaves just its own slot null. The getters lend
// raw pointers, which dangle once the matching release, or for camera pictures the next load, has
// run. The view pair must be created with InnerSV_EnsureViewImages before its slots return
// anything but null.
std::unique_ptr<cv::Mat> g_cameraImages[SV_CAMERA_NUM];
std::unique_ptr<cv::Mat> g_resultView;
std::unique_ptr<cv::Mat> g_singleView;

bool validChannel(int s32Ch)
{
    return s32Ch >= 0 && s32Ch < SV_CAMERA_NUM;
}

cv::Mat decodeColour(const char* pcPath)
{
    // A header claiming a giant picture would have the decoder allocate
    // gigabytes and work for many seconds: such a file reads as undecodable.
    int64_t s64W = 0, s64H = 0;
    // When the header size cannot be read the limit is not applied, and imread alone decides.
    if (InnerSV_ReadImageHeaderSize(pcPath, &s64W, &s64H) == 0 &&
        s64W * s64H > SV_IMAGE_MAX_PIXELS) {
        std::cout << "imread " << pcPath << " refused: header claims " << s64W << "x" << s64H
                  << " pixels" << std::endl;
        return cv::Mat();
    }
    try {
        return cv::imread(pcPath, cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
        // A corrupt file must not end the program: it reads as undecodable.
        std::cout << "imread " << pcPath << " failed: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cout << "imread " << pcPath << " failed: " << e.what() << std::endl;
    }
    return cv::Mat();
}

} // namespace

void SV_LoadCameraImages(const char* pcLeft, const char* pcRight, const char* pcFront,
                         const char* pcBack)
{
    SV_ReleaseCameraImages();
    // The position in this array is the channel number the picture is stored under.
    const char* apcPaths[SV_CAMERA_NUM] = {pcLeft, pcRight, pcFront, pcBack};
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
        const char* pcPath = apcPaths[s32Ch];
        if (pcPath == nullptr || pcPath[0] == '\0')
            continue;
        cv::Mat image = decodeColour(pcPath);
        // An undecodable file prints 0:0 here before it is skipped.
        std::cout << "image size:" << image.cols << ":" << image.rows << std::endl;
        std::cout << "image channl:" << image.channels() << std::endl;
        if (image.empty())
            continue;
        try {
            // If this allocation fails the slot stays null, because it was released above.
            g_cameraImages[s32Ch] = std::make_unique<cv::Mat>(image.clone());
        } catch (const std::exception& e) { // cv::Exception included: out of memory
            std::cout << "imread " << pcPath << " failed: " << e.what() << std::endl;
        }
    }
}

void SV_ReleaseCameraImages(void)
{
    for (auto& image : g_cameraImages)
        image.reset();
}

// Writes width, then height; as32Size is left untouched on failure.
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
    // Testing one image is enough: InnerSV_EnsureViewImages leaves either both or neither.
    if (!g_resultView)
        return;
    g_resultView.reset();
    g_singleView.reset();
}

cv::Mat* InnerSV_ResultViewSlot(void)
{
    return g_resultView.get();
}

cv::Mat* InnerSV_SingleViewSlot(void)
{
    return g_singleView.get();
}

bool InnerSV_EnsureViewImages(int s32Rows, int s32Cols)
{
    // An existing pair is kept whatever size is asked for; a new size takes effect only after
    // SV_ReleaseViewImages. Fresh images have uninitialised pixels.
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
