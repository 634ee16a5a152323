// test_calibrate.cpp - the Calibrate action around the engine: the point check,
// sizes and points as the engine receives them, the report, and what the
// window shows and keeps afterwards. The engine is replaced by a recorder here;
// the real one runs in test_end_to_end.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "handleCalib.h"
#include "support_capture.h"
#include "support_clicks.h"
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

namespace {

// Opens a small generated capture in a real window, clicks Calibrate and compares what the engine
// callback received with what the window then shows. The fixture's constructor does the whole
// set-up, ending on the AVM page with the recording engine in place. A test then places points,
// may change statuses or size fields, and calls calibrate(). Only after that do calls and
// script.seen hold something to check. This picture size is also the scale for turning a click on
// the shown picture into camera pixels.
const QSize kCameraSize(640, 360);

// Holds copies, because the engine gets its arguments by reference and pointer and the tests read
// them after the call has returned. vehicle is width first, then length, in centimetres.
struct EngineCall {
    std::vector<SV_CALI_INPUT_S> requests;
    int vehicle[2] = {0, 0};
};

// An imported capture on the AVM page with an engine that records its calls
// and answers with the given statuses (one per request, all 4 by default).
struct CalibrateFixture {
    QTemporaryDir tmp;
    handleCalib window;
    // Declared after window because it is built on it. Members are destroyed in reverse order, so
    // the script can still detach itself from a live window.
    DialogScript script{window};
    QList<EngineCall> calls;
    QList<int> statuses;

    explicit CalibrateFixture(const QString& unit = "Metric", bool withFront = true)
    {
        writeCapture(tmp.path(), "cal", kCameraSize, withFront);
        window.show();
        clickOpen(window, script, unit, tmp.path());
        window.session.engine = [this](const std::vector<SV_CALI_INPUT_S>& requests,
                                          const int* vehicle,
                                          std::vector<SV_CALI_STATUS_S>* results) {
            EngineCall call;
            call.requests = requests;
            call.vehicle[0] = vehicle[0];
            call.vehicle[1] = vehicle[1];
            calls << call;
            results->clear();
            for (size_t i = 0; i < requests.size(); ++i) {
                // statuses is matched by position in the request list, not by channel. With the
                // front camera lacking, three requests arrive and the third status belongs to the
                // back camera, channel 3. A list shorter than the requests is filled up with 4, so
                // an empty one means that every camera finished.
                const int status = int(i) < statuses.size() ? statuses[int(i)] : 4;
                results->push_back({status, requests[i].s32Ch});
            }
            // The call as a whole reports success; a failing camera is expressed only through its
            // status.
            return 0;
        };
        showAvmPage(window);
    }
    // every point of the cameras with a picture, at distinct positions
    void placeAll(bool front = true)
    {
        // The formula gives each point its own place: channel 3, point 7 lands at x = 20.25 + 210
        // + 3 = 233.25 and y = 40.5 + 70 = 110.5, inside the 640 x 360 picture. Quarters and
        // halves are exact in float, so the tests can recompute the values the engine should get.
        // Changing the formula means changing those expectations too.
        for (int channel = 0; channel < 4; ++channel) {
            if (channel == SV_ENUM_CAMERA_FRONT && !front) {
                continue;
            }
            for (int n = 0; n < 8; ++n) {
                window.setCameraPoint(channel, n, 20.25 + 30 * n + channel, 40.5 + 10 * n, false);
            }
        }
    }
    void calibrate()
    {
        // The script answers any dialog during the click, so the click returns without a person.
        // Events still pending are then handled before the test looks at the window.
        QTest::mouseClick(window.findChild<QPushButton*>("btn_calibrate"), Qt::LeftButton);
        QApplication::processEvents();
    }
    QLineEdit* edit(const char* name) { return window.findChild<QLineEdit*>(name); }
    // Index 1 is the AVM page, where a refused Calibrate stays, and 2 is the Adjust page, where it
    // goes after the engine ran.
    int page() { return window.findChild<QTabWidget*>("tabWidget_adjust")->currentIndex(); }
};

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row.
// Each run builds its own fixture, so no points, calls or dialogs carry over.
class CalibrateTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietStyleSheetWarnings(); }
    void missingPointLines_data();
    void missingPointLines();
    void report_data();
    void report();
    void pointCheck();
    void pointAtZeroIsMissing();
    void sizesReachTheEngine_data();
    void sizesReachTheEngine();
    void pointsAreConvertedToCameraPixels();
    void zoomIsLeftBeforeConverting();
    void afterTheEngine();
    void refusals();
};

void CalibrateTest::missingPointLines_data()
{
    QTest::addColumn<QList<QPoint>>("cleared"); // (channel, point) left unplaced
    QTest::addColumn<QString>("lines");
    // Channel and point count from zero here while the notice counts points from one, so {0, 2} is
    // the left camera's Point_3.
    QTest::newRow("left 3") << QList<QPoint>{{0, 2}} << "Left_Camera: Point_3\n";
    QTest::newRow("back camera's line keeps its name")
        << QList<QPoint>{{3, 4}, {3, 0}} << "Rear_Camera: Point_1, Point_5\n";
    // The entries are deliberately out of order: the notice must follow channel and point order,
    // not the order in which the points were cleared.
    QTest::newRow("one line per camera, in channel order")
        << QList<QPoint>{{2, 7}, {1, 0}, {2, 6}}
        << "Right_Camera: Point_1\nFront_Camera: Point_7, Point_8\n";
}

// The notice of missing points, as Calibrate shows it, and nothing sent.
void CalibrateTest::missingPointLines()
{
    QFETCH(QList<QPoint>, cleared);
    QFETCH(QString, lines);
    CalibrateFixture f;
    f.placeAll();
    // Starting from a full set makes the listed points the only ones missing, so the notice can be
    // compared as a whole.
    for (const QPoint& point : cleared) {
        f.window.session.clearPoint(point.x(), point.y());
    }
    f.calibrate();
    QVERIFY(f.calls.isEmpty());
    QCOMPARE(f.script.seen.last().title, QString("Illegal Points"));
    QCOMPARE(f.script.seen.last().text, lines);
    QCOMPARE(f.page(), 1);
}

void CalibrateTest::report_data()
{
    QTest::addColumn<bool>("withFront");
    QTest::addColumn<QList<int>>("statuses"); // the engine's, one per camera sent
    QTest::addColumn<QString>("text");
    // the engine stand-in gives statuses only: no figures, no seams
    QTest::newRow("all finished") << true << QList<int>{4, 4, 4, 4}
                                  << "Calibrating succeed!\nLeft   : Finished!\nRight : "
                                     "Finished!\nFront : Finished!\nBack  : Finished!\n"
                                     "Method: Left full, Right full, Front full, Back full\n";
    // Three statuses for three requests: the front line must come from the camera's absence, and
    // the back camera must still get the third status. The method line leaves the front camera
    // out.
    QTest::newRow("front lacking") << false << QList<int>{4, 4, 4}
                                   << "Calibrating succeed!\nLeft   : Finished!\nRight : "
                                      "Finished!\nFront : Skipped (not calibrated)\nBack  : "
                                      "Finished!\nMethod: Left full, Right full, Back full\n";
    // Covers the values other than 4: 1, 2 and 3 each have their own text, while 5 has none and
    // leaves the line empty after its label. The heading says failed, as not every camera
    // finished.
    QTest::newRow("every status text")
        << true << QList<int>{1, 2, 3, 5}
        << "Calibrating failed!\nLeft   : No chessboard found!\nRight : Calculate error\nFront "
           ": Finished,but calibrate failed!\nBack  : \n"
           "Method: Left full, Right full, Front full, Back full\n";
}

// The report box as Calibrate shows it for the engine's statuses.
void CalibrateTest::report()
{
    QFETCH(bool, withFront);
    QFETCH(QList<int>, statuses);
    QFETCH(QString, text);
    CalibrateFixture f("Metric", withFront);
    f.placeAll(withFront);
    // Must be set before the click, since the recorder reads the list while Calibrate runs.
    f.statuses = statuses;
    f.calibrate();
    QCOMPARE(f.calls.size(), 1);
    QCOMPARE(f.script.seen.last().title, QString("Calibration Result"));
    QCOMPARE(f.script.seen.last().text, text);
}

void CalibrateTest::pointCheck()
{
    CalibrateFixture f("Metric", false); // no front picture
    f.placeAll(false);
    f.calibrate();
    // 24 points for three cameras pass, though the front points are missing
    QCOMPARE(f.calls.size(), 1);
    QCOMPARE(f.script.seen.last().title, QString("Calibration Result"));

    // The first run moved the window to the Adjust page, so the AVM page is chosen again;
    // otherwise the last check could not show that a refusal stays there.
    f.window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(1);
    f.window.session.clearPoint(1, 5);
    const int seenBefore = f.script.seen.size();
    f.calibrate();
    // Still the one call from the first run: the second click was stopped by the point check.
    QCOMPARE(f.calls.size(), 1);
    QCOMPARE(f.script.seen.size(), seenBefore + 1);
    const SeenDialog notice = f.script.seen.last();
    QCOMPARE(notice.kind, DialogRequest::Notice);
    QCOMPARE(notice.title, QString("Illegal Points"));
    // one line per camera that takes part: the lacking front camera is not listed
    QCOMPARE(notice.text, QString("Right_Camera: Point_6\n"));
    QCOMPARE(f.page(), 1);
}

void CalibrateTest::pointAtZeroIsMissing()
{
    // a click on the picture's first column places a point like any other
    CalibrateFixture f;
    f.placeAll();
    // Chooses Point_4 as the point that the next click places; its new position is read back from
    // left[3] below.
    pressKey(f.window, Qt::Key_F4);
    const QSize shown = shownPictureSize(resultView(f.window));
    clickPicture(f.window, QPoint(0, 60)); // left Point_4 on the first shown column
    QCOMPARE(f.edit("lineEdit_point4")->text(), QString("Completed"));
    f.calibrate();
    QCOMPARE(f.calls.size(), 1);
    const auto& left = f.calls.first().requests[0].unPatern.stU8P.stf32ImagePoints;
    // Pixel centres are mapped, not edges: shown column 0 has its centre at 0.5, which is scaled
    // to camera width and moved back by 0.5. With a picture shown 320 wide this gives 0.5 * 640 /
    // 320 - 0.5 = 0.5; shown wider than 640 it is slightly below zero, and such a point must still
    // count as placed. The cast to float matches the precision of the engine's array.
    QCOMPARE(double(left[3][0]), double(float(0.5 * kCameraSize.width() / shown.width() - 0.5)));
}

void CalibrateTest::sizesReachTheEngine_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("board");
    QTest::addColumn<int>("cmLength");
    QTest::addColumn<int>("cmWidth");
    QTest::addColumn<int>("cmBoard");
    // At 2.54 cm per inch, 259.84 gives 659.99 and must become 660, which plain truncation would
    // turn into 659. The others come to 280.01 and 120.00.
    QTest::newRow("imperial rounds") << "Imperial"
                                     << "259.84"
                                     << "110.24"
                                     << "47.2441" << 660 << 280 << 120;
    // The other side of rounding: 39.17 inches are 99.49 cm and stay 99, and 10 inches are 25.4 cm
    // and give 25.
    QTest::newRow("imperial just below a half") << "Imperial"
                                                << "100"
                                                << "39.17"
                                                << "10" << 254 << 99 << 25;
    // Metric input loses its fraction instead of being rounded: 660.9 gives 660 and 280.99 gives
    // 280.
    QTest::newRow("metric truncates") << "Metric"
                                      << "660.9"
                                      << "280.99"
                                      << "120.5" << 660 << 280 << 120;
}

void CalibrateTest::sizesReachTheEngine()
{
    QFETCH(QString, unit);
    QFETCH(QString, length);
    QFETCH(QString, width);
    QFETCH(QString, board);
    QFETCH(int, cmLength);
    QFETCH(int, cmWidth);
    QFETCH(int, cmBoard);
    CalibrateFixture f(unit);
    QCOMPARE(f.window.session.unit(), unit == "Metric" ? CaptureSession::Metric : CaptureSession::Imperial);
    f.placeAll();
    f.edit("lineEdit_length")->setText(length);
    f.edit("lineEdit_width")->setText(width);
    f.edit("lineEdit_gridSize")->setText(board);
    f.calibrate();
    QCOMPARE(f.calls.size(), 1);
    const EngineCall& call = f.calls.first();
    // The engine takes the width first, the reverse of the order of the columns and fields above.
    QCOMPARE(call.vehicle[0], cmWidth);
    QCOMPARE(call.vehicle[1], cmLength);
    QCOMPARE(int(call.requests.size()), 4);
    for (int channel = 0; channel < 4; ++channel) {
        // Index and channel agree only because all four cameras take part here.
        const SV_CALI_INPUT_S& request = call.requests[size_t(channel)];
        QCOMPARE(request.s32Ch, channel);
        QCOMPARE(request.s32Method, int(SV_CALI_METHOD_U8P));
        QCOMPARE(request.unPatern.stU8P.s32PatternSize, cmBoard);
    }
    // the sizes stay in the unit shown
    QVERIFY(qAbs(f.window.session.vehicleLength() - length.toDouble()) < 0.005);
    // The whole centimetres made for the engine must not be written back: after 280.99 was sent as
    // 280, the session still holds 280.99. The tolerance is half of the last decimal typed.
    QVERIFY(qAbs(f.window.session.vehicleWidth() - width.toDouble()) < 0.005);
}

void CalibrateTest::pointsAreConvertedToCameraPixels()
{
    CalibrateFixture f("Metric", false);
    // all 32 placed passes the check too; the points are camera pixels already
    // and reach the engine as they are, wherever the view is
    f.placeAll(true);
    f.window.setCameraPoint(0, 1, 0.0, 0.0, false); // the picture's first pixel counts
    f.window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(0);
    f.calibrate();
    QCOMPARE(f.calls.size(), 1);
    const std::vector<SV_CALI_INPUT_S>& requests = f.calls.first().requests;
    for (const SV_CALI_INPUT_S& request : requests) {
        // The channel comes from the request itself, because with a camera lacking the position in
        // the list need not match it.
        const int channel = request.s32Ch;
        const auto& sent = request.unPatern.stU8P.stf32ImagePoints;
        for (int n = 0; n < 8; ++n) {
            // This point was moved to (0, 0) above, so the placing formula does not apply to it.
            if (channel == 0 && n == 1) {
                QCOMPARE(sent[n][0], 0.0f);
                QCOMPARE(sent[n][1], 0.0f);
                continue;
            }
            QCOMPARE(sent[n][0], float(20.25 + 30 * n + channel));
            QCOMPARE(sent[n][1], float(40.5 + 10 * n));
        }
    }
}

void CalibrateTest::zoomIsLeftBeforeConverting()
{
    CalibrateFixture f;
    f.placeAll();
    pressKey(f.window, Qt::Key_F8);
    dragPicture(f.window, QPoint(200, 90), QPoint(300, 140));
    // Confirms that the key and the drag really zoomed; without it the check after Calibrate could
    // pass with no zoom to leave.
    QVERIFY(f.window.zoomed);
    f.calibrate();
    QVERIFY(!f.window.zoomed);
    QCOMPARE(f.calls.size(), 1);
    const auto& left = f.calls.first().requests[0].unPatern.stU8P.stf32ImagePoints;
    // The last left point, (230.25, 110.5), arrives as it was placed, so neither the zoom nor
    // leaving it shifts stored points.
    QCOMPARE(left[7][0], float(20.25 + 30 * 7));
    QCOMPARE(left[7][1], float(40.5 + 10 * 7));
}

void CalibrateTest::afterTheEngine()
{
    CalibrateFixture f;
    f.placeAll();
    // The right camera fails on purpose: the page change, the unsaved mark and the new defaults
    // below must not depend on success.
    f.statuses = {4, 2, 4, 4};
    QVERIFY(!f.window.session.unsaved());
    f.calibrate();
    QCOMPARE(f.calls.size(), 1);
    const SeenDialog report = f.script.seen.last();
    QCOMPARE(report.kind, DialogRequest::Notice);
    QCOMPARE(report.title, QString("Calibration Result"));
    QCOMPARE(report.text, QString("Calibrating failed!\nLeft   : Finished!\nRight : Calculate "
                                  "error\nFront : Finished!\nBack  : Finished!\n"
                                  "Method: Left full, Right full, Front full, Back full\n"));
    // every Calibrate that reached the engine: unsaved results, Adjust page,
    // the defaults are what the parameter object holds now
    QVERIFY(f.window.session.unsaved());
    QCOMPARE(f.page(), 2);
    // Qt returns null here only when no override cursor is left, so one set during the run has
    // been restored.
    QVERIFY(QApplication::overrideCursor() == nullptr);
    for (int channel = 0; channel < 4; ++channel) {
        SV_CAMERA_PARAM_S param;
        QCOMPARE(SV_GetCameraParam(f.window.session.libraryContext(), &channel, &param), 0);
        // Defaults are addressed by index: 0 is the first rotation value, 5 the last translation
        // value, and 6 to 9 are fx, fy, cx and cy, taken from the row-major 3 x 3 matrix K at 0,
        // 4, 2 and 5. Reordering either side breaks this mapping.
        QCOMPARE(f.window.session.defaultValue(channel, 0), param.Rotate[0]);
        QCOMPARE(f.window.session.defaultValue(channel, 5), param.Translate[2]);
        QCOMPARE(f.window.session.defaultValue(channel, 6), param.K[0]);
        QCOMPARE(f.window.session.defaultValue(channel, 7), param.K[4]);
        QCOMPARE(f.window.session.defaultValue(channel, 8), param.K[2]);
        QCOMPARE(f.window.session.defaultValue(channel, 9), param.K[5]);
    }
    SV_CAMERA_PARAM_S left;
    int channel = 0;
    SV_GetCameraParam(f.window.session.libraryContext(), &channel, &left);
    // The field shows six significant digits, so the expected text is formatted the same way
    // instead of comparing numbers.
    QCOMPARE(f.edit("lineEdit_c_fx")->text(), QString::number(left.K[0], 'g', 6));
    // the placed points are kept
    QCOMPARE(f.window.cameraPoint(3, 7).x(), 20.25 + 30 * 7 + 3);
}

// Two cases in which Calibrate must stop before the engine, and a third that looks similar but
// must go through. Each block has its own window, so the cases stay independent.
void CalibrateTest::refusals()
{
    {
        // nothing imported
        QTemporaryDir tmp;
        handleCalib window;
        window.show();
        DialogScript script(window);
        bool called = false;
        // This window is built without the fixture, which would import a capture; a flag is enough
        // to show whether the engine was reached.
        window.session.engine = [&called](const std::vector<SV_CALI_INPUT_S>&, const int*,
                                             std::vector<SV_CALI_STATUS_S>*) {
            called = true;
            return 0;
        };
        QTest::mouseClick(window.findChild<QPushButton*>("btn_calibrate"), Qt::LeftButton);
        QVERIFY(!called);
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen.first().kind, DialogRequest::ImportGuard);
        QCOMPARE(script.seen.first().text, QString("No file imported!"));
    }
    {
        // an empty size field: nothing happens, no message
        CalibrateFixture f;
        f.placeAll();
        f.edit("lineEdit_gridSize")->clear();
        // Counted just before the click, so that dialogs recorded while the capture was opened do
        // not matter.
        const int seen = f.script.seen.size();
        f.calibrate();
        QVERIFY(f.calls.isEmpty());
        QCOMPARE(f.script.seen.size(), seen);
        QVERIFY(!f.window.session.unsaved());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }
    {
        // the selected camera shows no picture: the points are camera pixels
        // already, so Calibrate needs no picture on screen
        CalibrateFixture f("Metric", false);
        f.placeAll(false);
        pressKey(f.window, Qt::Key_F11);
        // Makes sure the view really is empty after the key; otherwise the case would only repeat
        // an ordinary run.
        QVERIFY(shownPictureSize(resultView(f.window)).isEmpty());
        f.calibrate();
        QCOMPARE(f.calls.size(), 1);
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(CalibrateTest)
#include "test_calibrate.moc"
