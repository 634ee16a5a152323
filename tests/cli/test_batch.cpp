// svcalib-cli batch over a folder tree of generated captures, two of them broken.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "cli_support.h"

namespace {

// Twenty copies of one generated capture fill the tree and three are damaged in place. The map
// expected, keyed by the path below the root, is the reference both summaries are checked against.
// With 17 captures at 0, one at 1 and two at 2, the batch itself must end with 2, the highest.
TEST(Batch, TwentyCapturesTwoBrokenGiveACompleteSummaryAndTheWorstExitCode)
{
    const QString fixtures = cliFixtures();
    ASSERT_FALSE(fixtures.isEmpty()) << "the generator could not make the captures";
    QTemporaryDir work;
    const QString root = work.filePath("root");
    const QString out = root + "/results"; // inside the root: must not be searched

    // id -> expected exit code. Captures at the root, in sub-folders, several in one folder.
    QMap<QString, int> expected;
    // Numbers 0 to 2 sit at the root, the rest spread over six folders: i = 4 gives
    // line1/day0/veh04, i = 5 gives line2/day1/veh05, and i = 10 joins veh04 in line1/day0. The
    // damage further down uses these literal paths, so a change to the formula must be carried
    // over there.
    for (int i = 0; i < 20; ++i) {
        const QString folder = i < 3 ? QString() : QString("line%1/day%2").arg(i % 3).arg(i % 2);
        const QString name = QString("veh%1").arg(i, 2, 10, QChar('0'));
        ASSERT_TRUE(copyCapture(fixtures + "/std", "std", folder.isEmpty() ? root : root + "/" + folder, name));
        expected[folder.isEmpty() ? name : folder + "/" + name] = 0;
    }
    // Broken: a picture missing, a points file cut off.
    ASSERT_TRUE(QFile::remove(root + "/veh01_b.jpg"));
    expected["veh01"] = 2;
    // The matrix promises 8 rows but the text ends before its data, so this capture fails while
    // its points are read, not while it is solved.
    ASSERT_TRUE(writeAll(root + "/line1/day0/veh04_points.yml", "%YAML:1.0\n---\nleft: !!opencv-matrix\n   rows: 8\n"));
    expected["line1/day0/veh04"] = 2;
    // Rejected: one camera's point far off its corner.
    {
        const QString points = root + "/line2/day1/veh05_points.yml";
        QByteArray text = readAll(points);
        // The searched text is 8 characters long, so at lands on the first number after it. A
        // failed search returns -1 and gives 7, which the next check catches before the replace
        // could damage the wrong bytes.
        const int at = text.indexOf("data: [ ", text.indexOf("front:")) + 8;
        ASSERT_GT(at, 8);
        const int end = text.indexOf(',', at);
        // Adds 30 to the x of the front camera's first point and leaves the file well formed, so
        // it still reads but no longer fits: exit code 1 instead of 2.
        text.replace(at, end - at, QByteArray::number(text.mid(at, end - at).trimmed().toDouble() + 30.0));
        ASSERT_TRUE(writeAll(points, text));
        expected["line2/day1/veh05"] = 1;
    }
    // What an earlier run left in the output folder is no capture.
    ASSERT_TRUE(copyCapture(fixtures + "/std", "std", out + "/old/import20200101000000", "std"));

    const CliRun run = runCli({"batch", root, "--out", out, "--jobs", "2"}, 300000);
    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();

    // Progress: one line per finished capture, the last one complete.
    const QStringList progress = run.errLines();
    ASSERT_EQ(progress.size(), 20) << run.err.toStdString();
    // The one rejected is veh05; the two not calibrated are veh01 and veh04.
    EXPECT_TRUE(progress.last().startsWith("20/20 captures, 1 rejected")) << progress.last().toStdString();
    EXPECT_TRUE(progress.last().contains("2 not calibrated")) << progress.last().toStdString();

    // summary.csv: a header and one row per capture.
    const QStringList csv = QString::fromUtf8(readAll(out + "/summary.csv")).split('\n', Qt::SkipEmptyParts);
    // Twenty captures and the header. The old result placed under the output folder would add a
    // row here if the search entered it.
    ASSERT_EQ(csv.size(), 21);
    const QStringList header = csvRow(csv[0]);
    // Columns are found by name, so they may move in the file. The array order left, right, front,
    // back matters: index 2 is taken as front in the row check.
    const int statusColumns[4] = {int(header.indexOf("left_status")), int(header.indexOf("right_status")),
                                  int(header.indexOf("front_status")), int(header.indexOf("back_status"))};
    for (int column : statusColumns)
        ASSERT_GE(column, 0) << csv[0].toStdString();
    for (const char* column : {"capture", "exit_code", "left_rms_px", "back_worst_ground_error",
                               "seam_front_left", "seam_rear_right", "result_folder", "message"})
        EXPECT_TRUE(header.contains(column)) << column;
    // Known ids, no repeats and 20 entries at the end together prove that each capture has exactly
    // one row.
    QMap<QString, int> seen;
    for (int r = 1; r < csv.size(); ++r) {
        const QStringList row = csvRow(csv[r]);
        ASSERT_EQ(row.size(), header.size()) << csv[r].toStdString();
        const QString id = row[0];
        ASSERT_TRUE(expected.contains(id)) << id.toStdString();
        EXPECT_FALSE(seen.contains(id)) << id.toStdString();
        seen[id] = row[1].toInt();
        EXPECT_EQ(row[1].toInt(), expected[id]) << id.toStdString() << ": " << csv[r].toStdString();
        for (int c = 0; c < 4; ++c) {
            // Three cases: a capture with code 2 has four blank statuses, as no camera was solved;
            // code 1 has front rejected and the other three accepted; code 0 has all accepted.
            const char* status = expected[id] == 2 ? "" : expected[id] == 1 && c == 2 ? "rejected" : "accepted";
            EXPECT_EQ(row[statusColumns[c]], status) << id.toStdString() << " camera " << c;
        }
        // Results only for the good ones, each in its own folder.
        EXPECT_EQ(resultFolders(out + "/" + id).size(), expected[id] == 0 ? 1 : 0) << id.toStdString();
    }
    EXPECT_EQ(seen.size(), 20);

    // summary.json: the same captures with their reports.
    const QJsonObject summary = QJsonDocument::fromJson(readAll(out + "/summary.json")).object();
    EXPECT_EQ(summary["exit_code"].toInt(), 2);
    const QJsonArray rows = summary["captures"].toArray();
    ASSERT_EQ(rows.size(), 20);
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        const QString id = row["capture"].toString();
        ASSERT_TRUE(expected.contains(id)) << id.toStdString();
        EXPECT_EQ(row["exit_code"].toInt(), expected[id]) << id.toStdString();
        // A rejected capture still carries a report, with no result folder in it. One that could
        // not be calibrated has no report, only a message.
        if (expected[id] == 0) {
            EXPECT_TRUE(row["report"].toObject()["result_folder"].toString().startsWith(out + "/" + id + "/import"));
        } else if (expected[id] == 1) {
            EXPECT_TRUE(row["report"].toObject()["result_folder"].isNull());
            EXPECT_TRUE(row["message"].toString().contains("front")) << row["message"].toString().toStdString();
        } else {
            // Since row is const, a missing key would read as undefined, not null: the report key
            // must be there with an explicit null.
            EXPECT_TRUE(row["report"].isNull());
            EXPECT_FALSE(row["message"].toString().isEmpty()) << id.toStdString();
        }
    }
    EXPECT_TRUE(rows[0].toObject()["capture"].toString() < rows[19].toObject()["capture"].toString());
}

// A capture whose points file never finishes reading (a FIFO nobody writes,
// as a stalled network share behaves) is stopped at --timeout; the others finish.
TEST(Batch, AHangingCaptureIsStoppedAndTheOthersFinish)
{
    const QString fixtures = cliFixtures();
    ASSERT_FALSE(fixtures.isEmpty()) << "the generator could not make the captures";
    QTemporaryDir work;
    const QString root = work.filePath("root");
    const QString out = work.filePath("out");
    ASSERT_TRUE(copyCapture(fixtures + "/std", "std", root, "good"));
    ASSERT_TRUE(copyCapture(fixtures + "/std", "std", root, "stuck"));
    const QString stuck = root + "/stuck_points.yml";
    ASSERT_TRUE(QFile::remove(stuck));
    // Opening a FIFO to read blocks until someone opens it to write, which never happens here. The
    // regular file has to be removed first, because mkfifo fails on an existing path.
    ASSERT_EQ(mkfifo(QFile::encodeName(stuck).constData(), 0600), 0);

    // Two jobs let the good capture run while the stuck one holds the other place until its 8
    // seconds are over.
    const CliRun run = runCli({"batch", root, "--out", out, "--jobs", "2", "--timeout", "8"}, 120000);
    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    const QJsonObject summary = QJsonDocument::fromJson(readAll(out + "/summary.json")).object();
    QMap<QString, QJsonObject> rows;
    for (const QJsonValue& value : summary["captures"].toArray())
        rows[value.toObject()["capture"].toString()] = value.toObject();
    // Rows are keyed by name because the finishing order is open; a repeated name would collapse
    // into one entry and fail this count.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows["good"]["exit_code"].toInt(), 0);
    EXPECT_EQ(resultFolders(out + "/good").size(), 1);
    EXPECT_EQ(rows["stuck"]["exit_code"].toInt(), 2);
    EXPECT_TRUE(rows["stuck"]["message"].toString().contains("--timeout")) << rows["stuck"]["message"].toString().toStdString();
    EXPECT_EQ(resultFolders(out + "/stuck").size(), 0);
}

TEST(Batch, TimeoutMustBeAWholeNumberOfSeconds)
{
    QTemporaryDir work;
    // Zero, a negative number, no number and a fraction; a lenient integer parser would take "1.5"
    // as 1.
    for (const char* bad : {"0", "-3", "x", "1.5"}) {
        const CliRun run = runCli({"batch", work.path(), "--out", work.filePath("out"), "--timeout", bad});
        EXPECT_EQ(run.exitCode, 2) << bad;
        ASSERT_EQ(run.errLines().size(), 1) << bad;
        // The searched folder is empty too, so the line must name the option to show that the
        // timeout was the reason.
        EXPECT_TRUE(run.errLines().first().contains("--timeout")) << run.err.toStdString();
    }
}

} // namespace
