/*
 * Converts the live transcription service's messages between JSON and typed records, nested as
 * response, channel, alternatives and words. Each fromJson makes its reads through one
 * JsonObjectReader and asks ok() once after them, so the caller gets either the record or the
 * reader's error, not a half-read record. Each toJson hands its fields to a JsonObjectWriter under
 * the same keys that fromJson reads, so a key changed on one side must be changed on the other.
 */
#include "transcription/DeepgramResponse.h"

#include "platform/JsonCoding.h"

#include <QJsonArray>

#include <cmath>

namespace pendra {

namespace {

    // The outermost record has no path yet, so its type name becomes the root; a nested record
    // keeps the path it was handed, which says where in the message it sits.
    QString recordPath(const QString& path, const char* record)
    {
        return path.isEmpty() ? QString::fromLatin1(record) : path;
    }

    // One element of "channel_index": a whole number.
    struct ChannelIndex {
        qint64 value = 0;

        static Result<ChannelIndex, JsonError> fromJson(const QJsonValue& value, const QString& path)
        {
            const double number = value.toDouble();
            if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number
                || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
                return JsonObjectReader::typeMismatch(path, QStringLiteral("an integer"), value);
            return ChannelIndex { qint64(number) };
        }
    };

} // namespace

Result<DeepgramWord, JsonError> DeepgramWord::fromJson(const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "DeepgramWord"));
    DeepgramWord record;
    // The one required field among these records; the others may be absent.
    record.word = reader.requiredString("word");
    record.start = reader.optionalDouble("start");
    record.end = reader.optionalDouble("end");
    record.confidence = reader.optionalDouble("confidence");
    record.speaker = reader.optionalInt("speaker");
    if (!reader.ok())
        return reader.error();
    return record;
}

Result<QJsonObject, JsonError> DeepgramWord::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("DeepgramWord"));
    writer.add("word", word);
    writer.add("start", start);
    writer.add("end", end);
    writer.add("confidence", confidence);
    writer.add("speaker", speaker);
    return writer.result();
}

Result<DeepgramAlternative, JsonError> DeepgramAlternative::fromJson(const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "DeepgramAlternative"));
    DeepgramAlternative record;
    record.transcript = reader.optionalString("transcript");
    record.confidence = reader.optionalDouble("confidence");
    record.words = reader.optionalArray<DeepgramWord>("words");
    if (!reader.ok())
        return reader.error();
    return record;
}

Result<QJsonObject, JsonError> DeepgramAlternative::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("DeepgramAlternative"));
    writer.add("transcript", transcript);
    writer.add("confidence", confidence);
    writer.addArray("words", words);
    return writer.result();
}

Result<DeepgramChannel, JsonError> DeepgramChannel::fromJson(const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "DeepgramChannel"));
    DeepgramChannel record;
    record.alternatives = reader.optionalArray<DeepgramAlternative>("alternatives");
    if (!reader.ok())
        return reader.error();
    return record;
}

Result<QJsonObject, JsonError> DeepgramChannel::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("DeepgramChannel"));
    writer.addArray("alternatives", alternatives);
    return writer.result();
}

Result<DeepgramResponse, JsonError> DeepgramResponse::fromJson(const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, recordPath(path, "DeepgramResponse"));
    DeepgramResponse record;
    record.type = reader.optionalString("type");
    if (const auto indexes = reader.optionalArray<ChannelIndex>("channel_index")) {
        // The list is created before the loop because append needs a value in the optional. An
        // empty array thus stays an empty list, distinct from a missing key.
        record.channel_index = QList<qint64>();
        for (const ChannelIndex& index : *indexes)
            record.channel_index->append(index.value);
    }
    record.duration = reader.optionalDouble("duration");
    record.start = reader.optionalDouble("start");
    record.is_final = reader.optionalBool("is_final");
    record.channel = reader.optionalRecord<DeepgramChannel>("channel");
    if (!reader.ok())
        return reader.error();
    return record;
}

Result<QJsonObject, JsonError> DeepgramResponse::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("DeepgramResponse"));
    writer.add("type", type);
    // A missing list writes no key, while an empty one is written as [].
    if (channel_index) {
        QJsonArray indexes;
        for (const qint64 index : *channel_index)
            indexes.append(index);
        writer.add("channel_index", QJsonValue(indexes));
    }
    writer.add("duration", duration);
    writer.add("start", start);
    writer.add("is_final", is_final);
    // addRecord is given the channel itself, not the optional, so it must be checked before it is
    // dereferenced.
    if (channel)
        writer.addRecord("channel", *channel);
    return writer.result();
}

} // namespace pendra
