#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window; // replaced by handleCalib
    window.show();
    return app.exec();
}
