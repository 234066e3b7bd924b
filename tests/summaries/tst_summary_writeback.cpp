/*
 * Checks how a generated summary gets from the backend's event stream into a stored note, with a
 * fake backend answering over HTTP and a real store in a temporary directory. The first tests
 * exercise SummarizationService alone: tag clean-up, time-out mapping and the tidied result. The
 * later ones go through SummaryWriteBack, mostly by way of newNote(), which saves a note, and
 * run(), which waits for the completion callback. The backend, the debug log and one persistence
 * controller are shared between tests; init() resets the first two, while the store keeps its
 * notes, so each test looks at the note it made.
 */
#include "platform/Console.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "store/SharedPersistenceController.h"
#include "store/StoreTestRig.h"
#include "summaries/SummarizationService.h"
#include "summaries/SummarizationStreamingError.h"
#include "summaries/SummaryDebugLog.h"
#include "summaries/SummaryWriteBack.h"
#include "support/FakeBackend.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace pendra;
using namespace pendra::test;

// QFETCH and addColumn carry values through Qt's meta-type system, so the optional list has to be
// known there before the data tables use it.
Q_DECLARE_METATYPE(std::optional<QStringList>)

namespace {

const QString kStream = QStringLiteral("/api/summarize/stream");

// Builds a stream holding a single event. The argument is copied and its "type" set to "done", so
// callers pass just the payload fields, and a "type" of their own would be overwritten.
FakeResponse doneStream(const QJsonObject& done)
{
    QJsonObject event = done;
    event.insert(QStringLiteral("type"), QStringLiteral("done"));
    return FakeResponse::eventStream({ SseEvent::message(QJsonDocument(event).toJson(QJsonDocument::Compact)) });
}

// Gives an empty string when the log cannot be opened, which is the usual state right after init()
// has removed it. Checks that a text is absent therefore also pass when nothing was logged.
QString logText()
{
    QFile file(SummaryDebugLog::path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Qt Test runs the private slots as tests and pairs each with the slot of the same name ending in
// _data. Helpers must stay in the plain private section, or they would be taken for tests too.
class TestSummaryWriteBack : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the tests. User data is isolated and the backend address set before the
    // controller starts, so that nothing it does can reach the real user's files or a real server.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        isolateUserData(m_dir);
        QVERIFY(m_backend.isListening());
        m_backend.useAsBackend();
        m_controller = startController(m_dir.filePath(QStringLiteral("store")));
        QVERIFY(m_controller->viewContext());
    }
    // Runs before each test and again before each data row. Clearing the requests lets a test use
    // requests().first() for its own call, and removing the log keeps one row's lines from
    // satisfying the next row's check.
    void init()
    {
        m_backend.clearRoutes();
        m_backend.clearRequests();
        QFile::remove(SummaryDebugLog::path());
    }

    void dedupeTags_data()
    {
        // An empty logLine means that no line about raw tags may appear; otherwise the text need
        // only be contained in the log, so a row can give just the beginning of the line.
        QTest::addColumn<std::optional<QStringList>>("tags");
        QTest::addColumn<std::optional<QStringList>>("unique");
        QTest::addColumn<QString>("logLine");
        // Case, outer spaces and punctuation do not make a new tag, and the first spelling wins:
        // "AI", " ai " and "A.I." give "AI", the two machine learning forms give the first, and
        // three entries have no letters left. Eight go in, two come out.
        QTest::newRow("spellings of one tag") << std::optional<QStringList>(
            { "AI", " ai ", "A.I.", "", "  ", "!!!", "Machine Learning", "machine-learning" })
                                              << std::optional<QStringList>({ "AI", "Machine Learning" })
                                              << "Processed 8 raw tags into 2 unique tags: [AI, Machine Learning]";
        // When all tags drop out the result is no list at all rather than an empty one, yet the
        // line with the counts is still logged.
        QTest::newRow("nothing usable") << std::optional<QStringList>({ " ", "?!" }) << std::optional<QStringList>()
                                        << "Processed 2 raw tags into 0 unique tags: []";
        // One spelling has a precomposed é, the other an e followed by a combining accent. They
        // are expected to stay two tags, so the comparison must not unify the two forms.
        QTest::newRow("marks count as letters")
            << std::optional<QStringList>({ "Café", "cafe\u0301" })
            << std::optional<QStringList>({ "Café", "cafe\u0301" }) << "Processed 2 raw tags into 2 unique tags";
        // No list and an empty list both give no list, and neither is logged, unlike a list whose
        // entries all turn out unusable.
        QTest::newRow("none") << std::optional<QStringList>() << std::optional<QStringList>() << QString();
        QTest::newRow("empty") << std::optional<QStringList>(QStringList {}) << std::optional<QStringList>()
                               << QString();
    }
    void dedupeTags()
    {
        QFETCH(std::optional<QStringList>, tags);
        QFETCH(std::optional<QStringList>, unique);
        QFETCH(QString, logLine);
        QCOMPARE(SummarizationService::dedupeTags(tags), unique);
        if (logLine.isEmpty())
            QVERIFY(!logText().contains(QStringLiteral("raw tags")));
        else
            QVERIFY2(logText().contains(logLine), qPrintable(logText()));
    }

    void timeoutMapping_data()
    {
        // The code 408 counts as a time-out whatever the error's domain, as the "Elsewhere" row
        // shows; a 500 stands for the errors that must pass through.
        QTest::addColumn<BackendError>("error");
        QTest::addColumn<bool>("timeout");
        QTest::newRow("transport time-out") << BackendError::transport(URLErrorCode::timedOut, "t") << true;
        QTest::newRow("408 in any domain") << BackendError("Elsewhere", 408, "x") << true;
        QTest::newRow("stream time-out") << SummarizationStreamingError::make(
            SummarizationStreamingError::Case::timedOut)
                                         << true;
        QTest::newRow("status 408") << SummarizationStreamingError::nonSuccessHTTPCode(408) << true;
        QTest::newRow("other") << SummarizationStreamingError::nonSuccessHTTPCode(500) << false;
    }
    void timeoutMapping()
    {
        QFETCH(BackendError, error);
        QFETCH(bool, timeout);
        const BackendError mapped = SummarizationService::mapTimeout(error);
        // Compares two booleans, so a row fails both when a time-out is missed and when another
        // error is wrongly turned into one.
        QCOMPARE(mapped == SummarizationService::timeoutError(), timeout);
        // An error that is not a time-out has to come back unchanged, so its domain, code and text
        // still reach the caller.
        if (!timeout)
            QCOMPARE(mapped, error);
        QCOMPARE(SummarizationService::timeoutError().localizedDescription(),
            QStringLiteral("Summary request timed out. Please try again."));
    }

    // The facade cleans the result; its log holds counts, never the summary or the title.
    void facadeCleansResult()
    {
        // Each field needs a different cleaning: the summary loses its outer line breaks, the
        // blank title becomes empty, and the second spelling of "AI" is dropped.
        m_backend.on("POST", kStream,
            doneStream({ { "summary", "\n\nSecret summary\n" }, { "title", "  " },
                { "tags", QJsonArray { "AI", "ai", "Data" } } }));
        SummarizationService service(&m_session, QStringLiteral("tok"));
        QList<Result<SummaryResult, BackendError>> results;
        service.summarize(QStringLiteral("words"), std::nullopt, QStringLiteral("default-summary"),
            [&](const Result<SummaryResult, BackendError>& r) { results.append(r); });
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(
            results.first().value(), (SummaryResult { "Secret summary", QString(), QStringList { "AI", "Data" } }));
        const QString log = logText();
        QVERIFY(
            log.contains(QStringLiteral("[SummarizationService.summarize] Method called - Transcription length: 5")));
        // The length is taken after trimming: "Secret summary" has 14 characters, whereas the text
        // as sent has 17.
        QVERIFY(log.contains(QStringLiteral("Summary succeeded - Summary length: 14")));
        QVERIFY(!log.contains(QStringLiteral("Secret")));
        // Masks out the owner's read and write bits, which Qt reports under both Owner and User
        // names. Whatever remains, such as group or other access, makes the comparison fail.
        QCOMPARE(QFile(SummaryDebugLog::path()).permissions()
                & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
            QFile::Permissions());

        // A blank transcription completes at once, without a request.
        results.clear();
        service.summarize(QStringLiteral(" \n "), std::nullopt, std::nullopt,
            [&](const Result<SummaryResult, BackendError>& r) { results.append(r); });
        // Checked without running the event loop, so the callback must already have been called
        // when summarize() returns.
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().value(), SummaryResult {});
        // The one request is that of the first call; a second would mean the blank text had been
        // sent.
        QCOMPARE(m_backend.requests().size(), 1);
        QVERIFY(logText().contains(QStringLiteral("Transcription is empty. Returning empty result.")));
    }

    // A link planted where the log goes is never followed.
    void debugLogRefusesSymlink()
    {
        const QString target = m_dir.filePath(QStringLiteral("victim.txt"));
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("keep");
        victim.close();
        // The link can be created because init() has already removed any log file at that path.
        QVERIFY(QFile::link(target, SummaryDebugLog::path()));
        ConsoleCapture console;
        SummaryDebugLog::append(QStringLiteral("line"));
        QVERIFY(console.contains(QStringLiteral("Error writing to debug log: ")));
        // Reads the target again through the same name to show that the refused write neither
        // appended to it nor truncated it.
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("keep"));
        // Removes the link itself, not the file it points to, so the log path is free again.
        QFile::remove(SummaryDebugLog::path());
    }

    void writeBack_data()
    {
        // The title rule has three inputs: the note's present title, the forced flag and the title
        // sent back. A generated title replaces the placeholder, replaces a typed title only when
        // forced, and a blank title without a generated one ends as "Untitled Note".
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<QJsonObject>("done");
        QTest::addColumn<QString>("expectedTitle");
        QTest::addColumn<std::optional<QString>>("expectedSummary");
        QTest::newRow("placeholder title replaced")
            << "Untitled Note" << false << QJsonObject { { "summary", "S" }, { "title", "Gen" } } << "Gen"
            << std::optional<QString>("S");
        QTest::newRow("typed title kept") << "Mine" << false << QJsonObject { { "summary", "S" }, { "title", "Gen" } }
                                          << "Mine" << std::optional<QString>("S");
        QTest::newRow("forced replaces typed title")
            << "Mine" << true << QJsonObject { { "summary", "S" }, { "title", "Gen" } } << "Gen"
            << std::optional<QString>("S");
        QTest::newRow("no title comes back")
            << "" << false << QJsonObject { { "summary", "S" } } << "Untitled Note" << std::optional<QString>("S");
    }
    void writeBack()
    {
        QFETCH(QString, title);
        QFETCH(bool, forced);
        QFETCH(QJsonObject, done);
        QFETCH(QString, expectedTitle);
        QFETCH(std::optional<QString>, expectedSummary);
        QJsonObject withTags = done;
        // Two spellings of one tag show that the outcome carries the cleaned tags, here just "x",
        // and not the raw list.
        withTags.insert(QStringLiteral("tags"), QJsonArray { "x", "X" });
        m_backend.on("POST", kStream, doneStream(withTags));
        Note* note = newNote(QStringLiteral("words to sum up"), title);
        auto result = run(note, QStringLiteral("meeting"), forced, QStringLiteral("tok"));
        QVERIFY(result.ok());
        QCOMPARE(result->summary, expectedSummary);
        // The outcome reports the title the note ends up with, so for "Mine" without forcing it is
        // "Mine" although the backend sent "Gen".
        QCOMPARE(result->title, std::optional<QString>(expectedTitle));
        QCOMPARE(result->tags, std::optional<QStringList>(QStringList { "x" }));
        QCOMPARE(note->summary(), expectedSummary);
        QCOMPARE(note->title(), std::optional<QString>(expectedTitle));
        QCOMPARE(note->summaryType(), std::optional<QString>("meeting"));
        // No pending changes means the new values were saved, not merely set on the object in
        // memory.
        QVERIFY(!m_controller->viewContext()->hasChanges());
        // Compares the whole body, so an added field would fail as well. The template key goes out
        // under the name "template".
        QCOMPARE(m_backend.requests().first().json().object(),
            (QJsonObject { { "transcription", "words to sum up" }, { "template", "meeting" } }));
        QVERIFY(logText().contains(QStringLiteral("[PersistenceController] summarizeAndUpdate called for note: ")));
    }

    // A blank answer is a failure that leaves the note as it was: stored, it wiped the summary and could rename
    // the note while the caller was told all went well.
    void blankSummaryIsAFailure()
    {
        m_backend.on("POST", kStream, doneStream({ { "summary", " \n " }, { "title", "Gen" } }));
        Note* note = newNote(QStringLiteral("words to sum up"), QStringLiteral("Untitled Note"));
        // The old values are saved before the run, so the final hasChanges() check can only be
        // tripped by the write-back. Forcing makes the test stricter, as a successful run would
        // also have replaced the title with "Gen".
        note->setSummary(QStringLiteral("Old summary"));
        note->setSummaryType(QStringLiteral("auto"));
        m_controller->saveContext();
        const auto result = run(note, QStringLiteral("meeting"), true, QStringLiteral("tok"));
        QVERIFY(!result.ok());
        QCOMPARE(result.error(), SummaryWriteBack::emptySummaryError());
        QCOMPARE(note->summary(), std::optional<QString>("Old summary"));
        QCOMPARE(note->title(), std::optional<QString>("Untitled Note"));
        QCOMPARE(note->summaryType(), std::optional<QString>("auto"));
        QVERIFY(!m_controller->viewContext()->hasChanges());
    }

    // Regenerating on a blank transcript sends nothing and leaves what the note holds.
    void blankTranscriptChangesNothing()
    {
        Note* note = newNote(QStringLiteral(" \n "), QStringLiteral("Mine"));
        note->setSummary(QStringLiteral("Old summary"));
        m_controller->saveContext();
        // No route is registered here, because no request may be made. The call still succeeds,
        // with an outcome that has neither summary nor tags.
        auto result = run(note, std::nullopt, true, QStringLiteral("tok"));
        QVERIFY(result.ok());
        QVERIFY(!result->summary);
        QVERIFY(!result->tags);
        QCOMPARE(note->summary(), std::optional<QString>("Old summary"));
        QCOMPARE(note->title(), std::optional<QString>("Mine"));
        QVERIFY(m_backend.requests().isEmpty());
        QVERIFY(logText().contains(QStringLiteral("with templateKey: nil")));
    }

    void tokens()
    {
        m_backend.on("POST", kStream, doneStream({ { "summary", "S" } }));
        Note* note = newNote(QStringLiteral("words"), QStringLiteral("Mine"));
        m_controller->setAccessToken(QStringLiteral("stored"));
        // A token of nothing but spaces counts as missing, so the one stored in the controller is
        // used in its place.
        QVERIFY(run(note, std::nullopt, false, QStringLiteral("   ")).ok());
        QCOMPARE(m_backend.requests().first().header("Authorization"), QByteArray("Bearer stored"));

        m_controller->setAccessToken(QStringLiteral(" "));
        // The run above wrote "S" into this note. Clearing it first lets the check below show that
        // the failed run wrote nothing.
        note->setSummary(std::nullopt);
        m_controller->saveContext();
        const auto failed = run(note, std::nullopt, false, std::nullopt);
        QVERIFY(failed.error().is(LLMTranscriberError::emptyAccessToken));
        QVERIFY(!note->summary());
        // The controller is shared by the tests, so the blank token must not stay behind.
        m_controller->setAccessToken(QString());
    }

    // A note deleted while its summary was made gets nothing written and does not come back.
    void noteDeletedMeanwhile()
    {
        // The delay keeps the answer back long enough for the note to be deleted between request
        // and reply.
        m_backend.on("POST", kStream, doneStream({ { "summary", "S" }, { "title", "T" } }).after(200));
        Note* note = newNote(QStringLiteral("words"), QStringLiteral("Untitled Note"));
        const ManagedObjectID id = note->objectID();
        QList<Result<SummaryWriteBack::Outcome, BackendError>> results;
        SummaryWriteBack::summarizeAndUpdate(*m_controller, note, std::nullopt, false, QStringLiteral("tok"), this,
            [&](const Result<SummaryWriteBack::Outcome, BackendError>& r) { results.append(r); });
        // Waiting for the request to arrive makes sure the deletion falls after the note's text
        // was read and sent, and not before the work began.
        QVERIFY(m_backend.waitForRequests(1));
        m_controller->deleteNoteWithSync(note);
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.first().error(), SummaryWriteBack::noContextError());
        QVERIFY(!m_controller->viewContext()->existingObject(id));
        QVERIFY(!m_controller->viewContext()->hasChanges());

        // A note already without a context fails the same way, from the event loop.
        results.clear();
        SummaryWriteBack::summarizeAndUpdate(*m_controller, note, std::nullopt, false, QStringLiteral("tok"), this,
            [&](const Result<SummaryWriteBack::Outcome, BackendError>& r) { results.append(r); });
        // Nothing may have arrived yet when the call returns: this failure is delivered later from
        // the event loop, so callers never see their callback run inside the call.
        QVERIFY(results.isEmpty());
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.first().error().code(), 1001);
    }

    // The deletion check counts the whole history but reads only its last ten transactions: a deletion
    // further back says nothing, one among the last ten is named.
    void deletionCheckReadsTheLastTen()
    {
        // A store of its own makes the transaction numbers below exact; the shared store already
        // holds the saves of other tests.
        auto controller = startController(m_dir.filePath(QStringLiteral("history")));
        auto* context = controller->viewContext();
        auto saveNewNote = [&] {
            auto* note = context->insert<Note>();
            note->setId(QUuid::createUuid());
            controller->saveContext();
            return note;
        };
        Note* early = saveNewNote();
        Note* late = saveNewNote();
        controller->deleteNoteWithSync(early); // the 3rd transaction
        // These saves are transactions 4 to 22 and push the first deletion out of the last ten.
        // The total is 2 + 1 + 19 + 1 + 2 = 25.
        for (int i = 0; i < 19; ++i)
            saveNewNote();
        controller->deleteNoteWithSync(late); // the 23rd
        saveNewNote();
        saveNewNote();
        const QList<HistoryTransaction> all = controller->container().historySince(0);
        QCOMPARE(all.size(), 25);
        QCOMPARE(controller->container().historyCount(), 25);
        const QList<HistoryTransaction> tail = controller->container().historyTail(10);
        QCOMPARE(tail.size(), 10);
        // The last ten of 25 are transactions 16 to 25, so the tail starts at index 15 of the full
        // list. Its index 7 is then index 22, the 23rd transaction, which deleted the late note.
        QCOMPARE(tail.first().token, all.at(15).token);
        QCOMPARE(tail.at(7).changes.size(), all.at(22).changes.size());
        // Asking for more than there are gives the whole history.
        QCOMPARE(controller->container().historyTail(40).size(), 25);

        QStringList lines;
        setConsoleSink([&](const QString& line) { lines.append(line); });
        SummaryWriteBack::verifyCloudKitDeletionSync(*controller);
        QTRY_VERIFY(lines.contains(QStringLiteral("📜 Found 25 history transactions")));
        setConsoleSink({});
        // Just one transaction is named: the 23rd lies within 16 to 25, the 3rd does not. These
        // lines are not waited for, so they must be out by the time the count line has been seen.
        QCOMPARE(lines.filter(QStringLiteral("📜 Transaction ")).size(), 1);
        QVERIFY(lines.filter(QStringLiteral("📜 Transaction ")).first().endsWith(QStringLiteral(" has 1 deletions")));
        QCOMPARE(lines.filter(QStringLiteral("  - Deleted Note: ")).size(), 1);
    }

    // A save that fails is reported as a failure, never as success.
    void failedSaveIsAFailure()
    {
        m_backend.on("POST", kStream, doneStream({ { "summary", "S" } }));
        Note* note = newNote(QStringLiteral("words"), QStringLiteral("Mine"));
        // Set after newNote(), which saves as well and would otherwise run into the hook.
        m_controller->viewContext()->setWillCommitHook(
            [](SQLite::Database&, const std::function<qint64(ManagedObject*)>&) {
                throw StoreError(StoreError::kDomain, StoreError::SaveFailed, QStringLiteral("disk says no"));
            });
        const auto result = run(note, std::nullopt, false, QStringLiteral("tok"));
        // Taken off before the checks, since a failing check returns at once and would leave the
        // shared context unable to save.
        m_controller->viewContext()->setWillCommitHook({});
        QVERIFY(!result.ok());
        QCOMPARE(result.error().localizedDescription(), QStringLiteral("disk says no"));
        // Drops what the failed save left pending in the shared context.
        m_controller->viewContext()->rollback();
    }

private:
    // Saves before returning, so the note is in the store and the context has no pending changes
    // when the test starts its run.
    Note* newNote(const QString& transcription, const QString& title)
    {
        auto* note = m_controller->viewContext()->insert<Note>();
        note->setTimestamp(QDateTime::currentDateTimeUtc());
        note->setTranscription(transcription);
        note->setTitle(title);
        m_controller->saveContext();
        return note;
    }

    // Turns the callback into a return value by running the event loop until it has been called.
    // If that takes over ten seconds, an error of the domain "test" comes back, which the callers'
    // checks can tell from a real outcome.
    Result<SummaryWriteBack::Outcome, BackendError> run(
        Note* note, const std::optional<QString>& key, bool forced, const std::optional<QString>& token)
    {
        std::optional<Result<SummaryWriteBack::Outcome, BackendError>> out;
        SummaryWriteBack::summarizeAndUpdate(*m_controller, note, key, forced, token, this,
            [&](const Result<SummaryWriteBack::Outcome, BackendError>& r) { out = r; });
        if (!QTest::qWaitFor([&] { return out.has_value(); }, 10000))
            return BackendError(QStringLiteral("test"), 0, QStringLiteral("no completion"));
        return *out;
    }

    // Members are destroyed in reverse order, so the controller goes first and the directory
    // holding its store goes last. Keep the directory at the top.
    QTemporaryDir m_dir;
    FakeBackend m_backend;
    QNetworkAccessManager m_session;
    std::unique_ptr<SharedPersistenceController> m_controller;
};

// Supplies main() with an application object, which the event loop and the network code need. The
// moc file is included at the end because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestSummaryWriteBack)
#include "tst_summary_writeback.moc"
