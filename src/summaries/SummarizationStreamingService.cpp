/*
 * Gets a summary by posting the transcription and reading the answer as an event stream, with a
 * plain JSON request as the way out when streaming fails. summarize() creates a Run, which opens
 * stream attempts through the stream factory, may pause and try again, and otherwise hands over to
 * the fallback. Within an attempt, SummaryStreamReader passes bytes through the line splitter and
 * the parser and gives the decoded events to the Run. The Run accepts calls only from the sequence
 * it currently holds, so one it has dropped can no longer affect the result. A newer summarize()
 * cancels the run before it, unless that run has already reached the fallback.
 */
#include "summaries/SummarizationStreamingService.h"

#include "backend/BackendRequest.h"
#include "platform/PendingCall.h"
#include "platform/ReplyGuard.h"
#include "summaries/SSELineSplitter.h"
#include "summaries/SummarizationSSEParser.h"
#include "summaries/SummarizationStreamingError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace pendra {

Q_LOGGING_CATEGORY(lcSummarizationStreamingService, "pendra.backend.SummarizationStreamingService")

namespace {

    using Case = SummarizationStreamingError::Case;

    // Shared by the stream and the fallback. Both ends of the range count: 200 and 299 pass, 304
    // does not.
    bool isSuccess(int status)
    {
        return status >= 200 && status <= 299;
    }

    // An absent title stays absent, while a title of spaces becomes an empty string.
    std::optional<QString> trimmedTitle(const std::optional<QString>& title)
    {
        if (!title)
            return std::nullopt;
        return title->trimmed();
    }

    // Reads one event-stream response as it arrives.
    class SummaryStreamReader final : public SummaryEventSequence {
    public:
        SummaryStreamReader(QNetworkAccessManager* session, SummarizeStreamRequest request, Clock& clock)
            : m_session(session)
            , m_request(std::move(request))
            , m_clock(clock)
        {
        }
        ~SummaryStreamReader() override
        {
            // Disconnecting comes first because abort() emits finished(), which would otherwise
            // call back into a reader that is being destroyed.
            if (m_reply) {
                m_reply->disconnect(this);
                m_reply->abort();
                m_reply->deleteLater();
            }
        }

        void start(EventHandler onEvent, EndHandler onEnd) override
        {
            m_onEvent = std::move(onEvent);
            m_onEnd = std::move(onEnd);
            if (!m_session) {
                // Queued, so the end handler does not run inside start(). Having this reader as
                // the context drops the call if the reader is deleted first.
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        end(BackendError::transport(
                            URLErrorCode::cancelled, QStringLiteral("The network session is no longer available.")));
                    },
                    Qt::QueuedConnection);
                return;
            }
            QNetworkRequest request = m_request.request;
            // The guard keeps the time: silence, the whole stream and its size.
            request.setTransferTimeout(0);
            m_reply = m_session->post(request, m_request.body);
            ReplyGuard::watch(m_reply,
                { SummarizationStreamingService::kRequestTimeout, SummarizationStreamingService::kWholeStreamLimit,
                    SummarizationStreamingService::kMaxStreamBytes },
                m_clock);
            connect(m_reply, &QNetworkReply::readyRead, this, [this] { read(); });
            connect(m_reply, &QNetworkReply::finished, this, [this] { finished(); });
        }

    private:
        // False when the response head ended the sequence.
        bool checkHead()
        {
            if (m_headChecked)
                return true;
            const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // m_headChecked stays false here, which makes read() leave the bytes in the reply
            // until a status is known.
            if (!status.isValid())
                return true; // no head yet (or a transport failure, which finished() reports)
            m_headChecked = true;
            if (!isSuccess(status.toInt())) {
                end(SummarizationStreamingError::nonSuccessHTTPCode(status.toInt()));
                return false;
            }
            return true;
        }

        void read()
        {
            // m_ended must be tested first: end() clears m_reply, which checkHead() dereferences.
            // The last test covers a head that has not arrived yet, for which checkHead() also
            // returns true.
            if (m_ended || !checkHead() || !m_headChecked)
                return;
            const QByteArray data = m_reply->readAll();
            // The reply's progress signals are throttled and can leave a last burst uncounted until more
            // arrives, so the reader counts what it took out itself.
            m_received += data.size();
            if (m_received > SummarizationStreamingService::kMaxStreamBytes) {
                end(tooLarge());
                return;
            }
            // An event handler may end or delete this reader between two lines, so self is tested
            // before any member is used again.
            QPointer<SummaryStreamReader> self(this);
            m_splitter.feed(data, [&](QByteArrayView line) {
                if (!self || m_ended)
                    return;
                // A parser error ends the sequence, and the lines still left in this burst are
                // then skipped by the test above.
                if (auto error = m_parser.consumeSSELine(line, m_events)) {
                    end(*error);
                    return;
                }
                deliver();
            });
            // Checked after the complete lines were taken out, so it measures only what the
            // splitter still holds. Without it, a line that never ends could grow up to the limit
            // for the whole stream.
            if (self && !m_ended && m_splitter.pendingSize() > SummarizationStreamingService::kMaxLineBytes) {
                end(BackendError::transport(URLErrorCode::badServerResponse,
                    QStringLiteral("A line of the summary stream is larger than the %1 MB allowed.")
                        .arg(SummarizationStreamingService::kMaxLineBytes / (1024 * 1024))));
            }
        }

        // A reply the guard ended says which limit it went past.
        BackendError failureOf(const QNetworkReply& reply) const
        {
            if (ReplyGuard::breach(reply) == ReplyGuard::Breach::tooLarge)
                return tooLarge();
            return transportError(reply);
        }

        static BackendError tooLarge()
        {
            // Used both for the reader's own count and for a breach found by the guard, so the
            // caller sees the same error whichever notices first. The division is a whole-number
            // one: a limit below 1 MB would be shown as 0.
            return BackendError::transport(URLErrorCode::badServerResponse,
                QStringLiteral("The summary stream is larger than the %1 MB allowed.")
                    .arg(SummarizationStreamingService::kMaxStreamBytes / (1024 * 1024)));
        }

        void finished()
        {
            if (m_ended)
                return;
            QPointer<SummaryStreamReader> self(this);
            const QNetworkReply::NetworkError error = m_reply->error();
            const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // Qt numbers network and proxy errors below 200 and errors drawn from the HTTP answer
            // above it. A 404 arrives as ContentNotFoundError (203), so it passes this test and
            // checkHead() reports it with its status.
            if (error != QNetworkReply::NoError && int(error) < 200) {
                // A body already being read that breaks off is a failure of reading it.
                read();
                // The bytes that did arrive were delivered first. If they held the final event,
                // the Run has already dropped this sequence and ignores the failure reported here.
                if (self && !m_ended)
                    end(failureOf(*m_reply));
                return;
            }
            if (!status.isValid()) {
                // Without a status there was no HTTP answer: a reply without an error becomes
                // invalidHTTPResponse, any other keeps its own failure.
                end(error == QNetworkReply::NoError ? SummarizationStreamingError::make(Case::invalidHTTPResponse)
                                                    : failureOf(*m_reply));
                return;
            }
            read();
            if (!self || m_ended)
                return;
            // What the splitter still holds at the end of the body goes through the same steps as
            // any other line.
            m_splitter.finish([&](QByteArrayView line) {
                if (!self || m_ended)
                    return;
                if (auto e = m_parser.consumeSSELine(line, m_events))
                    end(*e);
                else
                    deliver();
            });
            if (!self || m_ended)
                return;
            // The parser gets its own chance to report an error or add a last event, which is why
            // deliver() follows once more.
            if (auto e = m_parser.finish(m_events)) {
                end(*e);
                return;
            }
            deliver();
            // An end without an error says only that the body was read to its end. Whether a final
            // event came is for the Run to judge; if none did, it reports
            // streamCompletedWithoutDone.
            if (self && !m_ended)
                end(std::nullopt);
        }

        void deliver()
        {
            if (m_events.isEmpty())
                return;
            // The list is emptied before any handler runs, so a nested deliver() cannot hand out
            // the same event twice.
            const QList<SummarizationStreamingEvent> events = std::exchange(m_events, {});
            QPointer<SummaryStreamReader> self(this);
            for (const auto& event : events) {
                if (!self || m_ended)
                    return;
                m_onEvent(event);
            }
        }

        // The single way out of a sequence; later calls do nothing. m_ended is set and the reply
        // disconnected before abort(), whose finished() signal would otherwise come back in here.
        // m_reply is null afterwards, so code that runs after a possible end() must test m_ended
        // before using it. The handler is moved out and called last, because it may delete this
        // reader.
        void end(const std::optional<BackendError>& error)
        {
            if (m_ended)
                return;
            m_ended = true;
            if (m_reply) {
                m_reply->disconnect(this);
                if (m_reply->isRunning())
                    m_reply->abort();
                m_reply->deleteLater();
                m_reply = nullptr;
            }
            if (m_onEnd)
                std::exchange(m_onEnd, {})(error);
        }

        QPointer<QNetworkAccessManager> m_session;
        SummarizeStreamRequest m_request;
        Clock& m_clock;
        // The network session may delete its replies before this reader goes.
        QPointer<QNetworkReply> m_reply;
        EventHandler m_onEvent;
        EndHandler m_onEnd;
        SSELineSplitter m_splitter;
        SummarizationSSEParser m_parser;
        QList<SummarizationStreamingEvent> m_events;
        // Bytes taken out of the reply so far, over the whole stream and not per burst.
        qint64 m_received = 0;
        // Set once a status has been seen, whether it was a success or not.
        bool m_headChecked = false;
        bool m_ended = false;
    };

    // Only "summary" is required. An absent or null title or tags is left out of the result, but
    // one of the wrong type fails the whole answer. An empty body is not valid JSON and so ends as
    // dataCorrupted. The texts are returned as they came, without trimming.
    Result<SummaryResult, BackendError> decodeFallbackSuccess(const QByteArray& body)
    {
        QJsonParseError parseError {};
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            return JsonError::decoding(JsonError::dataCorrupted,
                QStringLiteral("The summary answer is not valid JSON: %1.").arg(parseError.errorString()));
        if (!document.isObject())
            return JsonError::decoding(
                JsonError::typeMismatch, QStringLiteral("The summary answer is not a JSON object."));
        const QJsonObject object = document.object();
        const QJsonValue summary = object.value(QLatin1String("summary"));
        if (summary.isUndefined() || summary.isNull())
            return JsonError::decoding(
                JsonError::keyNotFound, QStringLiteral("The summary answer has no \"summary\"."));
        if (!summary.isString())
            return JsonError::decoding(
                JsonError::typeMismatch, QStringLiteral("The summary answer's \"summary\" is not a string."));
        SummaryResult result;
        result.summary = summary.toString();
        const QJsonValue title = object.value(QLatin1String("title"));
        if (title.isString())
            result.title = title.toString();
        else if (!title.isUndefined() && !title.isNull())
            return JsonError::decoding(
                JsonError::typeMismatch, QStringLiteral("The summary answer's \"title\" is not a string."));
        const QJsonValue tags = object.value(QLatin1String("tags"));
        if (tags.isArray()) {
            QStringList list;
            for (const QJsonValue& tag : tags.toArray()) {
                if (!tag.isString())
                    return JsonError::decoding(
                        JsonError::typeMismatch, QStringLiteral("The summary answer's \"tags\" are not all strings."));
                list.append(tag.toString());
            }
            // An empty array gives a list that is present but empty, unlike missing or null tags.
            result.tags = std::move(list);
        } else if (!tags.isUndefined() && !tags.isNull()) {
            return JsonError::decoding(
                JsonError::typeMismatch, QStringLiteral("The summary answer's \"tags\" is not an array."));
        }
        return result;
    }

    // The "error" text of an error answer, when it names one.
    std::optional<QString> fallbackErrorText(const std::optional<QByteArray>& body)
    {
        if (!body)
            return std::nullopt;
        // A body that is not JSON gives a null document, which the next test turns into no text.
        // Blank error texts are refused as well, but a usable one is returned untrimmed.
        const QJsonDocument document = QJsonDocument::fromJson(*body);
        if (!document.isObject())
            return std::nullopt;
        const QJsonValue error = document.object().value(QLatin1String("error"));
        if (!error.isString() || error.toString().trimmed().isEmpty())
            return std::nullopt;
        return error.toString();
    }

} // namespace

// One summarize call: the stream attempts, the pause between them, then the fallback. Lives as a child
// of its client and deletes itself once it has completed.
class SummarizationStreamingService::Run final : public QObject {
public:
    // The client is the QObject parent and deletes its runs with itself, which is what allows
    // m_client to be a plain pointer.
    Run(SummarizationStreamingService* client, QString transcription, std::optional<QString> notes,
        std::optional<QString> templateKey, DeltaHandler onDelta, Completion completion)
        : QObject(client)
        , m_client(client)
        , m_transcription(std::move(transcription))
        , m_notes(std::move(notes))
        , m_templateKey(std::move(templateKey))
        , m_onDelta(std::move(onDelta))
        , m_completion(std::move(completion))
    {
    }

    void start()
    {
        // Built once and used again for each attempt. If it cannot be built, no stream is opened
        // and the reconnects are passed over: the run goes straight to the fallback.
        auto request = m_client->makeSummarizeStreamRequest(m_transcription, m_notes, m_templateKey);
        if (!request) {
            // Reported from the event loop, so a completion never runs inside summarize().
            QMetaObject::invokeMethod(
                this, [this, error = request.error()] { handleStreamFailure(error); }, Qt::QueuedConnection);
            return;
        }
        m_request = std::move(request).value();
        openAttempt();
    }

    // A later call on the same client takes over. Once the fallback runs, it is left to complete.
    void cancel()
    {
        if (m_inFallback || m_finished)
            return;
        // The run lives on until the event loop deletes it, so a pending pause could still open a
        // new stream for a call that is already over.
        m_pause.cancel();
        stopSequence();
        finish(SummarizationStreamingError::cancelled());
    }

private:
    void openAttempt()
    {
        // Both flags describe one attempt. A final event that carried an error may be followed by
        // a reconnect, and an m_done left true would make the next attempt's failure go unnoticed.
        m_contentArrived = false;
        m_done = false;
        m_sequence = m_client->m_streamFactory(m_request);
        if (!m_sequence) {
            attemptFailed(SummarizationStreamingError::make(Case::invalidHTTPResponse));
            return;
        }
        m_sequence->setParent(this);
        // The handlers keep the sequence they were made for and compare it with the current one.
        // stopSequence() clears m_sequence, so whatever a dropped reader still delivers is
        // ignored.
        const QPointer<SummaryEventSequence> sequence = m_sequence;
        m_sequence->start(
            [this, sequence](const SummarizationStreamingEvent& event) {
                if (sequence == m_sequence)
                    handleEvent(event);
            },
            [this, sequence](const std::optional<BackendError>& error) {
                if (sequence == m_sequence && !m_done)
                    attemptFailed(error.value_or(SummarizationStreamingError::make(Case::streamCompletedWithoutDone)));
            });
    }

    void handleEvent(const SummarizationStreamingEvent& event)
    {
        if (event.kind == SummarizationStreamingEvent::Kind::delta) {
            // An empty piece of text still reaches the delta handler but does not count as
            // content, so it does not rule out a reconnect.
            if (!event.text.isEmpty())
                m_contentArrived = true;
            if (m_onDelta)
                m_onDelta(event.text);
            return;
        }
        m_done = true;
        // Dropped before the outcome is handled, so the end of this stream cannot be taken for a
        // second failure.
        stopSequence();
        // An error inside the final event is treated like a broken stream: it may be tried again,
        // and then goes to the fallback. A blank error text is ignored and the summary is used.
        if (event.error && !event.error->trimmed().isEmpty()) {
            attemptFailed(SummarizationStreamingError::backendError(*event.error));
            return;
        }
        finish(SummaryResult { event.summary.trimmed(), trimmedTitle(event.title), event.tags });
    }

    void attemptFailed(const BackendError& error)
    {
        stopSequence();
        // Once text has been handed out, a new stream would send it from the start again, so no
        // reconnect follows. Otherwise every kind of error, a 401 included, uses up the reconnects
        // first. With a maximum of 1, the first failure (0 >= 1 is false) starts the pause and the
        // second (1 >= 1) leads to the fallback, so two streams are opened at most.
        if (m_attempt >= m_client->m_maxReconnectAttempts || m_contentArrived) {
            handleStreamFailure(error);
            return;
        }
        ++m_attempt;
        // Converted before dividing, as whole numbers would lose the fraction: 500,000,000 ns
        // gives 0.5 s, not 0.
        const double seconds = double(m_client->m_reconnectDelayNanoseconds) / 1e9;
        m_pause = m_client->m_clock->schedule(seconds, this, [this] { openAttempt(); });
    }

    // The stream's error is only logged; what the caller receives is the fallback's result, good
    // or bad. Even after a 401 the fallback is tried.
    void handleStreamFailure(const BackendError& error)
    {
        // The call queued by start() may arrive after cancel() has already finished the run.
        if (m_finished)
            return;
        const bool unauthorized = SummarizationStreamingError::httpStatus(error) == 401;
        if (unauthorized)
            reportUnauthorized();
        qCWarning(lcSummarizationStreamingService).noquote()
            << QStringLiteral("Streaming summarize failed, falling back to REST: %1").arg(error.localizedDescription());
        // From here on cancel() does nothing, so a later summarize() runs beside this one and both
        // complete.
        m_inFallback = true;
        // The client, and this run with it, may be gone by the time the fallback answers.
        QPointer<Run> self(this);
        m_client->m_fallbackSummarize(m_transcription, m_notes, m_templateKey,
            [self, unauthorized](const Result<SummaryResult, BackendError>& result) {
                if (!self)
                    return;
                // A stream that broke for another reason may still meet an expired session here.
                if (!unauthorized && !result.ok() && SummarizationStreamingError::httpStatus(result.error()) == 401)
                    self->reportUnauthorized();
                self->finish(result);
            });
    }

    void reportUnauthorized()
    {
        if (m_client->m_onAuthenticationFailure)
            m_client->m_onAuthenticationFailure();
    }

    // Often called from one of the sequence's own handlers, while its read() is still on the
    // stack, so deletion must wait for the event loop. The reader's destructor then aborts the
    // request.
    void stopSequence()
    {
        if (m_sequence) {
            SummaryEventSequence* sequence = m_sequence;
            m_sequence = nullptr;
            sequence->deleteLater();
        }
    }

    void finish(const Result<SummaryResult, BackendError>& result)
    {
        if (m_finished)
            return;
        // Set before the completion runs. If the completion calls summarize() again, the client
        // may cancel this run, and cancel() then returns at once. The completion comes last
        // because it may delete the client and this run with it.
        m_finished = true;
        Completion completion = std::exchange(m_completion, {});
        deleteLater();
        if (completion)
            completion(result);
    }

    SummarizationStreamingService* m_client;
    QString m_transcription;
    std::optional<QString> m_notes;
    std::optional<QString> m_templateKey;
    DeltaHandler m_onDelta;
    Completion m_completion;
    SummarizeStreamRequest m_request;
    QPointer<SummaryEventSequence> m_sequence;
    ScheduledCall m_pause;
    // Reconnects made so far, not streams opened: it is still 0 during the first one.
    qint64 m_attempt = 0;
    bool m_contentArrived = false;
    bool m_done = false;
    bool m_inFallback = false;
    bool m_finished = false;
};

// The token is trimmed before it is tested, so one made only of spaces throws. A clock passed in
// is held as a pointer, and the readers refer to it too, so it must outlive them.
SummarizationStreamingService::SummarizationStreamingService(QNetworkAccessManager* session, const QString& accessToken,
    qint64 maxReconnectAttempts, quint64 reconnectDelayNanoseconds, StreamFactory streamFactory,
    FallbackSummarize fallbackSummarize, Clock* clock, QObject* parent)
    : StreamingSummarizationClient(parent)
    , m_session(session)
    , m_accessToken(accessToken.trimmed())
    , m_maxReconnectAttempts(maxReconnectAttempts)
    , m_reconnectDelayNanoseconds(reconnectDelayNanoseconds)
    , m_streamFactory(std::move(streamFactory))
    , m_fallbackSummarize(std::move(fallbackSummarize))
    , m_clock(clock ? clock : &Clock::system())
{
    if (m_accessToken.isEmpty())
        throw BackendException(SummarizationStreamingError::make(Case::emptyAccessToken));
    // The defaults keep the session (and the token) as they are now.
    if (!m_streamFactory) {
        // If the session is deleted later, this pointer turns null and the reader reports that
        // when it starts.
        QPointer<QNetworkAccessManager> kept = session;
        Clock* clock = m_clock;
        m_streamFactory = [kept, clock](const SummarizeStreamRequest& request) {
            return defaultStreamFactory(kept, request, *clock);
        };
    }
    if (!m_fallbackSummarize) {
        QPointer<QNetworkAccessManager> kept = session;
        const QString token = m_accessToken;
        // Capturing this is possible because the function is stored in the service itself, which
        // also serves as the owner of the pending call.
        m_fallbackSummarize = [kept, token, this](const QString& transcription, const std::optional<QString>& notes,
                                  const std::optional<QString>& templateKey, Completion completion) {
            summarizeFallback(kept, token, this, transcription, notes, templateKey, std::move(completion));
        };
    }
}

SummarizationStreamingService::~SummarizationStreamingService() = default;

const QLoggingCategory& SummarizationStreamingService::logger()
{
    return lcSummarizationStreamingService();
}

void SummarizationStreamingService::summarize(const QString& transcription, const std::optional<QString>& notes,
    const std::optional<QString>& templateKey, DeltaHandler onDelta, Completion completion)
{
    const QString trimmed = transcription.trimmed();
    // A blank transcription completes at once, inside this call, with an empty result. It returns
    // before the cancel below, so a run already under way goes on.
    if (trimmed.isEmpty()) {
        if (completion)
            completion(SummaryResult {});
        return;
    }
    // The older call's completion runs here with the cancellation error, before the new run
    // exists.
    if (m_activeTask)
        m_activeTask->cancel();
    auto* run = new Run(this, trimmed, notes, templateKey, std::move(onDelta), std::move(completion));
    m_activeTask = run;
    run->start();
}

QByteArray SummarizationStreamingService::requestBody(
    const QString& transcription, const std::optional<QString>& notes, const std::optional<QString>& templateKey)
{
    // Absent notes or template leave their key out instead of sending null, while an empty string
    // is sent as one. With "Hi" and a template "x" the body is
    // {"template":"x","transcription":"Hi"}, as QJsonObject sorts its keys.
    QJsonObject object { { QStringLiteral("transcription"), transcription } };
    if (notes)
        object.insert(QStringLiteral("notes"), *notes);
    if (templateKey)
        object.insert(QStringLiteral("template"), *templateKey);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

Result<SummarizeStreamRequest, BackendError> SummarizationStreamingService::makeSummarizeStreamRequest(
    const QString& transcription, const std::optional<QString>& notes, const std::optional<QString>& templateKey) const
{
    const auto url = backendURL(QStringLiteral("/api/summarize/stream"));
    // Either failure here makes start() go to the fallback, which repeats both checks and reports
    // the same errors as its result.
    if (!url)
        return SummarizationStreamingError::make(Case::invalidAPIURL);
    if (!isSendableBearerToken(m_accessToken))
        return BackendError(LLMTranscriberError::unauthorized);
    SummarizeStreamRequest out { makeBackendRequest(*url, kRequestTimeout), {} };
    setJsonBody(out.request);
    out.request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("text/event-stream"));
    setBearerToken(out.request, m_accessToken);
    out.body = requestBody(transcription, notes, templateKey);
    return out;
}

SummaryEventSequence* SummarizationStreamingService::defaultStreamFactory(
    QNetworkAccessManager* session, const SummarizeStreamRequest& request, Clock& clock)
{
    // Returned without a parent; openAttempt() makes the Run its owner.
    return new SummaryStreamReader(session, request, clock);
}

void SummarizationStreamingService::summarizeFallback(QNetworkAccessManager* session, const QString& accessToken,
    QObject* owner, const QString& transcription, const std::optional<QString>& notes,
    const std::optional<QString>& templateKey, Completion completion)
{
    // Holds the completion from here on, so each path below has to complete this call, and then
    // return.
    auto* call = new PendingCall<Result<SummaryResult, BackendError>>(nullptr, std::move(completion), owner);
    const auto url = backendURL(QStringLiteral("/api/summarize"));
    if (!url) {
        call->completeLater(SummarizationStreamingError::make(Case::invalidAPIURL));
        return;
    }
    if (!isSendableBearerToken(accessToken)) {
        call->completeLater(BackendError(LLMTranscriberError::unauthorized));
        return;
    }
    QNetworkRequest request = makeBackendRequest(*url, kRequestTimeout);
    setJsonBody(request);
    setBearerToken(request, accessToken);
    // Runs on the system clock even when the service was given another one.
    sendHttpRequest(call, session, Clock::system(), request, "POST", requestBody(transcription, notes, templateKey),
        [call](const HttpOutcome& outcome) {
            if (outcome.kind == HttpOutcome::Kind::failed) {
                call->complete(*outcome.error);
                return;
            }
            if (outcome.kind == HttpOutcome::Kind::notHTTP) {
                call->complete(SummarizationStreamingError::make(Case::invalidHTTPResponse));
                return;
            }
            const HttpResponse& response = outcome.response;
            // A 500 with {"error":"Busy"} becomes a backendError saying "Busy", and a 500 with an
            // HTML page keeps its status. A 401 must stay a status, because the Run recognises an
            // expired session through httpStatus().
            if (!isSuccess(response.statusCode)) {
                // An expired session is told as such, whatever text comes with it: the user must sign in again.
                if (response.statusCode == 401)
                    call->complete(SummarizationStreamingError::nonSuccessHTTPCode(401));
                else if (const auto text = fallbackErrorText(response.body))
                    call->complete(SummarizationStreamingError::backendError(*text));
                else
                    call->complete(SummarizationStreamingError::nonSuccessHTTPCode(response.statusCode));
                return;
            }
            // A missing body is decoded as an empty one, so it ends as a decoding error and not as
            // an empty summary.
            call->complete(decodeFallbackSuccess(response.body.value_or(QByteArray())));
        });
}

} // namespace pendra
