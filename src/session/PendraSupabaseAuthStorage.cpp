/*
 * Reads, repairs and writes session records, which are JSON kept as keychain items. Storing
 * converts camelCase keys, replaces a negative expiry and then writes to the current service.
 * Retrieving looks in the current service and then the old client's, applies the same two repairs
 * in the same order, copies the tokens to KeychainManager's separate items and moves an old record
 * over. The repair helpers return nothing when there is nothing to change, and callers then keep
 * the bytes they had. Lookups without a given key go through a fixed order of candidate keys.
 */
#include "session/PendraSupabaseAuthStorage.h"

#include "platform/BundleConfig.h"
#include "platform/Console.h"
#include "platform/Keychain.h"
#include "session/KeychainManager.h"
#include "session/SessionText.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace pendra {

namespace {

    double currentTime()
    {
        return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    }

    // Gives a document only for complete, valid JSON, whose top level QJsonDocument limits to an
    // object or an array.
    std::optional<QJsonDocument> parseJson(const QByteArray& data)
    {
        QJsonParseError error {};
        QJsonDocument document = QJsonDocument::fromJson(data, &error);
        if (error.error != QJsonParseError::NoError || document.isNull())
            return std::nullopt;
        return document;
    }

    // Puts an underscore before each uppercase letter except a leading one, then lowers it:
    // "accessToken" becomes "access_token", and "userID" becomes "user_i_d". Keys already in
    // snake_case pass unchanged.
    QString snakeCase(const QString& key)
    {
        QString converted;
        bool first = true;
        // Going by code points rather than QChar keeps characters outside the basic plane in one
        // piece.
        for (char32_t c : key.toUcs4()) {
            if (QChar::isUpper(c)) {
                if (!first)
                    converted += QLatin1Char('_');
                const char32_t lower = QChar::toLower(c);
                converted += QString::fromUcs4(&lower, 1);
            } else {
                converted += QString::fromUcs4(&c, 1);
            }
            first = false;
        }
        return converted;
    }

    // Rebuilds objects and arrays recursively, renaming keys at every depth; other values, strings
    // included, are returned as they are. If two keys convert to the same name, the later insert
    // replaces the earlier one.
    QJsonValue convertKeys(const QJsonValue& value)
    {
        if (value.isObject()) {
            QJsonObject converted;
            const QJsonObject object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it)
                converted.insert(snakeCase(it.key()), convertKeys(it.value()));
            return converted;
        }
        if (value.isArray()) {
            QJsonArray converted;
            for (const QJsonValue& element : value.toArray())
                converted.append(convertKeys(element));
            return converted;
        }
        return value;
    }

    // Accepts the expiry as a number or as text, so both -5 and "-5" count. Text that is not
    // wholly a number, and other JSON types, are not negative and stay untouched.
    bool isNegativeExpiry(const QJsonValue& value)
    {
        if (value.isDouble())
            return value.toDouble() < 0;
        if (value.isString()) {
            const auto number = parseWholeDouble(value.toString());
            return number && *number < 0;
        }
        return false;
    }

    // Replaces negative expiries in this object and, by recursion, in its session members. Returns
    // whether anything changed, which decides if the record is serialised again.
    bool repairExpiry(QJsonObject& object, qint64 replacement)
    {
        bool changed = false;
        for (const QString& key : { QStringLiteral("expires_at"), QStringLiteral("expiresAt") }) {
            if (object.contains(key) && isNegativeExpiry(object.value(key))) {
                // The replacement is stored as a JSON number even where the old value was text.
                object.insert(key, replacement);
                changed = true;
            }
        }
        for (const QString& member : { QStringLiteral("session"), QStringLiteral("currentSession") }) {
            if (!object.value(member).isObject())
                continue;
            QJsonObject nested = object.value(member).toObject();
            if (repairExpiry(nested, replacement)) {
                // The nested object is a copy, so its repair is lost unless it is put back into
                // the parent.
                object.insert(member, nested);
                changed = true;
            }
        }
        return changed;
    }

    // The first key wins whenever it holds a string, even an empty one; the alternative is read
    // only if the first is missing or of another type.
    std::optional<QString> firstText(const QJsonObject& object, const QString& key, const QString& alternative)
    {
        if (object.value(key).isString())
            return object.value(key).toString();
        if (object.value(alternative).isString())
            return object.value(alternative).toString();
        return std::nullopt;
    }

    AuthStorageError storageError(int code, const QString& message)
    {
        return { PendraSupabaseAuthStorage::errorDomain, code, message };
    }

} // namespace

std::optional<QString> PendraSupabaseAuthStorage::derivedAuthTokenKey(const std::optional<QString>& supabaseUrl)
{
    if (!supabaseUrl)
        return std::nullopt;
    const QUrl url(*supabaseUrl, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString label = url.host().section(QLatin1Char('.'), 0, 0);
    if (label.isEmpty())
        return std::nullopt;
    return QStringLiteral("sb-") + label + QStringLiteral("-auth-token");
}

// The order matters to storedSessionTokens, which returns the first usable record. Without a
// usable URL the list still holds the fixed names.
QStringList PendraSupabaseAuthStorage::sessionKeys()
{
    QStringList keys;
    if (const auto derived = derivedAuthTokenKey(bundleConfigValue(QStringLiteral("SUPABASE_URL"))))
        keys << *derived;
    keys << QStringLiteral("supabase.auth.token") << QStringLiteral("supabase.session")
         << QStringLiteral("supabase.auth.session") << QStringLiteral("supabase.auth.currentSession");
    return keys;
}

// The current service comes first, so its record hides one under the old service. Raw data is
// enough for a match, valid UTF-8 or not, and a read that fails for whatever reason counts as not
// found.
std::optional<PendraSupabaseAuthStorage::Found> PendraSupabaseAuthStorage::findSessionData(const QString& key)
{
    for (const QString& service : { KeychainManager::currentService(), KeychainManager::oldClientService() }) {
        const auto item = KeychainManager::readItem(key, service);
        if (item.data)
            return Found { *item.data, service };
    }
    return std::nullopt;
}

bool PendraSupabaseAuthStorage::writeItem(const QString& key, const QString& service, const QByteArray& data)
{
    return Keychain::write(service, key, data) == Keychain::Success;
}

// Returns the converted record, or nothing when it is not JSON, not valid UTF-8 or names none of
// the known camelCase fields.
std::optional<QByteArray> PendraSupabaseAuthStorage::convertCamelCaseKeys(const QByteArray& data)
{
    const auto document = parseJson(data);
    if (!document)
        return std::nullopt;
    const QJsonValue converted
        = convertKeys(document->isObject() ? QJsonValue(document->object()) : QJsonValue(document->array()));
    const auto text = strictUtf8(data);
    if (!text)
        return std::nullopt;
    const QByteArray serialized = converted.isObject()
        ? QJsonDocument(converted.toObject()).toJson(QJsonDocument::Compact)
        : QJsonDocument(converted.toArray()).toJson(QJsonDocument::Compact);
    // These names only decide whether to convert; once one of them appears, convertKeys has
    // renamed all keys, not just these. The quotes are part of the search, so a longer key such as
    // "myaccessToken" does not match.
    static const QStringList camelFields { QStringLiteral("\"accessToken\""), QStringLiteral("\"refreshToken\""),
        QStringLiteral("\"expiresAt\""), QStringLiteral("\"expiresIn\""), QStringLiteral("\"tokenType\""),
        QStringLiteral("\"isExpired\"") };
    const bool hasCamelField = std::any_of(
        camelFields.begin(), camelFields.end(), [&](const QString& field) { return text->contains(field); });
    if (!hasCamelField)
        return std::nullopt;
    return serialized;
}

std::optional<QByteArray> PendraSupabaseAuthStorage::sanitizeExpiry(const QByteArray& data, double now)
{
    const auto document = parseJson(data);
    if (!document || !document->isObject())
        return std::nullopt;
    QJsonObject object = document->object();
    // The fraction is dropped before the hour is added: with now at 1700000000.7 the new expiry is
    // 1700003600.
    if (!repairExpiry(object, qint64(std::floor(now)) + 3600))
        return std::nullopt;
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Requires both tokens to be non-empty strings, while the expiry is optional: a missing or
// unreadable one still gives a result.
std::optional<StoredSessionTokens> PendraSupabaseAuthStorage::parseSessionTokens(const QByteArray& data)
{
    const auto document = parseJson(data);
    if (!document || !document->isObject())
        return std::nullopt;
    QJsonObject object = document->object();
    // A nested session replaces the outer object completely, so tokens beside it are not
    // considered.
    if (object.value(QStringLiteral("session")).isObject())
        object = object.value(QStringLiteral("session")).toObject();

    const auto access = firstText(object, QStringLiteral("access_token"), QStringLiteral("accessToken"));
    const auto refresh = firstText(object, QStringLiteral("refresh_token"), QStringLiteral("refreshToken"));
    if (!access || access->isEmpty() || !refresh || refresh->isEmpty())
        return std::nullopt;

    StoredSessionTokens tokens { *access, *refresh, std::nullopt };
    // Presence decides, not type: an expires_at that is null still keeps expiresAt from being
    // read.
    const QJsonValue expiry = object.contains(QStringLiteral("expires_at")) ? object.value(QStringLiteral("expires_at"))
                                                                            : object.value(QStringLiteral("expiresAt"));
    if (expiry.isDouble())
        tokens.expiresAt = expiry.toDouble();
    else if (expiry.isString())
        tokens.expiresAt = parseTrimmedDouble(expiry.toString());
    return tokens;
}

// An empty result means success. Only a failed write is an error; bytes that cannot be parsed as
// JSON skip both repairs and are stored as they came.
std::optional<AuthStorageError> PendraSupabaseAuthStorage::store(const QString& key, const QByteArray& value)
{
    QByteArray bytes = value;
    if (const auto converted = convertCamelCaseKeys(bytes)) {
        bytes = *converted;
        console(QStringLiteral("🔧 [Auth] SupabaseAuthStorage.store: Converted camelCase keys to snake_case for key '")
            + key + QLatin1Char('\''));
    }
    // Works on the converted bytes, so that the second repair does not bring back the camelCase
    // keys.
    if (const auto sanitized = sanitizeExpiry(bytes, currentTime())) {
        bytes = *sanitized;
        console(QStringLiteral("🔧 [Auth] SupabaseAuthStorage.store: Sanitized corrupt expires_at for key '") + key
            + QLatin1Char('\''));
    }
    if (!writeItem(key, KeychainManager::currentService(), bytes))
        return storageError(-1, QStringLiteral("Failed to store Supabase session in keychain."));
    return std::nullopt;
}

std::optional<QByteArray> PendraSupabaseAuthStorage::retrieve(const QString& key)
{
    const auto found = findSessionData(key);
    if (!found) {
        console(QStringLiteral("🔐 [Auth] SupabaseAuthStorage.retrieve(") + key + QStringLiteral("): no data found"));
        return std::nullopt;
    }
    console(QStringLiteral("🔐 [Auth] SupabaseAuthStorage.retrieve(%1): found %2 bytes in %3")
                .arg(key)
                .arg(found->data.size())
                .arg(found->service));
    // The record holds both tokens: only its length and a few leading characters may be shown.
    if (const auto text = strictUtf8(found->data))
        console(QStringLiteral("🔐 [Auth] Session blob: ") + redacted(*text));

    const QString current = KeychainManager::currentService();
    QByteArray bytes = found->data;
    if (const auto converted = convertCamelCaseKeys(bytes)) {
        bytes = *converted;
        // Goes to the current service even when the record was found under the old one. The caller
        // gets the repaired bytes whether or not this write succeeds.
        writeItem(key, current, bytes);
        console(
            QStringLiteral("🔧 [Auth] SupabaseAuthStorage.retrieve: Converted camelCase keys to snake_case for key '")
            + key + QLatin1Char('\''));
    }
    if (const auto sanitized = sanitizeExpiry(bytes, currentTime())) {
        bytes = *sanitized;
        writeItem(key, current, bytes);
        console(QStringLiteral("🔧 [Auth] SupabaseAuthStorage.retrieve: Sanitized corrupt expires_at for key '") + key
            + QLatin1Char('\''));
    }
    // Has to follow the expiry repair, because storeTokens removes the saved expiry when given a
    // negative one. A record without an expiry clears it too, and one without both tokens leaves
    // KeychainManager's items alone.
    if (const auto tokens = parseSessionTokens(bytes))
        KeychainManager::shared().storeTokens(tokens->accessToken, tokens->refreshToken, tokens->expiresAt);
    if (found->service != current) {
        writeItem(key, current, bytes);
        KeychainManager::deleteItem(key, found->service);
    }
    return bytes;
}

std::optional<AuthStorageError> PendraSupabaseAuthStorage::remove(const QString& key)
{
    // Both services are cleared before either result is judged; a record left under the old one
    // would be found by the next retrieve.
    const bool current = KeychainManager::deleteItem(key, KeychainManager::currentService());
    const bool old = KeychainManager::deleteItem(key, KeychainManager::oldClientService());
    if (!current || !old)
        return storageError(-2, QStringLiteral("Failed to remove Supabase session from keychain."));
    return std::nullopt;
}

// Only reads: nothing is repaired, moved or copied, so the expiry may be negative here, unlike
// after retrieve.
std::optional<StoredSessionTokens> PendraSupabaseAuthStorage::storedSessionTokens()
{
    for (const QString& key : sessionKeys()) {
        const auto found = findSessionData(key);
        if (!found)
            continue;
        // A record without usable tokens does not end the search; the next key is tried.
        if (auto tokens = parseSessionTokens(found->data))
            return tokens;
    }
    return std::nullopt;
}

bool PendraSupabaseAuthStorage::removeAllSessions()
{
    bool removed = true;
    for (const QString& key : sessionKeys()) {
        // The deletion stands left of && so that it still runs after an earlier failure.
        // KeychainManager's own token items are not touched.
        removed = KeychainManager::deleteItem(key, KeychainManager::currentService()) && removed;
        removed = KeychainManager::deleteItem(key, KeychainManager::oldClientService()) && removed;
    }
    return removed;
}

} // namespace pendra
