#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace pendra {

// A field that names another record.
struct CloudMirrorReference {
    QString recordName;
    friend bool operator==(const CloudMirrorReference&, const CloudMirrorReference&) = default;
};
using CloudMirrorReferenceList = QList<CloudMirrorReference>;

// One record of the mirror, kept as "<recordType>/<recordName>.json". A deletion is a record of its own
// (a tombstone) so that every copy of the folder learns of it.
//
// Field values: QString, qint64, double, bool, QDateTime (UTC, milliseconds), CloudMirrorReference or
// CloudMirrorReferenceList; a value of a kind that a newer version writes is kept as its QJsonValue. An absent
// value is an absent field.
struct CloudMirrorRecord {
    static constexpr int kFormat = 1;
    // Larger files are refused unread: no note comes near this.
    static constexpr qint64 kMaximumFileSize = 64 * 1024 * 1024;

    QString recordType;
    QString recordName;
    QDateTime modificationDate;
    bool isDeleted = false;
    QVariantMap fields;
    // Who wrote this version (a store's identifier); it orders versions of the same time.
    QString writer;
    // A deletion made together with another record's (a note's chat went with the note): when a version of that
    // record newer than this deletion is kept, so is this record.
    QString deletedWith;
    // Writing: every field of its type that the writer knows, set or not. The fields of the version it replaces
    // that are not among them (a newer version's) are carried over, so that an older version never drops them.
    QStringList knownFields;

    // Versions are ordered by modification time, then by writer: every reader picks the same newest one.
    static int compareVersions(qint64 ms, const QString& writer, qint64 otherMs, const QString& otherWriter);
    int compareVersion(const CloudMirrorRecord& other) const;

    QByteArray toJson() const;
    // Parses and checks a record file; nothing when it is not a valid record of that type and name
    // (an empty expectation accepts any), with the reason in *error.
    static std::optional<CloudMirrorRecord> fromJson(
        const QByteArray& data, const QString& expectedType, const QString& expectedName, QString* error);
    // The format of a record file that is newer than this version reads (0 when it is not one).
    static int newerFormatOf(const QByteArray& data);

    static bool isValidRecordName(const QString& name);
    static bool isValidRecordType(const QString& type);
};

} // namespace pendra

Q_DECLARE_METATYPE(pendra::CloudMirrorReference)
Q_DECLARE_METATYPE(pendra::CloudMirrorRecord)
