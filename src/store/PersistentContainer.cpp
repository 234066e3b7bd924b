#include "store/PersistentContainer.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/PendingCall.h"
#include "platform/ThreadHandoff.h"
#include "store/SQLiteSchema.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>
#include <QtConcurrent>
#include <QFutureWatcher>

#include <fcntl.h>
#include <unistd.h>

namespace pendra {

PersistentContainer::PersistentContainer(QString name, const ManagedObjectModel& model, QObject* parent, Clock* clock)
    : QObject(parent)
    , m_name(std::move(name))
    , m_model(model)
    , m_clock(clock ? *clock : Clock::system())
{
    PersistentStoreDescription description;
    description.url = defaultDirectory() + QLatin1Char('/') + m_name + QStringLiteral(".sqlite");
    m_descriptions.append(description);
    m_viewContext = new ManagedObjectContext(this, QStringLiteral("viewContext"));
    m_viewContext->setParent(this);
    m_contexts.append(m_viewContext);
}

PersistentContainer::~PersistentContainer()
{
    // A load still running on the pool uses this object: let it finish first.
    for (auto& load : m_pendingLoads)
        load.waitForFinished();
    if (m_worker) {
        m_worker->quit();
        m_worker->wait();
    }
    // A load that finished earlier was dropped from the list without anyone waiting for it: taking the lock
    // orders what it wrote before the members are destroyed.
    QMutexLocker lock(&m_mutex);
}

QString PersistentContainer::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

bool PersistentContainer::isLoaded() const
{
    QMutexLocker lock(&m_mutex);
    return m_loaded;
}

QString PersistentContainer::storeFilePath() const
{
    QMutexLocker lock(&m_mutex);
    return m_filePath;
}

QString PersistentContainer::storeIdentifier() const
{
    QMutexLocker lock(&m_mutex);
    return m_storeIdentifier;
}

std::unique_ptr<SQLite::Database> PersistentContainer::openConnection() const
{
    QString target;
    bool memory = false;
    {
        QMutexLocker lock(&m_mutex);
        target = m_connectionString;
        memory = m_memory;
    }
    int flags = SQLite::OPEN_READWRITE | SQLite::OPEN_NOFOLLOW;
    if (memory)
        flags = SQLite::OPEN_READWRITE | SQLite::OPEN_URI;
    auto db = std::make_unique<SQLite::Database>(target.toStdString(), flags);
    detail::configureConnection(*db);
    return db;
}

std::optional<StoreError> PersistentContainer::openStore(const PersistentStoreDescription& description)
{
    const bool memory = description.url == QLatin1String("/dev/null");
    QString target = description.url;
    if (memory) {
        target
            = QStringLiteral("file:pendra-%1?mode=memory&cache=shared").arg(QUuid::createUuid().toString(QUuid::Id128));
    } else {
        const QFileInfo info(target);
        if (AtomicFile::makePrivateFolder(info.absolutePath()))
            return StoreError(StoreError::kDomain, StoreError::FileReadNoPermission,
                QStringLiteral("The folder %1 could not be created.").arg(info.absolutePath()));
        // SQLite told not to follow links refuses a path with a link anywhere in it, not only a store file that
        // is one. A folder reached through a link (a data folder moved to another disk) is the user's to set up:
        // the store is opened by its folder's real path, and only a link in the file's own place is refused.
        if (const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath(); !folder.isEmpty())
            target = QDir(folder).filePath(info.fileName());
        // Notes are the user's alone. SQLite gives the write-ahead log and the shared memory file the mode of
        // the store file, so a new store file is made private before SQLite creates it.
        const int fd = ::open(QFile::encodeName(target).constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, AtomicFile::kPrivateMode);
        if (fd >= 0)
            ::close(fd);
        for (const QString& suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") })
            AtomicFile::makePrivate(target + suffix);
    }
    try {
        int flags = memory ? (SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI)
                           : (SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOFOLLOW);
        auto db = std::make_unique<SQLite::Database>(target.toStdString(), flags);
        // SQLite quietly opens a file it may not write to for reading only: the notes would show, and every
        // edit, recording and import after would fail to save. It is refused here, as a file that cannot be
        // read is.
        if (!memory && sqlite3_db_readonly(db->getHandle(), "main") == 1)
            return StoreError(StoreError::kDomain, StoreError::FileReadNoPermission,
                QStringLiteral("The store file %1 is read-only, so Pendra could not save to it.").arg(target));
        detail::configureConnection(*db);
        if (!memory)
            db->exec("PRAGMA journal_mode = WAL");
        {
            SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
            detail::migrate(*db, m_model);
            transaction.commit();
        }
        const QString identifier = QString::fromStdString(
            db->execAndGet("SELECT value FROM Z_METADATA WHERE key = 'storeIdentifier'").getString());
        QMutexLocker lock(&m_mutex);
        m_connectionString = target;
        m_memory = memory;
        m_filePath = memory ? QString() : QFileInfo(target).absoluteFilePath();
        m_storeIdentifier = identifier;
        m_loaded = true;
        if (memory)
            m_memoryKeeper = std::move(db); // the shared in-memory database lives while one connection is open
    } catch (const SQLite::Exception& e) {
        return StoreError::fromSQLite(e);
    } catch (const StoreError& e) {
        return e;
    }
    return std::nullopt;
}

void PersistentContainer::loadPersistentStores(QObject* context, LoadCompletion completion)
{
    for (const auto& description : std::as_const(m_descriptions)) {
        if (!description.shouldAddStoreAsynchronously) {
            const auto error = openStore(description);
            if (!error)
                emit storeLoaded();
            completion(description, error);
            continue;
        }
        // The completion runs only while the caller's context lives; the store counts as loaded either way.
        const QPointer<PendingCall<std::optional<StoreError>>> call = new PendingCall<std::optional<StoreError>>(
            context, [completion, description](std::optional<StoreError> error) { completion(description, error); },
            this);
        // The answer comes back through what the worker captured, marked for the thread sanitizer, which
        // cannot see Qt's own hand-over of a future's result.
        auto answer = std::make_shared<std::optional<StoreError>>();
        handoffRelease(this);
        QFuture<void> future;
        {
            const HandoffStorageScope building;
            // A copy of its own that the pool moves, not copies, before the acquire: a copy there would
            // touch the options' shared count ahead of the hand-over.
            future = QtConcurrent::run([this, description = PersistentStoreDescription(description), answer] {
                handoffAcquire(this);
                *answer = openStore(description);
                handoffRelease(answer.get());
            });
        }
        m_pendingLoads.removeIf([](const auto& f) { return f.isFinished(); });
        m_pendingLoads.append(future);
        auto* watcher = new QFutureWatcher<void>(this);
        connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, call, answer] {
            handoffAcquire(answer.get());
            const auto error = *answer;
            watcher->deleteLater();
            if (!error)
                emit storeLoaded();
            if (call)
                call->complete(error);
        });
        watcher->setFuture(future);
    }
}

std::shared_ptr<ManagedObjectContext> PersistentContainer::newBackgroundContext()
{
    if (!m_worker) {
        m_worker = new QThread(this);
        m_worker->setObjectName(m_name + QStringLiteral(".background"));
        m_worker->start();
    }
    return newBackgroundContext(m_worker);
}

std::shared_ptr<ManagedObjectContext> PersistentContainer::newBackgroundContext(QThread* thread)
{
    auto* context = new ManagedObjectContext(this, QStringLiteral("backgroundContext"));
    context->moveToThread(thread);
    {
        QMutexLocker lock(&m_mutex);
        m_contexts.removeAll(nullptr);
        m_contexts.append(context);
    }
    return std::shared_ptr<ManagedObjectContext>(
        context, [worker = QPointer<QThread>(thread)](ManagedObjectContext* c) {
            if (worker && worker->isRunning() && QThread::currentThread() != worker)
                c->deleteLater();
            else
                delete c;
        });
}

void PersistentContainer::contextDidSave(ManagedObjectContext* source, const SaveNotification& notification)
{
    emit contextSaved(notification.author);
    // Merges are queued onto each context's own thread, so a save never re-enters a context.
    QList<QPointer<ManagedObjectContext>> targets;
    {
        QMutexLocker lock(&m_mutex);
        targets = m_contexts;
    }
    for (const auto& target : targets) {
        if (!target || target == source)
            continue;
        QPointer<ManagedObjectContext> t = target;
        invokeAcrossThreads(target, [t, notification] {
            if (!t)
                return;
            t->mergeChanges(notification);
            if (t && t->automaticallyMergesChangesFromParent())
                emit t->didMergeSave(notification);
        });
    }
}

namespace {
    // Reads the transactions a statement selects (Z_PK, author, contextName, timestamp), with their changes.
    QList<HistoryTransaction> readHistory(SQLite::Database& db, SQLite::Statement& transactions)
    {
        QList<HistoryTransaction> out;
        SQLite::Statement changes(db,
            "SELECT entity, entityPk, changeType, updatedKeys, identifier FROM Z_CHANGE WHERE transactionId = ? "
            "ORDER BY Z_PK");
        while (transactions.executeStep()) {
            HistoryTransaction t;
            t.token = transactions.getColumn(0).getInt64();
            t.author = QString::fromStdString(transactions.getColumn(1).getString());
            t.contextName = QString::fromStdString(transactions.getColumn(2).getString());
            t.timestamp
                = QDateTime::fromMSecsSinceEpoch(qint64(transactions.getColumn(3).getDouble() * 1000.0), Qt::UTC);
            changes.reset();
            changes.bind(1, static_cast<int64_t>(t.token));
            while (changes.executeStep()) {
                HistoryTransaction::Change c;
                c.entity = QString::fromStdString(changes.getColumn(0).getString());
                c.primaryKey = changes.getColumn(1).getInt64();
                c.type = HistoryTransaction::ChangeType(changes.getColumn(2).getInt());
                const QString keys = QString::fromStdString(changes.getColumn(3).getString());
                c.updatedKeys = keys.isEmpty() ? QStringList() : keys.split(QLatin1Char(','));
                c.identifier = QString::fromStdString(changes.getColumn(4).getString());
                t.changes.append(c);
            }
            out.append(t);
        }
        return out;
    }
} // namespace

QList<HistoryTransaction> PersistentContainer::historySince(qint64 token)
{
    auto db = openConnection();
    SQLite::Statement transactions(
        *db, "SELECT Z_PK, author, contextName, timestamp FROM Z_TRANSACTION WHERE Z_PK > ? ORDER BY Z_PK");
    transactions.bind(1, static_cast<int64_t>(token));
    return readHistory(*db, transactions);
}

qint64 PersistentContainer::historyCount()
{
    auto db = openConnection();
    return db->execAndGet("SELECT COUNT(*) FROM Z_TRANSACTION").getInt64();
}

QList<HistoryTransaction> PersistentContainer::historyTail(int count)
{
    auto db = openConnection();
    SQLite::Statement transactions(*db,
        "SELECT Z_PK, author, contextName, timestamp FROM (SELECT Z_PK, author, contextName, timestamp FROM "
        "Z_TRANSACTION ORDER BY Z_PK DESC LIMIT ?) ORDER BY Z_PK");
    transactions.bind(1, count);
    return readHistory(*db, transactions);
}

void PersistentContainer::destroyPersistentStore()
{
    const QString path = storeFilePath();
    detachPersistentStore();
    if (!path.isEmpty()) {
        for (const QString& suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") })
            QFile::remove(path + suffix);
    }
}

void PersistentContainer::detachPersistentStore()
{
    QList<QPointer<ManagedObjectContext>> contexts;
    {
        QMutexLocker lock(&m_mutex);
        contexts = m_contexts;
        m_loaded = false;
        m_memoryKeeper.reset();
    }
    for (const auto& c : contexts) {
        if (!c)
            continue;
        if (c->thread() == QThread::currentThread())
            c->reset();
        else
            c->performAndWait([c] { c->reset(); });
    }
}

} // namespace pendra
