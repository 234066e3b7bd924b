#pragma once

#include "platform/AudioBufferList.h"
#include "platform/AudioCaptureError.h"
#include "platform/AudioStreamBasicDescription.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pendra {

class AudioCaptureSource;
class AudioRecordingPermission;
class CoreAudioError;
class SerialQueue;

// Posted by the recorder whenever its recording state changes (no object).
inline const QString kProcessTapRecordingStateChanged = QStringLiteral("processTapRecordingStateChanged");

// What a tap captures.
enum class TapTarget { systemAudio };

// Hears both sides of a meeting: everything the system plays (the default output's monitor) joined
// with the default microphone, delivered to an I/O block as one buffer list per capture cycle
// (system audio first, then the microphone). Activated before each recording and invalidated after
// it; made, used and destroyed on the GUI thread.
class ProcessTap : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
public:
    using IOBlock = std::function<void(const AudioBufferList& inputData)>;
    using InvalidationHandler = std::function<void(ProcessTap* tap)>;

    // source: where the audio comes from; none means the sound server (PulseAudio).
    // permission: the application's permission object, consulted for the microphone at activation.
    ProcessTap(TapTarget target, bool muteWhenRunning, AudioRecordingPermission* permission = nullptr,
        std::unique_ptr<AudioCaptureSource> source = nullptr, QObject* parent = nullptr);
    ~ProcessTap() override;

    TapTarget target() const { return m_target; }
    // Capture here never silences what the user hears; the choice is kept for those who ask.
    bool muteWhenRunning() const { return m_muteWhenRunning; }
    bool activated() const { return m_activated; }
    // The text of the last failure of activate(); none while all is well.
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }

    // The format of the captured system audio, and of the cycles' input stream that the recorder
    // builds its capture format from (the microphone buffer shares its rate and sample type).
    const std::optional<AudioStreamBasicDescription>& tapStreamDescription() const { return m_tapStreamDescription; }
    const std::optional<AudioStreamBasicDescription>& aggregateDeviceStreamDescription() const
    {
        return m_aggregateDeviceStreamDescription;
    }

    // Finds the devices to capture; a failure is reported through errorMessage. Does nothing when
    // already activated.
    void activate();
    // Starts delivering cycles to ioBlock on queue. The invalidation handler replaces any earlier one
    // and runs once, from invalidate(), also when capture is lost for good. Throws CoreAudioError.
    void run(std::shared_ptr<SerialQueue> queue, IOBlock ioBlock, InvalidationHandler invalidationHandler);
    // Runs the invalidation handler, then stops capture. Safe at any time; a no-op unless activated.
    void invalidate();

signals:
    void errorMessageChanged();

private:
    void prepare();
    void setErrorMessage(std::optional<QString> message);
    void captureLost(const AudioCaptureError& error);
    IOBlock withPcmDump(IOBlock block) const;
    static CoreAudioError errorFor(const AudioCaptureError& error);

    const TapTarget m_target;
    const bool m_muteWhenRunning;
    QPointer<AudioRecordingPermission> m_permission;
    std::unique_ptr<AudioCaptureSource> m_source;
    std::optional<QString> m_errorMessage;
    std::optional<AudioStreamBasicDescription> m_tapStreamDescription;
    std::optional<AudioStreamBasicDescription> m_aggregateDeviceStreamDescription;
    InvalidationHandler m_invalidationHandler;
    bool m_activated = false;
};

} // namespace pendra
