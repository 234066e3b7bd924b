// The store's health check and backups.
#include "store/SharedPersistenceController.h"

#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "store/PersistentContainer.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QStandardPaths>
#include <QtConcurrent>

namespace pendra {

namespace {

    bool isDamage(int code)
    {
        const int primary = code & 0xff;
        return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    }

} // namespace

void SharedPersistenceController::performStartupHealthCheck()
{
    console(QStringLiteral("🔍 Performing startup database health check..."));
    const DatabaseHealthStatus before = m_databaseHealth;
    setDatabaseHealth(DatabaseHealthStatus::checking());
    // The check reads the whole file: it runs on a worker so the window stays responsive.
    auto* watcher = new QFutureWatcher<IntegrityResult>(this);
    connect(watcher, &QFutureWatcher<IntegrityResult>::finished, this, [this, watcher, before] {
        watcher->deleteLater();
        applyIntegrityResult(watcher->result(), before);
    });
    // The worker gets the path only: it never touches this object, which may be gone before it ends.
    const QString path = m_container->isLoaded() ? m_container->storeFilePath() : QString();
    watcher->setFuture(QtConcurrent::run([path] { return checkIntegrityOfFile(path); }));
}

void SharedPersistenceController::applyIntegrityResult(
    const IntegrityResult& result, const DatabaseHealthStatus& before)
{
    if (result.passed) {
        setDatabaseHealth(DatabaseHealthStatus::healthy());
        console(QStringLiteral("✅ Database is healthy at startup"));
    } else if (result.foundDamage) {
        const QString message = result.message.value_or(QString());
        setDatabaseHealth(DatabaseHealthStatus::corruptionDetected(severityForIntegrityMessage(message)));
        console(QStringLiteral("⚠️ Database corruption detected at startup: ") + message);
        NotificationCenter::defaultCenter().post(kDatabaseCorruptionDetected, message);
    } else {
        // The check itself could not run (no file, no access): that says nothing about damage.
        const QString message = result.message.value_or(QString());
        setDatabaseHealth(
            before.kind == DatabaseHealthStatus::Kind::checking ? DatabaseHealthStatus::healthy() : before);
        console(QStringLiteral("⚠️ Database health check could not run: ") + message);
        appendSyncError(QStringLiteral("Database health check could not run: ") + message);
    }
    emit healthCheckFinished();
}

IntegrityResult SharedPersistenceController::checkDatabaseIntegrity() const
{
    return checkIntegrityOfFile(m_container->isLoaded() ? m_container->storeFilePath() : QString());
}

IntegrityResult SharedPersistenceController::checkIntegrityOfFile(const QString& path)
{
    if (path.isEmpty()) {
        console(QStringLiteral("⚠️ Could not find SQLite store URL"));
        return { false, QStringLiteral("Could not find database file"), false };
    }
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(
        QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (opened != SQLITE_OK || !db) {
        console(QStringLiteral("❌ Could not open database: ")
            + QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(opened)));
        if (db)
            sqlite3_close(db);
        return { false, QStringLiteral("Could not open database file"), isDamage(opened) };
    }
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    const int prepared = sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &statement, nullptr);
    if (prepared != SQLITE_OK) {
        console(QStringLiteral("❌ Could not prepare integrity check query"));
        const bool damage = isDamage(sqlite3_extended_errcode(db));
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return { false, QStringLiteral("Could not prepare integrity check"), damage };
    }
    IntegrityResult result;
    const int stepped = sqlite3_step(statement);
    const unsigned char* text = stepped == SQLITE_ROW ? sqlite3_column_text(statement, 0) : nullptr;
    if (!text) {
        result = { false, QStringLiteral("No integrity check result"),
            isDamage(stepped) || isDamage(sqlite3_extended_errcode(db)) };
    } else {
        const QString answer = QString::fromUtf8(reinterpret_cast<const char*>(text));
        if (answer == QLatin1String("ok")) {
            console(QStringLiteral("✅ Database integrity check passed"));
            result = { true, std::nullopt, false };
        } else {
            console(QStringLiteral("❌ Database integrity check failed: ") + answer);
            result = { false, answer, true };
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

DatabaseHealthStatus::CorruptionSeverity SharedPersistenceController::severityForIntegrityMessage(
    const QString& message)
{
    const QString lower = message.toLower();
    if (lower.contains(QStringLiteral("cannot open")) || lower.contains(QStringLiteral("corrupted")))
        return DatabaseHealthStatus::CorruptionSeverity::critical;
    return DatabaseHealthStatus::CorruptionSeverity::major;
}

DatabaseHealthStatus::CorruptionSeverity SharedPersistenceController::severityForLoadErrorCode(int code)
{
    switch (code) {
    case 259:
    case 512:
    case 134100:
        return DatabaseHealthStatus::CorruptionSeverity::critical;
    case 134060:
    case 134080:
    case 134090:
        return DatabaseHealthStatus::CorruptionSeverity::major;
    default:
        return DatabaseHealthStatus::CorruptionSeverity::minor;
    }
}

QString SharedPersistenceController::backupsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/PendraNotes-Backups");
}

std::optional<QString> SharedPersistenceController::backupDatabase() const
{
    const QString source = m_container->isLoaded() ? m_container->storeFilePath() : QString();
    if (source.isEmpty()) {
        console(QStringLiteral("❌ Could not find database URL for backup"));
        return std::nullopt;
    }
    const auto fail = [](const QString& why) -> std::optional<QString> {
        console(QStringLiteral("❌ Failed to create backup: ") + why);
        return std::nullopt;
    };
    const QString folder = backupsDirectory();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("could not create %1").arg(folder));
    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QString target = folder + QStringLiteral("/PendraNotes-") + stamp + QStringLiteral(".sqlite");
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return fail(QStringLiteral("“%1” already exists").arg(QFileInfo(target).fileName()));

    // SQLite's backup API copies a consistent snapshot, write-ahead log included, into one file.
    const QString partial = target + QStringLiteral(".partial");
    QFile::remove(partial);
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    QString error;
    if (sqlite3_open_v2(
            QFile::encodeName(source).constData(), &from, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr)
        != SQLITE_OK)
        error = QString::fromUtf8(from ? sqlite3_errmsg(from) : "cannot open the store");
    else if (sqlite3_open_v2(QFile::encodeName(partial).constData(), &to,
                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr)
        != SQLITE_OK)
        error = QString::fromUtf8(to ? sqlite3_errmsg(to) : "cannot create the backup file");
    else {
        sqlite3_busy_timeout(from, 10000);
        sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
        if (!backup) {
            error = QString::fromUtf8(sqlite3_errmsg(to));
        } else {
            int rc = SQLITE_OK;
            do {
                rc = sqlite3_backup_step(backup, 256);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
                    sqlite3_sleep(20);
            } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            sqlite3_backup_finish(backup);
            if (rc != SQLITE_DONE)
                error = QString::fromUtf8(sqlite3_errstr(rc));
        }
    }
    if (to)
        sqlite3_close(to);
    if (from)
        sqlite3_close(from);
    if (!error.isEmpty()) {
        QFile::remove(partial);
        return fail(error);
    }
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        return fail(QStringLiteral("could not move the backup into place"));
    }
    console(QStringLiteral("✅ Database backup created at: ") + target);
    return target;
}

} // namespace pendra
