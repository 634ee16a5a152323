// session_balance.cpp - the capture session's photometric balance: estimated
// after Calibrate and after every change of a camera's values, applied to the
// views through the image store, kept in the result folder as balance<T>.yml.
#include "capture_session.h"
#include "camera_names.h"


#include <limits>

#include <opencv2/core/persistence.hpp>

namespace {

SV_BALANCE_S toBalance(const double gains[CaptureSession::kCameras][3])
{
    SV_BALANCE_S balance;
    for (int channel = 0; channel < CaptureSession::kCameras; ++channel) {
        for (int k = 0; k < 3; ++k) {
            balance.af64Gain[channel][k] = gains[channel][k];
        }
    }
    return balance;
}

} // namespace

void CaptureSession::setBalanceEnabled(bool on)
{
    balanceOn = on;
    applyBalance();
}

void CaptureSession::appliedGains(double gains[kCameras][3]) const
{
    for (int channel = 0; channel < kCameras; ++channel) {
        for (int k = 0; k < 3; ++k) {
            gains[channel][k] = balanceOn ? balanceState.gains[channel][k] : 1.0;
        }
    }
}

void CaptureSession::applyBalance()
{
    double gains[kCameras][3];
    appliedGains(gains);
    const SV_BALANCE_S balance = toBalance(gains);
    // A copy that cannot be made leaves the views unbalanced, as the library says.
    SV_SetCameraBalance(ctx, &balance);
}

void CaptureSession::dropBalance()
{
    balanceState = BalanceState();
    applyBalance();
}

// The cameras as they are and their pictures as decoded; false without a
// parameter object.
bool CaptureSession::balanceInputs(SV_CAMERA_PARAM_S cameras[kCameras], const cv::Mat* pictures[kCameras],
                                   int vehicleCm[2]) const
{
    for (int channel = 0; channel < kCameras; ++channel) {
        if (SV_GetCameraParam(ctx, &channel, &cameras[channel]) != 0) {
            return false;
        }
        pictures[channel] = SV_GetCameraImage(ctx, channel);
    }
    // The records are solved for the engine's vehicle size, whole centimetres.
    vehicleCm[0] = toEngineCm(vehicle[0]);
    vehicleCm[1] = toEngineCm(vehicle[1]);
    return true;
}

void CaptureSession::estimateBalance()
{
    SV_CAMERA_PARAM_S cameras[kCameras];
    const cv::Mat* pictures[kCameras];
    int vehicleCm[2];
    if (!balanceInputs(cameras, pictures, vehicleCm)) {
        dropBalance();
        return;
    }
    SV_BALANCE_S balance;
    balanceState.estimated = SV_EstimateBalance(cameras, pictures, vehicleCm, SV_BALANCE_SQUARE_CM,
                                                &balance) == SV_SUCCESS;
    for (int channel = 0; channel < kCameras; ++channel) {
        for (int k = 0; k < 3; ++k) {
            balanceState.gains[channel][k] = balance.af64Gain[channel][k];
        }
    }
    applyBalance();
}

void CaptureSession::overlapDeltaE(double before[4], double after[4]) const
{
    for (int corner = 0; corner < 4; ++corner) {
        before[corner] = after[corner] = std::numeric_limits<double>::quiet_NaN();
    }
    SV_CAMERA_PARAM_S cameras[kCameras];
    const cv::Mat* pictures[kCameras];
    int vehicleCm[2];
    if (!balanceInputs(cameras, pictures, vehicleCm)) {
        return;
    }
    double gains[kCameras][3];
    appliedGains(gains);
    const SV_BALANCE_S applied = toBalance(gains);
    SV_OverlapDeltaE(cameras, pictures, vehicleCm, SV_BALANCE_SQUARE_CM, nullptr, before);
    SV_OverlapDeltaE(cameras, pictures, vehicleCm, SV_BALANCE_SQUARE_CM, &applied, after);
}

QByteArray CaptureSession::balanceFileText() const
{
    double gains[kCameras][3];
    appliedGains(gains);
    cv::FileStorage file(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
    for (int channel = 0; channel < kCameras; ++channel) {
        file << kCameraName[channel].id << std::vector<double>(gains[channel], gains[channel] + 3);
    }
    return QByteArray::fromStdString(file.releaseAndGetString());
}
