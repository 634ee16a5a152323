// The fisheye solve shared by both calibration methods.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>

#include <opencv2/calib3d.hpp>

#include "calib/calib_internal.h"
#include "sv_internal.h"

namespace {

// True when the points span a proper 2-D area: all finite, no two the same, not
// all on one line. OpenCV's solver fails on such sets, sometimes with garbage
// instead of an error, so they are refused before it runs.
bool ISV_SpansArea(const std::vector<cv::Point2d>& vecPoints)
{
    // Four points are the least that fix a plane-to-picture mapping.
    if (vecPoints.size() < 4)
        return false;
    cv::Point2d stMean(0, 0);
    for (const cv::Point2d& p : vecPoints) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > 1e7 ||
            std::fabs(p.y) > 1e7)
            return false;
        stMean += p;
    }
    stMean *= 1.0 / vecPoints.size();
    // Sums of squared and mixed deviations from the mean form a 2 by 2 scatter matrix, whose
    // eigenvalues are the spreads along and across the best-fit line.
    double sxx = 0, syy = 0, sxy = 0;
    for (const cv::Point2d& p : vecPoints) {
        const cv::Point2d d = p - stMean;
        sxx += d.x * d.x;
        syy += d.y * d.y;
        sxy += d.x * d.y;
    }
    const double trace = sxx + syy;
    // Zero spread means that all points coincide.
    if (!(trace > 0))
        return false;
    // Smallest spread across the best-fit line, relative to the spread along it.
    const double det = sxx * syy - sxy * sxy;
    // The smaller eigenvalue; the max guards the root against a tiny negative from rounding.
    // Corners of a unit square give sxx = syy = 1 and sxy = 0, so trace 2, det 1 and minor 1.
    // Points on the line y = x give det 0 and minor 0, and are refused.
    const double minor = 0.5 * (trace - std::sqrt(std::max(0.0, trace * trace - 4 * det)));
    if (minor < 1e-8 * trace)
        return false;
    // The limit is relative to the total spread, so the same test suits ground units and pixels.
    // For the unit square, points closer than about 1.4e-5 count as the same.
    const double minDist2 = 1e-10 * trace;
    for (size_t i = 0; i < vecPoints.size(); ++i)
        for (size_t j = i + 1; j < vecPoints.size(); ++j) {
            const cv::Point2d d = vecPoints[i] - vecPoints[j];
            if (d.dot(d) <= minDist2)
                return false;
        }
    return true;
}

// Checks that every view pairs its ground and picture points one to one and that both sets span an
// area.
bool ISV_ViewsUsable(const std::vector<std::vector<cv::Point3f>>& vecObject,
                     const std::vector<std::vector<cv::Point2f>>& vecImage)
{
    if (vecObject.empty() || vecObject.size() != vecImage.size())
        return false;
    for (size_t v = 0; v < vecObject.size(); ++v) {
        if (vecObject[v].size() != vecImage[v].size())
            return false;
        std::vector<cv::Point2d> vecGround, vecPixels;
        for (const cv::Point3f& p : vecObject[v]) {
            // Only x and y go into the area test, so a point off the plane z = 0 would escape it
            // and is refused here.
            if (!std::isfinite(p.z) || p.z != 0.f)
                return false;
            vecGround.emplace_back(p.x, p.y);
        }
        for (const cv::Point2f& p : vecImage[v])
            vecPixels.emplace_back(p.x, p.y);
        // Both sides are tested, since well-spread ground points can still be marked on one line
        // in the picture.
        if (!ISV_SpansArea(vecGround) || !ISV_SpansArea(vecPixels))
            return false;
    }
    return true;
}

// An empty list passes, which is why InnerSV_FisheyeSolve tests for empty poses separately.
bool ISV_AllInRange(const std::vector<cv::Vec3d>& vecValues, double f64Min, double f64Max)
{
    for (const cv::Vec3d& v : vecValues)
        if (!cv::checkRange(v, true, nullptr, f64Min, f64Max))
            return false;
    return true;
}

} // namespace

// Screens the points, runs OpenCV's fisheye calibration and checks the ranges of its result before
// anything is copied to the camera record.
int32_t InnerSV_FisheyeSolve(const std::vector<std::vector<cv::Point3f>>& vecObjectPoints,
                             const std::vector<std::vector<cv::Point2f>>& vecImagePoints,
                             cv::Size stImageSize, bool bCheckCond, SV_CAMERA_PARAM_S* pstCamera)
{
    if (stImageSize.width <= 0 || stImageSize.height <= 0 ||
        !ISV_ViewsUsable(vecObjectPoints, vecImagePoints)) {
        std::cout << "InnerSV_FisheyeSolve:degenerate points, not solved" << std::endl;
        return SV_CALI_STATUS_SOLVE_FAILED;
    }
    cv::Mat K = cv::Mat::zeros(3, 3, CV_64F);
    // Zero distortion together with the four fixed coefficients keeps the distortion at 0; only
    // focal lengths, centre and poses are solved.
    cv::Mat D = cv::Mat::zeros(1, 4, CV_64F);
    std::vector<cv::Vec3d> vecRvecs, vecTvecs;
    int flags = cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_FIX_SKEW |
                cv::fisheye::CALIB_FIX_K1 | cv::fisheye::CALIB_FIX_K2 | cv::fisheye::CALIB_FIX_K3 |
                cv::fisheye::CALIB_FIX_K4;
    // With this flag OpenCV throws on an ill-conditioned view, which ends in the catch below as a
    // failed solve.
    if (bCheckCond)
        flags |= cv::fisheye::CALIB_CHECK_COND;
    const cv::TermCriteria stCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100,
                                      DBL_EPSILON);
    try {
        cv::fisheye::calibrate(vecObjectPoints, vecImagePoints, stImageSize, K, D, vecRvecs,
                               vecTvecs, flags, stCriteria);
    } catch (const cv::Exception& e) {
        // Ill-conditioned views and the like: this camera is not solved, the others go on.
        std::cout << "InnerSV_FisheyeSolve:OpenCV error " << e.code << " in " << e.func << ": "
                  << e.err << std::endl;
        return SV_CALI_STATUS_SOLVE_FAILED;
    }
    // OpenCV can return without an exception and still deliver unusable numbers. The range checks
    // refuse NaN and infinity too, as well as negative entries in K.
    if (vecRvecs.empty() || vecTvecs.empty() || !cv::checkRange(K, true, nullptr, 0.0,
                        ISV_KLimit(stImageSize.width, stImageSize.height)) ||
        !ISV_AllInRange(vecTvecs, -10.0, 10.0) || !ISV_AllInRange(vecRvecs, -10.0, 10.0))
        return SV_CALI_STATUS_SOLVE_FAILED;
    // Row by row: i = 5 reads row 1, column 2, the vertical centre.
    for (int i = 0; i < 9; ++i)
        pstCamera->K[i] = K.at<double>(i / 3, i % 3);
    for (int i = 0; i < 4; ++i)
        pstCamera->Distortion[i] = D.at<double>(i);
    // Every view has its own pose, but only the first is stored, so the first view passed in
    // defines the frame of the camera's position.
    for (int i = 0; i < 3; ++i) {
        pstCamera->Rotate[i] = vecRvecs[0][i];
        pstCamera->Translate[i] = vecTvecs[0][i];
    }
    pstCamera->ImageSize[0] = stImageSize.width;
    pstCamera->ImageSize[1] = stImageSize.height;
    return SV_CALI_STATUS_OK;
}
