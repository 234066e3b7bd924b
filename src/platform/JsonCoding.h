#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace pendra {

// A record that could not be read from JSON or written to it, in the decoding or encoding domain that
// callers classify by (a key that is missing, null, or of another type; text that is not JSON; a
// number JSON cannot hold).
class JsonError {
public:
    static inline const QString kDecodingErrorDomain = QStringLiteral("DecodingError");
    static inline const QString kEncodingErrorDomain = QStringLiteral("EncodingError");

    enum DecodingCode { dataCorrupted = 1, keyNotFound = 2, valueNotFound = 3, typeMismatch = 4 };
    enum EncodingCode { invalidValue = 1 };

    static JsonError decoding(DecodingCode code, QString description)
    {
        return JsonError(kDecodingErrorDomain, code, std::move(description));
    }
    static JsonError encoding(QString description)
    {
        return JsonError(kEncodingErrorDomain, invalidValue, std::move(description));
    }

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& localizedDescription() const { return m_description; }

    bool operator==(const JsonError&) const = default;

private:
    JsonError(QString domain, int code, QString description)
        : m_domain(std::move(domain))
        , m_code(code)
        , m_description(std::move(description))
    {
    }

    QString m_domain;
    int m_code = 0;
    QString m_description;
};

// Reads one record from a JSON object strictly: a required key must be present, not null and of its
// type; an optional key that is missing or null reads as absent; unknown keys are ignored. The first
// failure is kept (with the record and key it concerns) and every later read returns a default.
class JsonObjectReader {
public:
    JsonObjectReader(const QJsonValue& value, QString path);

    bool ok() const { return !m_error; }
    const JsonError& error() const { return *m_error; }

    QString requiredString(const char* key);
    std::optional<QString> optionalString(const char* key);
    double requiredDouble(const char* key);
    std::optional<double> optionalDouble(const char* key);
    qint64 requiredInt(const char* key);
    std::optional<qint64> optionalInt(const char* key);
    bool requiredBool(const char* key);
    std::optional<bool> optionalBool(const char* key);

    // A nested record or a list of records decoded with T::fromJson(value, path).
    template <typename T> T requiredRecord(const char* key)
    {
        const auto value = presentValue(key, true);
        if (!value)
            return T {};
        return adopt(T::fromJson(*value, childPath(key)));
    }
    template <typename T> std::optional<T> optionalRecord(const char* key)
    {
        const auto value = presentValue(key, false);
        if (!value)
            return std::nullopt;
        return adopt(T::fromJson(*value, childPath(key)));
    }
    template <typename T> QList<T> requiredArray(const char* key)
    {
        const auto value = presentValue(key, true);
        if (!value)
            return {};
        return adopt(decodeArray<T>(*value, childPath(key)));
    }
    template <typename T> std::optional<QList<T>> optionalArray(const char* key)
    {
        const auto value = presentValue(key, false);
        if (!value)
            return std::nullopt;
        return adopt(decodeArray<T>(*value, childPath(key)));
    }

    // A list of records: every element must decode, or the list fails as a whole.
    template <typename T> static Result<QList<T>, JsonError> decodeArray(const QJsonValue& value, const QString& path)
    {
        if (!value.isArray())
            return typeMismatch(path, QStringLiteral("an array"), value);
        const QJsonArray array = value.toArray();
        QList<T> items;
        items.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            Result<T, JsonError> item = T::fromJson(array.at(i), QStringLiteral("%1[%2]").arg(path).arg(i));
            if (!item)
                return item.error();
            items.append(std::move(item).value());
        }
        return items;
    }

    static JsonError typeMismatch(const QString& path, const QString& expected, const QJsonValue& found);

private:
    std::optional<QJsonValue> presentValue(const char* key, bool required);
    std::optional<QString> readString(const char* key, bool required);
    std::optional<double> readDouble(const char* key, bool required);
    std::optional<qint64> readInt(const char* key, bool required);
    std::optional<bool> readBool(const char* key, bool required);
    QString childPath(const char* key) const;
    void fail(JsonError error);

    template <typename T> T adopt(Result<T, JsonError> result)
    {
        if (!result) {
            fail(result.error());
            return T {};
        }
        return std::move(result).value();
    }

    QJsonObject m_object;
    QString m_path;
    std::optional<JsonError> m_error;
};

// Writes one record: keys in declaration order (as far as JSON keeps order), absent optionals left out,
// and a non-finite number fails the whole record.
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(QString path)
        : m_path(std::move(path))
    {
    }

    void add(const char* key, const QString& value) { m_object.insert(QLatin1String(key), value); }
    void add(const char* key, bool value) { m_object.insert(QLatin1String(key), value); }
    void add(const char* key, qint64 value) { m_object.insert(QLatin1String(key), value); }
    void add(const char* key, double value);
    void add(const char* key, const QJsonValue& value) { m_object.insert(QLatin1String(key), value); }
    template <typename T> void add(const char* key, const std::optional<T>& value)
    {
        if (value)
            add(key, *value);
    }
    template <typename T> void addRecord(const char* key, const T& record)
    {
        if (m_error)
            return;
        Result<QJsonObject, JsonError> object = record.toJson();
        if (!object)
            m_error = object.error();
        else
            m_object.insert(QLatin1String(key), object.value());
    }
    template <typename T> void addArray(const char* key, const QList<T>& records)
    {
        if (m_error)
            return;
        Result<QJsonArray, JsonError> array = encodeArray(records);
        if (!array)
            m_error = array.error();
        else
            m_object.insert(QLatin1String(key), array.value());
    }
    template <typename T> void addArray(const char* key, const std::optional<QList<T>>& records)
    {
        if (records)
            addArray(key, *records);
    }

    Result<QJsonObject, JsonError> result() const
    {
        if (m_error)
            return *m_error;
        return m_object;
    }

    template <typename T> static Result<QJsonArray, JsonError> encodeArray(const QList<T>& records)
    {
        QJsonArray array;
        for (const T& record : records) {
            Result<QJsonObject, JsonError> object = record.toJson();
            if (!object)
                return object.error();
            array.append(object.value());
        }
        return array;
    }

private:
    QString m_path;
    QJsonObject m_object;
    std::optional<JsonError> m_error;
};

// Parses a reply body as JSON (an object or an array at the top level).
Result<QJsonDocument, JsonError> parseJsonDocument(const QByteArray& data);

// Decodes one record, or a list of records, from JSON text.
template <typename T> Result<T, JsonError> decodeJson(const QByteArray& data)
{
    Result<QJsonDocument, JsonError> document = parseJsonDocument(data);
    if (!document)
        return document.error();
    const QJsonValue root = document->isObject() ? QJsonValue(document->object()) : QJsonValue(document->array());
    return T::fromJson(root, QString());
}

template <typename T> Result<QList<T>, JsonError> decodeJsonArray(const QByteArray& data)
{
    Result<QJsonDocument, JsonError> document = parseJsonDocument(data);
    if (!document)
        return document.error();
    const QJsonValue root = document->isObject() ? QJsonValue(document->object()) : QJsonValue(document->array());
    return JsonObjectReader::decodeArray<T>(root, QString());
}

// Encodes one record, or a list of records, as compact JSON text.
template <typename T> Result<QByteArray, JsonError> encodeJson(const T& record)
{
    Result<QJsonObject, JsonError> object = record.toJson();
    if (!object)
        return object.error();
    return QJsonDocument(object.value()).toJson(QJsonDocument::Compact);
}

template <typename T> Result<QByteArray, JsonError> encodeJsonArray(const QList<T>& records)
{
    Result<QJsonArray, JsonError> array = JsonObjectWriter::encodeArray(records);
    if (!array)
        return array.error();
    return QJsonDocument(array.value()).toJson(QJsonDocument::Compact);
}

} // namespace pendra
