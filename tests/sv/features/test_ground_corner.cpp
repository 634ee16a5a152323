// The corner fit against corners drawn with a known place: checkerboard
// crossings and the corners of dark and light patches, at any angle, blurred and
// noisy as a camera shows them; and what is not a corner of the ground.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <opencv2/imgproc.hpp>

#include "detect/ground_corner.h"

namespace {

// A picture of two straight lines crossing at c (angles a1, a2), the four
// sectors in the given grey levels (order: +n1 +n2, +n1 -n2, -n1 -n2, -n1 +n2),
// drawn at 8 x 8 sub-samples per pixel, then blurred and given noise.
cv::Mat DrawCorner(cv::Size sz, cv::Point2d c, double a1, double a2, const double grey[4], double blur,
                   double noise, unsigned seed)
{
    const int ss = 8;
    cv::Mat f(sz, CV_32F);
    const cv::Point2d n1(-std::sin(a1), std::cos(a1)), n2(-std::sin(a2), std::cos(a2));
    for (int y = 0; y < sz.height; ++y)
        for (int x = 0; x < sz.width; ++x) {
            double sum = 0;
            for (int j = 0; j < ss; ++j)
                for (int i = 0; i < ss; ++i) {
                    const cv::Point2d p(x - 0.5 + (i + 0.5) / ss - c.x, y - 0.5 + (j + 0.5) / ss - c.y);
                    const bool s1 = p.dot(n1) > 0, s2 = p.dot(n2) > 0;
                    sum += grey[s1 ? (s2 ? 0 : 1) : (s2 ? 3 : 2)];
                }
            f.at<float>(y, x) = static_cast<float>(sum / (ss * ss));
        }
    if (blur > 0)
        cv::GaussianBlur(f, f, cv::Size(0, 0), blur);
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.f, static_cast<float>(noise));
    for (int y = 0; y < sz.height; ++y)
        for (int x = 0; x < sz.width; ++x)
            f.at<float>(y, x) += noise > 0 ? n(rng) : 0.f;
    cv::Mat g;
    f.convertTo(g, CV_8U);
    return g;
}

struct CornerCase {
    const char* name;
    double a1Deg, a2Deg;
    double grey[4];
    int kind;
    double blur, noise;
};

// Sub-pixel place and kind of every kind of corner, square and seen at a slant.
TEST(GroundCorner, FindsEveryKindToAFractionOfAPixel)
{
    const CornerCase cases[] = {
        {"square crossing", 10, 100, {40, 210, 40, 210}, ISV_CORNER_X, 1.0, 3.0},
        {"slanted crossing", 25, 70, {200, 50, 200, 50}, ISV_CORNER_X, 1.2, 3.0},
        {"sharp crossing", 0, 90, {30, 220, 30, 220}, ISV_CORNER_X, 0.0, 0.0},
        {"dark patch", 15, 105, {50, 200, 200, 200}, ISV_CORNER_L_DARK, 1.0, 3.0},
        {"dark patch at a slant", 170, 230, {190, 190, 60, 190}, ISV_CORNER_L_DARK, 1.5, 2.0},
        {"light patch", 40, 130, {60, 60, 210, 60}, ISV_CORNER_L_LIGHT, 1.0, 3.0},
    };
    for (const CornerCase& k : cases) {
        SCOPED_TRACE(k.name);
        // Over a dozen places and noise patterns: no bias, and each within noise.
        cv::Point2d sum(0, 0);
        const int trials = 12;
        for (int trial = 0; trial < trials; ++trial) {
            const cv::Point2d truth(20.3 + 0.083 * trial, 19.6 + 0.061 * trial);
            const cv::Mat g = DrawCorner(cv::Size(41, 41), truth, k.a1Deg * CV_PI / 180, k.a2Deg * CV_PI / 180,
                                         k.grey, k.blur, k.noise, 7 + trial);
            ISV_CORNER_S out;
            // Searched from a prediction 2.5 pixels off, as a camera a little wrong gives it.
            ASSERT_TRUE(ISV_FindGroundCorner(g, truth + cv::Point2d(2.0, -1.5), 5.0, cv::Matx22d(7, 0, 0, 7), &out))
                << "trial " << trial;
            EXPECT_LT(cv::norm(out.stPixel - truth), 0.2) << "trial " << trial;
            EXPECT_EQ(k.kind, out.s32Kind);
            EXPECT_GT(out.f64Contrast, 100.0);
            sum += out.stPixel - truth;
        }
        EXPECT_LT(cv::norm(sum / trials), k.blur > 0 ? 0.03 : 0.08) << "bias";
    }
}

// Not corners of the ground: a straight edge, a flat patch, a corner too faint to
// trust, and a real corner beyond the gate.
TEST(GroundCorner, RefusesWhatIsNotACornerWithinReach)
{
    const cv::Point2d c(20.4, 20.2);
    const double edge[4] = {60, 60, 200, 200};
    EXPECT_FALSE([&] {
        ISV_CORNER_S out;
        return ISV_FindGroundCorner(DrawCorner(cv::Size(41, 41), c, 0.3, 1.9, edge, 1.0, 3.0, 1), c, 5.0,
                                    cv::Matx22d(7, 0, 0, 7), &out);
    }()) << "straight edge";
    const double flat[4] = {120, 120, 120, 120};
    EXPECT_FALSE([&] {
        ISV_CORNER_S out;
        return ISV_FindGroundCorner(DrawCorner(cv::Size(41, 41), c, 0.3, 1.9, flat, 1.0, 3.0, 2), c, 5.0,
                                    cv::Matx22d(7, 0, 0, 7), &out);
    }()) << "flat";
    const double faint[4] = {120, 128, 120, 128};
    EXPECT_FALSE([&] {
        ISV_CORNER_S out;
        return ISV_FindGroundCorner(DrawCorner(cv::Size(41, 41), c, 0.3, 1.9, faint, 1.0, 1.0, 3), c, 5.0,
                                    cv::Matx22d(7, 0, 0, 7), &out);
    }()) << "faint";
    const double cross[4] = {40, 210, 40, 210};
    const cv::Mat g = DrawCorner(cv::Size(41, 41), c, 0.2, 1.8, cross, 1.0, 2.0, 4);
    ISV_CORNER_S out;
    EXPECT_FALSE(ISV_FindGroundCorner(g, c + cv::Point2d(6, 0), 4.0, cv::Matx22d(7, 0, 0, 7), &out))
        << "beyond the gate";
    EXPECT_TRUE(ISV_FindGroundCorner(g, c + cv::Point2d(3, 0), 4.0, cv::Matx22d(7, 0, 0, 7), &out));
}

} // namespace
