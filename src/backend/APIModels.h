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
    std::optional<double> start;
    std::optional<double> end;
    std::optional<double> confidence;
    std::optional<qint64> speaker;

    bool operator==(const TranscriptWord&) const = default;
    static Result<TranscriptWord, JsonError> fromJson(const QJsonValue& value, const QString& path = {});
    Result<QJsonObject, JsonError> toJson() const;
};

// One live transcription result as the live clients hand it to their delegates.
struct StreamingTranscriptionResponse {
    std::optional<QString> session_id;
    std::optional<QString> transcript;
    std::optional<bool> is_final;
    std::optional<qint64> speaker;
    std::optional<double> confidence;
    std::optional<double> start;
    std::optional<double> end;
    std::optional<QList<TranscriptWord>> words;
    std::optional<QString> timestamp;

    bool operator==(const StreamingTranscriptionResponse&) const = default;
    static Result<StreamingTranscriptionResponse, JsonError> fromJson(
        const QJsonValue& value, const QString& path = {});
    Result<QJsonObject, JsonError> toJson() const;
};

// One summary template offered by the backend.
struct Template {
    QString key;
    QString title;
    QString description;
    std::optional<QString> category;

    bool operator==(const Template&) const = default;
    static Result<Template, JsonError> fromJson(const QJsonValue& value, const QString& path = {});
    Result<QJsonObject, JsonError> toJson() const;
};

struct TemplatesResponse {
    QList<Template> templates;

    bool operator==(const TemplatesResponse&) const = default;
    static Result<TemplatesResponse, JsonError> fromJson(const QJsonValue& value, const QString& path = {});
    Result<QJsonObject, JsonError> toJson() const;
};

struct HealthCheckResponse {
    QString status;
    std::optional<QString> message;
    std::optional<QString> version;
    std::optional<QString> build_number;

    bool operator==(const HealthCheckResponse&) const = default;
    static Result<HealthCheckResponse, JsonError> fromJson(const QJsonValue& value, const QString& path = {});
    Result<QJsonObject, JsonError> toJson() const;
};

// The short-lived key of the live transcription service.
struct DeepgramAuthResponse {
    QString key;

    bool operator==(const DeepgramAuthResponse&) const = default;
    static Result<DeepgramAuthResponse, JsonError> fromJson(const QJsonValue& value, const QString& path = {});
    Result<QJsonObject, JsonError> toJson() const;
};

struct TranscriptionSessionStartResponse {
    QString session_id;
    QString message;
    qint64 ended_previous_sessions = 0;

    bool operator==(const TranscriptionSessionStartResponse&) const = default;
    static Result<TranscriptionSessionStartResponse, JsonError> fromJson(
        const QJsonValue& value, const QString& path = {});
    Result<QJsonObject, JsonError> toJson() const;
};

struct TranscriptionSessionEndRequest {
    QString session_id;
    QString status;
    std::optional<QString> transcription_text;
    std::optional<qint64> duration_seconds;

    bool operator==(const TranscriptionSessionEndRequest&) const = default;
    static Result<TranscriptionSessionEndRequest, JsonError> fromJson(
        const QJsonValue& value, const QString& path = {});
    Result<QJsonObject, JsonError> toJson() const;
};

struct TranscriptionSessionEndResponse {
    QString session_id;
    QString message;

    bool operator==(const TranscriptionSessionEndResponse&) const = default;
    static Result<TranscriptionSessionEndResponse, JsonError> fromJson(
        const QJsonValue& value, const QString& path = {});
    Result<QJsonObject, JsonError> toJson() const;
};

// An error reply body: {"error": {"message": …, "type": …}}.
struct LLMErrorResponse {
    struct ErrorDetails {
        QString message;
        std::optional<QString> type;

        bool operator==(const ErrorDetails&) const = default;
        static Result<ErrorDetails, JsonError> fromJson(const QJsonValue& value, const QString& path = {});
        Result<QJsonObject, JsonError> toJson() const;
    };

    ErrorDetails error;

    bool operator==(const LLMErrorResponse&) const = default;
    static Result<LLMErrorResponse, JsonError> fromJson(const QJsonValue& value, const QString& path = {});
    Result<QJsonObject, JsonError> toJson() const;
};

} // namespace pendra
