#include "platform/CloudMirror.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "store/SharedPersistenceController.h"
#include "StoreTestRig.h"
#include "support/TestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace pendra;
using test::startController;
using Kind = CloudKitSyncStatus::Kind;
using Status = CloudMirror::AccountStatus;

namespace {

constexpr int kWait = 30000;

// Makes the store refuse new notes, as a full disk or a failing file would.
void refuseNewNotes(const QString& folder)
{
    SQLite::Database db((folder + QStringLiteral("/PendraNotes.sqlite")).toStdString(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(10000);
    db.exec(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON \"Note\" BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
}

} // namespace

class TestDiagnostics : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString folder(const QString& name) const { return test::testFolder(m_dir, name); }

private slots:
    void initTestCase() { test::isolateUserData(m_dir); }
    void init() { qputenv("PENDRA_CLOUD_MIRROR_DIR", folder(QStringLiteral("mirror")).toLocal8Bit()); }
    void cleanup() { qunsetenv("PENDRA_CLOUD_MIRROR_DIR"); }

    void connectionTestReportsAndItsNoteTravels()
    {
        const QString store = folder(QStringLiteral("store"));
        const QString mirror = folder(QStringLiteral("mirror"));
        auto c = startController(store);
        test::ConsoleCapture console;
        c->testCloudKitConnection();
        const QStringList expected {
            "🔗 Testing CloudKit connection...",
            "✅ CloudKit container configured: iCloud.com.pendra.notes",
            "📦 Store: SQLite",
            "  URL: " + store + "/PendraNotes.sqlite",
            "  CloudKit: Enabled",
            "🔧 CloudKit Environment: Production (RELEASE build)",
            "📦 Core Data CloudKit Container: iCloud.com.pendra.notes",
            "📦 Database Scope: Private",
            "✅ Test note created successfully",
            "💡 Look for its record in the cloud mirror folder: " + mirror + "/CD_Note",
        };
        QCOMPARE(console.lines().mid(0, expected.size()), expected);
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("    * Remote notifications: true")), kWait);
        for (const char* line : { "📊 CloudKit Status Check:", "  - Context has changes: false",
                 "  - Inserted objects: 0", "    * History tracking: true" })
            QVERIFY2(console.contains(QString::fromUtf8(line)), line);
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("✅ CloudKit Account: Available")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("✅ CloudKit query completed. Found ")), kWait);

        // The test note is a real record of the mirror, and a query finds it there.
        QTRY_COMPARE_WITH_TIMEOUT(
            QDir(mirror + QStringLiteral("/CD_Note")).entryList({ QStringLiteral("*.json") }).size(), 1, kWait);
        test::ConsoleCapture again;
        c->queryCloudKitNotes();
        QTRY_VERIFY_WITH_TIMEOUT(again.contains(QStringLiteral("✅ CloudKit query completed. Found 1 records.")), kWait);
        QVERIFY(again.contains(QStringLiteral("   Title: CloudKit Test Note - ")));
        QVERIFY(again.contains(QStringLiteral("💡 CloudKit has 1 notes. Triggering manual sync...")));
    }

    void accountStatusLines_data()
    {
        QTest::addColumn<QString>("mirror"); // "" no account, "missing", "ok"
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("queries");
        QTest::newRow("available") << "ok"
                                   << "✅ CloudKit Account: Available" << true;
        QTest::newRow("no account") << ""
                                    << "⚠️ CloudKit Account: No iCloud account configured" << false;
        QTest::newRow("folder missing") << "missing"
                                        << "⚠️ CloudKit Account: Temporarily unavailable" << false;
    }
    void accountStatusLines()
    {
        QFETCH(QString, mirror);
        QFETCH(QString, line);
        QFETCH(bool, queries);
        const QString path = mirror == QLatin1String("ok") ? folder(QStringLiteral("mirror"))
            : mirror == QLatin1String("missing")           ? m_dir.filePath(QStringLiteral("gone"))
                                                           : QString();
        qputenv("PENDRA_CLOUD_MIRROR_DIR", path.toLocal8Bit());
        SharedPersistenceController c(true, QString());
        c.setHasCloudKitAuthError(true);
        test::ConsoleCapture console;
        c.logCloudKitConfiguration();
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(line), kWait);
        // The query starts in the same turn as the status line, or not at all.
        QCOMPARE(console.contains(QStringLiteral("🔍 Querying CloudKit for CD_Note records...")), queries);
        QCOMPARE(c.hasCloudKitAuthError(), !queries); // an available account ends the account error
    }

    void failedTestNotesAreNotLeftBehind()
    {
        const QString store = folder(QStringLiteral("store"));
        auto c = startController(store);
        refuseNewNotes(store);
        test::ConsoleCapture console;

        c->testCloudKitConnection();
        QVERIFY(console.contains(QStringLiteral("❌ Failed to save test note: ")));
        QVERIFY(!c->viewContext()->hasChanges());
        QCOMPARE(c->viewContext()->count(Note::fetchRequest()), 0);

        c->triggerCloudKitImport();
        QVERIFY(console.contains(QStringLiteral("❌ Error triggering import: ")));
        QCOMPARE(c->syncStatus().kind, Kind::error);
        QVERIFY(c->syncStatus().message.startsWith(QStringLiteral("Failed to trigger import: ")));
        QVERIFY(!c->viewContext()->hasChanges());
        QVERIFY(!console.contains(QStringLiteral("✅ Trigger note created")));

        // A later save of the user's own work stores no test note along with it.
        SQLite::Database db((store + QStringLiteral("/PendraNotes.sqlite")).toStdString(), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(10000);
        db.exec("DROP TRIGGER refuse_insert");
        c->viewContext()->insert<Note>()->setTitle(QStringLiteral("mine"));
        c->saveContext();
        QCOMPARE(c->viewContext()->count(Note::fetchRequest()), 1);
    }

    void importTriggerLeavesNoNoteAndSettles()
    {
        test::ManualClock clock;
        auto c = startController(folder(QStringLiteral("store")), &clock);
        QVERIFY(test::advanceUntil(clock, [&] { return c->syncStatus().kind == Kind::synced; }));
        test::ConsoleCapture console;
        c->triggerCloudKitImport();
        QCOMPARE(c->syncStatus().kind, Kind::syncing);
        QVERIFY(console.contains(QStringLiteral("✅ Trigger note created")));
        QVERIFY(console.contains(QStringLiteral("✅ Trigger note deleted")));
        QCOMPARE(c->viewContext()->count(Note::fetchRequest()), 0);
        // The import it asked for, checked half a second after it ends, or else its ten-second limit settles it.
        QVERIFY(test::advanceUntil(clock, [&] { return c->syncStatus().kind == Kind::synced; }));
    }
};

QTEST_GUILESS_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
