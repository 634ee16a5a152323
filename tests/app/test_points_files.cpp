// test_points_files.cpp - the File page's points files: the generator's points
// placed in the window as written, the window's points written back in the
// generator's layout, a bad file refused with nothing changed, and a hand
// calibration replayed on the command line writing the same parameter file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <utility>

#include <cmath>

#include <opencv2/core.hpp>

#include "handleCalib.h"
#include "mark_points_file.h"
#include "support_capture.h"
#include "support_dialogs.h"
#include "support_quiet.h"

namespace {

// Indexed by channel: 0 is left, 1 right, 2 front, 3 back. The same index picks the camera in
// truth and in the window, so reordering these names would compare one camera's points with
// another's.
const char* const kNodes[4] = {"left", "right", "front", "back"};

// A file that can't be opened and an empty file both give an empty array. Two missing files would
// therefore compare equal, so a caller comparing contents must also check that something was read.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The one parameter file under root/import*/.
QString savedParameterFile(const QString& root)
{
    const QStringList folders =
        QDir(root).entryList(QStringList{"import*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    // Exactly one match is accepted at each level. No folder, or a second one from an extra save,
    // gives an empty string, which the callers turn into a failed check instead of reading an
    // arbitrary result.
    if (folders.size() != 1) {
        return QString();
    }
    const QDir folder(root + "/" + folders.first());
    const QStringList files = folder.entryList(QStringList{"caliresult*.xml"}, QDir::Files);
    return files.size() == 1 ? folder.filePath(files.first()) : QString();
}

} // namespace

// The tests share one synthetic capture and its points file, made once in initTestCase, and treat
// both as read-only. Each test builds its own handleCalib and DialogScript, so points placed or
// cleared in one window don't reach the next test. Files a test writes go into work under their
// own names, or into a separate temporary root.
class PointsFilesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void loadsTheGeneratorsPoints();
    void savesThePlacedPoints();
    void savedResultBringsBackItsSizes();
    void refusedFileChangesNothing();
    void windowAndCommandLineWriteTheSameParameterFile();
    void swappedPointsAreRejectedWithTheReason();

private:
    // Opens the capture in a fresh window with the points file loaded.
    void openWithPoints(handleCalib& window, DialogScript& script);
    // Holds the capture, the points file and the files written by the tests; the directory is
    // removed when the test object is destroyed.
    QTemporaryDir work;
    QString capture;
    QString pointsPath;
    // The expected positions, as truth[channel][n] with n from 0 to 7. Failure messages print n +
    // 1, so "point 1" is index 0.
    MarkPoints truth;
};

// Qt Test runs this slot before the others, and a failed check here keeps them from running, so
// they can rely on capture, pointsPath and truth being filled.
void PointsFilesTest::initTestCase()
{
    quietStyleSheetWarnings();
    capture = work.path() + "/capture";
    // a vehicle, marks and pictures other than the built-in ones, the file 2 degrees off
    QVERIFY(runSvsynth(capture, "pf",
                       {"--size", "960", "640", "--vehicle", "240", "520", "--mark", "90",
                        "--misalign", "2", "--points", work.path() + "/pf_points.yml"}));
    pointsPath = work.path() + "/pf_points.yml";
    QVERIFY(ReadMarkPoints(pointsPath.toStdString(), &truth));
}

// A failed QVERIFY returns from this helper only; the calling test carries on and meets its own
// checks.
void PointsFilesTest::openWithPoints(handleCalib& window, DialogScript& script)
{
    window.show();
    clickOpen(window, script, "Metric", capture);
    QVERIFY(!window.noCapture);
    // The answer is queued before the click because the dialog opens and is answered while the
    // click is being handled.
    script.then(pointsPath);
    QTest::mouseClick(window.findChild<QPushButton*>("btn_loadPoints"), Qt::LeftButton);
}

void PointsFilesTest::loadsTheGeneratorsPoints()
{
    handleCalib window;
    DialogScript script(window);
    openWithPoints(window, script);
    QCOMPARE(script.count(DialogRequest::OpenFile), 1);
    QCOMPARE(script.count(DialogRequest::Notice), 0);
    for (int channel = 0; channel < 4; ++channel) {
        for (int n = 0; n < 8; ++n) {
            QVERIFY(window.pointPlaced(channel, n));
            const QPointF placed = window.cameraPoint(channel, n);
            // The tolerance is tight because the points are only read and placed. The test that
            // saves them to text again allows 1e-3, and the one that detects marks in the pictures
            // allows 0.5.
            QVERIFY2(std::hypot(placed.x() - truth[channel][n].x, placed.y() - truth[channel][n].y) < 1e-4,
                     qPrintable(QString("camera %1 point %2").arg(channel).arg(n + 1)));
        }
    }
    // every point placed: Calibrate takes them without the missing-points notice
    QVERIFY(window.session.missingPointsText().isEmpty());
}

void PointsFilesTest::savesThePlacedPoints()
{
    handleCalib window;
    DialogScript script(window);
    openWithPoints(window, script);
    // the marks' size as typed; one point moved by hand, one taken away
    QLineEdit* mark = window.findChild<QLineEdit*>("lineEdit_gridSize");
    // Selecting the text first makes the typed digits replace it; otherwise they would be inserted
    // into whatever the field already holds.
    mark->selectAll();
    QTest::keyClicks(mark, "90");
    // Both coordinates are exact in binary floating point, so the saved values can later be
    // compared for equality without a tolerance.
    window.setCameraPoint(2, 3, 101.25, 202.5, false);
    window.session.clearPoint(1, 6);
    const QString written = work.path() + "/saved_points.yml";
    script.then(written);
    QTest::mouseClick(window.findChild<QPushButton*>("btn_savePoints"), Qt::LeftButton);
    QCOMPARE(script.count(DialogRequest::SaveFile), 1);
    QCOMPARE(script.count(DialogRequest::Notice), 0);
    // the dialog suggested the capture's own points file
    const SeenDialog asked = script.seen.last();
    QCOMPARE(QFileInfo(asked.text).fileName(), QString("pf_points.yml"));

    cv::FileStorage file(written.toStdString(), cv::FileStorage::READ);
    QVERIFY(file.isOpened());
    for (int channel = 0; channel < 4; ++channel) {
        cv::Mat m;
        file[kNodes[channel]] >> m;
        // A two-channel element counts once in total(), so this means 8 points, not 8 numbers. The
        // cleared point must still occupy its slot, or every later index would shift.
        QCOMPARE(int(m.total()), 8);
        for (int n = 0; n < 8; ++n) {
            // The matrix may hold floats or doubles, and at() must be called with the stored
            // element type, so the type is checked before reading.
            const cv::Point2f p = m.type() == CV_32FC2 ? m.at<cv::Point2f>(n)
                                                       : cv::Point2f(float(m.at<cv::Point2d>(n).x),
                                                                     float(m.at<cv::Point2d>(n).y));
            if (channel == 1 && n == 6) {
                // A point that isn't placed is written as NaN in both coordinates. NaN never
                // equals itself, so isnan is needed here instead of a comparison.
                QVERIFY(std::isnan(p.x) && std::isnan(p.y));
            } else if (channel == 2 && n == 3) {
                QCOMPARE(p, cv::Point2f(101.25f, 202.5f));
            } else {
                QVERIFY(std::hypot(p.x - truth[channel][n].x, p.y - truth[channel][n].y) < 1e-3);
            }
        }
    }
    // the sizes the points belong to, as the generator writes them
    std::vector<int> vehicle;
    file["vehicle"] >> vehicle;
    QCOMPARE(vehicle, std::vector<int>({240, 520}));
    QCOMPARE(int(file["mark"]), 90);
}

// A saved result opened again brings back the sizes it was calibrated with,
// in the unit chosen at the Open, and Detect finds the marks with them.
void PointsFilesTest::savedResultBringsBackItsSizes()
{
    // The template is explicit because Save accepts only letters, digits and underscores in the
    // path, while QTemporaryDir's default name contains a hyphen.
    QTemporaryDir root(QDir::tempPath() + "/svpfr_XXXXXX");
    handleCalib window;
    DialogScript script(window);
    openWithPoints(window, script);
    const QString report = calibrateWithMarkSize(window, script, "90");
    QVERIFY2(report.startsWith("Calibrating succeed!"), qPrintable(report));
    // Two answers are needed: the directory to save into, then the button that closes the notice
    // about the result.
    script.then(root.path()).then("Close");
    QTest::mouseClick(window.findChild<QPushButton*>("btn_save"), Qt::LeftButton);
    const QString saved = QFileInfo(savedParameterFile(root.path())).path();
    QVERIFY(!saved.isEmpty());

    // The sizes were entered under Metric and the result is reopened under Imperial, so the fields
    // match only if the values are converted.
    clickOpen(window, script, "Imperial", saved);
    QVERIFY(!window.noCapture);
    QCOMPARE(window.session.parameterPath(), savedParameterFile(root.path()));
    // The fields are compared as text, so the formatting counts too. 90 gives 35.4331 with six
    // significant digits; 240 gives 94.49 and 520 gives 204.72 with two decimals.
    const double inch = 0.3937008;
    QCOMPARE(window.findChild<QLineEdit*>("lineEdit_gridSize")->text(),
             QString::number(90 * inch, 'g', 6));
    QCOMPARE(window.findChild<QLineEdit*>("lineEdit_width")->text(),
             QString::number(240 * inch, 'f', 2));
    QCOMPARE(window.findChild<QLineEdit*>("lineEdit_length")->text(),
             QString::number(520 * inch, 'f', 2));
    // Calibrating and saving have already shown notices, so the count is taken here and Detect
    // must not add to it.
    const int notices = script.count(DialogRequest::Notice);
    window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(1);
    QTest::mouseClick(window.findChild<QPushButton*>("btn_detect"), Qt::LeftButton);
    QCOMPARE(script.count(DialogRequest::Notice), notices);
    for (int channel = 0; channel < 4; ++channel) {
        for (int n = 0; n < 8; ++n) {
            const QPointF found = window.cameraPoint(channel, n);
            QVERIFY2(window.pointPlaced(channel, n) &&
                         std::hypot(found.x() - truth[channel][n].x,
                                    found.y() - truth[channel][n].y) < 0.5,
                     qPrintable(QString("camera %1 point %2").arg(channel).arg(n + 1)));
        }
    }
}

void PointsFilesTest::refusedFileChangesNothing()
{
    handleCalib window;
    DialogScript script(window);
    window.show();
    clickOpen(window, script, "Metric", capture);
    // This hand-placed point is the witness: after each refusal it must still be at the same
    // place, and its neighbour, point 1 of the same camera, must still be empty. Together they
    // reveal an overwrite, a reset or a partial load.
    window.setCameraPoint(0, 0, 10.5, 20.5, false);
    // The first file is never created, junk.yml has a number where a matrix belongs, and short.yml
    // is a well-formed matrix with 2 points instead of 8.
    const QStringList bad = {work.path() + "/none_points.yml", writeFile(work.path(), "junk.yml", "%YAML:1.0\nleft: 3\n"),
                             writeFile(work.path(), "short.yml",
                                       "%YAML:1.0\nleft: !!opencv-matrix\n   rows: 2\n   cols: 1\n"
                                       "   dt: \"2f\"\n   data: [ 1., 2., 3., 4. ]\n"),
                             // OpenCV's parser ran out of stack on this one: the window ended
                             writeFile(work.path(), "deep_points.yml", "%YAML:1.0\nleft: " + QByteArray(50000, '[')),
                             // and read this one to the end: gigabytes, for a long while
                             "/dev/zero"};
    for (const QString& path : bad) {
        script.then(path).then("Close");
        QTest::mouseClick(window.findChild<QPushButton*>("btn_loadPoints"), Qt::LeftButton);
        const SeenDialog notice = script.seen.last();
        QCOMPARE(notice.kind, DialogRequest::Notice);
        QVERIFY2(notice.text.contains(QFileInfo(path).fileName()), qPrintable(notice.text));
        if (path == "/dev/zero") {
            QVERIFY2(notice.text.contains("too large"), qPrintable(notice.text));
        }
        QVERIFY(window.pointPlaced(0, 0));
        QCOMPARE(window.cameraPoint(0, 0), QPointF(10.5, 20.5));
        QVERIFY(!window.pointPlaced(0, 1));
    }
    // a cancelled dialog changes nothing either, without a notice
    const int notices = script.count(DialogRequest::Notice);
    // Only one answer is queued, as no notice is expected that would need closing.
    script.then("");
    QTest::mouseClick(window.findChild<QPushButton*>("btn_loadPoints"), Qt::LeftButton);
    QCOMPARE(script.count(DialogRequest::Notice), notices);
    QCOMPARE(window.cameraPoint(0, 0), QPointF(10.5, 20.5));
}

void PointsFilesTest::windowAndCommandLineWriteTheSameParameterFile()
{
    QTemporaryDir windowRoot(QDir::tempPath() + "/svpfw_XXXXXX");
    QTemporaryDir cliRoot(QDir::tempPath() + "/svpfc_XXXXXX");
    {
        // The inner scope destroys the window before the command line starts, so the two runs
        // share only the capture and the points file.
        handleCalib window;
        DialogScript script(window);
        openWithPoints(window, script);
        // the marks' size is not in the parameter file: typed as on the command line
        const QString report = calibrateWithMarkSize(window, script, "90");
        QVERIFY2(report.startsWith("Calibrating succeed!"), qPrintable(report));
        script.then(windowRoot.path()).then("Close");
        QTest::mouseClick(window.findChild<QPushButton*>("btn_save"), Qt::LeftButton);
        QCOMPARE(script.seen.last().text, QString("\nSaved succeed!  \n"));
    }
    QProcess cli;
    cli.start(SVCALIB_CLI_PATH,
              {"calibrate", capture, "--points", pointsPath, "--mark", "90", "--out", cliRoot.path()});
    // The limit is two minutes, above QProcess's default of 30 seconds. The wait also returns
    // false if the program can't be started.
    QVERIFY(cli.waitForFinished(120000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());

    const QString fromWindow = savedParameterFile(windowRoot.path());
    const QString fromCli = savedParameterFile(cliRoot.path());
    QVERIFY(!fromWindow.isEmpty());
    QVERIFY(!fromCli.isEmpty());
    const QByteArray windowBytes = contentOf(fromWindow);
    // Guards the comparison below: two unreadable files would both give empty arrays and pass as
    // equal.
    QVERIFY(windowBytes.size() > 1000);
    QVERIFY(windowBytes == contentOf(fromCli));
    // and it is the calibration, not the capture's file written back
    QVERIFY(windowBytes != contentOf(capture + "/pf.xml"));
}

// The left and right points swapped fit both cameras exactly, each on its own
// side: the report names both as swapped, and neither camera changes.
void PointsFilesTest::swappedPointsAreRejectedWithTheReason()
{
    const QString swapped = work.path() + "/swapped_points.yml";
    {
        // The inner scope closes both files, so the swapped one is completely written before the
        // window loads it.
        cv::FileStorage in(pointsPath.toStdString(), cv::FileStorage::READ);
        cv::FileStorage out(swapped.toStdString(), cv::FileStorage::WRITE | cv::FileStorage::FORMAT_YAML);
        QVERIFY(in.isOpened() && out.isOpened());
        // Each pair is the node to write, then the node to read: "left" receives the right
        // camera's points and the reverse, while front and back are copied unchanged.
        for (const auto& pair : {std::make_pair("left", "right"), std::make_pair("right", "left"),
                                 std::make_pair("front", "front"), std::make_pair("back", "back")}) {
            cv::Mat points;
            in[pair.second] >> points;
            out << pair.first << points;
        }
    }
    handleCalib window;
    DialogScript script(window);
    window.show();
    clickOpen(window, script, "Metric", capture);
    // The parameters are captured before the points are loaded, so a change made by either the
    // load or the calibration would show.
    SV_CAMERA_PARAM_S before[4];
    for (int channel = 0; channel < 4; ++channel) {
        QCOMPARE(SV_GetCameraParam(window.session.libraryContext(), &channel, &before[channel]), 0);
    }
    script.then(swapped);
    QTest::mouseClick(window.findChild<QPushButton*>("btn_loadPoints"), Qt::LeftButton);
    const QString report = calibrateWithMarkSize(window, script, "90");
    const QStringList lines = report.split("\n");
    QVERIFY2(report.startsWith("Calibrating failed!"), qPrintable(report));
    for (const char* line : {"Left   : ", "Right : "}) {
        bool found = false;
        for (const QString& l : lines) {
            // The reason must stand on the camera's own line; "swapped?" elsewhere in the report
            // doesn't count.
            found = found || (l.startsWith(line) && l.contains("swapped?"));
        }
        QVERIFY2(found, qPrintable(QString(line) + " not rejected as swapped in:\n" + report));
    }
    QVERIFY2(!report.contains("status"), qPrintable(report));
    // Channels 0 and 1 are left and right, the two swapped cameras. Comparing the raw bytes allows
    // no tolerance: the rejected calibration must leave each structure exactly as it was.
    for (int channel = 0; channel < 2; ++channel) {
        SV_CAMERA_PARAM_S after;
        QCOMPARE(SV_GetCameraParam(window.session.libraryContext(), &channel, &after), 0);
        QVERIFY(std::memcmp(&after, &before[channel], sizeof(after)) == 0);
    }
}

QTEST_MAIN(PointsFilesTest)
#include "test_points_files.moc"
