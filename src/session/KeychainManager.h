#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pendra {

// The session's three small keychain items: "access_token", "refresh_token" and the expiry under
// tokenExpiresAtKey. Every instance works on the same items. Reading never prompts: an item that
// would need the user to unlock a keyring is treated as absent. Older layouts (the legacy service,
// an expiry kept in user defaults) are moved to the current one when they are met.
class KeychainManager {
public:
    KeychainManager();

    // Made on first use, kept for the life of the process.
    static KeychainManager& shared();

    const QString tokenExpiresAtKey;

    std::optional<QString> getToken(const QString& key);
    bool saveToken(const QString& value, const QString& key);
    // True when both services' items are gone (or were never there); callers may ignore it.
    bool deleteToken(const QString& key);
    // False when the access or the refresh token could not be written (the expiry does not count).
    bool storeTokens(const std::optional<QString>& accessToken, const std::optional<QString>& refreshToken,
        std::optional<double> expiresAt);
    // Seconds since 1970; only a positive finite value counts.
    std::optional<double> tokenExpiry();
    void migrateLegacyTokenExpiry();

    // Every write goes to the current service; the legacy one is only read and cleared.
    static QString currentService();
    static QString legacyService();
    // Where the authentication client's session record was kept before (see PendraSupabaseAuthStorage).
    static QString oldClientService();

    struct Item {
        int status = 0;
        std::optional<QByteArray> data;
        std::optional<QString> text; // the data as UTF-8, when it is valid UTF-8
    };
    static Item readItem(const QString& key, const QString& service);
    static bool deleteItem(const QString& key, const QString& service);
};

} // namespace pendra
