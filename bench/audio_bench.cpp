// Cost of converting captured audio to the live transcription format, as a fraction of real time:
// the "realtime_fraction" counter is CPU seconds spent per second of audio converted.
#include "audio/TranscriptionFormatConverter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace pendra;

namespace {

void convertChunks(benchmark::State& state, double rate)
{
    // One recording's 0.256 s chunks of speech-like audio (a few tones), converted in order.
    const size_t frames = size_t(rate * 0.256);
    std::vector<float> samples(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        samples[i] = float(0.3 * std::sin(2 * std::numbers::pi * 220 * t)
            + 0.2 * std::sin(2 * std::numbers::pi * 1330 * t) + 0.05 * std::sin(2 * std::numbers::pi * 3100 * t));
    }
    const QByteArray chunk(reinterpret_cast<const char*>(samples.data()), qsizetype(frames * sizeof(float)));
    const SendableAudioFormatProperties format { rate, 1, 1 };
    TranscriptionFormatConverter converter;
    for (auto _ : state)
        benchmark::DoNotOptimize(converter.convertToTranscriptionFormat(chunk, format));
    state.counters["realtime_fraction"] = benchmark::Counter(
        0.256 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ConvertChunk48kHz(benchmark::State& state)
{
    convertChunks(state, 48000);
}
void BM_ConvertChunk44_1kHz(benchmark::State& state)
{
    convertChunks(state, 44100);
}

} // namespace

BENCHMARK(BM_ConvertChunk48kHz);
BENCHMARK(BM_ConvertChunk44_1kHz);
BENCHMARK_MAIN();
