#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace pendra {

// The one entry point for structured events: each goes to the component's log category and, as a
// breadcrumb, to the error reporter, so a report carries the events that led to it.
class PendraLog {
public:
    enum class Category {
        recordingLifecycle,
        recordingPersistence,
        recordingAudio,
        liveActivity,
        recovery,
        transcription,
        cloudkitRecording,
        metricKit
    };

    enum Level { debug = 0, info = 1, defaultLevel = 2, error = 3 };

    PendraLog() = delete;

    static QString rawValue(Category category);
    static std::optional<Category> categoryFromRawValue(const QString& raw);

    // Levels 0–3 (debug, info, default, error); anything above reads as error.
    static void log(const QString& message, int level, Category category, const QVariantMap& data = {});

    // Sets the tag on the error reporter's scope, or removes it when value is absent.
    static void setScopeTag(const std::optional<QString>& value, const QString& key);

    // The data as "{a=1 b=two}", keys sorted; values verbatim.
    static QString formatLogData(const QVariantMap& data);
    // The line written to the log: the message alone, or the message, a space and the data.
    static QString formatLine(const QString& message, const QVariantMap& data);
};

} // namespace pendra
