#include "platform/CloudMirror.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "store/CloudMirrorBookkeeping.h"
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
#include "support/ManualClock.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <memory>

#include <sys/stat.h>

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

QString title(const CloudMirrorRecord& r)
{
    return r.fields.value(QStringLiteral("CD_title")).toString();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int modeOf(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Export and import events that ended with an error.
struct FailedEvents {
    QList<CloudMirrorEvent> failed;
    QObject context;
    FailedEvents()
    {
        NotificationCenter::defaultCenter().observe(
            CloudMirror::kEventChangedNotification, &context, [this](const Notification& n) {
                const auto e = n.userInfo.value(CloudMirror::kEventKey).value<CloudMirrorEvent>();
                if (e.endDate && e.error)
                    failed.append(e);
            });
    }
};

// Waits until an import of this store's that began after everything so far has read the folder (two rounds: the
// first may end an import that was already under way). Another store's imports, in the same process, do not count.
void settleImports(SharedPersistenceController& c)
{
    for (int round = 0; round < 2; ++round) {
        int ended = 0;
        QObject context;
        NotificationCenter::defaultCenter().observe(
            CloudMirror::kEventChangedNotification, &context, [&](const Notification& n) {
                if (n.object.value<QObject*>() != &c.cloudMirror())
                    return;
                const auto e = n.userInfo.value(CloudMirror::kEventKey).value<CloudMirrorEvent>();
                if (e.type == CloudMirrorEvent::Type::import && e.endDate)
                    ++ended;
            });
        c.mirrorCoordinator()->requestImport();
        if (!QTest::qWaitFor([&] { return ended > 0; }, kWait))
            qWarning("no import ended");
    }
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
    // A note another machine wrote into the shared folder, as it stands there now.
    static bool writeNoteElsewhere(const QString& name, const QString& title)
    {
        CloudMirrorRecord record;
        record.recordType = QStringLiteral("CD_Note");
        record.recordName = name;
        record.modificationDate = QDateTime::currentDateTimeUtc();
        record.writer = QStringLiteral("OTHER");
        record.fields.insert(QStringLiteral("CD_title"), title);
        CloudMirror other { QString() };
        return !other.write({ record }).error;
    }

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

    // A folder and a tag made under one name on two machines that had not met are one folder and one tag once
    // the mirror brings them together, holding the notes of both, also a note filed on a machine that had not
    // heard of the join yet.
    void namesakesMadeOnTwoMachinesBecomeOne_data()
    {
        QTest::addColumn<bool>("aFirst");
        QTest::newRow("a's made first") << true;
        QTest::newRow("b's made first") << false;
    }
    void namesakesMadeOnTwoMachinesBecomeOne()
    {
        QFETCH(bool, aFirst);
        auto a = startController(folder(QStringLiteral("a")));
        auto b = startController(folder(QStringLiteral("b")));
        b->mirrorCoordinator()->stop();
        const QDateTime early = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        const QDateTime late = early.addSecs(60);
        const auto make = [](SharedPersistenceController& c, const QString& folderName, const QString& tagName,
                              const QDateTime& made) {
            auto* ctx = c.viewContext();
            auto* f = ctx->insert<Folder>();
            f->setId(QUuid::createUuid());
            f->setName(folderName);
            f->setCreatedAt(made);
            auto* t = ctx->insert<Tag>();
            t->setId(QUuid::createUuid());
            t->setName(tagName);
            t->setCanonicalName(tagName.toLower());
            t->setCreatedAt(made);
            return std::pair { f, t };
        };
        const auto file = [](SharedPersistenceController& c, Folder* f, Tag* t, const QString& title) {
            auto* note = c.viewContext()->insert<Note>();
            note->setId(QUuid::createUuid());
            note->setTitle(title);
            note->setFolder(f);
            note->addTagsObject(t);
            c.saveContext();
        };
        const auto [folderA, tagA] = make(*a, QStringLiteral("Work"), QStringLiteral("idea"), aFirst ? early : late);
        file(*a, folderA, tagA, QStringLiteral("from a"));
        const auto [folderB, tagB] = make(*b, QStringLiteral("work "), QStringLiteral("Idea"), aFirst ? late : early);
        file(*b, folderB, tagB, QStringLiteral("from b"));
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 1, kWait);
        QVERIFY(!b->mirrorCoordinator()->exportPendingNow());

        const auto joined = [](SharedPersistenceController& c, int notes) {
            auto* ctx = c.viewContext();
            const auto folders = ctx->fetch(Folder::fetchRequest());
            const auto tags = ctx->fetch(Tag::fetchRequest());
            const auto all = ctx->fetch(Note::fetchRequest());
            if (folders.size() != 1 || tags.size() != 1 || all.size() != notes)
                return false;
            for (auto* n : all)
                if (n->folder() != folders.first() || n->tags() != QList<Tag*> { tags.first() })
                    return false;
            return true;
        };
        a->mirrorCoordinator()->requestImport();
        QTRY_VERIFY_WITH_TIMEOUT(joined(*a, 2), kWait);

        // b edits its note before it hears of the join: that later version still names b's own folder and tag.
        Note* fromB = nullptr;
        for (auto* n : b->viewContext()->fetch(Note::fetchRequest()))
            fromB = n;
        QVERIFY(fromB);
        fromB->setTitle(QStringLiteral("from b, edited"));
        b->saveContext();
        QVERIFY(!b->mirrorCoordinator()->exportPendingNow());
        a->mirrorCoordinator()->requestImport();
        const auto titled = [](SharedPersistenceController& c) {
            for (auto* n : c.viewContext()->fetch(Note::fetchRequest()))
                if (n->title() == QStringLiteral("from b, edited"))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(titled(*a) && joined(*a, 2), kWait);

        // b files a note under its own folder and tag before it hears of the join.
        file(*b, folderB, tagB, QStringLiteral("later on b"));
        QVERIFY(!b->mirrorCoordinator()->exportPendingNow());
        a->mirrorCoordinator()->requestImport();
        QTRY_VERIFY_WITH_TIMEOUT(joined(*a, 3), kWait);

        b->mirrorCoordinator()->start();
        QTRY_VERIFY_WITH_TIMEOUT(joined(*b, 3), kWait);
        settleImports(*a);
        settleImports(*b);
        QTRY_VERIFY_WITH_TIMEOUT(joined(*a, 3) && joined(*b, 3), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Folder")), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Tag")), 1, kWait);
        // The one made first is the one left, on both machines.
        const QString kept = aFirst ? QStringLiteral("Work") : QStringLiteral("work ");
        QCOMPARE(a->viewContext()->fetch(Folder::fetchRequest()).first()->name(), kept);
        QCOMPARE(b->viewContext()->fetch(Folder::fetchRequest()).first()->name(), kept);
        QCOMPARE(b->viewContext()->fetch(Tag::fetchRequest()).first()->name(),
            aFirst ? QStringLiteral("idea") : QStringLiteral("Idea"));
    }

    // A join the store could not save is shown and done when the store takes it again.
    void aJoinTheStoreRefusedIsDoneLater()
    {
        test::ManualClock clock;
        const QString store = folder(QStringLiteral("a"));
        auto a = startController(store, &clock);
        auto b = startController(folder(QStringLiteral("b")), &clock);
        b->mirrorCoordinator()->stop();
        for (auto* c : { a.get(), b.get() }) {
            auto* f = c->viewContext()->insert<Folder>();
            f->setId(QUuid::createUuid());
            f->setName(QStringLiteral("Work"));
            f->setCreatedAt(QDateTime::currentDateTimeUtc());
            auto* note = c->viewContext()->insert<Note>();
            note->setTitle(QStringLiteral("filed"));
            note->setFolder(f);
            c->saveContext();
        }
        QVERIFY(test::advanceUntil(clock, [&] { return liveRecords(m_mirror, QStringLiteral("CD_Note")) == 1; }));

        SQLite::Database db((store + QStringLiteral("/PendraNotes.sqlite")).toStdString(), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(kWait);
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON Z_TRANSACTION WHEN NEW.author = 'cloudMirror.join' "
                "BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END");
        QVERIFY(!b->mirrorCoordinator()->exportPendingNow());
        a->mirrorCoordinator()->requestImport();
        QVERIFY(test::advanceUntil(clock, [&] { return a->syncStatus().kind == CloudKitSyncStatus::Kind::error; }));
        QCOMPARE(a->viewContext()->count(Folder::fetchRequest()), 2);

        db.exec("DROP TRIGGER refuse");
        QVERIFY(test::advanceUntil(
            clock,
            [&] {
                const auto folders = a->viewContext()->fetch(Folder::fetchRequest());
                return folders.size() == 1 && folders.first()->notes().size() == 2
                    && a->syncStatus().kind == CloudKitSyncStatus::Kind::synced;
            },
            5));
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
        // Both stores stamp their saves with one clock that the test moves between the two edits.
        test::ManualClock clock;
        auto a = startController(folder(QStringLiteral("a")), &clock);
        auto b = startController(folder(QStringLiteral("b")), &clock);
        auto* note = a->viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("v0"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*b), 1, kWait);
        Note* seen = firstNote(*b);

        b->mirrorCoordinator()->stop(); // b is offline for a while
        // Each edit a second after what came before it.
        const auto editA = [&] {
            clock.advance(1);
            note->setTitle(QStringLiteral("from a"));
            a->saveContext();
            QTRY_VERIFY_WITH_TIMEOUT(
                records(m_mirror, QStringLiteral("CD_Note")).value(0).fields.value(QStringLiteral("CD_title"))
                    == QStringLiteral("from a"),
                kWait);
        };
        const auto editB = [&] {
            clock.advance(1);
            seen->setTitle(QStringLiteral("from b"));
            b->saveContext();
        };
        if (laterHere) {
            editA();
            editB();
        } else {
            editB();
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

    // Start-up housekeeping (an id given to a note without one, a stale loading text cleared) done on a copy that
    // another machine has changed since never puts that copy over the later version; on a current copy it goes out.
    void housekeepingOnAnOldCopyLosesToALaterVersion_data()
    {
        QTest::addColumn<bool>("giveId");
        QTest::addColumn<bool>("editedElsewhere");
        QTest::newRow("an id given to an old copy") << true << true;
        QTest::newRow("a loading text cleared on an old copy") << false << true;
        QTest::newRow("an id given to a current copy") << true << false;
    }
    void housekeepingOnAnOldCopyLosesToALaterVersion()
    {
        QFETCH(bool, giveId);
        QFETCH(bool, editedElsewhere);
        const QString bFolder = folder(QStringLiteral("b"));
        auto a = startController(folder(QStringLiteral("a")));
        auto b = startController(bFolder);
        auto* note = a->viewContext()->insert<Note>();
        if (!giveId)
            note->setId(QUuid::createUuid());
        note->setTitle(QStringLiteral("Standup"));
        note->setTranscription(QStringLiteral("Transcribing audio..."));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*b), 1, kWait);

        // b is away while a's recording ends.
        if (giveId)
            b.reset();
        else
            b->mirrorCoordinator()->stop();
        const QString transcript = editedElsewhere ? QStringLiteral("We shipped it.") : *note->transcription();
        if (editedElsewhere) {
            note->setTranscription(transcript);
            note->setSummary(QStringLiteral("Shipped."));
            a->saveContext();
            QTRY_COMPARE_WITH_TIMEOUT(records(m_mirror, QStringLiteral("CD_Note"))
                                          .value(0)
                                          .fields.value(QStringLiteral("CD_transcription"))
                                          .toString(),
                transcript, kWait);
        }
        if (giveId) {
            b = startController(bFolder); // gives its copy an id before it reads the folder
        } else {
            b->clearStaleLoadingPlaceholders();
            b->mirrorCoordinator()->start();
        }
        settleImports(*b);
        settleImports(*a);
        Note* seen = firstNote(*b);
        QCOMPARE(note->transcription(), transcript);
        QCOMPARE(seen->transcription(), transcript);
        QCOMPARE(seen->summary(), note->summary());
        if (!editedElsewhere) {
            QVERIFY(seen->id());
            QTRY_COMPARE_WITH_TIMEOUT(note->id(), seen->id(), kWait);
        }
    }

    // An empty note that an earlier run left behind here is cleaned up at start, before the folder has brought
    // what another machine wrote into the note meanwhile: that later version keeps the note, on both machines. A
    // note nobody wrote into goes from both.
    void anEmptyNoteCleanedUpLosesToALaterEditElsewhere_data()
    {
        QTest::addColumn<QString>("typedElsewhere");
        QTest::newRow("written into elsewhere") << QStringLiteral("Bring the numbers");
        QTest::newRow("left empty") << QString();
    }
    void anEmptyNoteCleanedUpLosesToALaterEditElsewhere()
    {
        QFETCH(QString, typedElsewhere);
        auto a = startController(folder(QStringLiteral("a")));
        auto b = startController(folder(QStringLiteral("b")));
        auto* note = a->viewContext()->insert<Note>();
        note->setId(QUuid::createUuid());
        note->setTitle(QStringLiteral("Untitled Note"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*b), 1, kWait);

        // a is away (its run cut short) while b's user types into the note.
        a->mirrorCoordinator()->stop();
        Note* seen = firstNote(*b);
        if (!typedElsewhere.isEmpty()) {
            seen->setNotes(typedElsewhere);
            b->saveContext();
            QTRY_COMPARE_WITH_TIMEOUT(records(m_mirror, QStringLiteral("CD_Note"))
                                          .value(0)
                                          .fields.value(QStringLiteral("CD_notes"))
                                          .toString(),
                typedElsewhere, kWait);
        }

        a->cleanupOrphanedNotes();
        QCOMPARE(countNotes(*a), 0);
        a->mirrorCoordinator()->start();
        settleImports(*a);
        settleImports(*b);
        const int kept = typedElsewhere.isEmpty() ? 0 : 1;
        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*a), kept, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*b), kept, kWait);
        if (kept) {
            QCOMPARE(firstNote(*a)->notes(), typedElsewhere);
            QCOMPARE(seen->notes(), typedElsewhere);
        }
    }

    // A note's record reaches a machine before the record of its folder or tag does (a synchronised folder
    // brings files in any order), and the note is edited there meanwhile: the edit goes out with the folder and
    // tag it was given elsewhere, which every machine keeps once their records arrive.
    void anEditBeforeTheFolderArrivesKeepsTheNoteInIt()
    {
        auto a = startController(folder(QStringLiteral("a")));
        a->mirrorCoordinator()->stop();
        auto b = startController(folder(QStringLiteral("b")));
        auto* ctx = b->viewContext();
        auto* note = ctx->insert<Note>();
        note->setId(QUuid::createUuid());
        note->setTitle(QStringLiteral("Standup"));
        note->setTranscription(QStringLiteral("We talked about the release."));
        note->setFolder(Folder::getOrCreate(QStringLiteral("Work"), ctx));
        note->addTagByName(QStringLiteral("Idea"), ctx);
        b->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Folder")), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Tag")), 1, kWait);
        settleImports(*b);

        // Only the note's file has reached a. The two share one folder here: b, whose own copy would still hold
        // the folder and tag, does not look at it meanwhile.
        b->mirrorCoordinator()->stop();
        const QString away = folder(QStringLiteral("on the way"));
        for (const QString& type : { QStringLiteral("CD_Folder"), QStringLiteral("CD_Tag") })
            QVERIFY(QDir().rename(m_mirror + QLatin1Char('/') + type, away + QLatin1Char('/') + type));
        a->mirrorCoordinator()->start();
        settleImports(*a);
        Note* seen = firstNote(*a);
        QVERIFY(seen);
        QVERIFY(!seen->folder());
        seen->setNotes(QStringLiteral("Bring the numbers"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(
            records(m_mirror, QStringLiteral("CD_Note")).value(0).fields.value(QStringLiteral("CD_notes")).toString(),
            QStringLiteral("Bring the numbers"), kWait);

        for (const QString& type : { QStringLiteral("CD_Folder"), QStringLiteral("CD_Tag") })
            QVERIFY(QDir().rename(away + QLatin1Char('/') + type, m_mirror + QLatin1Char('/') + type));
        b->mirrorCoordinator()->start();
        settleImports(*a);
        settleImports(*b);
        for (Note* n : { note, seen }) {
            QTRY_COMPARE_WITH_TIMEOUT(n->notes(), QStringLiteral("Bring the numbers"), kWait);
            QTRY_VERIFY_WITH_TIMEOUT(n->folder(), kWait);
            QCOMPARE(n->folder()->name(), QStringLiteral("Work"));
            QCOMPARE(n->tagNames(), QStringList { QStringLiteral("Idea") });
        }
    }

    // One machine deletes a note (and its chat with it), alone or with another note, or only clears its chat
    // while the other, offline, edits the note later: the edit keeps the note, and with a kept note its chat
    // comes back; a cleared chat stays cleared, and a note deleted alongside stays deleted with its chat.
    void aNoteKeptByALaterEditKeepsItsChat_data()
    {
        QTest::addColumn<bool>("noteDeleted");
        QTest::addColumn<bool>("withAnother");
        QTest::newRow("note deleted") << true << false;
        QTest::newRow("note deleted with another") << true << true;
        QTest::newRow("chat cleared") << false << false;
    }
    void aNoteKeptByALaterEditKeepsItsChat()
    {
        QFETCH(bool, noteDeleted);
        QFETCH(bool, withAnother);
        test::ManualClock clock;
        auto a = startController(folder(QStringLiteral("a")), &clock);
        auto b = startController(folder(QStringLiteral("b")), &clock);
        const QUuid id = QUuid::createUuid();
        const QUuid otherId = QUuid::createUuid();
        auto* note = a->viewContext()->insert<Note>();
        note->setId(id);
        note->setTitle(QStringLiteral("v0"));
        auto* other = a->viewContext()->insert<Note>();
        other->setId(otherId);
        other->setTitle(QStringLiteral("other"));
        const auto ask = [&](const QUuid& noteId, const QString& content) {
            auto* message = a->viewContext()->insert<NoteChatMessage>();
            message->setId(QUuid::createUuid());
            message->setNoteId(noteId);
            message->setContent(content);
        };
        ask(id, QStringLiteral("What was decided?"));
        ask(id, QStringLiteral("To ship on Friday."));
        ask(otherId, QStringLiteral("Who comes?"));
        a->saveContext();
        const auto messages = [](SharedPersistenceController& c, const QUuid& noteId) {
            int n = 0;
            for (auto* message : c.viewContext()->fetch(NoteChatMessage::fetchRequest()))
                n += message->noteId() == noteId ? 1 : 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(messages(*b, id) + messages(*b, otherId), 3, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*b), 2, kWait);
        Note* theirs = nullptr;
        for (auto* n : b->viewContext()->fetch(Note::fetchRequest()))
            theirs = n->id() == id ? n : theirs;
        QVERIFY(theirs);

        b->mirrorCoordinator()->stop(); // b is offline for a while
        clock.advance(1);
        if (noteDeleted && withAnother) {
            a->deleteNotesWithSync({ other, note });
        } else if (noteDeleted) {
            a->deleteNoteWithSync(note);
        } else {
            for (auto* message : a->viewContext()->fetch(NoteChatMessage::fetchRequest()))
                if (message->noteId() == id)
                    a->viewContext()->deleteObject(message);
            a->saveContext();
        }
        const int gone = withAnother ? 3 : 2;
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_NoteChatMessage")), 3 - gone, kWait);
        clock.advance(1);
        theirs->setTitle(QStringLiteral("edited on b"));
        b->saveContext();
        b->mirrorCoordinator()->start();

        const int kept = noteDeleted ? 2 : 0;
        const int keptOther = withAnother ? 0 : 1;
        const auto settled = [&] {
            const auto notes = a->viewContext()->fetch(Note::fetchRequest());
            return notes.size() == 1 + keptOther
                && std::any_of(
                    notes.begin(), notes.end(), [](Note* n) { return n->title() == QStringLiteral("edited on b"); })
                && messages(*a, id) == kept && messages(*b, id) == kept && messages(*a, otherId) == keptOther
                && messages(*b, otherId) == keptOther
                && liveRecords(m_mirror, QStringLiteral("CD_NoteChatMessage")) == kept + keptOther;
        };
        QVERIFY2(test::advanceUntil(clock, settled, 1),
            qPrintable(QStringLiteral("a has %1 notes and %2 messages, b %3 messages")
                           .arg(countNotes(*a))
                           .arg(messages(*a, id))
                           .arg(messages(*b, id))));
    }

    // An older copy of a chat message deleted with its note comes back into the folder (a backup restored): the
    // store puts its deletion back, still tied to the note, so that a later edit of the note elsewhere still
    // brings the chat back.
    void aDeletionWrittenBackKeepsItsNote_data()
    {
        QTest::addColumn<bool>("deletedHere");
        QTest::newRow("deleted by the store that writes it back") << true;
        QTest::newRow("deletion taken from the folder") << false;
    }
    void aDeletionWrittenBackKeepsItsNote()
    {
        QFETCH(bool, deletedHere);
        test::ManualClock clock;
        auto a = startController(folder(QStringLiteral("a")), &clock);
        auto b = startController(folder(QStringLiteral("b")), &clock);
        auto* note = a->viewContext()->insert<Note>();
        note->setId(QUuid::createUuid());
        auto* message = a->viewContext()->insert<NoteChatMessage>();
        message->setId(QUuid::createUuid());
        message->setNoteId(note->id());
        message->setContent(QStringLiteral("What was decided?"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(b->viewContext()->count(NoteChatMessage::fetchRequest()), 1, kWait);
        const QString noteRecord = records(m_mirror, QStringLiteral("CD_Note")).value(0).recordName;
        const QString path
            = QDir(m_mirror + QStringLiteral("/CD_NoteChatMessage")).entryInfoList(QDir::Files).value(0).filePath();
        const QByteArray oldCopy = readAll(path);

        clock.advance(1);
        a->deleteNoteWithSync(note);
        QTRY_COMPARE_WITH_TIMEOUT(b->viewContext()->count(NoteChatMessage::fetchRequest()), 0, kWait);
        auto& writer = deletedHere ? *a : *b;
        (deletedHere ? *b : *a).mirrorCoordinator()->stop();
        settleImports(writer);
        {
            QSaveFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(oldCopy);
            QVERIFY(f.commit());
        }
        writer.mirrorCoordinator()->requestImport();
        QVERIFY(test::advanceUntil(
            clock,
            [&] {
                const auto now = records(m_mirror, QStringLiteral("CD_NoteChatMessage")).value(0);
                return now.isDeleted && now.deletedWith == noteRecord;
            },
            1));
    }

    // An import long enough to save in batches; the user changes the note it is about to bring in between two of
    // them, later than the other machine's version of it.
    void aChangeDuringALongImportWins_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("edited meanwhile") << false;
        QTest::newRow("deleted meanwhile") << true;
    }
    void aChangeDuringALongImportWins()
    {
        QFETCH(bool, deleted);
        test::ManualClock clock;
        auto a = startController(folder(QStringLiteral("a")), &clock);
        auto b = startController(folder(QStringLiteral("b")), &clock);
        Note* mine = a->viewContext()->insert<Note>();
        mine->setTitle(QStringLiteral("v0"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*b), 1, kWait);
        Note* theirs = firstNote(*b);

        a->mirrorCoordinator()->stop();
        // Folders are imported before notes: enough of them that the note comes after a batch was saved.
        for (int i = 0; i < 600; ++i)
            b->viewContext()->insert<Folder>()->setName(QStringLiteral("folder %1").arg(i));
        clock.advance(1);
        theirs->setTitle(QStringLiteral("from b"));
        b->saveContext();
        QTRY_VERIFY_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Folder")) == 600
                && title(records(m_mirror, QStringLiteral("CD_Note")).value(0)) == QStringLiteral("from b"),
            kWait);
        b->mirrorCoordinator()->stop(); // b's own later imports play no part

        clock.advance(1);
        auto editor = a->container().newBackgroundContext();
        std::atomic_bool changed = false;
        const auto during = connect(
            &a->container(), &PersistentContainer::contextSaved, this,
            [&](const QString& author) {
                if (author != mirror::kImportAuthor || changed.exchange(true))
                    return;
                editor->performAndWait([&] {
                    Note* note = editor->fetch(Note::fetchRequest()).value(0);
                    if (deleted)
                        editor->deleteObject(note);
                    else
                        note->setTitle(QStringLiteral("edited on a meanwhile"));
                    editor->save();
                });
            },
            Qt::DirectConnection);
        a->mirrorCoordinator()->start();
        QTRY_COMPARE_WITH_TIMEOUT(a->viewContext()->count(Folder::fetchRequest()), 600, kWait);
        disconnect(during);
        QVERIFY(changed);
        b->mirrorCoordinator()->start();
        const auto settled = [&] {
            const auto inFolder = records(m_mirror, QStringLiteral("CD_Note"));
            if (inFolder.size() != 1)
                return false;
            if (deleted)
                return countNotes(*a) == 0 && countNotes(*b) == 0 && inFolder[0].isDeleted;
            const QString edit = QStringLiteral("edited on a meanwhile");
            return countNotes(*a) == 1 && firstNote(*a)->title() == edit && theirs->title() == edit
                && title(inFolder[0]) == edit;
        };
        QVERIFY2(test::advanceUntil(clock, settled, 1),
            qPrintable(QStringLiteral("a has %1 notes, b has \"%2\"")
                           .arg(countNotes(*a))
                           .arg(countNotes(*b) ? firstNote(*b)->title().value_or(QString()) : QStringLiteral("none"))));
    }

    // A newer version of the app writes a note with fields this version does not know, some of a kind it cannot
    // read: the note's known fields still arrive, and an edit here keeps the newer version's fields in the folder.
    void fieldsOfANewerVersionAreKept_data()
    {
        QTest::addColumn<QByteArray>("field"); // a JSON member
        QTest::newRow("text") << QByteArray(R"("CD_mood":"calm")");
        QTest::newRow("a kind of value unknown here") << QByteArray(R"("CD_attachments":[{"asset":"a1","size":3}])");
        QTest::newRow("an object unknown here") << QByteArray(R"("CD_location":{"lat":1.5,"lon":2})");
    }
    void fieldsOfANewerVersionAreKept()
    {
        QFETCH(QByteArray, field);
        test::ManualClock clock;
        auto b = startController(folder(QStringLiteral("b")), &clock);
        auto* note = b->viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("v0"));
        b->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 1, kWait);
        settleImports(*b);

        const QString path = QDir(m_mirror + QStringLiteral("/CD_Note")).entryInfoList(QDir::Files).value(0).filePath();
        QJsonObject object = QJsonDocument::fromJson(readAll(path)).object();
        const QJsonObject extra = QJsonDocument::fromJson("{" + field + "}").object();
        QJsonObject fields = object.value(QStringLiteral("fields")).toObject();
        fields.insert(QStringLiteral("CD_title"), QStringLiteral("from the newer version"));
        for (auto it = extra.begin(); it != extra.end(); ++it)
            fields.insert(it.key(), it.value());
        object.insert(QStringLiteral("fields"), fields);
        object.insert(QStringLiteral("writer"), QStringLiteral("NEWER"));
        object.insert(
            QStringLiteral("modificationDate"), QDateTime::currentDateTimeUtc().addSecs(1).toString(Qt::ISODateWithMs));
        {
            QSaveFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
            QVERIFY(f.commit());
        }
        const auto keptInFolder = [&] {
            const QJsonObject now
                = QJsonDocument::fromJson(readAll(path)).object().value(QStringLiteral("fields")).toObject();
            for (auto it = extra.begin(); it != extra.end(); ++it)
                if (now.value(it.key()) != it.value())
                    return false;
            return true;
        };
        b->mirrorCoordinator()->requestImport();
        QVERIFY(test::advanceUntil(
            clock, [&] { return note->title() == QStringLiteral("from the newer version"); }, 1));
        QVERIFY(keptInFolder());

        clock.advance(5);
        note->setNotes(QStringLiteral("edited here"));
        b->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(
            records(m_mirror, QStringLiteral("CD_Note")).value(0).fields.value(QStringLiteral("CD_notes")).toString(),
            QStringLiteral("edited here"), kWait);
        QVERIFY(keptInFolder());
        QCOMPARE(
            title(records(m_mirror, QStringLiteral("CD_Note")).value(0)), QStringLiteral("from the newer version"));
    }

    // A newer version of the app adds fields to a note and its folder; then this machine moves to another mirror
    // folder, which has neither record: both are written there with the newer version's fields.
    void fieldsOfANewerVersionReachAnotherFolder()
    {
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
        UserDefaults::standard().setValue(CloudMirror::kSettingKey, m_mirror);
        test::ManualClock clock;
        auto b = startController(folder(QStringLiteral("b")), &clock);
        auto* note = b->viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("v0"));
        note->setFolder(Folder::getOrCreate(QStringLiteral("Work"), b->viewContext()));
        b->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Folder")), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 1, kWait);
        settleImports(*b);

        const QJsonObject extra { { QStringLiteral("CD_mood"), QStringLiteral("calm") },
            { QStringLiteral("CD_attachments"), QJsonArray { QJsonObject { { QStringLiteral("asset"), 1 } } } } };
        for (const QString& type : { QStringLiteral("CD_Folder"), QStringLiteral("CD_Note") }) {
            const QString path
                = QDir(m_mirror + QLatin1Char('/') + type).entryInfoList(QDir::Files).value(0).filePath();
            QJsonObject object = QJsonDocument::fromJson(readAll(path)).object();
            QJsonObject fields = object.value(QStringLiteral("fields")).toObject();
            for (auto it = extra.begin(); it != extra.end(); ++it)
                fields.insert(it.key(), it.value());
            if (type == QLatin1String("CD_Note"))
                fields.insert(QStringLiteral("CD_title"), QStringLiteral("from the newer version"));
            object.insert(QStringLiteral("fields"), fields);
            object.insert(QStringLiteral("writer"), QStringLiteral("NEWER"));
            object.insert(QStringLiteral("modificationDate"),
                QDateTime::currentDateTimeUtc().addSecs(1).toString(Qt::ISODateWithMs));
            QSaveFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
            QVERIFY(f.commit());
        }
        b->mirrorCoordinator()->requestImport();
        QVERIFY(test::advanceUntil(
            clock, [&] { return note->title() == QStringLiteral("from the newer version"); }, 1));

        const QString second = folder(QStringLiteral("second"));
        UserDefaults::standard().setValue(CloudMirror::kSettingKey, second);
        const auto kept = [&](const QString& type) {
            const auto written = records(second, type);
            if (written.size() != 1)
                return false;
            const QJsonObject fields
                = QJsonDocument::fromJson(written[0].toJson()).object().value(QStringLiteral("fields")).toObject();
            for (auto it = extra.begin(); it != extra.end(); ++it)
                if (fields.value(it.key()) != it.value())
                    return false;
            return true;
        };
        const bool both = test::advanceUntil(
            clock, [&] { return kept(QStringLiteral("CD_Folder")) && kept(QStringLiteral("CD_Note")); }, 1);
        UserDefaults::standard().remove(CloudMirror::kSettingKey);
        qputenv("PENDRA_CLOUD_MIRROR_DIR", m_mirror.toLocal8Bit());
        QVERIFY(both);
        QCOMPARE(title(records(second, QStringLiteral("CD_Note")).value(0)), QStringLiteral("from the newer version"));
    }

    void badRecordFilesAreSkippedAndKept()
    {
        const QByteArray garbage = "{\"format\":1,\"recordType\":";
        QDir().mkpath(m_mirror + QStringLiteral("/CD_Note"));
        QFile broken(m_mirror + QStringLiteral("/CD_Note/broken.json"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(garbage);
        QVERIFY(broken.flush());
        // Broken for a while, not one being written this moment.
        QVERIFY(broken.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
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

    // The record file of a note the store holds is damaged in the folder (cut short by a copy that crashed,
    // garbled by a disk): the import reports it, then the store's version goes back in its place, so that a
    // machine that starts from the folder still gets the note.
    void aDamagedRecordIsWrittenAgainFromTheStore_data()
    {
        QTest::addColumn<bool>("cutShort");
        QTest::newRow("cut short") << true;
        QTest::newRow("garbled") << false;
    }
    void aDamagedRecordIsWrittenAgainFromTheStore()
    {
        QFETCH(bool, cutShort);
        FailedEvents events;
        test::ManualClock clock;
        auto a = startController(folder(QStringLiteral("a")), &clock);
        a->viewContext()->insert<Note>()->setTitle(QStringLiteral("kept"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 1, kWait);
        settleImports(*a);
        const QFileInfo file = QDir(m_mirror + QStringLiteral("/CD_Note")).entryInfoList(QDir::Files).value(0);
        const QByteArray whole = readAll(file.filePath());
        QFile f(file.filePath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(cutShort ? whole.left(whole.size() / 2) : QByteArray(whole.size(), '\x7f'));
        f.close();

        a->mirrorCoordinator()->requestImport();
        QVERIFY(test::advanceUntil(
            clock,
            [&] { return title(records(m_mirror, QStringLiteral("CD_Note")).value(0)) == QStringLiteral("kept"); }, 1));
        // The import's event may reach this thread after the file was written again.
        const auto reported = [&] {
            for (const auto& e : std::as_const(events.failed))
                for (const auto& item : e.error->partialErrors)
                    if (item.recordName == file.completeBaseName())
                        return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reported(), kWait);
        auto c = startController(folder(QStringLiteral("c")), &clock);
        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*c), 1, kWait);
        QCOMPARE(firstNote(*c)->title(), QStringLiteral("kept"));
    }

    // Another program writes a record over in place, and imports read the file halfway through: it is not taken
    // for damage yet (the store's version would replace it, and the rest of that program's writing would go to a
    // file no longer in the folder). Once written, it is imported. A file that stays cut short still gets the
    // store's version back once it has settled (above).
    void aRecordBeingWrittenInPlaceIsLeftToItsWriter()
    {
        test::ManualClock clock;
        auto b = startController(folder(QStringLiteral("b")), &clock);
        auto* note = b->viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("here"));
        b->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 1, kWait);
        settleImports(*b);

        const QString path = QDir(m_mirror + QStringLiteral("/CD_Note")).entryInfoList(QDir::Files).value(0).filePath();
        auto record = CloudMirrorRecord::fromJson(readAll(path), {}, {}, nullptr);
        QVERIFY(record);
        record->fields.insert(QStringLiteral("CD_title"), QStringLiteral("rewritten"));
        record->modificationDate = record->modificationDate.addSecs(1);
        record->writer = QStringLiteral("ELSEWHERE");
        const QByteArray json = record->toJson();
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QVERIFY(f.write(json.left(json.size() / 2)) > 0);
        QVERIFY(f.flush());
        settleImports(*b);
        QVERIFY(f.write(json.mid(json.size() / 2)) > 0);
        f.close();

        QCOMPARE(readAll(path), json);
        b->mirrorCoordinator()->requestImport();
        QVERIFY(test::advanceUntil(
            clock, [&] { return note->title() == QStringLiteral("rewritten"); }, 1));
    }

    // An older copy of a record comes back into the folder (a backup restored) while the folder cannot be
    // written: the store's newer version cannot go back in, which the sync status says with the reason until
    // it does.
    void aWriteBackThatFailsShowsInTheSyncStatus()
    {
        test::SmallDisk disk(m_mirror, 4 * 1024 * 1024);
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        test::ManualClock clock;
        auto a = startController(folder(QStringLiteral("a")), &clock);
        Note* note = a->viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("old"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(
            title(records(m_mirror, QStringLiteral("CD_Note")).value(0)), QStringLiteral("old"), kWait);
        const QString path = QDir(m_mirror + QStringLiteral("/CD_Note")).entryInfoList(QDir::Files).value(0).filePath();
        const QByteArray oldCopy = readAll(path);
        clock.advance(1);
        note->setTitle(QStringLiteral("new"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(
            title(records(m_mirror, QStringLiteral("CD_Note")).value(0)), QStringLiteral("new"), kWait);
        settleImports(*a);

        {
            QSaveFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(oldCopy);
            QVERIFY(f.commit());
        }
        QVERIFY(disk.setReadOnly(true));
        a->mirrorCoordinator()->requestImport();
        QVERIFY2(test::advanceUntil(clock,
                     [&] {
                         return a->syncStatus().kind == CloudKitSyncStatus::Kind::error
                             && a->syncStatus().message.endsWith(QStringLiteral(": Read-only file system"));
                     }),
            qPrintable(a->syncStatus().message));
        QCOMPARE(note->title(), QStringLiteral("new"));

        QVERIFY(disk.setReadOnly(false));
        QVERIFY(test::advanceUntil(
            clock,
            [&] {
                return title(records(m_mirror, QStringLiteral("CD_Note")).value(0)) == QStringLiteral("new")
                    && a->syncStatus().kind == CloudKitSyncStatus::Kind::synced;
            },
            5));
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

    void fullMirrorDiskLosesNothing()
    {
        test::SmallDisk disk(m_mirror, 512 * 1024);
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        test::ManualClock clock;
        auto a = startController(folder(QStringLiteral("a")), &clock);
        QList<Note*> notes;
        for (int i = 0; i < 20; ++i) {
            notes.append(a->viewContext()->insert<Note>());
            notes.last()->setTitle(QStringLiteral("first %1").arg(i));
        }
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 20, kWait);

        disk.fill();
        clock.advance(1);
        for (int i = 0; i < 20; ++i)
            notes[i]->setTitle(QStringLiteral("second %1").arg(i));
        for (int i = 20; i < 25; ++i)
            a->viewContext()->insert<Note>()->setTitle(QStringLiteral("second %1").arg(i));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(
            a->syncStatus(), CloudKitSyncStatus::error(QStringLiteral("iCloud storage full")), kWait);
        int bad = -1;
        const auto kept = records(m_mirror, QStringLiteral("CD_Note"), &bad);
        QCOMPARE(bad, 0); // no empty or half-written record
        QCOMPARE(kept.size(), 20);
        for (const auto& r : kept)
            QVERIFY2(title(r).startsWith(QStringLiteral("first ")), qPrintable(title(r)));
        QCOMPARE(QDir(m_mirror + QStringLiteral("/CD_Note")).entryList(QDir::Files | QDir::Hidden).size(), 20);

        // Space comes back: the retry writes everything that waited.
        disk.free();
        const auto allSecond = [&] {
            const auto now = records(m_mirror, QStringLiteral("CD_Note"));
            return now.size() == 25 && std::all_of(now.begin(), now.end(), [](const CloudMirrorRecord& r) {
                return title(r).startsWith(QStringLiteral("second "));
            });
        };
        QVERIFY(test::advanceUntil(clock, allSecond, 5));
        QVERIFY(test::advanceUntil(clock, [&] { return a->syncStatus().kind == CloudKitSyncStatus::Kind::synced; }));
    }

    // The mirror folder turns read-only (a share mounted read-only, a disk with errors): the other machine's
    // notes still come in, this machine's edit waits with an error and goes out once the folder is writable.
    void aReadOnlyMirrorFolderKeepsEditsUntilItIsWritable()
    {
        test::SmallDisk disk(m_mirror, 4 * 1024 * 1024);
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        test::ManualClock clock;
        auto a = startController(folder(QStringLiteral("a")), &clock);
        auto b = startController(folder(QStringLiteral("b")), &clock);
        Note* mine = a->viewContext()->insert<Note>();
        mine->setTitle(QStringLiteral("v0"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*b), 1, kWait);
        b->viewContext()->insert<Note>()->setTitle(QStringLiteral("from b"));
        b->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 2, kWait);

        QVERIFY(disk.setReadOnly(true));
        clock.advance(1);
        mine->setTitle(QStringLiteral("edited while read-only"));
        a->saveContext();
        // An import that follows the failed export shows as syncing until its check, half a second later on the
        // store's clock: the clock moves on meanwhile, as it would.
        QVERIFY(test::advanceUntil(clock, [&] { return a->syncStatus().kind == CloudKitSyncStatus::Kind::error; }));
        QVERIFY2(a->syncStatus().message.endsWith(QStringLiteral(": Read-only file system")),
            qPrintable(a->syncStatus().message));
        a->mirrorCoordinator()->requestImport();
        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*a), 2, kWait);
        // The import went through, yet the edit is still not in the folder: the error stays up.
        QTRY_VERIFY_WITH_TIMEOUT((clock.advance(1), a->syncStatus().kind != CloudKitSyncStatus::Kind::syncing), kWait);
        QCOMPARE(a->syncStatus().kind, CloudKitSyncStatus::Kind::error);

        QVERIFY(disk.setReadOnly(false));
        QVERIFY(test::advanceUntil(
            clock,
            [&] {
                for (const auto& r : records(m_mirror, QStringLiteral("CD_Note")))
                    if (title(r) == QStringLiteral("edited while read-only"))
                        return true;
                return false;
            },
            5));
        QTRY_VERIFY_WITH_TIMEOUT((clock.advance(1), a->syncStatus().kind == CloudKitSyncStatus::Kind::synced), kWait);
        QVERIFY(test::advanceUntil(
            clock,
            [&] {
                const auto notes = b->viewContext()->fetch(Note::fetchRequest());
                return std::any_of(notes.begin(), notes.end(),
                    [](Note* n) { return n->title() == QStringLiteral("edited while read-only"); });
            },
            1));
    }

    // The store refuses to note what an export sent (a full disk, a read-only file): the export is shown as
    // failed, not as still syncing, and once the store can write again everything goes out.
    void aStoreThatCannotWriteShowsTheExportFailed_data()
    {
        QTest::addColumn<QByteArray>("refused");
        QTest::newRow("before the records are written") << QByteArray("INSERT");
        QTest::newRow("after the records are written") << QByteArray("UPDATE");
    }
    void aStoreThatCannotWriteShowsTheExportFailed()
    {
        QFETCH(QByteArray, refused);
        test::ManualClock clock;
        const QString store = folder(QStringLiteral("a"));
        auto a = startController(store, &clock);
        Note* note = a->viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("v0"));
        a->saveContext();
        QVERIFY(test::advanceUntil(clock, [&] {
            return liveRecords(m_mirror, QStringLiteral("CD_Note")) == 1
                && a->syncStatus().kind == CloudKitSyncStatus::Kind::synced;
        }));

        SQLite::Database db((store + QStringLiteral("/PendraNotes.sqlite")).toStdString(), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(kWait);
        db.exec("CREATE TRIGGER refuse BEFORE " + refused.toStdString()
            + " ON Z_MIRROR_RECORD BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END");
        clock.advance(1);
        note->setTitle(QStringLiteral("v1"));
        a->viewContext()->insert<Note>()->setTitle(QStringLiteral("new"));
        a->saveContext();
        // An import that follows the failed export shows as syncing until its check, half a second later on the
        // store's clock: the clock moves on meanwhile, as it would.
        QVERIFY(test::advanceUntil(clock, [&] { return a->syncStatus().kind == CloudKitSyncStatus::Kind::error; }));
        QVERIFY2(
            a->syncStatus().message.contains(QStringLiteral("disk I/O error")), qPrintable(a->syncStatus().message));

        db.exec("DROP TRIGGER refuse");
        QVERIFY(test::advanceUntil(
            clock,
            [&] {
                QStringList titles;
                for (const auto& r : records(m_mirror, QStringLiteral("CD_Note")))
                    titles.append(title(r));
                titles.sort();
                return titles == QStringList { QStringLiteral("new"), QStringLiteral("v1") }
                && a->syncStatus().kind == CloudKitSyncStatus::Kind::synced;
            },
            5));
    }

    void twoStoresEditingOneNoteConverge()
    {
        for (int run = 0; run < 20; ++run) {
            const QString mirrorFolder = folder(QStringLiteral("mirror-%1").arg(run));
            qputenv("PENDRA_CLOUD_MIRROR_DIR", mirrorFolder.toLocal8Bit());
            test::ManualClock clock;
            auto a = startController(folder(QStringLiteral("a-%1").arg(run)), &clock);
            auto b = startController(folder(QStringLiteral("b-%1").arg(run)), &clock);
            Note* mine = a->viewContext()->insert<Note>();
            mine->setTitle(QStringLiteral("start"));
            a->saveContext();
            QTRY_COMPARE_WITH_TIMEOUT(countNotes(*b), 1, kWait);
            Note* theirs = firstNote(*b);

            // Forty edits, taking turns, as fast as the stores save them (a millisecond apart on their clock).
            for (int i = 0; i < 40; ++i) {
                auto& store = i % 2 ? *b : *a;
                clock.advance(0.001);
                (i % 2 ? theirs : mine)->setTitle(QStringLiteral("edit %1").arg(i));
                store.saveContext();
            }
            const auto settled = [&] {
                const auto inFolder = records(mirrorFolder, QStringLiteral("CD_Note"));
                return inFolder.size() == 1 && mine->title() == theirs->title() && title(inFolder[0]) == mine->title();
            };
            // An exchange that failed meanwhile is retried as time goes on.
            QVERIFY2(test::advanceUntil(clock, settled, 1),
                qPrintable(QStringLiteral("run %1: a has \"%2\", b has \"%3\"")
                               .arg(run)
                               .arg(mine->title().value_or(QString()), theirs->title().value_or(QString()))));
            // The newest edit: the last one of either store.
            QVERIFY2(mine->title() == QStringLiteral("edit 39") || mine->title() == QStringLiteral("edit 38"),
                qPrintable(mine->title().value_or(QString())));
        }
        qputenv("PENDRA_CLOUD_MIRROR_DIR", m_mirror.toLocal8Bit());
    }

    void aReplacedFolderIsImported_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("moved in") << "mv";
        QTest::newRow("restored from a copy") << "copy";
        QTest::newRow("record rewritten in place") << "in place";
    }
    void aReplacedFolderIsImported()
    {
        QFETCH(QString, how);
        const QString elsewhere = folder(QStringLiteral("elsewhere"));
        QList<CloudMirrorRecord> made;
        for (int i = 0; i < 25; ++i) {
            CloudMirrorRecord r;
            r.recordType = QStringLiteral("CD_Note");
            r.recordName = QStringLiteral("MOVED%1").arg(i);
            r.modificationDate = QDateTime::currentDateTimeUtc();
            r.writer = QStringLiteral("ELSEWHERE");
            r.fields.insert(QStringLiteral("CD_title"), QStringLiteral("moved %1").arg(i));
            made.append(r);
        }
        {
            qputenv("PENDRA_CLOUD_MIRROR_DIR", elsewhere.toLocal8Bit());
            CloudMirror other { QString() };
            QVERIFY(!other.write(made).error);
            qputenv("PENDRA_CLOUD_MIRROR_DIR", m_mirror.toLocal8Bit());
        }
        test::ManualClock clock;
        auto b = startController(folder(QStringLiteral("b")), &clock);
        auto* note = b->viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("here"));
        b->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 1, kWait);
        settleImports(*b); // the store knows its folder as it is now

        if (how == QLatin1String("in place")) {
            // Another program writes a record over in place (no rename): only the file's own times change.
            const QString path
                = QDir(m_mirror + QStringLiteral("/CD_Note")).entryInfoList(QDir::Files).value(0).filePath();
            auto record = CloudMirrorRecord::fromJson(readAll(path), {}, {}, nullptr);
            QVERIFY(record);
            record->fields.insert(QStringLiteral("CD_title"), QStringLiteral("rewritten"));
            record->modificationDate = record->modificationDate.addSecs(1);
            record->writer = QStringLiteral("ELSEWHERE");
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
            f.write(record->toJson());
            f.close();
            b->mirrorCoordinator()->requestImport();
            QVERIFY(test::advanceUntil(
                clock, [&] { return note->title() == QStringLiteral("rewritten"); }, 1));
            return;
        }
        if (how == QLatin1String("mv")) {
            QVERIFY(QDir().rename(m_mirror, m_mirror + QStringLiteral(".old")));
            QVERIFY(QDir().rename(elsewhere, m_mirror));
        } else {
            QVERIFY(QDir(m_mirror).removeRecursively());
            QCOMPARE(QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), elsewhere, m_mirror }), 0);
        }
        b->mirrorCoordinator()->requestImport();
        QVERIFY(test::advanceUntil(
            clock, [&] { return countNotes(*b) == 26; }, 1));
        // The folder that came in gets what this store holds, too (an exchange that failed on the way is retried).
        QVERIFY(test::advanceUntil(
            clock, [&] { return liveRecords(m_mirror, QStringLiteral("CD_Note")) == 26; }, 1));
    }

    // The notes' folder taken out of the mirror folder (by hand, by a sync program) is written again from the store:
    // a machine that starts from the folder, or this one after Delete & Restore, would get none of them back.
    void aRemovedRecordFolderIsWrittenAgain()
    {
        test::ManualClock clock;
        auto b = startController(folder(QStringLiteral("b")), &clock);
        b->viewContext()->insert<Note>()->setTitle(QStringLiteral("one"));
        b->viewContext()->insert<Note>()->setTitle(QStringLiteral("two"));
        b->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 2, kWait);
        settleImports(*b); // the store knows the notes' folder

        QVERIFY(QDir(m_mirror + QStringLiteral("/CD_Note")).removeRecursively());
        b->mirrorCoordinator()->requestImport();
        QVERIFY(test::advanceUntil(
            clock, [&] { return liveRecords(m_mirror, QStringLiteral("CD_Note")) == 2; }, 1));
    }

    void aFutureDatedRecordDoesNotBlockALaterEdit()
    {
        CloudMirrorRecord ahead;
        ahead.recordType = QStringLiteral("CD_Note");
        ahead.recordName = QStringLiteral("AHEAD");
        ahead.modificationDate = QDateTime::currentDateTimeUtc().addDays(180); // that machine's clock is wrong
        ahead.writer = QStringLiteral("FAST-CLOCK");
        ahead.fields.insert(QStringLiteral("CD_title"), QStringLiteral("from the future"));
        {
            CloudMirror other { QString() };
            QVERIFY(!other.write({ ahead }).error);
        }
        test::ManualClock clock;
        auto b = startController(folder(QStringLiteral("b")), &clock);
        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*b), 1, kWait);
        Note* note = firstNote(*b);
        QCOMPARE(note->title(), QStringLiteral("from the future"));

        note->setTitle(QStringLiteral("edited here, later"));
        b->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(
            title(records(m_mirror, QStringLiteral("CD_Note")).value(0)), QStringLiteral("edited here, later"), kWait);
        b->mirrorCoordinator()->requestImport();
        // An import is checked half a second after it ends.
        QVERIFY(test::advanceUntil(clock, [&] { return b->syncStatus().kind == CloudKitSyncStatus::Kind::synced; }));
        QCOMPARE(note->title(), QStringLiteral("edited here, later"));
        QVERIFY(records(m_mirror, QStringLiteral("CD_Note")).value(0).modificationDate > ahead.modificationDate);
    }

    // The machine's clock ran an hour ahead during an import (a wrong clock at boot, set right by time sync
    // since): records that arrive afterwards carry file times before that import, and are still found.
    void recordsArrivingAfterTheClockWasSetBackAreImported()
    {
        test::ManualClock clock;
        auto b = startController(folder(QStringLiteral("b")), &clock);
        b->viewContext()->insert<Note>()->setTitle(QStringLiteral("here"));
        b->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 1, kWait);
        settleImports(*b);
        b->mirrorCoordinator()->stop();
        {
            const auto db = b->container().openConnection();
            CloudMirrorBookkeeping(*db).setState(
                CloudMirrorBookkeeping::kImportPoint, QString::number(CloudMirror::nowNs() + 3600'000'000'000LL));
        }
        b->mirrorCoordinator()->start();
        settleImports(*b);

        QVERIFY(writeNoteElsewhere(QStringLiteral("LATER"), QStringLiteral("written after the clock was set back")));
        b->mirrorCoordinator()->requestImport();
        QVERIFY(test::advanceUntil(
            clock, [&] { return countNotes(*b) == 2; }, 1));
        // Then the imports read only what changed again.
        settleImports(*b);
        const auto db = b->container().openConnection();
        QVERIFY(CloudMirrorBookkeeping(*db).state(CloudMirrorBookkeeping::kImportPoint).toLongLong()
            <= CloudMirror::nowNs());
    }

    // The mirror folder is on a share whose server keeps time a minute behind this machine: the files that the
    // other machine writes there after an import are stamped earlier than this machine's clock at that import.
    void recordsOnAShareWithASlowerClockAreImported()
    {
        test::ManualClock clock; // this machine's clock, which the test moves ahead of the file system's
        auto b = startController(folder(QStringLiteral("b")), &clock);
        b->viewContext()->insert<Note>()->setTitle(QStringLiteral("here"));
        b->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 1, kWait);
        clock.advance(60);
        settleImports(*b);

        QVERIFY(writeNoteElsewhere(QStringLiteral("LATER"), QStringLiteral("written on the share")));
        b->mirrorCoordinator()->requestImport();
        QVERIFY(test::advanceUntil(
            clock, [&] { return countNotes(*b) == 2; }, 1));
    }

    // A network share tells this machine nothing when another machine writes into it (no watch sees a remote
    // write): an edit made there still arrives while this machine runs, without a restart or a save here.
    void editsOnAShareThatReportsNothingArrive()
    {
        test::ManualClock clock;
        auto b = startController(folder(QStringLiteral("b")), &clock);
        b->viewContext()->insert<Note>()->setTitle(QStringLiteral("here"));
        b->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 1, kWait);
        settleImports(*b);
        b->cloudMirror().setWatching(false); // what the other machine writes, no watch here hears of

        QVERIFY(writeNoteElsewhere(QStringLiteral("ELSEWHERE"), QStringLiteral("written on the other machine")));
        QVERIFY(test::advanceUntil(
            clock, [&] { return countNotes(*b) == 2; }, 1));
    }

    // A save stamped with the same time as the version already exported (saves within one millisecond, or
    // a clock that stands still or was set back) is still a newer version: it reaches the folder.
    void aSaveAtTheExportedTimeStillReachesTheFolder()
    {
        test::ManualClock clock;
        auto a = startController(folder(QStringLiteral("a")), &clock);
        auto* note = a->viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("first"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(
            title(records(m_mirror, QStringLiteral("CD_Note")).value(0)), QStringLiteral("first"), kWait);
        const QDateTime exported = records(m_mirror, QStringLiteral("CD_Note")).value(0).modificationDate;

        note->setTitle(QStringLiteral("second, at the same instant"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(title(records(m_mirror, QStringLiteral("CD_Note")).value(0)),
            QStringLiteral("second, at the same instant"), kWait);
        QVERIFY(records(m_mirror, QStringLiteral("CD_Note")).value(0).modificationDate > exported);

        // Another store takes the later version.
        auto b = startController(folder(QStringLiteral("b")), &clock);
        QTRY_COMPARE_WITH_TIMEOUT(countNotes(*b), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(firstNote(*b)->title(), QStringLiteral("second, at the same instant"), kWait);
    }

    // Quitting right after an edit: the other machine gets it without waiting for this one to start again.
    void theLastSaveBeforeQuittingReachesTheFolder()
    {
        auto a = startController(folder(QStringLiteral("a")));
        auto* note = a->viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("first"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(
            title(records(m_mirror, QStringLiteral("CD_Note")).value(0)), QStringLiteral("first"), kWait);
        note->setTitle(QStringLiteral("last, then quit"));
        a->saveContext();
        a.reset();
        QCOMPARE(title(records(m_mirror, QStringLiteral("CD_Note")).value(0)), QStringLiteral("last, then quit"));
    }

    void rapidSavesNeverLockTheExportOut()
    {
        FailedEvents events;
        auto a = startController(folder(QStringLiteral("a")));
        auto* note = a->viewContext()->insert<Note>();
        note->setTranscription(QString(20000, QLatin1Char('x')));
        for (int i = 0; i < 40; ++i) {
            note->setTitle(QStringLiteral("save %1").arg(i));
            a->saveContext();
        }
        QTRY_COMPARE_WITH_TIMEOUT(
            title(records(m_mirror, QStringLiteral("CD_Note")).value(0)), QStringLiteral("save 39"), kWait);
        for (const auto& e : std::as_const(events.failed))
            QVERIFY2(false, qPrintable(e.error->localizedDescription()));
    }

    void aFifoNeitherHangsNorBlocksQuitting()
    {
        QDir().mkpath(m_mirror + QStringLiteral("/CD_Note"));
        QCOMPARE(::mkfifo(QFile::encodeName(m_mirror + QStringLiteral("/CD_Note/PIPE.json")).constData(), 0600), 0);
        QElapsedTimer timer;
        timer.start();
        {
            test::ManualClock clock;
            auto b = startController(folder(QStringLiteral("b")), &clock);
            QCOMPARE(b->databaseHealth().kind, DatabaseHealthStatus::Kind::healthy);
            auto* note = b->viewContext()->insert<Note>();
            note->setTitle(QStringLiteral("beside a pipe"));
            b->saveContext();
            QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 1, kWait);
            // A listing of every record opens each file: the pipe is reported, never waited on.
            std::optional<bool> done;
            // Counted on the mirror's worker, in memory the worker shares rather than in this frame.
            const auto seen = std::make_shared<std::atomic<int>>(0);
            QObject context;
            b->cloudMirror().perform(
                { QStringLiteral("CD_Note"), {}, {}, {}, true, 0 }, &context,
                [seen](const CloudMirrorQueryResult& r) { *seen += r.record ? 1 : 0; },
                [&](bool, const std::optional<CloudMirrorError>&) { done = true; });
            QTRY_VERIFY_WITH_TIMEOUT(done.has_value(), kWait);
            QCOMPARE(seen->load(), 1);
            b->mirrorCoordinator()->requestImport();
            QVERIFY(
                test::advanceUntil(clock, [&] { return b->syncStatus().kind == CloudKitSyncStatus::Kind::synced; }));
        } // quitting stops the mirror's work and waits for it
        QVERIFY(timer.elapsed() < kWait);
    }

    void filesArePrivate()
    {
        const QString store = folder(QStringLiteral("store"));
        QVERIFY(QFile::setPermissions(store, QFileDevice::Permissions(0x7755)));
        auto a = startController(store);
        a->viewContext()->insert<Note>()->setTitle(QStringLiteral("private"));
        a->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(liveRecords(m_mirror, QStringLiteral("CD_Note")), 1, kWait);
        QCOMPARE(modeOf(store), 0700);
        for (const QString& suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") })
            QCOMPARE(modeOf(store + QStringLiteral("/PendraNotes.sqlite") + suffix), 0600);
        QCOMPARE(modeOf(m_mirror + QStringLiteral("/CD_Note")), 0700);
        const QString record
            = QDir(m_mirror + QStringLiteral("/CD_Note")).entryInfoList(QDir::Files).value(0).filePath();
        QCOMPARE(modeOf(record), 0600);

        // A mirror folder the user shares with a group on purpose: its records are the group's too.
        const QString shared = folder(QStringLiteral("shared"));
        QVERIFY(QFile::setPermissions(shared, QFileDevice::Permissions(0x7770)));
        qputenv("PENDRA_CLOUD_MIRROR_DIR", shared.toLocal8Bit());
        CloudMirror group { QString() };
        CloudMirrorRecord r;
        r.recordType = QStringLiteral("CD_Note");
        r.recordName = QStringLiteral("SHARED");
        r.modificationDate = QDateTime::currentDateTimeUtc();
        QVERIFY(!group.write({ r }).error);
        QCOMPARE(modeOf(shared + QStringLiteral("/CD_Note")), 0770);
        QCOMPARE(modeOf(shared + QStringLiteral("/CD_Note/SHARED.json")), 0660);
        qputenv("PENDRA_CLOUD_MIRROR_DIR", m_mirror.toLocal8Bit());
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
