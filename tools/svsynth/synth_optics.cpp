// What a real camera adds to the picture of the ground: vignetting, optical blur
// and sensor noise. None of it moves an edge, so the true points stay exact.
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
