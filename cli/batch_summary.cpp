// batch_summary.cpp - see batch_summary.h.
#include "batch_summary.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <cerrno>

#include <unistd.h>

#include "checked_file.h"

namespace {

// Turns the rows of an ended batch into CSV and JSON text and puts both into the output folder
// under fixed names. The two builders only format what they are given, while the writing half
// works on bytes and file names alone. Each file is first written whole under a temporary name and
// then given its final name by a step that fails if that name is taken. In that case the file in
// the way is renamed and the step is tried again. The CSV goes first, and it is removed again if
// the JSON cannot follow.
const char* const kCameras[4] = {"left", "right", "front", "back"};
// Used both as keys into the report's seams object and, with a prefix, as column names, so a
// changed spelling empties the column.
const char* const kSeams[4] = {"front_left", "front_right", "rear_left", "rear_right"};

// The apostrophe goes in before the quoting test, so =a,b ends as "'=a,b" with the apostrophe
// inside the quotes.
QString csvField(QString text)
{
    // A spreadsheet runs a cell starting with these as a formula.
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text[0]))
        text.prepend(QLatin1Char('\''));
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    // Inner quotes are doubled before the outer pair is added, otherwise the outer pair would be
    // doubled too.
    text.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Up to ten significant digits. A missing or null value gives an empty cell, not a 0 that would
// read as a measurement. Negative numbers get no apostrophe, since they do not pass through
// csvField.
QString csvNumber(const QJsonValue& value)
{
    return value.isDouble() ? QString::number(value.toDouble(), 'g', 10) : QString();
}

// Puts temp in place as target without replacing anything: 0, or an errno.
int putInPlace(const QString& temp, const QString& target)
{
    const QByteArray from = QFile::encodeName(temp), to = QFile::encodeName(target);
    // link() fails with EEXIST when the target exists, so the test and the placing are one step
    // and no other batch can slip in between.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // File systems without hard links (a FAT stick)
    return renameNoReplace(temp, target);
}

// An earlier summary moved to summary-<its time>[_N].<suffix>.
bool moveAside(const QString& out, const QString& suffix, QString* why)
{
    const QString current = QDir(out).filePath(QStringLiteral("summary.") + suffix);
    // The stamp is the old file's own modification time, so two summaries can share one; the
    // second then gets _2, the next _3.
    const QString stamp = QFileInfo(current).lastModified().toString(QStringLiteral("yyyyMMddhhmmss"));
    for (int n = 1; n < 10000; ++n) {
        const QString aside = QDir(out).filePath(
            n == 1 ? QStringLiteral("summary-%1.%2").arg(stamp, suffix)
                   : QStringLiteral("summary-%1_%2.%3").arg(stamp).arg(n).arg(suffix));
        const int error = renameNoReplace(current, aside);
        if (error == 0 || error == ENOENT)
            return true; // moved, or moved by another batch meanwhile
        if (error != EEXIST) {
            *why = QStringLiteral("%1: cannot keep the earlier summary (%2)")
                       .arg(current, QString::fromLocal8Bit(strerror(error)));
            return false;
        }
    }
    *why = QStringLiteral("%1: cannot keep the earlier summary").arg(current);
    return false;
}

bool writeOne(const QString& out, const QString& suffix, const QByteArray& bytes, QString* why)
{
    const QString target = QDir(out).filePath(QStringLiteral("summary.") + suffix);
    // The temporary file lies in the same folder because a hard link cannot cross file systems.
    // Suffix and process id keep it apart from the other summary file and from batches running at
    // the same time.
    const QString temp = QDir(out).filePath(
        QStringLiteral(".summary.%1.%2.partial").arg(suffix).arg(::getpid()));
    QFile::remove(temp);
    if (!writeNewFile(temp, bytes, why))
        return false;
    // Another batch may place its own summary between moveAside and the next putInPlace, hence a
    // loop, bounded so that it cannot run forever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int error = putInPlace(temp, target);
        if (error == 0)
            return syncPath(out, why);
        if (error != EEXIST) {
            QFile::remove(temp);
            *why = QStringLiteral("%1: cannot write (%2)").arg(target, QString::fromLocal8Bit(strerror(error)));
            return false;
        }
        if (!moveAside(out, suffix, why)) {
            QFile::remove(temp);
            return false;
        }
    }
    QFile::remove(temp);
    *why = QStringLiteral("%1: cannot write").arg(target);
    return false;
}

} // namespace

QByteArray summaryCsv(const QVector<BatchRow>& rows)
{
    QStringList header{"capture", "exit_code"};
    for (const char* camera : kCameras)
        header << QStringLiteral("%1_status").arg(camera) << QStringLiteral("%1_rms_px").arg(camera)
               << QStringLiteral("%1_worst_ground_error").arg(camera);
    for (const char* seam : kSeams)
        header << QStringLiteral("seam_%1").arg(seam);
    header << "unit" << "result_folder" << "message";
    QString text = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const BatchRow& r : rows) {
        QStringList row{csvField(r.id), QString::number(r.exitCode)};
        const QJsonArray cameras = r.report.value("cameras").toArray();
        // Cameras are taken by position, so kCameras must keep the order of the report's array. A
        // row without a report still gets all its cells, empty, and stays aligned with the header.
        for (int c = 0; c < 4; ++c) {
            const QJsonObject cam = cameras.at(c).toObject();
            row << csvField(cam.value("status").toString()) << csvNumber(cam.value("rms_px"))
                << csvNumber(cam.value("worst_ground_error"));
        }
        const QJsonObject seams = r.report.value("seams").toObject();
        for (const char* seam : kSeams)
            row << csvNumber(seams.value(seam));
        row << csvField(r.report.value("unit").toString())
            << csvField(r.report.value("result_folder").toString()) << csvField(r.message);
        text += row.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

QByteArray summaryJson(const QString& root, const QVector<BatchRow>& rows, int worst,
                       const QString& interruptedBy)
{
    QJsonArray list;
    for (const BatchRow& r : rows) {
        QJsonObject row;
        row.insert("capture", r.id);
        row.insert("folder", r.folder);
        row.insert("name", r.name);
        row.insert("exit_code", r.exitCode);
        row.insert("message", r.message.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.message));
        row.insert("report", r.report.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.report));
        list.append(row);
    }
    QJsonObject top;
    top.insert("root", root);
    top.insert("exit_code", worst);
    top.insert("interrupted", interruptedBy.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(interruptedBy));
    top.insert("finished", QDateTime::currentDateTime().toString(Qt::ISODate));
    top.insert("captures", list);
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

bool writeSummary(const QString& out, const QByteArray& csv, const QByteArray& json, QString* why)
{
    if (!writeOne(out, QStringLiteral("csv"), csv, why))
        return false;
    if (!writeOne(out, QStringLiteral("json"), json, why)) {
        // one without the other would pass for a whole summary
        QFile::remove(QDir(out).filePath(QStringLiteral("summary.csv")));
        return false;
    }
    return true;
}
