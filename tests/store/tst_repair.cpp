/*
 * Runs the CloudKit fix, the database reset and the database repair of
 * SharedPersistenceController, with real store files and a plain folder in the role of the cloud
 * mirror. The three operations report through callbacks and wait on a clock, so helpers start one,
 * step the shared manual clock until the callback arrives and hand back its result. Most cases
 * then check both sides: what happened to the file, its backup and the mirror folder, and what
 * state the controller was left in. A restart is played by destroying one controller and starting
 * another on the same folder.
 */
#include "platform/CloudMirror.h"
#include "platform/UserDefaults.h"
#include "store/CloudMirrorCoordinator.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "store/SharedPersistenceController.h"
#include "StoreTestRig.h"
#include "support/HeldToPermissions.h"
#include "support/TestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pendra;
using test::startController;
using Kind = CloudKitSyncStatus::Kind;
using Health = DatabaseHealthStatus::Kind;

namespace {

// Upper limit in real milliseconds for the waits below, whether they step the test clock or just
// run the event loop. It is separate from the simulated time.
constexpr int kWait = 60000;

struct Fix {
    std::optional<CloudKitFixResult> result;
};

// The fix, the reset and the repair wait for the mirror a few seconds of the test clock at a time: it moves on in
// small steps while the mirror works for real.
constexpr double kStep = 0.05;

// Starts the fix and returns what its callback delivers. After a timeout it warns and returns a
// default result, so the caller's checks run on that instead of blocking.
CloudKitFixResult runFix(test::ManualClock& clock, SharedPersistenceController& c)
{
    std::optional<CloudKitFixResult> result;
    QObject context;
    c.fixCloudKitIssuesWithRepair(&context, [&](const CloudKitFixResult& r) { result = r; });
    // Without these steps the operation's waits would not end, since the test clock moves when it
    // is told to.
    if (!test::advanceUntil(
            clock, [&] { return result.has_value(); }, kStep, kWait))
        qWarning("the fix did not finish");
    return result.value_or(CloudKitFixResult {});
}

// The outer optional tells whether the callback has come, the inner one carries its error. A reset
// that succeeds delivers an empty inner value, which still makes the outer one filled, so the wait
// ends. Callers read an empty result as success.
std::optional<StoreError> runDestroy(test::ManualClock& clock, SharedPersistenceController& c)
{
    std::optional<std::optional<StoreError>> outcome;
    QObject context;
    c.destroyDatabaseForRestart(&context, [&](const std::optional<StoreError>& e) { outcome = e; });
    if (!test::advanceUntil(
            clock, [&] { return outcome.has_value(); }, kStep, kWait))
        qWarning("the reset did not finish");
    return outcome.value_or(std::nullopt);
}

// The repair's callback carries no result, so callers learn the outcome from databaseHealth and
// requiresAppRestart.
void runRepair(test::ManualClock& clock, SharedPersistenceController& c)
{
    bool done = false;
    QObject context;
    c.repairDatabase(&context, [&] { done = true; });
    if (!test::advanceUntil(
            clock, [&] { return done; }, kStep, kWait))
        qWarning("the repair did not finish");
}

// Titles count up from "Note 0" and each note holds 500 copies of one letter, starting again at
// 'a' with note 26. The bulk matters to damageADataPage: 400 notes give 200,000 characters. All
// notes are stored in one save.
void addNotes(SharedPersistenceController& c, int count)
{
    for (int i = 0; i < count; ++i) {
        auto* note = c.viewContext()->insert<Note>();
        note->setId(QUuid::createUuid());
        note->setTitle(QStringLiteral("Note %1").arg(i));
        note->setTranscription(QString(500, QLatin1Char('a' + i % 26)));
    }
    c.saveContext();
}

// Backups cannot be made while the backups folder's name is taken by a file.
struct BlockedBackups {
    BlockedBackups()
    {
        // The order counts: an existing folder would prevent a file of that name, and opening a
        // file does not create the parent folder it needs.
        QDir(SharedPersistenceController::backupsDirectory()).removeRecursively();
        QDir().mkpath(QFileInfo(SharedPersistenceController::backupsDirectory()).absolutePath());
        // Opening for writing creates an empty file, which stays after the handle is closed. A
        // folder cannot be made under that name while it is there.
        QFile f(SharedPersistenceController::backupsDirectory());
        if (!f.open(QIODevice::WriteOnly))
            qWarning("could not block the backups");
    }
    // Frees the name again, so that later cases can make backups.
    ~BlockedBackups() { QFile::remove(SharedPersistenceController::backupsDirectory()); }
};

// Marks the file as one no one may delete, or takes the mark off again; whether the system did.
bool setImmutable(const QString& file, bool on)
{
    // Read access is enough, because the flags are changed through ioctl and not by writing to the
    // file.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    // The current flags are read first so that the other ones survive: setting adds one bit,
    // clearing removes that bit, and the result is written back whole. If opening or reading
    // fails, nothing is written. Linux lets just a privileged process change this flag, and the
    // file system has to support it.
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

// Counts all copies in the shared backups folder, so a case that expects an exact number empties
// the folder first.
int backups()
{
    return QDir(SharedPersistenceController::backupsDirectory())
        .entryList({ QStringLiteral("PendraNotes-*.sqlite") }, QDir::Files)
        .size();
}

// Moves the store's rows into its main file, then overwrites part of a page near its end: the file opens,
// but the integrity check finds the damage.
bool damageADataPage(const QString& file)
{
    // The controller must be gone before this call. The temporary connection closes at the end of
    // the statement, before the file is written to directly. In a file of 240,000 bytes, bytes
    // 200,000 to 202,999 would be overwritten. A file shorter than 40,000 bytes makes the seek
    // fail and the result false, hence the 400 notes callers add first.
    SQLite::Database(file.toStdString(), SQLite::OPEN_READWRITE).exec("PRAGMA wal_checkpoint(TRUNCATE)");
    QFile f(file);
    return f.open(QIODevice::ReadWrite) && f.seek(f.size() - 40000) && f.write(QByteArray(3000, '\xff')) == 3000;
}

} // namespace

// Names such as "store" and "mirror" are looked up again within a case, so folder() has to give
// the same path each time. Controllers made through startController are handed m_clock and follow
// the same simulated time as the helpers.
class TestRepair : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // Times every controller's waits here.
    test::ManualClock m_clock;
    QString folder(const QString& name) const { return test::testFolder(m_dir, name); }

private slots:
    // Runs once, before any controller exists, so that settings and backups written here stay with
    // the test's own data.
    void initTestCase() { test::isolateUserData(m_dir); }
    // Qt Test calls this before every case and every data row, so each one starts with an
    // available mirror folder, even after a row that pointed the variable elsewhere.
    void init() { qputenv("PENDRA_CLOUD_MIRROR_DIR", folder(QStringLiteral("mirror")).toLocal8Bit()); }
    void cleanup() { qunsetenv("PENDRA_CLOUD_MIRROR_DIR"); }

    void fixStopsAtAnAccountError()
    {
        SharedPersistenceController c(true, QString());
        // Sets by hand the flag that the mirror's setup would raise, which is enough to stop the
        // fix at its first step.
        c.setHasCloudKitAuthError(true);
        test::ConsoleCapture console;
        const auto result = runFix(m_clock, c);
        QVERIFY(!result.success);
        QVERIFY(!result.offerDatabaseReset);
        QCOMPARE(result.message,
            QStringLiteral("iCloud authentication error. Please check the cloud mirror folder in Pendra's settings."));
        QCOMPARE(c.syncStatus().message, SharedPersistenceController::kNoAccountMessage);
        // The fix must give up before it looks at the database, so no integrity check may show up
        // in the output.
        QVERIFY(!console.contains(QStringLiteral("integrity check")));
        // The early exit has to release the busy mark as well; otherwise each later repair would
        // be turned away as overlapping.
        QVERIFY(!c.isRepairInProgress());
    }

    void fixOutcomes_data()
    {
        // The three values give different paths: an existing folder, an empty path, which counts
        // as no account, and a path where nothing exists. Only the last one ends with the offer to
        // delete and restore.
        QTest::addColumn<QString>("mirror"); // "ok", "" (no account) or "missing"
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("offerReset");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        QTest::newRow("folder available") << "ok" << true << false << QString() << int(Kind::synced);
        QTest::newRow("no folder") << "" << false << false << "No iCloud account is currently signed in."
                                   << int(Kind::notAuthenticated);
        QTest::newRow("folder missing") << "missing" << false << true
                                        << "Simple fixes completed but sync validation failed. CloudKit connection may "
                                           "be unstable. Would you like to "
                                           "delete and restore from iCloud?"
                                        << int(Kind::noNetwork);
    }
    void fixOutcomes()
    {
        QFETCH(QString, mirror);
        QFETCH(bool, success);
        QFETCH(bool, offerReset);
        QFETCH(QString, message);
        QFETCH(int, status);
        const QString path = mirror == QLatin1String("ok") ? folder(QStringLiteral("mirror"))
            : mirror == QLatin1String("missing")           ? m_dir.filePath(QStringLiteral("no-such-folder"))
                                                           : QString();
        // Replaces the value from init() and has to be set before the controller starts, whose
        // setup looks for the folder.
        qputenv("PENDRA_CLOUD_MIRROR_DIR", path.toLocal8Bit());
        auto c = startController(folder(QStringLiteral("store")), &m_clock);
        if (path.isEmpty()) // the mirror's setup has found no folder
            QTRY_VERIFY_WITH_TIMEOUT(c->hasCloudKitAuthError(), kWait);
        // The wait above lets the setup raise the flag first; cleared earlier, it could be raised
        // again. Left standing, it would end the fix at once, as in fixStopsAtAnAccountError.
        c->setHasCloudKitAuthError(false); // the fix itself looks at the folder
        test::ConsoleCapture console;
        const auto result = runFix(m_clock, *c);
        QCOMPARE(result.success, success);
        QCOMPARE(result.offerDatabaseReset, offerReset);
        // A result without a message is compared as an empty string, which is what the successful
        // row expects.
        QCOMPARE(result.message.value_or(QString()), message);
        QCOMPARE(int(c->syncStatus().kind), status);
        QVERIFY(console.contains(QStringLiteral("✅ Database is healthy, proceeding with CloudKit fix...")));
        if (mirror == QLatin1String("ok")) {
            QVERIFY(c->iCloudRecoveryAvailable());
            QVERIFY(console.contains(QStringLiteral("✅ Test note found in CloudKit!")));
            QVERIFY(console.contains(QStringLiteral("✅ Test note deleted")));
            // The connection test's note stays (the start-up clean-up removes it); the validation's is gone.
            auto request = Note::fetchRequest();
            request.predicate = Predicate::equal(QStringLiteral("noteType"), QStringLiteral("system"));
            QCOMPARE(c->viewContext()->count(request), 0);
            QCOMPARE(c->viewContext()->count(Note::fetchRequest()), 1);
        }
        // A folder that cannot be reached does not stop the fix at this point. It goes on to the
        // validation, and the failure there leads to the offer of a reset.
        if (mirror == QLatin1String("missing"))
            QVERIFY(console.contains(QStringLiteral("⚠️ iCloud temporarily unavailable - trying anyway")));
    }

    void fixRebuildsADamagedDatabase()
    {
        const QString store = folder(QStringLiteral("store"));
        const QString file = store + QStringLiteral("/PendraNotes.sqlite");
        {
            // The scope closes the store before its file is damaged, and 400 notes make the file
            // large enough for that.
            auto c = startController(store, &m_clock);
            addNotes(*c, 400);
        }
        QVERIFY(damageADataPage(file));
        auto c = startController(store, &m_clock);
        QCOMPARE(c->databaseHealth().kind, Health::corruptionDetected);
        // Cleared so that the single backup counted below must come from this repair.
        QDir(SharedPersistenceController::backupsDirectory()).removeRecursively();
        test::ConsoleCapture console;
        const auto result = runFix(m_clock, *c);
        // Rebuilding does not count as a success of the fix, because the notes return after a
        // restart. A reset is not offered either, as the store has already been deleted.
        QVERIFY(!result.success);
        QVERIFY(!result.offerDatabaseReset);
        QCOMPARE(result.message,
            QStringLiteral("The database was rebuilt. Restart Pendra to restore your notes from the cloud mirror."));
        QVERIFY(console.contains(QStringLiteral("⚠️ Database corruption detected during fix, running repair...")));
        // The file stays away until the restart; a new store is not created in its place straight
        // away.
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(backups(), 1);
        QVERIFY(c->requiresAppRestart());
        // Nothing touches the store once it is gone.
        QVERIFY(!console.contains(QStringLiteral("🧪 Creating test note for validation...")));
        QVERIFY(!console.contains(QStringLiteral("iCloud account")));
    }

    void resetDeletesTheStoreAfterABackup()
    {
        const QString store = folder(QStringLiteral("store"));
        auto c = startController(store, &m_clock);
        addNotes(*c, 20);
        QDir(SharedPersistenceController::backupsDirectory()).removeRecursively();
        test::ConsoleCapture console;
        // An empty result means that the reset reported no error.
        QVERIFY(!runDestroy(m_clock, *c));
        // SQLite keeps recent writes in the -wal file and its index in -shm. They belong to the
        // deleted database and must go with it, so that a new file does not find them beside it.
        for (const QString& suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") })
            QVERIFY(!QFileInfo::exists(store + QStringLiteral("/PendraNotes.sqlite") + suffix));
        QCOMPARE(backups(), 1);
        const QString backup = QDir(SharedPersistenceController::backupsDirectory())
                                   .entryInfoList({ QStringLiteral("PendraNotes-*.sqlite") })
                                   .first()
                                   .filePath();
        // The copy must hold all 20 notes, so it was complete before the original was deleted.
        QCOMPARE(SQLite::Database(backup.toStdString(), SQLite::OPEN_READONLY)
                     .execAndGet("SELECT COUNT(*) FROM \"Note\"")
                     .getInt(),
            20);
        // After a successful reset the controller is at rest: it asks for a restart, has removed
        // its observers and has stopped the mirror, so none of them acts on the deleted store.
        QVERIFY(c->requiresAppRestart());
        QVERIFY(c->isDatabaseBeingRecreated());
        QCOMPARE(c->databaseHealth().kind, Health::repairSucceeded);
        QCOMPARE(c->installedCloudKitObservers(), 0);
        QVERIFY(!c->mirrorCoordinator()->isRunning());
        QVERIFY(console.contains(QStringLiteral("💾 CloudKit repair backup created at: ") + backup));
        QVERIFY(console.contains(QStringLiteral("✅ Database deleted. App restart required.")));
    }

    void resetRefusals()
    {
        {
            // A store without a file gives the reset nothing to delete, so it is refused with code
            // -1.
            SharedPersistenceController memory(true, QString());
            QTRY_VERIFY(memory.container().isLoaded());
            const auto error = runDestroy(m_clock, memory);
            QVERIFY(error);
            QCOMPARE(error->domain, QStringLiteral("DatabaseRepair"));
            QCOMPARE(error->code, -1);
            QCOMPARE(error->localizedDescription(), QStringLiteral("Could not find store URL"));
            QVERIFY(!memory.isDatabaseBeingRecreated());
            // A refusal must not leave the health showing a repair that is not running.
            QVERIFY(memory.databaseHealth().kind != Health::repairInProgress);
        }
        const QString store = folder(QStringLiteral("store"));
        auto c = startController(store, &m_clock);
        addNotes(*c, 3);
        // Put in place after the notes are saved and kept until the end of the case, so the reset
        // fails at its backup, with code -2, before anything is deleted.
        BlockedBackups blocked;
        const auto error = runDestroy(m_clock, *c);
        QVERIFY(error);
        QCOMPARE(error->code, -2);
        QVERIFY(QFileInfo::exists(store + QStringLiteral("/PendraNotes.sqlite")));
        QVERIFY(c->container().isLoaded());
        QCOMPARE(c->viewContext()->count(Note::fetchRequest()), 3);
        QVERIFY(!c->isDatabaseBeingRecreated());
        // Four observers are the normal number for a running controller; a completed reset leaves
        // none. The refused one must therefore leave them in place or install them again.
        QCOMPARE(c->installedCloudKitObservers(), 4);
    }

    // Files of the store that cannot be deleted end the reset with the system's reason, never at "repairing" for
    // ever. A folder that will not let them go is found before the store is taken down, so its notes stay open.
    void resetThatCannotDeleteTheStoreSaysWhy_data()
    {
        // The blockers act at different levels. Deleting a file needs write access to its folder,
        // which the first row takes away; the second marks the file itself, which the folder's
        // permissions do not reveal.
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder the user may not write") << "folder"
                                                         << "Permission denied";
        QTest::newRow("a file no one may delete") << "file"
                                                  << "Operation not permitted";
    }
    void resetThatCannotDeleteTheStoreSaysWhy()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, reason);
        const QString store = folder(QStringLiteral("store"));
        const QString file = store + QStringLiteral("/PendraNotes.sqlite");
        auto c = startController(store, &m_clock);
        addNotes(*c, 3);
        // Kept for the folder row, which expects exactly the health from before the attempt.
        const auto health = c->databaseHealth();
        // Set up before the obstacle is, so that a failed check still undoes it; otherwise the
        // temporary folder could not be removed. Both obstacles are lifted whichever row ran.
        const auto release = qScopeGuard([&] {
            ::chmod(QFile::encodeName(store).constData(), 0700);
            setImmutable(file, false);
        });
        if (blocker == "folder")
            QCOMPARE(::chmod(QFile::encodeName(store).constData(), 0500), 0);
        else
            QVERIFY(setImmutable(file, true));
        std::optional<StoreError> error;
        {
            // The scope covers the reset alone. A privileged process would pass over the folder's
            // mode, while setting and clearing the immutable mark needs privilege, so those steps
            // stay outside.
            test::HeldToPermissions user;
            QVERIFY(user.isHeld());
            error = runDestroy(m_clock, *c);
        }
        QVERIFY(error);
        QCOMPARE(error->localizedDescription(), QStringLiteral("Could not delete %1: %2").arg(file, reason));
        QVERIFY(QFileInfo::exists(file));
        // The rows end differently because of when the obstacle is met. With the folder, the reset
        // is refused while the store is still open, so everything runs on as before. With the
        // file, it shows during deletion, and the health has to name the failed repair.
        if (blocker == "folder") {
            QCOMPARE(c->databaseHealth(), health);
            QVERIFY(c->container().isLoaded());
            QCOMPARE(c->viewContext()->count(Note::fetchRequest()), 3);
            QVERIFY(!c->isDatabaseBeingRecreated());
            QCOMPARE(c->installedCloudKitObservers(), 4);
            QVERIFY(c->mirrorCoordinator()->isRunning());
        } else {
            QCOMPARE(c->databaseHealth(), DatabaseHealthStatus::repairFailed(error->localizedDescription()));
        }
    }

    // The mirror folder is gone (a share not mounted) while notes wait to reach it: the reset keeps the store and
    // says why, since after the restart nothing would bring those notes back.
    void resetKeepsTheStoreWhileTheMirrorCannotTakeIt()
    {
        const QString store = folder(QStringLiteral("store"));
        const QString mirror = folder(QStringLiteral("mirror"));
        auto c = startController(store, &m_clock);
        const auto health = c->databaseHealth();
        // Moved away before the notes are added, so that none of the three can have reached the
        // mirror when the reset begins.
        QVERIFY(QDir().rename(mirror, mirror + QStringLiteral(".unmounted")));
        addNotes(*c, 3);
        const auto error = runDestroy(m_clock, *c);
        QVERIFY(error);
        QCOMPARE(error->code, -4);
        // The error has to pass on the system's own reason, so the user can tell that the folder
        // is gone.
        QVERIFY2(error->localizedDescription().contains(QStringLiteral("No such file or directory")),
            qPrintable(error->localizedDescription()));
        QVERIFY(QFileInfo::exists(store + QStringLiteral("/PendraNotes.sqlite")));
        QVERIFY(c->container().isLoaded());
        QCOMPARE(c->viewContext()->count(Note::fetchRequest()), 3);
        QVERIFY(!c->isDatabaseBeingRecreated());
        QVERIFY(!c->requiresAppRestart());
        QCOMPARE(c->databaseHealth().kind, health.kind);
        QCOMPARE(c->installedCloudKitObservers(), 4);
        // The mirror must go on running after the refusal, as the three notes are still waiting to
        // be exported.
        QVERIFY(c->mirrorCoordinator()->isRunning());
    }

    // A folder the mirror has just gone to holds none of the notes yet: the reset gives it every one before the
    // store goes, as the restart brings back only what the folder holds. It went there while its first export
    // could not be written, or just before the reset, with nothing sent there yet.
    void resetFillsAFolderThatLacksTheNotes_data()
    {
        QTest::addColumn<bool>("refusedAtFirst");
        QTest::newRow("first export refused") << true;
        QTest::newRow("chosen just before") << false;
    }
    void resetFillsAFolderThatLacksTheNotes()
    {
        QFETCH(bool, refusedAtFirst);
        const QString store = folder(QStringLiteral("store"));
        const QString chosen = folder(QStringLiteral("chosen"));
        // Counts the note files in a mirror folder, one JSON file per note. A folder without
        // CD_Note gives zero.
        const auto notesIn = [](const QString& mirror) {
            return QDir(mirror + QStringLiteral("/CD_Note"))
                .entryList({ QStringLiteral("*.json") }, QDir::Files)
                .size();
        };
        // The chosen folder is kept in the settings, which outlast this case, so it is removed on
        // every way out.
        const auto forget = qScopeGuard([] { UserDefaults::standard().remove(CloudMirror::kSettingKey); });
        auto c = startController(store, &m_clock);
        addNotes(*c, 3);
        // Waits until the first folder has all three notes. Nothing is then waiting to be exported
        // there, and it is the change of folder alone that makes the notes lacking.
        QTRY_COMPARE_WITH_TIMEOUT(notesIn(folder(QStringLiteral("mirror"))), 3, kWait);

        // With the variable gone the mirror takes its folder from the setting, which is confirmed
        // below before the reset runs.
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
        if (refusedAtFirst) {
            // A file stands where the folder will be (a share's mount point not made yet).
            QVERIFY(QDir(chosen).removeRecursively());
            // Opening for writing leaves an empty file behind. No folder can be created under that
            // name, so the export is refused.
            QVERIFY(QFile(chosen).open(QIODevice::WriteOnly));
            UserDefaults::standard().setValue(CloudMirror::kSettingKey, chosen);
            // The status shows that the refusal has taken place. Only then is the file replaced by
            // a real folder, which leaves the filling to later attempts or the reset.
            QTRY_COMPARE_WITH_TIMEOUT(c->syncStatus().kind, Kind::noNetwork, kWait);
            QVERIFY(QFile::remove(chosen) && QDir().mkpath(chosen));
        } else {
            // With the mirror stopped before the setting changes, it cannot send the notes by
            // itself, so the reset has to do it.
            c->mirrorCoordinator()->stop();
            UserDefaults::standard().setValue(CloudMirror::kSettingKey, chosen);
        }
        QCOMPARE(c->cloudMirror().folder(), chosen);
        // Success alone is not enough; the count that follows shows that the notes were handed
        // over before the store went.
        QVERIFY(!runDestroy(m_clock, *c));
        QCOMPARE(notesIn(chosen), 3);
    }

    void repairEndsByAskingForARestart()
    {
        const QString store = folder(QStringLiteral("store"));
        auto c = startController(store, &m_clock);
        addNotes(*c, 5);
        // Waits for the first exchange to finish, so that the sync date taken next belongs to a
        // settled state.
        QVERIFY(test::advanceUntil(
            m_clock, [&] { return c->syncStatus().kind == Kind::synced; }, kStep, kWait));
        const auto lastSync = c->lastSyncDate();
        test::ConsoleCapture console;
        runRepair(m_clock, *c);
        QCOMPARE(c->databaseHealth().kind, Health::repairSucceeded);
        QVERIFY(c->requiresAppRestart());
        QVERIFY(console.contains(QStringLiteral("Restart Pendra to restore your notes from the cloud mirror.")));
        QVERIFY(!console.contains(QStringLiteral("restoration complete")));
        QVERIFY(!console.contains(QStringLiteral("Trigger")));
        // Nothing is left to exchange until the restart: the status settles.
        QCOMPARE(c->syncStatus().kind, Kind::synced);
        QVERIFY(!c->isSyncInProgress());
        // The repair may move the date forward or leave it, but must not clear it or set it back.
        // If there was no date before, having one now is enough.
        QVERIFY(c->lastSyncDate() && (!lastSync || *c->lastSyncDate() >= *lastSync));
    }

    void repairMendsAStoreThatCannotLoad()
    {
        // A file SQLite cannot even open as a database: the store never loads, yet Repair Now must still
        // keep a copy of it and clear the way for a fresh store.
        const QString store = folder(QStringLiteral("unloadable"));
        const QString file = store + QStringLiteral("/PendraNotes.sqlite");
        QDir().mkpath(store);
        const QByteArray garbage(16384, '\x5a');
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(garbage);
        }
        // Built directly, because a store that does not load may not finish starting the way
        // startController expects. The wait that follows looks for the outcome that matters here.
        SharedPersistenceController c(false, QString(), nullptr, store, &m_clock);
        QTRY_COMPARE_WITH_TIMEOUT(c.databaseHealth().kind, Health::corruptionDetected, kWait);
        QDir(SharedPersistenceController::backupsDirectory()).removeRecursively();
        runRepair(m_clock, c);
        QCOMPARE(c.databaseHealth().kind, Health::repairSucceeded);
        QVERIFY(c.requiresAppRestart());
        QVERIFY(!QFileInfo::exists(file));
        const auto copies = QDir(SharedPersistenceController::backupsDirectory())
                                .entryInfoList({ QStringLiteral("PendraNotes-*.sqlite") }, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QFile copy(copies.first().filePath());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // SQLite cannot read this file, so the backup has to be a plain copy, equal to the
        // original in all 16,384 bytes.
        QCOMPARE(copy.readAll(), garbage);
    }

    void repairedNotesComeBackAfterTheRestart()
    {
        const QString store = folder(QStringLiteral("restored"));
        const QString file = store + QStringLiteral("/PendraNotes.sqlite");
        const QDir notes(folder(QStringLiteral("mirror")) + QStringLiteral("/CD_Note"));
        {
            auto c = startController(store, &m_clock);
            addNotes(*c, 400);
            // The damaged store is deleted later and notes return from the mirror alone, so all
            // 400 must have arrived there before the file is touched.
            QVERIFY(test::advanceUntil(
                m_clock, [&] { return notes.entryList({ QStringLiteral("*.json") }, QDir::Files).size() == 400; },
                kStep, kWait));
        }
        QVERIFY(damageADataPage(file));
        {
            auto c = startController(store, &m_clock);
            QCOMPARE(c->databaseHealth().kind, Health::corruptionDetected);
            // Later: the user goes on writing before choosing to repair.
            auto* later = c->viewContext()->insert<Note>();
            // This note is written to the already damaged store and is not in the mirror yet. The
            // repair has to export it before deleting the file, or it would be lost.
            later->setId(QUuid::createUuid());
            later->setTitle(QStringLiteral("Written after Later"));
            c->saveContext();
            runRepair(m_clock, *c);
            QVERIFY(c->requiresAppRestart());
        }
        // A new controller on the same folder stands for the restart: it finds no file, creates a
        // fresh store and fills it from the mirror.
        auto c = startController(store, &m_clock);
        QCOMPARE(c->databaseHealth().kind, Health::healthy);
        QVERIFY(test::advanceUntil(
            m_clock, [&] { return c->viewContext()->count(Note::fetchRequest()) >= 400; }, kStep, kWait));
        auto request = Note::fetchRequest();
        request.predicate = Predicate::equal(QStringLiteral("title"), QStringLiteral("Written after Later"));
        QCOMPARE(c->viewContext()->count(request), 1);
    }

    // A file that did not open for a reason other than damage (here, a newer version's) opens with every note once
    // the cause is put right: neither the reset nor the repair deletes it.
    void undamagedFileThatDidNotOpenIsKept_data()
    {
        QTest::addColumn<bool>("repair");
        QTest::newRow("reset") << false;
        QTest::newRow("repair") << true;
    }
    void undamagedFileThatDidNotOpenIsKept()
    {
        QFETCH(bool, repair);
        const QString store = folder(QStringLiteral("newer-%1").arg(repair));
        const QString file = store + QStringLiteral("/PendraNotes.sqlite");
        // The controller is a temporary, so it is destroyed at the end of this statement and the
        // store is closed before its version is changed.
        addNotes(*startController(store, &m_clock), 3);
        // Raises the version stored in the file above what this program accepts. The notes
        // themselves are untouched, so the load fails without damage.
        SQLite::Database(file.toStdString(), SQLite::OPEN_READWRITE).exec("PRAGMA user_version = 99");
        SharedPersistenceController c(false, QString(), nullptr, store, &m_clock);
        QTRY_COMPARE_WITH_TIMEOUT(c.databaseHealth().kind, Health::loadFailed, kWait);
        // Both ways must refuse. The reset says so through its error; the repair reports nothing,
        // so its refusal shows in the unchanged state below.
        if (repair)
            runRepair(m_clock, c);
        else
            QVERIFY(runDestroy(m_clock, c));
        QCOMPARE(c.databaseHealth().kind, Health::loadFailed);
        QVERIFY(!c.requiresAppRestart());
        QVERIFY(!c.isDatabaseBeingRecreated());
        // Read over a separate connection, as the controller itself cannot open the file.
        QCOMPARE(SQLite::Database(file.toStdString(), SQLite::OPEN_READONLY)
                     .execAndGet("SELECT COUNT(*) FROM \"Note\"")
                     .getInt(),
            3);
    }

    // On Linux an open file survives being renamed, so the running controller keeps its store
    // while the check, which opens the file by its path, finds nothing there.
    void fixNeverRepairsWhenTheCheckCannotRun()
    {
        const QString store = folder(QStringLiteral("store"));
        auto c = startController(store, &m_clock);
        addNotes(*c, 2);
        QDir(SharedPersistenceController::backupsDirectory()).removeRecursively();
        // The check cannot open the file (it is gone from its place); that says nothing about damage.
        QVERIFY(QFile::rename(store + QStringLiteral("/PendraNotes.sqlite"), store + QStringLiteral("/moved.sqlite")));
        test::ConsoleCapture console;
        const auto result = runFix(m_clock, *c);
        QVERIFY(
            console.contains(QStringLiteral("⚠️ The integrity check could not run: Could not open database file")));
        QVERIFY(!console.contains(QStringLiteral("running repair")));
        // A repair begins by making a backup, so none being there confirms that it was not
        // started.
        QCOMPARE(backups(), 0);
        QVERIFY(!c->requiresAppRestart());
        QVERIFY(QFileInfo::exists(store + QStringLiteral("/moved.sqlite")));
        QVERIFY(result.message
            != QStringLiteral("The database was rebuilt. Restart Pendra to restore your notes from the cloud mirror."));
    }

    void repairWithoutABackupFails()
    {
        auto c = startController(folder(QStringLiteral("store")), &m_clock);
        addNotes(*c, 2);
        BlockedBackups blocked;
        runRepair(m_clock, *c);
        const QString reason = QStringLiteral("The database could not be backed up, so it was not deleted.");
        // The same reason has to reach the health, the sync status and the error list, the last
        // two with a prefix that says what failed.
        QCOMPARE(c->databaseHealth(), DatabaseHealthStatus::repairFailed(reason));
        QCOMPARE(c->syncStatus(), CloudKitSyncStatus::error(QStringLiteral("Database repair failed: ") + reason));
        QCOMPARE(c->syncErrors().last(), QStringLiteral("Database repair failed: ") + reason);
        QVERIFY(!c->isDatabaseBeingRecreated());
        // The notes can still be read, so the failed backup stopped the repair before the store
        // was taken down.
        QCOMPARE(c->viewContext()->count(Note::fetchRequest()), 2);
    }

    void repairsNeverOverlap()
    {
        auto c = startController(folder(QStringLiteral("store")), &m_clock);
        addNotes(*c, 2);
        test::ConsoleCapture console;
        bool first = false;
        QObject context;
        // The clock is not moved until all the other attempts have been made, which keeps the
        // first repair in progress meanwhile.
        c->repairDatabase(&context, [&] { first = true; });
        QVERIFY(c->isRepairInProgress());
        bool second = false;
        c->repairDatabase(&context, [&] { second = true; });
        QVERIFY(second); // turned away at once
        std::optional<StoreError> destroyError;
        c->destroyDatabaseForRestart(&context, [&](const std::optional<StoreError>& e) { destroyError = e; });
        // The refusal is delivered before the call returns, so the error can be read here without
        // waiting. The same holds for the fix below.
        QCOMPARE(destroyError->code, -3);
        std::optional<CloudKitFixResult> fix;
        c->fixCloudKitIssuesWithRepair(&context, [&](const CloudKitFixResult& r) { fix = r; });
        QCOMPARE(fix->message, QStringLiteral("A database repair is already in progress."));
        QVERIFY(test::advanceUntil(
            m_clock, [&] { return first; }, kStep, kWait));
        // Counts the start lines: one repair and one deletion, so the attempts turned away did
        // none of the work.
        QCOMPARE(console.lines().filter(QStringLiteral("🔧 Starting database repair process...")).size(), 1);
        QCOMPARE(console.lines().filter(QStringLiteral("🔨 Destroying database")).size(), 1);
        QVERIFY(!c->isRepairInProgress());
    }

    void validationThatCannotSaveLeavesNothing()
    {
        const QString store = folder(QStringLiteral("store"));
        auto c = startController(store, &m_clock);
        {
            // A second connection to a store the controller has open. It waits up to 10 seconds
            // for a lock to clear, and the scope closes it before the validation begins.
            SQLite::Database db((store + QStringLiteral("/PendraNotes.sqlite")).toStdString(), SQLite::OPEN_READWRITE);
            db.setBusyTimeout(10000);
            // The trigger makes each insertion of a note fail inside SQLite, so saving fails
            // although the store is open and can still be read.
            db.exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON \"Note\" BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }
        test::ConsoleCapture console;
        std::optional<bool> found;
        QObject context;
        c->validateCloudKitSyncWithTestNote(&context, [&](bool f) { found = f; });
        // The test clock is not stepped here: a failed save has to be reported at once, without
        // the waits for the mirror.
        QTRY_VERIFY(found.has_value());
        QVERIFY(!*found);
        QVERIFY(console.contains(QStringLiteral("❌ Failed to create test note: ")));
        // The unsaved test note must have been dropped from the context, or the next save would
        // try to store it along with the user's changes.
        QVERIFY(!c->viewContext()->hasChanges());
    }
};

// The event loop this main provides is needed for callbacks and signals to arrive during the
// waits; no GUI is required.
QTEST_GUILESS_MAIN(TestRepair)
#include "tst_repair.moc"
