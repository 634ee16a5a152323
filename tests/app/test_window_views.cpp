// test_window_views.cpp - the AVM page's camera list and point fields, the
// camera picture views, the workflow helpers, the unsaved question on close,
// and the two small dialogs.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "dialogs.h"
#include "handleCalib.h"
#include "support_capture.h"
#include "support_clicks.h"
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

// Drives a real handleCalib window through its widgets, keys and public members, and compares the
// texts, pictures and visibility that result. A test that imports writes a capture into a
// temporary folder, shows the window, attaches a DialogScript and lets clickOpen press Open and
// answer the dialogs. Answers are queued with then() before the action that raises the dialog, and
// script.seen records the dialogs that came up. Tab index 0 is the File page, 1 the AVM page and 2
// the Adjust page. The last test exercises MessageBoxDialog without a window.
class WindowViewsTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this slot once, before the first test.
    void initTestCase() { quietStyleSheetWarnings(); }
    void viewListTexts();
    void pointFieldsKeepThePointsExact();
    void workWidgetsLockLeavesDefaultButtons();
    void unsavedQuestionOnClose_data();
    void unsavedQuestionOnClose();
    void unsavedQuestionYesSavesThenCloses();
    void unsavedQuestionBeforeOpen();
    void cameraPictureScaledToTheView_data();
    void cameraPictureScaledToTheView();
    void pointMarksOnTheAvmPage();
    void sampleLayoutOnlyOnTheAvmPage();
    void sampleLayoutShowsWhenEnteringAvmAfterImport();
    void versionDialog();
};

// The list has a fixed order of left, right, front, rear, and each entry has three possible texts:
// the file name, "is bad" for a file that gives no picture, and "Lacking" for a camera that is
// switched off.
void WindowViewsTest::viewListTexts()
{
    QTemporaryDir tmp;
    writePicture(tmp.path(), "v_f.jpg");
    writeFile(tmp.path(), "v_b.jpg");
    writeFile(tmp.path(), "v_l.jpg");
    writeFile(tmp.path(), "v_r.jpg");
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    // One readable picture out of four is enough for the import to count as a capture.
    QVERIFY(!window.noCapture);
    auto* view = window.findChild<QComboBox*>("comboBox_view");
    QCOMPARE(view->itemText(0), QString("Left-camera is bad"));
    QCOMPARE(view->itemText(1), QString("Rigth-camera is bad"));
    QCOMPARE(view->itemText(2), QString("v_f.jpg"));
    QCOMPARE(view->itemText(3), QString("Rear-camera is bad"));

    const char* checks[4] = {"checkBox_leftView", "checkBox_rightView", "checkBox_frontView",
                             "checkBox_backView"};
    for (const char* name : checks) {
        window.findChild<QCheckBox*>(name)->setChecked(false);
    }
    // The files are still in the folder, so this shows that an unchecked box wins over both a good
    // and a bad file. The front entry goes from "v_f.jpg" to "Lacking front-camera".
    window.checkCameras();
    QCOMPARE(view->itemText(0), QString("Lacking left-camera"));
    QCOMPARE(view->itemText(1), QString("Lacking rigth-Camera"));
    QCOMPARE(view->itemText(2), QString("Lacking front-camera"));
    QCOMPARE(view->itemText(3), QString("Lacking Rear-camera"));
    QCOMPARE(view->currentIndex(), 0);
}

// Channel 3 is the back camera chosen in the list, so its points fill the fields. Channel 2 gets a
// different value for point 0, which would reveal a mix-up of channels.
void WindowViewsTest::pointFieldsKeepThePointsExact()
{
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "p");
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    auto* view = window.findChild<QComboBox*>("comboBox_view");
    view->setCurrentIndex(SV_ENUM_CAMERA_BACK);
    window.setCameraPoint(3, 0, 125.7, 62.2, true);
    // A zero in one coordinate must not make the point count as unplaced.
    window.setCameraPoint(3, 2, 0.0, 5.0, false);
    window.setCameraPoint(3, 3, 0.0, 0.0, false); // the first pixel is a place too
    window.setCameraPoint(2, 0, 33.3, 1.0, false);
    window.refreshPointFields();
    // nothing is truncated, and the tooltips give the exact coordinates
    QCOMPARE(window.cameraPoint(3, 0), QPointF(125.7, 62.2));
    QCOMPARE(window.cameraPoint(2, 0), QPointF(33.3, 1.0));
    // Expected state of the four fields for channel 3. Point 1 was not set, so its text and
    // tooltip stay empty; 125.7 appears as "125.700", with three decimals.
    const struct {
        int n;
        QString text;
        QStringList tip; // what the tooltip must hold
    } fields[4] = {{0, "Completed", {"125.700", "62.200", "snapped"}},
                   {1, "", {}},
                   {2, "Completed", {"0.000", "5.000", "not snapped"}},
                   {3, "Completed", {"0.000", "not snapped"}}};
    for (const auto& field : fields) {
        QCOMPARE(window.pointEdits[field.n]->text(), field.text);
        const QString tip = window.pointEdits[field.n]->toolTip();
        // An empty tip list demands an empty tooltip, since the loop below would check nothing in
        // that case.
        QCOMPARE(tip.isEmpty(), field.tip.isEmpty());
        for (const QString& part : field.tip) {
            QVERIFY2(tip.contains(part), qPrintable(tip));
        }
    }
    // "not snapped" also contains "snapped", so the loop alone would accept the wrong tooltip for
    // point 0.
    QVERIFY(!window.pointEdits[0]->toolTip().contains("not snapped"));

    // the field texts of another channel, without touching its values
    window.refreshPointFieldsOf(2);
    // Channel 2 has only point 0 placed, so field 2, "Completed" for channel 3 a moment ago, has
    // to become empty.
    QCOMPARE(window.pointEdits[0]->text(), QString("Completed"));
    QCOMPARE(window.pointEdits[2]->text(), QString(""));
    QCOMPARE(window.cameraPoint(2, 0), QPointF(33.3, 1.0));
}

// With the second argument false, the lock covers the adjusting widgets but leaves the default
// button and the File page usable. With true it reaches the File page as well.
void WindowViewsTest::workWidgetsLockLeavesDefaultButtons()
{
    handleCalib window;
    window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(2);
    window.setWorkWidgetsEnabled(false, false);
    QVERIFY(!window.findChild<QPushButton*>("btn_c_v_add")->isEnabled());
    QVERIFY(!window.findChild<QPushButton*>("btn_r_x_sub")->isEnabled());
    QVERIFY(!window.findChild<QComboBox*>("comboBox_adjustView")->isEnabled());
    QVERIFY(window.findChild<QPushButton*>("btn_internal_v_default")->isEnabled());
    QVERIFY(window.findChild<QPushButton*>("btn_open")->isEnabled()); // other page
    // btn_open was still enabled after the first call, so the change comes from the second
    // argument alone.
    window.setWorkWidgetsEnabled(false, true);
    QVERIFY(!window.findChild<QPushButton*>("btn_open")->isEnabled());
    QVERIFY(!window.findChild<QComboBox*>("comboBox_configure")->isEnabled());
}

void WindowViewsTest::unsavedQuestionOnClose_data()
{
    // QFETCH in unsavedQuestionOnClose looks these columns up by name and type, so both places
    // must change together.
    QTest::addColumn<bool>("notSaved");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("questions");
    QTest::newRow("saved: nothing asked") << false << "" << true << 0;
    QTest::newRow("Cancle keeps the window") << true << "Cancle" << false << 1;
    QTest::newRow("No closes") << true << "No" << true << 1;
    // No capture is imported in this test, so the save cannot succeed and the close is called off
    // to keep the unsaved state.
    QTest::newRow("Yes, but nothing could be saved: stays open") << true << "Yes" << false << 1;
    // Dismissing the box has the same outcome as "Cancle".
    QTest::newRow("box closed without a button") << true << "" << false << 1;
}

void WindowViewsTest::unsavedQuestionOnClose()
{
    QFETCH(bool, notSaved);
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    QFETCH(int, questions);
    handleCalib window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (notSaved) {
        window.session.markUnsaved();
    }
    DialogScript script(window);
    // The answer has to be queued first, because the question is asked and answered inside
    // close().
    script.then(answer);
    window.close();
    QCOMPARE(window.isVisible(), !closes);
    // Counting by kind keeps other dialogs, which a "Yes" may lead to, out of the number.
    QCOMPARE(script.count(DialogRequest::UnsavedQuestion), questions);
    if (questions > 0) {
        const SeenDialog& question = script.seen.first();
        QCOMPARE(question.title, QString("Warning"));
        QCOMPARE(question.text, QString("Not saved yet, do it now?"));
        QCOMPARE(question.icon, QMessageBox::Warning);
        QCOMPARE(question.buttons, QStringList({"Yes", "No", "Cancle"}));
        // Roles matter as well as labels: Qt takes a single RejectRole button as the one meant by
        // Escape or by closing the box.
        QCOMPARE(question.roles,
                 QList<QMessageBox::ButtonRole>(
                     {QMessageBox::YesRole, QMessageBox::NoRole, QMessageBox::RejectRole}));
    }
}

// Follows the whole chain: close, question, "Yes", choice of a folder, save, and only then the
// window goes away.
void WindowViewsTest::unsavedQuestionYesSavesThenCloses()
{
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "y");
    // the save folder's name may hold letters, digits and underscores only
    const QString target =
        QDir::tempPath() + QString("/svcalib_close_%1").arg(QCoreApplication::applicationPid());
    // The process id in the name keeps parallel runs of the test apart.
    QVERIFY(QDir().mkpath(target));
    handleCalib window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    QVERIFY(!window.noCapture);
    // Must come after the import: a successful import clears the unsaved state, and an earlier
    // mark would make Open ask the question first.
    window.session.markUnsaved();
    // The answers are used in order, first for the question and then for the folder to save in.
    script.then("Yes").then(target);
    window.close();
    // The listing is taken and the folder removed before any check, because a failing QCOMPARE
    // returns at once and would leave the folder behind.
    const QStringList saved = QDir(target).entryList(QStringList{"import*"}, QDir::Dirs);
    QDir(target).removeRecursively();
    QCOMPARE(saved.size(), 1);
    QVERIFY(!window.session.unsaved());
    QVERIFY(!window.isVisible());
}

// One window goes through all three answers in turn, so script.seen keeps growing and the sizes
// checked below are running totals.
void WindowViewsTest::unsavedQuestionBeforeOpen()
{
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "o");
    handleCalib window;
    window.show();
    window.session.markUnsaved();
    DialogScript script(window);
    script.then("Cancle");
    QTest::mouseClick(window.findChild<QPushButton*>("btn_open"), Qt::LeftButton);
    QCOMPARE(script.seen.size(), 1); // no unit question, no directory dialog
    QVERIFY(window.session.unsaved());
    // A cancelled Open must leave its own button usable for the next try.
    QVERIFY(window.findChild<QPushButton*>("btn_open")->isEnabled());

    // "Yes" with nothing that can be saved: the Open stops too
    script.then("Yes");
    QTest::mouseClick(window.findChild<QPushButton*>("btn_open"), Qt::LeftButton);
    // One question from the first click, then a second question and the import guard from this
    // click, make three.
    QCOMPARE(script.seen.size(), 3);
    QCOMPARE(script.seen.last().kind, DialogRequest::ImportGuard);
    QVERIFY(window.session.unsaved());

    // Queued ahead of the answers clickOpen needs, since the unsaved question comes before the
    // unit question and the directory dialog.
    script.then("No");
    clickOpen(window, script, "Metric", tmp.path());
    QVERIFY(!window.noCapture);
    QVERIFY(!window.session.unsaved());
}

void WindowViewsTest::cameraPictureScaledToTheView_data()
{
    QTest::addColumn<QSize>("camera");
    QTest::addColumn<QSize>("result");       // in the 1000 x 600 result view
    // Here k = min(480 / 16, 200 / 9) = min(30, 22.2), cut to 22, which gives a frame of 352 x
    // 198.
    QTest::addColumn<QSize>("second");       // in a 480 x 200 second view
    // frame 16k x 9k, k = min(600 / 9, (400 + 1000 - 100) / 16) = 66: 1056 x 594
    QTest::newRow("1280 x 720 fills the frame") << QSize(1280, 720) << QSize(1056, 594)
                                                << QSize(352, 198);
    // narrower pictures keep their aspect ratio: 594 high, letterboxed
    QTest::newRow("960 x 640") << QSize(960, 640) << QSize(891, 594) << QSize(297, 198);
    // The width is rounded to the nearest pixel, not cut: 594 x 1280 / 800 = 950.4 gives 950, and
    // 198 x 1280 / 800 = 316.8 gives 317.
    QTest::newRow("1280 x 800") << QSize(1280, 800) << QSize(950, 594) << QSize(317, 198);
    QTest::newRow("640 x 480") << QSize(640, 480) << QSize(792, 594) << QSize(264, 198);
    // a wider one is limited by the frame's width
    QTest::newRow("1600 x 400") << QSize(1600, 400) << QSize(1056, 264) << QSize(352, 88);
}

// Checks the size of the pixmap and not of the label, as the picture is smaller than the view and
// the rest stays empty around it.
void WindowViewsTest::cameraPictureScaledToTheView()
{
    QFETCH(QSize, camera);
    QFETCH(QSize, result);
    QFETCH(QSize, second);
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "s", camera);
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    auto* tabs = window.findChild<QTabWidget*>("tabWidget_adjust");
    tabs->setCurrentIndex(1);
    // the worked example: a result view of 1000 x 600 beside a 400 wide second view
    auto* group = window.findChild<QWidget*>("groupBox_main");
    auto* single = window.findChild<QLabel*>("label_singleView");
    // Both sizes must be in place before showChannelInResultView, because k depends on the result
    // view's size and on the second view's width.
    group->resize(1020, 880);
    single->resize(400, single->height());
    window.showChannelInResultView();
    auto* resultLabel = window.findChild<QLabel*>("label_resultView");
    // The group's width of 1020 leaves 10 on either side of the 1000. In height, 234 above and 600
    // for the view leave 46 of the 880 below.
    QCOMPARE(resultLabel->geometry(), QRect(10, 234, 1000, 600));
    QCOMPARE(resultLabel->pixmap(Qt::ReturnByValue).size(), result);
    QCOMPARE(resultLabel->alignment(), Qt::AlignCenter);

    // the second view: k = min(width / 16, height / 9)
    single->resize(480, 200);
    window.showChannelInSecondView(SV_ENUM_CAMERA_BACK);
    QCOMPARE(single->pixmap(Qt::ReturnByValue).size(), second);
    // a channel without picture leaves the view as it was
    window.showChannelInSecondView(7);
    QCOMPARE(single->pixmap(Qt::ReturnByValue).size(), second);
}

// Compares the picture before and after one point is placed, so the mark is judged against the
// same scaled picture.
void WindowViewsTest::pointMarksOnTheAvmPage()
{
    QTemporaryDir tmp;
    const QSize camera(1280, 800);
    writeCapture(tmp.path(), "m", camera);
    handleCalib window;
    window.resize(1500, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(1);
    auto* result = window.findChild<QLabel*>("label_resultView");
    // The picture is redrawn while painting, and only when this flag is set. repaint() paints at
    // once, so the pixmap can be read on the next line.
    window.resultViewDirty = true;
    window.repaint();
    const QImage clean = result->pixmap(Qt::ReturnByValue).toImage();
    QVERIFY(!clean.isNull());
    // point 2 at camera pixel (400.3, 250.8): shown where that camera pixel is
    window.setCameraPoint(0, 1, 400.3, 250.8, false);
    window.resultViewDirty = true;
    window.repaint();
    const QImage marked = result->pixmap(Qt::ReturnByValue).toImage();
    QCOMPARE(marked.size(), clean.size());
    // The 0.5 moves from a pixel's index to its centre before scaling. With a shown picture of 950
    // x 594, (400.3, 250.8) lands at about (297.5, 186.6), which is pixel (297, 186).
    const QPointF at((400.3 + 0.5) * clean.width() / camera.width(),
                     (250.8 + 0.5) * clean.height() / camera.height());
    // the red cross is centred there, within a shown pixel
    const QColor centre = marked.pixelColor(int(at.x()), int(at.y()));
    // Limits instead of an exact colour leave room for smoothing at the cross.
    QVERIFY2(centre.red() > 180 && centre.green() < 100, qPrintable(centre.name()));
    QVERIFY(!window.resultViewDirty);
    // unplaced points draw nothing: the corner of the picture is clean
    for (int y = 0; y < 12; ++y) {
        // The three unset points of this channel would show up here if they were drawn at (0, 0).
        for (int x = 0; x < 12; ++x) {
            QCOMPARE(marked.pixel(x, y), clean.pixel(x, y));
        }
    }
    // Index 1 is the point placed above; its field follows without a call to refreshPointFields in
    // this test.
    QCOMPARE(window.pointEdits[1]->text(), QString("Completed"));
}

// The sample layout is a panel inside the window, never a dialog of its own.
void WindowViewsTest::sampleLayoutOnlyOnTheAvmPage()
{
    handleCalib window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DialogScript script(window);
    auto* tabs = window.findChild<QTabWidget*>("tabWidget_adjust");
    // Found by type, so the panel has to exist as a child from the start, even while hidden.
    auto* panel = window.findChild<calibrationExampleDialog*>();
    QVERIFY(panel != nullptr);
    QVERIFY(!panel->isWindow());
    // Without focus of its own the panel cannot take the keys away from the window by a click or
    // Tab.
    QCOMPARE(panel->focusPolicy(), Qt::NoFocus);
    // The result of this press and of the one on the Adjust page is checked together below.
    pressKey(window, Qt::Key_Space); // File page
    tabs->setCurrentIndex(2);
    pressKey(window, Qt::Key_Space); // Adjust page: the grid, not the layout
    QVERIFY(!panel->isVisible());
    tabs->setCurrentIndex(1); // nothing imported: entering the page shows nothing
    QVERIFY(!panel->isVisible());
    pressKey(window, Qt::Key_F1);
    QVERIFY(!panel->isVisible());

    pressKey(window, Qt::Key_Space);
    QVERIFY(panel->isVisible());
    QCOMPARE(window.findChild<QLabel*>("label_sampleTitle")->text(),
             QString("Sample calibration format (space key to close or show)"));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    // Space toggles, so each of the three ways to close (Space, Escape, the button) must begin
    // with a hidden panel; a leftover open one would turn the next Space into a close.
    pressKey(window, Qt::Key_Space);
    QVERIFY(!panel->isVisible());
    pressKey(window, Qt::Key_Space);
    pressKey(window, Qt::Key_Escape);
    QVERIFY(!panel->isVisible());
    pressKey(window, Qt::Key_Space);
    QTest::mouseClick(window.findChild<QPushButton*>("btn_sampleClose"), Qt::LeftButton);
    QVERIFY(!panel->isVisible());
    // the window never asked a question for it
    QVERIFY(script.seen.isEmpty());
}

// Separates hiding by a page change, after which the panel returns, from closing by the user,
// which lasts until the next import.
void WindowViewsTest::sampleLayoutShowsWhenEnteringAvmAfterImport()
{
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "e");
    handleCalib window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DialogScript script(window);
    auto* tabs = window.findChild<QTabWidget*>("tabWidget_adjust");
    auto* panel = window.findChild<calibrationExampleDialog*>();
    // before any import the AVM page shows no picture
    tabs->setCurrentIndex(1);
    window.repaint();
    // entering the page rebuilds the list: no camera, no picture name
    QCOMPARE(window.findChild<QComboBox*>("comboBox_view")->currentText(),
             QString("Lacking left-camera"));
    QVERIFY(window.findChild<QLabel*>("label_resultView")->pixmap(Qt::ReturnByValue).isNull());
    // Leaving the page makes the later switch to index 1 a real change; setting the index a tab
    // widget already has signals nothing.
    tabs->setCurrentIndex(0);

    clickOpen(window, script, "Metric", tmp.path());
    tabs->setCurrentIndex(1);
    QVERIFY(panel->isVisible());
    // No repaint() comes before this check, so the picture must be in place as soon as the page is
    // entered.
    QVERIFY(!window.findChild<QLabel*>("label_resultView")->pixmap(Qt::ReturnByValue).isNull());
    // only on the AVM page
    tabs->setCurrentIndex(2);
    QVERIFY(!panel->isVisible());
    tabs->setCurrentIndex(1);
    QVERIFY(panel->isVisible());
    // closed, it stays closed: on returning to the page and on a resize
    pressKey(window, Qt::Key_Escape);
    tabs->setCurrentIndex(0);
    tabs->setCurrentIndex(1);
    // A resize may lay the page out again, and processEvents() lets the pending events run before
    // the panel is checked.
    window.resize(window.width() + 40, window.height() + 20);
    QApplication::processEvents();
    QVERIFY(!panel->isVisible());
    // a new capture shows it again on the first entry
    tabs->setCurrentIndex(0);
    // The same folder counts as a new capture: the import resets the closed state, not a change of
    // files.
    clickOpen(window, script, "Metric", tmp.path());
    tabs->setCurrentIndex(1);
    QVERIFY(panel->isVisible());
}

void WindowViewsTest::versionDialog()
{
    // The dialog writes its result through this pointer, so the variable is declared first and
    // outlives it. -1 means that nothing was chosen.
    int choice = -1;
    MessageBoxDialog dialog(&choice);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QString("Version Selection"));
    // Escape normally closes a QDialog; here the dialog must stay up until a version is picked.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QCOMPARE(choice, -1);
    const struct {
        const char* button;
        int code;
    } buttons[4] = {
        {"btn_old", 0}, {"btn_horizontal", 1}, {"btn_vertical", 2}, {"btn_horis_new", 3}};
    for (const auto& b : buttons) {
        // Each choice hides the dialog, so the one instance is shown again for every button.
        dialog.show();
        auto* button = dialog.findChild<QPushButton*>(b.button);
        QVERIFY(button != nullptr);
        // the code is written when the button goes down
        QTest::mousePress(button, Qt::LeftButton);
        QCOMPARE(choice, b.code);
        QVERIFY(!dialog.isVisible());
        // Completes the press, so that no button is held down when the next turn starts.
        QTest::mouseRelease(button, Qt::LeftButton);
        // Without the reset, a button that writes nothing could pass on an old value.
        choice = -1;
    }
    dialog.show();
    // A full click adds the release after the dialog has gone, which must not alter the choice.
    QTest::mouseClick(dialog.findChild<QPushButton*>("btn_vertical"), Qt::LeftButton);
    QCOMPARE(choice, 2);
}

// Supplies main() with a QApplication. The .moc include after it is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_MAIN(WindowViewsTest)
#include "test_window_views.moc"
