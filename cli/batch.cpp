// batch.cpp - finds the captures, runs one calibrating process per capture, N at
// a time, and writes the summary. Each capture is an independent process, so a
// capture that crashes or hangs its process cannot take the others with it.
#include "batch.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

const char* const kSuffixes[4] = {"_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg"};
const char* const kCameras[4] = {"left", "right", "front", "back"};
const char* const kSeams[4] = {"front_left", "front_right", "rear_left", "rear_right"};

struct Outcome {
    int exitCode = 2;
    QString message;   // the process's last line on stderr (why it failed or what was rejected)
    QJsonObject report; // the capture's JSON report; empty when it wrote none
};

bool isInside(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvNumber(const QJsonValue& value)
{
    return value.isDouble() ? QString::number(value.toDouble(), 'g', 10) : QString();
}

QByteArray summaryCsv(const QVector<CaptureRef>& captures, const QVector<Outcome>& outcomes)
{
    QStringList header{"capture", "exit_code"};
    for (const char* camera : kCameras)
        header << QStringLiteral("%1_status").arg(camera) << QStringLiteral("%1_rms_px").arg(camera)
               << QStringLiteral("%1_worst_ground_error").arg(camera);
    for (const char* seam : kSeams)
        header << QStringLiteral("seam_%1").arg(seam);
    header << "unit" << "result_folder" << "message";
    QString text = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (int i = 0; i < captures.size(); ++i) {
        const Outcome& o = outcomes[i];
        QStringList row{csvField(captures[i].id()), QString::number(o.exitCode)};
        const QJsonArray cameras = o.report.value("cameras").toArray();
        for (int c = 0; c < 4; ++c) {
            const QJsonObject cam = cameras.at(c).toObject();
            row << cam.value("status").toString() << csvNumber(cam.value("rms_px"))
                << csvNumber(cam.value("worst_ground_error"));
        }
        const QJsonObject seams = o.report.value("seams").toObject();
        for (const char* seam : kSeams)
            row << csvNumber(seams.value(seam));
        row << o.report.value("unit").toString() << csvField(o.report.value("result_folder").toString())
            << csvField(o.message);
        text += row.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

QByteArray summaryJson(const QString& root, const QVector<CaptureRef>& captures,
                       const QVector<Outcome>& outcomes, int worst)
{
    QJsonArray rows;
    for (int i = 0; i < captures.size(); ++i) {
        QJsonObject row;
        row.insert("capture", captures[i].id());
        row.insert("folder", captures[i].folder);
        row.insert("name", captures[i].name);
        row.insert("exit_code", outcomes[i].exitCode);
        row.insert("message", outcomes[i].message.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                            : QJsonValue(outcomes[i].message));
        row.insert("report", outcomes[i].report.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                          : QJsonValue(outcomes[i].report));
        rows.append(row);
    }
    QJsonObject top;
    top.insert("root", root);
    top.insert("exit_code", worst);
    top.insert("captures", rows);
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

bool writeWhole(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    *error = QStringLiteral("%1: cannot write (%2)").arg(path, file.errorString());
    return false;
}

QString lastLine(const QByteArray& text)
{
    const QStringList lines = QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString line = lines.isEmpty() ? QString() : lines.last().trimmed();
    const QLatin1String prefix("svcalib-cli: ");
    return line.startsWith(prefix) ? line.mid(prefix.size()) : line;
}

} // namespace

QVector<CaptureRef> findCaptures(const QString& root, const QString& skip)
{
    const QString rootPath = QDir(root).absolutePath();
    const QString skipPath = skip.isEmpty() ? QString() : QDir(skip).absolutePath();
    QStringList folders{rootPath};
    QDirIterator it(rootPath, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = QDir(it.next()).absolutePath();
        if (!isInside(folder, skipPath))
            folders << folder;
    }
    QVector<CaptureRef> captures;
    for (const QString& folder : folders) {
        if (isInside(folder, skipPath))
            continue;
        QSet<QString> names;
        const QStringList files = QDir(folder).entryList(QDir::Files);
        for (const QString& file : files)
            for (const char* suffix : kSuffixes)
                if (file.endsWith(QLatin1String(suffix)) && file.size() > int(strlen(suffix))) {
                    names.insert(file.left(file.size() - int(strlen(suffix))));
                    break;
                }
        const QString relative = QDir(rootPath).relativeFilePath(folder);
        for (const QString& name : names)
            captures.append({folder, name, relative == QLatin1String(".") ? QString() : relative});
    }
    std::sort(captures.begin(), captures.end(),
              [](const CaptureRef& a, const CaptureRef& b) { return a.id() < b.id(); });
    return captures;
}

int runBatch(const CliOptions& options, const QString& program)
{
    auto refuse = [](const QString& text) {
        fprintf(stderr, "svcalib-cli: %s\n", qPrintable(text));
        return 2;
    };
    const QFileInfo rootInfo(options.input);
    if (!rootInfo.isDir())
        return refuse(QStringLiteral("%1: no such folder").arg(options.input));
    const QString out = QDir(options.outDir).absolutePath();
    if (!QDir().mkpath(out) || !QFileInfo(out).isWritable())
        return refuse(QStringLiteral("%1: cannot write into this folder").arg(options.outDir));
    const QVector<CaptureRef> captures = findCaptures(options.input, out);
    if (captures.isEmpty())
        return refuse(QStringLiteral("%1: no capture found (pictures NAME_f.jpg, NAME_b.jpg, "
                                     "NAME_l.jpg, NAME_r.jpg)")
                          .arg(options.input));
    QTemporaryDir reports(out + QStringLiteral("/.svcalib-batch-XXXXXX"));
    if (!reports.isValid())
        return refuse(QStringLiteral("%1: cannot write into this folder").arg(options.outDir));

    const int total = captures.size();
    const int jobs = std::max(1, options.jobs > 0 ? options.jobs : QThread::idealThreadCount());
    const bool terminal = isatty(fileno(stderr));
    QVector<Outcome> outcomes(total);
    int next = 0, running = 0, done = 0, rejected = 0, failed = 0;
    QEventLoop loop;

    auto progress = [&]() {
        QString line = QStringLiteral("%1/%2 captures, %3 rejected").arg(done).arg(total).arg(rejected);
        if (failed > 0)
            line += QStringLiteral(", %1 not calibrated (bad input)").arg(failed);
        fprintf(stderr, terminal ? "\r%s" : "%s\n", qPrintable(line));
        fflush(stderr);
    };

    std::function<void()> startNext = [&]() {
        while (running < jobs && next < total) {
            const int index = next++;
            const CaptureRef& capture = captures[index];
            const QString reportPath = reports.filePath(QStringLiteral("%1.json").arg(index));
            QStringList arguments{QStringLiteral("calibrate"), capture.folder,
                                  QStringLiteral("--capture"), capture.name, QStringLiteral("--out"),
                                  QDir(out).filePath(capture.id()), QStringLiteral("--report"),
                                  reportPath};
            if (!options.detect)
                arguments << QStringLiteral("--points")
                          << QDir(capture.folder).filePath(capture.name + QStringLiteral("_points.yml"));
            arguments << options.sharedArguments();

            QProcess* process = new QProcess(&loop);
            // The library's diagnostic lines are of no use in a batch.
            if (!options.verbose)
                process->setStandardOutputFile(QProcess::nullDevice());
            ++running;
            // A capture whose process hangs (a stalled network share, a
            // picture that never finishes reading) must not hold the batch.
            QTimer* watchdog = new QTimer(process);
            watchdog->setSingleShot(true);
            auto timedOut = std::make_shared<bool>(false);
            QObject::connect(watchdog, &QTimer::timeout, process, [process, timedOut]() {
                *timedOut = true;
                process->kill();
            });
            auto finish = [&, process, index, reportPath, timedOut](bool crashed) {
                Outcome& o = outcomes[index];
                o.exitCode = crashed || *timedOut ? 2 : std::min(2, std::max(0, process->exitCode()));
                o.message = lastLine(process->readAllStandardError());
                if (*timedOut)
                    o.message = QStringLiteral("stopped after %1 s without a result (--timeout)")
                                    .arg(options.timeoutSeconds);
                if (crashed && o.message.isEmpty())
                    o.message = QStringLiteral("the calibrating process ended abnormally: %1")
                                    .arg(process->errorString());
                if (o.exitCode <= 1) {
                    QFile report(reportPath);
                    if (report.open(QIODevice::ReadOnly))
                        o.report = QJsonDocument::fromJson(report.readAll()).object();
                }
                process->deleteLater();
                --running;
                ++done;
                rejected += o.exitCode == 1;
                failed += o.exitCode == 2;
                progress();
                startNext();
                if (done == total)
                    loop.quit();
            };
            QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                             &loop, [finish](int, QProcess::ExitStatus status) {
                                 finish(status != QProcess::NormalExit);
                             });
            QObject::connect(process, &QProcess::errorOccurred, &loop,
                             [finish](QProcess::ProcessError error) {
                                 if (error == QProcess::FailedToStart)
                                     finish(true);
                             });
            process->start(program, arguments);
            watchdog->start(options.timeoutSeconds * 1000);
        }
    };
    startNext();
    if (done < total)
        loop.exec();
    if (terminal)
        fprintf(stderr, "\n");

    int worst = 0;
    for (const Outcome& o : outcomes)
        worst = std::max(worst, o.exitCode);
    QString error;
    if (!writeWhole(QDir(out).filePath("summary.csv"), summaryCsv(captures, outcomes), &error) ||
        !writeWhole(QDir(out).filePath("summary.json"),
                    summaryJson(QDir(options.input).absolutePath(), captures, outcomes, worst), &error))
        return refuse(error);
    return worst;
}
