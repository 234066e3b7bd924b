/*
 * Opens the backend's transcription socket, sends JSON frames over it and turns the JSON messages
 * that come back into calls on a weakly held delegate. connect() checks the address and the token,
 * replaces a socket still opening, then starts the pings and the handshake limit. Every end the
 * client did not ask for goes through onClosed, whether it is a drop, a refusal, a close frame or
 * a timeout; an asked-for end goes through discardSocket, which detaches the signals first.
 * m_webSocket names the current socket, and handlers that receive a socket compare it with that
 * pointer, so a replaced one changes nothing.
 */
#include "transcription/WebSocketClient.h"

#include "backend/BackendRequest.h"
#include "transcription/DeepgramResultReader.h"
#include "transcription/LiveTranscriptionEndpoint.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QPointer>
#include <QWebSocket>

namespace pendra {

// Info is the lowest level logged by default, so the debug lines below (message types, pongs,
// binary frames) appear once a logging rule turns them on.
Q_LOGGING_CATEGORY(lcWebSocketClient, "pendra.transcription.WebSocketClient", QtInfoMsg)

namespace {

    const QString kInvalidURL = QStringLiteral("Invalid WebSocket URL");

    // The address, when a bearer token may be sent to it.
    std::optional<QUrl> socketURL(const QString& text)
    {
        // Strict parsing refuses a malformed address instead of repairing it, so the checks below
        // judge the address as it was written.
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
            return std::nullopt;
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("wss")
            && !(scheme == QLatin1String("ws") && LiveTranscriptionEndpoint::isLoopbackHost(url.host())))
            return std::nullopt;
        return url;
    }

    // A peer's text for a log line or an error: one line, bounded.
    QString peerText(const QString& text, qsizetype maxLength = kMaxReplyTextLength)
    {
        QString line = text;
        // Each break becomes one space, so "a\r\nb" ends up with two spaces between the letters.
        line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        return boundedReplyText(line, maxLength);
    }

} // namespace

WebSocketClient::WebSocketClient(QString baseURL, QString jwtToken, QObject* parent, Clock& clock)
    : QObject(parent)
    , m_baseURL(std::move(baseURL))
    , m_jwtToken(std::move(jwtToken))
    , m_clock(clock)
{
}

WebSocketClient::~WebSocketClient()
{
    // Dropped before the socket goes, so nothing that happens during teardown can call into the
    // delegate.
    m_delegate.reset();
    discardSocket();
}

// Runs fn on the delegate if it still exists. The locked pointer keeps the delegate alive until fn
// returns, even if its owner lets go of it during the call. The calls are synchronous, so a
// delegate may re-enter this client; handlers therefore update the state before they notify.
template <typename Fn> void WebSocketClient::notifyDelegate(Fn&& fn)
{
    if (const auto delegate = m_delegate.lock())
        fn(*delegate);
}

// Returns before the connection is up; success is reported later, by the backend's
// connection_established message. A refused address or token is reported as an error from inside
// this call, without a disconnect report, and leaves a socket that is already opening as it was.
void WebSocketClient::connect()
{
    if (m_isConnected) {
        qCInfo(lcWebSocketClient) << "WebSocket already connected";
        return;
    }
    const auto url = socketURL(m_baseURL);
    if (!url) {
        qCWarning(lcWebSocketClient).noquote() << kInvalidURL;
        notifyDelegate([](WebSocketClientDelegate& d) { d.webSocketDidReceiveError(kInvalidURL); });
        return;
    }
    // The token goes into a request header, where a control character such as a line break has no
    // place.
    if (!isSendableBearerToken(m_jwtToken)) {
        qCWarning(lcWebSocketClient) << "Refusing to send an access token that contains a control character";
        notifyDelegate([](WebSocketClientDelegate& d) {
            d.webSocketDidReceiveError(QStringLiteral("Invalid or expired authentication token"));
        });
        return;
    }

    // A socket still opening from an earlier call is replaced, not left behind.
    discardSocket();
    // An error left from an earlier attempt would otherwise be reported as the cause of this
    // socket's end.
    m_socketError.reset();
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    LiveTranscriptionEndpoint::limitIncomingMessages(*socket);
    m_webSocket = socket;
    QObject::connect(socket, &QWebSocket::connected, this, &WebSocketClient::onOpened);
    // The socket is captured so that onClosed can tell which one ended.
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { onClosed(socket); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this, socket](QAbstractSocket::SocketError error) {
            // The first error is kept: later ones, such as those raised while the socket is being
            // torn down, do not replace the cause.
            if (socket == m_webSocket && !m_socketError)
                m_socketError = BackendError(QStringLiteral("QWebSocket"), int(error), peerText(socket->errorString()));
        });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketClient::handleTextMessage);
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [](const QByteArray& bytes) {
        qCDebug(lcWebSocketClient) << "Received unexpected binary data:" << bytes.size() << "bytes";
    });

    QNetworkRequest request(*url);
    request.setTransferTimeout(int(kHandshakeTimeout.count()));
    setBearerToken(request, m_jwtToken);
    // The query is left out of the log line but stays in the request.
    qCInfo(lcWebSocketClient).noquote() << "Connecting to" << url->toDisplayString(QUrl::RemoveQuery);
    socket->open(request);
    // A ping timer may still run from an attempt that was replaced; two would double the pings.
    m_ping.cancel();
    m_ping = m_clock.scheduleRepeating(kPingInterval, this, [this] {
        // Pings keep an open socket alive; one still opening has nothing to keep.
        if (m_webSocket && m_webSocket->state() == QAbstractSocket::ConnectedState)
            sendJSON(QJsonObject { { QStringLiteral("type"), QStringLiteral("ping") } });
    });
    // Cancelled by onOpened, onClosed and discardSocket, whichever comes first.
    m_handshakeCall = m_clock.schedule(kHandshakeTimeout, this, [this, socket] { handshakeTimedOut(socket); });
}

// Treats a handshake that took too long as a lost connection. It does nothing when the socket has
// been replaced or has opened meanwhile.
void WebSocketClient::handshakeTimedOut(QWebSocket* socket)
{
    if (socket != m_webSocket || m_isConnected)
        return;
    // Set before the abort, so the timeout is what gets reported whichever of the two paths
    // reaches onClosed first.
    m_socketError = BackendError(QStringLiteral("QWebSocket"), int(QAbstractSocket::SocketTimeoutError),
        QStringLiteral("The server did not answer the connection in time."));
    socket->abort();
    // Whether or not the socket reported its end while aborting, the loss is reported once.
    onClosed(socket);
}

// Also forgets the session identifier, which a connection lost by itself leaves in place. It may
// be called with no socket open.
void WebSocketClient::disconnect()
{
    qCInfo(lcWebSocketClient) << "Disconnecting WebSocket";
    m_ping.cancel();
    discardSocket();
    m_isConnected = false;
    m_sessionId.reset();
}

// Lets go of the current socket without a report. m_webSocket is cleared first, so anything that
// still arrives for the old socket fails the comparison with the current one. The pings are left
// to the caller: disconnect() cancels them and connect() restarts them.
void WebSocketClient::discardSocket()
{
    if (!m_webSocket)
        return;
    QWebSocket* socket = m_webSocket;
    m_webSocket = nullptr;
    m_handshakeCall.cancel();
    // Detached first: an ending that was asked for is no news for the delegate.
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        // Deleted once the closing handshake is over, so frames written just before still go out.
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    } else {
        socket->abort();
        socket->deleteLater();
    }
}

// Reports nothing to the caller: without a socket it returns silently, and with one that is still
// opening or already closing it logs a warning and drops the message. Nothing is queued for later.
void WebSocketClient::sendJSON(const QJsonObject& message)
{
    if (!m_webSocket)
        return;
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    if (m_webSocket->state() != QAbstractSocket::ConnectedState) {
        qCWarning(lcWebSocketClient) << "Error sending JSON message: the socket is not open";
        return;
    }
    const qint64 written = m_webSocket->sendTextMessage(text);
    // The count is in bytes, so it is compared with the UTF-8 size and not with the QString's
    // length: "é" is one character there but two bytes on the wire.
    if (written < text.toUtf8().size())
        qCWarning(lcWebSocketClient).noquote()
            << QStringLiteral("Error sending JSON message: %1").arg(peerText(m_webSocket->errorString()));
}

// The WebSocket handshake is done, which ends the time limit and makes isConnected() true. The
// delegate is not told yet; it hears of the connection when the backend sends
// connection_established.
void WebSocketClient::onOpened()
{
    const QString protocol = m_webSocket ? m_webSocket->subprotocol() : QString();
    qCInfo(lcWebSocketClient).noquote() << QStringLiteral("WebSocket connection opened with protocol: %1")
                                               .arg(protocol.isEmpty() ? QStringLiteral("none") : protocol);
    m_isConnected = true;
    m_handshakeCall.cancel();
}

// Reached from the socket's disconnected signal and from handshakeTimedOut. The first call clears
// m_webSocket, so a second one for the same socket returns here and the delegate gets one report.
void WebSocketClient::onClosed(QWebSocket* socket)
{
    if (socket != m_webSocket)
        return;
    m_webSocket = nullptr;
    // Deleted later because the socket may be emitting the signal that led here, and its close
    // code and reason are still read below.
    socket->deleteLater();
    m_isConnected = false;
    m_ping.cancel();
    m_handshakeCall.cancel();

    // A close frame carries the peer's code and reason; a connection that dropped or was refused has
    // only the socket's error.
    BackendError error = m_socketError.value_or(BackendError(kErrorDomain, 0, QString()));
    if (m_socketError) {
        qCWarning(lcWebSocketClient).noquote()
            << QStringLiteral("WebSocket receive error: %1").arg(error.localizedDescription());
    } else {
        // A close frame with code 1001 and the reason "idle" gives an error with code 1001 and the
        // text "Connection closed: idle"; without a reason the text is just "Connection closed".
        const int code = int(socket->closeCode());
        qCInfo(lcWebSocketClient).noquote() << QStringLiteral("WebSocket connection closed with code: %1").arg(code);
        QString message = QStringLiteral("Connection closed");
        if (!socket->closeReason().isEmpty())
            message += QStringLiteral(": ") + peerText(socket->closeReason());
        error = BackendError(kErrorDomain, code, message);
    }
    // Comes last, when the old socket and both timers are gone, so the delegate may call connect()
    // from inside this report.
    notifyDelegate([&error](WebSocketClientDelegate& d) { d.webSocketDidDisconnect(error); });
}

// Dispatches on the message's "type". Text that is not JSON and unknown types are logged and
// dropped; JSON that is not an object, or whose type is not a string, is dropped silently. None of
// these closes the connection.
void WebSocketClient::handleTextMessage(const QString& text)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcWebSocketClient).noquote()
            << QStringLiteral("Failed to parse message: %1").arg(parseError.errorString());
        return;
    }
    const QJsonObject message = document.object();
    const QJsonValue typeValue = message.value(QLatin1String("type"));
    if (!document.isObject() || !typeValue.isString())
        return;
    const QString type = typeValue.toString();
    qCDebug(lcWebSocketClient).noquote() << QStringLiteral("Received message type: %1").arg(peerText(type, 60));

    if (type == QLatin1String("connection_established")) {
        m_isConnected = true;
        notifyDelegate([](WebSocketClientDelegate& d) { d.webSocketDidConnect(); });
    } else if (type == QLatin1String("transcription_started")) {
        const QJsonValue sessionId = message.value(QLatin1String("session_id"));
        if (!sessionId.isString())
            return;
        // Stored before the delegate is told, so sessionId() already answers with the new one
        // during the call. Later transcripts are read with it.
        m_sessionId = sessionId.toString();
        notifyDelegate(
            [&sessionId](WebSocketClientDelegate& d) { d.webSocketDidStartTranscription(sessionId.toString()); });
    } else if (type == QLatin1String("transcript")) {
        readTranscriptMessage(message);
    } else if (type == QLatin1String("transcription_stopped")) {
        // Used for the log line alone: the delegate is not given the duration, and a missing one
        // is logged as 0.
        const QJsonValue duration = message.value(QLatin1String("duration_seconds"));
        qCInfo(lcWebSocketClient).noquote()
            << QStringLiteral("Transcription stopped. Duration: %1s").arg(duration.toInteger(0));
        notifyDelegate([](WebSocketClientDelegate& d) { d.webSocketDidStopTranscription(); });
    } else if (type == QLatin1String("error")) {
        const QJsonValue error = message.value(QLatin1String("error"));
        if (!error.isString())
            return;
        const QString text = peerText(error.toString());
        notifyDelegate([&text](WebSocketClientDelegate& d) { d.webSocketDidReceiveError(text); });
    } else if (type == QLatin1String("pong")) {
        qCDebug(lcWebSocketClient) << "Received pong";
    } else if (type == QLatin1String("utterance_end")) {
        notifyDelegate([](WebSocketClientDelegate& d) { d.webSocketDidReceiveUtteranceEnd(); });
    } else if (type == QLatin1String("speech_started")) {
        notifyDelegate([](WebSocketClientDelegate& d) { d.webSocketDidReceiveSpeechStarted(); });
    } else {
        qCWarning(lcWebSocketClient).noquote() << QStringLiteral("Unknown message type: %1").arg(peerText(type, 60));
    }
}

// Unwraps "data" and passes it on once the reader finds a result in it. The session identifier is
// empty if no transcription_started has arrived yet.
void WebSocketClient::readTranscriptMessage(const QJsonObject& message)
{
    const QJsonValue data = message.value(QLatin1String("data"));
    if (!data.isObject()) {
        qCWarning(lcWebSocketClient) << "Missing data field in transcript message";
        return;
    }
    // The backend nests the live service's result; it reads the same way.
    const auto response = DeepgramResultReader::readResult(data.toObject(), m_sessionId);
    if (!response) {
        qCDebug(lcWebSocketClient) << "No transcript found in message";
        return;
    }
    // The text is shortened to 200 for the log; the delegate gets the response as it was read.
    qCInfo(lcWebSocketClient).noquote() << QStringLiteral("Received transcript: '%1' (final: %2)")
                                               .arg(peerText(response->transcript.value_or(QString()), 200))
                                               .arg(response->is_final.value_or(false));
    notifyDelegate([&response](WebSocketClientDelegate& d) { d.webSocketDidReceiveTranscript(*response); });
}

} // namespace pendra
