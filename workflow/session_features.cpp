// session_features.cpp - the capture session's ground features: the features
// file, what the calibration found of it in each camera, and the lens check
// that the report box, the reports and the warnings give.
#include "capture_session.h"
#include "camera_names.h"

#include <QFileInfo>

#include <cmath>
#include <string>

namespace {

// "feature 17" (a row of the features file) or "Point_3", whichever checked worst.
QString worstCheckName(const SV_FEATURE_FIT_S& fit)
{
    // Indexes count from 0 and names from 1, so index 16 gives "feature 17". A negative index
    // means no feature was worst, and the points are looked at next.
    if (fit.s32CheckWorst >= 0) {
        return QStringLiteral("feature %1").arg(fit.s32CheckWorst + 1);
    }
    if (fit.s32CheckWorstPoint >= 0) {
        return QStringLiteral("Point_%1").arg(fit.s32CheckWorstPoint + 1);
    }
    // With neither index set the name is empty, and featureLines then leaves out the brackets.
    return QString();
}

bool checkPoor(const SV_FEATURE_FIT_S& fit)
{
    // Written as "not within the limit" so that a NaN counts as poor; a plain "greater than" would
    // let it pass. A value equal to the limit is still good.
    return !(fit.f64CheckMedianPx <= SV_FEATURE_CHECK_MEDIAN_PX) ||
           !(fit.f64CheckWorstPx <= SV_FEATURE_CHECK_WORST_PX);
}

} // namespace

bool CaptureSession::loadFeatures(const QString& path, QString* error)
{
    // Read into a local first, so a file that fails leaves the features and file name already
    // loaded as they were.
    SV_FEATURES_S read;
    std::string why;
    if (SV_ReadFeaturesFile(QFile::encodeName(path).constData(), &read, &why) != 0) {
        if (error != nullptr) {
            *error = QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), QString::fromStdString(why));
        }
        return false;
    }
    features = std::move(read);
    featuresFile = path;
    return true;
}

void CaptureSession::clearFeatures()
{
    // Only the loaded features go; a result already calculated keeps its fits, so foundFeatures
    // can still return them.
    features.vecPoints.clear();
    featuresFile.clear();
}

std::vector<CaptureSession::FoundFeature> CaptureSession::foundFeatures(int channel) const
{
    std::vector<FoundFeature> found;
    // An invalid channel, no result or a camera without a fit all give an empty list, not an
    // error. The channel is checked first because it indexes the cameras.
    if (!valid(channel) || !hasResult || !result.cameras[channel].hasFit) {
        return found;
    }
    for (const SV_FEATURE_OBS_S& obs : result.cameras[channel].fit.vecObs) {
        // An observation without a finite position cannot be placed in the picture, whatever its
        // state says.
        if (obs.s32State == SV_FEATURE_NOT_FOUND || !std::isfinite(obs.af64Found[0]) ||
            !std::isfinite(obs.af64Found[1])) {
            continue;
        }
        FoundFeature f;
        f.x = obs.af64Found[0];
        f.y = obs.af64Found[1];
        // False marks a feature that was found but is not in the used state, such as a dropped
        // one.
        f.used = obs.s32State == SV_FEATURE_USED;
        f.row = obs.s32Index + 1;
        found.push_back(f);
    }
    return found;
}

// Works on the run passed in, not on the session's stored result. Each camera gives at most one
// warning, because the case with no feature used is tested before the limits.
QStringList CaptureSession::featureWarnings(const CalibrationResult& run) const
{
    QStringList warnings;
    for (int channel = 0; channel < kCameras; ++channel) {
        const CameraResult& camera = run.cameras[channel];
        // Unlike featureLines, this also skips a camera whose calibration did not succeed.
        if (!camera.sent || !camera.hasFit || camera.status != SV_CALI_STATUS_OK) {
            continue;
        }
        const SV_FEATURE_FIT_S& fit = camera.fit;
        if (fit.s32Used == 0) {
            warnings << QStringLiteral("%1: none of the features was found in its picture; its lens "
                                       "is the eight points' and unchecked: check that the features "
                                       "file describes this cloth and vehicle")
                            .arg(kCameraName[channel].pointLine);
        } else if (checkPoor(fit)) {
            // Each arg() fills the lowest marker left, in all its places, so one call serves both
            // %4 and the calls must keep the order of the numbers. Measured values get two
            // decimals, while the limits drop trailing zeros: 0.5 prints as "0.5", not "0.50".
            warnings << QStringLiteral("%1: the lens check is poor (median %2 px, worst %3 px at %4; "
                                       "at most %5 and %6 px expected): check %4, the features "
                                       "file and the points")
                            .arg(kCameraName[channel].pointLine)
                            .arg(fit.f64CheckMedianPx, 0, 'f', 2)
                            .arg(fit.f64CheckWorstPx, 0, 'f', 2)
                            .arg(worstCheckName(fit))
                            .arg(SV_FEATURE_CHECK_MEDIAN_PX, 0, 'g', 3)
                            .arg(SV_FEATURE_CHECK_WORST_PX, 0, 'g', 3);
        }
    }
    return warnings;
}

QString CaptureSession::featureLines(const CalibrationResult& run) const
{
    // One line per camera that was sent and has a fit, each ended by a newline, such as "median
    // 0.42 px, worst 1.30 px (feature 17), 24 features, 2 dropped" after the title. The text is
    // empty when no camera qualifies.
    QString lines;
    for (int channel = 0; channel < kCameras; ++channel) {
        const CameraResult& camera = run.cameras[channel];
        if (!camera.sent || !camera.hasFit) {
            continue;
        }
        const SV_FEATURE_FIT_S& fit = camera.fit;
        QString line = QStringLiteral("%1 lens check: ").arg(kCameraName[channel].title);
        if (fit.s32Used == 0) {
            line += QStringLiteral("no feature found");
        } else {
            line += QStringLiteral("median %1 px, worst %2 px")
                        .arg(fit.f64CheckMedianPx, 0, 'f', 2)
                        .arg(fit.f64CheckWorstPx, 0, 'f', 2);
            const QString worst = worstCheckName(fit);
            if (!worst.isEmpty()) {
                line += QStringLiteral(" (%1)").arg(worst);
            }
            line += QStringLiteral(", %1 features").arg(fit.s32Used);
            // The dropped count appears only when there is one, so a line without it means none
            // were dropped.
            if (fit.s32Dropped > 0) {
                line += QStringLiteral(", %1 dropped").arg(fit.s32Dropped);
            }
        }
        lines += line + "\n";
    }
    return lines;
}

void CaptureSession::reportFeatures(const CameraResult& r, CameraReport* camera) const
{
    // When this is false the other feature fields are left untouched, so a reader must look at
    // hasFeatures before using them.
    camera->hasFeatures = hasResult && r.sent && r.hasFit;
    if (!camera->hasFeatures) {
        return;
    }
    const SV_FEATURE_FIT_S& fit = r.fit;
    camera->featuresUsed = fit.s32Used;
    camera->featuresDropped = fit.s32Dropped;
    camera->distortionTerms = fit.s32FreeDistortion;
    camera->checkMedianPx = fit.f64CheckMedianPx;
    camera->checkWorstPx = fit.f64CheckWorstPx;
    camera->checkWorst = worstCheckName(fit);
    // Emptied first because the loop appends; a report filled twice would otherwise list its rows
    // twice.
    camera->droppedFeatures.clear();
    for (const SV_FEATURE_OBS_S& obs : fit.vecObs) {
        if (obs.s32State == SV_FEATURE_DROPPED) {
            // Rows count from 1, as in worstCheckName and foundFeatures, so the same feature has
            // the same number everywhere.
            camera->droppedFeatures << obs.s32Index + 1;
        }
    }
}
