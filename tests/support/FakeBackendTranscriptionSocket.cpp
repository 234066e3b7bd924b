/*
 * Runs a WebSocket server on the loopback address that plays the backend's side of a transcription
 * connection. A handshake is first accepted or refused by the counter m_connectionsToReject; an
 * accepted socket then reaches onNewConnection, which makes it m_client. Text from that socket
 * goes to onText, which records it and sends any automatic answer. Both automatic and test-driven
 * messages leave through sendText, so a single check of m_client decides whether anything is sent.
 */
#include "support/FakeBackendTranscriptionSocket.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace pendra::test {

FakeBackendTranscriptionSocket::FakeBackendTranscriptionSocket(QObject* parent)
    : QObject(parent)
    , m_server(
          new QWebSocketServer(QStringLiteral("fake-backend-transcription"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_server, &QWebSocketServer::newConnection, this, &FakeBackendTranscriptionSocket::onNewConnection);
    // Asked for every handshake; refusing it answers HTTP 403.
    connect(m_server, &QWebSocketServer::originAuthenticationRequired, this,
        [this](QWebSocketCorsAuthenticator* authenticator) {
            // Zero accepts, a positive count is used up and a negative one never changes. After
            // rejectNextConnections(2), two handshakes take the counter from 2 to 0 and the third
            // is accepted; with -1 refusals go on until the setter is called again.
            if (m_connectionsToReject != 0) {
                if (m_connectionsToReject > 0)
                    --m_connectionsToReject;
                ++m_rejectedCount;
                authenticator->setAllowed(false);
            }
        });
    // Port 0 lets the system pick a free port, which url() reads back.
    m_server->listen(QHostAddress::LocalHost, 0);
}

FakeBackendTranscriptionSocket::~FakeBackendTranscriptionSocket()
{
    // Done while the members still exist, because the disconnected handler reads m_client and may
    // emit clientDisconnected.
    if (m_client)
        m_client->abort();
}

bool FakeBackendTranscriptionSocket::isListening() const
{
    return m_server->isListening();
}

QUrl FakeBackendTranscriptionSocket::url() const
{
    // serverPort() is 0 once listening has stopped, so take the URL before close().
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/transcription").arg(m_server->serverPort()));
}

void FakeBackendTranscriptionSocket::close()
{
    // m_client is left alone, so a client that is already connected can go on talking.
    m_server->close();
}

void FakeBackendTranscriptionSocket::onNewConnection()
{
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        if (m_client) {
            // Aborted while m_client still points to the old socket, so its handler sees a match
            // and clientDisconnected comes before clientConnected for the new one.
            m_client->abort();
            m_client->deleteLater();
        }
        m_client = socket;
        socket->setParent(this);
        ++m_connectionCount;
        // A handshake without the header adds an empty entry, which keeps this list in step with
        // m_connectionCount.
        m_authorizationHeaders.append(socket->request().rawHeader("Authorization"));
        connect(socket, &QWebSocket::textMessageReceived, this, &FakeBackendTranscriptionSocket::onText);
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            // Only the current client's end is reported. deleteLater() leaves the socket alive
            // until the event loop runs, so m_client is still set here.
            if (socket == m_client)
                emit clientDisconnected();
        });
        // Sent before clientConnected is emitted, so whatever a directly connected slot sends
        // follows this greeting.
        if (m_sendsConnectionEstablished)
            sendJson(QJsonObject { { QStringLiteral("type"), QStringLiteral("connection_established") } });
        emit clientConnected();
    }
}

void FakeBackendTranscriptionSocket::onText(const QString& text)
{
    // Recorded before parsing: text that is not a JSON object yields an empty type, is kept and
    // gets no answer.
    m_textMessages.append(text);
    const QString type = QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("type")).toString();
    if (type == QLatin1String("ping"))
        sendJson(QJsonObject { { QStringLiteral("type"), QStringLiteral("pong") } });
    else if (type == QLatin1String("stop_transcription"))
        sendJson(QJsonObject { { QStringLiteral("type"), QStringLiteral("transcription_stopped") },
            { QStringLiteral("duration_seconds"), m_stopDurationSeconds } });
}

bool FakeBackendTranscriptionSocket::sendText(const QString& text)
{
    // False means nothing was sent; true means only that the message was handed to the socket, not
    // that the client has read it.
    if (!isClientConnected())
        return false;
    m_client->sendTextMessage(text);
    return true;
}

bool FakeBackendTranscriptionSocket::sendJson(const QJsonObject& message)
{
    return sendText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

bool FakeBackendTranscriptionSocket::sendTranscriptionStarted(const QString& sessionId)
{
    return sendJson(QJsonObject {
        { QStringLiteral("type"), QStringLiteral("transcription_started") },
        { QStringLiteral("session_id"), sessionId },
    });
}

bool FakeBackendTranscriptionSocket::sendTranscript(
    const QString& transcript, bool isFinal, double start, std::optional<double> duration)
{
    // The words array holds just the first word: "hello there" at 0.5 gives one entry, "hello",
    // starting at 0.5.
    const QJsonObject alternative {
        { QStringLiteral("transcript"), transcript },
        { QStringLiteral("confidence"), 0.9 },
        { QStringLiteral("words"),
            QJsonArray { QJsonObject { { QStringLiteral("word"), transcript.section(QLatin1Char(' '), 0, 0) },
                { QStringLiteral("start"), start }, { QStringLiteral("speaker"), 1 } } } },
    };
    QJsonObject data {
        { QStringLiteral("is_final"), isFinal },
        { QStringLiteral("start"), start },
        { QStringLiteral("channel"), QJsonObject { { QStringLiteral("alternatives"), QJsonArray { alternative } } } },
    };
    // Without a value the key is left out altogether, which a client can tell apart from a
    // duration of 0.
    if (duration)
        data.insert(QStringLiteral("duration"), *duration);
    return sendJson(
        QJsonObject { { QStringLiteral("type"), QStringLiteral("transcript") }, { QStringLiteral("data"), data } });
}

void FakeBackendTranscriptionSocket::closeConnection(int closeCode, const QString& reason)
{
    if (isClientConnected())
        m_client->close(QWebSocketProtocol::CloseCode(closeCode), reason);
}

void FakeBackendTranscriptionSocket::dropConnection()
{
    if (m_client)
        m_client->abort();
}

bool FakeBackendTranscriptionSocket::isClientConnected() const
{
    // The state matters as well as the pointer, since a disconnected socket stays in m_client
    // until its deferred deletion.
    return m_client && m_client->state() == QAbstractSocket::ConnectedState;
}

int FakeBackendTranscriptionSocket::messageCount(const QString& type) const
{
    int count = 0;
    for (const QString& text : m_textMessages) {
        // The type must match exactly. Messages are parsed again on each call, and those from
        // earlier connections count too.
        if (QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("type")).toString() == type)
            ++count;
    }
    return count;
}

} // namespace pendra::test
