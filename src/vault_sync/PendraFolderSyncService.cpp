#include "vault_sync/PendraFolderSyncService.h"

#include "platform/AppIdentity.h"
#include "platform/UserDefaults.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"
#include "store/StoreError.h"

#include <QDateTime>
#include <QFileInfo>

#include <utility>

#include <sys/stat.h>

namespace pendra {

namespace {
    // The folder at the bookmark's path as the file system knows it: its inode and creation time, which a folder
    // made again at the same path does not share with the one before it. Empty when no folder is there.
    QByteArray chosenFolderIdentity(const std::optional<QByteArray>& bookmark)
    {
        if (!bookmark)
            return {};
        return PendraFolderSyncService::folderIdentity(QString::fromUtf8(*bookmark));
    }
} // namespace

QByteArray PendraFolderSyncService::folderIdentity(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':'
        + QByteArray::number(QFileInfo(path).birthTime().toMSecsSinceEpoch());
}

PendraFolderSyncService::PendraFolderSyncService(QObject* parent)
    : QObject(parent)
    , m_syncQueue(kAppIdentifier + QStringLiteral(".folder-sync"))
{
}

PendraFolderSyncService::~PendraFolderSyncService()
{
    stop();
}

void PendraFolderSyncService::start(SharedPersistenceController* controller)
{
    if (m_persistenceController)
        return;
    m_persistenceController = controller;
    if (!controller)
        return;
    auto& defaults = UserDefaults::standard();
    if (!defaults.contains(kAutoSyncKey))
        defaults.setValue(kAutoSyncKey, true);

    stop();
    if (ManagedObjectContext* context = controller->viewContext()) {
        m_contextSaveObserver = connect(context, &ManagedObjectContext::didSave, this,
            [this](const SaveNotification& notification) { handleContextDidSave(notification); });
        // Notes created or changed on another machine arrive through the mirror's own context: the view context
        // takes its saves in, and their notes belong in the vault as much as those saved here.
        m_contextMergeObserver
            = connect(context, &ManagedObjectContext::didMergeSave, this, [this](const SaveNotification& notification) {
                  handleContextDidSave(notification, QStringLiteral("remote"));
              });
    }
    m_manualSyncObserver = NotificationCenter::defaultCenter().observe(
        kSyncNowNotification, this, [this](const Notification&) { handleManualSyncRequest(); });
    m_defaultsChangeObserver = connect(
        &defaults, &UserDefaults::changed, this, [this](const QString& key) { handleDefaultsDidChange(key); });

    m_lastKnownObsidianBookmarkData = readBookmarkData();
    m_lastKnownFolderIdentity = chosenFolderIdentity(m_lastKnownObsidianBookmarkData);
    m_lastKnownAutoSync = defaults.boolValue(kAutoSyncKey);
    if (!m_lastKnownAutoSync)
        return;
    if (controller->isLoadFinished()) {
        requestFullSync(QStringLiteral("startup"), true, false);
        return;
    }
    // The store opens on a thread of its own and may still be opening when the launch ends: its notes can
    // be read once it has loaded.
    m_startupAfterLoad = connect(controller, &SharedPersistenceController::storeReady, this, [this] {
        disconnect(m_startupAfterLoad);
        requestFullSync(QStringLiteral("startup"), true, false);
    });
}

void PendraFolderSyncService::stop()
{
    disconnect(m_contextSaveObserver);
    disconnect(m_contextMergeObserver);
    disconnect(m_defaultsChangeObserver);
    disconnect(m_startupAfterLoad);
    if (m_manualSyncObserver) {
        NotificationCenter::defaultCenter().removeObserver(*m_manualSyncObserver);
        m_manualSyncObserver.reset();
    }
}

void PendraFolderSyncService::handleContextDidSave(const SaveNotification& notification, const QString& reason)
{
    // A deleted note keeps the file it has, but one a run could not write is no longer waiting for the vault:
    // a later run must not bring it back as a file. Also while automatic sync is off, as a later save's run
    // would still carry it.
    QSet<QString> deleted;
    for (const ManagedObjectID& id : notification.deleted) {
        if (id.entityName() != Note::entityName() || id.isTemporaryID())
            continue;
        PendraSyncNote stored;
        stored.objectID = id;
        // A note's payload names its stored object this way: as its identifier when it has no id, else as the
        // stand-in.
        deleted.insert(PendraSyncPayload::makeNoteIdentifier(stored));
    }
    if (!deleted.isEmpty()) {
        m_syncQueue.async([this, deleted] {
            m_unwritten.removeIf([this, &deleted](const auto& entry) {
                const bool gone = deleted.contains(entry.value().noteIdentifier)
                    || deleted.contains(entry.value().standInIdentifier);
                // Nor is its file kept for the user's edits waiting for the note to be written again: the next
                // run's status no longer names it.
                if (gone)
                    m_keptEdited.remove(entry.key());
                return gone;
            });
        });
    }
    if (!UserDefaults::standard().boolValue(kAutoSyncKey))
        return;
    // Deletions start no run: a deleted note keeps its file.
    QSet<ManagedObjectID> notes;
    for (const ManagedObjectID& id : notification.inserted) {
        if (id.entityName() == Note::entityName())
            notes.insert(id);
    }
    for (const auto& [id, keys] : notification.updated) {
        if (id.entityName() == Note::entityName())
            notes.insert(id);
    }
    if (!notes.isEmpty())
        requestIncrementalSync(notes, reason);
}

void PendraFolderSyncService::handleManualSyncRequest()
{
    requestFullSync(QStringLiteral("manual"), true, true);
}

void PendraFolderSyncService::handleDefaultsDidChange(const QString& key)
{
    if (key == kAutoSyncKey) {
        const bool on = UserDefaults::standard().boolValue(kAutoSyncKey);
        // The notes saved while automatic sync was off are in the vault with their old text, or not at all:
        // switched on again, it brings the whole vault up to date rather than each note at its next save.
        if (on && !std::exchange(m_lastKnownAutoSync, on)) {
            requestFullSync(QStringLiteral("auto-sync-on"), true, false);
            return;
        }
        m_lastKnownAutoSync = on;
    }
    const std::optional<QByteArray> current = readBookmarkData();
    const QByteArray identity = chosenFolderIdentity(current);
    // A folder deleted and made again at the same path, then chosen again, is a new choice though the stored
    // path is unchanged: its notes are written there now, not at the next save.
    const bool newFolderChosen = key == kBookmarkKey && identity != m_lastKnownFolderIdentity;
    if (current == m_lastKnownObsidianBookmarkData && !newFolderChosen)
        return;
    m_lastKnownObsidianBookmarkData = current;
    m_lastKnownFolderIdentity = identity;
    if (current && UserDefaults::standard().boolValue(kAutoSyncKey))
        requestFullSync(QStringLiteral("vault-updated"), true, false);
}

void PendraFolderSyncService::requestFullSync(const QString& reason, bool forceWrite, bool reportMissingFolder)
{
    ManagedObjectContext* context = m_persistenceController ? m_persistenceController->viewContext() : nullptr;
    // Automatic sync is on by default, also before a folder is chosen: a run that would write nothing and
    // report nothing does not collect every note first.
    if (!context || (!reportMissingFolder && !readBookmarkData()))
        return;
    QPointer<PendraFolderSyncService> self(this);
    context->perform([self, reason, forceWrite, reportMissingFolder] {
        if (self)
            self->collectAllNotePayloads(reason, forceWrite, reportMissingFolder);
    });
}

void PendraFolderSyncService::requestIncrementalSync(const QSet<ManagedObjectID>& noteIDs, const QString& reason)
{
    ManagedObjectContext* context = m_persistenceController ? m_persistenceController->viewContext() : nullptr;
    // Without a folder the run would write nothing and say nothing: the notes are not collected for it.
    if (!context || !readBookmarkData())
        return;
    QPointer<PendraFolderSyncService> self(this);
    context->perform([self, noteIDs, reason] {
        if (self)
            self->collectChangedNotePayloads(noteIDs, reason);
    });
}

void PendraFolderSyncService::collectAllNotePayloads(const QString& reason, bool forceWrite, bool reportMissingFolder)
{
    ManagedObjectContext* context = m_persistenceController ? m_persistenceController->viewContext() : nullptr;
    if (!context)
        return;
    QList<Note*> notes;
    try {
        FetchRequest<Note> request;
        request.sortDescriptors = { { QStringLiteral("timestamp"), false } };
        // Every note's tag names go into its file: read them with the notes, not with one query per note.
        request.relationshipKeyPathsForPrefetching = { QStringLiteral("tags") };
        notes = context->fetch(request);
    } catch (const StoreError& error) {
        recordSyncError(QStringLiteral("Failed to fetch notes for sync: ") + error.localizedDescription());
        return;
    }
    QList<PendraSyncNote> collected;
    collected.reserve(notes.size());
    for (const Note* note : std::as_const(notes)) {
        if (PendraSyncNote fields = PendraSyncNote::of(*note); PendraSyncPayload::isExportable(fields))
            collected.append(std::move(fields));
    }
    queueRun(std::move(collected), QDateTime::currentDateTime(), reason, forceWrite, reportMissingFolder);
}

void PendraFolderSyncService::collectChangedNotePayloads(const QSet<ManagedObjectID>& noteIDs, const QString& reason)
{
    ManagedObjectContext* context = m_persistenceController ? m_persistenceController->viewContext() : nullptr;
    if (!context)
        return;
    QList<PendraSyncNote> collected;
    for (const ManagedObjectID& id : noteIDs) {
        ManagedObject* object = nullptr;
        try {
            object = context->existingObject(id);
        } catch (const StoreError&) {
            continue;
        }
        auto* note = qobject_cast<Note*>(object);
        if (!note || note->isDeleted())
            continue;
        if (PendraSyncNote fields = PendraSyncNote::of(*note); PendraSyncPayload::isExportable(fields))
            collected.append(std::move(fields));
    }
    queueRun(std::move(collected), QDateTime::currentDateTime(), reason, false, false);
}

void PendraFolderSyncService::queueRun(
    QList<PendraSyncNote> notes, QDateTime now, QString reason, bool forceWrite, bool reportMissingFolder)
{
    // The queue is this object's last member: it ends its runs before anything they use goes away.
    m_syncQueue.async([this, notes = std::move(notes), now = std::move(now), reason = std::move(reason), forceWrite,
                          reportMissingFolder] {
        // The files' text and hashes are built here, off the GUI thread, from the fields taken at collection.
        QList<PendraSyncPayload> payloads;
        payloads.reserve(notes.size());
        for (const PendraSyncNote& note : notes)
            payloads.append(PendraSyncPayload::fromNote(note, now));
        writePayloads(payloads, reason, forceWrite, reportMissingFolder);
    });
}

void PendraFolderSyncService::waitForPendingRuns()
{
    m_syncQueue.sync([] {});
}

} // namespace pendra
