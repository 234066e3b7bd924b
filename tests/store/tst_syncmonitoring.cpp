/*
 * Drives a SharedPersistenceController through its CloudMirror and checks what the user and the
 * log get to see: sync status, the error list, last sync date and console lines. Some tests post
 * mirror events by hand and read the status straight afterwards; others let the mirror work on a
 * real folder named by PENDRA_CLOUD_MIRROR_DIR, which init() sets and cleanup() clears around each
 * test. Delays of the store run on a ManualClock where one is passed, so a test moves time itself,
 * while work on other threads is awaited with the QTRY macros. Log checks depend on the
 * ConsoleCapture existing before the step that writes the line.
 */
#include "platform/CloudMirror.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "store/CloudMirrorCoordinator.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "store/SharedPersistenceController.h"
#include "StoreTestRig.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

using namespace pendra;
using Kind = CloudKitSyncStatus::Kind;
using Type = CloudMirrorEvent::Type;

namespace {

// Milliseconds of real time, as the QTRY macros count them: 30000 gives work on other threads up
// to 30 seconds. It is independent of ManualClock, which moves only when a test moves it.
constexpr int kWait = 30000;

// Hands the controller's own mirror an event as if an exchange had just started or ended. Callers
// compare the status on the next line without waiting, so they rely on the event being handled
// before this returns.
void post(SharedPersistenceController& c, Type type, bool ended, bool succeeded,
    const std::optional<CloudMirrorError>& error = {})
{
    CloudMirrorEvent e;
    e.type = type;
    // The end date is what tells a finished exchange from a running one. Without it, succeeded =
    // false does not mean failure: endedEventsWithoutErrors() posts such a setup event and expects
    // syncing, not an error.
    if (ended)
        e.endDate = QDateTime::currentDateTimeUtc();
    e.succeeded = succeeded;
    e.error = error;
    c.cloudMirror().postEvent(e);
}

// Uses the mirror's own domain, so the controller classifies the error by its code. Rows that need
// a foreign domain build a CloudMirrorError directly instead.
CloudMirrorError mirrorError(
    int code, const QString& message = QStringLiteral("something failed"), QList<CloudMirrorItemError> items = {})
{
    return { CloudMirrorError::kDomain, code, message, items };
}

// The code is worked into the name and the text, so each item can be recognised in the error list:
// item(25) is named "R25" and is expected back as "Partial failure (25): item 25".
CloudMirrorItemError item(int code, const QString& domain = CloudMirrorError::kDomain)
{
    return { QStringLiteral("R%1").arg(code), domain, code, QStringLiteral("item %1").arg(code) };
}

// Fills a mirror folder with note records before a controller looks at it. The variable stays set
// afterwards and is only removed by cleanup().
void writeNotes(const QString& folder, int count, bool withTitles = true)
{
    // Has to come before the writer is built: the folder is handed over through the environment
    // and not as an argument, so otherwise the records would not be directed to this folder.
    qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
    CloudMirror writer { QString() };
    QList<CloudMirrorRecord> records;
    for (int i = 0; i < count; ++i) {
        CloudMirrorRecord r;
        r.recordType = QStringLiteral("CD_Note");
        // Two digits padded with zero, so 3 gives "N03" and 11 gives "N11". noteQueryReports()
        // builds the same name to find out which record was listed first.
        r.recordName = QStringLiteral("N%1").arg(i, 2, 10, QLatin1Char('0'));
        r.modificationDate = QDateTime::currentDateTimeUtc();
        // Without titles the field is left out altogether instead of being stored empty, which is
        // the case where the query report must print no title line.
        if (withTitles)
            r.fields.insert(QStringLiteral("CD_title"), QStringLiteral("Note %1").arg(i));
        // Timestamps lie one second apart and rise with the index, so the record with the highest
        // number is the newest. The modification dates above are all taken from the current time
        // and would give no dependable order.
        r.fields.insert(
            QStringLiteral("CD_timestamp"), QDateTime::fromMSecsSinceEpoch(1700000000000 + i * 1000, Qt::UTC));
        records.append(r);
    }
    // A failed write is only logged here; the test then fails on its record counts, with this
    // warning as the hint to the cause.
    if (writer.write(records).error)
        qWarning("could not write the records");
}

} // namespace

class TestSyncMonitoring : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // init() and the test bodies each ask for "mirror" and must get the same path within one test,
    // because the bodies prepare files in the folder that the variable already points to.
    QString folder(const QString& name) const { return test::testFolder(m_dir, name); }

private slots:
    void initTestCase() { test::isolateUserData(m_dir); }
    // Runs before every test function and again before every data row, so a row cannot inherit the
    // folder that an earlier one put into the variable.
    void init() { qputenv("PENDRA_CLOUD_MIRROR_DIR", folder(QStringLiteral("mirror")).toLocal8Bit()); }
    void cleanup()
    {
        // A store's start-up check still running on the pool would log into the next test, or after the run
        // has closed its log.
        QThreadPool::globalInstance()->waitForDone();
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
        // noFolderIsNoAccountUntilOneIsSet() stores a folder in the user defaults. Left there, the
        // setting would outlive that test and be found by later ones.
        UserDefaults::standard().remove(CloudMirror::kSettingKey);
    }

    // Follows one controller through a whole life of the folder: first import, export of a save,
    // loss of the folder and recovery. Each stage starts from the state the previous one left, so
    // the steps cannot be reordered.
    void statusFollowsTheMirrorsWork()
    {
        const QString mirror = folder(QStringLiteral("mirror"));
        test::ConsoleCapture console;
        test::ManualClock clock;
        auto c = test::startController(folder(QStringLiteral("store")), &clock);
        QCOMPARE(c->installedCloudKitObservers(), 4);
        // Setup, an import of an empty folder, its check half a second later and the look into the folder that
        // follows.
        QVERIFY(test::advanceUntil(clock, [&] { return c->syncStatus().kind == Kind::synced; }));
        // The status already turns to synced with the import's check, before the folder query has
        // answered. The query's line therefore needs its own wait, in real time and not on the
        // manual clock.
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("⚠️ No notes found in CloudKit")), kWait);
        for (const char* line : { "☁️ CloudKit Event: setup", "☁️ CloudKit setup in progress",
                 "☁️ CloudKit Event: import", "☁️ Import completed at ", "📊 After import - Note count: 0",
                 "ℹ️ Empty successful import — querying CloudKit for diagnostic" })
            QVERIFY2(console.contains(QString::fromUtf8(line)), line);
        // A successful import counts as a sync even when it brought nothing. A bare query of an
        // empty folder does not, as noteQueryReports() shows.
        QVERIFY(c->lastSyncDate());

        // A save is exported.
        QSignalSpy statuses(c.get(), &SharedPersistenceController::syncStatusChanged);
        // The spy above is in place before the save, because the change to syncing may be over by
        // the time the export's log line is seen.
        c->viewContext()->insert<Note>()->setTitle(QStringLiteral("first"));
        c->saveContext();
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("☁️ Export completed at ")), kWait);
        // The file the export put in the folder starts an import, which shows as syncing until its check, half a
        // second later on the store's clock.
        QVERIFY(test::advanceUntil(clock, [&] { return c->syncStatus().kind == Kind::synced; }));
        QVERIFY(statuses.count() >= 2); // syncing, then synced

        // The folder goes away (an unmounted share): the next export cannot reach it.
        QVERIFY(QDir().rename(mirror, mirror + QStringLiteral(".away")));
        // The save itself goes to the local store and does not depend on the folder. Only the
        // export behind it fails, so the note stays pending until the folder returns.
        c->viewContext()->insert<Note>()->setTitle(QStringLiteral("second"));
        c->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(c->syncStatus().kind, Kind::noNetwork, kWait);
        QVERIFY(c->syncErrors().contains(QStringLiteral("Network unavailable")));

        // It comes back: the retry, half a minute later, sends what was waiting.
        QVERIFY(QDir().rename(mirror + QStringLiteral(".away"), mirror));
        QVERIFY(test::advanceUntil(
            clock,
            [&] {
                // Both conditions matter. The status alone would not show that the pending note
                // was sent; two JSON files, one for "first" and one for "second", do.
                return c->syncStatus().kind == Kind::synced
                    && QDir(mirror + QStringLiteral("/CD_Note")).entryList({ QStringLiteral("*.json") }).size() == 2;
            },
            1));
    }

    // With neither the variable nor a folder in the settings, the mirror has nowhere to work, and
    // the controller reports that as a missing account: an auth error, a failed setup and no sync
    // in progress.
    void noFolderIsNoAccountUntilOneIsSet()
    {
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
        UserDefaults::standard().setValue(CloudMirror::kSettingKey, QString());
        test::ConsoleCapture console;
        test::ManualClock clock;
        auto c = test::startController(folder(QStringLiteral("store")), &clock);
        QTRY_VERIFY_WITH_TIMEOUT(c->hasCloudKitAuthError(), kWait);
        QVERIFY(c->cloudKitSetupFailed());
        QVERIFY(!c->isSyncInProgress());
        QVERIFY(console.contains(QStringLiteral("⚠️ CloudKit setup failed: No iCloud account at launch")));
        QCOMPARE(c->syncStatus().kind, Kind::error);
        // value(0) returns an empty string on an empty list, so a missing message makes the check
        // fail instead of stopping the program on an index out of range.
        QVERIFY(c->syncErrors().value(0).startsWith(QStringLiteral("Sync error PendraStore 134400: ")));

        // Choosing a folder sets the mirror up, and the account problem is over.
        UserDefaults::standard().setValue(CloudMirror::kSettingKey, folder(QStringLiteral("chosen")));
        // The controller is not rebuilt: changing the setting is enough to make the running mirror
        // set itself up again, which also clears the auth error and the failed setup.
        QTRY_VERIFY_WITH_TIMEOUT(!c->hasCloudKitAuthError(), kWait);
        QVERIFY(!c->cloudKitSetupFailed());
        QVERIFY(test::advanceUntil(clock, [&] { return c->syncStatus().kind == Kind::synced; }));
    }

    // Each row gives one failed event and everything it must leave behind. Event types and status
    // kinds travel as int and are cast back in the test. An empty message means that the row does
    // not check the text.
    void classification_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<CloudMirrorError>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("appended");
        QTest::addColumn<bool>("authError");

        const auto desc = QStringLiteral("something failed");
        QTest::newRow("export, network") << int(Type::exportRecords) << mirrorError(3) << int(Kind::noNetwork)
                                         << QString() << QStringList { "Network unavailable" } << false;
        QTest::newRow("import, I/O failure") << int(Type::import) << mirrorError(4) << int(Kind::noNetwork) << QString()
                                             << QStringList { "Network unavailable" } << false;
        QTest::newRow("export, no folder") << int(Type::exportRecords) << mirrorError(9) << int(Kind::notAuthenticated)
                                           << QString() << QStringList { "Not authenticated to iCloud" } << false;
        QTest::newRow("export, disk full") << int(Type::exportRecords) << mirrorError(25) << int(Kind::error)
                                           << "iCloud storage full" << QStringList { "iCloud storage full" } << false;
        QTest::newRow("export, other code") << int(Type::exportRecords) << mirrorError(10) << int(Kind::error) << desc
                                            << QStringList { "CKError 10: " + desc } << false;
        QTest::newRow("change token") << int(Type::import) << mirrorError(21) << int(Kind::error) << desc
                                      << QStringList { "Change token expired — auto-recovering" } << false;
        // Item 25 comes first in the list, yet the status follows item 9, so the choice goes by
        // importance and not by position. The error list keeps the order of the items: 25, then 9.
        QTest::newRow("partial 9 and 25")
            << int(Type::exportRecords) << mirrorError(2, desc, { item(25), item(9) }) << int(Kind::notAuthenticated)
            << QString() << QStringList { "Partial failure (25): item 25", "Partial failure (9): item 9" } << false;
        QTest::newRow("partial 28 and 2")
            << int(Type::exportRecords) << mirrorError(2, desc, { item(28), item(2) }) << int(Kind::error)
            << "iCloud permissions changed — try Fix iCloud Issues"
            << QStringList { "Partial failure (28): item 28", "Partial failure (2): item 2" } << false;
        // Items from a foreign domain add nothing to the error list, and the status falls back to
        // the text of the enclosing error. This differs from the next row, where a partial failure
        // has no items at all and one line says so.
        QTest::newRow("partial, only other domains")
            << int(Type::import) << mirrorError(2, desc, { item(5, QStringLiteral("Elsewhere")) }) << int(Kind::error)
            << desc << QStringList {} << false;
        QTest::newRow("partial without items") << int(Type::import) << mirrorError(2) << int(Kind::error) << desc
                                               << QStringList { "Partial failure with no item details" } << false;
        // Domain and code (7) say nothing about an account; the number inside the text alone must
        // raise the auth error. The status then shows the controller's fixed message in place of
        // the error's own text.
        QTest::newRow("134400 in the text")
            << int(Type::exportRecords) << CloudMirrorError { "Elsewhere", 7, "account gone (134400)", {} }
            << int(Kind::error) << SharedPersistenceController::kNoAccountMessage
            << QStringList { "CloudKit authentication error 134400" } << true;
        QTest::newRow("another component's error")
            << int(Type::import) << CloudMirrorError { "PendraStore", 134030, "disk I/O", {} } << int(Kind::error)
            << "disk I/O" << QStringList { "Sync error PendraStore 134030: disk I/O" } << false;
        // Here 134400 is the code and not part of the text. The auth error is raised all the same,
        // but the status keeps the given text "no folder". The row above has the same domain with
        // 134030 and raises no auth error.
        QTest::newRow("setup without an account")
            << int(Type::setup) << CloudMirrorError { "PendraStore", 134400, "no folder", {} } << int(Kind::error)
            << "no folder" << QStringList { "Sync error PendraStore 134400: no folder" } << true;
    }
    void classification()
    {
        QFETCH(int, type);
        QFETCH(CloudMirrorError, error);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QStringList, appended);
        QFETCH(bool, authError);
        test::ManualClock clock;
        SharedPersistenceController c(true, QString(), nullptr, {}, &clock);
        // The start-up check reports after the constructor has returned, so a spy attached here
        // still catches it. Waiting for it keeps its findings out of the results below, and
        // clearing the list afterwards removes what it may have added.
        QSignalSpy ready(&c, &SharedPersistenceController::healthCheckFinished);
        QTRY_COMPARE(ready.count(), 1);
        c.setSyncErrors({});
        test::ConsoleCapture console;
        post(c, Type(type), true, false, error);
        QCOMPARE(int(c.syncStatus().kind), status);
        if (!message.isEmpty())
            QCOMPARE(c.syncStatus().message, message);
        QCOMPARE(c.syncErrors(), appended);
        QCOMPARE(c.hasCloudKitAuthError(), authError);
        QVERIFY(!c.lastSyncDate()); // a failed exchange is never a sync
        if (Type(type) == Type::import) { // an import is checked half a second later, and that changes nothing
            // The check after an import is due half a second later on the store's clock. The
            // comparisons are repeated after it because a check that turned the status to synced
            // would hide the failure.
            clock.advance(0.5);
            QVERIFY(console.contains(QStringLiteral("📊 After import - Note count: ")));
        }
        QCOMPARE(int(c.syncStatus().kind), status);
        QVERIFY(!c.lastSyncDate());
    }

    // Record files in the folder that hold no record are counted in the status the settings show.
    void unreadableRecordsAreCountedInTheStatus_data()
    {
        QTest::addColumn<int>("unreadable");
        QTest::addColumn<QString>("message");
        QTest::newRow("one") << 1 << QStringLiteral("1 record could not be imported.");
        QTest::newRow("two") << 2 << QStringLiteral("2 records could not be imported.");
    }
    void unreadableRecordsAreCountedInTheStatus()
    {
        QFETCH(int, unreadable);
        QFETCH(QString, message);
        const QString notes = folder(QStringLiteral("mirror")) + QStringLiteral("/CD_Note");
        // The broken files must be in place before the controller starts, so that its first import
        // meets them.
        QVERIFY(QDir().mkpath(notes));
        for (int i = 0; i < unreadable; ++i) {
            QFile file(notes + QStringLiteral("/CUT%1.json").arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"format\":1,\"recordType\":");
            // The data has to reach the file before its time is set back; a write still held in
            // the buffer would go out at closing and make the file look new again.
            QVERIFY(file.flush());
            // Cut short a while ago, not being written this moment.
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        }
        test::ManualClock clock;
        auto c = test::startController(folder(QStringLiteral("store")), &clock);
        // Compares kind and message together, so the count and the wording both have to match: one
        // file gives "1 record", two give "2 records".
        QTRY_COMPARE_WITH_TIMEOUT(c->syncStatus(), CloudKitSyncStatus::error(message), kWait);
    }

    void endedEventsWithoutErrors()
    {
        test::ManualClock clock;
        SharedPersistenceController c(true, QString(), nullptr, {}, &clock);
        QSignalSpy ready(&c, &SharedPersistenceController::healthCheckFinished);
        QTRY_COMPARE(ready.count(), 1);
        c.setSyncErrors({});
        // Walks through a setup and two exports on one controller. The last export ended with
        // success = false but no error object, and still has to give a line in the error list and
        // an error status.
        post(c, Type::setup, false, false);
        QCOMPARE(c.syncStatus().kind, Kind::syncing);
        post(c, Type::setup, true, true);
        QCOMPARE(c.syncStatus().kind, Kind::syncing); // stays until an import or export ends
        post(c, Type::exportRecords, true, true);
        QCOMPARE(c.syncStatus().kind, Kind::synced);
        QVERIFY(c.lastSyncDate());
        post(c, Type::exportRecords, true, false);
        QCOMPARE(c.syncErrors(), QStringList { QStringLiteral("Event export ended without success") });
        QCOMPARE(c.syncStatus().kind, Kind::error);

        // Events of another mirror are not this controller's business.
        SharedPersistenceController other(true, QString());
        // A successful export would turn the status from error to synced if it reached c. That it
        // stays at error shows that events are told apart by the mirror they come from.
        post(other, Type::exportRecords, true, true);
        QCOMPARE(c.syncStatus().kind, Kind::error);
    }

    // The list holds at most ten lines. Eleven single errors stop at 10; then eleven partial
    // failures of two items add 22 lines and it is still 10. The last entry is the newest item, so
    // older lines make room.
    void syncErrorsStayShort()
    {
        SharedPersistenceController c(true, QString());
        for (int i = 0; i < 11; ++i)
            post(c, Type::import, true, false, mirrorError(21));
        QCOMPARE(c.syncErrors().size(), 10);
        for (int i = 0; i < 11; ++i)
            post(
                c, Type::exportRecords, true, false, mirrorError(2, QStringLiteral("partial"), { item(11), item(12) }));
        QCOMPARE(c.syncErrors().size(), 10);
        QCOMPARE(c.syncErrors().last(), QStringLiteral("Partial failure (12): item 12"));
    }

    void observersOffAndOn()
    {
        SharedPersistenceController c(true, QString());
        test::ConsoleCapture console;
        c.disableCloudKitObservers();
        QCOMPARE(c.installedCloudKitObservers(), 0);
        QVERIFY(console.contains(QStringLiteral("✅ Remote change observer disabled")));
        QVERIFY(console.contains(QStringLiteral("✅ Event change observer disabled")));
        // Either of these two events would normally change the status, to synced or to syncing.
        // With the observers gone it stays at unknown.
        post(c, Type::exportRecords, true, true);
        c.cloudMirror().postWillReset();
        QCOMPARE(c.syncStatus().kind, Kind::unknown);
        c.reenableCloudKitObservers();
        QCOMPARE(c.installedCloudKitObservers(), 4);
        // A second call must only warn. Registering again would raise the count to 8 and have each
        // event handled twice.
        c.reenableCloudKitObservers();
        QVERIFY(console.contains(QStringLiteral("⚠️ CloudKit observers already enabled")));
        QCOMPARE(c.installedCloudKitObservers(), 4);
        c.cloudMirror().postWillReset();
        QCOMPARE(c.syncStatus().kind, Kind::syncing);
        QVERIFY(console.contains(QStringLiteral("♻️ CloudKit mirroring will reset — full re-sync starting")));
    }

    void remoteChangesRefreshTheViewContext()
    {
        SharedPersistenceController c(true, QString());
        // The store loads in the background, and the insert, save and fetch below need it in
        // place.
        QTRY_VERIFY(c.container().isLoaded());
        auto* note = c.viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("before"));
        c.saveContext();
        auto background = c.container().newBackgroundContext();
        // Changes the stored note behind the view context's back and blocks until that is saved.
        // The view context's object is only expected to show "after" once the remote change notice
        // has been handled.
        background->performAndWait([&] {
            auto* same = background->fetch(Note::fetchRequest()).first();
            same->setTitle(QStringLiteral("after"));
            background->save();
        });
        QSignalSpy changed(&c, &SharedPersistenceController::changed);
        NotificationCenter::defaultCenter().post(
            PersistentContainer::kRemoteChangeNotification, QVariant::fromValue(static_cast<QObject*>(&c.container())));
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(note->title(), QStringLiteral("after"));
        // Another sender's notice is ignored: the container's next one is the only one announced.
        NotificationCenter::defaultCenter().post(
            PersistentContainer::kRemoteChangeNotification, QVariant::fromValue(static_cast<QObject*>(&c)));
        NotificationCenter::defaultCenter().post(
            PersistentContainer::kRemoteChangeNotification, QVariant::fromValue(static_cast<QObject*>(&c.container())));
        QTRY_COMPARE(changed.count(), 2);
    }

    void noteQueryReports_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("titles");
        QTest::newRow("more than ten") << 12 << true;
        QTest::newRow("one without a title") << 1 << false;
        QTest::newRow("none") << 0 << true;
    }
    void noteQueryReports()
    {
        QFETCH(int, records);
        QFETCH(bool, titles);
        const QString mirror = folder(QStringLiteral("mirror"));
        writeNotes(mirror, records, titles);
        qputenv("PENDRA_CLOUD_MIRROR_DIR", mirror.toLocal8Bit());
        test::ManualClock clock;
        SharedPersistenceController c(true, QString(), nullptr, {}, &clock);
        QTRY_VERIFY(c.container().isLoaded());
        test::ConsoleCapture console;
        c.queryCloudKitNotes();
        // One query returns ten records at most: with 12 in the folder, 10 are listed and the rest
        // is announced as a cursor; with 1, there is no cursor.
        const int shown = std::min(records, 10);
        QTRY_VERIFY_WITH_TIMEOUT(
            console.contains(QStringLiteral("✅ CloudKit query completed. Found %1 records.").arg(shown)), kWait);
        QCOMPARE(console.lines().filter(QStringLiteral("📝 Found CloudKit Note ")).size(), shown);
        QCOMPARE(console.lines().filter(QStringLiteral("   Title: ")).size(), titles ? shown : 0);
        QCOMPARE(console.contains(QStringLiteral("ℹ️ More records available with cursor")), records > 10);
        if (records > 0) {
            // Newest first.
            QVERIFY(console.lines()
                        .filter(QStringLiteral("   ID: "))
                        .first()
                        .endsWith(QStringLiteral("N%1").arg(records - 1, 2, 10, QLatin1Char('0'))));
            QVERIFY(console.contains(QStringLiteral("💡 CloudKit has %1 notes. Triggering manual sync...").arg(shown)));
            QVERIFY(console.contains(QStringLiteral("🔄 Forcing CloudKit sync...")));
            // Nothing else settles it here, so the forced sync's check does, ten seconds later.
            QVERIFY(!console.contains(QStringLiteral("⚠️ Sync timeout - checking actual state")));
            // The forced sync is due for its check exactly ten seconds later, so one jump triggers
            // it. The local count it logs is 0 because the records were only listed, not imported,
            // yet the check still sets synced and a sync date.
            clock.advance(10);
            QVERIFY(console.contains(QStringLiteral("⚠️ Sync timeout - checking actual state")));
            QVERIFY(console.contains(QStringLiteral("📊 Final note count: 0")));
            QCOMPARE(c.syncStatus().kind, Kind::synced);
            QVERIFY(c.lastSyncDate());
        } else {
            QVERIFY(console.contains(QStringLiteral("⚠️ No notes found in CloudKit")));
            QCOMPARE(c.syncStatus().kind, Kind::synced);
            QVERIFY(!c.lastSyncDate());
        }
    }

    void noteQueryWithoutTheFolder()
    {
        // The path is put together without folder() and nothing creates it. The query fails with
        // code 3, which leads to the same status and error line as a failed export with that code.
        qputenv("PENDRA_CLOUD_MIRROR_DIR", m_dir.filePath(QStringLiteral("not-there")).toLocal8Bit());
        SharedPersistenceController c(true, QString());
        test::ConsoleCapture console;
        c.queryCloudKitNotes();
        QTRY_COMPARE_WITH_TIMEOUT(c.syncStatus().kind, Kind::noNetwork, kWait);
        QVERIFY(console.contains(QStringLiteral("❌ CloudKit query failed: ")));
        QVERIFY(console.contains(QStringLiteral("   Error code: 3")));
        QVERIFY(c.syncErrors().contains(QStringLiteral("Network unavailable")));
    }

    void resetsAreAnnouncedAndChecked()
    {
        SharedPersistenceController c(true, QString());
        test::ConsoleCapture console;
        c.cloudMirror().postWillReset();
        QCOMPARE(c.syncStatus().kind, Kind::syncing);
        c.cloudMirror().postDidReset();
        // These two lines are expected at once, as the end of a reset starts the query directly.
        // Its answer comes later and has to be awaited; init() left the folder empty, hence 0
        // records.
        QVERIFY(console.contains(QStringLiteral("♻️ CloudKit mirroring reset complete — verifying fresh state")));
        QVERIFY(console.contains(QStringLiteral("🔍 Querying CloudKit for CD_Note records...")));
        QTRY_VERIFY_WITH_TIMEOUT(
            console.contains(QStringLiteral("✅ CloudKit query completed. Found 0 records.")), kWait);
    }
};

// Provides an event loop without a GUI, which the QTRY macros and the queued work of the
// controller need.
QTEST_GUILESS_MAIN(TestSyncMonitoring)
#include "tst_syncmonitoring.moc"
