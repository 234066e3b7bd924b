#include "app/MainWindow.h"
#include "platform/AppIdentity.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(pendra::kAppName);
    QApplication::setOrganizationName(pendra::kAppName);
    QApplication::setDesktopFileName(pendra::kAppIdentifier);

    pendra::MainWindow window;
    window.show();
    return app.exec();
}
