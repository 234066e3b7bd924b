// Diagnostics of the cloud mirror: what is configured, whether the folder can be used, and test notes that
// travel through it like any note.
#include "store/SharedPersistenceController.h"

#include "platform/Clock.h"
#include "platform/CloudMirror.h"
#include "platform/Console.h"
#include "store/CloudMirrorCoordinator.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"

#include <QLocale>
#include <QPointer>

namespace pendra {

namespace {

    // These keys must match the ones the controller's constructor puts into the store description;
    // otherwise the reports claim that nothing is configured.
    const QString kContainerOption = QStringLiteral("cloudMirrorContainer");
    const QString kScopeOption = QStringLiteral("cloudMirrorDatabaseScope");

    // Strict on type: a missing option is an invalid QVariant and gives "false", and so does the
    // string "true".
    QString yesNo(const QVariant& option)
    {
        return option.typeId() == QMetaType::Bool && option.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }

} // namespace

// Prints the configuration, then saves a real note that stays in the store, and finally queues a
// status report. The save covers whatever else is pending in the view context.
void SharedPersistenceController::testCloudKitConnection()
{
    console(QStringLiteral("🔗 Testing CloudKit connection..."));
    const auto& descriptions = m_container->persistentStoreDescriptions();
    for (const auto& d : descriptions) {
        if (d.options.contains(kContainerOption))
            console(QStringLiteral("✅ CloudKit container configured: ") + d.options.value(kContainerOption).toString());
        else
            console(QStringLiteral("❌ No CloudKit container options found"));
    }
    // The loaded store: the first description's, once the load has succeeded.
    if (m_container->isLoaded() && !descriptions.isEmpty()) {
        // The identifier and path are meaningful only after loading, while the options checked
        // above can be reported at any time.
        const auto& store = descriptions.first();
        console(QStringLiteral("📦 Store: ") + store.type);
        if (store.type == QLatin1String("SQLite")) {
            // An in-memory store has no file of its own, so the description's /dev/null is printed
            // instead of asking the container for a path.
            const QString url = m_inMemory ? store.url : m_container->storeFilePath();
            console(QStringLiteral("  URL: ") + (url.isEmpty() ? QStringLiteral("Unknown") : url));
            if (store.options.contains(kContainerOption))
                console(QStringLiteral("  CloudKit: Enabled"));
            else
                console(QStringLiteral("  ⚠️ CloudKit: Not configured"));
        }
    }
    // The account status arrives through a callback, so its lines may appear among or after those
    // of the test note.
    logCloudKitConfiguration();

    auto* context = viewContext();
    auto* note = context->insert<Note>();
    note->setId(QUuid::createUuid());
    // One reading serves both title and timestamp, so the two cannot disagree.
    const QDateTime now = QDateTime::currentDateTime();
    note->setTitle(QStringLiteral("CloudKit Test Note - ") + QLocale().toString(now, QLocale::ShortFormat));
    note->setTimestamp(now);
    try {
        context->save();
    } catch (const StoreError& e) {
        console(QStringLiteral("❌ Failed to save test note: ") + e.localizedDescription());
        // The note that could not be saved is dropped, so that no later save stores it unasked.
        context->deleteObject(note);
        return;
    }
    console(QStringLiteral("✅ Test note created successfully"));
    console(QStringLiteral("💡 Look for its record in the cloud mirror folder: ") + m_cloudMirror->folder()
        + QStringLiteral("/CD_Note"));
    // The report is queued on the context and may run after the controller has been destroyed. The
    // QPointer is then null and the report is dropped.
    QPointer<SharedPersistenceController> self(this);
    context->perform([self] {
        if (self)
            self->checkCloudKitStatus();
    });
}

// Reads the description's options, so it works before the store has loaded. The account check that
// follows can do more than log: an available account clears the authentication flag and starts a
// note query.
void SharedPersistenceController::logCloudKitConfiguration()
{
    console(QStringLiteral("🔧 CloudKit Environment: Production (RELEASE build)"));
    const auto& descriptions = m_container->persistentStoreDescriptions();
    if (!descriptions.isEmpty() && descriptions.first().options.contains(kContainerOption)) {
        const auto& options = descriptions.first().options;
        console(QStringLiteral("📦 Core Data CloudKit Container: ") + options.value(kContainerOption).toString());
        // Anything other than "private", a missing option included, is printed as Public/Shared.
        console(QStringLiteral("📦 Database Scope: ")
            + (options.value(kScopeOption).toString() == QLatin1String("private") ? QStringLiteral("Private")
                                                                                  : QStringLiteral("Public/Shared")));
    }
    QPointer<SharedPersistenceController> self(this);
    m_cloudMirror->accountStatus(
        this, [self](CloudMirror::AccountStatus status, const std::optional<CloudMirrorError>& error) {
            if (self)
                self->handleAccountStatus(status, error);
        });
}

void SharedPersistenceController::handleAccountStatus(
    CloudMirror::AccountStatus status, const std::optional<CloudMirrorError>& error)
{
    // With an error the status is not looked at, and the authentication flag keeps its value.
    if (error) {
        console(QStringLiteral("❌ CloudKit Account Status Error: ") + error->localizedDescription());
        return;
    }
    switch (status) {
    case CloudMirror::AccountStatus::couldNotDetermine:
        console(QStringLiteral("⚠️ CloudKit Account: Could not determine status"));
        break;
    case CloudMirror::AccountStatus::available:
        console(QStringLiteral("✅ CloudKit Account: Available"));
        // Cleared before the query, so that whatever the query reports is applied on top of the
        // fresh state. The other statuses are only logged: none of them sets or clears the flag.
        setHasCloudKitAuthError(false); // the account is usable again
        queryCloudKitNotes();
        break;
    case CloudMirror::AccountStatus::restricted:
        console(QStringLiteral("⚠️ CloudKit Account: Restricted"));
        break;
    case CloudMirror::AccountStatus::noAccount:
        console(QStringLiteral("⚠️ CloudKit Account: No iCloud account configured"));
        break;
    case CloudMirror::AccountStatus::temporarilyUnavailable:
        console(QStringLiteral("⚠️ CloudKit Account: Temporarily unavailable"));
        break;
    // Catches values outside the named ones, which a C++ enum can hold.
    default:
        console(QStringLiteral("❓ CloudKit Account: Unknown status"));
        break;
    }
}

// Changes nothing, so it can be called at any time. Called after the test note's save, it normally
// shows no pending changes unless something else has edited the context since.
void SharedPersistenceController::checkCloudKitStatus()
{
    auto* context = viewContext();
    console(QStringLiteral("📊 CloudKit Status Check:"));
    console(QStringLiteral("  - Context has changes: ")
        + (context->hasChanges() ? QStringLiteral("true") : QStringLiteral("false")));
    console(QStringLiteral("  - Inserted objects: %1").arg(context->insertedObjects().size()));
    console(QStringLiteral("  - Updated objects: %1").arg(context->updatedObjects().size()));
    console(QStringLiteral("  - Deleted objects: %1").arg(context->deletedObjects().size()));
    // The store identifier and options below describe a loaded store; before that only the
    // context's counts are reported.
    if (!m_container->isLoaded())
        return;
    const auto& descriptions = m_container->persistentStoreDescriptions();
    const QString identifier = m_container->storeIdentifier();
    console(QStringLiteral("  - Store ") + (identifier.isEmpty() ? QStringLiteral("unknown") : identifier)
        + QLatin1Char(':'));
    // An empty map stands in when there is no description, and both options then read "false".
    const QVariantMap options = descriptions.isEmpty() ? QVariantMap() : descriptions.first().options;
    console(
        QStringLiteral("    * History tracking: ") + yesNo(options.value(QStringLiteral("persistentHistoryTracking"))));
    console(QStringLiteral("    * Remote notifications: ")
        + yesNo(options.value(QStringLiteral("remoteChangeNotificationPost"))));
}

// Saves a throw-away note and deletes it again, which puts two transactions through the store,
// then asks a running coordinator for an import. The status turns to syncing at the start, so each
// early return has to replace it with an error or it would stay there.
void SharedPersistenceController::triggerCloudKitImport()
{
    console(QStringLiteral("🔄 Triggering CloudKit import..."));
    setSyncStatus(CloudKitSyncStatus::syncing());
    auto* context = viewContext();
    auto* note = context->insert<Note>();
    note->setId(QUuid::createUuid());
    // Milliseconds become seconds with three decimals: 1700000000123 gives
    // "_CloudKit_Sync_Trigger_1700000000.123".
    note->setTitle(QStringLiteral("_CloudKit_Sync_Trigger_")
        + QString::number(QDateTime::currentMSecsSinceEpoch() / 1000.0, 'f', 3));
    note->setTimestamp(QDateTime::currentDateTime());
    note->setNoteType(QStringLiteral("system"));
    // Captures this without a guard because it is called only within this method, never queued.
    const auto fail = [this](const StoreError& e) {
        console(QStringLiteral("❌ Error triggering import: ") + e.localizedDescription());
        setSyncStatus(
            CloudKitSyncStatus::error(QStringLiteral("Failed to trigger import: ") + e.localizedDescription()));
    };
    try {
        context->save();
    } catch (const StoreError& e) {
        // Never stored: dropped, so that no later save stores it.
        context->deleteObject(note);
        fail(e);
        return;
    }
    console(QStringLiteral("✅ Trigger note created"));
    // Deleted only after the first save. Deleting it earlier would cancel the insertion and leave
    // nothing to write.
    context->deleteObject(note);
    try {
        context->save();
    } catch (const StoreError& e) {
        // Stored but not yet deleted: the deletion stays pending, so the next save removes it.
        fail(e);
        return;
    }
    console(QStringLiteral("✅ Trigger note deleted"));
    // A failed refresh is logged but does not stop the import: the trigger note has already been
    // written and removed by now.
    try {
        context->refreshAllObjects();
    } catch (const StoreError& e) {
        console(QStringLiteral("❌ Error refreshing objects: ") + e.localizedDescription());
    }
    queryCloudKitNotes();
    // There is no coordinator for an in-memory store, and one that exists is not running until the
    // startup health check has let it start. In both cases no import is requested.
    if (m_mirrorCoordinator && m_mirrorCoordinator->isRunning())
        m_mirrorCoordinator->requestImport();
    QPointer<SharedPersistenceController> self(this);
    // Ends a wait that no event has ended: after ten seconds a status still at syncing becomes
    // synced, since isSyncInProgress would otherwise stay true. A status that has meanwhile become
    // synced or an error is left alone. The delay runs on m_clock, so a test that moves time
    // itself need not wait.
    m_clock.schedule(std::chrono::seconds(10), this, [self] {
        if (!self || self->m_syncStatus.kind != CloudKitSyncStatus::Kind::syncing)
            return;
        console(QStringLiteral("⚠️ Import trigger timeout - resetting status"));
        self->setSyncStatus(CloudKitSyncStatus::synced());
        self->setLastSyncDate(QDateTime::currentDateTime());
    });
}

} // namespace pendra
