#include "store/Folder.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/NoteChatMessage.h"
#include "store/PendingTranscription.h"
#include "store/PersistentContainer.h"
#include "store/RecordingMarker.h"
#include "store/Tag.h"
#include "support/HeldToPermissions.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace pendra;

Q_DECLARE_METATYPE(pendra::Predicate)
Q_DECLARE_METATYPE(pendra::SortDescriptor)

namespace {

std::unique_ptr<PersistentContainer> openContainer(const QString& path)
{
    auto container = std::make_unique<PersistentContainer>(QStringLiteral("PendraNotes"));
    container->persistentStoreDescriptions().first().url = path;
    container->persistentStoreDescriptions().first().shouldAddStoreAsynchronously = false;
    std::optional<StoreError> failure;
    container->loadPersistentStores(
        nullptr, [&](const PersistentStoreDescription&, const std::optional<StoreError>& e) { failure = e; });
    if (failure)
        qWarning("load failed: %s", failure->what());
    container->viewContext()->setAutomaticallyMergesChangesFromParent(true);
    return container;
}

// A connection of the test's own beside the store's. It waits, as the store's connections do, for a lock
// another connection holds for a moment: a background context's connection closing on its thread briefly
// keeps others from starting a transaction.
SQLite::Database rawConnection(const QString& file)
{
    SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(10000);
    return db;
}

Note* addNote(ManagedObjectContext* context, const QString& title)
{
    auto* note = context->insert<Note>();
    note->setId(QUuid::createUuid());
    note->setTitle(title);
    note->setTimestamp(QDateTime::currentDateTime());
    note->setNoteType(QStringLiteral("transcription"));
    return note;
}

// "title: tag tag" for each note, by title, the tags in the relationship's order.
QStringList tagLines(QList<Note*> notes)
{
    std::sort(notes.begin(), notes.end(), [](Note* a, Note* b) { return a->title() < b->title(); });
    QStringList lines;
    for (Note* note : notes)
        lines.append(*note->title() + QStringLiteral(":") + QStringList(tagNames(note->tags())).join(QLatin1Char(' ')));
    return lines;
}

FetchRequest<Note> notesWithTags()
{
    auto request = Note::fetchRequest();
    request.relationshipKeyPathsForPrefetching = { QStringLiteral("tags") };
    return request;
}

} // namespace

class TestObjectStore : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void everyEntitySurvivesARestart()
    {
        const QString file = path(QStringLiteral("restart.sqlite"));
        const QUuid noteId = QUuid::createUuid();
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123);
        {
            auto container = openContainer(file);
            auto* ctx = container->viewContext();
            auto* folder = Folder::getOrCreate(QStringLiteral("Work"), ctx);
            auto* tag = ctx->insert<Tag>();
            tag->setName(QStringLiteral("AI"));
            tag->setCanonicalName(QStringLiteral("ai"));
            auto* note = ctx->insert<Note>();
            note->setId(noteId);
            note->setTimestamp(when);
            note->setTitle(QStringLiteral("Stand-up"));
            note->setTranscription(QStringLiteral("Hello ünïcode ✓"));
            note->setNotes(QString(QLatin1String("")));
            note->setFolder(folder);
            note->addTagsObject(tag);
            auto* message = ctx->insert<NoteChatMessage>();
            message->setNoteId(noteId);
            message->setRole(QStringLiteral("user"));
            auto* pending = ctx->insert<PendingTranscription>();
            pending->setAttempts(3);
            auto* marker = ctx->insert<RecordingMarker>();
            marker->setTimestamp(12.5);
            marker->setLabel(QStringLiteral("Quote"));
            QVERIFY(note->objectID().isTemporaryID());
            ctx->save();
            QVERIFY(!note->objectID().isTemporaryID());
            QVERIFY(!ctx->hasChanges());
        }
        auto container = openContainer(file);
        auto* ctx = container->viewContext();
        const auto notes = ctx->fetch(Note::fetchRequest());
        QCOMPARE(notes.size(), 1);
        auto* note = notes.first();
        QCOMPARE(note->id(), noteId);
        QCOMPARE(note->timestamp()->toMSecsSinceEpoch(), when.toMSecsSinceEpoch());
        QCOMPARE(note->transcription(), QStringLiteral("Hello ünïcode ✓"));
        QCOMPARE(note->notes(), QString(QLatin1String(""))); // empty is kept apart from absent
        QVERIFY(!note->summary().has_value());
        QVERIFY(note->folder());
        QCOMPARE(note->folder()->name(), QStringLiteral("Work"));
        QCOMPARE(note->folder()->noteCount(), 1);
        QCOMPARE(note->tags().size(), 1);
        QCOMPARE(note->tags().first()->notes().first(), note);
        QCOMPARE(ctx->fetch(NoteChatMessage::fetchRequest()).first()->noteId(), noteId);
        QCOMPARE(ctx->fetch(PendingTranscription::fetchRequest()).first()->attempts(), qint16(3));
        auto* marker = ctx->fetch(RecordingMarker::fetchRequest()).first();
        QCOMPARE(marker->timestamp(), 12.5);
        QCOMPARE(marker->markerLabel(), RecordingMarkerLabel::clip); // labels are matched exactly

        // The URI names the object again in a later run.
        const QUrl uri = note->objectID().uriRepresentation();
        auto again = openContainer(file);
        auto* found = again->viewContext()->existingObject(ManagedObjectID::fromURI(uri));
        QVERIFY(found);
        QCOMPARE(static_cast<Note*>(found)->title(), QStringLiteral("Stand-up"));
    }

    void fetchesSeeUnsavedChanges()
    {
        auto container = openContainer(path(QStringLiteral("pending.sqlite")));
        auto* ctx = container->viewContext();
        auto* a = addNote(ctx, QStringLiteral("Alpha"));
        auto* b = addNote(ctx, QStringLiteral("Beta"));
        addNote(ctx, QStringLiteral("Gamma"));
        ctx->save();

        auto* d = addNote(ctx, QStringLiteral("Delta"));
        ctx->deleteObject(b);
        a->setTitle(QStringLiteral("Zulu"));

        auto request = Note::fetchRequest();
        request.sortDescriptors = { { QStringLiteral("title"), true } };
        QStringList titles;
        for (auto* n : ctx->fetch(request))
            titles.append(*n->title());
        QCOMPARE(titles, (QStringList { "Delta", "Gamma", "Zulu" }));

        request.predicate = Predicate::equal(QStringLiteral("title"), QStringLiteral("Alpha"));
        QVERIFY(ctx->fetch(request).isEmpty()); // the stored title no longer holds
        request.predicate = Predicate::equal(QStringLiteral("id"), *d->id());
        QCOMPARE(ctx->fetch(request), QList<Note*> { d });
        request.predicate = {};
        request.fetchLimit = 2;
        QCOMPARE(ctx->fetch(request).size(), 2);
        QCOMPARE(ctx->count(Note::fetchRequest()), 3);

        ctx->rollback();
        QCOMPARE(a->title(), QStringLiteral("Alpha"));
        QVERIFY(!b->isDeleted());
        QVERIFY(d->isDeleted());
        QCOMPARE(ctx->count(Note::fetchRequest()), 3);
    }

    // Reading stored values without objects gives what a fetch of the objects gives, in the same order.
    void storedRowsReadAsObjectsAre_data()
    {
        QTest::addColumn<Predicate>("predicate");
        QTest::addColumn<QList<SortDescriptor>>("sort");
        QTest::addColumn<int>("limit");
        QTest::newRow("all, newest first")
            << Predicate() << QList<SortDescriptor> { { QStringLiteral("timestamp"), false } } << 0;
        QTest::newRow("by title, ties in row order, limited")
            << Predicate::notEqual(QStringLiteral("title"), QStringLiteral("Gamma"))
            << QList<SortDescriptor> { { QStringLiteral("title"), true } } << 3;
        QTest::newRow("untitled only") << Predicate::isNil(QStringLiteral("title")) << QList<SortDescriptor> {} << 0;
    }

    void storedRowsReadAsObjectsAre()
    {
        QFETCH(Predicate, predicate);
        QFETCH(QList<SortDescriptor>, sort);
        QFETCH(int, limit);
        auto container = openContainer(path(QStringLiteral("rows-%1.sqlite").arg(QTest::currentDataTag())));
        auto* ctx = container->viewContext();
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000123);
        int minute = 0;
        for (const QString& title : { QStringLiteral("Beta"), QStringLiteral("Alpha"), QString(),
                 QStringLiteral("Gamma"), QStringLiteral("Beta"), QStringLiteral("Ünïcode ✓"), QString() }) {
            auto* note = addNote(ctx, title);
            note->setTitle(title.isNull() ? std::nullopt : std::optional(title));
            note->setTimestamp(start.addSecs(60 * minute++));
        }
        addNote(ctx, QStringLiteral("No time"))->setTimestamp(std::nullopt);
        ctx->save();
        ctx->reset();

        FetchRequest<Note> request;
        request.predicate = predicate;
        request.sortDescriptors = sort;
        request.fetchLimit = limit;
        using Values = std::tuple<std::optional<QUuid>, QString, bool, std::optional<QDateTime>>;
        QList<Values> read;
        const bool done = ctx->readStoredRows(request,
            { QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("timestamp") },
            [&](const ManagedObjectContext::StoredRow& row) {
                read.append({ row.uuid(0), row.string(1), row.isNull(1), row.date(2) });
            });
        QVERIFY(done);
        QVERIFY(ctx->registeredObjects().isEmpty());

        QList<Values> fetched;
        for (const Note* note : ctx->fetch(request))
            fetched.append({ note->id(), note->title().value_or(QString()), !note->title(), note->timestamp() });
        QVERIFY(!fetched.isEmpty());
        QCOMPARE(read, fetched);

        // Unsaved changes of the entity are the objects' fetch's to take in; other entities' are not.
        ctx->insert<Folder>()->setName(QStringLiteral("Inbox"));
        QVERIFY(ctx->readStoredRows(request, { QStringLiteral("id") }, [](const auto&) {}));
        addNote(ctx, QStringLiteral("Unsaved"));
        int rows = 0;
        QVERIFY(!ctx->readStoredRows(request, { QStringLiteral("id") }, [&](const auto&) { ++rows; }));
        QCOMPARE(rows, 0);
        QVERIFY_THROWS_EXCEPTION(
            StoreError, ctx->readStoredRows(request, { QStringLiteral("nothing") }, [](const auto&) {}));
    }

    // A fetch that prefetches the notes' tags leaves each note holding what loading its tags on its own would:
    // unsaved changes on top, other contexts' saves taken in, deleted tags gone; and it reads them at once.
    void prefetchedTagsAreTheNotesTags_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("heldBefore"); // the view had fetched the notes and their tags before the change
        QTest::addColumn<QStringList>("expected");
        const QStringList stored { "a:x y", "b:y", "c:" };
        QTest::newRow("stored") << "none" << false << stored;
        QTest::newRow("unsaved add and remove") << "add and remove" << false << QStringList { "a:y", "b:y", "c:z" };
        QTest::newRow("unsaved add and remove, held")
            << "add and remove" << true << QStringList { "a:y", "b:y", "c:z" };
        QTest::newRow("unsaved tag rename") << "rename" << false << QStringList { "a:x w", "b:w", "c:" };
        QTest::newRow("unsaved tag deletion") << "delete tag" << false << QStringList { "a:y", "b:y", "c:" };
        QTest::newRow("unsaved tag deletion, held") << "delete tag" << true << QStringList { "a:y", "b:y", "c:" };
        QTest::newRow("unsaved new note") << "new note" << false << QStringList { "a:x y", "b:y", "c:", "d:z" };
        const QStringList elsewhere { "a:", "b:y z", "c:" };
        QTest::newRow("saved elsewhere, merged") << "elsewhere, merged" << false << elsewhere;
        QTest::newRow("saved elsewhere, merged, held") << "elsewhere, merged" << true << elsewhere;
        QTest::newRow("saved elsewhere, refreshed, held") << "elsewhere, refreshed" << true << elsewhere;
    }

    void prefetchedTagsAreTheNotesTags()
    {
        QFETCH(QString, change);
        QFETCH(bool, heldBefore);
        QFETCH(QStringList, expected);
        const QString file = path(QStringLiteral("prefetch-%1.sqlite").arg(QTest::currentDataTag()).replace(' ', '_'));
        auto container = openContainer(file);
        auto* view = container->viewContext();
        QHash<QString, Tag*> tags;
        for (const char* name : { "x", "y", "z" }) {
            auto* tag = view->insert<Tag>();
            tag->setName(QString::fromLatin1(name));
            tag->setCanonicalName(QString::fromLatin1(name));
            tags.insert(QString::fromLatin1(name), tag);
        }
        Note* a = addNote(view, QStringLiteral("a"));
        a->addTagsObject(tags["x"]);
        a->addTagsObject(tags["y"]);
        addNote(view, QStringLiteral("b"))->addTagsObject(tags["y"]);
        addNote(view, QStringLiteral("c"));
        view->save();
        QHash<QString, ManagedObjectID> ids;
        for (Note* note : view->fetch(Note::fetchRequest()))
            ids.insert(*note->title(), note->objectID());
        for (Tag* tag : std::as_const(tags))
            ids.insert(QStringLiteral("tag ") + *tag->name(), tag->objectID());
        view->reset();
        if (heldBefore)
            QCOMPARE(tagLines(view->fetch(notesWithTags())), (QStringList { "a:x y", "b:y", "c:" }));

        const auto note = [&](const char* title) { return static_cast<Note*>(view->existingObject(ids[title])); };
        const auto tag = [&](const char* name) {
            return static_cast<Tag*>(view->existingObject(ids[QStringLiteral("tag ") + QLatin1String(name)]));
        };
        if (change == QLatin1String("add and remove")) {
            note("a")->removeTagsObject(tag("x"));
            note("c")->addTagsObject(tag("z"));
        } else if (change == QLatin1String("rename")) {
            tag("y")->setName(QStringLiteral("w"));
        } else if (change == QLatin1String("delete tag")) {
            view->deleteObject(tag("x"));
        } else if (change == QLatin1String("new note")) {
            addNote(view, QStringLiteral("d"))->addTagsObject(tag("z"));
        } else if (change.startsWith(QLatin1String("elsewhere"))) {
            auto background = container->newBackgroundContext();
            SaveNotification saved;
            connect(
                background.get(), &ManagedObjectContext::didSave, background.get(),
                [&](const SaveNotification& n) { saved = n; }, Qt::DirectConnection);
            background->performAndWait([&] {
                const auto mine = [&](const QString& key) { return background->existingObject(ids[key]); };
                static_cast<Note*>(mine(QStringLiteral("a")))->removeTagsObject(static_cast<Tag*>(mine("tag y")));
                static_cast<Note*>(mine(QStringLiteral("b")))->addTagsObject(static_cast<Tag*>(mine("tag z")));
                background->deleteObject(mine(QStringLiteral("tag x")));
                background->save();
            });
            if (change.endsWith(QLatin1String("merged")))
                view->mergeSaveNow(saved);
            else
                view->refreshAllObjects();
        }

        // What a context with nothing held, loading each note's tags on its own, reads from the store.
        QStringList perNote;
        if (!view->hasChanges()) {
            auto other = openContainer(file);
            perNote = tagLines(other->viewContext()->fetch(Note::fetchRequest()));
            QCOMPARE(perNote, expected);
        }

        const QList<Note*> notes = view->fetch(notesWithTags());
        // Read with the fetch: links rewritten behind the context's back afterwards are not what the notes show.
        {
            SQLite::Database raw = rawConnection(file);
            raw.exec("DELETE FROM Z_NoteTags");
            SQLite::Statement link(raw, "INSERT INTO Z_NoteTags (Note, Tag) VALUES (?, ?)");
            link.bind(1, static_cast<int64_t>(ids["c"].primaryKey()));
            link.bind(2, static_cast<int64_t>(ids["tag z"].primaryKey()));
            link.exec();
        }
        QCOMPARE(tagLines(notes), expected);
        if (!perNote.isEmpty())
            QCOMPARE(tagLines(notes), perNote);
        // Later changes in the context show on the prefetched notes.
        if (Tag* y = tag("y")) {
            note("c")->addTagsObject(y);
            QVERIFY(note("c")->tags().contains(y));
            QVERIFY(y->notes().contains(note("c")));
        }
    }

    // Prefetching folders' notes (a to-many relationship kept as each note's folder key) reads each folder's
    // notes with the fetch; moving a note afterwards shows in both folders.
    void prefetchedFolderNotes()
    {
        const QString file = path(QStringLiteral("prefetch-folders.sqlite"));
        auto container = openContainer(file);
        auto* view = container->viewContext();
        auto* work = Folder::getOrCreate(QStringLiteral("Work"), view);
        auto* home = Folder::getOrCreate(QStringLiteral("Home"), view);
        Folder::getOrCreate(QStringLiteral("Empty"), view);
        for (const char* title : { "w1", "w2", "h1" })
            addNote(view, QString::fromLatin1(title))->setFolder(title[0] == 'w' ? work : home);
        view->save();
        view->reset();

        auto request = Folder::fetchRequest();
        request.sortDescriptors = { { QStringLiteral("name"), true } };
        request.relationshipKeyPathsForPrefetching = { QStringLiteral("notes") };
        const QList<Folder*> folders = view->fetch(request);
        {
            SQLite::Database raw = rawConnection(file);
            raw.exec("UPDATE Note SET folder = NULL");
        }
        const auto lines = [&] {
            QStringList out;
            for (Folder* folder : folders) {
                QStringList titles;
                for (Note* n : folder->notes())
                    titles.append(*n->title());
                out.append(*folder->name() + QStringLiteral(":") + titles.join(QLatin1Char(' ')));
            }
            return out;
        };
        QCOMPARE(lines(), (QStringList { "Empty:", "Home:h1", "Work:w1 w2" }));
        folders[2]->notes().first()->setFolder(folders[1]);
        QCOMPARE(lines(), (QStringList { "Empty:", "Home:h1 w1", "Work:w2" }));
    }

    void prefetchNeedsAToManyRelationship_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("to-one") << "folder";
        QTest::newRow("attribute") << "title";
        QTest::newRow("unknown") << "nothing";
    }
    void prefetchNeedsAToManyRelationship()
    {
        QFETCH(QString, key);
        auto container = openContainer(path(QStringLiteral("prefetch-keys.sqlite")));
        auto request = Note::fetchRequest();
        request.relationshipKeyPathsForPrefetching = { key };
        QVERIFY_THROWS_EXCEPTION(StoreError, container->viewContext()->fetch(request));
    }

    void caseInsensitiveMatching_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("match");
        QTest::newRow("ascii") << "WORK"
                               << "work" << true;
        QTest::newRow("accents") << "École"
                                 << "ÉCOLE" << true;
        QTest::newRow("different") << "Work"
                                   << "Works" << false;
    }
    void caseInsensitiveMatching()
    {
        QFETCH(QString, stored);
        QFETCH(QString, query);
        QFETCH(bool, match);
        auto container = openContainer(path(QStringLiteral("ci-%1.sqlite").arg(QTest::currentDataTag())));
        auto* ctx = container->viewContext();
        auto* folder = ctx->insert<Folder>();
        folder->setName(stored);
        auto request = Folder::fetchRequest();
        request.predicate = Predicate::equalCaseInsensitive(QStringLiteral("name"), query);
        QCOMPARE(ctx->fetch(request).size(), match ? 1 : 0); // unsaved: evaluated in memory
        ctx->save();
        QCOMPARE(ctx->fetch(request).size(), match ? 1 : 0); // saved: evaluated by SQLite
    }

    void failedSaveKeepsChangesAndLaterSavesWork()
    {
        const QString file = path(QStringLiteral("failing.sqlite"));
        auto container = openContainer(file);
        {
            SQLite::Database raw = rawConnection(file);
            raw.exec("CREATE TRIGGER reject BEFORE INSERT ON \"Note\" WHEN NEW.title = 'boom' BEGIN SELECT "
                     "RAISE(ABORT, 'rejected'); END");
        }
        auto* ctx = container->viewContext();
        auto* good = addNote(ctx, QStringLiteral("fine"));
        auto* bad = addNote(ctx, QStringLiteral("boom"));
        try {
            ctx->save();
            QFAIL("save should have failed");
        } catch (const StoreError& e) {
            QCOMPARE(e.domain, StoreError::kDomain);
            QVERIFY(e.message.contains(QStringLiteral("rejected")));
        }
        QVERIFY(ctx->hasChanges());
        QVERIFY(good->objectID().isTemporaryID());
        QCOMPARE(ctx->count(Note::fetchRequest()), 2);

        bad->setTitle(QStringLiteral("mended"));
        ctx->save();
        QVERIFY(!ctx->hasChanges());
        auto fresh = openContainer(file);
        QCOMPARE(fresh->viewContext()->count(Note::fetchRequest()), 2);
    }

    // A repair or a reset clears the context while a note whose save failed is still waiting in it.
    void resetDropsNotesThatWereNeverSaved()
    {
        const QString file = path(QStringLiteral("reset-unsaved.sqlite"));
        auto container = openContainer(file);
        {
            SQLite::Database raw = rawConnection(file);
            raw.exec("CREATE TRIGGER reject BEFORE INSERT ON \"Note\" WHEN NEW.title = 'boom' BEGIN SELECT "
                     "RAISE(ABORT, 'rejected'); END");
        }
        auto* ctx = container->viewContext();
        addNote(ctx, QStringLiteral("kept"));
        ctx->save();
        addNote(ctx, QStringLiteral("boom"));
        QVERIFY_THROWS_EXCEPTION(StoreError, ctx->save());
        ctx->reset();
        QVERIFY(!ctx->hasChanges());
        QVERIFY(ctx->registeredObjects().isEmpty());
        const auto notes = ctx->fetch(Note::fetchRequest());
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.first()->title(), QStringLiteral("kept"));
    }

    void deletingAFolderNullifiesItsNotes()
    {
        auto container = openContainer(path(QStringLiteral("nullify.sqlite")));
        auto* ctx = container->viewContext();
        auto* folder = Folder::getOrCreate(QStringLiteral("Inbox"), ctx);
        auto* note = addNote(ctx, QStringLiteral("n"));
        note->setFolder(folder);
        auto* tag = ctx->insert<Tag>();
        note->addTagsObject(tag);
        ctx->save();
        ctx->deleteObject(folder);
        ctx->deleteObject(tag);
        QVERIFY(!note->folder());
        QVERIFY(note->tags().isEmpty());
        ctx->save();
        ctx->reset();
        auto* reloaded = ctx->fetch(Note::fetchRequest()).first();
        QVERIFY(!reloaded->folder());
        QVERIFY(reloaded->tags().isEmpty());
    }

    // Fetches keep their prepared statements between calls: a repeated fetch still sees what another
    // connection wrote since, and no fetch leaves a read transaction open (it would hold the log back).
    void repeatedFetchesSeeNewRowsAndLeaveNoReadOpen()
    {
        const QString file = path(QStringLiteral("repeated.sqlite"));
        auto container = openContainer(file);
        auto* view = container->viewContext();
        auto* older = addNote(view, QStringLiteral("older"));
        older->setTimestamp(QDateTime::currentDateTime().addSecs(-60));
        auto* tag = view->insert<Tag>();
        tag->setName(QStringLiteral("kept"));
        older->addTagsObject(tag);
        view->save();
        const auto olderID = older->objectID();
        view->reset();

        auto newest = Note::fetchRequest();
        newest.sortDescriptors = { { QStringLiteral("timestamp"), false } };
        newest.fetchLimit = 1;
        QCOMPARE(view->fetch(newest).first()->title(), QStringLiteral("older"));

        auto other = openContainer(file);
        addNote(other->viewContext(), QStringLiteral("newer"));
        other->viewContext()->save();

        const QList<Note*> again = view->fetch(newest);
        QCOMPARE(again.size(), 1);
        QCOMPARE(again.first()->title(), QStringLiteral("newer"));
        auto* reloaded = static_cast<Note*>(view->existingObject(olderID));
        QVERIFY(reloaded);
        QCOMPARE(reloaded->tagNames(), QStringList { QStringLiteral("kept") });
        QCOMPARE(view->fetch(Note::fetchRequest()).size(), 2);

        SQLite::Database db = rawConnection(file);
        SQLite::Statement checkpoint(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        QVERIFY(checkpoint.executeStep());
        QCOMPARE(checkpoint.getColumn(0).getInt(), 0); // 1: a reader kept the log from being emptied
    }

    void backgroundSavesMergeIntoTheViewContext()
    {
        auto container = openContainer(path(QStringLiteral("merge.sqlite")));
        auto* view = container->viewContext();
        auto* note = addNote(view, QStringLiteral("before"));
        auto* other = addNote(view, QStringLiteral("doomed"));
        view->save();
        note->setNotes(QStringLiteral("local unsaved text"));
        QSignalSpy changed(note, &ManagedObject::changed);

        const auto noteID = note->objectID();
        const auto otherID = other->objectID();
        const QUuid otherUuid = *other->id();
        auto background = container->newBackgroundContext();
        background->setTransactionAuthor(QStringLiteral("test.background"));
        background->performAndWait([&] {
            auto* mine = static_cast<Note*>(background->existingObject(noteID));
            mine->setTitle(QStringLiteral("after"));
            background->deleteObject(background->existingObject(otherID));
            background->save();
        });
        QTRY_COMPARE(note->title(), QStringLiteral("after"));
        QVERIFY(changed.count() >= 1);
        QCOMPARE(note->notes(), QStringLiteral("local unsaved text")); // untouched keys keep local edits
        QVERIFY(other->isDeleted());
        QCOMPARE(view->count(Note::fetchRequest()), 1);

        const auto history = container->historySince(0);
        QCOMPARE(history.size(), 2);
        QCOMPARE(history.last().author, QStringLiteral("test.background"));
        QCOMPARE(history.last().changes.size(), 2);
        QCOMPARE(history.last().changes[0].updatedKeys, QStringList { QStringLiteral("title") });
        QCOMPARE(history.last().changes[1].type, HistoryTransaction::ChangeType::deleteChange);
        QCOMPARE(history.last().changes[1].identifier, otherUuid.toString(QUuid::WithoutBraces));
        QVERIFY(container->historySince(history.last().token).isEmpty());
    }

    // Notes deleted by a background context leave the view context: fetched, counted, looked up or reached
    // through their tags, also when the view holds unsaved edits to them or saves before the merge arrives.
    void backgroundDeletionsLeaveTheViewContext_data()
    {
        QTest::addColumn<bool>("tagged");
        QTest::addColumn<bool>("editedInView");
        QTest::addColumn<bool>("viewSavesFirst");
        QTest::newRow("plain") << false << false << false;
        QTest::newRow("tagged") << true << false << false;
        QTest::newRow("edited in the view") << false << true << false;
        QTest::newRow("view saves before the merge") << true << true << true;
    }

    void backgroundDeletionsLeaveTheViewContext()
    {
        QFETCH(bool, tagged);
        QFETCH(bool, editedInView);
        QFETCH(bool, viewSavesFirst);
        auto container = openContainer(path(QStringLiteral("bgdelete-%1.sqlite").arg(QTest::currentDataTag())));
        auto* view = container->viewContext();
        auto* tag = view->insert<Tag>();
        tag->setName(QStringLiteral("work"));
        QList<Note*> notes;
        for (const char* title : { "keep", "gone 1", "gone 2" }) {
            notes.append(addNote(view, QString::fromLatin1(title)));
            if (tagged)
                notes.last()->addTagsObject(tag);
        }
        view->save();
        QList<ManagedObjectID> doomed { notes[1]->objectID(), notes[2]->objectID() };
        if (editedInView)
            notes[1]->setNotes(QStringLiteral("typed while it was deleted"));

        auto background = container->newBackgroundContext();
        for (const auto& id : doomed) {
            background->performAndWait([&] {
                background->deleteObject(background->existingObject(id));
                background->save();
            });
        }
        if (viewSavesFirst) {
            notes[0]->setNotes(QStringLiteral("another edit"));
            view->save();
        }
        QTRY_VERIFY(notes[1]->isDeleted() && notes[2]->isDeleted());
        QCOMPARE(view->fetch(Note::fetchRequest()), QList<Note*> { notes[0] });
        QCOMPARE(view->count(Note::fetchRequest()), 1);
        QVERIFY(!view->hasChanges() || viewSavesFirst);
        for (const auto& id : doomed)
            QVERIFY(!view->existingObject(id));
        if (tagged)
            QCOMPARE(tag->notes(), QList<Note*> { notes[0] });

        // Nothing written after the deletions names the deleted notes again.
        const auto history = container->historySince(0);
        bool deletedSeen = false;
        for (const auto& transaction : history) {
            for (const auto& change : transaction.changes) {
                const bool doomedNote = change.entity == QLatin1String("Note")
                    && (change.primaryKey == doomed[0].primaryKey() || change.primaryKey == doomed[1].primaryKey());
                if (doomedNote && change.type == HistoryTransaction::ChangeType::deleteChange)
                    deletedSeen = true;
                else if (doomedNote)
                    QVERIFY2(!deletedSeen, "a deleted note was written again");
            }
        }
        QVERIFY(deletedSeen);
        view->refreshAllObjects();
        QCOMPARE(view->count(Note::fetchRequest()), 1);
    }

    void loadErrors_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("corruption");
        QTest::newRow("garbage") << QByteArray(8192, 'x') << int(StoreError::FileReadCorrupt) << true;
        QTest::newRow("newer schema") << QByteArray("newer") << int(StoreError::IncompatibleVersion) << false;
        QTest::newRow("folder in the way") << QByteArray("blocked") << int(StoreError::FileReadNoPermission) << false;
        QTest::newRow("read-only file") << QByteArray("read-only") << int(StoreError::FileReadNoPermission) << false;
    }
    void loadErrors()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, code);
        QFETCH(bool, corruption);
        QString file = path(QStringLiteral("load-%1.sqlite").arg(QTest::currentDataTag()).replace(' ', '_'));
        if (contents == "newer") {
            SQLite::Database raw(file.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            raw.exec("PRAGMA user_version = 99");
        } else if (contents == "read-only") {
            openContainer(file).reset();
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner));
        } else if (contents == "blocked") {
            QFile blocker(path(QStringLiteral("not-a-folder")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            file = blocker.fileName() + QStringLiteral("/PendraNotes.sqlite");
        } else {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(contents);
        }
        auto container = std::make_unique<PersistentContainer>(QStringLiteral("PendraNotes"));
        container->persistentStoreDescriptions().first().url = file;
        // Permissions hold on this thread only (the tests run as root): that file is opened here.
        const bool held = contents == "read-only";
        container->persistentStoreDescriptions().first().shouldAddStoreAsynchronously = !held;
        std::optional<StoreError> failure;
        bool called = false;
        {
            std::optional<test::HeldToPermissions> permissions;
            if (held)
                QVERIFY(permissions.emplace().isHeld());
            container->loadPersistentStores(
                this, [&](const PersistentStoreDescription&, const std::optional<StoreError>& e) {
                    failure = e;
                    called = true;
                });
        }
        QTRY_VERIFY_WITH_TIMEOUT(called, 60000); // asynchronous: the completion comes back on this thread
        QVERIFY(failure);
        QCOMPARE(failure->code, code);
        QCOMPARE(failure->isCorruption(), corruption);
        QVERIFY(!container->isLoaded());
    }

    void folderLookups_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("lookup");
        QTest::addColumn<bool>("found");
        QTest::newRow("spaces and case") << "work"
                                         << "  Work \n"
                                         << true;
        QTest::newRow("upper stored") << "WORK"
                                      << "work" << true;
        QTest::newRow("blank") << ""
                               << "   " << false;
        QTest::newRow("other") << "Work"
                               << "Home" << false;
    }
    void folderLookups()
    {
        QFETCH(QString, stored);
        QFETCH(QString, lookup);
        QFETCH(bool, found);
        auto container
            = openContainer(path(QStringLiteral("folders-%1.sqlite").arg(QTest::currentDataTag()).replace(' ', '_')));
        auto* ctx = container->viewContext();
        auto* folder = ctx->insert<Folder>();
        folder->setId(QUuid::createUuid());
        folder->setName(stored);
        ctx->save();
        QCOMPARE(Folder::find(lookup, ctx) == folder, found);
        auto* got = Folder::getOrCreate(lookup, ctx);
        QCOMPARE(got == folder, found);
        if (!found) {
            QVERIFY(got->isInserted());
            QCOMPARE(got->name(), lookup.trimmed());
            QCOMPARE(got->sortOrder(), 0);
        }
        QCOMPARE(Folder::find(*folder->id(), ctx), folder);
    }

    void folderHelpersBeforeSaveAndInOrder()
    {
        auto container = openContainer(path(QStringLiteral("folder-order.sqlite")));
        auto* ctx = container->viewContext();
        auto* first = Folder::getOrCreate(QStringLiteral("Projects"), ctx);
        QCOMPARE(Folder::getOrCreate(QStringLiteral("PROJECTS"), ctx), first); // unsaved inserts are found
        Folder::getOrCreate(QStringLiteral("Archive"), ctx);
        auto* unnamed = ctx->insert<Folder>();
        QCOMPARE(unnamed->displayName(), QStringLiteral("Untitled Folder"));
        QCOMPARE(Folder::find(QStringLiteral("Untitled Folder"), ctx), nullptr);
        QStringList order;
        for (auto* f : Folder::fetchAllSorted(ctx))
            order.append(f->displayName());
        QCOMPARE(order, (QStringList { "Untitled Folder", "Archive", "Projects" }));
        ctx->save();
        order.clear();
        for (auto* f : Folder::fetchAllSorted(ctx))
            order.append(f->displayName());
        QCOMPARE(order, (QStringList { "Untitled Folder", "Archive", "Projects" }));
        QCOMPARE(first->noteCount(), 0);
    }

    // Folders are listed as a reader orders names: letter case does not split the list, accented letters
    // sit with their base letter and numbers count up, also in a session with the C locale.
    void folderNamesInReadingOrder_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        const QStringList names { "Zeta", "item 10", "alpha", "Éclair", "item 2", "Beta", "eclair" };
        const QStringList reading { "alpha", "Beta", "eclair", "Éclair", "item 2", "item 10", "Zeta" };
        for (const QLocale& locale : { QLocale(QLocale::English, QLocale::UnitedStates), QLocale::c() })
            QTest::addRow("%s", qPrintable(locale.name())) << locale << names << reading;
        QTest::newRow("Swedish puts å after z")
            << QLocale(QLocale::Swedish, QLocale::Sweden) << QStringList { "Åland", "zebra", "Oslo" }
            << QStringList { "Oslo", "zebra", "Åland" };
    }
    void folderNamesInReadingOrder()
    {
        QFETCH(QLocale, locale);
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        const QLocale previous;
        QLocale::setDefault(locale);
        auto restore = qScopeGuard([previous] { QLocale::setDefault(previous); });
        auto container = openContainer(
            path(QStringLiteral("folder-reading-%1.sqlite").arg(QTest::currentDataTag()).replace(' ', '_')));
        auto* ctx = container->viewContext();
        for (const QString& name : names) {
            auto* folder = ctx->insert<Folder>();
            folder->setId(QUuid::createUuid());
            folder->setName(name);
        }
        for (bool saved : { false, true }) {
            if (saved)
                ctx->save();
            QStringList order;
            for (auto* f : Folder::fetchAllSorted(ctx))
                order.append(f->displayName());
            QCOMPARE(order, expected);
        }
    }

    void inMemoryStoreKeepsNothing()
    {
        for (int run = 0; run < 2; ++run) {
            auto container = openContainer(QStringLiteral("/dev/null"));
            QCOMPARE(container->viewContext()->count(Note::fetchRequest()), 0);
            addNote(container->viewContext(), QStringLiteral("ephemeral"));
            container->viewContext()->save();
            QCOMPARE(container->viewContext()->count(Note::fetchRequest()), 1);
            QVERIFY(container->storeFilePath().isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestObjectStore)
#include "tst_objectstore.moc"
