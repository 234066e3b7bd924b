// The sign-in callback URL of the web sign-in: the session it carries is shown at once, then confirmed
// with the authentication service.

#include "session/SharedAuthManager.h"

#include "session/AuthCallbackData.h"
#include "session/URLParameters.h"

namespace pendra {

namespace {
    constexpr double kDuplicateCallbackWindowSeconds = 10.0;
    constexpr double kCallbackTimeoutSeconds = 10.0;
} // namespace

std::optional<QString> SharedAuthManager::callbackDataParameter(const QUrl& url)
{
    if (url.isValid() && url.hasQuery()) {
        for (const QString& item : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
            const qsizetype equals = item.indexOf(QLatin1Char('='));
            const QString rawName = equals < 0 ? item : item.left(equals);
            if (percentDecoded(rawName).value_or(rawName) != QLatin1String("data"))
                continue;
            // Only the first "data" item counts; one without a value sends us to the fragment.
            if (equals >= 0) {
                const QString rawValue = item.mid(equals + 1);
                return percentDecoded(rawValue).value_or(rawValue);
            }
            break;
        }
    }
    if (!url.hasFragment())
        return std::nullopt;
    const auto parameters = parseFragmentParameters(url.fragment(QUrl::FullyEncoded));
    const auto it = parameters.constFind(QStringLiteral("data"));
    if (it == parameters.constEnd())
        return std::nullopt;
    return *it;
}

void SharedAuthManager::handleAuthCallback(const QUrl& url)
{
    const auto data = callbackDataParameter(url);
    if (data) {
        const double now = m_clock.now();
        if (m_lastProcessedCallbackDataParam == *data && m_lastCallbackProcessedTime
            && now - *m_lastCallbackProcessedTime < kDuplicateCallbackWindowSeconds)
            return;
        m_lastProcessedCallbackDataParam = *data;
        m_lastCallbackProcessedTime = now;
    }

    setAuthenticationError(std::nullopt);
    // Marked first: the window reads it when the check starts, to show the loading screen for it.
    m_isStoredSessionRestoreInProgress = true;
    setIsAuthCheckInProgress(true);

    m_authCallbackTimeoutTask.cancel();
    m_authCallbackTimeoutTask = m_clock.schedule(kCallbackTimeoutSeconds, this, [this] {
        if (!m_isAuthCheckInProgress)
            return;
        setAuthenticationError(QStringLiteral("Authentication timed out. Please try signing in again."));
        m_isStoredSessionRestoreInProgress = false;
        setIsAuthCheckInProgress(false);
    });

    const auto fail = [this](const QString& message) {
        setAuthenticationError(message);
        m_isStoredSessionRestoreInProgress = false;
        setIsAuthCheckInProgress(false);
    };
    if (!data)
        return fail(QStringLiteral("Invalid callback URL: missing data parameter"));
    const auto bytes = AuthCallbackData::decodeCarriage(*data);
    if (!bytes)
        return fail(QStringLiteral("Invalid callback data: could not decode base64"));
    const auto decoded = AuthCallbackData::decode(*bytes, m_clock.now());
    if (!decoded)
        return fail(QStringLiteral("Invalid callback data: could not parse authentication information"));
    processAuthCallbackData(*decoded);
}

void SharedAuthManager::processAuthCallbackData(const AuthCallbackData& data)
{
    const auto reportLater = [this](const QString& message) {
        startTask([this, message] {
            setAuthenticationError(message);
            m_isStoredSessionRestoreInProgress = false;
            setIsAuthCheckInProgress(false);
        });
    };
    if (data.accessToken.isEmpty() || data.refreshToken.isEmpty() || graphemeCount(data.accessToken) <= 20
        || graphemeCount(data.refreshToken) <= 5) {
        reportLater(QStringLiteral("Invalid authentication tokens received in callback."));
        return;
    }
    // A stale callback (an old link opened again) says nothing about the session already stored, so
    // that session is left alone.
    if (!(data.expiresAt - m_clock.now() > 0)) {
        reportLater(QStringLiteral("Received expired authentication token from callback."));
        return;
    }

    // A sign-in link opened again (its browser page reloaded or restored) carries a session taken
    // already: its refresh token is spent, and the service ends a session whose spent token comes back.
    if (m_takenCallbackRefreshTokens.contains(data.refreshToken)) {
        startTask([this] {
            if (!m_isUserSignedIn)
                setAuthenticationError(
                    QStringLiteral("This sign-in link has been used already. Please sign in again."));
            m_isStoredSessionRestoreInProgress = false;
            setIsAuthCheckInProgress(false);
        });
        return;
    }
    m_takenCallbackRefreshTokens.insert(data.refreshToken);

    m_keychainManager.storeTokens(data.accessToken, data.refreshToken, data.expiresAt);
    if (!m_supabaseClient) {
        startTask([this, data] {
            applyCallbackSession(data);
            m_isStoredSessionRestoreInProgress = false;
        });
        return;
    }
    startTask([this, data] { establishCallbackSession(data); });
}

void SharedAuthManager::establishCallbackSession(const AuthCallbackData& data)
{
    applyCallbackSession(data);
    const AuthClientPtr client = m_supabaseClient;
    if (!client) {
        m_isStoredSessionRestoreInProgress = false;
        setIsAuthCheckInProgress(false);
        return;
    }
    refreshSessionWithTimeout(client, data.refreshToken, refreshTimeLimit, [this, data](const SessionResult& result) {
        if (!result.ok()) {
            handleCallbackSessionFailure(data, result.failure);
            return;
        }
        if (isRefreshResultCurrent(data.refreshToken, result.session->refreshToken))
            applySession(*result.session);
        else
            m_isStoredSessionRestoreInProgress = false;
        setIsAuthCheckInProgress(false);
    });
}

void SharedAuthManager::handleCallbackSessionFailure(const AuthCallbackData& data, const SessionFailure& failure)
{
    const auto stored = storedRefreshToken();
    if (!stored || stored->isEmpty() || *stored != data.refreshToken) {
        // Another sign-in or refresh has replaced this callback's session.
        m_isStoredSessionRestoreInProgress = false;
    } else if (isSessionInvalidError(failure)) {
        clearStoredTokens();
        resetToSignedOut();
        setAuthenticationError(QStringLiteral("Authentication failed. Please sign in again."));
    } else {
        // Network trouble or the time limit: the session shown from the callback stays.
        m_isStoredSessionRestoreInProgress = false;
    }
    setIsAuthCheckInProgress(false);
}

} // namespace pendra
