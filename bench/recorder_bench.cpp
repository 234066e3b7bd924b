// What the recorder costs per second of captured audio, as a fraction of real time ("realtime_fraction":
// CPU seconds per second of audio), and what it holds in memory as a recording goes on.
//
//   BM_CapturePath     the capture queue's work for each 10 ms cycle: mixing to mono, the level, appending,
//                      cutting 0.256 s chunks and handing them over (and the quiet-chunk check when the
//                      voice-activity gate is on)
//   BM_SendPath        the sender's work for each chunk: the gate (when on), conversion to 16 kHz 16-bit
//                      with the recording's resampler, and the hand-over to the link
//   BM_HeldPerMinute   heap held after a minute of recording: with the stream up (audio is not kept),
//                      with the stream down (the waiting queue, capped at 200 chunks), and the transcript
//                      that a minute of speech adds
#include "audio/ChunkSender.h"
#include "audio/ProcessTap.h"
#include "audio/ProcessTapRecorder.h"
#include "platform/Clock.h"
#include "backend/APIModels.h"
#include "platform/FedAudioCapture.h"
#include "transcription/TranscriptionService.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QTcpServer>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace pendra;

namespace {

constexpr double kRate = 48000;
constexpr quint32 kCycle = 480;

// Speech-like audio: a few tones with a slow swell.
std::vector<float> speechLike(size_t frames, quint32 channels, double offset = 0)
{
    std::vector<float> samples(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const double t = offset + double(i) / kRate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
        const float v = float(envelope
            * (0.3 * std::sin(2 * std::numbers::pi * 220 * t) + 0.2 * std::sin(2 * std::numbers::pi * 1330 * t)
                + 0.05 * std::sin(2 * std::numbers::pi * 3100 * t)));
        for (quint32 c = 0; c < channels; ++c)
            samples[i * channels + c] = v;
    }
    return samples;
}

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// A recorder over a fed capture whose backend session never answers: the stream stays down and the cut
// chunks wait in the queue (which, once full, lets the oldest go for each new one).
struct Recording {
    QNetworkAccessManager session;
    std::unique_ptr<ProcessTap> tap;
    std::unique_ptr<ProcessTapRecorder> recorder;
    std::vector<float> system = speechLike(kCycle, 2);
    std::vector<float> microphone = speechLike(kCycle, 1, 0.5);
    AudioBufferList cycle;

    explicit Recording(bool vadEnabled)
    {
        tap = std::make_unique<ProcessTap>(
            TapTarget::systemAudio, false, nullptr, std::make_unique<FedAudioCapture>(1, kRate));
        recorder = std::make_unique<ProcessTapRecorder>(tap.get());
        recorder->setTranscriber(std::make_shared<TranscriptionService>(&session, QStringLiteral("bench-token")));
        recorder->setVadEnabled(vadEnabled);
        recorder->start(true);
        for (int i = 0; i < 50; ++i)
            settle();
        cycle.mBuffers = { { 2, quint32(system.size() * sizeof(float)), system.data() },
            { 1, quint32(microphone.size() * sizeof(float)), microphone.data() } };
    }

    // One second of capture: 100 cycles, then the GUI thread takes the chunks and levels.
    void second()
    {
        for (int i = 0; i < 100; ++i)
            recorder->ioBlock(cycle);
        settle();
    }
};

void BM_CapturePath(benchmark::State& state)
{
    Recording recording(state.range(0) != 0);
    for (auto _ : state)
        recording.second();
    state.counters["realtime_fraction"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SendPath(benchmark::State& state)
{
    ProcessTapRecorder gateOwner(nullptr);
    const bool vadEnabled = state.range(0) != 0;
    ChunkSender sender(Clock::system());
    sender.setGate(
        [&](const PendingChunk& chunk) { return !vadEnabled || gateOwner.isVoiceActive(chunk.data, chunk.format); });
    sender.beginRecording(1);
    sender.openLink(1, [](const QByteArray& audio, ChunkSender::SendCompletion completion) {
        benchmark::DoNotOptimize(audio.constData());
        completion(std::nullopt);
    });
    const std::vector<float> samples = speechLike(12288, 1);
    const QByteArray chunk(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
    const SendableAudioFormatProperties format { kRate, 1, 1 };
    for (auto _ : state) {
        sender.enqueueChunk(1, chunk, format);
        settle();
    }
    state.counters["realtime_fraction"] = benchmark::Counter(
        0.256 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HeldPerMinute(benchmark::State& state)
{
    const int mode = int(state.range(0));
    for (auto _ : state) {
        size_t held = 0;
        if (mode == 0) {
            // Stream up: chunks are converted, sent and let go.
            ChunkSender sender(Clock::system());
            sender.beginRecording(1);
            sender.openLink(
                1, [](const QByteArray&, ChunkSender::SendCompletion completion) { completion(std::nullopt); });
            const std::vector<float> samples = speechLike(12288, 1);
            const QByteArray chunk(
                reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
            const size_t before = heapInUse();
            for (int i = 0; i < 235; ++i) {
                sender.enqueueChunk(1, chunk, { kRate, 1, 1 });
                settle();
            }
            held = heapInUse() - std::min(heapInUse(), before);
        } else if (mode == 1) {
            // Stream down: the chunks wait, up to the queue's cap.
            Recording recording(false);
            const size_t before = heapInUse();
            for (int second = 0; second < 60; ++second)
                recording.second();
            held = heapInUse() - std::min(heapInUse(), before);
        } else {
            // The transcript of a minute of speech: a final result of about twelve words every two seconds.
            ProcessTapRecorder recorder(nullptr);
            const size_t before = heapInUse();
            for (int i = 0; i < 30; ++i) {
                StreamingTranscriptionResponse result;
                result.transcript
                    = QStringLiteral("So the next thing we should look at is number %1 on the list").arg(i);
                result.is_final = true;
                result.start = 2.0 * i;
                result.end = 2.0 * i + 1.8;
                result.confidence = 0.93;
                recorder.handleTranscriptReceived(result);
            }
            held = heapInUse() - std::min(heapInUse(), before);
        }
        state.counters["held_bytes"] = double(held);
    }
}

} // namespace

BENCHMARK(BM_CapturePath)->ArgName("vad")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendPath)->ArgName("vad")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// 0: stream up, 1: stream down, 2: transcript
BENCHMARK(BM_HeldPerMinute)->ArgName("case")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("pendra.*=false"));
    // The backend accepts the session request and never answers.
    QTcpServer silentBackend;
    silentBackend.listen(QHostAddress::LocalHost);
    qputenv("PENDRA_API_BASE_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(silentBackend.serverPort()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
