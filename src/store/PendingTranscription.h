/*
 * Keeps the state of a transcription job as a managed object: which recording, in which language,
 * how many attempts and how the last one ended. The class only holds these values under string
 * keys; counting attempts and recording errors are left to its callers, and no setter here updates
 * another field.
 */
#pragma once

#include "store/FetchRequest.h"
#include "store/ManagedObject.h"

namespace pendra {

// A recording waiting for transcription; part of the model and the mirrored schema only.
class PendingTranscription : public ManagedObject {
    Q_OBJECT
public:
    static QString entityName() { return QStringLiteral("PendingTranscription"); }
    static FetchRequest<PendingTranscription> fetchRequest() { return {}; }

    std::optional<QUuid> id() const { return optionalUuid(QStringLiteral("id")); }
    void setId(const std::optional<QUuid>& v) { setOptionalUuid(QStringLiteral("id"), v); }
    std::optional<QUuid> recordingId() const { return optionalUuid(QStringLiteral("recordingId")); }
    void setRecordingId(const std::optional<QUuid>& v) { setOptionalUuid(QStringLiteral("recordingId"), v); }
    std::optional<QString> recordingURL() const { return optionalString(QStringLiteral("recordingURL")); }
    void setRecordingURL(const std::optional<QString>& v) { setOptionalString(QStringLiteral("recordingURL"), v); }
    std::optional<QString> language() const { return optionalString(QStringLiteral("language")); }
    void setLanguage(const std::optional<QString>& v) { setOptionalString(QStringLiteral("language"), v); }
    // Not optional like its neighbours: an unset value reads as 0, because QVariant::toInt()
    // returns 0 for a null variant.
    qint16 attempts() const { return qint16(value(QStringLiteral("attempts")).toInt()); }
    // Widened to int so the variant holds a plain integer. The qint16 parameter keeps the count
    // within -32768 to 32767, so the narrowing in the getter loses nothing written here.
    void setAttempts(qint16 v) { setValue(QStringLiteral("attempts"), int(v)); }
    std::optional<QDateTime> createdAt() const { return optionalDate(QStringLiteral("createdAt")); }
    void setCreatedAt(const std::optional<QDateTime>& v) { setOptionalDate(QStringLiteral("createdAt"), v); }
    std::optional<QDateTime> lastAttemptAt() const { return optionalDate(QStringLiteral("lastAttemptAt")); }
    void setLastAttemptAt(const std::optional<QDateTime>& v) { setOptionalDate(QStringLiteral("lastAttemptAt"), v); }
    std::optional<QString> lastError() const { return optionalString(QStringLiteral("lastError")); }
    void setLastError(const std::optional<QString>& v) { setOptionalString(QStringLiteral("lastError"), v); }
};

} // namespace pendra
