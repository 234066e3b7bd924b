#pragma once

#include "platform/JsonCoding.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace pendra {

// The typed reading of the live transcription service's messages used by the reconnecting client.
// Strict like the backend records: a present key of the wrong type, or a word without "word", fails
// the whole message; missing or null optional keys read as absent; unknown keys are ignored.

struct DeepgramWord {
    QString word;
    std::optional<double> start;
    std::optional<double> end;
    std::optional<double> confidence;
    std::optional<qint64> speaker;

    bool operator==(const DeepgramWord&) const = default;
    static Result<DeepgramWord, JsonError> fromJson(const QJsonValue& value, const QString& path = {});
    Result<QJsonObject, JsonError> toJson() const;
};

struct DeepgramAlternative {
    std::optional<QString> transcript;
    std::optional<double> confidence;
    std::optional<QList<DeepgramWord>> words;

    bool operator==(const DeepgramAlternative&) const = default;
    static Result<DeepgramAlternative, JsonError> fromJson(const QJsonValue& value, const QString& path = {});
    Result<QJsonObject, JsonError> toJson() const;
};

struct DeepgramChannel {
    std::optional<QList<DeepgramAlternative>> alternatives;

    bool operator==(const DeepgramChannel&) const = default;
    static Result<DeepgramChannel, JsonError> fromJson(const QJsonValue& value, const QString& path = {});
    Result<QJsonObject, JsonError> toJson() const;
};

struct DeepgramResponse {
    std::optional<QString> type;
    std::optional<QList<qint64>> channel_index;
    std::optional<double> duration;
    std::optional<double> start;
    std::optional<bool> is_final;
    std::optional<DeepgramChannel> channel;

    bool operator==(const DeepgramResponse&) const = default;
    static Result<DeepgramResponse, JsonError> fromJson(const QJsonValue& value, const QString& path = {});
    Result<QJsonObject, JsonError> toJson() const;
};

} // namespace pendra
