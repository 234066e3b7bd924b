#pragma once

#include "platform/AudioCaptureSource.h"
#include "platform/AudioCycleJoiner.h"

#include <QString>

#include <mutex>
#include <optional>
#include <vector>

namespace pendra {

// A capture source fed by its owner instead of a sound server: tests and diagnostics push system-audio
// and microphone frames (or a WAV file), which are joined into capture cycles like live capture.
class FedAudioCapture : public AudioCaptureSource {
public:
    // Interleaved float samples read from a WAV file.
    struct Pcm {
        double sampleRate = 0;
        quint32 channels = 0;
        std::vector<float> samples;
    };

    // microphoneChannels 0: a machine without a microphone.
    explicit FedAudioCapture(quint32 microphoneChannels = 1, double sampleRate = 48000);
    ~FedAudioCapture() override;

    // What the next prepare or start reports; nothing means success.
    void setPrepareError(std::optional<AudioCaptureError> error) { m_prepareError = std::move(error); }
    void setStartError(std::optional<AudioCaptureError> error) { m_startError = std::move(error); }

    std::optional<AudioCaptureError> prepare() override;
    AudioStreamBasicDescription systemStreamDescription() const override;
    quint32 microphoneChannels() const override { return m_microphoneChannels; }
    std::optional<AudioCaptureError> start(
        std::shared_ptr<SerialQueue> queue, CycleHandler onCycle, FailureHandler onFailure) override;
    void stop() override;

    bool isRunning() const;
    int startCount() const;

    // Interleaved frames of the stream's channel count (2 for system audio); ignored while not running.
    void feed(AudioCycleJoiner::Stream stream, const float* samples, size_t frames);
    // Feeds a WAV file (16-bit integer or 32-bit float) at this source's rate; its channels are mixed or
    // spread to the stream's channel count. False when the file cannot be read or has another rate, or
    // there is no such stream.
    bool feedWav(AudioCycleJoiner::Stream stream, const QString& path);
    // Capture stops for good, as when a live device is lost: the failure handler runs on this thread.
    void failCapture(const AudioCaptureError& error);

    static std::optional<Pcm> readWav(const QString& path);

private:
    const quint32 m_microphoneChannels;
    const double m_sampleRate;
    std::optional<AudioCaptureError> m_prepareError;
    std::optional<AudioCaptureError> m_startError;

    mutable std::mutex m_mutex;
    std::shared_ptr<AudioCycleJoiner> m_joiner;
    FailureHandler m_onFailure;
    int m_startCount = 0;
};

} // namespace pendra
