/*
 * Converts a record to and from the JSON text of its file and decides which of two versions is
 * newer. Writing passes each field through encodeValue; reading checks the header first, then
 * passes each field through decodeValue, so the two functions must change together. Reading is all
 * or nothing: the first invalid part refuses the whole record with a reason. Values of an unknown
 * shape are not invalid; they travel through both directions as raw JSON.
 */
#include "platform/CloudMirrorRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace pendra {

namespace {

    // toJson and fromJson share these names, and they are part of the file format: a changed name
    // no longer matches files already written.
    const QString kFormatKey = QStringLiteral("format");
    const QString kTypeKey = QStringLiteral("recordType");
    const QString kNameKey = QStringLiteral("recordName");
    const QString kModifiedKey = QStringLiteral("modificationDate");
    const QString kDeletedKey = QStringLiteral("deleted");
    const QString kFieldsKey = QStringLiteral("fields");
    const QString kWriterKey = QStringLiteral("writer");
    const QString kDeletedWithKey = QStringLiteral("deletedWith");
    // These three mark a typed value inside "fields": an object with exactly one such member
    // stands for a date, a reference or a list of references.
    const QString kDateKey = QStringLiteral("date");
    const QString kReferenceKey = QStringLiteral("reference");
    const QString kReferencesKey = QStringLiteral("references");

    QString dateText(const QDateTime& date)
    {
        // Converting first makes the text independent of the writer's time zone: 12:00:00.250 at
        // UTC+2 is written as 10:00:00.250Z.
        return date.toUTC().toString(Qt::ISODateWithMs);
    }

    std::optional<QDateTime> parseDate(const QJsonValue& value)
    {
        if (!value.isString())
            return std::nullopt;
        QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        if (!date.isValid())
            return std::nullopt;
        // Rebuilt from the instant, so a text with an offset such as +02:00 also ends up as a UTC
        // value.
        return QDateTime::fromMSecsSinceEpoch(date.toMSecsSinceEpoch(), Qt::UTC);
    }

    QJsonValue encodeValue(const QVariant& value)
    {
        switch (value.typeId()) {
        case QMetaType::QString:
            return value.toString();
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return double(value.toLongLong());
        case QMetaType::Double:
            return value.toDouble();
        case QMetaType::QDateTime:
            return QJsonObject { { kDateKey, dateText(value.toDateTime()) } };
        // The way back for values decodeValue did not recognise: they are written again just as
        // they were read.
        case QMetaType::QJsonValue:
            return value.toJsonValue();
        default:
            break;
        }
        // Ids of custom types are assigned at run time and cannot be case labels, so these two are
        // compared after the switch.
        if (value.typeId() == qMetaTypeId<CloudMirrorReference>())
            return QJsonObject { { kReferenceKey, value.value<CloudMirrorReference>().recordName } };
        if (value.typeId() == qMetaTypeId<CloudMirrorReferenceList>()) {
            QJsonArray names;
            for (const auto& r : value.value<CloudMirrorReferenceList>())
                names.append(r.recordName);
            return QJsonObject { { kReferencesKey, names } };
        }
        // Null stands for a type that has no JSON form here; toJson then leaves the field out.
        return QJsonValue(QJsonValue::Null);
    }

    // An empty result means a known shape with bad content, which makes fromJson refuse the
    // record. An unknown shape is a success and comes back as a QJsonValue.
    std::optional<QVariant> decodeValue(const QJsonValue& value)
    {
        if (value.isString())
            return QVariant(value.toString());
        if (value.isBool())
            return QVariant(value.toBool());
        if (value.isDouble()) {
            // JSON has a single number type, so a double field holding 5.0 also comes back as the
            // integer 5, while 2.5 stays a double. The bound lies just below 2^53 (about
            // 9.007e15), past which doubles can no longer hold every integer.
            const double d = value.toDouble();
            // Whole numbers read back as integers, so a round trip keeps their type.
            if (d == double(qint64(d)) && std::abs(d) < 9.0e15)
                return QVariant(qint64(d));
            return QVariant(d);
        }
        // A list, or an object of another shape: a kind of value a newer version writes, kept as it is.
        const QJsonObject object = value.toObject();
        // The size test matters: {"date": …, "zone": …} is kept whole as an unknown shape, because
        // reading only its date would lose the other member.
        if (!value.isObject() || object.size() != 1)
            return QVariant(value);
        if (object.contains(kDateKey)) {
            const auto date = parseDate(object.value(kDateKey));
            return date ? std::optional<QVariant>(QVariant(*date)) : std::nullopt;
        }
        if (object.contains(kReferenceKey)) {
            const QString name = object.value(kReferenceKey).toString();
            if (!CloudMirrorRecord::isValidRecordName(name))
                return std::nullopt;
            return QVariant::fromValue(CloudMirrorReference { name });
        }
        if (object.contains(kReferencesKey)) {
            const QJsonValue list = object.value(kReferencesKey);
            if (!list.isArray())
                return std::nullopt;
            CloudMirrorReferenceList references;
            for (const auto& item : list.toArray()) {
                // An item that is not a string gives an empty name here, which the check refuses.
                // One bad item refuses the list, while an empty array is a valid empty list.
                const QString name = item.toString();
                if (!CloudMirrorRecord::isValidRecordName(name))
                    return std::nullopt;
                references.append({ name });
            }
            return QVariant::fromValue(references);
        }
        return QVariant(value);
    }

} // namespace

bool CloudMirrorRecord::isValidRecordName(const QString& name)
{
    // Names become file names: no separators, no leading dot, nothing a file system could trip over.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.-]{0,199}$"));
    return pattern.match(name).hasMatch();
}

bool CloudMirrorRecord::isValidRecordType(const QString& type)
{
    // Stricter than a record name: it starts with a letter and has no dots or hyphens.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,99}$"));
    return pattern.match(type).hasMatch();
}

// The later time wins whatever the writers are: (1001, "a") is newer than (1000, "b"). At equal
// times the writer decides, so (1000, "a") is older than (1000, "b"), and 0 needs both to be
// equal.
int CloudMirrorRecord::compareVersions(qint64 ms, const QString& writer, qint64 otherMs, const QString& otherWriter)
{
    if (ms != otherMs)
        return ms < otherMs ? -1 : 1;
    // Compares by character code, not by locale, so machines with different languages agree on the
    // order.
    const int c = writer.compare(otherWriter);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CloudMirrorRecord::compareVersion(const CloudMirrorRecord& other) const
{
    return compareVersions(
        modificationDate.toMSecsSinceEpoch(), writer, other.modificationDate.toMSecsSinceEpoch(), other.writer);
}

QByteArray CloudMirrorRecord::toJson() const
{
    QJsonObject object {
        { kFormatKey, kFormat },
        { kTypeKey, recordType },
        { kNameKey, recordName },
        { kModifiedKey, dateText(modificationDate) },
        { kDeletedKey, isDeleted },
    };
    // Optional members are left out when empty, and fromJson reads a missing one as empty.
    if (!writer.isEmpty())
        object.insert(kWriterKey, writer);
    if (isDeleted && !deletedWith.isEmpty())
        object.insert(kDeletedWithKey, deletedWith);
    // A tombstone is written without its fields, even if the record still holds some.
    if (!isDeleted) {
        QJsonObject encoded;
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            if (it.value().isNull())
                continue;
            const QJsonValue v = encodeValue(it.value());
            if (!v.isNull())
                encoded.insert(it.key(), v);
        }
        // Inserted even when empty, because fromJson refuses a live record that has no "fields"
        // object.
        object.insert(kFieldsKey, encoded);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Tells a file in a newer format from a damaged one, since fromJson returns nothing for both. With
// kFormat 1, format 2 returns 2; format 1, a missing format or text that is not JSON returns 0.
int CloudMirrorRecord::newerFormatOf(const QByteArray& data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    const int format = document.object().value(kFormatKey).toInt(0);
    return format > kFormat ? format : 0;
}

std::optional<CloudMirrorRecord> CloudMirrorRecord::fromJson(
    const QByteArray& data, const QString& expectedType, const QString& expectedName, QString* error)
{
    // The reason is written only on failure and *error is otherwise left untouched, so success
    // must be judged by the returned value.
    const auto fail = [error](const QString& why) -> std::optional<CloudMirrorRecord> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not JSON (%1 at byte %2)").arg(parseError.errorString()).arg(parseError.offset));
    if (!document.isObject())
        return fail(QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    const QJsonValue format = object.value(kFormatKey);
    // A fractional number such as 1.5 falls back to -1 and is refused along with 0 and negative
    // numbers.
    if (!format.isDouble() || format.toInt(-1) < 1)
        return fail(QStringLiteral("no valid \"format\""));
    // Checked before the other members, since a newer format may give them another meaning.
    if (format.toInt() > kFormat)
        return fail(QStringLiteral("written in a newer format (%1)").arg(format.toInt()));

    CloudMirrorRecord record;
    record.recordType = object.value(kTypeKey).toString();
    record.recordName = object.value(kNameKey).toString();
    if (!isValidRecordType(record.recordType))
        return fail(QStringLiteral("no valid \"recordType\""));
    if (!isValidRecordName(record.recordName))
        return fail(QStringLiteral("no valid \"recordName\""));
    // The content must agree with where the file was found, otherwise a copied or renamed file
    // would pass for another record.
    if (!expectedType.isEmpty() && record.recordType != expectedType)
        return fail(QStringLiteral("a %1 record in the %2 folder").arg(record.recordType, expectedType));
    if (!expectedName.isEmpty() && record.recordName != expectedName)
        return fail(QStringLiteral("record \"%1\" in the file of \"%2\"").arg(record.recordName, expectedName));
    const auto modified = parseDate(object.value(kModifiedKey));
    if (!modified)
        return fail(QStringLiteral("no valid \"modificationDate\""));
    record.modificationDate = *modified;
    const QJsonValue deleted = object.value(kDeletedKey);
    // No default is assumed: guessing false for a missing value could bring a deleted record back
    // to life.
    if (!deleted.isBool())
        return fail(QStringLiteral("no valid \"deleted\""));
    record.isDeleted = deleted.toBool();
    const QJsonValue writer = object.value(kWriterKey);
    // A missing writer is accepted, but one of 101 characters is refused; toJson does not check
    // this length.
    if (!writer.isUndefined() && (!writer.isString() || writer.toString().size() > 100))
        return fail(QStringLiteral("no valid \"writer\""));
    record.writer = writer.toString();
    // A deletion is complete at this point, so any "fields" in its file are ignored.
    if (record.isDeleted) {
        const QJsonValue with = object.value(kDeletedWithKey);
        if (!with.isUndefined() && !isValidRecordName(with.toString()))
            return fail(QStringLiteral("no valid \"deletedWith\""));
        record.deletedWith = with.toString();
        return record;
    }

    const QJsonValue fields = object.value(kFieldsKey);
    if (!fields.isObject())
        return fail(QStringLiteral("no valid \"fields\""));
    const QJsonObject fieldObject = fields.toObject();
    for (auto it = fieldObject.begin(); it != fieldObject.end(); ++it) {
        if (it.key().isEmpty() || it.key().size() > 200)
            return fail(QStringLiteral("a field without a valid name"));
        // A null is treated as an absent field, matching what toJson leaves out.
        if (it.value().isNull())
            continue;
        const auto value = decodeValue(it.value());
        // Refusing the whole record keeps a caller from taking a damaged field for one that was
        // never set.
        if (!value)
            return fail(QStringLiteral("field \"%1\" has no valid value").arg(it.key().left(200)));
        record.fields.insert(it.key(), *value);
    }
    return record;
}

} // namespace pendra
