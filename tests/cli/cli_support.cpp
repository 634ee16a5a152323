// cli_support.cpp - see cli_support.h.
#include "cli_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>

#include <unistd.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "rotation_error.h"
#include "session_fixtures.h"

// Runs svcalib-cli as a separate process and gives tests the captures to feed it and the readers
// to judge its results. CliCaptures::SetUp fetches the shared captures, nextCase copies one into
// the test's own folder, and runCli collects the exit code and both output streams. The remaining
// functions read back poses, CSV rows and result folders. Failures come back as false, an empty
// value or a negative exit code, so callers must check them.
QStringList CliRun::errLines() const
{
    return QString::fromUtf8(err).split('\n', Qt::SkipEmptyParts);
}

CliRun runCli(const QStringList& args, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the copied environment loses these names; the test process keeps its own.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    process.setProcessEnvironment(env);
    process.start(SVCALIB_CLI_PATH, args);
    CliRun run;
    // Also false when the program could not be started, and exitCode then keeps its initial -1.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = "svcalib-cli did not finish in time";
        return run;
    }
    // -2 marks a crash. Real exit codes are not negative, so neither -1 nor -2 can be mistaken for
    // one.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString cliFixtures()
{
    // The description repeats the numbers handed to the generator below, so keep the two in step.
    return sharedFixtureFolder("cli", "std 640x360 280x660 m120 2deg; narrow 800x500 200x480 m90 3deg",
                               [](const QString& folder) {
                                   return writeSynthCapture(folder + "/std", "std", 640, 360, 280, 660, 120, 2.0) &&
                                          writeSynthCapture(folder + "/narrow", "narrow", 800, 500, 200, 480, 90, 3.0);
                               });
}

void CliCaptures::SetUp()
{
    fixtures = cliFixtures();
    // A fatal failure in SetUp makes GoogleTest skip the test body.
    ASSERT_FALSE(fixtures.isEmpty()) << "the generator could not make the captures";
    ASSERT_TRUE(work.isValid());
}

CliCaptures::CaseFolders CliCaptures::nextCase(const QString& from, const QString& as)
{
    // One number ties the three paths together: the first case gets cap0, out0 and report0.json.
    // Only the capture folder is created here.
    const int n = casesMade++;
    CaseFolders folders{work.filePath(QString("cap%1").arg(n)), work.filePath(QString("out%1").arg(n)),
                        work.filePath(QString("report%1.json").arg(n))};
    if (!copyCapture(fixtures + "/" + from, from, folders.capture, as))
        folders.capture.clear();
    return folders;
}

bool copyCapture(const QString& from, const QString& name, const QString& to, const QString& newName)
{
    QDir().mkpath(to);
    bool any = false;
    for (const QString& file : QDir(from).entryList(QDir::Files)) {
        // The underscore keeps "std" from matching a file such as "std2_f.jpg". "std_f.jpg" copied
        // as "x" becomes "x_f.jpg".
        if (!file.startsWith(name + "_") && file != name + ".xml")
            continue;
        const QString target = to + "/" + newName + file.mid(name.size());
        // QFile::copy does not overwrite, so an older target has to go first.
        QFile::remove(target);
        if (!QFile::copy(from + "/" + file, target))
            return false;
        any = true;
    }
    return any;
}

bool linkCapture(const QByteArray& from, const QByteArray& to)
{
    for (const char* suffix : {"_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg", "_points.yml"}) {
        // Fails if the target exists or lies on another file system; links made before that
        // remain.
        if (::link((from + suffix).constData(), (to + suffix).constData()) != 0)
            return false;
    }
    return true;
}

namespace {

// A camera's rotation vector, its matrix and its translation.
bool readPose(const cv::FileStorage& fs, int channel, cv::Vec3d* r, cv::Matx33d* R, cv::Vec3d* t)
{
    const cv::FileNode node = fs["CameraParam" + std::to_string(channel)];
    cv::Mat rv, tr;
    node["Rotate"] >> rv;
    node["Translate"] >> tr;
    // A missing node reads as an empty matrix and is refused here too.
    if (rv.total() != 3 || tr.total() != 3)
        return false;
    // ptr<double>() is valid only once the elements are doubles.
    rv.convertTo(rv, CV_64F);
    tr.convertTo(tr, CV_64F);
    *r = cv::Vec3d(rv.ptr<double>());
    cv::Rodrigues(*r, *R);
    *t = cv::Vec3d(tr.ptr<double>());
    return true;
}

} // namespace

// Use the two arrays only after a true result, as a failure at a later camera leaves them partly
// filled.
bool cameraErrors(const QString& saved, const QString& truth, double rotationDeg[4], double position[4])
{
    cv::FileStorage a(saved.toStdString(), cv::FileStorage::READ);
    cv::FileStorage b(truth.toStdString(), cv::FileStorage::READ);
    if (!a.isOpened() || !b.isOpened())
        return false;
    std::vector<double> vehicle;
    b["VehicleSize"] >> vehicle;
    if (vehicle.size() != 2)
        return false;
    // Poses are in lengths normalised by 2 / max(width, length).
    const double unit = std::max(vehicle[0], vehicle[1]) / 2.0;
    // For the 280 x 660 vehicle the unit is 330, so a normalised distance of 0.01 is reported as
    // 3.3.
    for (int channel = 0; channel < 4; ++channel) {
        cv::Matx33d Ra, Rb;
        cv::Vec3d ra, rb, ta, tb;
        if (!readPose(a, channel, &ra, &Ra, &ta) || !readPose(b, channel, &rb, &Rb, &tb))
            return false;
        rotationDeg[channel] = RotationDistanceDeg(ra.val, rb.val);
        // The pose maps X to R X + t, so the camera centre is -R^T t. Comparing t directly would
        // mix rotation error into the position.
        const cv::Vec3d ca = -(Ra.t() * ta), cb = -(Rb.t() * tb);
        position[channel] = cv::norm(ca - cb) * unit;
    }
    return true;
}

QStringList csvRow(const QString& line)
{
    // Starts with one field, so an empty line gives one empty field and "a," gives two.
    QStringList fields{QString()};
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // Tested before the plain quote, which would toggle twice and lose the character. The row
        // "a ""b"", c",d gives the fields a "b", c and d.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.last() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields << QString();
        } else {
            fields.last() += c;
        }
    }
    return fields;
}

// A file that cannot be opened looks the same as an empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList resultFolders(const QString& folder)
{
    // Gives bare names without the path, and an empty list when the folder does not exist.
    return QDir(folder).entryList({"import*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}
