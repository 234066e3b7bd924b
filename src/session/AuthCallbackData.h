#pragma once

#include "session/AnyCodable.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace pendra {

// The signed-in user of a sign-in callback.
struct AuthCallbackUser {
    QString id; // as the web site sent it; see canonicalUserId
    std::optional<QString> email;
    std::optional<QMap<QString, AnyCodable>> userMetadata;

    QJsonObject toJson() const;
    bool operator==(const AuthCallbackUser&) const = default;
};

// The session that the web site hands over in a sign-in callback URL's "data" query item: base64 of
// this record's UTF-8 JSON.
struct AuthCallbackData {
    QString accessToken;
    QString refreshToken;
    double expiresAt = 0; // seconds since 1970
    AuthCallbackUser user;

    // The base64 text of "data" (standard or URL-safe alphabet, padded or not, '+' possibly turned
    // into a space) as bytes; nothing when it is not base64.
    static std::optional<QByteArray> decodeCarriage(const QString& data);

    // Nothing when a required key is missing or of the wrong type; *error then says which.
    // now (seconds since 1970) dates the fallback expiry of now + 3600 s for a missing or unusable
    // "expires_at". A "user_metadata" value that is an array or an object is left out.
    static std::optional<AuthCallbackData> decode(const QByteArray& json, double now, QString* error = nullptr);
    static std::optional<AuthCallbackData> decode(const QByteArray& json, QString* error = nullptr);

    QByteArray encode() const;
    bool operator==(const AuthCallbackData&) const = default;
};

} // namespace pendra
