// test_calibration_report.cpp - what the report box and the saved report say,
// with the real engine on synthetic captures: the cause of a calibration that
// no camera passes, the method and seams of one that passes, and the seams of
// the values saved after Adjust changed a camera.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBox>
#include <QtTest>

#include <cmath>
#include <functional>

#include <opencv2/core.hpp>

#include "handleCalib.h"
#include "mark_points_file.h"
#include "support_capture.h"
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

namespace {

const char* const kTitles[4] = {"Left", "Right", "Front", "Back"};

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A capture by the generator, opened with its true points loaded.
struct ReportFixture {
    QTemporaryDir work;
    QString capture;
    MarkPoints points;
    handleCalib window;
    DialogScript script{window};

    bool open(const QStringList& generatorArguments)
    {
        capture = work.path() + "/capture";
        if (!runSvsynth(capture, "rp", generatorArguments) ||
            !ReadMarkPoints((capture + "/rp_points.yml").toStdString(), &points)) {
            return false;
        }
        window.show();
        clickOpen(window, script, "Metric", capture);
        script.then(capture + "/rp_points.yml");
        QTest::mouseClick(window.findChild<QPushButton*>("btn_loadPoints"), Qt::LeftButton);
        window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(1);
        return !window.noCapture;
    }
    // look: runs on the report box before it is closed
    SeenDialog calibrate(const QString& board,
                         const std::function<void(QMessageBox*)>& look = nullptr)
    {
        QLineEdit* mark = window.findChild<QLineEdit*>("lineEdit_gridSize");
        mark->selectAll();
        QTest::keyClicks(mark, board);
        script.thenDo([look](const DialogRequest& request) {
            if (look) {
                look(qobject_cast<QMessageBox*>(request.dialog));
            }
            return QString("Close");
        });
        QTest::mouseClick(window.findChild<QPushButton*>("btn_calibrate"), Qt::LeftButton);
        return script.seen.last();
    }
    int page() { return window.findChild<QTabWidget*>("tabWidget_adjust")->currentIndex(); }
};

// Where a camera sees the eight corners of its layout at these sizes, against
// where the points are: the point farthest off and how far, in camera pixels.
void farthestPoint(SV_CONTEXT_S* ctx, int channel, const int vehicle[2], int mark,
                   const cv::Point2f placed[8], int* point, double* pixels)
{
    SV_CAMERA_PARAM_S camera;
    QCOMPARE(SV_GetCameraParam(ctx, &channel, &camera), 0);
    double corners[8][2];
    SV_U8PGroundCorners(channel, vehicle, mark, corners);
    *pixels = -1.0;
    for (int n = 0; n < 8; ++n) {
        double u = 0.0, v = 0.0;
        QCOMPARE(SV_ProjectGroundPoint(&camera, channel, vehicle, corners[n][0], corners[n][1], &u,
                                       &v),
                 0);
        const double off = std::hypot(u - placed[n].x, v - placed[n].y);
        if (off > *pixels) {
            *pixels = off;
            *point = n + 1;
        }
    }
}

} // namespace

class CalibrationReportTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietStyleSheetWarnings(); }
    void aWrongBoardSizeIsNamedAndAvmStays();
    void methodSeamsAndTheValuesSaved();
};

// 60 cm marks calibrated as 120 cm ones: no camera fits its points. The report
// keeps its lines, the detail names each camera's farthest point and what to
// check, all of it readable once opened, and the AVM page stays for another try.
void CalibrationReportTest::aWrongBoardSizeIsNamedAndAvmStays()
{
    ReportFixture f;
    QVERIFY(f.open({"--mark", "60", "--vehicle", "260", "600", "--size", "1280", "800"}));
    // The details as the user opens them: every line readable without scrolling.
    int detailHidden = -1;  // pixels of the details beyond their field
    bool detailShown = false;
    QRect boxArea;
    const SeenDialog report = f.calibrate("120", [&](QMessageBox* box) {
        QTextEdit* field = box->findChild<QTextEdit*>();
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::ActionRole) {
                box->show();
                QTest::mouseClick(button, Qt::LeftButton);
            }
        }
        QApplication::processEvents();
        detailShown = field != nullptr && field->isVisible();
        detailHidden = field != nullptr ? field->verticalScrollBar()->maximum() : -1;
        boxArea = box->frameGeometry();
        box->hide();
    });
    QVERIFY(detailShown);
    QCOMPARE(detailHidden, 0);
    QVERIFY2(boxArea.width() <= 1366 && boxArea.height() <= 740,
             qPrintable(QString("%1 x %2").arg(boxArea.width()).arg(boxArea.height())));
    QCOMPARE(report.title, QString("Calibration Result"));
    QCOMPARE(f.page(), 1);
    // the report's own lines: failed, every camera not accepted
    const QStringList text = report.text.split('\n');
    QCOMPARE(text.size(), 7);
    QCOMPARE(text[0], QString("Calibrating failed!"));
    QCOMPARE(text[5], QString("Method: Left full, Right full, Front full, Back full"));
    const QStringList lines = report.detail.split('\n');
    QCOMPARE(lines.size(), 5);
    const int vehicle[2] = {260, 600};
    const char* const labels[4] = {"Left   : ", "Right : ", "Front : ", "Back  : "};
    for (int channel = 0; channel < 4; ++channel) {
        const QString line = text[channel + 1];
        QVERIFY2(line.startsWith(QString(labels[channel]) + "Calculate error"), qPrintable(line));
        // A solve that converged but missed names its worst point; one that
        // did not is measured against the camera as it was.
        const QRegularExpressionMatch solved =
            QRegularExpression("Point_([1-8]) is ([0-9.]+) px off").match(line);
        QString expected;
        if (solved.hasMatch()) {
            expected = QString("%1: Point_%2 is %3 px from where the solved camera sees its "
                               "corner (at most 4 px accepted).")
                           .arg(kTitles[channel], solved.captured(1), solved.captured(2));
        } else {
            int point = 0;
            double pixels = 0.0;
            farthestPoint(f.window.session.libraryContext(), channel, vehicle, 120,
                          f.points[channel].data(), &point, &pixels);
            QVERIFY(pixels > 20.0);
            expected = QString("%1: no camera fits its eight points; the camera as it was sees "
                               "the corner of Point_%2 %3 px from where it was placed.")
                           .arg(kTitles[channel])
                           .arg(point)
                           .arg(pixels, 0, 'f', 1);
        }
        QCOMPARE(lines[channel], expected);
    }
    QCOMPARE(lines[4], QString("Check the Board Size (120 cm) and the vehicle size (260 x 600 cm, "
                               "width x length) against the cloth and the vehicle, and the order "
                               "of the points against the sample layout."));

    const SeenDialog again = f.calibrate("60");
    QVERIFY2(again.text.startsWith("Calibrating succeed!\n"), qPrintable(again.text));
    QVERIFY(again.detail.isEmpty());
    QCOMPARE(f.page(), 2);
}

// A calibration that passes shows each camera's method and the seams; after
// the left camera is turned on the Adjust page, the saved report says so and
// gives the seams of the values saved.
void CalibrationReportTest::methodSeamsAndTheValuesSaved()
{
    ReportFixture f;
    QVERIFY(f.open({"--mark", "90", "--vehicle", "220", "480", "--misalign", "2"}));
    const SeenDialog report = f.calibrate("90");
    QVERIFY2(report.text.startsWith("Calibrating succeed!\n"), qPrintable(report.text));
    QVERIFY(report.text.contains("\nMethod: Left full, Right full, Front full, Back full\n"));
    // the true points: every seam within a millimetre
    const QRegularExpression seamLine(
        "\nSeams: front-left ([0-9.]+) cm, front-right ([0-9.]+) cm, rear-left ([0-9.]+) cm, "
        "rear-right ([0-9.]+) cm\n");
    const QRegularExpressionMatch seams = seamLine.match(report.text);
    QVERIFY2(seams.hasMatch(), qPrintable(report.text));
    for (int corner = 1; corner <= 4; ++corner) {
        QVERIFY(seams.captured(corner).toDouble() < 0.1);
    }
    QCOMPARE(f.page(), 2);

    // the left camera turned by 0.05 rad about its x axis
    f.window.findChild<QToolBox*>("toolBox_adjust")->setCurrentIndex(0);
    for (int step = 0; step < 5; ++step) {
        QTest::mouseClick(f.window.findChild<QPushButton*>("btn_r_x_add"), Qt::LeftButton);
    }
    QTemporaryDir saveRoot(QDir::tempPath() + "/svreport_XXXXXX");
    f.script.then(saveRoot.path());
    QTest::mouseClick(f.window.findChild<QPushButton*>("btn_save"), Qt::LeftButton);
    const QStringList folders = QDir(saveRoot.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    const QString folder = saveRoot.path() + "/" + folders.first();
    const QString stamp = folders.first().mid(6, 14);
    const QJsonObject json =
        QJsonDocument::fromJson(contentOf(folder + "/report" + stamp + ".json")).object();
    const QJsonArray cameras = json["cameras"].toArray();
    QCOMPARE(cameras.size(), 4);
    for (int channel = 0; channel < 4; ++channel) {
        QCOMPARE(cameras[channel].toObject()["adjusted"].toBool(), channel == 0);
    }
    // The left camera's corners moved on the ground: a turn of 0.05 rad puts
    // ground points a metre or more away some centimetres off. The right
    // camera's corners are where the calibration put them.
    const QJsonObject saved = json["seams"].toObject();
    QVERIFY2(saved["front_left"].toDouble() > 2.0, qPrintable(QJsonDocument(saved).toJson()));
    QVERIFY(saved["rear_left"].toDouble() > 2.0);
    QVERIFY(std::fabs(saved["front_right"].toDouble() - seams.captured(2).toDouble()) <= 0.005);
    QVERIFY(std::fabs(saved["rear_right"].toDouble() - seams.captured(4).toDouble()) <= 0.005);
    const QString text = QString::fromUtf8(contentOf(folder + "/report" + stamp + ".txt"));
    QVERIFY2(text.contains("Adjusted after Calibrate: Left."), qPrintable(text));
    QVERIFY2(text.contains("Warning: the cameras place the marks"), qPrintable(text));
}

QTEST_MAIN(CalibrationReportTest)
#include "test_calibration_report.moc"
