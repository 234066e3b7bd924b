#include "app/MainWindow.h"

#include "platform/AppIdentity.h"

namespace pendra {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(kAppName);
    resize(1100, 720);
}

} // namespace pendra
