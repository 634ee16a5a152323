// test_interaction.cpp - keys, clicks and the Ctrl-drag enlargement on the AVM
// page, and the second view's camera stepping on the File page.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "handleCalib.h"
#include "support_capture.h"
#include "support_clicks.h"
#include "support_dialogs.h"
#include "support_quiet.h"

namespace {

// Camera colours of writeCapture, by channel (left, right, front, back).
const QColor kCameraColour[4] = {QColor(60, 60, 220), QColor(220, 220, 60), QColor(220, 60, 60),
                                 QColor(60, 220, 60)};

// An imported flat-colour capture; withFront false leaves the front camera out.
struct CaptureFixture {
    QTemporaryDir tmp;
    handleCalib window;
    DialogScript script{window};

    explicit CaptureFixture(bool withFront = true)
    {
        writeCapture(tmp.path(), "ia", QSize(640, 360), withFront);
        window.show();
        clickOpen(window, script, "Metric", tmp.path());
    }
    QComboBox* combo(const char* name) { return window.findChild<QComboBox*>(name); }
    QLineEdit* edit(const char* name) { return window.findChild<QLineEdit*>(name); }
    int channel() { return combo("comboBox_view")->currentIndex(); }
    int point() { return combo("comboBox_point")->currentIndex(); }
};

bool near(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 &&
           qAbs(a.blue() - b.blue()) < 40;
}

// The camera whose colour the label's picture shows near its top edge (-1: none).
int cameraShownIn(const QLabel* label)
{
    const QImage image = label->pixmap(Qt::ReturnByValue).toImage();
    if (image.isNull()) {
        return -1;
    }
    const QColor colour = image.pixelColor(image.width() / 2, image.height() / 8);
    for (int channel = 0; channel < 4; ++channel) {
        if (near(colour, kCameraColour[channel])) {
            return channel;
        }
    }
    return -1;
}

} // namespace

class InteractionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietStyleSheetWarnings(); }
    void pointKeys_data();
    void pointKeys();
    void cameraKeys();
    void keysOffTheAvmPageDoNothing();
    void spaceKey();
    void plainClicksStorePoints();
    void clicksThatPlaceNothing();
    void channelChangeShowsThatChannelsPoints();
    void zoomSizes_data();
    void zoomSizes();
    void zoomRoundTrip();
    void zoomCutOutHasNoMarks();
    void zoomLeftAfterANewImport();
    void secondViewStepsThroughTheCameras();
};

void InteractionTest::pointKeys_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expected");
    QTest::newRow("F1") << 4 << int(Qt::Key_F1) << 0;
    QTest::newRow("F5") << 0 << int(Qt::Key_F5) << 4;
    QTest::newRow("F8") << 2 << int(Qt::Key_F8) << 7;
    QTest::newRow("Up on Point_1") << 0 << int(Qt::Key_Up) << 7;
    QTest::newRow("Up on Point_5") << 4 << int(Qt::Key_Up) << 3;
    QTest::newRow("Down on Point_8") << 7 << int(Qt::Key_Down) << 0;
    QTest::newRow("Down on Point_2") << 1 << int(Qt::Key_Down) << 2;
    QTest::newRow("other key") << 3 << int(Qt::Key_A) << 3;
}

void InteractionTest::pointKeys()
{
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, expected);
    CaptureFixture f;
    showAvmPage(f.window);
    f.combo("comboBox_point")->setCurrentIndex(start);
    pressKey(f.window, key);
    QCOMPARE(f.point(), expected);
    QCOMPARE(f.channel(), 0); // point keys leave the camera alone
}

void InteractionTest::cameraKeys()
{
    CaptureFixture f(false); // no front picture
    showAvmPage(f.window);
    QCOMPARE(f.channel(), 0);
    f.combo("comboBox_point")->setCurrentIndex(5);
    pressKey(f.window, Qt::Key_F10);
    QCOMPARE(f.channel(), 1);
    QCOMPARE(f.point(), 0); // a camera change starts at Point_1
    pressKey(f.window, Qt::Key_F12);
    QCOMPARE(f.channel(), 3);

    // the front camera has no picture: only the camera keys act there
    pressKey(f.window, Qt::Key_F11);
    QCOMPARE(f.combo("comboBox_view")->currentText(), QString("Lacking front-camera"));
    pressKey(f.window, Qt::Key_F4);
    pressKey(f.window, Qt::Key_Down);
    QCOMPARE(f.point(), 0);
    clickPicture(f.window, QPoint(20, 20));
    QCOMPARE(f.window.points[2][0][0], 0.0f);
    pressKey(f.window, Qt::Key_F9);
    QCOMPARE(f.channel(), 0);
}

void InteractionTest::keysOffTheAvmPageDoNothing()
{
    CaptureFixture f;
    for (int page : {0, 2}) {
        f.window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(page);
        pressKey(f.window, Qt::Key_F10);
        pressKey(f.window, Qt::Key_F3);
        QCOMPARE(f.channel(), 0);
        QCOMPARE(f.point(), 0);
    }
}

void InteractionTest::spaceKey()
{
    CaptureFixture f;
    auto* tabs = f.window.findChild<QTabWidget*>("tabWidget_adjust");
    // Adjust page: the grid toggles
    tabs->setCurrentIndex(2);
    QVERIFY(!f.window.gridOverlay);
    pressKey(f.window, Qt::Key_Space);
    QVERIFY(f.window.gridOverlay);
    pressKey(f.window, Qt::Key_Space);
    QVERIFY(!f.window.gridOverlay);
    // AVM page: the sample layout opens (once on entering, once for the key)
    showAvmPage(f.window);
    const int shown = f.script.count(DialogRequest::SampleLayout);
    pressKey(f.window, Qt::Key_Space);
    QCOMPARE(f.script.count(DialogRequest::SampleLayout), shown + 1);
    QVERIFY(!f.window.gridOverlay);
    // File page: nothing
    tabs->setCurrentIndex(0);
    pressKey(f.window, Qt::Key_Space);
    QCOMPARE(f.script.count(DialogRequest::SampleLayout), shown + 1);
    QVERIFY(!f.window.gridOverlay);
}

void InteractionTest::plainClicksStorePoints()
{
    CaptureFixture f;
    showAvmPage(f.window);
    pressKey(f.window, Qt::Key_F10); // right camera
    pressKey(f.window, Qt::Key_F3);
    clickPicture(f.window, QPoint(120, 45));
    QCOMPARE(f.window.points[1][2][0], 120.0f);
    QCOMPARE(f.window.points[1][2][1], 45.0f);
    QCOMPARE(f.edit("lineEdit_point3")->text(), QString("Completed"));
    // other channels and points are untouched
    QCOMPARE(f.window.points[0][2][0], 0.0f);
    QCOMPARE(f.window.points[1][1][0], 0.0f);

    // (0, 0) is stored but does not count as placed
    pressKey(f.window, Qt::Key_F4);
    f.window.points[1][3][0] = 7.0f;
    clickPicture(f.window, QPoint(0, 0));
    QCOMPARE(f.window.points[1][3][0], 0.0f);
    QCOMPARE(f.window.points[1][3][1], 0.0f);
    QVERIFY(f.edit("lineEdit_point4")->text().isEmpty());

    // Ctrl with Shift places a point instead of starting a selection
    pressKey(f.window, Qt::Key_F5);
    clickPicture(f.window, QPoint(300, 200), Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f.window.points[1][4][0], 300.0f);
    QVERIFY(!f.window.selecting);
    QVERIFY(!f.window.zoomArmed);

    // the last column and row of the picture still count as inside
    const QSize shown = shownPictureSize(resultView(f.window));
    pressKey(f.window, Qt::Key_F6);
    clickPicture(f.window, QPoint(shown.width(), shown.height()));
    QCOMPARE(f.window.points[1][5][0], float(shown.width()));
    QCOMPARE(f.window.points[1][5][1], float(shown.height()));
}

void InteractionTest::clicksThatPlaceNothing()
{
    CaptureFixture f;
    showAvmPage(f.window);
    QLabel* label = resultView(f.window);
    const QSize shown = shownPictureSize(label);
    QVERIFY(shown.isValid());
    // outside the picture, a right click, and a click on the File page
    clickPicture(f.window, QPoint(shown.width() + 3, 10));
    clickPicture(f.window, QPoint(-3, 10));
    const QPoint inside = label->mapToGlobal(labelPosOf(label, QPoint(50, 50)));
    sendMouse(label, QEvent::MouseButtonPress, inside, Qt::RightButton, Qt::NoModifier);
    sendMouse(label, QEvent::MouseButtonRelease, inside, Qt::RightButton, Qt::NoModifier);
    for (const auto& channel : f.window.points) {
        for (const auto& point : channel) {
            QCOMPARE(point[0], 0.0f);
            QCOMPARE(point[1], 0.0f);
        }
    }
    QVERIFY(f.edit("lineEdit_point1")->text().isEmpty());
}

void InteractionTest::channelChangeShowsThatChannelsPoints()
{
    CaptureFixture f;
    showAvmPage(f.window);
    f.window.points[3][1][0] = 15.0f;
    f.window.points[3][1][1] = 25.0f;
    f.window.points[3][6][0] = 0.0f;
    f.window.points[3][6][1] = 4.0f;
    clickPicture(f.window, QPoint(40, 30)); // left Point_1
    QCOMPARE(f.edit("lineEdit_point1")->text(), QString("Completed"));
    pressKey(f.window, Qt::Key_F12);
    QCOMPARE(f.channel(), 3);
    QVERIFY(f.edit("lineEdit_point1")->text().isEmpty());
    QCOMPARE(f.edit("lineEdit_point2")->text(), QString("Completed"));
    QCOMPARE(f.edit("lineEdit_point7")->text(), QString("Completed"));
    QVERIFY(f.edit("lineEdit_point3")->text().isEmpty());
    // the stored points stay as they were
    QCOMPARE(f.window.points[3][1][0], 15.0f);
    QCOMPARE(f.window.points[0][0][0], 40.0f);
}

void InteractionTest::zoomSizes_data()
{
    QTest::addColumn<QPoint>("drag");
    QTest::addColumn<bool>("entered");
    QTest::addColumn<QSize>("zoomSize");
    QTest::newRow("100 x 50") << QPoint(100, 50) << true << QSize(300, 150);
    QTest::newRow("400 x 200: width capped, aspect kept")
        << QPoint(400, 200) << true << QSize(800, 400);
    QTest::newRow("dragged up and left") << QPoint(-100, -50) << true << QSize(300, 150);
    QTest::newRow("no movement") << QPoint(0, 0) << false << QSize();
    QTest::newRow("flat") << QPoint(120, 0) << false << QSize();
}

void InteractionTest::zoomSizes()
{
    QFETCH(QPoint, drag);
    QFETCH(bool, entered);
    QFETCH(QSize, zoomSize);
    CaptureFixture f;
    showAvmPage(f.window);
    const QPoint from(250, 150);
    dragPicture(f.window, from, from + drag);
    QCOMPARE(f.window.zoomed, entered);
    QCOMPARE(f.window.zoomArmed, entered);
    QVERIFY(!f.window.selecting);
    QCOMPARE(f.combo("comboBox_view")->isEnabled(), !entered);
    if (!entered) {
        // a refused zoom leaves the camera picture in the view
        QCOMPARE(shownPictureSize(resultView(f.window)).width() % 16, 0);
        return;
    }
    QCOMPARE(f.window.zoomPixmap.size(), zoomSize);
    QCOMPARE(f.window.zoomFactor, float(zoomSize.width()) / float(qAbs(drag.x())));
    QCOMPARE(shownPictureSize(resultView(f.window)), zoomSize);
    // the corners are ordered: selPixA top-left. The paint during the drag
    // sets the view's geometry over the layout's, which may move the picture
    // by a pixel; the release is mapped after that.
    const QPoint topLeft(std::min(from.x(), from.x() + drag.x()),
                         std::min(from.y(), from.y() + drag.y()));
    QVERIFY((f.window.selPixA - topLeft).manhattanLength() <= 1);
    QVERIFY((f.window.selPixB - f.window.selPixA - QPoint(qAbs(drag.x()), qAbs(drag.y())))
                .manhattanLength() <= 1);
}

void InteractionTest::zoomRoundTrip()
{
    CaptureFixture f;
    showAvmPage(f.window);
    // points before the zoom: one inside the cut-out, one outside
    clickPicture(f.window, QPoint(230, 120)); // Point_1
    pressKey(f.window, Qt::Key_F2);
    clickPicture(f.window, QPoint(500, 300)); // Point_2
    // on the cut-out's top-left corner and left edge: zoom coordinate 0
    pressKey(f.window, Qt::Key_F6);
    clickPicture(f.window, QPoint(200, 100));
    pressKey(f.window, Qt::Key_F7);
    clickPicture(f.window, QPoint(200, 140));
    pressKey(f.window, Qt::Key_F3);

    dragPicture(f.window, QPoint(200, 100), QPoint(300, 150));
    QVERIFY(f.window.zoomed);
    QCOMPARE(f.window.zoomFactor, 3.0f);
    QCOMPARE(f.window.selPixA, QPoint(200, 100));
    QCOMPARE(f.window.inZoom[0], 1);
    QCOMPARE(f.window.inZoom[1], 0);
    QCOMPARE(f.window.points[0][0][0], 90.0f); // (230 - 200) * 3
    QCOMPARE(f.window.points[0][0][1], 60.0f);
    QCOMPARE(f.window.points[0][1][0], 500.0f);
    // the point on the very corner stays outside the zoom, untouched
    QCOMPARE(f.window.inZoom[5], 0);
    QCOMPARE(f.window.points[0][5][0], 200.0f);
    QCOMPARE(f.window.points[0][5][1], 100.0f);
    QCOMPARE(f.window.inZoom[6], 1);
    QCOMPARE(f.window.points[0][6][0], 0.0f);
    QCOMPARE(f.window.points[0][6][1], 120.0f);
    QCOMPARE(f.window.inZoom[7], 0); // not placed: stays out of the zoom

    // F10 is ignored while zoomed; the points still can be picked
    pressKey(f.window, Qt::Key_F10);
    QCOMPARE(f.channel(), 0);
    QCOMPARE(f.point(), 2);
    clickPicture(f.window, QPoint(60, 30)); // Point_3 in zoom coordinates
    QCOMPARE(f.window.points[0][2][0], 60.0f);
    QCOMPARE(f.window.inZoom[2], 1);
    // a Ctrl-click while zoomed places a point too
    pressKey(f.window, Qt::Key_F4);
    clickPicture(f.window, QPoint(150, 75), Qt::ControlModifier);
    QVERIFY(f.window.zoomed);
    QCOMPARE(f.window.points[0][3][0], 150.0f);

    // a click on the cut-out's left edge
    pressKey(f.window, Qt::Key_F8);
    clickPicture(f.window, QPoint(0, 45));
    QCOMPARE(f.edit("lineEdit_point8")->text(), QString("Completed"));

    pressKey(f.window, Qt::Key_Escape);
    QVERIFY(!f.window.zoomed);
    QVERIFY(!f.window.zoomArmed);
    QVERIFY(f.combo("comboBox_view")->isEnabled());
    QCOMPARE(f.window.points[0][2][0], 220.0f);
    QCOMPARE(f.window.points[0][2][1], 110.0f);
    QCOMPARE(f.window.points[0][3][0], 250.0f);
    QCOMPARE(f.window.points[0][3][1], 125.0f);
    QCOMPARE(f.window.points[0][0][0], 230.0f);
    QCOMPARE(f.window.points[0][0][1], 120.0f);
    QCOMPARE(f.window.points[0][1][0], 500.0f);
    QCOMPARE(f.window.points[0][1][1], 300.0f);
    // points on the cut-out's edges come back where they were
    QCOMPARE(f.window.points[0][5][0], 200.0f);
    QCOMPARE(f.window.points[0][5][1], 100.0f);
    QCOMPARE(f.window.points[0][6][0], 200.0f);
    QCOMPARE(f.window.points[0][6][1], 140.0f);
    QCOMPARE(f.window.points[0][7][0], 200.0f);
    QCOMPARE(f.window.points[0][7][1], 115.0f);
    // the camera picture is back, and the camera keys work again
    QCOMPARE(shownPictureSize(resultView(f.window)).width() % 16, 0);
    pressKey(f.window, Qt::Key_F10);
    QCOMPARE(f.channel(), 1);
}

void InteractionTest::zoomCutOutHasNoMarks()
{
    CaptureFixture f;
    showAvmPage(f.window);
    clickPicture(f.window, QPoint(250, 30)); // Point_1, inside the cut-out
    const QImage marked = resultView(f.window)->pixmap(Qt::ReturnByValue).toImage();
    QVERIFY(!near(marked.pixelColor(250, 30), kCameraColour[0])); // the mark is drawn
    dragPicture(f.window, QPoint(200, 10), QPoint(300, 60));
    QVERIFY(f.window.zoomed);
    const QImage cut = f.window.zoomPixmap.toImage();
    // the cut-out shows the camera picture where the mark was
    QVERIFY(near(cut.pixelColor(150, 60), kCameraColour[0]));
    QVERIFY(near(cut.pixelColor(140, 60), kCameraColour[0]));
    // the point stays placed and its field filled
    QCOMPARE(f.edit("lineEdit_point1")->text(), QString("Completed"));
}

void InteractionTest::zoomLeftAfterANewImport()
{
    CaptureFixture f;
    showAvmPage(f.window);
    clickPicture(f.window, QPoint(230, 120)); // Point_1
    dragPicture(f.window, QPoint(200, 100), QPoint(300, 150));
    QVERIFY(f.window.zoomed);
    QCOMPARE(f.window.inZoom[0], 1);
    // the same capture opened again clears the points under the zoom
    f.window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(0);
    clickOpen(f.window, f.script, "Metric", f.tmp.path());
    QVERIFY(!f.window.noCapture);
    showAvmPage(f.window);
    pressKey(f.window, Qt::Key_Escape);
    QVERIFY(!f.window.zoomed);
    for (const auto& point : f.window.points[0]) {
        QCOMPARE(point[0], 0.0f);
        QCOMPARE(point[1], 0.0f);
    }
}

void InteractionTest::secondViewStepsThroughTheCameras()
{
    CaptureFixture f;
    QLabel* second = f.window.findChild<QLabel*>("label_singleView");
    QCOMPARE(f.combo("comboBox_adjustView")->currentIndex(), 0);
    const QSize shown = shownPictureSize(second);
    QVERIFY(shown.isValid());
    const QPoint inside =
        second->mapToGlobal(labelPosOf(second, QPoint(shown.width() / 2, shown.height() / 2)));
    QList<int> sequence;
    for (int i = 0; i < 5; ++i) {
        sendMouse(second, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::NoModifier);
        sendMouse(second, QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoModifier);
        sequence << cameraShownIn(second);
    }
    QCOMPARE(sequence, QList<int>({1, 2, 3, 0, 1}));
    // outside the picture nothing changes
    sendMouse(second, QEvent::MouseButtonPress,
              second->mapToGlobal(labelPosOf(second, QPoint(-2, -2))), Qt::LeftButton,
              Qt::NoModifier);
    QCOMPARE(cameraShownIn(second), 1);
}

QTEST_MAIN(InteractionTest)
#include "test_interaction.moc"
