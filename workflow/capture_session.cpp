// capture_session.cpp - the workflow of one capture, shared by the window and
// the command line.
#include "capture_session.h"
#include "camera_names.h"
#include "points_file.h"
#include "result_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <opencv2/imgcodecs.hpp>

namespace {

// Pattern of each list, in the order the import rules test them; index = list.
struct Pattern {
    // Tested with contains(), so the suffix may stand anywhere in the name, not just at its end,
    // and letter case counts: "a_F.JPG" matches nothing.
    const char* suffix;
    int channel; // -1: parameter file
};
// The first entry that matches takes the file, so order matters for a name holding two suffixes:
// "a_f.jpg.xml" goes to the front pictures and never reaches the ".xml" entry.
const Pattern kPatterns[5] = {{"_f.jpg", SV_ENUM_CAMERA_FRONT},
                              {"_b.jpg", SV_ENUM_CAMERA_BACK},
                              {"_l.jpg", SV_ENUM_CAMERA_LEFT},
                              {"_r.jpg", SV_ENUM_CAMERA_RIGHT},
                              {".xml", -1}};

// Each text ends in exactly one newline. calibrate() relies on that: it cuts the last character
// off to put figures or a reason on the same line, so a text without the newline would lose a
// letter.
QString statusText(int status)
{
    switch (status) {
    case SV_CALI_STATUS_NOT_FOUND:
        return "No chessboard found!\n";
    case SV_CALI_STATUS_SOLVE_FAILED:
        return "Calculate error\n";
    case 3:
        return "Finished,but calibrate failed!\n";
    case SV_CALI_STATUS_OK:
        return "Finished!\n";
    default:
        return "\n";
    }
}

// Fixes the order of the ten values: 0-2 rotation, 3-5 translation, then K[0], K[4], K[2] and K[5]
// of the row-major 3x3 matrix, that is both focal lengths and then the centre. setCameraValues()
// unpacks the same order and loadLens() takes ids 6 to 9 as the lens part, so a change here has to
// be made in all three.
void valuesOf(const SV_CAMERA_PARAM_S& param, double values[10])
{
    const double v[10] = {param.Rotate[0],    param.Rotate[1],    param.Rotate[2],
                          param.Translate[0], param.Translate[1], param.Translate[2],
                          param.K[0],         param.K[4],         param.K[2],
                          param.K[5]};
    for (int id = 0; id < 10; ++id) {
        values[id] = v[id];
    }
}

// Value comparison (not bytes): -0.0 written by printf reads back as 0.0.
bool sameCamera(const SV_CAMERA_PARAM_S& a, const SV_CAMERA_PARAM_S& b)
{
    for (int i = 0; i < 9; ++i) {
        // A NaN differs from everything, itself included, so a record holding one never compares
        // equal and the saved file is reported as not matching.
        if (a.K[i] != b.K[i]) {
            return false;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (a.Distortion[i] != b.Distortion[i]) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (a.Rotate[i] != b.Rotate[i] || a.Translate[i] != b.Translate[i]) {
            return false;
        }
    }
    return a.ImageSize[0] == b.ImageSize[0] && a.ImageSize[1] == b.ImageSize[1];
}

// The file just written holds the parameter object as it is now: read it into
// a separate object (the session's own stays untouched) and compare values. A
// full disk or a cut-off file fails here even when every write call returned.
bool parameterFileMatches(SV_CONTEXT_S* ctx, const QString& path)
{
    const InnerSV_SvmParamClass* live = SV_GetSvmParamObject(ctx);
    if (live == nullptr) {
        return false;
    }
    auto readBack = std::make_unique<InnerSV_SvmParamClass>();
    // The flag is false here and true in afterParameterLoad(), which goes on to use the pattern
    // records. This check compares camera records and the vehicle size alone.
    if (readBack->InnerSV_s32ReadFromXml(path.toUtf8().constData(), false) != SV_SUCCESS) {
        return false;
    }
    for (int slot = 0; slot < SV_CAMERA_SLOT_NUM; ++slot) {
        if (!sameCamera(readBack->CameraParam[slot], live->CameraParam[slot])) {
            return false;
        }
    }
    return readBack->VehicleSize[0] == live->VehicleSize[0] &&
           readBack->VehicleSize[1] == live->VehicleSize[1];
}

} // namespace

// Decides in two steps. The status settles the cases where no solve took place or none was needed;
// what is left, a failed solve, is explained by the reject code. The channel indexes the name
// tables without a check, so the caller must pass a valid one. An accepted camera gives an empty
// text.
QString CaptureSession::rejectionText(int channel, const CameraResult& camera)
{
    // Indexed by channel in the order left, right, front, back; each entry is the camera on the
    // opposite side, so entry 0 (left) holds right.
    static const int across[kCameras] = {SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_LEFT,
                                         SV_ENUM_CAMERA_BACK, SV_ENUM_CAMERA_FRONT};
    switch (camera.status) {
    case SV_CALI_STATUS_OK:
        return QString();
    case SV_CALI_STATUS_IDLE:
        return "not solved: the camera has no picture";
    case SV_CALI_STATUS_NOT_FOUND:
        return "the calibration pattern was not found in the picture";
    case SV_CALI_STATUS_NO_PARAM:
        return "no camera parameters to calibrate into";
    default:
        break;
    }
    switch (camera.reject) {
    case SV_CALI_REJECT_REPROJECTION:
        return QString("solve not accepted, worst point %1 at %2 px")
            .arg(camera.worstPoint)
            .arg(camera.worstPx, 0, 'f', 2);
    case SV_CALI_REJECT_BELOW_GROUND:
        return "the points fit only a camera below the ground: are they in mirrored order?";
    case SV_CALI_REJECT_WRONG_SIDE:
        return QString("the points fit only a camera that is not on the %1 side of the vehicle")
            .arg(kCameraName[channel].id);
    case SV_CALI_REJECT_LOOKS_INWARD:
        return "the points fit only a camera looking toward the vehicle: are they given from "
               "the wrong end of the lines?";
    case SV_CALI_REJECT_SWAPPED:
        // %1 stands twice and is the opposite camera, %2 is this one. For the left channel it
        // reads "...has the right camera: are the left and right points swapped?".
        return QString("the points fit where the parameter file has the %1 camera: are the %2 and "
                       "%1 points swapped?")
            .arg(kCameraName[across[channel]].id, kCameraName[channel].id);
    default:
        return "no camera fits these eight points";
    }
}

bool CaptureSession::FolderScan::valid() const
{
    return lacking().isEmpty();
}

QList<int> CaptureSession::FolderScan::lacking() const
{
    QList<int> channels;
    // The front camera is not in this list: a folder without a front picture is still valid, and
    // open() then leaves that camera without a path and switched off. The other three are
    // required.
    for (int channel : {SV_ENUM_CAMERA_LEFT, SV_ENUM_CAMERA_RIGHT, SV_ENUM_CAMERA_BACK}) {
        if (pictures[channel].isEmpty()) {
            channels << channel;
        }
    }
    return channels;
}

// Sorts the files of the folder into one list per camera and one for parameter files. Names that
// match no pattern are dropped. Nothing in the session changes; open() keeps the returned scan as
// `current` once the capture is accepted.
CaptureSession::FolderScan CaptureSession::scanFolder(const QString& folder)
{
    FolderScan scan;
    scan.folder = folder;
    // Only regular files directly inside; a vanished folder lists nothing.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files);
    for (const QFileInfo& entry : entries) {
        if (!entry.isFile()) {
            continue;
        }
        const QString name = entry.fileName();
        for (const Pattern& pattern : kPatterns) {
            if (name.contains(QLatin1String(pattern.suffix), Qt::CaseSensitive)) {
                QStringList& list =
                    pattern.channel < 0 ? scan.parameterFiles : scan.pictures[pattern.channel];
                // Paths are built by joining the folder text as given and the name. open(),
                // selectPicture() and selectParameterFile() look paths up by exact text, so a path
                // spelled another way, such as with a doubled slash, is not found.
                list.append(folder + "/" + name);
                // Leaving at the first match keeps a file from landing in two lists.
                break;
            }
        }
    }
    for (QStringList& list : scan.pictures) {
        // open() takes the last entry as its default choice, so the sort decides which picture is
        // used. It compares characters, not numbers: "a_10_l.jpg" comes before "a_9_l.jpg", and
        // the latter is chosen.
        list.sort(Qt::CaseSensitive);
    }
    scan.parameterFiles.sort(Qt::CaseSensitive);
    return scan;
}

// Gives what follows the last slash, or the whole text when there is none. An empty path gives an
// empty name.
QString CaptureSession::fileName(const QString& path)
{
    return path.section('/', -1);
}

CaptureSession::CaptureSession() : ctx(SV_CreateContext())
{
    // The other methods pass ctx on without testing it, so a session must not exist without one.
    // The destructor does not run after a throw from here, and there is no context to destroy.
    if (ctx == nullptr)
        throw std::bad_alloc();
}

CaptureSession::~CaptureSession()
{
    SV_DestroyContext(ctx);
}

// Folds "no matrix" and "empty matrix" into null, so the caller has a single test for a camera
// without a decoded picture.
const cv::Mat* CaptureSession::picture(int channel) const
{
    const cv::Mat* decoded = SV_GetCameraImage(ctx, channel);
    return decoded == nullptr || decoded->empty() ? nullptr : decoded;
}

void CaptureSession::updateViews(int viewChannel, bool grid, int gridCm)
{
    SV_UpdateImage(ctx, viewChannel, grid, gridCm);
}

const cv::Mat* CaptureSession::stitchedView() const
{
    return SV_GetResultViewImage(ctx);
}

const cv::Mat* CaptureSession::singleView() const
{
    return SV_GetSingleViewImage(ctx);
}

// Works in two halves. First it scans the folder, chooses the files and loads the parameters; each
// early return lies in this half, before the session's own choices, points and sizes are touched.
// Then it replaces all of them. The return value does not tell whether the parameter file was
// usable: that is left in `source` and `reason`.
CaptureSession::OpenResult CaptureSession::open(const QString& folder, Unit unit,
                                                const QString& captureName)
{
    const FolderScan scan = scanFolder(folder);
    if (!scan.valid()) {
        return LackOfPictures;
    }
    QString pictures[kCameras];
    QString param;
    if (captureName.isEmpty()) {
        for (int channel = 0; channel < kCameras; ++channel) {
            // Each camera takes the last name of its own list, without comparing the names between
            // cameras. With left pictures a and b but only a for the right, the left is b and the
            // right is a. A caller that wants one matching set passes captureName.
            pictures[channel] = scan.pictures[channel].isEmpty() ? QString()
                                                                 : scan.pictures[channel].last();
        }
        // without a parameter file, "empty.xml" of the working folder stands in
        param = scan.parameterFiles.isEmpty() ? QString("empty.xml") : scan.parameterFiles.last();
    } else {
        for (int channel = 0; channel < kCameras; ++channel) {
            const QString path = folder + "/" + captureName + kCameraName[channel].pictureSuffix;
            // The path is made from the name, then looked up in the scan, so a picture that is not
            // in the folder becomes an empty path here. For the front camera that is accepted; for
            // the other three the test below returns NoSuchCapture.
            pictures[channel] = scan.pictures[channel].contains(path) ? path : QString();
        }
        if (pictures[SV_ENUM_CAMERA_LEFT].isEmpty() || pictures[SV_ENUM_CAMERA_RIGHT].isEmpty() ||
            pictures[SV_ENUM_CAMERA_BACK].isEmpty()) {
            return NoSuchCapture;
        }
        const QString xml = folder + "/" + captureName + ".xml";
        param = scan.parameterFiles.contains(xml) ? xml : QString("empty.xml");
    }
    // Runs before the session changes because it is the last step that can fail. It also sets
    // `source`, which checkPictureSizes() and afterParameterLoad() read further down.
    if (!loadParameters(param)) {
        return ParamObjectFailed;
    }

    // From here on the new capture replaces the old one entirely.
    opened = true;
    current = scan;
    for (int channel = 0; channel < kCameras; ++channel) {
        chosenPicture[channel] = pictures[channel];
        // A camera starts switched on exactly when a picture was chosen for it.
        enabled[channel] = !pictures[channel].isEmpty();
    }
    chosenParam = param;
    // Has to be set before afterParameterLoad(), which converts the vehicle and mark sizes from
    // centimetres with fromCm() and so by this unit.
    currentUnit = unit;
    for (int channel = 0; channel < kCameras; ++channel) {
        clearCamera(channel);
    }
    clearFeatures();
    // result pictures of the previous capture must not be saved with this one
    SV_ReleaseViewImages(ctx);
    // Pictures come before afterParameterLoad(): loading them may rescale built-in camera records
    // to the picture size, and afterParameterLoad() then copies those records as known lenses and
    // default values. The other way round, the defaults would belong to the unscaled cameras.
    loadPictures();
    afterParameterLoad();
    dirty = false;
    return Opened;
}

// Returns false only when there is no parameter object to work with. A missing or refused file
// still counts as loaded: the session goes on with the built-in cameras, `source` tells which case
// it was and `reason` is filled only for a refused file. On false, `source` and `reason` keep
// their former values.
bool CaptureSession::loadParameters(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    std::string why;
    const int read = SV_LoadParamFromXmlEx(ctx, utf8.constData(), &why);
    if (read == SV_FAILURE) {
        return false; // no parameter object at all
    }
    if (read == SV_SUCCESS) {
        source = ParamLoaded;
        reason.clear();
    } else if (read == SV_ERR_XML_READ_OPEN) {
        source = ParamMissing;
        reason.clear();
    } else {
        // The library only fell back to its defaults: say which file and why.
        source = ParamRefused;
        reason = QString("%1 was refused (%2): built-in defaults in use")
                     .arg(fileName(path), QString::fromStdString(why));
    }
    return true;
}

// Brings the session in line with the parameter object just loaded: vehicle and mark size, known
// lenses, the method of each camera and the default values. It also discards the last result,
// whose figures were measured with the cameras that have been replaced. loadParameters() and
// checkPictureSizes() must have run before it.
void CaptureSession::afterParameterLoad()
{
    int size[2] = {0, 0};
    double widthCm = kDefaultVehicleWidthCm;
    double lengthCm = kDefaultVehicleLengthCm;
    // Both sides must be positive or neither is used, so a stored width is never paired with a
    // default length.
    if (SV_GetVehicleSize(ctx, size) == 0 && size[0] > 0 && size[1] > 0) {
        widthCm = size[0];
        lengthCm = size[1];
    }
    // The mark size is in the file only when it stores an eight-point pattern.
    double markCm = kDefaultMarkCm;
    if (source == ParamLoaded) {
        // The file is read a second time, into an object of its own, so that fetching the pattern
        // records leaves the context's object as it is. If this read fails, the default mark size
        // stays.
        auto patterns = std::make_unique<InnerSV_SvmParamClass>();
        if (patterns->InnerSV_s32ReadFromXml(chosenParam.toUtf8().constData(), true) ==
            SV_SUCCESS) {
            for (int slot = 0; slot < kCameras; ++slot) {
                if (patterns->CaiMethod[slot] == SV_CALI_METHOD_U8P &&
                    patterns->pstCaliPatern[slot] != nullptr) {
                    const auto* u8p =
                        static_cast<const SV_CALI_U8P_PATERN_S*>(patterns->pstCaliPatern[slot]);
                    // The first slot with a positive size decides, and later slots are not looked
                    // at. A size of zero or less is passed over as if the record were not there.
                    if (u8p->s32PatternSize > 0) {
                        markCm = u8p->s32PatternSize;
                        break;
                    }
                }
            }
        }
    }
    vehicle[0] = fromCm(widthCm);
    vehicle[1] = fromCm(lengthCm);
    mark = fromCm(markCm);

    for (int channel = 0; channel < kCameras; ++channel) {
        SV_CAMERA_PARAM_S param;
        bool known = false;
        if (SV_GetCameraParam(ctx, &channel, &param) == 0) {
            for (double d : param.Distortion) {
                // One non-zero distortion term is enough to count the lens as known: (-0.05, 0, 0,
                // 0) selects the pose-only method, while four zeros read as an ideal lens and
                // select the full solve.
                known = known || d != 0.0;
            }
        }
        lens[channel] = known;
        methods[channel] = known ? MethodPose : MethodFull;
        // For an unknown lens the kept copies retain whatever they held. That has no effect,
        // because calibrate() reads lensK, lensD and lensSize only for a camera whose lens flag is
        // set.
        if (known) {
            std::memcpy(lensK[channel], param.K, sizeof(lensK[channel]));
            std::memcpy(lensD[channel], param.Distortion, sizeof(lensD[channel]));
            lensSize[channel][0] = param.ImageSize[0];
            lensSize[channel][1] = param.ImageSize[1];
        }
    }
    snapshotDefaults();
    // The adjusted flags are not reset here. report() and currentSeams() consult them only
    // together with hasResult, and calibrate() clears them when there is a result again.
    hasResult = false;
    result = CalibrationResult();
    dropBalance();
}

void CaptureSession::loadPictures()
{
    // These arrays own the bytes whose pointers go into the call below, so they have to outlive
    // it. A camera without a chosen picture passes an empty string, not a null pointer.
    QByteArray paths[kCameras];
    for (int channel = 0; channel < kCameras; ++channel) {
        paths[channel] = chosenPicture[channel].toLocal8Bit();
    }
    SV_LoadCameraImages(
        ctx, paths[SV_ENUM_CAMERA_LEFT].constData(), paths[SV_ENUM_CAMERA_RIGHT].constData(),
        paths[SV_ENUM_CAMERA_FRONT].constData(), paths[SV_ENUM_CAMERA_BACK].constData());
    checkPictureSizes();
}

// Compares each picture with the size its camera record is made for. Built-in cameras are rescaled
// to the picture; a camera from a parameter file is left alone and a notice is added instead. The
// notices are rebuilt from nothing on each call, so one disappears once its sizes agree.
void CaptureSession::checkPictureSizes()
{
    sizeNoticeLines.clear();
    for (int channel = 0; channel < kCameras; ++channel) {
        int picture[2] = {0, 0};
        SV_CAMERA_PARAM_S param;
        if (SV_GetCameraImageSize(ctx, channel, picture) != 0 || picture[0] <= 0 ||
            picture[1] <= 0 || SV_GetCameraParam(ctx, &channel, &param) != 0) {
            continue;
        }
        if (picture[0] == param.ImageSize[0] && picture[1] == param.ImageSize[1]) {
            continue;
        }
        // For a record of 1280 x 720 and a picture of 1920 x 1080 both factors are 1.5, so a focal
        // length of 1000 becomes 1500. The record's size is set along with it, so the next call
        // finds equal sizes and does not scale a second time.
        if (source != ParamLoaded && param.ImageSize[0] > 0 && param.ImageSize[1] > 0) {
            // Built-in cameras have no size of their own: they take the picture's.
            const double sx = static_cast<double>(picture[0]) / param.ImageSize[0];
            const double sy = static_cast<double>(picture[1]) / param.ImageSize[1];
            // The first row of the matrix (K[0] to K[2]) is in horizontal pixels and scales with
            // the width, K[4] and K[5] scale with the height. Rotation, translation and distortion
            // stay as they are.
            param.K[0] *= sx;
            param.K[1] *= sx;
            param.K[2] *= sx;
            param.K[4] *= sy;
            param.K[5] *= sy;
            param.ImageSize[0] = picture[0];
            param.ImageSize[1] = picture[1];
            SV_SetCameraParam(ctx, &channel, &param);
            continue;
        }
        sizeNoticeLines << QString("%1 picture %2 is %3 x %4, but its camera in %5 is for %6 x %7")
                               .arg(kCameraName[channel].title)
                               .arg(fileName(chosenPicture[channel]))
                               .arg(picture[0])
                               .arg(picture[1])
                               .arg(fileName(chosenParam))
                               .arg(param.ImageSize[0])
                               .arg(param.ImageSize[1]);
    }
}

// Copies the current records as the values defaultValue() hands out. It runs after a parameter
// load and again after a calibration, so the defaults are first those of the loaded cameras and
// then the solved ones. A camera without a readable record gets zeros.
void CaptureSession::snapshotDefaults()
{
    for (int channel = 0; channel < kCameras; ++channel) {
        SV_CAMERA_PARAM_S param;
        if (SV_GetCameraParam(ctx, &channel, &param) != 0) {
            for (double& value : defaults[channel]) {
                value = 0.0;
            }
            continue;
        }
        valuesOf(param, defaults[channel]);
    }
}

QString CaptureSession::pictureProblem(int channel) const
{
    if (!opened || !valid(channel) || chosenPicture[channel].isEmpty()) {
        return QString();
    }
    return QString::fromUtf8(SV_GetCameraImageProblem(ctx, channel));
}

QString CaptureSession::picturePath(int channel) const
{
    return valid(channel) ? chosenPicture[channel] : QString();
}

// Accepts only a path the scan has listed for this very camera; any other leaves the session
// unchanged and returns false.
bool CaptureSession::selectPicture(int channel, const QString& path)
{
    if (!opened || !valid(channel) || !current.pictures[channel].contains(path)) {
        return false;
    }
    chosenPicture[channel] = path;
    // Loads all four pictures again, since the library call takes the four paths together.
    loadPictures();
    // The points are pixel positions in the picture that was just replaced. The other cameras keep
    // theirs.
    clearCamera(channel);
    if (hasResult) {
        estimateBalance();
    } else {
        dropBalance();
    }
    return true;
}

// Reads the same files again. Unlike selectPicture(), it keeps the points. The colour balance
// depends on the pictures, so it is estimated anew when there is a result and dropped otherwise.
void CaptureSession::reloadPictures()
{
    if (opened) {
        loadPictures();
        if (hasResult) {
            estimateBalance();
        } else {
            dropBalance();
        }
    }
}

bool CaptureSession::selectParameterFile(const QString& path)
{
    if (!opened || !current.parameterFiles.contains(path)) {
        return false;
    }
    if (!loadParameters(path)) {
        return false;
    }
    // Set before checkPictureSizes(), whose notices name this file. That call in turn comes before
    // afterParameterLoad(), for the same reason as in open(): built-in cameras have to be scaled
    // before their values are copied as defaults.
    chosenParam = path;
    checkPictureSizes();
    afterParameterLoad();
    // the results this replaces were saved or given up by the caller's question
    dirty = false;
    return true;
}

void CaptureSession::setCameraEnabled(int channel, bool on)
{
    if (!valid(channel)) {
        return;
    }
    enabled[channel] = on;
    // Asks for more than the switch: a camera turned on whose picture cannot be used has its
    // points cleared as well. Points cleared by switching a camera off do not come back when it is
    // switched on again.
    if (!cameraUsable(channel)) {
        clearCamera(channel);
    }
}

bool CaptureSession::cameraEnabled(int channel) const
{
    return valid(channel) && enabled[channel];
}

CaptureSession::CameraState CaptureSession::cameraState(int channel) const
{
    // Tested first, so a camera that is switched off or has no chosen picture is reported as
    // lacking, and CameraBad is left for a chosen picture that gave no usable image.
    if (!valid(channel) || !enabled[channel] || chosenPicture[channel].isEmpty()) {
        return CameraLacking;
    }
    // what counts is the picture in memory: the file may go after it was read
    int size[2] = {0, 0};
    if (!opened || SV_GetCameraImageSize(ctx, channel, size) != 0 || size[0] <= 0 || size[1] <= 0) {
        return CameraBad;
    }
    return CameraUsable;
}

void CaptureSession::setVehicleSize(double width, double length)
{
    vehicle[0] = width;
    vehicle[1] = length;
}

void CaptureSession::setMarkSize(double size)
{
    mark = size;
}

// Whole centimetres for the engine from a value in the session's unit. Inches are rounded: 72 in
// is 182.88 cm and gives 183, and a size that came from whole centimetres through fromCm() returns
// to the same number despite floating-point error. Centimetres are cut instead: 180.9 gives 180.
int CaptureSession::toEngineCm(double value) const
{
    if (currentUnit == Imperial) {
        return static_cast<int>(value / kInchPerCm + 0.5);
    }
    return static_cast<int>(value);
}

double CaptureSession::fromCm(double cm) const
{
    return currentUnit == Imperial ? cm * kInchPerCm : cm;
}

// Writes the size into the parameter object first and into the session only when that was
// accepted, so a refusal leaves the two in agreement. The session keeps the values as entered, not
// their whole-centimetre form. setVehicleSize() alone changes just the session.
bool CaptureSession::applyVehicleSize(double width, double length)
{
    int size[2] = {0, 0};
    if (SV_GetVehicleSize(ctx, size) != 0) {
        return false;
    }
    size[0] = toEngineCm(width);
    size[1] = toEngineCm(length);
    if (SV_SetVehicleSize(ctx, size) != 0) {
        return false;
    }
    setVehicleSize(width, length);
    return true;
}

// An invalid channel or point number is ignored without a sign to the caller. The coordinates are
// stored as given, with no test against the picture's size.
void CaptureSession::setPoint(int channel, int point, double x, double y, bool isSnapped)
{
    if (!valid(channel) || point < 0 || point >= kPoints) {
        return;
    }
    pts[channel][point][0] = x;
    pts[channel][point][1] = y;
    placed[channel][point] = true;
    snapped[channel][point] = isSnapped;
}

void CaptureSession::clearPoint(int channel, int point)
{
    if (!valid(channel) || point < 0 || point >= kPoints) {
        return;
    }
    // The coordinates are zeroed along with the flags, so no old position remains in the arrays
    // handed to the points file. Whether a point exists is told by `placed` alone, since (0, 0) is
    // also a pixel.
    pts[channel][point][0] = 0.0;
    pts[channel][point][1] = 0.0;
    placed[channel][point] = false;
    snapped[channel][point] = false;
}

void CaptureSession::clearCamera(int channel)
{
    for (int point = 0; point < kPoints; ++point) {
        clearPoint(channel, point);
    }
}

bool CaptureSession::loadPoints(const QString& path, QString* error)
{
    // Read into local arrays first, so a file that cannot be read leaves the present points
    // untouched.
    double read[kCameras][kPoints][2];
    bool readPlaced[kCameras][kPoints];
    if (!readPointsFile(path, read, readPlaced, error)) {
        return false;
    }
    for (int channel = 0; channel < kCameras; ++channel) {
        for (int point = 0; point < kPoints; ++point) {
            if (readPlaced[channel][point]) {
                setPoint(channel, point, read[channel][point][0], read[channel][point][1]);
            } else {
                // The file replaces the whole set: a point it does not hold is removed even if it
                // was placed before. The vehicle and mark sizes that writePoints() stores are not
                // taken over here.
                clearPoint(channel, point);
            }
        }
    }
    return true;
}

bool CaptureSession::writePoints(const QString& path, QString* error) const
{
    const int vehicleCm[2] = {toEngineCm(vehicle[0]), toEngineCm(vehicle[1])};
    return writePointsFile(path, pts, placed, vehicleCm, toEngineCm(mark), error);
}

bool CaptureSession::pointPlaced(int channel, int point) const
{
    // The range tests come first and guard the array access. pointSnapped(), pointX() and pointY()
    // go through this method and so inherit the check.
    return valid(channel) && point >= 0 && point < kPoints && placed[channel][point];
}

bool CaptureSession::pointSnapped(int channel, int point) const
{
    return pointPlaced(channel, point) && snapped[channel][point];
}

double CaptureSession::pointX(int channel, int point) const
{
    // A point that is not placed gives 0.0, which is also a real coordinate; ask pointPlaced() to
    // tell the two apart.
    return pointPlaced(channel, point) ? pts[channel][point][0] : 0.0;
}

double CaptureSession::pointY(int channel, int point) const
{
    return pointPlaced(channel, point) ? pts[channel][point][1] : 0.0;
}

// Places the point in either case: on the corner found near the click, or on the click itself when
// none was found. The return value, also stored as the point's snapped flag, tells which of the
// two happened.
bool CaptureSession::snapPoint(int channel, int point, double x, double y)
{
    if (!valid(channel) || point < 0 || point >= kPoints) {
        return false;
    }
    const cv::Mat* picture = SV_GetCameraImage(ctx, channel);
    SV_CAMERA_PARAM_S camera;
    const int vehicleCm[2] = {toEngineCm(vehicle[0]), toEngineCm(vehicle[1])};
    const double click[2] = {x, y};
    double corner[2] = {x, y};
    // The order of the tests matters: the picture must exist before it is dereferenced, and the
    // camera record has to be filled in before the search uses it.
    const bool found = picture != nullptr && !picture->empty() &&
                       SV_GetCameraParam(ctx, &channel, &camera) == 0 &&
                       SV_SnapU8PPoint(*picture, &camera, channel, vehicleCm, toEngineCm(mark),
                                       point, click, corner) == 0;
    setPoint(channel, point, found ? corner[0] : x, found ? corner[1] : y, found);
    return found;
}

// Searches the pattern in the picture of each usable camera and places what it finds. A point that
// is not found keeps the position it had, so points set by hand survive. The returned lines name
// the points missed by this search, for example "Left_Camera: Point_2, Point_5", even if they were
// placed earlier.
QStringList CaptureSession::detect()
{
    QStringList missing;
    const int vehicleCm[2] = {toEngineCm(vehicle[0]), toEngineCm(vehicle[1])};
    for (int channel = 0; channel < kCameras; ++channel) {
        if (!cameraUsable(channel)) {
            continue;
        }
        const cv::Mat* picture = SV_GetCameraImage(ctx, channel);
        SV_CAMERA_PARAM_S camera;
        double found[kPoints][2] = {};
        // Starts out all false, so a camera whose picture or record cannot be had reports every
        // point as missing.
        bool isFound[kPoints] = {};
        if (picture != nullptr && !picture->empty() &&
            SV_GetCameraParam(ctx, &channel, &camera) == 0) {
            SV_DetectU8PPoints(*picture, &camera, channel, vehicleCm, toEngineCm(mark), found,
                               isFound, hasFeatures() ? &features : nullptr);
        }
        QStringList lost;
        for (int point = 0; point < kPoints; ++point) {
            if (isFound[point]) {
                setPoint(channel, point, found[point][0], found[point][1], true);
            } else {
                lost << QStringLiteral("Point_%1").arg(point + 1);
            }
        }
        if (!lost.isEmpty()) {
            missing << QStringLiteral("%1: %2").arg(kCameraName[channel].pointLine,
                                                    lost.join(QStringLiteral(", ")));
        }
    }
    return missing;
}

// Goes by the placed flags, however the points were set, and leaves out cameras that are not
// usable. An empty text means each usable camera has its full set; calibrate() uses it as its
// entry condition.
QString CaptureSession::missingPointsText() const
{
    QString text;
    for (int channel = 0; channel < kCameras; ++channel) {
        if (!cameraUsable(channel)) {
            continue;
        }
        QStringList names;
        for (int point = 0; point < kPoints; ++point) {
            if (!placed[channel][point]) {
                names << QString("Point_%1").arg(point + 1);
            }
        }
        if (!names.isEmpty()) {
            text += QString("%1: %2\n").arg(kCameraName[channel].pointLine, names.join(", "));
        }
    }
    return text;
}

CaptureSession::Method CaptureSession::method(int channel) const
{
    return valid(channel) ? methods[channel] : MethodFull;
}

bool CaptureSession::setMethod(int channel, Method m)
{
    // The pose-only method needs a lens to hold fixed, so it is refused while none is known;
    // loading a parameter file with distortion or a lens file provides one.
    if (!valid(channel) || (m == MethodPose && !lens[channel])) {
        return false;
    }
    methods[channel] = m;
    return true;
}

namespace {

const char* const kLensSuffixes[3] = {".yaml", ".yml", ".xml"};

QString sizeText(int width, int height)
{
    return QStringLiteral("%1 x %2").arg(width).arg(height);
}

} // namespace

// An empty return has several meanings: no such camera, no file, or more than one file. Only the
// last fills `error`, and the text is not cleared on the other paths, so pass an empty string and
// test it, as loadLens() does.
QString CaptureSession::lensFileIn(const QString& folder, int channel, QString* error)
{
    if (!valid(channel)) {
        return QString();
    }
    QStringList found;
    for (const char* suffix : kLensSuffixes) {
        const QString path = QDir(folder).filePath(QLatin1String(kCameraName[channel].id) + suffix);
        // a link that leads nowhere is a lens file that cannot be read, not none
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            found << path;
        }
    }
    if (found.size() > 1) {
        if (error != nullptr) {
            *error = QStringLiteral("%1: holds %2 lens files for the %3 camera, one expected")
                         .arg(folder, found.join(QStringLiteral(" and ")), kCameraName[channel].title);
        }
        return QString();
    }
    return found.isEmpty() ? QString() : found.first();
}

// Takes one lens file or a folder of them. The first pass reads, scales and checks each lens in
// local records; the second writes them to the context and the session. An error in any file of
// the first pass therefore leaves all cameras as they were, including those whose files were fine.
bool CaptureSession::loadLens(const QString& path, int channel, QStringList* notices,
                              QString* error)
{
    auto fail = [&](const QString& text) {
        if (error != nullptr) {
            *error = text;
        }
        return false;
    };
    if (!opened) {
        return fail(QStringLiteral("%1: no capture is open").arg(path));
    }
    // Which file goes to which camera.
    QString files[kCameras];
    const QFileInfo info(path);
    if (info.isDir()) {
        bool any = false;
        for (int c = 0; c < kCameras; ++c) {
            QString why;
            files[c] = lensFileIn(path, c, &why);
            if (!why.isEmpty()) {
                // Two lens files for one camera stop the whole folder, even if the other cameras
                // are clear.
                return fail(why);
            }
            any = any || !files[c].isEmpty();
        }
        if (!any) {
            return fail(QStringLiteral("%1: no lens files (front, back, left or right with "
                                       ".yaml, .yml or .xml)")
                            .arg(path));
        }
    } else {
        int target = channel;
        // A channel given by the caller wins over the file's name. Without one, the name up to its
        // last dot must equal a camera id exactly: "left.yaml" is the left camera, "left.new.yaml"
        // has the base "left.new" and is refused.
        if (target < 0) {
            const QString base = info.completeBaseName();
            for (int c = 0; c < kCameras; ++c) {
                if (base == QLatin1String(kCameraName[c].id)) {
                    target = c;
                }
            }
            if (target < 0) {
                return fail(QStringLiteral("%1: the name does not say which camera the lens "
                                           "belongs to (front, back, left or right)")
                                .arg(path));
            }
        }
        if (!valid(target)) {
            return fail(QStringLiteral("%1: no such camera").arg(path));
        }
        files[target] = path;
    }

    // Read every file before any camera changes.
    SV_CAMERA_PARAM_S cameras[kCameras];
    QStringList lines;
    QStringList names;
    for (int c = 0; c < kCameras; ++c) {
        if (files[c].isEmpty()) {
            continue;
        }
        SV_LENS_S lensFile;
        std::string why;
        if (SV_ReadLensFile(QFile::encodeName(files[c]).constData(), &lensFile, &why) != 0) {
            return fail(QStringLiteral("%1: %2").arg(files[c], QString::fromStdString(why)));
        }
        // The record is fetched for its pose as well: only the matrix, distortion and size are
        // replaced below, so the camera stays where it was.
        if (SV_GetCameraParam(ctx, &c, &cameras[c]) != 0) {
            return fail(QStringLiteral("%1: the %2 camera has no record")
                            .arg(files[c], kCameraName[c].title));
        }
        // The camera's picture decides the size; without one its record's.
        int picture[2] = {0, 0};
        if (chosenPicture[c].isEmpty() || SV_GetCameraImageSize(ctx, c, picture) != 0 ||
            picture[0] <= 0 || picture[1] <= 0) {
            picture[0] = cameras[c].ImageSize[0];
            picture[1] = cameras[c].ImageSize[1];
        }
        if (picture[0] <= 0 || picture[1] <= 0) {
            return fail(QStringLiteral("%1: the %2 camera has no picture size")
                            .arg(files[c], kCameraName[c].title));
        }
        const int fileSize[2] = {lensFile.as32Resolution[0], lensFile.as32Resolution[1]};
        QString line = QStringLiteral("%1: lens of the %2 camera").arg(fileName(files[c]),
                                                                       kCameraName[c].title);
        if (fileSize[0] <= 0) {
            line += QStringLiteral(", no resolution given: taken as for its %1 picture")
                        .arg(sizeText(picture[0], picture[1]));
        } else if (fileSize[0] != picture[0] || fileSize[1] != picture[1]) {
            // From 1920 x 1080 to 1280 x 720 the cross products are equal (1920 * 720 = 1080 *
            // 1280 = 1382400) and the line just says "scaled". From 640 x 480 to 1280 x 720 they
            // are 460800 and 614400, so the remark on the aspect ratio is added.
            SV_ScaleLens(&lensFile, picture[0], picture[1]);
            line += QStringLiteral(", scaled from %1 to %2")
                        .arg(sizeText(fileSize[0], fileSize[1]), sizeText(picture[0], picture[1]));
            // 64-bit cross products: sides up to 16384 each
            if (static_cast<long long>(fileSize[0]) * picture[1] !=
                static_cast<long long>(fileSize[1]) * picture[0]) {
                line += QStringLiteral(" (other aspect ratio: width and height scaled apart)");
            }
        } else {
            line += QStringLiteral(", %1").arg(sizeText(picture[0], picture[1]));
        }
        // The parameter file refuses intrinsics beyond this bound: a lens scaled up
        // past it would be saved into a file that cannot be read again.
        const double limit = std::max(1920.0, 2.0 * std::max(picture[0], picture[1]));
        for (double k : lensFile.K) {
            // Written as a negated range so that a NaN, for which both comparisons are false, is
            // refused too.
            if (!(k >= 0.0 && k < limit)) {
                return fail(QStringLiteral("%1: camera_matrix scaled to the %2 picture holds %3, "
                                           "beyond what a camera of that size can have")
                                .arg(files[c], sizeText(picture[0], picture[1]))
                                .arg(k));
            }
        }
        std::memcpy(cameras[c].K, lensFile.K, sizeof(cameras[c].K));
        std::memcpy(cameras[c].Distortion, lensFile.D, sizeof(cameras[c].Distortion));
        cameras[c].ImageSize[0] = picture[0];
        cameras[c].ImageSize[1] = picture[1];
        lines << line;
        names << kCameraName[c].title;
    }

    // Apply: the records, then what the session keeps of them.
    for (int c = 0; c < kCameras; ++c) {
        if (files[c].isEmpty()) {
            continue;
        }
        if (SV_SetCameraParam(ctx, &c, &cameras[c]) != 0) {
            // cannot happen after a successful read of the same record
            return fail(QStringLiteral("%1: the %2 camera's record was refused")
                            .arg(files[c], kCameraName[c].title));
        }
        lens[c] = true;
        std::memcpy(lensK[c], cameras[c].K, sizeof(lensK[c]));
        std::memcpy(lensD[c], cameras[c].Distortion, sizeof(lensD[c]));
        lensSize[c][0] = cameras[c].ImageSize[0];
        lensSize[c][1] = cameras[c].ImageSize[1];
        methods[c] = MethodPose;
        // With a result present, this camera no longer equals the one that was solved. The flag
        // makes currentSeams() measure the seams anew and marks the camera in the report.
        adjusted[c] = hasResult;
        double values[10];
        valuesOf(cameras[c], values);
        // Only the four lens values become new defaults; ids 0 to 5, the pose, keep the defaults
        // they had.
        for (int id = 6; id < 10; ++id) {
            defaults[c][id] = values[id];
        }
    }
    dirty = true;
    // pictures of a size other than the file's camera are now matched
    checkPictureSizes();
    if (hasResult) {
        estimateBalance(); // the cameras see the ground elsewhere now
    }
    lines << QStringLiteral("Lens known for %1: calibrated by pose only (lens kept)")
                 .arg(names.join(QStringLiteral(", ")));
    if (notices != nullptr) {
        *notices = lines;
    }
    if (error != nullptr) {
        error->clear();
    }
    return true;
}

// Solves all usable cameras in one go and builds the report text. True means that the solve ran,
// not that it succeeded: allAccepted and each camera's status tell that. On false the previous
// result is still in place. Everything is collected in `run` and becomes the session's result only
// near the end.
bool CaptureSession::calibrate(CalibrationResult* out)
{
    if (!opened || !missingPointsText().isEmpty()) {
        return false;
    }
    CalibrationResult run;
    // The sizes are fixed here as whole centimetres and kept in the result, so later figures such
    // as currentSeams() use what was solved with, even if the user has changed the sizes since.
    run.vehicleCm[0] = toEngineCm(vehicle[0]);
    run.vehicleCm[1] = toEngineCm(vehicle[1]);
    run.markCm = toEngineCm(mark);
    std::vector<SV_CALI_INPUT_S> requests;
    // The vehicle's cameras as the parameter file (or the last calibration) has
    // them: where each belongs, to tell swapped point sets.
    SV_CAMERA_PARAM_S vehicleCameras[kCameras];
    // Built-in cameras say nothing about where this vehicle's cameras are, so the swap test is
    // left out for them. It is also left out if any one of the records cannot be read. These
    // copies are taken before a lens is put back into the records below.
    bool haveVehicleCameras = source == ParamLoaded;
    for (int channel = 0; channel < kCameras; ++channel) {
        haveVehicleCameras =
            haveVehicleCameras && SV_GetCameraParam(ctx, &channel, &vehicleCameras[channel]) == 0;
    }
    // The records as they were, for the cameras whose lens is put back below:
    // a camera that is not accepted keeps its previous values.
    SV_CAMERA_PARAM_S previous[kCameras];
    bool lensPutBack[kCameras] = {false, false, false, false};
    for (int channel = 0; channel < kCameras; ++channel) {
        // Recorded before the skip, so a camera that is not sent has its method in the result as
        // well.
        run.cameras[channel].method = methods[channel];
        if (!cameraUsable(channel)) {
            continue;
        }
        if (methods[channel] == MethodPose && lens[channel]) {
            // A full solve or Adjust may have changed the record since: the
            // pose-only method solves with the lens as it was given.
            // Another picture of another size may have been chosen since: the
            // lens is scaled to the picture that is solved.
            SV_CAMERA_PARAM_S param;
            if (SV_GetCameraParam(ctx, &channel, &param) == 0) {
                SV_LENS_S given;
                std::memcpy(given.K, lensK[channel], sizeof(given.K));
                std::memcpy(given.D, lensD[channel], sizeof(given.D));
                given.as32Resolution[0] = lensSize[channel][0];
                given.as32Resolution[1] = lensSize[channel][1];
                int picture[2] = {0, 0};
                if (SV_GetCameraImageSize(ctx, channel, picture) == 0 && picture[0] > 0 &&
                    picture[1] > 0 && given.as32Resolution[0] > 0 && given.as32Resolution[1] > 0) {
                    SV_ScaleLens(&given, picture[0], picture[1]);
                }
                // Copied before the matrix and distortion are overwritten. If the camera is not
                // accepted, this is what goes back into the context.
                previous[channel] = param;
                std::memcpy(param.K, given.K, sizeof(param.K));
                std::memcpy(param.Distortion, given.D, sizeof(param.Distortion));
                if (given.as32Resolution[0] > 0 && given.as32Resolution[1] > 0) {
                    param.ImageSize[0] = given.as32Resolution[0];
                    param.ImageSize[1] = given.as32Resolution[1];
                }
                // Only a record that really was changed is marked for restoring; for the others
                // `previous` is never filled in.
                lensPutBack[channel] = SV_SetCameraParam(ctx, &channel, &param) == 0;
            }
        }
        SV_CALI_INPUT_S request;
        std::memset(&request, 0, sizeof(request));
        request.s32Ch = channel;
        request.s32Method = SV_CALI_METHOD_U8P;
        request.s32Solve = methods[channel] == MethodPose ? SV_CALI_SOLVE_POSE : SV_CALI_SOLVE_FULL;
        request.unPatern.stU8P.s32PatternSize = static_cast<int32_t>(run.markCm);
        for (int point = 0; point < kPoints; ++point) {
            for (int axis = 0; axis < 2; ++axis) {
                // The engine takes floats. The result keeps the rounded value, not the session's
                // double, so later measurements use exactly the points that were solved: 100.1
                // becomes about 100.0999985 in both places.
                request.unPatern.stU8P.stf32ImagePoints[point][axis] =
                    static_cast<float>(pts[channel][point][axis]);
                run.points[channel][point][axis] =
                    request.unPatern.stU8P.stf32ImagePoints[point][axis];
            }
        }
        requests.push_back(request);
        run.cameras[channel].sent = true;
    }
    // Reached when no camera is usable: missingPointsText() is empty then too, so the test at the
    // top lets the call through.
    if (requests.empty()) {
        return false;
    }
    const int vehicleCm[2] = {static_cast<int>(run.vehicleCm[0]),
                              static_cast<int>(run.vehicleCm[1])};
    std::vector<SV_CALI_STATUS_S> statuses;
    std::vector<SV_CALI_QUALITY_S> quality;
    // A function set as `engine` replaces the library's solver and delivers statuses only. The
    // quality list then stays empty, so the report has no pixel errors and the seams remain NaN.
    if (engine) {
        engine(requests, vehicleCm, &statuses);
    } else {
        std::vector<SV_FEATURE_FIT_S> fits;
        SV_CalibrateCameras(ctx, requests, vehicleCm, &statuses, &quality,
                            hasFeatures() ? &features : nullptr, &fits);
        for (const SV_FEATURE_FIT_S& fit : fits) {
            if (hasFeatures() && valid(fit.s32Ch) && run.cameras[fit.s32Ch].sent) {
                run.cameras[fit.s32Ch].hasFit = true;
                run.cameras[fit.s32Ch].fit = fit;
            }
        }
    }
    for (const SV_CALI_STATUS_S& status : statuses) {
        // The channel number comes from the solver and is used as an index, so it is checked
        // first. Entries for cameras that were not sent are ignored.
        if (valid(status.s32Ch) && run.cameras[status.s32Ch].sent) {
            run.cameras[status.s32Ch].status = status.s32Status;
        }
    }
    // Left and right (front and back) point sets swapped fit exactly, each camera
    // on its own side: only the vehicle's own camera places tell.
    for (int channel = 0; channel < kCameras && haveVehicleCameras; ++channel) {
        SV_CAMERA_PARAM_S solved;
        if (run.cameras[channel].status != SV_CALI_STATUS_OK ||
            SV_GetCameraParam(ctx, &channel, &solved) != 0 ||
            SV_CheckCameraNotSwapped(channel, &solved, vehicleCameras) == SV_CALI_REJECT_NONE) {
            continue;
        }
        // The solver has accepted this camera and written it to the context, so the verdict is
        // reversed in the result and the earlier record put back. Which copy is used depends on
        // whether the lens was exchanged before the solve.
        run.cameras[channel].status = SV_CALI_STATUS_SOLVE_FAILED;
        run.cameras[channel].reject = SV_CALI_REJECT_SWAPPED;
        SV_SetCameraParam(ctx, &channel,
                          lensPutBack[channel] ? &previous[channel] : &vehicleCameras[channel]);
        // The quality entry has to change as well: the loop further down copies its reject code
        // into the result and would otherwise overwrite the swapped verdict.
        for (SV_CALI_QUALITY_S& q : quality) {
            if (q.s32Ch == channel) {
                q.s32Status = SV_CALI_STATUS_SOLVE_FAILED;
                q.s32Reject = SV_CALI_REJECT_SWAPPED;
            }
        }
    }
    for (int channel = 0; channel < kCameras; ++channel) {
        // Undoes the lens exchange for cameras the solver itself turned down. A swapped camera
        // passes here again and receives the same record a second time.
        if (lensPutBack[channel] && run.cameras[channel].status != SV_CALI_STATUS_OK) {
            SV_SetCameraParam(ctx, &channel, &previous[channel]);
        }
    }
    for (const SV_CALI_QUALITY_S& q : quality) {
        if (!valid(q.s32Ch) || !run.cameras[q.s32Ch].sent) {
            continue;
        }
        // Taken over before the test for finite figures, so a camera without any measured error
        // still carries its reason, and hasQuality stays unset for it.
        run.cameras[q.s32Ch].reject = q.s32Reject;
        if (!std::isfinite(q.f64RmsPx)) {
            continue;
        }
        CameraResult& camera = run.cameras[q.s32Ch];
        camera.hasQuality = true;
        camera.rmsPx = q.f64RmsPx;
        camera.worstPx = q.f64WorstPx;
        // Points count from 0 in the solver and from 1 in texts: index 4 is Point_5. A negative
        // index becomes 0, meaning no point.
        camera.worstPoint = q.s32WorstPoint >= 0 ? q.s32WorstPoint + 1 : 0;
        camera.worstGround = q.f64WorstGround;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN marks a corner that was not measured. seamLine() prints it as a dash and seamWarnings()
    // passes over it, which a zero would not allow.
    for (double& seam : run.seamsCm) {
        seam = nan;
    }
    if (!quality.empty()) {
        SV_SeamMisalignment(quality, run.seamsCm);
    }

    run.allAccepted = true;
    QString lines;
    for (int channel = 0; channel < kCameras; ++channel) {
        const CameraResult& camera = run.cameras[channel];
        QString line = kCameraName[channel].reportLabel;
        if (!camera.sent) {
            lines += line + "Skipped (not calibrated)\n";
            continue;
        }
        // Cameras that were skipped do not count against success; the text then still says which
        // ones they were.
        run.allAccepted = run.allAccepted && camera.status == SV_CALI_STATUS_OK;
        line += statusText(camera.status);
        if (camera.hasQuality) {
            line.chop(1); // the figures go on the camera's own line
            if (camera.status == SV_CALI_STATUS_OK) {
                // With the label and status in front, the line reads for example "Left   :
                // Finished! RMS 0.42 px, worst 0.90 px (Point_3)".
                line += QString(" RMS %1 px, worst %2 px (Point_%3)\n")
                            .arg(camera.rmsPx, 0, 'f', 2)
                            .arg(camera.worstPx, 0, 'f', 2)
                            .arg(camera.worstPoint);
            } else if (camera.reject == SV_CALI_REJECT_REPROJECTION) {
                line += QString(" Point_%1 is %2 px off (at most %3 px accepted)\n")
                            .arg(camera.worstPoint)
                            .arg(camera.worstPx, 0, 'f', 2)
                            .arg(SV_CALI_MAX_REPROJ_PX, 0, 'g', 3);
            } else {
                line += QString(": %1\n").arg(rejectionText(channel, camera));
            }
        } else if (camera.status == SV_CALI_STATUS_SOLVE_FAILED &&
                   camera.reject >= SV_CALI_REJECT_BELOW_GROUND) {
            // a camera that no vehicle has: the line says which rule it broke
            line.chop(1);
            line += QString(": %1\n").arg(rejectionText(channel, camera));
        }
        lines += line;
    }
    if (!requests.empty()) {
        QStringList used;
        for (int channel = 0; channel < kCameras; ++channel) {
            if (run.cameras[channel].sent) {
                used << QString("%1 %2").arg(kCameraName[channel].title,
                                             run.cameras[channel].method == MethodPose
                                                 ? "pose only"
                                                 : "full");
            }
        }
        lines += "Method: " + used.join(", ") + "\n";
    }
    lines += seamLine(run.seamsCm);
    lines += featureLines(run);
    run.warnings = seamWarnings(run.seamsCm) + featureWarnings(run);
    run.text = (run.allAccepted ? "Calibrating succeed!\n" : "Calibrating failed!\n") + lines;
    for (const QString& warning : run.warnings) {
        run.text += "Warning: " + warning + "\n";
    }
    run.cause = failureCause(run);

    // The marks and points each accepted camera was solved with go into the
    // parameter object as its eight-point pattern record: the saved file
    // brings its mark size back when it is opened again.
    InnerSV_SvmParamClass* object = SV_GetSvmParamObject(ctx);
    for (int channel = 0; channel < kCameras && object != nullptr; ++channel) {
        if (!run.cameras[channel].sent || run.cameras[channel].status != SV_CALI_STATUS_OK) {
            continue;
        }
        SV_CALI_U8P_PATERN_S pattern;
        pattern.s32PatternSize = static_cast<int32_t>(run.markCm);
        for (int point = 0; point < kPoints; ++point) {
            for (int axis = 0; axis < 2; ++axis) {
                pattern.stf32ImagePoints[point][axis] =
                    static_cast<float>(run.points[channel][point][axis]);
            }
        }
        object->InnerSV_SetCaliPatern(SV_CALI_METHOD_U8P, channel, &pattern);
    }

    result = run;
    hasResult = true;
    for (bool& changed : adjusted) {
        changed = false;
    }
    // From here on the default values are the solved cameras. Values set by hand later can be
    // returned to this calibration, no longer to the parameter file.
    snapshotDefaults();
    estimateBalance();
    dirty = true;
    if (out != nullptr) {
        *out = run;
    }
    return true;
}

// Derived from the left picture, which open() insists on: "night_l.jpg" loses the six characters
// of "_l.jpg" and gives "night". save() uses it for the name of the points file.
QString CaptureSession::captureName() const
{
    QString name = fileName(chosenPicture[SV_ENUM_CAMERA_LEFT]);
    name.chop(static_cast<int>(std::strlen(kCameraName[SV_ENUM_CAMERA_LEFT].pictureSuffix)));
    return name;
}

// Combines the stored result with the present state. Pixel errors and status are those of the
// solve, while seams follow values changed since then. Lengths are converted to the session's
// unit, pixel figures are not. A figure that was not measured is NaN, and a worst point of 0 means
// none.
CalibrationReport CaptureSession::report() const
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CalibrationReport out;
    out.capture = captureName();
    out.vehicle[0] = vehicle[0];
    out.vehicle[1] = vehicle[1];
    out.mark = mark;
    out.unit = currentUnit == Imperial ? "in" : "cm";
    for (int channel = 0; channel < kCameras; ++channel) {
        const CameraResult& r = result.cameras[channel];
        CameraReport& camera = out.cameras[channel];
        camera.camera = kCameraName[channel].id;
        // a camera not sent (or nothing calibrated yet) is reported with its current method
        camera.method = (r.sent ? r.method : methods[channel]) == MethodPose ? "pose" : "full";
        camera.status = !r.sent ? "skipped" : r.status == SV_CALI_STATUS_OK ? "accepted" : "rejected";
        camera.rmsPx = r.hasQuality ? r.rmsPx : nan;
        camera.worstPx = r.hasQuality ? r.worstPx : nan;
        camera.worstPoint = r.hasQuality ? r.worstPoint : 0;
        camera.worstGroundError = r.hasQuality ? fromCm(r.worstGround) : nan;
        camera.adjusted = hasResult && adjusted[channel];
        if (!r.sent) {
            camera.reason = "not calibrated";
        } else if (r.status != SV_CALI_STATUS_OK) {
            camera.reason = rejectionText(channel, r);
        }
    }
    double seamsCm[4];
    currentSeams(seamsCm);
    for (int corner = 0; corner < 4; ++corner) {
        out.seams[corner] = fromCm(seamsCm[corner]);
    }
    out.warnings = seamWarnings(seamsCm) + featureWarnings(result);
    out.withFeatures = hasResult && std::any_of(std::begin(result.cameras), std::end(result.cameras),
                                                [](const CameraResult& r) { return r.hasFit; });
    for (int channel = 0; channel < kCameras; ++channel) {
        reportFeatures(result.cameras[channel], &out.cameras[channel]);
    }
    out.balanceOn = balanceOn;
    out.balanceEstimated = balanceState.estimated;
    appliedGains(out.balance);
    overlapDeltaE(out.overlapDeltaEBefore, out.overlapDeltaEAfter);
    return out;
}

namespace {

// The order has to match the index of the seam figures, since seamLine() and seamWarnings() look
// up the name by that index.
const char* const kCornerNames[4] = {"front-left", "front-right", "rear-left", "rear-right"};

} // namespace

// Returns the seams of the calibration as long as no camera has changed since. After a manual
// change or a new lens it projects the solved points to the ground again through the current
// records and measures anew, always with the vehicle and mark size of the calibration, not those
// entered later.
void CaptureSession::currentSeams(double seamsCm[4]) const
{
    bool anyAdjusted = false;
    for (bool changed : adjusted) {
        anyAdjusted = anyAdjusted || changed;
    }
    for (int corner = 0; corner < 4; ++corner) {
        seamsCm[corner] = result.seamsCm[corner];
    }
    if (!hasResult || !anyAdjusted) {
        return; // the calibration's own figures
    }
    // Each accepted camera's points back on the ground through the values it
    // holds now, as the engine measured them through the solved ones.
    const int vehicleCm[2] = {static_cast<int>(result.vehicleCm[0]),
                              static_cast<int>(result.vehicleCm[1])};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<SV_CALI_QUALITY_S> cameras;
    for (int channel = 0; channel < kCameras; ++channel) {
        SV_CAMERA_PARAM_S param;
        // Only accepted cameras take part; the rest are left out of the list handed to
        // SV_SeamMisalignment().
        if (!result.cameras[channel].sent || result.cameras[channel].status != SV_CALI_STATUS_OK ||
            SV_GetCameraParam(ctx, &channel, &param) != 0) {
            continue;
        }
        SV_CALI_QUALITY_S camera;
        std::memset(&camera, 0, sizeof(camera));
        camera.s32Ch = channel;
        camera.s32Status = SV_CALI_STATUS_OK;
        SV_U8PGroundCorners(channel, vehicleCm, static_cast<int32_t>(result.markCm), camera.af64True);
        for (int point = 0; point < kPoints; ++point) {
            double x = nan, y = nan;
            if (SV_BackProjectToGround(&param, channel, vehicleCm, result.points[channel][point][0],
                                       result.points[channel][point][1], &x, &y) != 0) {
                // A point whose projection fails is passed on as NaN, so it cannot be taken for a
                // real place at the origin.
                x = y = nan;
            }
            camera.af64Ground[point][0] = x;
            camera.af64Ground[point][1] = y;
        }
        cameras.push_back(camera);
    }
    SV_SeamMisalignment(cameras, seamsCm);
}

// Gives at most one warning, for the worst corner, and none when that corner is within the limit
// or nothing was measured. The comparison is made in centimetres; only the text is converted.
QStringList CaptureSession::seamWarnings(const double seamsCm[4]) const
{
    int worst = -1;
    for (int corner = 0; corner < 4; ++corner) {
        // Values that are not finite are skipped. For (0.4, NaN, 1.2, 0.9) the choice moves from
        // corner 0 to corner 2, the rear left, and stays there.
        if (std::isfinite(seamsCm[corner]) && (worst < 0 || seamsCm[corner] > seamsCm[worst])) {
            worst = corner;
        }
    }
    if (worst < 0 || !(seamsCm[worst] > kSeamWarningCm)) {
        return {};
    }
    const QString unitName = currentUnit == Imperial ? "in" : "cm";
    return {QString("the cameras place the marks %1 %2 apart at the %3 corner (more than %4 %2): "
                    "check the mark and vehicle sizes, the lenses and the points")
                .arg(fromCm(seamsCm[worst]), 0, 'f', 2)
                .arg(unitName)
                .arg(kCornerNames[worst])
                .arg(fromCm(kSeamWarningCm), 0, 'g', 3)};
}

// A corner without a figure is shown as a dash, as in "Seams: front-left 0.40 cm, front-right -,
// ...". When no corner has one, the whole line is left out.
QString CaptureSession::seamLine(const double seamsCm[4]) const
{
    QStringList seams;
    bool any = false;
    const QString unitName = currentUnit == Imperial ? "in" : "cm";
    for (int corner = 0; corner < 4; ++corner) {
        any = any || std::isfinite(seamsCm[corner]);
        seams << (std::isfinite(seamsCm[corner])
                      ? QString("%1 %2 %3").arg(kCornerNames[corner])
                            .arg(fromCm(seamsCm[corner]), 0, 'f', 2)
                            .arg(unitName)
                      : QString("%1 -").arg(kCornerNames[corner]));
    }
    return any ? "Seams: " + seams.join(", ") + "\n" : QString();
}

// Builds the explanation for cameras that were sent but not accepted, trying the most specific
// reason first: a camera in an impossible place, then the point with the largest error, then a
// comparison with the camera's current record. One closing hint about sizes and point order
// follows. Empty when no camera failed.
QString CaptureSession::failureCause(const CalibrationResult& run) const
{
    QStringList lines;
    const int vehicleCm[2] = {static_cast<int>(run.vehicleCm[0]),
                              static_cast<int>(run.vehicleCm[1])};
    for (int channel = 0; channel < kCameras; ++channel) {
        const CameraResult& camera = run.cameras[channel];
        if (!camera.sent || camera.status == SV_CALI_STATUS_OK) {
            continue;
        }
        const QString name = kCameraName[channel].title;
        // Depends on the numeric order of the reject codes: from BELOW_GROUND upwards they mean
        // that a camera was found but cannot be this one. calibrate() makes the same comparison,
        // so a new code has to be numbered with both in mind.
        if (camera.reject >= SV_CALI_REJECT_BELOW_GROUND) {
            // the points fit, but a camera that is not the vehicle's
            lines << QString("%1: %2").arg(name, rejectionText(channel, camera));
            continue;
        }
        if (camera.hasQuality && camera.worstPoint > 0) {
            lines << QString("%1: Point_%2 is %3 px from where the solved camera sees its corner "
                             "(at most %4 px accepted).")
                         .arg(name)
                         .arg(camera.worstPoint)
                         .arg(camera.worstPx, 0, 'f', 2)
                         .arg(SV_CALI_MAX_REPROJ_PX, 0, 'g', 3);
            continue;
        }
        // No camera fits the points at all. Where the camera as it is (the
        // parameter file's, for a first calibration) sees the corners at these
        // sizes tells which points or sizes are far off.
        double corners[kPoints][2];
        SV_CAMERA_PARAM_S param;
        int worst = -1;
        double worstPx = 0.0;
        if (SV_GetCameraParam(ctx, &channel, &param) == 0) {
            SV_U8PGroundCorners(channel, vehicleCm, static_cast<int32_t>(run.markCm), corners);
            for (int point = 0; point < kPoints; ++point) {
                double u = 0.0, v = 0.0;
                if (SV_ProjectGroundPoint(&param, channel, vehicleCm, corners[point][0],
                                          corners[point][1], &u, &v) != 0) {
                    continue;
                }
                // Straight distance in the picture: 30 px across and 40 px down count as 50.
                // Corners that cannot be projected were skipped above, and if that holds for all
                // of them `worst` stays -1 and the shorter sentence is used.
                const double off = std::hypot(u - run.points[channel][point][0],
                                              v - run.points[channel][point][1]);
                if (off > worstPx) {
                    worstPx = off;
                    worst = point;
                }
            }
        }
        lines << (worst >= 0 ? QString("%1: no camera fits its eight points; the camera as it was "
                                       "sees the corner of Point_%2 %3 px from where it was placed.")
                                   .arg(name)
                                   .arg(worst + 1)
                                   .arg(worstPx, 0, 'f', 1)
                             : QString("%1: no camera fits its eight points.").arg(name));
    }
    if (lines.isEmpty()) {
        return QString();
    }
    const QString unitName = currentUnit == Imperial ? "in" : "cm";
    // %3 is the unit and stands twice; %2 receives the inner "width x length" text. A mark of 100
    // and a vehicle of 180 by 480 give "(100 cm)" and "(180 x 480 cm, width x length)".
    lines << QString("Check the Board Size (%1 %3) and the vehicle size (%2 %3, width x length) "
                     "against the cloth and the vehicle, and the order of the points against "
                     "the sample layout.")
                 .arg(fromCm(run.markCm), 0, 'g', 6)
                 .arg(QString("%1 x %2")
                          .arg(fromCm(run.vehicleCm[0]), 0, 'g', 6)
                          .arg(fromCm(run.vehicleCm[1]), 0, 'g', 6))
                 .arg(unitName);
    return lines.join("\n");
}

bool CaptureSession::cameraValues(int channel, double values[10]) const
{
    SV_CAMERA_PARAM_S param;
    if (!valid(channel) || SV_GetCameraParam(ctx, &channel, &param) != 0) {
        return false;
    }
    valuesOf(param, values);
    return true;
}

// Writes ten values, ordered as in valuesOf(), into the camera's record. The record is read first,
// so what the ten values do not cover, such as the picture size, is kept.
bool CaptureSession::setCameraValues(int channel, const double values[10])
{
    SV_CAMERA_PARAM_S param;
    if (!valid(channel) || SV_GetCameraParam(ctx, &channel, &param) != 0) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        param.Rotate[i] = values[i];
        param.Translate[i] = values[3 + i];
    }
    // Clears the whole matrix so that no skew or other leftover entry survives; the four lens
    // values and the fixed 1 in the last corner are filled in below.
    for (double& k : param.K) {
        k = 0.0;
    }
    // A known lens, or one the last calibration solved from features, is data
    // of the camera, not a value of this page; other cameras are ideal lenses.
    const CameraResult& solved = result.cameras[channel];
    const bool lensSolved = hasResult && solved.sent && solved.status == SV_CALI_STATUS_OK && solved.hasFit &&
                            solved.fit.s32FreeDistortion > 0;
    if (!lens[channel] && !lensSolved) {
        for (double& d : param.Distortion) {
            d = 0.0;
        }
    }
    // These reach the record only, not the kept lens copy: the next pose-only calibrate() puts the
    // given lens back over them.
    param.K[0] = values[6];
    param.K[4] = values[7];
    param.K[2] = values[8];
    param.K[5] = values[9];
    param.K[8] = 1.0;
    if (SV_SetCameraParam(ctx, &channel, &param) != 0) {
        return false;
    }
    // Without a calibration there is nothing to deviate from, so the flag follows hasResult.
    adjusted[channel] = hasResult;
    if (hasResult) {
        estimateBalance();
    }
    dirty = true;
    return true;
}

double CaptureSession::defaultValue(int channel, int id) const
{
    if (!valid(channel) || id < 0 || id >= 10) {
        return 0.0;
    }
    return defaults[channel][id];
}

namespace {

// The placed points written the way the points file is.
bool anyPointPlaced(const bool placed[CaptureSession::kCameras][CaptureSession::kPoints])
{
    for (int channel = 0; channel < CaptureSession::kCameras; ++channel) {
        for (int point = 0; point < CaptureSession::kPoints; ++point) {
            if (placed[channel][point]) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Writes the session as one result folder, all or nothing: the files are collected in a hidden
// folder and shown under their final name only when each was written. On failure `folder` is
// empty, `notWritten` lists what was affected and `why` explains it. The session counts as saved
// only at the very end.
CaptureSession::SaveResult CaptureSession::save(const QString& parent, bool withStitched)
{
    SaveResult out;
    auto failed = [&out](const QString& what, const QString& why) {
        out.notWritten << what;
        // Keeps the first reason only, while the list goes on growing.
        if (out.why.isEmpty()) {
            out.why = why;
        }
    };
    if (!opened) {
        failed("the output folder", "no capture is open");
        return out;
    }
    // Taken once and used in the names of the folder and the files, so they match even if saving
    // runs past a full second. A `clock` function, if set, replaces the system time.
    out.stamp = (clock ? clock() : QDateTime::currentDateTime()).toString("yyyyMMddhhmmss");
    ResultFolder folder;
    QString why;
    if (!folder.begin(parent, "import" + out.stamp, &why)) {
        failed("the output folder", why);
        return out;
    }

    // Everything goes into the hidden folder; a failure still lets the rest be
    // tried, so that the list of what could not be written is whole.
    const QString xmlName = "caliresult" + out.stamp + ".xml";
    std::string xml;
    if (SV_SaveParamToXmlText(ctx, &xml) != 0) {
        failed("the parameter file", "the parameter object cannot be written");
    } else if (!folder.write(xmlName, QByteArray::fromStdString(xml), &why)) {
        failed("the parameter file", why);
    } else if (!parameterFileMatches(ctx, folder.path(xmlName))) {
        failed("the parameter file", xmlName + " does not read back as written");
    }
    // Sets the order in which failed copies appear in the list of what was not written.
    const int order[4] = {SV_ENUM_CAMERA_FRONT, SV_ENUM_CAMERA_BACK, SV_ENUM_CAMERA_LEFT,
                          SV_ENUM_CAMERA_RIGHT};
    for (int channel : order) {
        const QString source = chosenPicture[channel];
        if (!source.isEmpty() && !folder.copy(source, fileName(source), &why)) {
            failed(QString("the copy of %1").arg(fileName(source)), why);
        }
    }
    std::vector<uchar> stitched;
    if (withStitched) {
        const cv::Mat* picture = SV_GetResultViewImage(ctx);
        bool encoded = false;
        try {
            // cv::imencode reports some failures by throwing rather than by returning false; both
            // end up as "not encoded".
            encoded = picture != nullptr && !picture->empty() && cv::imencode(".jpg", *picture, stitched);
        } catch (const cv::Exception&) {
            encoded = false;
        }
        if (!encoded) {
            failed("the stitched picture", "no stitched picture to save");
            withStitched = false;
        }
    }
    const int vehicleCm[2] = {toEngineCm(vehicle[0]), toEngineCm(vehicle[1])};
    // Without a single placed point there is no points file, and its absence is not a failure.
    if (anyPointPlaced(placed) &&
        !folder.write(captureName() + "_points.yml",
                      pointsFileText(pts, placed, vehicleCm, toEngineCm(mark)), &why)) {
        failed("the points", why);
    }
    // the gains the views applied, so the stitched picture can be made again
    if (!folder.write("balance" + out.stamp + ".yml", balanceFileText(), &why)) {
        failed("the balance file", why);
    }
    // The pieces named after the folder are not attempted when something is already lacking.
    if (!out.notWritten.isEmpty()) {
        return out; // the folder goes with `folder`
    }

    // The stitched picture and the report name the folder: made to fit the name
    // it is put in place under (another save may take a name first).
    const QString parentPath = QDir(parent).absolutePath();
    const QString base = "import" + out.stamp;
    QString stitchedName = base + ".jpg";
    if (withStitched) {
        const QByteArray bytes(reinterpret_cast<const char*>(stitched.data()),
                               static_cast<int>(stitched.size()));
        if (!folder.write(stitchedName, bytes, &why)) {
            failed("the stitched picture", why);
            return out;
        }
    }
    QString what;
    // Called with the name the folder is about to get, and again with another if that one is
    // taken, so it must be repeatable. Each call first brings the files from the previous try in
    // line with the new name. `what` records the step under way, so that a failure can be named
    // after it.
    auto named = [&](const QString& name, QString* cause) {
        what = "the stitched picture";
        if (withStitched && !folder.rename(stitchedName, name + ".jpg", cause)) {
            return false;
        }
        // Remembers the present name, because the next try has to rename from it and not from the
        // first one.
        stitchedName = name + ".jpg";
        if (hasResult) {
            what = "the report";
            CalibrationReport record = report();
            // The report states its own final location, which is why it is written for each
            // candidate name instead of once beforehand.
            record.resultFolder = parentPath + "/" + name;
            const QString reportBase = "report" + out.stamp;
            // Clears the reports of an earlier try, which name a folder that was not obtained.
            folder.remove(reportBase + ".txt");
            folder.remove(reportBase + ".json");
            if (!folder.write(reportBase + ".txt", reportToText(record).toUtf8(), cause) ||
                !folder.write(reportBase + ".json", reportToJson(record), cause)) {
                return false;
            }
        }
        // Set last: if the callback succeeds but putting the folder in place does not, the message
        // names the folder and not the report.
        what = "the result folder";
        return true;
    };
    if (!folder.publish(named, &out.folder, &why)) {
        failed(what.isEmpty() ? QString("the result folder") : what, why);
        out.folder.clear();
        return out;
    }
    // Only a complete save clears the flag; each failure above returns with the unsaved state
    // kept.
    dirty = false;
    return out;
}
