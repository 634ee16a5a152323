// test_window_start.cpp - the main window as it comes up: pages, sizes, combo
// items, disabled value fields, and every +, - and Default button reaching its
// group slot with its id.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolBox>
#include <QtTest>

#include "handleCalib.h"
#include "support_quiet.h"
#include "sv_api.h"

namespace {

QStringList itemsOf(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) {
        items << combo->itemText(i);
    }
    return items;
}

// one row of the adjust page: its three buttons, its field, its precision step
struct AdjustRow {
    const char* sub;
    const char* add;
    const char* reset;
    const char* field;
    int page; // tool box page holding the row
    double step;
};

const AdjustRow kRows[10] = {
    {"btn_r_x_sub", "btn_r_x_add", "btn_rotate_x_default", "lineEdit_r_x", 0, 0.01},
    {"btn_r_y_sub", "btn_r_y_add", "btn_rotate_y_default", "lineEdit_r_y", 0, 0.01},
    {"btn_r_z_sub", "btn_r_z_add", "btn_rotate_z_default", "lineEdit_r_z", 0, 0.01},
    {"btn_t_x_sub", "btn_t_x_add", "btn_translate_x_default", "lineEdit_t_x", 1, 0.01},
    {"btn_t_y_sub", "btn_t_y_add", "btn_translate_y_default", "lineEdit_t_y", 1, 0.01},
    {"btn_t_z_sub", "btn_t_z_add", "btn_translate_z_default", "lineEdit_t_z", 1, 0.01},
    {"btn_c_fx_sub", "btn_c_fx_add", "btn_internal_x_default", "lineEdit_c_fx", 2, 1.0},
    {"btn_c_fy_sub", "btn_c_fy_add", "btn_internal_y_default", "lineEdit_c_fy", 2, 1.0},
    {"btn_c_u_sub", "btn_c_u_add", "btn_internal_u_default", "lineEdit_c_u", 2, 1.0},
    {"btn_c_v_sub", "btn_c_v_add", "btn_internal_v_default", "lineEdit_c_v", 2, 1.0},
};

} // namespace

class WindowStartTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietStyleSheetWarnings(); }
    void pagesAndSize();
    void fitsA1366By768Screen();
    void disabledMethodBoxLooksDisabled();
    void oneTypefaceOnEveryPage();
    void comboItemsAndStartTexts();
    void formNamesAsUsedByTheWorkflow();
    void valueFieldsDisabled();
    void everyAdjustButtonReachesItsGroupSlot();
    void destructorLeavesOtherContextsAlone();
};

void WindowStartTest::pagesAndSize()
{
    handleCalib window;
    auto* tabs = window.findChild<QTabWidget*>("tabWidget_adjust");
    QVERIFY(tabs != nullptr);
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QString("File"));
    QCOMPARE(tabs->tabText(1), QString("AVM"));
    QCOMPARE(tabs->tabText(2), QString("Adjust"));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->currentWidget()->objectName(), QString("tab_file"));
    // the set-up page is not offered but stays alive with its widgets
    auto* setup = window.findChild<QWidget*>("tab_surroudView");
    QVERIFY(setup != nullptr);
    QCOMPARE(tabs->indexOf(setup), -1);
    QVERIFY(window.findChild<QPushButton*>("btn_saveChannelWidth") != nullptr);

    QCOMPARE(window.objectName(), QString("handleCalib"));
    QCOMPARE(window.windowTitle(), QString("Moravex-V03"));
    QVERIFY(!window.windowIcon().isNull());
    // 1500 x 810 as designed, and never smaller than what a 1366 x 768 screen holds
    QCOMPARE(window.size(), QSize(1500, 810));
    QVERIFY(window.minimumSize().width() <= 1366 && window.minimumSize().height() <= 700);
    window.show();
    window.resize(800, 600);
    QCOMPARE(window.size(), window.minimumSize());

    QVERIFY(window.findChild<QCheckBox*>("checkBox_autoSelectPoint")->isHidden());
    QVERIFY(!window.findChild<QCheckBox*>("checkBox_autoSelectPoint")->isChecked());
    QVERIFY(window.noCapture);
}

namespace {

// What of the widget can be seen through its parents: all of it, when no
// page, tool box or scroll area cuts it off.
bool wholeOnScreen(QWidget* widget)
{
    return widget->visibleRegion().boundingRect() == widget->rect();
}

QList<QWidget*> inputsOf(QWidget* page)
{
    QList<QWidget*> inputs;
    for (QWidget* child : page->findChildren<QWidget*>()) {
        if ((qobject_cast<QAbstractButton*>(child) || qobject_cast<QComboBox*>(child) ||
             qobject_cast<QLineEdit*>(child)) &&
            child->isVisible()) {
            inputs << child;
        }
    }
    return inputs;
}

} // namespace

// On a 1366 x 768 screen (a task bar taking 28 pixels) the window takes the
// free area, every field and button of every page can be scrolled to and
// seen whole, every label shows all of its text, and each line of the help
// fits; on a large screen the window keeps 1500 x 810.
void WindowStartTest::fitsA1366By768Screen()
{
    handleCalib window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.fitToScreen(QRect(0, 0, 1920, 1050));
    QCOMPARE(window.size(), QSize(1500, 810));
    window.fitToScreen(QRect(0, 0, 1366, 740));
    QCOMPARE(window.size(), QSize(1366, 740));
    QApplication::processEvents();

    auto* tabs = window.findChild<QTabWidget*>("tabWidget_adjust");
    auto* toolBox = window.findChild<QToolBox*>("toolBox_adjust");
    const char* areas[3] = {"scrollArea_file", "scrollArea_avm", "scrollArea_adjust"};
    for (int page = 0; page < 3; ++page) {
        tabs->setCurrentIndex(page);
        for (int part = 0; part < (page == 2 ? toolBox->count() : 1); ++part) {
            toolBox->setCurrentIndex(part);
            QApplication::processEvents();
            auto* area = window.findChild<QScrollArea*>(areas[page]);
            QVERIFY(area != nullptr);
            const QList<QWidget*> inputs = inputsOf(tabs->currentWidget());
            QVERIFY(inputs.size() >= 5);
            for (QWidget* input : inputs) {
                area->ensureWidgetVisible(input, 0, 0);
                QApplication::processEvents();
                QVERIFY2(wholeOnScreen(input),
                         qPrintable(QString("page %1, %2").arg(page).arg(input->objectName())));
            }
            for (QLabel* label : tabs->currentWidget()->findChildren<QLabel*>()) {
                if (label->isVisible() && !label->text().isEmpty()) {
                    QVERIFY2(label->sizeHint().width() <= label->width(),
                             qPrintable(label->objectName()));
                }
            }
        }
    }
    auto* help = window.findChild<QLabel*>("label_prompt");
    const QStringList lines = help->text().split('\n');
    QCOMPARE(lines.size(), 6);
    help->ensurePolished();
    for (const QString& line : lines) {
        QVERIFY2(help->fontMetrics().horizontalAdvance(line) <= help->contentsRect().width(),
                 qPrintable(line));
    }
    QVERIFY(help->contentsRect().height() >= 6 * help->fontMetrics().lineSpacing());
}

// A disabled Method box (no lens known) is drawn dimmer than an enabled one.
void WindowStartTest::disabledMethodBoxLooksDisabled()
{
    handleCalib window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(1);
    auto* method = window.findChild<QComboBox*>("comboBox_method");
    QVERIFY(!method->isEnabled());
    auto brightest = [](const QImage& image) {
        int best = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                best = std::max(best, qGray(image.pixel(x, y)));
            }
        }
        return best;
    };
    const int disabled = brightest(method->grab().toImage());
    method->setEnabled(true);
    const int enabled = brightest(method->grab().toImage());
    QVERIFY2(disabled < enabled - 60, qPrintable(QString("%1 against %2").arg(disabled).arg(enabled)));
}

// Every label, field, box and button with a text on the three pages, the tool box's
// titles among them, is drawn in the typeface the form asks for; a style sheet
// the style sheet parser refuses leaves a widget in another one.
void WindowStartTest::oneTypefaceOnEveryPage()
{
    handleCalib window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLabel* reference = window.findChild<QLabel*>("label_r_x");
    reference->ensurePolished();
    const QString family = QFontInfo(reference->font()).family();
    QCOMPARE(family, QFontInfo(QFont("Arial")).family());
    auto* tabs = window.findChild<QTabWidget*>("tabWidget_adjust");
    auto* toolBox = window.findChild<QToolBox*>("toolBox_adjust");
    int checked = 0;
    for (int page = 0; page < 3; ++page) {
        tabs->setCurrentIndex(page);
        for (int part = 0; part < (page == 2 ? toolBox->count() : 1); ++part) {
            toolBox->setCurrentIndex(part);
            QApplication::processEvents();
            for (QWidget* widget : tabs->currentWidget()->findChildren<QWidget*>()) {
                const bool shown = qobject_cast<QLabel*>(widget) ||
                                   qobject_cast<QLineEdit*>(widget) ||
                                   qobject_cast<QAbstractButton*>(widget) ||
                                   qobject_cast<QComboBox*>(widget);
                auto* button = qobject_cast<QAbstractButton*>(widget);
                auto* label = qobject_cast<QLabel*>(widget);
                const bool textless = (button != nullptr && button->text().isEmpty()) ||
                                      (label != nullptr && label->text().isEmpty());
                if (!shown || textless || !widget->isVisible()) {
                    continue;
                }
                widget->ensurePolished();
                QVERIFY2(QFontInfo(widget->font()).family() == family,
                         qPrintable(QString("%1 (%2): %3")
                                        .arg(widget->objectName(), widget->metaObject()->className(),
                                             QFontInfo(widget->font()).family())));
                ++checked;
            }
        }
    }
    QVERIFY(checked > 60);
}

void WindowStartTest::comboItemsAndStartTexts()
{
    handleCalib window;
    const QStringList views = {"Left View", "Right View", "Front View", "Back View"};
    QCOMPARE(itemsOf(window.findChild<QComboBox*>("comboBox_view")), views);
    QCOMPARE(itemsOf(window.findChild<QComboBox*>("comboBox_adjustView")), views);
    QCOMPARE(itemsOf(window.findChild<QComboBox*>("comboBox_rotate_acc")), QStringList{"0.01"});
    QCOMPARE(itemsOf(window.findChild<QComboBox*>("comboBox_translate_acc")), QStringList{"0.01"});
    QCOMPARE(itemsOf(window.findChild<QComboBox*>("comboBox_interP_acc")), QStringList{"1"});
    QCOMPARE(itemsOf(window.findChild<QComboBox*>("comboBox_point")),
             QStringList({"Point_1", "Point_2", "Point_3", "Point_4", "Point_5", "Point_6",
                          "Point_7", "Point_8"}));
    QCOMPARE(window.findChild<QLineEdit*>("lineEdit_grids")->text(), QString("20"));
    QCOMPARE(window.findChild<QLineEdit*>("lineEdit_length")->text(), QString("660"));
    QCOMPARE(window.findChild<QLineEdit*>("lineEdit_width")->text(), QString("280"));
    QCOMPARE(window.findChild<QLineEdit*>("lineEdit_gridSize")->text(), QString("120"));
    QCOMPARE(window.findChild<QToolBox*>("toolBox_adjust")->currentIndex(), 2);
}

void WindowStartTest::formNamesAsUsedByTheWorkflow()
{
    handleCalib window;
    // misspellings are part of the form's names and texts
    const char* names[] = {"label_frontViwe_title",    "label_backViwe_title", "label_lengt_title",
                           "label_outTriger_rf_title", "label_postion_back",   "label_resultView",
                           "label_singleView",         "lineEdit_directory",   "label_prompt"};
    for (const char* name : names) {
        QVERIFY2(window.findChild<QWidget*>(name) != nullptr, name);
    }
    QVERIFY(window.findChild<QLabel*>("label_rightTop_title")->text().contains("Rigth Top:"));
    QVERIFY(window.findChild<QLabel*>("label_point_title")->text().contains(QChar(0xFF1A)));
    QVERIFY(window.findChild<QLineEdit*>("lineEdit_directory")->isReadOnly());
    // margins: 11 on a widget, 0 when nested, as stated for the File page and the set-up page
    const struct {
        const char* layout;
        int margin;
    } margins[] = {{"gridLayout_13", 11}, {"gridLayout_main", 0},    {"gridLayout_4", 6},
                   {"gridLayout_10", 6},  {"horizontalLayout_2", 0}, {"horizontalLayout_9", 0},
                   {"verticalLayout", 0}, {"gridLayout_3", 11}};
    for (const auto& m : margins) {
        auto* layout = window.findChild<QLayout*>(m.layout);
        QVERIFY2(layout != nullptr, m.layout);
        QCOMPARE(layout->contentsMargins(), QMargins(m.margin, m.margin, m.margin, m.margin));
        QCOMPARE(layout->spacing(), 6);
    }
    for (int n = 1; n <= 8; ++n) {
        auto* field = window.findChild<QLineEdit*>(QString("lineEdit_point%1").arg(n));
        QVERIFY(field != nullptr);
        QCOMPARE(window.pointEdits[n - 1], field);
    }
}

void WindowStartTest::valueFieldsDisabled()
{
    handleCalib window;
    for (int id = 0; id < 10; ++id) {
        auto* field = window.findChild<QLineEdit*>(kRows[id].field);
        QVERIFY2(field != nullptr, kRows[id].field);
        QCOMPARE(window.adjustValueEdits[id], field);
        QVERIFY2(!field->isEnabled(), kRows[id].field);
    }
}

// A click on each button must arrive at its group's slot with the row's id;
// the slot's visible effect (the row's own field stepping by the row's
// precision, or taking the row's default) shows which id arrived.
void WindowStartTest::everyAdjustButtonReachesItsGroupSlot()
{
    handleCalib window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(2);
    auto* toolBox = window.findChild<QToolBox*>("toolBox_adjust");
    auto* subGroup = window.findChild<QButtonGroup*>("btg_adjust_sub");
    auto* addGroup = window.findChild<QButtonGroup*>("btg_adjust_add");
    auto* resetGroup = window.findChild<QButtonGroup*>("btg_reset_default");
    QVERIFY(subGroup && addGroup && resetGroup);
    for (int id = 0; id < 10; ++id) {
        const AdjustRow& row = kRows[id];
        toolBox->setCurrentIndex(row.page);
        for (int i = 0; i < 10; ++i) {
            window.adjustValueEdits[i]->setText(QString::number(10 * (i + 1)));
        }
        const double start = 10.0 * (id + 1);

        struct Click {
            QButtonGroup* group;
            const char* button;
            double expected;
        };
        const Click clicks[3] = {{addGroup, row.add, start + row.step},
                                 {subGroup, row.sub, start},
                                 // nothing calibrated or loaded: every default is 0
                                 {resetGroup, row.reset, 0.0}};
        for (const Click& click : clicks) {
            auto* button = window.findChild<QPushButton*>(click.button);
            QVERIFY2(button != nullptr, click.button);
            QCOMPARE(click.group->id(button), id);
            QSignalSpy spy(click.group, SIGNAL(buttonClicked(int)));
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).toInt(), id);
            QVERIFY2(
                qAbs(window.adjustValueEdits[id]->text().toDouble() - click.expected) < 1e-9,
                qPrintable(
                    QString("%1 -> %2").arg(click.button, window.adjustValueEdits[id]->text())));
            // no other row moved
            for (int other = 0; other < 10; ++other) {
                if (other != id) {
                    QCOMPARE(window.adjustValueEdits[other]->text(),
                             QString::number(10 * (other + 1)));
                }
            }
            QVERIFY(button->isEnabled());
        }
    }
    // nothing imported: the clicks changed only the fields
    QVERIFY(!window.session.unsaved());
}

void WindowStartTest::destructorLeavesOtherContextsAlone()
{
    // A window frees only its own session's pictures: what another user of
    // the library holds (here the default context) outlives it.
    const QString dir = QDir::tempPath() + "/window_start_images";
    QDir().mkpath(dir);
    QImage picture(32, 18, QImage::Format_RGB888);
    picture.fill(Qt::red);
    QVERIFY(picture.save(dir + "/a_l.jpg", "JPG"));
    SV_LoadCameraImages(qPrintable(dir + "/a_l.jpg"), "", "", "");
    QVERIFY(SV_GetCameraImage(SV_ENUM_CAMERA_LEFT) != nullptr);
    {
        handleCalib window;
        QVERIFY(window.session.libraryContext() != SV_DefaultContext());
        QVERIFY(window.session.picture(SV_ENUM_CAMERA_LEFT) == nullptr);
    }
    const cv::Mat* left = SV_GetCameraImage(SV_ENUM_CAMERA_LEFT);
    QVERIFY(left != nullptr);
    QCOMPARE(left->cols, 32);
    QCOMPARE(left->rows, 18);
    SV_ReleaseCameraImages();
    QDir(dir).removeRecursively();
}

QTEST_MAIN(WindowStartTest)
#include "test_window_start.moc"
