#pragma once

#include <QString>
#include <QtGlobal>

namespace pendra {

// The layout of a linear PCM stream: rate, sample type and how frames are packed.
struct AudioStreamBasicDescription {
    // Bits of mFormatFlags.
    enum Flag : quint32 {
        isFloat = 1u << 0,
        isSignedInteger = 1u << 1,
        isPacked = 1u << 2,
        isNonInterleaved = 1u << 3,
    };
    // mFormatID of linear PCM: the four characters "lpcm".
    static constexpr quint32 kLinearPCM = 0x6c70636d;

    double mSampleRate = 0;
    quint32 mFormatID = 0;
    quint32 mFormatFlags = 0;
    quint32 mBytesPerPacket = 0;
    quint32 mFramesPerPacket = 0;
    quint32 mBytesPerFrame = 0;
    quint32 mChannelsPerFrame = 0;
    quint32 mBitsPerChannel = 0;

    // Packed interleaved 32-bit float frames.
    static AudioStreamBasicDescription float32Interleaved(double sampleRate, quint32 channels)
    {
        return { sampleRate, kLinearPCM, isFloat | isPacked, 4 * channels, 1, 4 * channels, channels, 32 };
    }

    // The eight fields for a log line.
    QString description() const
    {
        return QStringLiteral("mSampleRate=%1 mFormatID=0x%2 mFormatFlags=0x%3 mBytesPerPacket=%4 mFramesPerPacket=%5 "
                              "mBytesPerFrame=%6 mChannelsPerFrame=%7 mBitsPerChannel=%8")
            .arg(mSampleRate)
            .arg(mFormatID, 0, 16)
            .arg(mFormatFlags, 0, 16)
            .arg(mBytesPerPacket)
            .arg(mFramesPerPacket)
            .arg(mBytesPerFrame)
            .arg(mChannelsPerFrame)
            .arg(mBitsPerChannel);
    }

    friend bool operator==(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&) = default;
};

} // namespace pendra
