/*
 * Converts chunks of recorded audio to 16 kHz mono 16-bit little-endian bytes. A chunk is checked,
 * averaged down to mono floats, then either rounded straight to integers when its rate already
 * matches or streamed through a soxr resampler. The resampler and the rate it was made for are the
 * state kept between calls, under one mutex, so a call's output can depend on earlier chunks. A
 * final chunk, a new rate, a processing error or a reset ends that stream, and the next chunk that
 * needs resampling starts a fresh one.
 */
#include "audio/TranscriptionFormatConverter.h"

#include "platform/AudioFormat.h"
#include "platform/SoxrLibrary.h"

#include <QLoggingCategory>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace pendra {

namespace {

    Q_LOGGING_CATEGORY(lcConverter, "pendra.audio.converter", QtInfoMsg)

    // Far beyond any chunk (an hour at 16 kHz); larger requests come from nonsensical rates.
    constexpr size_t kMaxOutputFrames = 16000 * 3600;

    // Mono float samples of the chunk: each frame's channels averaged. Trailing bytes of an incomplete
    // frame are ignored.
    std::vector<float> monoSamples(const QByteArray& data, const AudioFormat& format, size_t frames)
    {
        const quint32 channels = format.channelCount();
        const quint32 sampleBytes = AudioFormat::bytesPerSample(format.commonFormat());
        std::vector<float> mono(frames);
        // The pointer runs over interleaved samples and moves on by one sample per channel, so
        // frames must not exceed the whole frames that data holds.
        const char* p = data.constData();
        for (size_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (quint32 c = 0; c < channels; ++c, p += sampleBytes) {
                switch (format.commonFormat()) {
                case AudioCommonFormat::pcmFormatFloat32: {
                    float v;
                    // Copied rather than read through a cast pointer, because the array's bytes
                    // need not be aligned for the sample type.
                    std::memcpy(&v, p, sizeof v);
                    sum += v;
                    break;
                }
                case AudioCommonFormat::pcmFormatFloat64: {
                    double v;
                    std::memcpy(&v, p, sizeof v);
                    sum += float(v);
                    break;
                }
                case AudioCommonFormat::pcmFormatInt16: {
                    qint16 v;
                    std::memcpy(&v, p, sizeof v);
                    // Maps the range to [-1, 1): 16384 becomes 0.5. toInt16 uses the same factor,
                    // so 16-bit mono at the target rate comes back unchanged.
                    sum += float(v) / 32768.0f;
                    break;
                }
                case AudioCommonFormat::pcmFormatInt32: {
                    qint32 v;
                    std::memcpy(&v, p, sizeof v);
                    sum += float(double(v) / 2147483648.0);
                    break;
                }
                case AudioCommonFormat::otherFormat:
                    break;
                }
            }
            // Averaging keeps the result in range: channels of 1.0 and 0.5 give 0.75, not 1.5.
            mono[f] = sum / float(channels);
        }
        return mono;
    }

    qint16 toInt16(float v)
    {
        // 1.0 scales to 32768, one above the largest 16-bit value, and is clamped to 32767;
        // without the clamp it would wrap to -32768.
        return qint16(std::clamp(std::lround(double(v) * 32768.0), -32768L, 32767L));
    }

} // namespace

TranscriptionFormatConverter::TranscriptionFormatConverter() = default;

TranscriptionFormatConverter::~TranscriptionFormatConverter()
{
    releaseResampler();
}

void TranscriptionFormatConverter::reset()
{
    std::lock_guard lock(m_mutex);
    releaseResampler();
}

// Drops the resampler along with any samples it still holds. It takes no lock itself, since
// std::mutex is not recursive and methods that hold the lock call it.
void TranscriptionFormatConverter::releaseResampler()
{
    if (m_resampler)
        SoxrLibrary::get()->destroy(m_resampler);
    m_resampler = nullptr;
    m_resamplerRate = 0;
}

std::optional<QByteArray> TranscriptionFormatConverter::convertToTranscriptionFormat(
    const QByteArray& data, const SendableAudioFormatProperties& properties, bool isFinal)
{
    std::lock_guard lock(m_mutex);

    const auto source
        = AudioFormat::make(AudioCommonFormat(properties.commonFormat), properties.sampleRate, properties.channelCount);
    if (!source) {
        qCCritical(lcConverter) << "Failed to create source audio format for conversion";
        return std::nullopt;
    }
    const auto target = AudioFormat::make(AudioCommonFormat::pcmFormatInt16, kTargetSampleRate, 1);
    if (!target) {
        qCCritical(lcConverter) << "Failed to create target audio format (16kHz mono PCM16)";
        return std::nullopt;
    }
    // Whole frames only: 1003 bytes at 4 bytes a frame give 250 frames.
    const size_t frames = size_t(data.size()) / source->streamDescription().mBytesPerFrame;
    // An empty final chunk passes, because the resampler may still hold samples to drain.
    if (frames == 0 && !isFinal) {
        qCCritical(lcConverter) << "Failed to create source PCM buffer";
        return std::nullopt;
    }
    const std::vector<float> input = monoSamples(data, *source, frames);

    std::vector<qint16> output;
    // The direct path discards a resampler left from another rate, with any tail not yet given
    // out.
    if (source->sampleRate() == kTargetSampleRate) {
        // Already at the link's rate: only the sample type changes.
        releaseResampler();
        output.resize(input.size());
        std::transform(input.begin(), input.end(), output.begin(), toInt16);
    } else {
        if (m_resampler && m_resamplerRate != source->sampleRate())
            releaseResampler();
        const SoxrLibrary* soxr = SoxrLibrary::get();
        if (!soxr) {
            qCCritical(lcConverter).noquote()
                << QStringLiteral("Failed to create audio converter from %1 to %2: %3")
                       .arg(source->description(), target->description(), SoxrLibrary::loadError());
            return std::nullopt;
        }
        // Made once per stream; later chunks reuse it, so its filter history carries over the
        // chunk edge.
        if (!m_resampler) {
            soxr_error_t error = nullptr;
            soxr_io_spec_t io = soxr->ioSpec(SOXR_FLOAT32_I, SOXR_INT16_I);
            io.flags |= SOXR_NO_DITHER; // silence stays digital silence
            const soxr_quality_spec_t quality = soxr->qualitySpec(SOXR_HQ, 0);
            m_resampler = soxr->create(source->sampleRate(), kTargetSampleRate, 1, &error, &io, &quality, nullptr);
            if (error || !m_resampler) {
                qCCritical(lcConverter).noquote() << QStringLiteral("Failed to create audio converter from %1 to %2")
                                                         .arg(source->description(), target->description());
                releaseResampler();
                return std::nullopt;
            }
            m_resamplerRate = source->sampleRate();
        }
        // Room for this chunk's share plus what the resampler may still hold from before.
        const double expected = double(frames) * kTargetSampleRate / source->sampleRate();
        // Tested before the cast below, since casting an infinite or oversized double to size_t is
        // undefined.
        if (!std::isfinite(expected) || expected > double(kMaxOutputFrames)) {
            qCCritical(lcConverter) << "Failed to create target PCM buffer";
            return std::nullopt;
        }
        // 4800 frames at 48 kHz give 1600 plus 4096, so room for 5696 samples; the loop grows it
        // if that falls short.
        output.resize(size_t(expected) + 4096);
        size_t produced = 0;
        size_t consumed = 0;
        // One call may take or give only part, so consumed and produced advance as offsets until
        // the chunk is used up and, for a final chunk, the resampler is empty.
        for (;;) {
            size_t used = 0;
            size_t made = 0;
            const bool draining = consumed == input.size();
            if (draining && !isFinal)
                break;
            // A null input asks the resampler to flush the end of the stream.
            const soxr_error_t error = soxr->process(m_resampler, draining ? nullptr : input.data() + consumed,
                draining ? 0 : input.size() - consumed, &used, output.data() + produced, output.size() - produced,
                &made);
            if (error) {
                qCCritical(lcConverter).noquote()
                    << QStringLiteral("Audio conversion failed: %1").arg(QString::fromUtf8(error));
                releaseResampler();
                return std::nullopt;
            }
            consumed += used;
            produced += made;
            if (!draining && used == 0 && made == 0)
                break; // no progress: never spin
            // A full buffer may mean that more output is waiting; stopping here while draining
            // would cut off the tail.
            if (produced == output.size()) {
                output.resize(output.size() * 2);
                continue;
            }
            if (draining)
                break;
        }
        output.resize(produced);
        // A flushed soxr stream cannot simply take a new signal, so the next chunk needs a new
        // resampler.
        if (isFinal)
            releaseResampler();
    }

    // A short chunk can also end here when the resampler has taken it in but given nothing yet;
    // unless it was final, its samples come out with a later chunk.
    if (output.empty()) {
        qCCritical(lcConverter) << "Conversion resulted in zero frames";
        return std::nullopt;
    }
    QByteArray bytes(qsizetype(output.size() * sizeof(qint16)), Qt::Uninitialized);
    // Writes the low byte first on every host: 258 becomes the bytes 2 and 1.
    for (size_t i = 0; i < output.size(); ++i)
        qToLittleEndian(output[i], bytes.data() + i * sizeof(qint16));

    qCDebug(lcConverter).noquote() << QStringLiteral("🔄 AUDIO CONVERSION: %1Hz %2ch %3 → %4Hz %5ch %6")
                                          .arg(source->sampleRate())
                                          .arg(source->channelCount())
                                          .arg(AudioFormat::name(source->commonFormat()))
                                          .arg(target->sampleRate())
                                          .arg(target->channelCount())
                                          .arg(AudioFormat::name(target->commonFormat()));
    qCDebug(lcConverter).noquote() << QStringLiteral("🔄 SIZE REDUCTION: %1 bytes → %2 bytes (%3%)")
                                          .arg(data.size())
                                          .arg(bytes.size())
                                          .arg(
                                              data.isEmpty() ? 0.0 : 100.0 * double(bytes.size()) / double(data.size()),
                                              0, 'f', 1);
    qCDebug(lcConverter).noquote()
        << QStringLiteral("🔄 AUDIO OUTPUT: %1 bytes converted successfully").arg(bytes.size());
    // Silence is only logged; the bytes are still returned.
    if (std::any_of(output.begin(), output.end(), [](qint16 v) { return v != 0; }))
        qCDebug(lcConverter) << "🔄 AUDIO STATUS: Contains non-zero audio data";
    else
        qCCritical(lcConverter) << "🔄 AUDIO WARNING: All converted audio data is zero - may indicate a problem";
    return bytes;
}

} // namespace pendra
