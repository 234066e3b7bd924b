#include "store/CloudMirrorImporter.h"

#include "platform/CloudMirror.h"
#include "store/CloudMirrorBookkeeping.h"
#include "store/CloudMirrorNaming.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentContainer.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QHash>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <limits>

namespace pendra {

namespace {

    constexpr int kBatch = 500;
    constexpr qint64 kBatchBytes = 32 * 1024 * 1024;
    // File times are coarse (a clock tick): a file may carry the same time as a scan that missed it. The next
    // scan starts this far before the last one began, and what it reads twice is recognised by its version.
    constexpr qint64 kRacyMarginNs = 2'000'000'000LL;
    // How long a record file that does not read must stay unchanged before it counts as damaged.
    constexpr qint64 kSettleNs = 2'000'000'000LL;

    // A record's value for an attribute in the store's form; nothing when the record's value has the wrong type.
    std::optional<QVariant> attributeValue(const AttributeDescription& a, const QVariant& v)
    {
        if (v.isNull())
            return QVariant();
        const int t = v.typeId();
        const bool whole = t == QMetaType::LongLong || t == QMetaType::Int;
        switch (a.type) {
        case AttributeType::UUID: {
            if (t != QMetaType::QString)
                return std::nullopt;
            const QUuid uuid = QUuid::fromString(v.toString());
            if (uuid.isNull() && v.toString() != QUuid().toString(QUuid::WithoutBraces))
                return std::nullopt;
            return QVariant(uuid);
        }
        case AttributeType::Date:
            return t == QMetaType::QDateTime ? std::optional<QVariant>(v) : std::nullopt;
        case AttributeType::String:
            return t == QMetaType::QString ? std::optional<QVariant>(v) : std::nullopt;
        case AttributeType::Boolean:
            return t == QMetaType::Bool ? std::optional<QVariant>(v) : std::nullopt;
        case AttributeType::Double:
            return whole || t == QMetaType::Double ? std::optional<QVariant>(QVariant(v.toDouble())) : std::nullopt;
        case AttributeType::Integer16:
        case AttributeType::Integer32:
        case AttributeType::Integer64: {
            if (!whole)
                return std::nullopt;
            const qint64 n = v.toLongLong();
            const qint64 limit = a.type == AttributeType::Integer16 ? std::numeric_limits<qint16>::max()
                : a.type == AttributeType::Integer32                ? std::numeric_limits<qint32>::max()
                                                                    : std::numeric_limits<qint64>::max();
            if (n > limit || n < -limit - 1)
                return std::nullopt;
            return QVariant(n);
        }
        }
        return std::nullopt;
    }

    struct Op {
        enum class Kind { put, deleted, removePending, kept };
        Kind kind = Kind::put;
        QString recordName;
        QString entity;
        ManagedObject* object = nullptr; // put: the object (its key is known only once saved)
        qint64 primaryKey = 0; // deleted: the object's former key
        qint64 modifiedMs = 0;
        QString writer;
        QList<CloudMirrorBookkeeping::PendingReference> pending;
        CloudMirrorBookkeeping::PendingReference settled;
        QString deletedWith; // deleted: the record the deletion went with
        QVariantMap foreignFields; // put: the record's fields that the store's objects do not hold
        bool made = false; // put: the object was made for this record
    };

    const QString kJoinedInto = QStringLiteral("joinedInto:");
    // Not the import's author: the export sends these changes like any made here.
    const QString kJoinAuthor = QStringLiteral("cloudMirror.join");

    bool joinsNamesakes(const QString& entity)
    {
        return entity == QLatin1String("Folder") || entity == QLatin1String("Tag");
    }

    // The name under which two of them are one: a tag's canonical name; a folder's name without regard to case
    // or surrounding blanks, as a new folder is matched with those already there.
    QString namesakeKey(const ManagedObject* o)
    {
        return o->entityName() == QLatin1String("Tag")
            ? o->value(QStringLiteral("canonicalName")).toString()
            : o->value(QStringLiteral("name")).toString().trimmed().toLower();
    }

} // namespace

CloudMirrorImporter::CloudMirrorImporter(
    PersistentContainer& container, CloudMirror& mirror, ManagedObjectContext& context)
    : m_container(container)
    , m_mirror(mirror)
    , m_context(context)
{
}

CloudMirrorImporter::Result CloudMirrorImporter::run(SQLite::Database& db, bool announce, const std::atomic_bool* stop)
{
    const auto& model = m_container.managedObjectModel();
    CloudMirrorBookkeeping book(db);
    const qint64 storedPoint = book.state(CloudMirrorBookkeeping::kImportPoint).toLongLong();
    const qint64 now = qint64(m_container.clock().now() * 1e9);
    // A point ahead of the clock was set while the clock ran ahead and was set right since (a wrong clock at
    // boot, corrected by time sync): files that arrived since carry earlier times than the point. The folder
    // is read whole once, and the point follows the clock again.
    const bool clockSetBack = storedPoint > now;
    const qint64 point = clockSetBack ? 0 : storedPoint;
    // Set once the scan has seen the folders: the next one starts there, never past what the file system's own
    // clock had reached.
    qint64 nextPoint = point;
    const QString knownFolders = book.state(CloudMirrorBookkeeping::kFolders);

    Result result;
    CloudMirrorEvent event;
    event.type = CloudMirrorEvent::Type::import;
    const auto finish = [&](std::optional<CloudMirrorError> error) {
        result.error = error;
        if (!result.announced)
            return;
        event.endDate = QDateTime::currentDateTimeUtc();
        event.succeeded = !error;
        event.error = error;
        m_mirror.postEvent(event);
    };
    const auto begin = [&] {
        if (result.announced)
            return;
        result.announced = true;
        m_mirror.postEvent(event);
    };

    // Changes saved here that the export has not sent yet; they are newer than a record older than them. The
    // user goes on saving while a long import runs: what was saved after the last look is looked at again
    // before a batch that would write over it commits.
    QHash<std::pair<QString, qint64>, qint64> unsent;
    qint64 seenToken = book.state(CloudMirrorBookkeeping::kExportToken).toLongLong();
    const auto lookAtHistory = [&] {
        for (const auto& t : m_container.historySince(seenToken)) {
            seenToken = t.token;
            // Housekeeping done here is no newer than any version from elsewhere that the store has not seen.
            if (t.author == mirror::kImportAuthor || t.author == mirror::kHousekeepingAuthor)
                continue;
            for (const auto& c : t.changes)
                unsent.insert({ c.entity, c.primaryKey }, t.timestamp.toMSecsSinceEpoch());
        }
    };
    lookAtHistory();

    QList<CloudMirrorItemError> failed;
    QList<Op> ops;
    // The records of the batch being applied, applied again when a save made meanwhile changed their objects.
    QList<CloudMirrorRecord> batch;
    // The stored objects the batch's records are for, found or not (a save may have deleted one meanwhile).
    QSet<std::pair<QString, qint64>> recordObjects;
    // Objects of records applied since the last flush, whose names the bookkeeping learns only when it commits.
    QHash<QString, ManagedObject*> unflushed;
    // Folders and tags made by the save being committed.
    QList<std::pair<QString, qint64>> madeNow;
    // Notes that lost a folder or tag in the batch being applied.
    QList<Result::Orphaned> orphanedNow;
    const QString storeIdentifier = m_container.storeIdentifier();
    const auto existing = [&](const QString& entity, qint64 pk) -> ManagedObject* {
        return pk ? m_context.existingObject(ManagedObjectID::permanent(entity, pk, storeIdentifier)) : nullptr;
    };
    // The objects the context is about to write that were saved here since the history was last looked at.
    const auto changedMeanwhile = [&](SQLite::Database& transaction) {
        QSet<std::pair<QString, qint64>> writing = recordObjects;
        for (const auto& objects : { m_context.updatedObjects(), m_context.deletedObjects() })
            for (auto* o : objects)
                if (!o->objectID().isTemporaryID())
                    writing.insert({ o->entityName(), o->objectID().primaryKey() });
        SQLite::Statement saved(transaction,
            "SELECT c.entity, c.entityPk FROM Z_CHANGE c JOIN Z_TRANSACTION t ON t.Z_PK = c.transactionId "
            "WHERE t.Z_PK > ? AND (t.author IS NULL OR t.author <> ?)");
        saved.bind(1, static_cast<int64_t>(seenToken));
        saved.bind(2, mirror::kImportAuthor.toStdString());
        while (saved.executeStep()) {
            if (writing.contains(
                    { QString::fromStdString(saved.getColumn(0).getString()), saved.getColumn(1).getInt64() }))
                return true;
        }
        return false;
    };
    struct ChangedMeanwhile { };
    // movePoint: the scan is over and read everything it listed; folders: what it found. check: the batch's
    // records are still at hand to be applied again over what was saved meanwhile.
    const auto flush = [&](bool movePoint, const QString& folders, bool check) {
        auto hook = [&](SQLite::Database& transaction, const std::function<qint64(ManagedObject*)>& keyOf) {
            // The context read those objects before that save: writing them would put its older values back.
            if (check && changedMeanwhile(transaction))
                throw ChangedMeanwhile {};
            CloudMirrorBookkeeping b(transaction);
            madeNow.clear();
            for (const auto& op : std::as_const(ops)) {
                switch (op.kind) {
                case Op::Kind::put: {
                    const qint64 pk = keyOf(op.object);
                    if (op.made && joinsNamesakes(op.entity))
                        madeNow.append({ op.entity, pk });
                    b.put(op.recordName, op.entity, pk, op.modifiedMs, op.writer);
                    b.replacePending(op.entity, pk, op.pending);
                    b.setForeignFields(op.recordName, op.foreignFields);
                    break;
                }
                case Op::Kind::deleted:
                    b.put(op.recordName, op.entity, 0, op.modifiedMs, op.writer);
                    b.setDeletedWith(op.recordName, op.deletedWith);
                    b.setForeignFields(op.recordName, {});
                    if (op.primaryKey)
                        b.replacePending(op.entity, op.primaryKey, {});
                    break;
                case Op::Kind::removePending:
                    b.removePending(op.settled);
                    break;
                case Op::Kind::kept:
                    b.setModified(op.recordName, op.modifiedMs, op.writer);
                    break;
                }
            }
            if (movePoint) {
                if (nextPoint != storedPoint)
                    b.setState(CloudMirrorBookkeeping::kImportPoint, QString::number(nextPoint));
                b.setState(CloudMirrorBookkeeping::kFolders, folders);
            }
        };
        if (m_context.hasChanges()) {
            m_context.setWillCommitHook(hook);
            try {
                m_context.save();
            } catch (...) {
                m_context.setWillCommitHook({});
                m_context.rollback();
                throw;
            }
            m_context.setWillCommitHook({});
        } else if (!ops.isEmpty() || movePoint) {
            SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
            hook(db, [](ManagedObject* o) { return o->objectID().primaryKey(); });
            transaction.commit();
        }
        result.made += madeNow;
        madeNow.clear();
        result.orphaned += orphanedNow;
        orphanedNow.clear();
        ops.clear();
        unflushed.clear();
        recordObjects.clear();
        m_context.reset();
    };

    // Applies one record to the context; true when it changed something.
    const auto apply = [&](const CloudMirrorRecord& record) -> bool {
        const auto* entity = model.entity(mirror::entityOf(record.recordType));
        if (!entity)
            return false;
        const qint64 ms = record.modificationDate.toMSecsSinceEpoch();
        const auto entry = book.byRecordName(record.recordName);
        if (entry && entry->entity != entity->name) {
            failed.append({ record.recordName, CloudMirrorError::kDomain, CloudMirrorError::invalidRecord,
                QStringLiteral("%1/%2 names a %3 record")
                    .arg(record.recordType, record.recordName, mirror::recordType(entry->entity)) });
            m_mirror.rejectRecord(record.recordType, record.recordName);
            return false;
        }
        if (entry && entry->modifiedMs > 0) {
            const int c = CloudMirrorRecord::compareVersions(ms, record.writer, entry->modifiedMs, entry->writer);
            if (c == 0)
                return false; // the store holds this version
            if (c < 0) {
                // The folder lost a newer version (an older one was put over it, or restored): the store's goes
                // back in, so that every copy settles on it.
                result.stale.append(record.recordName);
                return false;
            }
        }
        const qint64 pk = entry ? entry->primaryKey : 0;
        if (pk && unsent.value({ entity->name, pk }) > ms)
            return false; // changed here later; the export sends that version
        if (pk)
            recordObjects.insert({ entity->name, pk });

        if (record.isDeleted && pk && !record.deletedWith.isEmpty()) {
            const auto owner = book.byRecordName(record.deletedWith);
            if (owner && owner->primaryKey
                && (CloudMirrorRecord::compareVersions(owner->modifiedMs, owner->writer, ms, record.writer) > 0
                    || unsent.value({ owner->entity, owner->primaryKey }) > ms)) {
                // It went with a record that a later change here keeps: it stays too, as a version newer than
                // its deletion, which the store writes back so that every copy gets it again.
                ops.append({ Op::Kind::kept, record.recordName, entity->name, nullptr, pk, ms + 1, storeIdentifier, {},
                    {}, {}, {} });
                result.stale.append(record.recordName);
                return false;
            }
        }
        if (record.isDeleted) {
            if (auto* object = existing(entity->name, pk)) {
                if (joinsNamesakes(entity->name)) {
                    Result::Orphaned orphaned { entity->name, namesakeKey(object), {} };
                    for (auto* note : object->toMany(QStringLiteral("notes")))
                        if (!note->objectID().isTemporaryID())
                            orphaned.notes.append(note->objectID().primaryKey());
                    if (!orphaned.notes.isEmpty() && !orphaned.name.isEmpty())
                        orphanedNow.append(orphaned);
                }
                m_context.deleteObject(object);
            }
            unflushed.remove(record.recordName);
            ops.append({ Op::Kind::deleted, record.recordName, entity->name, nullptr, pk, ms, record.writer, {}, {},
                record.deletedWith, {} });
            return true;
        }
        // Check every field before touching the store: a bad record changes nothing.
        QList<std::pair<int, QVariant>> values;
        QString problem;
        for (int i = 0; i < entity->attributes.size() && problem.isEmpty(); ++i) {
            const auto& a = entity->attributes[i];
            const auto v = attributeValue(a, record.fields.value(mirror::fieldName(a.name)));
            if (!v)
                problem = mirror::fieldName(a.name);
            else
                values.append({ i, *v });
        }
        QList<std::pair<const RelationshipDescription*, QStringList>> links;
        for (const auto& r : entity->relationships) {
            if (!mirror::isMirrored(r) || !problem.isEmpty())
                continue;
            const QVariant v = record.fields.value(mirror::fieldName(r.name));
            QStringList names;
            if (!r.toMany && v.typeId() == qMetaTypeId<CloudMirrorReference>())
                names.append(v.value<CloudMirrorReference>().recordName);
            else if (r.toMany && v.typeId() == qMetaTypeId<CloudMirrorReferenceList>())
                for (const auto& ref : v.value<CloudMirrorReferenceList>())
                    names.append(ref.recordName);
            else if (!v.isNull())
                problem = mirror::fieldName(r.name);
            links.append({ &r, names });
        }
        if (!problem.isEmpty()) {
            failed.append({ record.recordName, CloudMirrorError::kDomain, CloudMirrorError::invalidRecord,
                QStringLiteral("%1/%2: field \"%3\" has the wrong type")
                    .arg(record.recordType, record.recordName, problem) });
            m_mirror.rejectRecord(record.recordType, record.recordName);
            return false;
        }
        ManagedObject* object = existing(entity->name, pk);
        const bool made = !object;
        if (made)
            object = m_context.insertObject(entity->name);
        for (const auto& [i, v] : values)
            object->setValue(entity->attributes[i].name, v);
        Op op { Op::Kind::put, record.recordName, entity->name, object, 0, ms, record.writer, {}, {}, {}, record.fields,
            made };
        for (const auto& a : entity->attributes)
            op.foreignFields.remove(mirror::fieldName(a.name));
        for (const auto& r : entity->relationships)
            if (mirror::isMirrored(r))
                op.foreignFields.remove(mirror::fieldName(r.name));
        for (const auto& [r, names] : links) {
            QList<ManagedObject*> targets;
            for (const auto& name : names) {
                ManagedObject* t = unflushed.value(name);
                if (t && t->entityName() != r->destination)
                    t = nullptr;
                const auto target = t ? std::nullopt : follow(book, name);
                if (!t && target && target->entity == r->destination)
                    t = existing(r->destination, target->primaryKey);
                if (t)
                    targets.append(t);
                else if (!target || target->primaryKey) // not arrived yet: linked when it does
                    op.pending.append({ entity->name, 0, r->name, name });
            }
            if (!r->toMany) {
                object->setToOne(r->name, targets.value(0));
                continue;
            }
            for (auto* current : object->toMany(r->name))
                if (!targets.contains(current))
                    object->removeFromMany(r->name, current);
            for (auto* t : std::as_const(targets))
                object->addToMany(r->name, t);
        }
        ops.append(op);
        unflushed.insert(record.recordName, object);
        return true;
    };

    // Saves the batch. When something saved here meanwhile changed objects it writes, the batch is applied again
    // over what is in the store now, that save known: the newer of the two versions wins, as it does for a save
    // made before the import began.
    int appliedBefore = 0;
    qsizetype staleBefore = 0;
    qsizetype failedBefore = 0;
    const auto flushBatch = [&] {
        for (;;) {
            try {
                flush(false, {}, true);
                break;
            } catch (const ChangedMeanwhile&) {
                m_context.reset();
                ops.clear();
                unflushed.clear();
                recordObjects.clear();
                orphanedNow.clear();
                lookAtHistory();
                result.applied = appliedBefore;
                result.stale.resize(staleBefore);
                failed.resize(failedBefore);
                for (const auto& record : std::as_const(batch))
                    if (apply(record))
                        ++result.applied;
            }
        }
        batch.clear();
        appliedBefore = result.applied;
        staleBefore = result.stale.size();
        failedBefore = failed.size();
    };

    try {
        m_context.reset();
        int inBatch = 0;
        qint64 batchBytes = 0;
        std::exception_ptr failure; // thrown inside the scan: rethrown once the scan has closed its folder
        // Records are applied as they are read, in batches bounded in count and in bytes, so that a large folder
        // never sits in memory whole.
        auto scan = m_mirror.changes(
            mirror::recordTypes(model), point, knownFolders,
            [&](CloudMirrorRecord&& record, qint64 bytes) {
                if (stop && stop->load())
                    return false;
                try {
                    const qsizetype staleNow = result.stale.size();
                    const qsizetype failedNow = failed.size();
                    batch.append(std::move(record));
                    if (apply(batch.constLast()))
                        ++result.applied;
                    // A version the store holds already (read again, or this store's own) has not arrived: an
                    // import that finds nothing else says nothing.
                    if (result.applied > 0 || result.stale.size() != staleNow || failed.size() != failedNow)
                        begin();
                    batchBytes += bytes;
                    if (++inBatch >= kBatch || batchBytes >= kBatchBytes) {
                        flushBatch();
                        inBatch = 0;
                        batchBytes = 0;
                    }
                } catch (...) {
                    failure = std::current_exception();
                    return false;
                }
                return true;
            },
            now - kSettleNs);
        result.unsettled = scan.unsettled;
        if (failure)
            std::rethrow_exception(failure);
        if (scan.error) {
            m_context.reset();
            if (announce)
                begin();
            finish(scan.error);
            return result;
        }
        result.folderReplaced = scan.replaced;
        if (scan.folderTimeNs > 0)
            nextPoint = std::min(now, scan.folderTimeNs) - kRacyMarginNs;
        if (scan.stopped) {
            m_context.reset();
            return result; // the point stays: everything not committed is read again
        }
        flushBatch();
        // A file that lost its record (cut short, garbled) gets the store's version back, so that a machine that
        // starts from the folder (a new one, a store rebuilt by a repair) still finds that record. A machine
        // holding a newer version puts that one back in turn, as for any older version in the folder.
        for (const auto& [type, name] : std::as_const(scan.damaged)) {
            const auto entry = book.byRecordName(name);
            if (entry && entry->modifiedMs > 0 && mirror::recordType(entry->entity) == type)
                result.stale.append(name);
        }
        failed = scan.failures + failed;
        if (!failed.isEmpty())
            begin();

        // References whose record has arrived by now.
        for (auto [pending, target] : book.settledPending()) {
            if (!target.primaryKey)
                target = follow(book, target.recordName).value_or(target);
            Op settle { Op::Kind::removePending, {}, {}, nullptr, 0, 0, {}, {}, pending, {}, {} };
            ManagedObject* source = existing(pending.entity, pending.primaryKey);
            ManagedObject* object = target.primaryKey ? existing(target.entity, target.primaryKey) : nullptr;
            const auto* r = source ? source->entity().relationship(pending.key) : nullptr;
            if (source && object && r && r->destination == target.entity) {
                if (r->toMany)
                    source->addToMany(pending.key, object);
                else
                    source->setToOne(pending.key, object);
            }
            ops.append(settle);
        }
        // The point moves only past a scan that read everything it listed and found nothing that must be
        // written back: until then the same files are read again.
        flush(!scan.incomplete && result.stale.isEmpty(), scan.folders, false);
    } catch (const StoreError& e) {
        m_context.reset();
        begin();
        finish(CloudMirrorError { e.domain, e.code, e.localizedDescription(), {} });
        return result;
    } catch (const SQLite::Exception& e) {
        m_context.reset();
        begin();
        const auto error = StoreError::fromSQLite(e);
        finish(CloudMirrorError { error.domain, error.code, error.localizedDescription(), {} });
        return result;
    }

    if (announce)
        begin();
    if (!failed.isEmpty()) {
        finish(CloudMirrorError { CloudMirrorError::kDomain, CloudMirrorError::partialFailure,
            failed.size() == 1 ? QStringLiteral("1 record could not be imported.")
                               : QStringLiteral("%1 records could not be imported.").arg(failed.size()),
            failed });
    } else {
        finish(std::nullopt);
    }
    return result;
}

std::optional<CloudMirrorBookkeeping::Entry> CloudMirrorImporter::follow(
    CloudMirrorBookkeeping& book, const QString& recordName)
{
    auto entry = book.byRecordName(recordName);
    // Bounded: a chain of joins is short, and a loop written by a damaged store must not hang the import.
    for (int step = 0; step < 16 && entry && !entry->primaryKey && joinsNamesakes(entry->entity); ++step) {
        const QString into = book.state(kJoinedInto + entry->recordName);
        if (into.isEmpty())
            break;
        const auto next = book.byRecordName(into);
        if (!next || next->entity != entry->entity)
            break;
        entry = next;
    }
    return entry;
}

void CloudMirrorImporter::joinNamesakes(SQLite::Database& db, const Result& imported)
{
    const auto& made = imported.made;
    if (made.isEmpty() && imported.orphaned.isEmpty())
        return;
    CloudMirrorBookkeeping book(db);
    const QString storeIdentifier = m_container.storeIdentifier();
    QList<std::pair<QString, QString>> joined; // record name of each folder or tag deleted, and where it went
    m_context.reset();
    for (const QString& entity : { QStringLiteral("Folder"), QStringLiteral("Tag") }) {
        QSet<QString> names;
        for (const auto& [e, pk] : made) {
            if (e != entity)
                continue;
            if (auto* o = m_context.existingObject(ManagedObjectID::permanent(e, pk, storeIdentifier)))
                names.insert(namesakeKey(o));
        }
        for (const auto& orphaned : imported.orphaned)
            if (orphaned.entity == entity)
                names.insert(orphaned.name);
        names.remove(QString());
        if (names.isEmpty())
            continue;
        QHash<QString, QList<ManagedObject*>> byName;
        FetchRequestBase all;
        all.entityName = entity;
        for (auto* o : m_context.execute(all)) {
            const QString key = namesakeKey(o);
            if (names.contains(key))
                byName[key].append(o);
        }
        QHash<QString, ManagedObject*> keepers;
        for (auto group : std::as_const(byName)) {
            // Every machine picks the same one: the first made, then the lowest record name.
            QHash<ManagedObject*, QString> recordNames;
            for (auto* o : group)
                recordNames.insert(o, book.recordNameFor(entity, o->objectID().primaryKey()));
            std::sort(group.begin(), group.end(), [&](ManagedObject* a, ManagedObject* b) {
                const QDateTime madeA = a->value(QStringLiteral("createdAt")).toDateTime();
                const QDateTime madeB = b->value(QStringLiteral("createdAt")).toDateTime();
                if (madeA.isValid() != madeB.isValid())
                    return madeA.isValid();
                if (madeA.toMSecsSinceEpoch() != madeB.toMSecsSinceEpoch())
                    return madeA.toMSecsSinceEpoch() < madeB.toMSecsSinceEpoch();
                return recordNames.value(a) < recordNames.value(b);
            });
            ManagedObject* keeper = group.first();
            keepers.insert(namesakeKey(keeper), keeper);
            for (auto* other : group.mid(1)) {
                for (auto* note : other->toMany(QStringLiteral("notes"))) {
                    if (entity == QLatin1String("Tag")) {
                        note->removeFromMany(QStringLiteral("tags"), other);
                        note->addToMany(QStringLiteral("tags"), keeper);
                    } else {
                        note->setToOne(QStringLiteral("folder"), keeper);
                    }
                }
                joined.append({ recordNames.value(other), recordNames.value(keeper) });
                m_context.deleteObject(other);
            }
        }
        for (const auto& orphaned : imported.orphaned) {
            auto* keeper = orphaned.entity == entity ? keepers.value(orphaned.name) : nullptr;
            if (!keeper)
                continue;
            for (const qint64 pk : orphaned.notes) {
                auto* note
                    = m_context.existingObject(ManagedObjectID::permanent(QStringLiteral("Note"), pk, storeIdentifier));
                if (!note)
                    continue;
                if (entity == QLatin1String("Tag"))
                    note->addToMany(QStringLiteral("tags"), keeper);
                else if (!note->toOne(QStringLiteral("folder")))
                    note->setToOne(QStringLiteral("folder"), keeper);
            }
        }
    }
    if (!m_context.hasChanges())
        return;
    const QString author = m_context.transactionAuthor();
    m_context.setTransactionAuthor(kJoinAuthor);
    m_context.setWillCommitHook([&](SQLite::Database& transaction, const std::function<qint64(ManagedObject*)>&) {
        CloudMirrorBookkeeping b(transaction);
        for (const auto& [from, into] : std::as_const(joined))
            b.setState(kJoinedInto + from, into);
    });
    const auto restore = [&] {
        m_context.setWillCommitHook({});
        m_context.setTransactionAuthor(author);
    };
    try {
        m_context.save();
    } catch (...) {
        restore();
        m_context.rollback();
        m_context.reset();
        throw;
    }
    restore();
    m_context.reset();
}

} // namespace pendra
