#include "platform/JsonCoding.h"

#include <cmath>

namespace pendra {

namespace {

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

JsonError JsonObjectReader::typeMismatch(const QString& path, const QString& expected, const QJsonValue& found)
{
    return JsonError::decoding(JsonError::typeMismatch,
        QStringLiteral("%1: expected %2, found %3").arg(displayPath(path), expected, describeType(found)));
}

JsonObjectReader::JsonObjectReader(const QJsonValue& value, QString path)
    : m_path(std::move(path))
{
    if (value.isObject())
        m_object = value.toObject();
    else
        fail(typeMismatch(m_path, QStringLiteral("an object"), value));
}

QString JsonObjectReader::childPath(const char* key) const
{
    return m_path.isEmpty() ? QString::fromLatin1(key) : m_path + QLatin1Char('.') + QLatin1String(key);
}

void JsonObjectReader::fail(JsonError error)
{
    if (!m_error)
        m_error = std::move(error);
}

std::optional<QJsonValue> JsonObjectReader::presentValue(const char* key, bool required)
{
    if (m_error)
        return std::nullopt;
    const auto it = m_object.constFind(QLatin1String(key));
    if (it == m_object.constEnd()) {
        if (required)
            fail(JsonError::decoding(JsonError::keyNotFound,
                QStringLiteral("%1: required key \"%2\" is missing").arg(displayPath(m_path), QLatin1String(key))));
        return std::nullopt;
    }
    const QJsonValue value = it.value();
    if (value.isNull()) {
        if (required)
            fail(JsonError::decoding(JsonError::valueNotFound,
                QStringLiteral("%1: required key \"%2\" is null").arg(displayPath(m_path), QLatin1String(key))));
        return std::nullopt;
    }
    return value;
}

std::optional<QString> JsonObjectReader::readString(const char* key, bool required)
{
    const auto value = presentValue(key, required);
    if (!value)
        return std::nullopt;
    if (!value->isString()) {
        fail(typeMismatch(childPath(key), QStringLiteral("a string"), *value));
        return std::nullopt;
    }
    return value->toString();
}

std::optional<double> JsonObjectReader::readDouble(const char* key, bool required)
{
    const auto value = presentValue(key, required);
    if (!value)
        return std::nullopt;
    if (!value->isDouble()) {
        fail(typeMismatch(childPath(key), QStringLiteral("a number"), *value));
        return std::nullopt;
    }
    return value->toDouble();
}

std::optional<qint64> JsonObjectReader::readInt(const char* key, bool required)
{
    const auto value = presentValue(key, required);
    if (!value)
        return std::nullopt;
    if (!value->isDouble()) {
        fail(typeMismatch(childPath(key), QStringLiteral("an integer"), *value));
        return std::nullopt;
    }
    // toInteger gives the fallback for a fraction or a value beyond 64 bits; two fallbacks tell it apart
    // from a real value equal to one of them.
    const qint64 a = value->toInteger(0);
    const qint64 b = value->toInteger(1);
    if (a != b) {
        fail(JsonError::decoding(JsonError::typeMismatch,
            QStringLiteral("%1: %2 is not a 64-bit integer").arg(childPath(key)).arg(value->toDouble())));
        return std::nullopt;
    }
    return a;
}

std::optional<bool> JsonObjectReader::readBool(const char* key, bool required)
{
    const auto value = presentValue(key, required);
    if (!value)
        return std::nullopt;
    if (!value->isBool()) {
        fail(typeMismatch(childPath(key), QStringLiteral("a boolean"), *value));
        return std::nullopt;
    }
    return value->toBool();
}

QString JsonObjectReader::requiredString(const char* key)
{
    return readString(key, true).value_or(QString());
}
std::optional<QString> JsonObjectReader::optionalString(const char* key)
{
    return readString(key, false);
}
double JsonObjectReader::requiredDouble(const char* key)
{
    return readDouble(key, true).value_or(0.0);
}
std::optional<double> JsonObjectReader::optionalDouble(const char* key)
{
    return readDouble(key, false);
}
qint64 JsonObjectReader::requiredInt(const char* key)
{
    return readInt(key, true).value_or(0);
}
std::optional<qint64> JsonObjectReader::optionalInt(const char* key)
{
    return readInt(key, false);
}
bool JsonObjectReader::requiredBool(const char* key)
{
    return readBool(key, true).value_or(false);
}
std::optional<bool> JsonObjectReader::optionalBool(const char* key)
{
    return readBool(key, false);
}

void JsonObjectWriter::add(const char* key, double value)
{
    if (m_error)
        return;
    if (!std::isfinite(value)) {
        m_error = JsonError::encoding(
            QStringLiteral("%1: \"%2\" is not a finite number").arg(displayPath(m_path), QLatin1String(key)));
        return;
    }
    m_object.insert(QLatin1String(key), value);
}

Result<QJsonDocument, JsonError> parseJsonDocument(const QByteArray& data)
{
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || document.isNull()) {
        return JsonError::decoding(JsonError::dataCorrupted,
            QStringLiteral("The data is not valid JSON (%1 at offset %2).")
                .arg(parseError.errorString())
                .arg(parseError.offset));
    }
    return document;
}

} // namespace pendra
