/*
 * Defines the labels a recording marker can have and the marker object itself, whose properties
 * are typed views over values that ManagedObject keeps by key. The label is held as optional text,
 * and markerLabel() interprets it on each call without changing what is stored.
 */
#pragma once

#include "store/FetchRequest.h"
#include "store/ManagedObject.h"

namespace pendra {

// A new label needs a case in each of the three switches behind RecordingMarkerLabels as well as
// an entry in allCases().
enum class RecordingMarkerLabel { clip, quote, highlight };

struct RecordingMarkerLabels {
    // fromRawValue searches this list, so a label missing here could be written but would not be
    // recognised when read back.
    static QList<RecordingMarkerLabel> allCases()
    {
        return { RecordingMarkerLabel::clip, RecordingMarkerLabel::quote, RecordingMarkerLabel::highlight };
    }
    static QString rawValue(RecordingMarkerLabel label);
    static QString displayName(RecordingMarkerLabel label);
    static QString systemImageName(RecordingMarkerLabel label);
    static std::optional<RecordingMarkerLabel> fromRawValue(const QString& raw);
};

// A point marked during a recording; part of the model and the mirrored schema only.
class RecordingMarker : public ManagedObject {
    Q_OBJECT
public:
    static QString entityName() { return QStringLiteral("RecordingMarker"); }
    static FetchRequest<RecordingMarker> fetchRequest() { return {}; }

    std::optional<QUuid> id() const { return optionalUuid(QStringLiteral("id")); }
    void setId(const std::optional<QUuid>& v) { setOptionalUuid(QStringLiteral("id"), v); }
    std::optional<QUuid> noteId() const { return optionalUuid(QStringLiteral("noteId")); }
    void setNoteId(const std::optional<QUuid>& v) { setOptionalUuid(QStringLiteral("noteId"), v); }
    // With no value set this reads as 0, because an invalid QVariant converts to 0.0.
    double timestamp() const { return value(QStringLiteral("timestamp")).toDouble(); }
    void setTimestamp(double v) { setValue(QStringLiteral("timestamp"), v); }
    std::optional<QString> label() const { return optionalString(QStringLiteral("label")); }
    void setLabel(const std::optional<QString>& v) { setOptionalString(QStringLiteral("label"), v); }

    // "quote" and "highlight" read as such; anything else, absent included, is a clip.
    RecordingMarkerLabel markerLabel() const;
};

} // namespace pendra
