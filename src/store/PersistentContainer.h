#pragma once

#include "store/ManagedObjectContext.h"
#include "store/ManagedObjectModel.h"
#include "store/StoreError.h"

#include <QDateTime>
#include <QFuture>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace SQLite {
class Database;
}

namespace pendra {

class Clock;

struct PersistentStoreDescription {
    // The store file's path; "/dev/null" keeps the store in memory only.
    QString url;
    bool shouldAddStoreAsynchronously = true;
    // Options the owner records for the store (history tracking, mirroring); kept for diagnostics.
    QVariantMap options;
    QString type = QStringLiteral("SQLite");
};

// One saved transaction of the persistent history.
struct HistoryTransaction {
    enum class ChangeType { insert = 0, update = 1, deleteChange = 2 };
    struct Change {
        QString entity;
        qint64 primaryKey = 0;
        ChangeType type = ChangeType::insert;
        QStringList updatedKeys;
        QString identifier; // the object's "id" when it had one
    };
    qint64 token = 0;
    QString author;
    QString contextName;
    QDateTime timestamp;
    QList<Change> changes;
};

// Holds the model, the store file, the view context (GUI thread) and background contexts (a worker thread).
class PersistentContainer : public QObject {
    Q_OBJECT
public:
    // Posted (object: the container) after changes that arrived from elsewhere were saved into the store.
    static inline const QString kRemoteChangeNotification = QStringLiteral("PersistentStoreRemoteChange");

    // clock stamps the persistent history of every save (the system clock unless a test moves time itself).
    explicit PersistentContainer(QString name, const ManagedObjectModel& model = ManagedObjectModel::pendraNotes(),
        QObject* parent = nullptr, Clock* clock = nullptr);
    ~PersistentContainer() override;

    const QString& name() const { return m_name; }
    const ManagedObjectModel& managedObjectModel() const { return m_model; }
    Clock& clock() const { return m_clock; }
    // The folder stores go in by default: the user's application data folder.
    static QString defaultDirectory();

    QList<PersistentStoreDescription>& persistentStoreDescriptions() { return m_descriptions; }

    using LoadCompletion = std::function<void(const PersistentStoreDescription&, const std::optional<StoreError>&)>;
    // Opens (creating or upgrading) each described store; completion runs on context's thread once per store,
    // and is dropped if context is gone. Asynchronous unless the description says otherwise.
    void loadPersistentStores(QObject* context, LoadCompletion completion);
    bool isLoaded() const;
    // The SQLite store's file, empty for an in-memory store or before a load.
    QString storeFilePath() const;
    QString storeIdentifier() const;

    ManagedObjectContext* viewContext() { return m_viewContext; }
    // A context on the container's worker thread; it is deleted there when the last holder lets go.
    std::shared_ptr<ManagedObjectContext> newBackgroundContext();
    // The same on a thread of the caller's (which must run an event loop and outlive the context).
    std::shared_ptr<ManagedObjectContext> newBackgroundContext(QThread* thread);

    // The history after the given token (0: from the start), oldest first.
    QList<HistoryTransaction> historySince(qint64 token);
    // How many transactions the history holds, and the last `count` of them, oldest first: reads only
    // those, however long the history has grown.
    qint64 historyCount();
    QList<HistoryTransaction> historyTail(int count);

    // Closes every connection and deletes the store file and its companions. Contexts stay but are reset.
    void destroyPersistentStore();
    // Closes every connection and forgets the store, leaving its files; contexts stay but are reset.
    void detachPersistentStore();

    // A fresh connection to the loaded store, configured for use from the calling thread.
    std::unique_ptr<SQLite::Database> openConnection() const;

signals:
    void storeLoaded();
    // A context saved (emitted on the saving context's thread).
    void contextSaved(const QString& author);

private:
    friend class ManagedObjectContext;
    void contextDidSave(ManagedObjectContext* source, const SaveNotification& notification);
    std::optional<StoreError> openStore(const PersistentStoreDescription& description);

    QString m_name;
    const ManagedObjectModel& m_model;
    Clock& m_clock;
    QList<PersistentStoreDescription> m_descriptions;
    mutable QMutex m_mutex;
    QString m_connectionString; // file path, or a shared-memory URI
    bool m_memory = false;
    QString m_filePath;
    QString m_storeIdentifier;
    bool m_loaded = false;
    std::unique_ptr<SQLite::Database> m_memoryKeeper;
    ManagedObjectContext* m_viewContext = nullptr;
    QThread* m_worker = nullptr;
    QList<QPointer<ManagedObjectContext>> m_contexts;
    QList<QFuture<void>> m_pendingLoads;
};

} // namespace pendra
