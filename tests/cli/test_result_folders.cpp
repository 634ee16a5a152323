// The result folder and every file the command line writes are complete or
// absent: on a disk that fills at any point, when standard output cannot be
// written, when the process is killed or interrupted while it saves. Exit 0
// only with everything written.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "cli_support.h"

namespace {

const qint64 kPage = 4096;

qint64 pages(qint64 bytes)
{
    return (bytes + kPage - 1) / kPage;
}

// A file system of its own, small, mounted for the test (tmpfs, needs root).
class SmallDisk {
public:
    SmallDisk(const QString& where, qint64 bytes) : path(where)
    {
        QDir().mkpath(path);
        const QByteArray options = "size=" + QByteArray::number(bytes);
        mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                          options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    // Takes all space but `free` bytes with a file of its own.
    bool leave(qint64 free)
    {
        struct statvfs info;
        if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
            return false;
        const qint64 available = qint64(info.f_bavail) * qint64(info.f_frsize);
        if (available < free)
            return false;
        QFile filler(path + "/filler");
        return filler.open(QIODevice::WriteOnly) &&
               filler.write(QByteArray(int(available - free), '\0')) == available - free && filler.flush();
    }
    QString path;
    bool mounted = false;
};

// Files of a result folder with their sizes.
QMap<QString, qint64> filesOf(const QString& folder)
{
    QMap<QString, qint64> files;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        files[file.fileName()] = file.size();
    return files;
}

// Every entry of folder, hidden ones too.
QStringList everythingIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class ResultFolders : public CliCaptures {
protected:
    void SetUp() override
    {
        CliCaptures::SetUp();
        if (HasFatalFailure())
            return;
        capture = work.filePath("cap");
        ASSERT_TRUE(copyCapture(fixtures + "/std", "std", capture, "cap"));
    }
    // A complete result for reference: its files and their sizes.
    QMap<QString, qint64> referenceResult(qint64* reportBytes)
    {
        const QString out = work.filePath("reference");
        const CliRun run = runCli({"calibrate", capture, "--out", out, "--report", out + ".json"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QStringList folders = resultFolders(out);
        EXPECT_EQ(folders.size(), 1);
        *reportBytes = QFileInfo(out + ".json").size();
        return folders.isEmpty() ? QMap<QString, qint64>() : filesOf(out + "/" + folders.first());
    }
    // Either a complete result (the reference's files, none empty, and the
    // report) with exit 0, or exit 2 in one line with nothing at all.
    void expectCompleteOrNothing(const CliRun& run, const QString& out, const QString& report,
                                 const QMap<QString, qint64>& reference)
    {
        const QStringList folders = resultFolders(out);
        if (run.exitCode == 0) {
            ASSERT_EQ(folders.size(), 1);
            const QMap<QString, qint64> files = filesOf(out + "/" + folders.first());
            ASSERT_EQ(files.size(), reference.size());
            for (auto f = files.cbegin(); f != files.cend(); ++f)
                EXPECT_GT(f.value(), 0) << f.key().toStdString();
            const QJsonObject json = QJsonDocument::fromJson(readAll(report)).object();
            EXPECT_EQ(json["result_folder"].toString(), out + "/" + folders.first());
            return;
        }
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_EQ(run.errLines().size(), 1) << run.err.toStdString();
        EXPECT_TRUE(folders.isEmpty());
        EXPECT_EQ(everythingIn(out), QStringList()) << "left behind in --out";
        EXPECT_FALSE(QFile::exists(report));
    }

    QString capture;
};

// A disk that fills while the result is written, at every step from the first
// file to the last small ones and the --report beside it. Qt 5.15's QSaveFile
// reported such writes as done: exit 0 with files of 0 bytes.
TEST_F(ResultFolders, ADiskThatFillsWhileSavingLeavesCompleteResultsOrNone)
{
    qint64 reportBytes = 0;
    const QMap<QString, qint64> reference = referenceResult(&reportBytes);
    ASSERT_EQ(reference.size(), 10);
    // tmpfs takes whole pages: the space the whole result needs.
    qint64 needed = pages(reportBytes);
    for (qint64 size : reference)
        needed += pages(size);

    // Free space from "one page short of the last file" down to "nothing fits".
    QList<qint64> freePages;
    for (qint64 short_ = 0; short_ <= 6; ++short_)
        freePages << needed - short_;
    freePages << needed / 2 << needed / 8 << 1 << needed + 2;
    int succeeded = 0, refused = 0;
    for (qint64 free : freePages) {
        SCOPED_TRACE("free pages: " + std::to_string(free) + " of " + std::to_string(needed));
        SmallDisk disk(work.filePath(QString("disk%1").arg(free)), (needed + 64) * kPage);
        if (!disk.mounted)
            GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and CAP_SYS_ADMIN); "
                            "the file size limit tests of the session cover the checked writes";
        ASSERT_TRUE(disk.leave(free * kPage));
        const QString out = disk.path + "/out";
        const QString report = disk.path + "/report.json";
        const CliRun run = runCli({"calibrate", capture, "--out", out, "--report", report});
        expectCompleteOrNothing(run, out, report, reference);
        (run.exitCode == 0 ? succeeded : refused) += 1;
        if (free >= needed)
            EXPECT_EQ(run.exitCode, 0) << "everything fits: " << run.err.toStdString();
        else
            EXPECT_EQ(run.exitCode, 2) << "does not fit: " << run.err.toStdString();
    }
    std::cout << "[ measured ] " << succeeded << " complete, " << refused << " refused\n";
}

// The batch's summaries on a disk that fills after the captures' results: a
// summary is whole or absent, and the exit code says which.
TEST_F(ResultFolders, ABatchSummaryOnAFullDiskIsWholeOrAbsent)
{
    qint64 reportBytes = 0;
    const QMap<QString, qint64> reference = referenceResult(&reportBytes);
    ASSERT_EQ(reference.size(), 10);
    qint64 needed = pages(reportBytes);
    for (qint64 size : reference)
        needed += pages(size);
    const QString root = work.filePath("root");
    ASSERT_TRUE(copyCapture(capture, "cap", root, "cap"));

    for (qint64 extra = 0; extra <= 4; ++extra) {
        SCOPED_TRACE("pages beyond the result: " + std::to_string(extra));
        SmallDisk disk(work.filePath(QString("bdisk%1").arg(extra)), (needed + 64) * kPage);
        if (!disk.mounted)
            GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and CAP_SYS_ADMIN)";
        ASSERT_TRUE(disk.leave((needed + extra) * kPage));
        const QString out = disk.path + "/out";
        const CliRun run = runCli({"batch", root, "--out", out, "--jobs", "1"});
        const QByteArray csv = readAll(out + "/summary.csv");
        const QByteArray json = readAll(out + "/summary.json");
        if (run.exitCode == 0) {
            EXPECT_EQ(csv.count('\n'), 2) << csv.toStdString();
            EXPECT_EQ(QJsonDocument::fromJson(json).object()["captures"].toArray().size(), 1);
        } else {
            EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
            EXPECT_FALSE(QFile::exists(out + "/summary.csv"));
            EXPECT_FALSE(QFile::exists(out + "/summary.json"));
            EXPECT_TRUE(run.errLines().last().contains("summary")) << run.err.toStdString();
        }
        // nothing of the batch's own work is left
        for (const QString& entry : everythingIn(out))
            EXPECT_FALSE(entry.startsWith(".")) << entry.toStdString();
    }
}

// The text report goes to standard output: when it cannot be written there,
// the run has not succeeded.
TEST_F(ResultFolders, AReportThatCannotBeWrittenIsNoSuccess)
{
    const QString out = work.filePath("out");
    const QString report = work.filePath("report.json");
    QProcess process;
    process.setStandardOutputFile("/dev/full");
    process.start(SVCALIB_CLI_PATH, {"calibrate", capture, "--out", out, "--report", report});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 2);
    const QStringList lines = QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains("standard output")) << lines.first().toStdString();
    EXPECT_TRUE(resultFolders(out).isEmpty());
    EXPECT_FALSE(QFile::exists(report));
}

// Killed (as a batch's --timeout or a scheduler kills) or interrupted at some
// moment after it started writing the result folder: no result folder that
// is not complete, and after an interrupt nothing at all.
TEST_F(ResultFolders, KilledOrInterruptedWhileSavingLeavesNoPartResult)
{
    qint64 reportBytes = 0;
    const QMap<QString, qint64> reference = referenceResult(&reportBytes);
    ASSERT_EQ(reference.size(), 10);
    struct Case {
        int signal;
        int delayUs; // after the first folder appears in --out
    };
    const Case cases[] = {{SIGKILL, 0},   {SIGKILL, 1000}, {SIGKILL, 3000}, {SIGKILL, 10000},
                          {SIGTERM, 0},   {SIGTERM, 1000}, {SIGTERM, 3000}, {SIGINT, 2000}};
    int index = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(strsignal(t.signal)) + " after " + std::to_string(t.delayUs) + " us");
        const QString out = work.filePath(QString("out%1").arg(index++));
        ASSERT_TRUE(QDir().mkpath(out));
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(out).constData(), IN_CREATE | IN_MOVED_TO), 0);
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(SVCALIB_CLI_PATH, {"calibrate", capture, "--out", out});
        ASSERT_TRUE(process.waitForStarted());
        pollfd event{watch, POLLIN, 0};
        const bool appeared = ::poll(&event, 1, 60000) == 1;
        ::close(watch);
        if (appeared) {
            std::this_thread::sleep_for(std::chrono::microseconds(t.delayUs));
            ::kill(pid_t(process.processId()), t.signal);
        }
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_TRUE(appeared) << "no folder appeared in --out";

        const QStringList folders = resultFolders(out);
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
            ASSERT_EQ(folders.size(), 1); // the signal came after it was done
        }
        for (const QString& folder : folders)
            EXPECT_EQ(filesOf(out + "/" + folder).size(), reference.size())
                << folder.toStdString() << ": " << filesOf(out + "/" + folder).keys().join(" ").toStdString();
        if (t.signal != SIGKILL && folders.isEmpty()) {
            EXPECT_EQ(everythingIn(out), QStringList()) << "an interrupt removes what it was writing";
        }
    }
}

} // namespace
