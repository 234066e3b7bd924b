#pragma once

#include "backend/APIModels.h"
#include "platform/Clock.h"
#include "backend/BackendError.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QJsonObject;
class QWebSocket;

namespace pendra {

// Receives what the live connection reports, on the client's thread.
class DeepgramDirectClientDelegate {
public:
    virtual ~DeepgramDirectClientDelegate() = default;
    virtual void didConnect() = 0;
    // Also a final result with an empty transcript: none of the words shown live for it were kept.
    virtual void didReceiveTranscript(const StreamingTranscriptionResponse& response) = 0;
    virtual void didFailWithError(const BackendError& error) = 0;
    virtual void didFailWithMessage(const QString& message) = 0;
    virtual void didReceiveSpeechStarted() { }
    virtual void didReceiveUtteranceEnd() { }
};

// The one WebSocket connection of a recording to the live transcription service: sends each audio
// chunk as one binary message, keeps the stream alive while no audio flows, reads the service's
// messages and reports connection events, errors and results to its delegate.
//
// The client lives on the thread that made it; its socket, timers and delegate calls stay there.
// connect, sendAudio and disconnect may be called from any thread: they are carried out on the
// client's thread in the order they were called.
//
// An unexpected loss of the connection is reported to the delegate and then repaired: the client
// reconnects (asking the key refresher, when one is set, for a fresh key) and shifts the times of later
// results so that they continue the times of the audio already sent. It tries kFastReconnectAttempts
// times with growing delays, then every kSlowReconnectDelay until disconnect(): a recording outlives an
// outage of the service. The tries count until a connection has carried a result or stayed up for
// kStableConnection, so a service that accepts and at once closes is not hammered.
//
// disconnect() asks the service to finish the stream and keeps the connection until the service has
// sent its last results and closed (or sent its closing metadata), has been silent for kFinishTimeout
// (it is pinged meanwhile), or kFinishLimit has passed; finished() is emitted then. An owner that wants the end of a
// recording transcribed keeps the client and its delegate until then.
//
// Its timers (handshake, keep-alive, reconnect, finish) run on the clock it is given.
class DeepgramDirectClient : public QObject {
    Q_OBJECT
public:
    using SendCompletion = std::function<void(const std::optional<BackendError>& error)>;
    // Hands a fresh key, or none when none could be had, to the callback exactly once, from any thread.
    using KeyRefresher = std::function<void(std::function<void(const std::optional<QString>& key)>)>;

    static constexpr const char* kErrorDomain = "DeepgramDirectClient";
    static constexpr int kNotConnectedCode = 1001;
    static constexpr int kUnusableKeyCode = 1002;
    static constexpr const char* kInvalidUrlMessage = "Invalid Deepgram URL";

    static constexpr int kFastReconnectAttempts = 5;
    static constexpr std::chrono::milliseconds kFirstReconnectDelay { 1000 };
    static constexpr std::chrono::milliseconds kSlowReconnectDelay { 30000 };
    static constexpr std::chrono::milliseconds kStableConnection { 10000 };
    // A service that takes the connection but does not answer the opening handshake is given up on
    // (and tried again like a lost connection) after this long.
    static constexpr std::chrono::milliseconds kHandshakeTimeout { 10000 };

    // The delay before reconnect attempt n (1, 2, 4, 8, 16 s, then every 30 s).
    static std::chrono::milliseconds reconnectDelay(int attempt);
    static BackendError notConnectedError();

    DeepgramDirectClient(
        const QString& apiKey, const QString& language, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~DeepgramDirectClient() override;

    // Held weakly: a delegate that is gone hears nothing.
    void setDelegate(const std::weak_ptr<DeepgramDirectClientDelegate>& delegate);
    void setKeyRefresher(KeyRefresher refresher);

    // Opens the connection for a backend transcription session; the outcome reaches the delegate.
    void connect(const QString& sessionId);
    // One chunk of 16 kHz 16-bit little-endian mono PCM as one binary message. Fails with
    // kNotConnectedCode unless the connection is ready. An empty chunk is not sent (the service reads
    // an empty message as the end of the stream) and completes at once.
    void sendAudio(const QByteArray& audio, SendCompletion completion = {});
    // Ends the connection after the service's last results; see the class comment.
    void disconnect();

    bool isConnected() const { return m_isConnected.load(); }
    // After finished(): false when the client stopped waiting for the service's last results, or the connection
    // that carried the last audio was lost before they came.
    bool finishedWithLastResults() const { return m_finishedWithLastResults; }
    QString language() const { return m_language; }
    // The query items of the listen URL, in order.
    QList<QPair<QString, QString>> listenQuery() const;

    // Reconnect attempts since the connection last proved itself.
    int reconnectAttempts() const { return m_reconnectAttempts; }

signals:
    // The connection has ended after disconnect() (or was never open).
    void finished();

private:
    enum class State { Idle, Opening, Ready, Reconnecting, Finishing, Ended };

    void connectOnThread(const QString& sessionId);
    void openSocket();
    void sendOnThread(const QByteArray& audio, const SendCompletion& completion);
    void beginFinish();
    void checkFinish();
    void markHeard();
    void endConnection();
    void onOpened();
    void onClosed(QWebSocket* socket);
    void onTextMessage(const QString& text);
    void handleResult(const QJsonObject& message);
    void markReady();
    void stopTimers();
    void scheduleReconnect();
    void reconnectNow();
    void sendKeepAlive();
    void discardSocket();
    void handshakeTimedOut(QWebSocket* socket);
    void logChunkDiagnostics(const QByteArray& audio) const;

    // Calls fn with the delegate when there is one; false when the client was destroyed meanwhile.
    template <typename Fn> bool notifyDelegate(Fn&& fn);

    const QString m_apiKey;
    const QString m_language;
    std::atomic<bool> m_isConnected { false };
    std::atomic<bool> m_finishRequested { false };

    // Touched on the client's thread only.
    State m_state = State::Idle;
    bool m_finishedWithLastResults = true;
    std::optional<QString> m_sessionId;
    QString m_currentKey;
    QWebSocket* m_webSocket = nullptr;
    std::optional<BackendError> m_socketError;
    Clock& m_clock;
    ScheduledCall m_keepAlive;
    ScheduledCall m_finishCall;
    // While finishing: when the finish began and when the service was last heard from, on m_clock.
    double m_finishStartedAt = 0;
    double m_lastHeardAt = 0;
    ScheduledCall m_reconnectCall;
    ScheduledCall m_stableCall;
    ScheduledCall m_handshakeCall;
    int m_reconnectAttempts = 0;
    qint64 m_bytesSentThisConnection = 0;
    qint64 m_bytesSentBefore = 0;
    // A connection that carried audio was lost, and none has been ready since.
    bool m_lostUnansweredAudio = false;

    mutable QMutex m_delegateMutex;
    std::weak_ptr<DeepgramDirectClientDelegate> m_delegate;
    KeyRefresher m_keyRefresher;
};

} // namespace pendra
