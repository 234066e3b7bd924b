/*
 * Calls the backend for transcription sessions, templates and a Deepgram key, and streams live
 * audio through a client made with that key. Each HTTP method wraps its completion in a
 * PendingCall, sends an authorized request and completes the call with a decoded value or an
 * error. Starting a stream ends the one before, fetches a key, and builds and connects a client in
 * handleKey; audio sent meanwhile waits in a queue that handleConnected empties in order. The
 * stream's fields are guarded by m_streamMutex, and a generation number, raised by each start and
 * stop, tells late answers that their stream is over.
 */
#include "transcription/TranscriptionService.h"

#include "backend/BackendRequest.h"
#include "platform/PendingCall.h"
#include "platform/MainThread.h"
#include "platform/JsonCoding.h"

#include <QLoggingCategory>
#include <QPointer>

#include <utility>

namespace pendra {

Q_LOGGING_CATEGORY(lcTranscriptionService, "pendra.backend.TranscriptionService", QtInfoMsg)

namespace {

    // The code is either one of the numbers used in this file or, for a refused request, the HTTP
    // status; both share one error domain.
    BackendError serviceError(int code, const QString& description)
    {
        return BackendError(TranscriptionService::kErrorDomain, code, description);
    }

    bool isSuccess(int status)
    {
        return status >= 200 && status <= 299;
    }

    QString bodyForLog(const std::optional<QByteArray>& body)
    {
        // When there is no readable text only the size is logged, and a missing body counts as 0
        // bytes.
        const auto text = utf8Text(body);
        return text ? boundedReplyText(*text) : QStringLiteral("<%1 bytes, not UTF-8>").arg(body ? body->size() : 0);
    }

    // How one of the data-task calls names its failures.
    struct ReplyTexts {
        // Used when the reply is not an HTTP response at all.
        int invalidResponseCode;
        const char* invalidResponse;
        // Used when a 2xx reply has no body object. A body that is present but empty is not this
        // case and goes on to the decoder.
        int noDataCode;
        const char* noData;
        // The status number is appended directly, so the text has to end with a space.
        const char* statusPrefix;
        // The key call's replies may carry a key: none of their text goes into an error or a log line.
        bool quoteBodies;
    };

    // The values follow the field order of ReplyTexts, so a field added or moved there must be
    // matched in these three tables.
    const ReplyTexts kStartTexts { 101, "Invalid response for start session", 102, "No data received for start session",
        "Start session API returned HTTP code ", true };
    const ReplyTexts kEndTexts { 111, "Invalid response for end session", 112, "No data received for end session",
        "End session API returned HTTP code ", true };
    const ReplyTexts kKeyTexts { 121, "Invalid response for Deepgram auth", 122, "No data received for Deepgram auth",
        "Deepgram auth API returned HTTP code ", false };

    // The reply body of a successful exchange, or the error that the call completes with.
    Result<QByteArray, BackendError> readReply(const HttpOutcome& outcome, const ReplyTexts& texts)
    {
        switch (outcome.kind) {
        case HttpOutcome::Kind::failed:
            // For this kind the outcome must carry an error, as it is read here without a check.
            qCWarning(lcTranscriptionService).noquote()
                << QStringLiteral("Request failed: %1").arg(outcome.error->localizedDescription());
            return *outcome.error;
        case HttpOutcome::Kind::notHTTP:
            return serviceError(texts.invalidResponseCode, QString::fromLatin1(texts.invalidResponse));
        case HttpOutcome::Kind::response:
            break;
        }
        const HttpResponse& response = outcome.response;
        if (!isSuccess(response.statusCode)) {
            // Checked ahead of the general case, so callers get the distinct unauthorized error
            // and not a service error with code 401.
            if (response.statusCode == 401)
                return BackendError(LLMTranscriberError::unauthorized);
            QString message = QString::fromLatin1(texts.statusPrefix) + QString::number(response.statusCode);
            // With quoting on, a 500 whose body is "busy" gives "Start session API returned HTTP
            // code 500 Response: busy"; with it off, the message ends at the number.
            if (texts.quoteBodies) {
                if (const auto text = utf8Text(response.body))
                    message += QStringLiteral(" Response: ") + boundedReplyText(*text);
            }
            return serviceError(response.statusCode, message);
        }
        if (!response.body)
            return serviceError(texts.noDataCode, QString::fromLatin1(texts.noData));
        return *response.body;
    }

} // namespace

TranscriptionService::TranscriptionService(QNetworkAccessManager* session, QString accessToken, Clock& clock)
    : AuthenticatedService(lcTranscriptionService(), session, std::move(accessToken))
    , m_clock(clock)
{
}

TranscriptionService::~TranscriptionService()
{
    // A connection left running here could never be stopped again.
    stopDirectDeepgramStreaming();
}

// MARK: Backend session

RequestHandle TranscriptionService::startTranscriptionSession(QObject* context, SessionStartCompletion completion)
{
    auto* call = new PendingCall<Result<QString, BackendError>>(context, std::move(completion), session());
    // Made before the first early return, so the caller gets a handle on the failure paths too.
    const RequestHandle handle(call);
    const auto url = backendURL(QStringLiteral("/api/transcription/start"));
    if (!url) {
        // The caller does not have the handle yet at this point, so the error goes through
        // completeLater and not complete.
        call->completeLater(serviceError(100, QStringLiteral("Invalid start session API URL")));
        return handle;
    }
    QNetworkRequest request = makeBackendRequest(*url, kSessionTimeout);
    setJsonBody(request);
    // The POST carries an empty body. The reply handler captures only the call and uses nothing of
    // the service itself.
    sendAuthorized(call, request, "POST", {}, [call](const HttpOutcome& outcome) {
        const Result<QByteArray, BackendError> body = readReply(outcome, kStartTexts);
        if (!body) {
            call->complete(body.error());
            return;
        }
        const auto reply = decodeJson<TranscriptionSessionStartResponse>(*body);
        if (!reply) {
            qCWarning(lcTranscriptionService).noquote()
                << QStringLiteral("Could not read the start session reply (%1): %2")
                       .arg(reply.error().localizedDescription(), bodyForLog(*body));
            // The caller gets the decoder's error as it is; the body text goes to the log only.
            call->complete(reply.error());
            return;
        }
        qCInfo(lcTranscriptionService).noquote()
            << QStringLiteral("Transcription session started: %1 (ended previous sessions: %2)")
                   .arg(boundedReplyText(reply->message))
                   .arg(reply->ended_previous_sessions);
        call->complete(reply->session_id);
    });
    return handle;
}

RequestHandle TranscriptionService::endTranscriptionSession(const QString& sessionId, const QString& status,
    const std::optional<QString>& transcriptionText, std::optional<qint64> durationSeconds, QObject* context,
    SessionEndCompletion completion)
{
    auto* call = new PendingCall<std::optional<BackendError>>(context, std::move(completion), session());
    const RequestHandle handle(call);
    const auto url = backendURL(QStringLiteral("/api/transcription/end"));
    if (!url) {
        call->completeLater(serviceError(110, QStringLiteral("Invalid end session API URL")));
        return handle;
    }
    const auto body
        = encodeJson(TranscriptionSessionEndRequest { sessionId, status, transcriptionText, durationSeconds });
    // If encoding fails, no request is sent and the encoder's error completes the call.
    if (!body) {
        call->completeLater(body.error());
        return handle;
    }
    QNetworkRequest request = makeBackendRequest(*url, kSessionTimeout);
    setJsonBody(request);
    sendAuthorized(call, request, "POST", *body, [call](const HttpOutcome& outcome) {
        // This body is the reply and hides the outer body, which is the encoded request.
        const Result<QByteArray, BackendError> body = readReply(outcome, kEndTexts);
        if (!body) {
            call->complete(body.error());
            return;
        }
        const auto reply = decodeJson<TranscriptionSessionEndResponse>(*body);
        if (!reply) {
            qCWarning(lcTranscriptionService).noquote()
                << QStringLiteral("Could not read the end session reply (%1): %2")
                       .arg(reply.error().localizedDescription(), bodyForLog(*body));
            call->complete(reply.error());
            return;
        }
        qCInfo(lcTranscriptionService).noquote()
            << QStringLiteral("Transcription session ended: %1").arg(boundedReplyText(reply->message));
        // An empty optional means success here, unlike the other calls, which complete with a
        // value.
        call->complete(std::nullopt);
    });
    return handle;
}

// MARK: Key and templates

RequestHandle TranscriptionService::fetchDeepgramKey(QObject* context, KeyCompletion completion)
{
    auto* call = new PendingCall<Result<QString, BackendError>>(context, std::move(completion), session());
    const RequestHandle handle(call);
    const auto url = backendURL(QStringLiteral("/api/deepgram/authenticate"));
    if (!url) {
        call->completeLater(serviceError(120, QStringLiteral("Invalid Deepgram auth API URL")));
        return handle;
    }
    sendAuthorized(call, makeBackendRequest(*url, kKeyTimeout), "GET", {}, [call](const HttpOutcome& outcome) {
        // kKeyTexts turns quoting off, so a refused request yields its status code and none of the
        // reply's text.
        const Result<QByteArray, BackendError> body = readReply(outcome, kKeyTexts);
        if (!body) {
            call->complete(body.error());
            return;
        }
        auto reply = decodeJson<DeepgramAuthResponse>(*body);
        if (!reply) {
            // The reply is not shown: whatever it holds may be a key.
            qCWarning(lcTranscriptionService).noquote() << QStringLiteral("Could not read the key reply (%1, %2 bytes)")
                                                               .arg(reply.error().localizedDescription())
                                                               .arg(body->size());
            call->complete(reply.error());
            return;
        }
        call->complete(std::move(reply).value().key);
    });
    return handle;
}

RequestHandle TranscriptionService::fetchTemplates(QObject* context, TemplatesCompletion completion)
{
    auto* call = new PendingCall<Result<QList<Template>, BackendError>>(context, std::move(completion), session());
    const RequestHandle handle(call);
    const auto url = backendURL(QStringLiteral("/api/templates"));
    if (!url) {
        call->completeLater(serviceError(80, QStringLiteral("Invalid templates API URL")));
        return handle;
    }
    sendAuthorized(call, makeBackendRequest(*url, kTemplatesTimeout), "GET", {}, [call](const HttpOutcome& outcome) {
        // Handles the outcome itself and does not use readReply, because a missing body has no
        // error code of its own here and the status message is worded differently.
        switch (outcome.kind) {
        case HttpOutcome::Kind::failed:
            call->complete(*outcome.error);
            return;
        case HttpOutcome::Kind::notHTTP:
            call->complete(serviceError(81, QStringLiteral("Invalid response type for templates")));
            return;
        case HttpOutcome::Kind::response:
            break;
        }
        const HttpResponse& response = outcome.response;
        if (!isSuccess(response.statusCode)) {
            const auto text = utf8Text(response.body);
            const QString reason = text ? boundedReplyText(*text) : QStringLiteral("Unknown error");
            qCWarning(lcTranscriptionService).noquote()
                << QStringLiteral("Fetching templates failed with HTTP %1: %2").arg(response.statusCode).arg(reason);
            // The reason has been logged by now; for a 401 the caller gets only the unauthorized
            // error without it.
            if (response.statusCode == 401)
                call->complete(LLMTranscriberError::unauthorized);
            else
                call->complete(
                    serviceError(response.statusCode, QStringLiteral("Fetching templates failed: ") + reason));
            return;
        }
        // A missing body is decoded as empty bytes, which are not valid JSON, so it ends in the
        // decoding error below.
        auto reply = decodeJson<TemplatesResponse>(response.body.value_or(QByteArray()));
        if (!reply) {
            qCWarning(lcTranscriptionService).noquote()
                << QStringLiteral("Could not read the templates reply (%1): %2")
                       .arg(reply.error().localizedDescription(), bodyForLog(response.body));
            call->complete(reply.error());
            return;
        }
        qCInfo(lcTranscriptionService) << "Fetched" << reply->templates.size() << "templates";
        call->complete(std::move(reply).value().templates);
    });
    return handle;
}

// MARK: Streaming bridge

void TranscriptionService::startStreaming(const QString& sessionId, const QString& language,
    TranscriptHandler onTranscriptReceived, std::function<void()> onConnected, ErrorHandler onError,
    std::function<void()> onUtteranceEnd, std::function<void()> onSpeechStarted)
{
    qCInfo(lcTranscriptionService).noquote()
        << QStringLiteral("Starting live transcription for session %1").arg(sessionId);
    startDirectDeepgramStreaming(sessionId, language, std::move(onTranscriptReceived), std::move(onConnected),
        std::move(onError), std::move(onUtteranceEnd), std::move(onSpeechStarted));
}

void TranscriptionService::stopStreaming()
{
    qCInfo(lcTranscriptionService) << "Stopping live transcription";
    stopDirectDeepgramStreaming();
}

void TranscriptionService::finishStreaming(QObject* context, std::function<void(bool lastResults)> onFinished)
{
    qCInfo(lcTranscriptionService) << "Finishing live transcription";
    // A QPointer is null both when no context was given and when the context has been destroyed.
    // hasContext tells the two apart: without a context onFinished runs regardless, while with a
    // destroyed one it is dropped.
    const QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    // Always through the event loop, also when the client finishes inside the call.
    auto finished = [guard, hasContext, onFinished = std::move(onFinished)](bool lastResults) {
        runOnMain(nullptr, [guard, hasContext, onFinished, lastResults] {
            if (onFinished && (!hasContext || guard))
                onFinished(lastResults);
        });
    };
    QList<PendingAudio> dropped;
    {
        QMutexLocker lock(&m_streamMutex);
        // A running client reports through retire once it has finished. Without one, as when the
        // key is still being fetched, there are no results to wait for, so true is reported at
        // once. Calling finished under the lock only queues onFinished and does not run it.
        if (m_deepgramDirectClient) {
            dropped = endStreamLocked(finished);
        } else {
            dropped = endStreamLocked();
            finished(true);
        }
    }
    // Done after the lock is released, because a completion may call back into the service, for
    // instance sendAudio, which takes the same mutex.
    failPendingAudio(dropped, notInitializedError());
}

void TranscriptionService::startDirectDeepgramStreaming(const QString& sessionId, const QString& language,
    TranscriptHandler onTranscriptReceived, std::function<void()> onConnected, ErrorHandler onError,
    std::function<void()> onUtteranceEnd, std::function<void()> onSpeechStarted)
{
    qCInfo(lcTranscriptionService).noquote()
        << QStringLiteral("Direct streaming: session %1, language %2").arg(sessionId, language);
    const StreamCallbacks callbacks { sessionId, language, std::move(onTranscriptReceived), std::move(onConnected),
        std::move(onError), std::move(onUtteranceEnd), std::move(onSpeechStarted) };

    quint64 generation = 0;
    QList<PendingAudio> dropped;
    {
        QMutexLocker lock(&m_streamMutex);
        // Ending the old stream and taking the new number happen under one lock, so no other start
        // or stop can slip in between. If the number goes from 4 to 5, a key that arrives for 4 is
        // dropped in handleKey. The initializing flag must be set after endStreamLocked, which
        // clears it; from then on sendAudio queues.
        dropped = endStreamLocked();
        generation = m_generation;
        m_deepgramIsInitializing = true;
    }
    // Nothing of it was sent; the caller sends it again on the new stream.
    failPendingAudio(dropped, DeepgramDirectClient::notConnectedError());

    const QPointer<TranscriptionService> self(this);
    auto fetch = [self, generation, callbacks] {
        // The posted call may run after the service has been destroyed; then no key is requested.
        if (!self)
            return;
        // Held in a local so that the other service lives through the call. It only supplies the
        // key: the answer still goes to the service that started the stream.
        const std::shared_ptr<TranscriptionService> newer = self->newerKeySource();
        // No context: the answer must arrive even when this service is gone, so the caller hears of a failure.
        (newer ? newer.get() : self.data())
            ->fetchDeepgramKey(nullptr, [self, generation, callbacks](Result<QString, BackendError> key) {
                if (self) {
                    self->handleKey(generation, callbacks, key);
                    return;
                }
                // With the service gone, a key that did arrive is dropped without a word, and only
                // a failure reaches the caller.
                if (!key && callbacks.onError)
                    callbacks.onError(key.error());
            });
    };
    if (isMainThread())
        fetch();
    else
        runOnMain(this, fetch);
}

void TranscriptionService::handleKey(
    quint64 generation, const StreamCallbacks& callbacks, const Result<QString, BackendError>& key)
{
    if (!key) {
        QList<PendingAudio> failed;
        {
            QMutexLocker lock(&m_streamMutex);
            // The stop or restart that raised the number has already taken the waiting audio, so
            // nothing is left to fail, and onError is not called for a stream the caller has
            // ended.
            if (generation != m_generation) {
                qCInfo(lcTranscriptionService) << "A key fetch failed for a stream that has already ended";
                return;
            }
            // With the flag cleared and no client in place, chunks sent from now on fail at once
            // in sendAudio and are no longer queued.
            m_deepgramIsInitializing = false;
            failed = std::exchange(m_deepgramPendingAudioQueue, {});
        }
        qCWarning(lcTranscriptionService).noquote()
            << QStringLiteral("Could not get the live transcription key: %1").arg(key.error().localizedDescription());
        // Nothing of it was sent: it may go on a stream that a later start opens.
        failPendingAudio(failed, DeepgramDirectClient::notConnectedError());
        if (callbacks.onError)
            callbacks.onError(key.error());
        return;
    }

    {
        QMutexLocker lock(&m_streamMutex);
        // An early check that saves making a client for a stream that is over. It is repeated
        // below, because the lock is released while the client is built.
        if (generation != m_generation || !m_deepgramIsInitializing) {
            qCInfo(lcTranscriptionService) << "A key arrived for a stream that has already ended; it is not used";
            return;
        }
    }

    // The deleter defers to the client's thread, so the last holder may let go from anywhere.
    std::shared_ptr<DeepgramDirectClient> client(new DeepgramDirectClient(key.value(), callbacks.language, m_clock),
        [](DeepgramDirectClient* c) { c->deleteLater(); });
    const QPointer<TranscriptionService> self(this);
    const auto onConnected = callbacks.onConnected;
    const auto onError = callbacks.onError;
    auto handler = std::make_shared<DeepgramDelegateHandler>(
        callbacks.onTranscriptReceived,
        [self, generation, onConnected] {
            // The waiting audio is sent before the caller hears of the connection, so chunks sent
            // from onConnected follow the earlier ones.
            if (self)
                self->handleConnected(generation);
            if (onConnected)
                onConnected();
        },
        [self, generation, onError](const BackendError& error) {
            // Waiting chunks get their failure first, then the caller gets the same error.
            if (self)
                self->handleConnectionFailure(generation, error);
            if (onError)
                onError(error);
        },
        callbacks.onUtteranceEnd, callbacks.onSpeechStarted);
    client->setDelegate(handler);
    // A reconnect asks the backend for a fresh key: the first one is short-lived.
    client->setKeyRefresher([self](std::function<void(const std::optional<QString>&)> deliver) {
        runOnMain(nullptr, [self, deliver] {
            if (!self) {
                deliver(std::nullopt);
                return;
            }
            // The source is looked up again at each refresh, so one set after the stream began is
            // used as well.
            const std::shared_ptr<TranscriptionService> newer = self->newerKeySource();
            (newer ? newer.get() : self.data())
                ->fetchDeepgramKey(nullptr, [deliver](Result<QString, BackendError> fresh) {
                    // The client learns only that there is no fresh key; the reason for the
                    // failure is not passed on.
                    deliver(fresh ? std::optional<QString>(fresh.value()) : std::nullopt);
                });
        });
    });

    QMutexLocker lock(&m_streamMutex);
    // Another thread may have stopped or restarted the stream since the first check. Returning
    // here lets go of the new client and handler before they are stored or connected.
    if (generation != m_generation) {
        qCInfo(lcTranscriptionService) << "The stream ended while its client was made; it is not connected";
        return;
    }
    // Stored before connect, because handleConnected does nothing unless the client is in place.
    m_deepgramDirectClient = client;
    m_deepgramDelegateHandler = handler;
    // Under the lock, so a stop that follows is queued on the client after this connect.
    client->connect(callbacks.sessionId);
}

void TranscriptionService::handleConnected(quint64 generation)
{
    std::shared_ptr<DeepgramDirectClient> client;
    {
        QMutexLocker lock(&m_streamMutex);
        // Only the first connection of the current stream gets past this. On a reconnect the
        // initializing flag is already clear, and there is no queue to flush.
        if (generation != m_generation || !m_deepgramDirectClient || !m_deepgramIsInitializing)
            return;
        // One flag takes over from the other within the same lock. sendAudio queues while either
        // is set, so no chunk can pass the waiting ones in between.
        m_deepgramIsInitializing = false;
        m_flushingPendingAudio = true;
        // This copy keeps the client alive while the queue is flushed without the lock, even if
        // the stream is stopped meanwhile.
        client = m_deepgramDirectClient;
    }
    flushPendingAudio(generation, client);
}

void TranscriptionService::handleConnectionFailure(quint64 generation, const BackendError& error)
{
    // Audio waits for the first connection attempt only: when that fails, the waiting chunks fail with
    // its error and later ones go to the client, which refuses them until it has reconnected.
    QList<PendingAudio> failed;
    {
        QMutexLocker lock(&m_streamMutex);
        // A failure after the first attempt has been settled leaves the queue alone. In either
        // case the client stays in place; only the waiting is over.
        if (generation != m_generation || !m_deepgramIsInitializing)
            return;
        m_deepgramIsInitializing = false;
        failed = std::exchange(m_deepgramPendingAudioQueue, {});
    }
    failPendingAudio(failed, error);
}

void TranscriptionService::flushPendingAudio(quint64 generation, const std::shared_ptr<DeepgramDirectClient>& client)
{
    // One chunk at a time, outside the lock: a completion that runs at once may send the next chunk,
    // which then queues behind the ones still waiting instead of overtaking them.
    for (;;) {
        PendingAudio next;
        {
            QMutexLocker lock(&m_streamMutex);
            // Whoever raised the generation has taken the rest of the queue and reset the flushing
            // flag, which may by now belong to a newer stream, so neither is touched here.
            if (generation != m_generation)
                return;
            // The test and the clearing share one lock. A chunk sent at that moment is either
            // queued in time to be sent by this loop, or sees the flag cleared and goes straight
            // to the client. With A and B waiting and A's completion sending C, the order stays A,
            // B, C.
            if (m_deepgramPendingAudioQueue.isEmpty()) {
                m_flushingPendingAudio = false;
                return;
            }
            next = m_deepgramPendingAudioQueue.takeFirst();
        }
        client->sendAudio(next.audio, std::move(next.completion));
    }
}

void TranscriptionService::sendAudio(const QByteArray& audio, SendCompletion completion)
{
    std::shared_ptr<DeepgramDirectClient> client;
    {
        QMutexLocker lock(&m_streamMutex);
        if (m_deepgramIsInitializing || m_flushingPendingAudio) {
            // The completion waits with its chunk and runs when the chunk is sent, or when the
            // stream fails or ends first.
            m_deepgramPendingAudioQueue.append({ audio, std::move(completion) });
            return;
        }
        // Copied under the lock and used outside it, so a stop on another thread cannot take the
        // client away during the send.
        client = m_deepgramDirectClient;
    }
    if (client) {
        client->sendAudio(audio, std::move(completion));
        return;
    }
    qCWarning(lcTranscriptionService) << "Audio chunk of" << audio.size() << "bytes sent while no stream is running";
    // Runs inside the caller's own call, so the caller must be ready for its completion before
    // sendAudio returns.
    if (completion)
        completion(notInitializedError());
}

// Also useful with no client in place: it raises the generation, so a key still on its way is not
// used.
void TranscriptionService::stopDirectDeepgramStreaming()
{
    qCInfo(lcTranscriptionService) << "Direct streaming stopped";
    QList<PendingAudio> dropped;
    {
        QMutexLocker lock(&m_streamMutex);
        dropped = endStreamLocked();
    }
    failPendingAudio(dropped, notInitializedError());
}

// The caller must hold m_streamMutex. The waiting chunks are handed back and not failed here, so
// that their completions can run after the caller has released the lock. onFinished is used only
// if there is a client to retire and is otherwise dropped, which is why finishStreaming checks for
// one first.
QList<TranscriptionService::PendingAudio> TranscriptionService::endStreamLocked(
    std::function<void(bool lastResults)> onFinished)
{
    // From here on, key answers and connection reports that carry the old number no longer match
    // and leave the stream's fields alone.
    ++m_generation;
    if (m_deepgramDirectClient)
        retire(std::move(m_deepgramDirectClient), std::move(m_deepgramDelegateHandler), std::move(onFinished));
    m_deepgramDirectClient.reset();
    m_deepgramDelegateHandler.reset();
    m_deepgramIsInitializing = false;
    m_flushingPendingAudio = false;
    return std::exchange(m_deepgramPendingAudioQueue, {});
}

void TranscriptionService::failPendingAudio(const QList<PendingAudio>& pending, const BackendError& error)
{
    // The chunks have already left the queue, so no other path completes them again. A chunk sent
    // without a completion is skipped.
    for (const PendingAudio& chunk : pending) {
        if (chunk.completion)
            chunk.completion(error);
    }
}

void TranscriptionService::retire(std::shared_ptr<DeepgramDirectClient> client,
    std::shared_ptr<DeepgramDelegateHandler> handler, std::function<void(bool lastResults)> onFinished)
{
    // The service answers a request to finish with the results of the audio it still holds; the client
    // and the handler that passes them on must live until then.
    DeepgramDirectClient* raw = client.get();
    auto kept
        = std::make_shared<std::pair<std::shared_ptr<DeepgramDirectClient>, std::shared_ptr<DeepgramDelegateHandler>>>(
            std::move(client), std::move(handler));
    // The connection on the client holds kept, and kept holds the client, so the client keeps
    // itself alive until it reports finished. The two resets break that ring. The handler is let
    // go first, then the client.
    QObject::connect(
        raw, &DeepgramDirectClient::finished, raw,
        [kept, onFinished, raw] {
            // Read while the client is still held, before the reset below gives up this reference.
            const bool lastResults = raw->finishedWithLastResults();
            kept->second.reset();
            kept->first.reset();
            if (onFinished)
                onFinished(lastResults);
        },
        Qt::SingleShotConnection);
    // Comes after the connection to finished is made, so a client that finishes inside this call
    // is still heard.
    raw->disconnect();
}

BackendError TranscriptionService::notInitializedError()
{
    return serviceError(kStreamingNotInitializedCode, QStringLiteral("Deepgram direct streaming not initialized"));
}

// Held weakly: key requests go to the source while it exists and fall back to this service once it
// is gone. A stream that already has its key is affected only at its next refresh.
void TranscriptionService::setKeySource(std::weak_ptr<TranscriptionService> source)
{
    QMutexLocker lock(&m_streamMutex);
    m_keySource = std::move(source);
}

std::shared_ptr<TranscriptionService> TranscriptionService::newerKeySource() const
{
    QMutexLocker lock(&m_streamMutex);
    // Null when no source was set or it has been destroyed; the callers then use their own
    // service. The returned pointer keeps the source alive while it is in use.
    return m_keySource.lock();
}

// A snapshot, like the two getters below: another thread may change the value as soon as the lock
// is released.
bool TranscriptionService::deepgramIsInitializing() const
{
    QMutexLocker lock(&m_streamMutex);
    return m_deepgramIsInitializing;
}

// A chunk that the flush has taken out to send is no longer counted.
int TranscriptionService::deepgramPendingAudioCount() const
{
    QMutexLocker lock(&m_streamMutex);
    return int(m_deepgramPendingAudioQueue.size());
}

// True from the moment handleKey stores the client, before it has connected, and false while the
// key is still being fetched.
bool TranscriptionService::hasDeepgramDirectClient() const
{
    QMutexLocker lock(&m_streamMutex);
    return m_deepgramDirectClient != nullptr;
}

} // namespace pendra
