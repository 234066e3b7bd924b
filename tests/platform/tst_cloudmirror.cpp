/*
 * Exercises CloudMirror, which keeps records as JSON files in one subfolder per record type,
 * against real files under a temporary folder. Tests typically point PENDRA_CLOUD_MIRROR_DIR at a
 * subfolder of their own, build one or two mirrors on it, write through one and read back through
 * another or from disk. The helpers turn the callback-based scan and query calls into plain return
 * values that can be compared. The environment variable and the stored setting are shared by the
 * whole process, so a mirror's folder depends on what was set before, and tests clear what they
 * set when they finish.
 */
#include "platform/CloudMirror.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/HeldToPermissions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QThreadPool>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

using namespace pendra;
using Status = CloudMirror::AccountStatus;

namespace {

// Makes a CD_Note record whose modification date is ms and whose CD_timestamp field is one second
// earlier: 2000000 gives a timestamp of 1999000. A deleted record carries no fields, so the title
// is ignored for it.
CloudMirrorRecord note(const QString& name, const QString& title, qint64 ms, bool deleted = false)
{
    CloudMirrorRecord r;
    r.recordType = QStringLiteral("CD_Note");
    r.recordName = name;
    r.modificationDate = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    r.isDeleted = deleted;
    if (!deleted) {
        r.fields.insert(QStringLiteral("CD_title"), title);
        r.fields.insert(QStringLiteral("CD_timestamp"), QDateTime::fromMSecsSinceEpoch(ms - 1000, Qt::UTC));
    }
    return r;
}

void writeFile(const QString& path, const QByteArray& data)
{
    // Creates the parent folders first, so a test can plant a file in a record type folder before
    // any mirror has made that folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // QVERIFY returns from the function it stands in, so a failed open records the failure and
    // skips the write, but the calling test goes on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A file that is missing or cannot be opened reads as empty, the same as an empty file; callers
// therefore compare with content that is not empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Pairs what changes() returns with the records it handed to its callback, so a test can check
// both after the scan is over.
struct Scanned {
    CloudMirror::ChangeScan scan;
    QList<CloudMirrorRecord> records;
};

// Runs changes() to the end and collects each delivered record. since is in nanoseconds, on the
// scale of CloudMirror::nowNs(), and 0 asks for everything. knownFolders is the folders value of
// an earlier scan; left empty, the scan has no earlier state to compare with.
Scanned scanned(CloudMirror& mirror, const QStringList& types, qint64 since, const QString& knownFolders = {})
{
    Scanned out;
    out.scan = mirror.changes(types, since, knownFolders, [&](CloudMirrorRecord&& r, qint64) {
        out.records.append(std::move(r));
        return true;
    });
    return out;
}

// done tells a query that finished with nothing found from one that has not answered yet; the
// other members look the same in both cases.
struct QueryOutcome {
    QList<CloudMirrorQueryResult> results;
    bool more = false;
    std::optional<CloudMirrorError> error;
    bool done = false;
};

// Turns perform() into a blocking call: results gather in the first callback, and the second marks
// the end. Both callbacks share ownership of the outcome, so it stays alive for as long as either
// callback does, even if this function has already returned after its timeout.
QueryOutcome runQuery(const CloudMirror& mirror, const CloudMirrorQuery& query)
{
    auto outcome = std::make_shared<QueryOutcome>();
    auto mutex = std::make_shared<QMutex>();
    QObject context;
    mirror.perform(
        query, &context,
        [outcome, mutex](const CloudMirrorQueryResult& r) {
            QMutexLocker lock(mutex.get());
            outcome->results.append(r);
        },
        [outcome](bool more, const std::optional<CloudMirrorError>& error) {
            outcome->more = more;
            outcome->error = error;
            outcome->done = true;
        });
    // qWaitFor processes events while it waits, so an answer queued to this thread can arrive.
    // After 10 seconds it gives up with a warning, and whatever has been gathered is returned.
    if (!QTest::qWaitFor([&] { return outcome->done; }, 10000))
        qWarning("query did not finish");
    return *outcome;
}

// Another machine makes a record type folder right after the watcher has listed the ones there.
class RacedMirror : public CloudMirror {
public:
    using CloudMirror::CloudMirror;
    // Name of the folder to make after the next listing; empty means do nothing. It is mutable
    // because the listing that consumes it is a const method.
    mutable QString makeAfterListing;

protected:
    // Takes the real listing first and only then makes the folder, so the returned list lacks a
    // folder that is already on disk. std::exchange empties the name as it is used, which limits
    // the race to a single listing; the next one finds the new folder normally.
    QStringList listTypeFolders(const QString& root) const override
    {
        const QStringList listed = CloudMirror::listTypeFolders(root);
        if (!makeAfterListing.isEmpty())
            QDir(root).mkdir(std::exchange(makeAfterListing, QString()));
        return listed;
    }
};

} // namespace

// Qt Test runs the private slots as tests, calls initTestCase before them, and feeds a test from
// the slot of the same name ending in _data, running it once for each row.
class TestCloudMirror : public QObject {
    Q_OBJECT
private:
    // One folder serves the whole run and is removed with the test object. Tests use different
    // names inside it so that files left by one do not turn up in another's scan.
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        // The setting lives in a defaults file of this test alone, so other test programs never see it.
        qputenv("XDG_CONFIG_HOME", path(QStringLiteral("config")).toLocal8Bit());
        // A value inherited from the shell would take precedence over the setting and the default
        // folder.
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    // Each row combines an environment value and a stored setting with the folder and status they
    // should lead to. Unset and empty are different inputs: an absent value falls through to the
    // next source, while an empty one means there is no account, hence the separate "-" marker.
    void folderAndAccountStatus_data()
    {
        QTest::addColumn<QString>("environment"); // "-": unset
        QTest::addColumn<QString>("setting"); // "-": absent
        QTest::addColumn<QString>("expected"); // relative to the test folder; "" = none
        QTest::addColumn<int>("status");
        QTest::newRow("default, not there yet") << "-"
                                                << "-"
                                                << "default" << int(Status::available);
        QTest::newRow("setting") << "-" << path("chosen") << "chosen" << int(Status::available);
        QTest::newRow("empty setting: no account") << "-"
                                                   << ""
                                                   << "" << int(Status::noAccount);
        QTest::newRow("setting, folder missing")
            << "-" << path("absent") << "absent" << int(Status::temporarilyUnavailable);
        QTest::newRow("setting names a file")
            << "-" << path("plainfile") << "plainfile" << int(Status::temporarilyUnavailable);
        // The empty setting would mean no account by itself, so an available status shows that the
        // environment is looked at first. The next row turns this round: an empty environment
        // value hides a perfectly usable setting.
        QTest::newRow("environment wins") << path("chosen") << ""
                                          << "chosen" << int(Status::available);
        QTest::newRow("empty environment: no account") << "" << path("chosen") << "" << int(Status::noAccount);
    }
    void folderAndAccountStatus()
    {
        QFETCH(QString, environment);
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        QFETCH(int, status);
        // Sets up the two names that must exist. "absent" is deliberately not created, here or by
        // the mirror, as the last check of the row confirms.
        QDir().mkpath(path(QStringLiteral("chosen")));
        writeFile(path(QStringLiteral("plainfile")), "x");
        if (environment == QLatin1String("-"))
            qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
        else
            qputenv("PENDRA_CLOUD_MIRROR_DIR", environment.toLocal8Bit());
        if (setting == QLatin1String("-"))
            UserDefaults::standard().remove(CloudMirror::kSettingKey);
        else
            UserDefaults::standard().setValue(CloudMirror::kSettingKey, setting);

        // The argument is the fallback folder, used when neither the environment nor the setting
        // names one.
        CloudMirror mirror(path(QStringLiteral("default")));
        // An empty expectation is mapped to an empty string by hand, because path() of an empty
        // name still gives the temporary folder itself.
        QCOMPARE(mirror.folder(), expected.isEmpty() ? QString() : path(expected));
        QCOMPARE(int(mirror.currentAccountStatus()), status);
        std::optional<Status> answered;
        QObject context;
        mirror.accountStatus(&context, [&](Status s, const std::optional<CloudMirrorError>&) { answered = s; });
        // The callback's answer is waited for with events running, and must agree with what
        // currentAccountStatus() returned directly.
        QTRY_VERIFY(answered.has_value());
        QCOMPARE(int(*answered), status);

        const auto prepared = mirror.prepare();
        // prepare() returns an error or nothing, and nothing is right only when the status is
        // available. For the row whose setting names a plain file this is the whole check; the
        // rows without an account or with a missing folder also have their error code compared
        // below.
        QCOMPARE(!prepared, status == int(Status::available));
        if (status == int(Status::noAccount))
            QCOMPARE(prepared->code, int(CloudMirrorError::notAuthenticated));
        if (expected == QLatin1String("absent"))
            QCOMPARE(prepared->code, int(CloudMirrorError::networkUnavailable));
        if (expected == QLatin1String("default"))
            QVERIFY(QFileInfo(path(QStringLiteral("default"))).isDir()); // only the default folder is made
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("absent"))));

        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
        UserDefaults::standard().remove(CloudMirror::kSettingKey);
    }

    // The setting can change during a mirror's life: folder() follows it at once and a signal
    // tells listeners. This needs PENDRA_CLOUD_MIRROR_DIR to be unset, since the environment would
    // hide the setting. "elsewhere" is not created, which shows that folder() reports the choice
    // whether or not the folder exists.
    void changingTheSettingIsAnnounced()
    {
        CloudMirror mirror(path(QStringLiteral("default")));
        QSignalSpy changed(&mirror, &CloudMirror::folderSettingChanged);
        UserDefaults::standard().setValue(CloudMirror::kSettingKey, path(QStringLiteral("elsewhere")));
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(mirror.folder(), path(QStringLiteral("elsewhere")));
        UserDefaults::standard().remove(CloudMirror::kSettingKey);
        // The spy is not cleared in between, so removing the setting brings the total from 1 to 2.
        // Going back to the default folder is announced like any other change.
        QTRY_COMPARE(changed.count(), 2);
        QCOMPARE(mirror.folder(), path(QStringLiteral("default")));
    }

    // Several system errors share one code: a full disk and a used-up quota both become
    // quotaExceeded, and missing access and a read-only file system both become permissionFailure.
    void errnoTable_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("code");
        QTest::newRow("disk full") << ENOSPC << int(CloudMirrorError::quotaExceeded);
        QTest::newRow("quota") << EDQUOT << int(CloudMirrorError::quotaExceeded);
        QTest::newRow("no access") << EACCES << int(CloudMirrorError::permissionFailure);
        QTest::newRow("read-only") << EROFS << int(CloudMirrorError::permissionFailure);
        // A path that is gone gets the same code that prepare() gives for a chosen folder that is
        // missing, and is kept apart from the read errors in the next two rows.
        QTest::newRow("gone") << ENOENT << int(CloudMirrorError::networkUnavailable);
        QTest::newRow("I/O") << EIO << int(CloudMirrorError::networkFailure);
        QTest::newRow("stale share") << ESTALE << int(CloudMirrorError::networkFailure);
    }
    void errnoTable()
    {
        QFETCH(int, error);
        QFETCH(int, code);
        const auto e = CloudMirrorError::fromErrno(error, QStringLiteral("/some/where"));
        QCOMPARE(e.code, code);
        QCOMPARE(e.domain, CloudMirrorError::kDomain);
        // Only the path and separator are compared, because the text after them describes the
        // error and differs from row to row.
        QVERIFY(e.message.startsWith(QStringLiteral("/some/where: ")));
    }

    // Writes one record with many kinds of field value and one deletion, then reads them through a
    // second mirror, so whatever comes back must have passed through the files.
    void recordsRoundTrip()
    {
        const QString folder = path(QStringLiteral("roundtrip"));
        QDir().mkpath(folder);
        qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
        // The braces matter: with round brackets this line would declare a function instead of a
        // mirror. The fallback folder is empty because the environment names the folder for both
        // instances.
        CloudMirror writer { QString() };
        CloudMirror reader { QString() };

        // The accented letters, dash and quotes test text encoding and JSON escaping. The date
        // ends in 123 milliseconds, so a file format that kept whole seconds only would fail the
        // date comparison below.
        CloudMirrorRecord full
            = note(QStringLiteral("A1"), QStringLiteral("Weekly sync — ünïcode \"quoted\""), 1700000000123);
        full.fields.insert(QStringLiteral("CD_sortOrder"), qint64(-7));
        // 0.25 has an exact binary form, so the fields can be compared for equality without a
        // tolerance.
        full.fields.insert(QStringLiteral("CD_ratio"), 0.25);
        full.fields.insert(QStringLiteral("CD_flag"), true);
        full.fields.insert(
            QStringLiteral("CD_folder"), QVariant::fromValue(CloudMirrorReference { QStringLiteral("F1") }));
        full.fields.insert(QStringLiteral("CD_tags"),
            QVariant::fromValue(CloudMirrorReferenceList { { QStringLiteral("T1") }, { QStringLiteral("T2") } }));
        // Kinds of value a newer version writes come back as they were.
        full.fields.insert(QStringLiteral("CD_attachments"),
            QJsonValue(QJsonArray { QJsonObject { { QStringLiteral("asset"), QStringLiteral("a1") } } }));
        full.fields.insert(QStringLiteral("CD_location"),
            QJsonValue(QJsonObject { { QStringLiteral("lat"), 1.5 }, { QStringLiteral("lon"), 2 } }));
        const auto tombstone = note(QStringLiteral("B2"), {}, 1700000001000, true);
        // Starts the scan two seconds in the past, as file times can lag behind the clock that
        // nowNs() reads; without the margin the files just written could seem older than the
        // starting point.
        const qint64 before = CloudMirror::nowNs() - 2'000'000'000LL;
        const auto outcome = writer.write({ full, tombstone });
        QVERIFY(!outcome.error);
        // The deletion counts as written too: it is stored as a record of its own, which is how
        // other machines learn of it.
        QCOMPARE(outcome.written, 2);
        // The layout on disk is the record type as folder and the record name plus ".json" as
        // file; other tests plant and inspect files by this rule.
        QVERIFY(QFileInfo(folder + QStringLiteral("/CD_Note/A1.json")).isFile());

        // Another instance reads them.
        const auto first = scanned(reader, { QStringLiteral("CD_Note"), QStringLiteral("CD_Folder") }, before);
        // CD_Folder was asked for as well but has no folder yet. That must be neither an error nor
        // a failure, just a type without records.
        const auto& scan = first.scan;
        QVERIFY(!scan.error);
        QVERIFY(scan.failures.isEmpty());
        QCOMPARE(first.records.size(), 2);
        // The order in which a scan delivers records is not relied on, so the two are told apart
        // by name.
        const auto& a = first.records[0].recordName == QLatin1String("A1") ? first.records[0] : first.records[1];
        const auto& b = first.records[0].recordName == QLatin1String("A1") ? first.records[1] : first.records[0];
        QCOMPARE(a.fields, full.fields);
        QCOMPARE(a.modificationDate, full.modificationDate);
        QVERIFY(!a.isDeleted);
        QVERIFY(b.isDeleted);
        QVERIFY(b.fields.isEmpty());

        // Nothing arrived after this point.
        const auto later = scanned(
            reader, { QStringLiteral("CD_Note") }, CloudMirror::nowNs() + 1'000'000'000LL, first.scan.folders);
        // The second scan starts one second after the present and is given the folders value from
        // the first, so the unchanged folder is recognised and the old file times rule out both
        // records.
        QVERIFY(later.records.isEmpty());
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    // The modification date decides which version stays: 2000000 is on disk, 1000000 must not
    // replace it, and 3000000 must. The second mirror did not write the file, so it has to learn
    // the stored date from the folder.
    void newerVersionsAreNeverOverwritten()
    {
        const QString folder = path(QStringLiteral("newer"));
        QDir().mkpath(folder);
        qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
        CloudMirror one { QString() };
        CloudMirror two { QString() };
        QVERIFY(!one.write({ note(QStringLiteral("N"), QStringLiteral("newest"), 2000000) }).error);
        const auto older = two.write({ note(QStringLiteral("N"), QStringLiteral("older"), 1000000) });
        QCOMPARE(older.written, 0);
        // Losing to a newer version is counted as unchanged, which keeps it apart from a write
        // that reached the disk.
        QCOMPARE(older.unchanged, 1);
        QVERIFY(readFile(folder + QStringLiteral("/CD_Note/N.json")).contains("newest"));
        QCOMPARE(two.write({ note(QStringLiteral("N"), QStringLiteral("newer still"), 3000000) }).written, 1);
        QVERIFY(readFile(folder + QStringLiteral("/CD_Note/N.json")).contains("newer still"));
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    // A writer stopped half-way leaves "<record>.json.XXXXXX" behind: an old one in a record folder is cleared, a
    // recent one may still be in use, and files of the user's own beside the records are never touched.
    void onlyOldLeftoversOfRecordsAreCleared()
    {
        const QString folder = path(QStringLiteral("leftovers"));
        qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
        const QString leftover = folder + QStringLiteral("/CD_Note/N.json.Ab12Cd");
        const QString recent = folder + QStringLiteral("/CD_Note/M.json.Ef34Gh");
        // This name also has six characters after ".json.", and the file is aged like the
        // leftover, so neither name nor age would spare it. What does is its folder, which is not
        // among the record types given to prepare().
        const QString users = folder + QStringLiteral("/Projects/package.json.backup");
        for (const QString& file : { leftover, recent, users }) {
            QDir().mkpath(QFileInfo(file).path());
            writeFile(file, "{");
            // The recent file keeps the time at which it was just written; the other two are set
            // back by a day.
            if (file == recent)
                continue;
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
        }
        CloudMirror mirror { QString() };
        // CD_Folder does not exist in this mirror, and cleaning up must get past that without an
        // error.
        QVERIFY(!mirror.prepare({ QStringLiteral("CD_Note"), QStringLiteral("CD_Folder") }));
        QVERIFY(!QFileInfo::exists(leftover));
        QVERIFY(QFileInfo::exists(recent));
        QVERIFY(QFileInfo::exists(users));
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    // Covers both places a link can stand. A link in place of a record file is replaced by a real
    // file, leaving its target alone; a link in place of a record type folder makes the write
    // fail, as following it would put files outside the mirror.
    void neverThroughASymbolicLink()
    {
        const QString folder = path(QStringLiteral("links"));
        const QString outside = path(QStringLiteral("outside.txt"));
        QDir().mkpath(folder + QStringLiteral("/CD_Note"));
        writeFile(outside, "precious");
        QVERIFY(QFile::link(outside, folder + QStringLiteral("/CD_Note/L.json")));
        QDir().mkpath(path(QStringLiteral("elsewhere-dir")));
        QVERIFY(QFile::link(path(QStringLiteral("elsewhere-dir")), folder + QStringLiteral("/CD_Tag")));
        qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
        CloudMirror mirror { QString() };

        CloudMirrorRecord tag;
        tag.recordType = QStringLiteral("CD_Tag");
        tag.recordName = QStringLiteral("T");
        tag.modificationDate = QDateTime::currentDateTimeUtc();
        const auto outcome = mirror.write({ note(QStringLiteral("L"), QStringLiteral("real"), 5000), tag });
        QCOMPARE(readFile(outside), QByteArray("precious"));
        QVERIFY(!QFileInfo(folder + QStringLiteral("/CD_Note/L.json")).isSymLink());
        QVERIFY(readFile(folder + QStringLiteral("/CD_Note/L.json")).contains("real"));
        QVERIFY(QDir(path(QStringLiteral("elsewhere-dir"))).isEmpty());
        // One refused record does not stop the others: L is on disk while the overall error is
        // partialFailure, with a single entry that names T and its own reason.
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->code, int(CloudMirrorError::partialFailure));
        QCOMPARE(outcome.error->partialErrors.size(), 1);
        QCOMPARE(outcome.error->partialErrors[0].recordName, QStringLiteral("T"));
        QCOMPARE(outcome.error->partialErrors[0].code, int(CloudMirrorError::permissionFailure));
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    // Each row is the content of bad.json and a piece of text the failure message must contain, so
    // a file has to be rejected for the right reason.
    void badFilesAreReportedAndLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        // The valid beginning shared by most rows. It ends in a comma, and each row adds the
        // remaining members after changing one detail in a copy.
        const QByteArray head
            = R"({"format":1,"recordType":"CD_Note","recordName":"bad","modificationDate":"2025-01-31T14:05:09.000Z",)";
        QTest::newRow("not JSON") << QByteArray("{\"format\":1,") << "not JSON";
        QTest::newRow("array") << QByteArray("[1,2]") << "not a JSON object";
        QTest::newRow("other type") << QByteArray(head).replace("CD_Note", "CD_Tag") + R"("deleted":false,"fields":{}})"
                                    << "a CD_Tag record in the CD_Note folder";
        QTest::newRow("other name") << QByteArray(head).replace("\"bad\"", "\"good\"")
                + R"("deleted":false,"fields":{}})"
                                    << "record \"good\" in the file of \"bad\"";
        QTest::newRow("newer format") << QByteArray(head).replace("\"format\":1", "\"format\":7")
                + R"("deleted":false,"fields":{}})"
                                      << "newer format (7)";
        QTest::newRow("bad date") << QByteArray(head).replace("2025-01-31T14:05:09.000Z", "yesterday")
                + R"("deleted":false,"fields":{}})"
                                  << "modificationDate";
        QTest::newRow("bad field") << QByteArray(head) + R"("deleted":false,"fields":{"CD_title":{"date":"noon"}}})"
                                   << "field \"CD_title\"";
        // A reference holds a record name, and names become file names, so one that climbs out of
        // its folder with "../" is refused as a bad field.
        QTest::newRow("bad reference") << QByteArray(head)
                + R"("deleted":false,"fields":{"CD_folder":{"reference":"../x"}}})"
                                       << "field \"CD_folder\"";
    }
    void badFilesAreReportedAndLeftAlone()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        // Each row gets its own folder, named after its tag: "bad field" becomes "bad-bad-field".
        const QString folder
            = path(QStringLiteral("bad-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-')));
        const QString file = folder + QStringLiteral("/CD_Note/bad.json");
        writeFile(file, content);
        qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
        CloudMirror writer { QString() };
        // A broken neighbour must not get in the way of writing a good record to the same folder.
        QVERIFY(!writer.write({ note(QStringLiteral("fine"), QStringLiteral("ok"), 9000) }).error);
        CloudMirror reader { QString() };
        const auto read = scanned(reader, { QStringLiteral("CD_Note") }, 0);
        const auto& scan = read.scan;
        QVERIFY(!scan.error);
        QVERIFY(!scan.incomplete); // a bad file will not get better by reading it again
        QCOMPARE(read.records.size(), 1);
        QCOMPARE(read.records[0].recordName, QStringLiteral("fine"));
        // The bad file is listed as a failure under the name taken from its file, while the good
        // record beside it is still delivered.
        QCOMPARE(scan.failures.size(), 1);
        QCOMPARE(scan.failures[0].recordName, QStringLiteral("bad"));
        QCOMPARE(scan.failures[0].code, int(CloudMirrorError::invalidRecord));
        QVERIFY2(scan.failures[0].message.contains(QStringLiteral("CD_Note/bad.json")),
            qPrintable(scan.failures[0].message));
        QVERIFY2(scan.failures[0].message.contains(reason), qPrintable(scan.failures[0].message));
        // Reading must not repair, move or delete the file; its bytes are still those that were
        // planted.
        QCOMPARE(readFile(file), content);

        // Writing that record again keeps a newer format's file, and says the change did not go out; it replaces
        // anything unreadable.
        const auto outcome = reader.write({ note(QStringLiteral("bad"), QStringLiteral("mine"), 9000) });
        if (reason.startsWith(QLatin1String("newer format"))) {
            QCOMPARE(readFile(file), content);
            QVERIFY(outcome.error);
            QCOMPARE(outcome.error->code, int(CloudMirrorError::partialFailure));
            QCOMPARE(outcome.error->partialErrors.value(0).recordName, QStringLiteral("bad"));
            // done must not list the record, or a caller would take the change as sent although
            // the newer file was kept.
            QVERIFY(outcome.done.isEmpty());
        } else {
            QVERIFY(!outcome.error);
            QVERIFY(readFile(file).contains("mine"));
        }
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    void changesBehindOldFileTimesAreFound_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("folder moved in") << "mv";
        QTest::newRow("folder restored from a copy") << "copy";
        QTest::newRow("record rewritten in place") << "in place";
    }
    // Scans once, changes the folder in a way that file times may not reveal, and scans again from
    // a later point with the folders value of the first scan. The second scan must deliver exactly
    // what the change brought in.
    void changesBehindOldFileTimesAreFound()
    {
        QFETCH(QString, how);
        const QString base = path(QStringLiteral("old-times-%1").arg(QString(how).replace(' ', '-')));
        const QString folder = base + QStringLiteral("/mirror");
        const QString elsewhere = base + QStringLiteral("/elsewhere");
        QDir().mkpath(folder);
        // The mirror that fills the other folder is built while the variable names that folder;
        // the variable is switched to the real one before writer and reader are made.
        qputenv("PENDRA_CLOUD_MIRROR_DIR", elsewhere.toLocal8Bit());
        QDir().mkpath(elsewhere);
        {
            CloudMirror other { QString() };
            QVERIFY(!other
                         .write({ note(QStringLiteral("M1"), QStringLiteral("moved"), 1000),
                             note(QStringLiteral("M2"), QStringLiteral("moved"), 1000) })
                         .error);
        }
        qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
        CloudMirror writer { QString() };
        QVERIFY(!writer.write({ note(QStringLiteral("HERE"), QStringLiteral("here"), 1000) }).error);
        CloudMirror reader { QString() };
        const auto first = scanned(reader, { QStringLiteral("CD_Note") }, 0);
        QCOMPARE(first.records.size(), 1);
        // Everything so far is older than the point the next scan starts from.
        const qint64 point = CloudMirror::nowNs();

        if (how == QLatin1String("mv")) {
            // The current folder is moved aside first because QDir::rename does not replace an
            // existing one. Renaming leaves the modification times of the files inside as they
            // were, so M1 and M2 still look older than the point.
            QVERIFY(QDir().rename(folder, folder + QStringLiteral(".old")));
            QVERIFY(QDir().rename(elsewhere, folder));
        } else if (how == QLatin1String("copy")) {
            // The folder must be gone before the copy: cp would otherwise place the source inside
            // it as a subfolder. The -a option keeps the old modification times, as restoring a
            // backup would.
            QVERIFY(QDir(folder).removeRecursively());
            QCOMPARE(QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), elsewhere, folder }), 0);
        } else {
            // File times come from the kernel's coarse clock, which can lag the point by a tick: a rewrite in that
            // tick is stamped before the point (the importer's own points keep a margin for it). Rewrite until
            // the file's change time is past the point, as a rewrite a moment later would be.
            const QString file = folder + QStringLiteral("/CD_Note/HERE.json");
            // These bytes go straight over the existing file without using write(). No directory
            // entry is added or removed, so the folder's own modification time gives no hint and
            // the file itself has to be looked at.
            const QByteArray rewritten = note(QStringLiteral("HERE"), QStringLiteral("rewritten"), 2000).toJson();
            QTRY_VERIFY([&] {
                writeFile(file, rewritten);
                struct stat st { };
                // Seconds and nanoseconds are joined into one nanosecond count to match the scale
                // of point: 2 s and 5 ns give 2000000005.
                return ::stat(QFile::encodeName(file).constData(), &st) == 0
                    && qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec >= point;
            }());
        }
        const auto next = scanned(reader, { QStringLiteral("CD_Note") }, point, first.scan.folders);
        QVERIFY(!next.scan.error);
        QStringList names;
        for (const auto& r : next.records)
            names.append(r.recordName + QLatin1Char(':') + r.fields.value(QStringLiteral("CD_title")).toString());
        // Sorted because the delivery order is not fixed.
        names.sort();
        // After a move or copy only M1 and M2 are expected, since HERE went away with the old
        // folder. In the in-place case the title shows that the new content was read.
        const QStringList expected = how == QLatin1String("in place")
            ? QStringList { QStringLiteral("HERE:rewritten") }
            : QStringList { QStringLiteral("M1:moved"), QStringLiteral("M2:moved") };
        QCOMPARE(names, expected);
        // replaced is set when a different folder stands at the known path, and stays unset when
        // just a file in it was rewritten.
        QCOMPARE(next.scan.replaced, how != QLatin1String("in place"));
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    void aFileThatVanishesMidScanIsReadAgain()
    {
        const QString folder = path(QStringLiteral("vanishing"));
        QDir().mkpath(folder);
        qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
        CloudMirror writer { QString() };
        QList<CloudMirrorRecord> records;
        // With fifty records, plenty are still to be read when the first one is delivered and the
        // folder disappears.
        for (int i = 0; i < 50; ++i)
            records.append(note(QStringLiteral("V%1").arg(i), QStringLiteral("v"), 1000));
        QVERIFY(!writer.write(records).error);
        CloudMirror reader { QString() };
        // The folder is taken away while it is read (a sync tool replacing it).
        int seen = 0;
        const auto scan = reader.changes({ QStringLiteral("CD_Note") }, 0, {}, [&](CloudMirrorRecord&&, qint64) {
            // The callback runs during the scan, so removing the folder on the first record puts
            // the loss in the middle of the reading.
            if (++seen == 1)
                QDir(folder + QStringLiteral("/CD_Note")).removeRecursively();
            return true;
        });
        // incomplete marks a scan worth repeating. A malformed file leaves it unset, because its
        // content would be just as bad next time; files that vanished may be back.
        QVERIFY(scan.incomplete);
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    // A record folder that cannot be listed is reported with its reason, as a record file that cannot be read is:
    // its records would otherwise wait unseen while the folder shows as synced.
    void aFolderThatCannotBeListedIsReported()
    {
        const QString folder = path(QStringLiteral("unlistable"));
        QDir().mkpath(folder);
        qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
        CloudMirror mirror { QString() };
        QVERIFY(!mirror.write({ note(QStringLiteral("UNSEEN"), QStringLiteral("unseen"), 1000) }).error);
        const QString notes = folder + QStringLiteral("/CD_Note");
        QCOMPARE(::chmod(QFile::encodeName(notes).constData(), 0300), 0); // files may be written, not listed
        // Gives the permissions back however the test ends, including when a check returns early,
        // so that the temporary folder can be emptied and removed.
        const auto release = qScopeGuard([&] { ::chmod(QFile::encodeName(notes).constData(), 0700); });
        Scanned read;
        {
            test::HeldToPermissions user;
            // Permission bits do not stop a privileged user such as root, in which case the folder
            // could be listed after all. The scan therefore runs only once isHeld() confirms that
            // they apply, and the scope ends right after it.
            QVERIFY(user.isHeld());
            read = scanned(mirror, { QStringLiteral("CD_Note") }, 0);
        }
        // The scan as a whole succeeds and the trouble is reported for the one folder. It counts
        // as incomplete because the records in it were not seen and may become readable later.
        QVERIFY(!read.scan.error);
        QVERIFY(read.scan.incomplete);
        QCOMPARE(read.scan.failures.size(), 1);
        QCOMPARE(read.scan.failures[0].code, int(CloudMirrorError::permissionFailure));
        QCOMPARE(read.scan.failures[0].message, notes + QStringLiteral(": Permission denied"));
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a mirror that opened PIPE.json in the ordinary way would hang in the query or the
    // scan.
    void aFifoIsNeverWaitedOn()
    {
        const QString folder = path(QStringLiteral("fifo"));
        QDir().mkpath(folder + QStringLiteral("/CD_Note"));
        QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/CD_Note/PIPE.json")).constData(), 0600), 0);
        qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
        CloudMirror mirror { QString() };
        QVERIFY(!mirror.write({ note(QStringLiteral("FINE"), QStringLiteral("fine"), 1000) }).error);
        // A query for everything: no field to match, no sort field, and a limit of 0, which sets
        // no limit.
        CloudMirrorQuery all { QStringLiteral("CD_Note"), {}, {}, {}, true, 0 };
        const auto outcome = runQuery(mirror, all);
        QVERIFY(!outcome.error);
        // FINE accounts for one result; the other shows that the pipe is not passed over silently.
        QCOMPARE(outcome.results.size(), 2);
        const auto scan = scanned(mirror, { QStringLiteral("CD_Note") }, 0);
        // A pipe will not turn into a record by being read again, so it must not make the scan
        // look unfinished.
        QVERIFY(!scan.scan.incomplete);
        // Writing that record puts a file in the pipe's place.
        QVERIFY(!mirror.write({ note(QStringLiteral("PIPE"), QStringLiteral("a record"), 1000) }).error);
        QVERIFY(QFileInfo(folder + QStringLiteral("/CD_Note/PIPE.json")).isFile());
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    void answersOutliveTheirContexts()
    {
        // A context destroyed while its query runs: the answer is dropped, never delivered to freed memory.
        const QString folder = path(QStringLiteral("contexts"));
        QDir().mkpath(folder);
        qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
        CloudMirror mirror { QString() };
        QVERIFY(!mirror.write({ note(QStringLiteral("C"), QStringLiteral("c"), 1000) }).error);
        int answered = 0;
        // Deletes the context right after each pair of calls, many times over, so that the
        // deletion falls at different moments of the background work.
        for (int i = 0; i < 200; ++i) {
            auto* context = new QObject;
            mirror.perform({ QStringLiteral("CD_Note"), {}, {}, {}, true, 0 }, context, {},
                [&](bool, const std::optional<CloudMirrorError>&) { ++answered; });
            mirror.accountStatus(context, [&](Status, const std::optional<CloudMirrorError>&) { ++answered; });
            delete context;
        }
        // A context that stays alive must still get its answer. Without this, a mirror that never
        // answered anyone would pass the test.
        QObject kept;
        bool last = false;
        mirror.perform({ QStringLiteral("CD_Note"), {}, {}, {}, true, 0 }, &kept, {},
            [&](bool, const std::optional<CloudMirrorError>&) { last = true; });
        QTRY_VERIFY(last);
        // The order counts: first let the pool finish its work, then process the events it queued.
        // Only after both does a count of zero show that nothing was delivered late.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(answered, 0);
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    void queriesSortLimitAndMatch()
    {
        const QString folder = path(QStringLiteral("query"));
        QDir().mkpath(folder);
        qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
        CloudMirror mirror { QString() };
        QList<CloudMirrorRecord> records;
        // The sort field rises with the number: Q0 has timestamp 1000000, Q11 has 1011000 minus
        // 1000 added back by none of the queries, so newest first means highest number first.
        for (int i = 0; i < 12; ++i) {
            auto r = note(QStringLiteral("Q%1").arg(i), QStringLiteral("note %1").arg(i), 1000000 + i * 1000);
            r.fields.insert(QStringLiteral("CD_id"), QStringLiteral("id-%1").arg(i));
            records.append(r);
        }
        records.append(note(QStringLiteral("gone"), {}, 5000000, true));
        QVERIFY(!mirror.write(records).error);
        // Planted directly, as write() would not produce a file that is not JSON.
        writeFile(folder + QStringLiteral("/CD_Note/broken.json"), "nope");

        CloudMirrorQuery newest { QStringLiteral("CD_Note"), {}, {}, QStringLiteral("CD_timestamp"), false, 10 };
        auto outcome = runQuery(mirror, newest);
        QVERIFY(!outcome.error);
        // Twelve notes match and the limit is 10, so Q11 down to Q2 are returned and Q1 and Q0 are
        // left over, which is what more reports. The deleted record does not appear among the ten
        // found.
        QVERIFY(outcome.more);
        QList<CloudMirrorQueryResult> found;
        int failures = 0;
        for (const auto& r : outcome.results) {
            // A result without a record stands for a file that could not be read. It comes on top
            // of the ten found and does not use up a place in the limit.
            if (r.record)
                found.append(r);
            else
                ++failures;
        }
        QCOMPARE(failures, 1); // the listing of everything reports the broken file
        QCOMPARE(found.size(), 10);
        QCOMPARE(found.first().recordName, QStringLiteral("Q11"));
        QCOMPARE(found.last().recordName, QStringLiteral("Q2"));

        CloudMirrorQuery byId { QStringLiteral("CD_Note"), QStringLiteral("CD_id"), QStringLiteral("id-4"), {}, true,
            0 };
        outcome = runQuery(mirror, byId);
        // A query that matches a field returns the matching record alone: the broken file, which
        // the full listing reported, is left out here.
        QCOMPARE(outcome.results.size(), 1);
        QCOMPARE(
            outcome.results[0].record->fields.value(QStringLiteral("CD_title")).toString(), QStringLiteral("note 4"));
        QVERIFY(!outcome.more);

        // No CD_Folder record was ever written. A type without a folder gives an empty answer and
        // not an error.
        CloudMirrorQuery none { QStringLiteral("CD_Folder"), {}, {}, {}, true, 10 };
        outcome = runQuery(mirror, none);
        QVERIFY(!outcome.error);
        QVERIFY(outcome.results.isEmpty());

        // A query reports the same codes as prepare() for an unusable mirror: networkUnavailable
        // when the named folder is missing, and notAuthenticated when the variable is set but
        // empty.
        qputenv("PENDRA_CLOUD_MIRROR_DIR", path(QStringLiteral("not-there")).toLocal8Bit());
        CloudMirror missing { QString() };
        outcome = runQuery(missing, newest);
        QCOMPARE(outcome.error->code, int(CloudMirrorError::networkUnavailable));
        qputenv("PENDRA_CLOUD_MIRROR_DIR", "");
        CloudMirror noAccount { QString() };
        outcome = runQuery(noAccount, newest);
        QCOMPARE(outcome.error->code, int(CloudMirrorError::notAuthenticated));
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    // Covers the two cases a watcher meets: a record type folder that appears after watching
    // began, and a new file in a folder that is already there. The second signal can only come if
    // the new folder was itself put under watch.
    void watchingSeesOtherWriters()
    {
        const QString folder = path(QStringLiteral("watched"));
        QDir().mkpath(folder);
        qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
        CloudMirror watcher { QString() };
        CloudMirror other { QString() };
        watcher.setWatching(true);
        QSignalSpy changed(&watcher, &CloudMirror::folderChanged);
        QVERIFY(!other.write({ note(QStringLiteral("W1"), QStringLiteral("first"), 1000) }).error); // a new type folder
        // At least one signal is asked for, not exactly one, since a single write can touch the
        // folder several times. The spy is cleared afterwards so that the second wait needs a
        // fresh signal.
        QTRY_VERIFY(changed.count() >= 1);
        changed.clear();
        QVERIFY(!other.write({ note(QStringLiteral("W2"), QStringLiteral("second"), 2000) }).error);
        QTRY_VERIFY(changed.count() >= 1);
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    // A record type another machine adds while the watcher renews its watches is watched too: what arrives in it
    // later is seen.
    void aTypeFolderMadeWhileWatchesAreRenewedIsWatched()
    {
        const QString folder = path(QStringLiteral("raced"));
        QDir().mkpath(folder);
        qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
        RacedMirror watcher { QString() };
        CloudMirror other { QString() };
        watcher.setWatching(true);
        QSignalSpy changed(&watcher, &CloudMirror::folderChanged);
        // Set after watching has started, so the first listing is undisturbed and the race happens
        // in the one that the write of R1 sets off.
        watcher.makeAfterListing = QStringLiteral("CD_Tag");
        QVERIFY(!other.write({ note(QStringLiteral("R1"), QStringLiteral("first"), 1000) }).error); // a new type folder
        QTRY_VERIFY(changed.count() >= 1);
        // An empty name proves that a listing took place and the folder was made behind its back;
        // otherwise the rest of the test would not exercise the race.
        QVERIFY(watcher.makeAfterListing.isEmpty());
        changed.clear();
        CloudMirrorRecord tag;
        tag.recordType = QStringLiteral("CD_Tag");
        tag.recordName = QStringLiteral("T1");
        tag.modificationDate = QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC);
        tag.fields.insert(QStringLiteral("CD_name"), QStringLiteral("idea"));
        // CD_Tag already exists by now, so this write adds only a file inside it. The watcher
        // hears of it only if it noticed the folder its listing had missed.
        QVERIFY(!other.write({ tag }).error);
        QTRY_VERIFY(changed.count() >= 1);
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    // An event posted by a mirror goes out through the default notification center, with the
    // mirror as the object and the event itself in userInfo under kEventKey.
    void eventsArePostedWithTheMirror()
    {
        CloudMirror mirror(path(QStringLiteral("default")));
        QList<Notification> seen;
        QObject context;
        NotificationCenter::defaultCenter().observe(
            CloudMirror::kEventChangedNotification, &context, [&](const Notification& n) { seen.append(n); });
        CloudMirrorEvent event;
        event.type = CloudMirrorEvent::Type::exportRecords;
        event.endDate = QDateTime::currentDateTimeUtc();
        event.error = CloudMirrorError::fromErrno(ENOSPC, QStringLiteral("x"));
        mirror.postEvent(event);
        // Checked right after postEvent() without processing events, so observers must be called
        // before it returns.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].object.value<QObject*>(), &mirror);
        // The event travels inside a variant; its identifier and nested error are compared to show
        // that it comes out whole.
        const auto delivered = seen[0].userInfo.value(CloudMirror::kEventKey).value<CloudMirrorEvent>();
        QCOMPARE(delivered.identifier, event.identifier);
        QCOMPARE(delivered.error->code, int(CloudMirrorError::quotaExceeded));
    }
};

// The guiless main creates a QCoreApplication, which gives the waits and queued answers an event
// loop without needing a display. The include after it is needed because a class with Q_OBJECT is
// defined in this source file.
QTEST_GUILESS_MAIN(TestCloudMirror)
#include "tst_cloudmirror.moc"
