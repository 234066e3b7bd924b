// Start-up: the check of the stored session, its restore from the stored access token and refresh
// token, and the authentication client's auth-state events.

#include "session/SharedAuthManager.h"

#include "platform/Console.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "session/PendraSupabaseAuthStorage.h"
#include "session/SessionTokenKeys.h"
#include "session/URLParameters.h"

#include <QJsonDocument>

namespace pendra {

namespace {
    constexpr double kListenerTimeoutSeconds = 10.0;
    const QString kKeyringLockedMessage
        = QStringLiteral("Your keyring is locked, so Pendra could not read your saved sign-in. Unlock it and reopen "
                         "Pendra, or sign in again.");

    enum class Unread { no, locked, unanswered };

    // Why the item could not be read, if it is there at all: behind a locked keyring, which a read never
    // unlocks, or with a keyring that did not answer (it may be stuck, or not yet up).
    Unread whyUnread(const QString& key)
    {
        Unread why = Unread::no;
        for (const QString& service : { KeychainManager::currentService(), KeychainManager::legacyService() }) {
            const int status = KeychainManager::readItem(key, service).status;
            if (status == Keychain::InteractionNotAllowed || status == Keychain::AuthFailed
                || status == Keychain::UserCanceled)
                return Unread::locked;
            if (status == Keychain::NotAvailable || status == Keychain::InternalError)
                why = Unread::unanswered;
        }
        return why;
    }
} // namespace

// MARK: Sign-in status check

void SharedAuthManager::checkSignInStatus()
{
    if (qEnvironmentVariable("MOCK_AUTH") == QLatin1String("1")) {
        setIsAuthCheckInProgress(false);
        return;
    }
    setIsAuthCheckInProgress(true);

    if (const auto credentials = statusCheckTestCredentials()) {
        m_keychainManager.saveToken(credentials->accessToken, kAccessTokenKey);
        m_keychainManager.saveToken(credentials->refreshToken, kRefreshTokenKey);
        m_keychainManager.deleteToken(m_keychainManager.tokenExpiresAtKey);
        publishTestAccount(*credentials);
        setIsAuthCheckInProgress(false);
        return;
    }

    if (isSignOutPending()) {
        // The session a sign-out could not remove is removed now, or still ignored: the user signed out.
        if (const auto removal = removeSignedOutSession(); removal != SessionRemoval::done) {
            console(removal == SessionRemoval::refused
                    ? QStringLiteral("🔐 [Auth] The signed-out session is still in the keyring — showing sign-in screen")
                    : QStringLiteral("🔐 [Auth] The signed-out session is being removed — showing sign-in screen"));
            startTask([this] { showSignedOutState(); });
            return;
        }
    }

    if (!hasStoredTokens()) {
        if (const auto legacy = PendraSupabaseAuthStorage::storedSessionTokens())
            m_keychainManager.storeTokens(legacy->accessToken, legacy->refreshToken, legacy->expiresAt);
    }

    const auto accessToken = m_keychainManager.getToken(kAccessTokenKey);
    const auto refreshToken = m_keychainManager.getToken(kRefreshTokenKey);
    if (accessToken && !accessToken->isEmpty() && refreshToken && !refreshToken->isEmpty()) {
        const bool restored = restoreSessionFromAccessToken(*accessToken);
        if (restored)
            setIsAuthCheckInProgress(false);
        restoreSessionFromStoredTokens(!restored);
        return;
    }
    console(QStringLiteral("🔐 [Auth] No stored tokens — showing sign-in screen"));
    // A session behind a locked keyring is not gone: the sign-in screen says so, where it would pass
    // for a sign-out at every start of a desktop that leaves the keyring locked.
    // So is one the keyring did not give, but only where a session was saved: on a computer without a
    // keyring there is nothing to speak of.
    const Unread unread = whyUnread(kRefreshTokenKey);
    if (unread == Unread::locked)
        setAuthenticationError(kKeyringLockedMessage);
    else if (unread == Unread::unanswered && UserDefaults::standard().boolValue(sessionSavedKey))
        setAuthenticationError(sessionNotReadMessage);
    startTask([this] { showSignedOutState(); });
}

void SharedAuthManager::restoreSessionFromStoredTokens(bool markAuthCheckInProgress)
{
    if (m_isStoredSessionRestoreInProgress)
        return;
    const AuthClientPtr client = m_supabaseClient;
    if (!client) {
        m_hasAttemptedInitialSessionRestore = true;
        setIsAuthCheckInProgress(false);
        return;
    }
    const auto accessToken = m_keychainManager.getToken(kAccessTokenKey);
    const auto refreshToken = m_keychainManager.getToken(kRefreshTokenKey);
    if (!accessToken || accessToken->isEmpty() || !refreshToken || refreshToken->isEmpty()) {
        m_hasAttemptedInitialSessionRestore = true;
        resetToSignedOut();
        setIsAuthCheckInProgress(false);
        return;
    }
    m_hasAttemptedInitialSessionRestore = true;
    m_isStoredSessionRestoreInProgress = true;
    if (markAuthCheckInProgress)
        setIsAuthCheckInProgress(true);

    const quint64 signOuts = m_signOutCount;
    startTask([this, client, signOuts, access = *accessToken, refresh = *refreshToken] {
        if (signOuts != m_signOutCount)
            return;
        if (graphemeCount(access) < 21 || graphemeCount(refresh) < 6) {
            clearStoredTokens();
            resetToSignedOut();
            setIsAuthCheckInProgress(false);
            return;
        }
        // The refresh ends the check itself, by its time limit at the latest.
        m_storedSessionRefreshLimit = m_clock.schedule(double(refreshTimeLimit) / 1e9, this, [] {});
        refreshSessionWithTimeout(
            client, refresh, refreshTimeLimit, [this, signOuts, refresh](const SessionResult& result) {
                m_storedSessionRefreshLimit.cancel();
                if (signOuts != m_signOutCount)
                    return;
                if (!result.ok()) {
                    handleStoredSessionRestoreFailure(refresh, result.failure);
                    return;
                }
                if (isRefreshResultCurrent(refresh, result.session->refreshToken)) {
                    setAuthenticationError(std::nullopt);
                    applySession(*result.session);
                } else {
                    m_isStoredSessionRestoreInProgress = false;
                }
                setIsAuthCheckInProgress(false);
            });
    });
}

void SharedAuthManager::handleStoredSessionRestoreFailure(const QString& refreshToken, const SessionFailure& failure)
{
    const auto stored = storedRefreshToken();
    if (!stored || stored->isEmpty() || *stored != refreshToken) {
        m_isStoredSessionRestoreInProgress = false;
        setIsAuthCheckInProgress(false);
        return;
    }
    if (isSessionInvalidError(failure)) {
        if (!hasLiveAccessToken()) {
            clearStoredTokens();
            resetToSignedOut();
            // The start lands on the sign-in screen unasked: it says why.
            setAuthenticationError(sessionExpiredMessage);
        }
    } else if (!m_isUserSignedIn) {
        // No answer is no verdict on the session, and the notes it opens are on this computer: its
        // user goes on from the stored access token, run out or not, and the refresh timer tries again.
        const auto accessToken = m_keychainManager.getToken(kAccessTokenKey);
        if (!accessToken || !restoreSessionFromAccessToken(*accessToken, true))
            resetToSignedOut();
    }
    m_isStoredSessionRestoreInProgress = false;
    setIsAuthCheckInProgress(false);
}

bool SharedAuthManager::isStoredSessionUnreadable()
{
    const Unread unread = whyUnread(kRefreshTokenKey);
    return unread == Unread::locked
        || (unread == Unread::unanswered && UserDefaults::standard().boolValue(sessionSavedKey));
}

// MARK: Stored access token

bool SharedAuthManager::hasStoredTokens()
{
    const auto accessToken = m_keychainManager.getToken(kAccessTokenKey);
    const auto refreshToken = m_keychainManager.getToken(kRefreshTokenKey);
    return accessToken && !accessToken->isEmpty() && refreshToken && !refreshToken->isEmpty();
}

std::optional<QJsonObject> SharedAuthManager::decodeJWTPayload(const QString& token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    QString payload = parts[1];
    payload.replace(QLatin1Char('-'), QLatin1Char('+'));
    payload.replace(QLatin1Char('_'), QLatin1Char('/'));
    while (payload.size() % 4 != 0)
        payload += QLatin1Char('=');
    for (QChar c : payload) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    const auto bytes = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        return std::nullopt;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

bool SharedAuthManager::hasLiveAccessToken() const
{
    if (!m_isUserSignedIn || m_accessToken.isEmpty())
        return false;
    const auto payload = decodeJWTPayload(m_accessToken);
    const QJsonValue exp = payload ? payload->value(QStringLiteral("exp")) : QJsonValue();
    return !exp.isDouble() || m_clock.now() <= exp.toDouble();
}

bool SharedAuthManager::restoreSessionFromAccessToken(const QString& token, bool evenIfExpired)
{
    const auto payload = decodeJWTPayload(token);
    if (!payload)
        return false;
    const QJsonValue sub = payload->value(QStringLiteral("sub"));
    if (!sub.isString() || sub.toString().isEmpty())
        return false;
    const QJsonValue exp = payload->value(QStringLiteral("exp"));
    // A token whose expiry is this very second still counts.
    if (!evenIfExpired && exp.isDouble() && m_clock.now() > exp.toDouble())
        return false;
    const QJsonValue emailValue = payload->value(QStringLiteral("email"));
    const QString email = emailValue.isString() ? emailValue.toString() : QString();
    const QJsonObject metadata = payload->value(QStringLiteral("user_metadata")).toObject();
    QString name;
    for (const char* key : { "name", "full_name" }) {
        const QJsonValue value = metadata.value(QLatin1String(key));
        if (name.isEmpty() && value.isString())
            name = value.toString();
    }
    if (name.isEmpty() && !email.isEmpty())
        name = email.section(QLatin1Char('@'), 0, 0);
    if (name.isEmpty())
        name = QStringLiteral("User");

    publishUser(true, sub.toString(), token, email, name);
    setAuthenticationError(std::nullopt);
    scheduleTokenRefreshTimer();
    return true;
}

// MARK: Authentication-state listener

void SharedAuthManager::startAuthStateListener()
{
    const AuthClientPtr client = m_supabaseClient;
    if (!client) {
        startTask([this] { setIsAuthCheckInProgress(false); });
        return;
    }
    m_authStateCancellable.cancel();
    // The subscription keeps the client alive until it is cancelled.
    m_authStateCancellable = client->onAuthStateChange(
        this, [this, client](const AuthStateChange& change) { handleAuthStateChange(change, client); });

    m_clock.schedule(kListenerTimeoutSeconds, this, [this] {
        if (!m_isAuthCheckInProgress)
            return;
        console(QStringLiteral("⚠️ Auth state listener timed out after 10s — forcing auth check to complete"));
        setIsAuthCheckInProgress(false);
        if (!m_isUserSignedIn)
            resetToSignedOut();
    });
}

void SharedAuthManager::handleAuthStateChange(const AuthStateChange& change, const AuthClientPtr& source)
{
    const bool hasSession = change.session.has_value();
    console(QStringLiteral("🔐 [Auth] Event: %1, hasSession: %2")
                .arg(authChangeEventName(change.event), hasSession ? QStringLiteral("true") : QStringLiteral("false")));
    switch (change.event) {
    case AuthChangeEvent::initialSession:
        m_hasAttemptedInitialSessionRestore = true;
        // The client's record of a session that a sign-out could not remove is no sign-in.
        if (hasSession && !isSignOutPending()) {
            applySession(*change.session);
            setIsAuthCheckInProgress(false);
        } else {
            handleInitialSessionWithoutSession();
        }
        return;
    case AuthChangeEvent::signedIn:
    case AuthChangeEvent::tokenRefreshed:
        // A refresh of ours is answered here first: the refresh itself knows which token it used and
        // applies the session only while that is still the stored one. Applied here, the late answer
        // for an older sign-in would replace the newer one.
        if (hasSession && change.event == AuthChangeEvent::tokenRefreshed && isRefreshingWith(source))
            return;
        if (hasSession) {
            setAuthenticationError(std::nullopt);
            applySession(*change.session);
        } else {
            resetToSignedOut();
            setAuthenticationError(change.event == AuthChangeEvent::signedIn
                    ? QStringLiteral("Signed in, but session data was missing.")
                    : QStringLiteral("Token refreshed, but session data was missing."));
        }
        setIsAuthCheckInProgress(false);
        return;
    case AuthChangeEvent::signedOut:
    case AuthChangeEvent::userDeleted:
        resetToSignedOut();
        setIsAuthCheckInProgress(false);
        return;
    case AuthChangeEvent::userUpdated:
        if (hasSession)
            applySession(*change.session);
        return;
    case AuthChangeEvent::mfaChallengeVerified:
        if (hasSession) {
            setAuthenticationError(std::nullopt);
            applySession(*change.session);
        }
        return;
    case AuthChangeEvent::passwordRecovery:
        setIsAuthCheckInProgress(false);
        return;
    }
}

void SharedAuthManager::handleInitialSessionWithoutSession()
{
    // A stored-session refresh or a sign-in callback is running: its outcome decides.
    if (m_isStoredSessionRestoreInProgress)
        return;
    if (m_isUserSignedIn) {
        setIsAuthCheckInProgress(false);
        return;
    }
    const auto refreshToken = storedRefreshToken();
    if (refreshToken && !refreshToken->isEmpty() && m_supabaseClient) {
        m_isStoredSessionRestoreInProgress = true;
        recoverSessionFromStoredRefreshToken(m_supabaseClient, *refreshToken);
        return;
    }
    resetToSignedOut();
    setIsAuthCheckInProgress(false);
}

void SharedAuthManager::recoverSessionFromStoredRefreshToken(const AuthClientPtr& client, const QString& refreshToken)
{
    const quint64 signOuts = m_signOutCount;
    startTask([this, client, refreshToken, signOuts] {
        if (signOuts != m_signOutCount)
            return;
        refreshOnce(client, refreshToken, [this, signOuts](const Result<AuthSession, AuthError>& result) {
            if (signOuts != m_signOutCount)
                return;
            if (result.ok()) {
                applySession(result.value());
                m_isStoredSessionRestoreInProgress = false;
                setIsAuthCheckInProgress(false);
                return;
            }
            m_isStoredSessionRestoreInProgress = false;
            resetToSignedOut();
            setIsAuthCheckInProgress(false);
        });
    });
}

} // namespace pendra
