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
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

class WindowViewsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietStyleSheetWarnings(); }
    void findPathContaining_data();
    void findPathContaining();
    void viewListTexts();
    void refreshPointFieldsTruncates();
    void workWidgetsLockLeavesDefaultButtons();
    void unsavedQuestionOnClose_data();
    void unsavedQuestionOnClose();
    void unsavedQuestionYesSavesThenCloses();
    void unsavedQuestionBeforeOpen();
    void cameraPictureScaledToTheView();
    void rescalePointsFollowsThePictureWidth();
    void pointMarksOnTheAvmPage();
    void sampleDialogOnlyOnTheAvmPage();
    void sampleDialogOpensWhenEnteringAvmAfterImport();
    void versionDialog();
};

void WindowViewsTest::findPathContaining_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("exact name first") << QStringList({"D/a_l.jpg", "D/xa_l.jpg"}) << "a_l.jpg"
                                      << "D/a_l.jpg";
    QTest::newRow("exact name before a longer one") << QStringList({"D/xa_l.jpg", "D/a_l.jpg"})
                                                    << "a_l.jpg" << "D/a_l.jpg";
    QTest::newRow("first that contains it") << QStringList({"D/xa_l.jpg", "D/ya_l.jpg"}) << "a_l.jpg"
                                            << "D/xa_l.jpg";
    QTest::newRow("empty list") << QStringList{} << "a_l.jpg"
                                << "";
    QTest::newRow("case-sensitive") << QStringList({"D/A_L.JPG"}) << "a_l.jpg"
                                    << "";
}

void WindowViewsTest::findPathContaining()
{
    QFETCH(QStringList, list);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(handleCalib::findPathContaining(list, text), expected);
}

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
    window.checkCameras();
    QCOMPARE(view->itemText(0), QString("Lacking left-camera"));
    QCOMPARE(view->itemText(1), QString("Lacking rigth-Camera"));
    QCOMPARE(view->itemText(2), QString("Lacking front-camera"));
    QCOMPARE(view->itemText(3), QString("Lacking Rear-camera"));
    QCOMPARE(view->currentIndex(), 0);
}

void WindowViewsTest::refreshPointFieldsTruncates()
{
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "p");
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    auto* view = window.findChild<QComboBox*>("comboBox_view");
    view->setCurrentIndex(SV_ENUM_CAMERA_BACK);
    window.points[3][0][0] = 125.7f;
    window.points[3][0][1] = 62.2f;
    window.points[3][2][0] = 0.0f;
    window.points[3][2][1] = 5.0f;
    window.points[3][3][0] = 0.4f; // truncates to (0, 0): not placed
    window.points[3][3][1] = 0.9f;
    window.points[2][0][0] = 33.3f; // another channel stays as it is
    window.refreshPointFields();
    QCOMPARE(window.points[3][0][0], 125.0f);
    QCOMPARE(window.points[3][0][1], 62.0f);
    QCOMPARE(window.points[2][0][0], 33.3f);
    QCOMPARE(window.pointEdits[0]->text(), QString("Completed"));
    QCOMPARE(window.pointEdits[1]->text(), QString(""));
    QCOMPARE(window.pointEdits[2]->text(), QString("Completed"));
    QCOMPARE(window.pointEdits[3]->text(), QString(""));

    // the field texts of another channel, without touching its values
    window.refreshPointFieldsOf(2);
    QCOMPARE(window.pointEdits[0]->text(), QString("Completed"));
    QCOMPARE(window.points[2][0][0], 33.3f);
}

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
    window.setWorkWidgetsEnabled(false, true);
    QVERIFY(!window.findChild<QPushButton*>("btn_open")->isEnabled());
    QVERIFY(!window.findChild<QComboBox*>("comboBox_configure")->isEnabled());
}

void WindowViewsTest::unsavedQuestionOnClose_data()
{
    QTest::addColumn<bool>("notSaved");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("questions");
    QTest::newRow("saved: nothing asked") << false << "" << true << 0;
    QTest::newRow("Cancle keeps the window") << true << "Cancle" << false << 1;
    QTest::newRow("No closes") << true << "No" << true << 1;
    QTest::newRow("Yes, but nothing could be saved: stays open") << true << "Yes" << false << 1;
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
    window.notSaved = notSaved;
    DialogScript script(window);
    script.then(answer);
    window.close();
    QCOMPARE(window.isVisible(), !closes);
    QCOMPARE(script.count(DialogRequest::UnsavedQuestion), questions);
    if (questions > 0) {
        const SeenDialog& question = script.seen.first();
        QCOMPARE(question.title, QString("Warning"));
        QCOMPARE(question.text, QString("Not saved yet, do it now?"));
        QCOMPARE(question.icon, QMessageBox::Warning);
        QCOMPARE(question.buttons, QStringList({"Yes", "No", "Cancle"}));
        QCOMPARE(question.roles,
                 QList<QMessageBox::ButtonRole>(
                     {QMessageBox::YesRole, QMessageBox::NoRole, QMessageBox::RejectRole}));
    }
}

void WindowViewsTest::unsavedQuestionYesSavesThenCloses()
{
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "y");
    // the save folder's name may hold letters, digits and underscores only
    const QString target =
        QDir::tempPath() + QString("/svcalib_close_%1").arg(QCoreApplication::applicationPid());
    QVERIFY(QDir().mkpath(target));
    handleCalib window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    QVERIFY(!window.noCapture);
    window.notSaved = true;
    script.then("Yes").then(target);
    window.close();
    const QStringList saved = QDir(target).entryList(QStringList{"import*"}, QDir::Dirs);
    QDir(target).removeRecursively();
    QCOMPARE(saved.size(), 1);
    QVERIFY(!window.notSaved);
    QVERIFY(!window.isVisible());
}

void WindowViewsTest::unsavedQuestionBeforeOpen()
{
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "o");
    handleCalib window;
    window.show();
    window.notSaved = true;
    DialogScript script(window);
    script.then("Cancle");
    QTest::mouseClick(window.findChild<QPushButton*>("btn_open"), Qt::LeftButton);
    QCOMPARE(script.seen.size(), 1); // no unit question, no directory dialog
    QVERIFY(window.notSaved);
    QVERIFY(window.findChild<QPushButton*>("btn_open")->isEnabled());

    // "Yes" with nothing that can be saved: the Open stops too
    script.then("Yes");
    QTest::mouseClick(window.findChild<QPushButton*>("btn_open"), Qt::LeftButton);
    QCOMPARE(script.seen.size(), 3);
    QCOMPARE(script.seen.last().kind, DialogRequest::ImportGuard);
    QVERIFY(window.notSaved);

    script.then("No");
    clickOpen(window, script, "Metric", tmp.path());
    QVERIFY(!window.noCapture);
    QVERIFY(!window.notSaved);
}

void WindowViewsTest::cameraPictureScaledToTheView()
{
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "s", QSize(1280, 720));
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    auto* tabs = window.findChild<QTabWidget*>("tabWidget_adjust");
    tabs->setCurrentIndex(1); // opens the sample dialog, answered by the script
    QCOMPARE(script.seen.last().kind, DialogRequest::SampleLayout);
    // the worked example: a result view of 1000 x 600 beside a 400 wide second view
    auto* group = window.findChild<QWidget*>("groupBox_main");
    auto* single = window.findChild<QLabel*>("label_singleView");
    group->resize(1020, 880);
    single->resize(400, single->height());
    window.showChannelInResultView();
    auto* result = window.findChild<QLabel*>("label_resultView");
    QCOMPARE(result->geometry(), QRect(10, 234, 1000, 600));
    QCOMPARE(result->pixmap(Qt::ReturnByValue).size(), QSize(1056, 594));
    QCOMPARE(result->alignment(), Qt::AlignCenter);

    // the second view: k = min(width / 16, height / 9)
    single->resize(480, 200);
    window.showChannelInSecondView(SV_ENUM_CAMERA_BACK);
    QCOMPARE(single->pixmap(Qt::ReturnByValue).size(), QSize(352, 198));
    // a channel without picture leaves the view as it was
    window.showChannelInSecondView(7);
    QCOMPARE(single->pixmap(Qt::ReturnByValue).size(), QSize(352, 198));
}

void WindowViewsTest::rescalePointsFollowsThePictureWidth()
{
    handleCalib window;
    auto* result = window.findChild<QLabel*>("label_resultView");
    QPixmap narrow(800, 450);
    narrow.fill(Qt::gray);
    result->setPixmap(narrow);
    window.rescalePoints(); // from the start width to 800
    window.points[1][4][0] = 100.0f;
    window.points[1][4][1] = 50.0f;
    QPixmap wide(1000, 562);
    wide.fill(Qt::gray);
    result->setPixmap(wide);
    window.rescalePoints();
    QCOMPARE(window.points[1][4][0], 125.0f);
    QCOMPARE(window.points[1][4][1], 62.5f);
    window.rescalePoints(); // same width: no change
    QCOMPARE(window.points[1][4][0], 125.0f);
}

void WindowViewsTest::pointMarksOnTheAvmPage()
{
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "m", QSize(1280, 720));
    handleCalib window;
    window.resize(1500, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(1);
    auto* result = window.findChild<QLabel*>("label_resultView");
    window.repaint();
    const QPixmap clean = result->pixmap(Qt::ReturnByValue);
    QVERIFY(!clean.isNull());
    window.lastPointsWidth = clean.width();
    window.points[0][1][0] = 200.0f;
    window.points[0][1][1] = 100.0f;
    window.resultViewDirty = true;
    window.repaint();
    const QImage marked = result->pixmap(Qt::ReturnByValue).toImage();
    // the cross of point 2 is red, centred on (200, 100); its centre is red
    const QColor centre = marked.pixelColor(200, 100);
    QVERIFY2(centre.red() > 200 && centre.green() < 80, qPrintable(centre.name()));
    QCOMPARE(window.pointEdits[1]->text(), QString("Completed"));
    QVERIFY(!window.resultViewDirty);
}

void WindowViewsTest::sampleDialogOnlyOnTheAvmPage()
{
    handleCalib window;
    window.show();
    DialogScript script(window);
    auto* tabs = window.findChild<QTabWidget*>("tabWidget_adjust");
    window.showSampleLayout(Qt::Key_Space); // File page
    tabs->setCurrentIndex(2);
    window.showSampleLayout(Qt::Key_Space); // Adjust page
    QCOMPARE(script.count(DialogRequest::SampleLayout), 0);
    tabs->setCurrentIndex(1); // nothing imported: entering the page opens nothing
    QCOMPARE(script.count(DialogRequest::SampleLayout), 0);
    window.showSampleLayout(Qt::Key_F1);
    QCOMPARE(script.count(DialogRequest::SampleLayout), 0);

    bool openWhileShown = false;
    bool closedBySpace = false;
    script.thenDo([&](const DialogRequest& request) {
        openWhileShown = window.sampleDialogOpen && window.sampleDialog == request.dialog &&
                         request.dialog->isVisible() &&
                         QApplication::activeModalWidget() == request.dialog;
        QTest::keyClick(request.dialog, Qt::Key_Space);
        closedBySpace = !request.dialog->isVisible();
        return QString();
    });
    window.showSampleLayout(Qt::Key_Space);
    QCOMPARE(script.count(DialogRequest::SampleLayout), 1);
    const SeenDialog& seen = script.seen.last();
    QCOMPARE(seen.title, QString("Sample calibration format (space key to close or show)"));
    QCOMPARE(seen.fixedSize, QSize(550, 265));
    QVERIFY(!(seen.flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(seen.flags & Qt::WindowCloseButtonHint);
    QVERIFY(seen.flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(seen.styleSheet.contains("border-image: url(:/icon/calibration.png);"));
    QVERIFY(openWhileShown);
    QVERIFY(closedBySpace);
    QVERIFY(!window.sampleDialogOpen);
    QVERIFY(window.sampleDialog == nullptr);

    bool closedByEscape = false;
    script.thenDo([&](const DialogRequest& request) {
        if (!request.dialog->isVisible()) {
            return QString();
        }
        QTest::keyClick(request.dialog, Qt::Key_Escape);
        closedByEscape = !request.dialog->isVisible();
        return QString();
    });
    window.showSampleLayout(Qt::Key_Space);
    QVERIFY(closedByEscape);
}

void WindowViewsTest::sampleDialogOpensWhenEnteringAvmAfterImport()
{
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "e");
    handleCalib window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DialogScript script(window);
    // before any import the AVM page shows no picture
    window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(1);
    window.repaint();
    // entering the page rebuilds the list: no camera, no picture name
    QCOMPARE(window.findChild<QComboBox*>("comboBox_view")->currentText(),
             QString("Lacking left-camera"));
    QVERIFY(window.findChild<QLabel*>("label_resultView")->pixmap(Qt::ReturnByValue).isNull());
    window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(0);

    clickOpen(window, script, "Metric", tmp.path());
    window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(1);
    QCOMPARE(script.count(DialogRequest::SampleLayout), 1);
    QVERIFY(!window.findChild<QLabel*>("label_resultView")->pixmap(Qt::ReturnByValue).isNull());
    // a resize on the AVM page rebuilds the view and opens the picture again
    window.resize(window.width() + 40, window.height() + 20);
    QTRY_COMPARE(script.count(DialogRequest::SampleLayout), 2);
    // the picture resource is there, at its own size
    QCOMPARE(QImage(":/icon/calibration.png").size(), QSize(550, 265));
}

void WindowViewsTest::versionDialog()
{
    int choice = -1;
    MessageBoxDialog dialog(&choice);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QString("Version Selection"));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QCOMPARE(choice, -1);
    const struct {
        const char* button;
        int code;
    } buttons[4] = {
        {"btn_old", 0}, {"btn_horizontal", 1}, {"btn_vertical", 2}, {"btn_horis_new", 3}};
    for (const auto& b : buttons) {
        dialog.show();
        auto* button = dialog.findChild<QPushButton*>(b.button);
        QVERIFY(button != nullptr);
        // the code is written when the button goes down
        QTest::mousePress(button, Qt::LeftButton);
        QCOMPARE(choice, b.code);
        QVERIFY(!dialog.isVisible());
        QTest::mouseRelease(button, Qt::LeftButton);
        choice = -1;
    }
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>("btn_vertical"), Qt::LeftButton);
    QCOMPARE(choice, 2);
}

QTEST_MAIN(WindowViewsTest)
#include "test_window_views.moc"
