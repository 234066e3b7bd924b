/*
 * Converts recording sidecars between a struct and JSON text, and reads and writes them as files
 * named after the recording. Decoding is strict: one bad value among the known members rejects the
 * whole record, so callers get either a complete sidecar or nothing. Reads share a size limit, and
 * writes share one path that refuses links and replaces the file atomically. A status change works
 * on the raw JSON object instead of the struct, because a round trip through the struct would drop
 * members it does not know.
 */
#include "audio/RecordingSidecar.h"

#include "platform/AtomicFile.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cmath>

namespace pendra {

namespace {

    Q_LOGGING_CATEGORY(lcSidecar, "pendra.audio.sidecar")

    constexpr qsizetype kMaxRecordingIdLength = 128;
    // A sidecar is well under a kilobyte; anything this large is not one.
    constexpr qint64 kMaxSidecarBytes = 1024 * 1024;

    // Converts to UTC before formatting, so the appended "Z" is true: 14:30:15 at +02:00 becomes
    // 12:30:15Z. Milliseconds are dropped, which keeps the text within the pattern that dateFrom
    // accepts.
    QString dateText(const QDateTime& date)
    {
        return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
    }

    // An internet date-time with whole seconds: "Z" or a numeric offset, no fraction.
    std::optional<QDateTime> dateFrom(const QJsonValue& value)
    {
        static const QRegularExpression pattern(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
        if (!value.isString() || !pattern.match(value.toString()).hasMatch())
            return std::nullopt;
        // The pattern checks only the shape; month 13 matches it and is turned down by the
        // validity check after parsing.
        QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        return date.toUTC();
    }

    // JSON numbers arrive as doubles, so this accepts just those that are whole: 3.0 gives 3,
    // while 3.5 gives nothing. The bound is 2^53, up to which a double holds each integer exactly;
    // it also keeps the cast to qint64 in range.
    std::optional<qint64> integerFrom(const QJsonValue& value)
    {
        if (!value.isDouble())
            return std::nullopt;
        const double d = value.toDouble();
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9007199254740992.0)
            return std::nullopt;
        return qint64(d);
    }

    // Reads an optional member: absent or null is fine, a present value must convert.
    template <typename T, typename Convert>
    bool readOptional(const QJsonObject& object, const char* key, std::optional<T>& out, Convert convert)
    {
        // An absent or null member returns true and leaves out untouched, so it stays empty. False
        // is kept for a value that is present but does not convert, such as a string where a
        // number belongs.
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return true;
        auto converted = convert(value);
        if (!converted)
            return false;
        out = std::move(*converted);
        return true;
    }

    std::optional<double> doubleFrom(const QJsonValue& value)
    {
        return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
    }

    std::optional<QString> stringFrom(const QJsonValue& value)
    {
        return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    }

    // The size is checked before reading, and the read itself is capped as well, so a file that
    // grows in between cannot exceed the limit in memory. An empty file gives empty bytes, not
    // nothing; fromJson then rejects them as a parse error.
    std::optional<QByteArray> sidecarBytes(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSidecarBytes)
            return std::nullopt;
        return file.read(kMaxSidecarBytes);
    }

    void writeSidecarBytes(const QByteArray& bytes, const QString& path)
    {
        const QString name = QFileInfo(path).fileName();
        auto fail = [&](const QString& reason) {
            // Both values go into a single arg call, so a "%2" inside the file name is not taken
            // for a placeholder.
            console(QStringLiteral("⚠️ Failed to write recording sidecar at %1: %2").arg(name, reason));
        };
        if (QFileInfo(path).isSymLink()) {
            fail(QStringLiteral("the file is a symbolic link"));
            return;
        }
        // AtomicFile::write returns a value only on failure; its message goes to the console and
        // the caller carries on.
        if (const auto failure = AtomicFile::write(path, bytes))
            fail(failure->message);
    }

} // namespace

QString RecordingSidecar::rawValue(Status status)
{
    switch (status) {
    case Status::inProgress:
        return QStringLiteral("in_progress");
    case Status::finalizing:
        return QStringLiteral("finalizing");
    case Status::complete:
        return QStringLiteral("complete");
    case Status::orphaned:
        return QStringLiteral("orphaned");
    case Status::recoveredAtLaunch:
        return QStringLiteral("recovered_at_launch");
    }
    // Reached only for a value outside the enum; the empty text matches no status when read back.
    return {};
}

std::optional<RecordingSidecar::Status> RecordingSidecar::statusFromRawValue(const QString& raw)
{
    // Searches by way of rawValue, so the spellings exist in one place and the match is
    // case-sensitive. A new status must also be added to this list, or sidecars carrying it would
    // be written but no longer decode.
    for (Status s :
        { Status::inProgress, Status::finalizing, Status::complete, Status::orphaned, Status::recoveredAtLaunch }) {
        if (rawValue(s) == raw)
            return s;
    }
    return std::nullopt;
}

QByteArray RecordingSidecar::toJson() const
{
    QJsonObject o;
    // Integers are stored as doubles, matching integerFrom on the way back; values beyond 2^53
    // would lose precision here.
    o.insert(QStringLiteral("schemaVersion"), double(schemaVersion));
    o.insert(QStringLiteral("recordingId"), recordingId);
    o.insert(QStringLiteral("fileName"), fileName);
    o.insert(QStringLiteral("platform"), platform);
    o.insert(QStringLiteral("source"), source);
    o.insert(QStringLiteral("startedAt"), dateText(startedAt));
    o.insert(QStringLiteral("status"), rawValue(status));
    if (endedAt)
        o.insert(QStringLiteral("endedAt"), dateText(*endedAt));
    if (durationSec)
        o.insert(QStringLiteral("durationSec"), *durationSec);
    if (finalSize)
        o.insert(QStringLiteral("finalSize"), double(*finalSize));
    if (lastHeartbeatAt)
        o.insert(QStringLiteral("lastHeartbeatAt"), dateText(*lastHeartbeatAt));
    if (currentDurationSec)
        o.insert(QStringLiteral("currentDurationSec"), *currentDurationSec);
    if (currentFileSize)
        o.insert(QStringLiteral("currentFileSize"), double(*currentFileSize));
    if (segmentDirectoryName)
        o.insert(QStringLiteral("segmentDirectoryName"), *segmentDirectoryName);
    if (segmentCount)
        o.insert(QStringLiteral("segmentCount"), double(*segmentCount));
    // QJsonObject keeps its members sorted by key.
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<RecordingSidecar> RecordingSidecar::fromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();

    RecordingSidecar s;
    // The version must be a whole number but is not compared with a supported one: a sidecar with
    // version 2 decodes as long as the members known here still fit.
    const auto version = integerFrom(o.value(QStringLiteral("schemaVersion")));
    const auto recordingId = stringFrom(o.value(QStringLiteral("recordingId")));
    const auto fileName = stringFrom(o.value(QStringLiteral("fileName")));
    const auto platform = stringFrom(o.value(QStringLiteral("platform")));
    const auto source = stringFrom(o.value(QStringLiteral("source")));
    const auto startedAt = dateFrom(o.value(QStringLiteral("startedAt")));
    const auto statusText = stringFrom(o.value(QStringLiteral("status")));
    // An unknown status text ends up as nothing, just like a missing one, and the check below then
    // rejects the record.
    const auto status = statusText ? statusFromRawValue(*statusText) : std::nullopt;
    if (!version || !recordingId || !fileName || !platform || !source || !startedAt || !status)
        return std::nullopt;
    s.schemaVersion = *version;
    s.recordingId = *recordingId;
    s.fileName = *fileName;
    s.platform = *platform;
    s.source = *source;
    s.startedAt = *startedAt;
    s.status = *status;

    // The chain stops at the first member that does not convert; the half-filled struct is then
    // discarded, never returned.
    const bool optionalsRead = readOptional(o, "endedAt", s.endedAt, dateFrom)
        && readOptional(o, "durationSec", s.durationSec, doubleFrom)
        && readOptional(o, "finalSize", s.finalSize, integerFrom)
        && readOptional(o, "lastHeartbeatAt", s.lastHeartbeatAt, dateFrom)
        && readOptional(o, "currentDurationSec", s.currentDurationSec, doubleFrom)
        && readOptional(o, "currentFileSize", s.currentFileSize, integerFrom)
        && readOptional(o, "segmentDirectoryName", s.segmentDirectoryName, stringFrom)
        && readOptional(o, "segmentCount", s.segmentCount, integerFrom);
    if (!optionalsRead)
        return std::nullopt;
    return s;
}

bool isSafeRecordingId(const QString& recordingId)
{
    if (recordingId.isEmpty() || recordingId.size() > kMaxRecordingIdLength)
        return false;
    // Compares against ASCII ranges rather than asking for letters in general, which would admit
    // other scripts. Dots and slashes fail, so "rec_12-A" passes while ".." and "a/b" do not.
    return std::all_of(recordingId.begin(), recordingId.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('-');
    });
}

std::optional<QString> sessionsDirectoryURL()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        return std::nullopt;
    const QString directory = QDir(base).filePath(QStringLiteral("Sessions"));
    // The result is not checked, so the returned path may not exist; a later write then fails with
    // its console line, and the recovery scan tests for a folder itself.
    QDir().mkpath(directory);
    return directory;
}

std::optional<QString> sidecarURL(const QString& recordingId)
{
    // The identifier comes from the backend: it names a file only when it cannot change the path.
    if (!isSafeRecordingId(recordingId)) {
        // The warning leaves the identifier out of the log.
        qCWarning(lcSidecar) << "recording identifier is not usable as a file name; no sidecar";
        return std::nullopt;
    }
    const auto directory = sessionsDirectoryURL();
    if (!directory)
        return std::nullopt;
    // The ".json" suffix is what the recovery scan looks for: "abc-1" becomes "abc-1.json" in the
    // sessions folder.
    return QDir(*directory).filePath(recordingId + QStringLiteral(".json"));
}

void writeSidecar(const RecordingSidecar& sidecar, const QString& path)
{
    writeSidecarBytes(sidecar.toJson(), path);
}

std::optional<RecordingSidecar> readSidecar(const QString& path)
{
    const auto bytes = sidecarBytes(path);
    return bytes ? RecordingSidecar::fromJson(*bytes) : std::nullopt;
}

void setSidecarStatus(const QString& path, RecordingSidecar::Status status)
{
    const auto bytes = sidecarBytes(path);
    // A full decode serves only as a check here. The bytes are parsed again below into a plain
    // object, where inserting "status" replaces the old value and the other members stay.
    if (!bytes || !RecordingSidecar::fromJson(*bytes))
        return;
    QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    object.insert(QStringLiteral("status"), RecordingSidecar::rawValue(status));
    writeSidecarBytes(QJsonDocument(object).toJson(QJsonDocument::Indented), path);
}

bool isSimulateStoppedRecordingFlowEnabled()
{
    // Only the exact value "1" decides here. Unset, "0" or "true" falls through to the stored
    // default, so the variable can turn the switch on but not off.
    if (qgetenv("SIMULATE_STOPPED_RECORDING_FLOW") == "1")
        return true;
    return UserDefaults::appGroup().boolValue(QStringLiteral("SIMULATE_STOPPED_RECORDING_FLOW"));
}

} // namespace pendra
