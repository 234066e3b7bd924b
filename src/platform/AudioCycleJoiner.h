#pragma once

#include "platform/AudioBufferList.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pendra {

class SerialQueue;

// Joins two independently clocked capture streams (system audio and microphone, 32-bit float at one
// rate) into capture cycles of two buffers each, delivered on a serial queue. Each stream feeds a
// bounded ring; a cycle pairs what both rings hold. When one stream stalls, the other is delivered
// alone once it is a stall threshold ahead, so neither the cycle rate nor the lag between the two
// grows without bound. A stream of no channels is absent (no microphone): the other is delivered as it
// comes, since nothing will be paired with it. Feeding may happen on any thread.
class AudioCycleJoiner : public std::enable_shared_from_this<AudioCycleJoiner> {
public:
    enum class Stream { system = 0, microphone = 1 };
    using CycleHandler = std::function<void(const AudioBufferList&)>;

    static constexpr double kRingSeconds = 0.2;
    static constexpr double kStallSeconds = 0.1;
    static constexpr quint32 kMaxCycleFrames = 1024;

    static std::shared_ptr<AudioCycleJoiner> create(std::shared_ptr<SerialQueue> queue, double sampleRate,
        quint32 systemChannels, quint32 microphoneChannels, CycleHandler onCycle);

    // A stream's channel count changed (it was reopened on another device): what it held is dropped.
    // 0: the stream is absent until it is given channels again.
    void setChannels(Stream stream, quint32 channels);
    void push(Stream stream, const float* samples, size_t frames);
    void pushSilence(Stream stream, size_t frames);
    // No cycle is delivered after this returns, except one that is being delivered at this moment.
    // The cycle handler is released here, on the caller's thread, unless it is being called right now.
    void stop();

    // Frames dropped because a ring was full: the stream ran ahead of the other by more than a ring.
    quint64 droppedFrames(Stream stream) const;

private:
    struct Ring {
        quint32 channels = 1;
        bool absent = false;
        size_t capacityFrames = 0;
        std::vector<float> samples;
        size_t head = 0; // first held frame
        size_t frames = 0;
        quint64 dropped = 0;

        void reset(quint32 channelCount, size_t capacity);
        void write(const float* data, size_t count);
        void read(float* out, size_t count);
    };

    AudioCycleJoiner(std::shared_ptr<SerialQueue> queue, double sampleRate, quint32 systemChannels,
        quint32 microphoneChannels, CycleHandler onCycle);
    void pushLocked(Stream stream, const float* samples, size_t frames, std::unique_lock<std::mutex>& lock);
    void drain();

    std::weak_ptr<SerialQueue> m_queue;
    const size_t m_ringFrames;
    const size_t m_stallFrames;

    mutable std::mutex m_mutex;
    Ring m_rings[2];
    bool m_drainScheduled = false;
    bool m_stopped = false;
    std::shared_ptr<const CycleHandler> m_onCycle;

    // Touched only by drain, which runs on the serial queue.
    std::vector<float> m_cycle[2];
};

} // namespace pendra
