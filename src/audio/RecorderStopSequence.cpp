#include "audio/RecorderStopSequence.h"

#include "audio/ChunkSender.h"
#include "audio/ProcessTapRecorder.h"
#include "audio/ProcessTapRecorderError.h"
#include "audio/RecorderLog.h"
#include "audio/RecordingSidecar.h"
#include "platform/ErrorReporter.h"
#include "transcription/TranscriptionService.h"

#include <QMetaObject>

#include <cmath>
#include <utility>

namespace pendra {

namespace {
    const QString kCompleted = QStringLiteral("completed");
    const QString kFailed = QStringLiteral("failed");

    QString missingEndReason(const BackendError& error, bool hadSession)
    {
        qCCritical(lcRecorder).noquote() << "The end of the recording did not reach live transcription:"
                                         << error.localizedDescription();
        const bool ours = error.domain() == ProcessTapRecorderError::kDomain;
        if (ours && error.code() == ProcessTapRecorderError::noActiveSession && !hadSession)
            return QStringLiteral("Live transcription had not started when the recording stopped.");
        if (ours
            && (error.code() == ProcessTapRecorderError::noActiveSession
                || error.code() == ProcessTapRecorderError::timedOut))
            return QStringLiteral("Live transcription could not be reached when the recording stopped.");
        return QStringLiteral("The last audio could not be sent for transcription.");
    }
} // namespace

void RecorderStopSequence::start(ProcessTapRecorder& recorder, QObject* context, Completion completion, Ending ending)
{
    auto sequence = std::make_shared<RecorderStopSequence>(recorder, context, std::move(completion), ending);
    // After the steps already queued (a start's own step among them), like every later step.
    QMetaObject::invokeMethod(
        &recorder, [sequence] { sequence->guard(); }, Qt::QueuedConnection);
}

RecorderStopSequence::RecorderStopSequence(
    ProcessTapRecorder& recorder, QObject* context, Completion completion, Ending ending)
    : m_recorder(&recorder)
    , m_call(new PendingCall<QString>(context, std::move(completion), &recorder))
    , m_requestedAt(recorder.m_clock.currentDateTime())
    , m_ending(ending)
{
}

void RecorderStopSequence::complete(const QString& transcript)
{
    if (m_recorder && m_recorder->m_runningStop.lock().get() == this)
        m_recorder->m_runningStop.reset();
    completeCallers(transcript);
}

void RecorderStopSequence::handOverTranscript()
{
    if (!m_transcriptWhole)
        return;
    qCInfo(lcRecorder) << "The stop's callers get the transcript before the session's end is confirmed";
    completeCallers(m_finalText);
}

void RecorderStopSequence::completeCallers(const QString& transcript)
{
    const bool first = !std::exchange(m_delivered, true);
    if (m_call)
        m_call->complete(transcript);
    for (const QPointer<PendingCall<QString>>& follower : std::exchange(m_followers, {})) {
        if (follower)
            follower->complete(transcript);
    }
    if (first && m_recorder)
        emit m_recorder->stopTranscriptDelivered();
}

void RecorderStopSequence::guard()
{
    ProcessTapRecorder& r = *m_recorder;
    r.invalidateInactivityTimer();
    // The recording ends when the stop was asked for, however long the steps queued before it took.
    if (r.m_recordingStartTime) {
        const QDateTime end = std::max(m_requestedAt, *r.m_recordingStartTime);
        m_durationAtEntry = std::llround(double(r.m_recordingStartTime->msecsTo(end)) / 1000.0);
    }
    r.stopRecordingTimer();
    r.m_recordingStartTime.reset();

    // A stop still on its way (waiting for the last words or for the session's end): this one ends with it,
    // where an answer now would miss the last words, and a quit would save without them and cut off the
    // session's end.
    if (!r.m_recordingActive) {
        if (const auto running = r.m_runningStop.lock()) {
            qCInfo(lcRecorder) << "A stop is already finalizing; this one completes with it";
            running->m_followers.append(m_call);
            return;
        }
    }
    if (r.m_isStoppingProcessActive) {
        qCInfo(lcRecorder) << "A stop is already finalizing; the current transcript is returned";
        complete(r.m_transcription);
        return;
    }
    if (!r.m_recordingActive) {
        qCInfo(lcRecorder) << "Stop called while neither recording nor stopping";
        r.releaseActiveRecorder();
        r.postStateChanged();
        if (r.m_tap && r.m_tap->activated()) {
            r.m_tap->invalidate();
            qCInfo(lcRecorder) << "Process tap invalidated although the recorder was not recording";
        }
        complete(r.m_transcription);
        return;
    }
    r.m_isStoppingProcessActive = true;
    r.m_recordingActive = false;
    r.m_runningStop = shared_from_this();
    m_recording = r.m_recordingGeneration;
    r.m_connectionRetry.cancel();
    r.m_unavailableTimer.cancel();
    r.m_connectionProving.cancel();

    r.m_intake->setAppending(false);
    r.m_intake->setPublishesLevels(false);
    r.setIsRecording(false);
    r.setCurrentAudioLevel(0);
    r.postStateChanged();

    m_wasNewNote = r.m_isRecordingNewNote;
    m_finalText = r.m_transcription;

    // The capture queue no longer appends (the flag is down); what it holds is the last, partial chunk.
    RecorderIntake::Partial partial = r.m_intake->takePartial();
    // Chunks cut before the flag went down join the queue ahead of the final chunk.
    r.drainIntake();

    m_service = r.m_recordingService;
    if (!m_service || !r.m_audioFormatForBuffer) {
        afterFinalChunk();
        return;
    }
    if (partial.frames == 0)
        partial.data.clear();
    qCInfo(lcRecorder) << "Sending the final chunk of" << partial.data.size() << "bytes after the waiting ones";
    const bool audioToSend = !partial.data.isEmpty() || !r.m_sender->pendingChunksQueue().empty()
        || r.m_sender->activeTranscriptions() > 0;
    const bool hadSession = r.m_currentSessionId.has_value();
    const auto self = shared_from_this();
    r.m_sender->finishRecording(m_recording, partial.data,
        SendableAudioFormatProperties::from(*r.m_audioFormatForBuffer),
        [self, audioToSend, hadSession](const std::optional<BackendError>& error) {
            if (!self->m_recorder)
                return;
            qCInfo(lcRecorder) << "Final chunk processed";
            if (error && audioToSend)
                self->reportMissingEnd(missingEndReason(*error, hadSession));
            self->m_finalText = self->m_recorder->m_transcription;
            self->afterFinalChunk();
        });
}

void RecorderStopSequence::reportMissingEnd(const QString& reason)
{
    // One loss is enough to say: the user is told once per stop.
    if (!m_missingEndReason.isEmpty())
        return;
    qCCritical(lcRecorder).noquote() << "The end of the recording may be missing from its transcript:" << reason;
    m_missingEndReason = reason;
}

void RecorderStopSequence::afterFinalChunk()
{
    ProcessTapRecorder& r = *m_recorder;
    // Nothing of this recording is sent after this point.
    r.m_sender->endRecording(m_recording);
    r.m_currentTranscriptionChunkStartTime.reset();

    if (r.m_tap) {
        r.m_tap->invalidate();
        qCInfo(lcRecorder) << "Process tap invalidated";
    } else {
        qCCritical(lcRecorder) << "Process tap unavailable";
    }

    // The live service sends the results of the audio it still holds only after it has been asked to
    // finish: the transcript is complete once it has (or the live client stopped waiting for it).
    if (r.m_currentSessionId && m_service) {
        qCInfo(lcRecorder) << "Waiting for the last live results";
        const auto self = shared_from_this();
        m_service->finishStreaming(nullptr, [self](bool lastResults) {
            if (!self->m_recorder)
                return;
            // A service that finished the stream sent a final result for all it heard, the words it shows
            // live included (or dropped them); one that did not leaves them to be kept as shown.
            if (!lastResults) {
                self->m_recorder->keepShownInterim();
                self->reportMissingEnd(
                    QStringLiteral("Live transcription did not send its last words before it had to stop waiting."));
            }
            self->afterLastResults();
        });
        return;
    }
    afterLastResults();
}

void RecorderStopSequence::afterLastResults()
{
    ProcessTapRecorder& r = *m_recorder;
    // Late results have been shifted by it; the next recording sets its own.
    if (r.isCurrentRecording(m_recording))
        r.m_resumedTranscriptTimeOffset = 0;
    m_finalText = r.m_transcription;
    m_transcriptWhole = true;
    // Told with the whole transcript at hand: the owner words it by whether the recording has any words.
    if (!m_missingEndReason.isEmpty())
        emit r.lastMomentsMissing(m_missingEndReason);
    if (m_wasNewNote)
        r.setIsRecordingNewNote(false);
    r.m_isStoppingProcessActive = false;
    // A new recording may start from here on, while the session's end is still confirmed.
    r.postStateChanged();

    const std::optional<QString> sessionId = r.m_currentSessionId;
    if (!sessionId || !m_service) {
        afterSessionEnd();
        return;
    }
    qCInfo(lcRecorder).noquote() << "Live transcription stopped for session" << *sessionId;
    qint64 duration = 0;
    if (m_durationAtEntry && *m_durationAtEntry > 0) {
        duration = *m_durationAtEntry;
    } else {
        qCCritical(lcRecorder) << "No recorded duration; the elapsed time is reported instead";
        duration = std::max<qint64>(1, std::llround(r.m_elapsedTime));
    }
    endSession(*sessionId, duration, 1);
}

void RecorderStopSequence::afterSessionEnd()
{
    ProcessTapRecorder& r = *m_recorder;
    qCInfo(lcRecorder) << "Stop sequence complete; new note:" << m_wasNewNote;
    // A recording started meanwhile keeps its own state, and its transcript is not this one's.
    const bool current = r.isCurrentRecording(m_recording);
    if (current) {
        r.setElapsedTime(0);
        r.checkTranscriptionLengthLimit();
        r.setLatestTranscriptDelta(QString());
        r.m_shownInterim.reset();
        r.releaseActiveRecorder();
        r.postStateChanged();
        r.m_recordingService.reset();
        r.endLiveTranscriptionState();
    }
    complete(current ? r.m_transcription : m_finalText);
}

// MARK: - Session end with retry

void RecorderStopSequence::endSession(const QString& sessionId, qint64 durationSeconds, int attempt)
{
    const auto self = shared_from_this();
    const bool completed = m_ending == Ending::completed;
    m_recorder->sessionEndService(m_service)->endTranscriptionSession(sessionId, completed ? kCompleted : kFailed,
        completed ? std::optional(m_finalText) : std::nullopt,
        completed ? std::optional(durationSeconds) : std::nullopt, nullptr,
        [self, sessionId, durationSeconds, attempt](const std::optional<BackendError>& error) {
            ProcessTapRecorder* recorder = self->m_recorder;
            if (!recorder)
                return;
            if (!error) {
                // A newer recording's session is not this one's to clear.
                if (recorder->m_currentSessionId == sessionId)
                    recorder->m_currentSessionId.reset();
                qCInfo(lcRecorder).noquote()
                    << QStringLiteral("Transcription session %1 ended (attempt %2)").arg(sessionId).arg(attempt);
                self->updateSidecar(sessionId, int(RecordingSidecar::Status::complete), durationSeconds);
                self->afterSessionEnd();
                return;
            }
            qCCritical(lcRecorder).noquote() << QStringLiteral("Failed to end transcription session (attempt %1): %2")
                                                    .arg(attempt)
                                                    .arg(error->localizedDescription());
            if (attempt < ProcessTapRecorder::sessionEndAttempts) {
                qCInfo(lcRecorder).noquote()
                    << QStringLiteral("The end request for session %1 is retried in 2 seconds").arg(sessionId);
                recorder->m_clock.schedule(
                    ProcessTapRecorder::sessionEndRetryDelay, recorder, [self, sessionId, durationSeconds, attempt] {
                        if (self->m_recorder)
                            self->endSession(sessionId, durationSeconds, attempt + 1);
                    });
                return;
            }
            self->sessionEndFailed(sessionId, durationSeconds);
        });
}

void RecorderStopSequence::sessionEndFailed(const QString& sessionId, qint64 durationSeconds)
{
    if (m_recorder->m_currentSessionId == sessionId)
        m_recorder->m_currentSessionId.reset();
    updateSidecar(sessionId, int(RecordingSidecar::Status::orphaned), durationSeconds);
    ErrorReporter::Event event;
    event.level = ErrorReporter::Level::Error;
    event.message = QStringLiteral("recording_minutes_lost");
    event.fingerprint = { QStringLiteral("recording_minutes_lost") };
    event.tags = { { QStringLiteral("platform"), kRecordingPlatform }, { QStringLiteral("source"), kRecordingSource },
        { QStringLiteral("category"), QStringLiteral("cloudkit.recording") } };
    event.extra = { { QStringLiteral("sessionId"), sessionId }, { QStringLiteral("durationSec"), durationSeconds },
        { QStringLiteral("attempts"), ProcessTapRecorder::sessionEndAttempts } };
    ErrorReporter::shared().capture(event);
    qCCritical(lcRecorder).noquote() << QStringLiteral(
        "⚠️ MINUTES LOST: Failed to end session %1 after %2 attempts. Duration: %3s was NOT recorded.")
                                            .arg(sessionId)
                                            .arg(ProcessTapRecorder::sessionEndAttempts)
                                            .arg(durationSeconds);
    afterSessionEnd();
}

void RecorderStopSequence::updateSidecar(const QString& sessionId, int status, qint64 durationSeconds) const
{
    const auto path = sidecarURL(sessionId);
    if (!path)
        return;
    auto sidecar = readSidecar(*path);
    if (!sidecar)
        return;
    sidecar->status = RecordingSidecar::Status(status);
    sidecar->endedAt = m_recorder->m_clock.currentDateTime();
    sidecar->durationSec = double(durationSeconds);
    writeSidecar(*sidecar, *path);
}

} // namespace pendra
