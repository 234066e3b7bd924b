// Keeping the session alive: the refresh race, the refresh timer, the activation refresh, invalid
// sessions and the answer to rejected backend requests.

#include "session/SharedAuthManager.h"

#include "platform/Console.h"
#include "platform/MainThread.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace pendra {

namespace {
    constexpr double kRefreshLeadSeconds = 300;
    constexpr double kShortestTimerSeconds = 60;
    constexpr double kLongestTimerSeconds = 1800;
    constexpr double kInvalidSessionWaitSeconds = 0.5;
    constexpr double kRetryAfterFailureSeconds = 300;

    SessionResult timedOutResult()
    {
        return SessionResult { std::nullopt, SessionFailure { std::nullopt } };
    }
} // namespace

void SharedAuthManager::refreshOnce(const AuthClientPtr& client, const QString& refreshToken,
    std::function<void(const Result<AuthSession, AuthError>&)> done)
{
    // The service accepts each refresh token once: a second refresh with the same token while the
    // first is under way would be refused (and could end the session), so it waits for the same answer.
    // Only a fresh client, tried because the first one hangs, sends the token again.
    for (const auto& inFlight : m_refreshesInFlight) {
        if (inFlight->refreshToken == refreshToken && inFlight->client == client) {
            inFlight->waiters.push_back(std::move(done));
            return;
        }
    }
    auto inFlight = std::make_shared<RefreshInFlight>();
    inFlight->refreshToken = refreshToken;
    inFlight->client = client; // kept alive until it has answered
    inFlight->waiters.push_back(std::move(done));
    m_refreshesInFlight.push_back(inFlight);
    inFlight->request = client->refreshSession(refreshToken, this,
        [this, weak = std::weak_ptr<RefreshInFlight>(inFlight)](Result<AuthSession, AuthError> result) {
            const auto inFlight = weak.lock();
            if (!inFlight)
                return;
            std::erase(m_refreshesInFlight, inFlight);
            for (const auto& waiter : inFlight->waiters)
                waiter(result);
        });
}

void SharedAuthManager::cancelRefreshesInFlight(const std::optional<QString>& refreshToken)
{
    // Cancelled, the client neither keeps nor announces the session the service may still send.
    AuthError cancelled;
    cancelled.code = -999;
    cancelled.message = QStringLiteral("The refresh was cancelled.");
    std::vector<std::shared_ptr<RefreshInFlight>> inFlight;
    if (refreshToken) {
        const auto ends = std::stable_partition(m_refreshesInFlight.begin(), m_refreshesInFlight.end(),
            [&](const auto& refresh) { return refresh->refreshToken != *refreshToken; });
        inFlight.assign(ends, m_refreshesInFlight.end());
        m_refreshesInFlight.erase(ends, m_refreshesInFlight.end());
    } else {
        inFlight = std::exchange(m_refreshesInFlight, {});
    }
    for (const auto& refresh : inFlight) {
        refresh->request.cancel();
        for (const auto& waiter : refresh->waiters)
            waiter(Result<AuthSession, AuthError>(cancelled));
    }
}

bool SharedAuthManager::isRefreshingWith(const AuthClientPtr& client) const
{
    return std::any_of(m_refreshesInFlight.begin(), m_refreshesInFlight.end(),
        [&client](const auto& inFlight) { return inFlight->client == client; });
}

void SharedAuthManager::refreshSessionWithTimeout(
    const AuthClientPtr& client, const QString& refreshToken, quint64 timeoutNanoseconds, SessionCompletion completion)
{
    auto resumer = std::make_shared<ContinuationResumer<SessionResult>>(std::move(completion));
    if (!client) {
        startTask([resumer] { resumer->resume(timedOutResult()); });
        return;
    }
    refreshOnce(client, refreshToken, [this, resumer, refreshToken](const Result<AuthSession, AuthError>& result) {
        SessionResult outcome = result.ok() ? SessionResult { result.value(), {} }
                                            : SessionResult { std::nullopt, SessionFailure { result.error() } };
        if (resumer->resume(outcome) || !outcome.ok())
            return;
        // The time limit passed first, but the service has rotated the refresh token all the same:
        // dropping this session would leave only a dead token behind.
        applyLateRefreshResult(refreshToken, *outcome.session);
    });
    m_clock.schedule(double(timeoutNanoseconds) / 1e9, this, [resumer] { resumer->resume(timedOutResult()); });
}

void SharedAuthManager::applyLateRefreshResult(const QString& usedRefreshToken, const AuthSession& session)
{
    if (!isRefreshResultCurrent(usedRefreshToken, session.refreshToken))
        return;
    console(QStringLiteral("🔄 [Auth] Applying a refreshed session that arrived after its time limit"));
    applySession(session);
}

void SharedAuthManager::refreshSessionRecoveringClient(const QString& refreshToken, SessionCompletion completion)
{
    const AuthClientPtr client = m_supabaseClient;
    if (!client) {
        completion(timedOutResult());
        return;
    }
    refreshSessionWithTimeout(client, refreshToken, refreshTimeLimit,
        [this, refreshToken, completion = std::move(completion)](const SessionResult& result) {
            if (result.ok() || !result.failure.isTimedOut()) {
                completion(result);
                return;
            }
            const AuthClientPtr fresh = m_onRequestFreshSupabaseClient ? m_onRequestFreshSupabaseClient() : nullptr;
            if (!fresh) {
                completion(timedOutResult());
                return;
            }
            refreshSessionWithTimeout(
                fresh, refreshToken, refreshTimeLimit, [this, fresh, completion](const SessionResult& retried) {
                    if (retried.ok())
                        setSupabaseClient(fresh);
                    completion(retried);
                });
        });
}

void SharedAuthManager::scheduleTokenRefreshTimer()
{
    m_tokenRefreshTimer.cancel();
    m_tokenRefreshTimer = {};
    double interval = kLongestTimerSeconds;
    if (const auto expiry = storedTokenExpiry()) {
        interval = *expiry - m_clock.now() - kRefreshLeadSeconds;
        interval = std::min(kLongestTimerSeconds, std::max(kShortestTimerSeconds, interval));
    }
    m_tokenRefreshTimer = m_clock.schedule(interval, this, [this] { startBackgroundRefresh(); });
}

void SharedAuthManager::refreshSessionIfNeeded()
{
    if (m_isTestCredentialsActive || !m_supabaseClient || m_isStoredSessionRestoreInProgress || m_isAuthCheckInProgress)
        return;
    const auto refreshToken = storedRefreshToken();
    if (!refreshToken || refreshToken->isEmpty())
        return;
    const double remaining = storedTokenExpiry().value_or(0) - m_clock.now();
    if (m_accessToken.isEmpty() || remaining < kRefreshLeadSeconds)
        startBackgroundRefresh();
}

void SharedAuthManager::refreshSessionAfterWake()
{
    if (m_tokenRefreshTimer.isPending())
        scheduleTokenRefreshTimer();
    refreshSessionIfNeeded();
}

void SharedAuthManager::startBackgroundRefresh()
{
    if (m_isStoredSessionRestoreInProgress || !m_supabaseClient)
        return;
    const auto refreshToken = storedRefreshToken();
    if (!refreshToken || refreshToken->isEmpty())
        return;
    startTask([this, token = *refreshToken] { runBackgroundRefresh(token); });
}

void SharedAuthManager::runBackgroundRefresh(const QString& refreshToken)
{
    refreshSessionRecoveringClient(refreshToken, [this, refreshToken](const SessionResult& result) {
        if (result.ok()) {
            if (!isRefreshResultCurrent(refreshToken, result.session->refreshToken))
                return;
            // The saved session, read at last (a keyring unlocked, or answering again), signs in from the sign-in
            // screen: what that screen said about reading it no longer holds, and would greet the notes as an alert.
            if (!m_isUserSignedIn)
                setAuthenticationError(std::nullopt);
            applySession(*result.session);
            return;
        }
        const auto stored = storedRefreshToken();
        if (!stored || stored->isEmpty() || *stored != refreshToken)
            return;
        if (isSessionInvalidError(result.failure)) {
            m_clock.schedule(
                kInvalidSessionWaitSeconds, this, [this, refreshToken] { handleInvalidStoredSession(refreshToken); });
            return;
        }
        m_clock.schedule(kRetryAfterFailureSeconds, this, [this] { startBackgroundRefresh(); });
    });
}

bool SharedAuthManager::isRefreshResultCurrent(
    const QString& usedRefreshToken, const std::optional<QString>& newRefreshToken)
{
    const auto stored = storedRefreshToken();
    if (!stored || stored->isEmpty())
        return false;
    if (*stored == usedRefreshToken)
        return true;
    return newRefreshToken && !newRefreshToken->isEmpty() && *newRefreshToken == *stored;
}

// MARK: Invalid sessions

bool SharedAuthManager::isSessionInvalidError(const SessionFailure& failure)
{
    // The time limit says nothing about the session itself.
    if (failure.isTimedOut())
        return false;
    return isSessionInvalidError(*failure.clientError);
}

bool SharedAuthManager::isSessionInvalidError(const AuthError& error)
{
    static const QStringList phrases {
        QStringLiteral("invalid refresh token"),
        QStringLiteral("refresh token not found"),
        QStringLiteral("refresh token has been revoked"),
        QStringLiteral("refresh token already used"),
        QStringLiteral("refresh token is expired"),
        QStringLiteral("invalid grant"),
        QStringLiteral("session not found"),
        QStringLiteral("session_not_found"),
        QStringLiteral("jwt expired"),
        QStringLiteral("token is expired"),
        QStringLiteral("token has expired"),
        QStringLiteral("user from sub claim in jwt does not exist"),
    };
    const QString text
        = (error.domain + QLatin1Char(' ') + error.description() + QLatin1Char(' ') + error.detailsDescription())
              .toLower();
    return std::any_of(phrases.begin(), phrases.end(), [&](const QString& phrase) { return text.contains(phrase); });
}

void SharedAuthManager::cleanSignOut(const QString& message)
{
    // A sign-out like any other: what was started for the ended session (an account deletion on its
    // way, say) must not act on the next user's.
    ++m_signOutCount;
    resetToSignedOut();
    clearStoredTokens();
    setAuthenticationError(message);
    if (m_onSignOutForClientReset)
        m_onSignOutForClientReset();
}

void SharedAuthManager::handleInvalidStoredSession(const QString& refreshToken)
{
    const auto stored = storedRefreshToken();
    if (stored && !stored->isEmpty() && *stored != refreshToken) {
        scheduleTokenRefreshTimer();
        return;
    }
    // A live access token goes on working until it runs out; one that has run out (a start without
    // the network) is all that is left of the session.
    if (hasLiveAccessToken()) {
        scheduleTokenRefreshTimer();
        return;
    }
    console(QStringLiteral("🚨 Token refresh failed with an invalid stored session — triggering clean sign-out"));
    cleanSignOut(sessionExpiredMessage);
}

// MARK: Rejected backend requests

void SharedAuthManager::handleAuthenticationFailure()
{
    // Backend clients may report from anywhere; the cool-down is kept on the main thread alone.
    if (!isMainThread()) {
        runOnMain(this, [this] { handleAuthenticationFailure(); });
        return;
    }
    // With no session in use, a rejection is of a request the ended session sent on its way out (a recording
    // that stops at a sign-out): it would tell the user who signed out that the session expired.
    if (m_accessToken.isEmpty())
        return;
    const double now = m_clock.now();
    // A clock set back since the last failure holds no cool-down: it would pass every rejected request by
    // until the time of day caught up again, hours perhaps.
    if (m_lastAuthFailureTime && now >= *m_lastAuthFailureTime
        && now - *m_lastAuthFailureTime < authFailureCooldownSeconds)
        return;
    m_lastAuthFailureTime = now;
    startTask([this] {
        if (!m_supabaseClient)
            return;
        const auto refreshToken = storedRefreshToken();
        if (!refreshToken || refreshToken->isEmpty()) {
            // A keyring locked while we run (one that locks when idle) hides the session without ending
            // it: the user stays signed in, and a rejected request once it is unlocked refreshes it.
            if (!isSignOutPending() && isStoredSessionUnreadable()) {
                console(QStringLiteral("🔐 [Auth] The keyring holding the session cannot be read — not signing out"));
                return;
            }
            cleanSignOut(sessionExpiredMessage);
            return;
        }
        refreshSessionRecoveringClient(*refreshToken, [this, used = *refreshToken](const SessionResult& result) {
            if (result.ok()) {
                if (isRefreshResultCurrent(used, result.session->refreshToken))
                    applySession(*result.session);
                else
                    setIsAuthCheckInProgress(false);
                return;
            }
            const auto stored = storedRefreshToken();
            if (!stored || stored->isEmpty() || *stored != used) {
                setIsAuthCheckInProgress(false);
                return;
            }
            if (isSessionInvalidError(result.failure))
                cleanSignOut(sessionExpiredMessage);
        });
    });
}

} // namespace pendra
