#pragma once

#include "backend/BackendError.h"
#include "transcription/WebSocketClient.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace pendra {

class TranscriptionManager;

enum class TranscriptionState { disconnected, connecting, connected, starting, transcribing, stopping, stopped };

// The text logs show for a state.
QString displayText(TranscriptionState state);

// The manager's own failures, as errors of domain "TranscriptionError".
class TranscriptionError {
public:
    enum class Code { serverError = 1, notConnected, maxReconnectionAttemptsReached, invalidToken };

    static inline const QString kDomain = QStringLiteral("TranscriptionError");

    static BackendError serverError(const QString& text);
    static BackendError make(Code code);
};

// Receives what a transcription conversation produces, on the manager's thread.
class TranscriptionManagerDelegate {
public:
    virtual ~TranscriptionManagerDelegate() = default;
    virtual void transcriptionManagerDidUpdateTranscript(
        TranscriptionManager& manager, const QString& text, bool isFinal)
        = 0;
    virtual void transcriptionManagerDidChangeState(TranscriptionManager& manager, TranscriptionState state) = 0;
    virtual void transcriptionManagerDidFail(TranscriptionManager& manager, const BackendError& error) = 0;
};

// Runs one transcription conversation over the backend's socket: a state machine, the final transcript
// so far, and reconnection with exponential back-off after a loss it did not ask for (never after a
// policy-violation close, 1008). Lives on the thread that made it, with its socket client.
class TranscriptionManager : public QObject, private WebSocketClientDelegate {
    Q_OBJECT
public:
    static constexpr int kDefaultMaxReconnectionAttempts = 5;
    static constexpr int kPolicyViolationCloseCode = 1008;

    // The reconnection waits and the socket's pings run on clock, which must outlive the manager.
    TranscriptionManager(
        QString socketURL, QString jwtToken, Clock& clock = Clock::system(), QObject* parent = nullptr);
    // Disconnects, as disconnect() does.
    ~TranscriptionManager() override;

    // Held weakly: a delegate that is gone hears nothing.
    void setDelegate(const std::weak_ptr<TranscriptionManagerDelegate>& delegate) { m_delegate = delegate; }

    // From disconnected only.
    void connect();
    // From starting or transcribing only: asks the backend to stop.
    void stopTranscription();
    // Ends everything; no reconnection follows.
    void disconnect();

    TranscriptionState state() const { return m_state; }
    std::optional<QString> sessionId() const { return m_sessionId; }
    QString currentTranscript() const { return m_currentTranscript; }
    QString fullTranscript() const { return m_fullTranscript; }
    int reconnectionAttempts() const { return m_reconnectionAttempts; }

    void setMaxReconnectionAttempts(int attempts) { m_maxReconnectionAttempts = attempts; }
    // The wait before reconnection attempt n (counted from 0): 2^n seconds.
    static std::chrono::milliseconds reconnectionDelay(int attempt);
    // Test seam.
    WebSocketClient& webSocketClient() { return *m_webSocketClient; }

private:
    void setState(TranscriptionState state);
    void stopReconnection();
    void scheduleReconnection();
    template <typename Fn> void notifyDelegate(Fn&& fn);

    void webSocketDidConnect() override;
    void webSocketDidStartTranscription(const QString& sessionId) override;
    void webSocketDidReceiveTranscript(const StreamingTranscriptionResponse& response) override;
    void webSocketDidStopTranscription() override;
    void webSocketDidReceiveUtteranceEnd() override;
    void webSocketDidReceiveSpeechStarted() override;
    void webSocketDidReceiveError(const QString& message) override;
    void webSocketDidDisconnect(const std::optional<BackendError>& error) override;

    std::weak_ptr<TranscriptionManagerDelegate> m_delegate;
    WebSocketClient* m_webSocketClient;
    // The client holds its delegate weakly; this anchor is what it locks, and it goes with the manager.
    std::shared_ptr<WebSocketClientDelegate> m_clientDelegateAnchor;
    std::optional<QString> m_sessionId;
    TranscriptionState m_state = TranscriptionState::disconnected;
    QString m_currentTranscript;
    QString m_fullTranscript;
    Clock& m_clock;
    ScheduledCall m_reconnection;
    int m_reconnectionAttempts = 0;
    int m_maxReconnectionAttempts = kDefaultMaxReconnectionAttempts;
};

} // namespace pendra
