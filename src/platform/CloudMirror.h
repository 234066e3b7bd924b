#pragma once

#include "platform/CloudMirrorError.h"
#include "platform/CloudMirrorEvent.h"
#include "platform/CloudMirrorQuery.h"
#include "platform/CloudMirrorRecord.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <limits>
#include <optional>
#include <utility>

class QFileSystemWatcher;

namespace pendra {

// The private cloud database, kept as record files in a folder that something else (Syncthing, Nextcloud,
// a network share) keeps the same on every machine: "<folder>/<recordType>/<recordName>.json".
//
// The object lives on the GUI thread (it watches the folder and the setting); the record operations
// (write, changes, prepare) are safe from any thread and are meant for a worker.
class CloudMirror : public QObject {
    Q_OBJECT
public:
    enum class AccountStatus { couldNotDetermine, available, restricted, noAccount, temporarilyUnavailable };

    static inline const QString kSettingKey = QStringLiteral("cloudMirrorFolder");
    static inline const QString kEnvironmentKey = QStringLiteral("PENDRA_CLOUD_MIRROR_DIR");
    // Posted with the mirror as object and the CloudMirrorEvent under "event".
    static inline const QString kEventChangedNotification = QStringLiteral("CloudMirrorEventChanged");
    static inline const QString kEventKey = QStringLiteral("event");
    // The mirror starts over with another folder: everything is exported and imported again.
    static inline const QString kWillResetNotification
        = QStringLiteral("NSCloudKitMirroringDelegateWillResetSyncNotificationName");
    static inline const QString kDidResetNotification
        = QStringLiteral("NSCloudKitMirroringDelegateDidResetSyncNotificationName");

    struct WriteOutcome {
        int written = 0;
        // Records left alone because the folder holds the same or a newer version.
        int unchanged = 0;
        QStringList done; // written or unchanged: the folder has this version or a newer one
        std::optional<CloudMirrorError> error; // partialFailure with the failed records, or what stopped the batch
    };

    struct ChangeScan {
        QList<CloudMirrorItemError> failures; // files that are not valid records
        // Something could not be read, or vanished while the folder was read: the same files must be read again.
        bool incomplete = false;
        bool stopped = false; // the sink asked to stop
        std::optional<CloudMirrorError> error; // the folder could not be read at all
        int foldersListed = 0;
        int records = 0; // handed to the sink
        // The folder and type folders this scan read (device and inode), for the next scan to compare.
        QString folders;
        // Another folder stands where the last scan read one (moved in, restored), or a type folder it read is
        // gone: the folder may lack records.
        bool replaced = false;
        // The latest change of the folders as the scan began, on the clock of the file system that holds them
        // (a network share's server may keep another time than this machine): every later change of a record
        // file is stamped at or after it.
        qint64 folderTimeNs = 0;
        // (record type, record name) of files that hold no readable record (cut short, garbled) and no record of
        // a newer format either: a reader that holds a version of that record may put it back.
        QList<std::pair<QString, QString>> damaged;
        // A file that holds no readable record changed at or after settledBeforeNs: it may be one that another
        // program is still writing in place, so it is left to a later scan rather than taken for damage.
        bool unsettled = false;
    };
    // Takes one record (and the size of its file); false stops the scan.
    using RecordSink = std::function<bool(CloudMirrorRecord&& record, qint64 bytes)>;

    using AccountCompletion = std::function<void(AccountStatus, const std::optional<CloudMirrorError>&)>;
    using RecordHandler = std::function<void(const CloudMirrorQueryResult&)>;
    using QueryCompletion = std::function<void(bool moreAvailable, const std::optional<CloudMirrorError>&)>;

    // defaultFolder serves when neither PENDRA_CLOUD_MIRROR_DIR nor the setting names a folder.
    explicit CloudMirror(QString defaultFolder, QObject* parent = nullptr);
    ~CloudMirror() override;

    // The folder in use; empty when none is configured (no account).
    QString folder() const;
    // Reads the environment and the setting again; true when the folder changed.
    bool reloadFolder();

    // Cheap and synchronous (a few file-status calls); may block on a hung network share.
    AccountStatus currentAccountStatus() const;
    // Called on the GUI thread; answers there, dropped when context is gone.
    void accountStatus(QObject* context, AccountCompletion completion) const;
    // Makes the folder ready for records (creates the default folder when missing, clears stale temporary
    // files from the folders of these record types); the error when it cannot be used.
    std::optional<CloudMirrorError> prepare(const QStringList& recordTypes = {});

    // Writes each record atomically; a record whose file already holds the same or a newer version is left alone.
    WriteOutcome write(const QList<CloudMirrorRecord>& records);
    // Hands the sink, one at a time, the records of these types whose files arrived or changed at or after
    // sinceNs (status-change time, nanoseconds since the epoch). Files this object wrote come back too: the reader
    // knows them by their version (a file's inode and times cannot tell whose it is).
    // knownFolders: the folders of the last scan (ChangeScan::folders); a type folder that is not the same one
    // (moved in, restored, replaced) is read whole, as is everything when the mirror folder itself was replaced.
    // settledBeforeNs: an unreadable file modified at or after it is not reported yet (ChangeScan::unsettled).
    ChangeScan changes(const QStringList& recordTypes, qint64 sinceNs, const QString& knownFolders,
        const RecordSink& sink, qint64 settledBeforeNs = std::numeric_limits<qint64>::max());

    // The record a file in the folder holds now; nothing when there is none or it is not a valid record.
    std::optional<CloudMirrorRecord> record(const QString& recordType, const QString& recordName) const;

    // A record that changes() returned but that its reader could not use: it is not returned again until its
    // file changes (a bad file is reported once).
    void rejectRecord(const QString& recordType, const QString& recordName);

    // Called on the GUI thread. Runs a query on a worker: perRecord there, the completion back on the GUI thread
    // (dropped when context is gone).
    void perform(
        const CloudMirrorQuery& query, QObject* context, RecordHandler perRecord, QueryCompletion completion) const;

    void postEvent(const CloudMirrorEvent& event);
    void postWillReset();
    void postDidReset();

    // Watching the folder: folderChanged() after record files appear or change (debounced).
    void setWatching(bool on);
    // While the folder is not available it is looked at every interval; accountStatusChanged() tells a change.
    void setAccountPollInterval(int milliseconds);

    static QString resolveFolder(const QString& defaultFolder, bool* isDefault = nullptr);
    static qint64 nowNs();

signals:
    void folderChanged();
    void folderSettingChanged();
    void accountStatusChanged(pendra::CloudMirror::AccountStatus status);

protected:
    // The one place that puts bytes on disk: a temporary file in the same folder, flushed, then renamed
    // over the record. Returns errno on failure.
    virtual int writeRecordFile(const QString& path, const QByteArray& data);
    // The record type folders in root that the watcher watches besides root itself.
    virtual QStringList listTypeFolders(const QString& root) const;

private:
    struct FileVersion {
        quint64 inode = 0;
        qint64 changeNs = 0;
    };
    QString typeFolder(const QString& root, const QString& type) const;
    void watchFolders();
    void pollAccount();

    QString m_defaultFolder;
    mutable QMutex m_mutex;
    QString m_folder;
    bool m_isDefault = true;
    // Files found not to be valid records, left alone until they change; and the files the last scan read.
    QHash<QString, FileVersion> m_knownBad;
    QHash<QString, FileVersion> m_lastScan;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer m_debounce;
    QTimer m_accountPoll;
    AccountStatus m_lastPolledStatus = AccountStatus::couldNotDetermine;
};

} // namespace pendra

Q_DECLARE_METATYPE(pendra::CloudMirror::AccountStatus)
