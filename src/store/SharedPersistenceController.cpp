/*
 * Opens the note store, keeps the published sync and health state, and saves and deletes notes.
 * The constructor fills in the store description, starts an asynchronous load and hands its
 * outcome to the main thread: storeDidLoad on success, handleStoreLoadFailure otherwise. A
 * successful load leads through the id backfill to the health check, and the mirror starts once
 * that check has ended without finding corruption. Stored notes are deleted in a background
 * context whose save is then merged into the view context. The setters at the end compare before
 * they store, so that listeners hear of real changes.
 */
#include "store/SharedPersistenceController.h"

#include "platform/Clock.h"
#include "platform/CloudMirror.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "store/CloudMirrorCoordinator.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/NoteChatMessage.h"
#include "store/PersistentContainer.h"

#include <QFileInfo>
#include <QThread>
#include <QThread>
#include <QFutureWatcher>
#include <QtConcurrent>

namespace pendra {

namespace {

    // Keys come out in sorted order because QVariantMap is ordered: a=1 and b=2 give "{a = 1; b =
    // 2}", and an empty map gives "{}".
    QString describeUserInfo(const QVariantMap& info)
    {
        QStringList parts;
        for (auto it = info.cbegin(); it != info.cend(); ++it)
            parts.append(it.key() + QStringLiteral(" = ") + it.value().toString());
        return QLatin1Char('{') + parts.join(QStringLiteral("; ")) + QLatin1Char('}');
    }

    QString describeError(const StoreError& error)
    {
        return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(error.domain).arg(error.code).arg(error.message);
    }

    // Deletes the chat messages kept with a note; a fetch failure is thrown.
    void deleteChatMessages(const QUuid& noteId, ManagedObjectContext& context)
    {
        // A model without the chat message entity has no messages to look up, so the fetch is
        // skipped.
        if (!context.container()->managedObjectModel().entity(NoteChatMessage::entityName()))
            return;
        // The messages are only marked as deleted here. The caller's save makes that permanent,
        // together with the deletion of the note itself.
        auto request = NoteChatMessage::fetchRequest();
        request.predicate = Predicate::equal(QStringLiteral("noteId"), noteId);
        for (auto* message : context.fetch(request))
            context.deleteObject(message);
    }

} // namespace

// Without a clock the system clock is used. m_clock is a reference, so a clock passed in must
// outlive the controller.
SharedPersistenceController::SharedPersistenceController(
    bool inMemory, const QString& accessToken, QObject* parent, const QString& storeDirectory, Clock* clock)
    : QObject(parent)
    , m_clock(clock ? *clock : Clock::system())
    , m_accessToken(accessToken)
{
    m_container = std::make_unique<PersistentContainer>(
        QStringLiteral("PendraNotes"), ManagedObjectModel::pendraNotes(), nullptr, &m_clock);
    // This is a reference to the container's own list: the edits below reach the store only
    // because they are made before loadPersistentStores.
    auto& descriptions = m_container->persistentStoreDescriptions();
    if (!storeDirectory.isEmpty() && !descriptions.isEmpty())
        descriptions.first().url = storeDirectory + QStringLiteral("/PendraNotes.sqlite");
    // Coming after the directory override, this wins when both are given: an in-memory store never
    // opens a file in storeDirectory.
    if (inMemory && !descriptions.isEmpty())
        descriptions.first().url = QStringLiteral("/dev/null");
    // qFatal ends the process, so first() below is never called on an empty list.
    if (descriptions.isEmpty())
        qFatal("### init(inMemory:accessToken:): Failed to retrieve a persistent store description.");

    auto& description = descriptions.first();
    description.options.insert(QStringLiteral("cloudMirrorContainer"), QStringLiteral("iCloud.com.pendra.notes"));
    description.options.insert(QStringLiteral("cloudMirrorDatabaseScope"), QStringLiteral("private"));
    // The mirror folder sits beside the store unless the user chose one; an in-memory store is never mirrored,
    // so that a throw-away store cannot send its changes to the user's folder.
    m_inMemory = description.url == QLatin1String("/dev/null");
    // A store at /data/PendraNotes.sqlite gets /data/CloudMirror. For /dev/null the parent would
    // be /dev, so the default directory is used instead.
    const QString storeFolder
        = m_inMemory ? PersistentContainer::defaultDirectory() : QFileInfo(description.url).absolutePath();
    // Created for in-memory stores too, because cloudMirror() dereferences it without a check.
    // Only the coordinator may be null.
    m_cloudMirror = std::make_unique<CloudMirror>(storeFolder + QStringLiteral("/CloudMirror"));
    if (!m_inMemory)
        m_mirrorCoordinator = std::make_unique<CloudMirrorCoordinator>(*m_container, *m_cloudMirror);
    console(QStringLiteral("🔧 Using CloudKit Production Database"));
    console(QStringLiteral("☁️ CloudKit enabled for Pendra notes."));
    description.options.insert(QStringLiteral("persistentHistoryTracking"), true);
    description.options.insert(QStringLiteral("remoteChangeNotificationPost"), true);
    description.options.insert(QStringLiteral("migratePersistentStoresAutomatically"), true);
    description.options.insert(QStringLiteral("inferMappingModelAutomatically"), true);
    description.shouldAddStoreAsynchronously = true;

    // Runs after the constructor's options are complete. Both outcomes go through runOnMain, since
    // they change published state and emit signals.
    m_container->loadPersistentStores(
        this, [this](const PersistentStoreDescription& loaded, const std::optional<StoreError>& error) {
            if (error) {
                console(QStringLiteral("❌ CloudKit Store Load Error: ") + describeError(*error));
                console(QStringLiteral("❌ Error Details: ") + describeUserInfo(error->userInfo));
                // Copied because the lambda handed to runOnMain may run after the referenced error
                // is gone.
                const StoreError failure = *error;
                runOnMain(this, [this, failure] { handleStoreLoadFailure(failure); });
                return;
            }
            console(QStringLiteral("✅ CloudKit store loaded successfully: ")
                + QStringLiteral("<store type: %1, url: %2>").arg(loaded.type, loaded.url));
            // Set ahead of storeDidLoad, so that whoever sees isLoadFinished() turn true on this
            // path already reads the version of the loaded store.
            runOnMain(this, [this] { setDatabaseRestoreVersion(QUuid::createUuid()); });
            runOnMain(this, [this] { storeDidLoad(); });
        });

    auto* view = m_container->viewContext();
    view->setAutomaticallyMergesChangesFromParent(true);
    view->setTransactionAuthor(QStringLiteral("app"));
    setupCloudKitNotifications();
}

// The coordinator works on the container and the mirror, so it is stopped while both still exist.
// It is also declared after them, which makes it the first of the three to be destroyed.
SharedPersistenceController::~SharedPersistenceController()
{
    if (m_mirrorCoordinator)
        m_mirrorCoordinator->stop();
    disableCloudKitObservers();
}

ManagedObjectContext* SharedPersistenceController::viewContext() const
{
    return m_container->viewContext();
}

void SharedPersistenceController::storeDidLoad()
{
    // Set before the signal, so that a slot of storeReady that asks isLoadFinished() gets true.
    m_loadFinished = true;
    emit storeReady();
    backfillLegacyNoteIDs();
    if (m_mirrorCoordinator) {
        // A damaged file is not mirrored: the records would carry the damage, and writing could deepen it.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(this, &SharedPersistenceController::healthCheckFinished, this, [this, once] {
            // One result decides: after this, later health checks no longer reach this handler and
            // cannot start the coordinator a second time.
            disconnect(*once);
            if (m_databaseHealth.kind != DatabaseHealthStatus::Kind::corruptionDetected && m_mirrorCoordinator)
                m_mirrorCoordinator->start();
        });
    }
    performStartupHealthCheck();
}

// An unknown status counts as in progress, so a new controller returns true until an event or a
// failure settles it. Either failure flag forces false, whatever the status says. Setters of these
// three inputs therefore emit syncStateChanged.
bool SharedPersistenceController::isSyncInProgress() const
{
    return !m_cloudKitSetupFailed && !m_hasCloudKitAuthError
        && (m_syncStatus.kind == CloudKitSyncStatus::Kind::unknown
            || m_syncStatus.kind == CloudKitSyncStatus::Kind::syncing);
}

void SharedPersistenceController::saveContext()
{
    auto* context = viewContext();
    if (!context->hasChanges())
        return;
    console(QStringLiteral("💾 Saving: %1 inserted, %2 updated, %3 deleted")
                .arg(context->insertedObjects().size())
                .arg(context->updatedObjects().size())
                .arg(context->deletedObjects().size()));
    // A throw leaves through here, so the success line below is printed only after a completed
    // save.
    context->save();
    console(QStringLiteral("✅ Context saved — CloudKit will sync automatically"));
}

void SharedPersistenceController::deleteNoteWithSync(Note* note)
{
    deleteNotesWithSync({ note });
}

void SharedPersistenceController::deleteNotesWithSync(const QList<Note*>& notes)
{
    // The author sets these transactions apart in the store's history from the view context's
    // ordinary saves, which carry "app".
    deleteNotes(notes, QStringLiteral("app.deletion"));
}

void SharedPersistenceController::deleteNotes(const QList<Note*>& notes, const QString& author)
{
    // Notes never saved go with the view context; the others in one background transaction, so that
    // hundreds cost one write of the store and of the mirror instead of one each.
    auto* context = viewContext();
    // Ids are collected instead of Note pointers, because the notes belong to the view context and
    // the background context must load its own objects.
    QList<std::pair<ManagedObjectID, std::optional<QUuid>>> stored;
    bool unsaved = false;
    for (Note* note : notes) {
        if (!note)
            continue;
        const ManagedObjectID objectID = note->objectID();
        const std::optional<QUuid> noteId = note->id();
        console(QStringLiteral("🗑️ CloudKit: Deleting note with proper sync - ID: ")
            + (noteId ? noteId->toString(QUuid::WithoutBraces).toUpper() : objectID.uriRepresentation().toString()));
        // A temporary id means the note has never been saved, so a background context could not
        // find it in the store.
        if (!objectID.isTemporaryID()) {
            stored.append({ objectID, noteId });
            continue;
        }
        if (noteId)
            deleteChatMessages(*noteId, *context);
        context->deleteObject(note);
        unsaved = true;
    }
    // This saves everything pending in the view context, not just the deletions. If it throws, the
    // background transaction has not begun and the stored notes are untouched.
    if (unsaved && context->hasChanges())
        context->save();
    if (stored.isEmpty())
        return;

    auto background = m_container->newBackgroundContext();
    background->setTransactionAuthor(author);
    // Both are filled from inside the background block. saved stays empty when nothing was
    // written, and the immediate merge is then skipped; it is also skipped when the caller is not
    // on the view context's thread, which leaves the work to automatic merging.
    std::optional<StoreError> failure;
    std::optional<SaveNotification> saved;
    // The direct connection runs the lambda inside save(), so saved is filled by the time
    // performAndWait returns. A queued one would deliver it too late for the merge.
    QObject::connect(
        background.get(), &ManagedObjectContext::didSave, background.get(),
        [&saved](const SaveNotification& notification) { saved = notification; }, Qt::DirectConnection);
    background->performAndWait([&] {
        try {
            for (const auto& [objectID, noteId] : stored) {
                // When no Note comes back for the id, there is nothing left to delete and the rest
                // of the batch goes on.
                auto* note = dynamic_cast<Note*>(background->existingObject(objectID));
                if (!note)
                    continue;
                // The id seen in the view context comes first, the stored one second. With
                // neither, no chat messages can be matched and only the note is deleted.
                const std::optional<QUuid> id = noteId ? noteId : note->id();
                if (id)
                    deleteChatMessages(*id, *background);
                background->deleteObject(note);
            }
            if (background->hasChanges())
                background->save();
        } catch (const StoreError& e) {
            // Kept and rethrown after the block, so that the exception does not have to pass
            // through performAndWait.
            failure = e;
        }
    });
    if (failure) {
        console(QStringLiteral("❌ CloudKit: Failed to delete note in background context: ")
            + failure->localizedDescription());
        throw *failure;
    }
    // Callers go on with the notes gone (selection, lists, the next save): the view context drops them now
    // rather than on the merge queued for a later turn of the event loop.
    if (saved && context && context->thread() == QThread::currentThread())
        context->mergeSaveNow(*saved);
    console(QStringLiteral("✅ CloudKit: Note deletion saved in background context"));
}

// A failed load also counts as finished, but storeReady is not emitted, so neither the backfill
// nor the health check nor the mirror start follows.
void SharedPersistenceController::handleStoreLoadFailure(const StoreError& error)
{
    m_loadFinished = true;
    const QString description = error.localizedDescription();
    console(QStringLiteral("❌ Store Load Error: ") + describeError(error));
    console(QStringLiteral("❌ Error Code: %1").arg(error.code));
    console(QStringLiteral("❌ Error Domain: ") + error.domain);
    console(QStringLiteral("❌ Error LocalizedDescription: ") + description);
    console(QStringLiteral("❌ Error Details: ") + describeUserInfo(error.userInfo));

    // The text is searched as well, so an error with another code whose description mentions
    // 134400 is still treated as an account problem, and never as damage.
    const bool accountError = error.code == 134400 || description.contains(QStringLiteral("134400"));
    if (!accountError)
        console(QStringLiteral("⚠️ Error code %1 in domain %2 does not match 134400")
                    .arg(error.code)
                    .arg(error.domain));
    if (accountError) {
        console(QStringLiteral("⚠️ CloudKit authentication error (134400) - user may not be signed into iCloud"));
        setHasCloudKitAuthError(true);
        setCloudKitSetupFailed(true);
    }
    // Only a damaged file is announced as corruption: a full disk, a permission problem or a failed
    // upgrade is reported as a load failure, and the repair offer (which deletes the store) stays away.
    const bool damage = !accountError && error.isCorruption();
    if (damage)
        setDatabaseHealth(DatabaseHealthStatus::corruptionDetected(severityForLoadErrorCode(error.code)));
    else
        setDatabaseHealth(DatabaseHealthStatus::loadFailed(description));
    // The + binds tighter than the ?:, so an account error shows kNoAccountMessage alone and other
    // errors show the prefix with the description.
    setSyncStatus(CloudKitSyncStatus::error(
        accountError ? kNoAccountMessage : QStringLiteral("Database load failed: ") + description));
    appendSyncError(QStringLiteral("Database load error: ") + description);
    // Posted last, so that observers who query the controller find health, status and error list
    // already updated.
    if (damage)
        NotificationCenter::defaultCenter().post(kDatabaseCorruptionDetected, description);
}

// The kind feeds isSyncInProgress, hence the second signal. Two errors with different messages are
// different statuses and are both announced.
void SharedPersistenceController::setSyncStatus(const CloudKitSyncStatus& status)
{
    if (m_syncStatus == status)
        return;
    m_syncStatus = status;
    emit syncStatusChanged();
    emit syncStateChanged();
}

void SharedPersistenceController::setLastSyncDate(const std::optional<QDateTime>& date)
{
    if (m_lastSyncDate == date)
        return;
    m_lastSyncDate = date;
    emit lastSyncDateChanged();
}

void SharedPersistenceController::appendSyncError(const QString& text)
{
    // Every append keeps the list short: a burst of failures must not grow it without end.
    m_syncErrors.append(text);
    // The oldest entries go first: with 11 entries, one is removed from the front.
    if (m_syncErrors.size() > 10)
        m_syncErrors.remove(0, m_syncErrors.size() - 10);
    emit syncErrorsChanged();
}

// Replaces the whole list, for instance with an empty one to clear it.
void SharedPersistenceController::setSyncErrors(const QStringList& errors)
{
    if (m_syncErrors == errors)
        return;
    m_syncErrors = errors;
    emit syncErrorsChanged();
}

void SharedPersistenceController::setCloudKitSetupFailed(bool on)
{
    if (m_cloudKitSetupFailed == on)
        return;
    m_cloudKitSetupFailed = on;
    emit cloudKitSetupFailedChanged();
    emit syncStateChanged();
}

// isSyncInProgress does not depend on this flag, so syncStateChanged is not emitted.
void SharedPersistenceController::setICloudRecoveryAvailable(bool on)
{
    if (m_iCloudRecoveryAvailable == on)
        return;
    m_iCloudRecoveryAvailable = on;
    emit iCloudRecoveryAvailableChanged();
}

void SharedPersistenceController::setHasCloudKitAuthError(bool on)
{
    if (m_hasCloudKitAuthError == on)
        return;
    m_hasCloudKitAuthError = on;
    emit hasCloudKitAuthErrorChanged();
    emit syncStateChanged();
}

void SharedPersistenceController::setIsDatabaseBeingRecreated(bool on)
{
    if (m_isDatabaseBeingRecreated == on)
        return;
    m_isDatabaseBeingRecreated = on;
    emit isDatabaseBeingRecreatedChanged();
}

// Listeners react to the change, not to the value. A fresh UUID is what triggers them, while
// passing the current one again does nothing.
void SharedPersistenceController::setDatabaseRestoreVersion(const QUuid& version)
{
    if (m_databaseRestoreVersion == version)
        return;
    m_databaseRestoreVersion = version;
    emit databaseRestoreVersionChanged();
}

void SharedPersistenceController::setRequiresAppRestart(bool on)
{
    if (m_requiresAppRestart == on)
        return;
    m_requiresAppRestart = on;
    emit requiresAppRestartChanged();
}

// The comparison looks at severity only for corruption and at the reason only for failures, so two
// loadFailed states with different reasons are both announced.
void SharedPersistenceController::setDatabaseHealth(const DatabaseHealthStatus& health)
{
    if (m_databaseHealth == health)
        return;
    m_databaseHealth = health;
    emit databaseHealthChanged();
}

} // namespace pendra
