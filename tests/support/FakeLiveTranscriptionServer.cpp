/*
 * Runs two servers in tandem: a plain TCP server accepts clients and judges each HTTP upgrade
 * request, and a WebSocket server that never listens itself receives the sockets that pass. The
 * request is peeked, not read, so the WebSocket side still finds it whole. After the upgrade,
 * incoming messages are recorded first and then drive scripted results out of two queues, one
 * paced by audio bytes and one held for finalising. Ending a stream goes through closeStream and
 * then finishStream, possibly later on the clock. Recordings and queues outlive a connection; the
 * pacing counter and the finalising flag start afresh with each one.
 */
#include "support/FakeLiveTranscriptionServer.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

#include <utility>

namespace pendra::test {

namespace {
    // A request that fills this many bytes without its closing blank line is aborted, so an
    // endless header cannot keep a socket waiting.
    constexpr qsizetype kMaxHandshakeBytes = 64 * 1024;

    QByteArray statusLine(int status)
    {
        switch (status) {
        case 400:
            return "400 Bad Request";
        case 401:
            return "401 Unauthorized";
        case 503:
            return "503 Service Unavailable";
        default:
            return "404 Not Found";
        }
    }
} // namespace

FakeLiveTranscriptionServer::FakeLiveTranscriptionServer(QObject* parent)
    : QObject(parent)
    , m_tcp(new QTcpServer(this))
    , m_ws(new QWebSocketServer(QStringLiteral("fake-live-transcription"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_tcp, &QTcpServer::newConnection, this, &FakeLiveTranscriptionServer::onPendingTcpConnection);
    connect(m_ws, &QWebSocketServer::newConnection, this, &FakeLiveTranscriptionServer::onWebSocketConnection);
}

FakeLiveTranscriptionServer::~FakeLiveTranscriptionServer()
{
    // Aborting here, while the members still exist, means a disconnected signal raised by it finds
    // m_client valid in its handler.
    if (m_client)
        m_client->abort();
}

bool FakeLiveTranscriptionServer::listen()
{
    return m_tcp->listen(QHostAddress::LocalHost, 0);
}

QUrl FakeLiveTranscriptionServer::url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_tcp->serverPort()));
}

void FakeLiveTranscriptionServer::onPendingTcpConnection()
{
    while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        // The handshake is only peeked at: the WebSocket server reads it again when the socket is handed on.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspectHandshake(socket); });
        // Until the hand-over nothing else frees a socket that is refused or goes away early.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that arrived before readyRead was connected might raise no further signal, so they
        // are inspected at once.
        if (socket->bytesAvailable() > 0)
            inspectHandshake(socket);
    }
}

void FakeLiveTranscriptionServer::inspectHandshake(QTcpSocket* socket)
{
    const QByteArray head = socket->peek(kMaxHandshakeBytes);
    const qsizetype end = head.indexOf("\r\n\r\n");
    // An incomplete header is left in the buffer; the next readyRead peeks again from the first
    // byte.
    if (end < 0) {
        if (head.size() >= kMaxHandshakeBytes)
            socket->abort();
        return;
    }
    // Without this, later WebSocket traffic would be parsed as another handshake and recorded
    // twice.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    const QList<QByteArray> lines = head.left(end).split('\n');
    Handshake handshake;
    // For "GET /v1/listen?model=a HTTP/1.1" value(1) is "/v1/listen?model=a". On a malformed line
    // value() yields an empty array, so the path is empty and the request ends as a 404.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QUrl target = QUrl::fromEncoded(requestLine.value(1));
    handshake.path = target.path();
    handshake.query = QUrlQuery(target);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            handshake.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }

    const QByteArray authorization = handshake.headers.value("authorization");
    QByteArray key;
    // The scheme is matched with exact case: "Token abc" gives "abc", while "token abc" leaves the
    // key empty and leads to 401.
    if (authorization.startsWith("Bearer ") || authorization.startsWith("Token "))
        key = authorization.mid(authorization.indexOf(' ') + 1);

    // The order decides which status wins: an outage hides everything else, and a request with
    // both a wrong path and a wrong key gets 404. The query is compared only once path and key
    // have passed.
    if (m_refusesConnections)
        handshake.rejectedWithStatus = 503;
    else if (handshake.path != QLatin1String("/v1/listen"))
        handshake.rejectedWithStatus = 404;
    else if (key.isEmpty() || (!m_expectedKey.isEmpty() && key != m_expectedKey.toUtf8()))
        handshake.rejectedWithStatus = 401;
    else {
        // Values are compared decoded, so "a%20b" in the request matches a required "a b".
        for (const auto& [name, value] : m_requiredQuery) {
            if (!handshake.query.hasQueryItem(name)
                || handshake.query.queryItemValue(name, QUrl::FullyDecoded) != value)
                handshake.rejectedWithStatus = 400;
        }
    }
    // Recorded before any reply is written, so a test that reacts to the answer already finds the
    // handshake, accepted or not.
    m_handshakes.append(handshake);

    if (handshake.rejectedWithStatus != 0) {
        const QByteArray body = R"({"err_code":"REJECTED","err_msg":"rejected by the fake service"})";
        socket->write("HTTP/1.1 " + statusLine(handshake.rejectedWithStatus) + "\r\nContent-Type: application/json\r\n"
            + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the pending reply has been written; abort() here could lose it. The
        // disconnected signal then frees the socket.
        socket->disconnectFromHost();
        return;
    }
    // The WebSocket side owns the socket from here on.
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Must be set before the hand-over, because onWebSocketConnection takes it as the TCP socket
    // under the new client.
    m_handedOverTcp = socket;
    m_ws->handleConnection(socket);
}

void FakeLiveTranscriptionServer::onWebSocketConnection()
{
    while (QWebSocket* socket = m_ws->nextPendingConnection()) {
        // The old socket is aborted while m_client still points at it, so a disconnected signal
        // from it passes the check below and clientDisconnected comes before the new
        // clientConnected.
        if (m_client) {
            m_client->abort();
            m_client->deleteLater();
        }
        m_client = socket;
        m_clientTcp = std::exchange(m_handedOverTcp, nullptr);
        socket->setParent(this);
        ++m_connectionCount;
        // Only the pacing restarts here. Queued results stay for the new client, and the audio
        // totals go on growing.
        m_bytesSinceResult = 0;
        m_finalizing = false;
        connect(socket, &QWebSocket::textMessageReceived, this, &FakeLiveTranscriptionServer::onText);
        connect(socket, &QWebSocket::binaryMessageReceived, this, &FakeLiveTranscriptionServer::onBinary);
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            // A socket that has already been replaced must not report the current client as gone.
            if (socket == m_client)
                emit clientDisconnected();
        });
        // Sent before clientConnected is emitted, so whatever a handler sends follows the
        // metadata.
        if (m_sendsMetadataOnOpen)
            sendMetadata();
        emit clientConnected();
    }
}

// Cuts the receiving direction only: sendText and an already scheduled finish can still write to
// the client.
void FakeLiveTranscriptionServer::stopResponding()
{
    // The WebSocket side reads (and answers pings) when its connection has data: unhooked, it never does.
    if (m_clientTcp)
        QObject::disconnect(m_clientTcp, &QIODevice::readyRead, nullptr, nullptr);
}

void FakeLiveTranscriptionServer::onText(const QString& text)
{
    // Recording and signalling come before the reaction. Text that is not a JSON object has an
    // empty type and gets no answer.
    m_textMessages.append(text);
    emit textMessageReceived(text);
    const QString type = QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("type")).toString();
    if (type == QLatin1String("Finalize"))
        flushHeldResults(true);
    else if (type == QLatin1String("CloseStream"))
        closeStream();
}

void FakeLiveTranscriptionServer::onBinary(const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        ++m_emptyBinaryMessageCount;
        closeStream();
        return;
    }
    ++m_audioMessageCount;
    m_audioMessages.append(bytes);
    m_totalAudioBytes += bytes.size();
    if (m_bytesPerResult <= 0)
        return;
    m_bytesSinceResult += bytes.size();
    // With 3200 bytes per result, one message of 8000 bytes releases two results and carries 1600
    // over. When the queue is empty the surplus stays, so a result enqueued later can go out with
    // the very next audio message.
    while (m_bytesSinceResult >= m_bytesPerResult && !m_pendingResults.isEmpty()) {
        m_bytesSinceResult -= m_bytesPerResult;
        releaseNextResult();
    }
}

// Pending results go first, then those kept for finalising. Finalize and CloseStream both pass
// true, so either one drains both queues. The connection is checked before each takeFirst, so a
// lost client leaves the rest queued.
void FakeLiveTranscriptionServer::flushHeldResults(bool fromFinalize)
{
    while (!m_pendingResults.isEmpty() && isClientConnected())
        m_client->sendTextMessage(QString::fromUtf8(resultJson(m_pendingResults.takeFirst(), fromFinalize)));
    while (fromFinalize && !m_finalizeResults.isEmpty() && isClientConnected())
        m_client->sendTextMessage(QString::fromUtf8(resultJson(m_finalizeResults.takeFirst(), true)));
}

void FakeLiveTranscriptionServer::closeStream()
{
    // No delay value means the request is ignored. m_finalizing keeps a second CloseStream, or an
    // empty binary message after one, from scheduling another finish.
    if (!m_finalizeDelay || !isClientConnected() || m_finalizing)
        return;
    m_finalizing = true;
    // A zero delay finishes inside this call, without involving the clock.
    if (m_finalizeDelay->count() <= 0) {
        finishStream();
        return;
    }
    // The client may be gone or replaced when the delay ends. The guarded pointer and the
    // comparison keep an old request from closing a newer connection.
    const QPointer<QWebSocket> client = m_client;
    m_clock->schedule(*m_finalizeDelay, this, [this, client] {
        if (client && client == m_client)
            finishStream();
    });
}

void FakeLiveTranscriptionServer::finishStream()
{
    if (!isClientConnected())
        return;
    // The order is part of the protocol: results, then metadata, then the close frame, after which
    // nothing more can be sent.
    flushHeldResults(true);
    sendMetadata();
    m_client->close(QWebSocketProtocol::CloseCodeNormal);
}

void FakeLiveTranscriptionServer::sendMetadata()
{
    if (!isClientConnected())
        return;
    // The duration counts 32000 bytes as one second, so 96000 bytes give 3.0. The total spans
    // connections, so a second client's figure includes the first one's audio.
    const QJsonObject metadata {
        { QStringLiteral("type"), QStringLiteral("Metadata") },
        { QStringLiteral("transaction_key"), QStringLiteral("deprecated") },
        { QStringLiteral("request_id"), QUuid::createUuid().toString(QUuid::WithoutBraces) },
        { QStringLiteral("created"), QStringLiteral("2025-01-01T00:00:00.000Z") },
        { QStringLiteral("duration"), double(m_totalAudioBytes) / 32000.0 },
        { QStringLiteral("channels"), 1 },
        { QStringLiteral("models"), QJsonArray { QStringLiteral("fake-model-uuid") } },
    };
    m_client->sendTextMessage(QString::fromUtf8(QJsonDocument(metadata).toJson(QJsonDocument::Compact)));
}

FakeLiveTranscriptionServer::Result FakeLiveTranscriptionServer::makeResult(
    const QString& transcript, bool isFinal, double start, double duration, std::optional<int> speaker)
{
    Result result;
    result.transcript = transcript;
    result.isFinal = isFinal;
    result.start = start;
    result.duration = duration;
    // Spreads the words evenly over the duration: four words from 2.0 lasting 2.0 get a step of
    // 0.5, the first running 2.0 to 2.5 and the last ending at 4.0. An empty transcript has no
    // words, and its zero step avoids a division by zero.
    const QStringList words = transcript.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const double step = words.isEmpty() ? 0 : duration / double(words.size());
    for (qsizetype i = 0; i < words.size(); ++i)
        result.words.append({ words[i], start + double(i) * step, start + double(i + 1) * step, 0.95, speaker });
    return result;
}

QByteArray FakeLiveTranscriptionServer::resultJson(const Result& result, bool fromFinalize)
{
    QJsonArray words;
    for (const Word& word : result.words) {
        QJsonObject entry {
            { QStringLiteral("word"), word.word.toLower() },
            { QStringLiteral("punctuated_word"), word.word },
            { QStringLiteral("start"), word.start },
            { QStringLiteral("end"), word.end },
            { QStringLiteral("confidence"), word.confidence },
        };
        // Without a speaker the key is left out altogether, not sent as null.
        if (word.speaker)
            entry.insert(QStringLiteral("speaker"), *word.speaker);
        words.append(entry);
    }
    const QJsonObject alternative {
        { QStringLiteral("transcript"), result.transcript },
        { QStringLiteral("confidence"), result.confidence },
        { QStringLiteral("words"), words },
    };
    // speech_final simply follows is_final. The request_id here is fixed, unlike the random one in
    // sendMetadata, so the two cannot be matched.
    const QJsonObject message {
        { QStringLiteral("type"), QStringLiteral("Results") },
        { QStringLiteral("channel_index"), QJsonArray { 0, 1 } },
        { QStringLiteral("duration"), result.duration },
        { QStringLiteral("start"), result.start },
        { QStringLiteral("is_final"), result.isFinal },
        { QStringLiteral("speech_final"), result.isFinal },
        { QStringLiteral("from_finalize"), fromFinalize },
        { QStringLiteral("channel"), QJsonObject { { QStringLiteral("alternatives"), QJsonArray { alternative } } } },
        { QStringLiteral("metadata"),
            QJsonObject { { QStringLiteral("request_id"), QStringLiteral("fake-request") },
                { QStringLiteral("model_uuid"), QStringLiteral("fake-model-uuid") } } },
    };
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

bool FakeLiveTranscriptionServer::releaseNextResult()
{
    // Checked before taking from the queue, so a false return loses no result.
    if (m_pendingResults.isEmpty() || !isClientConnected())
        return false;
    m_client->sendTextMessage(QString::fromUtf8(resultJson(m_pendingResults.takeFirst())));
    return true;
}

bool FakeLiveTranscriptionServer::sendText(const QString& text)
{
    if (!isClientConnected())
        return false;
    m_client->sendTextMessage(text);
    return true;
}

void FakeLiveTranscriptionServer::closeConnection(int closeCode, const QString& reason)
{
    if (isClientConnected())
        m_client->close(QWebSocketProtocol::CloseCode(closeCode), reason);
}

void FakeLiveTranscriptionServer::dropConnection()
{
    if (m_client)
        m_client->abort();
}

bool FakeLiveTranscriptionServer::isClientConnected() const
{
    return m_client && m_client->state() == QAbstractSocket::ConnectedState;
}

int FakeLiveTranscriptionServer::textMessageCount(const QString& type) const
{
    // Parses the stored texts afresh on each call. An empty type also counts messages that have no
    // type or are not JSON.
    int count = 0;
    for (const QString& text : m_textMessages) {
        if (QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("type")).toString() == type)
            ++count;
    }
    return count;
}

} // namespace pendra::test
