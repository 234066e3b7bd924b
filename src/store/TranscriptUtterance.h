#pragma once

#include "platform/JsonCoding.h"

#include <QString>

#include <optional>

namespace pendra {

// One timed piece of transcript. A plain value: never changed once made; helpers return new values.
// Identity is `id`; equality compares every field.
struct TranscriptUtterance {
    QString id;
    QString text;
    std::optional<double> start; // seconds from the start of the recording
    std::optional<double> end;
    std::optional<qint64> speaker;
    std::optional<double> confidence;
    bool isInterim = false;

    // A copy moved in time by offset seconds (text trimmed); an offset of 0 returns the utterance as is.
    TranscriptUtterance shiftedBy(double offset) const;

    bool operator==(const TranscriptUtterance&) const = default;

    static constexpr auto jsonFields = jsonRecord("TranscriptUtterance", jsonField("id", &TranscriptUtterance::id),
        jsonField("text", &TranscriptUtterance::text), jsonField("start", &TranscriptUtterance::start),
        jsonField("end", &TranscriptUtterance::end), jsonField("speaker", &TranscriptUtterance::speaker),
        jsonField("confidence", &TranscriptUtterance::confidence),
        jsonField("isInterim", &TranscriptUtterance::isInterim));
};

size_t qHash(const TranscriptUtterance& utterance, size_t seed = 0) noexcept;

} // namespace pendra
