// test_interaction.cpp - keys, clicks and the Ctrl-drag enlargement on the AVM
// page, and the second view's camera stepping on the File page. Expected
// positions come from the picture's size and the view's layout rule, computed
// here (support_clicks), never from the window's own conversion.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include <opencv2/core.hpp>

#include "dialogs.h"
#include "handleCalib.h"
#include "support_capture.h"
#include "support_clicks.h"
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

namespace {

// Camera colours of writeCapture, by channel (left, right, front, back).
const QColor kCameraColour[4] = {QColor(60, 60, 220), QColor(220, 220, 60), QColor(220, 60, 60),
                                 QColor(60, 220, 60)};

// A capture whose pictures carry fine detail: every camera pixel of a block
// differs from its neighbours, so a cut-out shifted by one pixel shows.
void writeDetailedCapture(const QString& dir, const QString& name, QSize size)
{
    for (const char* suffix : {"_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg"}) {
        QImage image(size, QImage::Format_RGB888);
        for (int y = 0; y < size.height(); ++y) {
            uchar* line = image.scanLine(y);
            for (int x = 0; x < size.width(); ++x) {
                line[3 * x] = uchar((x * 37) % 256);
                line[3 * x + 1] = uchar((y * 53) % 256);
                line[3 * x + 2] = uchar(((x / 8 + y / 8) % 2) * 200 + 20);
            }
        }
        image.save(dir + "/" + name + suffix, "JPG", 100);
    }
}

// An imported capture; withFront false leaves the front camera out.
struct CaptureFixture {
    QTemporaryDir tmp;
    handleCalib window;
    DialogScript script{window};
    QSize cameraSize;

    explicit CaptureFixture(bool withFront = true, QSize size = QSize(640, 360),
                            bool detailed = false)
        : cameraSize(size)
    {
        if (detailed) {
            writeDetailedCapture(tmp.path(), "ia", size);
        } else {
            writeCapture(tmp.path(), "ia", size, withFront);
        }
        window.resize(1500, 900);
        window.show();
        clickOpen(window, script, "Metric", tmp.path());
    }
    QComboBox* combo(const char* name) { return window.findChild<QComboBox*>(name); }
    QLineEdit* edit(const char* name) { return window.findChild<QLineEdit*>(name); }
    int channel() { return combo("comboBox_view")->currentIndex(); }
    int point() { return combo("comboBox_point")->currentIndex(); }
    QSize shown() { return shownPictureSize(resultView(window)); }
    QWidget* panel() { return window.findChild<calibrationExampleDialog*>(); }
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

bool samePoint(QPointF a, QPointF b, double tolerance)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

QString text(QPointF p)
{
    return QString("(%1, %2)").arg(p.x(), 0, 'f', 4).arg(p.y(), 0, 'f', 4);
}

} // namespace

class InteractionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietStyleSheetWarnings(); }
    void pointKeys_data();
    void pointKeys();
    void keysWhereverTheFocusIs();
    void cameraKeys();
    void keysOffTheAvmPageDoNothing();
    void spaceKey();
    void sampleLayoutNeverBlocksTheWindow();
    void clicksGiveCameraPixels_data();
    void clicksGiveCameraPixels();
    void clicksThatPlaceNothing();
    void selectionMovesToTheNextMissingPoint();
    void pointsSurviveChannelChangesResizesAndTheEnlargement();
    void enlargementShowsTheCameraPixels_data();
    void enlargementShowsTheCameraPixels();
    void refusedEnlargements();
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

// The keys go to the focused widget first, as a person's keyboard delivers
// them: they must do what the page says and never press, open or step it.
void InteractionTest::keysWhereverTheFocusIs()
{
    struct Case {
        int page;
        const char* focus;
        int key;
    };
    const Case cases[] = {
        {1, "comboBox_point", Qt::Key_F4},        {1, "comboBox_point", Qt::Key_Down},
        {1, "lineEdit_length", Qt::Key_F11},      {1, "btn_calibrate", Qt::Key_Space},
        {1, "btn_detect", Qt::Key_Space},         {2, "btn_rotate_x_default", Qt::Key_Space},
        {2, "btn_t_z_add", Qt::Key_Space},        {2, "comboBox_adjustView", Qt::Key_Down},
        {2, "comboBox_adjustView", Qt::Key_F4},   {0, "btn_open", Qt::Key_Space},
        {0, "btn_save", Qt::Key_Space},           {0, "comboBox_leftView", Qt::Key_F4},
        {0, "comboBox_leftView", Qt::Key_Up},
    };
    CaptureFixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    auto* tabs = f.window.findChild<QTabWidget*>("tabWidget_adjust");
    for (const Case& c : cases) {
        const QString name = QString("page %1, %2 focused, key %3")
                                 .arg(c.page)
                                 .arg(c.focus)
                                 .arg(QKeySequence(c.key).toString());
        tabs->setCurrentIndex(c.page);
        QApplication::processEvents();
        f.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.combo("comboBox_view")->setCurrentIndex(0);
        f.combo("comboBox_point")->setCurrentIndex(2);
        QWidget* target = f.window.findChild<QWidget*>(c.focus);
        QVERIFY2(target != nullptr, qPrintable(name));
        target->setEnabled(true);
        target->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        QVERIFY2(QApplication::focusWidget() == target, qPrintable(name));

        const QString valueBefore =
            f.edit("lineEdit_r_x")->text() + f.edit("lineEdit_t_z")->text();
        const int adjustViewBefore = f.combo("comboBox_adjustView")->currentIndex();
        const QString leftBefore = f.combo("comboBox_leftView")->currentText();
        const bool gridBefore = f.window.gridOverlay;
        const bool layoutBefore = f.panel()->isVisible();
        const int dialogsBefore = f.script.seen.size();
        auto* button = qobject_cast<QAbstractButton*>(target);
        int presses = 0;
        QMetaObject::Connection counting;
        if (button != nullptr) {
            counting = QObject::connect(button, &QAbstractButton::pressed, [&presses] { ++presses; });
        }
        // as the window system delivers it: to the focus widget
        QTest::keyClick(target, static_cast<Qt::Key>(c.key));
        QApplication::processEvents();
        QObject::disconnect(counting);

        // the focused widget did nothing with it
        QVERIFY2(presses == 0, qPrintable(name));
        for (QComboBox* box : f.window.findChildren<QComboBox*>()) {
            QVERIFY2(box->view() == nullptr || !box->view()->isVisible(),
                     qPrintable(name + ": " + box->objectName() + " opened its list"));
        }
        QVERIFY2(f.edit("lineEdit_r_x")->text() + f.edit("lineEdit_t_z")->text() == valueBefore,
                 qPrintable(name));
        QVERIFY2(f.combo("comboBox_adjustView")->currentIndex() == adjustViewBefore,
                 qPrintable(name));
        QVERIFY2(f.combo("comboBox_leftView")->currentText() == leftBefore, qPrintable(name));
        // and the window did what the key means on that page
        if (c.page == 1 && (c.key == Qt::Key_F4 || c.key == Qt::Key_Down)) {
            QVERIFY2(f.point() == 3, qPrintable(name));
        } else if (c.page == 1 && c.key == Qt::Key_F11) {
            QVERIFY2(f.channel() == 2, qPrintable(name));
        } else if (c.page == 1 && c.key == Qt::Key_Space) {
            // the sample layout, and nothing that Calibrate or Detect would show
            QVERIFY2(f.panel()->isVisible() == !layoutBefore, qPrintable(name));
            QVERIFY2(f.script.seen.size() == dialogsBefore, qPrintable(name));
        } else if (c.page == 2 && c.key == Qt::Key_Space) {
            QVERIFY2(f.window.gridOverlay == !gridBefore, qPrintable(name));
        } else if (c.page == 0) {
            QVERIFY2(f.script.seen.size() == dialogsBefore, qPrintable(name)); // no Open, no Save
        }
    }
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
    QVERIFY(!f.window.pointPlaced(2, 0));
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
    // AVM page: the sample layout shows on entering, and Space hides it
    showAvmPage(f.window);
    QVERIFY(f.panel()->isVisible());
    pressKey(f.window, Qt::Key_Space);
    QVERIFY(!f.panel()->isVisible());
    QVERIFY(!f.window.gridOverlay);
    // File page: nothing
    tabs->setCurrentIndex(0);
    pressKey(f.window, Qt::Key_Space);
    QVERIFY(!f.panel()->isVisible());
    QVERIFY(!f.window.gridOverlay);
    QVERIFY(f.script.seen.size() == 2); // the unit and the folder of the Open
}

// The sample layout shows on entering the AVM page: the page's fields and
// buttons, the tabs and the picture still take every click, and Space or
// Escape from any focus hide it.
void InteractionTest::sampleLayoutNeverBlocksTheWindow()
{
    CaptureFixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    auto* tabs = f.window.findChild<QTabWidget*>("tabWidget_adjust");
    auto* tabBar = tabs->findChild<QTabBar*>();
    auto clickTab = [&](int index) {
        QTest::mouseClick(tabBar, Qt::LeftButton, Qt::NoModifier, tabBar->tabRect(index).center());
        QApplication::processEvents();
    };
    clickTab(1);
    QCOMPARE(tabs->currentIndex(), 1);
    QWidget* panel = f.panel();
    QVERIFY(panel->isVisible());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    // the page with the fields and buttons stays uncovered
    const QRect onWindow(panel->mapTo(&f.window, QPoint(0, 0)), panel->size());
    QVERIFY(!onWindow.intersects(QRect(tabs->mapTo(&f.window, QPoint(0, 0)), tabs->size())));

    // a click on Detect runs it (nothing to find on these plain pictures)
    const int before = f.script.seen.size();
    QTest::mouseClick(f.window.findChild<QPushButton*>("btn_detect"), Qt::LeftButton);
    QCOMPARE(f.script.seen.size(), before + 1);
    QCOMPARE(f.script.seen.last().title, QString("Detect"));
    // a click on the picture beside the panel places the point, one on the panel does not
    const QSize shown = f.shown();
    const QPoint free(shown.width() / 2, shown.height() - 10);
    QVERIFY(!onWindow.contains(resultView(f.window)->mapTo(
        &f.window, labelPosOf(resultView(f.window), free))));
    clickPicture(f.window, free);
    QVERIFY(f.window.pointPlaced(0, 0));
    QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(panel->width() / 2, 60));
    QVERIFY(!f.window.pointPlaced(0, 1));
    // the tabs answer
    clickTab(0);
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(!panel->isVisible());
    clickTab(1);
    QVERIFY(panel->isVisible());

    // Space in a text field hides it, once, and types nothing
    QLineEdit* mark = f.edit("lineEdit_gridSize");
    mark->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    const QString markText = mark->text();
    QTest::keyClick(mark, Qt::Key_Space);
    QVERIFY(!panel->isVisible());
    QTest::keyClick(mark, Qt::Key_Space);
    QVERIFY(panel->isVisible());
    QCOMPARE(f.window.findChildren<calibrationExampleDialog*>().size(), 1);
    QTest::keyClick(mark, Qt::Key_Escape);
    QVERIFY(!panel->isVisible());
    QCOMPARE(mark->text(), markText);
    QCOMPARE(f.script.seen.size(), before + 1);
}

// Each camera is shown at its own aspect ratio, and a click converts each axis
// with its own factor: clicks on the first, the last and some inner pixels.
void InteractionTest::clicksGiveCameraPixels_data()
{
    QTest::addColumn<QSize>("camera");
    QTest::newRow("1920 x 1080 (16:9)") << QSize(1920, 1080);
    QTest::newRow("1280 x 800 (16:10)") << QSize(1280, 800);
    QTest::newRow("960 x 640 (3:2)") << QSize(960, 640);
    QTest::newRow("640 x 480 (4:3)") << QSize(640, 480);
    QTest::newRow("720 x 1280 (portrait)") << QSize(720, 1280);
    QTest::newRow("1280 x 400 (wide)") << QSize(1280, 400);
}

void InteractionTest::clicksGiveCameraPixels()
{
    QFETCH(QSize, camera);
    CaptureFixture f(true, camera);
    showAvmPage(f.window);
    pressKey(f.window, Qt::Key_F10); // right camera
    const QSize shown = f.shown();
    QCOMPARE(shown, expectedShownSize(f.window, camera));
    // the aspect ratio is the camera's, to the rounding of one shown pixel
    QVERIFY(std::abs(double(shown.width()) / shown.height() -
                     double(camera.width()) / camera.height()) <
            double(camera.width()) / camera.height() * (1.0 / shown.height() + 1.0 / shown.width()));

    const QPoint clicks[5] = {QPoint(0, 0), QPoint(shown.width() - 1, shown.height() - 1),
                              QPoint(shown.width() / 3, shown.height() / 2),
                              QPoint(shown.width() - 1, 0), QPoint(7, shown.height() * 3 / 4)};
    for (int n = 0; n < 5; ++n) {
        pressKey(f.window, Qt::Key_F1 + n);
        clickPicture(f.window, clicks[n]);
        const QPointF expected = cameraPointOfClick(clicks[n], camera, shown);
        QVERIFY2(samePoint(f.window.cameraPoint(1, n), expected, 1e-9),
                 qPrintable(QString("click %1 at %2 gave %3, expected %4")
                                .arg(n)
                                .arg(text(clicks[n]))
                                .arg(text(f.window.cameraPoint(1, n)))
                                .arg(text(expected))));
        // inside the camera picture
        QVERIFY(expected.x() > -0.5 && expected.x() < camera.width() - 0.5);
        QVERIFY(expected.y() > -0.5 && expected.y() < camera.height() - 0.5);
        const QLineEdit* field = f.edit(qPrintable(QString("lineEdit_point%1").arg(n + 1)));
        QCOMPARE(field->text(), QString("Completed"));
        QVERIFY2(field->toolTip().contains(QString::number(expected.x(), 'f', 3)) &&
                     field->toolTip().contains(QString::number(expected.y(), 'f', 3)),
                 qPrintable(field->toolTip()));
    }
    // other channels and points are untouched
    QVERIFY(!f.window.pointPlaced(0, 0));
    QVERIFY(!f.window.pointPlaced(1, 5));
}

void InteractionTest::clicksThatPlaceNothing()
{
    CaptureFixture f;
    showAvmPage(f.window);
    QLabel* label = resultView(f.window);
    const QSize shown = f.shown();
    QVERIFY(shown.isValid());
    // just outside the picture on every side, a right click, and the File page
    clickPicture(f.window, QPoint(shown.width(), 10));
    clickPicture(f.window, QPoint(-1, 10));
    clickPicture(f.window, QPoint(10, -1));
    clickPicture(f.window, QPoint(10, shown.height()));
    const QPoint inside = label->mapToGlobal(labelPosOf(label, QPoint(50, 50)));
    sendMouse(label, QEvent::MouseButtonPress, inside, Qt::RightButton, Qt::NoModifier);
    sendMouse(label, QEvent::MouseButtonRelease, inside, Qt::RightButton, Qt::NoModifier);
    for (int channel = 0; channel < 4; ++channel) {
        for (int n = 0; n < 8; ++n) {
            QVERIFY(!f.window.pointPlaced(channel, n));
        }
    }
    QVERIFY(f.edit("lineEdit_point1")->text().isEmpty());
    QVERIFY(f.edit("lineEdit_point1")->toolTip().isEmpty());
    // with no point placed, no mark is drawn: the view shows the bare picture
    f.window.resultViewDirty = true;
    f.window.repaint();
    const QImage shownImage = label->pixmap(Qt::ReturnByValue).toImage();
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            QVERIFY(near(shownImage.pixelColor(x, y), kCameraColour[0]));
        }
    }
}

void InteractionTest::selectionMovesToTheNextMissingPoint()
{
    CaptureFixture f;
    showAvmPage(f.window);
    pressKey(f.window, Qt::Key_F3);
    clickPicture(f.window, QPoint(30, 30)); // Point_3 placed, on to Point_4
    QCOMPARE(f.point(), 3);
    pressKey(f.window, Qt::Key_F5);
    clickPicture(f.window, QPoint(40, 30)); // Point_5
    QCOMPARE(f.point(), 5);
    pressKey(f.window, Qt::Key_F4);
    clickPicture(f.window, QPoint(50, 30)); // Point_4: 5 is placed, so 6
    QCOMPARE(f.point(), 5);
    for (int n : {5, 6, 7}) {
        QCOMPARE(f.point(), n);
        clickPicture(f.window, QPoint(60 + 10 * n, 30));
    }
    QCOMPARE(f.point(), 0); // wraps round to the first missing one
    clickPicture(f.window, QPoint(20, 60));
    QCOMPARE(f.point(), 1);
    clickPicture(f.window, QPoint(20, 70));
    // all placed: the selection stays where it is
    QCOMPARE(f.point(), 1);
    clickPicture(f.window, QPoint(20, 80));
    QCOMPARE(f.point(), 1);
}

void InteractionTest::pointsSurviveChannelChangesResizesAndTheEnlargement()
{
    CaptureFixture f(true, QSize(1280, 800));
    showAvmPage(f.window);
    pressKey(f.window, Qt::Key_F12);
    const QPoint clicks[3] = {QPoint(101, 77), QPoint(333, 211), QPoint(517, 402)};
    for (int n = 0; n < 3; ++n) {
        pressKey(f.window, Qt::Key_F1 + n);
        clickPicture(f.window, clicks[n]);
    }
    QPointF placed[3];
    for (int n = 0; n < 3; ++n) {
        placed[n] = f.window.cameraPoint(3, n);
    }
    auto unchanged = [&](const char* after) {
        for (int n = 0; n < 3; ++n) {
            QVERIFY2(samePoint(f.window.cameraPoint(3, n), placed[n], 1e-3),
                     qPrintable(QString("point %1 after %2: %3 instead of %4")
                                    .arg(n + 1)
                                    .arg(after)
                                    .arg(text(f.window.cameraPoint(3, n)))
                                    .arg(text(placed[n]))));
        }
    };
    pressKey(f.window, Qt::Key_F9);
    pressKey(f.window, Qt::Key_F12);
    unchanged("a channel change");
    for (QSize size : {QSize(1440, 810), QSize(1700, 1000), QSize(1500, 900)}) {
        f.window.resize(size);
        QApplication::processEvents();
        f.window.repaint();
        unchanged("a resize");
    }
    pressKey(f.window, Qt::Key_F12); // the page refresh of a resize selects the left camera
    // the enlargement over two of them, a new point there, and back
    dragPicture(f.window, clicks[1] - QPoint(20, 20), clicks[1] + QPoint(220, 220));
    QVERIFY(f.window.zoomed);
    f.window.repaint();
    unchanged("entering the enlargement");
    pressKey(f.window, Qt::Key_F4);
    clickPicture(f.window, QPoint(5, 5));
    pressKey(f.window, Qt::Key_Escape);
    QVERIFY(!f.window.zoomed);
    f.window.repaint();
    unchanged("leaving the enlargement");
    QVERIFY(f.window.pointPlaced(3, 3));
}

// The enlargement is cut from the full-resolution picture: every shown pixel
// is the camera pixel under its centre, as large as the view allows up to 8x;
// a click there gives sub-pixel camera coordinates.
void InteractionTest::enlargementShowsTheCameraPixels_data()
{
    QTest::addColumn<QSize>("camera");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("drag");
    QTest::newRow("1920 x 1080, small: 8x") << QSize(1920, 1080) << QPoint(250, 150) << QPoint(30, 20);
    QTest::newRow("1920 x 1080, large: limited by the view")
        << QSize(1920, 1080) << QPoint(100, 60) << QPoint(300, 200);
    QTest::newRow("960 x 640, dragged up and left")
        << QSize(960, 640) << QPoint(300, 200) << QPoint(-60, -40);
    QTest::newRow("640 x 480, flat") << QSize(640, 480) << QPoint(10, 100) << QPoint(400, 30);
}

void InteractionTest::enlargementShowsTheCameraPixels()
{
    QFETCH(QSize, camera);
    QFETCH(QPoint, from);
    QFETCH(QPoint, drag);
    CaptureFixture f(true, camera, true);
    showAvmPage(f.window);
    pressKey(f.window, Qt::Key_F10); // shown again at the view's settled size
    pressKey(f.window, Qt::Key_F9);
    const QSize shown = f.shown();
    QCOMPARE(shown, expectedShownSize(f.window, camera));
    const QSize label = resultView(f.window)->size();
    dragPicture(f.window, from, from + drag);
    QVERIFY(f.window.zoomed);
    QVERIFY(!f.combo("comboBox_view")->isEnabled());

    // the dragged shown pixels, both corners included, as whole camera pixels
    const QPoint a(std::min(from.x(), from.x() + drag.x()), std::min(from.y(), from.y() + drag.y()));
    const QPoint b(std::max(from.x(), from.x() + drag.x()), std::max(from.y(), from.y() + drag.y()));
    const double sx = double(camera.width()) / shown.width();
    const double sy = double(camera.height()) / shown.height();
    const int x0 = int(std::floor(a.x() * sx)), y0 = int(std::floor(a.y() * sy));
    const int x1 = std::min(camera.width(), int(std::ceil((b.x() + 1) * sx)));
    const int y1 = std::min(camera.height(), int(std::ceil((b.y() + 1) * sy)));
    const double scale =
        std::min({8.0, double(label.width()) / (x1 - x0),
                  double(label.height() - handleCalib::kZoomHintHeight) / (y1 - y0)});
    const QSize cut(int(std::floor((x1 - x0) * scale)), int(std::floor((y1 - y0) * scale)));
    const QImage zoom = resultView(f.window)->pixmap(Qt::ReturnByValue).toImage();
    QVERIFY(zoom.width() >= cut.width() && zoom.height() >= cut.height() + 20);
    const cv::Mat* picture = SV_GetCameraImage(f.window.session.libraryContext(), 0);
    QVERIFY(picture != nullptr && picture->cols == camera.width());
    int checked = 0;
    for (int j = 0; j < cut.height(); j += 3) {
        for (int i = 0; i < cut.width(); i += 3) {
            const int column = std::min(x1 - 1, x0 + int(std::floor((i + 0.5) / scale)));
            const int row = std::min(y1 - 1, y0 + int(std::floor((j + 0.5) / scale)));
            const cv::Vec3b bgr = picture->at<cv::Vec3b>(row, column);
            const QColor shownColour = zoom.pixelColor(i, j);
            if (shownColour.red() != bgr[2] || shownColour.green() != bgr[1] ||
                shownColour.blue() != bgr[0]) {
                QFAIL(qPrintable(QString("enlargement pixel %1, %2 is not camera pixel %3, %4")
                                     .arg(i)
                                     .arg(j)
                                     .arg(column)
                                     .arg(row)));
            }
            ++checked;
        }
    }
    QVERIFY(checked > 50);

    // clicks in the enlargement: sub-pixel camera coordinates
    const QPoint clicks[2] = {QPoint(0, 0), QPoint(cut.width() - 1, cut.height() / 2)};
    for (int n = 0; n < 2; ++n) {
        pressKey(f.window, Qt::Key_F1 + n);
        clickPicture(f.window, clicks[n]);
        const QPointF expected(x0 + (clicks[n].x() + 0.5) / scale - 0.5,
                               y0 + (clicks[n].y() + 0.5) / scale - 0.5);
        QVERIFY2(samePoint(f.window.cameraPoint(0, n), expected, 1e-9),
                 qPrintable(text(f.window.cameraPoint(0, n)) + " instead of " + text(expected)));
    }
    // the hint line below the cut-out places nothing
    pressKey(f.window, Qt::Key_F3);
    clickPicture(f.window, QPoint(cut.width() / 2, cut.height() + 10));
    QVERIFY(!f.window.pointPlaced(0, 2));
    // camera keys wait; Escape returns to the whole picture
    pressKey(f.window, Qt::Key_F10);
    QCOMPARE(f.channel(), 0);
    pressKey(f.window, Qt::Key_Escape);
    QVERIFY(!f.window.zoomed);
    QCOMPARE(f.shown(), shown);
    pressKey(f.window, Qt::Key_F10);
    QCOMPARE(f.channel(), 1);
}

void InteractionTest::refusedEnlargements()
{
    CaptureFixture f;
    showAvmPage(f.window);
    const QSize shown = f.shown();
    for (QPoint drag : {QPoint(0, 0), QPoint(120, 0), QPoint(0, 40)}) {
        dragPicture(f.window, QPoint(250, 150), QPoint(250, 150) + drag);
        QVERIFY(!f.window.zoomed);
        QVERIFY(!f.window.zoomArmed);
        QVERIFY(!f.window.selecting);
        QCOMPARE(f.shown(), shown);
    }
    // Ctrl with Shift places a point instead of starting a selection
    clickPicture(f.window, QPoint(300, 200), Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(f.window.pointPlaced(0, 0));
    QVERIFY(!f.window.selecting);
    QVERIFY(!f.window.zoomArmed);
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
    for (int n = 0; n < 8; ++n) {
        QVERIFY(!f.window.pointPlaced(0, n));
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
