// handleCalib.h - the calibration tool's main window.
//
// handleCalib owns the form (forms/handleCalib.ui), every piece of window
// state the views, the point placement and the workflow share, and the slot
// table through which the form's widgets reach the workflow. Workflow
// operations are split by area into app/*.cpp files, all methods of this class.
#ifndef HANDLECALIB_H
#define HANDLECALIB_H

#include <QMutex>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

// point placement, calibrate, save: the seams below use these
#include <QDateTime>
#include <QRect>
#include <QVector>

#include "capture_session.h"
#include "sv_api.h"

class QDialog;
class QLabel;
class QLineEdit;
class calibrationExampleDialog;

namespace cv {
class Mat;
}

namespace Ui {
class handleCalib;
}

// ---------------------------------------------------------------------------
// Dialog seam
// ---------------------------------------------------------------------------
// Every modal dialog the window opens goes through handleCalib::runDialog. The
// product leaves dialogAnswerer empty and the real dialog is shown (exec of the
// prepared box, or QFileDialog for a directory). Tests set dialogAnswerer and
// answer without a person; the prepared box is still built in full, so the
// answerer can inspect it (title, icon, style sheet, button roles) before it
// picks an answer.
struct DialogRequest {
    enum Kind {
        Notice,          // showNotice: the workflow's notice / report box
        ImportGuard,     // checkImported: "No file imported!"-style warning
        UnitQuestion,    // selectUnit: "Metric" / "Imperial"
        UnsavedQuestion, // askSaveFirst: "Yes" / "No" / "Cancle"
        Directory,       // QFileDialog::getExistingDirectory (Open, Save)
        OpenFile,        // QFileDialog::getOpenFileName; text: start path, buttons[0]: filter
        SaveFile,        // QFileDialog::getSaveFileName; text: suggested path, buttons[0]: filter
        LensQuestion,    // chooseLens: a folder of four lenses or one camera's file
        Other
    };
    Kind kind;
    QString title;
    QString text;
    QStringList buttons; // button texts, in the order they were added
    QDialog* dialog;     // the prepared QMessageBox / dialog; null for Directory
    QString detail;      // a message box's detailed text ("Show Details...")
};

// Answer for a request: the text of the clicked button (message boxes), the
// chosen directory ("" = cancelled), or "" for dialogs without a result.
using DialogAnswerer = std::function<QString(const DialogRequest&)>;

class QPainter;

class handleCalib : public QWidget {
    Q_OBJECT

public:
    explicit handleCalib(QWidget* parent = nullptr);
    ~handleCalib() override;

    // ----- window state (declaration order is deliberate; see constructor) -----
    // What the job is (files, unit, sizes, points, results, defaults, the
    // unsaved flag) is the session's (capture_session.h); the window keeps
    // only what it shows and how.
    Ui::handleCalib* ui;
    QLineEdit* adjustValueEdits[10]; // value fields in button-id order
    QLineEdit* pointEdits[8];        // lineEdit_point1 .. lineEdit_point8
    QPixmap surroundPixmap;     // stitched picture shown in the result view
    QPixmap secondResultPixmap; // picture of the second view outside the AVM page
    QPixmap zoomPixmap;         // enlarged cut-out while zoomed
    bool noCapture;             // nothing imported, or an import is running
    bool suppressViewChange;    // ignore comboBox_view changes while refilling it
    bool resultViewDirty;       // redraw the result view at the next paint
    bool pointJustSet;          // a point was placed since the last paint
    bool gridOverlay;           // adjust page draws the auxiliary grid
    bool selecting;             // Ctrl-drag selection in progress
    bool zoomed;                // result view shows the enlarged cut-out
    QMutex tableMutex;          // brackets each surround-view regeneration
    QPoint selPixA;             // selection corners, result-view picture coordinates
    QPoint selPixB;
    QPoint selWinA; // the same corners, window coordinates
    QPoint selWinB;
    // The enlargement shows at most kZoomMaxScale shown pixels per camera
    // pixel, as large as the result view allows above a hint line.
    static constexpr double kZoomMaxScale = 8.0;
    static constexpr int kZoomHintHeight = 30;
    double zoomFactor;           // shown pixels per camera pixel in the enlargement
    QPointF zoomOrigin;          // camera-pixel edge coordinates of the cut-out's top-left
    QSize zoomPictureSize;       // the cut-out's part of zoomPixmap (a hint line follows it)
    int inZoom[8];               // 1: point n of the current channel lies in the cut-out
    bool zoomArmed;              // a Ctrl-press started or completed a zoom
    bool showingFields = false;  // the window writes its own fields: not the user's input
    calibrationExampleDialog* sampleDialog; // the sample layout, a panel inside the window
    bool sampleLayoutWanted = false;        // shown whenever the AVM page is

    // Null: real dialogs. Set by tests (see DialogRequest above).
    DialogAnswerer dialogAnswerer;
    QString runDialog(const DialogRequest& request);
    // The directory dialog of Open and Save; empty when cancelled.
    QString askForDirectory(const QString& caption);
    // The file dialogs of the points files; empty when cancelled.
    QString askForFile(DialogRequest::Kind kind, const QString& caption, const QString& path,
                       const QString& filter);

    // ----- shell (handleCalib.cpp) -----
    void resetCaptureState();
    // The window keeps its 1500 x 810 where the screen allows, else it takes
    // the screen's free area; it fits a 1366 x 768 screen. Done at the first show.
    static constexpr QSize kMinimumSize{1180, 620};
    void fitToScreen(const QRect& available);
    bool fittedToScreen = false;
    // The help lines shrink from 15 point until each fits the result area's width.
    static constexpr int kHelpPoints = 15;
    static constexpr int kHelpMinPoints = 9;
    int helpPoints = kHelpPoints;
    void fitHelpText();
    // Sets a field's text without the change counting as the user's input.
    void showFieldText(QLineEdit* field, const QString& text);

    // ----- workflow helpers (helpers.cpp) -----
    // The detail, when given, is behind the box's "Show Details..." button.
    void showNotice(const QString& text, const QString& title, const QString& detail = QString());
    bool checkImported(const QString& message);
    bool askSaveFirst();
    void setWorkWidgetsEnabled(bool enable, bool fileTab);

    // ----- adjust page and result views (adjust.cpp) -----
    void showAdjustValues(int channel);
    void applyAdjustValues();
    void applyAndRefresh();
    void updateSurroundView(bool grid);
    QPixmap toDisplayPixmap(const cv::Mat* image, bool halfWidth);
    void showSurroundPicture(bool halfWidth);
    void showSecondResultPicture();
    void refreshViews(bool grid);
    void toggleGrid(int key);
    // Vehicle size field of the Adjust page: index 0 width, 1 length.
    void applyVehicleSizeText(const QString& text, int index);
    // The grid field's size in whole centimetres, as the library draws it.
    int gridSizeCm();
    void stepAdjustValue(int id, int direction); // shared body of +, - and Default

    // ----- calibration view list and point fields (viewlist.cpp) -----
    void checkCameras();
    void refreshPointFields();
    void refreshPointFieldsOf(int channel);

    // ----- sample layout panel (dialogs.cpp) -----
    // On the AVM page Space shows or hides the panel and Escape hides it
    // (outside an enlargement);
    // true when the key was the panel's. It shows by itself on the first
    // entry to the page after an Open, and stays as the user left it.
    bool showSampleLayout(int key);
    void setSampleLayoutShown(bool shown);
    // Draws it for the selected camera and point and the session's sizes.
    void placeSampleLayout();

    // ----- camera image views (views.cpp) -----
    void showChannelInResultView();
    void showChannelInSecondView(int channel);
    void refreshPage(int page);
    QPoint globalToPicture(const QPoint& globalPos) const;
    static bool isInsidePicture(const QLabel* label, const QPoint& labelPos);
    // Where camera pixels are on the result view's picture (whole camera
    // picture or the enlargement). Camera pixels have their centres on whole
    // numbers; a shown pixel i covers [i, i + 1), so a click on shown pixel
    // (i, j) is the camera point (origin + (i + 0.5) / scale) - 0.5 per axis.
    struct ViewMapping {
        double originX = 0.0, originY = 0.0; // camera edge coordinates at shown (0, 0)
        double scaleX = 1.0, scaleY = 1.0;   // shown pixels per camera pixel
        bool valid = false;
    };
    ViewMapping resultViewMapping() const;
    static QPointF shownToCamera(const ViewMapping& m, const QPointF& shownPixel);
    static QPointF cameraToShown(const ViewMapping& m, const QPointF& cameraPoint);

    // ----- ground features (features.cpp) -----
    // "Features…": a features file read by the session for Calibrate and Detect.
    void chooseFeatures();
    // The features the last calibration found in the channel's picture.
    void drawFoundFeatures(QPainter* painter, const ViewMapping& mapping, int channel);

    // ----- placed points, camera pixels, held by the session (views.cpp) -----
    bool pointPlaced(int channel, int point) const;
    bool pointSnapped(int channel, int point) const;
    QPointF cameraPoint(int channel, int point) const; // (0, 0) when not placed
    void setCameraPoint(int channel, int point, double x, double y, bool snapped);
    void clearCameraPoints(int channel);
    void clearAllCameraPoints();
    // Tooltip of a point field: the exact coordinates, and whether snapping moved it.
    QString pointToolTip(int channel, int point) const;

    // ----- capture directory import (import.cpp) -----
    // The capture this window shows: files, sizes, points, results, unsaved flag.
    CaptureSession session;
    // The unit question alone: 0 metric, 1 imperial, -1 closed without an answer.
    int askUnit();
    // Shows the session's unit and sizes in the size fields and labels.
    void showSessionSizes();
    // Notices for a refused parameter file and pictures of another size.
    void reportLoadProblems();
    void updateUnitLabels();
    // The File page's selectors from the session's scan and choices.
    void fillSelectionCombos();
    void reloadAndRefresh();
    void pictureSelectionChanged(const QString& text, int channel);
    // A size field of the AVM page changed: the session takes it.
    void sizeFieldEdited();
    // A camera's check box on the File page: whether the camera takes part.
    void cameraChecked(int channel, bool checked);

    // ----- point placement, calibrate, save -----
    // point placement and zoom (interaction.cpp)
    // Places the selected point of the selected channel at camera pixel (x, y)
    // and selects that camera's next point not yet placed.
    void placePoint(double x, double y);
    // Keys of the AVM and Adjust pages reach keyPressEvent wherever the focus
    // is inside the window, and never press or open the focused widget.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Connections of the point placement's own widgets (selection highlight,
    // snapping, Detect, method, lens and points files), made by the constructor.
    void setUpPointPlacement();
    static bool isWindowKey(int key);
    bool zoomInto(const QRect& region);
    void leaveZoom();
    int secondViewChannel = -1; // channel the next second-view click shows; -1: not yet

    // calibrate (calibrate.cpp)
    bool checkPoints();

    // points files of the File page (points_files.cpp)
    void loadPointsFromFile();
    void savePointsToFile();

    // save (save.cpp)
    static bool isValidSaveDirectory(const QString& path, const QString& pattern);
    static const char* const kSaveDirectoryPattern; // what the chosen directory may hold
    // What could not be written (empty = all); *folder: the result folder made.
    QStringList saveAll(QString directory, QString* folder = nullptr);
    // Null: the local time. Tests set it to fix the folder's time stamp.
    std::function<QDateTime()> saveClock;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

public:
    // ----- end of point placement, calibrate, save -----

    // ----- lenses and the solve method (lens.cpp) -----
    // "Lens…": a folder of four lenses, or one camera's lens file, read by the
    // session; its notices are shown.
    void chooseLens();
    // The method boxes of the AVM and Adjust pages show their camera's method,
    // enabled only when that camera's lens is known.
    void showMethods();
    // The user picked a method in one of the boxes for the camera that box shows.
    void methodChosen(int channel, int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_btn_open_clicked();
    void on_btn_save_clicked();
    void on_btn_loadPoints_clicked() { loadPointsFromFile(); }
    void on_btn_savePoints_clicked() { savePointsToFile(); }
    void sv_setLineEditTextOfDefaultValue(int id);
    void setLineEditTextOfAdjustSub(int id);
    void setLineEditTextOfAdjustAdd(int id);
    void slotForAdjustValueChange();
    void on_comboBox_adjustView_currentIndexChanged(int index);
    void on_tabWidget_adjust_currentChanged(int index);
    void on_comboBox_backView_currentTextChanged(const QString& text);
    void on_comboBox_frontView_currentTextChanged(const QString& text);
    void on_comboBox_leftView_currentTextChanged(const QString& text);
    void on_comboBox_rightView_currentTextChanged(const QString& text);
    void on_comboBox_configure_currentTextChanged(const QString& text);
    void on_btn_calibrate_clicked();
    void on_btn_detect_clicked();
    void on_comboBox_view_currentIndexChanged(int index);
    void on_lineEdit_grids_editingFinished();
    void on_checkBox_balance_clicked(bool checked);
    void on_lineEdit_innerW_returnPressed();
    void on_lineEdit_innerH_returnPressed();
    void on_checkBox_frontView_clicked();
    void on_checkBox_backView_clicked();
    void on_checkBox_leftView_clicked();
    void on_checkBox_rightView_clicked();
};

#endif // HANDLECALIB_H
