// Pose of a camera whose lens is known (K and fisheye distortion kept): planar
// pose from the undistorted points, then Levenberg-Marquardt on the picture
// reprojection error with the distorted model.
#include <algorithm>
#include <cmath>
#include <iostream>

#include <opencv2/calib3d.hpp>

#include "calib/calib_internal.h"

namespace {

// Residuals (projected - measured, pixels) of all points for a pose; false when a
// point falls at or behind the camera, where the model has no picture point.
bool ISV_Residuals(const std::vector<cv::Point3d>& vecGround, const std::vector<cv::Point2d>& vecPix,
                   const cv::Matx33d& K, const cv::Vec4d& D, double f64Alpha, const cv::Vec6d& x,
                   cv::Mat* pResid)
{
    const cv::Vec3d rvec(x[0], x[1], x[2]), tvec(x[3], x[4], x[5]);
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    // Depth is tested for all points before projecting. The negated comparison also refuses a NaN
    // depth, which a plain "<=" test would let through.
    for (const cv::Point3d& p : vecGround)
        if (!((R * cv::Vec3d(p.x, p.y, p.z) + tvec)[2] > 1e-9))
            return false;
    std::vector<cv::Point2d> vecProj;
    cv::fisheye::projectPoints(vecGround, vecProj, rvec, tvec, K, D, f64Alpha);
    // Two rows per point, x at 2i and y at 2i + 1, so eight points give a 16 by 1 column.
    pResid->create(static_cast<int>(2 * vecPix.size()), 1, CV_64F);
    for (size_t i = 0; i < vecPix.size(); ++i) {
        pResid->at<double>(static_cast<int>(2 * i)) = vecProj[i].x - vecPix[i].x;
        pResid->at<double>(static_cast<int>(2 * i + 1)) = vecProj[i].y - vecPix[i].y;
    }
    // A projection that overflowed or became NaN counts as an unusable pose too, so callers never
    // compare costs with such values.
    return cv::checkRange(*pResid);
}

// Levenberg-Marquardt over the six pose parameters with a central-difference
// Jacobian (eight points: the cost is negligible). Returns the final RMS, or a
// negative value when the start itself cannot be evaluated.
double ISV_RefinePose(const std::vector<cv::Point3d>& vecGround,
                      const std::vector<cv::Point2d>& vecPix, const cv::Matx33d& K,
                      const cv::Vec4d& D, double f64Alpha, cv::Vec6d* px)
{
    // Work goes on in a copy; the caller's pose stays as it was if the start cannot be evaluated.
    cv::Vec6d x = *px;
    cv::Mat r;
    if (!ISV_Residuals(vecGround, vecPix, K, D, f64Alpha, x, &r))
        return -1.0;
    double f64Cost = r.dot(r);
    // Damping: a small value gives nearly a Gauss-Newton step, a large one a short, cautious step.
    // It carries over from one iteration to the next.
    double f64Mu = 1e-3;
    const int n = r.rows;
    for (int it = 0; it < 200 && f64Cost > 0; ++it) {
        cv::Mat J(n, 6, CV_64F);
        bool bJacobian = true;
        for (int k = 0; k < 6 && bJacobian; ++k) {
            // The step grows with the parameter but never drops below 1e-7, so a zero parameter
            // still gets a usable difference: 0.5 gives 1e-7, 4.0 gives 4e-7.
            const double h = 1e-7 * std::max(1.0, std::fabs(x[k]));
            cv::Vec6d xp = x, xm = x;
            xp[k] += h;
            xm[k] -= h;
            cv::Mat rp, rm;
            bJacobian = ISV_Residuals(vecGround, vecPix, K, D, f64Alpha, xp, &rp) &&
                        ISV_Residuals(vecGround, vecPix, K, D, f64Alpha, xm, &rm);
            if (bJacobian)
                J.col(k) = (rp - rm) / (2 * h);
        }
        // A point slips behind the camera within the tiny step, so there is no slope to follow;
        // the best pose so far is kept.
        if (!bJacobian)
            break;
        // Normal equations: A is 6 by 6 and g is the cost's downhill direction with its sign
        // reversed, hence the -g in the solve.
        const cv::Mat A = J.t() * J, g = J.t() * r;
        bool bImproved = false;
        double f64StepNorm = 0;
        for (int tries = 0; tries < 30 && !bImproved; ++tries) {
            // A deep copy is needed because plain Mat assignment shares the data, and each retry
            // must damp the original A.
            cv::Mat Ad = A.clone();
            // Damping is scaled by each parameter's own diagonal, so rotation and translation are
            // treated alike despite their different units. The floor keeps a zero diagonal from
            // staying zero.
            for (int k = 0; k < 6; ++k)
                Ad.at<double>(k, k) += f64Mu * std::max(A.at<double>(k, k), 1e-12);
            cv::Mat delta;
            // Cholesky reports failure when the matrix is not positive definite; ten times more
            // damping makes the next try better conditioned.
            if (!cv::solve(Ad, -g, delta, cv::DECOMP_CHOLESKY)) {
                f64Mu *= 10;
                continue;
            }
            cv::Vec6d xn = x;
            for (int k = 0; k < 6; ++k)
                xn[k] += delta.at<double>(k);
            cv::Mat rn;
            // A step is taken only if it lowers the cost, so the result is never worse than the
            // start. Pose, residuals and cost must change together, as the next gradient is built
            // from r.
            if (ISV_Residuals(vecGround, vecPix, K, D, f64Alpha, xn, &rn) && rn.dot(rn) < f64Cost) {
                f64StepNorm = cv::norm(delta);
                x = xn;
                r = rn;
                f64Cost = rn.dot(rn);
                f64Mu = std::max(f64Mu / 10, 1e-12);
                bImproved = true;
            } else {
                f64Mu *= 10;
            }
        }
        // Stops when 30 dampings brought no gain or the accepted step is too small to matter.
        if (!bImproved || f64StepNorm < 1e-15)
            break;
    }
    *px = x;
    // n / 2 is the number of points, so this is the RMS distance per point: eight points with a
    // cost of 8 give 1 px.
    return std::sqrt(f64Cost / (n / 2));
}

} // namespace

// Checks the lens, turns the pixels into rays, finds a starting pose with solvePnP and refines it
// on the original pixels. The camera record is written only at the end, so a rejected solve leaves
// it untouched.
int32_t ISV_SolvePose(const cv::Point3f astGround[8], const float af32Points[8][2],
                          const SV_CAMERA_PARAM_S* pstLens, cv::Size stImageSize,
                          SV_CAMERA_PARAM_S* pstCamera)
{
    // K is stored row by row, so K[0] and K[4] are the focal lengths; K[0] is also a divisor
    // further down.
    if (stImageSize.width <= 0 || stImageSize.height <= 0 || pstLens->K[0] <= 0 ||
        pstLens->K[4] <= 0) {
        std::cout << "ISV_SolvePose:no usable lens for the picture" << std::endl;
        return SV_CALI_STATUS_SOLVE_FAILED;
    }
    const double f64KLimit = ISV_KLimit(stImageSize.width, stImageSize.height);
    // The Mat only wraps the lens record's memory, which is why the const has to be cast away; it
    // is read, not written.
    cv::Mat stK(3, 3, CV_64F, const_cast<double*>(pstLens->K));
    if (!cv::checkRange(stK, true, nullptr, 0.0, f64KLimit) ||
        !cv::checkRange(cv::Mat(4, 1, CV_64F, const_cast<double*>(pstLens->Distortion)))) {
        std::cout << "ISV_SolvePose:lens values out of range" << std::endl;
        return SV_CALI_STATUS_SOLVE_FAILED;
    }
    // Undistorted, normalised image points: the rays of the placed points.
    std::vector<cv::Point3d> vecGround;
    std::vector<cv::Point2d> vecPix, vecNorm;
    for (int i = 0; i < 8; ++i) {
        vecGround.emplace_back(astGround[i].x, astGround[i].y, 0.0);
        vecPix.emplace_back(af32Points[i][0], af32Points[i][1]);
        cv::Vec3d ray;
        // The finite test comes first so that ISV_PixelRay never sees a NaN pixel. The depth limit
        // protects the division below from rays nearly at right angles to the view axis.
        if (!std::isfinite(af32Points[i][0]) || !std::isfinite(af32Points[i][1]) ||
            ISV_PixelRay(pstLens, af32Points[i][0], af32Points[i][1], &ray) != 0 ||
            !(ray[2] > 1e-6)) {
            std::cout << "ISV_SolvePose:point " << i + 1 << " has no ray in front of the lens"
                      << std::endl;
            return SV_CALI_STATUS_SOLVE_FAILED;
        }
        // The ray is scaled to depth 1: (0.6, 0, 0.8) becomes (0.75, 0).
        vecNorm.emplace_back(ray[0] / ray[2], ray[1] / ray[2]);
    }
    cv::Vec3d rvec, tvec;
    try {
        // Lens and distortion are already removed from vecNorm, so the identity matrix and no
        // distortion are passed. IPPE requires coplanar points, which z = 0 ensures.
        if (!cv::solvePnP(vecGround, vecNorm, cv::Matx33d::eye(), cv::noArray(), rvec, tvec, false,
                          cv::SOLVEPNP_IPPE))
            return SV_CALI_STATUS_SOLVE_FAILED;
    } catch (const cv::Exception& e) {
        std::cout << "ISV_SolvePose:OpenCV error " << e.code << " in " << e.func << ": "
                  << e.err << std::endl;
        return SV_CALI_STATUS_SOLVE_FAILED;
    }
    // Skew K[1] is left out here because the fisheye projection takes it separately as alpha, a
    // fraction of K[0]: a skew of 2 with K[0] = 400 is passed as 0.005.
    const cv::Matx33d K(pstLens->K[0], 0, pstLens->K[2], 0, pstLens->K[4], pstLens->K[5], 0, 0, 1);
    const cv::Vec4d D(pstLens->Distortion);
    cv::Vec6d x(rvec[0], rvec[1], rvec[2], tvec[0], tvec[1], tvec[2]);
    // Only the negative return is a failure here; the size of the remaining error is not judged by
    // this method.
    if (ISV_RefinePose(vecGround, vecPix, K, D, pstLens->K[1] / pstLens->K[0], &x) < 0) {
        std::cout << "ISV_SolvePose:points behind the camera" << std::endl;
        return SV_CALI_STATUS_SOLVE_FAILED;
    }
    // A rotation vector is only defined up to full turns: keep its length within pi.
    cv::Matx33d R;
    // Going through the matrix and back picks the shortest equivalent vector: a turn of 4 rad
    // becomes one of about 2.28 rad around the opposite axis.
    cv::Rodrigues(cv::Vec3d(x[0], x[1], x[2]), R);
    cv::Rodrigues(R, rvec);
    tvec = cv::Vec3d(x[3], x[4], x[5]);
    if (!cv::checkRange(rvec, true, nullptr, -10.0, 10.0) ||
        !cv::checkRange(tvec, true, nullptr, -10.0, 10.0))
        return SV_CALI_STATUS_SOLVE_FAILED;
    std::copy(pstLens->K, pstLens->K + 9, pstCamera->K);
    std::copy(pstLens->Distortion, pstLens->Distortion + 4, pstCamera->Distortion);
    for (int i = 0; i < 3; ++i) {
        pstCamera->Rotate[i] = rvec[i];
        pstCamera->Translate[i] = tvec[i];
    }
    // The size comes from the current picture, not from the lens record.
    pstCamera->ImageSize[0] = stImageSize.width;
    pstCamera->ImageSize[1] = stImageSize.height;
    return SV_CALI_STATUS_OK;
}
