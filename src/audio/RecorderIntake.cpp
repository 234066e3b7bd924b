/*
 * Turns capture cycles into a mono float stream, a level and fixed-length chunks for the GUI
 * thread. Each cycle goes through State::process on the capture queue: it mixes the input, appends
 * it to a buffer, cuts a chunk once enough frames wait and posts the level. Results cross threads
 * through an atomic level and a mutex-guarded outbox, each with a flag that keeps posted calls
 * from piling up. The GUI side sets atomic switches directly but reaches the buffer and formats
 * through synchronous blocks on the queue. A recording needs begin, then setAppending(true), and
 * at its end setAppending(false) before takePartial.
 */
#include "audio/RecorderIntake.h"

#include "audio/RecorderLog.h"
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace pendra {

namespace {
    // Diagnostic counters of the capture path: they only decide when detail lines are written.
    std::atomic<qint64> g_cycleCounter { 0 };
    std::atomic<qint64> g_appendCounter { 0 };

    // The float value of one stored sample.
    template <typename T> float sampleValue(const uchar* p);
    template <> float sampleValue<float>(const uchar* p)
    {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    template <> float sampleValue<qint16>(const uchar* p)
    {
        qint16 v;
        std::memcpy(&v, p, sizeof v);
        // 32767 maps to exactly 1, while the lowest value, -32768, lands just below -1 and is not
        // clamped.
        return float(v) / 32767.0f;
    }
    template <> float sampleValue<qint32>(const uchar* p)
    {
        qint32 v;
        std::memcpy(&v, p, sizeof v);
        return float(v) * 4.656613e-10f;
    }

    struct UsedBuffer {
        const uchar* data = nullptr;
        quint32 channels = 1;
        quint32 frames = 0;
    };

    // Walks interleaved samples and adds each frame's channel mean to mix, which must hold at
    // least buffer.frames values. Adding instead of storing lets several buffers share one mix; a
    // stereo frame of 0.2 and 0.6 adds 0.4.
    template <typename T> void addChannelMeans(const UsedBuffer& buffer, float* mix)
    {
        const uchar* p = buffer.data;
        const float channels = float(buffer.channels);
        for (quint32 frame = 0; frame < buffer.frames; ++frame) {
            float sum = 0;
            for (quint32 c = 0; c < buffer.channels; ++c, p += sizeof(T))
                sum += sampleValue<T>(p);
            mix[frame] += sum / channels;
        }
    }
    // Expects data that is not empty, because a count of 0 would divide zero by zero; calculateRMS
    // returns earlier for that. A length that is no multiple of the sample size is logged and
    // measured as 0.
    template <typename T> float rootMeanSquare(const QByteArray& data, const char* sampleName)
    {
        if (data.size() % qsizetype(sizeof(T)) != 0) {
            qCCritical(lcRecorder).noquote()
                << "Cannot measure" << data.size() << "bytes as" << sampleName << "samples";
            return 0;
        }
        const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
        const qsizetype count = data.size() / qsizetype(sizeof(T));
        float sum = 0;
        for (qsizetype i = 0; i < count; ++i) {
            const float v = sampleValue<T>(bytes + sizeof(T) * i);
            sum += v * v;
        }
        return std::sqrt(sum / float(count));
    }
} // namespace

// Fields fall into groups by thread: atomics, the outbox under its mutex, and plain fields that
// belong to the capture queue. The state has to be owned by a shared_ptr, as posting takes a weak
// pointer from weak_from_this.
struct RecorderIntake::State : std::enable_shared_from_this<State> {
    // Dereferenced on the GUI thread only.
    QPointer<QObject> context;
    LevelHandler onLevel;
    CutsHandler onCuts;

    // Written on the GUI thread, read on the capture queue.
    std::atomic<quint64> recording { 0 };
    std::atomic<bool> appending { false };
    std::atomic<bool> vadEnabled { false };
    std::atomic<bool> publishesLevels { false };
    std::shared_ptr<const std::atomic<qint64>> activeTranscriptions;

    // Levels and cut chunks travel to the GUI thread; one posted call at a time carries what is there.
    std::atomic<float> level { 0 };
    std::atomic<bool> levelPosted { false };
    std::mutex outboxMutex;
    std::deque<Cut> outbox;
    // Guarded by outboxMutex. Stays true from the first cut until takeCuts, so cuts in between add
    // no further call.
    bool outboxPosted = false;

    // Touched only on the capture queue (the GUI thread changes them inside a synchronous block there).
    std::optional<AudioFormat> inputAudioFormat;
    std::optional<AudioFormat> audioFormatForBuffer;
    quint32 targetFrames = 0;
    QByteArray audioDataBuffer;
    // Counts the frames held in audioDataBuffer, so the two are changed together wherever audio is
    // added, cut or cleared.
    quint32 accumulatedFrames = 0;

    void process(const AudioBufferList& inputData);
    void postLevel(float value);
    void postCut(Cut cut);
};

void RecorderIntake::State::process(const AudioBufferList& inputData)
{
    const qint64 cycle = ++g_cycleCounter;
    const bool detail = cycle % 100 == 0;
    if (detail) {
        qCDebug(lcRecorder) << "cycle" << cycle << "buffers" << inputData.mNumberBuffers();
        for (const AudioBuffer& buffer : inputData.mBuffers)
            qCDebug(lcRecorder) << "  channels" << buffer.mNumberChannels << "bytes" << buffer.mDataByteSize << "data"
                                << (buffer.mData != nullptr);
    }
    if (!inputAudioFormat) {
        qCCritical(lcRecorder) << "ProcessTapRecorder: Input audio format for IO block is unavailable.";
        postLevel(0);
        return;
    }
    const auto mixed = mixInputBuffers(inputData, inputAudioFormat->commonFormat(), detail);
    if (!mixed) {
        qCCritical(lcRecorder) << "ProcessTapRecorder: Failed to mix input buffers into a single stream.";
        postLevel(0);
        return;
    }
    // An rms of 0.3 becomes a level of 0.6, and everything from 0.5 up is reported as 1.
    const float cycleLevel = std::clamp(2.0f * mixed->rms, 0.0f, 1.0f);

    // Without a chunk size (no transcriber when the recording started) nothing is kept.
    if (appending.load() && audioFormatForBuffer && targetFrames > 0 && mixed->frameCount > 0) {
        audioDataBuffer.append(mixed->samples);
        accumulatedFrames += mixed->frameCount;
        const qint64 appended = ++g_appendCounter;
        if (appended % 50 == 0)
            qCDebug(lcRecorder) << "appended" << mixed->frameCount << "frames; accumulated" << accumulatedFrames
                                << "frames," << audioDataBuffer.size() << "bytes";

        const quint32 bytesPerFrame = audioFormatForBuffer->streamDescription().mBytesPerFrame;
        // While sends stall, the audio waits here; beyond a full queue's worth the oldest is let go.
        const qsizetype bound = qsizetype(targetFrames) * bytesPerFrame * maxQueueSize;
        if (bytesPerFrame > 0 && audioDataBuffer.size() > bound) {
            // Rounded up to whole frames so the buffer still starts on a frame boundary: with 4
            // bytes per frame and 10 bytes too many, (10 + 3) / 4 gives 3 frames and 12 bytes go.
            const qsizetype excessFrames = (audioDataBuffer.size() - bound + bytesPerFrame - 1) / bytesPerFrame;
            audioDataBuffer.remove(0, excessFrames * bytesPerFrame);
            accumulatedFrames -= quint32(std::min<qsizetype>(excessFrames, accumulatedFrames));
            qCCritical(lcRecorder) << "⚠️ AUDIO LOSS:" << excessFrames << "frames waited too long to be cut";
        }

        // At most one chunk is cut per cycle, so a backlog drains over the following cycles: with
        // a target of 4096 and 10000 frames waiting, this cycle leaves 5904. With the send limit
        // reached the audio stays in the buffer, up to the bound above.
        if (activeTranscriptions->load() < maxConcurrentTranscriptions && accumulatedFrames >= targetFrames) {
            if (bytesPerFrame == 0) {
                qCCritical(lcRecorder).noquote()
                    << QStringLiteral("[IOProc_CHUNK_FAIL] Invalid bytesPerFrame (%1). Cannot process audio chunk. "
                                      "Resetting buffer.")
                           .arg(bytesPerFrame);
                audioDataBuffer.clear();
                accumulatedFrames = 0;
                postLevel(cycleLevel);
                return;
            }
            const qsizetype bytesInChunk = qsizetype(targetFrames) * bytesPerFrame;
            // The frame count comes from the mix and the frame size from the mono format, so they
            // can disagree; left() would then quietly return a short chunk.
            if (audioDataBuffer.size() < bytesInChunk) {
                qCCritical(lcRecorder).noquote() << QStringLiteral(
                    "[IOProc_CHUNK_FAIL] Buffer data size (%1 bytes) is less than expected chunk size "
                    "(%2 bytes). Accumulated frames: %3. Resetting buffer.")
                                                        .arg(audioDataBuffer.size())
                                                        .arg(bytesInChunk)
                                                        .arg(accumulatedFrames);
                audioDataBuffer.clear();
                accumulatedFrames = 0;
                postLevel(cycleLevel);
                return;
            }
            QByteArray chunk = audioDataBuffer.left(bytesInChunk);
            audioDataBuffer.remove(0, bytesInChunk);
            accumulatedFrames -= targetFrames;
            qCDebug(lcRecorder) << "cut a chunk of" << targetFrames << "frames," << bytesInChunk << "bytes;"
                                << accumulatedFrames << "frames left";
            const auto format = SendableAudioFormatProperties::from(*audioFormatForBuffer);
            if (vadEnabled.load()) {
                // Measured after the chunk has left the buffer, so a quiet one is gone for good:
                // 0.0015 is dropped, exactly 0.002 stays. A chunk calculateRMS cannot measure
                // comes back as 0 and counts as quiet.
                const float rms = calculateRMS(chunk, format);
                if (rms < silenceRmsThreshold) {
                    qCDebug(lcRecorder) << "quiet chunk dropped: level" << rms << "threshold" << silenceRmsThreshold;
                    return;
                }
            }
            postCut({ recording.load(), std::move(chunk), format });
        }
    }
    postLevel(cycleLevel);
}

void RecorderIntake::State::postLevel(float value)
{
    level.store(value);
    // A call already on its way will pick up the value just stored, so levels of 0.2, 0.5 and 0.4
    // arriving before the GUI thread runs it lead to one call with 0.4.
    if (levelPosted.exchange(true))
        return;
    const std::weak_ptr<State> weak = weak_from_this();
    const quint64 forRecording = recording.load();
    runOnMain(nullptr, [weak, forRecording] {
        const auto self = weak.lock();
        if (!self)
            return;
        // Cleared before the level is read: a value stored after the read then finds the flag down
        // and posts again. In the other order a value stored in between would be left without a
        // call of its own.
        self->levelPosted.store(false);
        if (self->context)
            self->onLevel(forRecording, self->level.load());
    });
}

// Queues the cut and asks for one onCuts call if none is outstanding. The flag comes down in
// takeCuts and not when the call runs, so the handler has to call takeCuts or no later cut is
// announced.
void RecorderIntake::State::postCut(Cut cut)
{
    {
        std::lock_guard lock(outboxMutex);
        outbox.push_back(std::move(cut));
        if (outboxPosted)
            return;
        outboxPosted = true;
    }
    const std::weak_ptr<State> weak = weak_from_this();
    runOnMain(nullptr, [weak] {
        if (const auto self = weak.lock(); self && self->context)
            self->onCuts();
    });
}

RecorderIntake::RecorderIntake(std::shared_ptr<const std::atomic<qint64>> activeTranscriptions, QObject* context,
    LevelHandler onLevel, CutsHandler onCuts)
    : m_queue(std::make_shared<SerialQueue>(QStringLiteral("ProcessTapRecorder")))
    , m_state(std::make_shared<State>())
{
    m_state->context = context;
    m_state->onLevel = std::move(onLevel);
    m_state->onCuts = std::move(onCuts);
    m_state->activeTranscriptions = std::move(activeTranscriptions);
}

RecorderIntake::~RecorderIntake()
{
    // The state goes before the queue: a cycle running now may end up releasing it on the queue's thread.
    m_state.reset();
}

std::function<void(const AudioBufferList&)> RecorderIntake::ioBlock() const
{
    const std::weak_ptr<State> weak = m_state;
    return [weak](const AudioBufferList& inputData) {
        if (const auto alive = weak.lock())
            alive->process(inputData);
    };
}

void RecorderIntake::process(const AudioBufferList& inputData)
{
    m_state->process(inputData);
}

void RecorderIntake::begin(quint64 recording, const AudioFormat& input, const AudioFormat& mono, quint32 targetFrames)
{
    // Run on the queue between cycles, so no cycle sees the new formats with the old recording's
    // audio. The references captured here stay valid because sync returns after the block has run.
    m_queue->sync([&] {
        m_state->inputAudioFormat = input;
        m_state->audioFormatForBuffer = mono;
        m_state->targetFrames = targetFrames;
        m_state->audioDataBuffer.clear();
        m_state->accumulatedFrames = 0;
    });
    m_state->recording.store(recording);
    m_state->appending.store(false);
}

void RecorderIntake::setAppending(bool appending)
{
    m_state->appending.store(appending);
}

void RecorderIntake::setVadEnabled(bool enabled)
{
    m_state->vadEnabled.store(enabled);
}

void RecorderIntake::setPublishesLevels(bool publishes)
{
    m_state->publishesLevels.store(publishes);
}

bool RecorderIntake::publishesLevels() const
{
    return m_state->publishesLevels.load();
}

RecorderIntake::Partial RecorderIntake::takePartial()
{
    Partial partial;
    // Waits for a cycle in progress. With appending switched off beforehand, as the stop sequence
    // does, later cycles add nothing and these are the recording's last frames.
    m_queue->sync([&] {
        partial.data = std::exchange(m_state->audioDataBuffer, {});
        partial.frames = std::exchange(m_state->accumulatedFrames, 0);
    });
    return partial;
}

void RecorderIntake::discardPartial()
{
    m_queue->sync([&] {
        m_state->audioDataBuffer.clear();
        m_state->accumulatedFrames = 0;
    });
}

QByteArray RecorderIntake::buffer() const
{
    QByteArray buffer;
    m_queue->sync([&] { buffer = m_state->audioDataBuffer; });
    return buffer;
}

quint32 RecorderIntake::accumulatedFrames() const
{
    quint32 frames = 0;
    m_queue->sync([&] { frames = m_state->accumulatedFrames; });
    return frames;
}

std::deque<RecorderIntake::Cut> RecorderIntake::takeCuts()
{
    std::lock_guard lock(m_state->outboxMutex);
    // Lowered under the same lock that empties the outbox, so a cut added later posts a new call.
    // A call posted earlier may then find the outbox empty.
    m_state->outboxPosted = false;
    return std::exchange(m_state->outbox, {});
}

std::optional<RecorderIntake::MixedAudio> RecorderIntake::mixInputBuffers(
    const AudioBufferList& inputData, AudioCommonFormat commonFormat, bool logDetail)
{
    const quint32 bytesPerSample = commonFormat == AudioCommonFormat::pcmFormatFloat32 ? 4
        : commonFormat == AudioCommonFormat::pcmFormatInt32                            ? 4
        : commonFormat == AudioCommonFormat::pcmFormatInt16                            ? 2
                                                                                       : 0;
    if (bytesPerSample == 0) {
        qCCritical(lcRecorder) << "Unsupported sample format for mixing:" << AudioFormat::name(commonFormat);
        return std::nullopt;
    }

    std::vector<UsedBuffer> used;
    used.reserve(inputData.mBuffers.size());
    quint32 maxFrames = 0;
    for (size_t i = 0; i < inputData.mBuffers.size(); ++i) {
        const AudioBuffer& buffer = inputData.mBuffers[i];
        // A channel count of 0 is treated as mono, which keeps the divisions by frame size and
        // channel count valid.
        const quint32 channels = buffer.mNumberChannels == 0 ? 1 : buffer.mNumberChannels;
        if (!buffer.mData || buffer.mDataByteSize == 0) {
            if (logDetail)
                qCDebug(lcRecorder) << "buffer" << i << "skipped: its data is empty";
            continue;
        }
        const quint64 frameBytes = quint64(channels) * bytesPerSample;
        if (buffer.mDataByteSize < frameBytes)
            continue;
        // Bytes after the last whole frame are ignored: 1030 bytes of stereo float make 128 frames
        // and leave 6 bytes.
        const quint32 frames = quint32(buffer.mDataByteSize / frameBytes);
        used.push_back({ static_cast<const uchar*>(buffer.mData), channels, frames });
        maxFrames = std::max(maxFrames, frames);
        if (logDetail)
            qCDebug(lcRecorder) << "buffer" << i << "channels" << channels << "bytes" << buffer.mDataByteSize
                                << "frames" << frames;
    }
    if (maxFrames < 1)
        return std::nullopt;

    std::vector<float> mix(maxFrames, 0.0f);
    // Buffers may differ in length, so each frame is divided by the number of buffers that reach
    // it: with 512 and 256 frames, the first 256 are halved and the rest kept as they are.
    std::vector<quint32> contributions(maxFrames, 0);
    for (const UsedBuffer& buffer : used) {
        switch (commonFormat) {
        case AudioCommonFormat::pcmFormatFloat32:
            addChannelMeans<float>(buffer, mix.data());
            break;
        case AudioCommonFormat::pcmFormatInt16:
            addChannelMeans<qint16>(buffer, mix.data());
            break;
        default:
            addChannelMeans<qint32>(buffer, mix.data());
            break;
        }
        for (quint32 frame = 0; frame < buffer.frames; ++frame)
            ++contributions[frame];
    }
    float sumOfSquares = 0;
    quint32 counted = 0;
    for (quint32 frame = 0; frame < maxFrames; ++frame) {
        if (contributions[frame] == 0)
            continue;
        mix[frame] /= float(contributions[frame]);
        sumOfSquares += mix[frame] * mix[frame];
        ++counted;
    }
    if (counted == 0)
        return std::nullopt;

    MixedAudio mixed;
    mixed.samples = QByteArray(reinterpret_cast<const char*>(mix.data()), qsizetype(mix.size() * sizeof(float)));
    mixed.frameCount = maxFrames;
    // Taken from the mixed samples, so channels that cancel count as silence: 0.5 and -0.5 in one
    // frame mix to 0.
    mixed.rms = std::sqrt(sumOfSquares / float(counted));
    return mixed;
}

float RecorderIntake::calculateRMS(const QByteArray& data, const std::optional<SendableAudioFormatProperties>& format)
{
    if (data.isEmpty())
        return 0;
    const auto common = format ? AudioCommonFormat(format->commonFormat) : AudioCommonFormat::pcmFormatFloat32;
    if (common == AudioCommonFormat::pcmFormatFloat32)
        return rootMeanSquare<float>(data, "32-bit float");
    if (common == AudioCommonFormat::pcmFormatInt16)
        return rootMeanSquare<qint16>(data, "16-bit");
    qCCritical(lcRecorder) << "Cannot measure samples of format" << AudioFormat::name(common);
    return 0;
}

} // namespace pendra
