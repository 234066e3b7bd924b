#include "app/MainWindow.h"

#include "platform/AppIdentity.h"
#include "store/SharedPersistenceController.h"

#include <QLabel>
#include <QStatusBar>

namespace pendra {

MainWindow::MainWindow(SharedPersistenceController& persistence, QWidget* parent)
    : QMainWindow(parent)
    , m_persistence(persistence)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(kAppName);
    resize(1100, 720);
    auto* state = new QLabel(this);
    state->setObjectName(QStringLiteral("storeState"));
    state->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(state, 1);
    connect(&m_persistence, &SharedPersistenceController::syncStatusChanged, this, &MainWindow::showStoreState);
    connect(&m_persistence, &SharedPersistenceController::databaseHealthChanged, this, &MainWindow::showStoreState);
    connect(&m_persistence, &SharedPersistenceController::storeReady, this, &MainWindow::showStoreState);
    showStoreState();
}

void MainWindow::showStoreState()
{
    auto* label = findChild<QLabel*>(QStringLiteral("storeState"));
    const auto status = m_persistence.syncStatus();
    const auto health = m_persistence.databaseHealth();
    QString text;
    if (status.kind == CloudKitSyncStatus::Kind::error)
        text = status.message;
    else if (health.kind == DatabaseHealthStatus::Kind::corruptionDetected)
        text = tr("The notes database is damaged.");
    else if (health.kind == DatabaseHealthStatus::Kind::checking)
        text = tr("Checking the notes database…");
    label->setText(text);
}

} // namespace pendra
