#pragma once

#include "audio/SendableAudioFormatProperties.h"
#include "platform/AudioBufferList.h"
#include "platform/AudioFormat.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pendra {

class SerialQueue;

// The capture side of a recording: the serial queue the capture cycles run on, and what it does with
// each cycle there: mixing to mono, the level, cutting 0.256-second chunks and handing them to the GUI
// thread. Made, used and destroyed on the GUI thread; the handlers run there, while their context lives.
class RecorderIntake {
public:
    // The mono samples of one capture cycle (32-bit float, native byte order) and their level.
    struct MixedAudio {
        QByteArray samples;
        quint32 frameCount = 0;
        float rms = 0;
    };

    // One chunk cut on the capture queue, for the recording that was current when it was cut.
    struct Cut {
        quint64 recording = 0;
        QByteArray data;
        SendableAudioFormatProperties format;
    };

    // The part of a chunk that had not reached its full length.
    struct Partial {
        QByteArray data;
        quint32 frames = 0;
    };

    static constexpr float silenceRmsThreshold = 0.002f;
    static constexpr qint64 maxConcurrentTranscriptions = 3;
    static constexpr qint64 maxQueueSize = 200;

    using LevelHandler = std::function<void(quint64 recording, float level)>;
    using CutsHandler = std::function<void()>;

    // activeTranscriptions: the sends in flight, read without a lock; while maxConcurrentTranscriptions
    // are, nothing is cut. onLevel and onCuts run on the GUI thread while context lives.
    RecorderIntake(std::shared_ptr<const std::atomic<qint64>> activeTranscriptions, QObject* context,
        LevelHandler onLevel, CutsHandler onCuts);
    // Cycles still delivered find nothing; the queue finishes what it holds, then its thread ends.
    ~RecorderIntake();

    RecorderIntake(const RecorderIntake&) = delete;
    RecorderIntake& operator=(const RecorderIntake&) = delete;

    const std::shared_ptr<SerialQueue>& queue() const { return m_queue; }
    // The block the tap runs on the queue for each cycle; it holds the intake weakly.
    std::function<void(const AudioBufferList&)> ioBlock() const;
    // One capture cycle, on the queue (or while no cycles arrive).
    void process(const AudioBufferList& inputData);

    // Prepares a recording: its formats, its chunk length (0 keeps no audio) and an empty buffer. Audio is
    // kept only once appending is switched on.
    void begin(quint64 recording, const AudioFormat& input, const AudioFormat& mono, quint32 targetFrames);
    void setAppending(bool appending);
    void setVadEnabled(bool enabled);
    void setPublishesLevels(bool publishes);
    bool publishesLevels() const;

    // The chunk under construction, taken away (the buffer is left empty), or dropped.
    Partial takePartial();
    void discardPartial();
    QByteArray buffer() const;
    quint32 accumulatedFrames() const;
    // The chunks cut since the last call, oldest first.
    std::deque<Cut> takeCuts();

    // Folds the buffers of one cycle into one mono stream: each frame is the mean over buffers of the
    // per-buffer channel mean. Nothing when no buffer holds a whole frame or the sample type is neither
    // 32-bit float nor 16/32-bit integer.
    static std::optional<MixedAudio> mixInputBuffers(
        const AudioBufferList& inputData, AudioCommonFormat commonFormat, bool logDetail = false);
    // Root-mean-square level of a chunk's bytes (32-bit float, or 16-bit integer; float when no format is
    // given); 0 for what cannot be measured.
    static float calculateRMS(const QByteArray& data, const std::optional<SendableAudioFormatProperties>& format);

private:
    // Shared with the I/O block, which holds it weakly, so a cycle that runs while the intake goes away
    // finds nothing.
    struct State;

    std::shared_ptr<SerialQueue> m_queue;
    std::shared_ptr<State> m_state;
};

} // namespace pendra
