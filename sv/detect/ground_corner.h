// ground_corner.h - finding one corner of the ground's pattern near where a
// camera predicts it: a crossing of a checkerboard (X), or the corner of a dark
// patch on a light ground or of a light patch on a dark one (L). Library-private.
//
// The corner is fitted, not thresholded: the picture around it is modelled as
// two straight lines through the corner splitting the window into four sectors
// of constant grey, blurred by a Gaussian. The fit gives the corner to a small
// fraction of a pixel for both kinds, and the sectors' grey levels tell the
// kind and the contrast, which verify that a corner of the pattern was found.
#ifndef SV_GROUND_CORNER_H
#define SV_GROUND_CORNER_H

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

enum {
    ISV_CORNER_X = 0,       // checkerboard crossing: sectors dark, light, dark, light
    ISV_CORNER_L_DARK = 1,  // one dark sector, three light
    ISV_CORNER_L_LIGHT = 2, // one light sector, three dark
};

typedef struct {
    cv::Point2d stPixel;     // the corner, camera pixels (pixel centres on whole numbers)
    double af64Angle[2];     // directions of the two lines in the picture, radians
    double af64Sector[4];    // grey levels of the four sectors, in order around the corner
    double f64Contrast;      // light minus dark, grey levels (the weaker of the pairs)
    double f64Rms;           // residual of the model, grey levels
    double f64Blur;          // the edges' Gaussian sigma, pixels
    int s32Kind;             // ISV_CORNER_*
} ISV_CORNER_S;

// The window a corner is fitted in: the picture of a ground disc around it, an
// ellipse given by stShape (its columns are the picture offsets of the disc's
// two radii). Features whose window is too small to fit are not searched.
bool ISV_CornerWindowUsable(const cv::Matx22d& stShape);
// The smaller semi-axis of a window, pixels.
double ISV_MinorAxis(const cv::Matx22d& stShape);

// The verified corner nearest stPredicted within f64Gate pixels, in stGray
// (CV_8U, the whole picture). False when none is found or none verifies
// (contrast, kind, fit, and the caller's own test when given).
bool ISV_FindGroundCorner(const cv::Mat& stGray, cv::Point2d stPredicted, double f64Gate,
                          const cv::Matx22d& stShape, ISV_CORNER_S* pstOut,
                          const std::function<bool(const ISV_CORNER_S&)>& fnAccept = nullptr);

// Every verified corner within f64Gate pixels (up to s32MaxTries candidates
// fitted), nearest first.
std::vector<ISV_CORNER_S> ISV_FindGroundCorners(const cv::Mat& stGray, cv::Point2d stPredicted, double f64Gate,
                                                const cv::Matx22d& stShape,
                                                const std::function<bool(const ISV_CORNER_S&)>& fnAccept,
                                                int s32MaxTries);

// The model fit alone, started at stStart: used by the search and by tests.
bool ISV_FitGroundCorner(const cv::Mat& stGray, cv::Point2d stStart, const cv::Matx22d& stShape,
                         ISV_CORNER_S* pstOut);

#endif // SV_GROUND_CORNER_H
