/*
 * Exercises SharedPersistenceController, mostly on real SQLite files: start-up, saving, deleting
 * notes with their chat messages, load failures, damage detection and backups. Each store file
 * sits in its own subfolder of one temporary folder, so the cases do not see each other's notes;
 * the backups folder is shared, so cases that inspect its contents clear it first. startController
 * brings a controller up and returns once it has reported. The test then works through the view
 * context and checks the result in the controller's state, in captured console lines, or by
 * opening the file over a separate SQLite connection.
 */
#include "platform/NotificationCenter.h"
#include "store/Folder.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/NoteChatMessage.h"
#include "store/PersistentContainer.h"
#include "store/SharedPersistenceController.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace pendra;
using Severity = DatabaseHealthStatus::CorruptionSeverity;

namespace {

// Starts a controller on a folder and waits until its start-up tasks (health check included) have run.
std::unique_ptr<SharedPersistenceController> startController(const QString& folder)
{
    // The first argument is false for a store kept in a file. Tests that pass true get a store
    // with no file behind it, which integrityCheckWithoutAFile relies on.
    auto controller = std::make_unique<SharedPersistenceController>(false, QString(), nullptr, folder);
    // A signal sent from the constructor itself would be missed here, so the wait counts on
    // start-up reporting later, from the event loop.
    QSignalSpy done(controller.get(), &SharedPersistenceController::healthCheckFinished);
    QSignalSpy failed(controller.get(), &SharedPersistenceController::syncErrorsChanged);
    // Either signal ends the wait: after a failed load, waiting for the health check alone could
    // cost the full 60 seconds. After a timeout the controller is still returned, and the test's
    // own checks decide.
    if (!QTest::qWaitFor([&] { return done.count() > 0 || failed.count() > 0; }, 60000))
        qWarning("controller did not finish starting");
    return controller;
}

// The message is tied to its note by the id alone, which need not belong to any note. It is left
// unsaved, so the caller chooses whether it is stored or stays pending.
NoteChatMessage* addMessage(ManagedObjectContext* ctx, const QUuid& noteId)
{
    auto* m = ctx->insert<NoteChatMessage>();
    m->setId(QUuid::createUuid());
    m->setNoteId(noteId);
    m->setRole(QStringLiteral("user"));
    m->setContent(QStringLiteral("question"));
    return m;
}

int countMessages(ManagedObjectContext* ctx)
{
    return ctx->count(NoteChatMessage::fetchRequest());
}

} // namespace

// Qt Test runs the private slots as test cases. A slot ending in _data fills a table for the slot
// of the same name without that ending, which then runs once per row.
class TestPersistence : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // mkpath also succeeds on a folder that already exists, so asking for a name twice gives the
    // same path.
    QString folder(const QString& name) const
    {
        const QString p = m_dir.filePath(name);
        QDir().mkpath(p);
        return p;
    }

private slots:
    // Runs once before the first case, so that Qt's standard paths lead to test locations and not
    // to the user's own data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void loadsHealthyAndSaves()
    {
        // Capturing starts before the controller does, because the health line is printed during
        // start-up.
        test::ConsoleCapture console;
        auto controller = startController(folder(QStringLiteral("healthy")));
        QCOMPARE(controller->databaseHealth(), DatabaseHealthStatus::healthy());
        QVERIFY(console.contains(QStringLiteral("✅ Database is healthy at startup")));
        QVERIFY(controller->isSyncInProgress());

        auto* ctx = controller->viewContext();
        // Nothing has changed yet, so this save must pass without announcing one.
        controller->saveContext();
        QVERIFY(!console.contains(QStringLiteral("💾 Saving")));
        // The title is set before the note's first save, so the note counts as one insertion and
        // not as an update as well.
        auto* note = ctx->insert<Note>();
        note->setTitle(QStringLiteral("Untitled Note"));
        controller->saveContext();
        QVERIFY(console.contains(QStringLiteral("💾 Saving: 1 inserted, 0 updated, 0 deleted")));
        QVERIFY(console.contains(QStringLiteral("✅ Context saved — CloudKit will sync automatically")));
    }

    // Follows the number of chat messages through three deletions: three are saved, two remain
    // after the first note goes, and two must still be there after deleting a note without an id
    // and a note that was not saved.
    void deletingNotesTakesTheirChatAlong()
    {
        auto controller = startController(folder(QStringLiteral("delete")));
        auto* ctx = controller->viewContext();
        const QUuid savedId = QUuid::createUuid();
        auto* saved = ctx->insert<Note>();
        saved->setId(savedId);
        addMessage(ctx, savedId);
        auto* keeper = ctx->insert<Note>();
        keeper->setId(QUuid::createUuid());
        addMessage(ctx, *keeper->id());
        // This note gets no id and no message refers to it, so its deletion must not be taken as a
        // match for other notes' messages.
        auto* withoutId = ctx->insert<Note>();
        addMessage(ctx, QUuid::createUuid()); // belongs to no note: stays
        controller->saveContext();
        QCOMPARE(countMessages(ctx), 3);

        controller->deleteNoteWithSync(saved);
        QVERIFY(saved->isDeleted()); // the view context has taken in the background deletion already
        QCOMPARE(countMessages(ctx), 2);

        controller->deleteNoteWithSync(withoutId);
        QVERIFY(withoutId->isDeleted());
        QCOMPARE(countMessages(ctx), 2);

        // Never saved: deleted in the view context directly, chat messages included.
        auto* fresh = ctx->insert<Note>();
        // The pending message needs an id to be matched by. Once both are deleted, keeper is the
        // one note left, and its message and the unattached one make two.
        fresh->setId(QUuid::createUuid());
        addMessage(ctx, *fresh->id());
        controller->deleteNoteWithSync(fresh);
        QCOMPARE(ctx->count(Note::fetchRequest()), 1);
        QCOMPARE(countMessages(ctx), 2);

        // The save of the three notes comes first in the history, so index 1 is the deletion of
        // the first note, which must carry an author of its own.
        const auto history = controller->container().historySince(0);
        QCOMPARE(history[1].author, QStringLiteral("app.deletion"));
    }

    // The first two rows reach the same outcome by different ways: one through the error code, the
    // other through the number inside the description while the code is just 1. Of the remaining
    // rows, only the damaged file is to be announced as corruption.
    void loadFailureHandling_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("accountError");
        QTest::addColumn<bool>("announced");
        QTest::newRow("account code") << 134400 << "The operation could not be completed." << true << false;
        QTest::newRow("account text") << 1 << "CloudKit setup failed (134400)" << true << false;
        QTest::newRow("damaged file") << int(StoreError::FileReadCorrupt) << "The store file is damaged." << false
                                      << true;
        QTest::newRow("disk full") << int(StoreError::FileWriteOutOfSpace) << "There is not enough disk space." << false
                                   << false;
        QTest::newRow("no access") << int(StoreError::FileReadNoPermission) << "Could not open the store." << false
                                   << false;
        QTest::newRow("upgrade") << int(StoreError::Migration) << "The store could not be upgraded." << false << false;
    }
    void loadFailureHandling()
    {
        QFETCH(int, code);
        QFETCH(QString, description);
        QFETCH(bool, accountError);
        QFETCH(bool, announced);
        // A store without a file is enough here, since the error is built by hand and passed
        // straight to the handler.
        SharedPersistenceController controller(true, QString());
        QStringList posted;
        QObject context;
        NotificationCenter::defaultCenter().observe(SharedPersistenceController::kDatabaseCorruptionDetected, &context,
            [&](const Notification& n) { posted.append(n.object.toString()); });

        // The checks follow without running the event loop, so the handler must have updated the
        // state and posted its notification before it returns.
        controller.handleStoreLoadFailure(StoreError(StoreError::kDomain, code, description));

        QCOMPARE(controller.hasCloudKitAuthError(), accountError);
        QCOMPARE(controller.cloudKitSetupFailed(), accountError);
        QCOMPARE(controller.syncStatus().kind, CloudKitSyncStatus::Kind::error);
        // Compares two truth values: the no-account message must appear for account errors and
        // must not appear for other failures.
        QCOMPARE(controller.syncStatus().message == SharedPersistenceController::kNoAccountMessage, accountError);
        if (!accountError)
            QCOMPARE(controller.syncStatus().message, QStringLiteral("Database load failed: ") + description);
        // The error list keeps the original description in every row, even where the status shows
        // the no-account message instead.
        QCOMPARE(controller.syncErrors(), QStringList { QStringLiteral("Database load error: ") + description });
        QCOMPARE(posted, announced ? QStringList { description } : QStringList {});
        // A store that did not load says so; only damage is reported as corruption.
        if (announced)
            QCOMPARE(controller.databaseHealth().kind, DatabaseHealthStatus::Kind::corruptionDetected);
        else
            QCOMPARE(controller.databaseHealth(), DatabaseHealthStatus::loadFailed(description));
        QVERIFY(!controller.isSyncInProgress());
    }

    // The two rows are found at different stages: a file that is no database at all cannot be
    // loaded, while one damaged page leaves a file that opens and is caught by the integrity
    // check.
    void damagedFilesAreFound_data()
    {
        QTest::addColumn<bool>("wholeFile");
        QTest::newRow("not a database") << true;
        QTest::newRow("damaged page") << false;
    }
    void damagedFilesAreFound()
    {
        QFETCH(bool, wholeFile);
        // The flag becomes part of the name, giving damaged-1 and damaged-0, so the second row
        // does not start on the first row's file.
        const QString dir = folder(QStringLiteral("damaged-%1").arg(wholeFile));
        const QString file = dir + QStringLiteral("/PendraNotes.sqlite");
        if (wholeFile) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(16384, '\x5a'));
        } else {
            {
                // The inner scope destroys the controller, and with it its hold on the store,
                // before the file is changed from outside.
                auto controller = startController(dir);
                auto* ctx = controller->viewContext();
                // 400 notes of 500 characters make at least 200,000 bytes of text, so a position
                // 40,000 bytes before the end falls among the notes.
                for (int i = 0; i < 400; ++i) {
                    auto* note = ctx->insert<Note>();
                    note->setTranscription(QString(500, QLatin1Char('a' + i % 26)));
                }
                controller->saveContext();
            }
            // Saved rows may still be in the write-ahead log. Moving them into the main file makes
            // it reach full size and leaves no intact copy of a page in the log to be read instead
            // of the damaged one.
            SQLite::Database(file.toStdString(), SQLite::OPEN_READWRITE).exec("PRAGMA wal_checkpoint(TRUNCATE)");
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(f.size() - 40000); // a data page of the note table, well past the schema
            f.write(QByteArray(3000, '\xff'));
        }
        // The observer is registered before the controller starts, since the notification is
        // posted during start-up.
        QStringList posted;
        QObject context;
        NotificationCenter::defaultCenter().observe(SharedPersistenceController::kDatabaseCorruptionDetected, &context,
            [&](const Notification& n) { posted.append(n.object.toString()); });
        auto controller = startController(dir);
        // startController may return on a sync error, ahead of the notification, so this waits for
        // it. Exactly one announcement is expected.
        QTRY_COMPARE_WITH_TIMEOUT(posted.size(), 1, 60000);
        QCOMPARE(controller->databaseHealth().kind, DatabaseHealthStatus::Kind::corruptionDetected);
        // Severity is checked just for the unreadable file; for a damaged page the test leaves it
        // open.
        if (wholeFile)
            QCOMPARE(controller->databaseHealth().severity, Severity::critical);
    }

    void integrityCheckWithoutAFile()
    {
        SharedPersistenceController controller(true, QString());
        QTRY_VERIFY(controller.container().isLoaded());
        test::ConsoleCapture console;
        // Not passed and found damage are separate answers: a check that had no file to look at
        // fails without claiming damage.
        const auto result = controller.checkDatabaseIntegrity();
        QVERIFY(!result.passed);
        QCOMPARE(result.message, QStringLiteral("Could not find database file"));
        QVERIFY(!result.foundDamage);
        QVERIFY(console.contains(QStringLiteral("⚠️ Could not find SQLite store URL")));
        QVERIFY(!controller.backupDatabase());
    }

    // Each row joins two independent inputs, a message and a load error code, with the severity
    // expected from each. The mixed capitals show that matching ignores case. The wording matters:
    // "Cannot Open" counts as critical, but "Could not open database file" as major.
    void severities_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("fromMessage");
        QTest::addColumn<int>("fromCode");
        QTest::newRow("cannot open / 259")
            << "unable to OPEN: Cannot Open file" << 259 << int(Severity::critical) << int(Severity::critical);
        QTest::newRow("corrupted / 134100")
            << "page 3 is Corrupted" << 134100 << int(Severity::critical) << int(Severity::critical);
        QTest::newRow("open failure text / 134080")
            << "Could not open database file" << 134080 << int(Severity::major) << int(Severity::major);
        // The one row where the two results differ: major from the message, minor from the code.
        QTest::newRow("other / 134400") << "row 5 missing from index" << 134400 << int(Severity::major)
                                        << int(Severity::minor);
    }
    void severities()
    {
        QFETCH(QString, message);
        QFETCH(int, code);
        QFETCH(int, fromMessage);
        QFETCH(int, fromCode);
        QCOMPARE(int(SharedPersistenceController::severityForIntegrityMessage(message)), fromMessage);
        QCOMPARE(int(SharedPersistenceController::severityForLoadErrorCode(code)), fromCode);
    }

    void backupsAreCompleteCopies()
    {
        auto controller = startController(folder(QStringLiteral("backup")));
        auto* ctx = controller->viewContext();
        for (int i = 0; i < 50; ++i)
            ctx->insert<Note>()->setTitle(QStringLiteral("note %1").arg(i));
        controller->saveContext(); // the rows sit in the write-ahead log, not yet in the main file

        // With the folder removed, the backup has to create it again itself, and the permissions
        // checked below are those it was given then.
        QDir(SharedPersistenceController::backupsDirectory()).removeRecursively();
        test::ConsoleCapture console;
        const auto backup = controller->backupDatabase();
        QVERIFY(backup);
        QVERIFY(QFileInfo(*backup).fileName().startsWith(QStringLiteral("PendraNotes-")));
        QVERIFY(backup->endsWith(QStringLiteral("Z.sqlite")));
        SQLite::Database copy(backup->toStdString(), SQLite::OPEN_READONLY);
        // All 50 rows must be in the copy, which shows that the backup takes in the write-ahead
        // log; copying the main file alone could lose them.
        QCOMPARE(copy.execAndGet("SELECT COUNT(*) FROM \"Note\"").getInt(), 50);
        QCOMPARE(QString::fromStdString(copy.execAndGet("PRAGMA integrity_check").getString()), QStringLiteral("ok"));

        // Backups in the same second get names of their own; none is overwritten.
        QSet<QString> names { *backup };
        // Three more backups in quick succession. A repeated name would collapse in the set and
        // leave fewer than four.
        for (int i = 0; i < 3; ++i) {
            const auto another = controller->backupDatabase();
            QVERIFY(another);
            names.insert(*another);
        }
        QCOMPARE(names.size(), 4);
        QCOMPARE(SQLite::Database(backup->toStdString(), SQLite::OPEN_READONLY)
                     .execAndGet("SELECT COUNT(*) FROM \"Note\"")
                     .getInt(),
            50);
        // Copies of the notes are the user's alone.
        QCOMPARE(QFileInfo(SharedPersistenceController::backupsDirectory()).permissions() & 0x0077, 0);
        // In Qt's permission flags 0x0070 stands for the group and 0x0007 for others, so a zero
        // result means that neither may read, write or execute.
        for (const QString& name : names)
            QCOMPARE(QFileInfo(name).permissions() & 0x0077, 0);
    }

    void aDataFolderReachedThroughALinkIsUsed()
    {
        // The user moved the data folder to another disk and left a link in its place.
        const QString moved = folder(QStringLiteral("other-disk"));
        // The path is built without folder(), which would create a real directory where the link
        // has to go.
        const QString linked = m_dir.filePath(QStringLiteral("linked-home"));
        QVERIFY(QFile::link(moved, linked));
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", linked.toLocal8Bit());
        // Restores HOME even when a failed check leaves the function early; later cases would
        // otherwise run with the linked home.
        const auto restoreHome = qScopeGuard([&] { qputenv("HOME", home); });

        test::ConsoleCapture console;
        // The Pendra subfolder does not exist yet, so start-up must create it through the link.
        auto controller = startController(linked + QStringLiteral("/Pendra"));
        QVERIFY(controller->container().isLoaded());
        QCOMPARE(controller->databaseHealth(), DatabaseHealthStatus::healthy());
        controller->viewContext()->insert<Note>()->setTitle(QStringLiteral("kept"));
        controller->saveContext();
        // Reads the file by its real path, bypassing the link, to show that the note was written
        // to the link's target.
        QCOMPARE(SQLite::Database(
                     (moved + QStringLiteral("/Pendra/PendraNotes.sqlite")).toStdString(), SQLite::OPEN_READONLY)
                     .execAndGet("SELECT COUNT(*) FROM \"Note\"")
                     .getInt(),
            1);

        // Backups go beside it, under the same link.
        QVERIFY(SharedPersistenceController::backupsDirectory().startsWith(linked));
        const auto backup = controller->backupDatabase();
        QVERIFY2(backup, qPrintable(console.lines().join(QLatin1Char('\n'))));
        QCOMPARE(SQLite::Database(backup->toStdString(), SQLite::OPEN_READONLY)
                     .execAndGet("SELECT COUNT(*) FROM \"Note\"")
                     .getInt(),
            1);
    }

    void aBusyStoreEndsTheBackupInTime()
    {
        // Another program holds a store locked and does not let go.
        const QString file = folder(QStringLiteral("busy")) + QStringLiteral("/PendraNotes.sqlite");
        SQLite::Database holder(file.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        holder.exec("CREATE TABLE t (x)");
        // An open exclusive transaction keeps other connections from reading the file in SQLite's
        // default journal mode, so the backup cannot start copying until it ends.
        holder.exec("BEGIN EXCLUSIVE");
        holder.exec("INSERT INTO t VALUES (1)");
        QDir(SharedPersistenceController::backupsDirectory()).removeRecursively();
        test::ConsoleCapture console;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!SharedPersistenceController::backupStoreFile(file));
        // The backup has to give up by itself; the bound of 30 seconds allows for its retries but
        // not for an endless wait.
        QVERIFY(timer.elapsed() < 30000);
        QVERIFY(console.contains(QStringLiteral("❌ Failed to create backup: the store stayed busy")));
        // Hidden files are listed too, so a temporary copy under a dotted name would also be
        // noticed.
        QVERIFY(QDir(SharedPersistenceController::backupsDirectory()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // Once the lock is released the same call succeeds, although the other connection is still
        // open. The table t also shows that the copy does not depend on the notes' schema.
        holder.exec("COMMIT");
        QVERIFY(SharedPersistenceController::backupStoreFile(file));
    }

    // Opening a store needs a little room beside it: on a full disk the user is told so, not of a disk fault.
    void aFullDiskAtStartIsNamed()
    {
        const QString dir = folder(QStringLiteral("full-at-start"));
        test::SmallDisk disk(dir, 1024 * 1024);
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        {
            // The store is created and closed while there is room, so the next start meets an
            // existing, sound file on a full disk.
            auto controller = startController(dir);
            controller->viewContext()->insert<Note>()->setTitle(QStringLiteral("kept"));
            controller->saveContext();
        }
        disk.fill();
        {
            auto controller = startController(dir);
            QCOMPARE(controller->databaseHealth().kind, DatabaseHealthStatus::Kind::loadFailed);
            // Just the beginning is compared, as the reason may go on with details of the store.
            QVERIFY2(controller->databaseHealth().reason.startsWith(
                         QStringLiteral("There is not enough disk space for the store")),
                qPrintable(controller->databaseHealth().reason));
        }
        // With room again the same store must open as healthy and still hold its note, so the
        // failed start has not altered it.
        disk.free();
        auto controller = startController(dir);
        QCOMPARE(controller->databaseHealth(), DatabaseHealthStatus::healthy());
        QCOMPARE(controller->viewContext()->count(Note::fetchRequest()), 1);
    }

    void backupsOnAFullDisk()
    {
        auto controller = startController(folder(QStringLiteral("full")));
        controller->viewContext()->insert<Note>()->setTitle(QStringLiteral("kept"));
        controller->saveContext();
        QDir(SharedPersistenceController::backupsDirectory()).removeRecursively();
        // Here the small disk takes the place of the backups folder alone. The store lies
        // elsewhere and stays usable, so the failure comes from writing the copy.
        test::SmallDisk disk(SharedPersistenceController::backupsDirectory(), 256 * 1024);
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        disk.fill();
        test::ConsoleCapture console;
        QVERIFY(!controller->backupDatabase());
        QVERIFY(console.contains(QStringLiteral("❌ Failed to create backup: ")));
        // Nothing half-written stays behind.
        QCOMPARE(QDir(disk.folder()).entryList(QDir::Files | QDir::Hidden), QStringList { ".filler" });
        disk.free();
        // The same controller can back up again once there is room; the earlier failure leaves
        // nothing that blocks it.
        const auto backup = controller->backupDatabase();
        QVERIFY(backup);
        QCOMPARE(SQLite::Database(backup->toStdString(), SQLite::OPEN_READONLY)
                     .execAndGet("SELECT COUNT(*) FROM \"Note\"")
                     .getInt(),
            1);
    }
};

// Provides a main with an event loop but no GUI, which the waits and queued signals need. The moc
// output is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPersistence)
#include "tst_persistence.moc"
