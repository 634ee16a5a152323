// main.cpp - starts the calibration tool's one main window.
#include <QApplication>

#include "handleCalib.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    handleCalib window;
    window.show();
    return app.exec();
}
