#include "app/MainWindow.h"

#include "app/MainContentView.h"
#include "app/RootView.h"
#include "app/PendraAppDelegate.h"
#include "app/PreloaderView.h"
#include "app/UpdateChecker.h"
#include "audio/ProcessTapRecorder.h"
#include "platform/AppIdentity.h"
#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "session/SharedAuthManager.h"
#include "store/SharedPersistenceController.h"
#include "ui/common/AlertBox.h"
#include "ui/common/Palette.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/SignInView.h"
#include "ui/common/ThemeManager.h"
#include "ui/notes_list/NotesListView.h"
#include "ui/settings/SettingsView.h"
#include "workspace/ReviewPrompt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>

namespace pendra {

namespace {
    const QString kCorruptionText = QStringLiteral(
        "Your Pendra database has detected corruption and needs repair. This will delete the local database and "
        "restore your notes from iCloud. A backup will be created first.");
    // SQLite's integrity report holds up to a hundred lines: the alert shows its start, so that the alert and its
    // buttons stay on the screen.
    constexpr qsizetype kShownCorruptionLength = 300;
}

MainWindow::MainWindow(PendraAppDelegate& appDelegate, SharedAuthManager& authManager, Clock& clock, QWidget* parent)
    : QMainWindow(parent)
    , m_appDelegate(appDelegate)
    , m_authManager(authManager)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(kAppName);
    setMinimumSize(kLeastSize);
    resize(1100, 720);
    m_stack = new QStackedWidget(this);
    setCentralWidget(m_stack);
    m_preloader = new PreloaderView(authManager, clock, m_stack);
    m_stack->addWidget(m_preloader);
    buildMenus();

    connect(&authManager, &SharedAuthManager::isAuthCheckInProgressChanged, this, &MainWindow::updateContent);
    connect(&authManager, &SharedAuthManager::isUserSignedInChanged, this, &MainWindow::updateContent);
    connect(&authManager, &SharedAuthManager::authenticationErrorChanged, this, [this] {
        if (m_signIn)
            m_signIn->setAuthenticationError(m_authManager.authenticationError().value_or(QString()));
        showAuthenticationErrorAlert();
    });
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &MainWindow::applyTheme);
    // The store's check may end before the window first shows: what it found waits for the window then.
    NotificationCenter::defaultCenter().observe(
        SharedPersistenceController::kDatabaseCorruptionDetected, this, [this](const Notification& notification) {
            if (m_appeared)
                showDatabaseCorruptionAlert(notification.object);
            else
                m_corruptionBeforeAppearance = notification.object;
        });
    applyTheme();
    updateContent();
}

MainWindow::~MainWindow()
{
    m_signInTimeLimit.cancel();
}

SignInView* MainWindow::signInView()
{
    if (!m_signIn) {
        m_signIn = new SignInView(ThemeManager::shared(), SignInView::kDefaultButtonWidth, m_stack);
        m_stack->addWidget(m_signIn);
        m_signIn->setAuthenticationError(m_authManager.authenticationError().value_or(QString()));
        // The manager forgets the old error too, so the same failure met again is shown again.
        connect(
            m_signIn, &SignInView::signInStarted, this, [this] { m_authManager.setAuthenticationError(std::nullopt); });
    }
    return m_signIn;
}

MainContentView* MainWindow::mainContentView() const
{
    return m_mainContent;
}

QMessageBox* MainWindow::corruptionAlert() const
{
    return m_corruptionAlert;
}

QMessageBox* MainWindow::authenticationAlert() const
{
    return m_authenticationAlert;
}

void MainWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* close = file->addAction(QStringLiteral("Close Window"), this, &QWidget::close);
    close->setShortcut(QKeySequence::Close);
    file->addSeparator();
    // Settings belong to a signed-in user: the command is enabled only while the main content is shown.
    m_settings = file->addAction(QStringLiteral("Settings..."), this, [this] {
        if (m_mainContent && m_mainContent->rootView())
            m_mainContent->rootView()->setShowingSettingsSheet(true);
    });
    m_settings->setObjectName(QStringLiteral("settingsAction"));
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_settings->setEnabled(false);
    file->addSeparator();
    QAction* quit = file->addAction(QStringLiteral("Quit Pendra"), &m_appDelegate, &PendraAppDelegate::requestQuit);
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    // A sheet or alert of this window blocks the window's own keys while it is open: it takes Ctrl+Q itself.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this, quit] {
        QWidget* active = QApplication::activeWindow();
        if (!active || active == this || active->actions().contains(quit))
            return;
        for (const QWidget* owner = active->parentWidget(); owner; owner = owner->parentWidget()) {
            if (owner == this) {
                active->addAction(quit);
                return;
            }
        }
    });

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    // No shortcut of its own: the Delete key stays with the focused widget (a text field deletes text,
    // the notes list asks to delete the selection).
    QAction* remove = edit->addAction(QStringLiteral("Delete"), this, [this] {
        if (NotesListView* list = notesList())
            list->performDeleteCommand();
    });
    remove->setObjectName(QStringLiteral("deleteAction"));
    // Offered only when there is something to delete; signed out there is nothing, whatever the screen
    // that was left behind still has selected.
    connect(edit, &QMenu::aboutToShow, this, [this, remove] {
        NotesListView* list = notesList();
        remove->setEnabled(list && list->canPerformDeleteCommand());
    });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("About Pendra"), this, [this] {
        QMessageBox about(this);
        about.setTextFormat(Qt::PlainText);
        about.setWindowTitle(QStringLiteral("About Pendra"));
        about.setText(QStringLiteral("Pendra %1").arg(QCoreApplication::applicationVersion()));
        about.setInformativeText(QStringLiteral("Notes from your meetings, recorded and transcribed."));
        about.exec();
    });
    m_checkForUpdates
        = help->addAction(QStringLiteral("Check for Updates..."), &m_appDelegate, &PendraAppDelegate::checkForUpdates);
    m_checkForUpdates->setObjectName(QStringLiteral("checkForUpdatesAction"));
    UpdateChecker& checker = m_appDelegate.updateChecker();
    const auto refresh = [this, &checker] { m_checkForUpdates->setEnabled(checker.canCheckForUpdates()); };
    connect(&checker, &UpdateChecker::canCheckForUpdatesChanged, this, refresh);
    refresh();
}

NotesListView* MainWindow::notesList() const
{
    return m_mainContent ? m_mainContent->findChild<NotesListView*>() : nullptr;
}

void MainWindow::applyTheme()
{
    QPalette p = palette();
    p.setColor(QPalette::Window, palette::background());
    setPalette(p);
    update();
}

void MainWindow::updateContent()
{
    Content next = Content::signedOut;
    // A sign-in link opened while the signed-in screen is up (an old link, a broken one, a second
    // sign-in) is settled behind that screen: going through the loading screen would tear it down and
    // stop a running recording.
    const bool keepsSignedInScreen = m_contentShown && m_content == Content::signedIn && m_authManager.isUserSignedIn();
    // Once a screen is up, the loading screen stands only for a session being restored or completed. The
    // check that a sign-out starts has none to restore, and would only flash it before the sign-in screen.
    const bool checksWithoutASession = m_contentShown && m_content != Content::loading
        && !m_authManager.isUserSignedIn() && !m_authManager.isStoredSessionRestoreInProgress();
    if (m_authManager.isAuthCheckInProgress() && !keepsSignedInScreen && !checksWithoutASession)
        next = Content::loading;
    else if (m_authManager.isUserSignedIn())
        next = Content::signedIn;
    if (m_contentShown && next == m_content)
        return;
    const Content previous = m_content;
    const bool wasShown = m_contentShown;
    m_content = next;
    m_contentShown = true;

    if (wasShown && previous == Content::loading) {
        // Leaving the loading screen early cancels the time limit: only the full 15 s counts as failure.
        m_signInTimeLimit.cancel();
        m_preloader->disappear();
    }
    if (wasShown && previous == Content::signedIn && m_mainContent) {
        MainContentView* leaving = m_mainContent;
        m_mainContent = nullptr;
        leaving->disappear();
        m_stack->removeWidget(leaving);
        leaving->hide();
        // The root view lets go of its recorder and tap once the recorder has stopped; the view goes
        // with the window or at the next sign-in, never while its recorder still stops.
        leaving->setParent(this);
        m_leavingContent.append(leaving);
    }

    m_settings->setEnabled(next == Content::signedIn);
    switch (next) {
    case Content::loading:
        m_stack->setCurrentWidget(m_preloader);
        m_preloader->appear();
        m_signInTimeLimit.cancel();
        m_signInTimeLimit = m_clock.schedule(kSignInTimeLimitSeconds, this, [this] {
            if (!m_authManager.isAuthCheckInProgress())
                return;
            m_authManager.setAuthenticationError(kSignInTimedOut);
            m_authManager.setIsAuthCheckInProgress(false);
        });
        break;
    case Content::signedIn:
        releaseStoppedContent();
        m_mainContent = new MainContentView(m_appDelegate, m_authManager, m_stack);
        // A damaged store put off with "Later" can be repaired from the screen that stands in for the notes.
        connect(m_mainContent->rootView(), &RootView::databaseRepairRequested, this, [this] {
            showDatabaseCorruptionAlert(
                m_databaseCorruptionMessage.isEmpty() ? QVariant() : QVariant(m_databaseCorruptionMessage));
        });
        m_stack->addWidget(m_mainContent);
        m_stack->setCurrentWidget(m_mainContent);
        // A hidden window keeps its screen running (a recording from the tray goes on in it): one that comes
        // while the window waits in the tray starts at once, so the tray's Quick Record has a recorder.
        if (m_appeared)
            m_mainContent->appear();
        // One met while the sign-in was completed (the keyring did not keep the session).
        showAuthenticationErrorAlert();
        break;
    case Content::signedOut:
        m_stack->setCurrentWidget(signInView());
        break;
    }
}

void MainWindow::releaseStoppedContent()
{
    // Each sign-out would otherwise leave a whole signed-in screen behind for the life of the window.
    for (QPointer<MainContentView>& leaving : m_leavingContent) {
        if (leaving && !leaving->rootView()->recorder())
            delete leaving.data();
    }
    m_leavingContent.removeIf([](const QPointer<MainContentView>& leaving) { return leaving.isNull(); });
}

void MainWindow::setVisible(bool visible)
{
    // A desktop places a window shown again like a new one (centred, say) unless the window names its place: it
    // comes back from the tray where and as large as the user left it.
    if (!visible && isVisible()) {
        m_placeWhenHidden = saveGeometry();
    } else if (visible && !isVisible() && !m_placeWhenHidden.isEmpty()) {
        restoreGeometry(m_placeWhenHidden);
        // A hidden widget keeps its new place to itself: the native window is told, so that the window manager
        // hears it as the window's own place when the window is mapped again.
        QWindow* handle = windowHandle();
        if (handle && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
            handle->setFramePosition(frameGeometry().topLeft());
    }
    if (visible && !isVisible())
        screen_fit::fit(*this, kLeastSize);
    QMainWindow::setVisible(visible);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Fitted again with its frame known, and on each screen it moves to.
    screen_fit::follow(*this, kLeastSize);
    if (!m_appeared) {
        m_appeared = true;
        firstAppearance();
    }
}

void MainWindow::firstAppearance()
{
    // Once per launch: a second showing (the window hidden and brought back during a recording) must
    // not scan again and report the live recording as orphaned.
    if (windowHandle())
        m_authManager.setPresentingWindow(windowHandle());
    m_appDelegate.setMainWindow(this);
    m_appDelegate.configure(&m_authManager);
    startReviewPromptObserver();
    m_appDelegate.runLaunchRecoveryScan();
    // Damage found before the window was even made was announced to no one: the store's state tells.
    if (m_corruptionBeforeAppearance)
        showDatabaseCorruptionAlert(*m_corruptionBeforeAppearance);
    else if (m_appDelegate.persistenceController().databaseHealth().kind
        == DatabaseHealthStatus::Kind::corruptionDetected)
        showDatabaseCorruptionAlert(QVariant());
    m_corruptionBeforeAppearance.reset();
    if (m_content == Content::signedIn && m_mainContent)
        m_mainContent->appear();
}

void MainWindow::showDatabaseCorruptionAlert(const QVariant& object)
{
    m_databaseCorruptionMessage = object.typeId() == QMetaType::QString
        ? object.toString()
        : QStringLiteral("An unknown database issue was detected");
    if (!m_corruptionAlert) {
        m_corruptionAlert = newAlertBox(this, QMessageBox::Critical, QStringLiteral("Database Corruption Detected"));
        m_corruptionAlert->setObjectName(QStringLiteral("databaseCorruptionAlert"));
        QPushButton* repair = m_corruptionAlert->addButton(QStringLiteral("Repair Now"), QMessageBox::AcceptRole);
        repair->setObjectName(QStringLiteral("repairNowButton"));
        QPushButton* later = m_corruptionAlert->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        later->setObjectName(QStringLiteral("laterButton"));
        m_corruptionAlert->setDefaultButton(repair);
        m_corruptionAlert->setWindowModality(Qt::WindowModal);
        connect(repair, &QPushButton::clicked, this, &MainWindow::repairNow);
    }
    const QString shown = m_databaseCorruptionMessage.size() > kShownCorruptionLength
        ? m_databaseCorruptionMessage.left(kShownCorruptionLength) + QStringLiteral("…")
        : m_databaseCorruptionMessage;
    setAlertMessage(*m_corruptionAlert, kCorruptionText + QStringLiteral("\n\nError: ") + shown);
    m_corruptionAlert->open();
}

void MainWindow::showAuthenticationErrorAlert()
{
    // The sign-in screen shows the session's errors itself; one that comes while the signed-in screen
    // is up (a sign-in link that failed, a session the keyring did not keep) would be seen by nobody.
    const QString error = m_authManager.authenticationError().value_or(QString());
    if (error.isEmpty() || !m_contentShown || m_content != Content::signedIn)
        return;
    if (!m_authenticationAlert) {
        m_authenticationAlert = newAlertBox(this, QMessageBox::Warning, QStringLiteral("Sign-In Problem"));
        m_authenticationAlert->setObjectName(QStringLiteral("authenticationErrorAlert"));
        m_authenticationAlert->setStandardButtons(QMessageBox::Ok);
        m_authenticationAlert->setWindowModality(Qt::WindowModal);
        m_authenticationAlert->setAttribute(Qt::WA_DeleteOnClose);
    }
    setAlertMessage(*m_authenticationAlert, error);
    m_authenticationAlert->open();
}

void MainWindow::repairNow()
{
    if (SettingsView::refuseStoreReplacementWhileRecording(this))
        return;
    SharedPersistenceController& store = m_appDelegate.persistenceController();
    const auto outcomeBox = [](QWidget* parent) {
        auto* box = new QMessageBox(parent);
        box->setObjectName(QStringLiteral("repairOutcomeAlert"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextFormat(Qt::PlainText);
        box->setWindowModality(Qt::WindowModal);
        return box;
    };
    // The store turns a second repair away at once, which must not read as a repair that went well.
    if (store.isRepairInProgress()) {
        QMessageBox* box = outcomeBox(this);
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("A database repair is already in progress."));
        box->open();
        return;
    }
    QPointer<MainWindow> self(this);
    store.repairDatabase(this, [self, outcomeBox] {
        if (!self)
            return;
        // The outcome is shown: a repair that replaced the store needs a restart to load the restored notes.
        SharedPersistenceController& done = self->m_appDelegate.persistenceController();
        const auto health = done.databaseHealth();
        QMessageBox* box = outcomeBox(self);
        if (health.kind == DatabaseHealthStatus::Kind::repairFailed) {
            box->setIcon(QMessageBox::Warning);
            box->setText(QStringLiteral("The repair did not finish."));
            setAlertMessage(*box, health.reason.left(300));
        } else if (done.requiresAppRestart()) {
            box->setIcon(QMessageBox::Information);
            box->setText(QStringLiteral("The repair is done."));
            box->setInformativeText(QStringLiteral("Quit and reopen Pendra to load your restored notes."));
        } else {
            box->setIcon(QMessageBox::Information);
            box->setText(QStringLiteral("The notes database was repaired."));
        }
        box->open();
    });
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (m_appDelegate.isQuitting()) {
        // The quit has asked the editors to save and ends the process: the toolkit closes every window as it
        // ends, and will not end while one stays on screen (minimised for a recording whose end still waits).
        hide();
        return;
    }
    if (m_appDelegate.isShownInTray()) {
        // Closing only hides the window; the tray keeps Pendra (and a running recording) going.
        hide();
    } else if (ProcessTapRecorder::activeRecorder()) {
        // Nothing on this desktop would bring a hidden window back, and quitting would cut the recording
        // off: the window goes to the taskbar instead, the recording goes on.
        showMinimized();
    } else {
        // Without a tray a hidden window would leave Pendra running where no one can reach it: closing quits,
        // on the one quit path (which asks the editors to save).
        hide();
        console(QStringLiteral("AppDelegate: No system tray; closing the window quits Pendra."));
        QTimer::singleShot(0, &m_appDelegate, &PendraAppDelegate::requestQuit);
        return;
    }
    NotificationCenter::defaultCenter().post(QStringLiteral("PendraForceAllEditorsSave"));
    console(QStringLiteral("[PendraAppDelegate] Window closing, forcing editor saves."));
}

} // namespace pendra
