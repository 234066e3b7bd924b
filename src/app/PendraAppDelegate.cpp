#include "app/PendraAppDelegate.h"

#include "app/MainWindow.h"
#include "app/StartupTrace.h"
#include "app/StatusItem.h"
#include "app/UpdateChecker.h"
#include "audio/AudioRecordingPermission.h"
#include "audio/ProcessTapRecorder.h"
#include "audio/RecordingRecoveryService.h"
#include "audio/RecordingSidecar.h"
#include "meetings/NotificationHelper.h"
#include "platform/BundleConfig.h"
#include "platform/Console.h"
#include "platform/DesktopAppearance.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemSleepMonitor.h"
#include "session/AuthURLRouter.h"
#include "session/KeychainManager.h"
#include "session/SharedAuthManager.h"
#include "session/StartupDataSanitizer.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentContainer.h"
#include "store/SharedPersistenceController.h"
#include "ui/chat/UrlOpener.h"
#include "ui/common/AlertBox.h"
#include "ui/common/ThemeManager.h"
#include "vault_sync/PendraFolderSyncService.h"

#include <QApplication>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVersionNumber>

#include <cmath>
#include <exception>

namespace pendra {

PendraAppDelegate::PendraAppDelegate(Clock& clock, QObject* parent, KeychainPass keychainPass)
    : QObject(parent)
    , m_clock(clock)
{
    m_audioRecordingPermission = std::make_unique<AudioRecordingPermission>();
    startup_trace::mark("delegate: audio permission read");
    m_keychainManager = std::make_unique<KeychainManager>();
    m_persistenceController = std::make_unique<SharedPersistenceController>(false, QString());
    startup_trace::mark("delegate: store loading");
    m_folderSyncService = std::make_unique<PendraFolderSyncService>();
    m_network = new QNetworkAccessManager(this);
    m_updateChecker = new UpdateChecker(m_network, UpdateChecker::configuredFeed(),
        QVersionNumber::fromString(QCoreApplication::applicationVersion()), this);
    startup_trace::mark("delegate: services made");
    StartupDataSanitizer::sanitizeUserDefaults();
    console(QStringLiteral("🏗️ PendraAppDelegate.init() called"));
    if (keychainPass == KeychainPass::whenMade)
        StartupDataSanitizer::sanitizeKeychain();
    startup_trace::mark("delegate: sanitizer passes run");
    m_urlRouter = new AuthURLRouter(clock, this);
    // The client identifier is public (it travels in every sign-in page's address), unlike its secret.
    if (const auto googleClientId = bundleConfigValue(QStringLiteral("GOOGLE_CLIENT_ID")))
        console(QStringLiteral("Value found: ") + *googleClientId);
    else
        console(QStringLiteral("Value not found."));
    m_urlRouter->setPersistenceController(m_persistenceController.get());
    m_urlRouter->setBringMainWindowToFront([this] { bringMainWindowToFront(); });
    m_exit = [] { QCoreApplication::quit(); };
}

PendraAppDelegate::~PendraAppDelegate()
{
    m_quitStopLimit.cancel();
}

SharedAuthManager* PendraAppDelegate::authManager() const
{
    return m_authManager;
}

QWidget* PendraAppDelegate::mainWindow() const
{
    return m_mainWindow;
}

void PendraAppDelegate::setMainWindow(QWidget* window)
{
    m_mainWindow = window;
}

void PendraAppDelegate::setStopRecordingAction(std::function<void()> action)
{
    m_stopRecordingAction = std::move(action);
    if (m_statusItem)
        m_statusItem->setOnStopRecording(m_stopRecordingAction);
}

void PendraAppDelegate::configure(SharedAuthManager* authManager)
{
    if (m_configured || !authManager)
        return;
    m_configured = true;
    m_authManager = authManager;
    m_urlRouter->configure(authManager);
    // A session that went stale while the application was in the background is refreshed on return.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive && m_authManager)
                m_authManager->refreshSessionIfNeeded();
        });
    }
}

void PendraAppDelegate::runLaunchRecoveryScan()
{
    if (m_scanned)
        return;
    m_scanned = true;
    RecordingRecoveryService::runLaunchRecoveryScan();
}

bool PendraAppDelegate::handleIncomingURL(const QUrl& url)
{
    return m_urlRouter->handleIncomingURL(url);
}

void PendraAppDelegate::applicationDidFinishLaunching()
{
    // The launch finishes after the window's first frame: a quit that began before then (a signal, the
    // desktop's logout) gets no tray, and no folder sync run during its last save.
    if (m_statusItem || m_quitting)
        return;
    m_statusItem = new StatusItem(this);
    m_statusItem->setOnOpen([this] { bringMainWindowToFront(); });
    m_statusItem->setOnQuit([this] { requestQuit(); });
    m_statusItem->setOnStopRecording(m_stopRecordingAction);
    // Only the signed-in screen starts recordings, only over a store that opened and only while the sound
    // server lets us capture: otherwise the window is brought forward, where the sign-in screen, what kept the
    // notes from opening or the audio setup is shown. The sound server is asked afresh: it may have come back.
    m_statusItem->setCanStartRecording([this] {
        const bool storeFailed
            = m_persistenceController->isLoadFinished() && !m_persistenceController->container().isLoaded();
        if ((m_authManager && !m_authManager->isUserSignedIn()) || storeFailed)
            return false;
        m_audioRecordingPermission->updateStatuses();
        return m_audioRecordingPermission->status() == AudioRecordingPermission::Status::authorized;
    });
    startup_trace::mark("status item made");
    connect(&NotificationHelper::shared(), &NotificationHelper::applicationActivationRequested, this,
        &PendraAppDelegate::bringMainWindowToFront);
    m_folderSyncService->start(m_persistenceController.get());
    observeAppearance();
    observeSleep();
}

void PendraAppDelegate::observeAppearance()
{
    m_appearanceObserver = std::make_unique<DesktopAppearance>(m_appearanceBus.value_or(QDBusConnection::sessionBus()));
    // The first answer counts as a change too when it differs from the palette the launch went by.
    connect(m_appearanceObserver.get(), &DesktopAppearance::colorSchemeChanged, this, [](DesktopColorScheme scheme) {
        if (ThemeManager::setDesktopColorScheme(scheme))
            ThemeManager::shared().systemAppearanceDidChange();
    });
    m_appearanceObserver->start();
}

void PendraAppDelegate::observeSleep()
{
    // A session that ran out while the computer slept is refreshed on waking: the refresh timer counted only
    // the time awake. The system bus is opened here, after the first frame, as it blocks while it connects.
    m_sleepMonitor = std::make_unique<SystemSleepMonitor>(m_sleepBus.value_or(QDBusConnection::systemBus()));
    connect(m_sleepMonitor.get(), &SystemSleepMonitor::woke, this, [this] {
        if (m_authManager)
            m_authManager->refreshSessionAfterWake();
    });
    m_sleepMonitor->start();
}

bool PendraAppDelegate::isShownInTray() const
{
    if (m_trayAvailable)
        return m_trayAvailable();
    // The item is made at the end of launch; a tray can also go away (or come) while Pendra runs.
    return m_statusItem && QSystemTrayIcon::isSystemTrayAvailable();
}

void PendraAppDelegate::bringMainWindowToFront()
{
    QTimer::singleShot(0, this, [this] {
        QWidget* window = m_mainWindow;
        if (!window) {
            console(QStringLiteral("AppDelegate: No window found to bring to front."));
            closeDuplicateWindows();
            return;
        }
        console(QStringLiteral("AppDelegate: Bringing main window to front."));
        // Un-minimising keeps the rest of the state: a maximised or full-screen window comes back as it was.
        if (window->isMinimized())
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->activateWindow();
        closeDuplicateWindows();
    });
}

void PendraAppDelegate::closeDuplicateWindows()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    console(QStringLiteral("AppDelegate: Found %1 total windows").arg(windows.size()));
    QWidget* keeper = m_mainWindow;
    for (QWidget* window : windows) {
        // Only other main windows are duplicates: the recording widget, panels and dialogs stay.
        if (!qobject_cast<MainWindow*>(window))
            continue;
        if (!keeper) {
            keeper = window;
            m_mainWindow = window;
            console(QStringLiteral("AppDelegate: Updated mainWindow reference"));
            continue;
        }
        if (window != keeper && window->isVisible()) {
            console(QStringLiteral("AppDelegate: Closing extra window: ") + window->windowTitle());
            window->hide();
            window->deleteLater();
        }
    }
}

void PendraAppDelegate::checkForUpdates()
{
    // A second request while the first is under way (a double click on "Install Update") waits for the same
    // answer: one dialog.
    if (m_updateCheckAwaited)
        return;
    m_updateCheckAwaited = true;
    QPointer<QWidget> parent = m_mainWindow;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_updateChecker, &UpdateChecker::checkFinished, this,
        [this, parent, connection](bool found, const QString& failure) {
            disconnect(*connection);
            m_updateCheckAwaited = false;
            auto* box = new QMessageBox(parent);
            box->setObjectName(QStringLiteral("updateAlert"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setTextFormat(Qt::PlainText);
            box->setWindowTitle(QStringLiteral("Software Update"));
            const auto release = m_updateChecker->availableRelease();
            if (found && release) {
                console(QStringLiteral("⬇️ Update available: ") + release->displayVersion);
                box->setText(QStringLiteral("Pendra %1 is available.").arg(release->displayVersion));
                setAlertMessage(*box,
                    QStringLiteral("You have %1. The download page opens in your browser.")
                        .arg(QCoreApplication::applicationVersion()));
                QPushButton* download = box->addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
                QPushButton* skip = box->addButton(QStringLiteral("Skip This Version"), QMessageBox::DestructiveRole);
                QPushButton* later = box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
                box->setDefaultButton(download);
                const QUrl page = release->downloadPage;
                connect(download, &QPushButton::clicked, this, [parent, page, version = release->displayVersion] {
                    console(QStringLiteral("⬇️ User chose to install update ") + version);
                    if (UrlOpener::open(page))
                        return;
                    // No browser took the page: its address is shown, to be opened by hand.
                    QMessageBox* failed
                        = newAlertBox(parent, QMessageBox::Warning, QStringLiteral("Couldn’t Open the Download Page"),
                            QStringLiteral("No app on this desktop could open the download page. Open this address "
                                           "in your browser:\n\n%1")
                                .arg(page.toString()));
                    failed->setObjectName(QStringLiteral("updateDownloadAlert"));
                    failed->setAttribute(Qt::WA_DeleteOnClose);
                    failed->setTextInteractionFlags(Qt::TextSelectableByMouse);
                    failed->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
                    failed->open();
                });
                connect(later, &QPushButton::clicked, this, [] {
                    console(QStringLiteral("👋 User dismissed update dialog — keeping Install Update button visible"));
                });
                connect(skip, &QPushButton::clicked, m_updateChecker, &UpdateChecker::skipAvailableUpdate);
            } else if (!failure.isEmpty()) {
                box->setIcon(QMessageBox::Warning);
                box->setText(QStringLiteral("Pendra couldn't check for updates."));
                setAlertMessage(*box, failure);
            } else {
                box->setText(QStringLiteral("You're up to date."));
                setAlertMessage(*box,
                    QStringLiteral("Pendra %1 is the newest version.").arg(QCoreApplication::applicationVersion()));
            }
            box->open();
        });
    m_updateChecker->checkForUpdates();
}

void PendraAppDelegate::requestQuit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    m_appearanceObserver.reset();
    if (m_statusItem) {
        m_statusItem->stopObserving();
        // The quit may wait for a recording to stop: the tray starts no new one meanwhile.
        m_statusItem->refuseNewRecordings();
    }
    // The last save at quit starts no vault run.
    m_folderSyncService->stop();
    NotificationCenter::defaultCenter().post(QStringLiteral("PendraForceAllEditorsSave"));
    stopRecordingThenSave();
}

void PendraAppDelegate::commitData()
{
    // A quit under way saves on its own, once the recording has stopped.
    if (m_quitting)
        return;
    NotificationCenter::defaultCenter().post(QStringLiteral("PendraForceAllEditorsSave"));
    ManagedObjectContext* context = m_persistenceController->viewContext();
    if (!context || !context->hasChanges())
        return;
    try {
        context->save();
        console(QStringLiteral("[PendraAppDelegate] Saved Core Data context for the desktop session."));
    } catch (const std::exception& error) {
        console(QStringLiteral("[PendraAppDelegate] Error saving Core Data context for the desktop session: ")
            + QString::fromUtf8(error.what()).left(300));
    }
}

void PendraAppDelegate::stopRecordingThenSave()
{
    ProcessTapRecorder* recorder = ProcessTapRecorder::activeRecorder();
    // However the window or a notification asks while the quit waits, nothing new starts that it would cut off.
    if (recorder)
        recorder->refuseNewRecordings();
    // A stop whose last words are in still waits for the backend to confirm the session's end: an exit now
    // would cut that request off, and the session's minutes with it.
    if (!recorder || (!recorder->isRecording() && !recorder->isFinishingStop())) {
        saveAndExit();
        return;
    }
    console(QStringLiteral("[ProcessTapRecorder] Stopping active recorder on app termination"));
    // Its note is the one recorded now: a note started while the quit waits (an import's) is not it.
    TranscriptWriter writer = m_transcriptWriter ? m_transcriptWriter() : TranscriptWriter();
    // Bounded: a stop that hangs (no network) still lets the notes be saved and the app end.
    m_quitStopLimit = m_clock.schedule(kQuitStopLimitSeconds, this, [this, writer, stopping = QPointer(recorder)] {
        console(QStringLiteral("⚠️ The recording did not stop in time; saving what there is."));
        if (stopping)
            keepUnfinishedRecording(*stopping, writer);
        saveAndExit();
    });
    recorder->stop(this, [this, writer](const QString& transcript) {
        if (!m_quitStopLimit.isPending())
            return;
        m_quitStopLimit.cancel();
        if (writer)
            writer(transcript);
        saveAndExit();
    });
}

void PendraAppDelegate::keepUnfinishedRecording(ProcessTapRecorder& recorder, const TranscriptWriter& writer)
{
    // The live service's final result for the words on the live line cannot come before the exit.
    recorder.keepShownInterim();
    if (writer)
        writer(recorder.transcription());
    // Left in progress, the sidecar would read as a recording cut off by a crash. The backend never confirmed
    // the end of this session, so it is kept as one that could not be ended, which the next launch reports.
    const std::optional<QString> sessionId = recorder.currentSessionId();
    const std::optional<QString> path = sessionId ? sidecarURL(*sessionId) : std::nullopt;
    std::optional<RecordingSidecar> sidecar = path ? readSidecar(*path) : std::nullopt;
    if (!sidecar || sidecar->status != RecordingSidecar::Status::inProgress)
        return;
    sidecar->status = RecordingSidecar::Status::orphaned;
    sidecar->endedAt = m_clock.currentDateTime();
    sidecar->durationSec = double(std::llround(recorder.elapsedTime()));
    writeSidecar(*sidecar, *path);
    console(QStringLiteral("⚠️ The end of session %1 was not confirmed before quitting; it is kept as orphaned.")
                .arg(*sessionId));
}

void PendraAppDelegate::saveAndExit()
{
    if (m_saving)
        return;
    m_saving = true;
    m_quitStopLimit.cancel();
    for (;;) {
        ManagedObjectContext* context = m_persistenceController->viewContext();
        if (!context || !context->hasChanges())
            break;
        try {
            context->save();
            console(QStringLiteral("[PendraAppDelegate] Saved Core Data context on app termination."));
            break;
        } catch (const std::exception& error) {
            const QString text = QString::fromUtf8(error.what()).left(300);
            console(QStringLiteral("[PendraAppDelegate] Error saving Core Data context on termination: ") + text);
            bool retry = false;
            if (m_saveFailureAnswer) {
                retry = m_saveFailureAnswer(text);
            } else {
                QMessageBox box(m_mainWindow);
                box.setObjectName(QStringLiteral("quitSaveFailedAlert"));
                box.setIcon(QMessageBox::Warning);
                box.setTextFormat(Qt::PlainText);
                box.setWindowTitle(QStringLiteral("Pendra"));
                box.setText(QStringLiteral("Your latest changes could not be saved."));
                setAlertMessage(box, text);
                QPushButton* again = box.addButton(QStringLiteral("Retry"), QMessageBox::AcceptRole);
                box.addButton(QStringLiteral("Quit Anyway"), QMessageBox::DestructiveRole);
                box.setDefaultButton(again);
                box.exec();
                retry = box.clickedButton() == again;
            }
            if (!retry)
                break;
        }
    }
    m_quitFinished = true;
    emit quitFinished();
    if (m_exit)
        m_exit();
}

} // namespace pendra
