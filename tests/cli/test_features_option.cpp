// svcalib-cli --features on a checkered cloth rendered through a real-looking
// lens whose parameter file is the built-in one (no lens known): every camera
// solved with the cloth's corners, its lens check in the JSON report; --detect
// finds the points from the features; batch hands the option on; a bad
// features file is bad input.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "cli_support.h"
#include "session_fixtures.h"

namespace {

// Returns the folder that holds the rendered capture in its subfolder "cloth". The text argument
// repeats the numbers of the render call, so a change to one belongs in the other. The lambda
// reports success only if both steps succeed, and && keeps the parameter file from being written
// after a failed render.
QString clothFixture()
{
    return sharedFixtureFolder("cli_features", "cloth 960 640 440 680 40 -0.0437 0.0217 -0.0264 0.0084 seed 7",
                               [](const QString& dir) {
                                   const QString capture = dir + "/cloth";
                                   return writeSynthCapture(capture, "cloth", 960, 640, 440, 680, 40, 0.0,
                                                            {"--cloth", "checker", "--distortion", "-0.0437",
                                                             "0.0217", "-0.0264", "0.0084", "--realistic",
                                                             "--seed", "7"}) &&
                                          writeCameraFile(capture + "/cloth.xml", 960, 640, 440, 680);
                               });
}

// Gives each test the shared capture to read and a temporary folder of its own for what it writes,
// so the tests do not see each other's results.
class FeaturesOption : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture = clothFixture();
        // A fatal failure here keeps the test body from running, so the tests can rely on the
        // paths set below.
        ASSERT_FALSE(fixture.isEmpty());
        ASSERT_TRUE(work.isValid());
        capture = fixture + "/cloth";
        features = capture + "/cloth_features.yml";
    }
    QString fixture, capture, features;
    QTemporaryDir work;
};

// Holds for the "cameras" array of a --report file and of a batch row alike. A report that is
// absent or does not parse arrives as an empty array and fails at the size. That ASSERT leaves
// only this helper; the calling test goes on.
void expectChecked(const QJsonArray& cameras)
{
    ASSERT_EQ(cameras.size(), 4);
    for (const QJsonValue& camera : cameras) {
        SCOPED_TRACE(camera["camera"].toString().toStdString());
        EXPECT_EQ(camera["status"].toString(), QString("accepted"));
        EXPECT_GE(camera["features_used"].toInt(), 10);
        EXPECT_GE(camera["distortion_terms"].toInt(), 1);
        EXPECT_LE(camera["check_median_px"].toDouble(99), 0.5);
        EXPECT_LE(camera["check_worst_px"].toDouble(99), 2.0);
    }
}

TEST_F(FeaturesOption, EveryCameraSolvedAndCheckedWithTheCloth)
{
    for (bool detect : {false, true}) {
        SCOPED_TRACE(detect ? "--detect" : "points file");
        // A report name for each pass, so the second pass cannot be judged by the first one's
        // figures.
        const QString reportPath = work.filePath(detect ? "detected.json" : "given.json");
        QStringList args{"calibrate", capture, "--out", work.filePath("out"), "--mark", "40",
                         "--features", features, "--report", reportPath};
        if (detect)
            args << "--detect";
        const CliRun run = runCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("Lens check (each feature and point predicted")) << run.out.toStdString();
        expectChecked(QJsonDocument::fromJson(readAll(reportPath)).object()["cameras"].toArray());
    }
    // without the option: no figures, and the text says why
    const QString plainReport = work.filePath("plain.json");
    const CliRun plain = runCli({"calibrate", capture, "--out", work.filePath("plain"), "--mark", "40", "--report",
                                 plainReport});
    EXPECT_TRUE(plain.out.contains("Eight points cannot check the lens model")) << plain.out.toStdString();
    const QJsonArray cameras = QJsonDocument::fromJson(readAll(plainReport)).object()["cameras"].toArray();
    // Must be fatal, since the next line indexes the first camera.
    ASSERT_EQ(cameras.size(), 4);
    EXPECT_TRUE(cameras[0].toObject()["check_median_px"].isNull());
}

TEST_F(FeaturesOption, BatchHandsTheFeaturesOnAndABadFileIsBadInput)
{
    const QString root = work.filePath("root");
    ASSERT_TRUE(copyCapture(capture, "cloth", root + "/a", "cloth"));
    const QString batchOut = work.filePath("batch");
    // The features come from the fixture, not from the copy below root.
    const CliRun batch = runCli({"batch", root, "--out", batchOut, "--mark", "40", "--features", features});
    ASSERT_EQ(batch.exitCode, 0) << batch.err.toStdString();
    const QJsonArray rows =
        QJsonDocument::fromJson(readAll(batchOut + "/summary.json")).object()["captures"].toArray();
    ASSERT_EQ(rows.size(), 1);
    // The batch summary nests each capture's report in its row, with the same camera fields as a
    // single run.
    expectChecked(rows[0].toObject()["report"].toObject()["cameras"].toArray());

    const QString bad = work.filePath("bad.yml");
    // A readable YAML file whose only entry is a list of two numbers; the other case is a path
    // where no file exists.
    ASSERT_TRUE(writeAll(bad, "%YAML:1.0\n---\nground_points: [ 1, 2 ]\n"));
    for (const QString& file : {bad, work.filePath("nowhere.yml")}) {
        SCOPED_TRACE(file.toStdString());
        const QString out = work.filePath("badout");
        const CliRun run = runCli({"calibrate", capture, "--out", out, "--mark", "40", "--features", file});
        EXPECT_EQ(run.exitCode, 2);
        ASSERT_EQ(run.errLines().size(), 1) << run.err.toStdString();
        EXPECT_TRUE(run.errLines().first().contains(QFileInfo(file).fileName())) << run.err.toStdString();
        // Both cases share this --out folder, so a result left by either one would show here.
        EXPECT_TRUE(resultFolders(out).isEmpty());
    }
}

} // namespace
