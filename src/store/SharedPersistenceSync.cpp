// Sync monitoring: the cloud mirror's events, remote changes and resets become the published sync state.
#include "store/SharedPersistenceController.h"

#include "platform/Clock.h"
#include "platform/CloudMirror.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "store/CloudMirrorCoordinator.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"

#include <QPointer>

#include <atomic>

namespace pendra {

namespace {

    // Compares the sending object by pointer. A notification that carries no QObject yields null
    // here, so it cannot match a live sender.
    bool sentBy(const Notification& notification, const QObject* sender)
    {
        return notification.object.value<QObject*>() == sender;
    }

} // namespace

// Stores one token per subscription in the optional members, and those tokens are what
// disableCloudKitObservers() later uses to unsubscribe. Nothing here checks for tokens already
// held, so call it only when none are installed, as reenableCloudKitObservers() does.
void SharedPersistenceController::setupCloudKitNotifications()
{
    console(QStringLiteral("🔄 Setting up CloudKit remote change notifications..."));
    auto& center = NotificationCenter::defaultCenter();
    m_remoteChangeObserver = center.observe(
        PersistentContainer::kRemoteChangeNotification, this, [this](const Notification& n) { handleRemoteChange(n); });
    m_eventChangeObserver = center.observe(
        CloudMirror::kEventChangedNotification, this, [this](const Notification& n) { handleCloudKitEvent(n); });
    m_mirroringWillResetObserver = center.observe(
        CloudMirror::kWillResetNotification, this, [this](const Notification& n) { handleMirroringWillReset(n); });
    m_mirroringDidResetObserver = center.observe(
        CloudMirror::kDidResetNotification, this, [this](const Notification& n) { handleMirroringDidReset(n); });
    console(QStringLiteral("✅ CloudKit remote change notifications configured"));
}

// Each optional counts as 0 or 1, so the result runs from 0 (all disabled) to 4 (all installed).
int SharedPersistenceController::installedCloudKitObservers() const
{
    return int(m_remoteChangeObserver.has_value()) + int(m_eventChangeObserver.has_value())
        + int(m_mirroringWillResetObserver.has_value()) + int(m_mirroringDidResetObserver.has_value());
}

// Removes each observer and clears its token in the same step. A repeated call therefore finds
// nothing to remove, and installedCloudKitObservers() drops to 0, which re-enabling depends on.
void SharedPersistenceController::disableCloudKitObservers()
{
    console(QStringLiteral("🔒 Disabling CloudKit event observers..."));
    auto& center = NotificationCenter::defaultCenter();
    if (m_remoteChangeObserver) {
        center.removeObserver(*m_remoteChangeObserver);
        m_remoteChangeObserver.reset();
        console(QStringLiteral("✅ Remote change observer disabled"));
    }
    if (m_eventChangeObserver) {
        center.removeObserver(*m_eventChangeObserver);
        m_eventChangeObserver.reset();
        console(QStringLiteral("✅ Event change observer disabled"));
    }
    if (m_mirroringWillResetObserver) {
        center.removeObserver(*m_mirroringWillResetObserver);
        m_mirroringWillResetObserver.reset();
    }
    if (m_mirroringDidResetObserver) {
        center.removeObserver(*m_mirroringDidResetObserver);
        m_mirroringDidResetObserver.reset();
    }
}

void SharedPersistenceController::reenableCloudKitObservers()
{
    console(QStringLiteral("🔓 Re-enabling CloudKit event observers..."));
    // A single remaining observer is enough to stop here. Running the setup again would overwrite
    // live tokens, and the old subscriptions could no longer be removed through these members.
    if (installedCloudKitObservers() > 0) {
        console(QStringLiteral("⚠️ CloudKit observers already enabled"));
        return;
    }
    setupCloudKitNotifications();
}

// Refreshes the view context on its own queue, then announces the change on the main thread.
// Changes from another container are ignored, and so are those that arrive while background
// recording is active.
void SharedPersistenceController::handleRemoteChange(const Notification& notification)
{
    if (!sentBy(notification, m_container.get()) || m_isBackgroundRecordingActive)
        return;
    // The block may run after this controller is gone. QPointer turns null when the QObject is
    // destroyed, so each stage tests it again before use.
    QPointer<SharedPersistenceController> self(this);
    auto* context = viewContext();
    context->perform([self, context] {
        if (!self)
            return;
        try {
            context->refreshAllObjects();
        } catch (const StoreError& e) {
            console(QStringLiteral("❌ Error refreshing objects after a remote change: ") + e.localizedDescription());
        }
        // This sits after the catch on purpose of flow: listeners get changed() even when the
        // refresh threw and was only logged.
        runOnMain(self, [self] {
            if (self)
                emit self->changed();
        });
    });
}

// Works in a fixed order: the event type sets a first status, an attached error may then replace
// it, a fallback covers failures still shown as syncing, and last the outcome of an export is
// remembered for verifyImport().
void SharedPersistenceController::handleCloudKitEvent(const Notification& notification)
{
    if (!sentBy(notification, m_cloudMirror.get()) || m_isBackgroundRecordingActive)
        return;
    const QVariant value = notification.userInfo.value(CloudMirror::kEventKey);
    // canConvert() alone also accepts types with a registered conversion; the type id comparison
    // admits only a real CloudMirrorEvent.
    if (!value.canConvert<CloudMirrorEvent>() || value.typeId() != qMetaTypeId<CloudMirrorEvent>())
        return;
    const auto event = value.value<CloudMirrorEvent>();
    const QString type = CloudMirrorEvent::typeName(event.type);
    console(QStringLiteral("☁️ CloudKit Event: ") + type);

    // An event without an end date is still running and cannot count as failed. Once ended, it
    // fails if it did not succeed or if it carries an error, so a success flag with an error
    // attached is still a failure.
    const bool ended = event.endDate.has_value();
    const bool failed = ended && (!event.succeeded || event.error);
    switch (event.type) {
    case CloudMirrorEvent::Type::setup:
        console(QStringLiteral("☁️ CloudKit setup in progress"));
        setSyncStatus(CloudKitSyncStatus::syncing());
        // Only this code in the store's own domain raises the two account flags. Any other setup
        // failure leaves them as they were and is handled by the general error path below.
        if (ended && !event.succeeded && event.error && event.error->domain == StoreError::kDomain
            && event.error->code == 134400) {
            console(QStringLiteral("⚠️ CloudKit setup failed: No iCloud account at launch"));
            setCloudKitSetupFailed(true);
            setHasCloudKitAuthError(true);
        }
        if (ended && !failed) {
            // A folder is there again: the account problem is over.
            setCloudKitSetupFailed(false);
            setHasCloudKitAuthError(false);
        }
        break;
    case CloudMirrorEvent::Type::import:
        console(QStringLiteral("☁️ CloudKit importing data"));
        setSyncStatus(CloudKitSyncStatus::syncing());
        if (ended) {
            console(QStringLiteral("☁️ Import completed at ") + event.endDate->toLocalTime().toString(Qt::ISODate));
            QPointer<SharedPersistenceController> self(this);
            // The check is delayed by 500 ms and works on its own copy of the event. The rest of
            // this method runs first, so an error from this same import is already published when
            // verifyImport() looks at it.
            m_clock.schedule(std::chrono::milliseconds(500), this, [self, event] {
                if (self)
                    self->verifyImport(event);
            });
        }
        break;
    case CloudMirrorEvent::Type::exportRecords:
        console(QStringLiteral("☁️ CloudKit exporting data"));
        setSyncStatus(CloudKitSyncStatus::syncing());
        if (ended) {
            console(QStringLiteral("☁️ Export completed at ") + event.endDate->toLocalTime().toString(Qt::ISODate));
            // An export that failed is not a sync.
            if (!failed) {
                setSyncStatus(CloudKitSyncStatus::synced());
                setLastSyncDate(QDateTime::currentDateTime());
            }
        }
        break;
    }

    // Runs for unfinished events too: an error is classified as soon as it is attached, whether or
    // not an end date is set.
    if (event.error) {
        console(QStringLiteral("❌ CloudKit sync error: ") + event.error->debugDescription());
        handleCloudKitError(*event.error);
    } else if (ended && !event.succeeded) {
        console(QStringLiteral("⚠️ CloudKit event ended but did not succeed (no error attached)"));
        appendSyncError(QStringLiteral("Event ") + type + QStringLiteral(" ended without success"));
    }
    // A failure the classification left unnamed would otherwise show as work in progress for good.
    if (failed && m_syncStatus.kind == CloudKitSyncStatus::Kind::syncing) {
        setSyncStatus(CloudKitSyncStatus::error(event.error
                ? event.error->localizedDescription()
                : QStringLiteral("Event ") + type + QStringLiteral(" ended without success")));
    }
    // Has to come last, because it copies the status that the steps above settled on. The copy
    // stays until an export ends successfully; setup and import events don't touch it.
    if (event.type == CloudMirrorEvent::Type::exportRecords && ended) {
        if (failed)
            m_failedExportStatus = m_syncStatus;
        else
            m_failedExportStatus.reset();
    }
}

// Decides what a finished import means for the status. The notes are counted even after a failed
// import, but then only for the log.
void SharedPersistenceController::verifyImport(const CloudMirrorEvent& event)
{
    // An import that ended with an error is not a sync, whatever the store holds: its status stays.
    const bool succeeded = event.succeeded && !event.error;
    int count = 0;
    try {
        count = viewContext()->count(Note::fetchRequest());
    } catch (const StoreError& e) {
        console(QStringLiteral("❌ Error counting notes after import: ") + e.localizedDescription());
        if (succeeded)
            setSyncStatus(CloudKitSyncStatus::error(QStringLiteral("Failed to verify import")));
        return;
    }
    console(QStringLiteral("📊 After import - Note count: %1").arg(count));
    if (!succeeded)
        return;
    // A good import does not cure a failed export: the export's status is put back and the last
    // sync date stays unchanged. Only without such a failure does the import count as a sync.
    if (m_failedExportStatus) {
        setSyncStatus(*m_failedExportStatus);
    } else {
        setSyncStatus(CloudKitSyncStatus::synced());
        setLastSyncDate(QDateTime::currentDateTime());
    }
    // An empty store after a good import may mean there is nothing to fetch or that records did
    // not arrive, so the cloud side is asked directly. The query sets the status back to syncing
    // until its result comes in.
    if (count == 0) {
        console(QStringLiteral("ℹ️ Empty successful import — querying CloudKit for diagnostic"));
        queryCloudKitNotes();
    }
}

// Acts as a filter: the error comes back unchanged if it belongs to the mirror, otherwise the
// result is empty and its code must not be read as a mirror code.
std::optional<CloudMirrorError> SharedPersistenceController::cloudKitError(const CloudMirrorError& error)
{
    if (error.isMirrorError())
        return error;
    return std::nullopt;
}

// Turns an error into a status, an entry in the sync errors, or both. Branches that only record
// the error leave the status alone, and handleCloudKitEvent() relies on that to apply its own
// fallback.
void SharedPersistenceController::handleCloudKitError(const CloudMirrorError& error)
{
    const QString description = error.localizedDescription();
    // Matched on the text and ahead of the domain filter, because an error from outside the
    // mirror's domain would otherwise end in the generic branch below and never set the account
    // flag.
    if (description.contains(QStringLiteral("134400"))) {
        console(QStringLiteral("⚠️ Detected error 134400 in CloudKit error handler"));
        setHasCloudKitAuthError(true);
        setSyncStatus(CloudKitSyncStatus::error(kNoAccountMessage));
        appendSyncError(QStringLiteral("CloudKit authentication error 134400"));
        return;
    }
    const auto mirrorError = cloudKitError(error);
    if (!mirrorError) {
        appendSyncError(QStringLiteral("Sync error %1 %2: %3").arg(error.domain).arg(error.code).arg(description));
        return;
    }
    switch (mirrorError->code) {
    case CloudMirrorError::partialFailure: {
        if (mirrorError->partialErrors.isEmpty()) {
            appendSyncError(QStringLiteral("Partial failure with no item details"));
            console(QStringLiteral("ℹ️ Partial failure with no sub-errors — letting CoreData+CloudKit retry"));
            return;
        }
        QList<int> codes;
        for (const auto& item : mirrorError->partialErrors) {
            // Codes from other domains could coincide with mirror codes by number, so those items
            // are neither recorded nor classified.
            if (item.domain != CloudMirrorError::kDomain)
                continue;
            codes.append(item.code);
            appendSyncError(QStringLiteral("Partial failure (%1): %2").arg(item.code).arg(item.message));
        }
        // The order is the priority when several items failed. With one quotaExceeded and one
        // permissionFailure item, both are recorded but the status reads "iCloud storage full"; a
        // notAuthenticated item would win over both.
        if (codes.contains(CloudMirrorError::notAuthenticated)) {
            setSyncStatus(CloudKitSyncStatus::notAuthenticated());
        } else if (codes.contains(CloudMirrorError::quotaExceeded)) {
            setSyncStatus(CloudKitSyncStatus::error(QStringLiteral("iCloud storage full")));
        } else if (codes.contains(CloudMirrorError::permissionFailure) || codes.contains(32) || codes.contains(28)) {
            setSyncStatus(
                CloudKitSyncStatus::error(QStringLiteral("iCloud permissions changed — try Fix iCloud Issues")));
        } else {
            console(
                QStringLiteral("ℹ️ Partial failure with transient sub-errors — letting CoreData+CloudKit retry"));
        }
        return;
    }
    case CloudMirrorError::networkUnavailable:
    case CloudMirrorError::networkFailure:
        setSyncStatus(CloudKitSyncStatus::noNetwork());
        appendSyncError(QStringLiteral("Network unavailable"));
        return;
    case CloudMirrorError::notAuthenticated:
        setSyncStatus(CloudKitSyncStatus::notAuthenticated());
        appendSyncError(QStringLiteral("Not authenticated to iCloud"));
        return;
    case 21:
        console(QStringLiteral("ℹ️ Change token expired — CoreData+CloudKit will auto-recover"));
        appendSyncError(QStringLiteral("Change token expired — auto-recovering"));
        return;
    case CloudMirrorError::quotaExceeded:
        setSyncStatus(CloudKitSyncStatus::error(QStringLiteral("iCloud storage full")));
        appendSyncError(QStringLiteral("iCloud storage full"));
        return;
    default:
        appendSyncError(QStringLiteral("CKError %1: %2").arg(mirrorError->code).arg(description));
        return;
    }
}

// Unlike remote changes and mirror events, resets are handled during background recording too. The
// status stays at syncing until the query started after the reset, or another event, replaces it.
void SharedPersistenceController::handleMirroringWillReset(const Notification& notification)
{
    if (!sentBy(notification, m_cloudMirror.get()))
        return;
    console(QStringLiteral("♻️ CloudKit mirroring will reset — full re-sync starting"));
    setSyncStatus(CloudKitSyncStatus::syncing());
}

void SharedPersistenceController::handleMirroringDidReset(const Notification& notification)
{
    if (!sentBy(notification, m_cloudMirror.get()))
        return;
    console(QStringLiteral("♻️ CloudKit mirroring reset complete — verifying fresh state"));
    queryCloudKitNotes();
}

// Asks the cloud for the ten newest notes, logs each one and passes the number found to
// handleCloudKitQueryResult(), which picks the next step.
void SharedPersistenceController::queryCloudKitNotes()
{
    console(QStringLiteral("🔍 Querying CloudKit for CD_Note records..."));
    QPointer<SharedPersistenceController> self(this);
    runOnMain(this, [self] {
        if (self)
            self->setSyncStatus(CloudKitSyncStatus::syncing());
    });
    CloudMirrorQuery query;
    query.recordType = QStringLiteral("CD_Note");
    query.sortField = QStringLiteral("CD_timestamp");
    query.ascending = false;
    query.resultsLimit = 10;
    // Shared by both callbacks, so it outlives this method, and atomic, so the count holds even if
    // they run on different threads.
    auto recordCount = std::make_shared<std::atomic_int>(0);
    m_cloudMirror->perform(
        query, this,
        [recordCount](const CloudMirrorQueryResult& result) {
            // A record that could not be fetched is logged but not counted, so the final number
            // covers only records that were actually delivered.
            if (!result.record) {
                console(QStringLiteral("❌ Error fetching record: ")
                    + (result.error ? result.error->localizedDescription() : result.recordName));
                return;
            }
            const int number = ++*recordCount;
            console(QStringLiteral("📝 Found CloudKit Note %1:").arg(number));
            console(QStringLiteral("   ID: ") + result.recordName);
            const QVariant title = result.record->fields.value(QStringLiteral("CD_title"));
            // The type check skips the line when the field is missing or holds something other
            // than text; the date below is treated the same way.
            if (title.typeId() == QMetaType::QString)
                console(QStringLiteral("   Title: ") + title.toString());
            const QVariant date = result.record->fields.value(QStringLiteral("CD_timestamp"));
            if (date.typeId() == QMetaType::QDateTime)
                console(QStringLiteral("   Date: ") + date.toDateTime().toString(Qt::ISODateWithMs));
        },
        [self, recordCount](bool moreAvailable, const std::optional<CloudMirrorError>& error) {
            if (self)
                self->handleCloudKitQueryResult(recordCount->load(), moreAvailable, error);
        });
}

void SharedPersistenceController::handleCloudKitQueryResult(
    int recordCount, bool moreAvailable, const std::optional<CloudMirrorError>& error)
{
    if (error) {
        console(QStringLiteral("❌ CloudKit query failed: ") + error->localizedDescription());
        // Mirror errors go through the shared classification. Other errors would only be recorded
        // there, without a status, so their description is published directly.
        if (cloudKitError(*error)) {
            console(QStringLiteral("   Error code: %1").arg(error->code));
            console(QStringLiteral("   Error details: ") + error->debugDescription());
            handleCloudKitError(*error);
        } else {
            setSyncStatus(CloudKitSyncStatus::error(error->localizedDescription()));
        }
        return;
    }
    console(QStringLiteral("✅ CloudKit query completed. Found %1 records.").arg(recordCount));
    if (moreAvailable)
        console(QStringLiteral("ℹ️ More records available with cursor"));
    // Any record found means the cloud has data to bring in, so a sync is started. With none, the
    // status becomes synced but the last sync date is not moved.
    if (recordCount > 0) {
        console(QStringLiteral("💡 CloudKit has %1 notes. Triggering manual sync...").arg(recordCount));
        forceCloudKitSync();
    } else {
        console(QStringLiteral("⚠️ No notes found in CloudKit"));
        setSyncStatus(CloudKitSyncStatus::synced());
    }
}

// Saves pending edits, refreshes the context and asks the mirror for an import. Each store step
// has its own try block, so a failure is logged and the following steps still run.
void SharedPersistenceController::forceCloudKitSync()
{
    console(QStringLiteral("🔄 Forcing CloudKit sync..."));
    setSyncStatus(CloudKitSyncStatus::syncing());
    auto* context = viewContext();
    if (context->hasChanges()) {
        try {
            context->save();
            console(QStringLiteral("✅ Saved pending changes"));
        } catch (const StoreError& e) {
            console(QStringLiteral("❌ Error saving context: ") + e.localizedDescription());
        }
    }
    try {
        console(QStringLiteral("📊 Current local note count: %1").arg(context->count(Note::fetchRequest())));
    } catch (const StoreError& e) {
        console(QStringLiteral("❌ Error counting notes: ") + e.localizedDescription());
    }
    try {
        context->refreshAllObjects();
        console(QStringLiteral("🔄 All objects refreshed"));
    } catch (const StoreError& e) {
        console(QStringLiteral("❌ Error refreshing objects: ") + e.localizedDescription());
    }
    // The mirror imports on request: whatever arrived in the folder comes in now.
    if (m_mirrorCoordinator && m_mirrorCoordinator->isRunning())
        m_mirrorCoordinator->requestImport();

    QPointer<SharedPersistenceController> self(this);
    // Keeps the status from staying at syncing when no event arrives. If an export has set synced
    // after 3 seconds, say, the check at 10 seconds does nothing; if the status is still syncing,
    // the outcome depends on whether the local notes can be counted.
    m_clock.schedule(std::chrono::seconds(10), this, [self] {
        if (!self || self->m_syncStatus.kind != CloudKitSyncStatus::Kind::syncing)
            return;
        console(QStringLiteral("⚠️ Sync timeout - checking actual state"));
        try {
            const int count = self->viewContext()->count(Note::fetchRequest());
            console(QStringLiteral("📊 Final note count: %1").arg(count));
            self->setSyncStatus(CloudKitSyncStatus::synced());
            self->setLastSyncDate(QDateTime::currentDateTime());
        } catch (const StoreError& e) {
            console(QStringLiteral("❌ Error in final count: ") + e.localizedDescription());
            self->setSyncStatus(CloudKitSyncStatus::error(QStringLiteral("Sync timeout")));
        }
    });
}

} // namespace pendra
