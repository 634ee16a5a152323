// test_hostile_captures.cpp - captures as they come off vehicles and USB sticks:
// empty, cut-off, mislabelled and oversized pictures, parameter files that are
// not what they claim to be, and a capture folder deleted while the window uses
// it. The window must keep running, say what it always says for such input, and
// keep what the user already had.
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <iostream>
#include <sstream>

#include <opencv2/core.hpp>

#include "handleCalib.h"
#include "mark_points_file.h"
#include "support_capture.h"
#include "support_clicks.h"
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

namespace {

// The good capture is rendered for a 300 x 700 vehicle, the hostile one's
// parameter file says 290 x 650 and the built-in defaults are 280 x 660, so the
// vehicle length tells which of the three the window holds.
const int kGoodLength = 700;
const int kHostileFileLength = 650;
const int kDefaultLength = 660;
const int kAnyLength = -1; // the vehicle length is not looked at
const QSize kCameraSize(1920, 1080);
// first item of the rotation precision box; the field shows 6 digits, so a step
// lands on the shown value plus 0.01, within 1e-4 of the old value plus 0.01
const double kRotateStep = 0.01;

// Everything written to standard output while it lives: the library's
// diagnostic lines.
class StdoutCapture {
public:
    StdoutCapture() : previous(std::cout.rdbuf(text.rdbuf())) {}
    ~StdoutCapture() { std::cout.rdbuf(previous); }
    QStringList lines() const { return QString::fromStdString(text.str()).split('\n'); }

private:
    std::ostringstream text;
    std::streambuf* previous;
};

QByteArray jpegBytes(QSize size)
{
    QImage image(size, QImage::Format_RGB888);
    image.fill(QColor(90, 140, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// A small JPEG whose frame header claims another size; the pixel data stay those
// of the small picture.
QByteArray withClaimedSize(QByteArray jpeg, int width, int height)
{
    for (int i = 2; i + 8 < jpeg.size(); ++i) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && marker >= 0xC0 && marker <= 0xC2) {
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height & 0xFF);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width & 0xFF);
            return jpeg;
        }
    }
    return QByteArray();
}

// The parameter file with the first value of an element replaced: the first
// number of a matrix's data, or the element's whole text.
QByteArray withValue(QByteArray xml, const QByteArray& element, const QByteArray& value)
{
    int start = xml.indexOf("<" + element + ">");
    if (start < 0) {
        start = xml.indexOf("<" + element + " ");
        const int data = xml.indexOf("<data>", start);
        if (start < 0 || data < 0) {
            return QByteArray();
        }
        int from = data + 6;
        while (from < xml.size() && QChar(xml[from]).isSpace()) {
            ++from;
        }
        int to = from;
        while (to < xml.size() && !QChar(xml[to]).isSpace() && xml[to] != '<') {
            ++to;
        }
        return xml.replace(from, to - from, value);
    }
    const int from = start + element.size() + 2;
    const int to = xml.indexOf("</" + element + ">", from);
    return to < 0 ? QByteArray() : xml.replace(from, to - from, value);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList itemsOf(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) {
        items << combo->itemText(i);
    }
    return items;
}

int vehicleLength(const handleCalib& window)
{
    int size[2] = {-1, -1};
    return SV_GetVehicleSize(window.session.libraryContext(), size) == 0 ? size[1] : -1;
}

double leftRotationX(const handleCalib& window)
{
    int channel = SV_ENUM_CAMERA_LEFT;
    SV_CAMERA_PARAM_S param;
    return SV_GetCameraParam(window.session.libraryContext(), &channel, &param) == 0
               ? param.Rotate[0]
               : std::nan("");
}

QSize slotSize(const handleCalib& window, int channel)
{
    const cv::Mat* image = SV_GetCameraImage(window.session.libraryContext(), channel);
    return image == nullptr || image->empty() ? QSize() : QSize(image->cols, image->rows);
}

// One window on a copy of the good capture, with a result the user has not
// saved yet: the left camera's rotation stepped up once on the Adjust page.
struct Session {
    QTemporaryDir capture;
    QTemporaryDir saveRoot{QDir::tempPath() + "/hostile_save_XXXXXX"};
    handleCalib window;
    DialogScript script{window};
    double result = 0.0; // the adjusted value

    bool openGood(const QString& source)
    {
        for (const QString& name : QDir(source).entryList(QDir::Files)) {
            if (!QFile::copy(source + "/" + name, capture.filePath(name))) {
                return false;
            }
        }
        window.show();
        clickOpen(window, script, "Metric", capture.path());
        if (window.noCapture || vehicleLength(window) != kGoodLength) {
            return false;
        }
        setPage(2);
        const double before = leftRotationX(window);
        window.findChild<QPushButton*>("btn_r_x_add")->click();
        result = leftRotationX(window);
        return window.session.unsaved() && std::fabs(result - before - kRotateStep) < 1e-4;
    }
    void setPage(int page)
    {
        window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(page);
        QApplication::processEvents();
    }
    QComboBox* combo(const char* name) { return window.findChild<QComboBox*>(name); }
    // The window still answers: a step on the Adjust page reaches the parameter
    // object and a stitched picture is generated and shown.
    bool keepsWorking()
    {
        setPage(2);
        const double before = leftRotationX(window);
        window.findChild<QPushButton*>("btn_r_x_add")->click();
        return std::fabs(leftRotationX(window) - before - kRotateStep) < 1e-4 &&
               SV_GetResultViewImage(window.session.libraryContext()) != nullptr &&
               !window.findChild<QLabel*>("label_resultView")->pixmap(Qt::ReturnByValue).isNull();
    }
};

} // namespace

class HostileCapturesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void hostileOpen_data();
    void hostileOpen();
    void folderRemovedWhileOpen_data();
    void folderRemovedWhileOpen();
    void unusablePictureLeavesNoPictureShown_data();
    void unusablePictureLeavesNoPictureShown();

private:
    QTemporaryDir source; // the good capture: parameter file, points, pictures
    QByteArray goodXml;
    MarkPoints truePoints;
};

void HostileCapturesTest::initTestCase()
{
    quietStyleSheetWarnings();
    // no "empty.xml" fallback may sneak in from the working directory
    QVERIFY(QDir::setCurrent(source.path()));
    const QString dir = source.path() + "/good";
    QVERIFY(runSvsynth(dir, "good", {"--no-pictures", "--vehicle", "300", "700"}));
    // the marks' positions are all the calibration needs: flat pictures will do
    for (const char* suffix : {"_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg"}) {
        QVERIFY(!writePicture(dir, QString("good") + suffix, kCameraSize).isEmpty());
    }
    QVERIFY(ReadMarkPoints((dir + "/good_points.yml").toStdString(), &truePoints));
    QVERIFY(QFile::remove(dir + "/good_points.yml"));
    goodXml = contentOf(dir + "/good.xml");
    QVERIFY(goodXml.contains("300 700"));
}

void HostileCapturesTest::hostileOpen_data()
{
    // The hostile capture "hb" in a second folder: good pictures, the good
    // parameter file a.xml (vehicle 290 x 650) and one hostile file.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("viewList"); // the AVM page's camera list
    QTest::addColumn<int>("channel");          // slot to look at, -1 none
    QTest::addColumn<QSize>("slot");           // invalid = empty
    QTest::addColumn<int>("length");           // vehicle length afterwards
    QTest::addColumn<QString>("logLine");      // %1 = the capture folder
    QTest::addColumn<QString>("answer");       // to "Not saved yet, do it now?"
    QTest::addColumn<QString>("refused");      // the picture notice's line, "" for none

    const QStringList names = {"hb_l.jpg", "hb_r.jpg", "hb_f.jpg", "hb_b.jpg"};
    const QByteArray picture = jpegBytes(QSize(320, 180));
    QStringList badRight = names;
    badRight[1] = "Rigth-camera is bad";
    // a picture that cannot be read is as bad as an empty one
    QStringList badLeft = names;
    badLeft[0] = "Left-camera is bad";
    QStringList badFront = names;
    badFront[2] = "Front-camera is bad";
    QStringList badBack = names;
    badBack[3] = "Rear-camera is bad";

    // A picture that cannot be used is named in a notice; its slot stays empty.
    QTest::newRow("zero-byte picture")
        << "hb_r.jpg" << QByteArray() << badRight << int(SV_ENUM_CAMERA_RIGHT) << QSize()
        << kHostileFileLength << "image size:0:0"
        << "No" << "hb_r.jpg: not a picture that can be decoded";
    QTest::newRow("picture cut off inside its header")
        << "hb_l.jpg" << picture.left(100) << badLeft << int(SV_ENUM_CAMERA_LEFT) << QSize()
        << kHostileFileLength << "image size:0:0"
        << "No" << "hb_l.jpg: cut off: the file ends before the end of its picture";
    // the decoder would fill the missing rows with grey and call it decoded
    QTest::newRow("picture cut off inside its pixel data")
        << "hb_b.jpg" << picture.left(picture.size() / 2) << badBack << int(SV_ENUM_CAMERA_BACK)
        << QSize() << kHostileFileLength << "image size:0:0"
        << "No" << "hb_b.jpg: cut off: the file ends before the end of its picture";
    QTest::newRow("header claims 30000 x 30000 pixels")
        << "hb_f.jpg" << withClaimedSize(jpegBytes(QSize(16, 16)), 30000, 30000) << badFront
        << int(SV_ENUM_CAMERA_FRONT) << QSize() << kHostileFileLength << "image size:0:0"
        << "No" << "hb_f.jpg: 30000 x 30000 pixels, more than the 64 megapixels a picture may have";
    QTest::newRow("text file named like a picture")
        << "hb_f.jpg" << QByteArray("camera notes: front lens cleaned\n") << badFront
        << int(SV_ENUM_CAMERA_FRONT) << QSize() << kHostileFileLength << "image size:0:0"
        << "No" << "hb_f.jpg: not a picture that can be decoded";
    // the results are saved first, then the capture opens with the defaults
    QTest::newRow("parameter file OpenCV's parser crashes on")
        << "hb.xml" << QByteArray("<?xml version=") << names << -1 << QSize() << kDefaultLength
        << "InnerSV_s32ReadFromXml:Read %1/hb.xml failed"
        << "Yes" << "";
    QTest::newRow("NaN camera rotation")
        << "hb.xml" << withValue(goodXml, "Rotate", ".Nan") << names << -1 << QSize()
        << kDefaultLength << "Param is Out of Rang"
        << "No" << "";
    QTest::newRow("NaN layout angle")
        << "hb.xml" << withValue(goodXml, "OverlayAngle2", ".Nan") << names << -1 << QSize()
        << kDefaultLength << "Param is Out of Rang"
        << "No" << "";
    // a vehicle size that is not two plausible lengths refuses the file, as
    // other malformed nodes do; it is never taken as it reads
    QTest::newRow("three numbers as the vehicle size")
        << "hb.xml" << withValue(goodXml, "VehicleSize", "300 700 5") << names << -1 << QSize()
        << kDefaultLength << "VehicleSize is not two whole numbers"
        << "No" << "";
    QTest::newRow("NaN vehicle size")
        << "hb.xml" << withValue(goodXml, "VehicleSize", ".Nan .Nan") << names << -1 << QSize()
        << kDefaultLength << "VehicleSize is not two whole numbers"
        << "No" << "";
    QTest::newRow("vehicle size of one number")
        << "hb.xml" << withValue(goodXml, "VehicleSize", "300") << names << -1 << QSize()
        << kDefaultLength << "VehicleSize is not two whole numbers"
        << "No" << "";
}

void HostileCapturesTest::hostileOpen()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, viewList);
    QFETCH(int, channel);
    QFETCH(QSize, slot);
    QFETCH(int, length);
    QFETCH(QString, logLine);
    QFETCH(QString, answer);
    QFETCH(QString, refused);
    QVERIFY(!file.isEmpty() && (file == "hb_r.jpg" || !content.isEmpty()));

    Session s;
    QVERIFY(s.openGood(source.path() + "/good"));

    QTemporaryDir hostile;
    QByteArray fileXml = goodXml;
    fileXml.replace("300 700", "290 650");
    QVERIFY(!writeFile(hostile.path(), "a.xml", fileXml).isEmpty());
    for (const char* suffix : {"_f.jpg", "_b.jpg", "_l.jpg", "_r.jpg"}) {
        QVERIFY(!writePicture(hostile.path(), QString("hb") + suffix).isEmpty());
    }
    QVERIFY(!writeFile(hostile.path(), file, content).isEmpty());

    const int before = s.script.seen.size();
    s.script.then(answer);
    if (answer == "Yes") {
        s.script.then(s.saveRoot.path()).then("Close");
    }
    QStringList log;
    {
        StdoutCapture capture;
        clickOpen(s.window, s.script, "Metric", hostile.path());
        log = capture.lines();
    }

    // the unsaved results were asked about before anything was read
    QVERIFY(s.script.seen.size() > before);
    QCOMPARE(s.script.seen[before].kind, DialogRequest::UnsavedQuestion);
    if (answer == "Yes") {
        QCOMPARE(s.script.seen[before + 2].kind, DialogRequest::Notice);
        QCOMPARE(s.script.seen[before + 2].text, QString("\nSaved succeed!  \n"));
        const QStringList folders =
            QDir(s.saveRoot.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(folders.size(), 1);
        const QString saved =
            s.saveRoot.path() + "/" + folders[0] + "/caliresult" + folders[0].right(14) + ".xml";
        InnerSV_SvmParamClass readBack;
        QCOMPARE(readBack.InnerSV_s32ReadFromXml(saved.toUtf8().constData(), false), 0);
        QCOMPARE(readBack.CameraParam[SV_ENUM_CAMERA_LEFT].Rotate[0], s.result);
    }
    // besides a save's notice, the load says once what it could not use: the
    // refused parameter file by name, or pictures of another size than the file's
    // and a picture it could not use by name, with the reason
    int notices = 0;
    bool named = refused.isEmpty();
    for (int i = before; i < s.script.seen.size(); ++i) {
        notices += s.script.seen[i].kind == DialogRequest::Notice ? 1 : 0;
        named = named || (s.script.seen[i].kind == DialogRequest::Notice &&
                          s.script.seen[i].text.split("\n").contains(refused));
    }
    QCOMPARE(notices, (answer == "Yes" ? 2 : 1) + (refused.isEmpty() ? 0 : 1));
    QVERIFY2(named, qPrintable(refused + " not in a notice"));
    const QString said = s.script.seen.last().text;
    QVERIFY2(said.contains("hb.xml") || (said.contains("160 x 90") && said.contains("1920 x 1080")),
             qPrintable(said));
    QVERIFY(!s.window.noCapture);
    QVERIFY(!s.window.session.unsaved());
    QCOMPARE(s.window.findChild<QLineEdit*>("lineEdit_directory")->text(), hostile.path());
    QCOMPARE(itemsOf(s.combo("comboBox_view")), viewList);
    if (channel >= 0) {
        QCOMPARE(slotSize(s.window, channel), slot);
    }
    for (int other = 0; other < 4; ++other) {
        if (other != channel) {
            QCOMPARE(slotSize(s.window, other), QSize(160, 90));
        }
    }
    if (length != kAnyLength) {
        QCOMPARE(vehicleLength(s.window), length);
    }
    const QString expected = QString(logLine).replace("%1", hostile.path());
    bool logged = false;
    for (const QString& line : log) {
        logged = logged || line.startsWith(expected);
    }
    QVERIFY2(logged, qPrintable(expected + " not in:\n" + log.join("\n")));

    if (file.endsWith(".xml")) {
        // chosen again on the File page: the good file, then the hostile one
        QComboBox* configure = s.combo("comboBox_configure");
        QCOMPARE(itemsOf(configure), QStringList({"a.xml", "hb.xml"}));
        configure->setCurrentIndex(0);
        QCOMPARE(vehicleLength(s.window), kHostileFileLength);
        configure->setCurrentIndex(1);
        if (length != kAnyLength) {
            QCOMPARE(vehicleLength(s.window), length);
        }
        // each of the two loads says what it could not use, as the Open did
        QCOMPARE(s.script.seen.size(), before + (answer == "Yes" ? 8 : 6));
        QCOMPARE(s.script.seen.last().kind, DialogRequest::Notice);
    }
    QVERIFY(s.keepsWorking());
}

void HostileCapturesTest::unusablePictureLeavesNoPictureShown_data()
{
    QTest::addColumn<QByteArray>("content"); // of the second capture's left picture
    QTest::addColumn<QString>("refused");
    const QByteArray picture = jpegBytes(QSize(320, 180));
    QTest::newRow("undecodable") << QByteArray("not a picture\n")
                                 << "hb_l.jpg: not a picture that can be decoded";
    QTest::newRow("cut off") << picture.left(picture.size() / 2)
                             << "hb_l.jpg: cut off: the file ends before the end of its picture";
}

// The camera shown beside the stitched picture belongs to the capture open: a
// picture that cannot be used is named, and the last capture's stays not shown.
void HostileCapturesTest::unusablePictureLeavesNoPictureShown()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, refused);
    Session s;
    s.window.show();
    clickOpen(s.window, s.script, "Metric", source.path() + "/good");
    QVERIFY(!s.window.noCapture);
    QCOMPARE(s.combo("comboBox_view")->currentIndex(), int(SV_ENUM_CAMERA_LEFT));
    QLabel* shown = s.window.findChild<QLabel*>("label_singleView");
    QVERIFY(!shown->pixmap(Qt::ReturnByValue).isNull());

    QTemporaryDir second;
    for (const char* suffix : {"_f.jpg", "_b.jpg", "_r.jpg"}) {
        QVERIFY(!writePicture(second.path(), QString("hb") + suffix).isEmpty());
    }
    QVERIFY(!writeFile(second.path(), "hb_l.jpg", content).isEmpty());
    const int before = s.script.seen.size();
    clickOpen(s.window, s.script, "Metric", second.path());
    QCOMPARE(s.window.findChild<QLineEdit*>("lineEdit_directory")->text(), second.path());
    QCOMPARE(s.combo("comboBox_view")->currentIndex(), int(SV_ENUM_CAMERA_LEFT));
    QVERIFY(shown->pixmap(Qt::ReturnByValue).isNull());
    bool named = false;
    for (int i = before; i < s.script.seen.size(); ++i) {
        named = named || (s.script.seen[i].kind == DialogRequest::Notice &&
                          s.script.seen[i].text.split("\n").contains(refused));
    }
    QVERIFY2(named, qPrintable(refused));
}

void HostileCapturesTest::folderRemovedWhileOpen_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("picture selection changed") << "select";
    QTest::newRow("Calibrate") << "calibrate";
    QTest::newRow("Save") << "save";
    QTest::newRow("Open of the removed folder") << "open";
}

void HostileCapturesTest::folderRemovedWhileOpen()
{
    QFETCH(QString, action);
    Session s;
    // a second left picture, so that the selection can change
    QVERIFY(QFile::copy(source.path() + "/good/good_l.jpg", s.capture.filePath("a_l.jpg")));
    QVERIFY(s.openGood(source.path() + "/good"));
    QCOMPARE(s.combo("comboBox_leftView")->currentText(), QString("good_l.jpg"));
    // a point of every camera placed
    for (int channel = 0; channel < 4; ++channel) {
        s.window.setCameraPoint(channel, 0, 50.0, 60.0, false);
    }
    if (action == "calibrate") {
        // all points placed on the AVM page, then the folder goes
        s.setPage(1);
        for (int channel = 0; channel < 4; ++channel) {
            for (int n = 0; n < 8; ++n) {
                const cv::Point2f p = truePoints[channel][n];
                s.window.setCameraPoint(channel, n, p.x, p.y, false);
            }
        }
        s.window.findChild<QLineEdit*>("lineEdit_width")->setText("300");
        s.window.findChild<QLineEdit*>("lineEdit_length")->setText("700");
    }
    const QString folder = s.capture.path();
    QVERIFY(QDir(folder).removeRecursively());
    const int before = s.script.seen.size();

    if (action == "select") {
        StdoutCapture capture;
        s.combo("comboBox_leftView")->setCurrentIndex(0);
        // every picture is read again and none is there any more
        QCOMPARE(capture.lines().count("image size:0:0"), 4);
        for (int channel = 0; channel < 4; ++channel) {
            QCOMPARE(slotSize(s.window, channel), QSize());
        }
        QVERIFY(!s.window.pointPlaced(SV_ENUM_CAMERA_LEFT, 0));
        QCOMPARE(s.window.cameraPoint(SV_ENUM_CAMERA_RIGHT, 0).x(), 50.0);
        // the picture chosen is named as one that cannot be used
        QCOMPARE(s.script.seen.size(), before + 1);
        QCOMPARE(s.script.seen.last().kind, DialogRequest::Notice);
        QVERIFY2(s.script.seen.last().text.contains("a_l.jpg: cannot be read"),
                 qPrintable(s.script.seen.last().text));
        QCOMPARE(leftRotationX(s.window), s.result);
        QVERIFY(s.window.session.unsaved());
    } else if (action == "calibrate") {
        s.window.findChild<QPushButton*>("btn_calibrate")->click();
        QCOMPARE(s.script.seen.size(), before + 1);
        QCOMPARE(s.script.seen.last().title, QString("Calibration Result"));
        const QString text = s.script.seen.last().text;
        QVERIFY2(text.startsWith("Calibrating succeed!\nLeft   : Finished! RMS ") &&
                     text.contains("\nRight : Finished! RMS ") &&
                     text.contains("\nFront : Finished! RMS ") &&
                     text.contains("\nBack  : Finished! RMS "),
                 qPrintable(text));
        QCOMPARE(s.window.findChild<QTabWidget*>("tabWidget_adjust")->currentIndex(), 2);
        QVERIFY(s.window.session.unsaved());
        // the adjustment gave way to the calibration from the pictures in memory
        InnerSV_SvmParamClass truth;
        QCOMPARE(truth.InnerSV_s32ReadFromXml(
                     (source.path() + "/good/good.xml").toUtf8().constData(), false),
                 0);
        QVERIFY(std::fabs(leftRotationX(s.window) -
                          truth.CameraParam[SV_ENUM_CAMERA_LEFT].Rotate[0]) < 0.005);
    } else if (action == "save") {
        s.script.then(s.saveRoot.path());
        s.window.findChild<QPushButton*>("btn_save")->click();
        QCOMPARE(s.script.seen.size(), before + 2);
        const SeenDialog& notice = s.script.seen.last();
        QCOMPARE(notice.kind, DialogRequest::Notice);
        QCOMPARE(notice.title, QString("Warning"));
        QCOMPARE(notice.text, QString("Saving failed, nothing was saved. Could not write:\n"
                                      "the copy of good_f.jpg\nthe copy of good_b.jpg\n"
                                      "the copy of good_l.jpg\nthe copy of good_r.jpg"));
        QVERIFY(s.window.session.unsaved());
        // a result without its pictures is no result: nothing of it is kept
        QCOMPARE(QDir(s.saveRoot.path())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        // and closing still asks about the results
        s.script.then("Cancle");
        QVERIFY(!s.window.close());
        QCOMPARE(s.script.seen.last().kind, DialogRequest::UnsavedQuestion);
    } else if (action == "open") {
        s.script.then("No");
        clickOpen(s.window, s.script, "Metric", folder);
        QCOMPARE(s.script.seen[before].kind, DialogRequest::UnsavedQuestion);
        QCOMPARE(s.script.seen.last().kind, DialogRequest::Notice);
        QCOMPARE(s.script.seen.last().title, QString("Warning"));
        QCOMPARE(s.script.seen.last().text,
                 QString("This directory is incorrect!\nLack of pictures!"));
        // a refused Open changes nothing: the last import stays open and usable
        QVERIFY(!s.window.noCapture);
        QVERIFY(s.window.session.unsaved());
        QCOMPARE(s.window.findChild<QLineEdit*>("lineEdit_directory")->text(), folder);
        QCOMPARE(leftRotationX(s.window), s.result);
        QCOMPARE(vehicleLength(s.window), kGoodLength);
        for (int channel = 0; channel < 4; ++channel) {
            QCOMPARE(slotSize(s.window, channel), kCameraSize);
        }
        QVERIFY(s.window.checkImported("No file imported!"));
        return;
    }
    QVERIFY(s.keepsWorking());
}

QTEST_MAIN(HostileCapturesTest)
#include "test_hostile_captures.moc"
