#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace pendra {

class UserDefaults;

// Removes stored authentication sessions with a negative expiry at launch, so that the
// authentication client never restores one. Both passes are synchronous and can run again at no
// cost: a second run finds nothing left to remove.
class StartupDataSanitizer {
public:
    // The standard defaults, then the app-group suite.
    static void sanitizeUserDefaults();
    static void sanitizeKeychain();

    // value: a stored defaults value (text, bytes, map, list, number) or keychain text.
    static bool isCorruptStoredSession(const QVariant& value);
    static bool containsNegativeExpiry(const QJsonValue& json);

    static QList<UserDefaults*> userDefaultsSuites();
    // The fixed keys of earlier session stores, then the configured project's own key when there is one.
    static QStringList userDefaultsKeys();
    static QStringList keychainAccounts();
    static QStringList keychainServices();
};

} // namespace pendra
