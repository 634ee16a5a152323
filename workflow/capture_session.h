// capture_session.h - one capture being calibrated, without any widget: the
// folder's classification, the chosen files, unit and sizes, the placed points,
// Calibrate, the Default values, the unsaved flag and Save. The window and the
// command line each own one session and only show or drive it.
//
// Each session owns its own library context (parameter object, image store,
// view images): two sessions in one process share nothing. A session rebuilds
// its context's object and store from its own files at every open, so nothing
// of an earlier capture survives into the next one.
#ifndef CAPTURE_SESSION_H
#define CAPTURE_SESSION_H

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "report.h"
#include "sv_api.h"

class CaptureSession {
public:
    static constexpr int kCameras = 4; // channel order: left, right, front, back
    static constexpr int kPoints = 8;
    static constexpr double kInchPerCm = 0.3937008;
    // Sizes the tool assumes when the parameter file gives none, centimetres.
    static constexpr double kDefaultVehicleWidthCm = 280.0;
    static constexpr double kDefaultVehicleLengthCm = 660.0;
    static constexpr double kDefaultMarkCm = 120.0;
    // Two cameras that place the same mark corner this far apart on the ground
    // disagree: each fits its own eight points, but a mark or vehicle size, a
    // lens or a point is wrong. Good captures stay near 0.1 cm; a mark size 8 %
    // off gives 2-7 cm. The calibration is still accepted, with a warning.
    static constexpr double kSeamWarningCm = 2.0;

    enum Unit { Metric = 0, Imperial = 1 };
    enum ParamSource {
        ParamLoaded,  // the chosen file was read
        ParamMissing, // no file (or the "empty.xml" fallback is absent): built-in defaults
        ParamRefused  // the file exists but was refused: built-in defaults, see paramReason()
    };
    enum Method { MethodFull = 0, MethodPose = 1 };
    enum OpenResult { Opened = 0, LackOfPictures, NoSuchCapture, ParamObjectFailed };
    enum CameraState { CameraUsable, CameraLacking, CameraBad };

    // The import rules applied to one folder: regular files directly inside,
    // the first of "_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg", ".xml" that a name
    // contains decides; each list sorted. Pictures are indexed by channel.
    struct FolderScan {
        QString folder;
        QStringList pictures[kCameras];
        QStringList parameterFiles;
        // back, left and right pictures present (the front may lack)
        bool valid() const;
        // The cameras among those three without a picture, channel order.
        QList<int> lacking() const;
    };
    static FolderScan scanFolder(const QString& folder);
    static QString fileName(const QString& path);

    struct CameraResult {
        bool sent = false;    // handed to the engine (false: unchecked or no picture)
        int status = 0;       // SV_CALI_STATUS_*, 0 when not sent
        Method method = MethodFull;
        bool hasQuality = false;
        double rmsPx = 0.0;
        double worstPx = 0.0;
        int worstPoint = 0;       // 1..8, 0 none
        double worstGround = 0.0; // centimetres
        int reject = 0;           // SV_CALI_REJECT_*: why a solved camera was not accepted
        // With a features file: what became of the features in this camera
        // (sent to the engine with features; fit.vecObs holds every feature
        // predicted in its picture, indices into the file's rows).
        bool hasFit = false;
        SV_FEATURE_FIT_S fit;
    };
    struct CalibrationResult {
        CameraResult cameras[kCameras];
        double vehicleCm[2] = {0.0, 0.0}; // what the engine got
        double markCm = 0.0;
        // seam misalignment per vehicle corner FL, FR, RL, RR, centimetres; NaN = none
        double seamsCm[4] = {0.0, 0.0, 0.0, 0.0};
        bool allAccepted = false;
        // Why an accepted calibration is doubtful (seams apart), in the session's unit.
        QStringList warnings;
        QString text;  // the report box's text
        QString cause; // why cameras were not accepted and what to check; empty when all were
        double points[kCameras][kPoints][2] = {}; // the points solved, camera pixels
    };

    struct SaveResult {
        QString folder;         // the result folder, in place and complete; "" when none was kept
        QString stamp;          // T of its names, yyyyMMddhhmmss
        QStringList notWritten; // what could not be written ("the copy of a_l.jpg"); then no
                                // folder is kept. Empty = all written.
        QString why;            // the first failure's cause, one line
    };

    CaptureSession();
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // ----- opening -----
    // Opens the capture folder: with a capture name its exact files NAME_l.jpg ...
    // (and NAME.xml when present), else the last file of each sorted list. A
    // refused open (no back, left or right picture, no such capture) changes
    // nothing at all.
    OpenResult open(const QString& folder, Unit unit, const QString& captureName = QString());
    bool isOpen() const { return opened; }
    const FolderScan& scan() const { return current; }
    QString folder() const { return current.folder; }

    // Exact paths of the chosen files ("" when a camera has none).
    QString picturePath(int channel) const;
    QString parameterPath() const { return chosenParam; }
    // Chooses another picture (must be one of the scanned ones): reloads the
    // pictures and clears that camera's points.
    bool selectPicture(int channel, const QString& path);
    // Reads the chosen pictures again (after they changed on disk).
    void reloadPictures();
    // Chooses another parameter file (one of the scanned ones): reloads the
    // parameter object; calibration results held only in memory are gone.
    bool selectParameterFile(const QString& path);

    ParamSource paramSource() const { return source; }
    QString paramReason() const { return reason; } // one line, for a refused file
    // One line per picture whose size differs from its camera's ImageSize.
    QStringList sizeNotices() const { return sizeNoticeLines; }
    // Why the chosen picture of a camera could not be taken ("cut off: the file
    // ends before the end of its picture"); "" when it was, or none is chosen.
    QString pictureProblem(int channel) const;

    // The chosen picture of a camera as decoded; null when it has none.
    const cv::Mat* picture(int channel) const;

    // ----- views -----
    // Redraws the stitched view and the single-camera view of viewChannel from
    // the cameras' current values, with the grid of gridCm centimetres when grid.
    void updateViews(int viewChannel, bool grid, int gridCm);
    // The views of the last updateViews (null before the first).
    const cv::Mat* stitchedView() const;
    const cv::Mat* singleView() const;
    // The library context behind the session, for callers that check what it
    // holds (tests, tools). The session is its only writer.
    SV_CONTEXT_S* libraryContext() const { return ctx; }

    // ----- cameras taking part -----
    void setCameraEnabled(int channel, bool enabled);
    bool cameraEnabled(int channel) const;
    // Lacking: unchecked or no picture chosen; bad: its picture could not be read.
    CameraState cameraState(int channel) const;
    bool cameraUsable(int channel) const { return cameraState(channel) == CameraUsable; }

    // ----- unit and sizes (in the session's unit) -----
    Unit unit() const { return currentUnit; }
    double vehicleWidth() const { return vehicle[0]; }
    double vehicleLength() const { return vehicle[1]; }
    double markSize() const { return mark; }
    void setVehicleSize(double width, double length);
    void setMarkSize(double size);
    // A size of the session's unit in whole centimetres, as the engine takes it:
    // imperial values rounded, metric ones truncated.
    int toEngineCm(double value) const;
    // Centimetres in the session's unit.
    double fromCm(double cm) const;
    // The vehicle size for the stitched picture too: the parameter object takes
    // it in whole centimetres at once. False (and no change) without one.
    bool applyVehicleSize(double width, double length);

    // ----- points, camera pixels -----
    void setPoint(int channel, int point, double x, double y, bool snapped = false);
    void clearPoint(int channel, int point);
    void clearCamera(int channel);
    bool pointPlaced(int channel, int point) const;
    bool pointSnapped(int channel, int point) const;
    double pointX(int channel, int point) const;
    double pointY(int channel, int point) const;
    // "Left_Camera: Point_1, Point_5", one line per usable camera with a
    // missing point; empty when every usable camera is complete.
    QString missingPointsText() const;
    // Replaces every camera's points with a points file's (a camera or point
    // the file leaves out becomes unplaced). A file that cannot be read
    // changes nothing; *error names it in one line.
    bool loadPoints(const QString& path, QString* error);
    // Writes the placed points as a points file, whole or not at all.
    bool writePoints(const QString& path, QString* error) const;

    // ----- corner snapping and automatic detection (the session's sizes) -----
    // Places the point at the mark corner of its role nearest the click, or at
    // the click itself when no such corner is within reach. True when snapped.
    bool snapPoint(int channel, int point, double x, double y);
    // Places the points of every usable camera that detection finds, from the
    // camera's current parameters; the others keep what they had. Returns the
    // points not found, one line per camera: "Left_Camera: Point_1, Point_5".
    QStringList detect();

    // ----- lens and solve method -----
    // A camera's lens (K and fisheye distortion) is known when it came from a
    // lens file (loadLens) or when the parameter file gives it a non-zero
    // Distortion. What keeps it known: a lens belongs to the camera records it
    // was written into. Opening a capture or choosing another parameter file
    // replaces every record, so lenses loaded from files are dropped then and
    // only the new file's Distortion counts (a new capture may be another
    // vehicle with other cameras). Save writes K and Distortion into the result's
    // parameter file, so reopening a saved result keeps its lenses known, except
    // an exactly distortion-free lens, which reads back as unknown.
    bool lensKnown(int channel) const { return valid(channel) && lens[channel]; }
    Method method(int channel) const;
    // The pose-only method needs a known lens; false (and no change) otherwise.
    bool setMethod(int channel, Method method);

    // Reads lens files as calibration tools write them (YAML or XML with
    // camera_matrix or K, dist_coeffs or D, optionally resolution). `path` is a
    // folder holding front, back, left and right lens files (.yaml, .yml or
    // .xml; those present are read), or one file: for `channel`, or with
    // channel -1 for the camera its name gives (front.yaml ...). Each lens's K is
    // scaled to its camera's picture when the file's resolution differs; K and
    // Distortion go into the camera's record (its pose stays), the lens becomes
    // known, the camera's method pose-only and its Default intrinsics the lens's.
    // All or nothing: on any bad file *error is one line naming it and nothing
    // changes. *notices gets one line per lens and a summary line.
    bool loadLens(const QString& path, int channel, QStringList* notices, QString* error);
    // The lens file of a camera in a folder ("" when there is none); *error
    // is set when the folder holds more than one (front.yaml and front.xml).
    static QString lensFileIn(const QString& folder, int channel, QString* error = nullptr);

    // ----- ground features -----
    // Reads a features file (corners on the ground in the vehicle frame, see
    // SV_ReadFeaturesFile): Calibrate refines every camera with the features it
    // finds and checks it with them, Detect starts from them. All or nothing: a
    // bad file is refused with *error one line naming it, and the features held
    // before stay. Opening another capture drops them (another vehicle, another
    // cloth or place on it).
    bool loadFeatures(const QString& path, QString* error);
    void clearFeatures();
    bool hasFeatures() const { return !features.vecPoints.empty(); }
    int featureCount() const { return static_cast<int>(features.vecPoints.size()); }
    QString featuresPath() const { return featuresFile; }
    // The features the last calibration found in a camera's picture, camera
    // pixels; used ones and those dropped as wrong.
    struct FoundFeature {
        double x = 0.0, y = 0.0;
        bool used = false;
        int row = 0; // 1-based row of the features file
    };
    std::vector<FoundFeature> foundFeatures(int channel) const;

    // ----- calibrate -----
    // Null: SV_CalibrateCameras. Tests set it to see the requests and choose the statuses.
    std::function<int(const std::vector<SV_CALI_INPUT_S>&, const int*,
                      std::vector<SV_CALI_STATUS_S>*)>
        engine;
    // Solves every usable camera (all its points must be placed; see
    // missingPointsText). A camera is accepted when the engine accepts it and,
    // with a parameter file loaded, it was not solved where that file has the
    // camera across from it (left and right, or front and back, points swapped);
    // one not accepted keeps its previous values. False when nothing was sent.
    bool calibrate(CalibrationResult* result);
    bool calibrated() const { return hasResult; }
    const CalibrationResult& lastResult() const { return result; }
    // The last calibration as a report record, lengths in the session's unit;
    // resultFolder is left empty. A camera changed since (Adjust, a lens) is
    // marked adjusted, and the seams and warnings are those of the values the
    // cameras hold now, which Save writes. A camera not accepted has its
    // reason in words.
    CalibrationReport report() const;
    // The capture's name: its left picture's name without "_l.jpg".
    QString captureName() const;

    // ----- camera values (the Adjust page) -----
    // Values in button-id order: rotation x, y, z, translation x, y, z, fx, fy, u, v.
    bool cameraValues(int channel, double values[10]) const;
    // Writes them into the camera; a camera with a known lens, or whose lens the
    // last calibration solved from features, keeps its distortion, the others get
    // zero distortion. Sets the unsaved flag.
    bool setCameraValues(int channel, const double values[10]);
    // The last calibrated value of this capture, or the loaded file's.
    double defaultValue(int channel, int id) const;

    // ----- photometric balance (session_balance.cpp) -----
    // Each camera meters its own exposure and white balance. After every
    // calibration and every change of a camera's values the session estimates,
    // per camera and colour channel, the gains (B, G, R multipliers) that give
    // the ground outside each vehicle corner one colour in both of its cameras
    // (SV_EstimateBalance on squares of SV_BALANCE_SQUARE_CM centimetres). With
    // the balance on (the default) the stitched and single-camera views show
    // the pictures times these gains; the pictures themselves stay as decoded.
    struct BalanceState {
        bool estimated = false; // from at least one corner
        double gains[kCameras][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    };
    void setBalanceEnabled(bool on);
    bool balanceEnabled() const { return balanceOn; }
    const BalanceState& balance() const { return balanceState; }
    // What the views apply: the estimate's gains when on, 1.0 when off.
    void appliedGains(double gains[kCameras][3]) const;
    // Per corner (FL, FR, RL, RR) the Delta E 1976 between its two cameras'
    // mean colours of the ground outside it, as decoded and with the applied
    // gains; NaN where a camera sees none of it.
    void overlapDeltaE(double before[4], double after[4]) const;
    // The text of balance<T>.yml: OpenCV YAML, per camera (left, right, front,
    // back) the applied gains [gB, gG, gR].
    QByteArray balanceFileText() const;

    // ----- unsaved flag -----
    bool unsaved() const { return dirty; }
    void markUnsaved() { dirty = true; }
    // Declares the results saved (save() does so itself).
    void markSaved() { dirty = false; }

    // ----- save -----
    // Null: the local time. Tests set it to fix the folder's time stamp.
    std::function<QDateTime()> clock;
    // Writes the result folder parent/import<T> (import<T>_2, _3 ... when taken,
    // also by another process at the same moment; an existing folder is never
    // written into): the parameter file caliresult<T>.xml, copies of the chosen
    // pictures, the stitched picture import<T>.jpg when withStitched, the report
    // report<T>.txt and .json after a calibration, the placed points
    // <capture>_points.yml and the balance the views apply, balance<T>.yml.
    // Complete or absent: it is built under a hidden name
    // and put in place when every file was written, flushed to the disk and (the
    // parameter file) read back. Clears the unsaved flag only then.
    SaveResult save(const QString& parent, bool withStitched);

private:
    static bool valid(int channel) { return channel >= 0 && channel < kCameras; }
    SV_CONTEXT_S* ctx; // owned
    // Why a camera was not accepted, in words.
    static QString rejectionText(int channel, const CameraResult& camera);
    bool loadParameters(const QString& path);
    void loadPictures();
    void afterParameterLoad();
    void checkPictureSizes();
    void snapshotDefaults();
    // Seams of the last calibration's accepted cameras with the values they
    // hold now, centimetres (NaN where there is none).
    void currentSeams(double seamsCm[4]) const;
    QStringList seamWarnings(const double seamsCm[4]) const;
    QString seamLine(const double seamsCm[4]) const;
    // The likely cause of the cameras not accepted in a run, and what to check.
    QString failureCause(const CalibrationResult& run) const;
    // One line per camera whose features check is poor or found none.
    QStringList featureWarnings(const CalibrationResult& run) const;
    // The report box's lens check lines.
    QString featureLines(const CalibrationResult& run) const;
    void reportFeatures(const CameraResult& r, CameraReport* camera) const;

    bool opened = false;
    FolderScan current;
    QString chosenPicture[kCameras];
    QString chosenParam;
    ParamSource source = ParamMissing;
    QString reason;
    QStringList sizeNoticeLines;

    bool enabled[kCameras] = {false, false, false, false};
    Unit currentUnit = Metric;
    double vehicle[2] = {kDefaultVehicleWidthCm, kDefaultVehicleLengthCm};
    double mark = kDefaultMarkCm;

    double pts[kCameras][kPoints][2] = {};
    bool placed[kCameras][kPoints] = {};
    bool snapped[kCameras][kPoints] = {};

    bool lens[kCameras] = {false, false, false, false};
    // The known lens as it was given (K for the camera's picture size): a pose-only
    // solve starts from it even after a full solve or Adjust changed the record.
    double lensK[kCameras][9] = {};
    double lensD[kCameras][4] = {};
    int lensSize[kCameras][2] = {}; // the picture size lensK is for
    Method methods[kCameras] = {MethodFull, MethodFull, MethodFull, MethodFull};

    // The balance: estimated anew when the cameras' values change after a
    // calibration, dropped with the capture or pictures it was made from.
    void estimateBalance();
    void dropBalance();
    bool balanceInputs(SV_CAMERA_PARAM_S cameras[kCameras], const cv::Mat* pictures[kCameras],
                       int vehicleCm[2]) const;
    void applyBalance();
    bool balanceOn = true;
    BalanceState balanceState;

    double defaults[kCameras][10] = {};
    bool adjusted[kCameras] = {false, false, false, false}; // changed since the last calibration
    bool hasResult = false;
    CalibrationResult result;
    bool dirty = false;

    SV_FEATURES_S features; // centimetres
    QString featuresFile;
};

#endif // CAPTURE_SESSION_H
