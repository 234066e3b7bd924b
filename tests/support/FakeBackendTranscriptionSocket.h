#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QWebSocket;
class QWebSocketServer;

namespace pendra::test {

// A stand-in for the backend's transcription socket, on 127.0.0.1 with a free port.
//
//   FakeBackendTranscriptionSocket socket;             // listens at once
//   TranscriptionManager manager(socket.url().toString(), "token");
//   manager.connect();
//   QTRY_COMPARE(socket.connectionCount(), 1);
//   socket.sendTranscriptionStarted("backend-session-1");
//   socket.sendTranscript("hello there", /*isFinal*/ true, 0.5, 1.0);
//   socket.closeConnection(1008, "policy");            // or dropConnection(), without a close frame
//
// Handshake: any path is accepted; the "Authorization" header of each accepted handshake is recorded.
// setRejectsConnections(true) refuses handshakes (HTTP 403) and counts them; rejectNextConnections(n)
// refuses only the next n.
//
// Once open it answers like the backend:
//   - {"type":"connection_established"} right after the connection opens (setSendsConnectionEstablished);
//   - {"type":"ping"} is answered with {"type":"pong"};
//   - {"type":"stop_transcription"} is answered with {"type":"transcription_stopped","duration_seconds":N}
//     (setStopDurationSeconds).
// Every text message received is recorded across connections. One client at a time: a new connection
// replaces the current one.
class FakeBackendTranscriptionSocket : public QObject {
    Q_OBJECT
public:
    explicit FakeBackendTranscriptionSocket(QObject* parent = nullptr);
    ~FakeBackendTranscriptionSocket() override;

    bool isListening() const;
    // "ws://127.0.0.1:<port>/ws/transcription"
    QUrl url() const;
    // Stops listening: later connections are refused by the system.
    void close();

    void setRejectsConnections(bool reject) { m_connectionsToReject = reject ? -1 : 0; }
    void rejectNextConnections(int count) { m_connectionsToReject = count; }
    void setSendsConnectionEstablished(bool send) { m_sendsConnectionEstablished = send; }
    void setStopDurationSeconds(int seconds) { m_stopDurationSeconds = seconds; }

    bool sendText(const QString& text);
    bool sendJson(const QJsonObject& message);
    bool sendTranscriptionStarted(const QString& sessionId);
    // A "transcript" message whose "data" nests a live result; no duration when it is absent.
    bool sendTranscript(const QString& transcript, bool isFinal, double start, std::optional<double> duration);
    void closeConnection(int closeCode, const QString& reason = {});
    void dropConnection();

    bool isClientConnected() const;
    int connectionCount() const { return m_connectionCount; }
    int rejectedCount() const { return m_rejectedCount; }
    QList<QByteArray> authorizationHeaders() const { return m_authorizationHeaders; }
    QStringList textMessages() const { return m_textMessages; }
    int messageCount(const QString& type) const;

signals:
    void clientConnected();
    void clientDisconnected();

private:
    void onNewConnection();
    void onText(const QString& text);

    QWebSocketServer* m_server;
    QPointer<QWebSocket> m_client;
    int m_connectionsToReject = 0; // -1: all
    bool m_sendsConnectionEstablished = true;
    int m_stopDurationSeconds = 0;
    int m_connectionCount = 0;
    int m_rejectedCount = 0;
    QList<QByteArray> m_authorizationHeaders;
    QStringList m_textMessages;
};

} // namespace pendra::test
