#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pendra {

// One meeting application we watch for.
struct MeetingApp {
    // The application's logical identifier, compared exactly.
    QString bundleId;
    // The name shown to the user and passed to the delegate.
    QString displayName;
    // The process names that mean the application runs; it runs while any of them does.
    QStringList processNames;

    // Zoom, Google Meet (Chrome), Microsoft Teams, in this order.
    static const QList<MeetingApp>& supportedApps();
    // The row whose bundleId equals bundleId exactly, or none.
    static std::optional<MeetingApp> lookup(const QString& bundleId);
    // Every row's process names: the only ones a look for running meeting applications needs.
    static const QStringList& allProcessNames();
    // The bundleId of the row that lists processName, or an empty string.
    static QString bundleIdForProcessName(const QString& processName);
};

} // namespace pendra
