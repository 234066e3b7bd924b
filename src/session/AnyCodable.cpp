#include "session/AnyCodable.h"

#include <QVariant>

#include <cmath>

namespace pendra {

std::optional<QString> AnyCodable::text() const
{
    if (const auto* text = std::get_if<QString>(&m_value))
        return *text;
    return std::nullopt;
}

std::optional<AnyCodable> AnyCodable::fromJson(const QJsonValue& json)
{
    switch (json.type()) {
    case QJsonValue::String:
        return AnyCodable(json.toString());
    case QJsonValue::Bool:
        return AnyCodable(json.toBool());
    case QJsonValue::Double: {
        // Integers are kept as parsed; a number written with a fraction or an exponent is an integer
        // only when its value is whole and fits.
        const QVariant number = json.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return AnyCodable(number.toLongLong());
        const double value = json.toDouble();
        if (std::trunc(value) == value && value >= -9223372036854775808.0 && value < 9223372036854775808.0)
            return AnyCodable(qint64(value));
        return AnyCodable(value);
    }
    case QJsonValue::Null:
        return AnyCodable();
    default:
        return std::nullopt;
    }
}

QJsonValue AnyCodable::toJson() const
{
    return std::visit(
        [](const auto& v) -> QJsonValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return QJsonValue(QJsonValue::Null);
            else
                return QJsonValue(v);
        },
        m_value);
}

} // namespace pendra
