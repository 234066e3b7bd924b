#pragma once

#include "vault_sync/PendraSyncPayload.h"

#include "platform/NotificationCenter.h"
#include "platform/SerialQueue.h"
#include "store/ManagedObjectID.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <optional>
#include <stdexcept>

namespace pendra {

class SharedPersistenceController;
struct SaveNotification;

// A failure of the vault folder itself: domain "PendraFolderSync", codes 1 to 3, or one of the file system.
struct FolderSyncError : std::exception {
    static inline const QString kDomain = QStringLiteral("PendraFolderSync");
    enum Code { FolderMissing = 1, NotAFolder = 2, DatedFolderBlocked = 3, FileSystem = 4, FolderUnavailable = 5 };

    FolderSyncError(int code, QString message)
        : code(code)
        , message(std::move(message))
    {
    }
    const char* what() const noexcept override { return "vault folder error"; }
    QString localizedDescription() const { return message; }

    int code;
    QString message;
};

// Keeps one Markdown file per note in the folder the user chose in a vault: after each save of the store that
// reaches the view context (the notes it inserted or updated, here or through the cloud mirror), on
// "PendraSyncNowRequested", when the folder changes, and at start. Notes' fields are copied on the GUI thread; the
// files' text is built and the folder written on a queue of its own.
class PendraFolderSyncService : public QObject {
    Q_OBJECT
public:
    static inline const QString kBookmarkKey = QStringLiteral("obsidianSyncFolderBookmarkData");
    static inline const QString kAutoSyncKey = QStringLiteral("syncFolderAutoSyncEnabled");
    static inline const QString kLastSyncTimestampKey = QStringLiteral("syncFolderLastSyncTimestamp");
    static inline const QString kLastSyncErrorKey = QStringLiteral("syncFolderLastSyncError");
    static inline const QString kSyncNowNotification = QStringLiteral("PendraSyncNowRequested");

    explicit PendraFolderSyncService(QObject* parent = nullptr);
    ~PendraFolderSyncService() override;

    void start(SharedPersistenceController* controller);
    void stop();

    // A save of the view context, or ("remote") another context's save it took in: notes from the mirror.
    void handleContextDidSave(const SaveNotification& notification, const QString& reason = QStringLiteral("save"));
    void handleManualSyncRequest();
    // key is the defaults key written (the chooser writes the bookmark key even for the folder already chosen).
    void handleDefaultsDidChange(const QString& key);

    void requestFullSync(const QString& reason, bool forceWrite, bool reportMissingFolder);
    void requestIncrementalSync(const QSet<ManagedObjectID>& noteIDs, const QString& reason);

    // The folder writer: one run over the payloads, on the calling thread (the sync queue in the app).
    void writePayloads(
        const QList<PendraSyncPayload>& payloads, const QString& reason, bool forceWrite, bool reportMissingFolder);

    // The chosen folder as stored by the settings: its absolute path in UTF-8.
    static std::optional<QByteArray> readBookmarkData();
    static QByteArray bookmarkDataForFolder(const QString& absolutePath);
    // Which folder stands at `path` as the file system knows it, whatever it is named: its device, inode and
    // creation time. A folder renamed or moved on its disk keeps it; one deleted and made again there does not.
    // Empty when no folder is there.
    static QByteArray folderIdentity(const QString& path);

    static void validateSyncFolder(const QString& folder);
    // Note identifier → file, over every non-hidden sub-folder; links are never followed.
    static QHash<QString, QString> scanExistingNoteFiles(const QString& folder);
    static std::optional<QString> readNoteIdentifier(const QString& filePath);
    static void ensureDatedFolder(const QString& datedFolder);
    static void recordSyncError(const QString& message);
    static void recordSyncSuccess();

    // Returns once every run queued so far has ended (for the owner's shutdown and for tests).
    void waitForPendingRuns();

    struct RunFiles;

private:
    void collectAllNotePayloads(const QString& reason, bool forceWrite, bool reportMissingFolder);
    void collectChangedNotePayloads(const QSet<ManagedObjectID>& noteIDs, const QString& reason);
    void queueRun(
        QList<PendraSyncNote> notes, QDateTime now, QString reason, bool forceWrite, bool reportMissingFolder);
    // `run`: where the scan found the run's notes, and what it told of the files at their places.
    void writeOne(const PendraSyncPayload& payload, const QString& folder, RunFiles& run, qsizetype slot,
        bool forceWrite, int& written);
    void rememberSynced(const QString& noteIdentifier, const QString& contentHash);
    // Takes the remembered hashes from the last run of the app, for the vault at `folder` only.
    void adoptSyncedState(const QString& folder);
    void saveSyncedState();

    QPointer<SharedPersistenceController> m_persistenceController;
    QMetaObject::Connection m_contextSaveObserver;
    QMetaObject::Connection m_contextMergeObserver;
    std::optional<NotificationCenter::Token> m_manualSyncObserver;
    QMetaObject::Connection m_defaultsChangeObserver;
    // The start-up run, waiting for the store to load.
    QMetaObject::Connection m_startupAfterLoad;
    // Touched only on the sync queue. Each note's file as Pendra last wrote it, or found it holding the note's
    // text, in the vault `m_syncedFolder`: kept between launches, so that a file the user edited since is told
    // from one Pendra wrote, and is never overwritten.
    QHash<QString, QString> m_lastSyncedContentHashes;
    QString m_syncedFolder;
    // Note identifier → its file in the vault that the user edited and a run left as it is, until a run writes the
    // note there again (touched only on the sync queue).
    QHash<QString, QString> m_keptEdited;
    // Note identifier → the note's text a run could not write (a full disk, a vault not there, a file the user
    // edited at its place), for the next run to write (touched only on the sync queue).
    QHash<QString, PendraSyncPayload> m_unwritten;
    // The top folder of the file system the vault was on at its last run ("/" for the system's own disk): a disk
    // mounted there that is gone now leaves an empty folder, or none, in its place.
    QString m_syncedMountRoot;
    // The vault's folderIdentity at its last run: the vault renamed or moved and chosen again under its new path
    // is known by it.
    QByteArray m_syncedIdentity;
    // The same record of the vaults chosen before, most recent first: choosing one of them again finds its files
    // as Pendra left them there, rather than taking every file whose note changed since for one the user edited.
    struct FolderRecord {
        QString folder;
        QString mountRoot;
        QHash<QString, QString> hashes;
        QByteArray identity;
    };
    QList<FolderRecord> m_otherFolders;
    bool m_syncedStateLoaded = false;
    bool m_syncedStateChanged = false;
    std::optional<QByteArray> m_lastKnownObsidianBookmarkData;
    // Which folder stood at that path then (empty when none did): the stored path alone does not tell a folder
    // deleted and made again there from the one it replaced.
    QByteArray m_lastKnownFolderIdentity;
    // Whether automatic sync was on when last looked at: switching it on is told from a write of the same value.
    bool m_lastKnownAutoSync = false;
    // Last member: destroyed first, so a run still queued finishes while everything it uses is alive.
    SerialQueue m_syncQueue;
};

} // namespace pendra
