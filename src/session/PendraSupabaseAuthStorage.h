#pragma once

#include "platform/AuthSessionStorage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace pendra {

// The tokens of a session record that the authentication client kept.
struct StoredSessionTokens {
    QString accessToken; // never empty
    QString refreshToken; // never empty
    std::optional<double> expiresAt; // seconds since 1970 as stored, negative ones included
};

// The session storage handed to the authentication client: its session record lives in the keychain
// under the current service. Records kept by an older client (another service, camelCase fields, a
// negative expiry) are repaired and moved when they are stored or read.
class PendraSupabaseAuthStorage : public AuthSessionStorage {
public:
    static inline const QString errorDomain = QStringLiteral("PendraSupabaseAuthStorage");

    std::optional<AuthStorageError> store(const QString& key, const QByteArray& value) override;
    std::optional<QByteArray> retrieve(const QString& key) override;
    std::optional<AuthStorageError> remove(const QString& key) override;

    // The keys the client may have used, the configured project's own key first.
    static QStringList sessionKeys();
    static std::optional<StoredSessionTokens> storedSessionTokens();
    // False when a record could not be removed.
    static bool removeAllSessions();

    // "sb-<first label of the project host>-auth-token"; nothing without a usable SUPABASE_URL.
    static std::optional<QString> derivedAuthTokenKey(const std::optional<QString>& supabaseUrl);

    struct Found {
        QByteArray data;
        QString service;
    };
    static std::optional<Found> findSessionData(const QString& key);
    static bool writeItem(const QString& key, const QString& service, const QByteArray& data);
    static std::optional<QByteArray> convertCamelCaseKeys(const QByteArray& data);
    // now: seconds since 1970; a negative expiry becomes now + 3600.
    static std::optional<QByteArray> sanitizeExpiry(const QByteArray& data, double now);
    static std::optional<StoredSessionTokens> parseSessionTokens(const QByteArray& data);
};

} // namespace pendra
