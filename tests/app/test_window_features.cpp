// test_window_features.cpp - "Features…" on the File page answered through the
// dialog seam, Calibrate with the features, the lens check in the report box and
// the found features drawn on the AVM page where the true camera shows them.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include <opencv2/core.hpp>

#include "handleCalib.h"
#include "support_capture.h"
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

namespace {

const int kWidth = 960, kHeight = 640;
const int kVehicle[2] = {440, 680};

// The features' green ring: a pixel near (x, y) on the shown picture.
bool greenNear(const QImage& image, double x, double y)
{
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
            const QPoint p(int(std::lround(x)) + dx, int(std::lround(y)) + dy);
            if (!image.rect().contains(p)) {
                continue;
            }
            const QColor c = image.pixelColor(p);
            if (c.green() > 150 && c.red() < 90 && c.blue() < 90) {
                return true;
            }
        }
    }
    return false;
}

int greenPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.green() > 150 && c.red() < 90 && c.blue() < 90;
        }
    }
    return n;
}

// With SVCALIB_SHOTS set to a folder, pictures of the pages go there.
void shoot(QWidget& window, const QString& name)
{
    const QString folder = qEnvironmentVariable("SVCALIB_SHOTS");
    if (!folder.isEmpty()) {
        QVERIFY(window.grab().save(folder + "/" + name + ".png"));
    }
}

} // namespace

class WindowFeaturesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietStyleSheetWarnings(); }
    void calibrateWithTheClothShowsTheCheckAndTheFeatures();
};

void WindowFeaturesTest::calibrateWithTheClothShowsTheCheckAndTheFeatures()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/cloth";
    QVERIFY(runSvsynth(dir, "cloth",
                       {"--size", QString::number(kWidth), QString::number(kHeight), "--vehicle", "440", "680",
                        "--mark", "40", "--cloth", "checker", "--distortion", "-0.0437", "0.0217", "-0.0264",
                        "0.0084", "--realistic", "--seed", "5", "--features-truth", tmp.path() + "/truth.yml",
                        "--truth", tmp.path() + "/truth.xml"}));
    handleCalib window;
    DialogScript script(window);
    window.resize(1500, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    clickOpen(window, script, "Metric", dir);
    QVERIFY(!window.noCapture);
    script.then(dir + "/cloth_points.yml");
    QTest::mouseClick(window.findChild<QPushButton*>("btn_loadPoints"), Qt::LeftButton);

    // Features…: the file dialog, then a notice with the count
    script.then(dir + "/cloth_features.yml").then("Close");
    QTest::mouseClick(window.findChild<QPushButton*>("btn_features"), Qt::LeftButton);
    QCOMPARE(script.seen[script.seen.size() - 2].kind, DialogRequest::OpenFile);
    const SeenDialog notice = script.seen.last();
    QCOMPARE(notice.kind, DialogRequest::Notice);
    cv::FileStorage truth((tmp.path() + "/truth.yml").toStdString(), cv::FileStorage::READ);
    cv::Mat ground;
    truth["ground_points"] >> ground;
    QVERIFY(ground.rows > 0);
    QVERIFY2(notice.text.contains(QString("%1 ground features read from cloth_features.yml").arg(ground.rows)),
             qPrintable(notice.text));

    // a bad file: named, the features held stay
    const QString bad = writeFile(tmp.path(), "bad.yml", "%YAML:1.0\n---\nunit: mm\n");
    script.then(bad).then("Close");
    QTest::mouseClick(window.findChild<QPushButton*>("btn_features"), Qt::LeftButton);
    QVERIFY2(script.seen.last().text.contains("bad.yml"), qPrintable(script.seen.last().text));
    QCOMPARE(window.session.featureCount(), ground.rows);
    shoot(window, "window-features-file");

    // the AVM page of the left camera before Calibrate: no feature drawn
    auto* tabs = window.findChild<QTabWidget*>("tabWidget_adjust");
    script.then("");
    tabs->setCurrentIndex(1);
    window.findChild<QComboBox*>("comboBox_view")->setCurrentIndex(SV_ENUM_CAMERA_LEFT);
    window.resultViewDirty = true;
    window.repaint();
    QLabel* view = window.findChild<QLabel*>("label_resultView");
    const int greenBefore = greenPixels(view->pixmap(Qt::ReturnByValue).toImage());
    tabs->setCurrentIndex(0);

    const QString report = calibrateWithMarkSize(window, script, "40");
    QVERIFY2(report.startsWith("Calibrating succeed!"), qPrintable(report));
    QVERIFY2(QRegularExpression("Left lens check: median [0-9.]+ px, worst [0-9.]+ px").match(report).hasMatch(),
             qPrintable(report));

    // every feature used is drawn where the true camera shows it
    tabs->setCurrentIndex(1);
    window.findChild<QComboBox*>("comboBox_view")->setCurrentIndex(SV_ENUM_CAMERA_LEFT);
    window.resultViewDirty = true;
    window.repaint();
    const QImage shown = view->pixmap(Qt::ReturnByValue).toImage();
    QVERIFY(!shown.isNull());
    shoot(window, "window-features-avm");
    const double sx = double(shown.width()) / kWidth, sy = double(shown.height()) / kHeight;
    SV_CAMERA_PARAM_S cameras[4];
    // the true cameras: the generator's parameter file, read into the
    // default context (the window's session has its own)
    QCOMPARE(SV_LoadParamFromXml((tmp.path() + "/truth.xml").toLocal8Bit().constData()), 0);
    for (int c = 0; c < 4; ++c) {
        int ch = c;
        QCOMPARE(SV_GetCameraParam(&ch, &cameras[c]), 0);
    }
    int used = 0, drawn = 0;
    for (const CaptureSession::FoundFeature& f : window.session.foundFeatures(SV_ENUM_CAMERA_LEFT)) {
        if (!f.used) {
            continue;
        }
        ++used;
        double u = 0, v = 0;
        QCOMPARE(SV_ProjectGroundPoint(&cameras[SV_ENUM_CAMERA_LEFT], SV_ENUM_CAMERA_LEFT, kVehicle,
                                       ground.at<double>(f.row - 1, 0), ground.at<double>(f.row - 1, 1), &u, &v),
                 0);
        drawn += greenNear(shown, (u + 0.5) * sx - 0.5, (v + 0.5) * sy - 0.5);
    }
    QVERIFY(used >= 10);
    QCOMPARE(drawn, used);
    QVERIFY(greenPixels(shown) > greenBefore + used);
}

QTEST_MAIN(WindowFeaturesTest)
#include "test_window_features.moc"
