/*
 * Builds linear PCM formats whose derived fields agree with each other, and recognises them in
 * stream descriptions that come from elsewhere. Both ways in end at make, which checks the values
 * and computes the frame sizes and flags, so a description is accepted only if the same format
 * could have been made here.
 */
#include "platform/AudioFormat.h"

#include <cmath>

namespace pendra {

namespace {
    constexpr quint32 kMaxChannels = 64;
}

quint32 AudioFormat::bytesPerSample(AudioCommonFormat commonFormat)
{
    switch (commonFormat) {
    case AudioCommonFormat::pcmFormatFloat32:
    case AudioCommonFormat::pcmFormatInt32:
        return 4;
    case AudioCommonFormat::pcmFormatFloat64:
        return 8;
    case AudioCommonFormat::pcmFormatInt16:
        return 2;
    case AudioCommonFormat::otherFormat:
        break;
    }
    return 0;
}

QString AudioFormat::name(AudioCommonFormat commonFormat)
{
    switch (commonFormat) {
    case AudioCommonFormat::pcmFormatFloat32:
        return QStringLiteral("Float32");
    case AudioCommonFormat::pcmFormatFloat64:
        return QStringLiteral("Float64");
    case AudioCommonFormat::pcmFormatInt16:
        return QStringLiteral("Int16");
    case AudioCommonFormat::pcmFormatInt32:
        return QStringLiteral("Int32");
    case AudioCommonFormat::otherFormat:
        break;
    }
    // A raw value outside the enum also ends here, so 7 reads as Other(7).
    return QStringLiteral("Other(%1)").arg(quint32(commonFormat));
}

std::optional<AudioFormat> AudioFormat::make(
    AudioCommonFormat commonFormat, double sampleRate, quint32 channels, bool interleaved)
{
    const quint32 sampleBytes = bytesPerSample(commonFormat);
    // The finite check is needed beside the comparison, because NaN <= 0 is false and would pass.
    // The channel limit also keeps the frame size small, at most 8 * 64 = 512 bytes.
    if (sampleBytes == 0 || !std::isfinite(sampleRate) || sampleRate <= 0 || channels == 0 || channels > kMaxChannels)
        return std::nullopt;

    const bool isFloat
        = commonFormat == AudioCommonFormat::pcmFormatFloat32 || commonFormat == AudioCommonFormat::pcmFormatFloat64;
    // A non-interleaved frame is described per channel buffer.
    const quint32 frameBytes = interleaved ? sampleBytes * channels : sampleBytes;

    AudioFormat format;
    format.m_commonFormat = commonFormat;
    format.m_description.mSampleRate = sampleRate;
    format.m_description.mFormatID = AudioStreamBasicDescription::kLinearPCM;
    format.m_description.mFormatFlags
        = (isFloat ? AudioStreamBasicDescription::isFloat : AudioStreamBasicDescription::isSignedInteger)
        | AudioStreamBasicDescription::isPacked
        | (interleaved ? 0u : quint32(AudioStreamBasicDescription::isNonInterleaved));
    // A packet is one frame, so both sizes are equal. Stereo Int16 gives 4 bytes interleaved, but
    // 2 when each channel has its own buffer.
    format.m_description.mBytesPerPacket = frameBytes;
    format.m_description.mFramesPerPacket = 1;
    format.m_description.mBytesPerFrame = frameBytes;
    format.m_description.mChannelsPerFrame = channels;
    format.m_description.mBitsPerChannel = sampleBytes * 8;
    return format;
}

std::optional<AudioFormat> AudioFormat::fromStreamDescription(const AudioStreamBasicDescription& d)
{
    if (d.mFormatID != AudioStreamBasicDescription::kLinearPCM || d.mFramesPerPacket != 1)
        return std::nullopt;
    const bool isFloat = d.mFormatFlags & AudioStreamBasicDescription::isFloat;
    const bool isSigned = d.mFormatFlags & AudioStreamBasicDescription::isSignedInteger;
    // Combinations not matched below, such as 24-bit or unsigned integers, stay otherFormat; that
    // type has a sample size of 0, so make turns them away.
    AudioCommonFormat common = AudioCommonFormat::otherFormat;
    if (isFloat && d.mBitsPerChannel == 32)
        common = AudioCommonFormat::pcmFormatFloat32;
    else if (isFloat && d.mBitsPerChannel == 64)
        common = AudioCommonFormat::pcmFormatFloat64;
    else if (!isFloat && isSigned && d.mBitsPerChannel == 16)
        common = AudioCommonFormat::pcmFormatInt16;
    else if (!isFloat && isSigned && d.mBitsPerChannel == 32)
        common = AudioCommonFormat::pcmFormatInt32;
    const bool interleaved = !(d.mFormatFlags & AudioStreamBasicDescription::isNonInterleaved);
    // The result carries the fields make computes, not the ones passed in. Interleaved stereo
    // Float32 must therefore come with mBytesPerFrame 8; a value of 4 is refused below.
    auto format = make(common, d.mSampleRate, d.mChannelsPerFrame, interleaved);
    // The description must agree with itself: a frame of the size its sample type and channels give.
    if (format && format->m_description.mBytesPerFrame != d.mBytesPerFrame)
        return std::nullopt;
    return format;
}

QString AudioFormat::description() const
{
    // Gives for example "48000 Hz, 2 ch, Float32, non-interleaved"; interleaved formats get no
    // suffix.
    return QStringLiteral("%1 Hz, %2 ch, %3%4")
        .arg(sampleRate())
        .arg(channelCount())
        .arg(name(m_commonFormat), isInterleaved() ? QString() : QStringLiteral(", non-interleaved"));
}

} // namespace pendra
