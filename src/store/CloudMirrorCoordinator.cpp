#include "store/CloudMirrorCoordinator.h"

#include "platform/CloudMirror.h"
#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadHandoff.h"
#include "store/CloudMirrorBookkeeping.h"
#include "store/CloudMirrorExporter.h"
#include "store/CloudMirrorImporter.h"
#include "store/CloudMirrorNaming.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentContainer.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace pendra {

namespace {
    const QString kFullExport = QStringLiteral("fullExport");
}

CloudMirrorCoordinator::CloudMirrorCoordinator(PersistentContainer& container, CloudMirror& mirror, QObject* parent)
    : QObject(parent)
    , m_container(container)
    , m_mirror(mirror)
{
    m_thread.setObjectName(QStringLiteral("CloudMirror"));
}

CloudMirrorCoordinator::~CloudMirrorCoordinator()
{
    stop();
}

void CloudMirrorCoordinator::start()
{
    if (m_running)
        return;
    m_running = true;
    m_stopping = false;
    m_thread.start();
    m_context = m_container.newBackgroundContext(&m_thread);
    m_context->setTransactionAuthor(mirror::kImportAuthor);

    m_connections.append(connect(
        &m_container, &PersistentContainer::contextSaved, this,
        [this](const QString& author) {
            if (author != mirror::kImportAuthor)
                enqueue(kExport);
        },
        Qt::DirectConnection));
    m_connections.append(connect(&m_mirror, &CloudMirror::folderChanged, this, [this] { enqueue(kImport); }));
    m_connections.append(connect(&m_mirror, &CloudMirror::folderSettingChanged, this, [this] {
        m_mirror.setWatching(true);
        enqueue(kCheckFolder | kSetup | kExport | kAnnouncedImport);
    }));
    m_connections.append(
        connect(&m_mirror, &CloudMirror::accountStatusChanged, this, [this](CloudMirror::AccountStatus status) {
            if (status == CloudMirror::AccountStatus::available)
                enqueue(kSetup | kExport | kAnnouncedImport);
            else if (status == CloudMirror::AccountStatus::noAccount)
                enqueue(kSetup);
        }));
    m_mirror.setWatching(true);
    enqueue(kCheckFolder | kSetup | kExport | kAnnouncedImport);
}

void CloudMirrorCoordinator::stop()
{
    if (!m_running)
        return;
    m_stopping = true;
    for (const auto& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_retry.cancel();
    m_mirror.setWatching(false);
    // Runs after the work in progress; then nothing more is done on the worker.
    m_context->performAndWait([this] {
        // What was saved last (the save at quit) still goes out: otherwise the other machines would not see it
        // until this one starts again. Only what changed since the last export; a whole folder's worth waits.
        if (m_db && m_exporter && !m_mirror.folder().isEmpty()) {
            try {
                if (CloudMirrorBookkeeping(*m_db).state(kFullExport) != QLatin1String("1"))
                    m_exporter->run(*m_db, false);
            } catch (const SQLite::Exception& e) {
                console(QStringLiteral("❌ [CloudMirror] Could not send the last changes to the mirror: ")
                    + QString::fromUtf8(e.what()));
            }
        }
        m_importer.reset();
        m_exporter.reset();
        m_db.reset();
        m_context->reset();
    });
    m_thread.quit();
    m_thread.wait();
    m_context.reset();
    m_running = false;
}

void CloudMirrorCoordinator::requestImport()
{
    enqueue(kAnnouncedImport);
}

void CloudMirrorCoordinator::requestExport()
{
    enqueue(kExport);
}

std::optional<CloudMirrorError> CloudMirrorCoordinator::exportPendingNow()
{
    if (m_running)
        return CloudMirrorError { CloudMirrorError::kDomain, CloudMirrorError::internalError,
            QStringLiteral("the mirror is still running"), {} };
    if (m_mirror.folder().isEmpty())
        return CloudMirrorError { CloudMirrorError::kDomain, CloudMirrorError::notAuthenticated,
            QStringLiteral("no mirror folder is set up"), {} };
    try {
        if (auto error = m_mirror.prepare(mirror::recordTypes(m_container.managedObjectModel())))
            return error;
        const auto db = m_container.openConnection();
        CloudMirrorBookkeeping book(*db);
        // A folder that has not had every object yet (just chosen, or its first export cut short or refused) gets
        // them all: after the store is replaced, only what the folder holds comes back.
        const bool full = book.state(kFullExport) == QLatin1String("1")
            || book.state(CloudMirrorBookkeeping::kFolder) != m_mirror.folder();
        CloudMirrorExporter exporter(m_container, m_mirror);
        return exporter.run(*db, full).error;
    } catch (const StoreError& e) {
        return CloudMirrorError { e.domain, e.code, e.localizedDescription(), {} };
    } catch (const SQLite::Exception& e) {
        const auto error = StoreError::fromSQLite(e);
        return CloudMirrorError { error.domain, error.code, error.localizedDescription(), {} };
    }
}

void CloudMirrorCoordinator::enqueue(int work)
{
    if (!m_running || m_stopping)
        return;
    m_pending.fetch_or(work);
    if (!m_scheduled.exchange(true))
        m_context->perform([this] { runPending(); });
}

void CloudMirrorCoordinator::runSetup()
{
    CloudMirrorEvent event;
    event.type = CloudMirrorEvent::Type::setup;
    m_mirror.postEvent(event);
    std::optional<CloudMirrorError> error;
    if (m_mirror.folder().isEmpty()) {
        // Like a store that cannot start mirroring without an account: the store's domain and its account code.
        error = CloudMirrorError { StoreError::kDomain, 134400,
            QStringLiteral("Cloud mirroring cannot start: no mirror folder is set up."), {} };
    } else {
        error = m_mirror.prepare(mirror::recordTypes(m_container.managedObjectModel()));
    }
    event.endDate = QDateTime::currentDateTimeUtc();
    event.succeeded = !error;
    event.error = error;
    m_mirror.postEvent(event);
}

void CloudMirrorCoordinator::runPending()
{
    m_scheduled = false;
    if (m_stopping)
        return;
    int work = m_pending.exchange(0);
    bool failed = false;
    bool unsettled = false;
    try {
        if (!m_db) {
            m_db = m_container.openConnection();
            m_exporter = std::make_unique<CloudMirrorExporter>(m_container, m_mirror);
            m_importer = std::make_unique<CloudMirrorImporter>(m_container, m_mirror, *m_context);
        }
        CloudMirrorBookkeeping book(*m_db);
        bool announceReset = false;
        const QString folder = m_mirror.folder();
        if ((work & kCheckFolder) && !folder.isEmpty()) {
            const QString known = book.state(CloudMirrorBookkeeping::kFolder);
            if (folder != known) {
                // Another folder: it gets every object, and everything in it is new here.
                announceReset = !known.isEmpty();
                if (announceReset)
                    m_mirror.postWillReset();
                SQLite::Transaction transaction(*m_db, SQLite::TransactionBehavior::IMMEDIATE);
                book.setState(CloudMirrorBookkeeping::kFolder, folder);
                book.setState(CloudMirrorBookkeeping::kFolders, QString());
                book.setState(CloudMirrorBookkeeping::kImportPoint, QStringLiteral("0"));
                book.setState(kFullExport, QStringLiteral("1"));
                transaction.commit();
                work |= kSetup | kExport | kAnnouncedImport;
            }
        }
        if (work & kSetup)
            runSetup();
        // Without a folder there is nothing to exchange; setting one starts over.
        if (!folder.isEmpty() && !m_stopping) {
            bool exportFailed = false;
            if (work & (kExport | kImport | kAnnouncedImport)) {
                // Exporting first also keeps local changes from being overwritten by older records.
                const bool full = book.state(kFullExport) == QLatin1String("1");
                const auto exported = m_exporter->run(*m_db, full, &m_stopping);
                exportFailed = exported.error.has_value();
                failed = failed || exportFailed;
                if (full && !exported.error && !m_stopping)
                    book.setState(kFullExport, QStringLiteral("0"));
            }
            if ((work & (kImport | kAnnouncedImport)) && !m_stopping) {
                const auto imported = m_importer->run(*m_db, work & kAnnouncedImport, &m_stopping);
                failed = failed || imported.error.has_value();
                unsettled = imported.unsettled;
                if (!m_stopping) {
                    // Kept until the join is saved: the next import does not make those folders and tags again.
                    m_toJoin.made += imported.made;
                    m_toJoin.orphaned += imported.orphaned;
                    m_importer->joinNamesakes(*m_db, m_toJoin);
                    m_toJoin = {};
                }
                if (imported.folderReplaced) {
                    book.setState(kFullExport, QStringLiteral("1"));
                    enqueue(kExport);
                }
                if (!imported.stale.isEmpty() && !m_stopping) {
                    // The import reads those files again once they hold the store's version.
                    CloudMirrorEvent event;
                    event.type = CloudMirrorEvent::Type::exportRecords;
                    const auto rewritten = m_exporter->rewrite(*m_db, imported.stale);
                    failed = failed || rewritten.has_value();
                    // Shown as an export: a failure stays in the sync status, with its reason, until a write-back
                    // goes through; a success never hides this run's failed export.
                    if (rewritten || !exportFailed) {
                        m_mirror.postEvent(event);
                        event.endDate = QDateTime::currentDateTimeUtc();
                        event.succeeded = !rewritten;
                        event.error = rewritten;
                        m_mirror.postEvent(event);
                    }
                    if (!rewritten)
                        enqueue(kImport);
                }
                if (imported.applied > 0)
                    NotificationCenter::defaultCenter().post(PersistentContainer::kRemoteChangeNotification,
                        QVariant::fromValue(static_cast<QObject*>(&m_container)));
            }
        }
        if (announceReset)
            m_mirror.postDidReset();
    } catch (const StoreError& e) {
        console(
            QStringLiteral("❌ [CloudMirror] Could not exchange records with the mirror: ") + e.localizedDescription());
        failed = true;
        announceFailure(e);
    } catch (const SQLite::Exception& e) {
        console(QStringLiteral("❌ [CloudMirror] Could not exchange records with the mirror: ")
            + QString::fromUtf8(e.what()));
        failed = true;
        announceFailure(StoreError::fromSQLite(e));
    }
    if (m_stopping)
        return;
    invokeAcrossThreads(
        this, [this, failed, unsettled] { finishedRun(failed, unsettled); }, Qt::QueuedConnection);
}

void CloudMirrorCoordinator::announceFailure(const StoreError& error)
{
    // The store could not be opened or written: nothing local went out, which the sync status must show rather
    // than the work it was in the middle of.
    CloudMirrorEvent event;
    event.type = CloudMirrorEvent::Type::exportRecords;
    m_mirror.postEvent(event);
    event.endDate = QDateTime::currentDateTimeUtc();
    event.error = CloudMirrorError { error.domain, error.code, error.localizedDescription(), {} };
    m_mirror.postEvent(event);
}

void CloudMirrorCoordinator::finishedRun(bool failed, bool unsettled)
{
    if (!m_running || m_stopping)
        return;
    // No change may come to say that a file has settled (a program that stopped halfway): it is read again.
    if (unsettled && !m_settled.isPending())
        m_settled = m_container.clock().schedule(kSettleInterval, this, [this] { enqueue(kImport); });
    if (failed) {
        m_look.cancel(); // the retry reads the folder again, later each time
        m_retry.cancel();
        m_retry = m_container.clock().schedule(kRetryInterval * (1 << std::min(m_retryStep, 4)), this,
            [this] { enqueue(kSetup | kExport | kAnnouncedImport); });
        ++m_retryStep;
    } else {
        if (!m_retry.isPending())
            m_retryStep = 0;
        // Nothing tells this machine what another one writes into a network share: the folder is read again.
        if (!m_look.isPending())
            m_look = m_container.clock().schedule(kLookInterval, this, [this] { enqueue(kImport); });
    }
}

} // namespace pendra
