// Click on + or - on the Adjust page to both updated pictures on screen, on
// the real window, offscreen: a synthetic capture (svsynth, 1920 x 1080) is
// opened through the Open button, the Adjust page shown, and then + and - of
// one value are clicked in turn. A round is timed from the mouse press to the
// end of the paint events of both picture labels; the time until the click's
// slot returned (library update and display conversion) is reported apart, and
// so is the process CPU time of a round (both threads of the update), which a
// busy machine does not inflate the way it inflates wall-clock time.
//
//   sv_bench_window [rounds] [width height]
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "handleCalib.h"
#include "sv_api.h"
#include "bench_machine.h"

#ifndef SV_BUILD_TYPE
#define SV_BUILD_TYPE "unknown"
#endif

namespace {

// Counts the paint events of a widget that ended after a given moment.
class PaintWatch : public QObject {
public:
    int painted = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            // The paint itself runs after this filter returns; count it then.
            auto* widget = static_cast<QWidget*>(object);
            widget->removeEventFilter(this);
            QCoreApplication::sendEvent(widget, event);
            widget->installEventFilter(this);
            ++painted;
            return true;
        }
        return false;
    }
};

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

struct Summary {
    double median, low, high;
};

Summary summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int width = argc > 3 ? std::atoi(argv[2]) : 1600;
    const int height = argc > 3 ? std::atoi(argv[3]) : 1000;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QProcess synth;
    synth.start(SV_SVSYNTH_PATH, {"--out", dir.path(), "--name", "bench"});
    if (!synth.waitForFinished(120000) || synth.exitCode() != 0) {
        std::fprintf(stderr, "svsynth failed: %s\n", synth.readAllStandardError().constData());
        return 1;
    }

    // The library's and the window's log lines are not what is measured here.
    NullBuffer null;
    std::streambuf* old = std::cout.rdbuf(&null);

    handleCalib window;
    window.dialogAnswerer = [&](const DialogRequest& request) -> QString {
        if (request.kind == DialogRequest::UnitQuestion)
            return "Metric";
        if (request.kind == DialogRequest::Directory)
            return dir.path();
        return "";
    };
    window.resize(width, height);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    QTest::mouseClick(window.findChild<QPushButton*>("btn_open"), Qt::LeftButton);
    window.findChild<QTabWidget*>("tabWidget_adjust")->setCurrentIndex(2);
    QApplication::processEvents();

    auto* result = window.findChild<QLabel*>("label_resultView");
    auto* single = window.findChild<QLabel*>("label_singleView");
    // The + and - of rotation x (button id 0).
    QAbstractButton* add = nullptr;
    QAbstractButton* sub = nullptr;
    for (QButtonGroup* group : window.findChildren<QButtonGroup*>()) {
        if (group->objectName() == "btg_adjust_add")
            add = group->button(0);
        if (group->objectName() == "btg_adjust_sub")
            sub = group->button(0);
    }
    if (!add || !sub || !result || !single || result->pixmap(Qt::ReturnByValue).isNull()) {
        std::cout.rdbuf(old);
        std::fprintf(stderr, "the Adjust page did not come up with pictures\n");
        return 1;
    }

    PaintWatch resultPaint, singlePaint;
    result->installEventFilter(&resultPaint);
    single->installEventFilter(&singlePaint);
    std::vector<double> toScreen, inSlot, cpu;
    for (int round = 0; round < rounds + 3; ++round) {
        QAbstractButton* button = round % 2 == 0 ? add : sub;
        const QPoint centre = button->rect().center();
        resultPaint.painted = singlePaint.painted = 0;
        const std::clock_t cpuStart = std::clock();
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, centre);
        const qint64 slotDone = timer.nsecsElapsed();
        while ((resultPaint.painted == 0 || singlePaint.painted == 0) && timer.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents);
        const qint64 shown = timer.nsecsElapsed();
        const std::clock_t cpuEnd = std::clock();
        if (round < 3)
            continue; // warm-up
        inSlot.push_back(slotDone / 1e6);
        toScreen.push_back(shown / 1e6);
        cpu.push_back(1e3 * static_cast<double>(cpuEnd - cpuStart) / CLOCKS_PER_SEC);
    }

    // Where a click's time goes, apart: (1) the Adjust page's widget lock
    // alone (its widgets disabled and enabled again, as around every update,
    // and the repaints that follows), (2) both pictures set again and
    // repainted without an update.
    QList<QWidget*> locked;
    for (const char* name : {"lineEdit_grids", "lineEdit_innerH", "lineEdit_innerW",
                             "comboBox_rotate_acc", "comboBox_translate_acc",
                             "comboBox_interP_acc", "comboBox_adjustView"})
        locked.append(window.findChild<QWidget*>(name));
    for (QButtonGroup* group : window.findChildren<QButtonGroup*>())
        if (group->objectName() == "btg_adjust_add" || group->objectName() == "btg_adjust_sub")
            for (QAbstractButton* button : group->buttons())
                locked.append(button);
    std::vector<double> lockCpu, pictureCpu;
    for (int round = 0; round < rounds + 3; ++round) {
        const std::clock_t cpuStart = std::clock();
        for (QWidget* widget : locked)
            if (widget)
                widget->setEnabled(false);
        for (QWidget* widget : locked)
            if (widget)
                widget->setEnabled(true);
        QApplication::processEvents(QEventLoop::AllEvents);
        const std::clock_t cpuMid = std::clock();
        resultPaint.painted = singlePaint.painted = 0;
        const QPixmap a = result->pixmap(Qt::ReturnByValue), b = single->pixmap(Qt::ReturnByValue);
        result->setPixmap(QPixmap::fromImage(a.toImage()));
        single->setPixmap(QPixmap::fromImage(b.toImage()));
        while (resultPaint.painted == 0 || singlePaint.painted == 0)
            QApplication::processEvents(QEventLoop::AllEvents);
        const std::clock_t cpuEnd = std::clock();
        if (round < 3)
            continue;
        lockCpu.push_back(1e3 * static_cast<double>(cpuMid - cpuStart) / CLOCKS_PER_SEC);
        pictureCpu.push_back(1e3 * static_cast<double>(cpuEnd - cpuMid) / CLOCKS_PER_SEC);
    }
    std::cout.rdbuf(old);
    const Summary lock = summarise(lockCpu), picture = summarise(pictureCpu);

    const Summary screen = summarise(toScreen), slot = summarise(inSlot), used = summarise(cpu);
    std::printf("build type %s, CPU %s, window %d x %d, pictures shown %d x %d and %d x %d\n",
                SV_BUILD_TYPE, cpuName().c_str(), width, height,
                result->pixmap(Qt::ReturnByValue).width(), result->pixmap(Qt::ReturnByValue).height(),
                single->pixmap(Qt::ReturnByValue).width(), single->pixmap(Qt::ReturnByValue).height());
    std::printf("%d clicks: click to both pictures painted  median %.2f ms (%.2f .. %.2f)\n",
                rounds, screen.median, screen.low, screen.high);
    std::printf("           of which the click's slot       median %.2f ms (%.2f .. %.2f)\n",
                slot.median, slot.low, slot.high);
    std::printf("           process CPU per click           median %.2f ms (%.2f .. %.2f)\n",
                used.median, used.low, used.high);
    std::printf("apart, process CPU: widget lock and its repaints  median %.2f ms (%.2f .. %.2f)\n",
                lock.median, lock.low, lock.high);
    std::printf("                    both pictures set and painted median %.2f ms (%.2f .. %.2f)\n",
                picture.median, picture.low, picture.high);
    return 0;
}
