#include "store/CloudMirrorExporter.h"

#include "platform/Clock.h"
#include "platform/CloudMirror.h"
#include "store/CloudMirrorBookkeeping.h"
#include "store/CloudMirrorNaming.h"
#include "store/PersistentContainer.h"
#include "store/SQLiteSchema.h"
#include "store/StoreError.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDateTime>
#include <QHash>
#include <QMultiHash>
#include <QUuid>

#include <algorithm>
#include <map>
#include <memory>

namespace pendra {

namespace {

    constexpr int kChunk = 250;

    struct Change {
        QString entity;
        qint64 primaryKey = 0;
        bool deleted = false;
        qint64 timeMs = 0;
        qint64 token = 0; // the last transaction that changed it here
        QString deletedWith; // the record of the note deleted with it
        bool housekeeping = true; // changed here by start-up housekeeping alone
    };

    const QString kNoteEntity = QStringLiteral("Note");
    const QString kNoteIdKey = QStringLiteral("noteId");

    QVariant fieldValue(const QVariant& value, AttributeType type)
    {
        switch (type) {
        case AttributeType::UUID:
            return value.toUuid().toString(QUuid::WithoutBraces);
        case AttributeType::Date:
            return QDateTime::fromMSecsSinceEpoch(value.toDateTime().toMSecsSinceEpoch(), Qt::UTC);
        case AttributeType::String:
            return value.toString();
        case AttributeType::Double:
            return value.toDouble();
        case AttributeType::Boolean:
            return value.toBool();
        default:
            return qint64(value.toLongLong());
        }
    }

    // Builds records from stored rows, giving record names to objects (and to those they refer to) on the way.
    class RecordBuilder {
    public:
        RecordBuilder(SQLite::Database& db, CloudMirrorBookkeeping& book)
            : m_db(db)
            , m_book(book)
        {
        }

        // Nothing when the row is gone (its deletion is exported with a later change).
        std::optional<CloudMirrorRecord> build(const EntityDescription& entity, qint64 primaryKey, qint64 timeMs)
        {
            auto& select = statement(QStringLiteral("row:") + entity.name,
                QStringLiteral("SELECT %1 FROM %2 WHERE \"Z_PK\" = ?")
                    .arg(detail::selectColumns(entity), detail::quoted(entity.name)));
            select.reset();
            select.bind(1, static_cast<int64_t>(primaryKey));
            if (!select.executeStep())
                return std::nullopt;
            CloudMirrorRecord record;
            record.recordType = mirror::recordType(entity.name);
            record.recordName = m_book.recordNameFor(entity.name, primaryKey);
            record.modificationDate = QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC);
            record.knownFields = knownFields(entity);
            int column = 1;
            for (const auto& a : entity.attributes) {
                QVariant v = detail::readValue(select.getColumn(column++), a.type);
                if (v.isNull() && a.isScalar())
                    v = a.defaultValue();
                if (!v.isNull())
                    record.fields.insert(mirror::fieldName(a.name), fieldValue(v, a.type));
            }
            QList<std::pair<QString, qint64>> toOne;
            for (int i : detail::toOneIndexes(entity)) {
                const auto c = select.getColumn(column++);
                if (!c.isNull())
                    toOne.append({ entity.relationships[i].name, c.getInt64() });
            }
            select.reset();
            // References to records that have not arrived here yet (a file another machine wrote is still on its
            // way): the store holds them as waiting, not as links, and a record sent without them would take them
            // from every other machine.
            QMultiHash<QString, QString> waiting;
            auto& pending = statement(QStringLiteral("pending"),
                QStringLiteral("SELECT key, recordName FROM Z_MIRROR_PENDING WHERE entity = ? AND entityPk = ?"));
            pending.reset();
            pending.bind(1, entity.name.toStdString());
            pending.bind(2, static_cast<int64_t>(primaryKey));
            while (pending.executeStep())
                waiting.insert(QString::fromStdString(pending.getColumn(0).getString()),
                    QString::fromStdString(pending.getColumn(1).getString()));
            pending.reset();
            for (int i : detail::toOneIndexes(entity)) {
                const QString& key = entity.relationships[i].name;
                if (waiting.contains(key)
                    && std::none_of(toOne.cbegin(), toOne.cend(), [&](const auto& link) { return link.first == key; }))
                    record.fields.insert(
                        mirror::fieldName(key), QVariant::fromValue(CloudMirrorReference { waiting.value(key) }));
            }
            for (const auto& [key, target] : toOne) {
                const auto* r = entity.relationship(key);
                record.fields.insert(mirror::fieldName(key),
                    QVariant::fromValue(CloudMirrorReference { m_book.recordNameFor(r->destination, target) }));
            }
            for (const auto& r : entity.relationships) {
                if (!r.toMany || !mirror::isMirrored(r))
                    continue;
                auto& members = statement(QStringLiteral("join:") + r.joinTable,
                    QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                        .arg(detail::quoted(r.destination), detail::quoted(r.joinTable), detail::quoted(entity.name)));
                members.reset();
                members.bind(1, static_cast<int64_t>(primaryKey));
                QList<qint64> keys;
                while (members.executeStep())
                    keys.append(members.getColumn(0).getInt64());
                members.reset();
                QStringList names;
                for (qint64 k : keys)
                    names.append(m_book.recordNameFor(r.destination, k));
                for (const QString& name : waiting.values(r.name))
                    if (!names.contains(name))
                        names.append(name);
                names.sort();
                CloudMirrorReferenceList references;
                for (const auto& n : names)
                    references.append({ n });
                record.fields.insert(mirror::fieldName(r.name), QVariant::fromValue(references));
            }
            // A newer version's fields go out with the record even where the folder has no copy of it to carry
            // them from (another folder, one restored without it).
            const QVariantMap foreign = m_book.foreignFields(record.recordName);
            for (auto it = foreign.cbegin(); it != foreign.cend(); ++it)
                if (!record.knownFields.contains(it.key()))
                    record.fields.insert(it.key(), it.value());
            return record;
        }

    private:
        const QStringList& knownFields(const EntityDescription& entity)
        {
            auto& fields = m_knownFields[entity.name];
            if (fields.isEmpty()) {
                for (const auto& a : entity.attributes)
                    fields.append(mirror::fieldName(a.name));
                for (const auto& r : entity.relationships)
                    if (mirror::isMirrored(r))
                        fields.append(mirror::fieldName(r.name));
            }
            return fields;
        }

        SQLite::Statement& statement(const QString& key, const QString& sql)
        {
            auto& slot = m_statements[key];
            if (!slot)
                slot = std::make_unique<SQLite::Statement>(m_db, sql.toStdString());
            return *slot;
        }

        SQLite::Database& m_db;
        CloudMirrorBookkeeping& m_book;
        std::map<QString, std::unique_ptr<SQLite::Statement>> m_statements;
        QHash<QString, QStringList> m_knownFields;
    };

} // namespace

CloudMirrorExporter::CloudMirrorExporter(PersistentContainer& container, CloudMirror& mirror)
    : m_container(container)
    , m_mirror(mirror)
{
}

CloudMirrorExporter::Result CloudMirrorExporter::run(SQLite::Database& db, bool full, const std::atomic_bool* stop)
{
    Result result;
    CloudMirrorEvent event;
    event.type = CloudMirrorEvent::Type::exportRecords;
    bool stopped = false;
    try {
        stopped = exportChanges(db, full, stop, result, event);
    } catch (const StoreError& e) {
        result.error = CloudMirrorError { e.domain, e.code, e.localizedDescription(), {} };
    } catch (const SQLite::Exception& e) {
        // The store could not keep what was sent (a full disk, a read-only file): the export point stays, so
        // everything is sent again, and the user sees why it did not go through.
        const auto error = StoreError::fromSQLite(e);
        result.error = CloudMirrorError { error.domain, error.code, error.localizedDescription(), {} };
    }
    if (result.error && !result.announced) {
        result.announced = true;
        m_mirror.postEvent(event);
    }
    if (result.announced && !stopped) {
        event.endDate = QDateTime::currentDateTimeUtc();
        event.succeeded = !result.error;
        event.error = result.error;
        m_mirror.postEvent(event);
    }
    return result;
}

bool CloudMirrorExporter::exportChanges(
    SQLite::Database& db, bool full, const std::atomic_bool* stop, Result& result, CloudMirrorEvent& event)
{
    const auto& model = m_container.managedObjectModel();
    const QString self = m_container.storeIdentifier();
    CloudMirrorBookkeeping book(db);
    const qint64 token = book.state(CloudMirrorBookkeeping::kExportToken).toLongLong();
    const auto history = m_container.historySince(token);
    const qint64 lastToken = history.isEmpty() ? token : history.last().token;

    // The last change of each object wins: a note inserted, edited and deleted since the last export is one deletion.
    QList<Change> changes;
    QHash<std::pair<QString, qint64>, qsizetype> index;
    const auto touch = [&](const QString& entity, qint64 pk) -> Change& {
        const auto key = std::make_pair(entity, pk);
        auto it = index.constFind(key);
        if (it == index.cend()) {
            it = index.insert(key, changes.size());
            changes.append({ entity, pk, false, 0, 0, {} });
        }
        return changes[*it];
    };
    // The last import that touched each object: a change made here after it was made knowing that version.
    QHash<std::pair<QString, qint64>, qint64> importedAt;
    for (const auto& t : history) {
        const bool imported = t.author == mirror::kImportAuthor;
        const qint64 ms = t.timestamp.toMSecsSinceEpoch();
        // What names its note by id (its chat, its markers) is deleted in the note's own transaction: those
        // deletions are tied to the note's record, so that a later edit that keeps the note elsewhere keeps them.
        QHash<QUuid, QString> deletedNotes; // the note's id, its record
        QString deletedNoteRecord;
        int notesDeleted = 0;
        for (const auto& c : t.changes) {
            if (imported || c.entity != kNoteEntity || c.type != HistoryTransaction::ChangeType::deleteChange)
                continue;
            ++notesDeleted;
            if (const auto entry = book.byObject(kNoteEntity, c.primaryKey)) {
                deletedNotes.insert(QUuid::fromString(c.identifier), entry->recordName);
                deletedNoteRecord = entry->recordName;
            }
        }
        // Several notes went at once: each object goes with the note its record in the folder names.
        const auto noteOf = [&](const QString& entity, qint64 pk) -> QString {
            if (notesDeleted <= 1)
                return deletedNoteRecord;
            const auto entry = book.byObject(entity, pk);
            const auto sent = entry ? m_mirror.record(mirror::recordType(entity), entry->recordName) : std::nullopt;
            if (!sent || sent->isDeleted)
                return {};
            const QUuid noteId = QUuid::fromString(sent->fields.value(mirror::fieldName(kNoteIdKey)).toString());
            return noteId.isNull() ? QString() : deletedNotes.value(noteId);
        };
        for (const auto& c : t.changes) {
            if (!model.entity(c.entity))
                continue;
            if (imported) {
                importedAt.insert({ c.entity, c.primaryKey }, t.token);
                continue;
            }
            Change& x = touch(c.entity, c.primaryKey);
            x.housekeeping = x.housekeeping && t.author == mirror::kHousekeepingAuthor;
            x.deleted = c.type == HistoryTransaction::ChangeType::deleteChange;
            x.timeMs = std::max(x.timeMs, ms);
            x.token = t.token;
            const auto* entity = model.entity(c.entity);
            x.deletedWith = x.deleted && entity->name != kNoteEntity && entity->attribute(kNoteIdKey)
                ? noteOf(c.entity, c.primaryKey)
                : QString();
        }
    }
    if (full) {
        QHash<std::pair<QString, qint64>, qint64> latest;
        SQLite::Statement times(db,
            "SELECT c.entity, c.entityPk, MAX(t.timestamp) FROM Z_CHANGE c JOIN Z_TRANSACTION t ON t.Z_PK = "
            "c.transactionId "
            "GROUP BY c.entity, c.entityPk");
        while (times.executeStep())
            latest.insert({ QString::fromStdString(times.getColumn(0).getString()), times.getColumn(1).getInt64() },
                qint64(times.getColumn(2).getDouble() * 1000.0)); // as the history reads it
        const qint64 now = qint64(m_container.clock().now() * 1000.0); // as a save now would be stamped
        for (const auto& e : model.entities()) {
            SQLite::Statement rows(
                db, QStringLiteral("SELECT \"Z_PK\" FROM %1").arg(detail::quoted(e.name)).toStdString());
            while (rows.executeStep()) {
                const qint64 pk = rows.getColumn(0).getInt64();
                Change& x = touch(e.name, pk);
                x.deleted = false;
                x.timeMs = std::max(x.timeMs, latest.value({ e.name, pk }, now));
            }
        }
    }

    QList<CloudMirrorItemError> failed;
    bool stopped = false;
    RecordBuilder builder(db, book);

    for (qsizetype start = 0; start < changes.size(); start += kChunk) {
        if (stop && stop->load()) {
            stopped = true;
            break;
        }
        struct Pending {
            CloudMirrorRecord record;
            bool deleted = false;
        };
        QList<Pending> work;
        {
            // Record names are kept before any file names them, so a record never gets a second name. The
            // transaction writes: it takes the write lock at once, as the store's saves do, so that a save made
            // meanwhile waits for it instead of failing.
            SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
            for (qsizetype i = start; i < std::min(changes.size(), start + kChunk); ++i) {
                const Change& c = changes[i];
                const auto entry = book.byObject(c.entity, c.primaryKey);
                qint64 timeMs = c.timeMs;
                QString writer = self;
                if (c.housekeeping && c.token && entry && entry->primaryKey && entry->modifiedMs > 0) {
                    // Done on the version the store holds, not knowing what other machines did since (an empty note
                    // cleaned up may have been written into elsewhere): it goes out just newer than that version,
                    // so a later one from elsewhere that has not arrived yet wins.
                    timeMs = entry->modifiedMs + 1;
                }
                if (entry && entry->primaryKey && entry->modifiedMs > 0
                    && CloudMirrorRecord::compareVersions(entry->modifiedMs, entry->writer, timeMs, self) >= 0) {
                    // A change in the history since the last complete export is newer than this store's own
                    // exported version even when stamped no later (saves in one millisecond, a clock set back).
                    const bool knewIt
                        = entry->writer == self || c.token > importedAt.value({ c.entity, c.primaryKey }, 0);
                    if (c.token && knewIt) {
                        // Edited here after this store took the folder's version: the edit supersedes it, even
                        // when that version carries a later time (another machine's clock ahead of ours).
                        timeMs = entry->modifiedMs + 1;
                    } else if (!full) {
                        continue; // the folder has this version already, or the store holds a newer one from it
                    } else {
                        timeMs = entry->modifiedMs;
                        writer = entry->writer;
                    }
                }
                if (c.deleted) {
                    if (!entry || !entry->primaryKey)
                        continue; // never exported, or already a tombstone
                    CloudMirrorRecord tombstone;
                    tombstone.recordType = mirror::recordType(c.entity);
                    tombstone.recordName = entry->recordName;
                    tombstone.modificationDate = QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC);
                    tombstone.isDeleted = true;
                    tombstone.writer = writer;
                    tombstone.deletedWith = c.deletedWith;
                    work.append({ tombstone, true });
                    continue;
                }
                if (auto record = builder.build(*model.entity(c.entity), c.primaryKey, timeMs)) {
                    record->writer = writer;
                    work.append({ *record, false });
                }
            }
            transaction.commit();
        }
        if (work.isEmpty())
            continue;
        if (!result.announced) {
            result.announced = true;
            m_mirror.postEvent(event);
        }
        QList<CloudMirrorRecord> records;
        QHash<QString, const Pending*> byName;
        for (const auto& p : std::as_const(work)) {
            records.append(p.record);
            byName.insert(p.record.recordName, &p);
        }
        const auto outcome = m_mirror.write(records);
        result.written += outcome.written;
        {
            SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
            for (const auto& name : outcome.done) {
                const Pending* p = byName.value(name);
                const qint64 ms = p->record.modificationDate.toMSecsSinceEpoch();
                if (p->deleted)
                    book.markDeleted(name, ms, p->record.writer, p->record.deletedWith);
                else
                    book.setModified(name, ms, p->record.writer);
            }
            transaction.commit();
        }
        if (outcome.error) {
            if (outcome.error->code == CloudMirrorError::partialFailure && outcome.error->isMirrorError()) {
                failed.append(outcome.error->partialErrors);
                continue;
            }
            result.error = outcome.error;
            break;
        }
    }
    if (!result.error && !failed.isEmpty()) {
        result.error = CloudMirrorError { CloudMirrorError::kDomain, CloudMirrorError::partialFailure,
            failed.size() == 1 ? QStringLiteral("1 record could not be exported.")
                               : QStringLiteral("%1 records could not be exported.").arg(failed.size()),
            failed };
    }
    if (!result.error && !stopped && lastToken != token) {
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        book.setState(CloudMirrorBookkeeping::kExportToken, QString::number(lastToken));
        transaction.commit();
    }
    return stopped;
}

std::optional<CloudMirrorError> CloudMirrorExporter::rewrite(SQLite::Database& db, const QStringList& recordNames)
{
    const auto& model = m_container.managedObjectModel();
    CloudMirrorBookkeeping book(db);
    RecordBuilder builder(db, book);
    QList<CloudMirrorRecord> records;
    {
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        for (const QString& name : recordNames) {
            const auto entry = book.byRecordName(name);
            const auto* entity = entry ? model.entity(entry->entity) : nullptr;
            if (!entity)
                continue;
            std::optional<CloudMirrorRecord> record;
            if (entry->primaryKey) {
                record = builder.build(*entity, entry->primaryKey, entry->modifiedMs);
            } else {
                record = CloudMirrorRecord {};
                record->recordType = mirror::recordType(entry->entity);
                record->recordName = name;
                record->modificationDate = QDateTime::fromMSecsSinceEpoch(entry->modifiedMs, Qt::UTC);
                record->isDeleted = true;
                record->deletedWith = book.deletedWith(name);
            }
            if (!record)
                continue;
            record->writer = entry->writer; // the same version, back in place
            records.append(*record);
        }
        transaction.commit();
    }
    if (records.isEmpty())
        return std::nullopt;
    return m_mirror.write(records).error;
}

} // namespace pendra
