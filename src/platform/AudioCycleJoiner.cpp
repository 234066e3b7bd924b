/*
 * Turns two capture streams that run on separate clocks into paired cycles. A push from any thread
 * writes into its stream's ring under m_mutex and, unless a drain is already pending, schedules
 * one on the serial queue. The drain takes equal frame counts from both rings, or one side alone
 * past the stall threshold, and calls the cycle handler with the mutex released. After stop the
 * rings stay empty and further pushes are ignored.
 */
#include "platform/AudioCycleJoiner.h"

#include "platform/SerialQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pendra {

void AudioCycleJoiner::Ring::reset(quint32 channelCount, size_t capacity)
{
    // An absent stream is stored with one channel, so the frame arithmetic below stays valid.
    channels = std::max<quint32>(1, channelCount);
    absent = channelCount == 0;
    capacityFrames = capacity;
    samples.assign(capacity * channels, 0.0f);
    head = 0;
    frames = 0;
}

void AudioCycleJoiner::Ring::write(const float* data, size_t count)
{
    if (count > capacityFrames) {
        // Only the newest ring-full can be kept.
        const size_t skip = count - capacityFrames;
        dropped += skip;
        if (data)
            data += skip * channels;
        count = capacityFrames;
    }
    // Room is made from the oldest frames: with a capacity of 9600, 9000 held and 1000 arriving,
    // head moves on by 400 and 400 frames count as dropped.
    const size_t overflow = frames + count > capacityFrames ? frames + count - capacityFrames : 0;
    if (overflow) {
        head = (head + overflow) % capacityFrames;
        frames -= overflow;
        dropped += overflow;
    }
    size_t tail = (head + frames) % capacityFrames;
    size_t left = count;
    while (left) {
        // A run stops at the end of the storage, so a write that wraps takes two passes.
        const size_t run = std::min(left, capacityFrames - tail);
        float* dst = samples.data() + tail * channels;
        if (data) {
            std::memcpy(dst, data, run * channels * sizeof(float));
            data += run * channels;
        } else {
            std::fill(dst, dst + run * channels, 0.0f);
        }
        tail = (tail + run) % capacityFrames;
        left -= run;
    }
    frames += count;
}

void AudioCycleJoiner::Ring::read(float* out, size_t count)
{
    size_t left = std::min(count, frames);
    while (left) {
        const size_t run = std::min(left, capacityFrames - head);
        std::memcpy(out, samples.data() + head * channels, run * channels * sizeof(float));
        out += run * channels;
        head = (head + run) % capacityFrames;
        frames -= run;
        left -= run;
    }
}

std::shared_ptr<AudioCycleJoiner> AudioCycleJoiner::create(std::shared_ptr<SerialQueue> queue, double sampleRate,
    quint32 systemChannels, quint32 microphoneChannels, CycleHandler onCycle)
{
    return std::shared_ptr<AudioCycleJoiner>(
        new AudioCycleJoiner(std::move(queue), sampleRate, systemChannels, microphoneChannels, std::move(onCycle)));
}

// At 48 kHz the rings hold 9600 frames and the stall threshold is 4800; at very low rates a ring
// still fits one full cycle of 1024. The queue is held weakly, so the joiner does not prolong its
// life.
AudioCycleJoiner::AudioCycleJoiner(std::shared_ptr<SerialQueue> queue, double sampleRate, quint32 systemChannels,
    quint32 microphoneChannels, CycleHandler onCycle)
    : m_queue(queue)
    , m_ringFrames(std::max<size_t>(kMaxCycleFrames, size_t(std::lround(sampleRate * kRingSeconds))))
    , m_stallFrames(std::max<size_t>(1, size_t(std::lround(sampleRate * kStallSeconds))))
{
    m_rings[int(Stream::system)].reset(systemChannels, m_ringFrames);
    m_rings[int(Stream::microphone)].reset(microphoneChannels, m_ringFrames);
    if (onCycle)
        m_onCycle = std::make_shared<const CycleHandler>(std::move(onCycle));
}

void AudioCycleJoiner::setChannels(Stream stream, quint32 channels)
{
    std::lock_guard lock(m_mutex);
    Ring& ring = m_rings[int(stream)];
    if (ring.channels != std::max<quint32>(1, channels)) {
        // Read before reset clears the count: the frames thrown away here are dropped ones too.
        const quint64 dropped = ring.dropped + ring.frames;
        ring.reset(channels, m_ringFrames);
        ring.dropped = dropped;
    }
    ring.absent = channels == 0;
}

void AudioCycleJoiner::push(Stream stream, const float* samples, size_t frames)
{
    std::unique_lock lock(m_mutex);
    pushLocked(stream, samples, frames, lock);
}

void AudioCycleJoiner::pushSilence(Stream stream, size_t frames)
{
    std::unique_lock lock(m_mutex);
    pushLocked(stream, nullptr, frames, lock);
}

void AudioCycleJoiner::pushLocked(
    Stream stream, const float* samples, size_t frames, std::unique_lock<std::mutex>& lock)
{
    if (m_stopped || frames == 0)
        return;
    m_rings[int(stream)].write(samples, frames);
    // One pending or running drain is enough, since it loops until nothing is due and clears the
    // flag under this same mutex.
    if (m_drainScheduled)
        return;
    m_drainScheduled = true;
    lock.unlock();
    if (auto queue = m_queue.lock()) {
        queue->async([self = shared_from_this()] { self->drain(); });
    } else {
        // The queue is gone. Clearing the flag lets a later push try again.
        lock.lock();
        m_drainScheduled = false;
    }
}

void AudioCycleJoiner::stop()
{
    // Declared before the lock and so destroyed after it: the handler's captures are released with
    // the mutex free.
    std::shared_ptr<const CycleHandler> handler;
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    handler = std::move(m_onCycle);
    for (Ring& ring : m_rings) {
        ring.head = 0;
        ring.frames = 0;
    }
}

quint64 AudioCycleJoiner::droppedFrames(Stream stream) const
{
    std::lock_guard lock(m_mutex);
    return m_rings[int(stream)].dropped;
}

void AudioCycleJoiner::drain()
{
    for (;;) {
        AudioBufferList list;
        std::shared_ptr<const CycleHandler> handler;
        {
            std::lock_guard lock(m_mutex);
            Ring& system = m_rings[int(Stream::system)];
            Ring& microphone = m_rings[int(Stream::microphone)];
            size_t systemFrames = 0;
            size_t microphoneFrames = 0;
            if (m_stopped) {
                // nothing more is delivered
            } else if (system.frames > 0 && microphone.frames > 0) {
                // With 480 system and 1500 microphone frames held, both give 480 and 1020
                // microphone frames wait for the next pass.
                systemFrames = microphoneFrames
                    = std::min<size_t>({ system.frames, microphone.frames, kMaxCycleFrames });
            } else if (system.frames >= (microphone.absent ? 1 : m_stallFrames)) {
                // At 48 kHz, 4800 system frames facing an empty microphone ring send 1024 out
                // alone; the 3776 left are below the threshold, so the drain ends there.
                systemFrames = std::min<size_t>(system.frames, kMaxCycleFrames);
            } else if (microphone.frames >= (system.absent ? 1 : m_stallFrames)) {
                microphoneFrames = std::min<size_t>(microphone.frames, kMaxCycleFrames);
            }
            if (systemFrames == 0 && microphoneFrames == 0) {
                m_drainScheduled = false;
                return;
            }
            // This copy keeps the handler alive through the call, even if stop runs meanwhile.
            handler = m_onCycle;
            Ring* rings[2] = { &system, &microphone };
            const size_t counts[2] = { systemFrames, microphoneFrames };
            for (int i = 0; i < 2; ++i) {
                AudioBuffer buffer;
                buffer.mNumberChannels = rings[i]->channels;
                if (counts[i]) {
                    m_cycle[i].resize(counts[i] * rings[i]->channels);
                    rings[i]->read(m_cycle[i].data(), counts[i]);
                    buffer.mDataByteSize = quint32(m_cycle[i].size() * sizeof(float));
                    buffer.mData = m_cycle[i].data();
                }
                list.mBuffers.push_back(buffer);
            }
        }
        // Called without the mutex, so the handler may itself call push or stop.
        if (handler)
            (*handler)(list);
    }
}

} // namespace pendra
