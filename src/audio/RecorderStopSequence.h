#pragma once

#include "platform/PendingCall.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pendra {

class ProcessTapRecorder;
class TranscriptionService;

// One stop of a recording, step by step on the GUI thread: the guard that lets one stop through, the
// final chunk, the tap's release, the live service's last results, and the end of the backend session
// (tried twice, recorded in the recording's sidecar). A step whose recorder has gone does nothing more.
// A stop asked for while another is on its way completes when that one does.
class RecorderStopSequence : public std::enable_shared_from_this<RecorderStopSequence> {
public:
    using Completion = std::function<void(const QString& transcript)>;
    // How the backend session ends: completed with the transcript and the duration, or failed (the
    // capture was lost) without them.
    enum class Ending { completed, failed };

    // Queues the guard after the steps already queued (a start's own step among them). The completion
    // receives the transcript while context (when given) lives.
    static void start(
        ProcessTapRecorder& recorder, QObject* context, Completion completion, Ending ending = Ending::completed);

    RecorderStopSequence(ProcessTapRecorder& recorder, QObject* context, Completion completion, Ending ending);

    // Once the transcript is whole: the stop's callers get it now, while the recorder still holds this
    // recording's transcript and utterances, and the session's end goes on without them. Before that, nothing.
    void handOverTranscript();
    bool hasDeliveredTranscript() const { return m_delivered; }

private:
    void guard();
    void afterFinalChunk();
    // Notes that audio of the recording's end was not transcribed, and why; the owner is told once the
    // transcript is complete.
    void reportMissingEnd(const QString& reason);
    void afterLastResults();
    void afterSessionEnd();
    void complete(const QString& transcript);
    void completeCallers(const QString& transcript);

    void endSession(const QString& sessionId, qint64 durationSeconds, int attempt);
    void sessionEndFailed(const QString& sessionId, qint64 durationSeconds);
    void updateSidecar(const QString& sessionId, int status, qint64 durationSeconds) const;

    QPointer<ProcessTapRecorder> m_recorder;
    QPointer<PendingCall<QString>> m_call;
    // Stops asked for while this one runs: they complete with it, with its whole transcript.
    QList<QPointer<PendingCall<QString>>> m_followers;
    quint64 m_recording = 0;
    QDateTime m_requestedAt;
    std::optional<qint64> m_durationAtEntry;
    bool m_wasNewNote = false;
    Ending m_ending = Ending::completed;
    QString m_finalText;
    // The live service's last words are in: m_finalText is the recording's whole transcript.
    bool m_transcriptWhole = false;
    // The callers have had the transcript (handed over early, or at the end).
    bool m_delivered = false;
    // The first reason why the end of the recording was not transcribed; empty when nothing is missing.
    QString m_missingEndReason;
    std::shared_ptr<TranscriptionService> m_service;
};

} // namespace pendra
