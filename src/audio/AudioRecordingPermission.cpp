#include "audio/AudioRecordingPermission.h"

#include "platform/MainThread.h"
#include "platform/ThreadHandoff.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>

namespace pendra {

namespace {
    Q_LOGGING_CATEGORY(lcPermission, "pendra.audio.permission")

    // A look that got no answer (no server, or none in time on a loaded machine) tells nothing: the status
    // stays, so a working screen is not swapped for the audio setup screen by a slow server. A look that
    // cannot tell (a device missing) does not take a refusal back either: the screen that says access is
    // blocked stays until the server lets us capture, instead of going back to the first step at every look.
    AudioRecordingPermission::Status afterLook(AudioRecordingPermission::Status current,
        const PulseAudioProbe::Result& probe, AudioRecordingPermission::Status seen)
    {
        using Status = AudioRecordingPermission::Status;
        if (probe.outcome == PulseAudioProbe::Result::Outcome::unreachable)
            return current;
        return current == Status::denied && seen == Status::unknown ? Status::denied : seen;
    }
} // namespace

QString AudioRecordingPermission::rawValue(Status status)
{
    switch (status) {
    case Status::unknown:
        return QStringLiteral("unknown");
    case Status::denied:
        return QStringLiteral("denied");
    case Status::authorized:
        return QStringLiteral("authorized");
    }
    return QStringLiteral("unknown");
}

AudioRecordingPermission::Status AudioRecordingPermission::systemAudioStatus(const PulseAudioProbe::Result& probe)
{
    if (probe.outcome == PulseAudioProbe::Result::Outcome::refused)
        return Status::denied;
    return probe.canCaptureSystemAudio() ? Status::authorized : Status::unknown;
}

AudioRecordingPermission::Status AudioRecordingPermission::microphoneStatusFor(const PulseAudioProbe::Result& probe)
{
    if (probe.outcome == PulseAudioProbe::Result::Outcome::refused)
        return Status::denied;
    return probe.hasMicrophone() ? Status::authorized : Status::unknown;
}

AudioRecordingPermission::AudioRecordingPermission(QObject* parent)
    : AudioRecordingPermission(QString(), parent)
{
}

AudioRecordingPermission::AudioRecordingPermission(const QString& server, QObject* parent)
    : QObject(parent)
    , m_server(server)
{
    // A change made while we were in the background is read when the user comes back.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                updateStatuses();
        });
    }
    updateStatuses();
    qCInfo(lcPermission).noquote() << "Initial status: system audio" << rawValue(m_status) << "microphone"
                                   << rawValue(m_microphoneStatus);
}

void AudioRecordingPermission::updateStatus()
{
    const PulseAudioProbe::Result probe = PulseAudioProbe::run(m_server);
    setStatus(afterLook(m_status, probe, systemAudioStatus(probe)));
}

void AudioRecordingPermission::updateMicrophoneStatus()
{
    applyMicrophoneProbe(PulseAudioProbe::run(m_server));
}

void AudioRecordingPermission::updateStatuses()
{
    // Both statuses come from the same answer of the server: one look serves them.
    const PulseAudioProbe::Result probe = PulseAudioProbe::run(m_server);
    applyMicrophoneProbe(probe);
    setStatus(afterLook(m_status, probe, systemAudioStatus(probe)));
}

void AudioRecordingPermission::applyMicrophoneProbe(const PulseAudioProbe::Result& probe)
{
    const Status before = m_microphoneStatus;
    setMicrophoneStatus(afterLook(m_microphoneStatus, probe, microphoneStatusFor(probe)));
    if (m_microphoneStatus != before)
        qCInfo(lcPermission).noquote() << QStringLiteral("Microphone status changed from %1 to %2")
                                              .arg(rawValue(before), rawValue(m_microphoneStatus));
}

void AudioRecordingPermission::request()
{
    qCDebug(lcPermission) << "requesting system audio capture";
    probeAsync([](AudioRecordingPermission& self, const PulseAudioProbe::Result& probe) {
        // Only the server turning us away is a refusal: a request that finds no server, or no output to
        // capture, is read like any other look, so the gate keeps asking for the sound setup instead of
        // telling the user to change a permission.
        const Status seen = systemAudioStatus(probe);
        qCInfo(lcPermission) << "system audio capture request answered:" << rawValue(seen);
        self.setStatus(afterLook(self.m_status, probe, seen));
    });
}

void AudioRecordingPermission::requestMicrophoneAccess()
{
    qCDebug(lcPermission) << "requesting microphone access";
    probeAsync([](AudioRecordingPermission& self, const PulseAudioProbe::Result& probe) {
        const bool granted = microphoneStatusFor(probe) == Status::authorized;
        qCInfo(lcPermission) << "microphone request answered:" << (granted ? "granted" : "not granted");
        self.setMicrophoneStatus(granted ? Status::authorized : Status::denied);
    });
}

void AudioRecordingPermission::probeAsync(
    std::function<void(AudioRecordingPermission&, const PulseAudioProbe::Result&)> done)
{
    QPointer<AudioRecordingPermission> self(this);
    startInThreadPool([self, server = m_server, done = std::move(done)] {
        const PulseAudioProbe::Result probe = PulseAudioProbe::run(server);
        runOnMain(nullptr, [self, probe, done] {
            if (self)
                done(*self, probe);
        });
    });
}

void AudioRecordingPermission::setStatus(Status status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged(status);
}

void AudioRecordingPermission::setMicrophoneStatus(Status status)
{
    if (m_microphoneStatus == status)
        return;
    m_microphoneStatus = status;
    emit microphoneStatusChanged(status);
}

} // namespace pendra
