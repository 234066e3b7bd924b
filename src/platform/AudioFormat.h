#pragma once

#include "platform/AudioStreamBasicDescription.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace pendra {

// The common PCM sample types; the raw values travel with audio chunks.
enum class AudioCommonFormat : quint32 {
    otherFormat = 0,
    pcmFormatFloat32 = 1,
    pcmFormatFloat64 = 2,
    pcmFormatInt16 = 3,
    pcmFormatInt32 = 4,
};

// A linear PCM format: one of the common sample types at a rate and channel count. Formats that
// cannot describe real audio (no channels, a rate that is not a positive number, an unknown sample
// type) cannot be made.
class AudioFormat {
public:
    static std::optional<AudioFormat> make(
        AudioCommonFormat commonFormat, double sampleRate, quint32 channels, bool interleaved = true);
    static std::optional<AudioFormat> fromStreamDescription(const AudioStreamBasicDescription& description);

    // Bytes of one sample of the type; 0 for otherFormat and unknown values.
    static quint32 bytesPerSample(AudioCommonFormat commonFormat);
    static QString name(AudioCommonFormat commonFormat);

    AudioCommonFormat commonFormat() const { return m_commonFormat; }
    double sampleRate() const { return m_description.mSampleRate; }
    quint32 channelCount() const { return m_description.mChannelsPerFrame; }
    bool isInterleaved() const { return !(m_description.mFormatFlags & AudioStreamBasicDescription::isNonInterleaved); }
    const AudioStreamBasicDescription& streamDescription() const { return m_description; }

    QString description() const;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;

private:
    AudioFormat() = default;

    AudioCommonFormat m_commonFormat = AudioCommonFormat::otherFormat;
    AudioStreamBasicDescription m_description;
};

} // namespace pendra
