#include "app/MainContentView.h"

#include "app/PendraAppDelegate.h"
#include "app/RootView.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/ThemeObserver.h"

#include <QPainter>
#include <QVBoxLayout>

namespace pendra {

MainContentView::MainContentView(PendraAppDelegate& appDelegate, SharedAuthManager& authManager, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mainContentView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_rootView = new RootView(appDelegate.audioRecordingPermission(), appDelegate.persistenceController(), authManager,
        &appDelegate.updateChecker(), &appDelegate.network(), this);
    layout->addWidget(m_rootView);
    observeThemeChanges(this);
    connect(m_rootView, &RootView::installUpdateRequested, &appDelegate, &PendraAppDelegate::checkForUpdates);
}

void MainContentView::appear()
{
    m_rootView->appear();
}

void MainContentView::disappear()
{
    m_rootView->disappear();
}

void MainContentView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::background());
}

} // namespace pendra
