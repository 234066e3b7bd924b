#pragma once

#include "audio/SendableAudioFormatProperties.h"

#include <QByteArray>
#include <QDateTime>

#include <optional>

namespace pendra {

// One 0.256-second chunk of a recording waiting to be sent: mono 32-bit float samples at the capture
// rate, as the intake cut them.
struct PendingChunk {
    QByteArray data;
    SendableAudioFormatProperties format;
    QDateTime queuedAt; // when first added; kept when the chunk is put back after a failed send
    qint64 retryCount = 0;
    qint64 maxRetries = 3;

    quint64 recordingId = 0; // the recording the audio belongs to
    quint64 sequence = 0; // capture order within the recording
    // The chunk as the link carries it. Converted once: the recording's resampler has moved on after it.
    std::optional<QByteArray> converted;
};

} // namespace pendra
