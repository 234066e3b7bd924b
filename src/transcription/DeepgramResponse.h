#pragma once

#include "backend/APIModels.h"
#include "platform/JsonCoding.h"

#include <QList>
#include <QString>

#include <optional>

namespace pendra {

// The typed reading of the live transcription service's messages used by the reconnecting client.
// Strict like the backend records: a present key of the wrong type, or a word without "word", fails
// the whole message; missing or null optional keys read as absent; unknown keys are ignored. Its words
// carry the same keys as the words of a live result, so they are the same record.

struct DeepgramAlternative {
    std::optional<QString> transcript;
    std::optional<double> confidence;
    std::optional<QList<TranscriptWord>> words;

    bool operator==(const DeepgramAlternative&) const = default;
    static constexpr auto jsonFields
        = jsonRecord("DeepgramAlternative", jsonField("transcript", &DeepgramAlternative::transcript),
            jsonField("confidence", &DeepgramAlternative::confidence), jsonField("words", &DeepgramAlternative::words));
};

struct DeepgramChannel {
    std::optional<QList<DeepgramAlternative>> alternatives;

    bool operator==(const DeepgramChannel&) const = default;
    static constexpr auto jsonFields
        = jsonRecord("DeepgramChannel", jsonField("alternatives", &DeepgramChannel::alternatives));
};

struct DeepgramResponse {
    std::optional<QString> type;
    std::optional<QList<qint64>> channel_index;
    std::optional<double> duration;
    std::optional<double> start;
    std::optional<bool> is_final;
    std::optional<DeepgramChannel> channel;

    bool operator==(const DeepgramResponse&) const = default;
    static constexpr auto jsonFields = jsonRecord("DeepgramResponse", jsonField("type", &DeepgramResponse::type),
        jsonField("channel_index", &DeepgramResponse::channel_index),
        jsonField("duration", &DeepgramResponse::duration), jsonField("start", &DeepgramResponse::start),
        jsonField("is_final", &DeepgramResponse::is_final), jsonField("channel", &DeepgramResponse::channel));
};

} // namespace pendra
