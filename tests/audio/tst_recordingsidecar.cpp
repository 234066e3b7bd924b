/*
 * Checks how recording sidecars are encoded, decoded, named, written to disk and scanned at launch
 * for interrupted recordings. The helpers build one fixed record and turn it into file contents,
 * so a test can put a chosen status under a chosen file name without going through writeSidecar.
 * Tests that write or scan sidecars use temporary folders and pass the path in, except the last,
 * which uses the application's default folder and removes it. The error reporter, the stored
 * settings and the environment belong to the whole process, so they are reset between tests or
 * rows.
 */
#include "audio/RecordingRecoveryService.h"
#include "audio/RecordingSidecar.h"
#include "platform/ErrorReporter.h"
#include "platform/UserDefaults.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace pendra;
using Status = RecordingSidecar::Status;

namespace {

// Sets no status and no optional member. Callers rely on the default status being in progress,
// which minimalRecordHasOnlyRequiredKeys pins down.
RecordingSidecar inProgress(const QString& id)
{
    RecordingSidecar s;
    s.recordingId = id;
    s.fileName = id + QStringLiteral(".json");
    s.platform = QStringLiteral("macos");
    s.source = QStringLiteral("process_tap");
    // A whole second in UTC: the encoded date has no fraction, so a start with milliseconds would
    // not survive the round trip.
    s.startedAt = QDateTime(QDate(2026, 3, 4), QTime(9, 15, 30), Qt::UTC);
    return s;
}

// The member names in the order the text holds them.
QStringList keysInTextOrder(const QByteArray& json)
{
    // QJsonObject lists its keys sorted whatever the text looks like, so the parsed object only
    // supplies the names; their order comes from where each quoted name and its colon first appear
    // in the bytes.
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    QList<std::pair<qsizetype, QString>> found;
    for (const QString& key : object.keys())
        found.append({ json.indexOf('"' + key.toUtf8() + "\":"), key });
    std::sort(found.begin(), found.end());
    QStringList keys;
    for (const auto& f : found)
        keys.append(f.second);
    return keys;
}

// True only if the file opened and took every byte. An existing file is emptied first.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that can't be opened and an empty one both give an empty array, so callers compare with
// contents that are not empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray sidecarJson(const QString& id, Status status)
{
    RecordingSidecar s = inProgress(id);
    s.status = status;
    return s.toJson();
}

} // namespace

class TestRecordingSidecar : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other tests, so the test locations and the separate application name
    // are in place before a test first asks for the sessions folder.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationName(QStringLiteral("PendraSidecarTest"));
    }

    // Qt Test calls this before each test function and each data row. Without it, breadcrumbs and
    // events from an earlier scan would upset the exact counts below.
    void init()
    {
        ErrorReporter::shared().clearBreadcrumbs();
        ErrorReporter::shared().clearEvents();
    }

    // Optional members that are not set must be left out of the text, not written as null. The
    // comparison at the end covers the whole record, so nothing may change on the way through text
    // and back.
    void minimalRecordHasOnlyRequiredKeys()
    {
        const RecordingSidecar sidecar = inProgress(QStringLiteral("4f9c2d1e-7b1a-4c55-9d0e-2a6b8c3f1e77"));
        const QByteArray json = sidecar.toJson();
        QCOMPARE(keysInTextOrder(json),
            QStringList({ "fileName", "platform", "recordingId", "schemaVersion", "source", "startedAt", "status" }));
        QVERIFY(json.contains("\"startedAt\": \"2026-03-04T09:15:30Z\""));
        QVERIFY(json.contains("\"status\": \"in_progress\""));
        QVERIFY(json.contains('\n')); // one member per line
        QCOMPARE(RecordingSidecar::fromJson(json), std::optional<RecordingSidecar>(sidecar));
    }

    // Sets all eight optional members on top of the seven required ones, which gives the 15 keys
    // expected below. A new member has to be set here and counted too, or its round trip goes
    // untested.
    void fullRecordRoundTripsSorted()
    {
        RecordingSidecar s = inProgress(QStringLiteral("abc"));
        s.status = Status::complete;
        s.endedAt = s.startedAt.addSecs(754);
        // Dates hold whole seconds while durations keep their fraction, hence 754 seconds between
        // the dates and 754.5 here.
        s.durationSec = 754.5;
        s.finalSize = 1234567;
        s.lastHeartbeatAt = s.startedAt.addSecs(700);
        s.currentDurationSec = 700;
        s.currentFileSize = 99;
        s.segmentDirectoryName = QStringLiteral("segments");
        s.segmentCount = 3;
        const QByteArray json = s.toJson();
        QStringList sorted = keysInTextOrder(json);
        // The count comes first because an empty or short list could pass the sorting check as
        // well.
        QCOMPARE(sorted.size(), 15);
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(keysInTextOrder(json), sorted);
        QCOMPARE(RecordingSidecar::fromJson(json), std::optional<RecordingSidecar>(s));
    }

    // Unknown members and null optionals are accepted, but one member of the wrong type or form
    // makes the whole record fail, even an optional one. The base text has six of the seven
    // required members and no braces; each row that uses it adds the rest.
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        const QByteArray base
            = R"("fileName":"a.json","platform":"macos","recordingId":"a","schemaVersion":1,"source":"process_tap","startedAt":"2026-03-04T09:15:30Z")";
        QTest::newRow("required only") << "{" + base + R"(,"status":"finalizing"})" << true;
        QTest::newRow("extra key") << "{" + base + R"(,"status":"complete","futureField":[1,2]})" << true;
        QTest::newRow("null optional") << "{" + base + R"(,"status":"complete","endedAt":null})" << true;
        // An offset is allowed in place of Z: 11:15:30+02:00 is the same instant as 09:15:30Z.
        QTest::newRow("offset date") << "{" + base + R"(,"status":"complete","endedAt":"2026-03-04T11:15:30+02:00"})"
                                     << true;
        QTest::newRow("unknown status") << "{" + base + R"(,"status":"paused"})" << false;
        QTest::newRow("fractional seconds")
            << "{" + base + R"(,"status":"complete","endedAt":"2026-03-04T09:20:00.250Z"})" << false;
        QTest::newRow("missing status") << "{" + base + "}" << false;
        // Written out in full because the base text already holds schemaVersion as a number.
        QTest::newRow("version as text") << QByteArray(
            R"({"fileName":"a.json","platform":"macos","recordingId":"a","schemaVersion":"1","source":"process_tap","startedAt":"2026-03-04T09:15:30Z","status":"complete"})")
                                         << false;
        QTest::newRow("duration as text") << "{" + base + R"(,"status":"complete","durationSec":"12"})" << false;
        QTest::newRow("not an object") << QByteArray("[1,2,3]") << false;
        // The closing brace is missing, as in a file whose writing was cut short.
        QTest::newRow("truncated") << "{" + base << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QCOMPARE(RecordingSidecar::fromJson(json).has_value(), decodes);
    }

    // Identifiers become file names, so letters, digits, hyphen and underscore pass, while
    // separators, dots, spaces, the accented letter, the empty text and 129 characters are
    // refused.
    void sessionIdentifiersAsFileNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("safe");
        QTest::newRow("uuid") << QStringLiteral("4F9C2D1E-7B1A-4C55-9D0E-2A6B8C3F1E77") << true;
        QTest::newRow("token") << QStringLiteral("sess_01HX-abc") << true;
        QTest::newRow("parent folder") << QStringLiteral("../../.bashrc") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("dot") << QStringLiteral("a.json") << false;
        QTest::newRow("space") << QStringLiteral("a b") << false;
        QTest::newRow("non-ascii letter") << QStringLiteral("séance") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("too long") << QString(129, QLatin1Char('a')) << false;
    }
    void sessionIdentifiersAsFileNames()
    {
        QFETCH(QString, id);
        QFETCH(bool, safe);
        QCOMPARE(isSafeRecordingId(id), safe);
        const auto url = sidecarURL(id);
        // A refused identifier must yield no path at all, so a caller can't write to a place the
        // identifier chose.
        QCOMPARE(url.has_value(), safe);
        if (url) {
            QCOMPARE(*url, QDir(*sessionsDirectoryURL()).filePath(id + QStringLiteral(".json")));
            QVERIFY(sessionsDirectoryURL()->endsWith(QStringLiteral("/Sessions")));
            // The folder must exist on disk by the time its path has been handed out, since
            // writeSidecar does not create missing folders.
            QVERIFY(QFileInfo(*sessionsDirectoryURL()).isDir());
        }
    }

    void writingIsAtomicAndNeverThroughALink()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("abc.json"));
        RecordingSidecar s = inProgress(QStringLiteral("abc"));
        writeSidecar(s, path);
        QCOMPARE(readSidecar(path), std::optional<RecordingSidecar>(s));
        s.status = Status::orphaned;
        writeSidecar(s, path);
        QCOMPARE(readSidecar(path)->status, Status::orphaned);
        // After a first write and an overwrite the listing shows the sidecar alone, with no
        // temporary file beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("abc.json") });

        // A link in place of the sidecar is refused; what it points at is untouched.
        const QString target = dir.filePath(QStringLiteral("elsewhere.txt"));
        QVERIFY(writeFile(target, "keep me"));
        const QString link = dir.filePath(QStringLiteral("linked.json"));
        QVERIFY(QFile::link(target, link));
        pendra::test::ConsoleCapture console;
        writeSidecar(s, link);
        QVERIFY(console.contains(QStringLiteral("⚠️ Failed to write recording sidecar at linked.json: ")));
        QCOMPARE(readFile(target), QByteArray("keep me"));
        // The link itself must survive too: replacing it with a regular file would leave the
        // target untouched but would still count as a write.
        QVERIFY(QFileInfo(link).isSymLink());
    }

    void aFullDiskKeepsTheLastSidecar()
    {
        QTemporaryDir dir;
        pendra::test::SmallDisk disk(dir.filePath(QStringLiteral("sessions")), 128 * 1024);
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        const QString path = disk.folder() + QStringLiteral("/abc.json");
        RecordingSidecar s = inProgress(QStringLiteral("abc"));
        writeSidecar(s, path);
        // In Qt's permission bits the last two hex digits are group and others, so a mask of
        // 0x0077 that gives 0 means neither has any access.
        QCOMPARE(QFileInfo(path).permissions() & 0x0077, 0); // the user's alone
        disk.fill();
        s.status = Status::orphaned;
        pendra::test::ConsoleCapture console;
        writeSidecar(s, path);
        QVERIFY(console.contains(QStringLiteral("⚠️ Failed to write recording sidecar at abc.json: ")));
        // The old status is still readable, so the failed write did not empty the file before the
        // new contents were complete. Once space is free again, the same call succeeds.
        QCOMPARE(readSidecar(path)->status, Status::inProgress);
        disk.free();
        writeSidecar(s, path);
        QCOMPARE(readSidecar(path)->status, Status::orphaned);
    }

    // writeSidecar must not create the parent folder. It reports the failure in exactly one line,
    // which names the file and not its folder.
    void writingIntoAMissingFolderLeavesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("missing/abc.json"));
        pendra::test::ConsoleCapture console;
        writeSidecar(inProgress(QStringLiteral("abc")), path);
        QCOMPARE(console.lines().size(), 1);
        QVERIFY(console.lines().first().startsWith(
            QStringLiteral("⚠️ Failed to write recording sidecar at abc.json: ")));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    }

    // The value 1 in the environment turns the switch on although nothing is stored. In the rows
    // with another value or none, the result is the stored setting.
    void simulateStoppedRecordingSwitch_data()
    {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("on");
        QTest::newRow("environment on") << QByteArray("1") << false << true;
        QTest::newRow("environment other value, stored on") << QByteArray("true") << true << true;
        QTest::newRow("environment other value, stored off") << QByteArray("0") << false << false;
        QTest::newRow("no environment, stored on") << QByteArray() << true << true;
        QTest::newRow("nothing") << QByteArray() << false << false;
    }
    void simulateStoppedRecordingSwitch()
    {
        QFETCH(QByteArray, environment);
        QFETCH(bool, stored);
        QFETCH(bool, on);
        const QString key = QStringLiteral("SIMULATE_STOPPED_RECORDING_FLOW");
        // Each row sets or clears both places before it checks, so what an earlier row left behind
        // can't decide the result. An empty column means that the variable is absent, not set to
        // empty text.
        if (stored)
            UserDefaults::appGroup().setValue(key, true);
        else
            UserDefaults::appGroup().remove(key);
        if (environment.isEmpty())
            qunsetenv("SIMULATE_STOPPED_RECORDING_FLOW");
        else
            qputenv("SIMULATE_STOPPED_RECORDING_FLOW", environment);
        QCOMPARE(isSimulateStoppedRecordingFlowEnabled(), on);
        qunsetenv("SIMULATE_STOPPED_RECORDING_FLOW");
        UserDefaults::appGroup().remove(key);
    }

    // A folder without sidecars leaves one debug breadcrumb. A folder that can't be listed gives a
    // console warning and an empty report, and neither case sends an event.
    void emptyOrMissingFolderIsClean()
    {
        QTemporaryDir dir;
        auto report = RecordingRecoveryService::runLaunchRecoveryScan(dir.path());
        QVERIFY(report.orphanedSessions.isEmpty());
        const auto crumbs = ErrorReporter::shared().breadcrumbs();
        QCOMPARE(crumbs.size(), 1);
        QCOMPARE(crumbs.first().message, QStringLiteral("recovery_scan_clean"));
        QCOMPARE(crumbs.first().category, QStringLiteral("recovery"));
        QCOMPARE(crumbs.first().level, ErrorReporter::Level::Debug);

        pendra::test::ConsoleCapture console;
        report = RecordingRecoveryService::runLaunchRecoveryScan(dir.filePath(QStringLiteral("gone")));
        QVERIFY(report.orphanedSessions.isEmpty());
        QVERIFY(
            console.contains(QStringLiteral("⚠️ RecordingRecoveryService: failed to enumerate sessions dir: ")));
        QVERIFY(ErrorReporter::shared().events().isEmpty());
    }

    void orphansAreReportedOnceAndMarked()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const auto put
            = [&](const QString& name, const QByteArray& bytes) { QVERIFY(writeFile(dir.filePath(name), bytes)); };
        // Of these entries only a, b and e count as orphans: in progress, finalizing, and already
        // marked as orphaned. The extension matches in either case, as b.JSON shows. Complete and
        // recovered sidecars, hidden files, other extensions, unreadable text, folders and links
        // are passed over.
        put(QStringLiteral("a.json"), sidecarJson(QStringLiteral("a"), Status::inProgress));
        put(QStringLiteral("b.JSON"), sidecarJson(QStringLiteral("b"), Status::finalizing));
        put(QStringLiteral("c.json"), sidecarJson(QStringLiteral("c"), Status::complete));
        put(QStringLiteral("d.json"), sidecarJson(QStringLiteral("d"), Status::recoveredAtLaunch));
        put(QStringLiteral("e.json"), sidecarJson(QStringLiteral("e"), Status::orphaned));
        put(QStringLiteral(".hidden.json"), sidecarJson(QStringLiteral("hidden"), Status::inProgress));
        put(QStringLiteral("f.txt"), sidecarJson(QStringLiteral("f"), Status::inProgress));
        const QByteArray corrupt = "{\"recordingId\": \"g\", \"status\": \"in_pro";
        put(QStringLiteral("corrupt.json"), corrupt);
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.json")));
        QVERIFY(writeFile(
            outside.filePath(QStringLiteral("x.json")), sidecarJson(QStringLiteral("x"), Status::inProgress)));
        // If the scan followed this link, marking the orphan would change a file outside the
        // scanned folder.
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("x.json")), dir.filePath(QStringLiteral("link.json"))));

        QStringList scanned = RecordingRecoveryService::scanForOrphanedSessions(dir.path());
        // Sorted before comparing, so the test does not depend on the order in which the folder is
        // listed.
        scanned.sort();
        QCOMPARE(scanned, QStringList({ "a", "b", "e" }));
        QVERIFY(ErrorReporter::shared().breadcrumbs().isEmpty()); // the plain scan logs and reports nothing

        pendra::test::ConsoleCapture console;
        // Finds the same three again, which also shows that the plain scan above did not change
        // any status.
        const auto report = RecordingRecoveryService::runLaunchRecoveryScan(dir.path());
        QStringList orphans = report.orphanedSessions;
        orphans.sort();
        QCOMPARE(orphans, QStringList({ "a", "b", "e" }));
        QVERIFY(report.migratedFromDocuments.isEmpty() && report.resurrectedSidecars.isEmpty()
            && report.audioWithoutSidecar.isEmpty());
        // The log gives the status found on disk, finalizing, and not the recovered status that
        // the scan then writes.
        QVERIFY(console.contains(QStringLiteral("🛟 Orphaned ProcessTap session: b status=finalizing")));

        const auto crumbs = ErrorReporter::shared().breadcrumbs();
        QCOMPARE(crumbs.size(), 1);
        QCOMPARE(crumbs.first().message, QStringLiteral("recovery_scan_found_orphans"));
        QCOMPARE(crumbs.first().level, ErrorReporter::Level::Warning);
        // The breadcrumb carries only counts, here 3 for a, b and e; the event below carries the
        // identifiers.
        QCOMPARE(crumbs.first().data.value(QStringLiteral("orphanedSessions")).toInt(), 3);
        QCOMPARE(crumbs.first().data.value(QStringLiteral("audioWithoutSidecar")).toInt(), 0);

        const auto events = ErrorReporter::shared().events();
        // One event covers the whole scan, however many orphans it found. Its fingerprint is a
        // fixed text without identifiers, so it does not vary with the recordings.
        QCOMPARE(events.size(), 1);
        const auto& event = events.first();
        QCOMPARE(event.level, ErrorReporter::Level::Warning);
        QCOMPARE(event.message, QStringLiteral("recording_orphan_detected"));
        QCOMPARE(event.fingerprint, QStringList { QStringLiteral("recording_orphan_detected") });
        QCOMPARE(event.tags.value(QStringLiteral("platform")), QStringLiteral("macos"));
        QCOMPARE(event.tags.value(QStringLiteral("had_migrations")), QStringLiteral("false"));
        QCOMPARE(event.tags.value(QStringLiteral("category")), QStringLiteral("recovery"));
        // Compared with the unsorted list of the report: the event must keep the same identifiers
        // in the same order.
        QCOMPARE(event.extra.value(QStringLiteral("orphanedSessions")).toStringList(), report.orphanedSessions);
        QVERIFY(event.extra.value(QStringLiteral("resurrectedSidecars")).toStringList().isEmpty());

        // Marked as recovered, everything else as it was: the next launch is clean.
        for (const char* name : { "a.json", "b.JSON", "e.json" })
            QCOMPARE(readSidecar(dir.filePath(QString::fromLatin1(name)))->status, Status::recoveredAtLaunch);
        QCOMPARE(readFile(dir.filePath(QStringLiteral("corrupt.json"))), corrupt);
        QCOMPARE(readSidecar(outside.filePath(QStringLiteral("x.json")))->status, Status::inProgress);
        // The second scan finds nothing because recovered sidecars no longer count as orphans, and
        // the event count stays at 1.
        QVERIFY(RecordingRecoveryService::runLaunchRecoveryScan(dir.path()).orphanedSessions.isEmpty());
        QCOMPARE(ErrorReporter::shared().events().size(), 1);
    }

    // A sidecar a newer version wrote (a later layout, members of its own) is reported and marked, and keeps
    // everything this version does not know: that version may still need it.
    void markingKeepsWhatAnotherVersionWrote()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("n.json"));
        QJsonObject foreign = QJsonDocument::fromJson(sidecarJson(QStringLiteral("n"), Status::inProgress)).object();
        foreign.insert(QStringLiteral("schemaVersion"), 2);
        // The same instant as the original 09:15:30Z in another spelling. Decoding the record and
        // encoding it again would change this text, and the comparison below would notice.
        foreign.insert(QStringLiteral("startedAt"), QStringLiteral("2026-03-04T11:15:30+02:00"));
        foreign.insert(
            QStringLiteral("segmentFiles"), QJsonArray { QStringLiteral("n-0.opus"), QStringLiteral("n-1.opus") });
        QVERIFY(writeFile(path, QJsonDocument(foreign).toJson()));

        QCOMPARE(RecordingRecoveryService::runLaunchRecoveryScan(dir.path()).orphanedSessions,
            QStringList { QStringLiteral("n") });
        // Expects the foreign object with only its status replaced. Comparing parsed objects
        // ignores spacing and the order of members, but not a lost member or a changed value.
        QJsonObject marked = foreign;
        marked.insert(QStringLiteral("status"), QStringLiteral("recovered_at_launch"));
        QCOMPARE(QJsonDocument::fromJson(readFile(path)).object(), marked);
        QVERIFY(RecordingRecoveryService::runLaunchRecoveryScan(dir.path()).orphanedSessions.isEmpty());
    }

    void defaultFolderIsTheApplicationsSessions()
    {
        const QString folder = *sessionsDirectoryURL();
        QVERIFY(writeFile(
            QDir(folder).filePath(QStringLiteral("zz.json")), sidecarJson(QStringLiteral("zz"), Status::inProgress)));
        // Called without a folder, the scan must pick the one sessionsDirectoryURL names. The
        // exact match needs that folder to hold no other orphan, which is why it is removed as a
        // whole afterwards.
        QCOMPARE(
            RecordingRecoveryService::runLaunchRecoveryScan().orphanedSessions, QStringList { QStringLiteral("zz") });
        QVERIFY(QDir(folder).removeRecursively());
    }
};

QTEST_GUILESS_MAIN(TestRecordingSidecar)
#include "tst_recordingsidecar.moc"
