// Ending the session (sign-out, account deletion) and signing in with a Google account.

#include "session/SharedAuthManager.h"

#include "backend/BackendRequest.h"
#include "platform/PendingCall.h"
#include "platform/BundleConfig.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "session/GoogleSignIn.h"
#include "session/PendraSupabaseAuthStorage.h"
#include "backend/LLMTranscriberError.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

namespace pendra {

namespace {
    constexpr double kSettleAfterSignOutSeconds = 2.0;
    constexpr std::chrono::seconds kAccountDeletionTimeout { 30 };
} // namespace

// MARK: Sign-out

void SharedAuthManager::signOut()
{
    // The service can end the session only for a token that names it, so it is taken before the
    // stored tokens and the client's own record are wiped.
    QString accessToken = m_accessToken;
    if (accessToken.isEmpty())
        accessToken = m_keychainManager.getToken(QStringLiteral("access_token")).value_or(QString());

    setAuthenticationError(std::nullopt);
    m_isTestCredentialsActive = false;
    m_isStoredSessionRestoreInProgress = false;
    // A sign-in link still being confirmed no longer signs in.
    ++m_signInAttempt;
    ++m_signOutCount;
    resetToSignedOut();
    forgetStoredSession();
    clearTestCredentials();
    // A refresh answered after this would put the session back in the client's storage, where the
    // next start would find it. Its waiters hear of the cancellation with the tokens already gone.
    cancelRefreshesInFlight();
    // Stop the listener now rather than in the task below, so that no event of the old session can
    // sign the user back in meanwhile.
    m_authStateCancellable.cancel();
    startTask([this, accessToken] { detachAndSignOutClient(accessToken); });
}

void SharedAuthManager::abandonStoredSession()
{
    forgetStoredSession();
    // A refresh answered after this would put the session back in the client's storage.
    cancelRefreshesInFlight();
}

void SharedAuthManager::detachAndSignOutClient(const QString& accessToken)
{
    const AuthClientPtr client = std::exchange(m_supabaseClient, nullptr);
    m_isSupabaseClientSet = false;
    m_authStateCancellable.cancel();
    m_authStateCancellable = {};
    m_hasAttemptedInitialSessionRestore = false;
    m_isStoredSessionRestoreInProgress = false;

    // The sign-out is done: the service is told with the ended session's client, and the next client is there at
    // once. Waiting for the service's answer first, a sign-in made meanwhile (a slow service, another account)
    // would find no client and be refused.
    if (client) {
        client->signOut(AuthClient::SignOutScope::global, accessToken, this, [client](std::optional<AuthError> error) {
            // Without the service (no network, say) the local sign-out stands all the same.
            if (error)
                console(QStringLiteral("⚠️ [Auth] The authentication service did not end the session: ")
                    + error->description());
        });
    }
    setIsAuthCheckInProgress(true);
    if (m_onSignOutForClientReset)
        m_onSignOutForClientReset();
    m_clock.schedule(kSettleAfterSignOutSeconds, this, [this] {
        if (m_isAuthCheckInProgress)
            setIsAuthCheckInProgress(false);
    });
}

// MARK: Account deletion

QString SharedAuthManager::accountDeletionErrorMessage(const std::optional<QByteArray>& data, int statusCode)
{
    if (data) {
        const QJsonObject object = QJsonDocument::fromJson(*data).object();
        for (const char* key : { "message", "error" }) {
            // A blank text would leave the alert saying nothing about the refusal.
            const QJsonValue value = object.value(QLatin1String(key));
            if (value.isString() && !value.toString().trimmed().isEmpty())
                return boundedReplyText(value.toString().trimmed());
        }
    }
    return QStringLiteral("Account deletion failed (status %1).").arg(statusCode);
}

void SharedAuthManager::deleteAccount(
    QObject* context, std::function<void(std::optional<AccountDeletionError>)> completion)
{
    auto* call = new PendingCall<std::optional<AccountDeletionError>>(context, std::move(completion), this);
    if (m_accessToken.isEmpty())
        return call->completeLater(AccountDeletionError::notSignedIn());
    const auto url = backendURL(QStringLiteral("/api/account/delete"));
    if (!url)
        return call->completeLater(AccountDeletionError::server(QStringLiteral("Invalid delete URL.")));
    if (!isSendableBearerToken(m_accessToken))
        return call->completeLater(AccountDeletionError::server(errorDescription(LLMTranscriberError::unauthorized)));
    QNetworkRequest request = makeBackendRequest(*url, kAccountDeletionTimeout);
    setBearerToken(request, m_accessToken);
    const quint64 signOuts = m_signOutCount;
    const QString deletedUserId = m_userId;
    m_deletionSignOutCount = signOuts;
    m_deletionUserId = deletedUserId;
    setIsDeletingAccount(true);
    // A call cancelled with its caller's context ends the deletion's wait too.
    connect(call, &QObject::destroyed, this, [this] { setIsDeletingAccount(false); });
    sendHttpRequest(call, sharedURLSession(), m_clock, request, "DELETE", {},
        [this, call, signOuts, deletedUserId](const HttpOutcome& outcome) {
            // Over before the caller hears the outcome, so what it shows then no longer waits.
            setIsDeletingAccount(false);
            switch (outcome.kind) {
            case HttpOutcome::Kind::failed:
                return call->complete(AccountDeletionError::network(
                    outcome.error ? outcome.error->localizedDescription() : QStringLiteral("Unknown error")));
            case HttpOutcome::Kind::notHTTP:
                return call->complete(AccountDeletionError::server(QStringLiteral("Unexpected server response.")));
            case HttpOutcome::Kind::response:
                break;
            }
            const int status = outcome.response.statusCode;
            if (status >= 200 && status <= 299) {
                // Signed out meanwhile, the user may have signed in to another account, which stays.
                if (isSessionOf(signOuts, deletedUserId))
                    signOut();
                return call->complete(std::nullopt);
            }
            call->complete(AccountDeletionError::server(accountDeletionErrorMessage(outcome.response.body, status)));
        });
}

bool SharedAuthManager::isSessionOf(quint64 signOutCount, const QString& userId) const
{
    return signOutCount == m_signOutCount || (m_isUserSignedIn && !userId.isEmpty() && m_userId == userId);
}

bool SharedAuthManager::isDeletingAccount() const
{
    // Another account signed in meanwhile is not the one being deleted: its settings offer its own deletion.
    return m_isDeletingAccount && isSessionOf(m_deletionSignOutCount, m_deletionUserId);
}

void SharedAuthManager::setIsDeletingAccount(bool deleting)
{
    if (m_isDeletingAccount == deleting)
        return;
    m_isDeletingAccount = deleting;
    emit isDeletingAccountChanged();
}

// MARK: Google sign-in

void SharedAuthManager::signInWithGoogle()
{
    if (!m_presentingWindow)
        return;
    const auto clientId = bundleConfigValue(QStringLiteral("GOOGLE_CLIENT_ID"));
    if (!clientId || clientId->trimmed().isEmpty())
        return;
    m_googleSignIn->setConfiguration(
        GoogleSignIn::Configuration { clientId->trimmed(), bundleConfigValue(QStringLiteral("GOOGLE_CLIENT_SECRET")) });
    setAuthenticationError(std::nullopt);
    m_googleSignIn->signIn(this, [this](const GoogleSignInOutcome& outcome) {
        if (const auto* error = std::get_if<GoogleSignInError>(&outcome)) {
            if (error->kind == GoogleSignInError::Kind::failed)
                setAuthenticationError(QStringLiteral("Google sign-in failed: ") + error->message);
            return;
        }
        const auto& result = std::get<GoogleSignInResult>(outcome);
        if (!result.idToken) {
            setAuthenticationError(QStringLiteral("Google sign-in failed: Google sent no identity token."));
            return;
        }
        startTask([this, idToken = *result.idToken, nonce = result.nonce] { exchangeGoogleIdToken(idToken, nonce); });
    });
}

void SharedAuthManager::exchangeGoogleIdToken(const QString& idToken, const QString& nonce)
{
    const AuthClientPtr client = m_supabaseClient;
    if (!client) {
        setAuthenticationError(QStringLiteral("Supabase client not ready."));
        return;
    }
    AuthClient::OpenIDConnectCredentials credentials { QStringLiteral("google"), idToken, std::nullopt, nonce };
    client->signInWithIdToken(credentials, this, [this](Result<AuthSession, AuthError> result) {
        if (result.ok()) {
            // It replaces any sign-in link still being confirmed, and the session that was there: the late
            // answer of a refresh of either would leave the client's own record on it for the next start.
            ++m_signInAttempt;
            abandonSignInLink();
            setAuthenticationError(std::nullopt);
            applySession(result.value());
            cancelRefreshesInFlight();
            setIsAuthCheckInProgress(false);
            return;
        }
        console(QStringLiteral("❌ [Auth] Google identity token exchange failed: ") + result.error().description());
        setIsAuthCheckInProgress(false);
        setAuthenticationError(QStringLiteral("Google sign-in failed: ") + result.error().description());
    });
}

} // namespace pendra
