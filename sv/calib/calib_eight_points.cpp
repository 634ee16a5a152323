// Eight-point method: two square marks diagonally off the vehicle corners on the
// camera's side, their eight corners given in the camera picture.
#include <algorithm>
#include <iostream>

#include <opencv2/calib3d.hpp>

#include "calib/calib_internal.h"
#include "calib/feature_calib.h"

namespace {

void ISV_LogPoints(const char* pcTitle, int s32View, const std::vector<cv::Point2f>& vecPoints)
{
    std::cout << pcTitle << s32View << std::endl;
    for (const cv::Point2f& p : vecPoints)
        std::cout << "{" << p.x << "," << p.y << "}, ";
    std::cout << std::endl;
}

// Both views share the first mark's ground points; view 1 pairs them with the
// second mark's corners, mirrored.
void ISV_EightPointViews(const cv::Point3f w[8], const float af32Points[8][2],
                         std::vector<std::vector<cv::Point3f>>* pvecObject,
                         std::vector<std::vector<cv::Point2f>>* pvecImage)
{
    cv::Point2f p[8];
    for (int i = 0; i < 8; ++i)
        p[i] = cv::Point2f(af32Points[i][0], af32Points[i][1]);
    // Each view holds six points, and w[3] and w[4] are in neither. In the second view w[0], w[1],
    // w[2] meet p[3], p[2], p[1], and w[7], w[6], w[5] meet p[4], p[5], p[6]. The order here must
    // match the two image lists, as points are paired by position.
    const std::vector<cv::Point3f> vecGround = {w[0], w[1], w[2], w[7], w[6], w[5]};
    *pvecObject = {vecGround, vecGround};
    *pvecImage = {{p[0], p[1], p[2], p[7], p[6], p[5]}, {p[3], p[2], p[1], p[4], p[5], p[6]}};
}

} // namespace

// Builds the ground points and the two mirrored views and returns the fisheye solve's status. It
// checks neither the vehicle size nor the resulting camera; ISV_CaliByU8P does both around its
// call.
int32_t ISV_SolveEightPoints(int s32Ch, const int as32VehicleSize[2], int32_t s32MarkSize,
                                 const float af32Points[8][2], cv::Size stImageSize, SV_CAMERA_PARAM_S* pstCamera)
{
    cv::Point3f w[8];
    ISV_U8PGroundPoints(s32Ch, as32VehicleSize, s32MarkSize, w);
    std::vector<std::vector<cv::Point3f>> vecObject;
    std::vector<std::vector<cv::Point2f>> vecImage;
    ISV_EightPointViews(w, af32Points, &vecObject, &vecImage);
    return InnerSV_FisheyeSolve(vecObject, vecImage, stImageSize, false, pstCamera);
}

// Takes the positions from ISV_U8PGroundXY in double and narrows them to float only at the end. z
// is 0 because the marks lie in the ground plane.
void ISV_U8PGroundPoints(int s32Ch, const int as32VehicleSize[2], int32_t s32PatternSize,
                             cv::Point3f astGround[8])
{
    double aXY[8][2];
    ISV_U8PGroundXY(s32Ch, as32VehicleSize, s32PatternSize, aXY);
    for (int i = 0; i < 8; ++i)
        astGround[i] =
            cv::Point3f(static_cast<float>(aXY[i][0]), static_cast<float>(aXY[i][1]), 0.f);
}

// Solves a start camera from the eight points, checks its placement, refines it with features if
// there are some, and checks the reprojection last. *pstCamera is written only when all of this
// passes, so a failed call leaves the caller's record as it was. pstParam is needed only for the
// pose solve; pstQuality and pstFit may be null.
int32_t ISV_CaliByU8P(const InnerSV_SvmParamClass* pstParam, const SV_CALI_JOB_S* pstJob,
                      const int as32VehicleSize[2], SV_CAMERA_PARAM_S* pstCamera,
                      SV_CALI_QUALITY_S* pstQuality, const SV_FEATURES_S* pstFeatures,
                      SV_FEATURE_FIT_S* pstFit)
{
    // Without a vehicle size there is no unit to solve in.
    if (as32VehicleSize[0] <= 0 || as32VehicleSize[1] <= 0) {
        std::cout << "ISV_CaliByU8P:vehicle size " << as32VehicleSize[0] << "x"
                  << as32VehicleSize[1] << " not usable" << std::endl;
        return SV_CALI_STATUS_SOLVE_FAILED;
    }
    const SV_CALI_U8P_PATERN_S& stU8P = pstJob->unPatern.stU8P;
    cv::Point3f w[8];
    ISV_U8PGroundPoints(pstJob->stImage.s32Ch, as32VehicleSize, stU8P.s32PatternSize, w);
    cv::Point2f p[8];
    for (int i = 0; i < 8; ++i)
        p[i] = cv::Point2f(stU8P.stf32ImagePoints[i][0], stU8P.stf32ImagePoints[i][1]);

    std::vector<std::vector<cv::Point3f>> vecObject;
    std::vector<std::vector<cv::Point2f>> vecImage;
    // These views serve only the log below; ISV_SolveEightPoints builds its own from the same
    // points.
    ISV_EightPointViews(w, stU8P.stf32ImagePoints, &vecObject, &vecImage);
    for (int v = 0; v < 2; ++v) {
        ISV_LogPoints("image point:", v, vecImage[v]);
        std::vector<cv::Point2f> vecGround2D;
        for (const cv::Point3f& g : vecObject[v])
            vecGround2D.emplace_back(g.x, g.y);
        ISV_LogPoints("word point:", v, vecGround2D);
    }

    // Works on a local record so that a camera rejected further down never reaches pstCamera.
    SV_CAMERA_PARAM_S stSolved = {};
    const cv::Size stImageSize(pstJob->stImage.s32Width, pstJob->stImage.s32Height);
    // Stays at failure unless one of the solves below runs, so a missing camera record or an
    // unknown solve method ends in the rejection below.
    int32_t s32Status = SV_CALI_STATUS_SOLVE_FAILED;
    if (pstJob->s32Solve == SV_CALI_SOLVE_FULL) {
        s32Status = ISV_SolveEightPoints(pstJob->stImage.s32Ch, as32VehicleSize, stU8P.s32PatternSize,
                                             stU8P.stf32ImagePoints, stImageSize, &stSolved);
    } else if (pstJob->s32Solve == SV_CALI_SOLVE_POSE) {
        // The lens is the camera record's, scaled to this picture by the caller.
        const int s32Ch = pstJob->stImage.s32Ch;
        // The channel indexes CameraParam, so its range is tested before the record's address is
        // taken.
        if (pstParam != nullptr && pstParam->bInitialized && s32Ch >= 0 &&
            s32Ch < SV_CAMERA_NUM)
            s32Status = ISV_SolvePose(w, stU8P.stf32ImagePoints, &pstParam->CameraParam[s32Ch],
                                          stImageSize, &stSolved);
        else
            std::cout << "ISV_CaliByU8P:no camera record to take the lens from" << std::endl;
    } else {
        std::cout << "ISV_CaliByU8P:solve method " << pstJob->s32Solve << " unknown"
                  << std::endl;
    }
    std::cout << "stCameraParam:" << std::endl;
    std::cout << "R:" << stSolved.Rotate[0] << ";" << stSolved.Rotate[1] << ";"
              << stSolved.Rotate[2] << std::flush;
    SV_CALI_QUALITY_S stQuality;
    // Without a caller's record the figures go to a local one. The checks below need them either
    // way, as the worst reprojection decides acceptance.
    SV_CALI_QUALITY_S& stQ = pstQuality != nullptr ? *pstQuality : stQuality;
    ISV_ResetQuality(pstJob->stImage.s32Ch, pstJob->s32Solve, as32VehicleSize,
                         stU8P.s32PatternSize, &stQ);
    // Without a solution there is no camera to measure, so only the reject reason is set.
    if (s32Status != SV_CALI_STATUS_OK) {
        stQ.s32Reject = SV_CALI_REJECT_NO_SOLUTION;
        return s32Status;
    }
    // A fit is not yet a camera of this vehicle: points in mirrored order, or
    // from the wrong end of the lines, fit cameras no vehicle carries. Such a
    // camera is not refined with features; its record still gets its figures.
    stQ.s32Reject = SV_CheckCameraPlacement(pstJob->stImage.s32Ch, &stSolved);
    // The status returned here is the same as for a failed solve; only s32Reject tells the caller
    // that a camera was found but in an impossible place.
    if (stQ.s32Reject != SV_CALI_REJECT_NONE) {
        ISV_MeasureQuality(&stSolved, pstJob->stImage.s32Ch, as32VehicleSize,
                               stU8P.stf32ImagePoints, &stQ);
        std::cout << std::endl
                  << "ISV_CaliByU8P:camera solved where no vehicle has it (reason "
                  << stQ.s32Reject << "), camera not accepted" << std::flush;
        return SV_CALI_STATUS_SOLVE_FAILED;
    }

    // With features the eight points' camera is only the start.
    if (pstFeatures != nullptr && !pstFeatures->vecPoints.empty()) {
        ISV_FEATURE_JOB_S stFeatureJob;
        stFeatureJob.s32Ch = pstJob->stImage.s32Ch;
        stFeatureJob.ps32VehicleSize = as32VehicleSize;
        stFeatureJob.pstFeatures = pstFeatures;
        // A job that took its lens from the camera record asks the feature stage for the pose only
        // as well.
        stFeatureJob.bPoseOnly = pstJob->s32Solve == SV_CALI_SOLVE_POSE;
        // All eight points join the features as extra pairs, each ground point with its own pixel
        // and without the mirrored pairing of the views.
        for (int i = 0; i < 8; ++i) {
            stFeatureJob.vecExtraGround.emplace_back(w[i].x, w[i].y, 0.0);
            stFeatureJob.vecExtraPixel.emplace_back(p[i].x, p[i].y);
        }
        SV_FEATURE_FIT_S stFit;
        // Reset before the attempt, because the fit is copied to pstFit even when the grey
        // conversion or the refinement fails. Without features pstFit is not touched at all.
        ISV_ResetFit(pstJob->stImage.s32Ch, &stFit);
        cv::Mat stGray;
        // The grey picture must exist before the feature stage runs, hence the order of the two
        // calls. If either fails, nothing is returned here: stSolved goes on to the reprojection
        // check below.
        if (InnerSV_ImageToGray(pstJob, &stGray) &&
            ISV_CalibrateWithFeatures(stGray, stFeatureJob, &stSolved, &stFit))
            std::cout << std::endl
                      << "ISV_CaliByU8P:refined with " << stFit.s32Used << " features ("
                      << stFit.s32Dropped << " dropped, k1..k" << stFit.s32FreeDistortion
                      << " solved), check median " << stFit.f64CheckMedianPx << " px" << std::flush;
        if (pstFit != nullptr)
            *pstFit = stFit;
    }

    // The solve's own check: the true corners seen through the solved camera must
    // land where the points were placed.
    ISV_MeasureQuality(&stSolved, pstJob->stImage.s32Ch, as32VehicleSize,
                           stU8P.stf32ImagePoints, &stQ);
    // Written as a negated "<=" so that a NaN error is rejected too: every comparison with NaN is
    // false, and a plain ">" would let it pass.
    if (!(stQ.f64WorstPx <= SV_CALI_MAX_REPROJ_PX)) {
        stQ.s32Reject = SV_CALI_REJECT_REPROJECTION;
        std::cout << std::endl
                  << "ISV_CaliByU8P:point " << stQ.s32WorstPoint + 1 << " reprojects "
                  << stQ.f64WorstPx << " px off, camera not accepted" << std::flush;
        return SV_CALI_STATUS_SOLVE_FAILED;
    }
    *pstCamera = stSolved;
    // Every other status has returned above, so this is SV_CALI_STATUS_OK.
    return s32Status;
}
