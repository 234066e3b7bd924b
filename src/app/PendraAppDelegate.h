#pragma once

#include "platform/Clock.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QWidget;

namespace pendra {

class PendraFolderSyncService;
class ProcessTapRecorder;

class AudioRecordingPermission;
class AuthURLRouter;
class DesktopAppearance;
class KeychainManager;
class SharedAuthManager;
class SharedPersistenceController;
class StatusItem;
class SystemSleepMonitor;
class UpdateChecker;

// Builds and owns the long-lived services of the process (audio permission, keychain storage, the note
// store, the update checker, the URL router with its authentication client), wires the session manager
// to them, keeps the tray item, forwards the desktop's appearance changes to the theme from the end of
// launch until quitting, brings the main window forward and runs the one quit path: the tray's
// Quit, Ctrl+Q, the desktop's logout and SIGTERM all stop a running recording and wait for it (bounded;
// no new recording starts meanwhile), write its transcript into its note, save, then exit. A save that
// fails at quit asks Retry or Quit Anyway.
class PendraAppDelegate : public QObject {
    Q_OBJECT
public:
    // How long quitting waits for a running recording to stop before saving anyway.
    static constexpr double kQuitStopLimitSeconds = 15;

    // Who runs the delegate's start-up keyring pass: the delegate while it is made, or the launch, which
    // runs it after its own pass and before the window shows, so the window is built while its own runs.
    enum class KeychainPass { whenMade, byLaunch };

    explicit PendraAppDelegate(
        Clock& clock = Clock::system(), QObject* parent = nullptr, KeychainPass keychainPass = KeychainPass::whenMade);
    ~PendraAppDelegate() override;

    AudioRecordingPermission& audioRecordingPermission() const { return *m_audioRecordingPermission; }
    KeychainManager& keychainManager() const { return *m_keychainManager; }
    SharedPersistenceController& persistenceController() const { return *m_persistenceController; }
    UpdateChecker& updateChecker() const { return *m_updateChecker; }
    PendraFolderSyncService& folderSyncService() const { return *m_folderSyncService; }
    AuthURLRouter& urlRouter() const { return *m_urlRouter; }
    QNetworkAccessManager& network() const { return *m_network; }
    StatusItem* statusItem() const { return m_statusItem; }
    SharedAuthManager* authManager() const;

    // Hands over the session manager: once per launch, later calls do nothing.
    void configure(SharedAuthManager* authManager);
    // The recovery scan of recordings a crash left open: once per launch.
    void runLaunchRecoveryScan();
    // A URL from the command line or from a later launch.
    bool handleIncomingURL(const QUrl& url);
    // The end of launch: the tray item, the folder sync and the appearance observation.
    void applicationDidFinishLaunching();
    // Follows the desktop's colour scheme from the end of launch until quitting; empty otherwise.
    DesktopAppearance* appearanceObserver() const { return m_appearanceObserver.get(); }

    QWidget* mainWindow() const;
    void setMainWindow(QWidget* window);
    // Whether the desktop shows Pendra's tray icon, from which a closed main window is brought back.
    bool isShownInTray() const;
    void bringMainWindowToFront();
    // Closes visible duplicate main windows; never the recording widget, panels or dialogs.
    void closeDuplicateWindows();

    using TranscriptWriter = std::function<void(const QString& transcript)>;
    // Asked when the quit begins to stop the recording: the writer that puts the stopped recording's transcript
    // into its note before the save, or none when no note is the recording's.
    void setRecordingTranscriptWriter(std::function<TranscriptWriter()> writerForRecording)
    {
        m_transcriptWriter = std::move(writerForRecording);
    }
    // How the tray's "Stop Recording" ends a recording: the window's own stop path, which writes the
    // transcript into its note and saves it.
    void setStopRecordingAction(std::function<void()> action);
    // Test seam: answers the failed-save question instead of asking (true: retry).
    void setSaveFailureAnswer(std::function<bool(const QString& error)> answer)
    {
        m_saveFailureAnswer = std::move(answer);
    }
    // Test seam: the bus the desktop's appearance is followed on (the session bus by default); set
    // before the launch finishes.
    void setAppearanceBus(const QDBusConnection& bus) { m_appearanceBus = bus; }
    // Test seam: the bus that tells when the computer wakes (the system bus by default); set before the launch
    // finishes.
    void setSleepBus(const QDBusConnection& bus) { m_sleepBus = bus; }
    // Test seam: whether the desktop shows the tray icon (the item made and a tray on the desktop by default).
    void setTrayAvailability(std::function<bool()> available) { m_trayAvailable = std::move(available); }
    // Test seam: what ends the process (QCoreApplication::quit by default).
    void setExit(std::function<void()> exit) { m_exit = std::move(exit); }
    bool isQuitting() const { return m_quitting; }
    // The quit has saved what it could and ends the process now.
    bool hasFinishedQuitting() const { return m_quitFinished; }

public slots:
    void requestQuit();
    // Stores what the editors and the notes hold, without quitting.
    void commitData();
    void checkForUpdates();

signals:
    void quitFinished();

private:
    void stopRecordingThenSave();
    // A stop that ran out of time at quit: what it captured is kept in its note and its sidecar.
    void keepUnfinishedRecording(ProcessTapRecorder& recorder, const TranscriptWriter& writer);
    void saveAndExit();
    void observeAppearance();
    void observeSleep();

    Clock& m_clock;
    std::unique_ptr<AudioRecordingPermission> m_audioRecordingPermission;
    std::unique_ptr<KeychainManager> m_keychainManager;
    std::unique_ptr<SharedPersistenceController> m_persistenceController;
    // Declared after the store: stopped and destroyed before it.
    std::unique_ptr<PendraFolderSyncService> m_folderSyncService;
    QNetworkAccessManager* m_network = nullptr;
    UpdateChecker* m_updateChecker = nullptr;
    AuthURLRouter* m_urlRouter = nullptr;
    StatusItem* m_statusItem = nullptr;
    std::optional<QDBusConnection> m_appearanceBus;
    std::unique_ptr<DesktopAppearance> m_appearanceObserver;
    std::optional<QDBusConnection> m_sleepBus;
    std::unique_ptr<SystemSleepMonitor> m_sleepMonitor;
    QPointer<SharedAuthManager> m_authManager;
    QPointer<QWidget> m_mainWindow;
    std::function<TranscriptWriter()> m_transcriptWriter;
    std::function<void()> m_stopRecordingAction;
    std::function<bool(const QString&)> m_saveFailureAnswer;
    std::function<void()> m_exit;
    std::function<bool()> m_trayAvailable;
    ScheduledCall m_quitStopLimit;
    bool m_configured = false;
    bool m_scanned = false;
    bool m_quitting = false;
    bool m_saving = false;
    bool m_quitFinished = false;
    bool m_updateCheckAwaited = false;
};

} // namespace pendra
