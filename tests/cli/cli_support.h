// cli_support.h - running svcalib-cli as a user would, and the synthetic
// captures its tests share.
#ifndef CLI_SUPPORT_H
#define CLI_SUPPORT_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct CliRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QStringList errLines() const; // non-empty lines of stderr
};

// Runs the command line with no display in its environment.
CliRun runCli(const QStringList& args, int timeoutMs = 120000);

// The captures made once per build (see sharedFixtureFolder):
//   std/     "std": 640 x 360 pictures, 280 x 660 vehicle, 120 marks, parameter file 2 degrees off
//   narrow/  "narrow": 800 x 500 pictures, 200 x 480 vehicle, 90 marks, parameter file 3 degrees off
// each with truth/<name>.xml beside it. "" when the generator failed.
QString cliFixtures();

// The shared captures and a fresh working folder, for tests that run the
// command line on copies of them.
class CliCaptures : public ::testing::Test {
protected:
    void SetUp() override;
    // The folders of the next case of a table: work/capN holding a copy of the
    // shared capture `from` named `as` ("" when the copy failed), and the
    // paths work/outN and work/reportN.json.
    struct CaseFolders {
        QString capture, out, report;
    };
    CaseFolders nextCase(const QString& from, const QString& as);
    QString fixtures;
    QTemporaryDir work;
    int casesMade = 0;
};

// Copies every file of capture `name` in `from` into `to` as capture `newName`
// (pictures, parameter file, points file).
bool copyCapture(const QString& from, const QString& name, const QString& to, const QString& newName);

// Hard-links the pictures and the points file of the capture whose files
// start with `from` (".../std/std") to names that start with `to`: bytes, so
// that names that are not UTF-8 can be made.
bool linkCapture(const QByteArray& from, const QByteArray& to);

// Rotation error (degrees) and camera-centre error (vehicle-size unit) of every
// camera of a saved parameter file against the truth, read with OpenCV directly.
bool cameraErrors(const QString& saved, const QString& truth, double rotationDeg[4], double position[4]);

// One row of summary.csv: fields split at commas outside double quotes, "" inside quotes is one quote.
QStringList csvRow(const QString& line);

QByteArray readAll(const QString& path);
bool writeAll(const QString& path, const QByteArray& bytes);

// Folders directly inside `folder` whose name starts with "import".
QStringList resultFolders(const QString& folder);

#endif // CLI_SUPPORT_H
