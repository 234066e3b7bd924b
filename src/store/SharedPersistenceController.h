#pragma once

#include "platform/CloudMirror.h"
#include "store/ManagedObjectID.h"
#include "store/StoreError.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace pendra {

class Clock;
class CloudMirrorCoordinator;
struct Notification;
class Note;
class ManagedObjectContext;
class PersistentContainer;

// State of the cloud mirror as the screens show it.
struct CloudKitSyncStatus {
    enum class Kind { unknown, syncing, synced, noNetwork, notAuthenticated, error };
    Kind kind = Kind::unknown;
    QString message; // with error only

    static CloudKitSyncStatus unknown() { return {}; }
    static CloudKitSyncStatus syncing() { return { Kind::syncing, {} }; }
    static CloudKitSyncStatus synced() { return { Kind::synced, {} }; }
    static CloudKitSyncStatus noNetwork() { return { Kind::noNetwork, {} }; }
    static CloudKitSyncStatus notAuthenticated() { return { Kind::notAuthenticated, {} }; }
    static CloudKitSyncStatus error(const QString& message) { return { Kind::error, message }; }
    friend bool operator==(const CloudKitSyncStatus&, const CloudKitSyncStatus&) = default;
};

struct DatabaseHealthStatus {
    // loadFailed: the store could not be opened for a reason other than damage (access, disk full, a failed
    // upgrade, something else at its path); the reason says which. No repair is offered for it.
    enum class Kind {
        healthy,
        checking,
        corruptionDetected,
        repairInProgress,
        repairSucceeded,
        repairFailed,
        loadFailed
    };
    enum class CorruptionSeverity { minor, major, critical };
    Kind kind = Kind::healthy;
    CorruptionSeverity severity = CorruptionSeverity::minor; // corruptionDetected only
    QString reason; // repairFailed and loadFailed only

    static DatabaseHealthStatus healthy() { return {}; }
    static DatabaseHealthStatus checking() { return { Kind::checking, {}, {} }; }
    static DatabaseHealthStatus corruptionDetected(CorruptionSeverity s) { return { Kind::corruptionDetected, s, {} }; }
    static DatabaseHealthStatus repairInProgress() { return { Kind::repairInProgress, {}, {} }; }
    static DatabaseHealthStatus repairSucceeded() { return { Kind::repairSucceeded, {}, {} }; }
    static DatabaseHealthStatus repairFailed(const QString& reason) { return { Kind::repairFailed, {}, reason }; }
    static DatabaseHealthStatus loadFailed(const QString& reason) { return { Kind::loadFailed, {}, reason }; }
    friend bool operator==(const DatabaseHealthStatus& a, const DatabaseHealthStatus& b)
    {
        return a.kind == b.kind && (a.kind != Kind::corruptionDetected || a.severity == b.severity)
            && ((a.kind != Kind::repairFailed && a.kind != Kind::loadFailed) || a.reason == b.reason);
    }
};

// What the iCloud fix found: whether sync works, and whether deleting the local database and restoring it
// from the cloud mirror should be offered.
struct CloudKitFixResult {
    bool success = false;
    bool offerDatabaseReset = false;
    std::optional<QString> message;
};

struct IntegrityResult {
    bool passed = false;
    std::optional<QString> message;
    // The check could read the file and found it damaged; other failures (no file, no access) are not damage.
    bool foundDamage = false;
};

// Owns the note store: the container, the published sync and health state, saving and deleting.
class SharedPersistenceController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSyncInProgress READ isSyncInProgress NOTIFY syncStateChanged)
public:
    static inline const QString kDatabaseCorruptionDetected = QStringLiteral("DatabaseCorruptionDetected");

    // Starts loading the store and returns before it has loaded. storeDirectory overrides where the file lives;
    // clock stamps the store's history and times its waits (the system clock unless a test moves time itself).
    SharedPersistenceController(bool inMemory, const QString& accessToken, QObject* parent = nullptr,
        const QString& storeDirectory = {}, Clock* clock = nullptr);
    ~SharedPersistenceController() override;

    PersistentContainer& container() { return *m_container; }
    CloudMirror& cloudMirror() { return *m_cloudMirror; }
    // Nothing for an in-memory store, which is not mirrored.
    CloudMirrorCoordinator* mirrorCoordinator() { return m_mirrorCoordinator.get(); }
    ManagedObjectContext* viewContext() const;

    // Saves the view context when it has changes; a failure is thrown and the changes stay.
    void saveContext();
    // Deletes the note and its chat messages so that the deletion is mirrored; throws on failure.
    void deleteNoteWithSync(Note* note);
    // The same for several notes at once, in one transaction: all of them go or, when it throws, none.
    void deleteNotesWithSync(const QList<Note*>& notes);

    bool isSyncInProgress() const;
    CloudKitSyncStatus syncStatus() const { return m_syncStatus; }
    std::optional<QDateTime> lastSyncDate() const { return m_lastSyncDate; }
    QStringList syncErrors() const { return m_syncErrors; }
    bool cloudKitSetupFailed() const { return m_cloudKitSetupFailed; }
    bool iCloudRecoveryAvailable() const { return m_iCloudRecoveryAvailable; }
    bool hasCloudKitAuthError() const { return m_hasCloudKitAuthError; }
    bool isDatabaseBeingRecreated() const { return m_isDatabaseBeingRecreated; }
    QUuid databaseRestoreVersion() const { return m_databaseRestoreVersion; }
    // The first load has ended, in success (storeReady) or failure; databaseRestoreVersion has its loaded value.
    bool isLoadFinished() const { return m_loadFinished; }
    bool requiresAppRestart() const { return m_requiresAppRestart; }
    DatabaseHealthStatus databaseHealth() const { return m_databaseHealth; }
    bool isBackgroundRecordingActive() const { return m_isBackgroundRecordingActive; }
    bool hasBackfilledLegacyNoteIDs() const { return m_hasBackfilledLegacyNoteIDs; }
    QString accessToken() const { return m_accessToken; }
    void setAccessToken(const QString& token) { m_accessToken = token; }

    void setSyncStatus(const CloudKitSyncStatus& status);
    void setLastSyncDate(const std::optional<QDateTime>& date);
    void appendSyncError(const QString& text);
    void setSyncErrors(const QStringList& errors);
    void setCloudKitSetupFailed(bool on);
    void setICloudRecoveryAvailable(bool on);
    void setHasCloudKitAuthError(bool on);
    void setIsDatabaseBeingRecreated(bool on);
    // A new value stands for a store loaded or restored afresh: the main window rebuilds its notes list.
    void setDatabaseRestoreVersion(const QUuid& version);
    void setRequiresAppRestart(bool on);
    void setDatabaseHealth(const DatabaseHealthStatus& health);
    void setHasBackfilledLegacyNoteIDs(bool on) { m_hasBackfilledLegacyNoteIDs = on; }

    // Health check and backups.
    void performStartupHealthCheck();
    // Synchronous; opens its own read-only connection. Safe to call off the GUI thread.
    IntegrityResult checkDatabaseIntegrity() const;
    // The same check of one file; touches no controller state, so it may run on any thread.
    static IntegrityResult checkIntegrityOfFile(const QString& path);
    static DatabaseHealthStatus::CorruptionSeverity severityForIntegrityMessage(const QString& message);
    static DatabaseHealthStatus::CorruptionSeverity severityForLoadErrorCode(int code);
    // A consistent copy of the store in "PendraNotes-Backups"; the backup's path, or nothing when it failed.
    std::optional<QString> backupDatabase() const;
    // The same backup of one store file; touches no controller state.
    static std::optional<QString> backupStoreFile(const QString& source);
    static QString backupsDirectory();
    // A backup waits this long for the store's lock, this many times, then gives up.
    static constexpr int kBackupBusyTimeoutMs = 500;
    static constexpr int kBackupBusyRetries = 4;
    static constexpr int kBackupNameAttempts = 100;

    // Start-up maintenance on the view context (GUI thread).
    // Gives every note without an id a fresh one; after one pass without error it does nothing more.
    void backfillLegacyNoteIDs();
    // Deletes leftover cloud test notes and notes that hold nothing at all, except the spared ones (notes
    // still in use, such as one being recorded). Called from another thread, it runs later on the GUI
    // thread (calls keep their order).
    void cleanupOrphanedNotes(const QSet<ManagedObjectID>& spared = {});
    // Clears loading placeholders that unfinished work left in summaries and transcripts (imported notes
    // keep their transcript); a summary kept below takes its placeholder's place. Called from another thread,
    // it runs later on the GUI thread.
    void clearStaleLoadingPlaceholders();
    // The summary a note had before a placeholder is saved in its place, kept in the store file (and nowhere
    // else) until its generation ends, so that a process that ends first loses nothing. A note not yet saved,
    // or one without a summary, keeps nothing.
    void keepSummaryBeforePlaceholder(const ManagedObjectID& note, const std::optional<QString>& summary);
    void forgetSummaryBeforePlaceholder(const ManagedObjectID& note);
    static const QStringList& summaryPlaceholderTexts();
    static const QStringList& transcriptPlaceholderTexts();
    // Those of ids whose objects were made by this installation: saved here first, not brought in by the
    // mirror from another machine. None when the store's history cannot be read.
    QSet<ManagedObjectID> madeHere(const QList<ManagedObjectID>& ids);

    // The reaction to a failed store load (public so the shell's repair flow and tests can reach it).
    void handleStoreLoadFailure(const StoreError& error);

    // The status text when no mirror folder can be used (the cloud account's error 134400).
    static inline const QString kNoAccountMessage = QStringLiteral(
        "134400: No cloud mirror folder is set up. Choose a mirror folder in Pendra's settings and make sure it exists "
        "and can be written.");

    // Sync monitoring: the mirror's events, remote changes and resets become the published sync state.
    void setupCloudKitNotifications();
    void handleRemoteChange(const Notification& notification);
    void handleCloudKitEvent(const Notification& notification);
    void handleMirroringWillReset(const Notification& notification);
    void handleMirroringDidReset(const Notification& notification);
    void handleCloudKitError(const CloudMirrorError& error);
    // The error as one of the mirror's own, or nothing when it comes from elsewhere.
    static std::optional<CloudMirrorError> cloudKitError(const CloudMirrorError& error);
    void verifyImport(const CloudMirrorEvent& event);
    void disableCloudKitObservers();
    void reenableCloudKitObservers();
    // How many of the four observers are installed.
    int installedCloudKitObservers() const;

    // Diagnostics: reports on the console, test notes that travel like any note, and nudges for the mirror.
    void testCloudKitConnection();
    void logCloudKitConfiguration();
    void handleAccountStatus(CloudMirror::AccountStatus status, const std::optional<CloudMirrorError>& error);
    void checkCloudKitStatus();
    void queryCloudKitNotes();
    void forceCloudKitSync();
    void triggerCloudKitImport();

    // Repair and reset. Only one of fixCloudKitIssuesWithRepair, destroyDatabaseForRestart and repairDatabase
    // runs at a time; a call made meanwhile is turned away. Completions are dropped when their context is gone.
    static inline const QString kRepairErrorDomain = QStringLiteral("DatabaseRepair");
    void fixCloudKitIssuesWithRepair(QObject* context, std::function<void(const CloudKitFixResult&)> completion);
    void validateCloudKitSyncWithTestNote(QObject* context, std::function<void(bool found)> completion);
    // Backs the store up, detaches it and deletes its files; a restart then loads a new store that the mirror fills.
    // Never deletes anything without a backup.
    void destroyDatabaseForRestart(QObject* context, std::function<void(const std::optional<StoreError>&)> completion);
    void repairDatabase(QObject* context = nullptr, std::function<void()> completion = {});
    bool isRepairInProgress() const { return m_repairInProgress; }

signals:
    void syncStatusChanged();
    void lastSyncDateChanged();
    void syncErrorsChanged();
    void cloudKitSetupFailedChanged();
    void iCloudRecoveryAvailableChanged();
    void hasCloudKitAuthErrorChanged();
    void isDatabaseBeingRecreatedChanged();
    void databaseRestoreVersionChanged();
    void requiresAppRestartChanged();
    void databaseHealthChanged();
    void repairInProgressChanged();
    void syncStateChanged();
    // The store has loaded; the legacy id backfill and then the health check follow at once.
    void storeReady();
    void healthCheckFinished();
    // Remote changes were merged: everything that shows the store's objects should redraw.
    void changed();

private:
    void handleCloudKitQueryResult(int recordCount, bool moreAvailable, const std::optional<CloudMirrorError>& error);
    void runValidation(std::function<void(bool)> done);
    void runDestroy(std::function<void(const std::optional<StoreError>&)> done);
    void runRepair(std::function<void()> done);
    void setRepairInProgress(bool on);
    std::optional<QString> copyStoreFiles(const QString& storeFile) const;
    QString storeFileToReplace() const;
    void storeDidLoad();
    void applyIntegrityResult(const IntegrityResult& result, const DatabaseHealthStatus& before);
    void deleteNotes(const QList<Note*>& notes, const QString& author);
    // Kept summaries by the primary key of their note; forgets those whose key matches a LIKE pattern.
    QHash<qint64, QString> keptSummaries();
    void forgetKeptSummaries(const QString& pattern);

    Clock& m_clock;
    std::unique_ptr<PersistentContainer> m_container;
    bool m_inMemory = false;
    std::unique_ptr<CloudMirror> m_cloudMirror;
    std::unique_ptr<CloudMirrorCoordinator> m_mirrorCoordinator;
    CloudKitSyncStatus m_syncStatus;
    // The status of the last export when it failed: local changes wait unmirrored until an export succeeds,
    // so an import that succeeds in between must not report everything as synced.
    std::optional<CloudKitSyncStatus> m_failedExportStatus;
    std::optional<QDateTime> m_lastSyncDate;
    QStringList m_syncErrors;
    bool m_cloudKitSetupFailed = false;
    bool m_iCloudRecoveryAvailable = false;
    bool m_hasCloudKitAuthError = false;
    bool m_isDatabaseBeingRecreated = false;
    QUuid m_databaseRestoreVersion = QUuid::createUuid();
    bool m_loadFinished = false;
    bool m_requiresAppRestart = false;
    DatabaseHealthStatus m_databaseHealth;
    bool m_isBackgroundRecordingActive = false;
    bool m_hasBackfilledLegacyNoteIDs = false;
    QString m_accessToken;
    std::optional<quint64> m_remoteChangeObserver;
    std::optional<quint64> m_eventChangeObserver;
    std::optional<quint64> m_mirroringWillResetObserver;
    std::optional<quint64> m_mirroringDidResetObserver;
    bool m_repairInProgress = false;
};

} // namespace pendra
