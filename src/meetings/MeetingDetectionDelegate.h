#pragma once

#include <QString>

namespace pendra {

// Told when a meeting starts and ends in one of the meeting applications. The delegate should be a
// QObject as well: the detection service then holds it weakly and drops reports once it is gone.
class MeetingDetectionDelegate {
public:
    virtual ~MeetingDetectionDelegate() = default;
    virtual void meetingDidStart(const QString& bundleId, const QString& appName) = 0;
    virtual void meetingDidEnd(const QString& bundleId, const QString& appName) = 0;
};

} // namespace pendra
