#include "app/MainWindow.h"
#include "platform/AppIdentity.h"
#include "store/SharedPersistenceController.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(pendra::kAppName);
    QApplication::setDesktopFileName(pendra::kAppIdentifier);

    pendra::SharedPersistenceController persistence(false, QString());
    pendra::MainWindow window(persistence);
    window.show();
    return app.exec();
}
