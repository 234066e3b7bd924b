// The yardstick for the application's start-up and idle memory: the least a Qt Widgets program does to
// put one window on screen.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(900, 600);
    window.show();
    return QApplication::exec();
}
