#include "app/MainWindow.h"
#include "platform/AppIdentity.h"
#include "session/AuthURLRouter.h"
#include "session/SharedAuthManager.h"
#include "store/SharedPersistenceController.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(pendra::kAppName);
    QApplication::setDesktopFileName(pendra::kAppIdentifier);

    pendra::SharedAuthManager authManager;
    pendra::SharedPersistenceController persistence(false, QString());
    pendra::AuthURLRouter urlRouter;
    urlRouter.setPersistenceController(&persistence);
    // The desktop hands a sign-in callback URL of our scheme over as an argument; it is held until
    // the session manager is handed over below.
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(pendra::kAppIdentifier + QLatin1Char(':'), Qt::CaseInsensitive))
            urlRouter.handleOpenedURLText(arguments[i]);
    }

    pendra::MainWindow window(persistence);
    window.show();
    urlRouter.configure(&authManager);
    return app.exec();
}
