/*
 * Keeps the one fixed table that ties process names to an application identifier and a display
 * name, and answers searches over it by exact, case-sensitive comparison. A process name leads to
 * an identifier, which leads to the full row; a miss gives an empty string or no value.
 */
#include "meetings/MeetingApp.h"

namespace pendra {

const QList<MeetingApp>& MeetingApp::supportedApps()
{
    // Built on the first call and shared from then on; C++ makes this initialization thread-safe,
    // so the worker and GUI threads may both call it.
    static const QList<MeetingApp> apps {
        { QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"), { QStringLiteral("zoom") } },
        { QStringLiteral("com.google.Chrome"), QStringLiteral("Google Meet"),
            { QStringLiteral("chrome"), QStringLiteral("google-chrome") } },
        { QStringLiteral("com.microsoft.teams"), QStringLiteral("Microsoft Teams"),
            { QStringLiteral("teams"), QStringLiteral("teams-for-linux") } },
    };
    return apps;
}

const QStringList& MeetingApp::allProcessNames()
{
    static const QStringList names = [] {
        QStringList all;
        for (const MeetingApp& app : supportedApps())
            all += app.processNames;
        return all;
    }();
    return names;
}

std::optional<MeetingApp> MeetingApp::lookup(const QString& bundleId)
{
    for (const MeetingApp& app : supportedApps()) {
        if (app.bundleId == bundleId)
            return app;
    }
    return std::nullopt;
}

// For example, "google-chrome" gives "com.google.Chrome", while "Chrome" gives an empty string.
QString MeetingApp::bundleIdForProcessName(const QString& processName)
{
    for (const MeetingApp& app : supportedApps()) {
        if (app.processNames.contains(processName))
            return app.bundleId;
    }
    return {};
}

} // namespace pendra
