// test_window_adjust.cpp - the Adjust page writing the parameter object, the
// vehicle size fields, the auxiliary grid, and the size the result pictures
// are shown at.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBox>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "handleCalib.h"
#include "support_capture.h"
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

namespace {

// Returns a snapshot of one camera's parameters straight from the library context, so the tests
// check what was stored and not only what the fields show. The channel is a by-value copy because
// the library call wants its address.
SV_CAMERA_PARAM_S cameraParam(const handleCalib& window, int channel)
{
    SV_CAMERA_PARAM_S param;
    // Clearing the struct gives every byte a defined value before the call fills it. Some tests
    // compare two snapshots with memcmp, where leftover stack bytes would show up as a difference.
    memset(&param, 0, sizeof(param));
    SV_GetCameraParam(window.session.libraryContext(), &channel, &param);
    return param;
}

// an imported capture on the Adjust page, left camera selected
struct AdjustFixture {
    QTemporaryDir tmp;
    handleCalib window;
    // Declared after the window because it is built from a reference to it. Members are destroyed
    // in reverse order, so the script goes first and the temporary folder last, once the window
    // that opened it is gone.
    DialogScript script{window};

    // The capture has to be on disk before clickOpen imports it. The unit defaults to metric, and
    // the vehicle size test passes its own.
    explicit AdjustFixture(const QString& unit = "Metric")
    {
        writeCapture(tmp.path(), "adj", QSize(320, 180));
        window.show();
        clickOpen(window, script, unit, tmp.path());
        // Tab 2 is the Adjust page. The grid key is ignored on tab 0, so the grid tests depend on
        // this choice as well.
        window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(2);
    }
    QPushButton* button(const char* name) { return window.findChild<QPushButton*>(name); }
    QLineEdit* edit(const char* name) { return window.findChild<QLineEdit*>(name); }
    // Brings one group of buttons to the front before they are clicked: 0 for rotation, 1 for
    // translation, 2 for the camera matrix.
    void showPage(int page)
    {
        window.findChild<QToolBox*>("toolBox_adjust")->setCurrentIndex(page);
    }
};

} // namespace

// Qt Test runs the private slots in order of declaration, with initTestCase first, and fills each
// table from the slot of the same name ending in _data. Every test builds its own window, so none
// relies on what an earlier one left behind.
class WindowAdjustTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietStyleSheetWarnings(); }
    void plusWritesTheParameterObject();
    void minusThenPlusKeepsTheValueAndZeroesDistortion();
    void defaultRestoresThisCapturesValue();
    void adjustCameraChangeShowsItsValues();
    void nothingImportedChangesNothing();
    void vehicleSizeReturnKeys_data();
    void vehicleSizeReturnKeys();
    void gridToggle();
    void gridIsToScale_data();
    void gridIsToScale();
    void displaySizeArithmetic_data();
    void displaySizeArithmetic();
};

// Puts a known rotation and a non-zero distortion into the library, then presses plus once. The
// press must move the one value, rewrite the matrix as a plain pinhole one, clear the distortion
// and leave the other cameras alone.
void WindowAdjustTest::plusWritesTheParameterObject()
{
    AdjustFixture f;
    QVERIFY(!f.window.noCapture);
    int left = SV_ENUM_CAMERA_LEFT;
    SV_CAMERA_PARAM_S param = cameraParam(f.window, left);
    param.Rotate[0] = 2.45462;
    param.Distortion[0] = 0.1;
    param.Distortion[3] = -0.02;
    QCOMPARE(SV_SetCameraParam(f.window.session.libraryContext(), &left, &param), 0);
    // The library was changed behind the page's back, so the fields have to be reloaded before the
    // button is pressed.
    f.window.showAdjustValues(left);
    QCOMPARE(f.edit("lineEdit_r_x")->text(), QString("2.45462"));
    const SV_CAMERA_PARAM_S rightBefore = cameraParam(f.window, SV_ENUM_CAMERA_RIGHT);
    // Neither the direct library write nor the reload counts as a user's edit. This makes the
    // later check on unsaved() prove that the button press set it.
    QVERIFY(!f.window.session.unsaved());

    f.showPage(0);
    QTest::mouseClick(f.button("btn_r_x_add"), Qt::LeftButton);
    // One press on a rotation is a step of 0.01: 2.45462 becomes 2.46462.
    QCOMPARE(f.edit("lineEdit_r_x")->text(), QString("2.46462"));
    const SV_CAMERA_PARAM_S after = cameraParam(f.window, left);
    QCOMPARE(after.Rotate[0], 2.46462);
    for (double d : after.Distortion) {
        // QCOMPARE on doubles allows a relative error only, so against 0.0 it passes for an exact
        // zero and nothing else.
        QCOMPARE(d, 0.0);
    }
    // K is a 3 by 3 matrix stored row by row. These entries are the ones a pinhole matrix fixes:
    // zero off the diagonal, apart from the image centre in 2 and 5, and one in the last place.
    QCOMPARE(after.K[1], 0.0);
    QCOMPARE(after.K[3], 0.0);
    QCOMPARE(after.K[6], 0.0);
    QCOMPARE(after.K[7], 0.0);
    QCOMPARE(after.K[8], 1.0);
    QCOMPARE(after.ImageSize[0], param.ImageSize[0]);
    QVERIFY(f.window.session.unsaved());
    // other cameras are untouched
    const SV_CAMERA_PARAM_S rightAfter = cameraParam(f.window, SV_ENUM_CAMERA_RIGHT);
    QVERIFY(memcmp(&rightBefore, &rightAfter, sizeof(rightBefore)) == 0);
    // the buttons are usable again after the regeneration
    QVERIFY(f.button("btn_r_x_add")->isEnabled());
    QVERIFY(f.edit("lineEdit_grids")->isEnabled());
}

// Stepping down and up again must bring the number back, yet the distortion stays cleared: going
// through the buttons is not a complete undo.
void WindowAdjustTest::minusThenPlusKeepsTheValueAndZeroesDistortion()
{
    AdjustFixture f;
    int front = SV_ENUM_CAMERA_FRONT;
    // The entries of this list are in channel order, so the channel number serves as the index.
    f.window.findChild<QComboBox*>("comboBox_adjustView")->setCurrentIndex(front);
    SV_CAMERA_PARAM_S param = cameraParam(f.window, front);
    param.K[0] = 504.959;
    param.Distortion[1] = 0.05;
    QCOMPARE(SV_SetCameraParam(f.window.session.libraryContext(), &front, &param), 0);
    f.window.showAdjustValues(front);
    const SV_CAMERA_PARAM_S untouchedLeft = cameraParam(f.window, SV_ENUM_CAMERA_LEFT);
    f.showPage(2);
    // The step for a focal length is 1, not the 0.01 of a rotation: 504.959 goes to 503.959 and
    // back.
    QTest::mouseClick(f.button("btn_c_fx_sub"), Qt::LeftButton);
    QCOMPARE(f.edit("lineEdit_c_fx")->text(), QString("503.959"));
    QTest::mouseClick(f.button("btn_c_fx_add"), Qt::LeftButton);
    QCOMPARE(f.edit("lineEdit_c_fx")->text(), QString("504.959"));
    const SV_CAMERA_PARAM_S after = cameraParam(f.window, front);
    QCOMPARE(after.K[0], 504.959);
    QCOMPARE(after.Distortion[1], 0.0);
    const SV_CAMERA_PARAM_S leftAfter = cameraParam(f.window, SV_ENUM_CAMERA_LEFT);
    QVERIFY(memcmp(&untouchedLeft, &leftAfter, sizeof(untouchedLeft)) == 0);
}

void WindowAdjustTest::defaultRestoresThisCapturesValue()
{
    AdjustFixture f; // no parameter file: the built-in cameras
    f.showPage(1);
    QTest::mouseClick(f.button("btn_t_y_add"), Qt::LeftButton);
    // 0.954113 plus a translation step of 0.01.
    QCOMPARE(f.edit("lineEdit_t_y")->text(), QString("0.964113"));
    QTest::mouseClick(f.button("btn_translate_y_default"), Qt::LeftButton);
    // the built-in left camera's translation y is 0.9541133710440556
    QCOMPARE(f.edit("lineEdit_t_y")->text(), QString("0.954113"));
    // Default stores the value as the field shows it, to six significant digits. The full
    // 0.9541133710440556 differs by about 4e-7, far more than QCOMPARE's relative tolerance of
    // about 1e-12, and would fail here.
    QCOMPARE(cameraParam(f.window, SV_ENUM_CAMERA_LEFT).Translate[1], 0.954113);
    QVERIFY(f.window.session.unsaved());

    // another capture with a file of its own: Default gives that file's value
    QTemporaryDir other;
    // The generator supplies only the parameter file here. The pictures come from writeCapture,
    // which uses the same name, so both belong to one capture.
    QVERIFY(runSvsynth(other.path(), "moved", {"--no-pictures", "--misalign", "2"}));
    writeCapture(other.path(), "moved", QSize(320, 180));
    cv::FileStorage fs((other.path() + "/moved.xml").toStdString(), cv::FileStorage::READ);
    cv::Mat rotate;
    // CameraParam1 is the right camera, the one selected further down. The count is checked before
    // at() reads an element, since a missing node would leave the matrix empty.
    fs["CameraParam1"]["Rotate"] >> rotate;
    QCOMPARE(int(rotate.total()), 3);
    const double fileValue = rotate.at<double>(0);
    // The answer is queued before the import starts, because the session is unsaved at this point
    // and the question comes up while clickOpen is running.
    f.script.then("No"); // drop the adjusted values
    clickOpen(f.window, f.script, "Metric", other.path());
    QCOMPARE(f.window.session.scan().pictures[SV_ENUM_CAMERA_LEFT].size(), 1);
    f.window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(2);
    f.window.findChild<QComboBox*>("comboBox_adjustView")->setCurrentIndex(SV_ENUM_CAMERA_RIGHT);
    f.showPage(0);
    QTest::mouseClick(f.button("btn_r_x_sub"), Qt::LeftButton);
    QTest::mouseClick(f.button("btn_rotate_x_default"), Qt::LeftButton);
    // The file holds more digits than the field shows, so the expected text is formatted the same
    // way, with six significant digits.
    QCOMPARE(f.edit("lineEdit_r_x")->text(), QString::number(fileValue, 'g', 6));
}

void WindowAdjustTest::adjustCameraChangeShowsItsValues()
{
    AdjustFixture f;
    for (int ch = 0; ch < 4; ++ch) {
        f.window.findChild<QComboBox*>("comboBox_adjustView")->setCurrentIndex(ch);
        const SV_CAMERA_PARAM_S param = cameraParam(f.window, ch);
        // One translation and one matrix entry stand for the page; K[5] is the vertical image
        // centre.
        QCOMPARE(f.edit("lineEdit_t_z")->text(), QString::number(param.Translate[2], 'g', 6));
        QCOMPARE(f.edit("lineEdit_c_v")->text(), QString::number(param.K[5], 'g', 6));
    }
    // showing values writes nothing
    QVERIFY(!f.window.session.unsaved());
}

// Works on a bare window instead of the fixture, which would import a capture. With the parameter
// object released, the buttons and the size field must neither fill a field, mark the session
// unsaved nor create a new object.
void WindowAdjustTest::nothingImportedChangesNothing()
{
    handleCalib window;
    window.show();
    SV_ReleaseSvmParam(window.session.libraryContext());
    window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(2);
    QTest::mouseClick(window.findChild<QPushButton*>("btn_rotate_x_default"), Qt::LeftButton);
    QTest::mouseClick(window.findChild<QPushButton*>("btn_r_x_add"), Qt::LeftButton);
    QVERIFY(window.adjustValueEdits[0]->text().isEmpty());
    window.findChild<QLineEdit*>("lineEdit_innerW")->setText("500");
    QTest::keyClick(window.findChild<QLineEdit*>("lineEdit_innerW"), Qt::Key_Return);
    QVERIFY(!window.session.unsaved());
    QVERIFY(SV_GetSvmParamObject(window.session.libraryContext()) == nullptr);
}

// The rows show which field drives which side: lineEdit_innerW sets the length and lineEdit_innerH
// the width. The side that is not typed keeps its starting value, 280 wide or 660 long.
void WindowAdjustTest::vehicleSizeReturnKeys_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("length");
    // 259.84 inches are 659.99 cm, and 660 is expected, so an inch value must not be cut to 659.
    QTest::newRow("imperial length") << "Imperial"
                                     << "lineEdit_innerW"
                                     << "259.84" << 280 << 660;
    QTest::newRow("imperial width") << "Imperial"
                                    << "lineEdit_innerH"
                                    << "100" << 254 << 660;
    QTest::newRow("metric unchanged") << "Metric"
                                      << "lineEdit_innerW"
                                      << "660.00" << 280 << 660;
    // A metric value loses its fraction: 701.9 is stored as 701, not 702.
    QTest::newRow("metric truncates") << "Metric"
                                      << "lineEdit_innerW"
                                      << "701.9" << 280 << 701;
    QTest::newRow("metric width") << "Metric"
                                  << "lineEdit_innerH"
                                  << "190.5" << 190 << 660;
}

void WindowAdjustTest::vehicleSizeReturnKeys()
{
    QFETCH(QString, unit);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(int, width);
    QFETCH(int, length);
    AdjustFixture f(unit);
    QLineEdit* edit = f.window.findChild<QLineEdit*>(field);
    edit->setText(typed);
    QTest::keyClick(edit, Qt::Key_Return);
    // The library gives the width first, then the length.
    int size[2] = {0, 0};
    QCOMPARE(SV_GetVehicleSize(f.window.session.libraryContext(), size), 0);
    QCOMPARE(size[0], width);
    QCOMPARE(size[1], length);
    // one vehicle size: the File page's fields (which Calibrate reads) follow
    QVERIFY(!f.window.session.unsaved());
    f.window.showAdjustValues(0);
    // The fields keep what was typed, to two decimals, even where the library holds a whole
    // number: 701.9 reads 701.90 while 701 is stored.
    const QString shown = QString::number(typed.toDouble(), 'f', 2);
    QCOMPARE(edit->text(), shown);
    QCOMPARE(f.edit(field == "lineEdit_innerW" ? "lineEdit_length" : "lineEdit_width")->text(),
             shown);
}

void WindowAdjustTest::gridToggle()
{
    AdjustFixture f;
    auto* tabs = f.window.findChild<QTabWidget*>("tabWidget_adjust");
    // Copying a cv::Mat header shares its pixels, so clone() is needed to keep this state while
    // the library redraws its picture. Without it the comparisons below could look at the same
    // memory twice.
    const cv::Mat plain = SV_GetResultViewImage(f.window.session.libraryContext())->clone();
    f.window.toggleGrid(Qt::Key_Space);
    QVERIFY(f.window.gridOverlay);
    const cv::Mat withGrid = SV_GetResultViewImage(f.window.session.libraryContext())->clone();
    QVERIFY(cv::norm(plain, withGrid, cv::NORM_INF) > 0);
    f.window.toggleGrid(Qt::Key_Space);
    QVERIFY(!f.window.gridOverlay);
    // The largest difference over all pixels must be exactly zero: switching the grid off restores
    // the picture without a trace.
    QCOMPARE(
        cv::norm(plain, *SV_GetResultViewImage(f.window.session.libraryContext()), cv::NORM_INF),
        0.0);
    // other keys and other pages leave it alone
    f.window.toggleGrid(Qt::Key_A);
    QVERIFY(!f.window.gridOverlay);
    tabs->setCurrentIndex(0);
    f.window.toggleGrid(Qt::Key_Space);
    QVERIFY(!f.window.gridOverlay);
}

namespace {

// The run of rows (or columns) around the middle of the picture's middle
// column (or row) whose pixels are black: the vehicle's rectangle.
int blackRunThroughCentre(const cv::Mat& picture, bool across)
{
    const int length = across ? picture.cols : picture.rows;
    auto black = [&](int i) {
        const cv::Vec3b p = across ? picture.at<cv::Vec3b>(picture.rows / 2, i)
                                   : picture.at<cv::Vec3b>(i, picture.cols / 2);
        return p[0] + p[1] + p[2] == 0;
    };
    int from = length / 2, to = length / 2;
    while (from > 0 && black(from - 1)) {
        --from;
    }
    while (to < length - 1 && black(to + 1)) {
        ++to;
    }
    // The loops look only at neighbours, so the middle pixel is tested here. If it is not black
    // there is no rectangle and the length is 0.
    return black(length / 2) ? to - from + 1 : 0;
}

// Columns (across) or rows that the grid changed along most of their length.
QList<int> gridLines(const cv::Mat& plain, const cv::Mat& grid, bool across)
{
    cv::Mat changed;
    cv::absdiff(plain, grid, changed);
    cv::cvtColor(changed, changed, cv::COLOR_BGR2GRAY);
    // Small differences up to 40 grey levels are dropped; the rest becomes a mask of 0 and 255.
    changed = changed > 40;
    QList<int> lines;
    const int count = across ? changed.cols : changed.rows;
    for (int i = 0; i < count; ++i) {
        const cv::Mat line = across ? changed.col(i) : changed.row(i);
        // Lines of the other direction cross this one at a few pixels only and stay far below the
        // limit. In a column of 1000 pixels, more than 600 must have changed.
        if (cv::countNonZero(line) > 0.6 * line.total()) {
            lines << i;
        }
    }
    return lines;
}

} // namespace

void WindowAdjustTest::gridIsToScale_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("grid"); // as typed, in the unit
    QTest::addColumn<double>("gridCm");
    QTest::newRow("20 cm") << "Metric" << "20" << 20.0;
    QTest::newRow("50 cm") << "Metric" << "50" << 50.0;
    // 11.811 inches are 30.0 cm, so this row also checks that the typed size is converted.
    QTest::newRow("12 in (30 cm)") << "Imperial" << "11.811" << 30.0;
}

// The grid's cells are its size on the ground both across and along: the
// vehicle's black rectangle in the stitched picture gives the pixels per
// centimetre in each direction, which differ.
void WindowAdjustTest::gridIsToScale()
{
    QFETCH(QString, unit);
    QFETCH(QString, grid);
    QFETCH(double, gridCm);
    QTemporaryDir tmp;
    QVERIFY(runSvsynth(tmp.path(), "gs", {"--vehicle", "220", "480", "--size", "960", "640"}));
    handleCalib window;
    window.show();
    DialogScript script(window);
    clickOpen(window, script, unit, tmp.path());
    window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(2);
    QLineEdit* gridField = window.findChild<QLineEdit*>("lineEdit_grids");
    gridField->setText(grid);
    const cv::Mat plain = SV_GetResultViewImage(window.session.libraryContext())->clone();
    QTest::keyClick(gridField, Qt::Key_Space);
    QVERIFY(window.gridOverlay);
    const cv::Mat withGrid = SV_GetResultViewImage(window.session.libraryContext())->clone();

    // The rectangle's known size in centimetres turns its pixel count into a scale. If 220 cm
    // cover 110 pixels, the scale is 0.5 and a 20 cm grid must have a line every 10 pixels.
    const double pixelsPerCmAcross = blackRunThroughCentre(plain, true) / 220.0;
    const double pixelsPerCmAlong = blackRunThroughCentre(plain, false) / 480.0;
    // Also catches a rectangle that was not found, whose run of 0 would make every expected
    // spacing zero. The limit asks for more than 66 pixels across and 144 along.
    QVERIFY(pixelsPerCmAcross > 0.3 && pixelsPerCmAlong > 0.3);
    const struct {
        bool across;
        double spacing;
        int centre;
    } directions[2] = {{true, gridCm * pixelsPerCmAcross, plain.cols / 2},
                       {false, gridCm * pixelsPerCmAlong, plain.rows / 2}};
    for (const auto& direction : directions) {
        const QList<int> lines = gridLines(plain, withGrid, direction.across);
        // With fewer than two lines the spacing loop would have nothing to compare and pass.
        QVERIFY2(lines.size() > 4, qPrintable(QString::number(lines.size())));
        for (int i = 1; i < lines.size(); ++i) {
            // Lines sit on whole pixels, so a spacing of 12.6 shows up as gaps of 12 and 13; the
            // tolerance leaves room for that and for the error in the measured scale.
            QVERIFY2(std::abs(lines[i] - lines[i - 1] - direction.spacing) <= 1.5,
                     qPrintable(QString("lines at %1 and %2, %3 pixels expected")
                                    .arg(lines[i - 1])
                                    .arg(lines[i])
                                    .arg(direction.spacing)));
        }
        // one line runs through the vehicle's centre
        bool centred = false;
        for (int line : lines) {
            // An even number of pixels has no middle one, so a line next to the centre counts too.
            centred = centred || std::abs(line - direction.centre) <= 1;
        }
        QVERIFY(centred);
    }
}

// The expected sizes fit whole steps of 16 by 27 within the two labels' joint width and their
// height. 300 + 200 gives 31 steps, 496 by 837; half of that width gives 15, 240 by 405; in the
// last row the height of 270 allows only 10, 160 by 270.
void WindowAdjustTest::displaySizeArithmetic_data()
{
    QTest::addColumn<int>("resultW");
    QTest::addColumn<int>("singleW");
    QTest::addColumn<int>("resultH");
    QTest::addColumn<bool>("half");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("whole width") << 300 << 200 << 900 << false << QSize(496, 837);
    QTest::newRow("half width") << 300 << 200 << 900 << true << QSize(240, 405);
    QTest::newRow("height decides") << 1200 << 400 << 270 << false << QSize(160, 270);
}

void WindowAdjustTest::displaySizeArithmetic()
{
    QFETCH(int, resultW);
    QFETCH(int, singleW);
    QFETCH(int, resultH);
    QFETCH(bool, half);
    QFETCH(QSize, expected);
    handleCalib window; // not shown: the layout does not move the labels
    // the worked example is narrower than the form lets the views become
    for (const char* name : {"label_resultView", "label_singleView"}) {
        window.findChild<QLabel*>(name)->setMinimumSize(0, 0);
    }
    window.findChild<QLabel*>("label_resultView")->resize(resultW, resultH);
    window.findChild<QLabel*>("label_singleView")->resize(singleW, resultH);
    // OpenCV keeps the channels as blue, green, red, so this is a blue picture, and the band on
    // top is red. If the channels were not swapped on the way to the pixmap, the two colours would
    // trade places.
    cv::Mat picture(SV_VIEW_HEIGHT, SV_VIEW_WIDTH, CV_8UC3, cv::Scalar(255, 0, 0));
    picture(cv::Rect(0, 0, SV_VIEW_WIDTH, 10)).setTo(cv::Scalar(0, 0, 255));
    const QPixmap pixmap = window.toDisplayPixmap(&picture, half);
    QCOMPARE(pixmap.size(), expected);
    // blue-green-red turned into the right colours, top row red
    const QImage image = pixmap.toImage();
    QCOMPARE(QColor(image.pixel(expected.width() / 2, expected.height() / 2)), QColor(0, 0, 255));
    QCOMPARE(QColor(image.pixel(0, 0)), QColor(255, 0, 0));
}

// Supplies main() with an application object, which the widgets need. The moc include has to
// follow because the Q_OBJECT class is declared in a source file, not a header.
QTEST_MAIN(WindowAdjustTest)
#include "test_window_adjust.moc"
