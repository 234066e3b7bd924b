/*
 * Exercises the chat service and the chat view model against a fake HTTP backend and a store in a
 * temporary directory. Canned replies are registered first, then a question is sent and the event
 * loop runs until the reply has been handled. The checks then compare what the caller sees, what
 * the store holds and what the backend received. Routes and recorded requests are cleared before
 * each test, but the store and its context live for the whole run, so tests work with fresh note
 * ids and look rows up by note.
 */
#include "chat/ChatService.h"
#include "chat/ChatViewModel.h"

#include "backend/BackendConfiguration.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/NoteChatMessage.h"
#include "store/StoreError.h"
#include "store/StoreTestRig.h"
#include "support/FakeBackend.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <tuple>

using namespace pendra;
using namespace pendra::test;

// Lets a whole reply be a column of a test table, since QTest keeps table values by meta-type. The
// macro has to stand outside any namespace and ahead of the first use as a column.
Q_DECLARE_METATYPE(FakeResponse)

namespace {

const QString kChatPath = QStringLiteral("/api/chat");

// The smallest body that counts as success: an "answer" string and no "error" key.
QJsonObject answer(const QString& text)
{
    return QJsonObject { { QStringLiteral("answer"), text } };
}

} // namespace

// QTest runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once for each row.
class TestChat : public QObject {
    Q_OBJECT

private:
    // Declared before the controller because members are destroyed in reverse order: the store is
    // let go before its directory is removed.
    QTemporaryDir m_dir;
    FakeBackend m_backend;
    std::unique_ptr<SharedPersistenceController> m_controller;

    // Usable only once initTestCase() has started the controller. Tests and view models share this
    // one context, so a change left unsaved by one test would be written by the next save, whoever
    // makes it.
    ManagedObjectContext* context() { return m_controller->viewContext(); }

    // Saves at once, so the note is already in the store when a conversation about it starts and
    // no insert of its own is pending.
    Note* savedNote()
    {
        auto* note = context()->insert<Note>();
        note->setId(QUuid::createUuid());
        note->setTitle(QStringLiteral("Chat note"));
        context()->save();
        return note;
    }

    // Sorted by time ascending, so first() is the oldest row and last() the newest. Filtering by
    // note keeps out rows that other tests left in the shared store.
    QList<NoteChatMessage*> storedRows(const QUuid& noteID)
    {
        FetchRequest<NoteChatMessage> request;
        request.predicate = Predicate::equal(QStringLiteral("noteId"), noteID);
        request.sortDescriptors = { { QStringLiteral("timestamp"), true } };
        return context()->fetch(request);
    }

    // Turns the callback into a plain return value by running the event loop for up to 10 seconds.
    // If nothing comes, the caller gets an error reading "no answer", so its comparison fails with
    // a readable text instead of hanging.
    Result<QString, BackendError> ask(ChatService& service, const QList<ChatService::ChatMessage>& history = {})
    {
        // Empty until the callback has run. The wait looks at this outer optional and not at the
        // result inside, so an error ends it just as an answer does.
        std::optional<Result<QString, BackendError>> outcome;
        service.sendMessage(QStringLiteral("The note"), QStringLiteral("Why?"), history, this,
            [&](Result<QString, BackendError> result) { outcome = std::move(result); });
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 10000))
            return BackendError(QStringLiteral("test"), 0, QStringLiteral("no answer"));
        return *outcome;
    }

private slots:
    // Runs once, before the other slots; if a check fails here, QTest runs none of them.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        isolateUserData(m_dir);
        m_backend.useAsBackend();
        m_controller = startController(m_dir.filePath(QStringLiteral("store")));
    }

    void init()
    {
        // This runs before each table row as well as each plain test, so requests().first() is
        // always the current row's own request and request counts start from zero.
        m_backend.clearRoutes();
        m_backend.clearRequests();
    }

    void repliesBecomeAnswersOrTypedErrors_data()
    {
        // "ok" decides what "text" is compared with: the answer when true, the error's description
        // when false.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        // Success depends on the answer being there, not on it having any text, and a null error
        // counts as no error.
        QTest::newRow("empty answer, null error") << 200 << QByteArray(R"({"answer":"","error":null})") << true << "";
        QTest::newRow("answer, empty error")
            << 200 << QByteArray(R"({"answer":"**A**","error":""})") << true << "**A**";
        // An error with text wins over an answer, even with status 200.
        QTest::newRow("answer with an error")
            << 200 << QByteArray(R"({"answer":"A","error":"Model busy"})") << false << "Model busy";
        QTest::newRow("no answer") << 200 << QByteArray(R"({"reply":"A"})") << false
                                   << "Failed to parse server response";
        // The error may be an object holding a message, as here, or a plain string, as in the
        // rate-limit row below.
        QTest::newRow("error object") << 500 << QByteArray(R"({"error":{"message":"Upstream failed","type":"x"}})")
                                      << false << "Upstream failed";
        // With no text to show, the message falls back to a general one that carries the status
        // code.
        QTest::newRow("blank error object")
            << 500 << QByteArray(R"({"error":{"message":""}})") << false << "Chat request failed (500)";
        QTest::newRow("rate limited") << 429 << QByteArray(R"({"error":"Slow down"})") << false << "Slow down";
        QTest::newRow("empty 502") << 502 << QByteArray() << false << "Chat request failed (502)";
        // A body that is not JSON is shown as it is, with the white space around it trimmed.
        QTest::newRow("plain text") << 500 << QByteArray("  Bad gateway\n ") << false << "Bad gateway";
        // A proxy's error page in front of the backend: its markup would tell the user nothing.
        QTest::newRow("proxy error page")
            << 502
            << QByteArray("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
                          "<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n")
            << false << "Chat request failed (502)";
        // Markup is dropped here too, but status 429 has a sentence of its own in place of the
        // general one with the code.
        QTest::newRow("proxy page, rate limited")
            << 429 << QByteArray("<!DOCTYPE html><html><body><p>Too many requests</p></body></html>") << false
            << "Too many chat requests. Please wait a moment and try again.";
        // The empty message does not give way to the "error" text beside it: the expected text is
        // the raw body, neither "E" nor the general message.
        QTest::newRow("empty message, error text")
            << 500 << QByteArray(R"({"message":"","error":"E"})") << false << R"({"message":"","error":"E"})";
        // Status 401 gives a fixed text whatever the body says, even when it holds an answer.
        QTest::newRow("unauthorized") << 401 << QByteArray(R"({"answer":"A"})") << false
                                      << "Please sign in to use chat";
        // A long text is cut once, and the count names the length of what the server sent.
        const QString cut = QString(500, u'x') + QStringLiteral("… (5000 characters in all)");
        // Cutting twice would show: the cut text is 526 characters long, 500 letters and 26 for
        // the ending, so a second cut would report 526 instead of 5000.
        QTest::newRow("long plain text") << 500 << QByteArray(5000, 'x') << false << cut;
        // The text is taken out of the JSON before it is measured. Counting the body instead would
        // give 5012, as the wrapping adds 10 characters before the text and 2 after it.
        QTest::newRow("long rate-limit text")
            << 429 << QByteArray(R"({"error":")" + QByteArray(5000, 'x') + R"("})") << false << cut;
    }
    void repliesBecomeAnswersOrTypedErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        // Every row is served as application/json, the plain text and HTML ones included, so what
        // is shown has to follow from the body and the status, not from the declared type.
        m_backend.on("POST", kChatPath, FakeResponse::text(body, status, "application/json").after(50));
        ChatService service(QStringLiteral("token-1"));
        const Result<QString, BackendError> result = ask(service);
        QCOMPARE(result.ok(), ok);
        QCOMPARE(ok ? result.value() : result.error().localizedDescription(), text);

        const RecordedRequest request = m_backend.requests().first();
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
        // Comparing the whole object also proves that an empty history adds no key to the request.
        QCOMPARE(request.json().object(), (QJsonObject { { "noteContent", "The note" }, { "question", "Why?" } }));
    }

    void invalidBaseURLSendsNothing()
    {
        // The space makes the host invalid. The configuration has to be reset after the variable
        // changes and before the service is built, so that the service picks up the bad address.
        qputenv("PENDRA_API_BASE_URL", "http://bad host");
        resetBackendConfigurationForTesting();
        ChatService service(QStringLiteral("token"));
        // Put back before anything is checked, because a failed check returns early and would
        // leave the bad address to the tests that follow. The service built above still fails, so
        // it keeps the address it was created with.
        m_backend.useAsBackend();
        const Result<QString, BackendError> result = ask(service);
        QCOMPARE(result.error().localizedDescription(), QStringLiteral("Invalid server URL"));
        QVERIFY(m_backend.requests().isEmpty());
    }

    void conversationIsSentAndStored()
    {
        Note* note = savedNote();
        const QUuid id = *note->id();
        // Replies are handed out in this order, one for each request. The 300 ms delay keeps the
        // first question waiting while the checks right after sendMessage() look at the loading
        // state.
        m_backend.onSequence("POST", kChatPath,
            { FakeResponse::json(answer(QStringLiteral("First answer"))).after(300),
                FakeResponse::json(QJsonObject { { "error", "Too many" } }, 429),
                FakeResponse::json(answer(QStringLiteral("Third answer"))) });

        auto model = ChatViewModel::create(id, QStringLiteral("Note text"), QStringLiteral("tok"), context());
        // The white space around the question is there to be trimmed: the history and the stored
        // rows below hold "First question".
        model->setInputText(QStringLiteral("  First question\n"));
        QVERIFY(model->canSend());
        model->sendMessage();
        QVERIFY(model->isLoading());
        QVERIFY(!model->canSend());
        QCOMPARE(model->inputText(), QString());
        QCOMPARE(storedRows(id).size(), 1); // the question is stored before it is sent
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(model->messages().size(), 2);
        QCOMPARE(model->messages().last().content, QStringLiteral("First answer"));
        // With nothing said before, the key is left out rather than sent as an empty array.
        QVERIFY(!m_backend.requests().first().json().object().contains("conversationHistory"));

        model->setInputText(QStringLiteral("Second"));
        model->sendMessage();
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(model->errorMessage(), std::optional<QString>(QStringLiteral("Too many")));
        // The history holds only what came before the current question; "Second" itself travels in
        // the question field.
        QCOMPARE(m_backend.requests().at(1).json().object().value("conversationHistory").toArray(),
            (QJsonArray { QJsonObject { { "role", "user" }, { "content", "First question" } },
                QJsonObject { { "role", "assistant" }, { "content", "First answer" } } }));

        model->setInputText(QStringLiteral("Third"));
        model->sendMessage();
        // Checked before the event loop runs again, so it is the sending that clears the old
        // error, not the reply.
        QCOMPARE(model->errorMessage(), std::nullopt);
        QTRY_VERIFY(!model->isLoading());
        // The failed question stays in the history.
        QCOMPARE(m_backend.requests().at(2).json().object().value("conversationHistory").toArray().size(), 3);

        // Reopened: the same conversation from the store, oldest first.
        auto reopened = ChatViewModel::create(id, QStringLiteral("Note text"), QStringLiteral("tok"), context());
        QStringList contents;
        for (const auto& message : reopened->messages())
            contents.append(message.content);
        QCOMPARE(contents, (QStringList { "First question", "First answer", "Second", "Third", "Third answer" }));

        // The list on screen and the stored rows are cleared by separate calls, and the check
        // below looks at the store.
        reopened->setMessages({});
        reopened->clearPersistedHistory();
        QVERIFY(storedRows(id).isEmpty());
    }

    // A conversation stored while the clock ran ahead (set right since, or written on a computer whose clock was
    // ahead) keeps its order: what is asked now comes after it when the conversation is opened again.
    void newMessagesFollowAConversationStoredAhead()
    {
        Note* note = savedNote();
        const QUuid id = *note->id();
        // An hour ahead, and the stored answer is a second later still. Rows are read back by
        // time, so a new question stamped with the plain current time would land an hour before
        // both; it has to be stamped after the last stored message.
        const QDateTime ahead = QDateTime::currentDateTimeUtc().addSecs(3600);
        for (const auto& [role, text, at] : { std::tuple { "user", "Earlier question", ahead },
                 std::tuple { "assistant", "Earlier answer", ahead.addSecs(1) } }) {
            // Written straight to the context, because the timestamps have to be chosen here.
            auto* row = context()->insert<NoteChatMessage>();
            row->setId(QUuid::createUuid());
            row->setNoteId(id);
            row->setRole(QString::fromLatin1(role));
            row->setContent(QString::fromLatin1(text));
            row->setTimestamp(at);
        }
        context()->save();
        m_backend.onSequence("POST", kChatPath, { FakeResponse::json(answer(QStringLiteral("New answer"))) });

        auto model = ChatViewModel::create(id, QStringLiteral("Note text"), QStringLiteral("tok"), context());
        model->setInputText(QStringLiteral("New question"));
        model->sendMessage();
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(model->messages().size(), 4);

        // Only a second view model, filled from the store, shows whether the stored times give the
        // right order.
        auto reopened = ChatViewModel::create(id, QStringLiteral("Note text"), QStringLiteral("tok"), context());
        QStringList contents;
        for (const auto& message : reopened->messages())
            contents.append(message.content);
        QCOMPARE(contents, (QStringList { "Earlier question", "Earlier answer", "New question", "New answer" }));
    }

    // Stored rows as the conversation shows them: between two ordinary messages (and beside another note's
    // rows) one row as the table found it, saved or still unsaved in the context.
    void storedRowsBecomeMessages_data()
    {
        // Role and content are variants so that a row can lack them altogether: an invalid variant
        // stands for no value, which differs from an empty string.
        QTest::addColumn<QVariant>("role");
        QTest::addColumn<QVariant>("content");
        QTest::addColumn<bool>("hasID");
        QTest::addColumn<bool>("hasTimestamp");
        QTest::addColumn<bool>("saved");
        // The index among the shown messages: 1 falls between "Earlier" at 0 and "Later", 0 comes
        // before both.
        QTest::addColumn<int>("shownAt"); // -1: left out

        const QVariant none;
        const QVariant user(QStringLiteral("user")), assistant(QStringLiteral("assistant"));
        const QVariant text(QStringLiteral("Why?"));
        QTest::newRow("question") << user << text << true << true << true << 1;
        QTest::newRow("answer in Markdown, not ASCII")
            << assistant << QVariant(QStringLiteral("**Ja** \u2014 \u65e5\u672c\u8a9e \u2713\n\n- a\n- b")) << true
            << true << true << 1;
        // Built from "" so that the string is empty but not null. An empty answer is shown, while
        // the row without content below is left out.
        QTest::newRow("empty answer") << assistant << QVariant(QString(QLatin1String(""))) << true << true << true << 1;
        QTest::newRow("no role") << none << text << true << true << true << -1;
        QTest::newRow("unknown role") << QVariant(QStringLiteral("system")) << text << true << true << true << -1;
        // Roles are matched exactly, letter case included.
        QTest::newRow("role in other letter case")
            << QVariant(QStringLiteral("User")) << text << true << true << true << -1;
        QTest::newRow("no content") << user << none << true << true << true << -1;
        QTest::newRow("no id") << user << text << false << true << true << 1;
        // A missing time sorts before the others, so the row comes first although the time it is
        // then given is the newest of the three.
        QTest::newRow("no time: first, stamped now") << user << text << true << false << true << 0;
        QTest::newRow("unsaved question") << user << text << true << true << false << 1;
        QTest::newRow("unsaved, no role") << none << text << true << true << false << -1;
    }

    void storedRowsBecomeMessages()
    {
        QFETCH(QVariant, role);
        QFETCH(QVariant, content);
        QFETCH(bool, hasID);
        QFETCH(bool, hasTimestamp);
        QFETCH(bool, saved);
        QFETCH(int, shownAt);

        const QUuid noteID = QUuid::createUuid();
        // Ten minutes back, so that none of the stored times, which reach to start plus 2 seconds,
        // can fall within the moment of reading measured further down.
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-600).addMSecs(-123);
        const auto add = [&](const QUuid& note, const QVariant& rowRole, const QVariant& rowContent,
                             std::optional<QUuid> id, std::optional<QDateTime> time) {
            auto* row = context()->insert<NoteChatMessage>();
            row->setId(id);
            row->setNoteId(note);
            // Set by key and not through the typed setter, so that an invalid variant can be
            // stored as no value.
            row->setValue(QStringLiteral("role"), rowRole);
            row->setValue(QStringLiteral("content"), rowContent);
            row->setTimestamp(time);
            return ChatService::ChatMessage { id.value_or(QUuid()),
                ChatService::ChatMessage::roleFromRawValue(rowRole.toString())
                    .value_or(ChatService::ChatMessage::MessageRole::user),
                rowContent.toString(), time.value_or(QDateTime()) };
        };
        QList<ChatService::ChatMessage> expected { add(noteID, QStringLiteral("user"), QStringLiteral("Earlier"),
                                                       QUuid::createUuid(), start),
            add(noteID, QStringLiteral("assistant"), QStringLiteral("Later"), QUuid::createUuid(), start.addSecs(2)) };
        // The returned message is dropped because this row must not be shown. Its time lies
        // between the two ordinary ones, so it would turn up in the middle if the note were
        // ignored.
        add(QUuid::createUuid(), QStringLiteral("user"), QStringLiteral("Another note's"), QUuid::createUuid(),
            start.addSecs(1));
        // A save writes everything pending in the context. For an unsaved row the others therefore
        // go first, before it is inserted; for a saved row one save afterwards covers them all.
        if (!saved)
            context()->save();
        const auto odd = add(noteID, role, content, hasID ? std::optional(QUuid::createUuid()) : std::nullopt,
            hasTimestamp ? std::optional(start.addSecs(1)) : std::nullopt);
        if (saved)
            context()->save();
        if (shownAt >= 0)
            expected.insert(shownAt, odd);

        // The two clock readings enclose the loading, which bounds the time given to a row that
        // has none.
        const QDateTime before = QDateTime::currentDateTime();
        auto model = ChatViewModel::create(noteID, {}, QStringLiteral("tok"), context());
        const QDateTime after = QDateTime::currentDateTime();
        // Drops the row that was left unsaved, which a later test's save would otherwise write.
        // The comparisons come after this, so they also show that the messages do not depend on
        // the pending row.
        context()->rollback();

        auto shown = model->messages();
        QCOMPARE(shown.size(), expected.size());
        if (shownAt >= 0) {
            // Stand-ins for what the row lacks: a fresh id, the time it was read.
            QVERIFY(!shown[shownAt].id.isNull());
            for (qsizetype i = 0; i < shown.size(); ++i)
                QVERIFY(i == shownAt || shown[i].id != shown[shownAt].id);
            // What was made up while reading cannot be known in advance. Once checked, it is set
            // back to null so that one comparison covers all the other fields.
            if (!hasID)
                shown[shownAt].id = QUuid();
            if (!hasTimestamp) {
                QVERIFY(shown[shownAt].timestamp >= before && shown[shownAt].timestamp <= after);
                shown[shownAt].timestamp = QDateTime();
            }
        }
        QCOMPARE(shown, expected);
        QCOMPARE(model->errorMessage(), std::nullopt);
    }

    void answersOutliveTheSheetButNotTheNote()
    {
        Note* kept = savedNote();
        Note* deleted = savedNote();
        const QUuid keptID = *kept->id(), deletedID = *deleted->id();
        // The delay leaves time to drop both view models and delete one note before either answer
        // arrives.
        m_backend.on("POST", kChatPath, FakeResponse::json(answer(QStringLiteral("Late"))).after(1500));

        // Weak pointers, so that the test itself keeps no view model alive. The loop's own pointer
        // goes at the end of each pass, which leaves the waiting question to hold the model.
        QList<std::weak_ptr<ChatViewModel>> waiting;
        for (const QUuid& id : { keptID, deletedID }) {
            auto model = ChatViewModel::create(id, {}, QStringLiteral("tok"), context());
            model->setInputText(QStringLiteral("Q"));
            model->sendMessage();
            waiting.append(model);
        } // the sheets are gone; their questions are still waiting
        m_controller->deleteNoteWithSync(deleted); // with its chat rows, the waiting question's included
        QTRY_VERIFY(storedRows(deletedID).isEmpty());
        // Each view model lives until its answer has been handled.
        QVERIFY(!waiting.first().expired());
        // This comes before the row checks because a view model that is gone has dealt with its
        // answer; checking sooner could miss a row written late for the deleted note.
        QTRY_VERIFY(waiting.first().expired() && waiting.last().expired());
        QCOMPARE(storedRows(keptID).size(), 2);
        QCOMPARE(storedRows(keptID).last()->content(), std::optional<QString>(QStringLiteral("Late")));
        QVERIFY(storedRows(deletedID).isEmpty());
    }

    // The sheet opened again while the question asked before it closed still waits shows that wait, and
    // the answer (or why there is none) when it comes, instead of a question that seems to have gone
    // unanswered and a field that invites asking it twice.
    void reopenedConversationFollowsTheWaitingQuestion_data()
    {
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<QString>("answerText");
        QTest::addColumn<QString>("error");
        QTest::newRow("answered") << FakeResponse::json(answer(QStringLiteral("Late"))).after(1000) << "Late"
                                  << "";
        QTest::newRow("failed") << FakeResponse::json(QJsonObject { { "error", "Busy" } }, 500).after(1000) << ""
                                << "Busy";
    }
    void reopenedConversationFollowsTheWaitingQuestion()
    {
        QFETCH(FakeResponse, reply);
        QFETCH(QString, answerText);
        QFETCH(QString, error);
        const QUuid id = *savedNote()->id();
        // A second note without a question, to show that the waiting state, the answer and the
        // error reach only the conversation they belong to.
        const QUuid other = *savedNote()->id();
        m_backend.on("POST", kChatPath, reply);
        {
            // The inner block drops this view model before the next one is created, as closing the
            // sheet would, while its request is still open.
            auto closed = ChatViewModel::create(id, {}, QStringLiteral("tok"), context());
            closed->setInputText(QStringLiteral("Q"));
            closed->sendMessage();
        }
        auto reopened = ChatViewModel::create(id, {}, QStringLiteral("tok"), context());
        auto otherNote = ChatViewModel::create(other, {}, QStringLiteral("tok"), context());
        QCOMPARE(reopened->messages().size(), 1);
        QVERIFY(reopened->isLoading());
        // With text in the field, only the waiting question can be what keeps canSend() false.
        reopened->setInputText(QStringLiteral("Q"));
        QVERIFY(!reopened->canSend());
        QVERIFY(!otherNote->isLoading());

        QTRY_VERIFY_WITH_TIMEOUT(!reopened->isLoading(), 10000);
        QCOMPARE(reopened->messages().size(), answerText.isEmpty() ? 1 : 2);
        if (!answerText.isEmpty())
            QCOMPARE(reopened->messages().last().content, answerText);
        // No error reads as an empty string here, which is what the "answered" row expects.
        QCOMPARE(reopened->errorMessage().value_or(QString()), error);
        QVERIFY(otherNote->messages().isEmpty());
        QVERIFY(!otherNote->errorMessage());
        QCOMPARE(storedRows(id).size(), answerText.isEmpty() ? 1 : 2);
        // Opening the conversation again must not send the question again.
        QCOMPARE(m_backend.requests("POST", kChatPath).size(), 1);
    }

    // Clearing the history while a question waits stops it, also when a sheet closed since asked it: the
    // cleared conversation gets no answer to a question no longer there, on screen or in the store, and
    // the next question is asked at once, without the cleared ones.
    void clearingStopsTheWaitingQuestion()
    {
        const QUuid id = *savedNote()->id();
        // One reply serves both questions, so its text cannot tell which of them was answered; the
        // counts below do that.
        m_backend.on("POST", kChatPath, FakeResponse::json(answer(QStringLiteral("Late"))).after(500));
        {
            auto closed = ChatViewModel::create(id, {}, QStringLiteral("tok"), context());
            closed->setInputText(QStringLiteral("Asked before closing"));
            closed->sendMessage();
        }
        auto model = ChatViewModel::create(id, {}, QStringLiteral("tok"), context());
        // Typed before the clearing, to show that the field keeps its text and that only the wait
        // stood in the way of sending.
        model->setInputText(QStringLiteral("Q"));
        QVERIFY(model->isLoading());
        model->setMessages({});
        model->clearPersistedHistory();
        // Checked without running the event loop: the wait ends within the clearing itself, not
        // when the old reply comes in.
        QVERIFY(!model->isLoading());
        QVERIFY(model->canSend());
        model->sendMessage();
        QTRY_VERIFY(!model->isLoading());
        // The new question and its answer. A late answer to the cleared question would add a third
        // message.
        QCOMPARE(model->messages().size(), 2);
        QCOMPARE(storedRows(id).size(), 2);
        QCOMPARE(storedRows(id).first()->content(), std::optional<QString>(QStringLiteral("Q")));
        QVERIFY(!m_backend.requests().last().json().object().contains("conversationHistory"));
    }

    // A conversation the store cannot save is told in the banner, not only logged: a question or answer
    // kept in memory alone, or a history cleared on screen that would come back once reopened after a quit.
    // What failed stays in the context, and the next save writes it.
    void failedSavesAreShown_data()
    {
        QTest::addColumn<bool>("clearing");
        QTest::newRow("a question") << false;
        QTest::newRow("clearing the history") << true;
    }
    void failedSavesAreShown()
    {
        QFETCH(bool, clearing);
        const QUuid id = *savedNote()->id();
        m_backend.on("POST", kChatPath, FakeResponse::json(answer(QStringLiteral("A"))).after(300));
        auto model = ChatViewModel::create(id, {}, QStringLiteral("tok"), context());
        // Clearing needs something to clear, so a full exchange is saved first, while saving still
        // works.
        if (clearing) {
            model->setInputText(QStringLiteral("Q"));
            model->sendMessage();
            QTRY_VERIFY(!model->isLoading());
        }
        // A failed check leaves the test early, so the guard takes the hook off in that case too.
        // Otherwise the saves of later tests on the shared context would fail as well.
        const auto restore = qScopeGuard([this] {
            context()->setWillCommitHook({});
            context()->save();
        });
        // The exception thrown during the commit makes the save fail, and its text ends up behind
        // the prefix in the expected message.
        context()->setWillCommitHook([](SQLite::Database&, const std::function<qint64(ManagedObject*)>&) {
            throw StoreError(StoreError::kDomain, StoreError::SaveFailed, QStringLiteral("disk full"));
        });
        if (clearing) {
            model->setMessages({});
            model->clearPersistedHistory();
        } else {
            model->setInputText(QStringLiteral("Q"));
            model->sendMessage();
        }
        QCOMPARE(
            model->errorMessage(), std::optional<QString>(QStringLiteral("Failed to save chat history: disk full")));
        // When a question was asked, its answer comes in during this wait, and the message has to
        // outlast it. After clearing nothing is waiting, so this passes at once.
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(
            model->errorMessage(), std::optional<QString>(QStringLiteral("Failed to save chat history: disk full")));

        context()->setWillCommitHook({});
        context()->save();
        // Nothing is entered again before this save, so the rows come from what the context kept:
        // the question and its answer make 2, and the removals leave 0.
        QCOMPARE(storedRows(id).size(), clearing ? 0 : 2);
    }

    void withoutATokenNothingIsSent()
    {
        // The empty string is the token. No note is saved for this id, as the refusal comes before
        // anything is stored or sent.
        auto model = ChatViewModel::create(QUuid::createUuid(), {}, QString(), context());
        model->setInputText(QStringLiteral("Hello"));
        model->sendMessage();
        QCOMPARE(model->errorMessage(), std::optional<QString>(QStringLiteral("Please sign in to use chat")));
        // The text stays in the field, so it need not be typed again after signing in.
        QCOMPARE(model->inputText(), QStringLiteral("Hello"));
        QVERIFY(model->messages().isEmpty());
        QVERIFY(m_backend.requests().isEmpty());
    }
};

// Sets up the application object whose event loop the waits above run on. The include after it is
// needed because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestChat)
#include "tst_chat.moc"
