// test_end_to_end.cpp - a technician's whole job through the real window: open
// a synthetic capture whose parameter file is off from the truth, place all 32
// points with clicks (the front camera through the enlargement), calibrate,
// step one value up and down, save, and check what was saved against the truth.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "handleCalib.h"
#include "mark_points_file.h"
#include "support_capture.h"
#include "support_clicks.h"
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

namespace {

using CameraSet = std::array<SV_CAMERA_PARAM_S, 4>;
using MarkSet = std::array<std::vector<cv::Point2f>, 4>;

// How far the capture's parameter file is from the truth.
void disturb(SV_CAMERA_PARAM_S& camera, int channel)
{
    const double sign = channel % 2 == 0 ? 1.0 : -1.0;
    camera.Rotate[0] += 0.06 * sign;
    camera.Rotate[1] -= 0.04;
    camera.Rotate[2] += 0.05 * sign;
    camera.Translate[0] += 0.08;
    camera.Translate[2] -= 0.05 * sign;
    camera.K[0] += 30.0;
    camera.K[4] -= 25.0;
    camera.K[2] += 20.0 * sign;
}

CameraSet camerasOf(const InnerSV_SvmParamClass& param)
{
    CameraSet cameras;
    for (int channel = 0; channel < 4; ++channel) {
        cameras[size_t(channel)] = param.CameraParam[channel];
    }
    return cameras;
}

CameraSet currentCameras(SV_CONTEXT_S* ctx)
{
    CameraSet cameras;
    for (int channel = 0; channel < 4; ++channel) {
        SV_GetCameraParam(ctx, &channel, &cameras[size_t(channel)]);
    }
    return cameras;
}

bool readMarks(const QString& path, MarkSet* marks)
{
    MarkPoints points;
    if (!ReadMarkPoints(path.toStdString(), &points)) {
        return false;
    }
    for (int channel = 0; channel < 4; ++channel) {
        (*marks)[size_t(channel)].assign(points[channel].begin(), points[channel].end());
    }
    return true;
}

cv::Mat cameraMatrix(const SV_CAMERA_PARAM_S& camera)
{
    return cv::Mat(3, 3, CV_64F, const_cast<double*>(camera.K)).clone();
}

// The ground points (camera ground frame, z = 0) that a camera sees at the
// given pixels: each pixel's ray, undistorted, meets the ground plane.
std::vector<cv::Point3d> groundPointsSeenAt(const SV_CAMERA_PARAM_S& camera,
                                            const std::vector<cv::Point2f>& pixels)
{
    std::vector<cv::Point2d> distorted(pixels.begin(), pixels.end()), rays;
    cv::fisheye::undistortPoints(distorted, rays, cameraMatrix(camera),
                                 cv::Mat(1, 4, CV_64F, const_cast<double*>(camera.Distortion)));
    cv::Mat rotation;
    cv::Rodrigues(cv::Vec3d(camera.Rotate), rotation);
    const cv::Matx33d groundFromCamera = cv::Matx33d(rotation).t();
    const cv::Vec3d centre = -(groundFromCamera * cv::Vec3d(camera.Translate));
    std::vector<cv::Point3d> ground;
    for (const cv::Point2d& ray : rays) {
        const cv::Vec3d direction = groundFromCamera * cv::Vec3d(ray.x, ray.y, 1.0);
        const double along = -centre[2] / direction[2];
        const cv::Vec3d hit = centre + along * direction;
        ground.emplace_back(hit[0], hit[1], 0.0);
    }
    return ground;
}

// Largest distance between where the camera shows the ground points and the pixels.
double worstReprojection(const SV_CAMERA_PARAM_S& camera, const std::vector<cv::Point3d>& ground,
                         const std::vector<cv::Point2f>& pixels)
{
    std::vector<cv::Point2d> projected;
    cv::fisheye::projectPoints(ground, projected, cv::Vec3d(camera.Rotate),
                               cv::Vec3d(camera.Translate), cameraMatrix(camera),
                               cv::Mat(1, 4, CV_64F, const_cast<double*>(camera.Distortion)));
    double worst = 0.0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        worst =
            std::max(worst, std::hypot(projected[i].x - pixels[i].x, projected[i].y - pixels[i].y));
    }
    return worst;
}

// The stitched picture the library draws with these cameras into the
// parameter object as it is otherwise.
cv::Mat stitchedWith(SV_CONTEXT_S* ctx, const CameraSet& cameras)
{
    for (int channel = 0; channel < 4; ++channel) {
        SV_SetCameraParam(ctx, &channel, &cameras[size_t(channel)]);
    }
    SV_UpdateImage(ctx, 0, false, 20);
    const cv::Mat* picture = SV_GetResultViewImage(ctx);
    return picture == nullptr ? cv::Mat() : picture->clone();
}

double meanDifference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    const cv::Scalar mean = cv::mean(difference);
    return (mean[0] + mean[1] + mean[2]) / 3.0;
}

// With SVCALIB_SHOTS set to a folder, the job runs on the committed sample
// capture and leaves pictures of its steps there (for the README).
QString shotsFolder()
{
    return qEnvironmentVariable("SVCALIB_SHOTS");
}

void shoot(QWidget* widget, const QString& name)
{
    if (shotsFolder().isEmpty()) {
        return;
    }
    QApplication::processEvents();
    widget->grab().save(shotsFolder() + "/" + name, "PNG");
}

// Two stitched pictures side by side.
void shootBeforeAfter(const QPixmap& before, const QPixmap& after, const QString& name)
{
    if (shotsFolder().isEmpty()) {
        return;
    }
    const int gap = 12;
    QPixmap both(before.width() + gap + after.width(), std::max(before.height(), after.height()));
    both.fill(QColor(0x1b, 0x1b, 0x1b));
    QPainter painter(&both);
    painter.drawPixmap(0, 0, before);
    painter.drawPixmap(before.width() + gap, 0, after);
    painter.end();
    both.save(shotsFolder() + "/" + name, "PNG");
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Places the selected point through the enlargement: a Ctrl-drag over a 30 x 20
// cut-out around the true corner (small enough for the largest enlargement, 8
// shown pixels per camera pixel), a click on the shown pixel over the corner,
// Escape. *expected: the camera point that click stands for, by the
// enlargement's rule (the cut-out starts on the camera pixel under its first
// shown pixel; shown pixel i of it covers camera edge [i / 8, (i + 1) / 8)).
bool clickThroughEnlargement(handleCalib& window, QPointF truth, QSize cameraSize, QSize shown,
                             QPointF* expected)
{
    const QPoint target = shownPixelOf(truth, cameraSize, shown);
    const QPoint corner(qBound(0, target.x() - 15, shown.width() - 31),
                        qBound(0, target.y() - 10, shown.height() - 21));
    dragPicture(window, corner, corner + QPoint(30, 20));
    if (!window.zoomed) {
        return false;
    }
    const QPointF origin(std::floor(corner.x() * double(cameraSize.width()) / shown.width()),
                         std::floor(corner.y() * double(cameraSize.height()) / shown.height()));
    const QPoint inZoom(int(std::floor((truth.x() + 0.5 - origin.x()) * 8.0)),
                        int(std::floor((truth.y() + 0.5 - origin.y()) * 8.0)));
    clickPicture(window, inZoom);
    *expected = origin + (QPointF(inZoom) + QPointF(0.5, 0.5)) / 8.0 - QPointF(0.5, 0.5);
    pressKey(window, Qt::Key_Escape);
    return !window.zoomed;
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietStyleSheetWarnings(); }
    void wholeJob();
    void otherPictureSizeAndVehicle();
};

void EndToEndTest::wholeJob()
{
    QTemporaryDir work;
    QTemporaryDir saveRoot(QDir::tempPath() + "/sve2e_XXXXXX");
    QString captureDir = work.path() + "/capture";
    QString captureName = "e2e";
    QString marksFile = captureDir + "/e2e_points.yml";
    CameraSet truth;
    CameraSet off;
    if (shotsFolder().isEmpty()) {
        // The truth is the built-in camera set (svsynth renders with it); the
        // capture carries a disturbed copy as its current parameter file.
        QCOMPARE(SV_LoadParamFromXml("/nonexistent/e2e-truth.xml"), 0);
        truth = currentCameras(SV_DefaultContext());
        for (int channel = 0; channel < 4; ++channel) {
            SV_CAMERA_PARAM_S camera = truth[size_t(channel)];
            disturb(camera, channel);
            QCOMPARE(SV_SetCameraParam(&channel, &camera), 0);
        }
        const QString offFile = work.path() + "/off.xml";
        QCOMPARE(SV_SaveParamToXml(offFile.toUtf8().constData()), 0);
        off = currentCameras(SV_DefaultContext());
        QVERIFY(runSvsynth(captureDir, "e2e", {"--current", offFile}));
    } else {
        const QString samples = QString(SV_SOURCE_DIR) + "/samples";
        captureDir = samples + "/demo";
        captureName = "demo";
        marksFile = samples + "/demo_points.yml";
        QCOMPARE(SV_LoadParamFromXml((samples + "/demo.truth.xml").toUtf8().constData()), 0);
        truth = currentCameras(SV_DefaultContext());
        QCOMPARE(SV_LoadParamFromXml((captureDir + "/demo.xml").toUtf8().constData()), 0);
        off = currentCameras(SV_DefaultContext());
    }
    MarkSet marks;
    QVERIFY(readMarks(marksFile, &marks));

    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", captureDir);
    QVERIFY(!window.noCapture);
    QVERIFY(memcmp(currentCameras(window.session.libraryContext()).data(), off.data(),
                   sizeof(off)) == 0);
    const QPixmap stitchedBefore = resultView(window)->pixmap(Qt::ReturnByValue);

    // ----- place the 32 points -----
    showAvmPage(window);
    // the clicks themselves are checked here; snapping has its own tests
    window.findChild<QCheckBox*>("checkBox_snap")->setChecked(false);
    QLabel* view = resultView(window);
    auto* viewList = window.findChild<QComboBox*>("comboBox_view");
    double worstShownError = 0.0;
    int cameraWidth = 0;
    pressKey(window, Qt::Key_F12); // the view at its settled size
    for (int channel = 0; channel < 4; ++channel) {
        pressKey(window, Qt::Key_F9 + channel);
        QCOMPARE(viewList->currentIndex(), channel);
        QVERIFY(viewList->currentText().contains(".jpg"));
        int size[2];
        QCOMPARE(SV_GetCameraImageSize(window.session.libraryContext(), channel, size), 0);
        const QSize cameraSize(size[0], size[1]);
        cameraWidth = size[0];
        const QSize shown = shownPictureSize(view);
        QCOMPARE(shown, expectedShownSize(window, cameraSize));
        const double cameraPerShown = double(size[0]) / shown.width();
        const bool enlarge = channel == SV_ENUM_CAMERA_FRONT;
        for (int n = 0; n < 8; ++n) {
            pressKey(window, Qt::Key_F1 + n);
            const QPointF truth(marks[size_t(channel)][size_t(n)].x,
                                marks[size_t(channel)][size_t(n)].y);
            const QPoint target = shownPixelOf(truth, cameraSize, shown);
            QPointF expected = cameraPointOfClick(target, cameraSize, shown);
            if (enlarge) {
                QVERIFY(clickThroughEnlargement(window, truth, cameraSize, shown, &expected));
            } else {
                clickPicture(window, target);
            }
            const QPointF placed = window.cameraPoint(channel, n);
            QVERIFY2(QLineF(placed, expected).length() < 1e-6,
                     qPrintable(QString("camera %1 point %2 placed at %3, %4 instead of %5, %6")
                                    .arg(channel)
                                    .arg(n + 1)
                                    .arg(placed.x())
                                    .arg(placed.y())
                                    .arg(expected.x())
                                    .arg(expected.y())));
            const double error = QLineF(placed, truth).length() / cameraPerShown;
            worstShownError = std::max(worstShownError, error);
        }
        for (int n = 0; n < 8; ++n) {
            QCOMPARE(window.findChild<QLineEdit*>(QString("lineEdit_point%1").arg(n + 1))->text(),
                     QString("Completed"));
        }
    }
    shoot(&window, "job-avm-points.png");
    const QSize shownSize = shownPictureSize(view);
    qInfo("shown picture %dx%d; worst placement %.2f shown px", shownSize.width(),
          shownSize.height(), worstShownError);

    // ----- calibrate -----
    script.thenDo([](const DialogRequest& request) {
        if (request.dialog != nullptr && !shotsFolder().isEmpty()) {
            request.dialog->show();
            shoot(request.dialog, "job-report.png");
            request.dialog->hide();
        }
        return QString("Close");
    });
    QTest::mouseClick(window.findChild<QPushButton*>("btn_calibrate"), Qt::LeftButton);
    const SeenDialog report = script.seen.last();
    QCOMPARE(report.title, QString("Calibration Result"));
    // one line per camera, with its reprojection figures
    QVERIFY2(QRegularExpression("^Calibrating succeed!\n"
                                "Left   : Finished! RMS [0-9.]+ px, worst [0-9.]+ px \\(Point_[1-8]\\)\n"
                                "Right : Finished! RMS [0-9.]+ px, worst [0-9.]+ px \\(Point_[1-8]\\)\n"
                                "Front : Finished! RMS [0-9.]+ px, worst [0-9.]+ px \\(Point_[1-8]\\)\n"
                                "Back  : Finished! RMS [0-9.]+ px, worst [0-9.]+ px \\(Point_[1-8]\\)\n"
                                "Method: Left full, Right full, Front full, Back full\n"
                                "Seams: front-left [0-9.]+ cm, front-right [0-9.]+ cm, "
                                "rear-left [0-9.]+ cm, rear-right [0-9.]+ cm\n"
                                // whole shown pixels without snapping leave the cameras
                                // centimetres apart at the seams: the report may say so
                                "(Warning: the cameras place the marks [0-9.]+ cm apart at the "
                                "(front|rear)-(left|right) corner[^\n]*\n)?$")
                 .match(report.text)
                 .hasMatch(),
             qPrintable(report.text));
    QCOMPARE(window.findChild<QTabWidget*>("tabWidget_adjust")->currentIndex(), 2);
    QVERIFY(window.session.unsaved());
    shoot(&window, "job-adjust.png");
    shootBeforeAfter(stitchedBefore, resultView(window)->pixmap(Qt::ReturnByValue),
                     "job-stitched-before-after.png");

    // ----- one value up and down again -----
    QLineEdit* translateZ = window.findChild<QLineEdit*>("lineEdit_t_z");
    const QString calibrated = translateZ->text();
    QTest::mouseClick(window.findChild<QPushButton*>("btn_t_z_add"), Qt::LeftButton);
    QCOMPARE(translateZ->text(), QString::number(calibrated.toDouble() + 0.01, 'g', 6));
    QTest::mouseClick(window.findChild<QPushButton*>("btn_t_z_sub"), Qt::LeftButton);
    QCOMPARE(translateZ->text().toDouble(), calibrated.toDouble());

    // ----- save -----
    script.then(saveRoot.path());
    QTest::mouseClick(window.findChild<QPushButton*>("btn_save"), Qt::LeftButton);
    QCOMPARE(script.seen.last().title, QString("Information"));
    QCOMPARE(script.seen.last().text, QString("\nSaved succeed!  \n"));
    QVERIFY(!window.session.unsaved());

    const QStringList folders = QDir(saveRoot.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    QVERIFY2(QRegularExpression("^import[0-9]{14}$").match(folders.first()).hasMatch(),
             qPrintable(folders.first()));
    const QString stamp = folders.first().right(14);
    const QDir folder(saveRoot.path() + "/" + folders.first());
    QCOMPARE(
        folder.entryList(QDir::Files, QDir::Name),
        QStringList({"balance" + stamp + ".yml", "caliresult" + stamp + ".xml", captureName + "_b.jpg",
                     captureName + "_f.jpg",
                     captureName + "_l.jpg", captureName + "_points.yml", captureName + "_r.jpg",
                     "import" + stamp + ".jpg", "report" + stamp + ".json",
                     "report" + stamp + ".txt"}));
    for (const char* suffix : {"_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg"}) {
        QCOMPARE(contentOf(folder.filePath(captureName + suffix)),
                 contentOf(captureDir + "/" + captureName + suffix));
    }
    QImage stitchedFile;
    QVERIFY(stitchedFile.load(folder.filePath("import" + stamp + ".jpg"), "JPG"));
    QCOMPARE(stitchedFile.size(), QSize(640, 1080));

    // ----- the saved cameras against the truth -----
    // Clicks land on whole pixels of the shown picture: a plain click is up to
    // half a shown pixel off per axis, an enlarged one is truncated back to
    // whole shown pixels, up to one pixel per axis; in camera pixels that is
    // scale (camera width / shown width, 2.14 here) times as much. The solved
    // camera spreads those errors over its eight points, so it must reproject
    // the true ground points within the worst single click error, sqrt(2)
    // shown pixels, with a little room: 1.5 shown pixels. Measured: 0.9 to 1.6
    // camera pixels against a bound of 3.2; the capture's own file is 55 to
    // 110 pixels off.
    const QByteArray savedPath = folder.filePath("caliresult" + stamp + ".xml").toUtf8();
    InnerSV_SvmParamClass saved;
    QCOMPARE(saved.InnerSV_s32ReadFromXml(savedPath.constData(), false), 0);
    const CameraSet calibratedCameras = camerasOf(saved);
    const double scale = double(cameraWidth) / shownSize.width();
    const double bound = 1.5 * scale;
    for (int channel = 0; channel < 4; ++channel) {
        const std::vector<cv::Point2f>& pixels = marks[size_t(channel)];
        const std::vector<cv::Point3d> ground = groundPointsSeenAt(truth[size_t(channel)], pixels);
        // the truth itself reprojects them exactly: the ground points are right
        QVERIFY(worstReprojection(truth[size_t(channel)], ground, pixels) < 0.01);
        const double worstOff = worstReprojection(off[size_t(channel)], ground, pixels);
        const double worst = worstReprojection(calibratedCameras[size_t(channel)], ground, pixels);
        qInfo("camera %d: saved file reprojects within %.2f px (bound %.2f), the capture's "
              "file within %.1f px",
              channel, worst, bound, worstOff);
        QVERIFY(worst < bound);
        QVERIFY(worst < worstOff / 3.0); // the calibration did the work
    }

    // ----- the stitched picture is aligned now -----
    QCOMPARE(SV_LoadParamFromXml(window.session.libraryContext(), savedPath.constData()), 0);
    QVERIFY(memcmp(currentCameras(window.session.libraryContext()).data(), calibratedCameras.data(),
                   sizeof(CameraSet)) == 0);
    const cv::Mat truthPicture = stitchedWith(window.session.libraryContext(), truth);
    const cv::Mat offPicture = stitchedWith(window.session.libraryContext(), off);
    const cv::Mat calibratedPicture =
        stitchedWith(window.session.libraryContext(), calibratedCameras);
    const double offDifference = meanDifference(offPicture, truthPicture);
    const double calibratedDifference = meanDifference(calibratedPicture, truthPicture);
    qInfo("stitched picture, mean difference to the truth: %.2f before, %.2f after calibration",
          offDifference, calibratedDifference);
    QVERIFY(calibratedDifference < offDifference / 2.0);
}

// A capture unlike the built-in one: 1280 x 800 pictures (16:10, shown
// letterboxed), a 200 x 480 vehicle with 90 marks, its parameter file 3
// degrees off. Every point is placed through the enlargement with snapping
// off, so the result shows the window's conversions alone.
void EndToEndTest::otherPictureSizeAndVehicle()
{
    QTemporaryDir work;
    const QString captureDir = work.path() + "/capture";
    const QString truthFile = work.path() + "/truth.xml";
    QVERIFY(runSvsynth(captureDir, "wide",
                       {"--size", "1280", "800", "--vehicle", "200", "480", "--mark", "90",
                        "--misalign", "3", "--truth", truthFile}));
    InnerSV_SvmParamClass truthParam;
    QCOMPARE(truthParam.InnerSV_s32ReadFromXml(truthFile.toUtf8().constData(), false), 0);
    const CameraSet truth = camerasOf(truthParam);
    MarkSet marks;
    QVERIFY(readMarks(captureDir + "/wide_points.yml", &marks));

    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", captureDir);
    QVERIFY(!window.noCapture);
    // the size fields show the file's vehicle (length in the first field,
    // width in the second), and Calibrate takes them
    QCOMPARE(window.findChild<QLineEdit*>("lineEdit_innerW")->text().toDouble(), 480.0);
    QCOMPARE(window.findChild<QLineEdit*>("lineEdit_innerH")->text().toDouble(), 200.0);

    showAvmPage(window);
    window.findChild<QCheckBox*>("checkBox_snap")->setChecked(false);
    pressKey(window, Qt::Key_F12);
    QLabel* view = resultView(window);
    const QSize cameraSize(1280, 800);
    for (int channel = 0; channel < 4; ++channel) {
        pressKey(window, Qt::Key_F9 + channel);
        const QSize shown = shownPictureSize(view);
        QCOMPARE(shown, expectedShownSize(window, cameraSize));
        // letterboxed at the camera's own aspect ratio
        QVERIFY(std::abs(double(shown.width()) / shown.height() - 1.6) < 0.01);
        for (int n = 0; n < 8; ++n) {
            pressKey(window, Qt::Key_F1 + n);
            const QPointF truePoint(marks[size_t(channel)][size_t(n)].x,
                                    marks[size_t(channel)][size_t(n)].y);
            QPointF expected;
            QVERIFY(clickThroughEnlargement(window, truePoint, cameraSize, shown, &expected));
            const QPointF placed = window.cameraPoint(channel, n);
            QVERIFY2(QLineF(placed, expected).length() < 1e-6,
                     qPrintable(QString("camera %1 point %2 placed at %3, %4 instead of %5, %6")
                                    .arg(channel).arg(n + 1).arg(placed.x()).arg(placed.y())
                                    .arg(expected.x()).arg(expected.y())));
        }
    }

    // the marks' size is not in the parameter file: typed as on the command line
    const QString report = calibrateWithMarkSize(window, script, "90");
    QVERIFY2(report.startsWith("Calibrating succeed!"), qPrintable(report));
    // the solved cameras show the true ground corners within half a camera pixel
    const CameraSet solved = currentCameras(window.session.libraryContext());
    for (int channel = 0; channel < 4; ++channel) {
        const std::vector<cv::Point2f>& pixels = marks[size_t(channel)];
        const std::vector<cv::Point3d> ground = groundPointsSeenAt(truth[size_t(channel)], pixels);
        QVERIFY(worstReprojection(truth[size_t(channel)], ground, pixels) < 0.01);
        const double worst = worstReprojection(solved[size_t(channel)], ground, pixels);
        qInfo("1280x800, 200x480: camera %d reprojects the true corners within %.3f px", channel,
              worst);
        QVERIFY(worst < 0.5);
    }
}

QTEST_MAIN(EndToEndTest)
#include "test_end_to_end.moc"
