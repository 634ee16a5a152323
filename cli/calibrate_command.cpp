// calibrate_command.cpp - open, place points, calibrate, judge, save: the
// window's workflow on the same capture session, driven by arguments.
#include "calibrate_command.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <cmath>
#include <cstdio>
#include <limits>

#include <sys/stat.h>

#include "capture_session.h"
#include "checked_file.h"
#include "interrupt_cleanup.h"
#include "points_file.h"
#include "report.h"
#include "sv_api.h"

namespace {

const char* const kSuffixOfChannel[4] = {"_l.jpg", "_r.jpg", "_f.jpg", "_b.jpg"};
const char* const kCameraNames[4] = {"left", "right", "front", "back"};
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bad input: one line naming the file or argument, exit code 2.
int refuse(const QString& text)
{
    fprintf(stderr, "svcalib-cli: %s\n", qPrintable(text));
    fflush(stderr);
    return 2;
}

// Capture names in a folder: NAME of every NAME_f.jpg, NAME_b.jpg, NAME_l.jpg, NAME_r.jpg.
QStringList captureNames(const QString& folder)
{
    QSet<QString> names;
    const QStringList files = QDir(folder).entryList(QDir::Files);
    for (const QString& file : files)
        for (const char* suffix : kSuffixOfChannel) {
            const int n = int(strlen(suffix));
            if (file.size() > n && file.endsWith(QLatin1String(suffix)))
                names.insert(file.left(file.size() - n));
        }
    QStringList sorted = names.values();
    sorted.sort();
    return sorted;
}

// Whether files can be made in folder (created later when missing): probed by
// making one, since permissions alone say nothing for a privileged user.
bool canWriteInto(const QString& folder, QString* why)
{
    QFileInfo info(folder);
    QString existing = info.absoluteFilePath();
    while (!QFileInfo::exists(existing)) {
        const QString up = QFileInfo(existing).absolutePath();
        if (up == existing)
            break;
        existing = up;
    }
    if (!QFileInfo(existing).isDir()) {
        *why = QStringLiteral("%1 is not a folder").arg(existing);
        return false;
    }
    QTemporaryFile probe(QDir(existing).filePath(QStringLiteral(".svcalib-probe-XXXXXX")));
    if (!probe.open()) {
        *why = QStringLiteral("cannot write into %1 (%2)").arg(existing, probe.errorString());
        return false;
    }
    return true;
}

// The same file, whatever the names (links, "..", symbolic links): device and inode.
bool sameFile(const QString& a, const QString& b)
{
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

CalibrationReport buildReport(const CaptureSession& session, const QString& name,
                              bool calibrated)
{
    // The session builds the same report the window saves (figures, seams); the
    // command only names the capture as it was asked for.
    CalibrationReport report = session.report();
    report.capture = name;
    if (!calibrated)
        for (double& seam : report.seams)
            seam = kNaN;
    return report;
}

} // namespace

int runCalibrate(const CliOptions& options, const StageHook& stageEnded)
{
    auto stage = [&](const char* name) {
        if (stageEnded)
            stageEnded(name);
    };
    // An interrupt while the result folder is being written removes it.
    InterruptCleanup::install();
    const QString folder = QDir(options.input).absolutePath();
    const QString outDir = QDir(options.outDir).absolutePath();
    if (!QFileInfo(options.input).isDir())
        return refuse(QStringLiteral("%1: no such capture folder").arg(options.input));

    // The capture: the one in the folder, or the one named.
    const QStringList names = captureNames(folder);
    QString name = options.captureName;
    if (name.isEmpty()) {
        if (names.isEmpty())
            return refuse(QStringLiteral("%1: no capture pictures (NAME_f.jpg, NAME_b.jpg, "
                                         "NAME_l.jpg, NAME_r.jpg)")
                              .arg(options.input));
        if (names.size() > 1)
            return refuse(QStringLiteral("%1 holds several captures (%2): choose one with --capture")
                              .arg(options.input, names.join(QStringLiteral(", "))));
        name = names.first();
    } else if (!names.contains(name)) {
        return refuse(QStringLiteral("--capture %1: no such capture in %2").arg(name, options.input));
    }
    // A station calibrates all four cameras: every picture must be there.
    for (int channel = 0; channel < 4; ++channel) {
        const QString picture = QDir(folder).filePath(name + kSuffixOfChannel[channel]);
        if (!QFileInfo(picture).isFile())
            return refuse(QStringLiteral("%1: missing picture").arg(picture));
        if (QFileInfo(picture).size() == 0)
            return refuse(QStringLiteral("%1: empty picture").arg(picture));
    }

    // Points come from a file unless detected.
    double points[4][8][2];
    bool placed[4][8];
    QString pointsPath;
    QString error;
    if (!options.detect) {
        pointsPath = options.pointsFile.isEmpty() ? QDir(folder).filePath(name + QStringLiteral("_points.yml"))
                                                  : options.pointsFile;
        if (options.pointsFile.isEmpty() && !QFileInfo::exists(pointsPath))
            return refuse(QStringLiteral("%1: no points file; give --points FILE or --detect").arg(pointsPath));
        if (!readPointsFile(pointsPath, points, placed, &error))
            return refuse(error);
    }

    // Output is checked before any work so that a bad --out costs nothing.
    if (!canWriteInto(options.outDir, &error))
        return refuse(QStringLiteral("--out %1: %2").arg(options.outDir, error));
    if (!options.reportFile.isEmpty()) {
        if (QFileInfo(options.reportFile).isDir())
            return refuse(QStringLiteral("--report %1: is a folder").arg(options.reportFile));
        const QString reportFolder = QFileInfo(options.reportFile).absolutePath();
        if (!QFileInfo(reportFolder).isDir())
            return refuse(QStringLiteral("--report %1: no such folder %2").arg(options.reportFile, reportFolder));
        if (!canWriteInto(reportFolder, &error))
            return refuse(QStringLiteral("--report %1: %2").arg(options.reportFile, error));
    }

    CaptureSession session;
    const CaptureSession::Unit unit =
        options.unit == QLatin1String("in") ? CaptureSession::Imperial : CaptureSession::Metric;
    switch (session.open(folder, unit, name)) {
    case CaptureSession::Opened:
        break;
    case CaptureSession::ParamObjectFailed:
        return refuse(QStringLiteral("%1: cannot create the parameter object").arg(session.parameterPath()));
    default:
        return refuse(QStringLiteral("%1: not a capture (back, left and right pictures needed)").arg(folder));
    }
    stage("decode");
    if (session.paramSource() == CaptureSession::ParamRefused)
        return refuse(QStringLiteral("%1: %2").arg(session.parameterPath(), session.paramReason()));
    if (options.hasVehicle)
        session.setVehicleSize(options.vehicle[0], options.vehicle[1]);
    if (options.hasMark)
        session.setMarkSize(options.mark);
    session.setBalanceEnabled(options.balance);
    // Lenses before detection: it predicts the points with the cameras' lenses.
    QStringList lensNotices;
    QStringList lensFiles;
    if (!options.lensDir.isEmpty()) {
        if (!QFileInfo(options.lensDir).isDir())
            return refuse(QStringLiteral("--lens %1: not a folder of lens files").arg(options.lensDir));
        if (!session.loadLens(options.lensDir, -1, &lensNotices, &error))
            return refuse(error);
        for (int channel = 0; channel < 4; ++channel)
            lensFiles << CaptureSession::lensFileIn(options.lensDir, channel);
    }
    // Features before detection too: it starts from them.
    if (!options.featuresFile.isEmpty() && !session.loadFeatures(options.featuresFile, &error))
        return refuse(QStringLiteral("--features %1").arg(error));

    // The report must not take the place of anything this calibration reads.
    if (!options.reportFile.isEmpty()) {
        QStringList inputs = lensFiles;
        for (int channel = 0; channel < 4; ++channel)
            inputs << session.picturePath(channel);
        inputs << session.parameterPath() << pointsPath << options.featuresFile;
        for (const QString& input : inputs)
            if (!input.isEmpty() && sameFile(options.reportFile, input))
                return refuse(QStringLiteral("--report %1: is %2, an input of this calibration")
                                  .arg(options.reportFile, input));
    }

    for (int channel = 0; channel < 4; ++channel) {
        const cv::Mat* picture = session.picture(channel);
        if (picture == nullptr || picture->cols <= 0 || picture->rows <= 0) {
            const QString problem = session.pictureProblem(channel);
            return refuse(QStringLiteral("%1: %2").arg(
                session.picturePath(channel),
                problem.isEmpty() ? QStringLiteral("cannot decode the picture") : problem));
        }
        const int size[2] = {picture->cols, picture->rows};
        if (options.detect)
            continue;
        for (int n = 0; n < 8; ++n) {
            if (!placed[channel][n])
                return refuse(QStringLiteral("%1: %2 camera has no Point_%3")
                                  .arg(pointsPath, kCameraNames[channel])
                                  .arg(n + 1));
            const double x = points[channel][n][0], y = points[channel][n][1];
            if (x < 0 || y < 0 || x > size[0] - 1 || y > size[1] - 1)
                return refuse(QStringLiteral("%1: %2 camera Point_%3 (%4, %5) lies outside its %6 x %7 picture")
                                  .arg(pointsPath, kCameraNames[channel])
                                  .arg(n + 1)
                                  .arg(x, 0, 'g', 8)
                                  .arg(y, 0, 'g', 8)
                                  .arg(size[0])
                                  .arg(size[1]));
            session.setPoint(channel, n, x, y);
        }
    }
    // Detection as the window's Detect does it, from the parameter file's cameras.
    QString undetected[4]; // per camera, the points detection did not find
    if (options.detect) {
        session.detect();
        for (int channel = 0; channel < 4; ++channel) {
            QStringList missing;
            for (int n = 0; n < 8; ++n)
                if (!session.pointPlaced(channel, n))
                    missing << QStringLiteral("Point_%1").arg(n + 1);
            if (!missing.isEmpty()) {
                // Not calibrated, and the capture does not pass.
                undetected[channel] = missing.join(QStringLiteral(", "));
                session.setCameraEnabled(channel, false);
            }
        }
    }
    stage("detect");

    // With every camera undetected there is nothing to send to the engine.
    CaptureSession::CalibrationResult result;
    bool anyEnabled = false;
    for (int channel = 0; channel < 4; ++channel)
        anyEnabled = anyEnabled || session.cameraEnabled(channel);
    if (anyEnabled && !session.calibrate(&result))
        return refuse(QStringLiteral("%1: nothing to calibrate").arg(folder));
    CalibrationReport report = buildReport(session, name, anyEnabled);
    for (int channel = 0; channel < 4; ++channel)
        if (!undetected[channel].isEmpty()) {
            report.cameras[channel].status = QStringLiteral("rejected");
            report.cameras[channel].reason = QStringLiteral("detection did not find %1").arg(undetected[channel]);
            result.allAccepted = false;
        }
    if (!anyEnabled)
        result.allAccepted = false;
    stage("calibrate");

    if (result.allAccepted) {
        // The stitched picture as the window shows it after Calibrate (no grid).
        session.updateViews(SV_ENUM_CAMERA_LEFT, false, 20);
        stage("table+compose");
        // The window's Save: the whole result folder or none.
        const CaptureSession::SaveResult saved = session.save(outDir, true);
        if (saved.folder.isEmpty())
            return refuse(QStringLiteral("--out %1: could not write %2: %3")
                              .arg(options.outDir, saved.notWritten.join(QStringLiteral(", ")), saved.why));
        report.resultFolder = saved.folder;
        if (!options.reportFile.isEmpty() && !replaceFile(options.reportFile, reportToJson(report), &error)) {
            // Nothing may stay looking like a result of a run that failed.
            QDir(saved.folder).removeRecursively();
            return refuse(QStringLiteral("--report %1: %2").arg(options.reportFile, error));
        }
    } else if (!options.reportFile.isEmpty() && !replaceFile(options.reportFile, reportToJson(report), &error)) {
        return refuse(QStringLiteral("--report %1: %2").arg(options.reportFile, error));
    }

    stage("save");
    for (const QString& line : lensNotices)
        fprintf(stdout, "%s\n", qPrintable(line));
    fputs(reportToText(report).toUtf8().constData(), stdout);
    // A report that never reached its reader is no success either.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        if (!report.resultFolder.isEmpty())
            QDir(report.resultFolder).removeRecursively();
        if (!options.reportFile.isEmpty())
            QFile::remove(options.reportFile);
        return refuse(QStringLiteral("cannot write the report to standard output"));
    }
    if (result.allAccepted)
        return 0;
    QStringList rejected;
    for (const CameraReport& camera : report.cameras)
        if (camera.status != QLatin1String("accepted"))
            rejected << QStringLiteral("%1 (%2)").arg(camera.camera, camera.reason);
    fprintf(stderr, "svcalib-cli: %s: rejected: %s\n", qPrintable(name),
            qPrintable(rejected.join(QStringLiteral(", "))));
    return 1;
}
