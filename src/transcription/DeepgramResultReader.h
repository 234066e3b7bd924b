#pragma once

#include "backend/APIModels.h"
#include "backend/BackendError.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace pendra {

// Reads the live transcription service's result messages (untyped JSON) into the records the
// recorder consumes. Lenient by design: a missing or mistyped optional field only leaves its
// counterpart empty, and a malformed word entry is skipped without touching the others.
class DeepgramResultReader {
public:
    DeepgramResultReader() = delete;

    // The result of a message that carries "channel": none when it has no first alternative with a
    // string "transcript", or when that transcript is empty.
    static std::optional<StreamingTranscriptionResponse> readResult(
        const QJsonObject& message, const std::optional<QString>& sessionId);

    // Sets the response's start and end (start plus duration). A negative or non-finite start drops
    // both, and a negative duration or an end past the largest number drops the end, with a warning.
    static void readTimes(
        std::optional<double> start, std::optional<double> duration, StreamingTranscriptionResponse& response);

    // The word entries of a "words" value: none unless it is an array of objects; entries without a
    // string "word" are skipped.
    static std::optional<QList<TranscriptWord>> readWords(const QJsonValue& value);

    // A speaker number: an integral JSON number, or a decimal string with an optional sign; negative
    // numbers and anything else read as none.
    static std::optional<qint64> readSpeaker(const QJsonValue& value);
};

} // namespace pendra
