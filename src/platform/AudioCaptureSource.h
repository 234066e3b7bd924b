#pragma once

#include "platform/AudioBufferList.h"
#include "platform/AudioCaptureError.h"
#include "platform/AudioStreamBasicDescription.h"

#include <functional>
#include <memory>
#include <optional>

namespace pendra {

class SerialQueue;

// Captures what the system plays together with the microphone and delivers both as capture cycles:
// a buffer list of two buffers, system audio first (2 channels), the microphone second (its own
// channel count), 32-bit float at the same rate. Made, started, stopped and destroyed on one thread
// (the GUI thread); cycles arrive on the queue given to start. The cycle handler may be released on
// that queue's thread, so it must not own the queue.
class AudioCaptureSource {
public:
    using CycleHandler = std::function<void(const AudioBufferList&)>;
    // Called at most once per start, from any thread, when capture has stopped for good.
    using FailureHandler = std::function<void(const AudioCaptureError&)>;

    virtual ~AudioCaptureSource() = default;

    // Finds the devices to capture and fixes the stream formats; may be called again after stop.
    virtual std::optional<AudioCaptureError> prepare() = 0;
    // The format of the system-audio stream; the microphone shares its rate and sample type.
    virtual AudioStreamBasicDescription systemStreamDescription() const = 0;
    virtual quint32 microphoneChannels() const = 0;

    virtual std::optional<AudioCaptureError> start(
        std::shared_ptr<SerialQueue> queue, CycleHandler onCycle, FailureHandler onFailure)
        = 0;
    // Ends capture; safe to call at any time and more than once. No failure is reported afterwards.
    virtual void stop() = 0;
};

} // namespace pendra
