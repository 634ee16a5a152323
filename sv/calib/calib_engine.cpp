// Calibration engine entry: one job per camera with a picture, the per-camera
// dispatch to the pattern methods, and storing accepted results.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "calib/calib_internal.h"
#include "context/context_internal.h"
#include "sv_internal.h"

namespace {

// Stitching layout that follows a new vehicle size.
void ISV_UpdateLayout(InnerSV_SvmParamClass* pstParam, const int as32VehicleSize[2])
{
    // Sizes are whole numbers in the order width, length, and each half below is cut down by the
    // cast, not rounded.
    ISV_AssertInitialized(pstParam);
    const int32_t s32W = as32VehicleSize[0], s32L = as32VehicleSize[1];
    pstParam->VehicleSize[0] = s32W;
    pstParam->VehicleSize[1] = s32L;
    // Half the longer side, capped at 400, sets the front and back regions. A vehicle of 200 by
    // 480 gives c = 240 and d = 480; one 1000 long gives 500, which the cap turns into c = 400 and
    // d = 800.
    int32_t c = static_cast<int32_t>((s32W > s32L ? s32W : s32L) * 0.5);
    int32_t d = 2 * c;
    if (c > 399) {
        c = 400;
        d = 800;
    }
    pstParam->DiplayRegion[SV_ENUM_CAMERA_FRONT] = c;
    pstParam->DiplayRegion[SV_ENUM_CAMERA_BACK] = c;
    // The side regions follow from the length plus both end regions, so c and d must be final
    // here. For 200 by 480: (480 + 480) * 0.88889 = 853.3, less 200 is 653.3, and half of that is
    // cut to 326. The absolute value keeps the region from going negative for a very wide vehicle.
    const int32_t a =
        std::abs(static_cast<int32_t>(((static_cast<double>(s32L) + d) * 0.88889 - s32W) * 0.5));
    pstParam->DiplayRegion[SV_ENUM_CAMERA_LEFT] = a;
    pstParam->DiplayRegion[SV_ENUM_CAMERA_RIGHT] = a;
    for (int i = 0; i < 4; ++i) {
        pstParam->OverlayAngle[i] = 0.52f;
        pstParam->OutTrigle[i].Py = i < 2 ? 0.25f : 0.75f;
        pstParam->OutTrigle[i].Lenth = static_cast<int32_t>(s32W * 0.5);
        pstParam->OutTrigle[i].Visable = 1;
    }
}

} // namespace

// Callers reset a record before a solve, so a job that never reaches the fit still hands back
// defined values: NaN for a figure not measured, -1 for no index.
void ISV_ResetFit(int s32Ch, SV_FEATURE_FIT_S* pstFit)
{
    pstFit->s32Ch = s32Ch;
    pstFit->s32Used = pstFit->s32Dropped = pstFit->s32FreeDistortion = 0;
    pstFit->f64CheckMedianPx = pstFit->f64CheckWorstPx = std::nan("");
    pstFit->s32CheckWorst = -1;
    pstFit->s32CheckWorstPoint = -1;
    for (double& e : pstFit->af64PointCheckPx)
        e = std::nan("");
    // The list is emptied as well, so a reused record cannot carry observations of an earlier
    // camera.
    pstFit->vecObs.clear();
}

// Turns one job and its status into a result record; the camera is read only when the status is
// OK, so a rejected solve may leave anything in it.
void InnerSV_FillCaliResult(const SV_CALI_JOB_S* pstJob, const SV_CAMERA_PARAM_S* pstCamera,
                            int32_t s32Status, SV_CALI_RESULT_S* pstResult)
{
    // The caller passes an uninitialised local, so the wipe is what defines the fields that an
    // early return leaves alone.
    std::memset(pstResult, 0, sizeof(*pstResult));
    pstResult->s32Method = SV_CALI_METHOD_NONE;
    pstResult->s32Status = s32Status;
    pstResult->s32Ch = pstJob->stImage.s32Ch;
    if (s32Status != SV_CALI_STATUS_OK)
        return;
    pstResult->stCameraParam = *pstCamera;
    pstResult->s32Method = pstJob->s32Method;
    // The job's method decides which pattern member is meaningful. InnerSV_CalibrateJobs reaches
    // OK only through the chessboard or the eight-point branch, so the else branch stands for
    // eight points there.
    if (pstJob->s32Method == SV_CALI_METHOD_CHESSBOARD)
        pstResult->unPatern.stChessboard = pstJob->unPatern.stChessboard;
    else
        pstResult->unPatern.stU8P = pstJob->unPatern.stU8P;
}

// Handles the jobs one after the other without storing anything in pstParam. Each output list
// grows by one entry per job whatever the outcome, which lets SV_CalibrateCameras match entries by
// index.
void InnerSV_CalibrateJobs(const InnerSV_SvmParamClass* pstParam,
                           const std::vector<SV_CALI_JOB_S>& vecJobs, const int as32VehicleSize[2],
                           std::vector<SV_CALI_RESULT_S>* pvecResults,
                           std::vector<SV_CALI_QUALITY_S>* pvecQuality,
                           const SV_FEATURES_S* pstFeatures,
                           std::vector<SV_FEATURE_FIT_S>* pvecFits)
{
    for (const SV_CALI_JOB_S& stJob : vecJobs) {
        SV_CALI_QUALITY_S stQuality;
        // Must run before the solve: it sets the true corners that ISV_MeasureQuality later
        // compares with. Only the eight-point pattern has a mark size here; other methods pass 0.
        ISV_ResetQuality(stJob.stImage.s32Ch, stJob.s32Solve, as32VehicleSize,
                             stJob.s32Method == SV_CALI_METHOD_U8P
                                 ? stJob.unPatern.stU8P.s32PatternSize
                                 : 0,
                             &stQuality);
        SV_CAMERA_PARAM_S stCamera;
        std::memset(&stCamera, 0, sizeof(stCamera));
        // A job that enters neither branch below keeps this status.
        int32_t s32Status = SV_CALI_STATUS_IDLE;
        // A picture without pixels or size is never worked on.
        const bool bHasImage = stJob.stImage.pData != nullptr && stJob.stImage.s32Width > 0 &&
                               stJob.stImage.s32Height > 0;
        SV_FEATURE_FIT_S stFit;
        ISV_ResetFit(stJob.stImage.s32Ch, &stFit);
        // The chessboard search needs pixels, while the eight points are already given, so that
        // branch asks only for a positive picture size. The size is still needed there for the
        // camera model.
        if (stJob.s32Method == SV_CALI_METHOD_CHESSBOARD && bHasImage)
            s32Status = ISV_CaliByChessboard(&stJob, as32VehicleSize, &stCamera);
        else if (stJob.s32Method == SV_CALI_METHOD_U8P && stJob.stImage.s32Width > 0 &&
                 stJob.stImage.s32Height > 0)
            s32Status = ISV_CaliByU8P(pstParam, &stJob, as32VehicleSize, &stCamera, &stQuality,
                                      pstFeatures, &stFit);
        SV_CALI_RESULT_S stResult;
        InnerSV_FillCaliResult(&stJob, &stCamera, s32Status, &stResult);
        pvecResults->push_back(stResult);
        // Set after the solve, so the quality record and the result agree whichever branch ran.
        stQuality.s32Status = s32Status;
        if (pvecQuality != nullptr)
            pvecQuality->push_back(stQuality);
        if (pvecFits != nullptr)
            pvecFits->push_back(stFit);
    }
}

// Works in three passes: build a job for each input that has a picture, run the jobs, then copy
// outcomes back to the input's position and store accepted cameras in the context's parameters.
int SV_CalibrateCameras(SV_CONTEXT_S* pstCtx, const std::vector<SV_CALI_INPUT_S>& vecInputs,
                        const int as32VehicleSize[2], std::vector<SV_CALI_STATUS_S>* pvecStatus,
                        std::vector<SV_CALI_QUALITY_S>* pvecQuality,
                        const SV_FEATURES_S* pstFeatures, std::vector<SV_FEATURE_FIT_S>* pvecFits)
{
    std::vector<SV_CALI_STATUS_S> vecLocal;
    // The status list is needed internally even if the caller does not want it, so a local one
    // takes its place.
    std::vector<SV_CALI_STATUS_S>& vecStatus = pvecStatus != nullptr ? *pvecStatus : vecLocal;
    vecStatus.clear();
    if (pvecQuality != nullptr)
        pvecQuality->clear();
    if (pvecFits != nullptr)
        pvecFits->clear();
    const bool bSizeUsable =
        as32VehicleSize != nullptr && as32VehicleSize[0] > 0 && as32VehicleSize[1] > 0;
    // Gives ISV_ResetQuality a readable size when the caller's is null or not positive.
    const int as32NoSize[2] = {0, 0};

    std::vector<SV_CALI_JOB_S> vecJobs;
    // Skipped inputs make job numbers differ from input numbers. With three inputs and no picture
    // for input 1, jobs 0 and 1 map to entries 0 and 2.
    std::vector<size_t> vecJobRequest; // status entry of each job
    for (size_t i = 0; i < vecInputs.size(); ++i) {
        const SV_CALI_INPUT_S& stIn = vecInputs[i];
        // Pushed before any input can be skipped, so entry i of the status, quality and fit lists
        // always belongs to input i.
        vecStatus.push_back({SV_CALI_STATUS_IDLE, stIn.s32Ch});
        if (pvecQuality != nullptr) {
            SV_CALI_QUALITY_S stQuality;
            ISV_ResetQuality(stIn.s32Ch, stIn.s32Solve,
                                 bSizeUsable ? as32VehicleSize : as32NoSize,
                                 stIn.s32Method == SV_CALI_METHOD_U8P
                                     ? stIn.unPatern.stU8P.s32PatternSize
                                     : 0,
                                 &stQuality);
            pvecQuality->push_back(stQuality);
        }
        if (pvecFits != nullptr) {
            SV_FEATURE_FIT_S stFit;
            ISV_ResetFit(stIn.s32Ch, &stFit);
            pvecFits->push_back(stFit);
        }
        const cv::Mat* pstImage = SV_GetCameraImage(pstCtx, stIn.s32Ch);
        // A skipped input keeps its IDLE status and its reset records. It also counts against the
        // overall return value.
        if (stIn.s32Ch < 0 || pstImage == nullptr || as32VehicleSize == nullptr)
            continue;
        SV_CALI_JOB_S stJob;
        std::memset(&stJob, 0, sizeof(stJob));
        // The job borrows the picture's pixels without copying them, so the context's image has to
        // stay in place until InnerSV_CalibrateJobs returns.
        stJob.stImage.pData = pstImage->data;
        stJob.stImage.s32Format = SV_IMAGE_FORMAT_BGR888;
        stJob.stImage.s32Width = pstImage->cols;
        stJob.stImage.s32Height = pstImage->rows;
        stJob.stImage.s32Ch = stIn.s32Ch;
        stJob.s32Method = stIn.s32Method;
        stJob.s32Solve = stIn.s32Solve;
        if (stIn.s32Method == SV_CALI_METHOD_CHESSBOARD)
            stJob.unPatern.stChessboard = stIn.unPatern.stChessboard;
        else
            stJob.unPatern.stU8P = stIn.unPatern.stU8P;
        vecJobs.push_back(stJob);
        vecJobRequest.push_back(i);
    }

    std::vector<SV_CALI_RESULT_S> vecResults;
    std::vector<SV_CALI_QUALITY_S> vecJobQuality;
    std::vector<SV_FEATURE_FIT_S> vecJobFits;
    InnerSV_SvmParamClass* pstParam = pstCtx->pstParam;
    // Local quality and fit lists are always passed, so both hold an entry for every j below even
    // if the caller wants neither. An empty feature set is handed on as null, the same as none.
    InnerSV_CalibrateJobs(pstParam, vecJobs, as32VehicleSize, &vecResults, &vecJobQuality,
                          pstFeatures != nullptr && !pstFeatures->vecPoints.empty() ? pstFeatures
                                                                                    : nullptr,
                          &vecJobFits);

    size_t u32Succeeded = 0;
    for (size_t j = 0; j < vecResults.size(); ++j) {
        const SV_CALI_RESULT_S& stResult = vecResults[j];
        SV_CALI_STATUS_S& stEntry = vecStatus[vecJobRequest[j]];
        // Without a parameter object there is nowhere to store a camera, so even a solved job
        // reports NO_PARAM. Nothing is counted as succeeded, which also keeps the null pointer
        // away from ISV_UpdateLayout.
        if (pstParam == nullptr) {
            stEntry.s32Status = SV_CALI_STATUS_NO_PARAM;
            if (pvecQuality != nullptr) {
                (*pvecQuality)[vecJobRequest[j]] = vecJobQuality[j];
                (*pvecQuality)[vecJobRequest[j]].s32Status = SV_CALI_STATUS_NO_PARAM;
            }
            continue;
        }
        stEntry.s32Status = stResult.s32Status;
        if (pvecQuality != nullptr) {
            (*pvecQuality)[vecJobRequest[j]] = vecJobQuality[j];
        }
        if (pvecFits != nullptr)
            (*pvecFits)[vecJobRequest[j]] = vecJobFits[j];
        if (stResult.s32Status == SV_CALI_STATUS_OK) {
            // Both checks stand before the write because the channel is used directly as an index
            // into CameraParam.
            ISV_AssertInitialized(pstParam);
            ISV_AssertChannel(stResult.s32Ch);
            // Only accepted results replace a stored camera; a failed channel keeps its earlier
            // one. If a channel is listed twice and both solve, the later input wins.
            pstParam->CameraParam[stResult.s32Ch] = stResult.stCameraParam;
            ++u32Succeeded;
        }
    }
    // The layout changes only along with at least one stored camera. The size pointer is not null
    // here, since a null one prevents every job.
    if (u32Succeeded > 0)
        ISV_UpdateLayout(pstParam, as32VehicleSize);
    // Success means every input was solved. With 3 of 4 solved the three cameras stay stored and
    // the call still returns SV_FAILURE; an empty input list gives 0 == 0 and so SV_SUCCESS.
    return u32Succeeded == vecInputs.size() ? SV_SUCCESS : SV_FAILURE;
}

// Same call on the default context.
int SV_CalibrateCameras(const std::vector<SV_CALI_INPUT_S>& vecInputs, const int as32VehicleSize[2],
                        std::vector<SV_CALI_STATUS_S>* pvecStatus,
                        std::vector<SV_CALI_QUALITY_S>* pvecQuality,
                        const SV_FEATURES_S* pstFeatures, std::vector<SV_FEATURE_FIT_S>* pvecFits)
{
    return SV_CalibrateCameras(SV_DefaultContext(), vecInputs, as32VehicleSize, pvecStatus,
                               pvecQuality, pstFeatures, pvecFits);
}
