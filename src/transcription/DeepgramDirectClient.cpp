/*
 * Streams audio over a WebSocket to a live transcription service and passes the results to a
 * delegate. connect, sendAudio and disconnect queue their work to the client's thread, where the
 * state goes from Opening to Ready, then Finishing and Ended, with Reconnecting after a loss. Each
 * reconnect waits, may fetch a fresh key and opens a new socket, while the bytes sent earlier keep
 * result times on one line. disconnect asks the service to finish and waits for its last results;
 * endConnection then emits finished().
 */
#include "transcription/DeepgramDirectClient.h"

#include "backend/BackendRequest.h"
#include "platform/ThreadHandoff.h"
#include "transcription/DeepgramResultReader.h"
#include "transcription/LiveTranscriptionEndpoint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pendra {

// The category starts at info level, so the debug lines below, such as the chunk figures, show
// only when logging rules turn them on.
Q_LOGGING_CATEGORY(lcDirect, "pendra.transcription.DeepgramDirectClient", QtInfoMsg)

namespace {

    BackendError clientError(int code, const QString& message)
    {
        return BackendError(QString::fromLatin1(DeepgramDirectClient::kErrorDomain), code, message);
    }

    // Result times restart at zero on every connection; shifting them keeps one time line per recording.
    void shiftTimes(StreamingTranscriptionResponse& response, double offset)
    {
        // On the first connection the offset is 0 and the times stay as they are. With an offset
        // of 12.5 s, a word from 0.4 to 0.9 moves to 12.9 to 13.4.
        if (offset <= 0)
            return;
        if (response.start)
            *response.start += offset;
        if (response.end)
            *response.end += offset;
        if (response.words) {
            for (TranscriptWord& word : *response.words) {
                if (word.start)
                    *word.start += offset;
                if (word.end)
                    *word.end += offset;
            }
        }
    }

    // True only for a final result whose first alternative holds an empty string. A missing
    // transcript or an empty list of alternatives gives false, because such a message says nothing
    // about the words shown so far.
    bool isEmptyFinal(const QJsonObject& message)
    {
        if (!message.value(QLatin1String("is_final")).toBool(false))
            return false;
        const QJsonArray alternatives
            = message.value(QLatin1String("channel")).toObject().value(QLatin1String("alternatives")).toArray();
        if (alternatives.isEmpty())
            return false;
        const QJsonValue transcript = alternatives.first().toObject().value(QLatin1String("transcript"));
        return transcript.isString() && transcript.toString().isEmpty();
    }

} // namespace

BackendError DeepgramDirectClient::notConnectedError()
{
    return clientError(kNotConnectedCode, QStringLiteral("WebSocket not connected"));
}

// The pause doubles with each quick attempt: attempt 1 waits the first delay, attempt 2 twice and
// attempt 3 four times as long. Beyond kFastReconnectAttempts it is the fixed slow delay. The
// clamp keeps the shift from being negative or overflowing an int.
std::chrono::milliseconds DeepgramDirectClient::reconnectDelay(int attempt)
{
    if (attempt > kFastReconnectAttempts)
        return kSlowReconnectDelay;
    return kFirstReconnectDelay * (1 << std::clamp(attempt - 1, 0, 20));
}

DeepgramDirectClient::DeepgramDirectClient(
    const QString& apiKey, const QString& language, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_apiKey(apiKey)
    , m_language(language)
    , m_currentKey(apiKey)
    , m_clock(clock)
{
}

// Destroying the client closes the connection without asking for last results and without
// finished(); a caller that needs either must disconnect and wait first.
DeepgramDirectClient::~DeepgramDirectClient()
{
    stopTimers();
    discardSocket();
}

void DeepgramDirectClient::stopTimers()
{
    m_keepAlive.cancel();
    m_finishCall.cancel();
    m_reconnectCall.cancel();
    m_stableCall.cancel();
    m_handshakeCall.cancel();
}

// Not queued like the other calls: the mutex lets another thread swap the delegate while the
// client's thread is about to notify it.
void DeepgramDirectClient::setDelegate(const std::weak_ptr<DeepgramDirectClientDelegate>& delegate)
{
    QMutexLocker lock(&m_delegateMutex);
    m_delegate = delegate;
}

void DeepgramDirectClient::setKeyRefresher(KeyRefresher refresher)
{
    QMutexLocker lock(&m_delegateMutex);
    m_keyRefresher = std::move(refresher);
}

// The delegate is called outside the lock, so it may itself call setDelegate, and the shared
// pointer keeps it alive meanwhile. The result is false only when the client was destroyed during
// the call; code that touches members afterwards must check it. Having no delegate counts as true.
template <typename Fn> bool DeepgramDirectClient::notifyDelegate(Fn&& fn)
{
    std::shared_ptr<DeepgramDirectClientDelegate> delegate;
    {
        QMutexLocker lock(&m_delegateMutex);
        delegate = m_delegate.lock();
    }
    if (!delegate)
        return true;
    const QPointer<DeepgramDirectClient> self(this);
    fn(*delegate);
    return !self.isNull();
}

// The encoding, sample rate and channel count describe the bytes given to sendAudio: raw 16-bit
// samples, 16000 a second, one channel. They must change together with the audio source, and with
// the byte rate used to shift result times.
QList<QPair<QString, QString>> DeepgramDirectClient::listenQuery() const
{
    return {
        { QStringLiteral("model"), QStringLiteral("nova-3") },
        { QStringLiteral("language"), m_language },
        { QStringLiteral("smart_format"), QStringLiteral("true") },
        { QStringLiteral("punctuate"), QStringLiteral("true") },
        { QStringLiteral("interim_results"), QStringLiteral("true") },
        { QStringLiteral("utterance_end_ms"), QStringLiteral("3000") },
        { QStringLiteral("vad_events"), QStringLiteral("false") },
        { QStringLiteral("endpointing"), QStringLiteral("true") },
        { QStringLiteral("utterances"), QStringLiteral("true") },
        { QStringLiteral("filler_words"), QStringLiteral("false") },
        { QStringLiteral("encoding"), QStringLiteral("linear16") },
        { QStringLiteral("sample_rate"), QStringLiteral("16000") },
        { QStringLiteral("channels"), QStringLiteral("1") },
        { QStringLiteral("numerals"), QStringLiteral("true") },
        { QStringLiteral("profanity_filter"), QStringLiteral("false") },
        { QStringLiteral("redact"), QStringLiteral("false") },
    };
}

// Every operation is queued to the client's thread, so that the socket is only ever used there and
// operations keep the order of their calls (the last chunk of a recording before the request to finish).
void DeepgramDirectClient::connect(const QString& sessionId)
{
    invokeAcrossThreads(
        this, [this, sessionId] { connectOnThread(sessionId); }, Qt::QueuedConnection);
}

// During Opening or Reconnecting a new call drops the attempt under way and starts afresh; in
// Ready or Finishing it is ignored, so a running stream is not cut off.
void DeepgramDirectClient::connectOnThread(const QString& sessionId)
{
    if (m_state == State::Ready || m_state == State::Finishing) {
        qCWarning(lcDirect) << "connect() ignored: the connection is already"
                            << (m_state == State::Ready ? "ready" : "finishing");
        return;
    }
    discardSocket();
    m_finishRequested = false;
    m_reconnectCall.cancel();
    m_reconnectAttempts = 0;
    // A new connect begins a new time line, so the bytes of an earlier recording must not shift
    // its results. A reconnect goes straight to openSocket and keeps the count.
    m_bytesSentBefore = 0;
    m_bytesSentThisConnection = 0;
    m_lostUnansweredAudio = false;
    // Back to the key from construction; a key fetched for an earlier reconnect is not carried
    // over.
    m_currentKey = m_apiKey;
    m_sessionId = sessionId;
    openSocket();
}

// Makes one connection attempt, for the first connect as well as for each reconnect. An address
// that cannot be built ends in Idle with no further attempt, while an unusable key goes through
// the normal reconnect pause.
void DeepgramDirectClient::openSocket()
{
    const std::optional<QUrl> url = LiveTranscriptionEndpoint::listenUrl(listenQuery());
    if (!url) {
        qCWarning(lcDirect) << "Cannot build the listen URL from" << LiveTranscriptionEndpoint::kAddressVariable;
        m_state = State::Idle;
        notifyDelegate(
            [](DeepgramDirectClientDelegate& d) { d.didFailWithMessage(QString::fromLatin1(kInvalidUrlMessage)); });
        return;
    }

    discardSocket();
    // The key goes into the handshake as a header: a line break in it would end that header and send what
    // follows as headers of their own. Such a key fails like a refused connection, and the reconnect asks
    // for a fresh one.
    if (!isSendableBearerToken(m_currentKey)) {
        const BackendError error = clientError(kUnusableKeyCode,
            QStringLiteral("The live transcription key holds a line break or another control character."));
        qCWarning(lcDirect).noquote() << "Connection not opened:" << error.localizedDescription();
        m_state = State::Reconnecting;
        // The delegate may destroy the client in this call, so no member is read once false comes
        // back.
        if (!notifyDelegate([&error](DeepgramDirectClientDelegate& d) { d.didFailWithError(error); }))
            return;
        if (m_state == State::Reconnecting)
            scheduleReconnect();
        return;
    }
    m_state = State::Opening;
    // Cleared for each attempt: the error handler keeps only the first error, and one left from
    // the last socket would hide this one's.
    m_socketError.reset();
    m_bytesSentThisConnection = 0;
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    LiveTranscriptionEndpoint::limitIncomingMessages(*socket);
    // The member marks the current socket. The close, error and timeout handlers compare their own
    // socket with it, so late reports from a replaced one are ignored.
    m_webSocket = socket;
    QObject::connect(socket, &QWebSocket::connected, this, &DeepgramDirectClient::onOpened);
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { onClosed(socket); });
    // The first error says most (a refused handshake is followed by a closed connection).
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this, socket](QAbstractSocket::SocketError error) {
            if (socket == m_webSocket && !m_socketError)
                m_socketError = BackendError(QStringLiteral("QWebSocket"), int(error),
                    LiveTranscriptionEndpoint::boundedText(socket->errorString(), m_currentKey));
        });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, &DeepgramDirectClient::onTextMessage);
    QObject::connect(socket, &QWebSocket::pong, this, [this] {
        qCDebug(lcDirect) << "The service answered a ping";
        markHeard();
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
        [](const QByteArray& bytes) { qCDebug(lcDirect) << "Ignored a binary message of" << bytes.size() << "bytes"; });
    qCInfo(lcDirect).noquote() << "Connecting to" << url->toDisplayString(QUrl::RemoveQuery) << "language"
                               << m_language;
    socket->open(LiveTranscriptionEndpoint::request(*url, m_currentKey));
    // A socket that neither opens nor fails would otherwise stay in Opening with nothing to start
    // a reconnect.
    m_handshakeCall = m_clock.schedule(kHandshakeTimeout, this, [this, socket] { handshakeTimedOut(socket); });
}

void DeepgramDirectClient::handshakeTimedOut(QWebSocket* socket)
{
    if (socket != m_webSocket || m_state != State::Opening)
        return;
    qCWarning(lcDirect) << "The service did not answer the connection within" << kHandshakeTimeout.count() << "ms";
    // Set before the abort: the error handler does not overwrite an error already there, so the
    // delegate hears of the timeout and not of the abort.
    m_socketError = BackendError(QStringLiteral("QWebSocket"), int(QAbstractSocket::SocketTimeoutError),
        QStringLiteral("The live transcription service did not answer the connection in time."));
    socket->abort();
    // Whether or not the socket reported its end while aborting, the loss is handled once.
    onClosed(socket);
}

void DeepgramDirectClient::onOpened()
{
    qCInfo(lcDirect) << "Connection ready";
    m_handshakeCall.cancel();
    m_keepAlive
        = m_clock.scheduleRepeating(LiveTranscriptionEndpoint::kKeepAliveInterval, this, [this] { sendKeepAlive(); });
    // A connection that stays up has proved itself; one that the service closes at once has not.
    m_stableCall.cancel();
    // Without this wait, a service that accepts and at once drops connections would be tried again
    // at the shortest pause each time. If the third attempt opens and closes straight away, the
    // next still counts as the fourth.
    m_stableCall = m_clock.schedule(kStableConnection, this, [this] { m_reconnectAttempts = 0; });
    markReady();
}

// Reached when the socket opens and again from the service's metadata, so a delegate can get
// didConnect more than once on one connection.
void DeepgramDirectClient::markReady()
{
    // disconnect raises m_finishRequested before its queued part runs. A handshake that completes
    // in that gap must not open the client for audio again.
    if ((m_state != State::Opening && m_state != State::Ready) || m_finishRequested.load())
        return;
    m_state = State::Ready;
    m_isConnected = true;
    // A stream finished on this connection has the service's last words again.
    m_lostUnansweredAudio = false;
    notifyDelegate([](DeepgramDirectClientDelegate& d) { d.didConnect(); });
}

// Handles the end of the current socket: in Finishing it ends the session, in Opening or Ready it
// reports the loss and plans a reconnect. A socket already dealt with no longer matches
// m_webSocket, so a second report of its end does nothing.
void DeepgramDirectClient::onClosed(QWebSocket* socket)
{
    if (socket != m_webSocket)
        return;
    m_isConnected = false;
    m_keepAlive.cancel();
    m_stableCall.cancel();
    m_handshakeCall.cancel();

    if (m_state == State::Finishing) {
        // The service ends a finished stream with its metadata, which ends the connection before it closes: a
        // connection that broke first (the network went, the service dropped it) may have lost its last words.
        if (!m_socketError && socket->closeCode() == QWebSocketProtocol::CloseCodeNormal) {
            qCInfo(lcDirect) << "The service finished the stream";
        } else {
            qCWarning(lcDirect) << "The connection broke before the service finished the stream";
            m_finishedWithLastResults = false;
        }
        endConnection();
        return;
    }
    if (m_state != State::Opening && m_state != State::Ready)
        return;

    // A close frame from the service carries its code and reason; a connection that dropped or was
    // refused has only the socket's error.
    QString message = QStringLiteral("Connection closed");
    const QString reason = LiveTranscriptionEndpoint::boundedText(socket->closeReason(), m_currentKey);
    if (!reason.isEmpty())
        message += QStringLiteral(": ") + reason;
    // The socket's own error comes first. Without one, the close code and reason are used: a close
    // with code 1000 and the reason "idle" gives "Connection closed: idle".
    const BackendError error = m_socketError.value_or(clientError(int(socket->closeCode()), message));
    qCWarning(lcDirect).noquote() << "Connection lost:" << error.code() << error.localizedDescription();

    // The service's results for the last audio it was sent went with the connection.
    if (m_bytesSentThisConnection > 0)
        m_lostUnansweredAudio = true;
    // Adds up over all losses of a recording: after 96,000 bytes on the first connection and
    // 32,000 on the second, results of the third are shifted by the playing time of 128,000 bytes.
    m_bytesSentBefore += m_bytesSentThisConnection;
    m_bytesSentThisConnection = 0;
    // The state and the socket pointer are settled before the delegate is told, so the callback
    // finds the client already waiting to reconnect.
    m_state = State::Reconnecting;
    m_webSocket = nullptr;
    socket->deleteLater();

    if (!notifyDelegate([&error](DeepgramDirectClientDelegate& d) { d.didFailWithError(error); }))
        return;
    if (m_state == State::Reconnecting)
        scheduleReconnect();
}

// The count goes up before the delay is worked out, so the first loss waits as attempt 1. There is
// no last attempt: the client keeps trying until a connection opens, connect starts anew or
// disconnect ends it.
void DeepgramDirectClient::scheduleReconnect()
{
    ++m_reconnectAttempts;
    const std::chrono::milliseconds delay = reconnectDelay(m_reconnectAttempts);
    if (m_reconnectAttempts > kFastReconnectAttempts)
        qCWarning(lcDirect) << "The service is still unreachable after" << (m_reconnectAttempts - 1)
                            << "attempts; trying again in" << delay.count() / 1000 << "s";
    else
        qCInfo(lcDirect) << "Reconnecting, attempt" << m_reconnectAttempts << "in" << delay.count() << "ms";
    m_reconnectCall.cancel();
    m_reconnectCall = m_clock.schedule(delay, this, [this] { reconnectNow(); });
}

void DeepgramDirectClient::reconnectNow()
{
    if (m_state != State::Reconnecting)
        return;
    // The refresher is copied under the lock and called outside it, so a slow one does not block
    // other threads that set the delegate. The reconnect goes on once it answers.
    KeyRefresher refresher;
    {
        QMutexLocker lock(&m_delegateMutex);
        refresher = m_keyRefresher;
    }
    if (!refresher) {
        openSocket();
        return;
    }
    const QPointer<DeepgramDirectClient> self(this);
    refresher([self](const std::optional<QString>& key) {
        if (!self)
            return;
        invokeAcrossThreads(
            self.data(),
            [self, key] {
                // The answer may come long after the question. If the client was finished or
                // restarted meanwhile, the state has changed and no socket is opened.
                if (!self || self->m_state != State::Reconnecting)
                    return;
                if (key && !key->isEmpty())
                    self->m_currentKey = *key;
                else
                    qCWarning(lcDirect) << "No fresh key for reconnecting; trying the previous one";
                self->openSocket();
            },
            Qt::QueuedConnection);
    });
}

// The completion of a refused or empty chunk runs at once on the caller's thread, the others later
// on the client's thread. Audio is not stored during a loss: a refused chunk is gone unless the
// caller keeps it.
void DeepgramDirectClient::sendAudio(const QByteArray& audio, SendCompletion completion)
{
    if (!m_isConnected.load()) {
        qCWarning(lcDirect) << "Audio chunk of" << audio.size() << "bytes refused: not connected";
        if (completion)
            completion(notConnectedError());
        return;
    }
    if (audio.isEmpty()) {
        if (completion)
            completion(std::nullopt);
        return;
    }
    invokeAcrossThreads(
        this, [this, audio, completion = std::move(completion)] { sendOnThread(audio, completion); },
        Qt::QueuedConnection);
}

void DeepgramDirectClient::sendOnThread(const QByteArray& audio, const SendCompletion& completion)
{
    // The connection may have dropped since the chunk was queued. m_state is tested and not
    // m_isConnected, because disconnect clears that flag at once, while chunks queued before it
    // must still go out ahead of the finish.
    if (m_state != State::Ready || !m_webSocket || m_webSocket->state() != QAbstractSocket::ConnectedState) {
        qCWarning(lcDirect) << "Audio chunk of" << audio.size() << "bytes not sent: the connection is gone";
        if (completion)
            completion(notConnectedError());
        return;
    }
    logChunkDiagnostics(audio);
    const qint64 written = m_webSocket->sendBinaryMessage(audio);
    if (written != audio.size()) {
        const QString reason = LiveTranscriptionEndpoint::boundedText(m_webSocket->errorString(), m_currentKey);
        qCWarning(lcDirect).noquote() << "Failed to send an audio chunk:" << reason;
        if (completion)
            completion(BackendError(QStringLiteral("QWebSocket"), int(m_webSocket->error()), reason));
        return;
    }
    // Counted only after a full send, since this number becomes the time offset after a reconnect:
    // counting a failed chunk would push later results too far.
    m_bytesSentThisConnection += audio.size();
    if (completion)
        completion(std::nullopt);
}

// Only logs, to help tell a silent or overdriven input from a fault in the service. An odd number
// of bytes cannot be whole 16-bit samples and is skipped; skipping empty chunks also avoids
// dividing by zero.
void DeepgramDirectClient::logChunkDiagnostics(const QByteArray& audio) const
{
    if (audio.isEmpty() || audio.size() % 2 != 0)
        return;
    const qsizetype samples = audio.size() / 2;
    // Both start at the opposite end of the range, so the first sample replaces them.
    int minimum = 32767;
    int maximum = -32768;
    qsizetype zeros = 0;
    const auto* bytes = reinterpret_cast<const uchar*>(audio.constData());
    for (qsizetype i = 0; i < samples; ++i) {
        // Joins two bytes, low byte first, and reads them as signed: FF 7F gives 32767 and 00 80
        // gives -32768.
        const int sample = int(qint16(quint16(bytes[2 * i]) | quint16(bytes[2 * i + 1]) << 8));
        minimum = std::min(minimum, sample);
        maximum = std::max(maximum, sample);
        zeros += sample == 0 ? 1 : 0;
    }
    // The magnitude of -32768 is 32768, one more than the largest positive sample; the cap keeps
    // the level at 100% or below.
    const int peak = std::min(32767, std::max(std::abs(minimum), std::abs(maximum)));
    qCDebug(lcDirect).noquote() << QStringLiteral("Chunk: %1 bytes, %2 samples, peak %3%, zero %4%, range %5..%6")
                                       .arg(audio.size())
                                       .arg(samples)
                                       .arg(double(peak) * 100.0 / 32767.0, 0, 'f', 1)
                                       .arg(double(zeros) * 100.0 / double(samples), 0, 'f', 1)
                                       .arg(minimum)
                                       .arg(maximum);
    if (zeros == samples)
        qCWarning(lcDirect) << "Chunk of" << audio.size() << "bytes is all zero";
    else if (double(zeros) / double(samples) > 0.9)
        qCWarning(lcDirect) << "Chunk is mostly silence:" << zeros << "of" << samples << "samples are zero";
    // Limits on the sample scale: 99 is about 0.3% of full level and 30001 about 91.6%. A chunk of
    // zeros gets this warning as well as the one above.
    if (peak <= 99)
        qCWarning(lcDirect) << "Very low level: peak" << peak;
    else if (peak >= 30001)
        qCWarning(lcDirect) << "Very high level, possible clipping: peak" << peak;
}

// The flags change on the caller's thread at once, so a following sendAudio is refused, while the
// finish itself waits in the queue behind chunks already accepted.
void DeepgramDirectClient::disconnect()
{
    m_finishRequested = true;
    m_isConnected = false;
    invokeAcrossThreads(
        this, [this] { beginFinish(); }, Qt::QueuedConnection);
}

void DeepgramDirectClient::beginFinish()
{
    // Cleared again on the client's thread: markReady may have passed its check just before
    // disconnect raised the flags and then set this one back to true.
    m_isConnected = false;
    m_keepAlive.cancel();
    m_reconnectCall.cancel();
    m_stableCall.cancel();
    // A second disconnect leaves the running finish and its time limits alone.
    if (m_state == State::Finishing)
        return;
    // With no open connection there is nothing to wait for. finished() follows at once, also
    // during a reconnect pause or before any connect, so a caller waiting for it is not left
    // hanging.
    if (m_state != State::Ready || !m_webSocket || m_webSocket->state() != QAbstractSocket::ConnectedState) {
        // A connection lost after it carried audio (also one whose loss is still on its way) took the service's
        // results for that audio with it: the stream ends without its last words.
        if (m_lostUnansweredAudio || (m_state == State::Ready && m_bytesSentThisConnection > 0)) {
            qCWarning(lcDirect) << "The connection was lost before the service sent its last results";
            m_finishedWithLastResults = false;
        }
        endConnection();
        return;
    }
    // The service answers with the results of the audio it still holds, then closes the stream. A busy
    // service takes a while: it is waited for while it answers pings, so that its last words are kept.
    m_state = State::Finishing;
    m_webSocket->sendTextMessage(LiveTranscriptionEndpoint::closeStreamMessage());
    m_finishStartedAt = m_clock.now();
    // The silence is measured from the request to finish, not from the last message before it.
    m_lastHeardAt = m_finishStartedAt;
    m_finishCall
        = m_clock.scheduleRepeating(LiveTranscriptionEndpoint::kFinishPingInterval, this, [this] { checkFinish(); });
}

// Two limits apply: one on silence and one on the whole finish. Each answered ping restarts the
// first but not the second, so a service that answers pings and never finishes is still cut off.
void DeepgramDirectClient::checkFinish()
{
    using Seconds = std::chrono::duration<double>;
    const double now = m_clock.now();
    if (Seconds(now - m_lastHeardAt) >= LiveTranscriptionEndpoint::kFinishTimeout) {
        qCWarning(lcDirect) << "The service did not finish the stream in time; closing it";
        m_finishedWithLastResults = false;
        endConnection();
        return;
    }
    if (Seconds(now - m_finishStartedAt) >= LiveTranscriptionEndpoint::kFinishLimit) {
        qCWarning(lcDirect) << "The service did not finish the stream within"
                            << LiveTranscriptionEndpoint::kFinishLimit.count() << "ms; closing it";
        m_finishedWithLastResults = false;
        endConnection();
        return;
    }
    // The answer to this ping reaches markHeard, which the next check reads.
    if (m_webSocket)
        m_webSocket->ping();
}

void DeepgramDirectClient::markHeard()
{
    m_lastHeardAt = m_clock.now();
}

// The signal comes last, with timers, socket and state already settled, since a receiver may
// connect again or delete the client. For the same reason callers return right after this call.
void DeepgramDirectClient::endConnection()
{
    stopTimers();
    discardSocket();
    m_isConnected = false;
    m_sessionId.reset();
    m_state = State::Ended;
    emit finished();
}

void DeepgramDirectClient::discardSocket()
{
    if (!m_webSocket)
        return;
    QWebSocket* socket = m_webSocket;
    m_webSocket = nullptr;
    m_handshakeCall.cancel();
    // Cut off before closing, so that a deliberate close does not come back through onClosed as a
    // loss and start a reconnect.
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    else
        socket->abort();
    // Deleted later because this can run inside one of the socket's own signals, for example when
    // the final metadata message ends the connection.
    socket->deleteLater();
}

void DeepgramDirectClient::sendKeepAlive()
{
    // The timer may fire while the socket is already closing, so the socket's own state is checked
    // as well.
    if (m_state == State::Ready && m_webSocket && m_webSocket->state() == QAbstractSocket::ConnectedState) {
        qCDebug(lcDirect) << "Keep-alive";
        m_webSocket->sendTextMessage(LiveTranscriptionEndpoint::keepAliveMessage());
    }
}

void DeepgramDirectClient::onTextMessage(const QString& text)
{
    // Any text counts as a sign of life during a finish, even one dropped below as unreadable.
    markHeard();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcDirect).noquote() << "Dropped a message that is not valid JSON (" + parseError.errorString()
                + QStringLiteral(" at offset %1):").arg(parseError.offset)
                                      << LiveTranscriptionEndpoint::boundedText(text, m_currentKey);
        return;
    }
    if (!document.isObject()) {
        qCWarning(lcDirect).noquote() << "Dropped a message that is not a JSON object:"
                                      << LiveTranscriptionEndpoint::boundedText(text, m_currentKey);
        return;
    }
    const QJsonObject message = document.object();
    const QJsonValue type = message.value(QLatin1String("type"));
    if (type.isString()) {
        const QString kind = type.toString();
        if (kind == QLatin1String("Metadata")) {
            // The service sends its metadata last when it finishes a stream: nothing more will come.
            if (m_state == State::Finishing) {
                qCInfo(lcDirect) << "The service finished the stream";
                endConnection();
            } else {
                markReady();
            }
        } else if (kind == QLatin1String("SpeechStarted")) {
            notifyDelegate([](DeepgramDirectClientDelegate& d) { d.didReceiveSpeechStarted(); });
        } else if (kind == QLatin1String("UtteranceEnd")) {
            notifyDelegate([](DeepgramDirectClientDelegate& d) { d.didReceiveUtteranceEnd(); });
        } else if (kind == QLatin1String("Results")) {
            handleResult(message);
        } else {
            qCDebug(lcDirect) << "Ignored a message of type"
                              << LiveTranscriptionEndpoint::boundedText(kind, m_currentKey, 40);
        }
        return;
    }
    const bool identifiesRequest = message.contains(QLatin1String("request_id"))
        || message.contains(QLatin1String("model_info")) || message.contains(QLatin1String("model_uuid"));
    // A message without a type that names the request or the model shows the service has accepted
    // the stream. It matters only while still Opening; later ones fall through to the channel
    // test.
    if (identifiesRequest && !m_isConnected.load() && m_state == State::Opening) {
        markReady();
        return;
    }
    if (message.contains(QLatin1String("channel")))
        handleResult(message);
}

// Handles both typed results and untyped messages with a channel. A readable result is shifted and
// passed on, an empty final goes out as an empty transcript, and anything else is dropped.
void DeepgramDirectClient::handleResult(const QJsonObject& message)
{
    std::optional<StreamingTranscriptionResponse> response = DeepgramResultReader::readResult(message, m_sessionId);
    if (!response && isEmptyFinal(message)) {
        // The service kept none of the words it showed for this stretch of audio: the recorder must
        // drop them from the live line, or they stay there and are taken as said.
        StreamingTranscriptionResponse empty;
        // This response carries no times or words, so it skips the shift below.
        empty.session_id = m_sessionId;
        empty.transcript = QString();
        empty.is_final = true;
        notifyDelegate([&empty](DeepgramDirectClientDelegate& d) { d.didReceiveTranscript(empty); });
        return;
    }
    if (!response) {
        qCDebug(lcDirect) << "No transcript in a result message";
        return;
    }
    // Bytes sent on earlier connections, divided by the bytes per second of audio, give the
    // seconds to add. Bytes of the current connection are left out, because the service's own
    // times already cover them.
    shiftTimes(*response, double(m_bytesSentBefore) / LiveTranscriptionEndpoint::kBytesPerSecond);
    // The stream works: later losses start again with quick attempts.
    m_reconnectAttempts = 0;
    notifyDelegate([&response](DeepgramDirectClientDelegate& d) { d.didReceiveTranscript(*response); });
}

} // namespace pendra
