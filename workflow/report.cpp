// report.cpp - JSON and text forms of a calibration report.
#include "report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>

namespace {

const char* const kSeamKeys[4] = {"front_left", "front_right", "rear_left", "rear_right"};
const char* const kSeamNames[4] = {"front-left", "front-right", "rear-left", "rear-right"};

// JSON has no NaN or infinity; a missing figure is null.
QJsonValue number(double value)
{
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QString figure(double value, int decimals)
{
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QStringLiteral("-");
}

QString capitalised(const QString& word)
{
    return word.isEmpty() ? word : word.left(1).toUpper() + word.mid(1);
}

} // namespace

QByteArray reportToJson(const CalibrationReport& report)
{
    QJsonObject root;
    root.insert("capture", report.capture);
    root.insert("result_folder", report.resultFolder.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                               : QJsonValue(report.resultFolder));
    root.insert("vehicle", QJsonArray{number(report.vehicle[0]), number(report.vehicle[1])});
    root.insert("mark", number(report.mark));
    root.insert("unit", report.unit);
    QJsonArray cameras;
    for (const CameraReport& camera : report.cameras) {
        QJsonObject item;
        item.insert("camera", camera.camera);
        item.insert("status", camera.status);
        item.insert("method", camera.method);
        item.insert("rms_px", number(camera.rmsPx));
        item.insert("worst_px", number(camera.worstPx));
        item.insert("worst_point", camera.worstPoint >= 1 && camera.worstPoint <= 8
                                       ? QJsonValue(camera.worstPoint)
                                       : QJsonValue(QJsonValue::Null));
        item.insert("worst_ground_error", number(camera.worstGroundError));
        item.insert("reason", camera.reason.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                      : QJsonValue(camera.reason));
        cameras.append(item);
    }
    root.insert("cameras", cameras);
    QJsonObject seams;
    for (int corner = 0; corner < 4; ++corner)
        seams.insert(kSeamKeys[corner], number(report.seams[corner]));
    root.insert("seams", seams);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString reportToText(const CalibrationReport& report)
{
    const QString unit = report.unit;
    QStringList lines;
    lines << QStringLiteral("Calibration report");
    lines << QStringLiteral("Capture: %1").arg(report.capture);
    lines << QStringLiteral("Vehicle: %1 x %2 %3 (width x length), marks %4 %3")
                 .arg(figure(report.vehicle[0], 2), figure(report.vehicle[1], 2), unit,
                      figure(report.mark, 2));
    lines << QStringLiteral("Result folder: %1")
                 .arg(report.resultFolder.isEmpty() ? QStringLiteral("none") : report.resultFolder);
    lines << QString();
    lines << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                 .arg(QStringLiteral("Camera"), -7)
                 .arg(QStringLiteral("Status"), -9)
                 .arg(QStringLiteral("Method"), -7)
                 .arg(QStringLiteral("RMS px"), 8)
                 .arg(QStringLiteral("Worst px"), 9)
                 .arg(QStringLiteral("Point"), -8)
                 .arg(QStringLiteral("Worst ground error (%1)").arg(unit));
    for (const CameraReport& camera : report.cameras) {
        const QString point = camera.worstPoint >= 1 && camera.worstPoint <= 8
                                  ? QStringLiteral("Point_%1").arg(camera.worstPoint)
                                  : QStringLiteral("-");
        QString line = QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                           .arg(capitalised(camera.camera), -7)
                           .arg(camera.status, -9)
                           .arg(camera.method, -7)
                           .arg(figure(camera.rmsPx, 3), 8)
                           .arg(figure(camera.worstPx, 3), 9)
                           .arg(point, -8)
                           .arg(figure(camera.worstGroundError, 2));
        if (!camera.reason.isEmpty())
            line += QStringLiteral("  (%1)").arg(camera.reason);
        lines << line;
    }
    lines << QString();
    QStringList seams;
    for (int corner = 0; corner < 4; ++corner)
        seams << QStringLiteral("%1 %2").arg(kSeamNames[corner], figure(report.seams[corner], 2));
    lines << QStringLiteral("Seam misalignment (%1): %2").arg(unit, seams.join(QStringLiteral(", ")));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
