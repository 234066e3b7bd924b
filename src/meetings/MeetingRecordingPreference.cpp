/*
 * Converts a recording preference to and from its stored text and reads the one saved for an
 * application. A read goes from bundle identifier to key, to stored variant, to member, and falls
 * back to ask.
 */
#include "meetings/MeetingRecordingPreference.h"

#include "platform/UserDefaults.h"

namespace pendra {

QString rawValue(MeetingRecordingPreference preference)
{
    switch (preference) {
    case MeetingRecordingPreference::always:
        return QStringLiteral("always");
    case MeetingRecordingPreference::never:
        return QStringLiteral("never");
    case MeetingRecordingPreference::ask:
        break;
    }
    // The ask case leaves the switch to share this return with a value outside the enum.
    return QStringLiteral("ask");
}

std::optional<MeetingRecordingPreference> meetingRecordingPreferenceFromRawValue(const QString& raw)
{
    // Matching through rawValue keeps both directions on one set of texts. The comparison is
    // case-sensitive, so "Always" gives none.
    for (MeetingRecordingPreference preference : allMeetingRecordingPreferences()) {
        if (rawValue(preference) == raw)
            return preference;
    }
    return std::nullopt;
}

const QList<MeetingRecordingPreference>& allMeetingRecordingPreferences()
{
    static const QList<MeetingRecordingPreference> all { MeetingRecordingPreference::always,
        MeetingRecordingPreference::ask, MeetingRecordingPreference::never };
    return all;
}

QString meetingRecordingPreferenceKey(const QString& bundleId)
{
    return QStringLiteral("meetingRecordingPreference.") + bundleId;
}

MeetingRecordingPreference storedPreference(const QString& bundleId, const UserDefaults* defaults)
{
    const UserDefaults& suite = defaults ? *defaults : UserDefaults::standard();
    const QVariant value = suite.value(meetingRecordingPreferenceKey(bundleId));
    // A bool or number under the key is not converted to text first.
    if (value.typeId() != QMetaType::QString)
        return MeetingRecordingPreference::ask;
    return meetingRecordingPreferenceFromRawValue(value.toString()).value_or(MeetingRecordingPreference::ask);
}

} // namespace pendra
