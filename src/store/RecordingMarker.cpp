/*
 * Turns a marker's label into stored text, display text and an image name, and turns stored text
 * back into a label. Reading searches for the label whose rawValue equals the text, so writing and
 * reading share one table of names.
 */
#include "store/RecordingMarker.h"

namespace pendra {

QString RecordingMarkerLabels::rawValue(RecordingMarkerLabel label)
{
    switch (label) {
    case RecordingMarkerLabel::clip:
        return QStringLiteral("clip");
    case RecordingMarkerLabel::quote:
        return QStringLiteral("quote");
    case RecordingMarkerLabel::highlight:
        return QStringLiteral("highlight");
    }
    // Reached only by a value outside the enumerators; with no default case, a compiler can warn
    // when a label is left out of the switch.
    return {};
}

QString RecordingMarkerLabels::displayName(RecordingMarkerLabel label)
{
    switch (label) {
    case RecordingMarkerLabel::clip:
        return QStringLiteral("Clip");
    case RecordingMarkerLabel::quote:
        return QStringLiteral("Quote");
    case RecordingMarkerLabel::highlight:
        return QStringLiteral("Highlight");
    }
    return {};
}

QString RecordingMarkerLabels::systemImageName(RecordingMarkerLabel label)
{
    switch (label) {
    case RecordingMarkerLabel::clip:
        return QStringLiteral("scissors");
    case RecordingMarkerLabel::quote:
        return QStringLiteral("quote.bubble");
    case RecordingMarkerLabel::highlight:
        return QStringLiteral("highlighter");
    }
    return {};
}

std::optional<RecordingMarkerLabel> RecordingMarkerLabels::fromRawValue(const QString& raw)
{
    // The match is exact, case included: "quote" finds a label, "Quote" finds none.
    for (auto label : allCases())
        if (rawValue(label) == raw)
            return label;
    return std::nullopt;
}

RecordingMarkerLabel RecordingMarker::markerLabel() const
{
    // Both fallbacks end in clip, so a caller that must tell a stored "clip" from unknown text has
    // to read label() itself.
    return RecordingMarkerLabels::fromRawValue(label().value_or(QString())).value_or(RecordingMarkerLabel::clip);
}

} // namespace pendra
