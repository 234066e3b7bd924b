#pragma once

#include "platform/AuthClient.h"
#include "platform/Clock.h"
#include "session/KeychainManager.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pendra {

struct AuthCallbackData;
class GoogleSignIn;

using AuthClientPtr = std::shared_ptr<AuthClient>;

// Reserved: the type of SharedAuthManager::platformDelegate, adopted by nothing.
class PlatformAuthManager {
public:
    virtual ~PlatformAuthManager() = default;
};

enum class SessionRestoreError { timedOut };
// "Session restoration timed out"
QString errorDescription(SessionRestoreError error);

// Why a session refresh failed: the authentication client's error, or the time limit.
struct SessionFailure {
    std::optional<AuthError> clientError; // nothing: SessionRestoreError::timedOut
    bool isTimedOut() const { return !clientError; }
    QString description() const;
};

// A refreshed session, or why there is none.
struct SessionResult {
    std::optional<AuthSession> session;
    SessionFailure failure;
    bool ok() const { return session.has_value(); }
};

// Why the account could not be deleted; errorDescription() is the text to show.
struct AccountDeletionError {
    enum class Kind { server, network, notSignedIn };
    Kind kind = Kind::server;
    QString message; // server: the message; network: the underlying error's description

    static AccountDeletionError server(QString message) { return { Kind::server, std::move(message) }; }
    static AccountDeletionError network(QString description) { return { Kind::network, std::move(description) }; }
    static AccountDeletionError notSignedIn() { return { Kind::notSignedIn, {} }; }
    QString errorDescription() const;
};

// Delivers the first outcome of a race to its waiter and drops every later one.
template <typename T> class ContinuationResumer {
public:
    explicit ContinuationResumer(std::function<void(T)> continuation)
        : m_continuation(std::move(continuation))
    {
    }
    // False when an earlier outcome was delivered already.
    bool resume(T outcome)
    {
        if (!m_continuation)
            return false;
        auto continuation = std::move(m_continuation);
        m_continuation = nullptr;
        continuation(std::move(outcome));
        return true;
    }
    bool isResumed() const { return !m_continuation; }

private:
    std::function<void(T)> m_continuation;
};

// The signed-in session of the running application: whether a user is signed in, who, the access
// token every backend client is built with, whether the check of the stored session still runs, and
// the last sign-in error to show. One instance per process, made by the application and handed to
// whoever needs it. Every member runs on the main thread, except handleAuthenticationFailure.
class SharedAuthManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isUserSignedIn READ isUserSignedIn WRITE setIsUserSignedIn NOTIFY isUserSignedInChanged)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY userNameChanged)
    Q_PROPERTY(QString userEmail READ userEmail WRITE setUserEmail NOTIFY userEmailChanged)
    Q_PROPERTY(QString accessToken READ accessToken WRITE setAccessToken NOTIFY accessTokenChanged)
    Q_PROPERTY(bool isAuthCheckInProgress READ isAuthCheckInProgress WRITE setIsAuthCheckInProgress NOTIFY
            isAuthCheckInProgressChanged)
    Q_PROPERTY(bool showEnsureUserAlert READ showEnsureUserAlert WRITE setShowEnsureUserAlert NOTIFY
            showEnsureUserAlertChanged)
    Q_PROPERTY(QString ensureUserAlertMessage READ ensureUserAlertMessage WRITE setEnsureUserAlertMessage NOTIFY
            ensureUserAlertMessageChanged)

public:
    static constexpr quint64 authCheckWatchdogTimeout = 8'000'000'000; // ns
    static constexpr double authFailureCooldownSeconds = 30.0;
    static constexpr quint64 refreshTimeLimit = 8'000'000'000; // ns, passed by every caller of the race
    static inline const QString sessionExpiredMessage
        = QStringLiteral("Your session has expired. Please sign in again.");
    static inline const QString sessionNotSavedMessage
        = QStringLiteral("Pendra could not save your sign-in in your keyring, so you will need to sign in again the "
                         "next time you open Pendra.");
    static inline const QString sessionNotRemovedMessage
        = QStringLiteral("You are signed out, but Pendra could not remove your sign-in from your keyring (it may be "
                         "locked). Pendra will not use it again, and removes it once the keyring allows.");
    static inline const QString sessionNotReadMessage
        = QStringLiteral("Your keyring did not answer, so Pendra could not read your saved sign-in. Reopen Pendra "
                         "to try again, or sign in again.");
    // Set while the keyring holds a session of ours, so that a start that cannot read the keyring knows
    // there was one to read. Not secret: it says only that a session was saved.
    static inline const QString sessionSavedKey = QStringLiteral("sessionSaved");
    // Set by a sign-out whose stored session could not be removed (a locked keyring): a start then
    // ignores that session and removes it. Not secret: it says only that a sign-out is unfinished.
    static inline const QString signOutPendingKey = QStringLiteral("signOutPending");

    explicit SharedAuthManager(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~SharedAuthManager() override;

    // Published state. Setters notify only on change; userId is published in its one canonical form.
    bool isUserSignedIn() const { return m_isUserSignedIn; }
    void setIsUserSignedIn(bool value);
    QString userId() const { return m_userId; }
    void setUserId(const QString& value);
    QString userName() const { return m_userName; }
    void setUserName(const QString& value);
    QString userEmail() const { return m_userEmail; }
    void setUserEmail(const QString& value);
    QString accessToken() const { return m_accessToken; }
    void setAccessToken(const QString& value);
    bool isAuthCheckInProgress() const { return m_isAuthCheckInProgress; }
    // Every write runs isAuthCheckInProgressDidSet with the old value.
    void setIsAuthCheckInProgress(bool value);
    bool showEnsureUserAlert() const { return m_showEnsureUserAlert; }
    void setShowEnsureUserAlert(bool value);
    QString ensureUserAlertMessage() const { return m_ensureUserAlertMessage; }
    void setEnsureUserAlertMessage(const QString& value);
    std::optional<QString> authenticationError() const { return m_authenticationError; }
    void setAuthenticationError(const std::optional<QString>& value);

    // Plain state.
    std::optional<double> lastAuthFailureTime() const { return m_lastAuthFailureTime; }
    bool isTestCredentialsActive() const { return m_isTestCredentialsActive; }
    void setOnSignOutForClientReset(std::function<void()> handler) { m_onSignOutForClientReset = std::move(handler); }
    void setOnRequestFreshSupabaseClient(std::function<AuthClientPtr()> factory)
    {
        m_onRequestFreshSupabaseClient = std::move(factory);
    }
    PlatformAuthManager* platformDelegate() const { return m_platformDelegate; }
    QWindow* presentingWindow() const { return m_presentingWindow; }
    void setPresentingWindow(QWindow* window) { m_presentingWindow = window; }
    AuthClientPtr supabaseClient() const { return m_supabaseClient; }
    bool isSupabaseClientSet() const { return m_isSupabaseClientSet; }
    KeychainManager& keychainManager() { return m_keychainManager; }
    bool hasAttemptedInitialSessionRestore() const { return m_hasAttemptedInitialSessionRestore; }
    void setHasAttemptedInitialSessionRestore(bool value) { m_hasAttemptedInitialSessionRestore = value; }
    bool isStoredSessionRestoreInProgress() const { return m_isStoredSessionRestoreInProgress; }
    bool isTokenRefreshPausedForRecording() const { return m_isTokenRefreshPausedForRecording; }
    // The armed token refresh timer (pending while armed).
    ScheduledCall tokenRefreshTimer() const { return m_tokenRefreshTimer; }
    bool isAuthStateListenerActive() const { return m_authStateCancellable.isActive(); }
    GoogleSignIn& googleSignIn() { return *m_googleSignIn; }
    Clock& clock() const { return m_clock; }

    // Installing the authentication client.
    void setSupabaseClient(AuthClientPtr client);
    void startAuthCheckWatchdog();

    // Session application.
    void applySession(const AuthSession& session);
    void resetToSignedOut();
    void showSignedOutState();
    // False when the keyring kept some of the session (a locked keyring, a refusing Secret Service).
    bool clearStoredTokens();
    static QString displayName(const QJsonObject& userMetadata, const std::optional<QString>& email);

    // Sign-in callback.
    void handleAuthCallback(const QUrl& url);
    static std::optional<QString> callbackDataParameter(const QUrl& url);
    void processAuthCallbackData(const AuthCallbackData& data);
    // A sign-in link starts being confirmed (an old-style one by the URL router): it replaces any link
    // still being confirmed. Its number, for isCurrentSignIn.
    quint64 beginSignInLink(const QString& refreshToken);
    // Drops every refresh under way (or only the one with refreshToken), answering its waiters with a
    // cancellation.
    void cancelRefreshesInFlight(const std::optional<QString>& refreshToken = std::nullopt);
    // A sign-in link's refresh token goes to the service once: a link opened again (its browser page
    // reloaded or restored) carries a spent token, and the service ends a session whose spent token comes
    // back. True for a spent one, which is not sent: the check ends, and a signed-out user is told.
    bool refuseSpentSignInLink(const QString& refreshToken);
    // The link's refresh token is about to be sent. Remembered past this run too: the page that opened the
    // link can open it again after a restart (a browser that restores its tabs).
    void spendSignInLink(const QString& refreshToken);
    // The link's sign-in failed and brought no session: unless the service refused the link's session or may
    // still answer, opening the link again tries again (the service was not reached, or had a passing fault).
    void releaseSignInLink(const QString& refreshToken, const SessionFailure& failure);
    // Where the marks of spent sign-in links are kept: hashes, never the tokens.
    static inline const QString spentSignInLinksKey = QStringLiteral("spentSignInLinks");
    // No later sign-in or sign-out came since the sign-in of that number started.
    bool isCurrentSignIn(quint64 attempt) const { return attempt == m_signInAttempt; }
    // What the user is told of a sign-in link whose session the service did not give, with whether
    // the session that was there stays.
    QString signInLinkFailureMessage(const SessionFailure& failure) const;

    // Start-up status check and stored-session restore.
    void checkSignInStatus();
    void restoreSessionFromStoredTokens(bool markAuthCheckInProgress);
    bool hasStoredTokens();
    static std::optional<QJsonObject> decodeJWTPayload(const QString& token);
    // Signs in as the token's user; an expired token counts only with evenIfExpired.
    bool restoreSessionFromAccessToken(const QString& token, bool evenIfExpired = false);

    // Authentication-state listener.
    void startAuthStateListener();

    // Refresh.
    using SessionCompletion = std::function<void(const SessionResult&)>;
    void refreshSessionWithTimeout(const AuthClientPtr& client, const QString& refreshToken, quint64 timeoutNanoseconds,
        SessionCompletion completion);
    void refreshSessionRecoveringClient(const QString& refreshToken, SessionCompletion completion);
    void scheduleTokenRefreshTimer();
    void refreshSessionIfNeeded();
    // The computer woke from sleep: the refresh timer, which counted only the time awake, is armed again from
    // the stored expiry, and a session that ran out or is about to is refreshed at once.
    void refreshSessionAfterWake();
    void startBackgroundRefresh();
    bool isRefreshResultCurrent(const QString& usedRefreshToken, const std::optional<QString>& newRefreshToken);

    // Invalid sessions.
    static bool isSessionInvalidError(const SessionFailure& failure);
    static bool isSessionInvalidError(const AuthError& error);
    void cleanSignOut(const QString& message);
    void handleInvalidStoredSession(const QString& refreshToken);

    // Failures reported by the backend clients (HTTP 401); callable from any thread.
    void handleAuthenticationFailure();
    static void clearTestCredentials();

    void signOut();
    // The loading screen's way out of a restore that hangs: the stored session goes as at a sign-out,
    // held off by the same mark until the keyring has removed it, and no refresh under way brings it back.
    void abandonStoredSession();
    void signInWithGoogle();
    void deleteAccount(QObject* context, std::function<void(std::optional<AccountDeletionError>)> completion);
    // True while a deletion request is on its way for the session in use; it outlives the settings that
    // started it.
    bool isDeletingAccount() const;
    static QString accountDeletionErrorMessage(const std::optional<QByteArray>& data, int statusCode);

signals:
    void isUserSignedInChanged();
    void userIdChanged();
    void userNameChanged();
    void userEmailChanged();
    void accessTokenChanged(const QString& accessToken);
    void isAuthCheckInProgressChanged(bool value);
    void showEnsureUserAlertChanged();
    void ensureUserAlertMessageChanged();
    void authenticationErrorChanged();
    void isDeletingAccountChanged();

private:
    struct TestCredentials {
        QString accessToken;
        QString refreshToken;
        QString email;
    };

    void isAuthCheckInProgressDidSet(bool oldValue);
    // The session is in use but the keyring did not keep it: the next start would find none.
    void reportUnsavedSession();
    // A sign-out left the stored session behind: nothing may sign in with it. A sign-in since, in this
    // process, has a session of its own.
    bool isSignOutPending() const;
    enum class SessionRemoval { done, refused, underWay };
    // Marks the stored session signed out and removes it; false when the keyring kept it, which the user
    // is told.
    bool forgetStoredSession();
    // The sign-out's mark goes only once the keyring holds the new session in place of the signed-out
    // one: its writes can answer before they are done and then fail, leaving the old session there.
    void confirmNewSessionSaved();
    // Removes the session a sign-out left behind. Its mark goes only once the keyring has done the removal: a
    // slow keyring answers a removal before doing it, and it can still fail (a locked keyring). Under way, it
    // is looked at again until it is done.
    SessionRemoval removeSignedOutSession();
    void confirmSignedOutSessionRemoval();
    // While keyring writes are under way (answered before they are done), their outcome is not known yet: the
    // step is taken again shortly, and true is returned.
    bool lookAgainAfterKeyringWrites(void (SharedAuthManager::*step)());
    void publishUser(
        bool signedIn, const QString& userId, const QString& accessToken, const QString& email, const QString& name);
    void readDevelopmentOverrides();
    std::optional<TestCredentials> initialiserTestCredentials() const;
    std::optional<TestCredentials> statusCheckTestCredentials() const;
    void publishTestAccount(const TestCredentials& credentials);

    // Signs in with the link's session once the service has accepted it; attempt names this sign-in.
    void confirmCallbackSession(const AuthClientPtr& client, const AuthCallbackData& data, quint64 attempt);
    // What a failed link says, with whether the session that was there stays.
    QString callbackFailureMessage(const QString& problem) const;
    // A link that signed no one in leaves the user the session saved before it, which a start begun by
    // that link (a browser restoring the page that opened it) put off checking for the link.
    void restoreSavedSessionAfterFailedLink();
    void handleStoredSessionRestoreFailure(const QString& refreshToken, const SessionFailure& failure);
    // Signed in with an access token that has not run out (one that names no expiry counts).
    bool hasLiveAccessToken() const;
    void recoverSessionFromStoredRefreshToken(const AuthClientPtr& client, const QString& refreshToken);
    void handleAuthStateChange(const AuthStateChange& change, const AuthClientPtr& source);
    bool isRefreshingWith(const AuthClientPtr& client) const;
    void handleInitialSessionWithoutSession();
    void runBackgroundRefresh(const QString& refreshToken);
    void applyLateRefreshResult(const QString& usedRefreshToken, const AuthSession& session);
    void detachAndSignOutClient(const QString& accessToken);
    void exchangeGoogleIdToken(const QString& idToken, const QString& nonce);
    void setIsDeletingAccount(bool deleting);
    // Whether the session in use is the one that had this sign-out count, or that user signed in again.
    bool isSessionOf(quint64 signOutCount, const QString& userId) const;
    // The refresh token of the session in use: the keyring's, or this run's own when the keyring did not keep it.
    std::optional<QString> storedRefreshToken();
    // Its expiry, likewise.
    std::optional<double> storedTokenExpiry();
    // The stored refresh token is there but cannot be read now: its keyring is locked, or the keyring
    // a session was saved to does not answer.
    bool isStoredSessionUnreadable();
    // Refreshes with client, or waits for the refresh with the same token that is under way.
    void refreshOnce(const AuthClientPtr& client, const QString& refreshToken,
        std::function<void(const Result<AuthSession, AuthError>&)> done);
    // A newer sign-in replaces the link still being confirmed: the client must neither keep nor announce
    // the session that link may still bring.
    void abandonSignInLink();
    // Runs fn from the event loop, as a new task on the main thread would; dropped when this is gone.
    void startTask(std::function<void()> fn);

    Clock& m_clock;

    bool m_isUserSignedIn = false;
    QString m_userId;
    QString m_userName;
    QString m_userEmail;
    QString m_accessToken;
    bool m_isAuthCheckInProgress = true;
    bool m_isDeletingAccount = false;
    // The session the deletion on its way was asked for: its sign-out count and user.
    quint64 m_deletionSignOutCount = 0;
    QString m_deletionUserId;
    ScheduledCall m_authCheckWatchdogTask;
    bool m_showEnsureUserAlert = false;
    QString m_ensureUserAlertMessage;
    std::optional<QString> m_authenticationError;
    std::optional<double> m_lastAuthFailureTime;
    bool m_isTestCredentialsActive = false;
    std::function<void()> m_onSignOutForClientReset;
    std::function<AuthClientPtr()> m_onRequestFreshSupabaseClient;
    PlatformAuthManager* m_platformDelegate = nullptr;
    QPointer<QWindow> m_presentingWindow;
    AuthClientPtr m_supabaseClient;
    AuthStateSubscription m_authStateCancellable;
    KeychainManager m_keychainManager;
    bool m_isSupabaseClientSet = false;
    bool m_hasAttemptedInitialSessionRestore = false;
    bool m_isStoredSessionRestoreInProgress = false;
    // Pending while a refresh of the stored session decides the check, until its time limit at the latest.
    ScheduledCall m_storedSessionRefreshLimit;
    ScheduledCall m_tokenRefreshTimer;
    bool m_isTokenRefreshPausedForRecording = false;
    std::optional<QString> m_lastProcessedCallbackDataParam;
    QSet<QString> m_takenCallbackRefreshTokens;
    std::optional<double> m_lastCallbackProcessedTime;
    // Set by a sign-in while a sign-out's mark stays for its writes to be confirmed.
    bool m_signedInSinceSignOut = false;
    // The refresh token of that sign-in's latest session, until the keyring is seen to hold it.
    std::optional<QString> m_unconfirmedRefreshToken;
    // The session in use when the keyring did not keep it (there is none, say): it is renewed from here for
    // the rest of the run, where it would otherwise end when its access token runs out.
    struct UnsavedSession {
        QString refreshToken;
        std::optional<double> expiresAt;
    };
    std::optional<UnsavedSession> m_unsavedSession;
    // Counts sign-ins started and sign-outs: a link's confirmation applies only while it is the last.
    quint64 m_signInAttempt = 0;
    // Counts sign-outs: a stored-session restore started before one neither sends its refresh token
    // nor applies or reports what comes back.
    quint64 m_signOutCount = 0;
    // The refresh token of the sign-in link being confirmed.
    std::optional<QString> m_signInLinkRefreshToken;
    ScheduledCall m_authCallbackTimeoutTask;
    GoogleSignIn* m_googleSignIn = nullptr;
    int m_keychainFailureObserver = 0;
    struct RefreshInFlight {
        QString refreshToken;
        AuthClientPtr client;
        AuthRequest request;
        std::vector<std::function<void(const Result<AuthSession, AuthError>&)>> waiters;
    };
    std::vector<std::shared_ptr<RefreshInFlight>> m_refreshesInFlight;
};

} // namespace pendra
