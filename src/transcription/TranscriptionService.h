#pragma once

#include "backend/APIModels.h"
#include "backend/AuthenticatedService.h"
#include "platform/RequestHandle.h"
#include "backend/BackendError.h"
#include "transcription/DeepgramDelegateHandler.h"
#include "transcription/DeepgramDirectClient.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pendra {

// The backend client of live transcription: opens and ends the backend's transcription session of a
// recording, fetches the short-lived key of the live service, lists the summary templates, and is the
// bridge through which a recording streams its audio to the live service.
//
// The four backend calls follow the backend convention: call them on the main thread; each completes
// once, on the main thread, while its context lives (a failure found before sending completes from the
// event loop, never inside the call). Errors are LLMTranscriberError::unauthorized (after a 401, which
// also queues onAuthenticationFailure), transport and JSON errors unchanged, or errors of domain
// "TranscriptionService" with a code of this client or the HTTP status.
//
// Streaming: startStreaming fetches a key, makes the live client and connects it; sendAudio and
// stopStreaming may be called from any thread. The caller's closures run on the main thread, where the
// live client lives. Audio sent before the connection is ready waits in order and is sent when it is;
// its completion reports the real outcome. stopStreaming lets the live service deliver its last
// results (through the same closures) before the connection goes; finishStreaming also says when it
// has (or when the live client gave up waiting). Audio that waited for a stream that is replaced, or
// whose key could not be had, fails with the live client's "not connected" error: nothing was sent,
// and the caller may send it again on a new stream.
class TranscriptionService final : public AuthenticatedService {
    Q_OBJECT
public:
    static inline const QString kErrorDomain = QStringLiteral("TranscriptionService");
    static constexpr std::chrono::milliseconds kSessionTimeout { 30000 };
    static constexpr std::chrono::milliseconds kKeyTimeout { 15000 };
    static constexpr std::chrono::milliseconds kTemplatesTimeout { 15000 };
    static constexpr int kStreamingNotInitializedCode = 141;

    using SessionStartCompletion = std::function<void(Result<QString, BackendError> sessionId)>;
    using SessionEndCompletion = std::function<void(std::optional<BackendError> error)>;
    using KeyCompletion = std::function<void(Result<QString, BackendError> key)>;
    using TemplatesCompletion = std::function<void(Result<QList<Template>, BackendError> templates)>;
    using SendCompletion = DeepgramDirectClient::SendCompletion;
    using TranscriptHandler = DeepgramDelegateHandler::TranscriptHandler;
    using ErrorHandler = DeepgramDelegateHandler::ErrorHandler;

    // Throws BackendException(LLMTranscriberError::emptyAccessToken) for a blank token; the token is
    // kept and sent exactly as given.
    // clock: the live clients' timers; it must outlive the service.
    TranscriptionService(QNetworkAccessManager* session, QString accessToken, Clock& clock = Clock::system());
    // Ends a stream still running, as stopStreaming does.
    ~TranscriptionService() override;

    // POST /api/transcription/start; completes with the new session's identifier.
    RequestHandle startTranscriptionSession(QObject* context, SessionStartCompletion completion);
    // POST /api/transcription/end with the status and, when given, the transcript and the duration in
    // whole seconds. One attempt; completes with no error on success.
    RequestHandle endTranscriptionSession(const QString& sessionId, const QString& status,
        const std::optional<QString>& transcriptionText, std::optional<qint64> durationSeconds, QObject* context,
        SessionEndCompletion completion);
    // GET /api/deepgram/authenticate; completes with the key. Nothing of this exchange is logged.
    RequestHandle fetchDeepgramKey(QObject* context, KeyCompletion completion);
    // GET /api/templates; completes with the templates in the order of the reply. Nothing is cached.
    RequestHandle fetchTemplates(QObject* context, TemplatesCompletion completion);

    // What the recorder calls. Starting replaces a stream still running (which is ended first).
    void startStreaming(const QString& sessionId, const QString& language, TranscriptHandler onTranscriptReceived,
        std::function<void()> onConnected, ErrorHandler onError, std::function<void()> onUtteranceEnd = {},
        std::function<void()> onSpeechStarted = {});
    void stopStreaming();
    // Stops streaming as stopStreaming does, then calls onFinished on the main thread (while context
    // lives) once the live service has sent its last results and closed, or the live client's time to
    // wait for them has run out (lastResults false); at once (from the event loop) when no stream is connected.
    void finishStreaming(QObject* context, std::function<void(bool lastResults)> onFinished);

    // Returns at once; the outcome arrives through the closures. A failed key fetch reaches onError with
    // the fetch's error; a failure of the connection reaches it through the live client.
    void startDirectDeepgramStreaming(const QString& sessionId, const QString& language,
        TranscriptHandler onTranscriptReceived, std::function<void()> onConnected, ErrorHandler onError,
        std::function<void()> onUtteranceEnd = {}, std::function<void()> onSpeechStarted = {});
    // One chunk of 16 kHz 16-bit mono PCM. While the stream is getting ready the chunk waits (in order)
    // and its completion runs when it has really been sent, or with the error that ended the wait; once
    // ready it goes straight to the live client. Outside a stream it fails with code 141. The completion
    // runs exactly once, possibly before sendAudio returns.
    void sendAudio(const QByteArray& audio, SendCompletion completion = {});
    // Synchronous: when it returns no stream is held and waiting audio has failed with code 141. The
    // live client is asked to finish and is kept until it has delivered its last results.
    void stopDirectDeepgramStreaming();
    // The service made for the signed-in session's newer access token, held weakly: a stream that
    // reconnects asks it for the fresh key, since the token this service holds runs out while a long
    // recording goes on. Without one (or once it is gone) the service asks with its own token.
    void setKeySource(std::weak_ptr<TranscriptionService> source);

    // The bridge's state, for diagnostics and tests.
    bool deepgramIsInitializing() const;
    int deepgramPendingAudioCount() const;
    bool hasDeepgramDirectClient() const;

private:
    struct PendingAudio {
        QByteArray audio;
        SendCompletion completion;
    };
    struct StreamCallbacks {
        QString sessionId;
        QString language;
        TranscriptHandler onTranscriptReceived;
        std::function<void()> onConnected;
        ErrorHandler onError;
        std::function<void()> onUtteranceEnd;
        std::function<void()> onSpeechStarted;
    };

    void handleKey(quint64 generation, const StreamCallbacks& callbacks, const Result<QString, BackendError>& key);
    void handleConnected(quint64 generation);
    void handleConnectionFailure(quint64 generation, const BackendError& error);
    // Sends the waiting audio to the client in order, including what arrives while it does so.
    void flushPendingAudio(quint64 generation, const std::shared_ptr<DeepgramDirectClient>& client);
    // Ends the current stream under the lock and returns the audio that was waiting for it.
    QList<PendingAudio> endStreamLocked(std::function<void(bool lastResults)> onFinished = {});
    static void failPendingAudio(const QList<PendingAudio>& pending, const BackendError& error);
    // Asks the client to finish and keeps it and its handler alive until it has; onFinished then.
    static void retire(std::shared_ptr<DeepgramDirectClient> client, std::shared_ptr<DeepgramDelegateHandler> handler,
        std::function<void(bool lastResults)> onFinished = {});
    static BackendError notInitializedError();
    std::shared_ptr<TranscriptionService> newerKeySource() const;

    // The stream's state, guarded by m_streamMutex; every path that touches it takes the lock, and none
    // calls out (client, closures, completions) while holding it, except the client's connect and
    // disconnect, which only queue work on the client's thread and keep their order that way.
    Clock& m_clock;
    mutable QMutex m_streamMutex;
    quint64 m_generation = 0; // one per start or stop; late answers of an earlier start are dropped
    std::shared_ptr<DeepgramDirectClient> m_deepgramDirectClient;
    std::shared_ptr<DeepgramDelegateHandler> m_deepgramDelegateHandler;
    QList<PendingAudio> m_deepgramPendingAudioQueue;
    bool m_deepgramIsInitializing = false;
    bool m_flushingPendingAudio = false;
    std::weak_ptr<TranscriptionService> m_keySource;
};

} // namespace pendra
