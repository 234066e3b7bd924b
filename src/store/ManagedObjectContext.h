#pragma once

#include "store/FetchRequest.h"
#include "store/ManagedObjectID.h"
#include "store/StoreError.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace SQLite {
class Database;
class Statement;
}
struct sqlite3_stmt;

namespace pendra {

class ManagedObject;
class PersistentContainer;
struct EntityDescription;
class ManagedObjectModel;

// What one save changed, handed to the other contexts for merging.
struct SaveNotification {
    QString author;
    QList<ManagedObjectID> inserted;
    QList<std::pair<ManagedObjectID, QStringList>> updated; // with the keys that changed
    QList<ManagedObjectID> deleted;
};

// A unit of work over the store. Lives on one thread (the GUI thread for the view context, a worker
// for background contexts): use it there only, or through perform/performAndWait.
class ManagedObjectContext : public QObject {
    Q_OBJECT
public:
    ~ManagedObjectContext() override;

    PersistentContainer* container() const { return m_container; }
    const QString& name() const { return m_name; }
    QString transactionAuthor() const { return m_author; }
    void setTransactionAuthor(const QString& author) { m_author = author; }
    bool automaticallyMergesChangesFromParent() const { return m_autoMerge; }
    void setAutomaticallyMergesChangesFromParent(bool on) { m_autoMerge = on; }

    // Runs inside every save's transaction, just before it commits, with the connection and each saved object's
    // row key (new objects included); what it writes commits or rolls back with the save. It may throw.
    using WillCommitHook = std::function<void(SQLite::Database&, const std::function<qint64(ManagedObject*)>& keyOf)>;
    void setWillCommitHook(WillCommitHook hook) { m_willCommit = std::move(hook); }

    // Runs block on the context's thread: queued, or waited for.
    void perform(std::function<void()> block);
    void performAndWait(const std::function<void()>& block);

    template <typename T> T* insert() { return static_cast<T*>(insertObject(T::entityName())); }
    ManagedObject* insertObject(const QString& entityName);
    void deleteObject(ManagedObject* object);

    // Throws StoreError when the store cannot be read or the request names an unknown key.
    template <typename T> QList<T*> fetch(const FetchRequest<T>& request)
    {
        QList<T*> out;
        for (auto* o : execute(request))
            out.append(static_cast<T*>(o));
        return out;
    }
    QList<ManagedObject*> execute(const FetchRequestBase& request);
    int count(const FetchRequestBase& request);

    // One stored row as readStoredRows hands it over: the values of the requested keys, by their place in the
    // list, read from the row on demand. Valid only inside the call it is handed to.
    class StoredRow {
    public:
        bool isNull(int index) const;
        // The stored text's bytes as they stand (empty when absent), for comparing without decoding.
        QByteArrayView bytes(int index) const;
        // A string attribute; a null QString when absent.
        QString string(int index) const;
        std::optional<QUuid> uuid(int index) const;
        std::optional<QDateTime> date(int index) const;

    private:
        friend class ManagedObjectContext;
        explicit StoredRow(sqlite3_stmt* statement)
            : m_statement(statement)
        {
        }
        sqlite3_stmt* m_statement;
    };
    // Hands the values of keys (attributes of the request's entity) in each stored row the request matches, in
    // its order, to row: no object is made or registered, for a caller that copies the values out once.
    // Returns false, having read nothing, while this context holds unsaved changes of the entity, which only
    // execute() takes into account. Throws StoreError as execute() does.
    bool readStoredRows(
        const FetchRequestBase& request, const QStringList& keys, const std::function<void(const StoredRow&)>& row);

    // The registered object, or the stored one; nullptr when there is none (or it is deleted).
    ManagedObject* existingObject(const ManagedObjectID& id);

    bool hasChanges() const;
    QList<ManagedObject*> insertedObjects() const;
    QList<ManagedObject*> updatedObjects() const;
    QList<ManagedObject*> deletedObjects() const;
    QList<ManagedObject*> registeredObjects() const;

    // One transaction. On failure throws StoreError and keeps every change for another try.
    void save();
    // Drops every unsaved change.
    void rollback();
    // Forgets every registered object; pointers to them must not be used afterwards.
    void reset();
    // Reloads unchanged objects from the store; unsaved changes stay on top. Throws StoreError.
    void refreshAllObjects();
    // Takes in another context's save now, on this context's thread, instead of on the merge the container
    // queues (which then finds nothing left to do). For callers that act on the result at once.
    void mergeSaveNow(const SaveNotification& notification) { mergeChanges(notification); }

signals:
    void objectsDidChange(const QList<pendra::ManagedObject*>& inserted, const QList<pendra::ManagedObject*>& updated,
        const QList<pendra::ManagedObject*>& deleted);
    void didSave(const pendra::SaveNotification& notification);
    // Another context's save (the mirror's import among them) was taken in, when this context merges changes.
    void didMergeSave(const pendra::SaveNotification& notification);
    // reset() is about to forget every registered object: whoever keeps pointers to them lets go of them now.
    void aboutToReset();

private:
    friend class ManagedObject;
    friend class PersistentContainer;
    class StatementLease;

    ManagedObjectContext(PersistentContainer* container, QString name);

    SQLite::Database& db();
    const ManagedObjectModel& model() const;
    // What every statement over one entity starts with, built once: its row's columns and where its to-one keys sit.
    struct EntityStatements {
        std::string selectWhere; // SELECT <row> FROM <entity> WHERE
        std::string selectByKey; // ... WHERE "Z_PK" = ?
        QList<int> toOne;
    };
    const EntityStatements& statementsFor(const EntityDescription& entity);
    // Reads the row the query stands on into a new object registered under id (which must not be registered).
    ManagedObject* registerRow(const EntityDescription& entity, ManagedObjectID id, sqlite3_stmt* query);
    ManagedObject* materialize(const EntityDescription& entity, qint64 pk);
    void loadRelationship(ManagedObject* object, int index);
    // Makes the relationship hold the stored members with these row keys, as far as this context's unsaved
    // changes leave them members.
    void setStoredMembers(ManagedObject* object, int index, const QList<qint64>& keys);
    // Loads the request's prefetched relationships of objects; throws StoreError.
    void prefetchRelationships(
        const FetchRequestBase& request, const EntityDescription& entity, const QList<ManagedObject*>& objects);
    void objectDidChange(ManagedObject* object);
    void scheduleChangeNotification();
    void mergeChanges(const SaveNotification& notification);
    void bury(ManagedObject* object);
    QList<ManagedObject*> fetchFromStore(
        const FetchRequestBase& request, const EntityDescription& entity, bool applyLimitAndSort);
    // The request's entity, once its predicate and sort keys are known to fit it; throws StoreError.
    const EntityDescription& validatedEntity(const FetchRequestBase& request) const;
    bool hasPendingChanges(const EntityDescription& entity) const;

    PersistentContainer* m_container;
    QString m_name;
    QString m_author;
    bool m_autoMerge = false;
    std::unique_ptr<SQLite::Database> m_db;
    // The fetches' prepared statements by SQL text, kept for the connection's life (see StatementLease).
    struct FinalizeStatement {
        void operator()(sqlite3_stmt* statement) const;
    };
    using StatementPointer = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;
    struct CachedStatement {
        StatementPointer statement;
        bool inUse = false;
    };
    std::unordered_map<std::string, CachedStatement> m_statements;
    std::unordered_map<const EntityDescription*, EntityStatements> m_entityStatements;
    QHash<ManagedObjectID, ManagedObject*> m_registered;
    QList<ManagedObject*> m_inserted; // insertion order
    QSet<ManagedObject*> m_updated;
    QSet<ManagedObject*> m_deleted;
    // Objects that left the context (saved deletions, rolled-back inserts) stay alive until reset,
    // so that a view holding one sees isDeleted() rather than a dangling pointer.
    QList<ManagedObject*> m_graveyard;
    QSet<ManagedObject*> m_pendingNotifyInserted, m_pendingNotifyUpdated, m_pendingNotifyDeleted;
    bool m_notificationScheduled = false;
    WillCommitHook m_willCommit;
};

} // namespace pendra

Q_DECLARE_METATYPE(pendra::SaveNotification)
