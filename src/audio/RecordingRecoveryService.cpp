/*
 * Turns the sidecars left in a folder into a list of recordings that were cut off, reports that
 * list as one event and then stamps each listed file. Both public methods go through the same
 * helper, which keeps a decoded sidecar together with its path. The plain scan returns just the
 * identifiers, while the launch scan also writes. It sends the event before it changes a status,
 * so an interruption between the two leads to a second report rather than a lost one.
 */
#include "audio/RecordingRecoveryService.h"

#include "audio/RecordingSidecar.h"
#include "platform/Console.h"
#include "platform/ErrorReporter.h"
#include "platform/PendraLog.h"

#include <QDir>
#include <QFileInfo>

namespace pendra {

namespace {

    // The path is kept beside the decoded record because the later status change needs the file,
    // and nothing here requires the file's name to match the recordingId inside it.
    struct Orphan {
        QString path;
        RecordingSidecar sidecar;
    };

    // A folder passed in is used as given and is not created; without one, sessionsDirectoryURL()
    // first tries to create the default folder.
    std::optional<QString> sessionsFolder(const std::optional<QString>& directory)
    {
        return directory ? directory : sessionsDirectoryURL();
    }

    QList<Orphan> findOrphans(const std::optional<QString>& directory)
    {
        QList<Orphan> orphans;
        const auto folder = sessionsFolder(directory);
        if (!folder)
            return orphans;
        const QFileInfo info(*folder);
        if (!info.isDir()) {
            console(QStringLiteral(
                "⚠️ RecordingRecoveryService: failed to enumerate sessions dir: %1 is not a readable folder")
                        .arg(info.fileName()));
            return orphans;
        }
        // Plain files only: hidden files, folders and links that could point elsewhere are passed over.
        const QFileInfoList entries = QDir(*folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::NoSort);
        for (const QFileInfo& entry : entries) {
            // The suffix is what follows the last dot, in either case: "a.JSON" is read,
            // "a.json.tmp" is not.
            if (entry.suffix().toLower() != QLatin1String("json"))
                continue;
            const auto sidecar = readSidecar(entry.filePath());
            // in_progress, finalizing and orphaned pass this filter, so a recording that ended as
            // orphaned is reported too. A file that does not decode is skipped without a message.
            if (!sidecar || sidecar->status == RecordingSidecar::Status::complete
                || sidecar->status == RecordingSidecar::Status::recoveredAtLaunch)
                continue;
            console(QStringLiteral("🛟 Orphaned ProcessTap session: %1 status=%2")
                        .arg(sidecar->recordingId, RecordingSidecar::rawValue(sidecar->status)));
            orphans.append({ entry.filePath(), *sidecar });
        }
        return orphans;
    }

} // namespace

QStringList RecordingRecoveryService::scanForOrphanedSessions(const std::optional<QString>& directory)
{
    QStringList ids;
    for (const Orphan& orphan : findOrphans(directory))
        ids.append(orphan.sidecar.recordingId);
    return ids;
}

RecordingRecoveryService::ScanReport RecordingRecoveryService::runLaunchRecoveryScan(
    const std::optional<QString>& directory)
{
    const QList<Orphan> orphans = findOrphans(directory);
    ScanReport report;
    // No folder, a path that is not a folder and a folder without orphans all end here, with an
    // empty report and no event sent.
    if (orphans.isEmpty()) {
        PendraLog::log(QStringLiteral("recovery_scan_clean"), PendraLog::debug, PendraLog::Category::recovery);
        return report;
    }
    for (const Orphan& orphan : orphans)
        report.orphanedSessions.append(orphan.sidecar.recordingId);

    // This scan fills orphanedSessions alone, so the other three counts are constant zeros and
    // their lists in the event below are empty.
    PendraLog::log(QStringLiteral("recovery_scan_found_orphans"), PendraLog::defaultLevel,
        PendraLog::Category::recovery,
        { { QStringLiteral("migratedFromDocuments"), 0 }, { QStringLiteral("resurrectedSidecars"), 0 },
            { QStringLiteral("audioWithoutSidecar"), 0 },
            { QStringLiteral("orphanedSessions"), int(orphans.size()) } });

    ErrorReporter::Event event;
    event.level = ErrorReporter::Level::Warning;
    event.message = QStringLiteral("recording_orphan_detected");
    event.fingerprint = { QStringLiteral("recording_orphan_detected") };
    event.tags = { { QStringLiteral("platform"), kRecordingPlatform },
        { QStringLiteral("had_migrations"), QStringLiteral("false") },
        { QStringLiteral("category"), QStringLiteral("recovery") } };
    event.extra = { { QStringLiteral("migratedFromDocuments"), QStringList() },
        { QStringLiteral("resurrectedSidecars"), QStringList() },
        { QStringLiteral("audioWithoutSidecar"), QStringList() },
        { QStringLiteral("orphanedSessions"), report.orphanedSessions } };
    ErrorReporter::shared().capture(event);

    // Reported once: the next launch passes over these. Only the status changes: a sidecar another version
    // wrote keeps the members this one does not know.
    for (const Orphan& orphan : orphans)
        setSidecarStatus(orphan.path, RecordingSidecar::Status::recoveredAtLaunch);
    return report;
}

} // namespace pendra
