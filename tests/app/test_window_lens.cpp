// test_window_lens.cpp - "Lens…" on the File page answered through the dialog
// seam, the method boxes of the AVM and Adjust pages, and a lens surviving
// Adjust, Save and opening the saved result.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <opencv2/core.hpp>

#include "handleCalib.h"
#include "support_capture.h"
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

namespace {

// Lens files for pictures of 640 x 360; the capture's are 320 x 180.
const double kK[9] = {180.0, 0.0, 322.0, 0.0, 176.0, 181.0, 0.0, 0.0, 1.0};
// Four different values, so a coefficient read back from the wrong place in the vector fails the
// comparison.
const double kD[4] = {-0.04, 0.02, -0.026, 0.008};
const char* const kNames[4] = {"left", "right", "front", "back"};

// Writes one lens file through OpenCV, which picks the format from the extension: YAML for the
// folder files, XML for rightcam.xml. K is nine doubles, row by row. Returns false when the file
// cannot be opened for writing.
bool writeLens(const QString& path, const double* K = kK)
{
    cv::FileStorage fs(path.toStdString(), cv::FileStorage::WRITE);
    if (!fs.isOpened()) {
        return false;
    }
    // The cv::Mat constructor wants a non-const pointer, but it only wraps the array and writing
    // reads from it, so the constants stay untouched.
    fs << "camera_matrix" << cv::Mat(3, 3, CV_64F, const_cast<double*>(K));
    fs << "dist_coeffs" << cv::Mat(4, 1, CV_64F, const_cast<double*>(kD));
    // Width first, then height. Against pictures of 320 x 180 this gives the factor 0.5 that the
    // tests expect.
    fs << "resolution" << cv::Mat((cv::Mat_<int>(2, 1) << 640, 360));
    return true;
}

// Asks the window's own library context, not the default one, and returns a copy, so values taken
// before a step can be held against those after it.
SV_CAMERA_PARAM_S cameraParam(const handleCalib& window, int channel)
{
    SV_CAMERA_PARAM_S param;
    // Clears padding bytes too; the bad folder test compares two of these structs with memcmp.
    std::memset(&param, 0, sizeof(param));
    SV_GetCameraParam(window.session.libraryContext(), &channel, &param);
    return param;
}

// With SVCALIB_SHOTS set to a folder, pictures of the pages go there.
void shoot(QWidget& window, const QString& name)
{
    const QString folder = qEnvironmentVariable("SVCALIB_SHOTS");
    if (!folder.isEmpty()) {
        // A failed QVERIFY here returns from this helper only; the test is marked failed but the
        // caller runs on.
        QVERIFY(window.grab().save(folder + "/" + name + ".png"));
    }
}

// What a user does: open the box's list and click the entry.
void pickInCombo(QComboBox* box, int index)
{
    box->showPopup();
    QAbstractItemView* view = box->view();
    // The popup may appear with a delay, so this keeps the event loop running until it does.
    QTRY_VERIFY(view->isVisible());
    const QRect rect = view->visualRect(view->model()->index(index, 0));
    // The rectangle from visualRect is in viewport coordinates, so the click goes to the viewport
    // and not to the view itself. Unlike setCurrentIndex, a click also makes the box emit
    // activated.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTRY_VERIFY(!view->isVisible());
}

// A window with an opened capture and a folder of four good lens files. Member order matters: the
// script refers to the window and so comes after it, and the temporary folder, declared first, is
// removed last, once the window is gone.
struct LensFixture {
    QTemporaryDir tmp;
    handleCalib window;
    DialogScript script{window};

    LensFixture()
    {
        writeCapture(tmp.path() + "/cap", "cap", QSize(320, 180));
        QDir().mkpath(tmp.path() + "/lenses");
        for (const char* name : kNames) {
            writeLens(tmp.path() + "/lenses/" + name + ".yaml");
        }
        window.show();
        clickOpen(window, script, "Metric", tmp.path() + "/cap");
    }
    // Gives null for a name the form lacks; the tests use the result unchecked.
    QComboBox* combo(const char* name) { return window.findChild<QComboBox*>(name); }
    void clickLens() { QTest::mouseClick(window.findChild<QPushButton*>("btn_lens"), Qt::LeftButton); }
};

} // namespace

// Each test builds its own LensFixture, so no lens, method or scripted answer carries over from
// one test to the next.
class WindowLensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietStyleSheetWarnings(); }
    void aLensFolderEnablesTheMethodBoxes();
    void oneCameraFromAFileAndABadFolder();
    void adjustSaveAndReopenKeepTheLens();
};

void WindowLensTest::aLensFolderEnablesTheMethodBoxes()
{
    LensFixture f;
    QComboBox* avm = f.combo("comboBox_method");
    QComboBox* adjust = f.combo("comboBox_adjustMethod");
    QVERIFY(f.window.findChild<QPushButton*>("btn_lens")->isEnabled());
    QVERIFY(!avm->isEnabled());
    QVERIFY(!adjust->isEnabled());
    QCOMPARE(avm->currentText(), QString("Full (lens and pose)"));

    // Opening the capture has already gone through the same script, so the dialogs below are
    // counted from here: the question at before, the folder choice at +1, the notice at +2.
    const int before = f.script.seen.size();
    f.script
        .thenDo([](const DialogRequest& request) {
            // The dialog is shown just long enough for its picture; the answer is the returned
            // button text either way.
            if (request.dialog != nullptr && qEnvironmentVariableIsSet("SVCALIB_SHOTS")) {
                request.dialog->show();
                shoot(*request.dialog, "window-lens-question");
                request.dialog->hide();
            }
            return QString("Folder");
        })
        .then(f.tmp.path() + "/lenses");
    f.clickLens();
    QCOMPARE(f.script.seen.size(), before + 3);
    const SeenDialog& question = f.script.seen[before];
    QCOMPARE(question.kind, DialogRequest::LensQuestion);
    QCOMPARE(question.buttons,
             QStringList({"Folder", "Left", "Right", "Front", "Back", "Cancel"}));
    QCOMPARE(f.script.seen[before + 1].kind, DialogRequest::Directory);
    const SeenDialog& notice = f.script.seen[before + 2];
    QCOMPARE(notice.kind, DialogRequest::Notice);
    QVERIFY2(notice.text.contains("front.yaml: lens of the Front camera, scaled from 640 x 360 to 320 x 180"),
             qPrintable(notice.text));
    QVERIFY(f.window.session.unsaved());

    for (int c = 0; c < 4; ++c) {
        const SV_CAMERA_PARAM_S cam = cameraParam(f.window, c);
        // fx goes from 180 to 90 and cy from 181 to 90.5 with the picture size. The distortion
        // coefficients apply to normalized coordinates, so they must come through unscaled.
        QCOMPARE(cam.K[0], kK[0] * 0.5);
        QCOMPARE(cam.K[5], kK[5] * 0.5);
        QCOMPARE(cam.Distortion[2], kD[2]);
        QCOMPARE(f.window.session.method(c), CaptureSession::MethodPose);
    }
    QVERIFY(avm->isEnabled());
    QVERIFY(adjust->isEnabled());
    QCOMPARE(avm->currentText(), QString("Pose only (lens kept)"));
    shoot(f.window, "window-lens-file");

    // the AVM page's box switches the camera it shows; the Adjust page follows
    auto* tabs = f.window.findChild<QTabWidget*>("tabWidget_adjust");
    // Queued before the page switch, because the switch itself brings up the dialog.
    f.script.then(""); // the sample layout opening with the AVM page
    tabs->setCurrentIndex(1);
    f.combo("comboBox_view")->setCurrentIndex(SV_ENUM_CAMERA_FRONT);
    f.combo("comboBox_adjustView")->setCurrentIndex(SV_ENUM_CAMERA_FRONT);
    shoot(f.window, "window-lens-avm");
    // Entry 0 is the full method and entry 1 pose only.
    pickInCombo(avm, 0);
    QCOMPARE(f.window.session.method(SV_ENUM_CAMERA_FRONT), CaptureSession::MethodFull);
    // The method is kept per camera: changing Front must leave Left as it was.
    QCOMPARE(f.window.session.method(SV_ENUM_CAMERA_LEFT), CaptureSession::MethodPose);
    QCOMPARE(adjust->currentIndex(), 0);
    tabs->setCurrentIndex(2);
    pickInCombo(adjust, 1);
    shoot(f.window, "window-lens-adjust");
    QCOMPARE(f.window.session.method(SV_ENUM_CAMERA_FRONT), CaptureSession::MethodPose);
    QCOMPARE(avm->currentIndex(), 1);
    // another camera shows its own method
    f.combo("comboBox_adjustView")->setCurrentIndex(SV_ENUM_CAMERA_LEFT);
    QCOMPARE(adjust->currentIndex(), 1);
}

void WindowLensTest::oneCameraFromAFileAndABadFolder()
{
    LensFixture f;
    const QString single = f.tmp.path() + "/rightcam.xml";
    QVERIFY(writeLens(single));
    f.script.then("Right").then(single);
    f.clickLens();
    QCOMPARE(f.script.seen.last().kind, DialogRequest::Notice);
    // Naming a camera leads to a file dialog, where "Folder" leads to a directory dialog.
    QCOMPARE(f.script.seen[f.script.seen.size() - 2].kind, DialogRequest::OpenFile);
    QVERIFY(f.window.session.lensKnown(SV_ENUM_CAMERA_RIGHT));
    QVERIFY(!f.window.session.lensKnown(SV_ENUM_CAMERA_LEFT));
    QCOMPARE(cameraParam(f.window, SV_ENUM_CAMERA_RIGHT).Distortion[0], kD[0]);
    // the AVM page shows the left camera: no lens, no choice
    QCOMPARE(f.combo("comboBox_view")->currentIndex(), SV_ENUM_CAMERA_LEFT);
    QVERIFY(!f.combo("comboBox_method")->isEnabled());

    // a folder with one bad file: named, nothing changes
    const QString bad = f.tmp.path() + "/bad";
    QDir().mkpath(bad);
    for (const char* name : kNames) {
        writeLens(bad + "/" + name + ".yaml");
    }
    // Replaces the good left.yaml with one whose matrix has 2 values instead of 9; the other three
    // files stay valid.
    QVERIFY(!writeFile(bad, "left.yaml", "%YAML:1.0\ncamera_matrix: [ 1, 2 ]\ndist_coeffs: [ 0, 0, 0, 0 ]\n")
                 .isEmpty());
    const SV_CAMERA_PARAM_S left = cameraParam(f.window, SV_ENUM_CAMERA_LEFT);
    f.script.then("Folder").then(bad);
    f.clickLens();
    QCOMPARE(f.script.seen.last().kind, DialogRequest::Notice);
    QVERIFY2(f.script.seen.last().text.contains("left.yaml"), qPrintable(f.script.seen.last().text));
    QVERIFY(!f.window.session.lensKnown(SV_ENUM_CAMERA_LEFT));
    const SV_CAMERA_PARAM_S after = cameraParam(f.window, SV_ENUM_CAMERA_LEFT);
    QVERIFY(std::memcmp(&left, &after, sizeof(left)) == 0);

    // a folder whose left lens file is a link that leads in a circle: named,
    // not skipped, and nothing of the folder is taken
    const QString loop = f.tmp.path() + "/loop";
    QDir().mkpath(loop);
    for (const char* name : kNames) {
        if (QString(name) != "left") {
            writeLens(loop + "/" + name + ".yaml");
        }
    }
    // The relative target is resolved in the link's own folder, so the link points at itself. A
    // plain existence test reports such a link as absent, just like a missing file.
    QVERIFY(QFile::link("left.yaml", loop + "/left.yaml"));
    f.script.then("Folder").then(loop);
    f.clickLens();
    QCOMPARE(f.script.seen.last().kind, DialogRequest::Notice);
    QVERIFY2(f.script.seen.last().text.contains("left.yaml") &&
                 f.script.seen.last().text.contains("symbolic links"),
             qPrintable(f.script.seen.last().text));
    QVERIFY(!f.window.session.lensKnown(SV_ENUM_CAMERA_LEFT));
    // Front had a valid file in this folder, so this shows that one unreadable file holds back the
    // others too.
    QVERIFY(!f.window.session.lensKnown(SV_ENUM_CAMERA_FRONT));

    // Cancel asks nothing more
    const int seen = f.script.seen.size();
    f.script.then("Cancel");
    f.clickLens();
    QCOMPARE(f.script.seen.size(), seen + 1);
}

void WindowLensTest::adjustSaveAndReopenKeepTheLens()
{
    LensFixture f;
    QTemporaryDir saveRoot(QDir::tempPath() + "/svlens_XXXXXX");
    f.script.then("Folder").then(f.tmp.path() + "/lenses");
    f.clickLens();
    f.window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(2);
    f.combo("comboBox_adjustView")->setCurrentIndex(SV_ENUM_CAMERA_BACK);
    // 90 at this point, the file's 180 halved; the click below makes it 91.
    const double fx = cameraParam(f.window, SV_ENUM_CAMERA_BACK).K[0];
    QTest::mouseClick(f.window.findChild<QPushButton*>("btn_c_fx_add"), Qt::LeftButton);
    const SV_CAMERA_PARAM_S adjusted = cameraParam(f.window, SV_ENUM_CAMERA_BACK);
    QCOMPARE(adjusted.K[0], fx + 1.0);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(adjusted.Distortion[i], kD[i]);
    }
    f.script.then(saveRoot.path()).then("");
    QTest::mouseClick(f.window.findChild<QPushButton*>("btn_save"), Qt::LeftButton);
    QVERIFY2(f.script.seen.last().text.contains("Saved succeed!"), qPrintable(f.script.seen.last().text));
    // The save makes its own subfolder under the chosen one, with a name starting with "import";
    // that subfolder is what gets opened again.
    const QStringList folders = QDir(saveRoot.path()).entryList({"import*"}, QDir::Dirs);
    QCOMPARE(folders.size(), 1);

    clickOpen(f.window, f.script, "Metric", saveRoot.path() + "/" + folders[0]);
    for (int c = 0; c < 4; ++c) {
        QVERIFY(f.window.session.lensKnown(c));
        const SV_CAMERA_PARAM_S cam = cameraParam(f.window, c);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(cam.Distortion[i], kD[i]);
        }
    }
    // Still 91: the saved matrix already fits the 320 x 180 pictures, and halving it a second time
    // would give 45.5.
    QCOMPARE(cameraParam(f.window, SV_ENUM_CAMERA_BACK).K[0], fx + 1.0);
    QVERIFY(f.combo("comboBox_adjustMethod")->isEnabled());
    QCOMPARE(f.combo("comboBox_adjustMethod")->currentIndex(), 1);
}

// Supplies a main with a QApplication, which widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(WindowLensTest)
#include "test_window_lens.moc"
