#pragma once

#include "platform/Clock.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace pendra::test {

// A stand-in for the live transcription service's listen endpoint, on 127.0.0.1 with a free port.
//
// Handshake: the request must use the path "/v1/listen", carry "Authorization: Bearer <key>" or
// "Authorization: Token <key>" (the key set with setExpectedKey; any non-empty key when none is set)
// and every query item set with setRequiredQueryItems. A wrong path answers HTTP 404, a wrong key 401,
// a missing or different query item 400, as the real service does; the rejection is recorded.
//
// Once open it answers like the real service:
//   - a "Metadata" message right after the connection opens (setSendsMetadataOnOpen);
//   - binary messages are audio: their bytes are counted, and every bytesPerResult bytes release the
//     next scripted result (enqueueResult) as a "Results" message; releaseNextResult sends one at once;
//   - text {"type":"KeepAlive"} is counted and answered with nothing;
//   - text {"type":"Finalize"} sends every scripted result still held (marked "from_finalize");
//   - text {"type":"CloseStream"}, or an empty binary message (the service's older way of saying the
//     same), sends every held result (also those enqueued with enqueueResultAtFinalize), then a
//     "Metadata" message, then closes with code 1000. Like the real service it takes its time: the
//     finalise delay (setFinalizeDelay, on the server's clock; none by default). With no delay at all
//     (setFinalizeDelay(std::nullopt), or setIgnoresCloseStream(true)) it never answers, leaving the
//     client to give up waiting.
// setRefusesConnections(true) stands for an outage: handshakes are answered with HTTP 503.
// stopResponding() stands for a network that has gone quiet: from then on what the client sends on the current
// connection is neither read nor answered, not even its pings (which the service otherwise answers, also
// while it finishes a stream).
// A test can also send raw text (sendText), close with a code and reason (closeConnection) or drop the
// TCP connection without a close frame (dropConnection).
//
// Everything received is recorded across connections: the handshakes (path, query, headers), text
// messages, audio bytes and messages. One client at a time: a new connection replaces the current one.
class FakeLiveTranscriptionServer : public QObject {
    Q_OBJECT
public:
    struct Word {
        QString word;
        double start = 0;
        double end = 0;
        double confidence = 0.9;
        std::optional<int> speaker;
    };

    struct Result {
        QString transcript;
        bool isFinal = true;
        double start = 0;
        double duration = 1;
        double confidence = 0.9;
        QList<Word> words;
    };

    struct Handshake {
        QString path;
        QUrlQuery query;
        QMap<QByteArray, QByteArray> headers; // lower-cased names
        int rejectedWithStatus = 0; // 0 when accepted
    };

    explicit FakeLiveTranscriptionServer(QObject* parent = nullptr);
    ~FakeLiveTranscriptionServer() override;

    // Starts listening on 127.0.0.1; false when no port could be had.
    bool listen();
    // "ws://127.0.0.1:<port>", without a path.
    QUrl url() const;

    void setExpectedKey(const QString& key) { m_expectedKey = key; }
    void setRequiredQueryItems(const QList<QPair<QString, QString>>& items) { m_requiredQuery = items; }
    void setSendsMetadataOnOpen(bool on) { m_sendsMetadataOnOpen = on; }
    void setIgnoresCloseStream(bool ignore)
    {
        m_finalizeDelay = ignore ? std::nullopt : std::optional(std::chrono::milliseconds(0));
    }
    void setFinalizeDelay(std::optional<std::chrono::milliseconds> delay) { m_finalizeDelay = delay; }
    // The clock of the finalise delay; it must outlive the server.
    void setClock(Clock& clock) { m_clock = &clock; }
    void setRefusesConnections(bool refuse) { m_refusesConnections = refuse; }
    void stopResponding();
    // 0 (the default) releases results only on request, Finalize or CloseStream.
    void setBytesPerResult(qint64 bytes) { m_bytesPerResult = bytes; }

    void enqueueResult(const Result& result) { m_pendingResults.append(result); }
    // A result the service holds until it is asked to finalise (the end of the last sentence).
    void enqueueResultAtFinalize(const Result& result) { m_finalizeResults.append(result); }
    // A "Results" message of one scripted result with words "w0".."wn" all by the given speaker.
    static Result makeResult(const QString& transcript, bool isFinal, double start, double duration,
        std::optional<int> speaker = std::nullopt);
    static QByteArray resultJson(const Result& result, bool fromFinalize = false);

    // Sends the next held result now; false when none is held or no client is connected.
    bool releaseNextResult();
    bool sendText(const QString& text);
    void closeConnection(int closeCode, const QString& reason);
    void dropConnection();

    bool isClientConnected() const;
    int connectionCount() const { return m_connectionCount; }
    QList<Handshake> handshakes() const { return m_handshakes; }
    Handshake lastHandshake() const { return m_handshakes.isEmpty() ? Handshake {} : m_handshakes.last(); }
    QStringList textMessages() const { return m_textMessages; }
    int textMessageCount(const QString& type) const;
    qint64 totalAudioBytes() const { return m_totalAudioBytes; }
    int audioMessageCount() const { return m_audioMessageCount; }
    int emptyBinaryMessageCount() const { return m_emptyBinaryMessageCount; }
    QList<QByteArray> audioMessages() const { return m_audioMessages; }
    int heldResultCount() const { return int(m_pendingResults.size()); }

signals:
    void clientConnected();
    void clientDisconnected();
    void textMessageReceived(const QString& text);

private:
    void onPendingTcpConnection();
    void inspectHandshake(QTcpSocket* socket);
    void onWebSocketConnection();
    void onText(const QString& text);
    void onBinary(const QByteArray& bytes);
    void flushHeldResults(bool fromFinalize);
    void closeStream();
    void finishStream();
    void sendMetadata();

    QTcpServer* m_tcp = nullptr;
    QWebSocketServer* m_ws = nullptr;
    QPointer<QWebSocket> m_client;
    // The connection under m_client, and the one being handed to the WebSocket side.
    QPointer<QTcpSocket> m_clientTcp;
    QPointer<QTcpSocket> m_handedOverTcp;

    QString m_expectedKey;
    QList<QPair<QString, QString>> m_requiredQuery;
    bool m_sendsMetadataOnOpen = true;
    std::optional<std::chrono::milliseconds> m_finalizeDelay { std::chrono::milliseconds(0) };
    Clock* m_clock = &Clock::system();
    bool m_refusesConnections = false;
    bool m_finalizing = false;
    QList<Result> m_finalizeResults;
    qint64 m_bytesPerResult = 0;

    QList<Result> m_pendingResults;
    qint64 m_bytesSinceResult = 0;

    int m_connectionCount = 0;
    QList<Handshake> m_handshakes;
    QStringList m_textMessages;
    qint64 m_totalAudioBytes = 0;
    int m_audioMessageCount = 0;
    int m_emptyBinaryMessageCount = 0;
    QList<QByteArray> m_audioMessages;
};

} // namespace pendra::test
