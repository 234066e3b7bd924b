#pragma once

#include "platform/AudioCaptureSource.h"

#include <QString>

#include <memory>

namespace pendra {

// Capture through PulseAudio (or PipeWire's pulse server) on a threaded main loop: the default
// output's monitor in 2 channels and the default input in its own channel count, both 32-bit float
// at 48 kHz in fragments of about 10 ms, joined into capture cycles. Without a microphone (no default
// input, or only the output's monitor) the system audio is captured alone. Capture follows the default
// output and input when the user switches them; a stream or server connection that fails is
// recreated once, and when that fails too the failure handler is called.
class PulseAudioCapture : public AudioCaptureSource {
public:
    static constexpr double kSampleRate = 48000;
    static constexpr quint32 kSystemChannels = 2;
    static constexpr int kFragmentMs = 10;
    static constexpr int kStartTimeoutMs = 3000;

    // server: a PulseAudio server address; empty means the default.
    explicit PulseAudioCapture(QString server = {});
    ~PulseAudioCapture() override;

    std::optional<AudioCaptureError> prepare() override;
    AudioStreamBasicDescription systemStreamDescription() const override;
    quint32 microphoneChannels() const override { return m_microphoneChannels; }

    std::optional<AudioCaptureError> start(
        std::shared_ptr<SerialQueue> queue, CycleHandler onCycle, FailureHandler onFailure) override;
    void stop() override;

    struct Engine;

private:
    QString m_server;
    quint32 m_microphoneChannels = 0;
    std::unique_ptr<Engine> m_engine;
};

} // namespace pendra
