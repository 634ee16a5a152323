// test_window_import.cpp - Open: unit choice, classification of a capture
// folder, the File page's selectors, the camera list of the AVM page, and bad
// folders and files that must not end the program.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <new>

#include "handleCalib.h"
#include "support_capture.h"
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

// While set, the library cannot make its parameter object: the allocation it
// asks for without exceptions fails, as it does when memory runs out.
static bool g_refuseParameterObject = false;

// Replaces the non-throwing global operator new for the whole test program, so an Open can meet a
// failed allocation on request. While the flag is down it behaves as usual: the memory comes from
// the ordinary operator new, so the ordinary operator delete can release it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The request is recognised by its size alone, so while the flag is set another non-throwing
    // allocation of exactly this size would fail too. Keep the flag up only around the one call
    // under test.
    if (g_refuseParameterObject && size == sizeof(InnerSV_SvmParamClass)) {
        return nullptr;
    }
    // The ordinary operator new reports a shortage by throwing, and this function is noexcept, so
    // an exception that got out would end the program. It becomes the null pointer that callers of
    // the std::nothrow form check for.
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// Gives the texts in the order the list shows them, so a comparison with an expected list checks
// the sorting as well as the content. A combo box without items gives an empty list.
QStringList itemsOf(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) {
        items << combo->itemText(i);
    }
    return items;
}

// The name must be the object name of an existing combo box; findChild gives null otherwise, and
// the tests use the result without checking it.
QComboBox* combo(handleCalib& window, const char* name)
{
    return window.findChild<QComboBox*>(name);
}

QString text(handleCalib& window, const char* name)
{
    return window.findChild<QLineEdit*>(name)->text();
}

// Gives each of the 32 points its own position, so that a later clearing can be seen: point 3 of
// channel 2, for example, goes to (13, 22). An Open clears the points, so a test that needs them
// afterwards must call this after clickOpen.
void placeAllPoints(handleCalib& window)
{
    for (int ch = 0; ch < 4; ++ch) {
        for (int n = 0; n < 8; ++n) {
            window.setCameraPoint(ch, n, 10.0 + n, 20.0 + ch, false);
        }
    }
}

// True only when none of the channel's eight points is placed. The negated form therefore says
// that at least one point is left, not that all eight are.
bool channelCleared(const handleCalib& window, int ch)
{
    for (int n = 0; n < 8; ++n) {
        if (window.pointPlaced(ch, n)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Qt Test runs initTestCase first and then the other slots in the order declared. Each test makes
// its own window, dialog script and temporary folders; g_refuseParameterObject is the one thing
// they share, and the test that raises it lowers it again. A failed QVERIFY or QCOMPARE returns
// from its slot at once, so cleanup must not depend on code after it.
class WindowImportTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietStyleSheetWarnings(); }
    // Qt Test pairs a slot with the one of the same name plus "_data" and runs it once for each
    // row made there, so the two names must change together.
    void classification_data();
    void classification();
    void twoCapturesSortedLastSelected();
    void noFrontPicture();
    void unitTexts_data();
    void unitTexts();
    void failedScanRefusesCalibrateAndSave();
    void cancelledDirectoryDialog();
    void badFilesStillOpen();
    void vanishedFolder();
    void noParameterObjectLeavesOpenUsable();
    void thousandsOfUnrelatedFiles();
    void selectionChangeReloadsAndClearsThatCamera();
    void checkBoxTurnsCameraLackingWithoutSwitching();
};

// Each row streams its values in the order of the addColumn calls and with exactly their types,
// and classification() fetches them by the column names. For a row that is refused, the front and
// configure columns are not looked at; for one that is accepted, lacking is not.
void WindowImportTest::classification_data()
{
    QTest::addColumn<QStringList>("files"); // pictures written (name → jpg)
    QTest::addColumn<QStringList>("dirs");  // sub-directories made
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("front"); // expected items of comboBox_frontView
    QTest::addColumn<QStringList>("configure");
    QTest::addColumn<int>("notices"); // a refused folder, or a refused parameter file
    QTest::addColumn<QStringList>("lacking"); // the cameras a refused folder names, with their suffix

    // Even x_b.JPG, with its lower-case _b, does not count because the suffix is compared by case
    // as well. The front camera has no picture either, but it is not among the lacking ones: a
    // folder may come without it.
    QTest::newRow("upper-case suffixes are not pictures")
        << QStringList{"X_F.JPG", "X_B.JPG", "X_L.JPG", "X_R.JPG", "x_b.JPG"} << QStringList{}
        << false << QStringList{} << QStringList{} << 1
        << QStringList{"left _l.jpg", "right _r.jpg", "back _b.jpg"};
    // a.xml holds a picture here: refused, and said so
    QTest::newRow("first pattern wins: a_f.jpg.xml is a front picture")
        << QStringList{"a_f.jpg.xml", "a_b.jpg", "a_l.jpg", "a_r.jpg", "a.xml"} << QStringList{}
        << true << QStringList{"a_f.jpg.xml"} << QStringList{"a.xml"} << 1 << QStringList{};
    // b_f.jpg would be the only front picture, but it is a directory, so the front list stays
    // empty. The folder is still accepted, as left, right and back each have a real file.
    QTest::newRow("a sub-directory named like a picture is ignored")
        << QStringList{"a_b.jpg", "a_l.jpg", "a_r.jpg"} << QStringList{"b_f.jpg", "c_l.jpg"} << true
        << QStringList{} << QStringList{} << 0 << QStringList{};
    // The right camera exists only as a directory and counts as missing. a.xml holds picture data
    // here too, yet just one notice is expected: a refused folder does not go on to complain about
    // its parameter file.
    QTest::newRow("a missing side camera rejects the folder")
        << QStringList{"a_f.jpg", "a_b.jpg", "a_l.jpg", "a.xml"} << QStringList{"a_r.jpg"} << false
        << QStringList{} << QStringList{} << 1 << QStringList{"right _r.jpg"};
    // The name .a_b.jpg does hold _b.jpg, but the leading dot hides it, so the back camera is the
    // one reported.
    QTest::newRow("hidden files are not listed")
        << QStringList{".a_b.jpg", "a_l.jpg", "a_r.jpg"} << QStringList{} << false << QStringList{}
        << QStringList{} << 1 << QStringList{"back _b.jpg"};
}

// Builds the row's folder, opens it through the scripted dialogs and then follows one of two
// paths: a refused folder is judged by its notice and ends the test there, an accepted one by the
// selectors and by the session's scan.
void WindowImportTest::classification()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, dirs);
    QFETCH(bool, valid);
    QFETCH(QStringList, front);
    QFETCH(QStringList, configure);
    QFETCH(int, notices);
    QFETCH(QStringList, lacking);

    QTemporaryDir tmp;
    for (const QString& name : files) {
        QVERIFY(!writePicture(tmp.path(), name).isEmpty());
    }
    for (const QString& name : dirs) {
        QVERIFY(QDir(tmp.path()).mkdir(name));
    }
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());

    // a refused folder is not shown: nothing of the window changes
    QCOMPARE(text(window, "lineEdit_directory"), valid ? tmp.path() : QString());
    QCOMPARE(script.count(DialogRequest::Notice), notices);
    QCOMPARE(window.noCapture, !valid);
    if (!valid) {
        const SeenDialog& notice = script.seen.last();
        QCOMPARE(notice.title, QString("Warning"));
        QCOMPARE(notice.text, QString("This directory is incorrect!\nLack of pictures!"));
        // the detail names what is missing
        QStringList lines;
        // Each entry is split at its space: "left _l.jpg" becomes the camera "left" and the
        // pattern "_l.jpg". The lines are joined in the order of the row, so a row must list its
        // cameras in the order the notice does: left, right, back.
        for (const QString& camera : lacking) {
            lines << QString("No picture of the %1 camera (a file whose name holds \"%2\") in %3")
                         .arg(camera.section(' ', 0, 0), camera.section(' ', 1), tmp.path());
        }
        QCOMPARE(notice.detail, lines.join("\n"));
        QCOMPARE(notice.buttons, QStringList{"Close"});
        QCOMPARE(notice.roles, QList<QMessageBox::ButtonRole>{QMessageBox::AcceptRole});
        QCOMPARE(notice.icon, QMessageBox::NoIcon);
        return;
    }
    QCOMPARE(itemsOf(combo(window, "comboBox_frontView")), front);
    QCOMPARE(window.findChild<QCheckBox*>("checkBox_frontView")->isChecked(), !front.isEmpty());
    QCOMPARE(itemsOf(combo(window, "comboBox_configure")), configure);
    const CaptureSession::FolderScan& scan = window.session.scan();
    QCOMPARE(scan.pictures[SV_ENUM_CAMERA_FRONT].size(), front.size());
    // The scan keeps full paths while the selectors show bare file names, which is why the two are
    // checked differently.
    for (const QStringList& pictures : scan.pictures) {
        for (const QString& path : pictures) {
            QVERIFY2(path.startsWith(tmp.path() + "/"), qPrintable(path));
        }
    }
    QCOMPARE(scan.parameterFiles.size(), configure.size());
}

// Two complete captures in one folder give every selector two items. The test checks their order,
// that the last one is chosen, and that a parameter file which cannot be read does not stop the
// Open.
void WindowImportTest::twoCapturesSortedLastSelected()
{
    QTemporaryDir tmp;
    // by character code "B" sorts before "a"; the directory listing's own
    // case-insensitive order would put "a" first
    writeCapture(tmp.path(), "a");
    writeCapture(tmp.path(), "B");
    // Both parameter files are unreadable, so the defaults expected further down do not depend on
    // which of them is selected.
    writeFile(tmp.path(), "a.xml", "not xml at all");
    writeFile(tmp.path(), "B.xml", "not xml at all");
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    QVERIFY(!window.noCapture);
    // The two arrays run in parallel, front, back, left, right. This is not the order of the
    // camera list on the AVM page, so i must not be used as a channel number.
    const char* combos[4] = {"comboBox_frontView", "comboBox_backView", "comboBox_leftView",
                             "comboBox_rightView"};
    const char* suffixes[4] = {"_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg"};
    for (int i = 0; i < 4; ++i) {
        QComboBox* box = combo(window, combos[i]);
        QCOMPARE(itemsOf(box),
                 QStringList({QString("B") + suffixes[i], QString("a") + suffixes[i]}));
        QCOMPARE(box->currentIndex(), 1);
    }
    QCOMPARE(itemsOf(combo(window, "comboBox_configure")), QStringList({"B.xml", "a.xml"}));
    QCOMPARE(combo(window, "comboBox_configure")->currentText(), QString("a.xml"));
    QCOMPARE(window.session.scan().pictures[SV_ENUM_CAMERA_LEFT], QStringList({tmp.path() + "/B_l.jpg", tmp.path() + "/a_l.jpg"}));
    // the unreadable parameter file falls back to the built-in defaults
    int size[2] = {0, 0};
    QCOMPARE(SV_GetVehicleSize(window.session.libraryContext(), size), 0);
    // Element 0 is the width and element 1 the length, the same 280 and 660 that the Metric row of
    // unitTexts_data expects in the width and length fields.
    QCOMPARE(size[0], 280);
    QCOMPARE(size[1], 660);
    // Falling back to the defaults during an Open does not count as a change that needs saving.
    QVERIFY(!window.session.unsaved());
}

void WindowImportTest::noFrontPicture()
{
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "cap", QSize(160, 90), false);
    handleCalib window;
    window.show();
    // The points are placed before the Open so that the check below proves the import itself
    // clears all four channels, including the front one that gets no picture.
    placeAllPoints(window);
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    QVERIFY(!window.noCapture);
    QCOMPARE(combo(window, "comboBox_frontView")->count(), 0);
    QVERIFY(!window.findChild<QCheckBox*>("checkBox_frontView")->isChecked());
    // The list keeps four entries in the order left, right, front, back. A camera without a
    // picture gets a placeholder text in its own place, so the entries after it do not move up.
    QCOMPARE(itemsOf(combo(window, "comboBox_view")),
             QStringList({"cap_l.jpg", "cap_r.jpg", "Lacking front-camera", "cap_b.jpg"}));
    QCOMPARE(combo(window, "comboBox_view")->currentIndex(), 0);
    for (int ch = 0; ch < 4; ++ch) {
        QVERIFY(channelCleared(window, ch));
    }
    // the stitched picture was made and is shown on the File page
    QVERIFY(SV_GetResultViewImage(window.session.libraryContext()) != nullptr);
    QVERIFY(!window.findChild<QLabel*>("label_resultView")->pixmap(Qt::ReturnByValue).isNull());
}

void WindowImportTest::unitTexts_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("texts"); // board size, grid, length, width
    QTest::addColumn<QString>("unitTag");
    // The Imperial texts are the Metric ones divided by 2.54: 120 gives 47.2441 and 20 gives
    // 7.87402, both with six significant digits, while 660 gives 259.84 and 280 gives 110.24 with
    // two decimals.
    QTest::newRow("Imperial") << "Imperial"
                              << QStringList({"47.2441", "7.87402", "259.84", "110.24"}) << "in";
    QTest::newRow("Metric") << "Metric" << QStringList({"120", "20", "660.00", "280.00"}) << "cm";
}

void WindowImportTest::unitTexts()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, texts);
    QFETCH(QString, unitTag);
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "u");
    handleCalib window;
    window.show();
    // A value that no row expects; it shows that the Open writes the field instead of leaving what
    // was typed there.
    window.findChild<QLineEdit*>("lineEdit_gridSize")->setText("999");
    DialogScript script(window);
    clickOpen(window, script, answer, tmp.path());

    // The unit question has to be the very first dialog, before the folder is asked for. The
    // buttons and the roles are compared in the same order, so Metric carries YesRole and Imperial
    // AcceptRole.
    QCOMPARE(script.seen.first().kind, DialogRequest::UnitQuestion);
    QCOMPARE(script.seen.first().title, QString("Unit Selection"));
    QCOMPARE(script.seen.first().text, QString("Please select the unit type!"));
    QCOMPARE(script.seen.first().buttons, QStringList({"Metric", "Imperial"}));
    QCOMPARE(script.seen.first().roles,
             QList<QMessageBox::ButtonRole>({QMessageBox::YesRole, QMessageBox::AcceptRole}));
    QCOMPARE(script.seen.first().icon, QMessageBox::Information);

    QCOMPARE(window.session.unit(), answer == "Metric" ? CaptureSession::Metric : CaptureSession::Imperial);
    QCOMPARE(text(window, "lineEdit_gridSize"), texts[0]);
    QCOMPARE(text(window, "lineEdit_grids"), texts[1]);
    QCOMPARE(text(window, "lineEdit_length"), texts[2]);
    QCOMPARE(text(window, "lineEdit_width"), texts[3]);
    // Despite their names, innerW holds the length and innerH the width, which the labels checked
    // below confirm.
    QCOMPARE(text(window, "lineEdit_innerW"), texts[2]);
    QCOMPARE(text(window, "lineEdit_innerH"), texts[3]);
    const QString suffix = "(" + unitTag + "):";
    QCOMPARE(window.findChild<QLabel*>("label_lengt_title")->text(), "Length" + suffix);
    QCOMPARE(window.findChild<QLabel*>("label_innerW")->text(), "Length" + suffix);
    QCOMPARE(window.findChild<QLabel*>("label_width_title")->text(), "Width" + suffix);
    QCOMPARE(window.findChild<QLabel*>("label_innerH")->text(), "Width" + suffix);
    QCOMPARE(window.findChild<QLabel*>("label_boardSize_title")->text(), "Board Size" + suffix);
    QCOMPARE(window.findChild<QLabel*>("label_gridSize_title")->text(), "Grid Size" + suffix);
}

void WindowImportTest::failedScanRefusesCalibrateAndSave()
{
    QTemporaryDir tmp;
    // A front picture alone is not enough: left, right and back are all missing, so the folder is
    // refused.
    writePicture(tmp.path(), "only_f.jpg");
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    QVERIFY(window.noCapture);
    QVERIFY(text(window, "lineEdit_directory").isEmpty());
    // the guard that Calibrate and Save run first
    QVERIFY(!window.checkImported("No file imported!"));
    const SeenDialog& guard = script.seen.last();
    QCOMPARE(guard.kind, DialogRequest::ImportGuard);
    QCOMPARE(guard.title, QString("Warning"));
    QCOMPARE(guard.text, QString("No file imported!"));
    QCOMPARE(guard.icon, QMessageBox::Warning);
    QCOMPARE(guard.buttons, QStringList{"Cancle"});
    QCOMPARE(guard.roles, QList<QMessageBox::ButtonRole>{QMessageBox::RejectRole});
    QCOMPARE(guard.styleSheet, QString("QMessageBox{font:22pt Arial;}"));
    // the File page is usable again for the next Open
    QVERIFY(window.findChild<QPushButton*>("btn_open")->isEnabled());
}

void WindowImportTest::cancelledDirectoryDialog()
{
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "c");
    handleCalib window;
    window.show();
    DialogScript script(window);
    // An empty answer stands for a cancelled folder dialog. That dialog must then be the last one
    // seen, as cancelling brings up no notice.
    clickOpen(window, script, "Metric", "");
    QCOMPARE(script.seen.last().kind, DialogRequest::Directory);
    QCOMPARE(script.seen.last().title, QString("Open Directory"));
    QVERIFY(window.noCapture);
    QVERIFY(!window.checkImported("No file imported!"));
    QVERIFY(window.findChild<QPushButton*>("btn_open")->isEnabled());

    // The second half cancels again with a capture open: noCapture, the folder field and the scan
    // must all stay as the good import left them.
    clickOpen(window, script, "Metric", tmp.path());
    QVERIFY(!window.noCapture);
    clickOpen(window, script, "Metric", "");
    // the earlier import stays usable
    QVERIFY(!window.noCapture);
    QCOMPARE(text(window, "lineEdit_directory"), tmp.path());
    QCOMPARE(window.session.scan().pictures[SV_ENUM_CAMERA_LEFT], QStringList{tmp.path() + "/c_l.jpg"});
    QVERIFY(window.checkImported("No file imported!"));
}

void WindowImportTest::badFilesStillOpen()
{
    QTemporaryDir tmp;
    writePicture(tmp.path(), "bad_l.jpg");
    writeFile(tmp.path(), "bad_r.jpg");                            // zero bytes
    writeFile(tmp.path(), "bad_b.jpg", "this is not a picture\n"); // undecodable
    // The first 300 bytes of a real picture make a file that starts correctly but lacks its end,
    // so it earns the "cut off" reason and not the "not a picture" one. The full file is removed
    // before the folder is opened.
    QByteArray truncated;
    {
        const QString whole = writePicture(tmp.path(), "whole.tmp", QSize(320, 180));
        QFile file(whole);
        QVERIFY(file.open(QIODevice::ReadOnly));
        truncated = file.readAll().left(300);
        file.remove();
    }
    writeFile(tmp.path(), "bad_f.jpg", truncated);
    writeFile(tmp.path(), "bad.xml", "\x01\x02 binary \xff\xfe garbage");
    handleCalib window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* open = window.findChild<QPushButton*>("btn_open");
    // The button's rectangle in window coordinates, taken once the window is exposed and laid out.
    // Comparing it after the Open shows whether the messages pushed the page's content about.
    const QRect openBefore(open->mapTo(&window, QPoint(0, 0)), open->size());
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    QVERIFY(!window.noCapture);
    QApplication::processEvents();
    // saying so moves nothing on the page
    QCOMPARE(QRect(open->mapTo(&window, QPoint(0, 0)), open->size()), openBefore);
    // the pictures that cannot be used are named with the reason, then the
    // refused parameter file, and the File page says what is used instead
    QCOMPARE(script.count(DialogRequest::Notice), 2);
    // The notice about the pictures comes next to last and the one about the parameter file last,
    // hence the index. Its text is split into lines so that each file must match a complete line.
    const QStringList pictures = script.seen[script.seen.size() - 2].text.split("\n");
    QVERIFY2(pictures.contains("bad_f.jpg: cut off: the file ends before the end of its picture") &&
                 pictures.contains("bad_b.jpg: not a picture that can be decoded") &&
                 pictures.contains("bad_r.jpg: not a picture that can be decoded") &&
                 !pictures.join(" ").contains("bad_l.jpg"),
             qPrintable(pictures.join("\n")));
    QCOMPARE(script.seen.last().title, QString("Warning"));
    QVERIFY2(script.seen.last().text.contains("bad.xml"), qPrintable(script.seen.last().text));
    QCOMPARE(window.findChild<QLabel*>("label_paramSource")->text(),
             QString("Built-in defaults in use"));
    QCOMPARE(combo(window, "comboBox_view")->itemText(1), QString("Rigth-camera is bad"));
    QCOMPARE(combo(window, "comboBox_view")->itemText(0), QString("bad_l.jpg"));
    // an undecodable picture opens with an empty slot
    const cv::Mat* back = SV_GetCameraImage(window.session.libraryContext(), SV_ENUM_CAMERA_BACK);
    QVERIFY(back == nullptr || back->empty());
    const cv::Mat* left = SV_GetCameraImage(window.session.libraryContext(), SV_ENUM_CAMERA_LEFT);
    QVERIFY(left != nullptr && !left->empty());
    // the parameter file that is not XML leaves the built-in defaults
    int size[2] = {0, 0};
    QCOMPARE(SV_GetVehicleSize(window.session.libraryContext(), size), 0);
    QCOMPARE(size[1], 660);
    // the window keeps working: the Adjust page regenerates
    window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(2);
    QVERIFY(SV_GetResultViewImage(window.session.libraryContext()) != nullptr);
}

// Opens a good capture, then answers the dialog with a folder that no longer exists. It must be
// refused like a folder without pictures, and the first capture must survive.
void WindowImportTest::vanishedFolder()
{
    QTemporaryDir first;
    writeCapture(first.path(), "keep");
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", first.path());
    QVERIFY(!window.noCapture);
    const cv::Mat* before = SV_GetCameraImage(window.session.libraryContext(), SV_ENUM_CAMERA_LEFT);
    QVERIFY(before != nullptr && !before->empty());

    // the folder is chosen, then removed before it is read
    QString gone;
    {
        // QTemporaryDir deletes its folder when the block ends; only the path, copied into gone,
        // outlives it.
        QTemporaryDir second;
        writeCapture(second.path(), "gone");
        gone = second.path();
    }
    QVERIFY(!QFileInfo::exists(gone));
    clickOpen(window, script, "Metric", gone);
    QCOMPARE(script.seen.last().kind, DialogRequest::Notice);
    QCOMPARE(script.seen.last().text, QString("This directory is incorrect!\nLack of pictures!"));
    // the capture already open stays open and shown
    QVERIFY(!window.noCapture);
    QCOMPARE(text(window, "lineEdit_directory"), first.path());
    // the pictures already loaded are untouched
    const cv::Mat* after = SV_GetCameraImage(window.session.libraryContext(), SV_ENUM_CAMERA_LEFT);
    QVERIFY(after != nullptr && !after->empty());
}

// Lets the library's parameter object fail during the second of three Opens. Unlike a refused
// folder, this failure costs the capture that was open, but the window must stay usable and the
// third Open must succeed.
void WindowImportTest::noParameterObjectLeavesOpenUsable()
{
    QTemporaryDir first;
    QTemporaryDir second;
    writeCapture(first.path(), "one");
    writeCapture(second.path(), "two");
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", first.path());
    QVERIFY(!window.noCapture);

    g_refuseParameterObject = true;
    clickOpen(window, script, "Metric", second.path());
    // Lowered before the first check that follows, because a failed check leaves the function and
    // would otherwise keep the allocation failing for the tests after this one.
    g_refuseParameterObject = false;
    QVERIFY(SV_GetSvmParamObject(window.session.libraryContext()) == nullptr);
    // said, and the File page answers again
    QCOMPARE(script.seen.last().kind, DialogRequest::Notice);
    QCOMPARE(script.seen.last().title, QString("Warning"));
    for (const char* name : {"btn_open", "btn_save", "comboBox_leftView", "comboBox_configure"}) {
        QVERIFY2(window.findChild<QWidget*>(name)->isEnabled(), name);
    }
    // the old capture's parameters went with the failed load: nothing to calibrate
    QVERIFY(window.noCapture);
    QVERIFY(!window.checkImported("No file imported!"));

    clickOpen(window, script, "Metric", second.path());
    QVERIFY(!window.noCapture);
    QCOMPARE(text(window, "lineEdit_directory"), second.path());
    QVERIFY(SV_GetSvmParamObject(window.session.libraryContext()) != nullptr);
}

void WindowImportTest::thousandsOfUnrelatedFiles()
{
    QTemporaryDir tmp;
    // None of these names matches a camera pattern or a parameter file, so the scan must end with
    // only the four pictures of the capture "z".
    for (int i = 0; i < 3000; ++i) {
        writeFile(tmp.path(), QString("noise_%1.txt").arg(i));
    }
    writeCapture(tmp.path(), "z");
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    QVERIFY(!window.noCapture);
    const CaptureSession::FolderScan& scan = window.session.scan();
    QCOMPARE(scan.pictures[0].size() + scan.pictures[1].size() + scan.pictures[2].size() +
                 scan.pictures[3].size(),
             4);
    QVERIFY(scan.parameterFiles.isEmpty());
}

void WindowImportTest::selectionChangeReloadsAndClearsThatCamera()
{
    QTemporaryDir tmp;
    // "1_l.jpg" is part of "11_l.jpg": each selector item is its own file
    writeCapture(tmp.path(), "1", QSize(160, 90));
    writeCapture(tmp.path(), "11", QSize(320, 180));
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    QVERIFY(!window.noCapture);
    // '1' comes before '_' by character code, so 11_l.jpg sorts first and 1_l.jpg, being last, is
    // the one selected. The picture widths, 160 for "1" and 320 for "11", then tell which file was
    // really loaded.
    QCOMPARE(itemsOf(combo(window, "comboBox_leftView")), QStringList({"11_l.jpg", "1_l.jpg"}));
    QCOMPARE(SV_GetCameraImage(window.session.libraryContext(), SV_ENUM_CAMERA_LEFT)->cols, 160);
    placeAllPoints(window);
    combo(window, "comboBox_leftView")->setCurrentIndex(0); // 11_l.jpg
    QCOMPARE(SV_GetCameraImage(window.session.libraryContext(), SV_ENUM_CAMERA_LEFT)->cols, 320);
    QVERIFY(channelCleared(window, SV_ENUM_CAMERA_LEFT));
    QVERIFY(!channelCleared(window, SV_ENUM_CAMERA_RIGHT));
    QVERIFY(!channelCleared(window, SV_ENUM_CAMERA_FRONT));
    QVERIFY(!channelCleared(window, SV_ENUM_CAMERA_BACK));
    combo(window, "comboBox_leftView")->setCurrentIndex(1); // 1_l.jpg again
    QCOMPARE(SV_GetCameraImage(window.session.libraryContext(), SV_ENUM_CAMERA_LEFT)->cols, 160);
    QCOMPARE(window.session.picturePath(SV_ENUM_CAMERA_LEFT), tmp.path() + "/1_l.jpg");
}

void WindowImportTest::checkBoxTurnsCameraLackingWithoutSwitching()
{
    QTemporaryDir tmp;
    writeCapture(tmp.path(), "k");
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, "Metric", tmp.path());
    QComboBox* view = combo(window, "comboBox_view");
    // A camera other than the first is shown, so that the refill's jump back to item 0 is a real
    // change of index and the suppression is put to the test.
    view->setCurrentIndex(2);
    placeAllPoints(window);
    // a channel change would select Point_1 again
    combo(window, "comboBox_point")->setCurrentIndex(5);
    auto* right = window.findChild<QCheckBox*>("checkBox_rightView");
    // The click goes near the left edge, onto the check mark, since a check box wider than its
    // text does not react to clicks on the empty part.
    QTest::mouseClick(right, Qt::LeftButton, Qt::NoModifier, QPoint(5, right->height() / 2));
    QVERIFY(!right->isChecked());
    QCOMPARE(view->itemText(1), QString("Lacking rigth-Camera"));
    QVERIFY(channelCleared(window, SV_ENUM_CAMERA_RIGHT));
    QVERIFY(!channelCleared(window, SV_ENUM_CAMERA_LEFT));
    // The flag must be down again once the refill is over, or the user's next choice of a camera
    // would be suppressed too.
    QVERIFY(!window.suppressViewChange);
    // the refill selects the first item again, but the channel change is suppressed
    QCOMPARE(view->currentIndex(), 0);
    QCOMPARE(combo(window, "comboBox_point")->currentIndex(), 5);
}

QTEST_MAIN(WindowImportTest)
#include "test_window_import.moc"
