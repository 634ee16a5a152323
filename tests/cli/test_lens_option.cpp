// svcalib-cli --lens on a capture rendered with lens distortion whose own
// parameter file has none: the lens folder (at another resolution) makes every
// camera pose-only and lands on the truth with the lens kept; batch hands the
// option on; a bad lens folder or file is bad input.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstring>

#include "cli_support.h"
#include "session_fixtures.h"

namespace {

// Base names of the lens files, in the order of the camera array that readCameraFile fills:
// writeLenses pairs name c with truth[c], so reordering would give cameras each other's lenses.
const char* const kLensNames[4] = {"left", "right", "front", "back"};
const double kDistortion[4] = {0.05, -0.01, 0.002, -0.0003};

// Renders the capture with the distortion of kDistortion. The four values must directly follow
// --distortion, which is why it stands last in the initial list.
QString lensFixture()
{
    return sharedFixtureFolder("cli_lens", "dist 640 400 240 560 80", [](const QString& dir) {
        const QString capture = dir + "/dist";
        QStringList extra{"--current", capture + "/truth/dist_cameras.xml", "--distortion"};
        // 17 significant digits carry a double through text without loss; the default of 6 could
        // change a coefficient with more digits.
        for (double k : kDistortion)
            extra << QString::number(k, 'g', 17);
        return writeSynthCapture(capture, "dist", 640, 400, 240, 560, 80, 0.0, extra);
    });
}

// The truth's lenses as lens files for pictures twice the capture's size.
bool writeLenses(const QString& truthFile, const QString& folder)
{
    SV_CAMERA_PARAM_S truth[4];
    int vehicle[2];
    if (!QDir().mkpath(folder) || !readCameraFile(truthFile, truth, vehicle))
        return false;
    for (int c = 0; c < 4; ++c) {
        double K[9];
        std::memcpy(K, truth[c].K, sizeof(K));
        // K is row-major, so these are the entries of its first two rows, which are in pixels: a
        // focal length of 300 at 640 x 400 becomes 600 at 1280 x 800. K[3] is 0 and the last row
        // must stay 0 0 1. The distortion coefficients do not depend on the picture size and are
        // passed on unchanged.
        for (int i : {0, 1, 2, 4, 5})
            K[i] *= 2;
        if (!writeLensFile(folder + "/" + kLensNames[c] + ".yaml", K, truth[c].Distortion, 1280, 800))
            return false;
    }
    return true;
}

// The capture is shared and only read; the lens files are written anew for each test in its
// temporary folder.
class LensOption : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture = lensFixture();
        ASSERT_FALSE(fixture.isEmpty());
        ASSERT_TRUE(work.isValid());
        capture = fixture + "/dist";
        truth = capture + "/truth/dist.xml";
        lenses = work.filePath("lenses");
        // Needs truth and lenses set above. If it fails, the test body does not run.
        ASSERT_TRUE(writeLenses(truth, lenses));
    }
    QString fixture, capture, truth, lenses;
    QTemporaryDir work;
};

TEST_F(LensOption, LensesMakeEveryCameraPoseOnlyAndLandOnTheTruth)
{
    const QString out = work.filePath("out");
    const QString reportPath = work.filePath("report.json");
    // The mark of 80 is the value lensFixture gave the renderer; the two must agree for the solved
    // poses to land on the truth.
    const CliRun run = runCli({"calibrate", capture, "--out", out, "--mark", "80", "--lens", lenses,
                               "--report", reportPath});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Shows that the lenses were scaled by one half, undoing the doubling in writeLenses.
    EXPECT_TRUE(run.out.contains("front.yaml: lens of the Front camera, scaled from 1280 x 800 to 640 x 400"))
        << run.out.toStdString();
    const QJsonObject report = QJsonDocument::fromJson(readAll(reportPath)).object();
    const QJsonArray cameras = report["cameras"].toArray();
    ASSERT_EQ(cameras.size(), 4);
    for (const QJsonValue& camera : cameras) {
        EXPECT_EQ(camera["method"].toString(), QString("pose"));
        EXPECT_EQ(camera["status"].toString(), QString("accepted"));
        EXPECT_LT(camera["rms_px"].toDouble(), 0.1);
    }
    const QStringList folders = resultFolders(out);
    // The folder's name is not known beforehand, so it is looked up; exactly one must exist before
    // folders[0] is used. The same goes for the file below.
    ASSERT_EQ(folders.size(), 1);
    const QStringList files = QDir(out + "/" + folders[0]).entryList({"caliresult*.xml"});
    ASSERT_EQ(files.size(), 1);
    const QString saved = out + "/" + folders[0] + "/" + files[0];
    double rotationDeg[4], position[4];
    ASSERT_TRUE(cameraErrors(saved, truth, rotationDeg, position));
    SV_CAMERA_PARAM_S solved[4], expected[4];
    int vehicle[2];
    ASSERT_TRUE(readCameraFile(saved, solved, vehicle));
    ASSERT_TRUE(readCameraFile(truth, expected, vehicle));
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(kLensNames[c]);
        EXPECT_LT(rotationDeg[c], 0.01);
        EXPECT_LT(position[c], 0.1); // centimetres
        // Compared exactly, because a lens that is kept must come back with the very same
        // coefficients.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(solved[c].Distortion[i], expected[c].Distortion[i]);
        // K went through doubling and scaling back, so a relative rounding error of 1e-9 is
        // allowed: 3e-7 for a focal length of 300. K[0] is the horizontal focal length, K[5] the
        // vertical centre.
        EXPECT_NEAR(solved[c].K[0], expected[c].K[0], 1e-9 * expected[c].K[0]);
        EXPECT_NEAR(solved[c].K[5], expected[c].K[5], 1e-9 * expected[c].K[5]);
    }
}

TEST_F(LensOption, BatchHandsTheLensesOnAndABadLensIsBadInput)
{
    // batch: one capture below the root, calibrated with the lenses
    const QString root = work.filePath("root");
    ASSERT_TRUE(copyCapture(capture, "dist", root + "/a", "dist"));
    const QString batchOut = work.filePath("batch");
    const CliRun batch = runCli({"batch", root, "--out", batchOut, "--mark", "80", "--lens", lenses});
    ASSERT_EQ(batch.exitCode, 0) << batch.err.toStdString();
    const QJsonArray rows =
        QJsonDocument::fromJson(readAll(batchOut + "/summary.json")).object()["captures"].toArray();
    ASSERT_EQ(rows.size(), 1);
    const QJsonArray cameras = rows[0].toObject()["report"].toObject()["cameras"].toArray();
    ASSERT_EQ(cameras.size(), 4);
    for (const QJsonValue& camera : cameras)
        EXPECT_EQ(camera["method"].toString(), QString("pose"));

    const QString bad = work.filePath("bad");
    // Starts from a complete valid set, so that the back.yaml replaced next is the one file that
    // can cause the refusal.
    ASSERT_TRUE(writeLenses(truth, bad));
    // Three distortion coefficients, where the files of writeLenses carry four.
    ASSERT_TRUE(writeAll(bad + "/back.yaml", "%YAML:1.0\ncamera_matrix: [ 300, 0, 320, 0, 300, 200, 0, 0, 1 ]\n"
                                             "dist_coeffs: [ 0.1, 0.01, 0.001 ]\n"));
    struct Case {
        QString lensArg;
        QString named;
    };
    // Each case pairs a --lens argument with the name its error line must hold. The front.yaml of
    // the last case is valid in itself, so only its use in place of a folder can be refused.
    const Case cases[] = {
        {work.filePath("nowhere"), "nowhere"},
        {bad, "back.yaml"},
        {lenses + "/front.yaml", "front.yaml"}, // a file, not a folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lensArg.toStdString());
        const QString out = work.filePath("badout");
        const CliRun run = runCli({"calibrate", capture, "--out", out, "--mark", "80", "--lens", c.lensArg});
        EXPECT_EQ(run.exitCode, 2);
        // Fatal because first() on an empty list is not allowed.
        ASSERT_EQ(run.errLines().size(), 1) << run.err.toStdString();
        EXPECT_TRUE(run.errLines().first().contains(c.named)) << run.err.toStdString();
        EXPECT_TRUE(resultFolders(out).isEmpty());
    }
}

} // namespace
