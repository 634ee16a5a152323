// The calibration report's JSON and text forms.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <limits>

#include "report.h"

namespace {

// Fills a CalibrationReport by hand and checks what reportToJson and reportToText make of it, so
// no calibration runs. Every test starts from a fresh sampleReport(), which it may change before
// converting it. JSON is parsed back with QJsonDocument and compared by key, while text is only
// searched for line starts and fragments, which leaves spacing and column order free. NaN marks a
// missing figure in the report; it must come out as null in JSON and must not show as "nan" on a
// camera's text line.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Covers four cases: left accepted, right rejected with a reason, front skipped without figures,
// back accepted by the pose method. Fields not set here keep their defaults, and the lens check
// test relies on those meaning no features.
CalibrationReport sampleReport()
{
    CalibrationReport r;
    r.capture = "demo";
    r.resultFolder = "/tmp/out/import20261215070000";
    r.vehicle[0] = 110.24;
    r.vehicle[1] = 259.84;
    r.mark = 47.2441;
    r.unit = "in";
    const char* names[4] = {"left", "right", "front", "back"};
    for (int c = 0; c < 4; ++c) {
        CameraReport& cam = r.cameras[c];
        cam.camera = names[c];
        cam.status = "accepted";
        cam.method = c == 3 ? "pose" : "full";
        // Figures differ per camera so that a mixed-up index shows. For c = 3 they are 3.0125,
        // 3.03125, point 5 and 0.1875.
        cam.rmsPx = 0.0125 + c;
        cam.worstPx = 0.03125 + c;
        cam.worstPoint = c + 2;
        cam.worstGroundError = 0.046875 * (c + 1);
    }
    // These changes must follow the loop, which would otherwise overwrite them with the regular
    // values.
    r.cameras[1].status = "rejected";
    r.cameras[1].worstPx = 17.5;
    r.cameras[1].reason = "worst point 17.5 px off";
    r.cameras[2].status = "skipped";
    r.cameras[2].rmsPx = r.cameras[2].worstPx = r.cameras[2].worstGroundError = kNaN;
    // An integer has no NaN, so 0 stands for no worst point; real points count from 1.
    r.cameras[2].worstPoint = 0;
    // Index order is front left, front right, rear left, rear right, with a gap at both ends of
    // the array.
    r.seams[0] = kNaN;
    r.seams[1] = 0.25;
    r.seams[2] = 0.5;
    r.seams[3] = kNaN;
    return r;
}

TEST(Report, JsonCarriesEveryFigureAndNullForMissingOnes)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reportToJson(sampleReport()), &parseError);
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << parseError.errorString().toStdString();
    const QJsonObject root = doc.object();
    EXPECT_EQ(root["capture"].toString(), "demo");
    EXPECT_EQ(root["result_folder"].toString(), "/tmp/out/import20261215070000");
    EXPECT_EQ(root["unit"].toString(), "in");
    EXPECT_EQ(root["vehicle"].toArray(), (QJsonArray{110.24, 259.84}));
    EXPECT_EQ(root["mark"].toDouble(), 47.2441);

    const QJsonArray cameras = root["cameras"].toArray();
    // Stops the test here on a wrong size, because the loop below indexes four entries.
    ASSERT_EQ(cameras.size(), 4);
    const struct {
        const char* camera;
        const char* status;
        const char* method;
        double rms, worst;
        int point; // 0: null
        double ground;
    } expected[4] = {
        {"left", "accepted", "full", 0.0125, 0.03125, 2, 0.046875},
        {"right", "rejected", "full", 1.0125, 17.5, 3, 0.09375},
        {"front", "skipped", "full", kNaN, kNaN, 0, kNaN},
        {"back", "accepted", "pose", 3.0125, 3.03125, 5, 0.1875},
    };
    // NaN never equals itself, so a missing figure needs its own branch. A key that is absent
    // gives an undefined value, which isNull() does not accept. The NaN default makes a non-number
    // fail the comparison instead of reading as 0.
    auto expectNumber = [](const QJsonValue& v, double want, const char* what) {
        if (std::isnan(want))
            EXPECT_TRUE(v.isNull()) << what;
        else
            EXPECT_EQ(v.toDouble(kNaN), want) << what;
    };
    for (int c = 0; c < 4; ++c) {
        const QJsonObject cam = cameras[c].toObject();
        EXPECT_EQ(cam["camera"].toString(), expected[c].camera);
        EXPECT_EQ(cam["status"].toString(), expected[c].status);
        EXPECT_EQ(cam["method"].toString(), expected[c].method);
        expectNumber(cam["rms_px"], expected[c].rms, expected[c].camera);
        expectNumber(cam["worst_px"], expected[c].worst, expected[c].camera);
        expectNumber(cam["worst_ground_error"], expected[c].ground, expected[c].camera);
        if (expected[c].point == 0)
            EXPECT_TRUE(cam["worst_point"].isNull());
        else
            EXPECT_EQ(cam["worst_point"].toInt(), expected[c].point);
        // Null must be written out: the key has to be there even for the skipped camera.
        EXPECT_TRUE(cam.contains("worst_point"));
    }
    EXPECT_EQ(cameras[1].toObject()["reason"].toString(), "worst point 17.5 px off");

    const QJsonObject seams = root["seams"].toObject();
    // QJsonObject returns its keys sorted, so this list is alphabetical; comparing it whole also
    // rules out extra seams.
    EXPECT_EQ(seams.keys(), (QStringList{"front_left", "front_right", "rear_left", "rear_right"}));
    EXPECT_TRUE(seams["front_left"].isNull());
    EXPECT_EQ(seams["front_right"].toDouble(), 0.25);
    EXPECT_EQ(seams["rear_left"].toDouble(), 0.5);
    EXPECT_TRUE(seams["rear_right"].isNull());
}

TEST(Report, JsonWithoutResultFolderSaysNullAndKeepsAwkwardNames)
{
    CalibrationReport r = sampleReport();
    r.resultFolder.clear();
    // Quotes, a backslash and a tab need JSON escaping, %1 would be replaced by a later
    // QString::arg, and the last two bytes are one non-ASCII letter in UTF-8.
    r.capture = QString::fromUtf8("bay \"3\"\\line\t%1 \xc3\xa9");
    r.cameras[1].reason = "a\nb";
    QJsonParseError parseError;
    const QJsonObject root = QJsonDocument::fromJson(reportToJson(r), &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << parseError.errorString().toStdString();
    ASSERT_TRUE(root.contains("result_folder"));
    EXPECT_TRUE(root["result_folder"].isNull());
    EXPECT_EQ(root["capture"].toString(), r.capture);
    EXPECT_EQ(root["cameras"].toArray()[1].toObject()["reason"].toString(), "a\nb");
}

TEST(Report, TextGivesOneLinePerCameraWithItsFigures)
{
    const QString text = reportToText(sampleReport());
    const QStringList lines = text.split('\n');
    // Returns the first line with that start, or an empty string, on which the contains() checks
    // fail.
    auto lineOf = [&](const QString& start) {
        for (const QString& line : lines)
            if (line.startsWith(start))
                return line;
        return QString();
    };
    const QString left = lineOf("Left");
    // Pixel figures are rounded to three decimals (0.0125 gives 0.013) and the ground error to two
    // (0.046875 gives 0.05).
    EXPECT_TRUE(left.contains("accepted") && left.contains("0.013") && left.contains("0.031") &&
                left.contains("Point_2") && left.contains("0.05"))
        << left.toStdString();
    const QString right = lineOf("Right");
    EXPECT_TRUE(right.contains("rejected") && right.contains("17.500") &&
                right.contains("worst point 17.5 px off"))
        << right.toStdString();
    const QString front = lineOf("Front");
    EXPECT_TRUE(front.contains("skipped")) << front.toStdString();
    // An empty line would pass this too; the check for "skipped" above shows the line was found.
    EXPECT_FALSE(front.contains("nan", Qt::CaseInsensitive)) << front.toStdString();
    EXPECT_TRUE(lineOf("Back").contains("pose"));
    const QString seams = lineOf("Seam misalignment");
    // A missing seam is printed as a dash, a present one with two decimals.
    EXPECT_TRUE(seams.contains("(in)") && seams.contains("front-right 0.25") &&
                seams.contains("rear-left 0.50") && seams.contains("front-left -"))
        << seams.toStdString();
    EXPECT_TRUE(text.contains("110.24 x 259.84 in")) << text.toStdString();
    EXPECT_TRUE(text.contains("/tmp/out/import20261215070000"));
}

TEST(Report, LensCheckFiguresWithFeaturesAndTheirAbsenceWithout)
{
    // Without a features file every camera's figures are null and the text says
    // why there is no check.
    CalibrationReport plain = sampleReport();
    const QJsonArray plainCameras = QJsonDocument::fromJson(reportToJson(plain)).object()["cameras"].toArray();
    ASSERT_EQ(plainCameras.size(), 4);
    for (const char* key : {"features_used", "features_dropped", "distortion_terms", "check_median_px",
                            "check_worst_px", "check_worst"}) {
        ASSERT_TRUE(plainCameras[0].toObject().contains(key)) << key;
        EXPECT_TRUE(plainCameras[0].toObject()[key].isNull()) << key;
    }
    EXPECT_TRUE(reportToText(plain).contains("Eight points cannot check the lens model"));

    CalibrationReport withFeatures = sampleReport();
    // This flag is for the whole report, hasFeatures for one camera; only left gets both.
    withFeatures.withFeatures = true;
    CameraReport& left = withFeatures.cameras[0];
    left.hasFeatures = true;
    left.featuresUsed = 37;
    left.featuresDropped = 2;
    // Keep as many entries here as featuresDropped says.
    left.droppedFeatures = {5, 19};
    left.distortionTerms = 2;
    left.checkMedianPx = 0.4375;
    left.checkWorstPx = 1.25;
    left.checkWorst = "feature 17";
    const QJsonArray cameras = QJsonDocument::fromJson(reportToJson(withFeatures)).object()["cameras"].toArray();
    const QJsonObject l = cameras[0].toObject();
    EXPECT_EQ(l["features_used"].toInt(), 37);
    EXPECT_EQ(l["features_dropped"].toInt(), 2);
    EXPECT_EQ(l["distortion_terms"].toInt(), 2);
    EXPECT_EQ(l["check_median_px"].toDouble(), 0.4375);
    EXPECT_EQ(l["check_worst_px"].toDouble(), 1.25);
    EXPECT_EQ(l["check_worst"].toString(), "feature 17");
    // a camera not solved with features stays null beside one that was
    EXPECT_TRUE(cameras[2].toObject()["check_median_px"].isNull());

    const QString text = reportToText(withFeatures);
    EXPECT_FALSE(text.contains("Eight points cannot check")) << text.toStdString();
    QString line;
    // Left has more than one line, so "median" picks out the lens check; trimming allows for
    // indentation.
    for (const QString& l2 : text.split('\n'))
        if (l2.trimmed().startsWith("Left") && l2.contains("median"))
            line = l2;
    // 0.4375 is rounded to 0.44, and two distortion terms read as k1..k2.
    EXPECT_TRUE(line.contains("0.44") && line.contains("1.25") && line.contains("feature 17") &&
                line.contains("37 features used") && line.contains("5, 19") && line.contains("k1..k2"))
        << text.toStdString();
}

} // namespace
