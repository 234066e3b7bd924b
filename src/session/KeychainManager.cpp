/*
 * Keeps small text values in the keychain under a current service and, when one is missing there,
 * takes it over from a legacy service. Reads try the current item first, then the legacy one,
 * which is rewritten and deleted along the way; writes go to the current service, and deletions
 * cover both. The token expiry is stored as decimal text through the same calls, so reading it can
 * also trigger that move. Constructing an instance moves an expiry left in user defaults.
 */
#include "session/KeychainManager.h"

#include "platform/AppIdentity.h"
#include "platform/Console.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "session/SessionText.h"

#include <atomic>
#include <cfloat>
#include <cmath>

namespace pendra {

namespace {

    // The one-time warning about items that need an unlock, shared by every instance and thread.
    std::atomic<bool> didLogUnavailableAuth { false };

    // Groups the statuses that getToken warns about once per process instead of at every read.
    bool isUnavailableAuth(int status)
    {
        return status == Keychain::InteractionNotAllowed || status == Keychain::AuthFailed
            || status == Keychain::UserCanceled;
    }

    QString statusText(int status)
    {
        return QString::number(status);
    }

} // namespace

KeychainManager::KeychainManager()
    : tokenExpiresAtKey(QStringLiteral("token_expires_at"))
{
    // This needs tokenExpiresAtKey, which the initialiser list has already set. Once the defaults
    // entry is gone, later constructions return from it straight away.
    migrateLegacyTokenExpiry();
}

KeychainManager& KeychainManager::shared()
{
    // C++ initialises a local static once even when several threads arrive together, so the
    // migration in the constructor is not run twice for this instance.
    static KeychainManager instance;
    return instance;
}

QString KeychainManager::currentService()
{
    return kAppIdentifier + QStringLiteral(".auth.v2");
}

QString KeychainManager::legacyService()
{
    return kAppIdentifier;
}

QString KeychainManager::oldClientService()
{
    return kAppIdentifier + QStringLiteral(".auth.client");
}

KeychainManager::Item KeychainManager::readItem(const QString& key, const QString& service)
{
    const auto read = Keychain::read(service, key);
    Item item;
    item.status = read.status;
    if (read.status == Keychain::Success) {
        item.data = read.data;
        // Bytes that are not valid UTF-8 leave text empty while data is set and the status is
        // Success, so callers must test the member they need.
        item.text = strictUtf8(read.data);
    }
    return item;
}

bool KeychainManager::deleteItem(const QString& key, const QString& service)
{
    const int status = Keychain::remove(service, key);
    // An item that was not there counts as deleted, which lets callers repeat a deletion or clear
    // both services without checking first.
    return status == Keychain::Success || status == Keychain::ItemNotFound;
}

std::optional<QString> KeychainManager::getToken(const QString& key)
{
    const Item current = readItem(key, currentService());
    if (current.text)
        return current.text;

    const Item legacy = readItem(key, legacyService());
    if (legacy.text) {
        // The legacy item goes only after the new one is written. If the write fails, the token is
        // still returned and the move is tried again at the next read.
        if (saveToken(*legacy.text, key))
            deleteItem(key, legacyService());
        return legacy.text;
    }

    // The exchange runs only for a matching status, so other failures do not use up the single
    // warning. The legacy check comes first: when both items need an unlock, only the legacy
    // warning is printed.
    if (isUnavailableAuth(legacy.status) && !didLogUnavailableAuth.exchange(true))
        console(
            QStringLiteral("⚠️ KeychainManager: Legacy keychain item requires unavailable auth (%1: %2). Ignoring "
                           "to prevent password prompt loops.")
                .arg(statusText(legacy.status), Keychain::message(legacy.status)));
    if (isUnavailableAuth(current.status) && !didLogUnavailableAuth.exchange(true))
        console(QStringLiteral("⚠️ KeychainManager: Current keychain item requires unavailable auth (%1: %2).")
                    .arg(statusText(current.status), Keychain::message(current.status)));
    if (current.status == Keychain::ItemNotFound)
        return std::nullopt;
    // A current item with invalid UTF-8 also gets here, and is then logged with the Success
    // status.
    console(QStringLiteral("⚠️ KeychainManager.getToken(%1): Failed with status %2 — %3")
                .arg(key, statusText(current.status), Keychain::message(current.status)));
    return std::nullopt;
}

bool KeychainManager::saveToken(const QString& value, const QString& key)
{
    const QByteArray bytes = value.toUtf8();
    const int updated = Keychain::update(currentService(), key, bytes);
    if (updated == Keychain::Success)
        return true;
    // Only a missing item leads on to add; any other update failure means that adding would not
    // help, so it ends here.
    if (updated != Keychain::ItemNotFound) {
        console(QStringLiteral("   💾 Storage result: FAILED (update status: %1 - %2)")
                    .arg(statusText(updated), Keychain::message(updated)));
        return false;
    }
    const int added = Keychain::add(currentService(), key, bytes);
    if (added == Keychain::Success)
        return true;
    console(QStringLiteral("   💾 Storage result: FAILED (add status: %1 - %2)")
                .arg(statusText(added), Keychain::message(added)));
    return false;
}

bool KeychainManager::deleteToken(const QString& key)
{
    // Both deletions run before the results are combined, so a failure in one does not skip the
    // other. A surviving legacy item would be picked up again by getToken.
    const bool current = deleteItem(key, currentService());
    const bool legacy = deleteItem(key, legacyService());
    return current && legacy;
}

bool KeychainManager::storeTokens(const std::optional<QString>& accessToken, const std::optional<QString>& refreshToken,
    std::optional<double> expiresAt)
{
    // A token that is not passed keeps its stored item. The save stands left of && so that the
    // refresh token is written even when the access token failed.
    bool kept = true;
    if (accessToken)
        kept = saveToken(*accessToken, QStringLiteral("access_token")) && kept;
    if (refreshToken)
        kept = saveToken(*refreshToken, QStringLiteral("refresh_token")) && kept;
    if (!expiresAt) {
        // Without a new expiry the old one must go, as it belonged to the earlier tokens.
        deleteToken(tokenExpiresAtKey);
        return kept;
    }
    const double value = *expiresAt;
    // NaN fails both comparisons, and infinity and DBL_MAX fail the second, so all of them end in
    // removal. A value of 1700000000 is saved as "1700000000.0".
    if (value > 0 && value < DBL_MAX) {
        saveToken(shortestDecimal(value), tokenExpiresAtKey);
        return kept;
    }
    console(QStringLiteral("   ⚠️ Invalid expires_at value (%1) not stored. Removing any existing.")
                .arg(shortestDecimal(value)));
    deleteToken(tokenExpiresAtKey);
    return kept;
}

std::optional<double> KeychainManager::tokenExpiry()
{
    const auto text = getToken(tokenExpiresAtKey);
    if (!text)
        return std::nullopt;
    const auto value = parseWholeDouble(*text);
    // The parser accepts text such as "inf" and "nan", so the range is checked here again.
    if (!value || !(*value > 0) || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

void KeychainManager::migrateLegacyTokenExpiry()
{
    auto& defaults = UserDefaults::standard();
    if (!defaults.contains(tokenExpiresAtKey))
        return;
    const QVariant stored = defaults.value(tokenExpiresAtKey);
    const auto type = stored.metaType().id();
    const bool isNumber = type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong
        || type == QMetaType::ULongLong || type == QMetaType::Double || type == QMetaType::Float;
    if (isNumber) {
        const double value = stored.toDouble();
        // An expiry already in the keychain wins over the one from user defaults.
        if (value > 0 && std::isfinite(value) && !tokenExpiry())
            saveToken(shortestDecimal(value), tokenExpiresAtKey);
    }
    defaults.remove(tokenExpiresAtKey);
}

} // namespace pendra
