#include "store/TranscriptUtterance.h"

#include "platform/JsonCoding.h"

#include <QHashFunctions>

namespace pendra {

TranscriptUtterance TranscriptUtterance::shiftedBy(double offset) const
{
    if (offset == 0)
        return *this;
    TranscriptUtterance shifted = *this;
    if (shifted.start)
        *shifted.start += offset;
    if (shifted.end)
        *shifted.end += offset;
    shifted.text = text.trimmed();
    return shifted;
}

Result<TranscriptUtterance, JsonError> TranscriptUtterance::fromJson(const QJsonValue& value, const QString& path)
{
    JsonObjectReader reader(value, path.isEmpty() ? QStringLiteral("TranscriptUtterance") : path);
    TranscriptUtterance utterance;
    utterance.id = reader.requiredString("id");
    utterance.text = reader.requiredString("text");
    utterance.start = reader.optionalDouble("start");
    utterance.end = reader.optionalDouble("end");
    utterance.speaker = reader.optionalInt("speaker");
    utterance.confidence = reader.optionalDouble("confidence");
    utterance.isInterim = reader.requiredBool("isInterim");
    if (!reader.ok())
        return reader.error();
    return utterance;
}

Result<QJsonObject, JsonError> TranscriptUtterance::toJson() const
{
    JsonObjectWriter writer(QStringLiteral("TranscriptUtterance"));
    writer.add("id", id);
    writer.add("text", text);
    writer.add("start", start);
    writer.add("end", end);
    writer.add("speaker", speaker);
    writer.add("confidence", confidence);
    writer.add("isInterim", isInterim);
    return writer.result();
}

namespace {
    template <typename T> size_t combineOptional(size_t seed, const std::optional<T>& value)
    {
        seed = qHashMulti(seed, value.has_value());
        return value ? qHashMulti(seed, *value) : seed;
    }
} // namespace

size_t qHash(const TranscriptUtterance& u, size_t seed) noexcept
{
    seed = qHashMulti(seed, u.id, u.text);
    seed = combineOptional(seed, u.start);
    seed = combineOptional(seed, u.end);
    seed = combineOptional(seed, u.speaker);
    seed = combineOptional(seed, u.confidence);
    return qHashMulti(seed, u.isInterim);
}

} // namespace pendra
