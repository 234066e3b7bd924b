// The store's health check and backups.
#include "store/SharedPersistenceController.h"

#include "platform/AtomicFile.h"
#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadHandoff.h"
#include "store/PersistentContainer.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QStandardPaths>
#include <QtConcurrent>

#include <memory>

namespace pendra {

namespace {

    // Extended SQLite codes keep the primary code in their low byte, so the mask catches the
    // variants too: 779 (SQLITE_CORRUPT_INDEX) & 0xff is 11, SQLITE_CORRUPT. A busy or cannot-open
    // code gives false, which callers must read as "unknown", not as "sound".
    bool isDamage(int code)
    {
        const int primary = code & 0xff;
        return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    }

} // namespace

void SharedPersistenceController::performStartupHealthCheck()
{
    console(QStringLiteral("🔍 Performing startup database health check..."));
    // Taken before the next line overwrites it, so that a check that cannot run can put the
    // earlier state back.
    const DatabaseHealthStatus before = m_databaseHealth;
    setDatabaseHealth(DatabaseHealthStatus::checking());
    // The check reads the whole file: it runs on a worker so the window stays responsive.
    // The answer comes back through what the worker captured, marked for the thread sanitizer, which cannot
    // see Qt's own hand-over of a future's result.
    auto answer = std::make_shared<IntegrityResult>();
    auto* watcher = new QFutureWatcher<void>(this);
    // The watcher is a child of this controller and the slot has the controller as its context, so
    // if the controller goes first the slot does not run. The shared answer then lives on until
    // the worker drops it.
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, before, answer] {
        watcher->deleteLater();
        handoffAcquire(answer.get());
        applyIntegrityResult(*answer, before);
    });
    // The worker gets the path only: it never touches this object, which may be gone before it ends. Not
    // const, so that the pool moves it rather than copying it ahead of the hand-over.
    QString path = m_container->isLoaded() ? m_container->storeFilePath() : QString();
    handoffRelease(answer.get());
    QFuture<void> future;
    {
        const HandoffStorageScope building;
        future = QtConcurrent::run([path, answer] {
            handoffAcquire(answer.get());
            *answer = checkIntegrityOfFile(path);
            handoffRelease(answer.get());
        });
    }
    // Set after the connection is made, so a worker that ends at once cannot finish unnoticed.
    watcher->setFuture(future);
}

// Keeps three outcomes apart: passed, damage found, and could not run. healthCheckFinished follows
// all three, so a listener waiting for it is not left hanging.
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
        // If the state was already checking when this check began, putting it back would leave it
        // there for good, so it becomes healthy instead.
        setDatabaseHealth(
            before.kind == DatabaseHealthStatus::Kind::checking ? DatabaseHealthStatus::healthy() : before);
        console(QStringLiteral("⚠️ Database health check could not run: ") + message);
        appendSyncError(QStringLiteral("Database health check could not run: ") + message);
    }
    emit healthCheckFinished();
}

// Blocks the calling thread until the check ends and changes no health state.
// fixCloudKitIssuesWithRepair reads foundDamage from the result to decide on a repair.
IntegrityResult SharedPersistenceController::checkDatabaseIntegrity() const
{
    return checkIntegrityOfFile(m_container->isLoaded() ? m_container->storeFilePath() : QString());
}

// Opens its own read-only connection and uses nothing of the controller but the path, which lets
// it run on a worker. foundDamage is true when SQLite reported corruption or the check listed a
// problem; a missing, locked or inaccessible file gives passed and foundDamage both false.
IntegrityResult SharedPersistenceController::checkIntegrityOfFile(const QString& path)
{
    if (path.isEmpty()) {
        console(QStringLiteral("⚠️ Could not find SQLite store URL"));
        return { false, QStringLiteral("Could not find database file"), false };
    }
    std::optional<SQLite::Database> db;
    try {
        db.emplace(QFile::encodeName(path).toStdString(), SQLite::OPEN_READONLY | SQLite::OPEN_NOFOLLOW);
    } catch (const SQLite::Exception& e) {
        console(QStringLiteral("❌ Could not open database: ") + QString::fromUtf8(e.what()));
        return { false, QStringLiteral("Could not open database file"), isDamage(e.getExtendedErrorCode()) };
    }
    db->setBusyTimeout(10000);
    // Declared after the connection, so it is destroyed first: a statement must be finalized
    // before its database closes.
    std::optional<SQLite::Statement> check;
    try {
        // SQLite reads the file lazily, so a file that is no database can pass the open above and
        // fail here or at the first step. Hence each stage asks isDamage about its own error.
        check.emplace(*db, "PRAGMA integrity_check;");
    } catch (const SQLite::Exception& e) {
        console(QStringLiteral("❌ Could not prepare integrity check query"));
        return { false, QStringLiteral("Could not prepare integrity check"), isDamage(e.getExtendedErrorCode()) };
    }
    try {
        if (!check->executeStep() || check->getColumn(0).isNull())
            return { false, QStringLiteral("No integrity check result"), false };
    } catch (const SQLite::Exception& e) {
        return { false, QStringLiteral("No integrity check result"), isDamage(e.getExtendedErrorCode()) };
    }
    // A sound file gives the single row "ok". Otherwise the rows name problems, and just the first
    // is kept as the message.
    const QString answer = QString::fromStdString(check->getColumn(0).getString());
    if (answer == QLatin1String("ok")) {
        console(QStringLiteral("✅ Database integrity check passed"));
        return { true, std::nullopt, false };
    }
    console(QStringLiteral("❌ Database integrity check failed: ") + answer);
    return { false, answer, true };
}

// Grades by words in the message, ignoring case: "row 3 missing from index" has neither phrase and
// comes out as major.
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
    return backupStoreFile(source);
}

// Takes a path rather than using the loaded store, since runDestroy also calls it for a file that
// did not load. Returns the path of the finished copy, or nothing after logging why.
std::optional<QString> SharedPersistenceController::backupStoreFile(const QString& source)
{
    const auto fail = [](const QString& why) -> std::optional<QString> {
        console(QStringLiteral("❌ Failed to create backup: ") + why);
        return std::nullopt;
    };
    QString folder = backupsDirectory();
    if (const auto failure = AtomicFile::makePrivateFolder(folder))
        return fail(failure->message);
    // By its real path: SQLite, told not to follow links, refuses a folder reached through one.
    if (const QString real = QFileInfo(folder).canonicalFilePath(); !real.isEmpty())
        folder = real;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    // A second backup within the same second gets a name of its own; none is ever replaced.
    for (int attempt = 1; attempt <= kBackupNameAttempts; ++attempt) {
        const QString target = folder + QStringLiteral("/PendraNotes-") + stamp
            + (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt)) + QStringLiteral(".sqlite");
        // exists() follows links and is false for a dangling one, so links are tested for
        // separately.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        AtomicFile file(target);
        if (const auto failure = file.open())
            return fail(failure->message);
        // SQLite's backup copies a consistent snapshot, write-ahead log included, into one file.
        try {
            SQLite::Database from(source.toStdString(), SQLite::OPEN_READONLY | SQLite::OPEN_NOFOLLOW);
            from.setBusyTimeout(kBackupBusyTimeoutMs);
            // Opened without the create flag, so the temporary file has to exist already:
            // file.open() above comes first. Both connections and the backup object end with this
            // block, before commit gives the file its name.
            SQLite::Database to(file.temporaryPath().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_NOFOLLOW);
            SQLite::Backup backup(to, from);
            int busy = 0;
            for (;;) {
                // Copies 256 pages a step, and SQLITE_OK just goes round again. busy counts over
                // the whole copy and is not reset by a good step, so the copy fails on the first
                // busy answer beyond kBackupBusyRetries. Other errors arrive as exceptions.
                const int rc = backup.executeStep(256);
                if (rc == SQLITE_DONE)
                    break;
                if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++busy > kBackupBusyRetries)
                    return fail(QStringLiteral("the store stayed busy"));
            }
        } catch (const SQLite::Exception& e) {
            return fail(QString::fromUtf8(e.what()));
        }
        if (const auto failure = file.commit(false)) {
            // Another writer took the name between the test above and the commit; the next attempt
            // uses the next suffix.
            if (failure->error == EEXIST)
                continue;
            return fail(failure->message);
        }
        console(QStringLiteral("✅ Database backup created at: ") + target);
        return target;
    }
    return fail(QStringLiteral("no free backup name for %1").arg(stamp));
}

} // namespace pendra
