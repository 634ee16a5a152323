// svcalib-cli batch with captures named like options or spreadsheet formulas
// or not in UTF-8, interrupted by SIGTERM or SIGINT, and run twice into one
// --out: every capture has its row and no row says 0 without a result folder;
// an interrupt stops the captures, writes the summary with the unfinished ones
// marked and leaves nothing of its own; an earlier summary is kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstring>
#include <filesystem>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_support.h"

namespace {

QMap<QString, QJsonObject> rowsOf(const QString& summary)
{
    QMap<QString, QJsonObject> rows;
    for (const QJsonValue& value : QJsonDocument::fromJson(readAll(summary)).object()["captures"].toArray())
        rows[value.toObject()["capture"].toString()] = value.toObject();
    return rows;
}

// Processes whose command line holds text (the batch's children).
int processesWith(const QByteArray& text)
{
    int found = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        QByteArray cmdline = readAll(QString("/proc/%1/cmdline").arg(entry->d_name));
        cmdline.replace('\0', ' ');
        found += cmdline.contains(text) ? 1 : 0;
    }
    if (proc != nullptr)
        closedir(proc);
    return found;
}

class BatchHostile : public CliCaptures {};

TEST_F(BatchHostile, NamesLikeOptionsFormulasOrNotUtf8EachGetTheirRow)
{
    const QString root = work.filePath("root");
    const QString out = work.filePath("out");
    // A capture named -h was handed to its process as an option: help, exit 0,
    // nothing calibrated, and the row said 0.
    const QStringList names = {"-h", "--help", "--out", "-x", "=1+1", "+2", "@SUM(A1)"};
    for (const QString& name : names)
        ASSERT_TRUE(copyCapture(fixtures + "/std", "std", root, name)) << name.toStdString();
    // A name that is not UTF-8 was left out of the summary.
    const QByteArray raw = QFile::encodeName(root) + "/caf\xE9";
    ASSERT_TRUE(linkCapture(QFile::encodeName(fixtures + "/std/std"), raw));

    const CliRun run = runCli({"batch", root, "--out", out, "--jobs", "2"}, 300000);
    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();

    const QMap<QString, QJsonObject> rows = rowsOf(out + "/summary.json");
    EXPECT_EQ(rows.size(), names.size() + 1);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(rows.contains(name));
        EXPECT_EQ(rows[name]["exit_code"].toInt(), 0) << rows[name]["message"].toString().toStdString();
        const QString folder = rows[name]["report"].toObject()["result_folder"].toString();
        EXPECT_TRUE(folder.startsWith(out + "/" + name + "/import")) << folder.toStdString();
        EXPECT_EQ(resultFolders(out + "/" + name).size(), 1);
    }
    int notUtf8 = 0;
    for (auto row = rows.cbegin(); row != rows.cend(); ++row)
        if (!names.contains(row.key())) {
            ++notUtf8;
            EXPECT_EQ(row.value()["exit_code"].toInt(), 2);
            EXPECT_TRUE(row.value()["message"].toString().contains("UTF-8"))
                << row.value()["message"].toString().toStdString();
        }
    EXPECT_EQ(notUtf8, 1);

    // In the CSV a name a spreadsheet would run as a formula is plain text.
    const QStringList csv = QString::fromUtf8(readAll(out + "/summary.csv")).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(csv.size(), names.size() + 2);
    QStringList firstCells;
    for (int r = 1; r < csv.size(); ++r) {
        const QString cell = csvRow(csv[r]).first();
        firstCells << cell;
        EXPECT_FALSE(QString("=+-@").contains(cell[0])) << cell.toStdString();
    }
    for (const QString& name : names)
        EXPECT_TRUE(firstCells.contains(QString("=+-@").contains(name[0]) ? "'" + name : name))
            << name.toStdString();
    // Qt cannot name what is not UTF-8: removed by its bytes
    std::filesystem::remove_all(QFile::encodeName(work.path()).constData());
}

// A batch interrupted while one capture hangs and others wait: the hanging one
// is stopped, the summary has every capture with the unfinished ones marked,
// nothing of the batch's own work stays, and the batch ends by the signal.
// A second batch into the same --out keeps the first one's summary.
TEST_F(BatchHostile, AnInterruptedBatchStopsItsCapturesAndWritesTheSummary)
{
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
    int index = 0;
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const QString root = work.filePath(QString("root%1").arg(index));
        const QString out = work.filePath(QString("out%1").arg(index++));
        for (const char* name : {"a", "b", "c", "d"})
            ASSERT_TRUE(copyCapture(fixtures + "/std", "std", root, name));
        // b's points never finish reading, as on a stalled network share
        const QString stuck = root + "/b_points.yml";
        ASSERT_TRUE(QFile::remove(stuck));
        ASSERT_EQ(mkfifo(QFile::encodeName(stuck).constData(), 0600), 0);

        QProcess batch;
        batch.setReadChannel(QProcess::StandardError);
        batch.setStandardOutputFile(QProcess::nullDevice());
        batch.start(SVCALIB_CLI_PATH, {"batch", root, "--out", out, "--jobs", "1"});
        ASSERT_TRUE(batch.waitForStarted());
        // a is done and b hangs: its process exists
        QByteArray err;
        while (!err.contains("1/4 captures") && batch.waitForReadyRead(60000))
            err += batch.readAllStandardError();
        ASSERT_TRUE(err.contains("1/4 captures")) << err.toStdString();
        for (int wait = 0; wait < 100 && processesWith(stuck.toUtf8()) == 0; ++wait)
            QThread::msleep(50);
        ASSERT_EQ(processesWith(stuck.toUtf8()), 1);

        ::kill(pid_t(batch.processId()), t.signal);
        ASSERT_TRUE(batch.waitForFinished(60000));
        err += batch.readAllStandardError();
        // it ends by the signal, as a shell or a scheduler expects of an interrupted run
        EXPECT_EQ(batch.exitStatus(), QProcess::CrashExit) << err.toStdString();
        EXPECT_TRUE(err.contains(QByteArray("interrupted (") + t.name + ")")) << err.toStdString();
        EXPECT_EQ(processesWith(stuck.toUtf8()), 0) << "the hanging capture's process is still there";

        const QMap<QString, QJsonObject> rows = rowsOf(out + "/summary.json");
        ASSERT_EQ(rows.keys(), QStringList({"a", "b", "c", "d"}));
        EXPECT_EQ(rows["a"]["exit_code"].toInt(), 0);
        EXPECT_EQ(resultFolders(out + "/a").size(), 1);
        for (const char* name : {"b", "c", "d"}) {
            EXPECT_EQ(rows[name]["exit_code"].toInt(), 2) << name;
            EXPECT_TRUE(rows[name]["message"].toString().contains(QString("interrupted (") + t.name + ")"))
                << name << ": " << rows[name]["message"].toString().toStdString();
            EXPECT_TRUE(resultFolders(out + "/" + name).isEmpty()) << name;
        }
        EXPECT_EQ(QJsonDocument::fromJson(readAll(out + "/summary.json")).object()["interrupted"].toString(),
                  QString(t.name));
        EXPECT_EQ(QString::fromUtf8(readAll(out + "/summary.csv")).count('\n'), 5);
        EXPECT_TRUE(QDir(out).entryList({".svcalib-batch-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());

        // A second batch into the same --out: the first summary is kept as it was.
        const QByteArray firstCsv = readAll(out + "/summary.csv");
        const QByteArray firstJson = readAll(out + "/summary.json");
        ASSERT_TRUE(QFile::remove(stuck));
        ASSERT_TRUE(QFile::copy(fixtures + "/std/std_points.yml", stuck));
        const CliRun again = runCli({"batch", root, "--out", out, "--jobs", "2"}, 300000);
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        const QStringList kept = QDir(out).entryList({"summary-*.csv"}, QDir::Files);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(readAll(out + "/" + kept.first()), firstCsv);
        QString json = kept.first();
        json.replace(".csv", ".json");
        EXPECT_EQ(readAll(out + "/" + json), firstJson);
        EXPECT_EQ(rowsOf(out + "/summary.json")["b"]["exit_code"].toInt(), 0);
    }
}

} // namespace
