#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace pendra {

class UserDefaults;

// What happens when a meeting is detected in an application: record at once, ask, or nothing.
enum class MeetingRecordingPreference { always, ask, never };

// "always", "ask", "never".
QString rawValue(MeetingRecordingPreference preference);
// The member with exactly that raw value, or none.
std::optional<MeetingRecordingPreference> meetingRecordingPreferenceFromRawValue(const QString& raw);
// always, ask, never.
const QList<MeetingRecordingPreference>& allMeetingRecordingPreferences();
// "meetingRecordingPreference." followed by the bundle identifier.
QString meetingRecordingPreferenceKey(const QString& bundleId);

// The member stored for the application in the defaults (the standard ones when none are given);
// anything missing or unknown reads as ask. Read afresh on every call.
MeetingRecordingPreference storedPreference(const QString& bundleId, const UserDefaults* defaults = nullptr);

} // namespace pendra
