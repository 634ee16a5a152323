// report.cpp - JSON and text forms of a calibration report.
#include "report.h"
#include "camera_names.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace {

// Both tables are indexed by corner in the order of the report's seams and Delta E arrays: 0
// front-left, 1 front-right, 2 rear-left, 3 rear-right. The first gives JSON keys, the second
// labels for the text report. An entry moved in one table would put a figure under the wrong
// corner without any error.
const char* const kSeamKeys[4] = {"front_left", "front_right", "rear_left", "rear_right"};
const char* const kSeamNames[4] = {"front-left", "front-right", "rear-left", "rear-right"};

// JSON has no NaN or infinity; a missing figure is null. Shortest form that
// reads back to the same double.
QString jsonNumber(double value)
{
    // Large or tiny values may come out with an exponent, which JSON allows. QString::number
    // ignores the user's locale, so the decimal separator is a point, as JSON demands.
    return std::isfinite(value) ? QString::number(value, 'g', QLocale::FloatingPointShortest)
                                : QStringLiteral("null");
}

// Returns the text with its surrounding quotes, so a caller's template must not add its own.
QString jsonString(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + QString(c);
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

// For the text report: a fixed number of decimals, so 1.239 with two decimals reads 1.24, and a
// dash where there is no finite figure.
QString figure(double value, int decimals)
{
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QStringLiteral("-");
}

QString capitalised(const QString& word)
{
    return word.isEmpty() ? word : word.left(1).toUpper() + word.mid(1);
}

// Gives a run of members without braces, which reportToJson places inside a camera's object. All
// six keys appear whether or not the camera has features, so a reader finds the same keys for each
// camera. Without the hasFeatures test the fields' defaults of 0 would read as measured figures.
QString featuresJson(const CameraReport& camera)
{
    const QString none = QStringLiteral("null");
    const bool has = camera.hasFeatures;
    return QStringLiteral("\"features_used\": %1, \"features_dropped\": %2, \"distortion_terms\": %3, "
                          "\"check_median_px\": %4, \"check_worst_px\": %5, \"check_worst\": %6")
        .arg(has ? QString::number(camera.featuresUsed) : none,
             has ? QString::number(camera.featuresDropped) : none,
             has ? QString::number(camera.distortionTerms) : none,
             has ? jsonNumber(camera.checkMedianPx) : none, has ? jsonNumber(camera.checkWorstPx) : none,
             has && !camera.checkWorst.isEmpty() ? jsonString(camera.checkWorst) : none);
}

// The lens check of every camera solved with features; without a features file
// one line saying why there is none.
QStringList lensCheckLines(const CalibrationReport& report)
{
    QStringList lines;
    // The list returned holds at least one line in either case. With a features file but no camera
    // solved from it, only the heading below is left.
    if (!report.withFeatures) {
        lines << QStringLiteral("Lens check: none. Eight points cannot check the lens model; a "
                                "features file of the cloth's corners gives a checked calibration.");
        return lines;
    }
    lines << QStringLiteral("Lens check (each feature and point predicted by a fit that did not use it, px):");
    for (const CameraReport& camera : report.cameras) {
        if (!camera.hasFeatures)
            continue;
        QString line = QStringLiteral("  %1 median %2, worst %3")
                           .arg(capitalised(camera.camera), -7)
                           .arg(figure(camera.checkMedianPx, 2), figure(camera.checkWorstPx, 2));
        if (!camera.checkWorst.isEmpty())
            line += QStringLiteral(" (%1)").arg(camera.checkWorst);
        line += QStringLiteral("; %1 features used").arg(camera.featuresUsed);
        // The number comes from featuresDropped and the rows from droppedFeatures, two separate
        // fields that whoever fills the report must keep in step. With 2 and the rows 3 and 17
        // this adds ", 2 dropped as wrong (3, 17)".
        if (camera.featuresDropped > 0) {
            QStringList rows;
            for (int row : camera.droppedFeatures)
                rows << QString::number(row);
            line += QStringLiteral(", %1 dropped as wrong (%2)")
                        .arg(camera.featuresDropped)
                        .arg(rows.join(QStringLiteral(", ")));
        }
        // Zero terms means that the camera kept the lens it had; 4 terms reads "distortion k1..k4
        // solved".
        line += camera.distortionTerms > 0
                    ? QStringLiteral("; distortion k1..k%1 solved").arg(camera.distortionTerms)
                    : QStringLiteral("; lens kept");
        lines << line;
    }
    return lines;
}

} // namespace

QByteArray reportToJson(const CalibrationReport& report)
{
    // Written by hand rather than with QJsonDocument, which sorts keys: the
    // report reads in the order a person checks it.
    QString out;
    // Since the text is put together by hand, commas, quotes and braces are up to this function.
    // Free text has to go through jsonString and floating-point figures through jsonNumber, or one
    // quote or NaN would make the whole report invalid JSON.
    out += QStringLiteral("{\n  \"capture\": %1,\n").arg(jsonString(report.capture));
    out += QStringLiteral("  \"result_folder\": %1,\n")
               .arg(report.resultFolder.isEmpty() ? QStringLiteral("null") : jsonString(report.resultFolder));
    out += QStringLiteral("  \"vehicle\": [%1, %2],\n").arg(jsonNumber(report.vehicle[0]), jsonNumber(report.vehicle[1]));
    out += QStringLiteral("  \"mark\": %1,\n").arg(jsonNumber(report.mark));
    out += QStringLiteral("  \"unit\": %1,\n").arg(jsonString(report.unit));
    out += QStringLiteral("  \"cameras\": [\n");
    for (int channel = 0; channel < 4; ++channel) {
        const CameraReport& camera = report.cameras[channel];
        // The point counts from 1, and 0 stands for none, so anything outside 1 to 8 is written as
        // null.
        const bool hasPoint = camera.worstPoint >= 1 && camera.worstPoint <= 8;
        // All the values go into one arg call, which fills the markers in a single pass. With
        // chained calls, a reason containing something like "%1" would be taken for a marker and
        // replaced by a later value. The last marker is the comma between cameras, left empty
        // after the fourth because JSON allows no trailing comma.
        out += QStringLiteral("    {\"camera\": %1, \"status\": %2, \"method\": %3, \"rms_px\": %4, "
                              "\"worst_px\": %5, \"worst_point\": %6, \"worst_ground_error\": %7, "
                              "\"reason\": %8, \"adjusted\": %9, %10}%11\n")
                   .arg(jsonString(camera.camera), jsonString(camera.status), jsonString(camera.method),
                        jsonNumber(camera.rmsPx), jsonNumber(camera.worstPx),
                        hasPoint ? QString::number(camera.worstPoint) : QStringLiteral("null"),
                        jsonNumber(camera.worstGroundError),
                        camera.reason.isEmpty() ? QStringLiteral("null") : jsonString(camera.reason),
                        camera.adjusted ? QStringLiteral("true") : QStringLiteral("false"),
                        featuresJson(camera), channel < 3 ? QStringLiteral(",") : QString());
    }
    out += QStringLiteral("  ],\n  \"seams\": {");
    // Here the separator goes before each entry but the first, so none is left over at the end.
    // The lists below do the same, and with no warnings theirs comes out as [].
    for (int corner = 0; corner < 4; ++corner)
        out += QStringLiteral("%1\"%2\": %3")
                   .arg(corner ? QStringLiteral(", ") : QString(), QLatin1String(kSeamKeys[corner]),
                        jsonNumber(report.seams[corner]));
    out += QStringLiteral("},\n  \"warnings\": [");
    for (int i = 0; i < report.warnings.size(); ++i)
        out += (i ? QStringLiteral(", ") : QString()) + jsonString(report.warnings[i]);
    out += QStringLiteral("],\n  \"balance\": {");
    for (int channel = 0; channel < 4; ++channel)
        out += QStringLiteral("%1\"%2\": [%3, %4, %5]")
                   .arg(channel ? QStringLiteral(", ") : QString(), QLatin1String(kCameraName[channel].id),
                        jsonNumber(report.balance[channel][0]), jsonNumber(report.balance[channel][1]),
                        jsonNumber(report.balance[channel][2]));
    out += QStringLiteral("},\n  \"overlap_delta_e\": {");
    // Index 0 is before the gains and 1 after, matching the key chosen in the loop. Corners left
    // at their default NaN are written as null.
    const double* const figures[2] = {report.overlapDeltaEBefore, report.overlapDeltaEAfter};
    for (int when = 0; when < 2; ++when) {
        out += QStringLiteral("%1\"%2\": {").arg(when ? QStringLiteral(", ") : QString(),
                                                when ? QStringLiteral("after") : QStringLiteral("before"));
        for (int corner = 0; corner < 4; ++corner)
            out += QStringLiteral("%1\"%2\": %3")
                       .arg(corner ? QStringLiteral(", ") : QString(), QLatin1String(kSeamKeys[corner]),
                            jsonNumber(figures[when][corner]));
        out += QStringLiteral("}");
    }
    // The first brace closes overlap_delta_e, the second the whole report.
    out += QStringLiteral("}\n}\n");
    return out.toUtf8();
}

// Collects the report as a list of lines and joins them at the end; an empty string in the list
// becomes a blank line between sections.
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
    // A negative width aligns left and a positive one right. The widths here must equal those of
    // the camera rows below, or headings and figures drift apart. They are minimum widths: longer
    // text is not cut but pushes the rest of its row to the right.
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
        // The reason follows the last column, so its length cannot disturb the table.
        if (!camera.reason.isEmpty())
            line += QStringLiteral("  (%1)").arg(camera.reason);
        lines << line;
    }
    // The table prints the same figures for an adjusted camera as for any other, so this extra
    // line tells the reader which rows no longer describe the saved values. It is left out when no
    // camera was adjusted.
    QStringList adjusted;
    for (const CameraReport& camera : report.cameras) {
        if (camera.adjusted)
            adjusted << capitalised(camera.camera);
    }
    if (!adjusted.isEmpty())
        lines << QStringLiteral("Adjusted after Calibrate: %1. Their figures above are the "
                                "calibration's; the values saved and the seams below are the "
                                "adjusted ones.")
                     .arg(adjusted.join(QStringLiteral(", ")));
    lines << QString();
    lines << lensCheckLines(report);
    lines << QString();
    QStringList seams;
    for (int corner = 0; corner < 4; ++corner)
        seams << QStringLiteral("%1 %2").arg(kSeamNames[corner], figure(report.seams[corner], 2));
    lines << QStringLiteral("Seam misalignment (%1): %2").arg(unit, seams.join(QStringLiteral(", ")));
    for (const QString& warning : report.warnings)
        lines << QStringLiteral("Warning: %1").arg(warning);
    QStringList gains;
    for (int channel = 0; channel < 4; ++channel)
        gains << QStringLiteral("%1 %2 %3 %4")
                     .arg(QLatin1String(kCameraName[channel].id), figure(report.balance[channel][0], 3),
                          figure(report.balance[channel][1], 3), figure(report.balance[channel][2], 3));
    // The order of the tests matters: balanceOn is looked at first, so a balance that is off is
    // reported as off whatever balanceEstimated says. The gains gathered above are printed only in
    // the last case.
    if (!report.balanceOn)
        lines << QStringLiteral("Balance: off (gains 1.0)");
    else if (!report.balanceEstimated)
        lines << QStringLiteral("Balance: on, not estimated (no corner's ground is seen by both its cameras)");
    else
        lines << QStringLiteral("Balance: on, gains B G R: %1").arg(gains.join(QStringLiteral(", ")));
    // Printed whatever the state of the balance. A corner without figures reads "front-left - ->
    // -".
    QStringList colours;
    for (int corner = 0; corner < 4; ++corner)
        colours << QStringLiteral("%1 %2 -> %3")
                       .arg(kSeamNames[corner], figure(report.overlapDeltaEBefore[corner], 1),
                            figure(report.overlapDeltaEAfter[corner], 1));
    lines << QStringLiteral("Overlap colour difference (Delta E 1976, before -> after): %1")
                 .arg(colours.join(QStringLiteral(", ")));
    // join puts line feeds only between the lines, so the last one gets its own here.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
