// What a real camera adds to the picture of the ground: vignetting, optical blur,
// its own exposure and tint, and sensor noise. None of it moves an edge, so the
// true points stay exact.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "synth.h"

void Synth_ApplyOptics(const SYNTH_OPTICS_S* pstOptics, int s32Ch, cv::Mat* pstImage)
{
    cv::Mat& image = *pstImage;
    if (pstOptics->f64Vignetting > 0) {
        // Brightness falls with the square of the distance from the picture's
        // centre, by the given share in the corners.
        const double cx = 0.5 * (image.cols - 1), cy = 0.5 * (image.rows - 1);
        const double r2Corner = cx * cx + cy * cy;
        for (int r = 0; r < image.rows; ++r) {
            cv::Vec3b* p = image.ptr<cv::Vec3b>(r);
            for (int c = 0; c < image.cols; ++c) {
                const double d2 = ((c - cx) * (c - cx) + (r - cy) * (r - cy)) / r2Corner;
                const double g = 1.0 - pstOptics->f64Vignetting * d2;
                for (int i = 0; i < 3; ++i)
                    p[c][i] = cv::saturate_cast<uchar>(p[c][i] * g);
            }
        }
    }
    if (pstOptics->f64Blur > 0)
        cv::GaussianBlur(image, image, cv::Size(0, 0), pstOptics->f64Blur, pstOptics->f64Blur,
                         cv::BORDER_REPLICATE);
    // Each camera meters its own exposure and white balance; the sensor clips.
    const double* g = pstOptics->aaf64Gain[s32Ch];
    if (g[0] != 1.0 || g[1] != 1.0 || g[2] != 1.0)
        cv::multiply(image, cv::Scalar(g[0], g[1], g[2]), image);
    if (pstOptics->f64Noise > 0) {
        // Its own repeatable noise per camera.
        cv::RNG rng(static_cast<uint64_t>(pstOptics->u32Seed) * 4 + static_cast<uint64_t>(s32Ch) +
                    1);
        cv::Mat noise(image.size(), CV_32FC3);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, pstOptics->f64Noise);
        cv::Mat sum;
        image.convertTo(sum, CV_32FC3);
        sum += noise;
        sum.convertTo(image, CV_8UC3);
    }
}

void Synth_RandomGains(double f64Spread, uint32_t u32Seed, double aaf64Gain[SV_CAMERA_NUM][3])
{
    // Its own stream, apart from the noise's and the moved features'.
    cv::RNG rng(0x9e3779b9ull ^ (static_cast<uint64_t>(u32Seed) << 24));
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
        const double f64Exposure = 1.0 + f64Spread * rng.uniform(-1.0, 1.0);
        for (int c = 0; c < 3; ++c)
            aaf64Gain[s32Ch][c] = f64Exposure * (1.0 + f64Spread / 3.0 * rng.uniform(-1.0, 1.0));
    }
}
