#pragma once

#include "platform/Clock.h"
#include "platform/CloudMirrorError.h"
#include "store/CloudMirrorImporter.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

namespace SQLite {
class Database;
}

namespace pendra {

class CloudMirror;
class CloudMirrorExporter;
class ManagedObjectContext;
class PersistentContainer;
struct StoreError;

// Keeps a store and a cloud mirror folder in step: sets the mirror up when the store has loaded, exports
// after every save, imports at start, when the folder changes, every minute and on request, and retries what
// failed.
// The work runs on a thread of its own; requests made meanwhile are merged into one run.
class CloudMirrorCoordinator : public QObject {
    Q_OBJECT
public:
    CloudMirrorCoordinator(PersistentContainer& container, CloudMirror& mirror, QObject* parent = nullptr);
    ~CloudMirrorCoordinator() override;

    // Call once the store has loaded.
    void start();
    // Stops watching and waits for the work in progress to finish (an export stops between batches).
    void stop();
    bool isRunning() const { return m_running; }

    void requestImport();
    void requestExport();
    // While stopped: sends what was saved since the last export to the mirror on the calling thread, so that a
    // store about to be replaced leaves nothing behind that it could still read. Returns why it could not: an
    // error of the mirror's domain when the folder did not take it, of the store's when the store could not be read.
    std::optional<CloudMirrorError> exportPendingNow();
    // The first wait (on the container's clock) before a failed exchange is tried again; each further failure
    // doubles it, up to 16 times.
    static constexpr std::chrono::seconds kRetryInterval { 30 };
    // A little longer than the import waits for an unreadable record file to stay unchanged.
    static constexpr std::chrono::milliseconds kSettleInterval { 2500 };
    // How often the folder is read when nothing has reported a change: a network share tells no watch here what
    // another machine writes into it.
    static constexpr std::chrono::seconds kLookInterval { 60 };

private:
    enum Work : int { kSetup = 1, kCheckFolder = 2, kExport = 4, kImport = 8, kAnnouncedImport = 16 };
    void enqueue(int work);
    void runPending();
    void runSetup();
    void finishedRun(bool failed, bool unsettled);
    void announceFailure(const StoreError& error);

    PersistentContainer& m_container;
    CloudMirror& m_mirror;
    QThread m_thread;
    std::shared_ptr<ManagedObjectContext> m_context;
    // Used on the worker only.
    std::unique_ptr<SQLite::Database> m_db;
    std::unique_ptr<CloudMirrorExporter> m_exporter;
    std::unique_ptr<CloudMirrorImporter> m_importer;
    // Folders and tags imported but not yet joined with their namesakes (the join failed).
    CloudMirrorImporter::Result m_toJoin;

    std::atomic_int m_pending { 0 };
    std::atomic_bool m_scheduled { false };
    std::atomic_bool m_stopping { false };
    bool m_running = false;
    QList<QMetaObject::Connection> m_connections;
    ScheduledCall m_retry;
    int m_retryStep = 0;
    ScheduledCall m_settled; // the import again once files still being written have settled
    ScheduledCall m_look; // the next read of a folder that may change unannounced
};

} // namespace pendra
