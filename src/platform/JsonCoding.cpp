/*
 * Converts the basic JSON values to and from C++ and words the errors for values that do not fit.
 * The record and list templates in the header call these decoders for their members, passing a
 * JsonPath that is turned into text only when an error needs it. Types are checked strictly before
 * a value is taken, so nothing is coerced from one JSON type to another.
 */
#include "platform/JsonCoding.h"

#include <cmath>

namespace pendra {

namespace {

    // Worded to follow "found" in a type mismatch message.
    QString describeType(const QJsonValue& value)
    {
        switch (value.type()) {
        case QJsonValue::Null:
            return QStringLiteral("null");
        case QJsonValue::Bool:
            return QStringLiteral("a boolean");
        case QJsonValue::Double:
            return QStringLiteral("a number");
        case QJsonValue::String:
            return QStringLiteral("a string");
        case QJsonValue::Array:
            return QStringLiteral("an array");
        case QJsonValue::Object:
            return QStringLiteral("an object");
        case QJsonValue::Undefined:
            break;
        }
        return QStringLiteral("nothing");
    }

    QString displayPath(const QString& path)
    {
        return path.isEmpty() ? QStringLiteral("(root)") : path;
    }

} // namespace

// Builds the text from the root down by recursing through the parents: "Note", then "Note.words",
// "Note.words[2]" and "Note.words[2].start". The parents are plain pointers, so each enclosing
// path must still be alive when this is called.
QString JsonPath::toString() const
{
    if (!m_parent)
        return m_name ? QString::fromLatin1(m_name) : QString();
    const QString parent = m_parent->toString();
    // A step with a parent but no key is a list index.
    if (!m_key)
        return QStringLiteral("%1[%2]").arg(parent).arg(m_index);
    // An unnamed root adds no leading dot.
    return parent.isEmpty() ? QString::fromLatin1(m_key) : parent + QLatin1Char('.') + QLatin1String(m_key);
}

JsonError jsonTypeMismatch(const JsonPath& path, const char* expected, const QJsonValue& found)
{
    return JsonError::decoding(JsonError::typeMismatch,
        QStringLiteral("%1: expected %2, found %3")
            .arg(displayPath(path.toString()), QLatin1String(expected), describeType(found)));
}

JsonError jsoncoding_detail::missingKey(const JsonPath& record, const char* key, bool isNull)
{
    const QString where = displayPath(record.toString());
    // decodeField passes whether the key was found, so a key that is present but null gets a
    // different code from an absent one, and callers can tell the two apart.
    if (isNull)
        return JsonError::decoding(
            JsonError::valueNotFound, QStringLiteral("%1: required key \"%2\" is null").arg(where, QLatin1String(key)));
    return JsonError::decoding(
        JsonError::keyNotFound, QStringLiteral("%1: required key \"%2\" is missing").arg(where, QLatin1String(key)));
}

Result<QString, JsonError> JsonValueCoding<QString>::decode(const QJsonValue& value, const JsonPath& path)
{
    // Without this check toString would turn a number or null into an empty string and hide the
    // mismatch.
    if (!value.isString())
        return jsonTypeMismatch(path, "a string", value);
    return value.toString();
}

Result<bool, JsonError> JsonValueCoding<bool>::decode(const QJsonValue& value, const JsonPath& path)
{
    if (!value.isBool())
        return jsonTypeMismatch(path, "a boolean", value);
    return value.toBool();
}

Result<qint64, JsonError> JsonValueCoding<qint64>::decode(const QJsonValue& value, const JsonPath& path)
{
    if (!value.isDouble())
        return jsonTypeMismatch(path, "an integer", value);
    // toInteger gives the fallback for a fraction or a value beyond 64 bits; two fallbacks tell it apart
    // from a real value equal to one of them.
    const qint64 a = value.toInteger(0);
    // For 3.5 the calls return 0 and 1, which differ, so it is rejected; a real 0 returns 0 both
    // times and a real 1 returns 1 both times.
    const qint64 b = value.toInteger(1);
    if (a != b)
        return JsonError::decoding(JsonError::typeMismatch,
            QStringLiteral("%1: %2 is not a 64-bit integer").arg(displayPath(path.toString())).arg(value.toDouble()));
    return a;
}

Result<double, JsonError> JsonValueCoding<double>::decode(const QJsonValue& value, const JsonPath& path)
{
    // JSON has a single number type, so a whole number such as 3 is accepted here too.
    if (!value.isDouble())
        return jsonTypeMismatch(path, "a number", value);
    return value.toDouble();
}

Result<QJsonValue, JsonError> JsonValueCoding<double>::encode(double value, const char* record, const char* key)
{
    // Qt would write NaN or infinity as null, which a required member then refuses on reading. The
    // message names the record and key, but not the position when the number is in a list.
    if (!std::isfinite(value))
        return JsonError::encoding(QStringLiteral("%1: \"%2\" is not a finite number")
                                       .arg(displayPath(QString::fromLatin1(record)), QLatin1String(key)));
    return QJsonValue(value);
}

Result<QJsonDocument, JsonError> parseJsonDocument(const QByteArray& data)
{
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    // On success the document holds an object or an array, which lets decodeJson and
    // decodeJsonArray treat whatever is not an object as an array.
    if (parseError.error != QJsonParseError::NoError || document.isNull()) {
        return JsonError::decoding(JsonError::dataCorrupted,
            QStringLiteral("The data is not valid JSON (%1 at offset %2).")
                .arg(parseError.errorString())
                .arg(parseError.offset));
    }
    return document;
}

} // namespace pendra
