// session_fixtures.cpp - synthetic captures and their truth for the workflow tests.
#include "session_fixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <memory>

#include <opencv2/core.hpp>

#include "mark_points_file.h"

// Builds capture folders for the workflow tests by writing a camera file, running the generator on
// it, and later reading cameras and mark points back for comparison. A stamp beside each shared
// folder decides whether an earlier result can be reused. Camera files are made by altering the
// library's global parameter object, so load, change, save and release must stay in that order;
// reading one back uses a separate object and leaves the global one alone.
QString sharedFixtureFolder(const QString& name, const QString& key,
                            const std::function<bool(const QString&)>& make)
{
    const QString programDir = QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath();
    const QString folder = programDir + "/workflow_fixtures/" + name;
    const QFileInfo generator(SV_SVSYNTH_PATH);
    // The key goes in last, so a percent sign followed by a digit inside it is not taken for a
    // placeholder.
    const QByteArray stamp = QString("%1 %2 %3")
                                 .arg(generator.lastModified().toMSecsSinceEpoch())
                                 .arg(generator.size())
                                 .arg(key)
                                 .toUtf8();
    QDir().mkpath(programDir + "/workflow_fixtures");
    QLockFile lock(folder + ".lock");
    // Zero turns off expiry by age; otherwise a slow make could lose its lock to a waiting
    // process.
    lock.setStaleLockTime(0);
    if (!lock.lock()) {
        return QString();
    }
    QFile marker(folder + ".stamp");
    if (marker.open(QIODevice::ReadOnly) && marker.readAll() == stamp && QDir(folder).exists()) {
        return folder;
    }
    marker.close();
    // The stamp goes before the folder is touched, so an interrupted make leaves no stamp and the
    // next run starts again.
    QFile::remove(folder + ".stamp");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    if (!make(folder)) {
        return QString();
    }
    // Written only after make has succeeded, since a matching stamp is what later runs trust.
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate) || marker.write(stamp) != stamp.size()) {
        return QString();
    }
    return folder;
}

bool writeCameraFile(const QString& path, int width, int height, int vehicleW, int vehicleL,
                     const double* distortion)
{
    // The path is meant not to exist: the load must still return 0, leaving the built-in cameras
    // to start from.
    if (SV_LoadParamFromXml("/nonexistent/built-in-defaults.xml") != 0) {
        return false;
    }
    for (int channel = 0; channel < 4; ++channel) {
        SV_CAMERA_PARAM_S camera;
        SV_GetCameraParam(&channel, &camera);
        // Both factors must be taken before ImageSize is overwritten below. For a 480 wide picture
        // and a built-in width of 1920, sx is 0.25, so K[0] goes from 504.96 to 126.24.
        const double sx = static_cast<double>(width) / camera.ImageSize[0];
        const double sy = static_cast<double>(height) / camera.ImageSize[1];
        camera.K[0] *= sx;
        camera.K[2] *= sx;
        camera.K[4] *= sy;
        camera.K[5] *= sy;
        camera.ImageSize[0] = width;
        camera.ImageSize[1] = height;
        for (int i = 0; i < 4; ++i) {
            camera.Distortion[i] = distortion != nullptr ? distortion[i] : 0.0;
        }
        SV_SetCameraParam(&channel, &camera);
    }
    const int vehicle[2] = {vehicleW, vehicleL};
    SV_SetVehicleSize(vehicle);
    const bool ok = SV_SaveParamToXml(path.toUtf8().constData()) == 0;
    // Reached whether or not the save worked, so the altered cameras do not stay behind for later
    // library calls.
    SV_ReleaseSvmParam();
    return ok;
}

bool writeSynthCapture(const QString& dir, const QString& name, int width, int height,
                       int vehicleW, int vehicleL, int mark, double misalignDeg,
                       const QStringList& extra)
{
    // the generator's inputs and truth sit in a sub-folder, which the import ignores
    QDir().mkpath(dir + "/truth");
    const QString params = dir + "/truth/" + name + "_cameras.xml";
    if (!writeCameraFile(params, width, height, vehicleW, vehicleL)) {
        return false;
    }
    QStringList args{"--out",     dir,
                     "--name",    name,
                     "--params",  params,
                     "--vehicle", QString::number(vehicleW),
                     QString::number(vehicleL),
                     "--mark",    QString::number(mark),
                     "--truth",   dir + "/truth/" + name + ".xml"};
    // At exactly 0 the option is left out altogether.
    if (misalignDeg != 0.0) {
        args << "--misalign" << QString::number(misalignDeg);
    }
    return runSvsynth(args + extra);
}

bool readTruePoints(const QString& path, double points[4][8][2])
{
    MarkPoints marks;
    // On failure the caller's array is left unwritten.
    if (!ReadMarkPoints(path.toStdString(), &marks)) {
        return false;
    }
    for (int channel = 0; channel < 4; ++channel) {
        for (int n = 0; n < 8; ++n) {
            points[channel][n][0] = marks[channel][n].x;
            points[channel][n][1] = marks[channel][n].y;
        }
    }
    return true;
}

bool readCameraFile(const QString& path, SV_CAMERA_PARAM_S cameras[4], int vehicle[2])
{
    auto object = std::make_unique<InnerSV_SvmParamClass>();
    if (object->InnerSV_s32ReadFromXml(path.toUtf8().constData(), false) != SV_SUCCESS) {
        return false;
    }
    for (int channel = 0; channel < 4; ++channel) {
        cameras[channel] = object->CameraParam[channel];
    }
    vehicle[0] = object->VehicleSize[0];
    vehicle[1] = object->VehicleSize[1];
    return true;
}

bool writeLensFile(const QString& path, const double K[9], const double D[4], int width, int height)
{
    cv::FileStorage fs(path.toStdString(), cv::FileStorage::WRITE);
    if (!fs.isOpened()) {
        return false;
    }
    // The Mat only wraps the caller's array, and its constructor wants a non-const pointer;
    // writing it out just reads the values.
    fs << "camera_matrix" << cv::Mat(3, 3, CV_64F, const_cast<double*>(K));
    fs << "dist_coeffs" << cv::Mat(4, 1, CV_64F, const_cast<double*>(D));
    if (width > 0) {
        fs << "resolution" << cv::Mat((cv::Mat_<int>(2, 1) << width, height));
    }
    // The file is completed when fs is destroyed on return, so it must not be read before then.
    return true;
}
