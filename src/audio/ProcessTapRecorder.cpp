/*
 * Runs one recording from capture to transcript. start() readies timers, formats and intake, asks
 * for a transcription session and then runs the tap; audio cycles are cut into chunks by the
 * intake, pass through drainIntake() to the sender, and leave over the link that openStream() sets
 * up once the session exists. Results come back on the GUI thread, are merged into the utterance
 * list and joined into the transcript text. Each recording has a generation number, and late
 * callbacks compare it before they touch shared state. A recording ends through
 * RecorderStopSequence, or in handleInvalidation() when the tap goes away.
 */
#include "audio/ProcessTapRecorder.h"

#include "audio/ChunkSender.h"
#include "audio/CoreAudioError.h"
#include "audio/RecorderLog.h"
#include "audio/RecorderStopSequence.h"
#include "audio/RecordingSidecar.h"
#include "backend/APIModels.h"
#include "platform/Console.h"
#include "platform/Graphemes.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/PendraLog.h"
#include "store/TranscriptTextHelpers.h"
#include "transcription/TranscriptionService.h"

#include <QLoggingCategory>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <utility>

namespace pendra {

// Info is the lowest level enabled by default, so the qCDebug lines, among them those that print
// transcript text, stay silent until a logging rule turns them on.
Q_LOGGING_CATEGORY(lcRecorder, "pendra.audio.recorder", QtInfoMsg)

namespace {
    const QString kLanguageKey = QStringLiteral("transcriptionLanguage");
    const QString kDefaultLanguage = QStringLiteral("multi");

    // A function-local static is built on first use, so it does not depend on the start-up order
    // of other statics. The QPointer turns null when the recorder is destroyed, which is why the
    // destructor need not clear it.
    QPointer<ProcessTapRecorder>& activeRecorderReference()
    {
        static QPointer<ProcessTapRecorder> recorder;
        return recorder;
    }

    std::chrono::milliseconds millisecondsFor(double seconds)
    {
        // Written as a negation so that NaN, for which every comparison is false, also gives zero,
        // as do zero and negative times.
        if (!(seconds > 0))
            return std::chrono::milliseconds(0);
        // The cap keeps the product within what llround can return: infinity becomes a year,
        // 31,536,000,000 ms, while 1.5 s gives 1500 ms.
        constexpr double aYear = 365.0 * 24 * 3600;
        return std::chrono::milliseconds(std::llround(std::min(seconds, aYear) * 1000.0));
    }

    // Negative when the second time is the earlier one; tickRecordingTimer() relies on that to
    // notice a clock that was set back.
    double elapsedSeconds(const QDateTime& from, const QDateTime& to)
    {
        return double(from.msecsTo(to)) / 1000.0;
    }

} // namespace

const QStringList& ProcessTapRecorder::supportedTranscriptionLanguages()
{
    // Matching against this list is exact and case-sensitive: a stored "en-us" is not found, and
    // transcriptionLanguage() replaces it with the default.
    static const QStringList languages { "multi", "en", "en-US", "en-GB", "en-AU", "en-IN", "de", "de-CH", "nl",
        "nl-BE", "fr", "fr-CA", "es", "es-419", "pt", "pt-BR", "it", "sv", "da", "no", "fi", "pl", "ru", "uk", "cs",
        "sk", "hu", "ro", "bg", "el", "tr", "ca", "lt", "lv", "et", "zh", "zh-CN", "zh-TW", "ja", "ko", "hi", "vi",
        "id", "ms", "th", "ta", "tl" };
    return languages;
}

// The intake is handed the sender's counter of active transcriptions, so the sender must be
// declared before the intake in the class: members are initialised in the order of their
// declaration, whatever the order written here.
ProcessTapRecorder::ProcessTapRecorder(ProcessTap* tap, QObject* parent, Clock* clock)
    : QObject(parent)
    , m_clock(clock ? *clock : Clock::system())
    , m_tap(tap)
    , m_sender(std::make_unique<ChunkSender>(m_clock))
    , m_intake(std::make_unique<RecorderIntake>(
          m_sender->activeTranscriptionsCounter(), this,
          [this](quint64 recording, float level) { applyIntakeLevel(recording, level); }, [this] { drainIntake(); }))
{
    // With voice detection off the first test decides, and the gate is not asked, so its last
    // voice time and its count of silent chunks stay as they are.
    m_sender->setGate(
        [this](const PendingChunk& chunk) { return !m_vadEnabled || isVoiceActive(chunk.data, chunk.format); });
    if (tap)
        connect(tap, &QObject::destroyed, this, &ProcessTapRecorder::tapChanged);
    setMicrophoneRmsThreshold(0.006f);
}

ProcessTapRecorder::~ProcessTapRecorder()
{
    m_recordingTimer.cancel();
    m_inactivityTimer.cancel();
    m_connectionRetry.cancel();
    m_unavailableTimer.cancel();
    // A live stream still open (a stop that was finishing, a recording cut off) ends with its recorder:
    // nothing would take its results, and its client would go on reconnecting for the life of the app.
    if (const std::shared_ptr<TranscriptionService> service = std::exchange(m_recordingService, nullptr))
        service->stopStreaming();
    // Cycles still delivered find no intake; the queue finishes what it holds, then its thread ends.
    m_intake.reset();
}

ProcessTapRecorder* ProcessTapRecorder::activeRecorder()
{
    // Null when no recorder is active or the active one has been destroyed, so callers must check
    // it.
    return activeRecorderReference().data();
}

bool ProcessTapRecorder::isActiveRecorderRecording()
{
    const ProcessTapRecorder* recorder = activeRecorder();
    return recorder && recorder->isRecording();
}

void ProcessTapRecorder::setTranscriber(std::shared_ptr<TranscriptionService> transcriber)
{
    // A null transcriber leaves a running recording with the service it already has; the next
    // start() then records without transcription.
    m_transcriber = std::move(transcriber);
    // A recording keeps streaming through the service it started with, whose token runs out while a long
    // recording goes on: its fresh keys are asked for with the newest token.
    if (m_recordingService && m_transcriber && m_transcriber != m_recordingService)
        m_recordingService->setKeySource(m_transcriber);
}

// Falls back to the recording's own service when no transcriber is set any more, so that its
// session can still be ended.
std::shared_ptr<TranscriptionService> ProcessTapRecorder::sessionEndService(
    const std::shared_ptr<TranscriptionService>& startedWith) const
{
    // The newest token: the one the recording started with may have run out by its end.
    return m_transcriber ? m_transcriber : startedWith;
}

QIcon ProcessTapRecorder::appIcon() const
{
    // No fallback icon is passed, so a theme without the name gives a null icon.
    if (m_tap)
        return QIcon::fromTheme(QStringLiteral("application-x-executable"));
    return QIcon::fromTheme(QStringLiteral("accessories-text-editor"));
}

// MARK: - Observable state

void ProcessTapRecorder::setTranscription(const QString& transcription)
{
    // The plain setters below share this form. An unchanged value emits nothing, and the member is
    // written before the signal, so a slot that reads it back finds the new value.
    if (m_transcription == transcription)
        return;
    m_transcription = transcription;
    emit transcriptionChanged();
}

void ProcessTapRecorder::setLatestTranscriptDelta(const QString& delta)
{
    if (m_latestTranscriptDelta == delta)
        return;
    m_latestTranscriptDelta = delta;
    emit latestTranscriptDeltaChanged();
}

void ProcessTapRecorder::setIsRecording(bool recording)
{
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    emit isRecordingChanged();
}

void ProcessTapRecorder::setCurrentAudioLevel(float level)
{
    if (m_currentAudioLevel == level)
        return;
    m_currentAudioLevel = level;
    emit currentAudioLevelChanged();
}

void ProcessTapRecorder::setCurrentSummary(const QString& summary)
{
    if (m_currentSummary == summary)
        return;
    m_currentSummary = summary;
    emit currentSummaryChanged();
}

void ProcessTapRecorder::setElapsedTime(double seconds)
{
    if (m_elapsedTime == seconds)
        return;
    m_elapsedTime = seconds;
    emit elapsedTimeChanged();
}

void ProcessTapRecorder::setTranscriptUtterances(const QList<TranscriptUtterance>& utterances)
{
    if (m_transcriptUtterances == utterances)
        return;
    m_transcriptUtterances = utterances;
    emit transcriptUtterancesChanged();
}

void ProcessTapRecorder::setIsRecordingNewNote(bool newNote)
{
    if (m_isRecordingNewNote == newNote)
        return;
    m_isRecordingNewNote = newNote;
    emit isRecordingNewNoteChanged();
}

void ProcessTapRecorder::setMicrophoneRmsThreshold(float threshold)
{
    if (m_microphoneRmsThreshold == threshold)
        return;
    m_microphoneRmsThreshold = threshold;
    emit microphoneRmsThresholdChanged();
}

void ProcessTapRecorder::setVadEnabled(bool enabled)
{
    // The intake is told before the equality check, so it is brought in step even when the
    // recorder's own value does not change.
    m_intake->setVadEnabled(enabled);
    if (m_vadEnabled == enabled)
        return;
    m_vadEnabled = enabled;
    emit vadEnabledChanged();
}

void ProcessTapRecorder::setVadSensitivity(float sensitivity)
{
    const float before = m_gate.vadSensitivity();
    m_gate.setVadSensitivity(sensitivity);
    // The value read back from the gate is compared, not the argument: if the gate adjusts a
    // request to what it already holds, nothing is signalled.
    if (m_gate.vadSensitivity() != before)
        emit vadSensitivityChanged();
}

void ProcessTapRecorder::setVadHangoverTime(double seconds)
{
    if (m_gate.vadHangoverTime() == seconds)
        return;
    m_gate.setVadHangoverTime(seconds);
    emit vadHangoverTimeChanged();
}

// The gate's values are published from here. Callers copy both before they work on the gate and
// pass the copies in afterwards; a signal goes out just for a value that differs.
void ProcessTapRecorder::applyGateChanges(const std::optional<QDateTime>& lastVoiceBefore, qint64 silentBefore)
{
    if (m_gate.lastVoiceDetectedTime() != lastVoiceBefore)
        emit lastVoiceDetectedTimeChanged();
    if (m_gate.consecutiveSilentChunks() != silentBefore)
        emit consecutiveSilentChunksChanged();
}

void ProcessTapRecorder::setOnTranscriptionLimitReached(std::function<void()> handler)
{
    m_onTranscriptionLimitReached = std::move(handler);
}

void ProcessTapRecorder::setOnInactivityDetected(std::function<void()> handler)
{
    m_onInactivityDetected = std::move(handler);
}

QByteArray ProcessTapRecorder::audioDataBuffer() const
{
    return m_intake->buffer();
}

quint32 ProcessTapRecorder::accumulatedFrameCountForTranscription() const
{
    return m_intake->accumulatedFrames();
}

qsizetype ProcessTapRecorder::pendingChunkCount() const
{
    return qsizetype(m_sender->pendingChunksQueue().size());
}

qint64 ProcessTapRecorder::activeTranscriptions() const
{
    return m_sender->activeTranscriptions();
}

void ProcessTapRecorder::postStateChanged()
{
    NotificationCenter::defaultCenter().post(kProcessTapRecordingStateChanged);
}

bool ProcessTapRecorder::releaseActiveRecorder()
{
    // An older recorder whose end arrives late must not clear a newer one that has become active
    // since. The result tells the caller whether anything changed and is worth announcing.
    if (activeRecorderReference() != this)
        return false;
    activeRecorderReference() = nullptr;
    return true;
}

// MARK: - Recording start

void ProcessTapRecorder::start(bool forNewNote, const std::optional<QString>& resumingWithText,
    const QList<TranscriptUtterance>& existingUtterances)
{
    // A start can fail in two ways. The three checks below refuse by returning before anything has
    // changed, so the caller sees no exception; failures further down undo what was begun and
    // throw CoreAudioError. Callers that must know whether recording began have to allow for both.
    static const char* operation = "start(forNewNote:resumingWithText:existingUtterances:)";
    // Both flags are needed: m_recordingActive is set at the end of start(), m_isRecording later
    // in a queued step, and either may be set without the other for a moment.
    if (m_isRecording || m_recordingActive) {
        qCCritical(lcRecorder, "%s while already recording", operation);
        return;
    }
    if (m_isStoppingProcessActive) {
        qCCritical(lcRecorder, "%s while a stop operation is finalizing", operation);
        return;
    }
    if (m_refusesNewRecordings) {
        qCInfo(lcRecorder, "%s refused: no new recording begins any more", operation);
        return;
    }
    // An earlier stop may still be waiting for its session to end. It gives out its transcript
    // now, before the state it reads is reset for the new recording.
    handOverFinishingStop();

    // New results continue the times of the transcript being resumed.
    std::optional<double> latest;
    // The latest time is searched for over the whole list rather than taken from the last entry;
    // an utterance without an end counts with its start, and one with neither is passed over.
    for (const TranscriptUtterance& utterance : existingUtterances) {
        const std::optional<double> time = utterance.end ? utterance.end : utterance.start;
        if (time)
            latest = latest ? std::max(*latest, *time) : *time;
    }
    // Utterances ending at 12.0 and 15.5 give an offset of 16.0, so a new result that starts at
    // 0.2 lands at 16.2. Without any times the offset is 0 and results are not shifted.
    m_resumedTranscriptTimeOffset = latest ? *latest + 0.5 : 0;

    setCurrentSummary(QString());
    setElapsedTime(0);
    m_recordingStartTime = m_clock.currentDateTime();
    startRecordingTimer();

    // From here on, callbacks that carry an earlier number no longer match isCurrentRecording()
    // and are dropped.
    const quint64 recording = ++m_recordingGeneration;
    // The previous recording's session may still be being ended; its stop holds it. This recording has
    // no session until its own has started, and a stop before then must not end the previous one again.
    m_currentSessionId.reset();
    m_limitReported = false;
    // The previous recording's live line may outlast its stop while its session's end is confirmed.
    m_shownInterim.reset();
    setLatestTranscriptDelta(QString());
    // Runs from the event loop after start() has returned or thrown. By then m_recordingActive
    // tells whether the start succeeded, so a failed start never shows the resumed text or reports
    // itself as recording.
    QMetaObject::invokeMethod(
        this,
        [this, recording, resumingWithText, existingUtterances] {
            if (!isCurrentRecording(recording) || !m_recordingActive)
                return;
            setTranscriptUtterances(resumedUtterances(resumingWithText, existingUtterances));
            // Counted after splitting and normalising, so the number fits the list as it is kept
            // and not the one that was passed in.
            m_resumedUtteranceCount = m_transcriptUtterances.size();
            // This also joins the resumed utterances into the transcription text. Recording is
            // active by now, so a resumed text that is already at the limit is reported at once.
            checkTranscriptionLengthLimit();
            m_intake->setAppending(true);
            setIsRecording(true);
        },
        Qt::QueuedConnection);

    setIsRecordingNewNote(forNewNote);
    m_currentTranscriptionChunkStartTime = m_clock.currentDateTime();
    m_isDeepgramStreamingReady = false;

    // Copied before the reset, because applyGateChanges() needs the old values to see what the
    // reset changed.
    const auto lastVoiceBefore = m_gate.lastVoiceDetectedTime();
    const qint64 silentBefore = m_gate.consecutiveSilentChunks();
    m_gate.reset();
    applyGateChanges(lastVoiceBefore, silentBefore);

    // Armed directly: resetInactivityTimer() would refuse, as m_isRecording is set only in the
    // queued step above.
    startInactivityTimer();

    ProcessTap* tap = m_tap;
    // failStart() always throws, so the code after each call to it may count on the value just
    // checked.
    if (!tap)
        failStart(recording, QStringLiteral("Process tap unavailable"));
    if (!tap->activated()) {
        tap->activate();
        if (const auto message = tap->errorMessage()) {
            qCCritical(lcRecorder).noquote() << *message;
            // The next start prepares the capture again: the device may be back by then, where a tap left
            // activated without a capture failed every later start until the application was restarted.
            tap->invalidate();
            failStart(recording, *message);
        }
    }

    // Read after activation, since that is when the tap finds its devices.
    const auto description = tap->aggregateDeviceStreamDescription();
    if (!description) {
        qCCritical(lcRecorder) << "The capture's stream description is not available";
        failStart(recording, QStringLiteral("Aggregate device output stream description not available."));
    }
    qCInfo(lcRecorder).noquote() << "Capture format:" << description->description();
    const auto input = AudioFormat::fromStreamDescription(*description);
    if (!input) {
        qCCritical(lcRecorder) << "No audio format can be made from the capture's stream description";
        failStart(recording, QStringLiteral("Failed to create AVAudioFormat from aggregate ASBD."));
    }
    m_inputAudioFormat = input;

    // The mono format keeps the capture's rate, so mixing down changes the channel count and not
    // the number of frames per second.
    const auto mono = AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, input->sampleRate(), 1, true);
    if (!mono) {
        qCCritical(lcRecorder) << "No mono mix format at the capture rate";
        failStart(recording, QStringLiteral("Failed to create mono mix format for audio capture."));
    }
    m_audioFormatForBuffer = mono;

    const std::shared_ptr<TranscriptionService> service = m_transcriber;
    m_sender->beginRecording(recording);
    if (service) {
        const double frames = mono->sampleRate() * audioChunkDurationSecondsForTranscription;
        // Converting a double that does not fit into quint32 is undefined, so the range is checked
        // first; 4294967296 is two to the power of 32. Less than one frame would be cut down to 0,
        // the value that tells the intake below to cut no chunks. As an example, half a second at
        // 48000 Hz would be 24000 frames.
        if (!(std::isfinite(frames) && frames >= 1 && frames < 4294967296.0)) {
            qCCritical(lcRecorder) << "No chunk size for the capture rate" << mono->sampleRate();
            failStart(recording, QStringLiteral("Internal buffering format is unavailable."));
        }
        m_targetFrameCountForTranscriptionChunk = quint32(frames);
    } else {
        console(
            QStringLiteral("⏭️ [ProcessTapRecorder] No transcriber: the transcription session start is skipped"));
        m_currentSessionId.reset();
        m_sender->closeLink(recording, QStringLiteral("no transcriber"));
    }

    // Without a transcriber no chunk is cut, so nothing is kept.
    m_intake->begin(recording, *input, *mono, service ? m_targetFrameCountForTranscriptionChunk : 0);
    m_intake->setVadEnabled(m_vadEnabled);
    m_intake->setPublishesLevels(true);
    // The recording holds on to this service even if setTranscriber() replaces m_transcriber
    // meanwhile, because its stream is bound to it.
    m_recordingService = service;

    // Timers of the previous recording's connection go before the new state is set, or one of them
    // could still change it.
    m_connectionRetry.cancel();
    m_unavailableTimer.cancel();
    m_connectionProving.cancel();
    m_connectionAttempts = 0;
    setLiveTranscriptionState(service ? LiveTranscriptionState::connecting : LiveTranscriptionState::off);
    const QPointer<ProcessTapRecorder> self(this);
    // The reply is judged by m_recordingActive, which is set at the end of start(). The request
    // therefore counts on its reply arriving after start() has returned; an earlier one would be
    // taken for a reply to a finished recording.
    if (service)
        requestSession(recording, service);

    try {
        // The tap calls this handler from inside its own invalidate(), before it stops capture.
        // Queuing the work lets the tap finish first, and the recorder is checked again afterwards
        // because it may be destroyed while the call waits.
        tap->run(m_intake->queue(), m_intake->ioBlock(), [self, recording](ProcessTap*) {
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, recording] {
                    if (self)
                        self->handleInvalidation(recording);
                },
                Qt::QueuedConnection);
        });
    } catch (const CoreAudioError& error) {
        // The session request has gone out; its reply finds this recording over and ends the session.
        qCCritical(lcRecorder).noquote() << "The tap did not run:" << error.errorDescription();
        // Undone before the rethrow, so the caller catches the tap's own error with the recorder
        // idle again.
        undoStart(recording);
        throw;
    }

    qCInfo(lcRecorder) << "Recording started; new note:" << forNewNote;
    // The flag and the active reference are set before the notification, so a listener that asks
    // for the active recorder finds this one. Nothing after this point can call undoStart().
    m_recordingActive = true;
    activeRecorderReference() = this;
    postStateChanged();
}

void ProcessTapRecorder::failStart(quint64 recording, const QString& message)
{
    // The state is put back before the throw, so a caller that catches the error may call start()
    // again straight away.
    undoStart(recording);
    throw CoreAudioError::general(message);
}

// Called by start() for the first try and by the retry in handleSessionFailed() for later ones,
// with the same generation number, as it is still the same recording.
void ProcessTapRecorder::requestSession(quint64 recording, const std::shared_ptr<TranscriptionService>& service)
{
    const QPointer<ProcessTapRecorder> self(this);
    // No context: a reply that finds the recorder gone still ends the session it opened.
    service->startTranscriptionSession(nullptr, [self, recording, service](Result<QString, BackendError> result) {
        if (!self) {
            if (result)
                service->endTranscriptionSession(result.value(), QStringLiteral("failed"), std::nullopt, std::nullopt,
                    nullptr, [](const std::optional<BackendError>&) {});
            return;
        }
        if (result)
            self->handleSessionStarted(recording, service, result.value());
        else
            self->handleSessionFailed(recording, result.error());
    });
}

// Takes back what start() has set so far; it may run before the sender or the intake has begun.
// m_recordingActive is not touched, because it is set only after the last step that can fail. The
// step queued by start() stays queued and drops itself on finding that flag false.
void ProcessTapRecorder::undoStart(quint64 recording)
{
    setIsRecordingNewNote(false);
    m_currentTranscriptionChunkStartTime.reset();
    // A start that failed leaves no timer running.
    stopRecordingTimer();
    m_recordingStartTime.reset();
    invalidateInactivityTimer();
    m_sender->endRecording(recording);
    m_intake->setPublishesLevels(false);
    m_recordingService.reset();
    endLiveTranscriptionState();
}

void ProcessTapRecorder::handleSessionFailed(quint64 recording, const BackendError& error)
{
    qCCritical(lcRecorder).noquote() << "Failed to start transcription session:" << error.localizedDescription();
    // A failure that arrives after the recording ended, or while it is stopping, is logged and
    // nothing more: a retry would open a session that nobody needs.
    if (!isCurrentRecording(recording) || !m_recordingActive || m_isStoppingProcessActive)
        return;
    m_currentSessionId.reset();
    // The recording goes on; its audio waits for the session, which is asked for again.
    const std::shared_ptr<TranscriptionService> service = m_recordingService;
    if (!service)
        return;
    scheduleConnectionRetry(recording, [this, recording, service] {
        // With the newest token: a refusal may have been the token running out, renewed since, and no stream is
        // bound to the service yet.
        const std::shared_ptr<TranscriptionService> next = m_transcriber ? m_transcriber : service;
        m_recordingService = next;
        requestSession(recording, next);
    });
}

// Shared by the session request and the reopening of a stream. The wait is taken from the number
// of failures in a row, so the third asks for reconnectDelay(3); a successful connection sets the
// count back to zero.
void ProcessTapRecorder::scheduleConnectionRetry(quint64 recording, std::function<void()> retry)
{
    markConnectionLost();
    ++m_connectionAttempts;
    const std::chrono::milliseconds delay = DeepgramDirectClient::reconnectDelay(m_connectionAttempts);
    qCWarning(lcRecorder) << "Live transcription is not available; try" << m_connectionAttempts << "failed, the next in"
                          << double(delay.count()) / 1000.0 << "s";
    // At most one retry may be waiting, or two sessions or streams could be opened for the same
    // recording.
    m_connectionRetry.cancel();
    const QPointer<ProcessTapRecorder> self(this);
    m_connectionRetry = m_clock.schedule(delay, this, [self, recording, retry = std::move(retry)] {
        // Checked when the wait is over, because a stop or a new recording may have begun in the
        // meantime.
        if (self && self->isCurrentRecording(recording) && self->m_recordingActive && !self->m_isStoppingProcessActive)
            retry();
    });
}

void ProcessTapRecorder::markConnectionLost()
{
    // A connection that was lost must not be declared proven by the timer it started.
    m_connectionProving.cancel();
    // The outage is already known. Setting the state again would turn "unavailable" back into
    // "reconnecting" at each failed try.
    if (m_liveTranscriptionState == LiveTranscriptionState::reconnecting
        || m_liveTranscriptionState == LiveTranscriptionState::unavailable)
        return;
    setLiveTranscriptionState(LiveTranscriptionState::reconnecting);
    // A connection that closed before it proved itself did not end the outage: its time runs on, or a service
    // that takes each connection and drops it at once would never be told as out of reach.
    if (m_unavailableTimer.isPending())
        return;
    const QPointer<ProcessTapRecorder> self(this);
    // Time runs from the start of the outage, not from the latest failure. The state is checked on
    // firing, since a connection may be open by then and not yet proven. Becoming unavailable does
    // not end the retries.
    m_unavailableTimer = m_clock.schedule(kUnavailableAfter, this, [self] {
        if (self && self->m_liveTranscriptionState == LiveTranscriptionState::reconnecting) {
            qCCritical(lcRecorder) << "Live transcription could not connect; it is still being tried";
            self->setLiveTranscriptionState(LiveTranscriptionState::unavailable);
        }
    });
}

void ProcessTapRecorder::setLiveTranscriptionState(LiveTranscriptionState state)
{
    if (m_liveTranscriptionState == state)
        return;
    m_liveTranscriptionState = state;
    emit liveTranscriptionStateChanged();
}

void ProcessTapRecorder::endLiveTranscriptionState()
{
    // The timers are cancelled before the state is set to off, so none of them can bring back a
    // state of the recording that is over.
    m_connectionRetry.cancel();
    m_unavailableTimer.cancel();
    m_connectionProving.cancel();
    m_connectionAttempts = 0;
    setLiveTranscriptionState(LiveTranscriptionState::off);
}

void ProcessTapRecorder::handleSessionStarted(
    quint64 recording, const std::shared_ptr<TranscriptionService>& service, const QString& sessionId)
{
    // A stop in progress counts as over too: it began without this session and would not know to
    // end it.
    if (!isCurrentRecording(recording) || !m_recordingActive || m_isStoppingProcessActive) {
        // The recording this session was opened for is over: the session is closed and no stream opens.
        qCWarning(lcRecorder).noquote() << "Transcription session" << sessionId
                                        << "started after its recording ended; it is ended as failed";
        service->endTranscriptionSession(sessionId, QStringLiteral("failed"), std::nullopt, std::nullopt, nullptr,
            [sessionId](const std::optional<BackendError>& error) {
                if (error)
                    qCCritical(lcRecorder).noquote()
                        << "Failed to end the stale session" << sessionId << ":" << error->localizedDescription();
            });
        return;
    }

    // Stored before anything else, because handleInvalidation() ends a session only if its id is
    // known here.
    m_currentSessionId = sessionId;
    const QDateTime startedAt = m_clock.currentDateTime();
    m_sessionStartTime = startedAt;

    // Without a path no sidecar is written and the recording goes on. The file is written at the
    // start and marked as in progress, so it exists even if the recording is cut off later.
    if (const auto path = sidecarURL(sessionId)) {
        RecordingSidecar sidecar;
        sidecar.schemaVersion = 1;
        sidecar.recordingId = sessionId;
        sidecar.fileName = sessionId + QStringLiteral(".json");
        sidecar.platform = kRecordingPlatform;
        sidecar.source = kRecordingSource;
        sidecar.startedAt = startedAt;
        sidecar.status = RecordingSidecar::Status::inProgress;
        writeSidecar(sidecar, *path);
    }
    PendraLog::setScopeTag(sessionId, QStringLiteral("recording.id"));
    PendraLog::setScopeTag(kRecordingPlatform, QStringLiteral("recording.platform"));
    PendraLog::setScopeTag(kRecordingSource, QStringLiteral("recording.source"));
    PendraLog::log(QStringLiteral("recording_started"), PendraLog::info, PendraLog::Category::recordingLifecycle,
        { { QStringLiteral("sessionId"), sessionId }, { QStringLiteral("platform"), kRecordingPlatform } });
    // The text may already hold the resumed transcript, so the accumulated one starts from it and
    // not from empty.
    m_accumulatedTranscript = m_transcription;
    qCInfo(lcRecorder).noquote() << "Transcription session started with ID:" << sessionId;
    openStream(recording, service, sessionId);
}

void ProcessTapRecorder::openStream(
    quint64 recording, const std::shared_ptr<TranscriptionService>& service, const QString& sessionId)
{
    // Read at each opening, so a stream that is reopened after a failure takes up a language
    // changed in the meantime.
    const QString language = transcriptionLanguage();
    const QPointer<ProcessTapRecorder> self(this);
    // The stream's closures run on the GUI thread; should one ever arrive elsewhere, it is moved there.
    auto onGuiThread = [](std::function<void()> fn) {
        if (isMainThread())
            fn();
        else
            runOnMain(nullptr, std::move(fn));
    };
    // The three closures receive results, the connection and failures. Each holds the recorder
    // weakly and carries the recording's number, because the service can outlive both; the failure
    // closure also keeps the service and session id needed to open the stream again.
    service->startStreaming(
        sessionId, language,
        [self, recording, onGuiThread](const StreamingTranscriptionResponse& response) {
            onGuiThread([self, recording, response] {
                if (self)
                    self->handleTranscriptFor(recording, response);
            });
        },
        [self, recording, onGuiThread] {
            onGuiThread([self, recording] {
                if (!self) {
                    console(
                        QStringLiteral("ℹ️ [ProcessTapRecorder] Live transcription connected after the recorder "
                                       "went away"));
                    return;
                }
                if (self->isCurrentRecording(recording))
                    self->handleStreamingConnected();
            });
        },
        [self, recording, service, sessionId, onGuiThread](const BackendError& error) {
            onGuiThread([self, recording, service, sessionId, error] {
                if (self && self->isCurrentRecording(recording))
                    self->handleStreamFailure(recording, service, sessionId, error);
            });
        });
    // The link holds the service and not the recorder, so the service stays alive for as long as
    // the sender keeps the link. The sender learns that the connection is up from
    // handleStreamingConnected().
    m_sender->openLink(recording, [service](const QByteArray& audio, ChunkSender::SendCompletion completion) {
        service->sendAudio(audio, std::move(completion));
    });
}

QString ProcessTapRecorder::transcriptionLanguage() const
{
    UserDefaults& defaults = UserDefaults::standard();
    // An absent setting is not an error: the default is used without being written.
    if (!defaults.contains(kLanguageKey))
        return kDefaultLanguage;
    const QString language = defaults.string(kLanguageKey);
    if (supportedTranscriptionLanguages().contains(language))
        return language;
    // Cut short: the stored text may be anything at all.
    console(QStringLiteral("⚠️ Invalid transcription language '%1' found in UserDefaults, correcting to 'multi'")
                .arg(language.left(40)));
    // Written back so that the same bad value is not reported again at the next opening.
    defaults.setValue(kLanguageKey, kDefaultLanguage);
    return kDefaultLanguage;
}

// MARK: - Timers

void ProcessTapRecorder::startRecordingTimer()
{
    // The previous tick is cancelled first, so there is never more than one running. The timer is
    // set for a single second, and tickRecordingTimer() sets the next.
    stopRecordingTimer();
    const QPointer<ProcessTapRecorder> self(this);
    m_recordingTimer = m_clock.schedule(std::chrono::seconds(1), this, [self] {
        if (self)
            self->tickRecordingTimer();
    });
}

void ProcessTapRecorder::stopRecordingTimer()
{
    m_recordingTimer.cancel();
}

void ProcessTapRecorder::tickRecordingTimer()
{
    if (m_recordingStartTime) {
        // Elapsed time is the distance to the start time and not a count of ticks, so ticks that
        // come late do not add up to an error.
        const QDateTime now = m_clock.currentDateTime();
        // A clock set back mid-recording (time sync correcting a clock that ran ahead) would count the recording
        // again from nothing, or below it, and end its session with next to no duration: the start moves back
        // with the clock, and this tick adds its second to the time already counted.
        if (elapsedSeconds(*m_recordingStartTime, now) < m_elapsedTime)
            m_recordingStartTime = now.addMSecs(-std::llround((m_elapsedTime + 1.0) * 1000.0));
        // With 10 s counted and the clock set back by a minute, the start has just been moved to
        // 11 s before now, so this gives 11 and the count never runs backwards.
        setElapsedTime(elapsedSeconds(*m_recordingStartTime, now));
    }
    // Arms the next tick even when there is no start time; stopRecordingTimer() is what ends the
    // chain.
    startRecordingTimer();
}

void ProcessTapRecorder::setInactivityTimeout(double seconds)
{
    qCInfo(lcRecorder) << "Inactivity timeout set to" << seconds << "seconds";
    if (m_inactivityTimeoutDuration != seconds) {
        m_inactivityTimeoutDuration = seconds;
        emit inactivityTimeoutDurationChanged();
    }
    // A new timeout applies at once, and the wait begins again from its full length, even if the
    // value is the same as before.
    if (m_inactivityTimer.isPending() || m_isRecording)
        resetInactivityTimer();
}

bool ProcessTapRecorder::isInactivityTimerArmed() const
{
    return m_inactivityTimer.isPending();
}

void ProcessTapRecorder::startInactivityTimer()
{
    invalidateInactivityTimer();
    qCInfo(lcRecorder) << "Inactivity timer armed for" << m_inactivityTimeoutDuration << "seconds";
    const QPointer<ProcessTapRecorder> self(this);
    // A timeout of zero, below zero or NaN becomes a delay of 0 ms, so it does not switch the
    // check off.
    m_inactivityTimer = m_clock.schedule(millisecondsFor(m_inactivityTimeoutDuration), this, [self] {
        if (self)
            self->handleInactivityTimerFired();
    });
}

void ProcessTapRecorder::invalidateInactivityTimer()
{
    // start() and the stop paths may call this with no timer set; the early return keeps the log
    // to real cancellations.
    if (!m_inactivityTimer.isPending())
        return;
    qCInfo(lcRecorder) << "Inactivity timer invalidated";
    m_inactivityTimer.cancel();
    m_inactivityTimer = {};
}

void ProcessTapRecorder::resetInactivityTimer()
{
    // A result that arrives while the recording is stopping must not arm the timer again, or it
    // would fire after the end.
    if (m_isRecording && !m_isStoppingProcessActive) {
        qCInfo(lcRecorder) << "Inactivity timer reset";
        startInactivityTimer();
        return;
    }
    qCDebug(lcRecorder) << "Inactivity timer not reset; recording" << m_isRecording << "stopping"
                        << m_isStoppingProcessActive;
}

void ProcessTapRecorder::handleInactivityTimerFired()
{
    // The timer has fired, so the handle is emptied; the paths below that go on waiting arm a new
    // one.
    m_inactivityTimer = {};
    if (m_isRecording && !m_isStoppingProcessActive) {
        // Without a live stream no result can come, however much is said: an outage is no sign that the
        // meeting is over, and a pause now would stop capturing what is said until the user comes back. The wait
        // starts again, and once more when the stream is back.
        if (m_liveTranscriptionState == LiveTranscriptionState::connecting
            || m_liveTranscriptionState == LiveTranscriptionState::reconnecting
            || m_liveTranscriptionState == LiveTranscriptionState::unavailable) {
            qCInfo(lcRecorder) << "No live results while live transcription is out of reach; inactivity is not judged";
            startInactivityTimer();
            return;
        }
        qCInfo(lcRecorder) << "Inactivity detected. Pausing transcription.";
        // The recorder does not pause itself: that is left to the handler, and without one nothing
        // happens. The timer is not armed again here, so the handler is not called a second time
        // until something such as a new result restarts the wait.
        if (m_onInactivityDetected)
            m_onInactivityDetected();
        return;
    }
    qCDebug(lcRecorder) << "Inactivity timer fired and ignored; recording" << m_isRecording << "stopping"
                        << m_isStoppingProcessActive;
}

// MARK: - Audio intake

void ProcessTapRecorder::ioBlock(const AudioBufferList& inputData)
{
    // start() gives the tap the intake's own block, so this is a second way in, leading to the
    // same intake.
    m_intake->process(inputData);
}

void ProcessTapRecorder::drainIntake()
{
    // Each cut carries the number of the recording it was made for, so audio taken out after a new
    // recording has begun is not counted as part of the new one.
    for (const RecorderIntake::Cut& cut : m_intake->takeCuts())
        m_sender->enqueueChunk(cut.recording, cut.data, cut.format);
}

void ProcessTapRecorder::applyIntakeLevel(quint64 recording, float level)
{
    // A level that arrives after the recording ended would show a live meter for a stopped recording.
    if (isCurrentRecording(recording) && m_intake->publishesLevels())
        setCurrentAudioLevel(level);
}

// Asking can move the gate's last voice time and its count of silent chunks, so it should be done
// once per chunk; asking again would count the same audio twice.
bool ProcessTapRecorder::isVoiceActive(const QByteArray& data, const SendableAudioFormatProperties& format)
{
    const auto lastVoiceBefore = m_gate.lastVoiceDetectedTime();
    const qint64 silentBefore = m_gate.consecutiveSilentChunks();
    const bool voice = m_gate.isVoiceActive(calculateRMS(data, format), m_clock.currentDateTime());
    applyGateChanges(lastVoiceBefore, silentBefore);
    return voice;
}

// MARK: - Live results

void ProcessTapRecorder::handleTranscriptFor(quint64 recording, const StreamingTranscriptionResponse& response)
{
    if (!isCurrentRecording(recording)) {
        qCDebug(lcRecorder) << "A result of an earlier recording is dropped";
        return;
    }
    // Any result, even one without words, shows that the connection works, so there is no need to
    // wait for the timer to prove it.
    if (m_connectionProving.isPending())
        markConnectionProven();
    handleTranscriptReceived(response);
}

void ProcessTapRecorder::handleTranscriptReceived(const StreamingTranscriptionResponse& response)
{
    if (!response.transcript || response.transcript->isEmpty()) {
        // A final result without words: none of the words shown live for it were kept. Silence it is,
        // so the inactivity wait goes on.
        if (response.is_final.value_or(false)) {
            m_shownInterim.reset();
            setLatestTranscriptDelta(QString());
        }
        return;
    }
    const QString& text = *response.transcript;
    const bool isFinal = response.is_final.value_or(false);
    qCDebug(lcRecorder).noquote() << (isFinal ? "FINAL" : "interim") << text << "confidence"
                                  << response.confidence.value_or(0);
    TranscriptUtterance utterance;
    // Each result gets a new id, so the live line and the final result that replaces it do not
    // share one.
    utterance.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    utterance.text = text.trimmed();
    utterance.start = response.start;
    utterance.end = response.end;
    utterance.speaker = response.speaker;
    utterance.confidence = response.confidence;
    // False for interim results too: the one shown live may become part of the transcript through
    // keepShownInterim(), and is stored ready for that.
    utterance.isInterim = false;
    // Times in a result count from the start of the new stream. With an offset of 16.0, a result
    // from 0.2 to 1.4 is kept as 16.2 to 17.4.
    if (m_resumedTranscriptTimeOffset > 0)
        utterance = utterance.shiftedBy(m_resumedTranscriptTimeOffset);
    if (isFinal) {
        // Cleared before the merge, because the merge can call the limit handler, and whatever
        // that starts must not find words that the final result already covers.
        m_shownInterim.reset();
        mergeFinalUtterance(utterance);
        setLatestTranscriptDelta(QString());
        qCInfo(lcRecorder) << "Utterances:" << m_transcriptUtterances.size();
    } else {
        qCDebug(lcRecorder).noquote() << "Interim text:" << m_latestTranscriptDelta << "→" << text;
        m_shownInterim = utterance;
        setLatestTranscriptDelta(text);
    }
    // Interim results count as activity just as final ones do. Results without words have returned
    // above and leave the wait running.
    resetInactivityTimer();
}

void ProcessTapRecorder::keepShownInterim()
{
    // Taking the words out first means they are merged once, even if the merge leads back here.
    // Their times were shifted when they were stored, so they are not shifted again.
    const std::optional<TranscriptUtterance> shown = std::exchange(m_shownInterim, std::nullopt);
    if (!shown)
        return;
    qCWarning(lcRecorder) << "The live stream ended before the final result of the words shown live; they are kept";
    mergeFinalUtterance(*shown);
    setLatestTranscriptDelta(QString());
}

void ProcessTapRecorder::mergeFinalUtterance(const TranscriptUtterance& utterance)
{
    const QString trimmed = utterance.text.trimmed();
    if (trimmed.isEmpty())
        return;
    TranscriptUtterance incoming = utterance;
    incoming.text = trimmed;

    // Both times must be present, so utterances without times never count as repeats and are
    // appended.
    auto within = [](const std::optional<double>& a, const std::optional<double>& b) {
        return a && b && std::abs(*a - *b) <= 0.25;
    };
    QList<TranscriptUtterance> utterances = m_transcriptUtterances;
    qsizetype repeat = -1;
    // A repeat has the same text, whatever its case, and a start or an end within 0.25 s. With
    // "Yes." kept from 4.0 to 4.5, another "yes." from 4.2 to 4.6 replaces it, while one from 9.0
    // to 9.4 is appended. The search runs from the end, so the latest match is the one replaced.
    for (qsizetype i = utterances.size() - 1; i >= 0; --i) {
        const TranscriptUtterance& existing = utterances.at(i);
        if (existing.text.compare(trimmed, Qt::CaseInsensitive) == 0
            && (within(existing.start, incoming.start) || within(existing.end, incoming.end))) {
            repeat = i;
            break;
        }
    }
    // The newer result takes the place of the old one, so its position in the list is kept.
    if (repeat >= 0)
        utterances[repeat] = incoming;
    else
        utterances.append(incoming);
    setTranscriptUtterances(utterances);
    // Emits a second change only if normalising alters the list that was just set.
    setTranscriptUtterances(normalizeUtterances(m_transcriptUtterances));
    checkTranscriptionLengthLimit();
}

QList<TranscriptUtterance> ProcessTapRecorder::resumedUtterances(
    const std::optional<QString>& resumingWithText, const QList<TranscriptUtterance>& existingUtterances)
{
    // Utterances win over the text, since they carry times and speakers; the text is split into
    // paragraphs only when there are none.
    if (!existingUtterances.isEmpty())
        return normalizeUtterances(existingUtterances);
    if (resumingWithText && !resumingWithText->trimmed().isEmpty())
        return splitTranscriptParagraphs(*resumingWithText);
    return {};
}

// Lets a caller ask before start(). It takes the same steps as the queued part of start(), so both
// come to the same answer for the same input, and it changes nothing in the recorder.
bool ProcessTapRecorder::resumeReachesTranscriptionLengthLimit(
    const std::optional<QString>& resumingWithText, const QList<TranscriptUtterance>& existingUtterances)
{
    return reachesTranscriptionLengthLimit(
        joinedTranscriptText(resumedUtterances(resumingWithText, existingUtterances)));
}

// The limit is meant in characters as a reader counts them. Ten emoji of two UTF-16 units each
// have a size of 20 but count as 10, so the size alone could reach a limit too early.
bool ProcessTapRecorder::reachesTranscriptionLengthLimit(const QString& text)
{
    // Fewer UTF-16 units than the cap means fewer characters too; only a long text is counted.
    return text.size() >= transcriptionLengthLimit && graphemeCount(text) >= transcriptionLengthLimit;
}

void ProcessTapRecorder::checkTranscriptionLengthLimit()
{
    const QString text = joinedTranscriptText(m_transcriptUtterances);
    // The text is set before the limit is looked at, so it is complete even beyond the limit:
    // nothing is cut off here.
    setTranscription(text);
    m_accumulatedTranscript = text;
    if (!reachesTranscriptionLengthLimit(text))
        return;
    qCInfo(lcRecorder) << "Transcription length limit reached:" << graphemeCount(text) << "characters";
    // The owner is asked once per recording, and only while it runs.
    if (m_limitReported || !m_recordingActive)
        return;
    // Set before the call, so a handler that leads back here is not called twice.
    m_limitReported = true;
    if (m_onTranscriptionLimitReached)
        m_onTranscriptionLimitReached();
}

void ProcessTapRecorder::handleStreamFailure(quint64 recording, const std::shared_ptr<TranscriptionService>& service,
    const QString& sessionId, const BackendError& error)
{
    handleStreamingError(error);
    // The connection that would have sent their final result is gone; a new one carries only new audio.
    keepShownInterim();
    // Checked after the words were kept: merging them can call the limit handler, which may have
    // stopped the recording. The words themselves are kept even during a stop.
    if (!m_recordingActive || m_isStoppingProcessActive)
        return;
    if (service->hasDeepgramDirectClient()) {
        // The live client reconnects by itself; its audio waits meanwhile.
        markConnectionLost();
        return;
    }
    // No key, so no stream: the audio waits while the stream is opened again.
    m_sender->suspendLink(recording);
    // The session is still open, so only the stream is opened again, under the same session id.
    scheduleConnectionRetry(
        recording, [this, recording, service, sessionId] { openStream(recording, service, sessionId); });
}

void ProcessTapRecorder::handleStreamingConnected()
{
    qCInfo(lcRecorder) << "Live transcription connected";
    m_isDeepgramStreamingReady = true;
    if (m_recordingActive && !m_isStoppingProcessActive) {
        // The next loss counts from one again, and so begins with the shortest wait of the series.
        m_connectionAttempts = 0;
        // An outage ends once the new connection proves itself, with a result or by staying open; one already
        // told stays so until then.
        const QPointer<ProcessTapRecorder> self(this);
        m_connectionProving.cancel();
        m_connectionProving = m_clock.schedule(kConnectionProvenAfter, this, [self] {
            if (self)
                self->markConnectionProven();
        });
        if (m_liveTranscriptionState != LiveTranscriptionState::unavailable)
            markLiveStreamOpen();
    }
    // Outside the check above, so the sender is also told while a stop is running. The current
    // generation is the stream's own here, because openStream() compared the two before calling.
    m_sender->linkReady(m_recordingGeneration);
}

void ProcessTapRecorder::markConnectionProven()
{
    // Reached from the timer or from the first result, and either may come after the connection
    // has failed again or a stop has begun.
    if (!m_recordingActive || m_isStoppingProcessActive || !m_isDeepgramStreamingReady)
        return;
    m_connectionProving.cancel();
    // This is what ends an outage: until now its time has run on through connections that opened
    // and were lost.
    m_unavailableTimer.cancel();
    markLiveStreamOpen();
}

void ProcessTapRecorder::markLiveStreamOpen()
{
    // The silence is judged from here: results could not come while the stream was away.
    if (m_liveTranscriptionState != LiveTranscriptionState::connected)
        resetInactivityTimer();
    setLiveTranscriptionState(LiveTranscriptionState::connected);
}

// Marks the stream as not ready and writes the log; the two known cases below merely add a clearer
// line. Keeping words and trying again are left to handleStreamFailure().
void ProcessTapRecorder::handleStreamingError(const BackendError& error)
{
    qCCritical(lcRecorder).noquote() << "Live transcription error:" << error.localizedDescription();
    m_isDeepgramStreamingReady = false;
    const QString& description = error.localizedDescription();
    if (error.code() == 503
        && description.contains(QLatin1String(R"({"error":"Deepgram connection not ready","state":0})")))
        qCCritical(lcRecorder) << "Deepgram connection not ready yet";
    else if (error.code() == 404 && description.contains(QLatin1String("No active streaming connection")))
        qCCritical(lcRecorder) << "Attempted to send audio before WebSocket connection was ready";
}

// MARK: - Stop and tap invalidation

void ProcessTapRecorder::handOverFinishingStop()
{
    // The recorder holds the stop weakly, so lock() gives nothing once the sequence is over, and
    // there is then nothing to hand over.
    if (const auto finishing = m_runningStop.lock())
        finishing->handOverTranscript();
}

bool ProcessTapRecorder::isStopTranscriptPending() const
{
    const auto running = m_runningStop.lock();
    // False both when no stop is running and when the running one has given out its transcript but
    // still waits for its session to end.
    return running && !running->hasDeliveredTranscript();
}

void ProcessTapRecorder::stop(QObject* context, StopCompletion completion)
{
    qCInfo(lcRecorder) << "Attempting to stop the recording";
    // The sequence works on this recorder directly. It is also what handleInvalidation() starts
    // when capture is lost, so both endings take the same path.
    RecorderStopSequence::start(*this, context, std::move(completion));
}

// Sorts a tap's invalidation into three cases. A recording that is running is stopped as failed
// and keeps its transcript. An idle recorder, as after an ordinary stop, just resets its display
// and gives up its place as the active one. What remains is a stop in progress or a half-ended
// state, and the flags are then forced to idle.
void ProcessTapRecorder::handleInvalidation(quint64 recording)
{
    qCDebug(lcRecorder) << "Handling the tap's invalidation";
    if (!isCurrentRecording(recording)) {
        qCInfo(lcRecorder) << "The invalidation of an earlier recording's capture is ignored";
        return;
    }
    if (m_recordingActive && !m_isStoppingProcessActive) {
        qCCritical(lcRecorder) << "The capture was lost; the recording stops and keeps what it heard";
        // Queued first: a stop the listeners ask for completes with this one.
        RecorderStopSequence::start(*this, nullptr, {}, RecorderStopSequence::Ending::failed);
        emit captureLost();
        return;
    }
    invalidateInactivityTimer();
    stopRecordingTimer();
    m_recordingStartTime.reset();
    setElapsedTime(0);
    setCurrentSummary(QString());

    if (!m_recordingActive && !m_isRecording && !m_isStoppingProcessActive) {
        qCInfo(lcRecorder) << "Tap invalidated while the recorder was neither recording nor stopping";
        // A stop that still waits for the session's end lets the recorder go itself.
        if (!isFinishingStop() && releaseActiveRecorder())
            postStateChanged();
        return;
    }

    qCCritical(lcRecorder) << "Tap invalidated. Forcing recorder stop state if still active.";
    m_recordingActive = false;
    // While a stop is running, the live state is left for it to end.
    if (!m_isStoppingProcessActive)
        endLiveTranscriptionState();
    // Appending ends before the partial chunk is discarded below; in the other order, a cycle
    // still being delivered could begin a new one.
    m_intake->setAppending(false);
    m_intake->setPublishesLevels(false);
    setIsRecording(false);
    setCurrentAudioLevel(0);
    postStateChanged();
    if (m_isRecordingNewNote)
        setIsRecordingNewNote(false);
    m_intake->discardPartial();
    m_currentTranscriptionChunkStartTime.reset();

    if (m_isStoppingProcessActive) {
        // It lets the recorder go once the session has ended: until then a quit finds it and waits.
        qCInfo(lcRecorder) << "The stop sequence is active and will end the session";
        return;
    }
    // Nothing of this recording is sent any more; what waits would otherwise reach the next one.
    m_sender->endRecording(recording);
    // Taken out of the member first, so nothing that runs from here on can stop or use the same
    // service again.
    const std::shared_ptr<TranscriptionService> service = std::exchange(m_recordingService, nullptr);
    if (m_currentSessionId && service) {
        const QString sessionId = *m_currentSessionId;
        service->stopStreaming();
        qCInfo(lcRecorder).noquote() << "Live transcription stopped for session" << sessionId;
        const QPointer<ProcessTapRecorder> self(this);
        // The reply may come long after this method has returned. The closure holds the service so
        // that it lives until then, and the recorder only weakly.
        sessionEndService(service)->endTranscriptionSession(sessionId, QStringLiteral("failed"), std::nullopt,
            std::nullopt, nullptr, [self, service, sessionId](const std::optional<BackendError>& error) {
                if (!self)
                    return;
                // A new recording may have its own session by now; its id must not be cleared by
                // the end of the old one.
                if (self->m_currentSessionId == sessionId)
                    self->m_currentSessionId.reset();
                if (error)
                    qCCritical(lcRecorder).noquote()
                        << "Failed to end the session of the lost capture:" << error->localizedDescription();
                else
                    qCInfo(lcRecorder).noquote() << "Session" << sessionId << "ended as failed";
            });
    }
    // Does not wait for the reply about the session. The second notification follows because
    // listeners that ask for the active recorder now get a different answer than at the first.
    releaseActiveRecorder();
    postStateChanged();
}

} // namespace pendra
