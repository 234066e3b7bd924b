#pragma once

#include "backend/APIModels.h"
#include "backend/BackendError.h"

#include "platform/Clock.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWebSocket;

namespace pendra {

struct DeepgramResponse;

// A connection to the live transcription service that repairs itself: after a failure or an
// unexpected close it reconnects with exponential back-off until maxReconnectAttempts attempts in a
// row have failed. Messages are read as typed records; each result is handed to onTranscriptReceived.
//
// Lives on one thread: create it, call it and let its callbacks run on the thread it belongs to.
// disconnect() ends it for good: the service is asked to finish the stream, its last results are
// still delivered, and no reconnect follows.
class DeepgramStreamingManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kErrorDomain = "DeepgramStreamingManager";
    static constexpr int kInvalidUrlCode = 400;

    // A keep-alive message while connected, so that the service does not close a silent stream.
    static constexpr std::chrono::milliseconds kKeepAliveInterval { 4000 };
    // The longest wait between reconnect attempts, in seconds.
    static constexpr double kMaxReconnectDelay = 30.0;
    // How long disconnect() waits for the service to finish the stream.
    static constexpr std::chrono::milliseconds kFinishTimeout { 5000 };

    // Every wait (keep-alive, reconnect, finish) runs on clock, which must outlive the manager.
    DeepgramStreamingManager(const QString& apiKey, const QString& sessionId, const QString& language,
        Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~DeepgramStreamingManager() override;

    std::function<void(const StreamingTranscriptionResponse&)> onTranscriptReceived;
    std::function<void(const BackendError&)> onError;
    std::function<void()> onConnected;
    // Once per loss of the connection, whatever the number of failures that report it.
    std::function<void()> onDisconnected;

    // Set before connecting.
    int maxReconnectAttempts = 5;

    void connect();
    // One chunk of 16-bit PCM as one binary message; false (nothing sent) unless connected. An empty
    // chunk is never sent: the service reads it as the end of the stream.
    bool sendAudio(const QByteArray& audio);
    void disconnect();

    bool isConnected() const { return m_isConnected; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    std::optional<QDateTime> connectionStartTime() const { return m_connectionStartTime; }
    QList<QPair<QString, QString>> listenQuery() const;

    // The wait before reconnect attempt n (1, 2, 4 … seconds, never more than maxDelay).
    static double reconnectDelay(int attempt, double maxDelay);

private:
    void openConnection(bool isReconnect);
    void onOpened();
    void onSocketClosed(QWebSocket* socket);
    void onTextMessage(const QString& text);
    void deliver(const DeepgramResponse& response);
    void handleWebSocketError(const BackendError& error);
    void markDisconnected();
    void scheduleReconnect(const BackendError& cause);
    void sendKeepAlive();
    void discardSocket();

    const QString m_apiKey;
    const QString m_sessionId;
    const QString m_language;

    QWebSocket* m_webSocketTask = nullptr;
    std::optional<BackendError> m_socketError;
    Clock& m_clock;
    ScheduledCall m_keepAlive;
    ScheduledCall m_reconnect;
    ScheduledCall m_finish;
    bool m_isConnected = false;
    int m_reconnectAttempts = 0;
    bool m_isDisconnectRequested = false;
    bool m_hasNotifiedDisconnect = false;
    std::optional<QDateTime> m_connectionStartTime;
};

} // namespace pendra
