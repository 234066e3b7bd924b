#pragma once

#include "platform/PulseAudioProbe.h"

#include <QObject>
#include <QString>

namespace pendra {

// Whether we may capture system audio and the microphone. Here that is what the sound server says:
// authorized when it answers and has the device (the default output's monitor for system audio, a
// microphone for the microphone; system audio needs no microphone), denied when it turns us away,
// unknown otherwise (no server, or the device is missing); a look that gets no answer leaves either
// status as it was, and once refused, a look that cannot tell leaves it refused. Both statuses are
// read at creation and again whenever the application becomes active. Lives on the GUI thread.
class AudioRecordingPermission : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(Status microphoneStatus READ microphoneStatus NOTIFY microphoneStatusChanged)
public:
    enum class Status { unknown, denied, authorized };
    Q_ENUM(Status)

    static QString rawValue(Status status);
    // What a probe of the sound server means for each permission.
    static Status systemAudioStatus(const PulseAudioProbe::Result& probe);
    static Status microphoneStatusFor(const PulseAudioProbe::Result& probe);

    explicit AudioRecordingPermission(QObject* parent = nullptr);
    // server: the sound server to ask; empty means the default one.
    explicit AudioRecordingPermission(const QString& server, QObject* parent = nullptr);

    // The system-audio capture permission.
    Status status() const { return m_status; }
    Status microphoneStatus() const { return m_microphoneStatus; }

    // Asks again (nothing prompts on this platform); the answer arrives later on the GUI thread.
    void request();
    void requestMicrophoneAccess();
    // Re-read the permission now.
    void updateStatus();
    void updateMicrophoneStatus();
    // Both at once, from one look at the sound server (the microphone's first).
    void updateStatuses();

signals:
    void statusChanged(pendra::AudioRecordingPermission::Status status);
    void microphoneStatusChanged(pendra::AudioRecordingPermission::Status status);

private:
    void setStatus(Status status);
    void setMicrophoneStatus(Status status);
    void applyMicrophoneProbe(const PulseAudioProbe::Result& probe);
    // Runs a probe off the GUI thread and hands the result to done on it, while this object lives.
    void probeAsync(std::function<void(AudioRecordingPermission&, const PulseAudioProbe::Result&)> done);

    const QString m_server;
    Status m_status = Status::unknown;
    Status m_microphoneStatus = Status::unknown;
};

} // namespace pendra
