#include "store/ManagedObjectContext.h"

#include "store/ManagedObject.h"
#include "store/ManagedObjectModel.h"
#include "store/PersistentContainer.h"
#include "store/SQLiteSchema.h"

#include "platform/Clock.h"
#include "platform/ThreadHandoff.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <QThread>

#include <algorithm>
#include <exception>

namespace pendra {

using detail::quoted;

namespace {

    [[noreturn]] void rethrowAsStoreError(const SQLite::Exception& e)
    {
        throw StoreError::fromSQLite(e);
    }

    // Distinct fetch shapes of a running app number in the dozens; past this the unused ones are dropped.
    constexpr size_t kMaximumCachedStatements = 64;

} // namespace

void ManagedObjectContext::FinalizeStatement::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

// A fetch statement for one use. Preparing a statement costs more than running a small query, so each SQL
// text is prepared once per connection; the use resets it afterwards, so no read transaction stays open.
// A statement that is still running (a fetch made while another one reads) is not shared: that use gets
// one of its own. Fetches read their rows through the C interface: per column it is a plain call.
class ManagedObjectContext::StatementLease {
public:
    StatementLease(ManagedObjectContext& context, const std::string& sql)
    {
        SQLite::Database& db = context.db();
        auto found = context.m_statements.find(sql);
        if (found != context.m_statements.end() && found->second.inUse) {
            m_own = prepare(db, sql);
            m_statement = m_own.get();
            return;
        }
        if (found == context.m_statements.end()) {
            if (context.m_statements.size() >= kMaximumCachedStatements)
                std::erase_if(context.m_statements, [](const auto& entry) { return !entry.second.inUse; });
            found = context.m_statements.emplace(sql, CachedStatement { prepare(db, sql), false }).first;
        }
        m_cached = &found->second;
        m_cached->inUse = true;
        m_statement = m_cached->statement.get();
    }
    ~StatementLease()
    {
        if (!m_cached)
            return;
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement); // lets go of the bound texts
        m_cached->inUse = false;
    }
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;

    sqlite3_stmt* get() const { return m_statement; }

    // The next row: true while there is one. Throws SQLite::Exception on failure.
    bool step() const
    {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw SQLite::Exception(sqlite3_db_handle(m_statement), rc);
    }

private:
    static StatementPointer prepare(SQLite::Database& db, const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        const int rc = sqlite3_prepare_v2(db.getHandle(), sql.c_str(), int(sql.size()), &statement, nullptr);
        StatementPointer owned(statement);
        if (rc != SQLITE_OK)
            throw SQLite::Exception(db.getHandle(), rc);
        return owned;
    }

    StatementPointer m_own;
    CachedStatement* m_cached = nullptr;
    sqlite3_stmt* m_statement = nullptr;
};

ManagedObjectContext::ManagedObjectContext(PersistentContainer* container, QString name)
    : m_container(container)
    , m_name(std::move(name))
{
    qRegisterMetaType<SaveNotification>();
}

ManagedObjectContext::~ManagedObjectContext()
{
    qDeleteAll(m_registered);
    qDeleteAll(m_graveyard);
    for (auto* o : m_inserted)
        if (!m_registered.values().contains(o))
            delete o;
}

SQLite::Database& ManagedObjectContext::db()
{
    if (!m_db) {
        if (!m_container || !m_container->isLoaded())
            throw StoreError(
                StoreError::kDomain, StoreError::FileReadNoPermission, QStringLiteral("The store is not loaded."));
        try {
            m_db = m_container->openConnection();
        } catch (const SQLite::Exception& e) {
            rethrowAsStoreError(e);
        }
    }
    return *m_db;
}

const ManagedObjectModel& ManagedObjectContext::model() const
{
    return m_container->managedObjectModel();
}

void ManagedObjectContext::perform(std::function<void()> block)
{
    invokeAcrossThreads(this, std::move(block));
}

void ManagedObjectContext::performAndWait(const std::function<void()>& block)
{
    if (QThread::currentThread() == thread()) {
        block();
        return;
    }
    std::exception_ptr failure;
    invokeAcrossThreads(
        this,
        [&] {
            try {
                block();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

ManagedObject* ManagedObjectContext::insertObject(const QString& entityName)
{
    const auto* entity = model().entity(entityName);
    if (!entity)
        throw StoreError(
            StoreError::kDomain, StoreError::Validation, QStringLiteral("No entity named %1").arg(entityName));
    ManagedObject* object = entity->make();
    object->attach(entity, this, ManagedObjectID::temporary(entityName));
    for (auto& r : object->m_relationships)
        r.loaded = true; // a new object has no stored relationships
    object->m_inserted = true;
    m_registered.insert(object->objectID(), object);
    m_inserted.append(object);
    m_pendingNotifyInserted.insert(object);
    scheduleChangeNotification();
    return object;
}

void ManagedObjectContext::deleteObject(ManagedObject* object)
{
    if (!object || object->m_context != this || object->m_deleted)
        return;
    // Nullify: every related object forgets this one.
    const auto& entity = object->entity();
    for (int i = 0; i < entity.relationships.size(); ++i) {
        const auto related = object->relationship(i).objects;
        for (auto* other : related) {
            if (entity.relationships[i].toMany)
                object->removeFromMany(entity.relationships[i].name, other);
            else
                object->setToOne(entity.relationships[i].name, nullptr);
        }
    }
    if (object->m_inserted) {
        m_inserted.removeAll(object);
        m_registered.remove(object->objectID());
        object->m_inserted = false;
        object->m_deleted = true;
        m_graveyard.append(object);
    } else {
        object->m_deleted = true;
        m_deleted.insert(object);
        m_updated.remove(object);
    }
    m_pendingNotifyDeleted.insert(object);
    scheduleChangeNotification();
    emit object->changed();
}

void ManagedObjectContext::objectDidChange(ManagedObject* object)
{
    if (!object->m_inserted && !object->m_deleted) {
        if (object->isUpdated())
            m_updated.insert(object);
        else
            m_updated.remove(object);
    }
    m_pendingNotifyUpdated.insert(object);
    scheduleChangeNotification();
}

void ManagedObjectContext::scheduleChangeNotification()
{
    if (m_notificationScheduled)
        return;
    m_notificationScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_notificationScheduled = false;
            auto inserted = QList<ManagedObject*>(m_pendingNotifyInserted.begin(), m_pendingNotifyInserted.end());
            auto deleted = QList<ManagedObject*>(m_pendingNotifyDeleted.begin(), m_pendingNotifyDeleted.end());
            QList<ManagedObject*> updated;
            for (auto* o : std::as_const(m_pendingNotifyUpdated))
                if (!m_pendingNotifyInserted.contains(o) && !m_pendingNotifyDeleted.contains(o))
                    updated.append(o);
            m_pendingNotifyInserted.clear();
            m_pendingNotifyUpdated.clear();
            m_pendingNotifyDeleted.clear();
            if (!inserted.isEmpty() || !updated.isEmpty() || !deleted.isEmpty())
                emit objectsDidChange(inserted, updated, deleted);
        },
        Qt::QueuedConnection);
}

namespace {

    struct Row {
        qint64 pk = 0;
        QVariantList values;
        QList<qint64> foreignKeys;
    };

    // The attributes of the row the query stands on (column 1 onwards), scalars never absent.
    QVariantList readValues(sqlite3_stmt* query, const EntityDescription& entity)
    {
        QVariantList values;
        values.reserve(entity.attributes.size());
        int column = 1;
        for (const auto& a : entity.attributes) {
            QVariant v = detail::readValue(query, column++, a.type);
            if (!v.isValid() && a.isScalar())
                v = a.defaultValue();
            values.append(std::move(v));
        }
        return values;
    }

    // A to-one key column: 0 when there is no related object.
    qint64 readForeignKey(sqlite3_stmt* query, int column)
    {
        return sqlite3_column_type(query, column) == SQLITE_NULL ? 0 : sqlite3_column_int64(query, column);
    }

    Row readRow(sqlite3_stmt* query, const EntityDescription& entity, qsizetype toOneCount)
    {
        Row row;
        row.pk = sqlite3_column_int64(query, 0);
        row.values = readValues(query, entity);
        row.foreignKeys.reserve(toOneCount);
        int column = 1 + int(entity.attributes.size());
        for (qsizetype i = 0; i < toOneCount; ++i)
            row.foreignKeys.append(readForeignKey(query, column++));
        return row;
    }

} // namespace

const ManagedObjectContext::EntityStatements& ManagedObjectContext::statementsFor(const EntityDescription& entity)
{
    auto found = m_entityStatements.find(&entity);
    if (found != m_entityStatements.end())
        return found->second;
    EntityStatements statements;
    statements.selectWhere = QStringLiteral("SELECT %1 FROM %2 WHERE ")
                                 .arg(detail::selectColumns(entity), quoted(entity.name))
                                 .toStdString();
    statements.selectByKey = statements.selectWhere + "\"Z_PK\" = ?";
    statements.toOne = detail::toOneIndexes(entity);
    return m_entityStatements.emplace(&entity, std::move(statements)).first->second;
}

ManagedObject* ManagedObjectContext::registerRow(
    const EntityDescription& entity, ManagedObjectID id, sqlite3_stmt* query)
{
    const QList<int>& toOne = statementsFor(entity).toOne;
    ManagedObject* object = entity.make();
    object->attachStored(&entity, this, id, readValues(query, entity));
    int column = 1 + int(entity.attributes.size());
    for (int index : toOne)
        object->m_relationships[size_t(index)].storedForeignKey = readForeignKey(query, column++);
    m_registered.insert(std::move(id), object);
    return object;
}

ManagedObject* ManagedObjectContext::materialize(const EntityDescription& entity, qint64 pk)
{
    auto id = ManagedObjectID::permanent(entity.name, pk, m_container->storeIdentifier());
    if (auto* existing = m_registered.value(id))
        return existing;
    try {
        StatementLease lease(*this, statementsFor(entity).selectByKey);
        sqlite3_bind_int64(lease.get(), 1, pk);
        if (!lease.step())
            return nullptr;
        return registerRow(entity, std::move(id), lease.get());
    } catch (const SQLite::Exception& e) {
        rethrowAsStoreError(e);
    }
}

void ManagedObjectContext::loadRelationship(ManagedObject* object, int index)
{
    auto& r = object->m_relationships[size_t(index)];
    r.loaded = true;
    r.objects.clear();
    r.committed.clear();
    if (object->objectID().isTemporaryID())
        return;
    const auto& description = object->entity().relationships[index];
    if (!model().entity(description.destination))
        return;
    QList<qint64> keys;
    try {
        if (!description.toMany) {
            if (r.storedForeignKey)
                keys.append(r.storedForeignKey);
        } else {
            QString sql;
            if (!description.joinTable.isEmpty())
                sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY %1")
                          .arg(quoted(description.destination), quoted(description.joinTable),
                              quoted(object->entityName()));
            else
                sql = QStringLiteral("SELECT \"Z_PK\" FROM %1 WHERE %2 = ? ORDER BY \"Z_PK\"")
                          .arg(quoted(description.destination), quoted(description.inverse));
            SQLite::Statement query(db(), sql.toStdString());
            query.bind(1, static_cast<int64_t>(object->objectID().primaryKey()));
            while (query.executeStep())
                keys.append(query.getColumn(0).getInt64());
        }
    } catch (const SQLite::Exception& e) {
        qWarning("Could not load %s.%s: %s", qPrintable(object->entityName()), qPrintable(description.name), e.what());
        return;
    } catch (const StoreError& e) {
        qWarning("Could not load %s.%s: %s", qPrintable(object->entityName()), qPrintable(description.name), e.what());
        return;
    }
    setStoredMembers(object, index, keys);
}

void ManagedObjectContext::setStoredMembers(ManagedObject* object, int index, const QList<qint64>& keys)
{
    auto& r = object->m_relationships[size_t(index)];
    r.loaded = true;
    r.objects.clear();
    r.committed.clear();
    const auto& description = object->entity().relationships[index];
    const auto* destination = model().entity(description.destination);
    if (!destination)
        return;
    for (qint64 key : keys) {
        ManagedObject* related = nullptr;
        try {
            related = materialize(*destination, key);
        } catch (const StoreError&) {
        }
        // Objects deleted in this context, or moved elsewhere by an unsaved change, are not part of the stored set.
        if (!related || related->isDeleted())
            continue;
        if (!description.toMany || related->m_relationships.empty()) {
            r.objects.append(related);
            continue;
        }
        const int inverse = related->entity().relationshipIndex(description.inverse);
        if (inverse >= 0 && !related->entity().relationships[inverse].toMany) {
            auto& back = related->m_relationships[size_t(inverse)];
            if (back.loaded && !back.objects.contains(object))
                continue;
        }
        r.objects.append(related);
    }
    r.committed = r.objects;
}

void ManagedObjectContext::prefetchRelationships(
    const FetchRequestBase& request, const EntityDescription& entity, const QList<ManagedObject*>& objects)
{
    const QString& store = m_container->storeIdentifier();
    for (const QString& key : request.relationshipKeyPathsForPrefetching) {
        const int index = entity.relationshipIndex(key);
        const auto& description = entity.relationships[index];
        const auto* destination = model().entity(description.destination);
        if (!destination)
            continue;
        // Members already held are current (unsaved changes included), and new objects have no stored ones.
        QList<ManagedObject*> owners;
        QHash<qint64, QList<qint64>> members;
        std::string ownerKeys = "[";
        for (auto* o : objects) {
            if (o->m_relationships[size_t(index)].loaded || o->objectID().isTemporaryID())
                continue;
            if (!owners.isEmpty())
                ownerKeys += ',';
            ownerKeys += std::to_string(o->objectID().primaryKey());
            owners.append(o);
        }
        if (owners.isEmpty())
            continue;
        ownerKeys += ']';
        // The keys travel as one JSON array: one statement, prepared once, for any number of objects.
        const QString ownerIn = QStringLiteral(" IN (SELECT value FROM json_each(?))");
        const std::string sql = description.joinTable.isEmpty()
            ? QStringLiteral("SELECT %1, \"Z_PK\" FROM %2 WHERE %1%3 ORDER BY %1, \"Z_PK\"")
                  .arg(quoted(description.inverse), quoted(destination->name), ownerIn)
                  .toStdString()
            : QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1%4 ORDER BY %1, %2")
                  .arg(quoted(entity.name), quoted(destination->name), quoted(description.joinTable), ownerIn)
                  .toStdString();
        std::string missingKeys = "[";
        try {
            {
                StatementLease lease(*this, sql);
                sqlite3_bind_text(lease.get(), 1, ownerKeys.data(), int(ownerKeys.size()), SQLITE_STATIC);
                QSet<qint64> missing;
                while (lease.step()) {
                    const qint64 member = sqlite3_column_int64(lease.get(), 1);
                    members[sqlite3_column_int64(lease.get(), 0)].append(member);
                    if (missing.contains(member)
                        || m_registered.contains(ManagedObjectID::permanent(destination->name, member, store)))
                        continue;
                    if (!missing.isEmpty())
                        missingKeys += ',';
                    missingKeys += std::to_string(member);
                    missing.insert(member);
                }
            }
            missingKeys += ']';
            // Members this context does not hold yet are read in one go as well.
            if (missingKeys.size() > 2) {
                StatementLease lease(
                    *this, statementsFor(*destination).selectWhere + "\"Z_PK\"" + ownerIn.toStdString());
                sqlite3_bind_text(lease.get(), 1, missingKeys.data(), int(missingKeys.size()), SQLITE_STATIC);
                while (lease.step()) {
                    auto id
                        = ManagedObjectID::permanent(destination->name, sqlite3_column_int64(lease.get(), 0), store);
                    if (!m_registered.contains(id))
                        registerRow(*destination, std::move(id), lease.get());
                }
            }
        } catch (const SQLite::Exception& e) {
            rethrowAsStoreError(e);
        }
        for (auto* o : std::as_const(owners))
            setStoredMembers(o, index, members.value(o->objectID().primaryKey()));
    }
}

QList<ManagedObject*> ManagedObjectContext::fetchFromStore(
    const FetchRequestBase& request, const EntityDescription& entity, bool applyLimitAndSort)
{
    QVariantList binds;
    std::string sql = statementsFor(entity).selectWhere;
    sql += detail::whereClause(request.predicate, entity, binds).toStdString();
    if (applyLimitAndSort) {
        detail::appendOrderClause(sql, request.sortDescriptors);
        if (request.fetchLimit > 0)
            sql += " LIMIT " + std::to_string(request.fetchLimit);
    }
    QList<ManagedObject*> out;
    try {
        StatementLease lease(*this, sql);
        sqlite3_stmt* query = lease.get();
        detail::bindAll(query, binds);
        const QString& store = m_container->storeIdentifier();
        while (lease.step()) {
            // An object this context holds keeps its values: its row is not decoded again.
            auto id = ManagedObjectID::permanent(entity.name, sqlite3_column_int64(query, 0), store);
            if (auto* existing = m_registered.value(id)) {
                out.append(existing);
                continue;
            }
            out.append(registerRow(entity, std::move(id), query));
        }
    } catch (const SQLite::Exception& e) {
        rethrowAsStoreError(e);
    }
    return out;
}

const EntityDescription& ManagedObjectContext::validatedEntity(const FetchRequestBase& request) const
{
    const auto* entity = model().entity(request.entityName);
    if (!entity)
        throw StoreError(
            StoreError::kDomain, StoreError::Validation, QStringLiteral("No entity named %1").arg(request.entityName));
    request.predicate.validate(*entity);
    for (const auto& s : request.sortDescriptors)
        if (!entity->attribute(s.key))
            throw StoreError(StoreError::kDomain, StoreError::Validation,
                QStringLiteral("%1 cannot be sorted by %2").arg(entity->name, s.key));
    for (const QString& key : request.relationshipKeyPathsForPrefetching) {
        const auto* relationship = entity->relationship(key);
        if (!relationship || !relationship->toMany)
            throw StoreError(StoreError::kDomain, StoreError::Validation,
                QStringLiteral("%1 has no to-many relationship %2 to prefetch").arg(entity->name, key));
    }
    return *entity;
}

bool ManagedObjectContext::hasPendingChanges(const EntityDescription& entity) const
{
    const auto ofEntity = [&](ManagedObject* o) { return &o->entity() == &entity; };
    return std::any_of(m_inserted.begin(), m_inserted.end(), ofEntity)
        || std::any_of(m_updated.begin(), m_updated.end(), ofEntity)
        || std::any_of(m_deleted.begin(), m_deleted.end(), ofEntity);
}

QList<ManagedObject*> ManagedObjectContext::execute(const FetchRequestBase& request)
{
    const EntityDescription* entity = &validatedEntity(request);
    const auto ofEntity = [&](ManagedObject* o) { return o->entityName() == entity->name; };
    if (!hasPendingChanges(*entity)) {
        QList<ManagedObject*> stored = fetchFromStore(request, *entity, true);
        prefetchRelationships(request, *entity, stored);
        return stored;
    }

    // Unsaved changes of this entity: the stored rows are corrected by what the context holds.
    QList<ManagedObject*> result;
    QSet<ManagedObject*> seen;
    for (auto* o : fetchFromStore(request, *entity, false)) {
        seen.insert(o);
        if (o->isDeleted() || (m_updated.contains(o) && !request.predicate.evaluate(*o)))
            continue;
        result.append(o);
    }
    for (auto* o : std::as_const(m_updated))
        if (ofEntity(o) && !seen.contains(o) && request.predicate.evaluate(*o))
            result.append(o);
    for (auto* o : std::as_const(m_inserted))
        if (ofEntity(o) && request.predicate.evaluate(*o))
            result.append(o);

    const auto sortKeyIndex = [&](const QString& key) { return entity->attributeIndex(key); };
    std::stable_sort(result.begin(), result.end(), [&](ManagedObject* a, ManagedObject* b) {
        for (const auto& s : request.sortDescriptors) {
            const int i = sortKeyIndex(s.key);
            const int c = detail::compareValues(a->m_values[i], b->m_values[i]);
            if (c != 0)
                return s.ascending ? c < 0 : c > 0;
        }
        // Stored rows in key order, new objects after them in insertion order.
        const qint64 ka
            = a->objectID().isTemporaryID() ? std::numeric_limits<qint64>::max() : a->objectID().primaryKey();
        const qint64 kb
            = b->objectID().isTemporaryID() ? std::numeric_limits<qint64>::max() : b->objectID().primaryKey();
        return ka < kb;
    });
    if (request.fetchLimit > 0 && result.size() > request.fetchLimit)
        result.resize(request.fetchLimit);
    prefetchRelationships(request, *entity, result);
    return result;
}

bool ManagedObjectContext::StoredRow::isNull(int index) const
{
    return sqlite3_column_type(m_statement, index) == SQLITE_NULL;
}

QByteArrayView ManagedObjectContext::StoredRow::bytes(int index) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    return QByteArrayView(text, text ? sqlite3_column_bytes(m_statement, index) : 0);
}

QString ManagedObjectContext::StoredRow::string(int index) const
{
    return isNull(index) ? QString() : detail::readString(m_statement, index);
}

std::optional<QUuid> ManagedObjectContext::StoredRow::uuid(int index) const
{
    if (isNull(index))
        return std::nullopt;
    return detail::readUuid(m_statement, index);
}

std::optional<QDateTime> ManagedObjectContext::StoredRow::date(int index) const
{
    if (isNull(index))
        return std::nullopt;
    return detail::readDate(m_statement, index);
}

bool ManagedObjectContext::readStoredRows(
    const FetchRequestBase& request, const QStringList& keys, const std::function<void(const StoredRow&)>& row)
{
    const EntityDescription& entity = validatedEntity(request);
    QStringList columns;
    columns.reserve(keys.size());
    for (const QString& key : keys) {
        if (!entity.attribute(key))
            throw StoreError(StoreError::kDomain, StoreError::Validation,
                QStringLiteral("%1 has no attribute %2").arg(entity.name, key));
        columns.append(quoted(key));
    }
    if (hasPendingChanges(entity))
        return false;
    QVariantList binds;
    std::string sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                          .arg(columns.join(QStringLiteral(", ")), quoted(entity.name),
                              detail::whereClause(request.predicate, entity, binds))
                          .toStdString();
    detail::appendOrderClause(sql, request.sortDescriptors);
    if (request.fetchLimit > 0)
        sql += " LIMIT " + std::to_string(request.fetchLimit);
    try {
        StatementLease lease(*this, sql);
        detail::bindAll(lease.get(), binds);
        const StoredRow current(lease.get());
        while (lease.step())
            row(current);
    } catch (const SQLite::Exception& e) {
        rethrowAsStoreError(e);
    }
    return true;
}

int ManagedObjectContext::count(const FetchRequestBase& request)
{
    const auto* entity = model().entity(request.entityName);
    if (!entity)
        throw StoreError(
            StoreError::kDomain, StoreError::Validation, QStringLiteral("No entity named %1").arg(request.entityName));
    if (hasChanges())
        return int(execute(request).size());
    request.predicate.validate(*entity);
    QVariantList binds;
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                            .arg(quoted(entity->name), detail::whereClause(request.predicate, *entity, binds));
    try {
        SQLite::Statement query(db(), sql.toStdString());
        detail::bindAll(query, binds);
        query.executeStep();
        const int n = query.getColumn(0).getInt();
        return request.fetchLimit > 0 ? std::min(n, request.fetchLimit) : n;
    } catch (const SQLite::Exception& e) {
        rethrowAsStoreError(e);
    }
}

ManagedObject* ManagedObjectContext::existingObject(const ManagedObjectID& id)
{
    if (!id.isValid())
        return nullptr;
    if (auto* o = m_registered.value(id))
        return o->isDeleted() ? nullptr : o;
    if (id.isTemporaryID())
        return nullptr;
    if (!id.storeIdentifier().isEmpty()
        && id.storeIdentifier().compare(m_container->storeIdentifier(), Qt::CaseInsensitive) != 0)
        return nullptr;
    const auto* entity = model().entity(id.entityName());
    return entity ? materialize(*entity, id.primaryKey()) : nullptr;
}

bool ManagedObjectContext::hasChanges() const
{
    return !m_inserted.isEmpty() || !m_updated.isEmpty() || !m_deleted.isEmpty();
}

QList<ManagedObject*> ManagedObjectContext::insertedObjects() const
{
    return m_inserted;
}
QList<ManagedObject*> ManagedObjectContext::updatedObjects() const
{
    return QList<ManagedObject*>(m_updated.begin(), m_updated.end());
}
QList<ManagedObject*> ManagedObjectContext::deletedObjects() const
{
    return QList<ManagedObject*>(m_deleted.begin(), m_deleted.end());
}
QList<ManagedObject*> ManagedObjectContext::registeredObjects() const
{
    return m_registered.values();
}

void ManagedObjectContext::save()
{
    if (!hasChanges())
        return;
    auto& database = db();
    QHash<ManagedObject*, qint64> newKeys;
    const auto keyOf = [&](ManagedObject* o) -> qint64 {
        return o->objectID().isTemporaryID() ? newKeys.value(o) : o->objectID().primaryKey();
    };
    QList<ManagedObject*> updated = updatedObjects();
    const QList<ManagedObject*> deleted = deletedObjects();
    // Objects whose rows another context deleted before its merge reached this one: writing them would
    // record a change after the deletion, and the mirror would keep (or bring back) the object.
    QSet<ManagedObject*> vanished;
    SaveNotification notification;
    notification.author = m_author;
    QList<HistoryTransaction::Change> changes;

    try {
        SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
        for (auto* o : std::as_const(updated)) {
            SQLite::Statement exists(database,
                QStringLiteral("SELECT 1 FROM %1 WHERE \"Z_PK\" = ?").arg(quoted(o->entityName())).toStdString());
            exists.bind(1, static_cast<int64_t>(o->objectID().primaryKey()));
            if (!exists.executeStep())
                vanished.insert(o);
        }
        for (auto* o : std::as_const(m_inserted)) {
            const auto& e = o->entity();
            QStringList columns, marks;
            for (const auto& a : e.attributes) {
                columns.append(quoted(a.name));
                marks.append(QStringLiteral("?"));
            }
            SQLite::Statement insert(database,
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(quoted(e.name), columns.join(','), marks.join(','))
                    .toStdString());
            for (int i = 0; i < e.attributes.size(); ++i)
                detail::bindValue(insert, i + 1, o->m_values[i], e.attributes[i].type);
            insert.exec();
            newKeys.insert(o, database.getLastInsertRowid());
        }
        const auto writeObject = [&](ManagedObject* o, bool isNew) {
            const auto& e = o->entity();
            QStringList sets;
            QVariantList values;
            QList<AttributeType> types;
            if (!isNew) {
                for (int i = 0; i < e.attributes.size(); ++i) {
                    if (!o->m_dirty[size_t(i)])
                        continue;
                    sets.append(quoted(e.attributes[i].name) + QStringLiteral(" = ?"));
                    values.append(o->m_values[i]);
                    types.append(e.attributes[i].type);
                }
            }
            for (int i : detail::toOneIndexes(e)) {
                const auto& r = o->m_relationships[size_t(i)];
                if (!(r.dirty || (isNew && !r.objects.isEmpty())))
                    continue;
                sets.append(quoted(e.relationships[i].name) + QStringLiteral(" = ?"));
                values.append(r.objects.isEmpty() ? QVariant() : QVariant(keyOf(r.objects.first())));
                types.append(AttributeType::Integer64);
            }
            if (!sets.isEmpty()) {
                SQLite::Statement update(database,
                    QStringLiteral("UPDATE %1 SET %2 WHERE \"Z_PK\" = ?")
                        .arg(quoted(e.name), sets.join(QStringLiteral(", ")))
                        .toStdString());
                for (int i = 0; i < values.size(); ++i)
                    detail::bindValue(update, i + 1, values[i], types[i]);
                update.bind(int(values.size()) + 1, static_cast<int64_t>(keyOf(o)));
                update.exec();
            }
            for (int i = 0; i < e.relationships.size(); ++i) {
                const auto& d = e.relationships[i];
                const auto& r = o->m_relationships[size_t(i)];
                if (!d.toMany || !d.ownsJoinTable || !(r.dirty || isNew))
                    continue;
                const QSet<ManagedObject*> now(r.objects.begin(), r.objects.end());
                const QSet<ManagedObject*> before
                    = isNew ? QSet<ManagedObject*>() : QSet<ManagedObject*>(r.committed.begin(), r.committed.end());
                for (auto* added : now - before) {
                    if (vanished.contains(added))
                        continue;
                    SQLite::Statement link(database,
                        QStringLiteral("INSERT OR IGNORE INTO %1 (%2, %3) VALUES (?, ?)")
                            .arg(quoted(d.joinTable), quoted(e.name), quoted(d.destination))
                            .toStdString());
                    link.bind(1, static_cast<int64_t>(keyOf(o)));
                    link.bind(2, static_cast<int64_t>(keyOf(added)));
                    link.exec();
                }
                for (auto* removed : before - now) {
                    if (removed->objectID().isTemporaryID() && !newKeys.contains(removed))
                        continue;
                    SQLite::Statement unlink(database,
                        QStringLiteral("DELETE FROM %1 WHERE %2 = ? AND %3 = ?")
                            .arg(quoted(d.joinTable), quoted(e.name), quoted(d.destination))
                            .toStdString());
                    unlink.bind(1, static_cast<int64_t>(keyOf(o)));
                    unlink.bind(2, static_cast<int64_t>(keyOf(removed)));
                    unlink.exec();
                }
            }
        };
        const auto identifierOf = [](ManagedObject* o) {
            return o->entity().attribute(QStringLiteral("id")) && !o->value(QStringLiteral("id")).isNull()
                ? o->value(QStringLiteral("id")).toUuid().toString(QUuid::WithoutBraces)
                : QString();
        };
        for (auto* o : std::as_const(m_inserted)) {
            writeObject(o, true);
            changes.append({ o->entityName(), keyOf(o), HistoryTransaction::ChangeType::insert, {}, identifierOf(o) });
        }
        for (auto* o : std::as_const(updated)) {
            if (vanished.contains(o))
                continue;
            writeObject(o, false);
            changes.append({ o->entityName(), keyOf(o), HistoryTransaction::ChangeType::update, o->changedKeys(),
                identifierOf(o) });
        }
        for (auto* o : deleted) {
            SQLite::Statement remove(database,
                QStringLiteral("DELETE FROM %1 WHERE \"Z_PK\" = ?").arg(quoted(o->entityName())).toStdString());
            remove.bind(1, static_cast<int64_t>(keyOf(o)));
            remove.exec();
            changes.append(
                { o->entityName(), keyOf(o), HistoryTransaction::ChangeType::deleteChange, {}, identifierOf(o) });
        }
        SQLite::Statement history(
            database, "INSERT INTO Z_TRANSACTION (author, contextName, timestamp) VALUES (?, ?, ?)");
        if (m_author.isEmpty())
            history.bind(1);
        else
            history.bind(1, m_author.toStdString());
        history.bind(2, m_name.toStdString());
        history.bind(3, m_container->clock().now());
        history.exec();
        const qint64 transactionId = database.getLastInsertRowid();
        SQLite::Statement change(database,
            "INSERT INTO Z_CHANGE (transactionId, entity, entityPk, changeType, updatedKeys, identifier) VALUES (?, ?, "
            "?, ?, ?, ?)");
        for (const auto& c : std::as_const(changes)) {
            change.reset();
            change.clearBindings();
            change.bind(1, static_cast<int64_t>(transactionId));
            change.bind(2, c.entity.toStdString());
            change.bind(3, static_cast<int64_t>(c.primaryKey));
            change.bind(4, int(c.type));
            if (c.updatedKeys.isEmpty())
                change.bind(5);
            else
                change.bind(5, c.updatedKeys.join(QLatin1Char(',')).toStdString());
            if (c.identifier.isEmpty())
                change.bind(6);
            else
                change.bind(6, c.identifier.toStdString());
            change.exec();
        }
        if (m_willCommit)
            m_willCommit(database, keyOf);
        transaction.commit();
    } catch (const SQLite::Exception& e) {
        // The transaction rolled back: nothing in memory has changed, so the same changes can be saved again.
        auto error = StoreError::fromSQLite(e);
        if (error.code == StoreError::FileWriteUnknown)
            error.code = StoreError::SaveFailed;
        throw error;
    }

    // Committed: new objects get their permanent identifiers, and every change becomes the saved state.
    for (auto* o : std::as_const(m_inserted)) {
        m_registered.remove(o->objectID());
        o->m_objectID = ManagedObjectID::permanent(o->entityName(), newKeys.value(o), m_container->storeIdentifier());
        m_registered.insert(o->objectID(), o);
        o->commit();
        notification.inserted.append(o->objectID());
    }
    for (auto* o : std::as_const(updated)) {
        if (vanished.contains(o))
            continue;
        notification.updated.append({ o->objectID(), o->changedKeys() });
        o->commit();
    }
    for (auto* o : std::as_const(vanished)) {
        bury(o);
        m_pendingNotifyDeleted.insert(o);
        emit o->changed();
    }
    if (!vanished.isEmpty())
        scheduleChangeNotification();
    for (auto* o : deleted) {
        notification.deleted.append(o->objectID());
        m_registered.remove(o->objectID());
        m_graveyard.append(o);
    }
    m_inserted.clear();
    m_updated.clear();
    m_deleted.clear();
    emit didSave(notification);
    m_container->contextDidSave(this, notification);
}

void ManagedObjectContext::rollback()
{
    for (auto* o : std::as_const(m_inserted)) {
        m_registered.remove(o->objectID());
        o->m_inserted = false;
        o->m_deleted = true;
        m_graveyard.append(o);
        m_pendingNotifyDeleted.insert(o);
    }
    for (auto* o : std::as_const(m_registered)) {
        const bool had = o->hasChanges() || o->m_deleted;
        o->m_deleted = false;
        o->revert();
        // A reverted relationship may point at objects that were inserted and are now gone.
        for (auto& r : o->m_relationships)
            r.objects.removeIf([&](ManagedObject* x) { return m_inserted.contains(x); });
        if (had) {
            m_pendingNotifyUpdated.insert(o);
            emit o->changed();
        }
    }
    m_inserted.clear();
    m_updated.clear();
    m_deleted.clear();
    scheduleChangeNotification();
}

void ManagedObjectContext::reset()
{
    emit aboutToReset();
    // Unsaved new objects are registered too: those are looked up before the registered ones are gone.
    for (auto* o : std::as_const(m_inserted))
        if (!m_registered.contains(o->objectID()))
            delete o;
    qDeleteAll(m_registered);
    qDeleteAll(m_graveyard);
    m_registered.clear();
    m_graveyard.clear();
    m_inserted.clear();
    m_updated.clear();
    m_deleted.clear();
    m_pendingNotifyInserted.clear();
    m_pendingNotifyUpdated.clear();
    m_pendingNotifyDeleted.clear();
    m_statements.clear(); // a connection closes only once its statements are gone
    m_db.reset();
}

void ManagedObjectContext::bury(ManagedObject* object)
{
    const auto& e = object->entity();
    for (int i = 0; i < e.relationships.size(); ++i) {
        for (auto* other : object->m_relationships[size_t(i)].objects) {
            const int inverse = other->entity().relationshipIndex(e.relationships[i].inverse);
            if (inverse < 0)
                continue;
            auto& back = other->m_relationships[size_t(inverse)];
            back.objects.removeAll(object);
            back.committed.removeAll(object);
        }
    }
    object->m_deleted = true;
    m_registered.remove(object->objectID());
    m_updated.remove(object);
    m_deleted.remove(object);
    m_graveyard.append(object);
}

void ManagedObjectContext::mergeChanges(const SaveNotification& notification)
{
    if (!m_autoMerge || !m_db)
        return;
    QList<ManagedObject*> refreshed, removed;
    for (const auto& id : notification.deleted) {
        if (auto* o = m_registered.value(id)) {
            bury(o);
            removed.append(o);
        }
    }
    for (const auto& [id, keys] : notification.updated) {
        auto* o = m_registered.value(id);
        if (!o || o->m_deleted)
            continue;
        const auto& e = o->entity();
        try {
            const EntityStatements& statements = statementsFor(e);
            StatementLease lease(*this, statements.selectByKey);
            sqlite3_bind_int64(lease.get(), 1, id.primaryKey());
            if (!lease.step())
                continue;
            const Row row = readRow(lease.get(), e, statements.toOne.size());
            // The store wins for every key the other save changed; other unsaved changes stay.
            for (int i = 0; i < e.attributes.size(); ++i) {
                o->m_committedValues[i] = row.values[i];
                if (keys.contains(e.attributes[i].name) || !o->m_dirty[size_t(i)]) {
                    o->m_values[i] = row.values[i];
                    o->m_dirty[size_t(i)] = false;
                }
            }
            const QList<int>& toOne = statements.toOne;
            for (int k = 0; k < toOne.size(); ++k) {
                auto& r = o->m_relationships[size_t(toOne[k])];
                r.storedForeignKey = row.foreignKeys.value(k);
                if (keys.contains(e.relationships[toOne[k]].name) || !r.dirty) {
                    r.loaded = false;
                    r.dirty = false;
                    r.objects.clear();
                    r.committed.clear();
                }
            }
        } catch (const SQLite::Exception& ex) {
            qWarning("Could not merge %s: %s", qPrintable(id.uriRepresentation().toString()), ex.what());
            continue;
        }
        if (!o->isUpdated())
            m_updated.remove(o);
        refreshed.append(o);
    }
    // Membership of to-many relationships may have changed anywhere: reload the unchanged ones on next use.
    for (auto* o : std::as_const(m_registered)) {
        for (size_t i = 0; i < o->m_relationships.size(); ++i) {
            auto& r = o->m_relationships[i];
            if (r.loaded && !r.dirty && o->entity().relationships[int(i)].toMany && !o->m_inserted) {
                r.loaded = false;
                r.objects.clear();
                r.committed.clear();
            }
        }
    }
    for (auto* o : std::as_const(refreshed))
        emit o->changed();
    for (auto* o : std::as_const(removed))
        emit o->changed();
    if (!refreshed.isEmpty() || !removed.isEmpty() || !notification.inserted.isEmpty())
        emit objectsDidChange({}, refreshed, removed);
}

void ManagedObjectContext::refreshAllObjects()
{
    SaveNotification everything;
    for (auto* o : std::as_const(m_registered)) {
        if (o->m_inserted)
            continue;
        everything.updated.append({ o->objectID(), {} });
    }
    // Rows that vanished from the store read as deletions.
    try {
        for (const auto& [id, keys] : std::as_const(everything.updated)) {
            const auto* e = model().entity(id.entityName());
            SQLite::Statement query(
                db(), QStringLiteral("SELECT 1 FROM %1 WHERE \"Z_PK\" = ?").arg(quoted(e->name)).toStdString());
            query.bind(1, static_cast<int64_t>(id.primaryKey()));
            if (!query.executeStep())
                everything.deleted.append(id);
        }
    } catch (const SQLite::Exception& e) {
        rethrowAsStoreError(e);
    }
    const bool autoMerge = m_autoMerge;
    m_autoMerge = true;
    mergeChanges(everything);
    m_autoMerge = autoMerge;
}

} // namespace pendra
