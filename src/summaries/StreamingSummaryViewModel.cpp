/*
 * Drives one summary stream at a time and turns its deltas and its result into observable state. A
 * start draws a new session id, arms the inactivity timer and gives the client two callbacks that
 * carry the id. Deltas, completion, timer and cancellation compare their id with the active one,
 * so replacing the active id is what silences an old stream. The pending completion is moved out
 * of its member before it is called, which keeps it to a single call.
 */
#include "summaries/StreamingSummaryViewModel.h"

#include "backend/BackendRequest.h"
#include "store/MarkdownText.h"
#include "summaries/SummarizationStreamingError.h"
#include "summaries/SummarizationStreamingService.h"

#include "platform/Graphemes.h"

#include <QMetaMethod>

namespace pendra {

namespace {

} // namespace

StreamingSummaryViewModel::StreamingSummaryViewModel(
    ClientFactory clientFactory, quint64 streamInactivityTimeoutNanoseconds, Clock* clock, QObject* parent)
    : QObject(parent)
    , m_clientFactory(std::move(clientFactory))
    , m_streamInactivityTimeoutNanoseconds(streamInactivityTimeoutNanoseconds)
    , m_clock(clock ? clock : &Clock::system())
    , m_activeStreamSessionID(QUuid::createUuid())
{
}

StreamingSummaryViewModel::~StreamingSummaryViewModel()
{
    // The scheduled lambda holds a bare this and the clock outlives this object, so the timer must
    // be stopped here.
    m_inactivityTimeoutTask.cancel();
}

StreamingSummarizationClient* StreamingSummaryViewModel::defaultClientFactory(const QString& accessToken)
{
    // Ownership passes to the caller; startStreamingSummary takes it by becoming the parent.
    return new SummarizationStreamingService(sharedURLSession(), accessToken, 1, 500'000'000ULL);
}

void StreamingSummaryViewModel::startStreamingSummary(const QString& accessToken, const QString& transcription,
    const std::optional<QString>& notes, const std::optional<QString>& templateKey, Completion completion)
{
    // The stream being replaced is told so, once, rather than left waiting for ever.
    Completion abandoned = std::exchange(m_pendingCompletion, {});
    // The old completion had to be taken out first, because the reset clears it. Calling it after
    // the reset means it finds no stream running.
    resetStreamingState();
    if (abandoned)
        abandoned(SummarizationStreamingError::cancelled());

    // The reset has already put in an id of its own; this one is kept in a local so that the timer
    // and both callbacks can capture it.
    const QUuid sessionID = QUuid::createUuid();
    m_activeStreamSessionID = sessionID;
    setDisplayedText(QString());
    if (m_finalSummary || m_finalTitle || m_finalTags) {
        m_finalSummary.reset();
        m_finalTitle.reset();
        m_finalTags.reset();
        emit finalValuesChanged();
    }
    m_pendingCompletion = std::move(completion);
    setHasReceivedFirstSummaryCopy(false);
    setStreamStartedAt(m_clock->currentDateTime());
    setStreaming(true);
    // Armed before the client exists, so a stream that never delivers anything times out as well.
    armInactivityTimeout(sessionID);

    StreamingSummarizationClient* client = nullptr;
    try {
        client = m_clientFactory(accessToken);
    } catch (const BackendException& e) {
        // The stream was already announced as started above, so the reset takes those flags back
        // before the completion hears of the error.
        Completion pending = std::exchange(m_pendingCompletion, {});
        resetStreamingState();
        if (pending)
            pending(e.error());
        return;
    }
    if (!client) {
        Completion pending = std::exchange(m_pendingCompletion, {});
        resetStreamingState();
        if (pending)
            pending(SummarizationStreamingError::make(SummarizationStreamingError::Case::emptyAccessToken));
        return;
    }
    client->setParent(this);
    // Recorded before summarize is called, because a blank transcript completes inside that call,
    // and a reset made from its completion must find the client to release it.
    m_activeClient = client;
    QPointer<StreamingSummaryViewModel> self(this);
    client->summarize(
        transcription, notes, templateKey,
        [self, sessionID](const QString& text) {
            if (self && self->m_activeStreamSessionID == sessionID)
                self->applySummaryDelta(text, sessionID);
        },
        [self, sessionID](const Result<SummaryResult, BackendError>& result) {
            if (self && self->m_activeStreamSessionID == sessionID)
                self->finishStreamingSummary(result, sessionID);
        });
}

void StreamingSummaryViewModel::cancelStreamingSummary(const QUuid& sessionID)
{
    // The id alone does not prove that a stream runs: after a success it stays the active one.
    // Without the first test, a late cancel would reset a finished summary's state.
    if (!m_isStreaming || m_activeStreamSessionID != sessionID)
        return;
    Completion pending = std::exchange(m_pendingCompletion, {});
    resetStreamingState();
    if (pending)
        pending(SummarizationStreamingError::cancelled());
}

// Leaves the displayed text and the final values alone, so text streamed before a failure or a
// cancel stays on screen. The pending completion is dropped here uncalled; a caller that owes an
// answer has to take it out beforehand.
void StreamingSummaryViewModel::resetStreamingState()
{
    // No callback carries this new id, so deltas, results and timers of the old session fail their
    // comparison from here on.
    m_activeStreamSessionID = QUuid::createUuid();
    setStreaming(false);
    setHasReceivedFirstSummaryCopy(false);
    setStreamStartedAt(std::nullopt);
    m_inactivityTimeoutTask.cancel();
    m_inactivityTimeoutTask = {};
    m_pendingCompletion = {};
    // The reset can run inside the client's own completion, where deleting it at once would
    // destroy an object that is still on the call stack.
    if (m_activeClient) {
        // Whatever the old client still delivers is dropped with it.
        m_activeClient->deleteLater();
        m_activeClient = nullptr;
    }
}

void StreamingSummaryViewModel::armInactivityTimeout(const QUuid& sessionID)
{
    // Each call replaces the running timer, so the limit measures silence and not the length of
    // the stream. The default of 600'000'000'000 ns becomes 600.0 seconds.
    m_inactivityTimeoutTask.cancel();
    const double seconds = double(m_streamInactivityTimeoutNanoseconds) / 1e9;
    m_inactivityTimeoutTask = m_clock->schedule(seconds, this, [this, sessionID] {
        if (m_activeStreamSessionID != sessionID)
            return;
        Completion pending = std::exchange(m_pendingCompletion, {});
        resetStreamingState();
        if (pending)
            pending(SummarizationStreamingError::make(SummarizationStreamingError::Case::timedOut));
    });
}

void StreamingSummaryViewModel::applySummaryDelta(const QString& text, const QUuid& sessionID)
{
    // An empty delta changes no text but still restarts the timer, as it shows that the stream is
    // alive.
    armInactivityTimeout(sessionID);
    if (text.isEmpty())
        return;
    // Leading white space is appended like other text, but does not count as the first copy until
    // something visible follows.
    if (!m_hasReceivedFirstSummaryCopy && !text.trimmed().isEmpty())
        setHasReceivedFirstSummaryCopy(true);
    // Appended in place: a long stream of small deltas would otherwise copy the whole text for each one.
    m_displayedText.append(text);
    // The append bypasses setDisplayedText, so the change has to be announced by hand.
    displayedTextDidChange();
}

void StreamingSummaryViewModel::finishStreamingSummary(
    const Result<SummaryResult, BackendError>& result, const QUuid& sessionID)
{
    m_inactivityTimeoutTask.cancel();
    m_inactivityTimeoutTask = {};
    if (!result.ok()) {
        if (m_activeStreamSessionID != sessionID)
            return;
        Completion pending = std::exchange(m_pendingCompletion, {});
        resetStreamingState();
        if (pending)
            pending(result.error());
        return;
    }
    const SummaryResult& value = result.value();
    m_finalSummary = value.summary;
    m_finalTitle = value.title;
    m_finalTags = value.tags;
    emit finalValuesChanged();
    if (!m_hasReceivedFirstSummaryCopy && !value.summary.trimmed().isEmpty())
        setHasReceivedFirstSummaryCopy(true);

    const QString& shown = m_displayedText;
    // An empty or matching shown text is simply completed: "Hel" becomes "Hello". When the texts
    // differ, what the reader has already seen is kept and only the summary's tail beyond that
    // many graphemes is added: "Hallo" (5) with the final "Hello you" (9) becomes "Hallo you". A
    // shown text that is as long or longer stays as it is.
    if (value.summary.startsWith(shown)) {
        setDisplayedText(value.summary);
    } else {
        const qsizetype shownCount = graphemeCount(shown);
        if (shownCount < graphemeCount(value.summary))
            setDisplayedText(shown + value.summary.mid(graphemePrefixEnd(value.summary, shownCount)));
    }
    // A success does not go through resetStreamingState: the session id, the first-copy flag and
    // the client stay until the next reset or the destructor. The flags are settled before the
    // completion runs, so it may start another stream.
    setStreaming(false);
    setStreamStartedAt(std::nullopt);
    Completion pending = std::exchange(m_pendingCompletion, {});
    if (pending)
        pending(result);
}

void StreamingSummaryViewModel::setDisplayedText(const QString& text)
{
    if (text == m_displayedText)
        return;
    m_displayedText = text;
    displayedTextDidChange();
}

void StreamingSummaryViewModel::displayedTextDidChange()
{
    emit displayedTextChanged();
    // Stripping costs as much as the whole text is long, so doing it for every delta of a long summary
    // nobody reads it for took minutes: without an observer it waits until it is read.
    static const QMetaMethod strippedChanged
        = QMetaMethod::fromSignal(&StreamingSummaryViewModel::displayedTextStrippedChanged);
    if (!isSignalConnected(strippedChanged)) {
        m_strippedStale = true;
        return;
    }
    // A stale cache can be several changes old, so comparing with it would not tell what observers
    // last missed; in that case the signal is sent without relying on the comparison.
    const bool wasStale = std::exchange(m_strippedStale, false);
    QString stripped = markdownToPlainText(m_displayedText, false);
    if (wasStale || stripped != m_displayedTextStripped) {
        m_displayedTextStripped = std::move(stripped);
        emit displayedTextStrippedChanged();
    }
}

const QString& StreamingSummaryViewModel::displayedTextStripped() const
{
    // Catches up on the stripping that displayedTextDidChange put off, and emits nothing, since
    // reading is not a change.
    if (m_strippedStale) {
        m_displayedTextStripped = markdownToPlainText(m_displayedText, false);
        m_strippedStale = false;
    }
    return m_displayedTextStripped;
}

void StreamingSummaryViewModel::setStreaming(bool on)
{
    const bool dotsChanged = m_isDotsVisible != on;
    const bool streamingChanged = m_isStreaming != on;
    // Both members are set before either signal goes out, so a slot on one never reads an old
    // value of the other.
    m_isDotsVisible = on;
    m_isStreaming = on;
    if (dotsChanged)
        emit isDotsVisibleChanged();
    if (streamingChanged)
        emit isStreamingChanged();
}

void StreamingSummaryViewModel::setHasReceivedFirstSummaryCopy(bool on)
{
    if (m_hasReceivedFirstSummaryCopy == on)
        return;
    m_hasReceivedFirstSummaryCopy = on;
    emit hasReceivedFirstSummaryCopyChanged();
}

void StreamingSummaryViewModel::setStreamStartedAt(const std::optional<QDateTime>& at)
{
    if (m_streamStartedAt == at)
        return;
    m_streamStartedAt = at;
    emit streamStartedAtChanged();
}

} // namespace pendra
