// batch.cpp - finds the captures, runs one calibrating process per capture, N at
// a time, and writes the summary. Each capture is an independent process, so a
// capture that crashes or hangs its process cannot take the others with it.
// SIGINT, SIGTERM and SIGHUP stop the batch in order: the running captures are
// stopped, the summary is written with the unfinished ones marked, and the
// batch then ends by that signal.
#include "batch.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <memory>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "batch_summary.h"
#include "result_folder.h"
#include "sv_api.h"

namespace {

const char* const kSuffixes[4] = {"_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg"};
// A child's report is a few KB.
const size_t kMaxReportBytes = 4 * 1024 * 1024;
// A capture asked to stop gets this long before it is killed.
const int kStopGraceMs = 3000;

const char* const kNotUtf8 =
    "not calibrated: the name is not valid UTF-8 (file, folder and capture names must be UTF-8)";

bool isInside(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

QString lastLine(const QByteArray& text)
{
    const QStringList lines = QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString line = lines.isEmpty() ? QString() : lines.last().trimmed();
    const QLatin1String prefix("svcalib-cli: ");
    return line.startsWith(prefix) ? line.mid(prefix.size()) : line;
}

// ----- signals: the handler only wakes the event loop --------------------------

int g_wakePipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;

void onSignal(int signal)
{
    g_signal = signal;
    const char byte = 1;
    const ssize_t ignored = ::write(g_wakePipe[1], &byte, 1);
    (void)ignored;
}

const int kStopSignals[3] = {SIGINT, SIGTERM, SIGHUP};

bool installSignals()
{
    if (::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals)
        ::sigaction(signal, &action, nullptr);
    return true;
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

// A child that does not outlive the batch, whatever ends the batch.
class CaptureProcess : public QProcess {
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

// What an ended child left of a result folder it was building.
void removePartialFolders(const QString& folder, qint64 pid)
{
    if (pid <= 0)
        return;
    const QStringList entries = QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        if (ResultFolder::isPartialOf(entry, pid))
            QDir(QDir(folder).filePath(entry)).removeRecursively();
}

QJsonObject readReport(const QString& path)
{
    std::string text, reason;
    if (SV_ReadTextFile(QFile::encodeName(path).constData(), kMaxReportBytes, true, &text, &reason) != 0)
        return QJsonObject();
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

} // namespace

namespace {

// A name as the program can use it; "" when its bytes are not UTF-8 (it would
// be read with replacement characters and name nothing).
QString usableName(const std::string& bytes)
{
    const QByteArray raw = QByteArray::fromStdString(bytes);
    const QString name = QString::fromUtf8(raw);
    return name.toUtf8() == raw ? name : QString();
}

// The same name shown: bytes outside printable ASCII as \xNN.
QString shownName(const std::string& bytes)
{
    QString out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f)
            out += QChar(c);
        else
            out += QStringLiteral("\\x") + QString::number(c, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return out;
}

} // namespace

QVector<CaptureRef> findCaptures(const QString& root, const QString& skip)
{
    namespace fs = std::filesystem;
    const QString rootPath = QDir(root).absolutePath();
    const QString skipPath = skip.isEmpty() ? QString() : QDir(skip).absolutePath();
    const fs::path rootNative(QFile::encodeName(rootPath).toStdString());
    const fs::path skipNative(QFile::encodeName(skipPath).toStdString());
    // Every folder below the root but hidden ones and the batch's own output,
    // walked by bytes: a name that is not UTF-8 is found and reported too.
    std::vector<fs::path> folders{rootNative};
    for (size_t f = 0; f < folders.size(); ++f) {
        std::error_code ec;
        for (fs::directory_iterator it(folders[f], ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().native();
            // folders only, not links to them: a link can lead in a circle
            if (name.empty() || name[0] == '.' || !fs::is_directory(it->symlink_status(ec)))
                continue;
            if (!skipPath.isEmpty() && it->path() == skipNative)
                continue;
            folders.push_back(it->path());
        }
    }
    QVector<CaptureRef> captures;
    for (const fs::path& folder : folders) {
        const std::string relativeBytes = folder.lexically_relative(rootNative).native();
        const bool atRoot = relativeBytes == ".";
        const QString relative = atRoot ? QString() : usableName(relativeBytes);
        const QString shownRelative = atRoot ? QString() : relative.isEmpty() ? shownName(relativeBytes) : relative;
        const QString folderPath = QFile::decodeName(QByteArray::fromStdString(folder.native()));
        QMap<QString, QString> names; // name (as shown) -> problem
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string file = it->path().filename().native();
            if (file.empty() || file[0] == '.' || !it->is_regular_file(ec))
                continue;
            for (const char* suffix : kSuffixes) {
                const size_t n = strlen(suffix);
                if (file.size() <= n || file.compare(file.size() - n, n, suffix) != 0)
                    continue;
                const std::string nameBytes = file.substr(0, file.size() - n);
                const QString name = usableName(nameBytes);
                const bool usable = !name.isEmpty() && (atRoot || !relative.isEmpty());
                const QString key = name.isEmpty() ? shownName(nameBytes) : name;
                if (!names.contains(key) || !usable)
                    names[key] = usable ? QString() : QString::fromLatin1(kNotUtf8);
                break;
            }
        }
        for (auto n = names.cbegin(); n != names.cend(); ++n)
            captures.append({folderPath, n.key(), shownRelative, n.value()});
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
    if (!installSignals())
        return refuse(QStringLiteral("cannot watch for interrupts"));
    QSocketNotifier wake(g_wakePipe[0], QSocketNotifier::Read);

    const int total = captures.size();
    const int jobs = std::max(1, options.jobs > 0 ? options.jobs : QThread::idealThreadCount());
    const bool terminal = isatty(fileno(stderr));
    QVector<BatchRow> rows(total);
    QVector<bool> finished(total, false);
    for (int i = 0; i < total; ++i) {
        rows[i].id = captures[i].id();
        rows[i].folder = captures[i].folder;
        rows[i].name = captures[i].name;
    }
    int next = 0, running = 0, done = 0, rejected = 0, failed = 0;
    bool stopping = false;
    QEventLoop loop;
    QSet<QProcess*> children;

    auto progress = [&]() {
        QString line = QStringLiteral("%1/%2 captures, %3 rejected").arg(done).arg(total).arg(rejected);
        if (failed > 0)
            line += QStringLiteral(", %1 not calibrated (bad input)").arg(failed);
        fprintf(stderr, terminal ? "\r%s" : "%s\n", qPrintable(line));
        fflush(stderr);
    };
    auto recordDone = [&](int index) {
        finished[index] = true;
        ++done;
        rejected += rows[index].exitCode == 1;
        failed += rows[index].exitCode == 2;
        progress();
    };
    // Asks a running capture to stop (it removes what it was writing), and
    // kills it when it does not within the grace period.
    auto stop = [&](QProcess* process) {
        process->terminate();
        QTimer::singleShot(kStopGraceMs, process, [process]() { process->kill(); });
    };

    std::function<void()> startNext = [&]() {
        while (!stopping && running < jobs && next < total) {
            const int index = next++;
            const CaptureRef& capture = captures[index];
            if (!capture.problem.isEmpty()) {
                rows[index].message = capture.problem;
                recordDone(index);
                continue;
            }
            const QString reportPath = reports.filePath(QStringLiteral("%1.json").arg(index));
            const QString captureOut = QDir(out).filePath(capture.id());
            // Every value follows its option: a name such as "-h" is a name.
            QStringList arguments{QStringLiteral("calibrate"), capture.folder,
                                  QStringLiteral("--capture"), capture.name, QStringLiteral("--out"),
                                  captureOut, QStringLiteral("--report"), reportPath};
            if (!options.detect)
                arguments << QStringLiteral("--points")
                          << QDir(capture.folder).filePath(capture.name + QStringLiteral("_points.yml"));
            arguments << options.sharedArguments();

            CaptureProcess* process = new CaptureProcess(&loop);
            children.insert(process);
            // The library's diagnostic lines are of no use in a batch.
            if (!options.verbose)
                process->setStandardOutputFile(QProcess::nullDevice());
            ++running;
            // A capture whose process hangs (a stalled network share, a
            // picture that never finishes reading) must not hold the batch.
            QTimer* watchdog = new QTimer(process);
            watchdog->setSingleShot(true);
            auto timedOut = std::make_shared<bool>(false);
            auto pid = std::make_shared<qint64>(0);
            QObject::connect(process, &QProcess::started, process,
                             [process, pid]() { *pid = process->processId(); });
            QObject::connect(watchdog, &QTimer::timeout, process, [&stop, process, timedOut]() {
                *timedOut = true;
                stop(process);
            });
            auto finish = [&, process, index, reportPath, captureOut, timedOut, pid](bool crashed) {
                if (!children.remove(process))
                    return; // already counted (an error after the end)
                BatchRow& row = rows[index];
                if (stopping && !*timedOut && (crashed || process->exitStatus() != QProcess::NormalExit)) {
                    // stopped by the interrupt: unfinished, marked as such below
                    removePartialFolders(captureOut, *pid);
                    process->deleteLater();
                    if (--running == 0)
                        loop.quit();
                    return;
                }
                row.exitCode = crashed || *timedOut ? 2 : std::min(2, std::max(0, process->exitCode()));
                row.message = lastLine(process->readAllStandardError());
                if (*timedOut)
                    row.message = QStringLiteral("stopped after %1 s without a result (--timeout)")
                                      .arg(options.timeoutSeconds);
                if (crashed && row.message.isEmpty())
                    row.message = QStringLiteral("the calibrating process ended abnormally: %1")
                                      .arg(process->errorString());
                if (crashed || *timedOut)
                    removePartialFolders(captureOut, *pid);
                if (row.exitCode <= 1)
                    row.report = readReport(reportPath);
                // Exit code 0 means a result folder: without one it is no pass.
                if (row.exitCode == 0) {
                    const QString result = row.report.value("result_folder").toString();
                    if (result.isEmpty() || !isInside(result, captureOut) || !QFileInfo(result).isDir()) {
                        row.exitCode = 2;
                        row.message = QStringLiteral("the calibration ended with exit code 0 but no "
                                                     "result folder");
                    }
                }
                process->deleteLater();
                --running;
                recordDone(index);
                startNext();
                if (running == 0 && (done == total || stopping))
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
    QObject::connect(&wake, &QSocketNotifier::activated, &loop, [&]() {
        char bytes[16];
        while (::read(g_wakePipe[0], bytes, sizeof(bytes)) > 0) {
        }
        if (!stopping) {
            stopping = true;
            for (QProcess* process : children)
                stop(process);
        } else {
            // asked again: no more waiting
            for (QProcess* process : children)
                process->kill();
        }
        if (running == 0)
            loop.quit();
    });
    startNext();
    if (running > 0)
        loop.exec();
    if (terminal)
        fprintf(stderr, "\n");

    const int interrupted = g_signal;
    for (int i = 0; i < total; ++i)
        if (!finished[i]) {
            rows[i].exitCode = 2;
            rows[i].message = QStringLiteral("not calibrated: the batch was interrupted (%1)")
                                  .arg(signalName(interrupted));
        }
    int worst = 0;
    for (const BatchRow& row : rows)
        worst = std::max(worst, row.exitCode);
    reports.remove();
    QString error;
    const bool written =
        writeSummary(out, summaryCsv(rows),
                     summaryJson(QDir(options.input).absolutePath(), rows, worst,
                                 interrupted != 0 ? signalName(interrupted) : QString()),
                     &error);
    if (!written)
        refuse(error);
    if (interrupted != 0) {
        fprintf(stderr, "svcalib-cli: interrupted (%s): %d of %d captures not finished%s\n",
                qPrintable(signalName(interrupted)), total - done, total,
                written ? ", marked in the summary" : "");
        fflush(stderr);
        // End as the signal would have ended the batch, so that a shell or a
        // scheduler sees an interrupted run.
        std::signal(interrupted, SIG_DFL);
        ::raise(interrupted);
    }
    return written ? worst : 2;
}
