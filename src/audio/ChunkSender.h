#pragma once

#include "audio/PendingChunk.h"
#include "platform/Clock.h"
#include "audio/TranscriptionFormatConverter.h"
#include "backend/BackendError.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace pendra {

// The one ordered sender of a recorder's chunks: a bounded queue between the audio intake and the live
// transcription link, at most three sends in flight, each resolved once (by its result or a time limit).
//
// Audio reaches the link in capture order and at most once. Each chunk is converted once, in order,
// by the recording's resampler. A chunk the link refused because it was not connected waits at the head
// and goes again when the link is back (the queue stays bounded: when full, the oldest chunk is lost);
// any other failed send is retried at most three times, after 2, 4 and 6 seconds, while the chunks
// behind it wait. A chunk whose send timed out may still reach the link, so it is never sent again, and a
// chunk that would now arrive after a later one is dropped rather than sent out of order.
//
// Every chunk carries its recording's identity: only the current recording's chunks are queued and
// sent, and results of another recording's sends are ignored. At the end of a recording its waiting
// chunks are sent, then its final chunk; then the queue is cleared.
//
// Main thread only; link completions may come from any thread, at any time, also inside the link call.
class ChunkSender {
public:
    using SendCompletion = std::function<void(const std::optional<BackendError>& error)>;
    // Hands one converted chunk to the live transcription link; the completion runs exactly once.
    using Link = std::function<void(const QByteArray& audio, SendCompletion completion)>;
    // Whether a chunk taken from the queue is sent (false: skipped as silence).
    using Gate = std::function<bool(const PendingChunk& chunk)>;
    using FinishCompletion = std::function<void(const std::optional<BackendError>& error)>;

    static constexpr qsizetype maxQueueSize = 200;
    static constexpr qsizetype queueWarningCount = 150;
    static constexpr qint64 maxConcurrentTranscriptions = 3;
    static constexpr qint64 maxRetries = 3;
    static constexpr std::chrono::milliseconds kSendTimeLimit { 5000 };
    static constexpr std::chrono::milliseconds kFinishTimeLimit { 5000 };
    static constexpr std::chrono::milliseconds kReconnectWaitLimit { 30000 };
    static constexpr std::chrono::milliseconds kNotReadyRetryDelay { 1000 };
    static constexpr std::chrono::milliseconds kRetryDelayStep { 2000 };
    static constexpr qint64 kQueueTimeWarningMs = 1000;

    explicit ChunkSender(Clock& clock);
    ~ChunkSender();

    ChunkSender(const ChunkSender&) = delete;
    ChunkSender& operator=(const ChunkSender&) = delete;

    void setGate(Gate gate) { m_gate = std::move(gate); }

    // A new recording: everything of the one before is forgotten and its late results are ignored.
    // Its chunks wait until the link opens.
    void beginRecording(quint64 recordingId);
    // The recording's stream is open: its chunks go to the link.
    void openLink(quint64 recordingId, Link link);
    // No stream will carry the recording's audio: its waiting chunks and later ones are dropped.
    void closeLink(quint64 recordingId, const QString& reason);
    // The stream is being opened again: chunks wait (within the queue's bound) until openLink.
    void suspendLink(quint64 recordingId);
    // The link reports itself connected: chunks that wait for it go at once.
    void linkReady(quint64 recordingId);

    // One chunk cut by the intake; dropped unless it belongs to the current recording.
    void enqueueChunk(quint64 recordingId, const QByteArray& data, const SendableAudioFormatProperties& format);

    // Sends what the recording still has waiting, in order and without waiting out a retry back-off,
    // then the final chunk (which also drains the resampler; it may be empty). The completion runs on the main thread
    // once the final chunk is sent, or has failed, or kFinishTimeLimit has passed; what is not sent by then is dropped.
    // While the link refuses chunks as not connected (it reconnects), the waiting audio is kept for up to
    // kReconnectWaitLimit, and has kFinishTimeLimit again from when the link is back.
    void finishRecording(quint64 recordingId, const QByteArray& finalData,
        const std::optional<SendableAudioFormatProperties>& format, FinishCompletion completion);
    // Clears the queue and forgets the recording's sends.
    void endRecording(quint64 recordingId);

    quint64 recordingId() const { return m_recordingId; }
    const std::deque<PendingChunk>& pendingChunksQueue() const { return m_pendingChunksQueue; }
    qint64 activeTranscriptions() const { return qint64(m_inFlight.size()); }
    // The count of sends in flight, for the intake's thread.
    std::shared_ptr<const std::atomic<qint64>> activeTranscriptionsCounter() const { return m_activeCounter; }
    bool isLinkOpen() const { return m_linkState == LinkState::open; }
    bool isWaitingToRetry() const { return m_retryCall.isPending(); }
    // How many chunks may start now.
    qint64 freeTransmissionSlots() const;

    // Forgets the sends in flight (their results are ignored); waiting chunks stay.
    void resetActiveTranscriptions();
    // Puts a chunk back in capture order ahead of the chunks that came after it; when the queue is full the
    // newest waiting chunk is lost.
    void requeueChunkAtFront(PendingChunk chunk);
    // Starts as many chunks as may start now.
    void processQueuedChunks();

private:
    enum class LinkState { waiting, open, closed };

    struct InFlight {
        PendingChunk chunk;
        bool isFinal = false;
        QString chunkId;
        QDateTime startedAt;
        ScheduledCall timeLimit;
    };

    struct Finish {
        quint64 recordingId = 0;
        QByteArray data;
        std::optional<SendableAudioFormatProperties> format;
        FinishCompletion completion;
        QDateTime startedAt;
        ScheduledCall timeLimit;
        bool handedOver = false;
        // The final chunk as converted (the resampler drained into it), kept while the link refuses it as not
        // connected: it goes again as it is.
        std::optional<QByteArray> converted;
    };

    std::optional<PendingChunk> dequeueChunkForTransmission();
    bool processNextChunk();
    void sendAudioForTranscription(PendingChunk chunk, bool isFinal);
    void handleChunkSendResult(quint64 recordingId, quint64 sequence, const std::optional<BackendError>& error);
    void handleChunkSendTimeout(quint64 sequence);
    void handleChunkSendSuccess(const InFlight& send);
    void handleChunkSendFailure(const BackendError& error, InFlight send);
    void waitBeforeRetry(std::chrono::milliseconds delay, bool onlyForConnection);
    void resumeAfterRetryDelay();
    void maybeSendFinal();
    void completeFinish(const std::optional<BackendError>& error);
    void handleFinishTimeLimit();
    // The stop's audio waits for the link: its first connection is still being made (the link may hold the final
    // chunk), or it is reconnecting with the final chunk not yet handed over.
    bool finishWaitsForTheLink() const;
    void armFinishTimeLimit(std::chrono::milliseconds limit);
    void armSendTimeLimit(quint64 sequence, InFlight& send);
    void dropWaitingChunks(const QString& reason);
    void forgetInFlight();
    void updateActiveCounter();
    bool canSend() const;

    Clock& m_clock;
    // Lets queued completions find this sender, or learn that it is gone (read and cleared on the main thread).
    std::shared_ptr<ChunkSender*> m_anchor;
    Gate m_gate;
    Link m_link;
    LinkState m_linkState = LinkState::closed;
    quint64 m_recordingId = 0;
    quint64 m_nextSequence = 1;
    quint64 m_highestSentSequence = 0;
    bool m_loggedClosedLinkDrop = false;

    std::deque<PendingChunk> m_pendingChunksQueue;
    std::map<quint64, InFlight> m_inFlight; // by sequence
    std::shared_ptr<std::atomic<qint64>> m_activeCounter;
    ScheduledCall m_retryCall;
    QDateTime m_retryUntil;
    bool m_waitingForConnection = false; // the retry delay only waits for the link to connect
    // The last send was refused as not connected, and the link has not reported itself connected since.
    bool m_linkReconnecting = false;
    // The link has reported itself connected since it was opened. Before that it holds what it is given
    // until its connection is up (or has failed, when it answers that nothing was sent): no time limit runs.
    bool m_linkConnected = false;
    // After a failure nothing more is handed over until every send in flight has resolved, so that the
    // order check knows what really went out before the failed chunk goes again.
    bool m_holdUntilResolved = false;
    std::optional<Finish> m_finish;
    TranscriptionFormatConverter m_converter;
    bool m_convertedAny = false;
};

} // namespace pendra
