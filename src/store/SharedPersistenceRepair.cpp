// Repair of cloud sync and the reset of the local database.
#include "store/SharedPersistenceController.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/CloudMirror.h"
#include "platform/Console.h"
#include "platform/PendingCall.h"
#include "store/CloudMirrorCoordinator.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <variant>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pendra {

namespace {

    const QString kAuthErrorMessage
        = QStringLiteral("iCloud authentication error. Please check the cloud mirror folder in Pendra's settings.");
    const QString kBusyMessage = QStringLiteral("A database repair is already in progress.");

    // The caller's completion as a call of its own: it runs at most once, and only while the caller's context
    // lives (no context: always). The call ends with its owner, the controller.
    template <typename T, typename Completion>
    std::function<void(T)> pendingReply(QObject* context, Completion completion, QObject* owner)
    {
        // The owner deletes the call, not this pointer; a reply sent after that finds null and
        // does nothing. Copies of the returned function share the one call, so "at most once"
        // holds across all of them.
        const QPointer<PendingCall<T>> call = new PendingCall<T>(context, std::move(completion), owner);
        return [call](T value) {
            if (call)
                call->complete(std::move(value));
        };
    }

    StoreError deletionFailure(const QString& path, const QString& reason)
    {
        return StoreError(StoreError::kDomain, StoreError::FileWriteUnknown,
            QStringLiteral("Could not delete %1: %2").arg(path, reason));
    }

    // A file that did not open for a reason other than damage (no access, a newer version's) opens with all its
    // notes once that is put right: it is never Pendra's to replace.
    StoreError undamagedFileKept(const QString& reason)
    {
        return StoreError(SharedPersistenceController::kRepairErrorDomain, -5,
            QStringLiteral("The database was not deleted, as it is not damaged: %1").arg(reason));
    }

    // Why the store's folder will not let its files go (read-only, no write permission), if it will not.
    std::optional<StoreError> deletionRefused(const QString& storeFile)
    {
        const QString folder = QFileInfo(storeFile).absolutePath();
        // Removing a file needs write and search permission on its folder, not on the file itself,
        // hence W_OK | X_OK on the parent. AT_EACCESS asks for the effective ids, the ones the
        // later removal is judged by.
        if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) == 0)
            return std::nullopt;
        return deletionFailure(storeFile, qt_error_string(errno));
    }

} // namespace

// The integrity check picks one of two courses. Damage leads to runRepair; otherwise, also when
// the check could not run, the account is checked, a sync is forced and a test note validates it.
// A new exit has to go through finish, or the repair flag stays on; the busy refusal replies
// directly, as the flag there belongs to another run. The second flag of the result is set just
// where validation ran and did not find the note.
void SharedPersistenceController::fixCloudKitIssuesWithRepair(
    QObject* context, std::function<void(const CloudKitFixResult&)> completion)
{
    auto reply = pendingReply<CloudKitFixResult>(context, std::move(completion), this);
    if (m_repairInProgress) {
        console(QStringLiteral("⚠️ A database repair is already in progress"));
        reply({ false, false, kBusyMessage });
        return;
    }
    setRepairInProgress(true);
    QPointer<SharedPersistenceController> self(this);
    // Clears the flag before replying, so a completion can start another repair straight away
    // without being refused as busy.
    const auto finish = [self, reply](const CloudKitFixResult& result) {
        if (!self)
            return;
        self->setRepairInProgress(false);
        reply(result);
    };

    console(QStringLiteral("🔧 Starting comprehensive iCloud fix..."));
    // A known sign-in error ends the run here, before the file is checked or anything is deleted.
    if (m_hasCloudKitAuthError) {
        console(QStringLiteral("⚠️ CloudKit authentication error detected"));
        setSyncStatus(CloudKitSyncStatus::error(kNoAccountMessage));
        finish({ false, false, kAuthErrorMessage });
        return;
    }

    const IntegrityResult integrity = checkDatabaseIntegrity();
    if (!integrity.passed && !integrity.foundDamage) {
        // A check that could not run says nothing about damage: the store is never deleted for it.
        console(QStringLiteral("⚠️ The integrity check could not run: ") + integrity.message.value_or(QString()));
    }
    if (!integrity.passed && integrity.foundDamage) {
        console(QStringLiteral("⚠️ Database corruption detected during fix, running repair..."));
        runRepair([self, finish] {
            if (!self)
                return;
            // runRepair hands no result to its callback, so the outcome is read from
            // m_databaseHealth, which it sets to repairFailed before calling back.
            if (self->m_databaseHealth.kind == DatabaseHealthStatus::Kind::repairFailed) {
                finish({ false, false, QStringLiteral("Database repair failed: ") + self->m_databaseHealth.reason });
                return;
            }
            // Once the store is gone nothing more can be checked here: the restart brings the notes back.
            if (!self->m_container->isLoaded()) {
                finish({ false, false,
                    QStringLiteral(
                        "The database was rebuilt. Restart Pendra to restore your notes from the cloud mirror.") });
                return;
            }
            self->runValidation([self, finish](bool found) {
                if (!self)
                    return;
                if (found) {
                    self->setSyncStatus(CloudKitSyncStatus::synced());
                    finish({ true, false, std::nullopt });
                } else {
                    finish({ false, true,
                        QStringLiteral(
                            "Database was repaired but sync validation failed. Simple fixes have been exhausted.") });
                }
            });
        });
        return;
    }

    console(QStringLiteral("✅ Database is healthy, proceeding with CloudKit fix..."));
    console(QStringLiteral("🔍 Checking iCloud account status..."));
    setCloudKitSetupFailed(false);
    // The answer comes through a callback with the repair flag still on, so other repairs are
    // refused in the meantime.
    m_cloudMirror->accountStatus(
        this, [self, finish](CloudMirror::AccountStatus status, const std::optional<CloudMirrorError>& error) {
            if (!self)
                return;
            if (error) {
                console(QStringLiteral("❌ CloudKit account status error: ") + error->localizedDescription());
                self->setSyncStatus(CloudKitSyncStatus::error(
                    QStringLiteral("iCloud account check failed: ") + error->localizedDescription()));
                finish(
                    { false, false, QStringLiteral("iCloud account check failed: ") + error->localizedDescription() });
                return;
            }
            // available also lifts the recorded sign-in error; restricted and noAccount end the
            // run with a status of their own. The rest, unknown values included, go on, because
            // the validation afterwards gives the real verdict.
            switch (status) {
            case CloudMirror::AccountStatus::couldNotDetermine:
                console(QStringLiteral("⚠️ Could not determine iCloud status - trying anyway"));
                break;
            case CloudMirror::AccountStatus::available:
                console(QStringLiteral("✅ iCloud account available - proceeding with sync fix"));
                self->setICloudRecoveryAvailable(true);
                self->setHasCloudKitAuthError(false);
                break;
            case CloudMirror::AccountStatus::restricted:
                console(QStringLiteral("❌ iCloud is restricted on this device"));
                self->setSyncStatus(CloudKitSyncStatus::error(QStringLiteral("iCloud is restricted")));
                finish({ false, false, QStringLiteral("iCloud is restricted on this device.") });
                return;
            case CloudMirror::AccountStatus::noAccount:
                console(QStringLiteral("❌ No iCloud account signed in"));
                self->setSyncStatus(CloudKitSyncStatus::notAuthenticated());
                finish({ false, false, QStringLiteral("No iCloud account is currently signed in.") });
                return;
            case CloudMirror::AccountStatus::temporarilyUnavailable:
                console(QStringLiteral("⚠️ iCloud temporarily unavailable - trying anyway"));
                break;
            default:
                console(QStringLiteral("⚠️ Unknown iCloud status - trying anyway"));
                break;
            }
            self->testCloudKitConnection();
            self->forceCloudKitSync();
            self->triggerCloudKitImport();
            console(QStringLiteral("⏳ Waiting for operations to settle..."));
            // Three seconds here plus the five in runValidation make at least eight before a
            // successful result arrives.
            self->m_clock.schedule(std::chrono::seconds(3), self, [self, finish] {
                console(QStringLiteral("🔍 Validating sync with test note..."));
                self->runValidation([self, finish](bool found) {
                    if (!self)
                        return;
                    if (found) {
                        console(QStringLiteral("✅ Sync validation successful!"));
                        self->setSyncStatus(CloudKitSyncStatus::synced());
                        finish({ true, false, std::nullopt });
                    } else {
                        console(QStringLiteral(
                            "❌ Sync validation failed - simple fixes completed but CloudKit sync may be unavailable"));
                        finish({ false, true,
                            QStringLiteral("Simple fixes completed but sync validation failed. CloudKit connection may "
                                           "be unstable. Would you like to "
                                           "delete and restore from iCloud?") });
                    }
                });
            });
        });
}

// Neither tests nor takes the repair flag, and sets no sync status: the caller just learns whether
// the test note was found.
void SharedPersistenceController::validateCloudKitSyncWithTestNote(
    QObject* context, std::function<void(bool found)> completion)
{
    runValidation(pendingReply<bool>(context, std::move(completion), this));
}

// Saves a note with a fresh id, waits five seconds, asks the mirror for a record with that id,
// deletes the note again and calls done with whether it was found. True means the note travelled
// from the store to the mirror; it does not show that imports work. If the save fails, done(false)
// is called before this method returns, so callers must cope with an immediate answer.
void SharedPersistenceController::runValidation(std::function<void(bool)> done)
{
    console(QStringLiteral("🧪 Creating test note for validation..."));
    auto* context = viewContext();
    const QUuid id = QUuid::createUuid();
    auto* note = context->insert<Note>();
    note->setId(id);
    // The title has to begin as orphanReason expects, which is how a test note left by a quit in
    // between is cleaned up. The first eight characters of the id tell such notes apart.
    note->setTitle(QStringLiteral("CloudKit Test Note - ") + id.toString(QUuid::WithoutBraces).toUpper().left(8));
    note->setTranscription(QString(QLatin1String("")));
    note->setTimestamp(QDateTime::currentDateTime());
    note->setNoteType(QStringLiteral("system"));
    try {
        context->save();
    } catch (const StoreError& e) {
        console(QStringLiteral("❌ Failed to create test note: ") + e.localizedDescription());
        context->deleteObject(note); // never stored; no later save may store it
        done(false);
        return;
    }
    console(QStringLiteral("✅ Test note created: ") + id.toString(QUuid::WithoutBraces).toUpper());
    console(QStringLiteral("⏳ Waiting for CloudKit sync..."));
    QPointer<SharedPersistenceController> self(this);
    m_clock.schedule(std::chrono::seconds(5), this, [self, id, done] {
        console(QStringLiteral("🔍 Querying CloudKit for test note..."));
        CloudMirrorQuery query;
        query.recordType = QStringLiteral("CD_Note");
        query.matchField = QStringLiteral("CD_id");
        query.matchValue = id.toString(QUuid::WithoutBraces);
        // Shared by the two callbacks below, which outlive this scope: the record callback sets it
        // for a match, the final one reads it. The final callback ignores its own success flag and
        // error, so a failed query counts as not found.
        auto found = std::make_shared<std::atomic_bool>(false);
        self->m_cloudMirror->perform(
            query, self, [found](const CloudMirrorQueryResult&) { *found = true; },
            [self, id, found, done](bool, const std::optional<CloudMirrorError>&) {
                console(*found ? QStringLiteral("✅ Test note found in CloudKit!")
                               : QStringLiteral("❌ Test note not found in CloudKit"));
                console(QStringLiteral("🧹 Cleaning up test note..."));
                try {
                    auto* context = self->viewContext();
                    auto request = Note::fetchRequest();
                    request.predicate = Predicate::equal(QStringLiteral("id"), id);
                    // Fetched again by id instead of through the pointer from the insert, since
                    // the context may have been reset or the note deleted in the meantime.
                    for (auto* note : context->fetch(request))
                        context->deleteObject(note);
                    context->save();
                    console(QStringLiteral("✅ Test note deleted"));
                } catch (const StoreError& e) {
                    console(QStringLiteral("⚠️ Failed to delete test note: ") + e.localizedDescription());
                }
                // A failed clean-up is logged above but does not change the result.
                done(found->load());
            });
    });
}

// Holds the repair flag around runDestroy and passes its error on to the caller. Unlike
// repairDatabase it sets no sync status and records no sync error, so showing the failure is up to
// the caller.
void SharedPersistenceController::destroyDatabaseForRestart(
    QObject* context, std::function<void(const std::optional<StoreError>&)> completion)
{
    auto reply = pendingReply<std::optional<StoreError>>(context, std::move(completion), this);
    if (m_repairInProgress) {
        console(QStringLiteral("⚠️ A database repair is already in progress"));
        reply(StoreError(kRepairErrorDomain, -3, kBusyMessage));
        return;
    }
    setRepairInProgress(true);
    QPointer<SharedPersistenceController> self(this);
    runDestroy([self, reply](const std::optional<StoreError>& error) {
        if (self)
            self->setRepairInProgress(false);
        reply(error);
    });
}

// The second choice in runDestroy, after backupStoreFile has failed. Recent changes may be in the
// -wal file alone, so the companions are copied along where they exist. The first failure returns
// nothing, which makes runDestroy refuse the deletion.
std::optional<QString> SharedPersistenceController::copyStoreFiles(const QString& storeFile) const
{
    // A byte-for-byte copy, for a file too damaged for SQLite to read through.
    const QString folder = backupsDirectory();
    if (AtomicFile::makePrivateFolder(folder))
        return std::nullopt;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QStringList suffixes { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") };
    QString target;
    for (int attempt = 1; attempt <= kBackupNameAttempts && target.isEmpty(); ++attempt) {
        const QString candidate = folder + QStringLiteral("/PendraNotes-") + stamp
            + (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt)) + QStringLiteral(".sqlite");
        // All three names must be free together, since SQLite finds the companions by the main
        // file's name: a stray -wal beside a new copy would be taken as belonging to it.
        if (std::none_of(suffixes.begin(), suffixes.end(), [&](const QString& suffix) {
                return QFileInfo::exists(candidate + suffix) || QFileInfo(candidate + suffix).isSymLink();
            }))
            target = candidate;
    }
    if (target.isEmpty())
        return std::nullopt;
    for (const QString& suffix : suffixes) {
        QFile from(storeFile + suffix);
        // The main file has the empty suffix and is not skipped when absent: opening it then
        // fails, and there is no backup.
        if (!suffix.isEmpty() && !from.exists())
            continue;
        AtomicFile copy(target + suffix);
        // AtomicFile's open, append and commit hand back a failure, so a true value from them
        // means it went wrong, the reverse of QFile::open.
        if (!from.open(QIODevice::ReadOnly) || copy.open())
            return std::nullopt;
        while (!from.atEnd()) {
            // Reads up to 1,048,576 bytes at a time, so a big store is not held in memory whole.
            // An empty chunk before the end is a read error; taking it for the end would yield a
            // cut-off copy.
            const QByteArray chunk = from.read(1 << 20);
            if (chunk.isEmpty() || copy.append(chunk))
                return std::nullopt;
        }
        if (copy.commit(false))
            return std::nullopt;
    }
    console(QStringLiteral("✅ Database backup created at: ") + target);
    return target;
}

// Empty means there is nothing to replace: an in-memory store, no description, or a described file
// that is not there.
QString SharedPersistenceController::storeFileToReplace() const
{
    if (m_container->isLoaded())
        return m_container->storeFilePath();
    // A file too damaged to load is still the store's: the reset backs it up and clears it all the same.
    const auto& descriptions = m_container->persistentStoreDescriptions();
    if (m_inMemory || descriptions.isEmpty() || !QFileInfo::exists(descriptions.first().url))
        return QString();
    return QFileInfo(descriptions.first().url).absoluteFilePath();
}

// The order is what protects the notes: refuse an undamaged file, find the file, test the folder,
// back up, stop the mirror, export what is pending, and only then detach and delete. A refusal
// before the detach puts back what was changed and calls done before this method returns;
// otherwise done comes from the scheduled step. The repair flag is not taken here, so callers must
// hold it.
void SharedPersistenceController::runDestroy(std::function<void(const std::optional<StoreError>&)> done)
{
    if (m_databaseHealth.kind == DatabaseHealthStatus::Kind::loadFailed && !m_container->isLoaded()) {
        done(undamagedFileKept(m_databaseHealth.reason));
        return;
    }
    console(QStringLiteral("🔨 Destroying database (restart required)..."));
    setIsDatabaseBeingRecreated(true);
    // When runRepair is the caller this is already repairInProgress, so the refusals below do not
    // bring back the state from before the repair; runRepair then sets repairFailed itself.
    const DatabaseHealthStatus healthBefore = m_databaseHealth;
    setDatabaseHealth(DatabaseHealthStatus::repairInProgress());

    const QString storeFile = storeFileToReplace();
    if (storeFile.isEmpty()) {
        // Nothing was touched: the health is what it was, never "repairing" for good.
        setIsDatabaseBeingRecreated(false);
        setDatabaseHealth(healthBefore);
        done(StoreError(kRepairErrorDomain, -1, QStringLiteral("Could not find store URL")));
        return;
    }
    // A store taken down whose files then stay would leave the app without its notes until a restart: the folder
    // must let them go before anything is touched.
    if (const auto refused = deletionRefused(storeFile)) {
        console(QStringLiteral("❌ Failed to delete database files: ") + refused->localizedDescription());
        setIsDatabaseBeingRecreated(false);
        setDatabaseHealth(healthBefore);
        done(*refused);
        return;
    }
    // Nothing is deleted without a copy to go back to.
    auto backup = backupStoreFile(storeFile);
    if (!backup)
        backup = copyStoreFiles(storeFile);
    if (!backup) {
        console(QStringLiteral("❌ No backup could be made: the database was not deleted"));
        setIsDatabaseBeingRecreated(false);
        setDatabaseHealth(healthBefore);
        done(StoreError(
            kRepairErrorDomain, -2, QStringLiteral("The database could not be backed up, so it was not deleted.")));
        return;
    }
    console(QStringLiteral("💾 CloudKit repair backup created at: ") + *backup);

    // From here on a refusal has to undo more: turn the observers on again and restart the
    // coordinator, as the one after the export does.
    disableCloudKitObservers();
    // The mirror stops before the store goes: no export or import may touch it any more.
    if (m_mirrorCoordinator)
        m_mirrorCoordinator->stop();
    // The notes come back from the mirror after the restart, so one last export on this thread sends what was
    // saved since the previous one (an export cut short by the stop, or everything written while a damaged store
    // was kept from mirroring), as far as the store can still be read.
    if (m_mirrorCoordinator && m_container->isLoaded()) {
        // A value here is a failure. It blocks the deletion when it is a mirror error other than
        // notAuthenticated; for the rest the reset goes on, and the backup is the copy that may
        // still hold those changes.
        if (const auto failure = m_mirrorCoordinator->exportPendingNow()) {
            const QString why = failure->localizedDescription();
            console(QStringLiteral("⚠️ Not every change reached the cloud mirror before the reset: ") + why);
            // A folder that is there but did not take them (unmounted, read-only, full): the store is all that holds
            // them, so it stays, and mirroring goes on. A store too damaged to be read is replaced all the same.
            if (failure->isMirrorError() && failure->code != CloudMirrorError::notAuthenticated) {
                reenableCloudKitObservers();
                m_mirrorCoordinator->start();
                setIsDatabaseBeingRecreated(false);
                setDatabaseHealth(healthBefore);
                done(StoreError(kRepairErrorDomain, -4,
                    QStringLiteral("Some changes have not reached the cloud mirror yet (%1), so the database was not "
                                   "deleted: after a restart nothing would bring them back.")
                        .arg(why)));
                return;
            }
        }
    }
    console(QStringLiteral("🧹 Clearing view context objects..."));
    // The context's objects come from the store about to be detached; dropping them first keeps a
    // later save from writing rows whose store is gone.
    viewContext()->reset();

    QPointer<SharedPersistenceController> self(this);
    // The rest runs from the clock, after this call has returned, so storeFile and done are
    // captured by value. The callers' repair flag covers the gap.
    m_clock.schedule(std::chrono::milliseconds(100), this, [self, storeFile, done] {
        if (!self)
            return;
        // Comes before the removal: on POSIX systems a file deleted while open lives on without a
        // name, and whatever is still written to it is lost.
        self->m_container->detachPersistentStore();
        console(QStringLiteral("✅ Store removed from coordinator"));
        // The main file goes first and has to be there; -wal and -shm may be absent. One left
        // behind would lie beside a later store of the same name without belonging to it, so
        // failing to delete a companion fails the repair too.
        for (const QString& suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
            const QString path = storeFile + suffix;
            if (!suffix.isEmpty() && !QFileInfo::exists(path))
                continue;
            QFile file(path);
            if (!file.remove()) {
                const StoreError error = deletionFailure(path, file.errorString());
                console(QStringLiteral("❌ Failed to delete database files: ") + error.localizedDescription());
                // The store is gone from the app while its files stay: the repair is over, and failed.
                self->setDatabaseHealth(DatabaseHealthStatus::repairFailed(error.localizedDescription()));
                done(error);
                return;
            }
        }
        console(QStringLiteral("✅ Database files deleted"));
        console(QStringLiteral("✅ Database deleted. App restart required."));
        // No new store is opened in this run, so isDatabaseBeingRecreated is left on as well.
        self->setRequiresAppRestart(true);
        // Set before done is called: runRepair takes any other kind as a failed repair.
        self->setDatabaseHealth(DatabaseHealthStatus::repairSucceeded());
        done(std::nullopt);
    });
}

// The completion gets no result and is called for a busy refusal as well, so a caller has to read
// the database health to learn the outcome. An empty completion is allowed; std::monostate is
// there because pendingReply passes one value.
void SharedPersistenceController::repairDatabase(QObject* context, std::function<void()> completion)
{
    auto reply = pendingReply<std::monostate>(
        context,
        [completion = std::move(completion)](std::monostate) {
            if (completion)
                completion();
        },
        this);
    if (m_repairInProgress) {
        console(QStringLiteral("⚠️ A database repair is already in progress"));
        reply({});
        return;
    }
    setRepairInProgress(true);
    QPointer<SharedPersistenceController> self(this);
    runRepair([self, reply] {
        if (self)
            self->setRepairInProgress(false);
        reply({});
    });
}

// One flag serves fixCloudKitIssuesWithRepair, destroyDatabaseForRestart and repairDatabase: each
// tests it before setting it and clears it when its run ends. The signal goes out on a real
// change, after the member holds the new value.
void SharedPersistenceController::setRepairInProgress(bool on)
{
    if (m_repairInProgress == on)
        return;
    m_repairInProgress = on;
    emit repairInProgressChanged();
}

// Turns the result of runDestroy into health, sync status and a recorded sync error. done carries
// no outcome, so these have to be set before it is called. Callers hold the repair flag.
void SharedPersistenceController::runRepair(std::function<void()> done)
{
    console(QStringLiteral("🔧 Starting database repair process..."));
    // The same test as in runDestroy, made before the health is overwritten: loadFailed is what
    // both tests look for, so it has to survive the refusal.
    if (m_databaseHealth.kind == DatabaseHealthStatus::Kind::loadFailed && !m_container->isLoaded()) {
        // Nothing is touched, so the store's state stays what it was: a later repair is refused the same way.
        const QString text = QStringLiteral("Database repair failed: ")
            + undamagedFileKept(m_databaseHealth.reason).localizedDescription();
        console(QStringLiteral("❌ ") + text);
        appendSyncError(text);
        done();
        return;
    }
    setDatabaseHealth(DatabaseHealthStatus::repairInProgress());
    setSyncStatus(CloudKitSyncStatus::syncing());
    QPointer<SharedPersistenceController> self(this);
    runDestroy([self, done](const std::optional<StoreError>& error) {
        if (!self)
            return;
        if (error) {
            const QString text = QStringLiteral("Database repair failed: ") + error->localizedDescription();
            console(QStringLiteral("❌ Database repair failed: ") + error->localizedDescription());
            // Replaces the health that runDestroy put back on a refusal, so a repair that deleted
            // nothing ends as repairFailed too.
            self->setDatabaseHealth(DatabaseHealthStatus::repairFailed(error->localizedDescription()));
            self->setSyncStatus(CloudKitSyncStatus::error(text));
            self->appendSyncError(text);
            self->setIsDatabaseBeingRecreated(false);
            done();
            return;
        }
        if (self->m_databaseHealth.kind != DatabaseHealthStatus::Kind::repairSucceeded) {
            self->setSyncStatus(CloudKitSyncStatus::error(QStringLiteral("Database repair failed")));
            done();
            return;
        }
        // The store is gone: the notes come back from the mirror when the restarted app loads a new one. Nothing
        // is left to exchange until then, so the status settles.
        self->setSyncStatus(CloudKitSyncStatus::synced());
        self->setLastSyncDate(QDateTime::currentDateTime());
        console(QStringLiteral("✅ Database repair done. Restart Pendra to restore your notes from the cloud mirror."));
        done();
    });
}

} // namespace pendra
