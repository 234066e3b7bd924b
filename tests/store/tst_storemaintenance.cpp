/*
 * Checks the store's clean-up routines against real SQLite files: giving ids to old notes,
 * deleting orphaned notes and clearing stale loading placeholders. A test fills a store, either
 * through a bare container before start-up or through the controller's view context, then runs the
 * routine and compares two results: the captured console lines and the rows read back through a
 * background context. Failure cases put a trigger into the database file so that SQLite itself
 * rejects the write. The tests share one temporary directory but work in separate subfolders of
 * it, so no store is carried from one test to the next.
 */
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/NoteChatMessage.h"
#include "store/PersistentContainer.h"
#include "store/SharedPersistenceController.h"
#include "store/Tag.h"
#include "support/TestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace pendra;

namespace {

// Stands for an absent value in the data tables, whose QString columns cannot hold std::nullopt.
// An empty or blank string therefore stays distinct from a field that was never set.
const QString kNone = QStringLiteral("<none>");

std::optional<QString> optionalText(const QString& text)
{
    return text == kNone ? std::nullopt : std::optional<QString>(text);
}

// Starts a controller on a folder and waits until its start-up tasks (health check included) have run.
std::unique_ptr<SharedPersistenceController> startController(const QString& folder)
{
    auto controller = std::make_unique<SharedPersistenceController>(false, QString(), nullptr, folder);
    // The spy only counts signals emitted after this line, so it is attached directly after
    // construction and before the event loop gets a chance to run.
    QSignalSpy done(controller.get(), &SharedPersistenceController::healthCheckFinished);
    // qWaitFor keeps processing events while it waits, which lets queued start-up work proceed. A
    // timeout after 60 seconds only logs a warning, and the controller is returned regardless, so
    // the caller's own checks decide the outcome.
    if (!QTest::qWaitFor([&] { return done.count() > 0; }, 60000))
        qWarning("controller did not finish starting");
    return controller;
}

// Writes notes into a store before any controller opens it, the way an older version left them.
void seedStore(const QString& folder, const std::function<void(ManagedObjectContext*)>& fill)
{
    // The container is local, so it is destroyed before the caller starts a controller on the same
    // file. The file name set below has to match the one used by the trigger helpers.
    PersistentContainer container(QStringLiteral("PendraNotes"));
    container.persistentStoreDescriptions().first().url = folder + QStringLiteral("/PendraNotes.sqlite");
    // The store has to be loaded by the time loadPersistentStores returns, because fill runs
    // straight after it.
    container.persistentStoreDescriptions().first().shouldAddStoreAsynchronously = false;
    container.loadPersistentStores(nullptr, [](const PersistentStoreDescription&, const std::optional<StoreError>& e) {
        if (e)
            qWarning("seed load failed: %s", e->what());
    });
    fill(container.viewContext());
    container.viewContext()->save();
}

// Makes every change of the given kind to a stored note fail, as a damaged or locked store would.
void refuseNoteChanges(const QString& folder, const char* kind)
{
    // The Note table must already exist, so call this after seedStore or after a controller has
    // started on the folder. OPEN_READWRITE without the create flag makes a wrong path throw
    // instead of producing a new empty database.
    SQLite::Database db((folder + QStringLiteral("/PendraNotes.sqlite")).toStdString(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(10000); // the cloud mirror may be writing its bookkeeping
    // A trigger is stored in the database file, so it outlives this connection and also applies to
    // the controller's connections. It fires for each affected row, and RAISE(ABORT) makes the
    // statement fail and undoes what that statement had changed. The kind is used both as the SQL
    // event and in the name: "UPDATE" gives refuse_UPDATE.
    db.exec(QStringLiteral(
        "CREATE TRIGGER refuse_%1 BEFORE %1 ON \"Note\" BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                .arg(QLatin1String(kind))
                .toStdString());
}

// Drops the trigger created by refuseNoteChanges. Pass the same kind, since the name is built from
// it and dropping a trigger that does not exist throws.
void allowNoteChanges(const QString& folder, const char* kind)
{
    SQLite::Database db((folder + QStringLiteral("/PendraNotes.sqlite")).toStdString(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(10000);
    db.exec(QStringLiteral("DROP TRIGGER refuse_%1").arg(QLatin1String(kind)).toStdString());
}

// What the store file holds, read through a connection of its own.
QList<QVariantMap> storedNotes(SharedPersistenceController& controller)
{
    QList<QVariantMap> rows;
    // A separate context keeps unsaved edits in the view context out of the result, which is how
    // the failure tests tell pending changes from stored ones.
    auto background = controller.container().newBackgroundContext();
    // The lambda fills rows by reference, which works because performAndWait does not return until
    // the block has finished.
    background->performAndWait([&] {
        for (const Note* note : background->fetch(Note::fetchRequest())) {
            // A missing id is reported as an empty string, but missing texts are reported as
            // kNone, so compare each with its own marker. The fetch sets no sort order here, so
            // callers use first() only when the store holds a single note.
            rows.append({ { "id", note->id() ? note->id()->toString() : QString() },
                { "title", note->title().value_or(kNone) }, { "summary", note->summary().value_or(kNone) },
                { "transcription", note->transcription().value_or(kNone) },
                { "cleantranscription", note->cleantranscription().value_or(kNone) },
                { "utterances", note->transcriptUtterancesJSON().value_or(kNone) } });
        }
    });
    return rows;
}

// Returns the position of the first line containing the fragment, or -1 when there is none.
// Comparing two positions shows the order in which messages were logged.
qsizetype indexOfLine(const QStringList& lines, const QString& fragment)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(fragment))
            return i;
    }
    return -1;
}

} // namespace

class TestStoreMaintenance : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // Gives the running test its own directory, named after the function and, for data-driven
    // tests, the row. The row "named tag" of orphans gets "orphans-named_tag". Call it from inside
    // a test function, because both parts of the name come from the test currently running.
    QString folder()
    {
        QString name = QString::fromLatin1(QTest::currentTestFunction());
        // currentDataTag returns null in a test without data rows, and then the function name
        // alone is used.
        if (const char* row = QTest::currentDataTag())
            name += QLatin1Char('-') + QString::fromLatin1(row).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

private slots:
    // Runs once before the first test and redirects the standard paths to test locations, so the
    // user's real application data is not touched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void legacyNotesGetIdsOnceBeforeTheHealthCheck()
    {
        const QString dir = folder();
        const QUuid kept = QUuid::createUuid();
        seedStore(dir, [&](ManagedObjectContext* ctx) {
            ctx->insert<Note>()->setTitle(QStringLiteral("legacy one"));
            ctx->insert<Note>()->setTitle(QStringLiteral("legacy two"));
            auto* current = ctx->insert<Note>();
            current->setId(kept);
        });

        // Capture has to begin before the controller is created, because the backfill logs during
        // start-up.
        test::ConsoleCapture console;
        auto controller = startController(dir);
        const QStringList lines = console.lines();
        const auto backfilling = indexOfLine(lines, QStringLiteral("🧹 Backfilling IDs for 2 legacy note(s)"));
        const auto complete = indexOfLine(lines, QStringLiteral("✅ Legacy note ID backfill complete"));
        const auto healthCheck = indexOfLine(lines, QStringLiteral("🔍 Performing startup database health check..."));
        // This check anchors the two below: with a position of at least 0 here, a missing later
        // line (-1) fails its comparison instead of passing it.
        QVERIFY(backfilling >= 0);
        QVERIFY(backfilling < complete);
        QVERIFY(complete < healthCheck);
        QVERIFY(controller->hasBackfilledLegacyNoteIDs());
        // No pending changes means the new ids were saved and not merely assigned in memory.
        QVERIFY(!controller->viewContext()->hasChanges());

        const auto rows = storedNotes(*controller);
        QCOMPARE(rows.size(), 3);
        QStringList ids;
        for (const auto& row : rows)
            ids.append(row.value("id").toString());
        // storedNotes reports a missing id as an empty string, so this proves that the two legacy
        // notes received ids on disk. The next check shows that the id set beforehand was not
        // replaced.
        QVERIFY(!ids.contains(QString()));
        QVERIFY(ids.contains(kept.toString()));

        // Once finished, later calls leave new id-less notes alone.
        auto* fresh = controller->viewContext()->insert<Note>();
        const qsizetype before = console.lines().size();
        // The flag is already set, so this call must return without assigning an id or logging
        // anything, even though an id-less note is now waiting in the context.
        controller->backfillLegacyNoteIDs();
        QCOMPARE(fresh->id(), std::nullopt);
        QCOMPARE(console.lines().size(), before);
    }

    void aStoreWithoutLegacyNotesIsBackfilledSilently()
    {
        test::ConsoleCapture console;
        auto controller = startController(folder());
        QVERIFY(controller->hasBackfilledLegacyNoteIDs());
        QVERIFY(!console.contains(QStringLiteral("Backfilling")));
        QVERIFY(!console.contains(QStringLiteral("Legacy note ID")));
    }

    void aFailedBackfillIsTriedAgain()
    {
        const QString dir = folder();
        seedStore(dir, [](ManagedObjectContext* ctx) { ctx->insert<Note>()->setTitle(QStringLiteral("legacy")); });
        // Seeding has created the table, so the trigger can be added before the controller starts.
        // Assigning an id to an existing row is an UPDATE, which makes the backfill's save fail
        // during start-up.
        refuseNoteChanges(dir, "UPDATE");

        test::ConsoleCapture console;
        auto controller = startController(dir);
        QVERIFY(console.contains(QStringLiteral("❌ Failed to backfill legacy note IDs: ")));
        QVERIFY(!console.contains(QStringLiteral("✅ Legacy note ID backfill complete")));
        QVERIFY(!controller->hasBackfilledLegacyNoteIDs());
        // The ids stay in the view context for the next save.
        QVERIFY(controller->viewContext()->hasChanges());
        // The file still holds no id, although the view context already has one pending.
        QCOMPARE(storedNotes(*controller).first().value("id").toString(), QString());

        allowNoteChanges(dir, "UPDATE");
        // With the trigger gone, this writes the ids still pending from the failed attempt. The
        // backfill call after it must then set the flag, which the failure had left unset.
        controller->saveContext();
        controller->backfillLegacyNoteIDs();
        QVERIFY(controller->hasBackfilledLegacyNoteIDs());
        QVERIFY(!storedNotes(*controller).first().value("id").toString().isEmpty());
    }

    // Each row describes one note and the reason the clean-up should log for deleting it. The rows
    // from "transcript" to "utterances" fill a single field over a default title, showing that any
    // one of these fields is enough to keep a note.
    void orphans_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("transcription");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("sourceDescription");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("sourceURL");
        QTest::addColumn<QString>("tag"); // <none>: no tag; <unnamed>: a tag without a name
        QTest::addColumn<QString>("utterances");
        QTest::addColumn<QString>("reason"); // empty: the note stays

        const QString n = kNone;
        const QString longText = QString(5000, QLatin1Char('w'));
        // The test title outweighs content: this note is deleted despite its 5000-character
        // transcription. The next row shows that the match is case-sensitive.
        QTest::newRow("test note with content")
            << "CloudKit Test Note - 42" << longText << n << n << n << n << n << n << "CloudKit Test Note";
        QTest::newRow("test note lower case") << "cloudkit test note" << n << n << n << n << n << n << n << "";
        QTest::newRow("nothing at all") << n << n << n << n << n << n << n << n << "Empty note";
        // Whitespace does not count as content, so a note whose texts are only spaces, tabs or
        // newlines is treated as empty.
        QTest::newRow("blank texts") << "  "
                                     << " \n"
                                     << "\t"
                                     << " " << n << n << n << n << "Empty note";
        QTest::newRow("Untitled") << "Untitled" << n << n << n << n << n << n << n << "Empty note";
        QTest::newRow("Untitled Note") << "Untitled Note" << n << n << n << n << n << n << n << "Empty note";
        // Default titles are compared without trimming. " Untitled " therefore counts as a title
        // of its own, and the note stays.
        QTest::newRow("padded Untitled") << " Untitled " << n << n << n << n << n << n << n << "";
        QTest::newRow("named tag") << "Untitled" << n << n << n << n << n << "work" << n << "";
        // Only a tag with a name protects a note; having a tag attached is not enough.
        QTest::newRow("unnamed tag") << "Untitled" << n << n << n << n << n << "<unnamed>" << n << "Empty note";
        QTest::newRow("transcript") << "Untitled Note"
                                    << "spoken" << n << n << n << n << n << n << "";
        QTest::newRow("summary") << "Untitled Note" << n << "## Points" << n << n << n << n << n << "";
        QTest::newRow("description") << "Untitled Note" << n << n << "about" << n << n << n << n << "";
        QTest::newRow("own notes") << "Untitled Note" << n << n << n << "my thoughts" << n << n << n << "";
        QTest::newRow("source URL") << "Untitled Note" << n << n << n << n << "https://example.com/a" << n << n << "";
        QTest::newRow("utterances") << "Untitled Note" << n << n << n << n << n << n
                                    << R"([{"id":"a","text":"hi","isInterim":false}])"
                                    << "";
    }
    void orphans()
    {
        QFETCH(QString, title);
        QFETCH(QString, transcription);
        QFETCH(QString, summary);
        QFETCH(QString, sourceDescription);
        QFETCH(QString, notes);
        QFETCH(QString, sourceURL);
        QFETCH(QString, tag);
        QFETCH(QString, utterances);
        QFETCH(QString, reason);

        auto controller = startController(folder());
        auto* ctx = controller->viewContext();
        auto* note = ctx->insert<Note>();
        note->setId(QUuid::createUuid());
        note->setTitle(optionalText(title));
        note->setTranscription(optionalText(transcription));
        note->setSummary(optionalText(summary));
        note->setSourceDescription(optionalText(sourceDescription));
        note->setNotes(optionalText(notes));
        note->setSourceURL(optionalText(sourceURL));
        note->setTranscriptUtterancesJSON(optionalText(utterances));
        if (tag != kNone) {
            auto* t = ctx->insert<Tag>();
            t->setName(tag == QLatin1String("<unnamed>") ? std::nullopt : std::optional<QString>(tag));
            note->addTagsObject(t);
        }
        // The message refers to the note only through noteId. The deletion branch below expects it
        // to disappear together with the note.
        auto* message = ctx->insert<NoteChatMessage>();
        message->setNoteId(note->id());
        controller->saveContext();

        // Capture starts after start-up and saving, so the lines checked below come from the
        // clean-up call.
        test::ConsoleCapture console;
        controller->cleanupOrphanedNotes();
        QVERIFY(console.contains(QStringLiteral("🧹 Starting orphaned notes cleanup...")));
        if (reason.isEmpty()) {
            QCOMPARE(storedNotes(*controller).size(), 1);
            QVERIFY(console.contains(QStringLiteral("🧹 Cleanup complete: No orphaned notes found")));
        } else {
            QCOMPARE(storedNotes(*controller).size(), 0);
            QCOMPARE(ctx->count(NoteChatMessage::fetchRequest()), 0);
            // The two-argument form of arg fills both places in one pass, so a percent sign in a
            // title could not be taken for a placeholder. A note without a title is logged as
            // "Untitled", while a blank title is logged as it is.
            QVERIFY(console.contains(QStringLiteral("🧹 Deleting orphaned note: %1 - Reason: %2")
                                         .arg(title == kNone ? QStringLiteral("Untitled") : title, reason)));
            QVERIFY(console.contains(QStringLiteral("🧹 Cleanup complete: Deleted 1 orphaned note(s)")));
        }
    }

    void anEmptyStoreNeedsNoCleaning()
    {
        auto controller = startController(folder());
        test::ConsoleCapture console;
        controller->cleanupOrphanedNotes();
        controller->clearStaleLoadingPlaceholders();
        // Comparing the whole list also proves that nothing else is logged. Called on the GUI
        // thread, both routines have finished by the time they return.
        QCOMPARE(console.lines(),
            (QStringList { "🧹 Starting orphaned notes cleanup...", "🧹 Cleanup complete: No orphaned notes found",
                "🧹 Startup placeholder cleanup: no stale placeholders found" }));
    }

    void orphanCleanupStopsAtTheFirstFailedDeletion()
    {
        const QString dir = folder();
        auto controller = startController(dir);
        for (int i = 0; i < 3; ++i)
            controller->viewContext()->insert<Note>()->setId(QUuid::createUuid());
        controller->saveContext();
        // Added after the notes are saved, so only the deletions fail.
        refuseNoteChanges(dir, "DELETE");

        test::ConsoleCapture console;
        controller->cleanupOrphanedNotes();
        const QStringList lines = console.lines();
        // Three notes qualify, yet only one is announced. A deletion must therefore reach the
        // store before the next note is handled, and the first error ends the loop.
        QCOMPARE(lines.filter(QStringLiteral("🧹 Deleting orphaned note: Untitled - Reason: Empty note")).size(), 1);
        QVERIFY(console.contains(QStringLiteral("❌ Error during orphaned notes cleanup: ")));
        QVERIFY(!console.contains(QStringLiteral("Cleanup complete")));
        QCOMPARE(storedNotes(*controller).size(), 3);
    }

    // Rows give a note's fields before the clean-up, the summary and transcription expected
    // afterwards, and one line that must appear in the log.
    void placeholders_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("transcription");
        QTest::addColumn<QString>("noteType");
        QTest::addColumn<QString>("sourceURL");
        QTest::addColumn<bool>("withId");
        QTest::addColumn<QString>("summaryAfter");
        QTest::addColumn<QString>("transcriptionAfter");
        QTest::addColumn<QString>("line"); // %1 stands for the note's id

        const QString n = kNone;
        const QString none = QStringLiteral("🧹 Startup placeholder cleanup: no stale placeholders found");
        const QString one
            = QStringLiteral("🧹 Startup placeholder cleanup: cleared stale loading state on 1 note(s)");
        QTest::newRow("summary placeholder") << "Transcription in progress..."
                                             << "text"
                                             << "transcription" << n << true << n << "text" << one;
        // Without the closing dots the text is not recognised as a placeholder, so it is left
        // alone.
        QTest::newRow("summary without dots")
            << "Generating summary" << n << "transcription" << n << true << "Generating summary" << n << none;
        // A note with a source address keeps its loading text. The stored value retains its
        // trailing newline, while the log shows the trimmed text.
        QTest::newRow("imported page keeps its placeholder")
            << n << "Loading transcript...\n"
            << "youtube"
            << "https://youtu.be/abc" << true << n << "Loading transcript...\n"
            << "🛡️ Skipping placeholder cleanup for URL-backed note id=%1 type=youtube placeholder=\"Loading "
               "transcript...\"";
        // An address of only blanks counts as none, so this note is cleared although its type is
        // youtube.
        QTest::newRow("import without an address") << n << "Loading transcript...\n"
                                                   << "youtube"
                                                   << " " << true << n << n
                                                   << "🧹 Clearing stale placeholder note id=%1 type=youtube "
                                                      "placeholder=\"Loading transcript...\" sourceURL=\" \"";
        QTest::newRow("recording") << n << " Transcribing audio..."
                                   << "transcription" << n << true << n << n
                                   << "🧹 Clearing stale placeholder note id=%1 type=transcription "
                                      "placeholder=\"Transcribing audio...\" sourceURL=\"\"";
        // The total counts notes, not fields: two placeholders cleared in the same note are
        // reported as 1.
        QTest::newRow("both placeholders count once") << "Generating summary..."
                                                      << "Transcription in progress..."
                                                      << "url" << n << true << n << n << one;
        // A missing id or type is logged as a question mark. The expected text stops before the
        // source URL, which is enough because the check looks for a fragment.
        QTest::newRow("no id or type")
            << n << "Loading content..." << n << n << false << n << n
            << "🧹 Clearing stale placeholder note id=? type=? placeholder=\"Loading content...\"";
        QTest::newRow("real text") << "Summary"
                                   << "Transcript"
                                   << "transcription" << n << true << "Summary"
                                   << "Transcript" << none;
    }
    void placeholders()
    {
        QFETCH(QString, summary);
        QFETCH(QString, transcription);
        QFETCH(QString, noteType);
        QFETCH(QString, sourceURL);
        QFETCH(bool, withId);
        QFETCH(QString, summaryAfter);
        QFETCH(QString, transcriptionAfter);
        QFETCH(QString, line);

        auto controller = startController(folder());
        auto* note = controller->viewContext()->insert<Note>();
        if (withId)
            note->setId(QUuid::createUuid());
        note->setSummary(optionalText(summary));
        note->setTranscription(optionalText(transcription));
        note->setCleantranscription(optionalText(transcription));
        note->setNoteType(optionalText(noteType));
        note->setSourceURL(optionalText(sourceURL));
        // Utterances are set in every row, so the last check can tell whether they were removed
        // along with the transcript.
        note->setTranscriptUtterances({ { QStringLiteral("u"), QStringLiteral("words"), 0.0, 1.0, 0, 0.9, false } });
        controller->saveContext();

        test::ConsoleCapture console;
        controller->clearStaleLoadingPlaceholders();
        // The log writes ids in upper case without braces, unlike the default form of
        // QUuid::toString.
        const QString id = withId ? note->id()->toString(QUuid::WithoutBraces).toUpper() : QString();
        // arg is applied only when the line contains %1, because Qt prints a warning when there is
        // nothing to replace.
        QVERIFY2(console.contains(line.contains(QLatin1String("%1")) ? line.arg(id) : line),
            qPrintable(console.lines().join('\n')));
        QVERIFY(!controller->viewContext()->hasChanges());

        const auto stored = storedNotes(*controller).first();
        QCOMPARE(stored.value("summary").toString(), summaryAfter);
        QCOMPARE(stored.value("transcription").toString(), transcriptionAfter);
        // True only when a transcription was present and is expected to be gone. For "both
        // placeholders count once" it is true, so the clean transcription and the utterances must
        // be gone too. For "summary placeholder" the transcription "text" stays, so it is false
        // and both must survive.
        const bool transcriptCleared = transcription != kNone && transcriptionAfter == kNone;
        // The clean transcription started as a copy of the transcription, so it is also absent
        // when there was none to begin with.
        QCOMPARE(stored.value("cleantranscription").toString() == kNone, transcriptCleared || transcription == kNone);
        QCOMPARE(stored.value("utterances").toString() == kNone, transcriptCleared);
    }

    void aFailedPlaceholderSaveKeepsTheChanges()
    {
        const QString dir = folder();
        auto controller = startController(dir);
        auto* note = controller->viewContext()->insert<Note>();
        note->setSummary(QStringLiteral("Generating summary..."));
        controller->saveContext();
        refuseNoteChanges(dir, "UPDATE");

        test::ConsoleCapture console;
        controller->clearStaleLoadingPlaceholders();
        QVERIFY(console.contains(QStringLiteral("❌ Failed to clear stale loading placeholders: ")));
        QVERIFY(!console.contains(QStringLiteral("🧹 Startup placeholder cleanup")));
        // The failed save is not rolled back: the summary is already cleared in memory and stays
        // pending, ready for a later save.
        QCOMPARE(note->summary(), std::nullopt);
        QVERIFY(controller->viewContext()->hasChanges());
    }

    void cleanUpsCalledFromAnotherThreadRunOnTheGuiThreadInOrder()
    {
        auto controller = startController(folder());
        // The placeholder summary counts as content, so the orphan clean-up keeps this untitled
        // note. If the placeholders were cleared first, the note would be empty and would be
        // deleted as well, so the final count of 1 depends on the order.
        controller->viewContext()->insert<Note>()->setSummary(QStringLiteral("Generating summary..."));
        controller->viewContext()->insert<Note>()->setTitle(QStringLiteral("CloudKit Test Note"));
        controller->saveContext();

        test::ConsoleCapture console;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            controller->cleanupOrphanedNotes();
            controller->clearStaleLoadingPlaceholders();
        }));
        worker->start();
        // wait blocks this thread without processing events, so work queued for it cannot run yet.
        // If the clean-up calls waited for this thread to answer, the worker could not finish and
        // the wait would time out.
        QVERIFY(worker->wait(60000));
        QVERIFY(console.lines().isEmpty()); // nothing ran on the worker
        // Here the event loop runs again and the queued clean-ups proceed. Waiting for the
        // placeholder message is enough, because it belongs to the second of the two calls.
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("🧹 Startup placeholder cleanup")), 60000);
        const QStringList lines = console.lines();
        QVERIFY(indexOfLine(lines, QStringLiteral("🧹 Cleanup complete: Deleted 1 orphaned note(s)"))
            < indexOfLine(lines, QStringLiteral("cleared stale loading state on 1 note(s)")));
        QCOMPARE(storedNotes(*controller).size(), 1);
    }
};

// Supplies a main function with a QCoreApplication, which provides the event loop the waits rely
// on without needing a display. The moc include below is required because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestStoreMaintenance)
#include "tst_storemaintenance.moc"
