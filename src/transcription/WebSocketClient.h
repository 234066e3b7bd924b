#pragma once

#include "backend/APIModels.h"
#include "backend/BackendError.h"
#include "platform/Clock.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

namespace pendra {

// Receives what the backend's transcription socket reports, on the client's thread.
class WebSocketClientDelegate {
public:
    virtual ~WebSocketClientDelegate() = default;
    virtual void webSocketDidConnect() = 0;
    virtual void webSocketDidStartTranscription(const QString& sessionId) = 0;
    virtual void webSocketDidReceiveTranscript(const StreamingTranscriptionResponse& response) = 0;
    virtual void webSocketDidStopTranscription() = 0;
    virtual void webSocketDidReceiveUtteranceEnd() = 0;
    virtual void webSocketDidReceiveSpeechStarted() = 0;
    virtual void webSocketDidReceiveError(const QString& message) = 0;
    virtual void webSocketDidDisconnect(const std::optional<BackendError>& error) = 0;
};

// A client of the backend's own transcription socket: connects with the access token as a bearer
// token, pings every 25 seconds, reads the backend's JSON messages and hands their content to its
// delegate. It lives on the thread that made it and is used only there.
//
// The address must be "wss://", or "ws://" to a loopback host: the token never travels in the clear.
// disconnect() ends the socket quietly: the delegate hears of losses it did not ask for, not of that.
// A server that takes the connection but does not answer the handshake within kHandshakeTimeout is a
// lost connection too.
class WebSocketClient : public QObject {
    Q_OBJECT
public:
    static inline const QString kErrorDomain = QStringLiteral("WebSocketClient");
    static constexpr std::chrono::milliseconds kPingInterval { 25000 };
    static constexpr std::chrono::milliseconds kHandshakeTimeout { 60000 };

    // clock: the clock of the handshake limit and the pings (it must outlive the client).
    WebSocketClient(QString baseURL, QString jwtToken, QObject* parent = nullptr, Clock& clock = Clock::system());
    ~WebSocketClient() override;

    // Held weakly: a delegate that is gone hears nothing.
    void setDelegate(const std::weak_ptr<WebSocketClientDelegate>& delegate) { m_delegate = delegate; }

    void connect();
    void disconnect();
    // One text frame; nothing is sent while no socket exists.
    void sendJSON(const QJsonObject& message);

    bool isConnected() const { return m_isConnected; }
    std::optional<QString> sessionId() const { return m_sessionId; }

private:
    void onOpened();
    void onClosed(QWebSocket* socket);
    void handleTextMessage(const QString& text);
    void readTranscriptMessage(const QJsonObject& message);
    void discardSocket();
    void handshakeTimedOut(QWebSocket* socket);
    template <typename Fn> void notifyDelegate(Fn&& fn);

    const QString m_baseURL;
    const QString m_jwtToken;
    std::weak_ptr<WebSocketClientDelegate> m_delegate;
    QWebSocket* m_webSocket = nullptr;
    std::optional<BackendError> m_socketError;
    std::optional<QString> m_sessionId;
    bool m_isConnected = false;
    Clock& m_clock;
    ScheduledCall m_handshakeCall;
    ScheduledCall m_ping;
};

} // namespace pendra
