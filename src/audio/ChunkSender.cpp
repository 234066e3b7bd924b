/*
 * Takes a recording's audio chunks from a bounded queue, converts them and hands them to a link in
 * capture order, several at a time, then sends a final chunk and reports how the stop went. A
 * chunk moves from enqueueChunk through processNextChunk to sendAudioForTranscription, and its
 * answer or time limit frees the slot and restarts processQueuedChunks. The expected order is
 * beginRecording, openLink, linkReady, finishRecording, endRecording, and calls that carry another
 * recording's id do not touch the current one. The queue and the in-flight table have no lock, and
 * the link's answers are brought to the main thread, so calls belong there too.
 */
#include "audio/ChunkSender.h"

#include "audio/ProcessTapRecorderError.h"
#include "platform/MainThread.h"

#include <QLoggingCategory>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace pendra {

namespace {
    // Debug messages stay off unless a logging rule enables them, so the per-chunk details below
    // are normally not seen.
    Q_LOGGING_CATEGORY(lcSender, "pendra.audio.sender", QtInfoMsg)

    bool isAuthenticationError(const BackendError& error)
    {
        // The codes 401 and 403 count whatever the error's domain is. A match means the chunk is
        // not sent again.
        return error.code() == 401 || error.code() == 403 || error.is(LLMTranscriberError::unauthorized);
    }

    // The link refused the chunk because it is not connected (yet, or while it reconnects): nothing was sent.
    bool isNotReadyError(const BackendError& error)
    {
        // The second form is recognised by its message text. Should that wording change at its
        // source, the refusal would count as an ordinary failure and use up the chunk's retries.
        return (error.domain() == QLatin1String("DeepgramDirectClient") && error.code() == 1001)
            || (error.code() == 404
                && error.localizedDescription().contains(QLatin1String("No active streaming connection")));
    }

    // The stream is gone for good (stopped, or its key could not be had): nothing will carry audio again.
    bool isStreamGoneError(const BackendError& error)
    {
        return error.domain() == QLatin1String("TranscriptionService") && error.code() == 141;
    }

    // Seconds with a fraction, for the log: 1500 ms gives 1.5. The result is negative if the clock
    // was set back in between.
    double secondsBetween(const QDateTime& from, const QDateTime& to)
    {
        return double(from.msecsTo(to)) / 1000.0;
    }
} // namespace

// Callbacks posted to the event loop hold m_anchor weakly instead of a bare this, so one that
// arrives after the sender is gone finds nothing to call.
ChunkSender::ChunkSender(Clock& clock)
    : m_clock(clock)
    , m_anchor(std::make_shared<ChunkSender*>(this))
    , m_activeCounter(std::make_shared<std::atomic<qint64>>(0))
{
}

// The scheduled calls capture this directly, so each kind must be cancelled here: send limits, the
// retry delay and the finish limit. A finish still open at this point is dropped without calling
// its completion.
ChunkSender::~ChunkSender()
{
    *m_anchor = nullptr;
    forgetInFlight();
    m_retryCall.cancel();
    if (m_finish)
        m_finish->timeLimit.cancel();
}

// Starts with an empty queue and no link. Chunks may be queued from here on and wait until
// openLink supplies the link.
void ChunkSender::beginRecording(quint64 recordingId)
{
    // The id passed is the current one, so this always takes effect: a recording still running is
    // cleared and its open finish is answered with noActiveSession.
    endRecording(m_recordingId);
    m_recordingId = recordingId;
    m_linkState = LinkState::waiting;
    m_nextSequence = 1;
    // Has to restart together with m_nextSequence. Left at 40 from the recording before, it would
    // make processNextChunk drop the new chunks 1 to 39 as late.
    m_highestSentSequence = 0;
    m_loggedClosedLinkDrop = false;
    m_linkReconnecting = false;
    m_linkConnected = false;
}

// Also serves to replace a suspended link or reopen a closed one. An empty link changes nothing.
void ChunkSender::openLink(quint64 recordingId, Link link)
{
    if (recordingId != m_recordingId || !link)
        return;
    m_link = std::move(link);
    m_linkState = LinkState::open;
    // Until linkReady, chunks handed to this link get no send time limit, because it may hold them
    // while it connects.
    m_linkConnected = false;
    processQueuedChunks();
}

// Only waiting chunks are lost here. Those already handed to the link stay in m_inFlight, and
// their answers are still handled.
void ChunkSender::closeLink(quint64 recordingId, const QString& reason)
{
    if (recordingId != m_recordingId || m_linkState == LinkState::closed)
        return;
    qCWarning(lcSender).noquote() << "No live transcription stream for this recording:" << reason;
    m_linkState = LinkState::closed;
    m_link = nullptr;
    m_retryCall.cancel();
    dropWaitingChunks(reason);
    // A final chunk already handed over is settled by its own answer or by a time limit, so its
    // finish stays open.
    if (m_finish && !m_finish->handedOver)
        completeFinish(ProcessTapRecorderError::make(ProcessTapRecorderError::noActiveSession));
}

// The queue and the chunks in flight are kept. canSend refuses while the state is waiting, and
// openLink lets the queue move again.
void ChunkSender::suspendLink(quint64 recordingId)
{
    if (recordingId != m_recordingId || m_linkState != LinkState::open)
        return;
    qCInfo(lcSender) << "Chunks wait for the live transcription stream to be opened again";
    m_linkState = LinkState::waiting;
}

void ChunkSender::linkReady(quint64 recordingId)
{
    if (recordingId != m_recordingId)
        return;
    // A stop that waited for the connection gives the waiting audio its usual time from now.
    if (finishWaitsForTheLink())
        armFinishTimeLimit(kFinishTimeLimit);
    // Cleared only after the check above, which reads this flag and m_linkConnected to tell
    // whether the stop was waiting.
    m_linkReconnecting = false;
    // What the link held for its first connection is on its way now, and is given its time from here.
    if (!std::exchange(m_linkConnected, true)) {
        // A limit that is already running belongs to a chunk sent before openLink replaced the
        // link, and it is not extended.
        for (auto& [sequence, send] : m_inFlight) {
            if (!send.timeLimit.isPending())
                armSendTimeLimit(sequence, send);
        }
    }
    // Chunks that wait only for the connection go now; a back-off after a real failure keeps running.
    if (m_retryCall.isPending() && m_waitingForConnection)
        m_retryCall.cancel();
    processQueuedChunks();
}

// Takes a chunk for the current recording, and refuses it once the link is closed or a finish has
// begun, since the final chunk must be the last.
void ChunkSender::enqueueChunk(quint64 recordingId, const QByteArray& data, const SendableAudioFormatProperties& format)
{
    if (recordingId != m_recordingId) {
        qCDebug(lcSender) << "A chunk of an earlier recording is dropped";
        return;
    }
    if (m_linkState == LinkState::closed || m_finish) {
        if (!m_loggedClosedLinkDrop)
            qCInfo(lcSender) << "Chunks of this recording are dropped: no live transcription stream carries them";
        m_loggedClosedLinkDrop = true;
        return;
    }
    // The oldest chunk makes room for the new one. requeueChunkAtFront gives up the newest
    // instead, because there an older chunk is coming back. Both check before inserting, which
    // keeps the queue within maxQueueSize.
    if (qsizetype(m_pendingChunksQueue.size()) >= maxQueueSize) {
        const qsizetype dropped = m_pendingChunksQueue.front().data.size();
        m_pendingChunksQueue.pop_front();
        qCCritical(lcSender).noquote() << QStringLiteral(
            "[IOProc_CHUNK_QUEUE] ⚠️ AUDIO LOSS: Queue overflow! Dropping chunk with %1 bytes. Queue size: %2/%3")
                                              .arg(dropped)
                                              .arg(m_pendingChunksQueue.size())
                                              .arg(maxQueueSize);
    }
    // Compares the count before the new chunk is added. The percentage in the text is fixed, so it
    // has to be kept in step with queueWarningCount by hand.
    if (qsizetype(m_pendingChunksQueue.size()) > queueWarningCount)
        qCCritical(lcSender).noquote() << QStringLiteral(
            "[IOProc_CHUNK_QUEUE] Queue is 75% full (%1/%2). Audio may be lost soon!")
                                              .arg(m_pendingChunksQueue.size())
                                              .arg(maxQueueSize);

    PendingChunk chunk;
    chunk.data = data;
    chunk.format = format;
    // Not renewed on a retry, so the queue time logged later includes earlier sends and back-offs.
    chunk.queuedAt = m_clock.currentDateTime();
    chunk.maxRetries = maxRetries;
    chunk.recordingId = recordingId;
    // Numbers are given only to accepted chunks and follow capture order. Re-queueing and the
    // check for late chunks both rely on that.
    chunk.sequence = m_nextSequence++;
    m_pendingChunksQueue.push_back(std::move(chunk));
    qCDebug(lcSender) << "[IOProc_CHUNK_QUEUE] Chunk queued. Queue size:" << m_pendingChunksQueue.size();
    processQueuedChunks();
}

// Begins the stop. The waiting chunks go first and the final data follows once all of them are
// resolved; the completion is called later through the event loop.
void ChunkSender::finishRecording(quint64 recordingId, const QByteArray& finalData,
    const std::optional<SendableAudioFormatProperties>& format, FinishCompletion completion)
{
    // A second stop is answered with an error and leaves the one under way alone.
    if (recordingId != m_recordingId || m_finish) {
        const std::weak_ptr<ChunkSender*> anchor = m_anchor;
        runOnMain(nullptr, [anchor, completion = std::move(completion)] {
            if (auto alive = anchor.lock(); alive && *alive && completion)
                completion(ProcessTapRecorderError::make(ProcessTapRecorderError::noActiveSession));
        });
        return;
    }
    Finish finish;
    finish.recordingId = recordingId;
    finish.data = finalData;
    finish.format = format;
    finish.completion = std::move(completion);
    finish.startedAt = m_clock.currentDateTime();
    m_finish = std::move(finish);
    armFinishTimeLimit(kFinishTimeLimit);
    // A back-off would hold the waiting chunks past the stop's limit: they go now.
    m_retryCall.cancel();
    m_waitingForConnection = false;
    // A suspended link, or one not opened yet, counts as no stream here and ends the stop at once.
    // Only an open link that is still connecting or reconnecting gets the longer wait of
    // handleFinishTimeLimit.
    if (m_linkState != LinkState::open) {
        dropWaitingChunks(QStringLiteral("the recording ended without a live transcription stream"));
        completeFinish(ProcessTapRecorderError::make(ProcessTapRecorderError::noActiveSession));
        return;
    }
    processQueuedChunks();
}

// m_recordingId keeps its value, so a chunk that still arrives for this recording meets the closed
// state and is dropped there.
void ChunkSender::endRecording(quint64 recordingId)
{
    if (recordingId != m_recordingId)
        return;
    dropWaitingChunks(QStringLiteral("the recording has ended"));
    forgetInFlight();
    m_retryCall.cancel();
    m_link = nullptr;
    m_linkState = LinkState::closed;
    if (m_finish)
        completeFinish(ProcessTapRecorderError::make(ProcessTapRecorderError::noActiveSession));
    // What the converter still holds of this recording's audio must not run into the next one.
    m_converter.reset();
    m_convertedAny = false;
}

// How many waiting chunks could start now. If the limit were 4, with 3 active and 10 waiting, the
// result is 1; an empty queue gives 0, which ends the loop in processQueuedChunks.
qint64 ChunkSender::freeTransmissionSlots() const
{
    return std::min<qint64>(
        qint64(m_pendingChunksQueue.size()), std::max<qint64>(0, maxConcurrentTranscriptions - activeTranscriptions()));
}

// Frees all slots without queueing their chunks again, since the link may already have sent them.
// Sending does not resume here but at the next event that calls processQueuedChunks.
void ChunkSender::resetActiveTranscriptions()
{
    forgetInFlight();
}

// Puts a failed chunk back by its sequence number, which is not always the very front: with 4, 7
// and 8 waiting, chunk 5 goes between 4 and 7. When the queue is full, the newest chunk is lost to
// make room.
void ChunkSender::requeueChunkAtFront(PendingChunk chunk)
{
    if (qsizetype(m_pendingChunksQueue.size()) >= maxQueueSize) {
        const qsizetype dropped = m_pendingChunksQueue.back().data.size();
        m_pendingChunksQueue.pop_back();
        qCCritical(lcSender).noquote() << QStringLiteral(
            "[IOProc_CHUNK_QUEUE] ⚠️ AUDIO LOSS: Queue overflow while "
            "re-queueing retry. Dropping chunk with %1 bytes. Queue size: %2/%3")
                                              .arg(dropped)
                                              .arg(m_pendingChunksQueue.size())
                                              .arg(maxQueueSize);
    }
    // Ahead of every chunk captured after it, so capture order holds.
    const auto position = std::find_if(m_pendingChunksQueue.begin(), m_pendingChunksQueue.end(),
        [&](const PendingChunk& waiting) { return waiting.sequence > chunk.sequence; });
    // Copied out for the log line, as the chunk itself is moved into the queue next.
    const qint64 retry = chunk.retryCount;
    const qint64 limit = chunk.maxRetries;
    m_pendingChunksQueue.insert(position, std::move(chunk));
    qCDebug(lcSender).noquote() << QStringLiteral("[IOProc_CHUNK_QUEUE] Re-queued failed chunk at front. Retry "
                                                  "%1/%2. Queue size: %3")
                                       .arg(retry)
                                       .arg(limit)
                                       .arg(m_pendingChunksQueue.size());
}

// After a failure m_holdUntilResolved stops new sends until every chunk in flight is resolved.
// Another of them may fail too, and it then returns to the queue in order before anything later
// goes out.
bool ChunkSender::canSend() const
{
    return m_linkState == LinkState::open && m_link && !m_retryCall.isPending()
        && !(m_holdUntilResolved && !m_inFlight.empty());
}

// Called after each event that may free a slot or unblock the link. The conditions are tested
// again on every pass, and the final chunk gets its chance once the loop stops.
void ChunkSender::processQueuedChunks()
{
    while (canSend() && freeTransmissionSlots() > 0) {
        if (!processNextChunk())
            break;
    }
    maybeSendFinal();
}

std::optional<PendingChunk> ChunkSender::dequeueChunkForTransmission()
{
    if (!canSend() || activeTranscriptions() >= maxConcurrentTranscriptions || m_pendingChunksQueue.empty())
        return std::nullopt;
    PendingChunk chunk = std::move(m_pendingChunksQueue.front());
    m_pendingChunksQueue.pop_front();
    // The chunk is not yet in m_inFlight, hence the one added to the active count.
    qCInfo(lcSender).noquote() << QStringLiteral("[ProcessTapRecorder_CONCURRENT] Starting transmission. Active: "
                                                 "%1/%2, Queue: %3")
                                      .arg(activeTranscriptions() + 1)
                                      .arg(maxConcurrentTranscriptions)
                                      .arg(m_pendingChunksQueue.size());
    return chunk;
}

// Returns true when a chunk left the queue, even if it was dropped as late, silent or not
// convertible, so the loop goes on to the next one. False means that nothing could be taken.
bool ChunkSender::processNextChunk()
{
    std::optional<PendingChunk> next = dequeueChunkForTransmission();
    if (!next)
        return false;
    PendingChunk chunk = std::move(*next);
    // Order matters more than completeness. If 5 and 6 are in flight, 5 fails and 6 succeeds,
    // m_highestSentSequence becomes 6 and the re-queued 5 is dropped here.
    if (chunk.sequence < m_highestSentSequence) {
        qCCritical(lcSender).noquote() << QStringLiteral(
            "[IOProc_CHUNK_QUEUE] ⚠️ AUDIO LOSS: a chunk of %1 bytes would reach the link after "
            "later audio; it is dropped")
                                              .arg(chunk.data.size());
        return true;
    }
    const qint64 queuedMs = chunk.queuedAt.msecsTo(m_clock.currentDateTime());
    if (queuedMs > kQueueTimeWarningMs)
        qCCritical(lcSender).noquote() << QStringLiteral(
            "[ProcessTapRecorder_TIMING] ⚠️ Chunk spent %1s in queue before processing!")
                                              .arg(double(queuedMs) / 1000.0, 0, 'f', 2);

    // A retried chunk already carries its converted bytes. Converting it again would feed the same
    // audio twice to a converter that keeps a remainder between chunks.
    if (!chunk.converted) {
        if (m_gate && !m_gate(chunk)) {
            qCInfo(lcSender).noquote()
                << QStringLiteral("[ProcessTapRecorder_CHUNK] SKIPPING SILENT CHUNK. Size=%1").arg(chunk.data.size());
            return true;
        }
        qCDebug(lcSender).noquote() << QStringLiteral("Converting %1 bytes for transcription. Format: %2")
                                           .arg(chunk.data.size())
                                           .arg(chunk.format.description());
        auto converted = m_converter.convertToTranscriptionFormat(chunk.data, chunk.format);
        if (!converted) {
            // The same audio would fail the same way: the chunk is given up at once.
            qCCritical(lcSender).noquote()
                << QStringLiteral("Failed to send audio chunk after %1 retries: %2")
                       .arg(chunk.maxRetries)
                       .arg(ProcessTapRecorderError::make(ProcessTapRecorderError::conversionFailed)
                                .localizedDescription());
            return true;
        }
        chunk.converted = std::move(*converted);
        // Tells maybeSendFinal that the resampler may still hold audio, even when the stop brings
        // no data of its own.
        m_convertedAny = true;
    }
    qCInfo(lcSender).noquote() << QStringLiteral("[ProcessTapRecorder_CHUNK] FORWARDING CHUNK from queue. Size=%1, "
                                                 "QueueTime=%2s, Remaining: %3")
                                      .arg(chunk.data.size())
                                      .arg(double(queuedMs) / 1000.0, 0, 'f', 2)
                                      .arg(m_pendingChunksQueue.size());
    sendAudioForTranscription(std::move(chunk), false);
    return true;
}

// Expects a link to be set and the chunk to be converted already; processNextChunk and
// maybeSendFinal see to both.
void ChunkSender::sendAudioForTranscription(PendingChunk chunk, bool isFinal)
{
    const quint64 sequence = chunk.sequence;
    const quint64 recordingId = chunk.recordingId;
    const QByteArray bytes = chunk.converted.value_or(QByteArray());

    InFlight send;
    // A new short id for each attempt, for the log only. Answers are matched by sequence number,
    // which a retry keeps.
    send.chunkId = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    send.isFinal = isFinal;
    send.startedAt = m_clock.currentDateTime();
    // A chunk the link holds until its first connection is up is not on its way yet: timed out meanwhile, it
    // would count as sent, and be lost when that connection fails.
    if (m_linkConnected)
        armSendTimeLimit(sequence, send);
    qCDebug(lcSender).noquote() << QStringLiteral("🎙️ STREAM: Sending audio chunk %1 - Original: %2 bytes, "
                                                  "Converted: %3 bytes")
                                       .arg(send.chunkId)
                                       .arg(chunk.data.size())
                                       .arg(bytes.size());
    send.chunk = std::move(chunk);
    // Entered before the link is called, so the slot is taken and the answer has an entry to find.
    m_inFlight.insert_or_assign(sequence, std::move(send));
    updateActiveCounter();

    // The outcome always comes back through the event loop, even when the link answers inside the call.
    const std::weak_ptr<ChunkSender*> anchor = m_anchor;
    m_link(bytes, [anchor, recordingId, sequence](const std::optional<BackendError>& error) {
        runOnMain(nullptr, [anchor, recordingId, sequence, error] {
            if (auto alive = anchor.lock(); alive && *alive)
                (*alive)->handleChunkSendResult(recordingId, sequence, error);
        });
    });
}

// Captures the sequence rather than the entry, because the entry passed in may be a local one that
// is moved into the map afterwards.
void ChunkSender::armSendTimeLimit(quint64 sequence, InFlight& send)
{
    send.timeLimit = m_clock.schedule(kSendTimeLimit, nullptr, [this, sequence] { handleChunkSendTimeout(sequence); });
}

// Settles one send, then lets the queue move on. The recording id is checked first because
// sequence numbers start again at 1 with each recording.
void ChunkSender::handleChunkSendResult(quint64 recordingId, quint64 sequence, const std::optional<BackendError>& error)
{
    if (recordingId != m_recordingId) {
        qCDebug(lcSender) << "The result of an earlier recording's chunk is ignored";
        return;
    }
    const auto found = m_inFlight.find(sequence);
    // A late success still counts for the order. After a time limit the number is already
    // recorded, but after resetActiveTranscriptions this is where it gets recorded.
    if (found == m_inFlight.end()) {
        // Already resolved by its time limit (or forgotten by a reset): only the log hears of it.
        if (error)
            qCWarning(lcSender).noquote() << "A chunk given up earlier failed late:" << error->localizedDescription();
        else
            m_highestSentSequence = std::max(m_highestSentSequence, sequence);
        return;
    }
    InFlight send = std::move(found->second);
    // Removed before the outcome is handled: the failure path looks at what remains in m_inFlight
    // to decide whether to hold further sends.
    m_inFlight.erase(found);
    updateActiveCounter();
    send.timeLimit.cancel();
    const double took = secondsBetween(send.startedAt, m_clock.currentDateTime());
    if (!error) {
        qCDebug(lcSender).noquote()
            << QStringLiteral("✅ STREAM: Audio chunk %1 sent successfully (took %2s)").arg(send.chunkId).arg(took);
        m_highestSentSequence = std::max(m_highestSentSequence, sequence);
        // A chunk that went through shows that the link is connected again.
        m_linkReconnecting = false;
        handleChunkSendSuccess(send);
    } else {
        qCCritical(lcSender).noquote() << QStringLiteral("❌ STREAM: Failed to send audio chunk %1 (took %2s): %3")
                                              .arg(send.chunkId)
                                              .arg(took)
                                              .arg(error->localizedDescription());
        handleChunkSendFailure(*error, std::move(send));
    }
    processQueuedChunks();
}

// Gives up on the answer, not on the order: the slot is freed and the chunk is not queued again.
// An answer that comes later finds no entry.
void ChunkSender::handleChunkSendTimeout(quint64 sequence)
{
    const auto found = m_inFlight.find(sequence);
    if (found == m_inFlight.end())
        return;
    InFlight send = std::move(found->second);
    m_inFlight.erase(found);
    updateActiveCounter();
    qCCritical(lcSender).noquote()
        << QStringLiteral("[ProcessTapRecorder.sendAudioForTranscription] Timeout sending chunk %1.").arg(send.chunkId);
    // The chunk may still reach the link: it is never sent again, and nothing captured before it follows it.
    m_highestSentSequence = std::max(m_highestSentSequence, sequence);
    if (send.isFinal)
        completeFinish(ProcessTapRecorderError::make(ProcessTapRecorderError::timedOut, send.chunkId));
    processQueuedChunks();
}

void ChunkSender::handleChunkSendSuccess(const InFlight& send)
{
    if (send.isFinal) {
        completeFinish(std::nullopt);
        return;
    }
    qCInfo(lcSender).noquote() << QStringLiteral("[ProcessTapRecorder_CONCURRENT] Transmission complete. Active: "
                                                 "%1/%2, Queue: %3")
                                      .arg(activeTranscriptions())
                                      .arg(maxConcurrentTranscriptions)
                                      .arg(m_pendingChunksQueue.size());
}

// Sorts a failure by what can still be done. Authorisation errors and a lost stream come first
// since waiting cannot help; a link that is not connected costs no retry, and the remaining errors
// use up the chunk's retries.
void ChunkSender::handleChunkSendFailure(const BackendError& error, InFlight send)
{
    if (send.isFinal) {
        // Refused as not connected, held for a first connection that failed, or its write failed as the
        // connection went: it did not reach the service, and it waits for the link like the chunks before it
        // would, within the stop's time. Only a stream gone for good or a refused authorisation ends it.
        const bool unsent = !isStreamGoneError(error) && !isAuthenticationError(error);
        // The finish may have ended by its own time limit while this chunk was in flight. In that
        // case completeFinish below does nothing.
        if (unsent && m_finish && send.chunk.converted) {
            qCInfo(lcSender) << "The final chunk waits for the live transcription connection";
            m_finish->handedOver = false;
            // The converted bytes are kept because converting with the final flag has already
            // emptied the resampler, and a second pass would not give them back.
            m_finish->converted = send.chunk.converted;
            m_linkReconnecting = true;
            waitBeforeRetry(kNotReadyRetryDelay, true);
            return;
        }
        completeFinish(error);
        return;
    }
    PendingChunk chunk = std::move(send.chunk);
    auto giveUp = [&] {
        qCCritical(lcSender).noquote() << QStringLiteral("Failed to send audio chunk after %1 retries: %2")
                                              .arg(chunk.maxRetries)
                                              .arg(error.localizedDescription());
    };
    if (isAuthenticationError(error)) {
        qCCritical(lcSender).noquote()
            << QStringLiteral("Authentication error, not retrying: %1").arg(error.localizedDescription());
        giveUp();
        // Only this chunk is given up. The link stays open and the chunks behind it are still
        // tried.
        return;
    }
    if (isStreamGoneError(error)) {
        giveUp();
        closeLink(chunk.recordingId, error.localizedDescription());
        return;
    }
    if (isNotReadyError(error)) {
        // Nothing was sent: the chunk keeps its place and goes again once the link is connected.
        qCInfo(lcSender).noquote()
            << QStringLiteral("Chunk %1 waits for the live transcription connection").arg(send.chunkId);
        // retryCount is left alone, so a chunk can be refused this way any number of times without
        // being given up.
        requeueChunkAtFront(std::move(chunk));
        m_holdUntilResolved = !m_inFlight.empty();
        m_linkReconnecting = true;
        waitBeforeRetry(kNotReadyRetryDelay, true);
        return;
    }
    // With maxRetries at 3, for example, a chunk is sent up to four times: once, then with
    // retryCount 1, 2 and 3. The failure that finds 3 ends it.
    if (chunk.retryCount >= chunk.maxRetries) {
        giveUp();
        return;
    }
    const qint64 attempt = chunk.retryCount + 1;
    // The delay grows evenly with the attempt: a step of 2 s would give 2, 4 and 6 s.
    const std::chrono::milliseconds delay = kRetryDelayStep * attempt;
    qCCritical(lcSender).noquote() << QStringLiteral("Retrying audio chunk after %1s delay (attempt %2/%3): %4")
                                          .arg(double(delay.count()) / 1000.0)
                                          .arg(attempt)
                                          .arg(chunk.maxRetries)
                                          .arg(error.localizedDescription());
    chunk.retryCount = attempt;
    qCInfo(lcSender).noquote() << QStringLiteral("[ProcessTapRecorder_CONCURRENT] Transmission failed, releasing slot "
                                                 "for retry. Active: %1/%2, Queue: %3")
                                      .arg(activeTranscriptions())
                                      .arg(maxConcurrentTranscriptions)
                                      .arg(m_pendingChunksQueue.size());
    requeueChunkAtFront(std::move(chunk));
    m_holdUntilResolved = !m_inFlight.empty();
    waitBeforeRetry(delay, false);
}

// One timer holds back the whole queue, since canSend refuses while it is pending.
void ChunkSender::waitBeforeRetry(std::chrono::milliseconds delay, bool onlyForConnection)
{
    // Later chunks wait behind the retried one; an earlier, longer back-off is not shortened.
    const QDateTime until = m_clock.currentDateTime().addMSecs(delay.count());
    if (m_retryCall.isPending() && m_retryUntil >= until)
        return;
    m_retryCall.cancel();
    m_retryUntil = until;
    // Set only when the new delay takes over. If a longer back-off after a real failure goes on,
    // the flag stays false and linkReady does not cut that back-off short.
    m_waitingForConnection = onlyForConnection;
    m_retryCall = m_clock.schedule(delay, nullptr, [this] { resumeAfterRetryDelay(); });
}

// Relies on m_retryCall no longer being pending while its own callback runs; otherwise canSend
// would refuse and the queue would stay still.
void ChunkSender::resumeAfterRetryDelay()
{
    m_waitingForConnection = false;
    processQueuedChunks();
}

// The final chunk goes only when nothing waits and nothing is in flight, so no earlier chunk can
// fail and come back after it. It may be called at any time and does nothing until then.
void ChunkSender::maybeSendFinal()
{
    if (!m_finish || m_finish->handedOver || !canSend() || !m_pendingChunksQueue.empty() || !m_inFlight.empty())
        return;
    // Set before anything else so that the same finish is not handed over twice.
    // handleChunkSendFailure clears it to allow another attempt.
    m_finish->handedOver = true;
    const QByteArray data = m_finish->data;
    const auto format = m_finish->format;
    std::optional<QByteArray> converted = m_finish->converted;
    if (!converted) {
        // The converter holds a remainder only if it has converted something at a rate other than
        // kTargetSampleRate. In that case a stop without data still goes on, to fetch the
        // remainder.
        const bool nothingToDrain = !m_convertedAny || !format || format->sampleRate == m_converter.kTargetSampleRate;
        if (!format || (data.isEmpty() && nothingToDrain)) {
            completeFinish(std::nullopt);
            return;
        }
        // Also gives back what the resampler still holds of the audio before.
        converted = m_converter.convertToTranscriptionFormat(data, *format, true);
        if (!converted) {
            completeFinish(ProcessTapRecorderError::make(ProcessTapRecorderError::conversionFailed));
            return;
        }
    }
    PendingChunk chunk;
    chunk.data = data;
    // The format is present on both paths: bytes kept from an earlier attempt exist only if that
    // attempt passed the check above.
    chunk.format = *format;
    chunk.queuedAt = m_clock.currentDateTime();
    chunk.maxRetries = 0;
    chunk.recordingId = m_finish->recordingId;
    // Each hand-over takes a new number, so a late answer to an earlier attempt cannot be taken
    // for this one.
    chunk.sequence = m_nextSequence++;
    chunk.converted = std::move(*converted);
    qCInfo(lcSender).noquote() << QStringLiteral("Sending the final chunk: %1 bytes captured, %2 bytes converted")
                                      .arg(data.size())
                                      .arg(chunk.converted->size());
    sendAudioForTranscription(std::move(chunk), true);
}

// The first of answer, time limit, closed link or ended recording settles the stop. Later ones
// find m_finish empty and return, so the completion is called at most once.
void ChunkSender::completeFinish(const std::optional<BackendError>& error)
{
    if (!m_finish)
        return;
    Finish finish = std::move(*m_finish);
    // Emptied before the completion is posted, so the caller finds the stop finished and may begin
    // another recording from it.
    m_finish.reset();
    finish.timeLimit.cancel();
    if (error)
        qCWarning(lcSender).noquote() << "The final chunk was not sent:" << error->localizedDescription();
    if (!finish.completion)
        return;
    const std::weak_ptr<ChunkSender*> anchor = m_anchor;
    runOnMain(nullptr, [anchor, completion = std::move(finish.completion), error] {
        if (auto alive = anchor.lock(); alive && *alive)
            completion(error);
    });
}

// Needs m_finish to be set. Replaces the running limit but leaves startedAt alone, so the total
// wait is still counted from the stop.
void ChunkSender::armFinishTimeLimit(std::chrono::milliseconds limit)
{
    m_finish->timeLimit.cancel();
    m_finish->timeLimit = m_clock.schedule(limit, nullptr, [this] { handleFinishTimeLimit(); });
}

// Before the first connection the stop waits even with its chunk handed over, because the link is
// holding it. During a reconnection it waits only while the chunk is still here; one handed over
// has its own send limit.
bool ChunkSender::finishWaitsForTheLink() const
{
    return m_finish && (!m_linkConnected || (m_linkReconnecting && !m_finish->handedOver));
}

void ChunkSender::handleFinishTimeLimit()
{
    if (!m_finish)
        return;
    // The link is reconnecting (a short outage, a network change), or its first connection is still being
    // made (and holds the final chunk, if it was handed over): the audio it would carry is words the recording
    // keeps only if it waits, so it waits as long as a stop waits for the service's last words.
    const std::chrono::milliseconds waited { m_finish->startedAt.msecsTo(m_clock.currentDateTime()) };
    if (finishWaitsForTheLink() && waited < kReconnectWaitLimit) {
        qCWarning(lcSender) << "The recording's last chunks wait for the live transcription link to reconnect";
        // The last wait is shortened to end exactly at the limit. With 5 s per wait and 12 s in
        // all, the checks would come at 5, 10 and 12 s, and the stop is given up at 12 s.
        armFinishTimeLimit(std::min(kFinishTimeLimit, kReconnectWaitLimit - waited));
        return;
    }
    qCCritical(lcSender) << "The recording's last chunks were not sent in time";
    dropWaitingChunks(QStringLiteral("the recording's time to send its last chunks ran out"));
    completeFinish(ProcessTapRecorderError::make(ProcessTapRecorderError::timedOut, QStringLiteral("final")));
}

// Empties only the queue, not the chunks in flight, and logs a loss only if there was one.
void ChunkSender::dropWaitingChunks(const QString& reason)
{
    if (m_pendingChunksQueue.empty())
        return;
    qCCritical(lcSender).noquote() << QStringLiteral(
        "[IOProc_CHUNK_QUEUE] ⚠️ AUDIO LOSS: %1 waiting chunks dropped: %2")
                                          .arg(m_pendingChunksQueue.size())
                                          .arg(reason);
    m_pendingChunksQueue.clear();
}

// The limits must be cancelled along with the entries. They know only a sequence number, so one
// left over for chunk 3 would hit chunk 3 of the next recording.
void ChunkSender::forgetInFlight()
{
    for (auto& [sequence, send] : m_inFlight)
        send.timeLimit.cancel();
    m_inFlight.clear();
    updateActiveCounter();
}

// Has to follow every change to m_inFlight. Besides publishing the count, it lifts the hold set
// after a failure as soon as nothing is in flight, without which the queue could stay blocked.
void ChunkSender::updateActiveCounter()
{
    if (m_inFlight.empty())
        m_holdUntilResolved = false;
    m_activeCounter->store(qint64(m_inFlight.size()));
}

} // namespace pendra
