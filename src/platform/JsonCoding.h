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
#include <tuple>
#include <type_traits>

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

// Where a value sits in the document being decoded ("Note.words[2].start"). Each step lives on the stack of
// the decoder that took it and is spelled out only when an error names it, so a good document costs no text.
class JsonPath {
public:
    JsonPath() = default;
    JsonPath(const JsonPath& parent, const char* key)
        : m_parent(&parent)
        , m_key(key)
    {
    }
    JsonPath(const JsonPath& parent, qsizetype index)
        : m_parent(&parent)
        , m_index(index)
    {
    }

    // A record at the top of a document is named after its type.
    JsonPath orNamed(const char* recordName) const
    {
        JsonPath named = *this;
        if (!m_parent && !m_name)
            named.m_name = recordName;
        return named;
    }

    QString toString() const;

private:
    const JsonPath* m_parent = nullptr;
    const char* m_key = nullptr;
    const char* m_name = nullptr;
    qsizetype m_index = -1;
};

JsonError jsonTypeMismatch(const JsonPath& path, const char* expected, const QJsonValue& found);

// How one JSON value converts to and from a C++ value. Records (below), lists of anything convertible
// and optionals of it are provided; a record whose key needs another reading specializes this for a type
// of its own beside its field table.
template <typename T> struct JsonValueCoding;

template <> struct JsonValueCoding<QString> {
    static Result<QString, JsonError> decode(const QJsonValue& value, const JsonPath& path);
    static Result<QJsonValue, JsonError> encode(const QString& value, const char*, const char*)
    {
        return QJsonValue(value);
    }
};

template <> struct JsonValueCoding<bool> {
    static Result<bool, JsonError> decode(const QJsonValue& value, const JsonPath& path);
    static Result<QJsonValue, JsonError> encode(bool value, const char*, const char*) { return QJsonValue(value); }
};

// Whole numbers must be whole and fit in 64 bits.
template <> struct JsonValueCoding<qint64> {
    static Result<qint64, JsonError> decode(const QJsonValue& value, const JsonPath& path);
    static Result<QJsonValue, JsonError> encode(qint64 value, const char*, const char*) { return QJsonValue(value); }
};

// JSON has no NaN or infinity, so such a number fails the record that holds it.
template <> struct JsonValueCoding<double> {
    static Result<double, JsonError> decode(const QJsonValue& value, const JsonPath& path);
    static Result<QJsonValue, JsonError> encode(double value, const char* record, const char* key);
};

// A list: every element must convert, or the list fails as a whole.
template <typename T> struct JsonValueCoding<QList<T>> {
    static Result<QList<T>, JsonError> decode(const QJsonValue& value, const JsonPath& path)
    {
        if (!value.isArray())
            return jsonTypeMismatch(path, "an array", value);
        const QJsonArray array = value.toArray();
        QList<T> items;
        items.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            Result<T, JsonError> item = JsonValueCoding<T>::decode(array.at(i), JsonPath(path, i));
            if (!item)
                return item.error();
            items.append(std::move(item).value());
        }
        return items;
    }
    static Result<QJsonValue, JsonError> encode(const QList<T>& items, const char* record, const char* key)
    {
        QJsonArray array;
        for (const T& item : items) {
            Result<QJsonValue, JsonError> encoded = JsonValueCoding<T>::encode(item, record, key);
            if (!encoded)
                return encoded.error();
            array.append(encoded.value());
        }
        return QJsonValue(array);
    }
};

// One key of a record's table. A std::optional member is optional: missing or null reads as absent, and
// an absent value is left out when writing. Any other member is required: present, not null, of its type.
template <typename Record, typename Member> struct JsonField {
    const char* key;
    Member Record::*member;
};

template <typename Record, typename Member>
constexpr JsonField<Record, Member> jsonField(const char* key, Member Record::*member)
{
    return { key, member };
}

template <typename Record, typename... Members> struct JsonFieldTable {
    const char* name;
    std::tuple<JsonField<Record, Members>...> fields;
};

// A record declares its JSON object once, in its own type:
//     static constexpr auto jsonFields = jsonRecord("Word", jsonField("word", &Word::word), …);
// Unknown keys are ignored when reading; the first failing key (in table order) fails the record.
template <typename Record, typename... Members>
constexpr JsonFieldTable<Record, Members...> jsonRecord(const char* name, JsonField<Record, Members>... fields)
{
    return { name, { fields... } };
}

template <typename T>
concept JsonRecord = requires
{
    T::jsonFields;
};

namespace jsoncoding_detail {

    // A member's JSON value type, and whether the member may be absent.
    template <typename T> struct Field {
        using Value = T;
        static constexpr bool optional = false;
    };
    template <typename T> struct Field<std::optional<T>> {
        using Value = T;
        static constexpr bool optional = true;
    };

    // The key is absent or null: nothing for an optional member, an error naming the key for a required one.
    JsonError missingKey(const JsonPath& record, const char* key, bool isNull);

    template <typename Record, typename Member>
    bool decodeField(const QJsonObject& object, const JsonPath& path, const JsonField<Record, Member>& field,
        Record& record, std::optional<JsonError>& error)
    {
        const auto it = object.constFind(QLatin1String(field.key));
        const bool found = it != object.constEnd();
        const QJsonValue value = found ? it.value() : QJsonValue(QJsonValue::Undefined);
        if (!found || value.isNull()) {
            if constexpr (Field<Member>::optional)
                return true;
            error = missingKey(path, field.key, found);
            return false;
        }
        using Value = typename Field<Member>::Value;
        Result<Value, JsonError> decoded = JsonValueCoding<Value>::decode(value, JsonPath(path, field.key));
        if (!decoded) {
            error = decoded.error();
            return false;
        }
        record.*field.member = std::move(decoded).value();
        return true;
    }

    template <typename Record, typename Member>
    bool encodeField(QJsonObject& object, const char* recordName, const JsonField<Record, Member>& field,
        const Record& record, std::optional<JsonError>& error)
    {
        const Member& member = record.*field.member;
        Result<QJsonValue, JsonError> encoded = QJsonValue();
        if constexpr (Field<Member>::optional) {
            if (!member)
                return true;
            encoded = JsonValueCoding<typename Field<Member>::Value>::encode(*member, recordName, field.key);
        } else {
            encoded = JsonValueCoding<Member>::encode(member, recordName, field.key);
        }
        if (!encoded) {
            error = encoded.error();
            return false;
        }
        object.insert(QLatin1String(field.key), encoded.value());
        return true;
    }

} // namespace jsoncoding_detail

template <JsonRecord T> struct JsonValueCoding<T> {
    static Result<T, JsonError> decode(const QJsonValue& value, const JsonPath& path)
    {
        constexpr auto table = T::jsonFields;
        const JsonPath here = path.orNamed(table.name);
        if (!value.isObject())
            return jsonTypeMismatch(here, "an object", value);
        const QJsonObject object = value.toObject();
        T record;
        std::optional<JsonError> error;
        std::apply(
            [&](const auto&... field) { (jsoncoding_detail::decodeField(object, here, field, record, error) && ...); },
            table.fields);
        if (error)
            return *error;
        return record;
    }

    static Result<QJsonObject, JsonError> encodeObject(const T& record)
    {
        constexpr auto table = T::jsonFields;
        QJsonObject object;
        std::optional<JsonError> error;
        std::apply(
            [&](const auto&... field) {
                (jsoncoding_detail::encodeField(object, table.name, field, record, error) && ...);
            },
            table.fields);
        if (error)
            return *error;
        return object;
    }

    static Result<QJsonValue, JsonError> encode(const T& record, const char*, const char*)
    {
        Result<QJsonObject, JsonError> object = encodeObject(record);
        if (!object)
            return object.error();
        return QJsonValue(object.value());
    }
};

// Parses a reply body as JSON (an object or an array at the top level).
Result<QJsonDocument, JsonError> parseJsonDocument(const QByteArray& data);

// Decodes one record, or a list of records, from JSON text.
template <JsonRecord T> Result<T, JsonError> decodeJson(const QByteArray& data)
{
    Result<QJsonDocument, JsonError> document = parseJsonDocument(data);
    if (!document)
        return document.error();
    const QJsonValue root = document->isObject() ? QJsonValue(document->object()) : QJsonValue(document->array());
    return JsonValueCoding<T>::decode(root, JsonPath());
}

template <JsonRecord T> Result<QList<T>, JsonError> decodeJsonArray(const QByteArray& data)
{
    Result<QJsonDocument, JsonError> document = parseJsonDocument(data);
    if (!document)
        return document.error();
    const QJsonValue root = document->isObject() ? QJsonValue(document->object()) : QJsonValue(document->array());
    return JsonValueCoding<QList<T>>::decode(root, JsonPath());
}

// Encodes one record, or a list of records, as compact JSON text.
template <JsonRecord T> Result<QByteArray, JsonError> encodeJson(const T& record)
{
    Result<QJsonObject, JsonError> object = JsonValueCoding<T>::encodeObject(record);
    if (!object)
        return object.error();
    return QJsonDocument(object.value()).toJson(QJsonDocument::Compact);
}

template <JsonRecord T> Result<QByteArray, JsonError> encodeJsonArray(const QList<T>& records)
{
    Result<QJsonValue, JsonError> array = JsonValueCoding<QList<T>>::encode(records, nullptr, nullptr);
    if (!array)
        return array.error();
    return QJsonDocument(array->toArray()).toJson(QJsonDocument::Compact);
}

} // namespace pendra
