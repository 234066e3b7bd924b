/*
 * Runs a transcription conversation over a WebSocket as a state machine and passes the results to
 * a weakly held delegate. Calls from the owner set an in-between state and go on to the socket
 * client, whose callbacks then settle the outcome. After a loss that carries an error,
 * scheduleReconnection waits for a growing delay and calls connect() again, which works only
 * because the state has gone back to disconnected first. The attempt counter ties these paths
 * together: it rises with each scheduled attempt and goes back to zero on a successful connection
 * or on disconnect().
 */
#include "transcription/TranscriptionManager.h"

#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>

namespace pendra {

// Info is the lowest level on by default, so the qCDebug lines below appear only when logging
// rules turn them on.
Q_LOGGING_CATEGORY(lcTranscriptionManager, "pendra.transcription.TranscriptionManager", QtInfoMsg)

QString displayText(TranscriptionState state)
{
    switch (state) {
    case TranscriptionState::disconnected:
        return QStringLiteral("Disconnected");
    case TranscriptionState::connecting:
        return QStringLiteral("Connecting...");
    case TranscriptionState::connected:
        return QStringLiteral("Connected");
    case TranscriptionState::starting:
        return QStringLiteral("Starting transcription...");
    case TranscriptionState::transcribing:
        return QStringLiteral("Transcribing");
    case TranscriptionState::stopping:
        return QStringLiteral("Stopping...");
    case TranscriptionState::stopped:
        return QStringLiteral("Stopped");
    }
    // Reached only by a value that is no enumerator. The switch has no default, so compilers can
    // warn when a new state is added without a text.
    return {};
}

BackendError TranscriptionError::serverError(const QString& text)
{
    return BackendError(kDomain, int(Code::serverError), QStringLiteral("Server error: ") + text);
}

BackendError TranscriptionError::make(Code code)
{
    switch (code) {
    case Code::serverError:
        return serverError(QString());
    case Code::notConnected:
        return BackendError(kDomain, int(code), QStringLiteral("Not connected to transcription service"));
    case Code::maxReconnectionAttemptsReached:
        return BackendError(kDomain, int(code), QStringLiteral("Failed to reconnect after multiple attempts"));
    case Code::invalidToken:
        return BackendError(kDomain, int(code), QStringLiteral("Invalid or expired authentication token"));
    }
    return BackendError(kDomain, int(code), QString());
}

// The anchor's empty deleter lets a shared_ptr point at the manager without owning it; a normal
// deleter would destroy the manager a second time. The client is given the parameter clock and not
// m_clock, because m_clock is declared later in the class and is not yet bound when the client is
// made.
TranscriptionManager::TranscriptionManager(QString socketURL, QString jwtToken, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_webSocketClient(new WebSocketClient(std::move(socketURL), std::move(jwtToken), this, clock))
    , m_clientDelegateAnchor(static_cast<WebSocketClientDelegate*>(this), [](WebSocketClientDelegate*) {})
    , m_clock(clock)
{
    m_webSocketClient->setDelegate(m_clientDelegateAnchor);
}

TranscriptionManager::~TranscriptionManager()
{
    // A delegate that is still alive hears of the change to disconnected from here, so it must not
    // keep the manager reference it is given.
    disconnect();
    // Once the anchor is gone the client's weak pointer no longer locks, so a late callback cannot
    // reach a manager that is being destroyed.
    m_clientDelegateAnchor.reset();
}

template <typename Fn> void TranscriptionManager::notifyDelegate(Fn&& fn)
{
    // The locked pointer keeps the delegate alive for the whole of fn, even if the callback drops
    // the last other reference to it.
    if (const auto delegate = m_delegate.lock())
        fn(*delegate);
}

void TranscriptionManager::setState(TranscriptionState state)
{
    if (state == m_state)
        return;
    const TranscriptionState previous = m_state;
    // Stored before the delegate is told, so state() read inside the callback gives the new value
    // and a call made from there is checked against it.
    m_state = state;
    qCInfo(lcTranscriptionManager).noquote()
        << QStringLiteral("State changed from %1 to %2").arg(displayText(previous), displayText(state));
    notifyDelegate(
        [this, state](TranscriptionManagerDelegate& d) { d.transcriptionManagerDidChangeState(*this, state); });
}

void TranscriptionManager::connect()
{
    // The reconnection timer comes through here too. If the owner has connected by hand during the
    // wait, the timer's call is logged and ignored and no second connection is opened.
    if (m_state != TranscriptionState::disconnected) {
        qCWarning(lcTranscriptionManager).noquote()
            << QStringLiteral("Connect called in state: %1").arg(displayText(m_state));
        return;
    }
    // Set before the client is called, so a result that arrives inside that call is not
    // overwritten by connecting.
    setState(TranscriptionState::connecting);
    m_webSocketClient->connect();
}

void TranscriptionManager::stopTranscription()
{
    if (m_state != TranscriptionState::starting && m_state != TranscriptionState::transcribing) {
        qCWarning(lcTranscriptionManager).noquote()
            << QStringLiteral("Stop transcription called in state: %1").arg(displayText(m_state));
        return;
    }
    // The state stays at stopping until webSocketDidStopTranscription moves it back to connected,
    // or a disconnect ends the conversation.
    setState(TranscriptionState::stopping);
    m_webSocketClient->sendJSON(QJsonObject { { QStringLiteral("type"), QStringLiteral("stop_transcription") } });
}

void TranscriptionManager::disconnect()
{
    qCInfo(lcTranscriptionManager) << "Disconnecting transcription manager";
    // Comes first so that a waiting attempt cannot reopen the connection that is about to be
    // closed.
    stopReconnection();
    // Only a running transcription has anything to stop; elsewhere the request would just log an error.
    if (m_state == TranscriptionState::starting || m_state == TranscriptionState::transcribing)
        stopTranscription();
    // The client ends its socket quietly, so no loss is reported and no reconnection follows.
    m_webSocketClient->disconnect();
    setState(TranscriptionState::disconnected);
}

std::chrono::milliseconds TranscriptionManager::reconnectionDelay(int attempt)
{
    // Attempts 0 to 4 wait 1, 2, 4, 8 and 16 seconds. The clamp keeps the shift within range: a
    // negative attempt counts as 0, and one above 30 waits as long as 30 does.
    return std::chrono::seconds(qint64(1) << std::clamp(attempt, 0, 30));
}

void TranscriptionManager::stopReconnection()
{
    m_reconnection.cancel();
    m_reconnectionAttempts = 0;
}

void TranscriptionManager::scheduleReconnection()
{
    // With the default of 5, five attempts follow waits that add up to 31 seconds, and the next
    // loss ends here. The counter stays at its limit, so later losses also fail at once until a
    // connection succeeds or disconnect() clears it.
    if (m_reconnectionAttempts >= m_maxReconnectionAttempts) {
        qCWarning(lcTranscriptionManager) << "Max reconnection attempts reached";
        notifyDelegate([this](TranscriptionManagerDelegate& d) {
            d.transcriptionManagerDidFail(
                *this, TranscriptionError::make(TranscriptionError::Code::maxReconnectionAttemptsReached));
        });
        return;
    }
    const std::chrono::milliseconds delay = reconnectionDelay(m_reconnectionAttempts);
    // Raised after the delay is taken, so the first attempt waits for 2^0 seconds yet is logged as
    // 1/5.
    ++m_reconnectionAttempts;
    qCInfo(lcTranscriptionManager).noquote() << QStringLiteral("Scheduling reconnection attempt %1/%2 in %3s")
                                                    .arg(m_reconnectionAttempts)
                                                    .arg(m_maxReconnectionAttempts)
                                                    .arg(double(delay.count()) / 1000.0, 0, 'f', 6);
    m_reconnection = m_clock.schedule(delay, this, [this] {
        qCInfo(lcTranscriptionManager).noquote() << QStringLiteral("Attempting reconnection %1/%2")
                                                        .arg(m_reconnectionAttempts)
                                                        .arg(m_maxReconnectionAttempts);
        connect();
    });
}

void TranscriptionManager::webSocketDidConnect()
{
    // The state goes out before the counter is cleared, so a delegate can still read in this
    // callback how many attempts the connection took.
    setState(TranscriptionState::connected);
    stopReconnection();
    qCInfo(lcTranscriptionManager) << "WebSocket connected successfully";
}

void TranscriptionManager::webSocketDidStartTranscription(const QString& sessionId)
{
    // Stored first, so a delegate that reacts to transcribing can already read the session id.
    m_sessionId = sessionId;
    setState(TranscriptionState::transcribing);
    qCInfo(lcTranscriptionManager).noquote() << QStringLiteral("Transcription started with session: %1").arg(sessionId);
}

void TranscriptionManager::webSocketDidReceiveTranscript(const StreamingTranscriptionResponse& response)
{
    const QString text = response.transcript.value_or(QString());
    // An empty text changes nothing even when it is marked final: the interim text stays and the
    // delegate is not called.
    if (text.isEmpty())
        return;
    const bool isFinal = response.is_final.value_or(false);
    // Interim texts replace each other, final ones add up. Interim "hel", interim "hello" and
    // final "hello" leave the current transcript empty and "hello " in the full one, the space
    // parting it from the next piece. A missing is_final counts as interim.
    if (isFinal) {
        m_fullTranscript += text + QLatin1Char(' ');
        m_currentTranscript.clear();
    } else {
        m_currentTranscript = text;
    }
    notifyDelegate([this, &text, isFinal](TranscriptionManagerDelegate& d) {
        d.transcriptionManagerDidUpdateTranscript(*this, text, isFinal);
    });
}

void TranscriptionManager::webSocketDidStopTranscription()
{
    // The session id is cleared only after this, so the delegate can still see which session has
    // stopped.
    setState(TranscriptionState::connected);
    m_sessionId.reset();
    qCInfo(lcTranscriptionManager) << "Transcription stopped";
}

void TranscriptionManager::webSocketDidReceiveUtteranceEnd()
{
    qCDebug(lcTranscriptionManager) << "Utterance ended";
}

void TranscriptionManager::webSocketDidReceiveSpeechStarted()
{
    qCDebug(lcTranscriptionManager) << "Speech started";
}

// An error message leaves the state as it is; only a disconnect ends the conversation or starts a
// reconnection.
void TranscriptionManager::webSocketDidReceiveError(const QString& message)
{
    qCWarning(lcTranscriptionManager).noquote() << QStringLiteral("WebSocket error: %1").arg(message);
    notifyDelegate([this, &message](TranscriptionManagerDelegate& d) {
        d.transcriptionManagerDidFail(*this, TranscriptionError::serverError(message));
    });
}

void TranscriptionManager::webSocketDidDisconnect(const std::optional<BackendError>& error)
{
    // Must come before scheduleReconnection, whose later connect() is refused in other states.
    setState(TranscriptionState::disconnected);
    if (!error) {
        qCInfo(lcTranscriptionManager) << "WebSocket disconnected normally";
        return;
    }
    qCWarning(lcTranscriptionManager).noquote()
        << QStringLiteral("WebSocket disconnected with error: %1").arg(error->localizedDescription());
    // The loss is reported before reconnection is considered, so the loss that uses up the
    // attempts gives the delegate two failures: its own error, then
    // maxReconnectionAttemptsReached.
    notifyDelegate([this, &error](TranscriptionManagerDelegate& d) { d.transcriptionManagerDidFail(*this, *error); });
    if (error->code() != kPolicyViolationCloseCode)
        scheduleReconnection();
}

} // namespace pendra
