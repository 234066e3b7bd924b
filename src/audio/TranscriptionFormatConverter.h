#pragma once

#include "audio/SendableAudioFormatProperties.h"

#include <QByteArray>

#include <mutex>
#include <optional>

struct soxr;

namespace pendra {

// Turns a recording's chunks into what the live transcription link carries: 16-bit signed little-endian
// samples, one channel, 16 kHz. One converter serves one recording: its resampler keeps its state from
// chunk to chunk, so the chunks must be converted once each, in capture order (the order in which
// they are cut), and chunk edges stay seamless. The last chunk, marked final, also drains what the
// resampler still holds. Safe to call from any thread; calls are serialised.
class TranscriptionFormatConverter {
public:
    static constexpr double kTargetSampleRate = 16000;

    TranscriptionFormatConverter();
    ~TranscriptionFormatConverter();

    TranscriptionFormatConverter(const TranscriptionFormatConverter&) = delete;
    TranscriptionFormatConverter& operator=(const TranscriptionFormatConverter&) = delete;

    // The converted bytes, or nothing (with an error log line) when the format cannot be converted, the
    // chunk holds no whole frame, or conversion fails. A change of input rate starts a new stream.
    std::optional<QByteArray> convertToTranscriptionFormat(
        const QByteArray& data, const SendableAudioFormatProperties& format, bool isFinal = false);

    // Forgets the resampler's state: the next chunk begins a new recording.
    void reset();

private:
    void releaseResampler();

    std::mutex m_mutex;
    soxr* m_resampler = nullptr;
    double m_resamplerRate = 0;
};

} // namespace pendra
