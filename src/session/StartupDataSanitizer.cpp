/*
 * Removes stored auth sessions that carry a negative expiry, or are nothing but a negative number,
 * from the two settings suites and from the keyring. The two sanitize methods gather candidate
 * keys, read what is stored under them and delete an entry only when isCorruptStoredSession
 * condemns it. That check sorts a value by its type, then searches its text or walks its JSON down
 * to the expiry fields. A session that merely ran out has a positive expiry and is kept, as is
 * anything missing, unreadable or of an unexpected type.
 */
#include "session/StartupDataSanitizer.h"

#include "platform/AppIdentity.h"
#include "platform/BundleConfig.h"
#include "platform/Console.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "session/KeychainManager.h"
#include "session/PendraSupabaseAuthStorage.h"
#include "session/SessionText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pendra {

namespace {

    std::optional<QString> derivedKey()
    {
        return PendraSupabaseAuthStorage::derivedAuthTokenKey(bundleConfigValue(QStringLiteral("SUPABASE_URL")));
    }

    // Text that is no number gives false, and so does zero: "-1" counts, "0" and "abc" do not.
    bool isNegativeNumberText(const QString& text)
    {
        const auto number = parseTrimmedDouble(text);
        return number && *number < 0;
    }

    // Plain substring search, so it also finds the marker in text that does not parse, such as a
    // truncated session. Spacing must match exactly, but the unquoted forms match as prefixes:
    // "expires_at":-1700 is found through "expires_at":-1.
    bool containsNegativeExpiryText(const QString& text)
    {
        static const QStringList patterns {
            QStringLiteral(R"("expires_at":"-1")"),
            QStringLiteral(R"("expiresAt":"-1")"),
            QStringLiteral(R"("expires_at":-1)"),
            QStringLiteral(R"("expiresAt":-1)"),
            QStringLiteral(R"("expires_at": "-1")"),
            QStringLiteral(R"("expiresAt": "-1")"),
            QStringLiteral(R"("expires_at":"-1.0")"),
            QStringLiteral(R"("expiresAt":"-1.0")"),
        };
        return std::any_of(patterns.begin(), patterns.end(), [&](const QString& p) { return text.contains(p); });
    }

    // Yields only a complete object or array. A bare -1 gives nothing here, which is why callers
    // test for a negative number separately.
    std::optional<QJsonValue> parseJsonValue(const QByteArray& bytes)
    {
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError)
            return std::nullopt;
        if (document.isObject())
            return QJsonValue(document.object());
        if (document.isArray())
            return QJsonValue(document.array());
        return std::nullopt;
    }

    bool isCorruptText(const QString& text)
    {
        if (isNegativeNumberText(text) || containsNegativeExpiryText(text))
            return true;
        // Parsing catches what the fixed patterns miss, such as "expires_at" : -5 with other
        // spacing or another value.
        const auto json = parseJsonValue(text.toUtf8());
        return json && StartupDataSanitizer::containsNegativeExpiry(*json);
    }

    bool isNegativeExpiryValue(const QJsonValue& value)
    {
        if (value.isDouble())
            return value.toDouble() < 0;
        if (value.isString())
            return isNegativeNumberText(value.toString());
        return false;
    }

    // The first four fragments match in any case, while "sb-" is compared with the key as written,
    // so "SB-x" does not match by that fragment.
    bool matchesSessionPattern(const QString& key)
    {
        const QString lower = key.toLower();
        return lower.contains(QStringLiteral("supabase")) || lower.contains(QStringLiteral("gotrue"))
            || lower.contains(QStringLiteral("auth.session")) || lower.contains(QStringLiteral("auth-token"))
            || key.contains(QStringLiteral("sb-"));
    }

    // True only when something was removed, which tells the caller that the suite needs
    // synchronizing. A key listed twice is harmless, as the second pass no longer finds it.
    bool removeIfCorrupt(UserDefaults& suite, const QString& key)
    {
        if (!suite.contains(key) || !StartupDataSanitizer::isCorruptStoredSession(suite.value(key)))
            return false;
        console(QStringLiteral("🧹 [StartupDataSanitizer] Removing corrupt Supabase key: ") + key);
        suite.remove(key);
        return true;
    }

} // namespace

// Searches depth first, so {"user":{"expiresAt":"-1"}} is found through the nested object. A
// negative number counts only under an expiry key: {"offset":-1} passes. JSON held inside a string
// value is not opened.
bool StartupDataSanitizer::containsNegativeExpiry(const QJsonValue& json)
{
    if (json.isObject()) {
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString key = it.key().toLower();
            const bool isExpiryKey = key == QStringLiteral("expires_at") || key == QStringLiteral("expiresat");
            if (isExpiryKey && isNegativeExpiryValue(it.value()))
                return true;
            // Also reached for an expiry key whose own value was acceptable, since that value may
            // be an object or array.
            if (containsNegativeExpiry(it.value()))
                return true;
        }
        return false;
    }
    if (json.isArray()) {
        const QJsonArray array = json.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue& v) { return containsNegativeExpiry(v); });
    }
    return false;
}

bool StartupDataSanitizer::isCorruptStoredSession(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return isCorruptText(value.toString());
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return containsNegativeExpiry(QJsonValue::fromVariant(value));
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Once the bytes parse as JSON, the walk alone decides. The text checks are for bytes that
        // do not parse, and bytes that are not UTF-8 either count as intact.
        if (const auto json = parseJsonValue(bytes))
            return containsNegativeExpiry(*json);
        const auto text = strictUtf8(bytes);
        return text && (isNegativeNumberText(*text) || containsNegativeExpiryText(*text));
    }
    // Other types are kept, even a negative number stored as an integer rather than as text.
    default:
        return false;
    }
}

QList<UserDefaults*> StartupDataSanitizer::userDefaultsSuites()
{
    return { &UserDefaults::standard(), &UserDefaults::appGroup() };
}

QStringList StartupDataSanitizer::userDefaultsKeys()
{
    QStringList keys { QStringLiteral("supabase.session"), QStringLiteral("supabase.auth.session"),
        QStringLiteral("supabase.auth.currentSession"), QStringLiteral("gotrue.session"),
        QStringLiteral("gotrue.currentSession"), QStringLiteral("auth.session"), QStringLiteral("auth.currentSession"),
        QStringLiteral("sb-") + kAppIdentifier + QStringLiteral("-auth-token"),
        QStringLiteral("sb-") + kAppIdentifier + QStringLiteral(".ios-auth-token"),
        QStringLiteral("sb-") + kAppIdentifier + QStringLiteral(".mac-auth-token") };
    if (const auto derived = derivedKey())
        keys << *derived;
    return keys;
}

QStringList StartupDataSanitizer::keychainAccounts()
{
    QStringList accounts;
    if (const auto derived = derivedKey())
        accounts << *derived;
    accounts << QStringLiteral("supabase.auth.token") << QStringLiteral("supabase.session")
             << QStringLiteral("supabase.auth.session") << QStringLiteral("supabase.auth.currentSession");
    return accounts;
}

QStringList StartupDataSanitizer::keychainServices()
{
    return { KeychainManager::currentService(), KeychainManager::legacyService(), KeychainManager::oldClientService() };
}

void StartupDataSanitizer::sanitizeUserDefaults()
{
    const QStringList keys = userDefaultsKeys();
    for (UserDefaults* suite : userDefaultsSuites()) {
        bool changed = false;
        // The compound assignment calls removeIfCorrupt for every key; a short-circuiting || would
        // stop checking after the first removal.
        for (const QString& key : keys)
            changed |= removeIfCorrupt(*suite, key);
        // Catches session keys under names the fixed list does not have.
        for (const QString& key : suite->allKeys()) {
            if (matchesSessionPattern(key))
                changed |= removeIfCorrupt(*suite, key);
        }
        if (changed)
            suite->synchronize();
    }
}

void StartupDataSanitizer::sanitizeKeychain()
{
    const QStringList accounts = keychainAccounts();
    std::vector<std::pair<QString, QString>> items;
    for (const QString& service : keychainServices()) {
        // Three services with four accounts each make 12 items, or 15 when a key can be derived
        // from the configured URL.
        for (const QString& account : accounts)
            items.emplace_back(service, account);
    }
    // One look at the keyring for all of them: it runs before the window shows.
    const auto reads = Keychain::readMany(items);
    // Results are matched to items by position, so reads must keep the order in which items was
    // filled.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& [service, account] = items[i];
        // An entry that is absent or could not be read is left alone, since nothing shows it to be
        // corrupt.
        if (reads[i].status != Keychain::Success)
            continue;
        const auto text = strictUtf8(reads[i].data);
        if (!text || !isCorruptStoredSession(*text))
            continue;
        Keychain::remove(service, account);
        console(QStringLiteral("🧹 [StartupDataSanitizer] Removed corrupt Supabase session from keychain (%1/%2)")
                    .arg(service, account));
    }
}

} // namespace pendra
