#include "session/AuthCallbackData.h"

#include "session/SessionText.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <cmath>

namespace pendra {

namespace {

    Q_LOGGING_CATEGORY(lcCallback, "pendra.session.callback")

    bool requireText(const QJsonObject& object, const QString& key, QString* out, QString* error)
    {
        const QJsonValue value = object.value(key);
        if (!value.isString()) {
            if (error)
                *error = (value.isUndefined() ? QStringLiteral("missing \"%1\"") : QStringLiteral("\"%1\" is not text"))
                             .arg(key);
            return false;
        }
        *out = value.toString();
        return true;
    }

    double readExpiry(const QJsonValue& value, double fallback)
    {
        if (value.isDouble()) {
            const double seconds = value.toDouble();
            return std::isfinite(seconds) && seconds > 0 ? seconds : fallback;
        }
        if (value.isString()) {
            const auto seconds = parseTrimmedDouble(value.toString());
            return seconds && std::isfinite(*seconds) && *seconds > 0 ? *seconds : fallback;
        }
        return fallback;
    }

    std::optional<AuthCallbackUser> decodeUser(const QJsonValue& json, QString* error)
    {
        if (!json.isObject()) {
            if (error)
                *error = json.isUndefined() ? QStringLiteral("missing \"user\"")
                                            : QStringLiteral("\"user\" is not an object");
            return std::nullopt;
        }
        const QJsonObject object = json.toObject();
        AuthCallbackUser user;
        if (!requireText(object, QStringLiteral("id"), &user.id, error))
            return std::nullopt;

        const QJsonValue email = object.value(QStringLiteral("email"));
        if (email.isString()) {
            user.email = email.toString();
        } else if (!email.isUndefined() && !email.isNull()) {
            if (error)
                *error = QStringLiteral("\"email\" is not text");
            return std::nullopt;
        }

        // The metadata only feeds the display name: a value we cannot hold is dropped, not fatal.
        const QJsonValue metadata = object.value(QStringLiteral("user_metadata"));
        if (metadata.isObject()) {
            QMap<QString, AnyCodable> values;
            const QJsonObject entries = metadata.toObject();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (auto value = AnyCodable::fromJson(it.value()))
                    values.insert(it.key(), *value);
                else
                    qCInfo(lcCallback, "Skipped user_metadata entry \"%s\": not a scalar", qUtf8Printable(it.key()));
            }
            user.userMetadata = values;
        } else if (!metadata.isUndefined() && !metadata.isNull()) {
            qCInfo(lcCallback, "Skipped user_metadata: not an object");
        }
        return user;
    }

} // namespace

QJsonObject AuthCallbackUser::toJson() const
{
    QJsonObject object { { QStringLiteral("id"), id } };
    if (email)
        object.insert(QStringLiteral("email"), *email);
    if (userMetadata) {
        QJsonObject metadata;
        for (auto it = userMetadata->begin(); it != userMetadata->end(); ++it)
            metadata.insert(it.key(), it.value().toJson());
        object.insert(QStringLiteral("user_metadata"), metadata);
    }
    return object;
}

std::optional<QByteArray> AuthCallbackData::decodeCarriage(const QString& data)
{
    QString text = data;
    text.replace(QLatin1Char(' '), QLatin1Char('+'));
    text.replace(QLatin1Char('-'), QLatin1Char('+'));
    text.replace(QLatin1Char('_'), QLatin1Char('/'));
    while (text.size() % 4 != 0)
        text += QLatin1Char('=');
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<AuthCallbackData> AuthCallbackData::decode(const QByteArray& json, double now, QString* error)
{
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    AuthCallbackData data;
    if (!requireText(object, QStringLiteral("access_token"), &data.accessToken, error)
        || !requireText(object, QStringLiteral("refresh_token"), &data.refreshToken, error))
        return std::nullopt;
    auto user = decodeUser(object.value(QStringLiteral("user")), error);
    if (!user)
        return std::nullopt;
    data.user = std::move(*user);
    data.expiresAt = readExpiry(object.value(QStringLiteral("expires_at")), now + 3600);
    return data;
}

std::optional<AuthCallbackData> AuthCallbackData::decode(const QByteArray& json, QString* error)
{
    return decode(json, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, error);
}

QByteArray AuthCallbackData::encode() const
{
    const QJsonObject object {
        { QStringLiteral("access_token"), accessToken },
        { QStringLiteral("refresh_token"), refreshToken },
        { QStringLiteral("expires_at"), expiresAt },
        { QStringLiteral("user"), user.toJson() },
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace pendra
