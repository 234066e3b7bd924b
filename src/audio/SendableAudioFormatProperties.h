#pragma once

#include "platform/AudioFormat.h"

#include <QString>
#include <QtGlobal>

namespace pendra {

// The format tag that travels with every audio chunk of a recording.
struct SendableAudioFormatProperties {
    double sampleRate = 0; // frames per second
    quint32 channelCount = 0;
    quint32 commonFormat = 0; // the raw value of an AudioCommonFormat

    static SendableAudioFormatProperties from(const AudioFormat& format)
    {
        return { format.sampleRate(), format.channelCount(), quint32(format.commonFormat()) };
    }

    // "SampleRate: 48000.0, Channels: 1, Format: 1"
    QString description() const;

    friend bool operator==(const SendableAudioFormatProperties&, const SendableAudioFormatProperties&) = default;
};

} // namespace pendra
