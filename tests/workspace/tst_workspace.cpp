#include "support/WorkspaceFixture.h"

#include "backend/BackendConfiguration.h"
#include "meetings/MeetingRecordingPreference.h"
#include "platform/NotificationCenter.h"
#include "platform/ProcessList.h"
#include "platform/WindowList.h"
#include "platform/UserDefaults.h"
#include "store/Folder.h"
#include "store/PersistentContainer.h"
#include "store/Tag.h"
#include "store/TranscriptTextHelpers.h"
#include "summaries/SummarizationStreamingError.h"
#include "support/AudioFixtures.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"
#include "support/FakeNotificationServer.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"
#include "transcription/LiveTranscriptionEndpoint.h"
#include "workspace/NoteContentTests.h"
#include "workspace/ReviewPrompt.h"
#include "workspace/SummaryGenerationMessages.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>

using namespace pendra;
using namespace pendra::test;

namespace {

const QString kStream = QStringLiteral("/api/summarize/stream");

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

FakeResponse summaryStream(const QString& summary, const QJsonValue& title, const QJsonArray& tags)
{
    QJsonObject done { { "type", "done" }, { "summary", summary }, { "tags", tags } };
    if (!title.isNull())
        done.insert(QStringLiteral("title"), title);
    return FakeResponse::eventStream({ SseEvent::message(compact({ { "type", "delta" }, { "text", summary.left(3) } })),
        SseEvent::message(compact({ { "type", "delta" }, { "text", summary.mid(3) } }), {}, 20),
        SseEvent::message(compact(done)) });
}

} // namespace

class TestWorkspace : public QObject, WorkspaceFixture {
    Q_OBJECT

    std::unique_ptr<FakeNotificationServer> m_notificationServer;
    std::unique_ptr<NotificationHelper> m_notifications;
    int m_detectorsMade = 0;

    Note* addNote(const QString& title, const std::optional<QString>& summary = std::nullopt,
        const QDateTime& when = QDateTime::currentDateTimeUtc())
    {
        auto* note = context()->insert<Note>();
        note->setTitle(title);
        note->setSummary(summary);
        note->setTimestamp(when);
        note->setNoteType(QStringLiteral("transcription"));
        m_store->saveContext();
        return note;
    }

    void makeModel()
    {
        WorkspaceFixture::makeModel(
            [this] {
                ++m_detectorsMade;
                return std::make_unique<MeetingDetectionService>(
                    MeetingDetectionService::Sources { m_processes, m_windows, &m_clock });
            },
            m_notifications.get());
    }

    // This test's store and workspace, made again on a small disk of their own (2 MB) that can be filled; both
    // go before the disk does. The store is not made when the disk could not be mounted: see its error().
    std::shared_ptr<SmallDisk> storeOnASmallDisk()
    {
        m_model.reset();
        m_store.reset();
        const QString folder = storePath() + QStringLiteral("-small");
        std::shared_ptr<SmallDisk> disk(new SmallDisk(folder, 2 * 1024 * 1024), [this](SmallDisk* gone) {
            m_model.reset();
            m_store.reset();
            delete gone;
        });
        if (disk->error().isEmpty()) {
            m_store = startController(folder);
            makeModel();
        }
        return disk;
    }

    // This machine's store and model started again beside another machine's store (handed back; none if the
    // folder could not be made), the two sharing the mirror folder storePath() + "-mirror" until the test's
    // cleanup.
    std::unique_ptr<SharedPersistenceController> startBesideAnotherMachine()
    {
        const QString mirror = storePath() + QStringLiteral("-mirror");
        if (!QDir().mkpath(mirror))
            return nullptr;
        qputenv("PENDRA_CLOUD_MIRROR_DIR", mirror.toUtf8());
        m_model.reset();
        m_store.reset();
        m_store = startController(storePath());
        makeModel();
        return startController(storePath() + QStringLiteral("-other"));
    }

    // "Summary ready" notifications the desktop has been sent.
    int summaryReadyCount() const
    {
        int n = 0;
        for (const auto& call : m_notificationServer->notifications())
            n += call.summary == QLatin1String("Summary ready");
        return n;
    }

    // Asks for the note's default summary and waits for the answer: none when it did not come, else whether the
    // summary was stored.
    std::optional<bool> summarize(Note* note, const QString& token = QStringLiteral("tok"))
    {
        std::optional<bool> stored;
        const bool answered = waitFor([&](auto done) {
            m_model->createSummary(note, token, QStringLiteral("default-summary"), [&stored, done](bool ok) {
                stored = ok;
                done();
            });
        });
        return answered ? stored : std::nullopt;
    }

    // Asks for a recording as a table row names it: "new note", "resume other" (recording into `other`) or
    // "resume" (the paused note, which answers at once); true once the request has answered.
    bool askToRecord(const QString& request, Note* other)
    {
        if (request == QLatin1String("new note"))
            return waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); });
        if (request == QLatin1String("resume other"))
            return waitFor([&](auto done) { m_model->resumeTranscriptionOnNote(other, done); });
        m_model->resumePausedTranscription();
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(setUpOnce());
        m_notificationServer = std::make_unique<FakeNotificationServer>();
        QVERIFY(m_notificationServer->isRunning());
        m_notifications
            = std::make_unique<NotificationHelper>(m_notificationServer->clientConnection(QStringLiteral("app")));
    }

    void init()
    {
        QVERIFY(startWorkspace());
        m_detectorsMade = 0;
        makeModel();
    }

    void cleanup()
    {
        stopWorkspace();
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    }

    // MARK: note content

    void emptyTranscriptionNote_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("empty");
        QTest::newRow("padded default title") << ""
                                              << "  Untitled Note\n"
                                              << ""
                                              << "" << true;
        QTest::newRow("blank texts") << "transcription"
                                     << ""
                                     << "transcription"
                                     << " \n " << true;
        QTest::newRow("lower-case title is real") << "transcription"
                                                  << "untitled note"
                                                  << ""
                                                  << "" << false;
        QTest::newRow("imported note") << "youtube"
                                       << ""
                                       << ""
                                       << "" << false;
        QTest::newRow("summary") << "transcription"
                                 << "Untitled"
                                 << "summary"
                                 << "S" << false;
        QTest::newRow("description") << "transcription"
                                     << ""
                                     << "sourceDescription"
                                     << "D" << false;
        QTest::newRow("the user's own notes") << "transcription"
                                              << ""
                                              << "notes"
                                              << "typed" << false;
        QTest::newRow("named tag") << "transcription"
                                   << ""
                                   << "tag"
                                   << "work" << false;
    }
    void emptyTranscriptionNote()
    {
        QFETCH(QString, type);
        QFETCH(QString, title);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, empty);
        auto* note = context()->insert<Note>();
        note->setNoteType(type.isEmpty() ? std::nullopt : std::optional<QString>(type));
        note->setTitle(title.isEmpty() ? std::nullopt : std::optional<QString>(title));
        if (field == QLatin1String("tag"))
            note->addTagByName(value, context());
        else if (!field.isEmpty())
            note->setValue(field, value);
        QCOMPARE(isEmptyTranscriptionNote(*note), empty);
        context()->rollback();
    }

    // MARK: summaries and tags

    void failureMessages_data()
    {
        QTest::addColumn<BackendError>("error");
        QTest::addColumn<QString>("message");
        const QString expired = QStringLiteral("Your session expired. Please sign in again and retry.");
        const QString signIn = QStringLiteral("Please sign in again to generate summaries.");
        QTest::newRow("unauthorized") << BackendError(LLMTranscriberError::unauthorized) << expired;
        QTest::newRow("no token") << BackendError(LLMTranscriberError::emptyAccessToken) << signIn;
        QTest::newRow("stream 401") << SummarizationStreamingError::nonSuccessHTTPCode(401) << expired;
        QTest::newRow("stream no token") << SummarizationStreamingError::make(
            SummarizationStreamingError::Case::emptyAccessToken)
                                         << signIn;
        QTest::newRow("stream time-out") << SummarizationStreamingError::make(
            SummarizationStreamingError::Case::timedOut)
                                         << "Summary generation timed out. Please try again.";
        QTest::newRow("503") << BackendError("X", 503, "x")
                             << "The summary service is temporarily unavailable. Please try again in a moment.";
        QTest::newRow("connection lost") << BackendError::transport(URLErrorCode::networkConnectionLost,
            "lost") << "Network connection was lost. Check your internet connection and try again.";
        QTest::newRow("stopped by another note's summary")
            << SummarizationStreamingError::cancelled()
            << "Summary generation stopped because a summary of another note was started. Please try again.";
        // A store's failure to write has a code in the server-error range; it is no outage of the service.
        QTest::newRow("store could not write") << BackendError(StoreError::kDomain, StoreError::FileWriteUnknown,
            "disk I/O error") << QString::fromUtf8("Couldn’t generate a summary right now. Please try again.");
        QTest::newRow("other") << BackendError("X", 7, "x")
                               << QString::fromUtf8("Couldn’t generate a summary right now. Please try again.");
    }
    void failureMessages()
    {
        QFETCH(BackendError, error);
        QFETCH(QString, message);
        QCOMPARE(summaryFailureMessage(error), message);
    }

    // Each note generates on its own: a note's generation neither ends nor hides another's, and only the
    // note's latest request ends its state.
    void generationState()
    {
        const ManagedObjectID a = addNote(QStringLiteral("A"))->objectID();
        const ManagedObjectID b = addNote(QStringLiteral("B"))->objectID();
        const quint64 first = m_model->markSummaryGenerationStarted(a);
        m_model->clearSummaryGenerationState(b, first);
        QVERIFY(m_model->isGeneratingSummaryFor(a));
        QVERIFY(m_model->summaryGenerationStartedAt(a));
        const quint64 other = m_model->markSummaryGenerationStarted(b);
        QVERIFY(m_model->isGeneratingSummaryFor(a));
        QVERIFY(m_model->isGeneratingSummaryFor(b));
        QCOMPARE(m_model->generatingSummaryNoteID(), std::optional(b));
        const quint64 latest = m_model->markSummaryGenerationStarted(a);
        m_model->clearSummaryGenerationState(a, first);
        QVERIFY(m_model->isGeneratingSummaryFor(a));
        QCOMPARE(m_model->latestSummaryRequest(a), latest);
        m_model->clearSummaryGenerationState(b, other);
        QVERIFY(!m_model->isGeneratingSummaryFor(b));
        QCOMPARE(m_model->generatingSummaryNoteID(), std::optional(a));
        m_model->clearSummaryGenerationState(a, latest);
        QVERIFY(!m_model->isGeneratingSummary());
        QVERIFY(!m_model->generatingSummaryNoteID());
        QCOMPARE(m_model->latestSummaryRequest(a), latest);
    }

    // At most five places, cleaned names, no nameless tag, and the old tags replaced.
    void summaryReplacesTags()
    {
        QObject scope; // observers of this test only
        Note* note = addNote(QStringLiteral("Untitled Note"), QStringLiteral("Old summary"));
        note->setTranscription(QStringLiteral("what was said"));
        note->addTagByName(QStringLiteral("stale"), context());
        m_store->saveContext();
        const int readyBefore = summaryReadyCount();
        m_backend.on("POST", kStream,
            summaryStream(QStringLiteral("New summary"), QStringLiteral("Generated"),
                { "Machine Learning", " ", "AI!", "!!!", "٣٣", "data-science", "Deep Learning", "Robotics" }));
        QList<Notification> posted;
        NotificationCenter::defaultCenter().observe(
            NotesListViewModel::kSummaryGenerationComplete, &scope, [&](const Notification& n) { posted.append(n); });
        QCOMPARE(summarize(note), std::optional<bool>(true));
        // The facade has dropped the blank and punctuation-only ones; of the rest only five places count, and
        // digits outside 0-9 alone make no nameless tag.
        QCOMPARE(note->tagNames(), (QStringList { "AI", "Deep-Learning", "Machine-Learning", "data-science" }));
        FetchRequest<Tag> stale = Tag::fetchRequest();
        stale.predicate = Predicate::equal(QStringLiteral("canonicalName"), QStringLiteral("stale"));
        QCOMPARE(context()->count(stale), 1); // off the note, kept for notes on other machines
        QCOMPARE(note->summary(), std::optional<QString>("New summary"));
        // A regeneration (the note had a real summary) replaces even a typed title.
        QCOMPARE(note->title(), std::optional<QString>("Generated"));
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().userInfo.value("summary").toString(), QStringLiteral("New summary"));
        QTRY_COMPARE(summaryReadyCount(), readyBefore + 1);
        QVERIFY(!m_model->isGeneratingSummary());
        QVERIFY(!context()->hasChanges());
    }

    // A tag the user gives the note while its summary is being made (an import's, say) stays beside the
    // generated ones: only the tags the note had when the summary began are replaced. The note still
    // carries at most ten.
    void tagsAddedWhileTheSummaryIsMadeStay_data()
    {
        QTest::addColumn<int>("added");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one") << 1 << QStringList { "launch", "t0", "video" };
        QTest::newRow("nine") << 9 << QStringList { "launch", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8" };
    }
    void tagsAddedWhileTheSummaryIsMadeStay()
    {
        QFETCH(int, added);
        QFETCH(QStringList, expected);
        Note* note = addNote(QStringLiteral("Launch video"));
        note->setTranscription(QStringLiteral("what was said"));
        note->addTagByName(QStringLiteral("stale"), context());
        m_store->saveContext();
        m_backend.on("POST", kStream,
            FakeResponse::eventStream({ SseEvent::message(R"({"type":"delta","text":"## Half"})") }, true));
        bool finished = false;
        m_model->createSummary(note, QStringLiteral("tok"), QStringLiteral("youtube"), [&](bool) { finished = true; });
        QTRY_COMPARE(m_backend.openStreamCount(), 1);
        for (int i = 0; i < added; ++i)
            note->addTagByName(QStringLiteral("t%1").arg(i), context());
        m_store->saveContext();
        m_backend.pushEvent(SseEvent::message(
            compact({ { "type", "done" }, { "summary", "## Plan" }, { "tags", QJsonArray { "launch", "video" } } })));
        QTRY_VERIFY_WITH_TIMEOUT(finished, 15000);
        QCOMPARE(note->summary(), std::optional<QString>("## Plan"));
        QCOMPARE(note->tagNames(), expected);
        QVERIFY(!context()->hasChanges());
    }

    // A generated tag keeps letters beyond the basic plane, which take two code units each: the 𠮷 of the
    // Japanese name 𠮷野家, a mathematical letter. Told apart by them, such tags are kept apart.
    void generatedTagsKeepLettersBeyondTheBasicPlane()
    {
        Note* note = addNote(QStringLiteral("Launch video"));
        note->setTranscription(QStringLiteral("what was said"));
        m_store->saveContext();
        m_backend.on("POST", kStream,
            summaryStream(QStringLiteral("New summary"), QStringLiteral("Generated"),
                { QStringLiteral("𠮷野家"), QStringLiteral("野家"), QStringLiteral("𠮷"),
                    QStringLiteral("𝔄𝔦 tools") }));
        QCOMPARE(summarize(note), std::optional<bool>(true));
        QStringList names = note->tagNames();
        names.sort();
        QStringList expected { QStringLiteral("𠮷野家"), QStringLiteral("野家"), QStringLiteral("𠮷"),
            QStringLiteral("𝔄𝔦-tools") };
        expected.sort();
        QCOMPARE(names, expected);
    }

    // A failure gives the note its previous summary back and tells the screens why.
    void summaryFailures_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("blankAnswer");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("message");
        QTest::newRow("no token") << "" << false << false << "Please sign in again to generate summaries.";
        QTest::newRow("service down")
            << "tok" << false << false
            << "The summary service is temporarily unavailable. Please try again in a moment.";
        // A blank answer (with a title) must neither wipe the summary nor rename the note unannounced.
        QTest::newRow("blank summary") << "tok" << true << false
                                       << "Couldn\u2019t generate a summary right now. Please try again.";
        // Without a network no name is found: the user is sent to the connection, not asked to try again blindly.
        QTest::newRow("offline") << "tok" << false << true
                                 << "Network connection was lost. Check your internet connection and try again.";
    }
    void summaryFailures()
    {
        QObject scope; // observers of this test only
        QFETCH(QString, token);
        QFETCH(bool, blankAnswer);
        QFETCH(bool, offline);
        QFETCH(QString, message);
        if (offline) {
            // A name that is never found, as every name is on a computer without a network.
            qputenv("PENDRA_API_BASE_URL", "http://pendra-backend.invalid");
            resetBackendConfigurationForTesting();
        }
        const auto backendBack = qScopeGuard([this] { m_backend.useAsBackend(); });
        Note* note = addNote(QStringLiteral("Mine"), QStringLiteral("  Kept summary \n"));
        const int readyBefore = summaryReadyCount();
        note->setTranscription(QStringLiteral("words"));
        m_store->saveContext();
        m_backend.on("POST", kStream,
            blankAnswer ? summaryStream(QStringLiteral("   "), QStringLiteral("Generated"), { "tag" })
                        : FakeResponse::empty(503));
        m_backend.on("POST", QStringLiteral("/api/summarize"), FakeResponse::empty(503));
        QList<Notification> failed;
        NotificationCenter::defaultCenter().observe(
            NotesListViewModel::kSummaryGenerationFailed, &scope, [&](const Notification& n) { failed.append(n); });
        QCOMPARE(summarize(note, token), std::optional<bool>(false));
        QCOMPARE(note->summary(), std::optional<QString>("Kept summary"));
        QCOMPARE(note->title(), std::optional<QString>("Mine"));
        QVERIFY(note->tagNames().isEmpty());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().userInfo.value("message").toString(), message);
        QVERIFY(failed.first().userInfo.value("noteID").value<ManagedObjectID>() == note->objectID());
        QVERIFY(!m_model->isGeneratingSummary());
        QCOMPARE(summaryReadyCount(), readyBefore);
    }

    // A summary that reaches the note from elsewhere while its own one is being made (from another machine,
    // through the mirror) stays when that one fails: the failure puts back only what the placeholder hid.
    void failedSummaryLeavesASummaryStoredMeanwhile()
    {
        Note* note = addNote(QStringLiteral("Launch video"), QStringLiteral("Earlier"));
        note->setTranscription(QStringLiteral("what was said"));
        m_store->saveContext();
        m_backend.onSequence("POST", kStream,
            { FakeResponse::eventStream({ SseEvent::message(R"({"type":"delta","text":"## Half"})") }, true),
                FakeResponse::empty(503) });
        m_backend.on("POST", QStringLiteral("/api/summarize"), FakeResponse::empty(503));
        std::optional<bool> stored;
        m_model->createSummary(note, QStringLiteral("tok"), QStringLiteral("youtube"), [&](bool ok) { stored = ok; });
        QTRY_COMPARE(m_backend.openStreamCount(), 1);
        const ManagedObjectID id = note->objectID();
        auto elsewhere = m_store->container().newBackgroundContext();
        elsewhere->performAndWait([&] {
            qobject_cast<Note*>(elsewhere->existingObject(id))->setSummary(QStringLiteral("Written elsewhere"));
            elsewhere->save();
        });
        QTRY_COMPARE(note->summary(), std::optional<QString>("Written elsewhere"));
        m_backend.dropConnections();
        QTRY_VERIFY_WITH_TIMEOUT(stored.has_value(), 15000);
        QCOMPARE(stored, std::optional<bool>(false));
        QCOMPARE(note->summary(), std::optional<QString>("Written elsewhere"));
        QVERIFY(!context()->hasChanges());
        std::optional<QString> inStore;
        elsewhere->performAndWait([&] {
            elsewhere->refreshAllObjects();
            inStore = qobject_cast<Note*>(elsewhere->existingObject(id))->summary();
        });
        QCOMPARE(inStore, std::optional<QString>("Written elsewhere"));
    }

    // A summary made while the disk filled up cannot be kept: the note keeps its summary and its title, in
    // memory too (else the next save would store the summary's title alone), and the user is told the save failed.
    void summaryThatCannotBeSavedIsReported()
    {
        const auto disk = storeOnASmallDisk();
        QVERIFY2(disk->error().isEmpty(), qPrintable(disk->error()));
        Note* note = addNote(QStringLiteral("Mine"), QStringLiteral("Kept summary"));
        note->setTranscription(QStringLiteral("words"));
        m_store->saveContext();
        m_backend.onRequest("POST", kStream, [&](const RecordedRequest&) {
            disk->fill();
            return summaryStream(QStringLiteral("New summary"), QStringLiteral("Generated"), { "tag" });
        });
        QCOMPARE(summarize(note), std::optional<bool>(false));
        QCOMPARE(note->summary(), std::optional<QString>("Kept summary"));
        QCOMPARE(note->title(), std::optional<QString>("Mine"));
        QVERIFY(note->tagNames().isEmpty());
        QTRY_VERIFY(m_model->showSyncError());
        QVERIFY(m_model->syncErrorMessage().startsWith(QStringLiteral("Failed to save changes: ")));
        disk->free();
        QVERIFY(m_model->saveContext());
        QCOMPARE(note->title(), std::optional<QString>("Mine"));
    }

    // The workspace goes while a summary streams (the user signs out, say): the request stops, and the note
    // keeps what it had, in the store too, not the placeholder.
    void summaryCutShortByTheWorkspaceGoing_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<std::optional<QString>>("after");
        QTest::newRow("had a summary") << "Kept summary" << std::optional<QString>("Kept summary");
        QTest::newRow("had none") << "" << std::optional<QString>();
    }
    void summaryCutShortByTheWorkspaceGoing()
    {
        QFETCH(QString, before);
        QFETCH(std::optional<QString>, after);
        Note* note = addNote(QStringLiteral("Mine"), before.isEmpty() ? std::nullopt : std::optional<QString>(before));
        note->setTranscription(QStringLiteral("words"));
        m_store->saveContext();
        m_backend.on("POST", kStream,
            FakeResponse::eventStream({ SseEvent::message(R"({"type":"delta","text":"## Half"})") }, true));
        m_model->createSummary(note, QStringLiteral("tok"), QStringLiteral("default-summary"));
        QVERIFY(m_backend.waitForRequests(1));
        QCOMPARE(note->summary(), std::optional<QString>(NotesListViewModel::kSummaryPlaceholder));
        QTRY_COMPARE(m_backend.openStreamCount(), 1);

        m_model.reset();
        QTRY_COMPARE(m_backend.openStreamCount(), 0);
        const QString folderPath = storePath();
        m_store.reset();
        m_store = startController(folderPath);
        makeModel();
        const QList<Note*> notes = context()->fetch(Note::fetchRequest());
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.first()->title(), std::optional<QString>("Mine"));
        QCOMPARE(notes.first()->summary(), after);
    }

    // Pendra ends without its clean-up (a crash, a kill, a power cut) while a summary is regenerated: the store
    // file holds the placeholder, and the next start puts back the summary the note had, not nothing.
    void summaryCutShortByTheProcessEnding()
    {
        Note* note = addNote(QStringLiteral("Mine"), QStringLiteral("Kept summary"));
        note->setTranscription(QStringLiteral("words"));
        m_store->saveContext();
        m_backend.on("POST", kStream,
            FakeResponse::eventStream({ SseEvent::message(R"({"type":"delta","text":"## Half"})") }, true));
        m_model->createSummary(note, QStringLiteral("tok"), QStringLiteral("default-summary"));
        QVERIFY(m_backend.waitForRequests(1));
        QCOMPARE(note->summary(), std::optional<QString>(NotesListViewModel::kSummaryPlaceholder));

        // The store file as the process left it, started as the next launch would start it.
        const auto snapshot = m_store->backupDatabase();
        QVERIFY(snapshot);
        const QString next = storePath() + QStringLiteral("-next");
        QVERIFY(QDir().mkpath(next));
        QVERIFY(QFile::copy(*snapshot, next + QStringLiteral("/PendraNotes.sqlite")));
        auto restarted = startController(next);
        restarted->clearStaleLoadingPlaceholders();
        const QList<Note*> notes = restarted->viewContext()->fetch(Note::fetchRequest());
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.first()->summary(), std::optional<QString>("Kept summary"));
        m_backend.closeStreams();
    }

    // An import whose answer has not come when the workspace goes (sign-out, quit) says so in its note,
    // which keeps its address, instead of showing the loading text for good.
    void importCutShortByTheWorkspaceGoing_data()
    {
        QTest::addColumn<NewNoteKind>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("web page") << NewNoteKind::url << "/api/parse-url"
                                  << "https://example.com/slow";
        QTest::newRow("YouTube") << NewNoteKind::youtube << "/api/youtube/transcript"
                                 << "https://youtu.be/slow";
    }
    void importCutShortByTheWorkspaceGoing()
    {
        QFETCH(NewNoteKind, kind);
        QFETCH(QString, path);
        QFETCH(QString, url);
        m_backend.on("POST", path, FakeResponse::silent());
        m_model->startNewNote(kind, url);
        QVERIFY(m_backend.waitForRequests(1));
        QCOMPARE(m_model->loadingTranscriptNoteIDs().size(), 1);

        m_model.reset();
        const QString folderPath = storePath();
        m_store.reset();
        m_store = startController(folderPath);
        makeModel();
        QVERIFY(waitFor([&](auto done) { m_model->cleanupOrphanedNewNote(done); }));
        const QList<Note*> notes = context()->fetch(Note::fetchRequest());
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.first()->sourceURL(), std::optional<QString>(url));
        QCOMPARE(notes.first()->transcription(),
            std::optional<QString>("Error: The import stopped before the content arrived. Please import it again."));
    }

    // A run that ended without its workspace going (killed, crashed) left an import's note with its loading
    // text: the next launch's clean-up says that import stopped, and leaves the one it has under way alone.
    void importCutShortByARunThatEnded_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("web page") << "url"
                                  << "Loading content...";
        QTest::newRow("YouTube") << "youtube"
                                 << "Loading transcript...\n";
    }
    void importCutShortByARunThatEnded()
    {
        QFETCH(QString, type);
        QFETCH(QString, placeholder);
        auto* left = context()->insert<Note>();
        left->setId(QUuid::createUuid());
        left->setNoteType(type);
        left->setTitle(QStringLiteral("Web Page Import"));
        left->setSourceURL(QStringLiteral("https://example.com/left-behind"));
        left->setTranscription(placeholder);
        m_store->saveContext();
        m_backend.on("POST", "/api/parse-url", FakeResponse::silent());
        m_model->startNewNote(NewNoteKind::url, QStringLiteral("https://example.com/under-way"));
        QVERIFY(m_backend.waitForRequests(1));
        QCOMPARE(m_model->loadingTranscriptNoteIDs().size(), 1);
        QPointer<Note> running
            = qobject_cast<Note*>(context()->existingObject(*m_model->loadingTranscriptNoteIDs().cbegin()));
        QVERIFY(running);

        QVERIFY(waitFor([&](auto done) { m_model->cleanupOrphanedNewNote(done); }));
        QCOMPARE(left->transcription(), std::optional<QString>(NotesListViewModel::kImportCutShortText));
        QCOMPARE(left->sourceURL(), std::optional<QString>("https://example.com/left-behind"));
        QVERIFY(!context()->hasChanges());
        QCOMPARE(running->transcription(), std::optional<QString>("Loading content..."));
    }

    // A note another machine has under way (an import waiting for its content, a recording before its first
    // words) reaches this machine as it is: this machine's start leaves it alone, neither marking it stopped nor
    // deleting it as empty, and what that machine writes into it later arrives.
    void anotherMachinesNoteUnderWayIsLeftAlone_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("sourceURL");
        QTest::addColumn<QString>("transcript");
        QTest::newRow("import") << "youtube"
                                << "https://youtu.be/elsewhere"
                                << "Loading transcript...";
        QTest::newRow("recording") << "transcription" << QString() << QString();
    }
    void anotherMachinesNoteUnderWayIsLeftAlone()
    {
        QFETCH(QString, type);
        QFETCH(QString, sourceURL);
        QFETCH(QString, transcript);
        auto other = startBesideAnotherMachine();
        QVERIFY(other);
        auto* theirs = other->viewContext()->insert<Note>();
        theirs->setId(QUuid::createUuid());
        theirs->setNoteType(type);
        theirs->setTitle(QStringLiteral("Untitled Note"));
        if (!sourceURL.isEmpty())
            theirs->setSourceURL(sourceURL);
        if (!transcript.isEmpty())
            theirs->setTranscription(transcript);
        other->saveContext();
        const auto here = [&] { return context()->fetch(Note::fetchRequest()).value(0); };
        QTRY_VERIFY_WITH_TIMEOUT(here(), kStoreWait);

        QVERIFY(waitFor([&](auto done) { m_model->cleanupOrphanedNewNote(done); }));
        QVERIFY(here() && !here()->isDeleted());
        QCOMPARE(here()->transcription().value_or(QString()), transcript);
        QVERIFY(!context()->hasChanges());

        theirs->setTranscription(QStringLiteral("What was said."));
        other->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(here()->transcription(), std::optional<QString>("What was said."), kStoreWait);
        QVERIFY(!theirs->isDeleted());
    }

    // A summary takes a tag off the last note here that has it while another machine, not heard from yet, has
    // filed a new note under that tag: the tag stays, and that note keeps it on both machines.
    void aTagLeftUnusedHereStaysOnNotesFromElsewhere()
    {
        auto other = startBesideAnotherMachine();
        QVERIFY(other);
        const auto tagsOf = [](SharedPersistenceController& store, const QString& title) {
            for (Note* n : store.viewContext()->fetch(Note::fetchRequest()))
                if (n->title() == title)
                    return n->tagNames();
            return QStringList { QStringLiteral("(no note)") };
        };
        Note* mine = addNote(QStringLiteral("Planning"), QStringLiteral("Old summary"));
        mine->setTranscription(QStringLiteral("what was said"));
        mine->addTagByName(QStringLiteral("Project"), context());
        m_store->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(tagsOf(*other, QStringLiteral("Planning")), QStringList { "Project" }, kStoreWait);

        // This machine is away while the other files a new note under the tag.
        m_store->mirrorCoordinator()->stop();
        auto* theirs = other->viewContext()->insert<Note>();
        theirs->setId(QUuid::createUuid());
        theirs->setTitle(QStringLiteral("Kick-off"));
        theirs->setTranscription(QStringLiteral("We started."));
        theirs->addTagByName(QStringLiteral("Project"), other->viewContext());
        other->saveContext();
        QTRY_COMPARE_WITH_TIMEOUT(
            QDir(storePath() + QStringLiteral("-mirror/CD_Note")).entryList(QDir::Files).size(), 2, kStoreWait);

        m_backend.on(
            "POST", kStream, summaryStream(QStringLiteral("New summary"), QStringLiteral("Planning"), { "Fresh" }));
        QCOMPARE(summarize(mine), std::optional<bool>(true));
        QCOMPARE(mine->tagNames(), QStringList { "Fresh" });

        m_store->mirrorCoordinator()->start();
        QTRY_COMPARE_WITH_TIMEOUT(tagsOf(*m_store, QStringLiteral("Kick-off")), QStringList { "Project" }, kStoreWait);
        QTRY_COMPARE_WITH_TIMEOUT(tagsOf(*other, QStringLiteral("Planning")), QStringList { "Fresh" }, kStoreWait);
        QCOMPARE(theirs->tagNames(), QStringList { "Project" });
    }

    // Imports still waiting when the user signs out end there: their notes say so at once, and a failure that
    // comes later deletes nothing and raises no alert for the signed-out user.
    void importFailingAfterSignOut_data()
    {
        QTest::addColumn<NewNoteKind>("kind");
        QTest::addColumn<QString>("path");
        QTest::newRow("web page") << NewNoteKind::url << "/api/parse-url";
        QTest::newRow("YouTube") << NewNoteKind::youtube << "/api/youtube/transcript";
    }
    void importFailingAfterSignOut()
    {
        QFETCH(NewNoteKind, kind);
        QFETCH(QString, path);
        m_backend.on("POST", path, FakeResponse::silent());
        bool answered = false;
        m_model->startNewNote(kind, QStringLiteral("https://youtu.be/late"), [&] { answered = true; });
        QVERIFY(m_backend.waitForRequests(1));
        const ManagedObjectID id = *m_model->loadingTranscriptNoteIDs().cbegin();
        QPointer<Note> note = qobject_cast<Note*>(context()->existingObject(id));
        QVERIFY(note);

        m_model->abandonImports();
        QCOMPARE(note->transcription(), std::optional<QString>(NotesListViewModel::kImportCutShortText));
        QVERIFY(m_model->loadingTranscriptNoteIDs().isEmpty());
        // Should the client send it again on a fresh connection, the answer is a server error.
        m_backend.on("POST", path, FakeResponse::json(QJsonObject { { "error", "Server error" } }, 500));
        m_backend.dropConnections();
        QTRY_VERIFY(answered);
        QVERIFY(note && !note->isDeleted());
        QCOMPARE(note->transcription(), std::optional<QString>(NotesListViewModel::kImportCutShortText));
        QVERIFY(!m_model->showYouTubeTranscriptErrorAlert());
        QVERIFY(!context()->hasChanges());
    }

    // A note deleted while its summary is made gets nothing: no summary, no tags, no announcement.
    void summaryForNoteDeletedMeanwhile()
    {
        Note* note = addNote(QStringLiteral("Untitled Note"));
        note->setTranscription(QStringLiteral("words"));
        m_store->saveContext();
        const ManagedObjectID id = note->objectID();
        const int readyBefore = summaryReadyCount();
        m_backend.on("POST", kStream, summaryStream(QStringLiteral("Late"), QStringLiteral("T"), { "x" }).after(300));
        bool finished = false;
        bool stored = true;
        m_model->createSummary(note, QStringLiteral("tok"), QStringLiteral("default-summary"), [&](bool ok) {
            stored = ok;
            finished = true;
        });
        QVERIFY(m_backend.waitForRequests(1));
        QVERIFY(waitFor([&](auto done) { m_model->deleteNoteStoppingRecording(note, done); }));
        QTRY_VERIFY_WITH_TIMEOUT(finished, 15000);
        QVERIFY(!stored);
        QVERIFY(!context()->existingObject(id));
        QCOMPARE(context()->count(Tag::fetchRequest()), 0);
        QCOMPARE(summaryReadyCount(), readyBefore);
        QVERIFY(!m_model->isGeneratingSummary());
    }

    // MARK: imports

    // Created, selected, page text stored, summary streamed, title and at most five cleaned tags, all kept
    // across a reopening of the store.
    void webPageImportEndToEnd()
    {
        QObject scope; // observers of this test only
        Folder* folder = context()->insert<Folder>();
        folder->setId(QUuid::createUuid());
        folder->setName(QStringLiteral("Reading"));
        m_store->saveContext();
        m_model->setPendingFolderSelection(FolderSelection::folder(*folder->id()));
        m_backend.on("POST", "/api/parse-url", FakeResponse::json(QJsonObject { { "text", "The page text." } }));
        m_backend.on("POST", kStream,
            summaryStream(QStringLiteral("## Page summary"), QStringLiteral("Page Title"),
                { "one", "two", "three", "four", "fi ve", "six" }));
        QList<Notification> posted;
        NotificationCenter::defaultCenter().observe(
            NotesListViewModel::kSummaryGenerationComplete, &scope, [&](const Notification& n) { posted.append(n); });

        QVERIFY(waitFor([&](auto done) {
            m_model->startNewNote(NewNoteKind::url, QStringLiteral("https://example.com/a"), done);
        }));
        QCOMPARE(m_model->selectedNoteIDs().size(), 1);
        const ManagedObjectID id = *m_model->selectedNoteIDs().begin();
        auto* note = qobject_cast<Note*>(context()->existingObject(id));
        QVERIFY(note);
        QCOMPARE(m_model->selectedDetailTab(), 2);
        QVERIFY(m_model->loadingTranscriptNoteIDs().isEmpty());
        QCOMPARE(posted.size(), 1);
        QCOMPARE(m_backend.requests("POST", "/api/parse-url").first().json().object(),
            (QJsonObject { { "url", "https://example.com/a" } }));
        QCOMPARE(m_backend.requests("POST", kStream).first().json().object().value("template").toString(),
            QStringLiteral("default-summary"));
        QCOMPARE(m_model->pendingNewNoteIDURIString(), std::optional<QString>(id.uriRepresentation().toString()));

        m_model.reset();
        const QString folderPath = storePath();
        m_store.reset();
        m_store = startController(folderPath);
        makeModel();
        FetchRequest<Note> all = Note::fetchRequest();
        const QList<Note*> notes = context()->fetch(all);
        QCOMPARE(notes.size(), 1);
        Note* reopened = notes.first();
        QCOMPARE(reopened->transcription(), std::optional<QString>("The page text."));
        QCOMPARE(reopened->summary(), std::optional<QString>("## Page summary"));
        QCOMPARE(reopened->title(), std::optional<QString>("Page Title"));
        QCOMPARE(reopened->summaryType(), std::optional<QString>("default-summary"));
        QCOMPARE(reopened->noteType(), std::optional<QString>("url"));
        QCOMPARE(reopened->sourceURL(), std::optional<QString>("https://example.com/a"));
        QCOMPARE(reopened->tagNames(), (QStringList { "fi-ve", "four", "one", "three", "two" }));
        QVERIFY(reopened->folder());
        QCOMPARE(reopened->folder()->name(), std::optional<QString>("Reading"));
    }

    // The page's title replaces only the placeholder, never a title typed while the page loaded.
    void webPageImportKeepsTypedTitle()
    {
        m_backend.on("POST", "/api/parse-url",
            FakeResponse::json(QJsonObject { { "title", "Page" }, { "text", "" } }).after(300));
        m_backend.on("POST", kStream, summaryStream(QStringLiteral("S"), QJsonValue(), {}));
        bool finished = false;
        m_model->startNewNote(NewNoteKind::url, QStringLiteral("https://example.com/b"), [&] { finished = true; });
        QVERIFY(m_backend.waitForRequests(1));
        Note* note = m_model->newNoteBeingRecorded();
        QVERIFY(note);
        QVERIFY(m_model->loadingTranscriptNoteIDs().contains(note->objectID()));
        note->setTitle(QStringLiteral("My own title"));
        QTRY_VERIFY_WITH_TIMEOUT(finished, 15000);
        QCOMPARE(note->title(), std::optional<QString>("My own title"));
        QCOMPARE(note->transcription(), std::optional<QString>("No content could be extracted from the web page."));
    }

    // A page that yields only blank lines and spaces gave no text: the note says so, and its summary still starts.
    void blankWebPageSaysNoContentWasExtracted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("spaces") << QStringLiteral("   ");
        QTest::newRow("blank lines and tabs") << QStringLiteral("\n\n\t \r\n\u00A0\n");
    }
    void blankWebPageSaysNoContentWasExtracted()
    {
        QFETCH(QString, text);
        m_backend.on(
            "POST", "/api/parse-url", FakeResponse::json(QJsonObject { { "title", "Page" }, { "text", text } }));
        m_backend.on("POST", kStream, summaryStream(QStringLiteral("S"), QJsonValue(), {}));
        QVERIFY(waitFor([&](auto done) {
            m_model->startNewNote(NewNoteKind::url, QStringLiteral("https://example.com/blank"), done);
        }));
        Note* note = m_model->newNoteBeingRecorded();
        QVERIFY(note);
        QCOMPARE(note->transcription(), std::optional<QString>("No content could be extracted from the web page."));
        QCOMPARE(m_backend.requests("POST", kStream).size(), 1);
    }

    void webPageImportFailureKeepsNote()
    {
        m_backend.on("POST", "/api/parse-url", FakeResponse::json(QJsonObject { { "error", "nope" } }, 500));
        QVERIFY(waitFor([&](auto done) {
            m_model->startNewNote(NewNoteKind::url, QStringLiteral("https://example.com/c"), done);
        }));
        Note* note = m_model->newNoteBeingRecorded();
        QVERIFY(note && !note->isDeleted());
        QVERIFY(note->transcription()->startsWith(
            QStringLiteral("Error: Web page parse API request failed with status code: 500")));
        QCOMPARE(note->title(), std::optional<QString>("Web Page Import"));
        QVERIFY(m_model->loadingTranscriptNoteIDs().isEmpty());
        QVERIFY(m_backend.requests("POST", kStream).isEmpty());
    }

    // Page text that the store cannot keep (the disk filled up while the page loaded) is not left looking
    // imported: the user is told that the save failed, and no summary is made of text that would not last.
    void webPageImportThatCannotBeSavedIsReported()
    {
        const auto disk = storeOnASmallDisk();
        QVERIFY2(disk->error().isEmpty(), qPrintable(disk->error()));
        const QString page(512 * 1024, QLatin1Char('w'));
        m_backend.onRequest("POST", "/api/parse-url", [&](const RecordedRequest&) {
            disk->fill();
            return FakeResponse::json(QJsonObject { { "title", "Page" }, { "text", page } });
        });
        m_backend.on("POST", kStream, summaryStream(QStringLiteral("S"), QJsonValue(), {}));
        QVERIFY(waitFor([&](auto done) {
            m_model->startNewNote(NewNoteKind::url, QStringLiteral("https://example.com/full"), done);
        }));
        QVERIFY(m_model->loadingTranscriptNoteIDs().isEmpty());
        QTRY_VERIFY(m_model->showSyncError());
        QVERIFY(m_model->syncErrorMessage().startsWith(QStringLiteral("Failed to save changes: ")));
        QVERIFY(m_backend.requests("POST", kStream).isEmpty());
    }

    // A new note that the store cannot take (its disk is full) is not dropped without a word: the user, who pressed
    // Import or Record and saw nothing come, is told that the save failed, and nothing starts for the note.
    void newNoteThatCannotBeSavedIsReported_data()
    {
        QTest::addColumn<NewNoteKind>("kind");
        QTest::addColumn<std::optional<QString>>("url");
        QTest::newRow("web page") << NewNoteKind::url << std::optional<QString>("https://example.com/a");
        QTest::newRow("YouTube") << NewNoteKind::youtube << std::optional<QString>("https://youtu.be/abc");
        QTest::newRow("recorded note") << NewNoteKind::transcription << std::optional<QString>();
    }
    void newNoteThatCannotBeSavedIsReported()
    {
        QFETCH(NewNoteKind, kind);
        QFETCH(std::optional<QString>, url);
        const auto disk = storeOnASmallDisk();
        QVERIFY2(disk->error().isEmpty(), qPrintable(disk->error()));
        serveTranscriptionSession();
        m_backend.clearRequests();
        disk->fill();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(kind, url, done); }));
        QTRY_VERIFY(m_model->showSyncError());
        QVERIFY(m_model->syncErrorMessage().startsWith(QStringLiteral("Failed to save changes: ")));
        QVERIFY(!m_model->newNoteBeingRecorded());
        QVERIFY(m_model->loadingTranscriptNoteIDs().isEmpty());
        QVERIFY(!m_rig->recorder->isRecording());
        QVERIFY(m_backend.requests().isEmpty());
    }

    // An import answered 401 hands the session to the authentication-failure handling (refresh, or sign-out
    // when the session is dead), although the import lets go of its backend client once it has the answer.
    void unauthorizedImportStartsSessionRecovery_data()
    {
        QTest::addColumn<NewNoteKind>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("web page") << NewNoteKind::url << "/api/parse-url"
                                  << "https://example.com/d";
        QTest::newRow("YouTube") << NewNoteKind::youtube << "/api/youtube/transcript"
                                 << "https://youtu.be/abc";
    }
    void unauthorizedImportStartsSessionRecovery()
    {
        QFETCH(NewNoteKind, kind);
        QFETCH(QString, path);
        QFETCH(QString, url);
        m_backend.on("POST", path, FakeResponse::json(QJsonObject { { "error", "jwt expired" } }, 401));
        QVERIFY(!m_auth->lastAuthFailureTime());
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(kind, url, done); }));
        QTRY_VERIFY(m_auth->lastAuthFailureTime());
    }

    // A failed YouTube import deletes the note, shows the service's text and selects the newest note.
    void youTubeImportFailure()
    {
        Note* older = addNote(QStringLiteral("Older"), std::nullopt, QDateTime::currentDateTimeUtc().addDays(-2));
        Note* newest = addNote(
            QStringLiteral("Newest"), QStringLiteral("Has summary"), QDateTime::currentDateTimeUtc().addDays(-1));
        Q_UNUSED(older);
        m_backend.on("POST", "/api/youtube/transcript", FakeResponse::json(QJsonObject { { "error", "x" } }, 404));
        QVERIFY(waitFor([&](auto done) {
            m_model->startNewNote(NewNoteKind::youtube, QStringLiteral("https://youtu.be/abc"), done);
        }));
        QVERIFY(m_model->showYouTubeTranscriptErrorAlert());
        QVERIFY(!m_model->youTubeTranscriptError().isEmpty());
        QCOMPARE(
            m_backend.requests("POST", "/api/youtube/transcript").first().json().object().value("includeTimestamps"),
            QJsonValue(false));
        QCOMPARE(context()->count(Note::fetchRequest()), 2);
        QCOMPARE(m_model->selectedNoteIDs(), QSet<ManagedObjectID> { newest->objectID() });
        QCOMPARE(m_model->selectedDetailTab(), 0);
        QVERIFY(!m_model->newNoteBeingRecorded());
        QVERIFY(!m_model->pendingNewNoteIDURIString());
        QVERIFY(m_model->loadingTranscriptNoteIDs().isEmpty());
    }

    // An import whose note the user deletes while it loads is called off: whether its answer then fails or
    // brings content, nothing is stored and no alert tells of it.
    void importDeletedWhileLoading_data()
    {
        QTest::addColumn<NewNoteKind>("kind");
        QTest::addColumn<bool>("fails");
        QTest::newRow("YouTube, failing") << NewNoteKind::youtube << true;
        QTest::newRow("YouTube, answered") << NewNoteKind::youtube << false;
        QTest::newRow("web page, failing") << NewNoteKind::url << true;
    }
    void importDeletedWhileLoading()
    {
        QFETCH(NewNoteKind, kind);
        QFETCH(bool, fails);
        const bool youTube = kind == NewNoteKind::youtube;
        m_backend.onRequest("POST", youTube ? "/api/youtube/transcript" : "/api/parse-url",
            [this, fails, youTube](const RecordedRequest&) {
                // The user deletes the loading note before the answer comes.
                if (Note* note = m_model->newNoteBeingRecorded())
                    m_model->deleteContextNote(note);
                return fails ? FakeResponse::json(QJsonObject { { "error", "Gone" } }, 404)
                             : FakeResponse::json(QJsonObject { { youTube ? "transcript" : "text", "Words" } });
            });
        QVERIFY(waitFor([&](auto done) {
            m_model->startNewNote(kind, youTube ? "https://youtu.be/d" : "https://example.com/d", done);
        }));
        QVERIFY(!m_model->showYouTubeTranscriptErrorAlert());
        QVERIFY(m_model->youTubeTranscriptError().isEmpty());
        QCOMPARE(context()->count(Note::fetchRequest()), 0);
        QVERIFY(!context()->hasChanges());
        QVERIFY(m_model->loadingTranscriptNoteIDs().isEmpty());
        QVERIFY(!m_model->pendingNewNoteIDURIString());
    }

    // A fetched title is one line of text: line breaks, tabs and other control characters become single
    // spaces and the ends are trimmed; one that leaves nothing keeps the placeholder. Markup stays text.
    void importedTitleIsOneLine_data()
    {
        QTest::addColumn<NewNoteKind>("kind");
        QTest::addColumn<QString>("fetched");
        QTest::addColumn<QString>("stored");
        const QString padded = QStringLiteral("\n\t  Launch\r\nPlan\t\u0007 2026 \u0000\n");
        QTest::newRow("web page, padded with breaks and controls") << NewNoteKind::url << padded << "Launch Plan 2026";
        QTest::newRow("YouTube, padded with breaks and controls")
            << NewNoteKind::youtube << padded << "Launch Plan 2026";
        QTest::newRow("web page, blanks only") << NewNoteKind::url << " \n\t\u0001 "
                                               << "Web Page Import";
        QTest::newRow("YouTube, blanks only") << NewNoteKind::youtube << " \n\t "
                                              << "YouTube Transcript Import";
        QTest::newRow("web page, markup") << NewNoteKind::url << "<b>Bold</b> &amp; plain"
                                          << "<b>Bold</b> &amp; plain";
    }
    void importedTitleIsOneLine()
    {
        QFETCH(NewNoteKind, kind);
        QFETCH(QString, fetched);
        QFETCH(QString, stored);
        const bool youTube = kind == NewNoteKind::youtube;
        m_backend.on("POST", youTube ? "/api/youtube/transcript" : "/api/parse-url",
            FakeResponse::json(QJsonObject { { "title", fetched }, { youTube ? "transcript" : "text", "Words" } }));
        // No summary is served: its failure leaves the title as the import stored it.
        QVERIFY(waitFor([&](auto done) {
            m_model->startNewNote(kind, youTube ? "https://youtu.be/t" : "https://example.com/t", done);
        }));
        Note* note = m_model->newNoteBeingRecorded();
        QVERIFY(note);
        QCOMPARE(note->transcription(), std::optional<QString>("Words"));
        QCOMPARE(note->title().value_or("<none>"), stored);
    }

    // Two YouTube imports that fail together are both reported: the second failure waits for the first
    // alert to be dismissed instead of being lost behind it with its note already deleted.
    void everyFailedYouTubeImportIsReported()
    {
        m_backend.onRequest("POST", "/api/youtube/transcript", [](const RecordedRequest& request) {
            const QString url = request.json().object().value("url").toString();
            return FakeResponse::json(QJsonObject { { "error", QStringLiteral("Gone: ") + url } }, 404);
        });
        int finished = 0;
        m_model->startNewNote(NewNoteKind::youtube, QStringLiteral("https://youtu.be/one"), [&] { ++finished; });
        m_model->startNewNote(NewNoteKind::youtube, QStringLiteral("https://youtu.be/two"), [&] { ++finished; });
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 15000);
        QStringList shown;
        for (int i = 0; i < 2; ++i) {
            QTRY_VERIFY(m_model->showYouTubeTranscriptErrorAlert());
            shown.append(m_model->youTubeTranscriptError());
            m_model->setShowYouTubeTranscriptErrorAlert(false); // the user dismisses the alert
        }
        shown.sort();
        QCOMPARE(shown, (QStringList { "Gone: https://youtu.be/one", "Gone: https://youtu.be/two" }));
        QCOMPARE(context()->count(Note::fetchRequest()), 0);
    }

    void youTubeImportStoresTranscript()
    {
        m_backend.on("POST", "/api/youtube/transcript",
            FakeResponse::json(
                QJsonObject { { "title", "Video" }, { "description", "About it" }, { "transcript", "Spoken words" } }));
        m_backend.on("POST", kStream, summaryStream(QStringLiteral("Video summary"), QStringLiteral("Gen"), { "a" }));
        QVERIFY(waitFor([&](auto done) {
            m_model->startNewNote(NewNoteKind::youtube, QStringLiteral("https://youtu.be/abc"), done);
        }));
        Note* note = m_model->newNoteBeingRecorded();
        QVERIFY(note);
        QCOMPARE(note->title(), std::optional<QString>("Video"));
        QCOMPARE(note->sourceDescription(), std::optional<QString>("About it"));
        QCOMPARE(note->transcription(), std::optional<QString>("Spoken words"));
        QCOMPARE(note->summary(), std::optional<QString>("Video summary"));
        QCOMPARE(note->summaryType(), std::optional<QString>("youtube"));
        QCOMPARE(note->tagNames(), QStringList { "a" });
    }

    // An import without an address is turned away before anything changes: the recording goes on, no note
    // is made, nothing is asked of the backend, and the reason is given.
    void importWithoutAddressIsRefused_data()
    {
        QTest::addColumn<NewNoteKind>("kind");
        QTest::addColumn<std::optional<QString>>("url");
        QTest::addColumn<QString>("message");
        const QString youTube = QStringLiteral("Enter a YouTube link to import.");
        const QString web = QStringLiteral("Enter a web page address to import.");
        QTest::newRow("YouTube, none") << NewNoteKind::youtube << std::optional<QString>() << youTube;
        QTest::newRow("YouTube, empty") << NewNoteKind::youtube << std::optional(QString()) << youTube;
        QTest::newRow("web page, blank") << NewNoteKind::url << std::optional(QStringLiteral(" \n\t")) << web;
        QTest::newRow("web page, empty") << NewNoteKind::url << std::optional(QString()) << web;
    }
    void importWithoutAddressIsRefused()
    {
        QFETCH(NewNoteKind, kind);
        QFETCH(std::optional<QString>, url);
        QFETCH(QString, message);
        serveTranscriptionSession();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        Note* recording = m_model->newNoteBeingRecorded();
        QVERIFY(recording && m_rig->recorder->isRecording());
        const int notes = context()->count(Note::fetchRequest());
        m_backend.clearRequests();

        QSignalSpy refused(m_model.get(), &NotesListViewModel::newNoteRefused);
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(kind, url, done); }));
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.first().first().toString(), message);
        QCOMPARE(m_model->newNoteBeingRecorded(), recording);
        QVERIFY(m_rig->recorder->isRecording());
        QCOMPARE(context()->count(Note::fetchRequest()), notes);
        QVERIFY(m_model->loadingTranscriptNoteIDs().isEmpty());
        QCOMPARE(m_model->selectedNoteIDs(), QSet<ManagedObjectID> { recording->objectID() });
        QVERIFY(m_backend.requests().isEmpty());
    }

    // MARK: selection, saving, deleting

    void selection()
    {
        QObject scope; // observers of this test only
        Note* a = addNote(QStringLiteral("A"), QStringLiteral("Summary"));
        Note* b = addNote(QStringLiteral("B"), QStringLiteral(" \n"));
        int saveRequests = 0;
        NotificationCenter::defaultCenter().observe(
            NotesListViewModel::kSaveCurrentNote, &scope, [&](const Notification&) { ++saveRequests; });
        m_model->selectNote(a);
        QCOMPARE(m_model->selectedDetailTab(), 0);
        m_model->selectNote(b);
        QCOMPARE(m_model->selectedNoteIDs(), QSet<ManagedObjectID> { b->objectID() });
        QCOMPARE(m_model->selectedDetailTab(), 2);
        m_model->selectNote(a, true);
        QCOMPARE(m_model->selectedNoteIDs().size(), 2);
        QCOMPARE(m_model->selectedDetailTab(), 2);
        m_model->clearSelection();
        QSignalSpy changed(m_model.get(), &NotesListViewModel::selectedNoteIDsChanged);
        m_model->clearSelection();
        QCOMPARE(changed.count(), 0);
        m_model->selectNote(a);
        m_model->selectNote(a);
        QVERIFY(m_model->selectedNoteIDs().isEmpty());
        QCOMPARE(saveRequests, 5);

        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        a->setTimestamp(QDateTime(QDate(2025, 3, 5), QTime(12, 0)));
        m_model->requestContextualDelete(a);
        QVERIFY(m_model->showContextualDeleteConfirm());
        QCOMPARE(m_model->contextualDeleteAlertMessage(),
            QStringLiteral(
                "Are you sure you want to delete the note from March 5, 2025? This action cannot be undone."));
    }

    // The single-note delete prompt names the note's day as the user's locale writes it.
    void contextualDeletePromptDate_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("day");
        QTest::newRow("en_US") << "en_US"
                               << "March 5, 2025";
        QTest::newRow("en_GB") << "en_GB"
                               << "5 March 2025";
        QTest::newRow("de_DE") << "de_DE"
                               << "5. März 2025";
        QTest::newRow("ja_JP") << "ja_JP"
                               << "2025年3月5日";
        QTest::newRow("hu_HU") << "hu_HU"
                               << "2025. március 5.";
    }
    void contextualDeletePromptDate()
    {
        QFETCH(QString, locale);
        QFETCH(QString, day);
        const QLocale before;
        auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        QLocale::setDefault(QLocale(locale));
        Note* note = addNote(QStringLiteral("A"), std::nullopt, QDateTime(QDate(2025, 3, 5), QTime(12, 0)));
        m_model->requestContextualDelete(note);
        QCOMPARE(m_model->contextualDeleteAlertMessage(),
            QStringLiteral("Are you sure you want to delete the note from %1? This action cannot be undone.").arg(day));
    }

    // Deleting several notes at once ends once and clears the selection.
    void deleteSelectedNotes()
    {
        Note* a = addNote(QStringLiteral("First to go"));
        Note* b = addNote(QStringLiteral("Second to go"));
        QVERIFY(a && b);
        Note* kept = addNote(QStringLiteral("Kept"));
        int finished = 0;
        m_model->deleteSelectedNotes({ a, b }, [&] { ++finished; });
        QTRY_COMPARE(finished, 1);
        QVERIFY(m_model->selectedNoteIDs().isEmpty());
        QVERIFY(!kept->isDeleted());
        QCOMPARE(finished, 1);
    }

    // Selected notes deleted together leave the store in one change: a failure or a crash on the way
    // leaves all of them or none, and hundreds of them are not written out one by one.
    void selectedNotesGoInOneChange()
    {
        QList<Note*> notes;
        QSet<ManagedObjectID> ids;
        for (int i = 0; i < 3; ++i) {
            notes.append(addNote(QStringLiteral("Note %1").arg(i)));
            ids.insert(notes.last()->objectID());
        }
        Note* kept = addNote(QStringLiteral("Kept"));
        m_model->setSelectedNoteIDs(ids);
        const qint64 token = m_store->container().historySince(0).last().token;
        QVERIFY(waitFor([&](auto done) { m_model->deleteSelectedNotes(notes, done); }));
        QStringList changes;
        for (const HistoryTransaction& transaction : m_store->container().historySince(token)) {
            int deleted = 0;
            for (const auto& change : transaction.changes)
                deleted += change.entity == Note::entityName()
                    && change.type == HistoryTransaction::ChangeType::deleteChange;
            if (deleted)
                changes.append(QStringLiteral("%1 deleted by %2").arg(deleted).arg(transaction.author));
        }
        QCOMPARE(changes, QStringList { QStringLiteral("3 deleted by app.deletion") });
        QCOMPARE(int(context()->count(Note::fetchRequest())), 1);
        QVERIFY(!kept->isDeleted());
    }

    // A failed save reaches the user as "Sync Error", with the changes kept.
    void failedSaveRaisesSyncError()
    {
        Note* note = addNote(QStringLiteral("A"));
        context()->setWillCommitHook([](SQLite::Database&, const std::function<qint64(ManagedObject*)>&) {
            throw StoreError(StoreError::kDomain, StoreError::SaveFailed, QStringLiteral("disk full"));
        });
        note->setTitle(QStringLiteral("B"));
        QVERIFY(!m_model->saveContext());
        context()->setWillCommitHook({});
        QTRY_VERIFY(m_model->showSyncError());
        QCOMPARE(m_model->syncErrorMessage(),
            QStringLiteral(
                "Failed to save changes: disk full\n\nPlease check your internet connection and iCloud settings."));
        QVERIFY(context()->hasChanges());
    }

    // A deletion the store refuses, and refuses again when tried through the view context, keeps the note
    // and says so, and leaves nothing behind that would fail every later save: the edits made afterwards
    // are saved. Edits made before it are saved too.
    void refusedDeletionLeavesLaterSavesWorking()
    {
        Note* refused = addNote(QStringLiteral("Refused"));
        Note* edited = addNote(QStringLiteral("Edited"));
        {
            SQLite::Database db(m_store->container().storeFilePath().toStdString(), SQLite::OPEN_READWRITE);
            // The store's own writes (the mirror's among them) may hold the file a moment.
            db.setBusyTimeout(10000);
            db.exec("CREATE TRIGGER refuseNoteDeletion BEFORE DELETE ON \"Note\" "
                    "BEGIN SELECT RAISE(ABORT, 'deletion refused'); END");
        }
        edited->setTitle(QStringLiteral("Edited before"));
        QVERIFY(waitFor([&](auto done) { m_model->deleteContextNote(refused, done); }));
        QTRY_VERIFY(m_model->showSyncError());
        QVERIFY(m_model->syncErrorMessage().contains(QStringLiteral("deletion refused")));
        QVERIFY(!refused->isDeleted());
        QCOMPARE(refused->title(), std::optional<QString>(QStringLiteral("Refused")));
        QVERIFY(!context()->hasChanges());

        edited->setTitle(QStringLiteral("Edited after"));
        QVERIFY(m_model->saveContext());
        QVERIFY(!context()->hasChanges());
        auto reader = m_store->container().newBackgroundContext();
        QStringList stored;
        reader->performAndWait([&] {
            FetchRequest<Note> request = Note::fetchRequest();
            request.sortDescriptors = { { QStringLiteral("title"), true } };
            for (Note* note : reader->fetch(request))
                stored.append(note->title().value_or(QString()));
        });
        QCOMPARE(stored, (QStringList { QStringLiteral("Edited after"), QStringLiteral("Refused") }));
    }

    // A new note has its identity from the start, the one its vault file is named by: given only at the next
    // launch, the note's first file stayed in the vault beside a second one.
    void newNoteHasItsIdentityFromTheStart()
    {
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        Note* note = m_model->newNoteBeingRecorded();
        QVERIFY(note);
        QVERIFY(note->id());
        QVERIFY(!context()->hasChanges());
    }

    // A new note whose save fails disappears again; the pending record keeps its earlier value.
    void newNoteWhoseSaveFails()
    {
        m_model->setPendingNewNoteIDURIString(QStringLiteral("earlier"));
        context()->setWillCommitHook([](SQLite::Database&, const std::function<qint64(ManagedObject*)>&) {
            throw StoreError(StoreError::kDomain, StoreError::SaveFailed, QStringLiteral("disk full"));
        });
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        context()->setWillCommitHook({});
        QVERIFY(!m_rig->recorder->isRecording());
        QVERIFY(!m_model->newNoteBeingRecorded());
        QCOMPARE(m_model->pendingNewNoteIDURIString(), std::optional<QString>("earlier"));
        context()->rollback();
        QCOMPARE(context()->count(Note::fetchRequest()), 0);
    }

    // MARK: recording

    // "Quick Record" records a meeting note; inactivity pauses it and keeps its text (and summary); resuming
    // goes on without doubling the text.
    void quickRecordPauseAndResume()
    {
        serveTranscriptionSession();
        NotificationCenter::defaultCenter().post(
            NotesListViewModel::kCreateNewNoteFromMeeting, {}, { { "meetingApp", "Quick Record" } });
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->recorder->isRecording() && m_model->newNoteBeingRecorded(), 10000);
        Note* note = m_model->newNoteBeingRecorded();
        QTRY_COMPARE(note->title(), std::optional<QString>("Quick Record Meeting"));
        QCOMPARE(m_model->currentMeetingApp(), std::optional<QString>("Quick Record"));
        QCOMPARE(m_model->activeRecordingNote(), note);
        QVERIFY(speak(QStringLiteral("Hello there"), 0.2));
        QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("Hello there"));
        note->setSummary(QStringLiteral("Earlier summary"));

        m_rig->clock.advance(300);
        QTRY_VERIFY_WITH_TIMEOUT(m_model->showInactivityModal(), 15000);
        QVERIFY(m_model->isTranscriptionPaused());
        QVERIFY(!m_rig->recorder->isRecording());
        QCOMPARE(note->transcription(), std::optional<QString>("Hello there"));
        QCOMPARE(note->summary(), std::optional<QString>("Earlier summary"));
        QCOMPARE(m_model->selectedDetailTab(), 0);
        QVERIFY(!context()->hasChanges());

        // Further reports while paused change nothing.
        QVERIFY(waitFor([&](auto done) { m_model->handleTranscriptionLimitReached(done); }));
        QVERIFY(!m_model->showTranscriptionLengthLimitAlert());

        m_model->setShowInactivityModal(false);
        m_model->resumePausedTranscription();
        QTRY_VERIFY(m_rig->recorder->isRecording());
        QCOMPARE(m_model->selectedDetailTab(), 2);
        QVERIFY(speak(QStringLiteral("General Kenobi"), 1.5));
        QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("Hello there\n\nGeneral Kenobi"));
        QVERIFY(waitFor([&](auto done) { m_model->pauseTranscription(done); }));
        QCOMPARE(note->transcription(), std::optional<QString>("Hello there\n\nGeneral Kenobi"));
        // The stored utterances (regrouped by speaker for display) hold each sentence once.
        const QString utterancesJSON = note->transcriptUtterancesJSON().value_or(QString());
        QCOMPARE(utterancesJSON.count(QStringLiteral("Hello there")), 1);
        QCOMPARE(utterancesJSON.count(QStringLiteral("General Kenobi")), 1);
    }

    // A recording begun while the notice of an earlier inactivity pause is still up (a meeting's, or Quick Record
    // from the tray) is paused for its own silence too, rather than recording on until its length cap.
    void inactivityPausesARecordingBegunUnderItsNotice()
    {
        serveTranscriptionSession();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QVERIFY(speak(QStringLiteral("Hello there"), 0.2));
        QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("Hello there"));
        m_rig->clock.advance(NotesListViewModel::inactivityTimeoutDuration);
        QTRY_VERIFY_WITH_TIMEOUT(m_model->showInactivityModal(), 15000);
        QVERIFY(m_model->isTranscriptionPaused());

        NotificationCenter::defaultCenter().post(
            NotesListViewModel::kCreateNewNoteFromMeeting, {}, { { "meetingApp", "Quick Record" } });
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->recorder->isRecording() && !m_model->isTranscriptionPaused(), 10000);
        QPointer<Note> next = m_model->newNoteBeingRecorded();
        QVERIFY(next);
        QVERIFY(speak(QStringLiteral("General Kenobi"), 0.2));
        QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("General Kenobi"));
        m_rig->clock.advance(NotesListViewModel::inactivityTimeoutDuration);
        QTRY_VERIFY_WITH_TIMEOUT(!m_rig->recorder->isRecording(), 15000);
        QVERIFY(m_model->isTranscriptionPaused());
        QCOMPARE(m_model->newNoteBeingRecorded(), next.data());
        QCOMPARE(next->transcription(), std::optional<QString>("General Kenobi"));
        QVERIFY(m_model->showInactivityModal());
    }

    // A pause (inactivity, a meeting's end, the length cap) or a resume turns the recording note's screen to its
    // summary or transcript; a note the user reads meanwhile keeps the tab it shows.
    void pauseAndResumeTurnOnlyTheRecordingNotesTab_data()
    {
        QTest::addColumn<QString>("onScreen");
        QTest::addColumn<int>("tabAfterPause");
        QTest::addColumn<int>("tabAfterResume");
        QTest::newRow("the recording note") << "recording" << 2 << 2;
        QTest::newRow("the recording note with a summary") << "recording, summarised" << 0 << 2;
        QTest::newRow("a note without a summary") << "transcript only" << 2 << 2;
        QTest::newRow("a note with a summary") << "summarised" << 0 << 0;
    }

    void pauseAndResumeTurnOnlyTheRecordingNotesTab()
    {
        QFETCH(QString, onScreen);
        QFETCH(int, tabAfterPause);
        QFETCH(int, tabAfterResume);
        serveTranscriptionSession();
        Note* plain = addNote(QStringLiteral("Transcript only"));
        plain->setTranscription(QStringLiteral("Words of an earlier meeting"));
        Note* summarised = addNote(QStringLiteral("Summarised"), QStringLiteral("## Decisions"));
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        Note* recording = m_model->newNoteBeingRecorded();
        QVERIFY(recording && m_rig->recorder->isRecording());
        QVERIFY(speak(QStringLiteral("Hello there"), 0.2));
        QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("Hello there"));
        if (onScreen == QLatin1String("recording, summarised"))
            recording->setSummary(QStringLiteral("## Earlier"));
        Note* shown = onScreen.startsWith(QLatin1String("recording")) ? recording
            : onScreen == QLatin1String("summarised")                 ? summarised
                                                                      : plain;
        if (shown != recording)
            m_model->selectNote(shown);

        QVERIFY(waitFor([&](auto done) { m_model->pauseTranscription(done); }));
        QVERIFY(m_model->isTranscriptionPaused());
        QCOMPARE(m_model->selectedNoteIDs(), QSet<ManagedObjectID> { shown->objectID() });
        QCOMPARE(m_model->selectedDetailTab(), tabAfterPause);

        m_model->resumePausedTranscription();
        QTRY_VERIFY(m_rig->recorder->isRecording());
        QCOMPARE(m_model->newNoteBeingRecorded(), recording);
        QCOMPARE(m_model->selectedDetailTab(), tabAfterResume);
        QVERIFY(waitFor([&](auto done) { m_model->pauseTranscription(done); }));
    }

    // Resume, a new recorded note or a meeting's Record (the tray's Quick Record too) asked for while a pause's
    // stop still waits for the service's last words: the recorder cannot start yet, so the paused note stays
    // paused (not taken for recording with nothing recording, nor left behind by an empty note that claims to
    // record), an alert says why nothing started, and a resume once the stop is over records again.
    void resumeWhileTheStopFinishes_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("the paused note") << "resume";
        QTest::newRow("another note") << "resume other";
        QTest::newRow("a new recorded note") << "new note";
        QTest::newRow("a meeting's Record") << "meeting";
    }

    void resumeWhileTheStopFinishes()
    {
        QFETCH(QString, request);
        serveTranscriptionSession();
        Note* other = addNote(QStringLiteral("Earlier"));
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        Note* note = m_model->newNoteBeingRecorded();
        QVERIFY(note && m_rig->recorder->isRecording());
        QVERIFY(speak(QStringLiteral("Hello there"), 0.2));
        QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("Hello there"));
        m_live->stopResponding();
        bool paused = false;
        m_model->pauseTranscription([&paused] { paused = true; });
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->recorder->isStoppingProcessActive() && !m_rig->recorder->isRecording(), 10000);
        QVERIFY(!paused);

        const qsizetype notesBefore = context()->fetch(Note::fetchRequest()).size();
        bool answered = false;
        if (request == QLatin1String("resume other"))
            m_model->resumeTranscriptionOnNote(other, [&answered] { answered = true; });
        else if (request == QLatin1String("new note"))
            m_model->startNewNote(NewNoteKind::transcription, std::nullopt, [&answered] { answered = true; });
        else if (request == QLatin1String("meeting"))
            m_model->startMeetingRecording(QStringLiteral("Zoom"), [&answered] { answered = true; });
        else
            m_model->resumePausedTranscription();
        answered = answered || request == QLatin1String("resume");
        QTRY_VERIFY(answered);
        QVERIFY(m_model->isTranscriptionPaused());
        QCOMPARE(m_model->newNoteBeingRecorded(), note);
        QCOMPARE(context()->fetch(Note::fetchRequest()).size(), notesBefore);
        QVERIFY(!m_model->currentMeetingApp());
        QVERIFY(m_model->showTranscriptionAlert());
        QVERIFY2(m_model->transcriptionAlertMessage().contains(QStringLiteral("still finishing the last recording")),
            qPrintable(m_model->transcriptionAlertMessage()));
        m_model->setShowTranscriptionAlert(false);

        m_rig->clock.advance(LiveTranscriptionEndpoint::kFinishTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(paused, 10000);
        QVERIFY(!m_rig->recorder->isRecording());
        QVERIFY(m_model->isTranscriptionPaused());
        QCOMPARE(note->transcription(), std::optional<QString>("Hello there"));

        m_model->resumePausedTranscription();
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->recorder->isRecording(), 10000);
        QVERIFY(!m_model->isTranscriptionPaused());
        QCOMPARE(m_model->newNoteBeingRecorded(), note);
    }

    // A recording asked for while a pause's stop has its last words but still waits for the backend to confirm
    // the session's end (its first answer failed, the second try waits): the recording starts at once, and the
    // paused note keeps its own words, where the confirmation handed it the next recording's (none at first,
    // which let the note go as empty) and turned the new recording's screen away from its transcript.
    void recordingWhileTheSessionEnds_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("the paused note") << "resume";
        QTest::newRow("another note") << "resume other";
        QTest::newRow("a new recorded note") << "new note";
    }

    void recordingWhileTheSessionEnds()
    {
        QFETCH(QString, request);
        serveTranscriptionSession();
        const auto started = [](const char* id) {
            return FakeResponse::json(QJsonObject { { "session_id", QString::fromLatin1(id) }, { "message", "started" },
                { "ended_previous_sessions", 0 } });
        };
        const auto ended = [](const char* id) {
            return FakeResponse::json(
                QJsonObject { { "session_id", QString::fromLatin1(id) }, { "message", "ended" } });
        };
        m_backend.onSequence("POST", "/api/transcription/start", { started("s-1"), started("s-2") });
        m_backend.onSequence(
            "POST", "/api/transcription/end", { FakeResponse::text("oops", 500), ended("s-1"), ended("s-2") });
        Note* other = addNote(QStringLiteral("Earlier"));
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        const QPointer<Note> note = m_model->newNoteBeingRecorded();
        QVERIFY(note && m_rig->recorder->isRecording());
        QVERIFY(speak(QStringLiteral("Hello there"), 0.2));
        QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("Hello there"));
        LogCapture logs;
        bool paused = false;
        m_model->pauseTranscription([&paused] { paused = true; });
        QTRY_VERIFY_WITH_TIMEOUT(
            logs.contains(QStringLiteral("The end request for session s-1 is retried in 2 seconds")), 10000);
        QVERIFY(!m_rig->recorder->isRecording() && !m_rig->recorder->isStoppingProcessActive());
        QVERIFY(!paused);

        QVERIFY(askToRecord(request, other));
        QVERIFY(paused);
        QTRY_VERIFY(m_rig->recorder->isRecording());
        Note* recording = request == QLatin1String("resume") ? note.data()
            : request == QLatin1String("resume other")       ? other
                                                             : m_model->newNoteBeingRecorded();
        QVERIFY(request != QLatin1String("new note") || recording != note);

        // The first session's end is confirmed while the next recording runs.
        m_rig->clock.advance(2);
        QTRY_VERIFY(!m_rig->recorder->isFinishingStop());
        QVERIFY(m_rig->recorder->isRecording());
        QCOMPARE(m_model->newNoteBeingRecorded(), recording);
        QVERIFY(!m_model->isTranscriptionPaused());
        QCOMPARE(m_model->selectedDetailTab(), 2);
        QVERIFY(note);
        QCOMPARE(note->transcription(), std::optional<QString>("Hello there"));
        QCOMPARE(note->transcriptUtterancesJSON().value_or(QString()).count(QStringLiteral("Hello there")), 1);
    }

    // A recording that cannot start (no sound device) says so, whichever way it was asked for; a paused note
    // keeps its words but is paused no longer, so a new note can still be started (the device may never come
    // back); a new note goes again, and nothing claims to record.
    void failedStartIsToldToTheUser_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("a new recorded note") << "new note";
        QTest::newRow("resuming the paused note") << "resume";
        QTest::newRow("another note") << "resume other";
    }
    void failedStartIsToldToTheUser()
    {
        QFETCH(QString, request);
        serveTranscriptionSession();
        Note* other = addNote(QStringLiteral("Earlier"));
        QPointer<Note> paused;
        if (request == QLatin1String("resume")) {
            QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
            paused = m_model->newNoteBeingRecorded();
            QVERIFY(speak(QStringLiteral("Hello there"), 0.2));
            QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("Hello there"));
            QVERIFY(waitFor([&](auto done) { m_model->pauseTranscription(done); }));
            QVERIFY(paused && m_model->isTranscriptionPaused());
        }
        const qsizetype notesBefore = context()->fetch(Note::fetchRequest()).size();

        m_rig->fed->setPrepareError(AudioCaptureError { AudioCaptureError::Stage::noOutputDevice, 0, {} });
        QVERIFY(askToRecord(request, other));
        QCoreApplication::processEvents();
        QVERIFY(!m_rig->recorder->isRecording());
        QVERIFY(m_model->showTranscriptionAlert());
        QCOMPARE(m_model->transcriptionAlertMessage(),
            QStringLiteral("Failed to start transcription: No hardware output devices found!"));
        QCOMPARE(context()->fetch(Note::fetchRequest()).size(), notesBefore);
        QVERIFY(!m_model->isTranscriptionPaused());
        QVERIFY(!m_model->newNoteBeingRecorded());
        if (paused)
            QCOMPARE(paused->transcription(), std::optional<QString>("Hello there"));

        // Once the device is back, the same request records, from the words the note kept.
        m_model->setShowTranscriptionAlert(false);
        m_rig->fed->setPrepareError(std::nullopt);
        m_model->resumeTranscriptionOnNote(paused ? paused.data() : other);
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->recorder->isRecording(), 10000);
    }

    // A note started while another records: the running recording's last words stay in its own note.
    void newNoteWhileRecordingKeepsPreviousText()
    {
        serveTranscriptionSession();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        Note* first = m_model->newNoteBeingRecorded();
        QVERIFY(m_rig->recorder->isRecording());
        QVERIFY(speak(QStringLiteral("First words"), 0.1));
        QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("First words"));
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        Note* second = m_model->newNoteBeingRecorded();
        QVERIFY(second != first);
        QCOMPARE(first->transcription(), std::optional<QString>("First words"));
        QCOMPARE(first->transcriptUtterances().size(), 1);
        QVERIFY(!first->hasChanges());
        QVERIFY(m_rig->recorder->isRecording());
        QCOMPARE(m_model->pendingNewNoteIDURIString(),
            std::optional<QString>(second->objectID().uriRepresentation().toString()));
    }

    // A recording that gives way to another before anyone spoke leaves no empty note behind, whichever way the
    // next recording was asked for; the pending record names only a new note that records now.
    void recordingWithoutWordsGivesWay_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("a new recorded note") << "new note";
        QTest::newRow("another note") << "resume other";
    }
    void recordingWithoutWordsGivesWay()
    {
        QFETCH(QString, request);
        serveTranscriptionSession();
        Note* other = addNote(QStringLiteral("Earlier"));
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        const QPointer<Note> first = m_model->newNoteBeingRecorded();
        QVERIFY(first && m_rig->recorder->isRecording());
        QVERIFY(askToRecord(request, other));
        Note* now = m_model->newNoteBeingRecorded();
        QVERIFY(now && now != first.data() && m_rig->recorder->isRecording());
        QVERIFY(!first || first->isDeleted());
        QCOMPARE(context()->count(Note::fetchRequest()), request == QLatin1String("new note") ? 2 : 1);
        QVERIFY(!context()->hasChanges());
        QCOMPARE(m_model->selectedNoteIDs(), QSet<ManagedObjectID> { now->objectID() });
        QCOMPARE(m_model->pendingNewNoteIDURIString(),
            now == other ? std::nullopt : std::optional<QString>(now->objectID().uriRepresentation().toString()));
    }

    // A recording asked for while the one before it stops, and the user signs out in that moment: the stopped
    // note keeps its words, and nothing starts for the signed-out user, no new note and no recording.
    void recordingAskedForAsTheUserSignsOut_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("a new recorded note") << "new note";
        QTest::newRow("another note") << "resume other";
    }
    void recordingAskedForAsTheUserSignsOut()
    {
        QFETCH(QString, request);
        serveTranscriptionSession();
        Note* other = addNote(QStringLiteral("Earlier"));
        other->setTranscription(QStringLiteral("Earlier words."));
        m_store->saveContext();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        Note* first = m_model->newNoteBeingRecorded();
        QVERIFY(speak(QStringLiteral("Hello there"), 0.2));
        QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("Hello there"));

        bool answered = false;
        if (request == QLatin1String("new note"))
            m_model->startNewNote(NewNoteKind::transcription, std::nullopt, [&] { answered = true; });
        else
            m_model->resumeTranscriptionOnNote(other, [&] { answered = true; });
        m_model->abandonImports();
        QTRY_VERIFY_WITH_TIMEOUT(answered, 15000);
        QVERIFY(!m_rig->recorder->isRecording());
        QCOMPARE(context()->count(Note::fetchRequest()), 2);
        QCOMPARE(first->transcription(), std::optional<QString>("Hello there"));
        QCOMPARE(other->transcription(), std::optional<QString>("Earlier words."));
        QVERIFY(!context()->hasChanges());
    }

    // While a new note records, each change of the live transcript lands in the note and is saved; a title
    // with no characters becomes "Untitled Note", one of blanks is the user's and stays.
    void liveTranscriptIsKeptInTheNote_data()
    {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<QString>("expectedTitle");
        QTest::newRow("as started") << std::optional<QString>() << QStringLiteral("Untitled Note");
        QTest::newRow("emptied") << std::optional(QString()) << QStringLiteral("Untitled Note");
        QTest::newRow("blanks") << std::optional(QStringLiteral("  ")) << QStringLiteral("  ");
        QTest::newRow("typed") << std::optional(QStringLiteral("Standup")) << QStringLiteral("Standup");
    }
    void liveTranscriptIsKeptInTheNote()
    {
        QFETCH(std::optional<QString>, title);
        QFETCH(QString, expectedTitle);
        serveTranscriptionSession();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QPointer<Note> note = m_model->newNoteBeingRecorded();
        QVERIFY(note && m_rig->recorder->isRecording());
        if (title) {
            note->setTitle(*title);
            m_store->saveContext();
        }
        QVERIFY(speak(QStringLiteral("First words"), 0.1));
        QTRY_COMPARE_WITH_TIMEOUT(note->transcription(), std::optional<QString>("First words"), 10000);
        QTRY_VERIFY(!context()->hasChanges());
        QCOMPARE(note->title(), std::optional(expectedTitle));
        QVERIFY(speak(QStringLiteral("Then more"), 1.2));
        QTRY_COMPARE_WITH_TIMEOUT(note->transcription(), std::optional<QString>("First words\n\nThen more"), 10000);
        QTRY_VERIFY(!context()->hasChanges());
        const QString utterances = note->transcriptUtterancesJSON().value_or(QString());
        QVERIFY(utterances.contains(QStringLiteral("First words")));
        QVERIFY(utterances.contains(QStringLiteral("Then more")));
        QVERIFY(m_rig->recorder->isRecording());

        // What is on disk, read by a context of its own.
        auto reader = m_store->container().newBackgroundContext();
        std::optional<QString> stored;
        const ManagedObjectID id = note->objectID();
        reader->performAndWait([&] {
            if (auto* copy = qobject_cast<Note*>(reader->existingObject(id)))
                stored = copy->transcription();
        });
        QCOMPARE(stored, std::optional<QString>("First words\n\nThen more"));
    }

    // The audio device going away mid-recording keeps every word: what the live service still sends lands in
    // the note, which is paused (Resume Transcription continues it), and the user is told why it stopped.
    void lostDeviceKeepsTheWordsAndSaysSo()
    {
        serveTranscriptionSession();
        m_live->enqueueResultAtFinalize(
            FakeLiveTranscriptionServer::makeResult(QStringLiteral("Last words"), true, 1.5, 0.5, 0));
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QPointer<Note> note = m_model->newNoteBeingRecorded();
        QVERIFY(note && m_rig->recorder->isRecording());
        QVERIFY(speak(QStringLiteral("First words"), 0.1));
        QTRY_COMPARE_WITH_TIMEOUT(note->transcription(), std::optional<QString>("First words"), 10000);

        m_rig->fed->failCapture({ AudioCaptureError::Stage::lost, 0, QStringLiteral("device vanished") });
        QTRY_COMPARE_WITH_TIMEOUT(note->transcription(), std::optional<QString>("First words\n\nLast words"), 10000);
        QVERIFY(!m_rig->recorder->isRecording());
        QVERIFY(m_model->isTranscriptionPaused());
        QCOMPARE(m_model->newNoteBeingRecorded(), note.data());
        QVERIFY(m_model->showTranscriptionAlert());
        QCOMPARE(m_model->transcriptionAlertMessage(), NotesListViewModel::kCaptureLostMessage);
        QTRY_VERIFY(!context()->hasChanges());
    }

    // A recording stopped before live transcription could start keeps its note, and the user is told why its
    // end is missing from the transcript: its last moments, or, for a recording without a word, all of it.
    void missingEndOfARecordingIsToldToTheUser_data()
    {
        QTest::addColumn<QString>("earlierWords");
        QTest::addColumn<QString>("message");
        QTest::newRow("no words") << QString() << NotesListViewModel::kNothingTranscribedMessage;
        QTest::newRow("resumed with words")
            << QStringLiteral("Said in the first run.") << NotesListViewModel::kLastMomentsMissingMessage;
    }
    void missingEndOfARecordingIsToldToTheUser()
    {
        QFETCH(QString, earlierWords);
        QFETCH(QString, message);
        serveTranscriptionSession();
        m_backend.on("POST", "/api/transcription/start", FakeResponse::text("down", 503));
        if (earlierWords.isEmpty()) {
            QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        } else {
            Note* earlier = addNote(QStringLiteral("Earlier"));
            earlier->setTranscription(earlierWords);
            m_store->saveContext();
            QVERIFY(waitFor([&](auto done) { m_model->resumeTranscriptionOnNote(earlier, done); }));
        }
        QPointer<Note> note = m_model->newNoteBeingRecorded();
        QVERIFY(note && m_rig->recorder->isRecording());
        QTRY_COMPARE(
            m_rig->recorder->liveTranscriptionState(), ProcessTapRecorder::LiveTranscriptionState::reconnecting);
        const std::vector<float> system = AudioFixtures::sine(300, 0.1, 48000, 2, 0.4f);
        const std::vector<float> voice = AudioFixtures::sine(300, 0.1, 48000, 1, 0.4f);
        m_rig->fed->feed(AudioCycleJoiner::Stream::system, system.data(), voice.size());
        m_rig->fed->feed(AudioCycleJoiner::Stream::microphone, voice.data(), voice.size());
        QTRY_VERIFY(m_rig->recorder->currentAudioLevel() > 0); // words spoken, waiting for live transcription
        QVERIFY(!m_model->showTranscriptionAlert());

        QVERIFY(waitFor([&](auto done) { m_model->pauseTranscription(done); }));
        QVERIFY(m_model->showTranscriptionAlert());
        QCOMPARE(m_model->transcriptionAlertMessage(),
            message + QStringLiteral(" Live transcription had not started when the recording stopped."));
        QVERIFY(note);
    }

    // A loss told while another transcription alert is still up waits for it: once the user dismisses the
    // first, the second follows with its own reason, and neither text is lost.
    void lossesToldTogetherReachTheUserInTurn_data()
    {
        QTest::addColumn<QString>("first");
        QTest::newRow("an outage, then the stop") << "outage";
        QTest::newRow("a lost device") << "device";
    }
    void lossesToldTogetherReachTheUserInTurn()
    {
        QFETCH(QString, first);
        serveTranscriptionSession();
        m_backend.on("POST", "/api/transcription/start", FakeResponse::text("down", 503));
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QVERIFY(m_model->newNoteBeingRecorded() && m_rig->recorder->isRecording());
        // The outage's clock runs from the refused start on.
        QTRY_COMPARE(
            m_rig->recorder->liveTranscriptionState(), ProcessTapRecorder::LiveTranscriptionState::reconnecting);
        const std::vector<float> system = AudioFixtures::sine(300, 0.1, 48000, 2, 0.4f);
        const std::vector<float> voice = AudioFixtures::sine(300, 0.1, 48000, 1, 0.4f);
        m_rig->fed->feed(AudioCycleJoiner::Stream::system, system.data(), voice.size());
        m_rig->fed->feed(AudioCycleJoiner::Stream::microphone, voice.data(), voice.size());
        QTRY_VERIFY(m_rig->recorder->currentAudioLevel() > 0);

        QSignalSpy shown(m_model.get(), &NotesListViewModel::showTranscriptionAlertChanged);
        QString firstMessage;
        if (first == QLatin1String("outage")) {
            m_rig->clock.advance(ProcessTapRecorder::kUnavailableAfter);
            QTRY_VERIFY(m_model->showTranscriptionAlert());
            firstMessage = NotesListViewModel::kLiveTranscriptionUnavailableMessage;
            QCOMPARE(m_model->transcriptionAlertMessage(), firstMessage);
            QVERIFY(waitFor([&](auto done) { m_model->pauseTranscription(done); }));
        } else {
            m_rig->fed->failCapture({ AudioCaptureError::Stage::lost, 0, QStringLiteral("device vanished") });
            // Nothing was heard: nothing is said to be kept.
            firstMessage = NotesListViewModel::kCaptureStoppedMessage;
            QTRY_VERIFY_WITH_TIMEOUT(
                !m_rig->recorder->isRecording() && !m_rig->recorder->isStoppingProcessActive(), 10000);
        }
        QVERIFY(m_model->showTranscriptionAlert());
        QCOMPARE(m_model->transcriptionAlertMessage(), firstMessage);
        QCOMPARE(shown.count(), 1);

        m_model->setShowTranscriptionAlert(false);
        QTRY_VERIFY(m_model->showTranscriptionAlert());
        QCOMPARE(m_model->transcriptionAlertMessage(),
            NotesListViewModel::kNothingTranscribedMessage
                + QStringLiteral(" Live transcription had not started when the recording stopped."));
        m_model->setShowTranscriptionAlert(false);
        QCoreApplication::processEvents();
        QVERIFY(!m_model->showTranscriptionAlert());
    }

    // The live service out of reach mid-recording for longer than the quick reconnects: the recording goes on,
    // and the user is told that what is said meanwhile may be missing from the transcript.
    void liveServiceOutageIsToldToTheUser()
    {
        serveTranscriptionSession();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QPointer<Note> note = m_model->newNoteBeingRecorded();
        QVERIFY(note && m_rig->recorder->isRecording());
        QVERIFY(speak(QStringLiteral("First words"), 0.1));
        QTRY_COMPARE_WITH_TIMEOUT(note->transcription(), std::optional<QString>("First words"), 10000);

        m_live->setRefusesConnections(true);
        m_live->dropConnection();
        QTRY_COMPARE_WITH_TIMEOUT(
            m_rig->recorder->liveTranscriptionState(), ProcessTapRecorder::LiveTranscriptionState::reconnecting, 10000);
        QVERIFY(!m_model->showTranscriptionAlert()); // a short drop is bridged without a word
        m_rig->clock.advance(ProcessTapRecorder::kUnavailableAfter);
        QTRY_VERIFY(m_model->showTranscriptionAlert());
        QCOMPARE(m_model->transcriptionAlertMessage(), NotesListViewModel::kLiveTranscriptionUnavailableMessage);
        QVERIFY(m_rig->recorder->isRecording());
        QVERIFY(!m_model->isTranscriptionPaused());
    }

    // Pausing a note that holds nothing discards it, also when a meeting's Record or the tray's Quick Record
    // gave it the meeting's name; a title the user typed is kept.
    void pauseDiscardsEmptyNote_data()
    {
        QTest::addColumn<QString>("meetingApp"); // empty: a new recorded note
        QTest::addColumn<QString>("typedTitle");
        QTest::newRow("new note") << QString() << QString();
        QTest::newRow("Quick Record") << QStringLiteral("Quick Record") << QString();
        QTest::newRow("meeting") << QStringLiteral("Zoom") << QString();
        QTest::newRow("meeting renamed") << QStringLiteral("Zoom") << QStringLiteral("Board review");
    }
    void pauseDiscardsEmptyNote()
    {
        QFETCH(QString, meetingApp);
        QFETCH(QString, typedTitle);
        serveTranscriptionSession();
        QVERIFY(waitFor([&](auto done) {
            if (meetingApp.isEmpty())
                m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done);
            else
                m_model->startMeetingRecording(meetingApp, done);
        }));
        QPointer<Note> note = m_model->newNoteBeingRecorded();
        QVERIFY(note && m_rig->recorder->isRecording());
        const ManagedObjectID id = note->objectID();
        if (!typedTitle.isEmpty()) {
            note->setTitle(typedTitle);
            m_store->saveContext();
        }
        QVERIFY(waitFor([&](auto done) { m_model->pauseTranscription(done); }));
        if (!typedTitle.isEmpty()) {
            QVERIFY(note && !note->isDeleted());
            QVERIFY(m_model->isTranscriptionPaused());
            return;
        }
        QTRY_VERIFY(!context()->existingObject(id)); // the deletion is saved elsewhere and merged in
        QVERIFY(!m_model->newNoteBeingRecorded());
        QVERIFY(!m_model->isTranscriptionPaused());
        QVERIFY(!m_model->pendingNewNoteIDURIString());
        QVERIFY(!m_model->selectedNoteIDs().contains(id));
    }

    // The paused recording's note deleted on another machine: nothing is left to resume into, so Resume records
    // nothing, whether the deletion has been noticed yet or has only just been merged.
    void pausedNoteDeletedElsewhere_data()
    {
        QTest::addColumn<bool>("noticed");
        QTest::newRow("noticed") << true;
        QTest::newRow("resumed as it is merged") << false;
    }
    void pausedNoteDeletedElsewhere()
    {
        QFETCH(bool, noticed);
        serveTranscriptionSession();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        Note* note = m_model->newNoteBeingRecorded();
        QVERIFY(speak(QStringLiteral("Hello there"), 0.2));
        QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("Hello there"));
        QVERIFY(waitFor([&](auto done) { m_model->pauseTranscription(done); }));
        QVERIFY(m_model->isTranscriptionPaused());

        const ManagedObjectID id = note->objectID();
        auto elsewhere = m_store->container().newBackgroundContext();
        SaveNotification saved;
        connect(
            elsewhere.get(), &ManagedObjectContext::didSave, elsewhere.get(),
            [&](const SaveNotification& n) { saved = n; }, Qt::DirectConnection);
        elsewhere->performAndWait([&] {
            elsewhere->deleteObject(elsewhere->existingObject(id));
            elsewhere->save();
        });
        if (noticed) {
            QTRY_VERIFY(!m_model->isTranscriptionPaused());
            QVERIFY(!m_model->newNoteBeingRecorded());
        } else {
            context()->mergeSaveNow(saved);
            QVERIFY(note->isDeleted());
        }
        m_model->resumePausedTranscription();
        QCoreApplication::processEvents();
        QVERIFY(!m_rig->recorder->isRecording());
        QVERIFY(!m_model->isTranscriptionPaused());
        QVERIFY(!m_model->newNoteBeingRecorded());
    }

    // The note being recorded deleted on another machine: the recording stops instead of capturing words that
    // no note keeps, and the next recording can start.
    void recordingNoteDeletedElsewhereStopsTheRecording()
    {
        serveTranscriptionSession();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        Note* note = m_model->newNoteBeingRecorded();
        QVERIFY(note);
        QVERIFY(speak(QStringLiteral("Hello there"), 0.2));
        QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("Hello there"));

        const ManagedObjectID id = note->objectID();
        auto elsewhere = m_store->container().newBackgroundContext();
        elsewhere->performAndWait([&] {
            elsewhere->deleteObject(elsewhere->existingObject(id));
            elsewhere->save();
        });
        QTRY_VERIFY(note->isDeleted());
        QTRY_VERIFY(!m_model->newNoteBeingRecorded());
        QVERIFY(!m_rig->recorder->isRecording());
        QVERIFY(!m_model->isTranscriptionPaused());
        QVERIFY(!m_model->selectedNoteIDs().contains(id));
        QVERIFY(!context()->existingObject(id));
    }

    // A transcript that says the same thing twice in a row (two people answering "Yes.") keeps both when its
    // paragraphs come from its text, as after an edit or with none stored: Resume Transcription goes on from all
    // of it, and the pause writes all of it back with the new words, a third "Yes." among them.
    void resumeKeepsARepeatedParagraph_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("paragraphs of an edited transcript") << true;
        QTest::newRow("no paragraphs stored") << false;
    }
    void resumeKeepsARepeatedParagraph()
    {
        QFETCH(bool, edited);
        serveTranscriptionSession();
        const QString earlier = QStringLiteral("Can everyone hear me?\n\nYes.\n\nYes.");
        Note* note = addNote(QStringLiteral("Standup"));
        note->setTranscription(earlier);
        if (edited)
            note->setTranscriptUtterances(splitTranscriptParagraphs(earlier));
        m_store->saveContext();
        QVERIFY(waitFor([&](auto done) { m_model->resumeTranscriptionOnNote(note, done); }));
        QVERIFY(m_rig->recorder->isRecording());
        QVERIFY(speak(QStringLiteral("Yes."), 0.2));
        const QString expected = earlier + QStringLiteral("\n\nYes.");
        QTRY_COMPARE(m_rig->recorder->transcription(), expected);
        QVERIFY(waitFor([&](auto done) { m_model->pauseTranscription(done); }));
        QCOMPARE(note->transcription(), std::optional(expected));
        QStringList paragraphs;
        for (const TranscriptUtterance& utterance : note->transcriptUtterances())
            paragraphs.append(utterance.text);
        QCOMPARE(paragraphs, expected.split(QStringLiteral("\n\n")));
    }

    // A note whose transcript is already at the length cap takes no more: Resume gives the cap's notice, and no
    // recording starts only to stop at once with a warning that its end may be missing.
    void resumeOnANoteAtTheLengthCap_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("the paused note") << true;
        QTest::newRow("another note") << false;
    }
    void resumeOnANoteAtTheLengthCap()
    {
        QFETCH(bool, paused);
        serveTranscriptionSession();
        QString full;
        while (full.size() < ProcessTapRecorder::transcriptionLengthLimit)
            full += QStringLiteral("Long meeting words. ");
        Note* note = addNote(QStringLiteral("Long meeting"));
        if (paused) {
            QVERIFY(waitFor([&](auto done) { m_model->resumeTranscriptionOnNote(note, done); }));
            QVERIFY(speak(QStringLiteral("Hello there"), 0.2));
            QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("Hello there"));
            QVERIFY(waitFor([&](auto done) { m_model->pauseTranscription(done); }));
            QVERIFY(m_model->isTranscriptionPaused());
        }
        note->setTranscription(full.trimmed());
        note->setTranscriptUtterances(splitTranscriptParagraphs(full.trimmed()));
        m_store->saveContext();
        QSignalSpy recording(m_rig->recorder.get(), &ProcessTapRecorder::isRecordingChanged);

        QVERIFY(waitFor([&](auto done) { m_model->resumeTranscriptionOnNote(note, done); }));
        QTRY_VERIFY(m_model->showTranscriptionLengthLimitAlert());
        QCOMPARE(recording.count(), 0);
        QVERIFY(!m_model->showTranscriptionAlert());
        QCOMPARE(m_model->isTranscriptionPaused(), paused);
        QCOMPARE(m_model->newNoteBeingRecorded(), paused ? note : nullptr);
        QCOMPARE(note->transcription(), std::optional(full.trimmed()));
    }

    // The cap reached while recording: the note cannot be resumed, so the recording ends with its words saved
    // and a new note can be started again.
    void lengthCapEndsTheRecording()
    {
        serveTranscriptionSession();
        const QString nearlyFull = QStringLiteral("Long meeting words. ").repeated(7000).trimmed();
        Note* note = addNote(QStringLiteral("Long meeting"));
        note->setTranscription(nearlyFull);
        note->setTranscriptUtterances(splitTranscriptParagraphs(nearlyFull));
        m_store->saveContext();
        const qsizetype room
            = ProcessTapRecorder::transcriptionLengthLimit - joinedTranscriptText(note->transcriptUtterances()).size();
        QVERIFY(room > 100);
        QVERIFY(waitFor([&](auto done) { m_model->resumeTranscriptionOnNote(note, done); }));
        QVERIFY(m_rig->recorder->isRecording());

        QString last;
        for (int point = 1; last.size() < room; ++point)
            last += QStringLiteral("Point %1 was made. ").arg(point);
        last += QStringLiteral("The end.");
        QVERIFY(speak(last, 2.0));
        QTRY_VERIFY(m_model->showTranscriptionLengthLimitAlert());
        QVERIFY(!m_rig->recorder->isRecording());
        QVERIFY(note->transcription()->endsWith(QStringLiteral("The end.")));
        QVERIFY(!m_model->isTranscriptionPaused());
        QVERIFY(!m_model->newNoteBeingRecorded());
        QVERIFY(!m_model->isRecordingSessionActive());
        QVERIFY(!context()->hasChanges());
    }

    void transcriptionNeedsSignIn()
    {
        Note* note = addNote(QStringLiteral("A"));
        m_auth->setAccessToken(QString());
        QVERIFY(waitFor([&](auto done) { m_model->resumeTranscriptionOnNote(note, done); }));
        QVERIFY(m_model->showTranscriptionAlert());
        QCOMPARE(m_model->transcriptionAlertMessage(), QStringLiteral("Please sign in to use transcription features."));
        QVERIFY(!m_rig->recorder->isRecording());
    }

    // At start-up the last run's pending note goes only when it holds nothing at all.
    void orphanedNewNote_data()
    {
        QTest::addColumn<QString>("notesText");
        QTest::addColumn<bool>("kept");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("the user's own notes") << QStringLiteral("typed") << true;
    }
    void orphanedNewNote()
    {
        QFETCH(QString, notesText);
        QFETCH(bool, kept);
        Note* keepMe = addNote(QStringLiteral("Real"), QStringLiteral("S"));
        auto* pending = context()->insert<Note>();
        pending->setTitle(QStringLiteral("Untitled Note"));
        pending->setTimestamp(QDateTime::currentDateTimeUtc());
        pending->setNoteType(QStringLiteral("transcription"));
        if (!notesText.isEmpty())
            pending->setNotes(notesText);
        m_store->saveContext();
        const ManagedObjectID id = pending->objectID();
        m_model->setPendingNewNoteIDURIString(id.uriRepresentation().toString());
        QVERIFY(waitFor([&](auto done) { m_model->cleanupOrphanedNewNote(done); }));
        QTRY_COMPARE(context()->existingObject(id) != nullptr, kept);
        QVERIFY(context()->existingObject(keepMe->objectID()));
        QVERIFY(!m_model->pendingNewNoteIDURIString());
    }

    // The clean-up at start or when the list appears spares the note being recorded (empty until its first
    // words arrive) and keeps its pending mark, yet still removes the empty note an earlier run left behind.
    void orphanCleanupSparesTheRecording()
    {
        serveTranscriptionSession();
        auto* leftOver = context()->insert<Note>();
        leftOver->setTitle(QStringLiteral("Untitled Note"));
        leftOver->setTimestamp(QDateTime::currentDateTimeUtc().addDays(-1));
        leftOver->setNoteType(QStringLiteral("transcription"));
        m_store->saveContext();
        const ManagedObjectID leftOverID = leftOver->objectID();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QPointer<Note> recording = m_model->newNoteBeingRecorded();
        QVERIFY(recording && m_rig->recorder->isRecording());
        const ManagedObjectID id = recording->objectID();

        QVERIFY(waitFor([&](auto done) { m_model->cleanupOrphanedNewNote(done); }));
        QTRY_VERIFY(!context()->existingObject(leftOverID));
        QVERIFY(recording && !recording->isDeleted());
        QCOMPARE(context()->existingObject(id), recording.data());
        QVERIFY(m_rig->recorder->isRecording());
        QCOMPARE(m_model->pendingNewNoteIDURIString(), std::optional(id.uriRepresentation().toString()));

        // Its words still arrive in it when it ends.
        QVERIFY(speak(QStringLiteral("Kept words"), 0.1));
        QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("Kept words"));
        QVERIFY(waitFor([&](auto done) { m_model->pauseTranscription(done); }));
        QVERIFY(recording);
        QCOMPARE(recording->transcription(), std::optional<QString>("Kept words"));
        QVERIFY(!context()->hasChanges());
    }

    // MARK: meetings

    void meetingNotificationActions()
    {
        auto action = [](const QString& id) {
            QVariantMap info { { "meetingApp", "Zoom" } };
            if (!id.isEmpty())
                info.insert(QStringLiteral("notificationId"), id);
            NotificationCenter::defaultCenter().post(NotesListViewModel::kCreateNewNoteFromMeeting, {}, info);
        };
        serveTranscriptionSession();
        action(QStringLiteral("n1"));
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->recorder->isRecording(), 10000);
        QTRY_COMPARE(m_model->newNoteBeingRecorded()->title(), std::optional<QString>("Zoom Meeting"));
        const Note* first = m_model->newNoteBeingRecorded();
        action(QStringLiteral("n1")); // duplicate
        m_clock.advance(1.0);
        action(QStringLiteral("n2")); // debounced
        QCoreApplication::processEvents();
        QCOMPARE(m_model->newNoteBeingRecorded(), first);
        // A Zoom end pauses its recording; a Google Meet end is ignored.
        m_model->meetingDidEnd(QStringLiteral("com.google.Chrome"), QStringLiteral("Zoom"));
        QCoreApplication::processEvents();
        QVERIFY(m_rig->recorder->isRecording());
        m_model->meetingDidEnd(QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_rig->recorder->isRecording(), 10000);
        QTRY_VERIFY(!m_model->currentMeetingApp());
    }

    // Quick Record asked for again after the clock was set back (time sync correcting a clock that ran ahead)
    // records: the earlier request's time now lies ahead and holds nothing back.
    void quickRecordAfterTheClockWasSetBack()
    {
        serveTranscriptionSession();
        const auto quickRecord = [] {
            NotificationCenter::defaultCenter().post(NotesListViewModel::kCreateNewNoteFromMeeting, {},
                QVariantMap { { QStringLiteral("meetingApp"), QStringLiteral("Quick Record") } });
        };
        quickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->recorder->isRecording(), 10000);
        Note* first = m_model->newNoteBeingRecorded();
        const ManagedObjectID firstID = first->objectID();
        QVERIFY(waitFor([&](auto done) { m_model->pauseTranscription(done); }));
        m_model->clearRecordingState(first);
        QVERIFY(!m_rig->recorder->isRecording());

        m_clock.jump(-600);
        quickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->recorder->isRecording(), 10000);
        QVERIFY(m_model->newNoteBeingRecorded() && m_model->newNoteBeingRecorded()->objectID() != firstID);
    }

    // A meeting's recording the user stopped is over: a recording the user starts afterwards is not the
    // meeting's, so the meeting's end leaves it running and the next meeting gets a note of its own.
    void meetingRecordingStoppedByTheUser()
    {
        serveTranscriptionSession();
        const QString zoom = QStringLiteral("Zoom");
        QVERIFY(waitFor([&](auto done) { m_model->startMeetingRecording(zoom, done); }));
        QVERIFY(m_rig->recorder->isRecording());
        Note* meeting = m_model->newNoteBeingRecorded();
        QVERIFY(waitFor([&](auto done) { m_model->pauseTranscription(done); }));
        m_model->clearRecordingState(meeting);

        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QVERIFY(m_rig->recorder->isRecording());
        Note* own = m_model->newNoteBeingRecorded();
        m_model->meetingDidEnd(QStringLiteral("us.zoom.xos"), zoom);
        QCoreApplication::processEvents();
        QVERIFY(!m_model->isTranscriptionPaused());
        QVERIFY(m_rig->recorder->isRecording());

        QVERIFY(waitFor([&](auto done) { m_model->startMeetingRecording(zoom, done); }));
        QVERIFY(m_rig->recorder->isRecording());
        QVERIFY(m_model->newNoteBeingRecorded() != own);
        QCOMPARE(m_model->newNoteBeingRecorded()->title(), std::optional<QString>("Zoom Meeting"));
    }

    // One meeting app closes as another opens (both always recorded), reported in either order in one turn:
    // the ended meeting's note keeps its words, the new meeting is recorded, and its own end pauses it.
    void meetingHandsOverToAnother_data()
    {
        QTest::addColumn<bool>("startFirst");
        QTest::newRow("the start first") << true;
        QTest::newRow("the end first") << false;
    }
    void meetingHandsOverToAnother()
    {
        QFETCH(bool, startFirst);
        serveTranscriptionSession();
        const QString zoomKey = meetingRecordingPreferenceKey(QStringLiteral("us.zoom.xos"));
        UserDefaults::standard().setValue(zoomKey, QStringLiteral("always"));
        const auto forget = qScopeGuard([&] { UserDefaults::standard().remove(zoomKey); });
        const QString teams = QStringLiteral("Microsoft Teams");
        QVERIFY(waitFor([&](auto done) { m_model->startMeetingRecording(teams, done); }));
        QVERIFY(m_rig->recorder->isRecording());
        const ManagedObjectID teamsNote = m_model->newNoteBeingRecorded()->objectID();
        QVERIFY(speak(QStringLiteral("Teams words"), 0.1));
        QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("Teams words"));

        if (startFirst)
            m_model->meetingDidStart(QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"));
        m_model->meetingDidEnd(QStringLiteral("com.microsoft.teams"), teams);
        if (!startFirst)
            m_model->meetingDidStart(QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"));
        QTRY_VERIFY_WITH_TIMEOUT(m_model->newNoteBeingRecorded()
                && m_model->newNoteBeingRecorded()->title() == std::optional<QString>("Zoom Meeting")
                && m_rig->recorder->isRecording() && m_model->currentMeetingApp() == QStringLiteral("Zoom"),
            10000);
        auto* kept = dynamic_cast<Note*>(context()->existingObject(teamsNote));
        QVERIFY(kept && !kept->isDeleted());
        QCOMPARE(kept->transcription(), std::optional<QString>("Teams words"));

        m_model->meetingDidEnd(QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_rig->recorder->isRecording(), 10000);
        QTRY_VERIFY(!m_model->currentMeetingApp());
    }

    // A meeting that ends while its recording is still starting (behind the user's recording, which first
    // has to stop) is not recorded on after it: the recording is paused once it runs, its empty note
    // discarded, and the user's note keeps its words. A start of the same meeting meanwhile keeps it going.
    void meetingEndsWhileItsRecordingStarts_data()
    {
        QTest::addColumn<bool>("userRecords");
        QTest::addColumn<bool>("startedAgain");
        QTest::newRow("nothing recording") << false << false;
        QTest::newRow("the user recording") << true << false;
        QTest::newRow("started again") << false << true;
    }
    void meetingEndsWhileItsRecordingStarts()
    {
        QFETCH(bool, userRecords);
        QFETCH(bool, startedAgain);
        serveTranscriptionSession();
        std::optional<ManagedObjectID> own;
        if (userRecords) {
            QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
            own = m_model->newNoteBeingRecorded()->objectID();
            QVERIFY(speak(QStringLiteral("My own words"), 0.1));
            QTRY_COMPARE(m_rig->recorder->transcription(), QStringLiteral("My own words"));
        }
        const QString zoom = QStringLiteral("Zoom");
        bool started = false;
        m_model->startMeetingRecording(zoom, [&started] { started = true; });
        QVERIFY(!started);
        m_model->meetingDidEnd(QStringLiteral("us.zoom.xos"), zoom);
        if (startedAgain)
            m_model->startMeetingRecording(zoom);
        QTRY_VERIFY_WITH_TIMEOUT(started, 10000);
        if (startedAgain) {
            QVERIFY(m_rig->recorder->isRecording());
            QCOMPARE(m_model->currentMeetingApp(), std::optional(zoom));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_rig->recorder->isRecording(), 10000);
        QVERIFY(!m_model->currentMeetingApp());
        QTRY_VERIFY(!m_model->newNoteBeingRecorded());
        if (own) {
            auto* kept = dynamic_cast<Note*>(context()->existingObject(*own));
            QVERIFY(kept);
            QCOMPARE(kept->transcription(), std::optional<QString>("My own words"));
        }
    }

    // The detector starts with the notification answer; a start by the ask preference offers a notification.
    void meetingDetection()
    {
        QTRY_VERIFY(m_model->meetingDetectionService());
        QCOMPARE(m_detectorsMade, 1);
        QCOMPARE(m_model->meetingDetectionService()->delegate(), static_cast<MeetingDetectionDelegate*>(m_model.get()));
        const QString key = meetingRecordingPreferenceKey(QStringLiteral("us.zoom.xos"));
        const auto meetingNotices = [this] {
            int n = 0;
            for (const auto& call : m_notificationServer->notifications())
                n += call.summary == QLatin1String("Zoom meeting detected");
            return n;
        };
        const int before = meetingNotices();
        UserDefaults::standard().setValue(key, QStringLiteral("ask"));
        m_model->meetingDidStart(QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"));
        QTRY_COMPARE(meetingNotices(), before + 1);
        UserDefaults::standard().setValue(key, QStringLiteral("never"));
        ConsoleCapture console;
        m_model->meetingDidStart(QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"));
        QVERIFY(console.contains(QStringLiteral("🔕 Meeting notifications disabled for Zoom")));
        UserDefaults::standard().remove(key);
        QVERIFY(!m_rig->recorder->isRecording());
    }

    // MARK: review prompt

    void reviewPromptCounts()
    {
        UserDefaults defaults(QStringLiteral("review-test"));
        defaults.remove(QStringLiteral("pendra.review.completedSummaryCount"));
        defaults.remove(QStringLiteral("pendra.review.hasRequestedReview"));
        QCOMPARE(shouldRequestReviewAfterSummary(defaults), false);
        QCOMPARE(shouldRequestReviewAfterSummary(defaults), true);
        QCOMPARE(shouldRequestReviewAfterSummary(defaults), false);
        QCOMPARE(defaults.value(QStringLiteral("pendra.review.completedSummaryCount")).toInt(), 3);
        defaults.setValue(QStringLiteral("pendra.newNoteFlow.hasConfiguredMode"), true);
        resetNewNoteFlowModeChoice(defaults);
        QVERIFY(!defaults.contains(QStringLiteral("pendra.newNoteFlow.hasConfiguredMode")));
        QVERIFY(defaults.contains(QStringLiteral("pendra.review.hasRequestedReview")));
    }
};

QTEST_MAIN(TestWorkspace)
#include "tst_workspace.moc"
