// report.h - the record of one calibration and its two written forms: the JSON
// report the command line prints and saves, and the text report saved beside
// the parameter file. Qt Core only.
#ifndef SV_WORKFLOW_REPORT_H
#define SV_WORKFLOW_REPORT_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cmath>

// Every length of a report (vehicle, mark, ground errors, seams) is in the
// report's unit; pixel figures are camera pixels. NaN stands for "no figure".
struct CameraReport {
    QString camera;          // left|right|front|back
    QString status;          // accepted|rejected|skipped
    QString method;          // full|pose
    double rmsPx = 0.0;      // reprojection of the eight points
    double worstPx = 0.0;
    int worstPoint = 0;      // 1..8, 0 none
    double worstGroundError = 0.0;
    QString reason;          // why a camera was rejected or skipped; empty otherwise
    bool adjusted = false;   // its values were changed after the calibration (Adjust, a lens)
    // The ground features' part; without a features file (or for a camera not
    // solved) hasFeatures is false and the figures are written as null.
    bool hasFeatures = false;
    int featuresUsed = 0;
    int featuresDropped = 0;
    QList<int> droppedFeatures; // 1-based rows of the features file
    int distortionTerms = 0;    // k1..kn solved from the features; 0: the lens was kept
    double checkMedianPx = 0.0; // cross-validated: each feature and point predicted by a fit without it
    double checkWorstPx = 0.0;
    QString checkWorst;         // "feature 17" or "Point_3"; empty when none
};

struct CalibrationReport {
    QString capture;
    QString resultFolder;    // empty = none written
    double vehicle[2] = {0.0, 0.0}; // width, length
    double mark = 0.0;
    QString unit;            // cm|in
    CameraReport cameras[4]; // channel order left, right, front, back
    // front-left, front-right, rear-left, rear-right: of the values the
    // cameras hold, which are the calibration's unless a camera was adjusted
    double seams[4] = {0.0, 0.0, 0.0, 0.0};
    QStringList warnings;    // what makes an accepted calibration doubtful, one line each
    // The photometric balance: whether it is on and was estimated, per camera
    // (channel order) the gains the views apply, B, G, R (1.0 when off), and
    // per corner (as seams) the Delta E 1976 between the two cameras' mean
    // colours of the ground outside it, before and after the gains.
    bool balanceOn = false;
    bool balanceEstimated = false;
    double balance[4][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    double overlapDeltaEBefore[4] = {NAN, NAN, NAN, NAN};
    double overlapDeltaEAfter[4] = {NAN, NAN, NAN, NAN};
    bool withFeatures = false; // a features file took part
};

// {"capture", "result_folder" (null when none), "vehicle": [W, L], "mark", "unit",
//  "cameras": [{"camera", "status", "method", "rms_px", "worst_px", "worst_point",
//  "worst_ground_error", "reason", "adjusted", "features_used",
//  "features_dropped", "distortion_terms", "check_median_px", "check_worst_px", "check_worst"}], "seams": {"front_left", "front_right",
//  "rear_left", "rear_right"}, "warnings": [lines], "balance": {"left": [gB, gG, gR], "right",
//  "front", "back"}, "overlap_delta_e": {"before": {corners as seams}, "after": {...}}}; NaN and
//  worst point 0 are written as null.
QByteArray reportToJson(const CalibrationReport& report);

// The human-readable report: one line per camera, the cameras adjusted after
// the calibration, the seam misalignments and the balance.
QString reportToText(const CalibrationReport& report);

#endif // SV_WORKFLOW_REPORT_H
