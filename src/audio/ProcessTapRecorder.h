#pragma once

#include "audio/ProcessTap.h"
#include "audio/RecorderIntake.h"
#include "platform/Clock.h"
#include "audio/SendableAudioFormatProperties.h"
#include "audio/VoiceActivityGate.h"
#include "platform/AudioBufferList.h"
#include "platform/AudioFormat.h"
#include "backend/BackendError.h"
#include "store/TranscriptUtterance.h"

#include <QByteArray>
#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pendra {

class ChunkSender;
class RecorderStopSequence;
class TranscriptionService;
struct StreamingTranscriptionResponse;

// The recording engine. It runs the process tap, mixes each capture cycle to mono, cuts the audio into
// 0.256-second chunks that the one ordered sender converts to 16 kHz and streams to the live
// transcription service, merges the live results into utterances and a plain transcript, and opens and
// ends the backend transcription session of each recording.
//
// One recording at a time. Made, used and destroyed on the GUI thread; its properties change there
// (their signals are emitted only when a value really changes). The capture cycles run on the
// recorder's own serial queue "ProcessTapRecorder".
//
// Each recording keeps the transcription service it started with until it has ended, whatever
// transcriber is assigned meanwhile; nothing of one recording (chunks, results, session replies, tap
// events) reaches the next.
class ProcessTapRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString transcription READ transcription WRITE setTranscription NOTIFY transcriptionChanged)
    Q_PROPERTY(QString latestTranscriptDelta READ latestTranscriptDelta NOTIFY latestTranscriptDeltaChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(float currentAudioLevel READ currentAudioLevel NOTIFY currentAudioLevelChanged)
    Q_PROPERTY(QString currentSummary READ currentSummary WRITE setCurrentSummary NOTIFY currentSummaryChanged)
    Q_PROPERTY(double elapsedTime READ elapsedTime NOTIFY elapsedTimeChanged)
    Q_PROPERTY(pendra::ProcessTap* tap READ tap NOTIFY tapChanged)
    Q_PROPERTY(bool isRecordingNewNote READ isRecordingNewNote NOTIFY isRecordingNewNoteChanged)
    Q_PROPERTY(float microphoneRmsThreshold READ microphoneRmsThreshold WRITE setMicrophoneRmsThreshold NOTIFY
            microphoneRmsThresholdChanged)
    Q_PROPERTY(bool vadEnabled READ vadEnabled WRITE setVadEnabled NOTIFY vadEnabledChanged)
    Q_PROPERTY(float vadSensitivity READ vadSensitivity WRITE setVadSensitivity NOTIFY vadSensitivityChanged)
    Q_PROPERTY(double vadHangoverTime READ vadHangoverTime WRITE setVadHangoverTime NOTIFY vadHangoverTimeChanged)
    Q_PROPERTY(qint64 consecutiveSilentChunks READ consecutiveSilentChunks NOTIFY consecutiveSilentChunksChanged)
    Q_PROPERTY(double inactivityTimeoutDuration READ inactivityTimeoutDuration NOTIFY inactivityTimeoutDurationChanged)
    Q_PROPERTY(pendra::ProcessTapRecorder::LiveTranscriptionState liveTranscriptionState READ liveTranscriptionState
            NOTIFY liveTranscriptionStateChanged)
public:
    // Where the live transcription of the running recording stands, for the screens to show. While it is
    // reconnecting or unavailable the recording goes on and its audio waits (within the chunk queue's
    // bound; what falls out is logged as lost audio) for the stream to come back.
    enum class LiveTranscriptionState {
        off, // nothing records, or the recording has no transcriber
        connecting, // the backend session and the live stream are being opened
        connected, // the live stream carries the audio
        reconnecting, // the session, the key or the stream failed and is being tried again
        unavailable, // still failing after kUnavailableAfter; tried every 30 s for as long as it records
    };
    Q_ENUM(LiveTranscriptionState)
    static constexpr std::chrono::milliseconds kUnavailableAfter { 30000 };
    // How long a connection made during an outage must stay open, without a result, to end it.
    static constexpr std::chrono::milliseconds kConnectionProvenAfter { 10000 };

    using StopCompletion = std::function<void(const QString& transcript)>;

    using MixedAudio = RecorderIntake::MixedAudio;

    static constexpr double audioChunkDurationSecondsForTranscription = 0.256;
    static constexpr double audioChunkOverlapDurationSeconds = 0;
    static constexpr float silenceRmsThreshold = RecorderIntake::silenceRmsThreshold;
    static constexpr qint64 energyHistorySize = VoiceActivityGate::energyHistorySize;
    static constexpr qint64 maxConsecutiveSilentChunks = VoiceActivityGate::maxConsecutiveSilentChunks;
    static constexpr qint64 maxConcurrentTranscriptions = RecorderIntake::maxConcurrentTranscriptions;
    static constexpr qint64 maxQueueSize = RecorderIntake::maxQueueSize;
    static constexpr double defaultInactivityTimeoutDuration = 300;
    // Characters (grapheme clusters) of the transcript at which the owner is asked to stop.
    static constexpr qsizetype transcriptionLengthLimit = 150000;
    // Whether a recording resumed on this text and these paragraphs would begin at the cap (and be stopped at once).
    static bool resumeReachesTranscriptionLengthLimit(
        const std::optional<QString>& resumingWithText, const QList<TranscriptUtterance>& existingUtterances);
    static constexpr int sessionEndAttempts = 2;
    static constexpr std::chrono::milliseconds sessionEndRetryDelay { 2000 };

    // The languages the live transcription service accepts here; anything else becomes "multi".
    static const QStringList& supportedTranscriptionLanguages();

    // tap: kept weakly. clock: the timers' clock; none means the real one (it must outlive the recorder).
    explicit ProcessTapRecorder(ProcessTap* tap, QObject* parent = nullptr, Clock* clock = nullptr);
    ~ProcessTapRecorder() override;

    // The recorder that records now, if any (set by start, cleared when its recording ends).
    static ProcessTapRecorder* activeRecorder();
    static bool isActiveRecorderRecording();

    // The backend's transcription service of the signed-in session, or none. A recording uses the one
    // assigned when it started. The owner keeps the service's facade alive through this pointer.
    void setTranscriber(std::shared_ptr<TranscriptionService> transcriber);
    const std::shared_ptr<TranscriptionService>& transcriber() const { return m_transcriber; }

    // Begins a recording for a new note, or continuing a note from its utterances (or else its text).
    // Returns when the tap runs; the backend session and the live stream come up later. A start while
    // recording or stopping, or once new recordings are refused, is refused with a log line. Throws
    // CoreAudioError.
    void start(bool forNewNote, const std::optional<QString>& resumingWithText = std::nullopt,
        const QList<TranscriptUtterance>& existingUtterances = {});
    // For good (the application quits): every later start is refused, so nothing begins that the quit would
    // cut off; a recording running or stopping now goes on to its end.
    void refuseNewRecordings() { m_refusesNewRecordings = true; }
    bool refusesNewRecordings() const { return m_refusesNewRecordings; }
    // Ends the recording: its last audio is sent, the tap released, the stream finished (the live
    // service's last results are waited for, within the live client's bound, and merged) and the backend
    // session ended with the whole transcript and the duration. The completion receives the transcript, on
    // the GUI thread, while context (when given) lives. Safe when nothing records; during a stop it completes
    // when that stop does, with its transcript.
    void stop(QObject* context = nullptr, StopCompletion completion = {});

    // The icon the recording widget shows.
    QIcon appIcon() const;

    // Observable state.
    const QString& transcription() const { return m_transcription; }
    void setTranscription(const QString& transcription);
    const QString& latestTranscriptDelta() const { return m_latestTranscriptDelta; }
    bool isRecording() const { return m_isRecording; }
    float currentAudioLevel() const { return m_currentAudioLevel; }
    const QString& currentSummary() const { return m_currentSummary; }
    void setCurrentSummary(const QString& summary);
    double elapsedTime() const { return m_elapsedTime; }
    const QList<TranscriptUtterance>& transcriptUtterances() const { return m_transcriptUtterances; }
    ProcessTap* tap() const { return m_tap; }
    bool isRecordingNewNote() const { return m_isRecordingNewNote; }
    float microphoneRmsThreshold() const { return m_microphoneRmsThreshold; }
    void setMicrophoneRmsThreshold(float threshold);

    // The voice-activity gate (off by default): when on, quiet chunks are dropped before they are queued
    // and chunks judged silent are not sent.
    bool vadEnabled() const { return m_vadEnabled; }
    void setVadEnabled(bool enabled);
    float vadSensitivity() const { return m_gate.vadSensitivity(); }
    // Brought into [0.01, 1].
    void setVadSensitivity(float sensitivity);
    double vadHangoverTime() const { return m_gate.vadHangoverTime(); }
    void setVadHangoverTime(double seconds);
    const std::optional<QDateTime>& lastVoiceDetectedTime() const { return m_gate.lastVoiceDetectedTime(); }
    qint64 consecutiveSilentChunks() const { return m_gate.consecutiveSilentChunks(); }
    const QList<float>& recentEnergyHistory() const { return m_gate.recentEnergyHistory(); }
    float adaptiveThreshold() const { return m_gate.adaptiveThreshold(); }

    // Called when the transcript reaches the length cap, once per recording; installed by the owner.
    void setOnTranscriptionLimitReached(std::function<void()> handler);
    // Called when no live result arrived for inactivityTimeoutDuration while recording; installed by the owner.
    void setOnInactivityDetected(std::function<void()> handler);
    double inactivityTimeoutDuration() const { return m_inactivityTimeoutDuration; }
    // Stores the interval; a running recording restarts its timer with it at once.
    void setInactivityTimeout(double seconds);
    bool isInactivityTimerArmed() const;

    // Plain state.
    const QString& accumulatedTranscript() const { return m_accumulatedTranscript; }
    const std::optional<QString>& currentSessionId() const { return m_currentSessionId; }
    bool isStoppingProcessActive() const { return m_isStoppingProcessActive; }
    // A stop is on its way until it has completed: also once the last words are in, while the backend confirms
    // the session's end (a new recording may start meanwhile).
    bool isFinishingStop() const { return !m_runningStop.expired(); }
    // A stop whose last words are in but whose session's end is still being confirmed completes now, with its
    // own recording's transcript: what follows may begin the next recording, which would otherwise be taken
    // for that one's when the confirmation comes. It does nothing while a stop still waits for the last words.
    void handOverFinishingStop();
    // A stop is on its way and its callers have not had its transcript yet: what they write into the note
    // then replaces the note's transcript.
    bool isStopTranscriptPending() const;
    bool isDeepgramStreamingReady() const { return m_isDeepgramStreamingReady; }
    LiveTranscriptionState liveTranscriptionState() const { return m_liveTranscriptionState; }
    // Failed tries to open the session or the stream since it last connected.
    int liveTranscriptionAttempts() const { return m_connectionAttempts; }
    double resumedTranscriptTimeOffset() const { return m_resumedTranscriptTimeOffset; }
    // How many of transcriptUtterances, at its start, are the paragraphs the recording resumed from; they stay
    // set after the stop, for the note that keeps them.
    qsizetype resumedUtteranceCount() const { return m_resumedUtteranceCount; }
    const std::optional<QDateTime>& recordingStartTime() const { return m_recordingStartTime; }
    const std::optional<QDateTime>& sessionStartTime() const { return m_sessionStartTime; }
    const std::optional<AudioFormat>& inputAudioFormat() const { return m_inputAudioFormat; }
    const std::optional<AudioFormat>& audioFormatForBuffer() const { return m_audioFormatForBuffer; }
    quint32 targetFrameCountForTranscriptionChunk() const { return m_targetFrameCountForTranscriptionChunk; }
    quint32 targetFrameCountForTranscriptionOverlap() const { return 0; }
    // The chunk under construction (read on the capture queue).
    QByteArray audioDataBuffer() const;
    quint32 accumulatedFrameCountForTranscription() const;
    // Chunks waiting to be sent, and sends in flight.
    qsizetype pendingChunkCount() const;
    qint64 activeTranscriptions() const;
    const ChunkSender& chunkSender() const { return *m_sender; }

    // One capture cycle, on the recorder's queue (the tap calls it; tests may too while no cycles arrive).
    void ioBlock(const AudioBufferList& inputData);

    // Mixing and level measuring belong to the intake (see RecorderIntake).
    static std::optional<MixedAudio> mixInputBuffers(
        const AudioBufferList& inputData, AudioCommonFormat commonFormat, bool logDetail = false)
    {
        return RecorderIntake::mixInputBuffers(inputData, commonFormat, logDetail);
    }
    static float calculateRMS(const QByteArray& data, const std::optional<SendableAudioFormatProperties>& format)
    {
        return RecorderIntake::calculateRMS(data, format);
    }

    // Whether a chunk carries voice (the gate's state moves on).
    bool isVoiceActive(const QByteArray& data, const SendableAudioFormatProperties& format);

    // What the live stream delivers for the current recording (also for the one that just stopped).
    void handleTranscriptReceived(const StreamingTranscriptionResponse& response);
    void handleStreamingConnected();
    void handleStreamingError(const BackendError& error);
    void mergeFinalUtterance(const TranscriptUtterance& utterance);
    // The words shown live whose final result can no longer come (the stream that would send it is gone)
    // join the transcript as shown, rather than vanish with the live line.
    void keepShownInterim();
    // Rebuilds the transcript from the utterances and applies the length cap.
    void checkTranscriptionLengthLimit();
    static bool reachesTranscriptionLengthLimit(const QString& text);
    // The paragraphs a recording resumed on this text and these paragraphs begins with.
    static QList<TranscriptUtterance> resumedUtterances(
        const std::optional<QString>& resumingWithText, const QList<TranscriptUtterance>& existingUtterances);

    void startInactivityTimer();
    void invalidateInactivityTimer();
    void resetInactivityTimer();

signals:
    void transcriptionChanged();
    void latestTranscriptDeltaChanged();
    void isRecordingChanged();
    void currentAudioLevelChanged();
    void currentSummaryChanged();
    void elapsedTimeChanged();
    void transcriptUtterancesChanged();
    void tapChanged();
    void isRecordingNewNoteChanged();
    void microphoneRmsThresholdChanged();
    void vadEnabledChanged();
    void vadSensitivityChanged();
    void vadHangoverTimeChanged();
    void lastVoiceDetectedTimeChanged();
    void consecutiveSilentChunksChanged();
    void inactivityTimeoutDurationChanged();
    void liveTranscriptionStateChanged();
    // The capture ended by itself mid-recording (its device went away). The recording then stops as at
    // Stop, keeping what it heard: the audio still waiting is sent and the live service's last words are
    // waited for; its session is ended as failed. A stop asked for from here completes with that one.
    void captureLost();
    // Audio of the recording's end could not reach the live service at the stop (it was out of reach, or
    // live transcription had not started), or the service's last words did not come back in time: its
    // transcript may lack its last moments. At most once per stop, once its transcript is complete (the
    // last live results are in or no longer awaited); reason says why, in a sentence for the user.
    void lastMomentsMissing(const QString& reason);
    // A stop's callers have had its transcript (isStopTranscriptPending may have turned false).
    void stopTranscriptDelivered();

private:
    friend class RecorderStopSequence;

    void setIsRecording(bool recording);
    void setCurrentAudioLevel(float level);
    void setElapsedTime(double seconds);
    void setLatestTranscriptDelta(const QString& delta);
    void setTranscriptUtterances(const QList<TranscriptUtterance>& utterances);
    void setIsRecordingNewNote(bool newNote);
    void applyGateChanges(const std::optional<QDateTime>& lastVoiceBefore, qint64 silentBefore);

    [[noreturn]] void failStart(quint64 recording, const QString& message);
    void undoStart(quint64 recording);
    void startRecordingTimer();
    void stopRecordingTimer();
    void tickRecordingTimer();
    void handleInactivityTimerFired();
    bool isCurrentRecording(quint64 recording) const { return recording == m_recordingGeneration; }

    void handleSessionStarted(
        quint64 recording, const std::shared_ptr<TranscriptionService>& service, const QString& sessionId);
    void handleSessionFailed(quint64 recording, const BackendError& error);
    void requestSession(quint64 recording, const std::shared_ptr<TranscriptionService>& service);
    void openStream(quint64 recording, const std::shared_ptr<TranscriptionService>& service, const QString& sessionId);
    void handleStreamFailure(quint64 recording, const std::shared_ptr<TranscriptionService>& service,
        const QString& sessionId, const BackendError& error);
    void scheduleConnectionRetry(quint64 recording, std::function<void()> retry);
    void markConnectionLost();
    void markConnectionProven();
    void markLiveStreamOpen();
    void setLiveTranscriptionState(LiveTranscriptionState state);
    void endLiveTranscriptionState();
    QString transcriptionLanguage() const;
    void handleTranscriptFor(quint64 recording, const StreamingTranscriptionResponse& response);
    void drainIntake();
    void applyIntakeLevel(quint64 recording, float level);

    void postStateChanged();
    // Clears the process-wide reference when it is this recorder; true when it was.
    bool releaseActiveRecorder();
    void handleInvalidation(quint64 recording);
    // The service that ends a recording's backend session.
    std::shared_ptr<TranscriptionService> sessionEndService(
        const std::shared_ptr<TranscriptionService>& startedWith) const;

    Clock& m_clock;
    QPointer<ProcessTap> m_tap;
    std::unique_ptr<ChunkSender> m_sender;
    std::unique_ptr<RecorderIntake> m_intake;
    VoiceActivityGate m_gate;

    QString m_transcription;
    QString m_latestTranscriptDelta;
    // The result behind m_latestTranscriptDelta, timed like a final one; none once a final result came.
    std::optional<TranscriptUtterance> m_shownInterim;
    bool m_isRecording = false;
    float m_currentAudioLevel = 0;
    QString m_currentSummary;
    double m_elapsedTime = 0;
    QList<TranscriptUtterance> m_transcriptUtterances;
    bool m_isRecordingNewNote = false;
    float m_microphoneRmsThreshold = 0.004f;
    bool m_vadEnabled = false;
    std::function<void()> m_onTranscriptionLimitReached;
    double m_inactivityTimeoutDuration = defaultInactivityTimeoutDuration;
    std::function<void()> m_onInactivityDetected;

    std::optional<QDateTime> m_recordingStartTime;
    std::optional<QDateTime> m_currentTranscriptionChunkStartTime;
    std::optional<QDateTime> m_sessionStartTime;
    std::optional<AudioFormat> m_inputAudioFormat;
    std::optional<AudioFormat> m_audioFormatForBuffer;
    quint32 m_targetFrameCountForTranscriptionChunk = 0;
    bool m_isStoppingProcessActive = false;
    // The stop on its way, until it has completed (also while the session's end is confirmed).
    std::weak_ptr<RecorderStopSequence> m_runningStop;
    bool m_refusesNewRecordings = false;
    std::optional<QString> m_currentSessionId;
    double m_resumedTranscriptTimeOffset = 0;
    qsizetype m_resumedUtteranceCount = 0;
    QString m_accumulatedTranscript;
    std::shared_ptr<TranscriptionService> m_transcriber;
    bool m_isDeepgramStreamingReady = false;

    // The recording: its identity, whether it runs (from a successful start until it stops or its tap is
    // lost), the service it started with, and whether its length cap has been reported.
    quint64 m_recordingGeneration = 0;
    bool m_recordingActive = false;
    std::shared_ptr<TranscriptionService> m_recordingService;
    bool m_limitReported = false;

    ScheduledCall m_recordingTimer;
    ScheduledCall m_inactivityTimer;

    LiveTranscriptionState m_liveTranscriptionState = LiveTranscriptionState::off;
    int m_connectionAttempts = 0;
    ScheduledCall m_connectionRetry;
    ScheduledCall m_unavailableTimer;
    ScheduledCall m_connectionProving;
};

} // namespace pendra
