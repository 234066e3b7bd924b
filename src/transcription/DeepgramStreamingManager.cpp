/*
 * Runs one web socket at a time through opening, streaming, closing and reopening, and turns
 * incoming messages into results for the callbacks. m_webSocketTask marks that a connection exists
 * or is being made, while m_isConnected becomes true once the handshake is done. Losses arrive in
 * onSocketClosed, which reports them and then schedules the next attempt unless disconnect() was
 * requested. A callback may delete the manager, so code that goes on after one checks a QPointer
 * before touching members.
 */
#include "transcription/DeepgramStreamingManager.h"

#include "platform/Console.h"
#include "transcription/DeepgramResponse.h"
#include "transcription/DeepgramResultReader.h"
#include "transcription/LiveTranscriptionEndpoint.h"

#include "platform/JsonCoding.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace pendra {

Q_LOGGING_CATEGORY(lcManager, "pendra.transcription.DeepgramStreamingManager", QtInfoMsg)

DeepgramStreamingManager::DeepgramStreamingManager(
    const QString& apiKey, const QString& sessionId, const QString& language, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_apiKey(apiKey)
    , m_sessionId(sessionId)
    , m_language(language)
    , m_clock(clock)
{
}

// Closes without asking the service to finish the stream, and without callbacks, because
// discardSocket() unhooks the signals first.
DeepgramStreamingManager::~DeepgramStreamingManager()
{
    discardSocket();
}

// With interim_results on, the service also sends provisional text for speech still in progress;
// deliver() passes it on with is_final false.
QList<QPair<QString, QString>> DeepgramStreamingManager::listenQuery() const
{
    return {
        { QStringLiteral("model"), QStringLiteral("nova-3") },
        { QStringLiteral("language"), m_language },
        { QStringLiteral("smart_format"), QStringLiteral("true") },
        { QStringLiteral("filler_words"), QStringLiteral("false") },
        { QStringLiteral("punctuate"), QStringLiteral("true") },
        { QStringLiteral("interim_results"), QStringLiteral("true") },
        { QStringLiteral("utterance_end_ms"), QStringLiteral("1000") },
        { QStringLiteral("utterances"), QStringLiteral("true") },
        { QStringLiteral("vad_events"), QStringLiteral("true") },
    };
}

// Attempts 1 to 5 wait 1, 2, 4, 8 and 16 seconds; attempt 6 would give 32 and is cut to 30 when
// maxDelay is 30. The clamp makes attempts below 1 wait like the first and keeps the exponent
// bounded for huge counts.
double DeepgramStreamingManager::reconnectDelay(int attempt, double maxDelay)
{
    return std::min(maxDelay, std::ldexp(1.0, std::clamp(attempt - 1, 0, 62)));
}

void DeepgramStreamingManager::connect()
{
    openConnection(false);
}

void DeepgramStreamingManager::openConnection(bool isReconnect)
{
    // The pointer is set before the handshake completes, so a second connect() during the
    // handshake does not open another stream.
    if (m_webSocketTask) {
        qCInfo(lcManager) << "A connection exists or is being made";
        console(QStringLiteral("ℹ️ [DeepgramStreamingManager] A connection exists or is being made"));
        return;
    }
    m_isDisconnectRequested = false;
    // A failed reconnect attempt is the same loss of connection, already reported.
    if (!isReconnect)
        m_hasNotifiedDisconnect = false;
    // A connect() made during a back-off replaces the waiting attempt. The attempt count is left
    // alone here; a successful opening resets it.
    m_reconnect.cancel();

    // An unusable address is reported through onError and ends here, with no socket created and no
    // reconnect scheduled.
    const std::optional<QUrl> url = LiveTranscriptionEndpoint::listenUrl(listenQuery());
    if (!url) {
        qCWarning(lcManager) << "Invalid WebSocket URL";
        console(QStringLiteral("❌ [DeepgramStreamingManager] Invalid WebSocket URL"));
        if (onError)
            onError(BackendError(
                QString::fromLatin1(kErrorDomain), kInvalidUrlCode, QStringLiteral("Invalid WebSocket URL")));
        return;
    }

    m_connectionStartTime = QDateTime::currentDateTimeUtc();
    // An error left from the previous socket would otherwise be taken as the cause when this one
    // closes.
    m_socketError.reset();
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_webSocketTask = socket;
    QObject::connect(socket, &QWebSocket::connected, this, &DeepgramStreamingManager::onOpened);
    // The captured pointer lets onSocketClosed tell this socket from one that has since replaced
    // it.
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketClosed(socket); });
    // The error is only stored here; onSocketClosed acts on it. The first one is kept, as later
    // ones tend to be consequences of it.
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this, socket](QAbstractSocket::SocketError error) {
            if (socket == m_webSocketTask && !m_socketError)
                m_socketError = BackendError(QStringLiteral("QWebSocket"), int(error),
                    LiveTranscriptionEndpoint::boundedText(socket->errorString(), m_apiKey));
        });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, &DeepgramStreamingManager::onTextMessage);
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
        [](const QByteArray& bytes) { qCInfo(lcManager) << "Ignored a binary message of" << bytes.size() << "bytes"; });
    socket->open(LiveTranscriptionEndpoint::request(*url, m_apiKey));
}

void DeepgramStreamingManager::onOpened()
{
    qCInfo(lcManager) << "Connection open";
    // Resetting on success makes the limit count failures in a row, not over the whole session.
    m_reconnectAttempts = 0;
    m_isConnected = true;
    m_hasNotifiedDisconnect = false;
    const QPointer<DeepgramStreamingManager> self(this);
    if (onConnected)
        onConnected();
    if (!self)
        return;
    m_keepAlive.cancel();
    m_keepAlive = m_clock.scheduleRepeating(kKeepAliveInterval, this, [this] { sendKeepAlive(); });
}

bool DeepgramStreamingManager::sendAudio(const QByteArray& audio)
{
    // m_isConnected stays true while the service finishes the stream, so the disconnect flag is
    // what stops audio from following the close request.
    if (!m_isConnected || m_isDisconnectRequested || !m_webSocketTask)
        return false;
    if (audio.isEmpty())
        return true;
    // Anything less than the full chunk queued counts as a failure.
    return m_webSocketTask->sendBinaryMessage(audio) == audio.size();
}

void DeepgramStreamingManager::sendKeepAlive()
{
    // m_isConnected is cleared only when the close is handled, so the socket's own state is
    // checked too, in case it is already closing.
    if (m_isConnected && m_webSocketTask && m_webSocketTask->state() == QAbstractSocket::ConnectedState) {
        qCDebug(lcManager) << "Keep-alive";
        m_webSocketTask->sendTextMessage(LiveTranscriptionEndpoint::keepAliveMessage());
    }
}

void DeepgramStreamingManager::disconnect()
{
    // Set before anything else, so that whatever ends the socket from here on cannot lead to a
    // reconnect.
    m_isDisconnectRequested = true;
    m_reconnect.cancel();
    m_keepAlive.cancel();
    if (!m_webSocketTask)
        return;
    if (m_webSocketTask->state() == QAbstractSocket::ConnectedState) {
        // The service answers with its last results and then closes; the close ends the connection.
        m_webSocketTask->sendTextMessage(LiveTranscriptionEndpoint::closeStreamMessage());
        // A repeated disconnect() starts the five-second wait afresh instead of leaving two timers
        // running.
        m_finish.cancel();
        m_finish = m_clock.schedule(kFinishTimeout, this, [this] {
            qCWarning(lcManager) << "The service did not finish the stream in time; closing it";
            // close() keeps the signals attached, so the end still passes through onSocketClosed
            // and is reported there.
            if (m_webSocketTask)
                m_webSocketTask->close(QWebSocketProtocol::CloseCodeGoingAway);
        });
        return;
    }
    // A socket that is not open has no last results to wait for, so it is dropped at once.
    // onDisconnected can therefore run for a connection that never opened.
    discardSocket();
    markDisconnected();
}

// Decides between a failure and a plain close. A stored error goes to handleWebSocketError, and so
// to onError; a close without one skips onError but still reconnects, whatever its code. After
// disconnect() both end quietly.
void DeepgramStreamingManager::onSocketClosed(QWebSocket* socket)
{
    if (socket != m_webSocketTask)
        return;
    m_finish.cancel();
    if (m_socketError && !m_isDisconnectRequested) {
        handleWebSocketError(*m_socketError);
        return;
    }

    const int code = int(socket->closeCode());
    const QString reasonText = socket->closeReason().isEmpty()
        ? QStringLiteral("Unknown")
        : LiveTranscriptionEndpoint::boundedText(socket->closeReason(), m_apiKey);
    qCInfo(lcManager).noquote() << "Connection closed:" << code << reasonText;
    // Cleared before the callback so that it finds no connection. The socket is still emitting its
    // signal, hence deleteLater() rather than delete.
    m_webSocketTask = nullptr;
    socket->deleteLater();

    const QPointer<DeepgramStreamingManager> self(this);
    markDisconnected();
    if (!self || m_isDisconnectRequested)
        return;
    scheduleReconnect(
        BackendError(QString::fromLatin1(kErrorDomain), code, QStringLiteral("WebSocket closed: ") + reasonText));
}

// The order is part of the contract: the socket is gone before onDisconnected runs, then comes
// onError, then the reconnect. A disconnect() called from either callback is honoured, since
// scheduleReconnect() checks the flag last.
void DeepgramStreamingManager::handleWebSocketError(const BackendError& error)
{
    qCWarning(lcManager).noquote() << "Connection failed:" << error.localizedDescription();
    discardSocket();
    const QPointer<DeepgramStreamingManager> self(this);
    markDisconnected();
    if (!self)
        return;
    if (onError)
        onError(error);
    if (!self)
        return;
    scheduleReconnect(error);
}

void DeepgramStreamingManager::markDisconnected()
{
    m_isConnected = false;
    m_keepAlive.cancel();
    if (!m_hasNotifiedDisconnect) {
        // Set before the call, so a callback that leads back here is not run again. A drop
        // followed by several failed attempts gives one notice, because opening for a reconnect
        // does not clear the flag.
        m_hasNotifiedDisconnect = true;
        if (onDisconnected)
            onDisconnected();
    }
}

void DeepgramStreamingManager::scheduleReconnect(const BackendError& cause)
{
    // An attempt already waiting covers this loss, so a second report of it does not use up
    // another attempt.
    if (m_isDisconnectRequested || m_reconnect.isPending())
        return;
    const int attempt = m_reconnectAttempts + 1;
    // With the default limit of 5, the sixth failure in a row schedules nothing, and a new
    // connect() is needed to try again.
    if (attempt > maxReconnectAttempts) {
        qCWarning(lcManager).noquote() << QStringLiteral("Reconnecting exhausted after %1 attempts: %2")
                                              .arg(maxReconnectAttempts)
                                              .arg(cause.localizedDescription());
        return;
    }
    m_reconnectAttempts = attempt;
    const double delay = reconnectDelay(attempt, kMaxReconnectDelay);
    qCWarning(lcManager).noquote() << QStringLiteral("Reconnect attempt %1/%2 in %3 s: %4")
                                          .arg(attempt)
                                          .arg(maxReconnectAttempts)
                                          .arg(delay, 0, 'f', 1)
                                          .arg(cause.localizedDescription());
    m_reconnect = m_clock.schedule(delay, this, [this] { openConnection(true); });
}

void DeepgramStreamingManager::discardSocket()
{
    if (!m_webSocketTask)
        return;
    QWebSocket* socket = m_webSocketTask;
    m_webSocketTask = nullptr;
    // Unhooking before close() or abort() keeps their signals from re-entering onSocketClosed and
    // reporting the loss a second time.
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    else
        socket->abort();
    // This can run inside one of the socket's own signals, so deletion waits for the event loop.
    socket->deleteLater();
}

void DeepgramStreamingManager::onTextMessage(const QString& text)
{
    Result<DeepgramResponse, BackendError> response = decodeJson<DeepgramResponse>(text.toUtf8());
    // A message that cannot be decoded is dropped alone; the connection and later messages are
    // unaffected.
    if (!response) {
        qCWarning(lcManager).noquote() << "Dropped an unreadable message (" + response.error().localizedDescription()
                + "):" << LiveTranscriptionEndpoint::boundedText(text, m_apiKey);
        return;
    }
    deliver(response.value());
}

void DeepgramStreamingManager::deliver(const DeepgramResponse& response)
{
    // Messages without a transcript, such as speech events, produce no result. An empty transcript
    // string does count as one here, unlike in DeepgramResultReader::readResult.
    const bool hasTranscript = response.channel && response.channel->alternatives
        && !response.channel->alternatives->isEmpty() && response.channel->alternatives->first().transcript;
    if (hasTranscript) {
        const DeepgramAlternative& alternative = response.channel->alternatives->first();
        StreamingTranscriptionResponse result;
        result.session_id = m_sessionId;
        result.transcript = alternative.transcript;
        result.is_final = response.is_final.value_or(false);
        result.confidence = alternative.confidence;
        DeepgramResultReader::readTimes(response.start, response.duration, result);
        if (alternative.words) {
            result.words = alternative.words;
            if (!alternative.words->isEmpty())
                result.speaker = alternative.words->first().speaker;
        }
        const QPointer<DeepgramStreamingManager> self(this);
        if (onTranscriptReceived)
            onTranscriptReceived(result);
        if (!self)
            return;
    }
    // An absent type compares unequal to both names, so it is dereferenced only when set.
    if (response.type == QLatin1String("SpeechStarted") || response.type == QLatin1String("UtteranceEnd"))
        qCInfo(lcManager) << "Event:" << *response.type;
    else if (response.type)
        qCDebug(lcManager) << "Message of type" << LiveTranscriptionEndpoint::boundedText(*response.type, m_apiKey, 40);
}

} // namespace pendra
