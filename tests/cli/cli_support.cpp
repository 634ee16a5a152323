// cli_support.cpp - see cli_support.h.
#include "cli_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "session_fixtures.h"

QStringList CliRun::errLines() const
{
    return QString::fromUtf8(err).split('\n', Qt::SkipEmptyParts);
}

CliRun runCli(const QStringList& args, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    process.setProcessEnvironment(env);
    process.start(SVCALIB_CLI_PATH, args);
    CliRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = "svcalib-cli did not finish in time";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString cliFixtures()
{
    return sharedFixtureFolder("cli", "std 640x360 280x660 m120 2deg; narrow 800x500 200x480 m90 3deg",
                               [](const QString& folder) {
                                   return writeSynthCapture(folder + "/std", "std", 640, 360, 280, 660, 120, 2.0) &&
                                          writeSynthCapture(folder + "/narrow", "narrow", 800, 500, 200, 480, 90, 3.0);
                               });
}

bool copyCapture(const QString& from, const QString& name, const QString& to, const QString& newName)
{
    QDir().mkpath(to);
    bool any = false;
    for (const QString& file : QDir(from).entryList(QDir::Files)) {
        if (!file.startsWith(name + "_") && file != name + ".xml")
            continue;
        const QString target = to + "/" + newName + file.mid(name.size());
        QFile::remove(target);
        if (!QFile::copy(from + "/" + file, target))
            return false;
        any = true;
    }
    return any;
}

namespace {

bool readPose(const cv::FileStorage& fs, int channel, cv::Matx33d* R, cv::Vec3d* t)
{
    const cv::FileNode node = fs["CameraParam" + std::to_string(channel)];
    cv::Mat r, tr;
    node["Rotate"] >> r;
    node["Translate"] >> tr;
    if (r.total() != 3 || tr.total() != 3)
        return false;
    r.convertTo(r, CV_64F);
    tr.convertTo(tr, CV_64F);
    cv::Rodrigues(cv::Vec3d(r.ptr<double>()), *R);
    *t = cv::Vec3d(tr.ptr<double>());
    return true;
}

} // namespace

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
    for (int channel = 0; channel < 4; ++channel) {
        cv::Matx33d Ra, Rb;
        cv::Vec3d ta, tb;
        if (!readPose(a, channel, &Ra, &ta) || !readPose(b, channel, &Rb, &tb))
            return false;
        cv::Vec3d d;
        cv::Rodrigues(cv::Matx33d(Ra * Rb.t()), d);
        rotationDeg[channel] = cv::norm(d) * 180.0 / CV_PI;
        const cv::Vec3d ca = -(Ra.t() * ta), cb = -(Rb.t() * tb);
        position[channel] = cv::norm(ca - cb) * unit;
    }
    return true;
}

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
    return QDir(folder).entryList({"import*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}
