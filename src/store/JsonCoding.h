#pragma once

#include "store/BackendError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace pendra {

// Reads one record from a JSON object strictly: a required key must be present, not null and of its
// type; an optional key that is missing or null reads as absent; unknown keys are ignored. The first
// failure is kept (with the record and key it concerns) and every later read returns a default.
class JsonObjectReader {
public:
    JsonObjectReader(const QJsonValue& value, QString path);

    bool ok() const { return !m_error; }
    const BackendError& error() const { return *m_error; }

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
    template <typename T> static Result<QList<T>> decodeArray(const QJsonValue& value, const QString& path)
    {
        if (!value.isArray())
            return typeMismatch(path, QStringLiteral("an array"), value);
        const QJsonArray array = value.toArray();
        QList<T> items;
        items.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            Result<T> item = T::fromJson(array.at(i), QStringLiteral("%1[%2]").arg(path).arg(i));
            if (!item)
                return item.error();
            items.append(std::move(item).value());
        }
        return items;
    }

    static BackendError typeMismatch(const QString& path, const QString& expected, const QJsonValue& found);

private:
    std::optional<QJsonValue> presentValue(const char* key, bool required);
    std::optional<QString> readString(const char* key, bool required);
    std::optional<double> readDouble(const char* key, bool required);
    std::optional<qint64> readInt(const char* key, bool required);
    std::optional<bool> readBool(const char* key, bool required);
    QString childPath(const char* key) const;
    void fail(BackendError error);

    template <typename T> T adopt(Result<T> result)
    {
        if (!result) {
            fail(result.error());
            return T {};
        }
        return std::move(result).value();
    }

    QJsonObject m_object;
    QString m_path;
    std::optional<BackendError> m_error;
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
        Result<QJsonObject> object = record.toJson();
        if (!object)
            m_error = object.error();
        else
            m_object.insert(QLatin1String(key), object.value());
    }
    template <typename T> void addArray(const char* key, const QList<T>& records)
    {
        if (m_error)
            return;
        Result<QJsonArray> array = encodeArray(records);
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

    Result<QJsonObject> result() const
    {
        if (m_error)
            return *m_error;
        return m_object;
    }

    template <typename T> static Result<QJsonArray> encodeArray(const QList<T>& records)
    {
        QJsonArray array;
        for (const T& record : records) {
            Result<QJsonObject> object = record.toJson();
            if (!object)
                return object.error();
            array.append(object.value());
        }
        return array;
    }

private:
    QString m_path;
    QJsonObject m_object;
    std::optional<BackendError> m_error;
};

// Parses a reply body as JSON (an object or an array at the top level).
Result<QJsonDocument> parseJsonDocument(const QByteArray& data);

// Decodes one record, or a list of records, from JSON text.
template <typename T> Result<T> decodeJson(const QByteArray& data)
{
    Result<QJsonDocument> document = parseJsonDocument(data);
    if (!document)
        return document.error();
    const QJsonValue root = document->isObject() ? QJsonValue(document->object()) : QJsonValue(document->array());
    return T::fromJson(root, QString());
}

template <typename T> Result<QList<T>> decodeJsonArray(const QByteArray& data)
{
    Result<QJsonDocument> document = parseJsonDocument(data);
    if (!document)
        return document.error();
    const QJsonValue root = document->isObject() ? QJsonValue(document->object()) : QJsonValue(document->array());
    return JsonObjectReader::decodeArray<T>(root, QString());
}

// Encodes one record, or a list of records, as compact JSON text.
template <typename T> Result<QByteArray> encodeJson(const T& record)
{
    Result<QJsonObject> object = record.toJson();
    if (!object)
        return object.error();
    return QJsonDocument(object.value()).toJson(QJsonDocument::Compact);
}

template <typename T> Result<QByteArray> encodeJsonArray(const QList<T>& records)
{
    Result<QJsonArray> array = JsonObjectWriter::encodeArray(records);
    if (!array)
        return array.error();
    return QJsonDocument(array.value()).toJson(QJsonDocument::Compact);
}

} // namespace pendra
