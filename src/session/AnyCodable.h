#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>
#include <variant>

namespace pendra {

// One JSON scalar of any kind: text, Boolean, 64-bit integer, double, or null (the empty value).
class AnyCodable {
public:
    using Value = std::variant<std::monostate, QString, bool, qint64, double>;

    AnyCodable() = default;
    AnyCodable(Value value)
        : m_value(std::move(value))
    {
    }

    const Value& value() const { return m_value; }
    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    // The text when the value is text, else nothing.
    std::optional<QString> text() const;

    // Nothing for an array or an object, which this type does not hold.
    static std::optional<AnyCodable> fromJson(const QJsonValue& json);
    QJsonValue toJson() const;

    bool operator==(const AnyCodable&) const = default;

private:
    Value m_value;
};

} // namespace pendra
