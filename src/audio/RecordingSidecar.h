#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace pendra {

// What every recording says it comes from: in its sidecar, its error reports and its log scope tags.
inline const QString kRecordingPlatform = QStringLiteral("macos");
inline const QString kRecordingSource = QStringLiteral("process_tap");

// The small JSON record every recording leaves in the sessions folder: in progress when its backend
// session starts, complete or orphaned when the session ends. One that never got a final status tells
// the next launch that a recording was cut off.
struct RecordingSidecar {
    enum class Status { inProgress, finalizing, complete, orphaned, recoveredAtLaunch };

    static QString rawValue(Status status);
    static std::optional<Status> statusFromRawValue(const QString& raw);

    qint64 schemaVersion = 1;
    QString recordingId;
    QString fileName;
    QString platform;
    QString source;
    QDateTime startedAt;
    std::optional<QDateTime> endedAt;
    std::optional<double> durationSec;
    std::optional<qint64> finalSize;
    Status status = Status::inProgress;
    std::optional<QDateTime> lastHeartbeatAt;
    std::optional<double> currentDurationSec;
    std::optional<qint64> currentFileSize;
    std::optional<QString> segmentDirectoryName;
    std::optional<qint64> segmentCount;

    // Indented JSON with sorted keys and dates in UTC with whole seconds; absent fields are left out.
    QByteArray toJson() const;
    // Nothing when a required key is missing, a value has the wrong type, the status is unknown or a
    // date is not an internet date-time with whole seconds. Unknown keys are ignored.
    static std::optional<RecordingSidecar> fromJson(const QByteArray& json);

    friend bool operator==(const RecordingSidecar&, const RecordingSidecar&) = default;
};

// Whether a backend session identifier may name a file: a UUID or letters, digits, "_" and "-".
bool isSafeRecordingId(const QString& recordingId);

// "Sessions" in the application-support folder, created on each call (a failure to create it is
// ignored); nothing when the system names no such folder.
std::optional<QString> sessionsDirectoryURL();
// The sidecar file of a recording; nothing without a sessions folder or for an identifier that is not
// safe as a file name.
std::optional<QString> sidecarURL(const QString& recordingId);
// Writes atomically (a reader sees the old file or the whole new one) and never through a symbolic
// link; a failure is a console line, the caller is not told.
void writeSidecar(const RecordingSidecar& sidecar, const QString& path);
// The sidecar in a file; nothing when it cannot be read or decoded.
std::optional<RecordingSidecar> readSidecar(const QString& path);
// Gives the sidecar in a file another status and leaves every other member as it is, those this version does
// not know among them (a newer version's); nothing is written when the file holds no sidecar.
void setSidecarStatus(const QString& path, RecordingSidecar::Status status);

// The development switch that simulates a stopped recording: the environment variable
// SIMULATE_STOPPED_RECORDING_FLOW set to "1", else the Boolean of that key in the app-group defaults.
bool isSimulateStoppedRecordingFlowEnabled();

} // namespace pendra
