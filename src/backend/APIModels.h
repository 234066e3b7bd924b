/*
 * Defines plain value types for the JSON messages, with no behaviour beyond comparison. The type
 * of a member carries the rule for its key: a std::optional may be missing, a plain member must be
 * there. Beside the members, each type has a compile-time jsonFields list that ties every key to
 * its member, with records nested in lists or in other records. A new member therefore needs an
 * entry in that list, and the choice between optional and plain decides whether messages without
 * it are still accepted.
 */
#pragma once

// The JSON records exchanged with the backend and the live transcription service (the timed utterance
// has its own header). Each record converts to and from exactly one JSON object: keys as listed,
// required keys present and typed, optional keys absent when missing or null and left out when
// writing, unknown keys ignored.

#include "platform/JsonCoding.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace pendra {

// One word of a live result.
struct TranscriptWord {
    QString word;
    // Unset means that the value is not known, which differs from a time of 0.0.
    std::optional<double> start;
    std::optional<double> end;
    std::optional<double> confidence;
    std::optional<qint64> speaker;

    // Compares member by member, doubles exactly, so two times that differ only by rounding are
    // unequal. An unset optional equals only another unset one.
    bool operator==(const TranscriptWord&) const = default;
    // Has to follow the members, because the initialiser takes their addresses and a static
    // member's initialiser sees only what is declared above it.
    static constexpr auto jsonFields = jsonRecord("TranscriptWord", jsonField("word", &TranscriptWord::word),
        jsonField("start", &TranscriptWord::start), jsonField("end", &TranscriptWord::end),
        jsonField("confidence", &TranscriptWord::confidence), jsonField("speaker", &TranscriptWord::speaker));
};

// One live transcription result as the live clients hand it to their delegates.
struct StreamingTranscriptionResponse {
    std::optional<QString> session_id;
    std::optional<QString> transcript;
    // Has three states: unset, false and true. Testing the optional itself asks only whether the
    // key was there, so a result with false would pass; the value has to be read as well.
    std::optional<bool> is_final;
    std::optional<qint64> speaker;
    std::optional<double> confidence;
    std::optional<double> start;
    std::optional<double> end;
    // Unset when no list was given; an empty list is a separate, valid value.
    std::optional<QList<TranscriptWord>> words;
    std::optional<QString> timestamp;

    // Also compares the words one by one, through the operator of TranscriptWord.
    bool operator==(const StreamingTranscriptionResponse&) const = default;
    // clang-format off
    static constexpr auto jsonFields = jsonRecord("StreamingTranscriptionResponse",
        jsonField("session_id", &StreamingTranscriptionResponse::session_id),
        jsonField("transcript", &StreamingTranscriptionResponse::transcript),
        jsonField("is_final", &StreamingTranscriptionResponse::is_final),
        jsonField("speaker", &StreamingTranscriptionResponse::speaker),
        jsonField("confidence", &StreamingTranscriptionResponse::confidence),
        jsonField("start", &StreamingTranscriptionResponse::start), jsonField("end", &StreamingTranscriptionResponse::end),
        jsonField("words", &StreamingTranscriptionResponse::words),
        jsonField("timestamp", &StreamingTranscriptionResponse::timestamp));
    // clang-format on
};

// One summary template offered by the backend.
struct Template {
    QString key;
    QString title;
    QString description;
    // The only member of a template that may be missing, so code that groups by category needs a
    // case for none.
    std::optional<QString> category;

    bool operator==(const Template&) const = default;
    static constexpr auto jsonFields
        = jsonRecord("Template", jsonField("key", &Template::key), jsonField("title", &Template::title),
            jsonField("description", &Template::description), jsonField("category", &Template::category));
};

struct TemplatesResponse {
    // Not optional: no templates is an empty list, never an unset one.
    QList<Template> templates;

    bool operator==(const TemplatesResponse&) const = default;
    static constexpr auto jsonFields
        = jsonRecord("TemplatesResponse", jsonField("templates", &TemplatesResponse::templates));
};

struct HealthCheckResponse {
    // The one member that a health reply must have; the others need a test before use.
    QString status;
    std::optional<QString> message;
    std::optional<QString> version;
    // Kept as text, so a build such as "0042" does not lose its leading zeros.
    std::optional<QString> build_number;

    bool operator==(const HealthCheckResponse&) const = default;
    static constexpr auto jsonFields
        = jsonRecord("HealthCheckResponse", jsonField("status", &HealthCheckResponse::status),
            jsonField("message", &HealthCheckResponse::message), jsonField("version", &HealthCheckResponse::version),
            jsonField("build_number", &HealthCheckResponse::build_number));
};

// The short-lived key of the live transcription service.
struct DeepgramAuthResponse {
    QString key;

    bool operator==(const DeepgramAuthResponse&) const = default;
    static constexpr auto jsonFields = jsonRecord("DeepgramAuthResponse", jsonField("key", &DeepgramAuthResponse::key));
};

struct TranscriptionSessionStartResponse {
    QString session_id;
    QString message;
    // Given a start value because a plain integer has none of its own, whereas the strings start
    // out empty. The key is still required when reading.
    qint64 ended_previous_sessions = 0;

    bool operator==(const TranscriptionSessionStartResponse&) const = default;
    static constexpr auto jsonFields = jsonRecord("TranscriptionSessionStartResponse",
        jsonField("session_id", &TranscriptionSessionStartResponse::session_id),
        jsonField("message", &TranscriptionSessionStartResponse::message),
        jsonField("ended_previous_sessions", &TranscriptionSessionStartResponse::ended_previous_sessions));
};

struct TranscriptionSessionEndRequest {
    QString session_id;
    QString status;
    std::optional<QString> transcription_text;
    // Whole seconds. A duration of 0 is a stated value, while unset leaves the key out.
    std::optional<qint64> duration_seconds;

    bool operator==(const TranscriptionSessionEndRequest&) const = default;
    static constexpr auto jsonFields = jsonRecord("TranscriptionSessionEndRequest",
        jsonField("session_id", &TranscriptionSessionEndRequest::session_id),
        jsonField("status", &TranscriptionSessionEndRequest::status),
        jsonField("transcription_text", &TranscriptionSessionEndRequest::transcription_text),
        jsonField("duration_seconds", &TranscriptionSessionEndRequest::duration_seconds));
};

struct TranscriptionSessionEndResponse {
    QString session_id;
    QString message;

    bool operator==(const TranscriptionSessionEndResponse&) const = default;
    static constexpr auto jsonFields = jsonRecord("TranscriptionSessionEndResponse",
        jsonField("session_id", &TranscriptionSessionEndResponse::session_id),
        jsonField("message", &TranscriptionSessionEndResponse::message));
};

// An error reply body: {"error": {"message": …, "type": …}}.
struct LLMErrorResponse {
    // Declared ahead of the member that uses it, since a member needs a complete type.
    struct ErrorDetails {
        QString message;
        std::optional<QString> type;

        bool operator==(const ErrorDetails&) const = default;
        // The record name includes the outer type, so it tells these details apart from other
        // records in error messages.
        static constexpr auto jsonFields = jsonRecord("LLMErrorResponse.ErrorDetails",
            jsonField("message", &ErrorDetails::message), jsonField("type", &ErrorDetails::type));
    };

    // A plain member, so an error reply without details cannot be read as this record.
    ErrorDetails error;

    bool operator==(const LLMErrorResponse&) const = default;
    static constexpr auto jsonFields = jsonRecord("LLMErrorResponse", jsonField("error", &LLMErrorResponse::error));
};

} // namespace pendra
