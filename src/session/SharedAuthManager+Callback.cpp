// The sign-in callback URL of the web sign-in: the session it carries is confirmed with the
// authentication service before it replaces the one stored.

#include "session/SharedAuthManager.h"

#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "session/AuthCallbackData.h"
#include "session/URLParameters.h"

#include <QCryptographicHash>

#include <algorithm>

namespace pendra {

namespace {
    constexpr double kDuplicateCallbackWindowSeconds = 10.0;
    constexpr double kCallbackTimeoutSeconds = 10.0;
    // A link's session runs out within the hour, after which its expiry refuses it anyway: a few marks do.
    constexpr qsizetype kSpentSignInLinksKept = 20;

    QString spentSignInLinkMark(const QString& refreshToken)
    {
        return QString::fromLatin1(QCryptographicHash::hash(refreshToken.toUtf8(), QCryptographicHash::Sha256).toHex());
    }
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
        restoreSavedSessionAfterFailedLink();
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
            restoreSavedSessionAfterFailedLink();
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

    if (refuseSpentSignInLink(data.refreshToken))
        return;
    // Any web page can open a sign-in link: its session replaces the one stored (and the user shown)
    // only once the service has accepted its refresh token, so without a client to ask it is refused.
    const AuthClientPtr client = m_supabaseClient;
    if (!client) {
        reportLater(QStringLiteral("Supabase client not ready."));
        return;
    }
    spendSignInLink(data.refreshToken);
    const quint64 attempt = beginSignInLink(data.refreshToken);
    startTask([this, client, data, attempt] { confirmCallbackSession(client, data, attempt); });
}

void SharedAuthManager::confirmCallbackSession(
    const AuthClientPtr& client, const AuthCallbackData& data, quint64 attempt)
{
    // The time limit only ends the wait: the service may have rotated the link's refresh token all the
    // same, so an answer after it still signs in while no later sign-in or sign-out came first.
    auto reported = std::make_shared<bool>(false);
    const auto settle = [this, reported](const std::optional<QString>& message) {
        *reported = true;
        m_authCallbackTimeoutTask.cancel();
        m_authCallbackTimeoutTask = {};
        m_isStoredSessionRestoreInProgress = false;
        if (message)
            setAuthenticationError(*message);
        setIsAuthCheckInProgress(false);
        if (message)
            restoreSavedSessionAfterFailedLink();
    };
    refreshOnce(client, data.refreshToken,
        [this, attempt, reported, settle, refreshToken = data.refreshToken](
            const Result<AuthSession, AuthError>& result) {
            if (attempt != m_signInAttempt)
                return;
            if (result.ok()) {
                m_hasAttemptedInitialSessionRestore = true;
                setAuthenticationError(std::nullopt);
                applySession(result.value());
                // A refresh of the session it replaces, answered later, would leave the client's own record
                // on that session, which the next start signs in with.
                cancelRefreshesInFlight();
                settle(std::nullopt);
                return;
            }
            releaseSignInLink(refreshToken, SessionFailure { result.error() });
            if (*reported)
                return;
            settle(signInLinkFailureMessage(SessionFailure { result.error() }));
        });
    m_clock.schedule(double(refreshTimeLimit) / 1e9, this, [this, attempt, reported, settle] {
        if (*reported || attempt != m_signInAttempt)
            return;
        settle(signInLinkFailureMessage(SessionFailure { std::nullopt }));
    });
}

void SharedAuthManager::spendSignInLink(const QString& refreshToken)
{
    m_takenCallbackRefreshTokens.insert(refreshToken);
    auto& defaults = UserDefaults::standard();
    QStringList marks = defaults.value(spentSignInLinksKey).toStringList();
    marks.append(spentSignInLinkMark(refreshToken));
    if (marks.size() > kSpentSignInLinksKept)
        marks = marks.mid(marks.size() - kSpentSignInLinksKept);
    defaults.setValue(spentSignInLinksKey, marks);
    defaults.synchronize();
}

void SharedAuthManager::releaseSignInLink(const QString& refreshToken, const SessionFailure& failure)
{
    // Past the time limit the answer may still come, and with it the link's session.
    if (failure.isTimedOut() || isSessionInvalidError(failure))
        return;
    m_takenCallbackRefreshTokens.remove(refreshToken);
    auto& defaults = UserDefaults::standard();
    QStringList marks = defaults.value(spentSignInLinksKey).toStringList();
    if (marks.removeAll(spentSignInLinkMark(refreshToken)) == 0)
        return;
    defaults.setValue(spentSignInLinksKey, marks);
    defaults.synchronize();
}

bool SharedAuthManager::refuseSpentSignInLink(const QString& refreshToken)
{
    if (!m_takenCallbackRefreshTokens.contains(refreshToken)
        && !UserDefaults::standard()
                .value(spentSignInLinksKey)
                .toStringList()
                .contains(spentSignInLinkMark(refreshToken)))
        return false;
    // The link whose sign-in is under way, delivered again (a double click on the browser's prompt, a
    // launch and its hand-over): that sign-in answers for both, and no spent link is to be reported.
    const bool underWay = m_signInLinkRefreshToken == refreshToken
        && std::any_of(m_refreshesInFlight.begin(), m_refreshesInFlight.end(),
            [&refreshToken](const auto& inFlight) { return inFlight->refreshToken == refreshToken; });
    if (underWay)
        return true;
    startTask([this] {
        if (!m_isUserSignedIn)
            setAuthenticationError(QStringLiteral("This sign-in link has been used already. Please sign in again."));
        m_isStoredSessionRestoreInProgress = false;
        setIsAuthCheckInProgress(false);
        restoreSavedSessionAfterFailedLink();
    });
    return true;
}

void SharedAuthManager::restoreSavedSessionAfterFailedLink()
{
    if (m_isUserSignedIn || isSignOutPending() || !hasStoredTokens())
        return;
    console(QStringLiteral("🔐 [Auth] The sign-in link signed no one in — checking the saved session"));
    checkSignInStatus();
}

quint64 SharedAuthManager::beginSignInLink(const QString& refreshToken)
{
    const quint64 attempt = ++m_signInAttempt;
    abandonSignInLink();
    m_signInLinkRefreshToken = refreshToken;
    return attempt;
}

void SharedAuthManager::abandonSignInLink()
{
    // Its late answer would leave the client's own record on the superseded session, which the next
    // start takes as its initial session.
    if (const auto refreshToken = std::exchange(m_signInLinkRefreshToken, std::nullopt))
        cancelRefreshesInFlight(*refreshToken);
}

QString SharedAuthManager::signInLinkFailureMessage(const SessionFailure& failure) const
{
    if (failure.isTimedOut())
        return callbackFailureMessage(QStringLiteral("The sign-in service did not answer in time."));
    if (isSessionInvalidError(failure))
        return callbackFailureMessage(QStringLiteral("This sign-in link was refused."));
    // The service's or the network's own words seldom end a sentence ("Connection refused"): the sentence
    // that follows them would run on from them.
    QString problem = QStringLiteral("Could not complete the sign-in: ") + failure.description().left(200).trimmed();
    if (!problem.endsWith(u'.') && !problem.endsWith(u'!') && !problem.endsWith(u'?'))
        problem += u'.';
    return callbackFailureMessage(problem);
}

QString SharedAuthManager::callbackFailureMessage(const QString& problem) const
{
    // A link that fails changes nothing: a signed-in user is told the session stays.
    if (!m_isUserSignedIn)
        return problem + QStringLiteral(" Please sign in again.");
    if (m_userEmail.isEmpty())
        return problem + QStringLiteral(" You are still signed in.");
    return problem + QStringLiteral(" You are still signed in as %1.").arg(m_userEmail);
}

} // namespace pendra
