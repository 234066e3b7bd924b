#include "platform/CloudMirror.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "store/CloudMirrorCoordinator.h"
#include "store/CloudMirrorNaming.h"
#include "store/Folder.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/NoteChatMessage.h"
#include "store/PersistentContainer.h"
#include "store/SharedPersistenceController.h"
#include "StoreTestRig.h"
#include "store/Tag.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace pendra;
using test::startController;

namespace {

constexpr int kWait = 30000;

int countNotes(SharedPersistenceController& c)
{
    return c.viewContext()->count(Note::fetchRequest());
}

Note* firstNote(SharedPersistenceController& c)
{
    const auto notes = c.viewContext()->fetch(Note::fetchRequest());
    return notes.isEmpty() ? nullptr : notes.first();
}

// Every record file of a type, each read and checked; bad counts the files that are not valid records.
QList<CloudMirrorRecord> records(const QString& mirror, const QString& type, int* bad = nullptr)
{
    QList<CloudMirrorRecord> out;
    int invalid = 0;
    const QDir dir(mirror + QLatin1Char('/') + type);
    for (const QString& name : dir.entryList({ QStringLiteral("*.json") }, QDir::Files)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) {
            ++invalid;
            continue;
        }
        const auto record = CloudMirrorRecord::fromJson(f.readAll(), type, name.chopped(5), nullptr);
        if (record)
            out.append(*record);
        else
            ++invalid;
    }
    if (bad)
        *bad = invalid;
    return out;
}

int liveRecords(const QString& mirror, const QString& type)
{
    int n = 0;
    for (const auto& r : records(mirror, type))
        n += r.isDeleted ? 0 : 1;
    return n;
}

} // namespace

class TestCloudMirrorSync : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_mirror;
    QString folder(const QString& name) const { return test::testFolder(m_dir, name); }

private slots:
    void initTestCase() { test::isolateUserData(m_dir); }

    void init()
    {
        m_mirror = folder(QStringLiteral("mirror"));
        qputenv("PENDRA_CLOUD_MIRROR_DIR", m_mirror.toLocal8Bit());
    }

    void createEditDeleteTravelsBetweenStores()
    {
        auto a = startController(folder(QStringLiteral("a")));
        auto b = startController(folder(QStringLiteral("b")));
        auto* ctx = a->viewContext();
        auto* work = Folder::getOrCreate(QStringLiteral("Work"), ctx);
        auto* tag = ctx->insert<Tag>();
        tag->setId(QUuid::createUuid());
        tag->setName(QStringLiteral("Idea"));
        tag->setCanonicalName(QStringLiteral("idea"));
        auto* note = ctx->insert<Note>();
        const QUuid id = QUuid::createUuid();
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
        note->setId(id);
        note->setTitle(QStringLiteral("Standup"));
        note->setTimestamp(when);
        note->setTranscription(QStringLiteral("We talked about the release."));
        note->setNoteType(QStringLiteral("transcription"));
        note->setFolder(work);
        note->addTagsObject(tag);
        auto* message = ctx->insert<NoteChatMessage>();
        message->setId(QUuid::createUuid());
        message->setNoteId(id);
        message->setContent(QStringLiteral("What was decided?"));
        a->saveContext();

        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*b), 1, kWait);
        Note* seen = firstNote(*b);
        QCOMPARE(seen->id(), id);
        QCOMPARE(seen->title(), QStringLiteral("Standup"));
        QCOMPARE(seen->timestamp(), when);
        QCOMPARE(seen->transcription(), QStringLiteral("We talked about the release."));
        QVERIFY(!seen->summary().has_value());
        QTRY_VERIFY_WITH_TIMEOUT(seen->folder() && seen->tags().size() == 1, kWait);
        QCOMPARE(seen->folder()->name(), QStringLiteral("Work"));
        QCOMPARE(seen->tags().first()->name(), QStringLiteral("Idea"));
        QTRY_COMPARE_WITH_TIMEOUT(b->viewContext()->count(NoteChatMessage::fetchRequest()), 1, kWait);

        // Edits go both ways; the note object a view holds shows them.
        note->setTitle(QStringLiteral("Standup, moved"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(seen->title(), QStringLiteral("Standup, moved"), kWait);
        seen->setNotes(QStringLiteral("Bring the numbers"));
        b->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(note->notes(), QStringLiteral("Bring the numbers"), kWait);

        a->deleteNoteWithSync(note);
        QTRY_VERIFY_WITH_TIMEOUT(seen->isDeleted(), kWait);
        QCOMPARE(countNotes(*b), 0);
        QTRY_COMPARE_WITH_TIMEOUT(b->viewContext()->count(NoteChatMessage::fetchRequest()), 0, kWait);
        QCOMPARE(liveRecords(m_mirror, QStringLiteral("CD_Note")), 0);
        QCOMPARE(records(m_mirror, QStringLiteral("CD_Note")).size(), 1); // the tombstone
        QCOMPARE(liveRecords(m_mirror, QStringLiteral("CD_Folder")), 1);

        // What arrived is saved under the import author and never sent back.
        bool imported = false;
        for (const auto& t : b->container().historySince(0))
            imported = imported || t.author == mirror::kImportAuthor;
        QVERIFY(imported);
    }

    void newerVersionWins_data()
    {
        QTest::addColumn<bool>("laterHere");
        QTest::newRow("the later edit is the stopped store's") << true;
        QTest::newRow("the later edit is the other store's") << false;
    }
    void newerVersionWins()
    {
        QFETCH(bool, laterHere);
        auto a = startController(folder(QStringLiteral("a")));
        auto b = startController(folder(QStringLiteral("b")));
        auto* note = a->viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("v0"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*b), 1, kWait);
        Note* seen = firstNote(*b);

        b->mirrorCoordinator()->stop(); // b is offline for a while
        const auto editA = [&] {
            note->setTitle(QStringLiteral("from a"));
            a->saveContext();
            QTRY_VERIFY_WITH_TIMEOUT(
                records(m_mirror, QStringLiteral("CD_Note")).value(0).fields.value(QStringLiteral("CD_title"))
                    == QStringLiteral("from a"),
                kWait);
        };
        const auto editB = [&] {
            seen->setTitle(QStringLiteral("from b"));
            b->saveContext();
        };
        if (laterHere) {
            editA();
            QTest::qWait(5);
            editB();
        } else {
            editB();
            QTest::qWait(5);
            editA();
        }
        b->mirrorCoordinator()->start();
        const QString winner = laterHere ? QStringLiteral("from b") : QStringLiteral("from a");
        QTRY_COMPARE_WITH_TIMEOUT(seen->title(), winner, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(note->title(), winner, kWait);
        QCOMPARE(
            records(m_mirror, QStringLiteral("CD_Note")).value(0).fields.value(QStringLiteral("CD_title")).toString(),
            winner);
    }

    void badRecordFilesAreSkippedAndKept()
    {
        const QByteArray garbage = "{\"format\":1,\"recordType\":";
        QDir().mkpath(m_mirror + QStringLiteral("/CD_Note"));
        QFile broken(m_mirror + QStringLiteral("/CD_Note/broken.json"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(garbage);
        broken.close();
        {
            CloudMirror other { QString() };
            CloudMirrorRecord r;
            r.recordType = QStringLiteral("CD_Note");
            r.recordName = QStringLiteral("GOOD");
            r.modificationDate = QDateTime::currentDateTimeUtc();
            r.fields.insert(QStringLiteral("CD_title"), QStringLiteral("arrived"));
            CloudMirrorRecord wrong = r;
            wrong.recordName = QStringLiteral("WRONG");
            wrong.fields.insert(QStringLiteral("CD_timestamp"), QStringLiteral("not a date"));
            QVERIFY(!other.write({ r, wrong }).error);
        }
        QList<CloudMirrorEvent> imports;
        QObject context;
        NotificationCenter::defaultCenter().observe(
            CloudMirror::kEventChangedNotification, &context, [&](const Notification& n) {
                const auto e = n.userInfo.value(CloudMirror::kEventKey).value<CloudMirrorEvent>();
                if (e.type == CloudMirrorEvent::Type::import && e.endDate)
                    imports.append(e);
            });
        auto b = startController(folder(QStringLiteral("b")));
        QTRY_VERIFY_WITH_TIMEOUT(!imports.isEmpty(), kWait);
        QCOMPARE(countNotes(*b), 1);
        QCOMPARE(firstNote(*b)->title(), QStringLiteral("arrived"));
        QVERIFY(!imports.first().succeeded);
        const auto error = *imports.first().error;
        QCOMPARE(error.code, int(CloudMirrorError::partialFailure));
        QStringList names;
        for (const auto& item : error.partialErrors)
            names.append(item.recordName);
        names.sort();
        QCOMPARE(names, (QStringList { QStringLiteral("WRONG"), QStringLiteral("broken") }));
        QVERIFY(broken.open(QIODevice::ReadOnly));
        QCOMPARE(broken.readAll(), garbage);

        // Reported once: the next import passes them by until they change.
        imports.clear();
        b->mirrorCoordinator()->requestImport();
        QTRY_VERIFY_WITH_TIMEOUT(!imports.isEmpty(), kWait);
        QVERIFY(imports.first().succeeded);
    }

    void killedExportLeavesNoPartialRecord()
    {
        const QString store = folder(QStringLiteral("store"));
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QStringLiteral(MIRROR_EXPORT_HELPER),
            { store + QStringLiteral("/PendraNotes.sqlite"), m_mirror, QStringLiteral("300"), QStringLiteral("100") });
        QVERIFY(helper.waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += helper.readAllStandardOutput()).contains("paused"), 120000);
        helper.kill();
        QVERIFY(helper.waitForFinished());

        int bad = -1;
        QCOMPARE(records(m_mirror, QStringLiteral("CD_Note"), &bad).size(), 100);
        QCOMPARE(bad, 0);

        // The next start sends what is missing.
        auto controller = startController(store);
        QCOMPARE(countNotes(*controller), 300);
        QTRY_COMPARE_WITH_TIMEOUT(records(m_mirror, QStringLiteral("CD_Note"), &bad).size(), 300, kWait);
        QCOMPARE(bad, 0);
        QSet<QString> titles;
        for (const auto& r : records(m_mirror, QStringLiteral("CD_Note")))
            titles.insert(r.fields.value(QStringLiteral("CD_title")).toString());
        QCOMPARE(titles.size(), 300);
    }

    void anotherFolderStartsOver()
    {
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
        const QString first = folder(QStringLiteral("first"));
        const QString second = folder(QStringLiteral("second"));
        UserDefaults::standard().setValue(CloudMirror::kSettingKey, first);
        {
            qputenv("PENDRA_CLOUD_MIRROR_DIR", second.toLocal8Bit());
            CloudMirror other { QString() };
            CloudMirrorRecord waiting;
            waiting.recordType = QStringLiteral("CD_Note");
            waiting.recordName = QStringLiteral("WAITING");
            waiting.modificationDate = QDateTime::currentDateTimeUtc();
            waiting.fields.insert(QStringLiteral("CD_title"), QStringLiteral("waiting in the new folder"));
            QVERIFY(!other.write({ waiting }).error);
            qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
        }
        auto a = startController(folder(QStringLiteral("a")));
        for (int i = 0; i < 3; ++i)
            a->viewContext()->insert<Note>()->setTitle(QStringLiteral("note %1").arg(i));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(first, QStringLiteral("CD_Note")), 3, kWait);

        QStringList announced;
        QObject context;
        for (const QString& name : { CloudMirror::kWillResetNotification, CloudMirror::kDidResetNotification })
            NotificationCenter::defaultCenter().observe(
                name, &context, [&](const Notification& n) { announced.append(n.name); });
        UserDefaults::standard().setValue(CloudMirror::kSettingKey, second);
        QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 2, kWait);
        QCOMPARE(announced, (QStringList { CloudMirror::kWillResetNotification, CloudMirror::kDidResetNotification }));
        QCOMPARE(liveRecords(second, QStringLiteral("CD_Note")), 4);
        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*a), 4, kWait);
        QCOMPARE(liveRecords(first, QStringLiteral("CD_Note")), 3);
        UserDefaults::standard().remove(CloudMirror::kSettingKey);
    }
};

QTEST_GUILESS_MAIN(TestCloudMirrorSync)
#include "tst_cloudmirrorsync.moc"
