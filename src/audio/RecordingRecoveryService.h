#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace pendra {

// Once per launch: finds the recordings whose backend session was never closed (their sidecar has no
// final status), logs and reports them, and marks their sidecars as recovered so that the next launch
// does not report them again.
class RecordingRecoveryService {
public:
    struct ScanReport {
        QStringList migratedFromDocuments;
        QStringList resurrectedSidecars;
        QStringList audioWithoutSidecar;
        QStringList orphanedSessions;
    };

    RecordingRecoveryService() = delete;

    // The recordings whose sidecar decodes and is neither complete nor recovered at launch. Changes
    // nothing. directory: the sessions folder; none means the application's.
    static QStringList scanForOrphanedSessions(const std::optional<QString>& directory = std::nullopt);
    // Scans, logs, reports the orphans to the error reporter and marks their sidecars recovered.
    static ScanReport runLaunchRecoveryScan(const std::optional<QString>& directory = std::nullopt);
};

} // namespace pendra
