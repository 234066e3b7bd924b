/*
 * Keeps one signed-in account published to observers and its tokens in the keyring, and lets no
 * signed-out session come back. A new client triggers the stored-session check and then the event
 * listener; a session that arrives goes through applySession, which publishes it first and stores
 * it second, while resetToSignedOut empties the published fields and leaves the keyring alone.
 * Sign-out puts a mark in the user defaults before it deletes tokens, and the mark stays until a
 * later step finds the old session removed or replaced. Keyring writes may finish late, so those
 * steps look again until none is pending. A watchdog bounds the time that the sign-in check may
 * take.
 */
#include "session/SharedAuthManager.h"

#include "platform/Console.h"
#include "platform/Keychain.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "session/CanonicalUserId.h"
#include "session/GoogleSignIn.h"
#include "session/PendraSupabaseAuthStorage.h"
#include "session/SessionTokenKeys.h"

#include <QMetaObject>
#include <QTimer>

#include <utility>

namespace pendra {

QString errorDescription(SessionRestoreError error)
{
    switch (error) {
    case SessionRestoreError::timedOut:
        return QStringLiteral("Session restoration timed out");
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

// A failure without a client error counts as a time-out, so callers get a text in both cases.
QString SessionFailure::description() const
{
    return clientError ? clientError->description() : errorDescription(SessionRestoreError::timedOut);
}

QString AccountDeletionError::errorDescription() const
{
    switch (kind) {
    case Kind::server:
        return message;
    case Kind::network:
        return QStringLiteral("Could not reach Pendra servers: ") + message;
    case Kind::notSignedIn:
        return QStringLiteral("You must be signed in to delete your account.");
    }
    return message;
}

SharedAuthManager::SharedAuthManager(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_googleSignIn(new GoogleSignIn(clock, this))
{
    // Must come before the test below: test credentials end the check, and then no watchdog is
    // needed.
    readDevelopmentOverrides();
    // The setter starts the watchdog only when the flag changes, so a flag that is true from
    // construction needs it started by hand.
    if (m_isAuthCheckInProgress)
        startAuthCheckWatchdog();
    // A write of the session can answer at once and fail later, once the user closes the keyring's
    // unlock prompt.
    m_keychainFailureObserver = Keychain::addWriteFailureObserver([this](const QString& service, const QString& account,
                                                                      int) {
        // Failures for the expiry or for the legacy service are passed over. The report changes
        // published state and emits signals, so it goes through runOnMain rather than running
        // inside the observer.
        if (service == KeychainManager::currentService() && (account == kAccessTokenKey || account == kRefreshTokenKey))
            runOnMain(this, [this] { reportUnsavedSession(); });
    });
}

SharedAuthManager::~SharedAuthManager()
{
    // The observer captured this object's bare pointer, so it must be gone before the members are.
    Keychain::removeWriteFailureObserver(m_keychainFailureObserver);
    m_tokenRefreshTimer.cancel();
    m_authCheckWatchdogTask.cancel();
    m_authCallbackTimeoutTask.cancel();
    m_authStateCancellable.cancel();
}

// MARK: Published state

void SharedAuthManager::setIsUserSignedIn(bool value)
{
    if (m_isUserSignedIn == value)
        return;
    m_isUserSignedIn = value;
    emit isUserSignedInChanged();
}

void SharedAuthManager::setUserId(const QString& value)
{
    // The comparison is between canonical forms: an id that differs only in what canonicalUserId
    // evens out emits nothing.
    const QString canonical = canonicalUserId(value);
    if (m_userId == canonical)
        return;
    m_userId = canonical;
    emit userIdChanged();
}

void SharedAuthManager::setUserName(const QString& value)
{
    if (m_userName == value)
        return;
    m_userName = value;
    emit userNameChanged();
}

void SharedAuthManager::setUserEmail(const QString& value)
{
    if (m_userEmail == value)
        return;
    m_userEmail = value;
    emit userEmailChanged();
}

void SharedAuthManager::setAccessToken(const QString& value)
{
    if (m_accessToken == value)
        return;
    m_accessToken = value;
    emit accessTokenChanged(m_accessToken);
}

void SharedAuthManager::setIsAuthCheckInProgress(bool value)
{
    const bool oldValue = m_isAuthCheckInProgress;
    m_isAuthCheckInProgress = value;
    if (oldValue != value)
        emit isAuthCheckInProgressChanged(value);
    // Runs after the signal, so a slot may already have set the flag again. Example: false becomes
    // true and a slot sets it back to false; the inner call cancels the watchdog, and this one
    // finds the flag equal to its oldValue of false and starts none.
    isAuthCheckInProgressDidSet(oldValue);
}

void SharedAuthManager::setShowEnsureUserAlert(bool value)
{
    if (m_showEnsureUserAlert == value)
        return;
    m_showEnsureUserAlert = value;
    emit showEnsureUserAlertChanged();
}

void SharedAuthManager::setEnsureUserAlertMessage(const QString& value)
{
    if (m_ensureUserAlertMessage == value)
        return;
    m_ensureUserAlertMessage = value;
    emit ensureUserAlertMessageChanged();
}

void SharedAuthManager::setAuthenticationError(const std::optional<QString>& value)
{
    if (m_authenticationError == value)
        return;
    m_authenticationError = value;
    emit authenticationErrorChanged();
}

void SharedAuthManager::publishUser(
    bool signedIn, const QString& userId, const QString& accessToken, const QString& email, const QString& name)
{
    // Every field is written before anyone hears of a change, so that an observer of one field never
    // reads the others half-way between two users.
    const QString canonicalId = canonicalUserId(userId);
    // std::exchange writes the new value and returns the old one, so each bool says whether that
    // field really changed. A token refresh for the same user with the same email and name emits
    // accessTokenChanged alone.
    const bool signedInChanged = std::exchange(m_isUserSignedIn, signedIn) != signedIn;
    const bool idChanged = std::exchange(m_userId, canonicalId) != canonicalId;
    const bool tokenChanged = std::exchange(m_accessToken, accessToken) != accessToken;
    const bool emailChanged = std::exchange(m_userEmail, email) != email;
    const bool nameChanged = std::exchange(m_userName, name) != name;
    if (signedInChanged)
        emit isUserSignedInChanged();
    if (idChanged)
        emit userIdChanged();
    if (tokenChanged)
        emit accessTokenChanged(m_accessToken);
    if (emailChanged)
        emit userEmailChanged();
    if (nameChanged)
        emit userNameChanged();
}

// MARK: Auth-check watchdog

void SharedAuthManager::isAuthCheckInProgressDidSet(bool oldValue)
{
    // Setting true while already true does not restart the watchdog, so repeated calls cannot put
    // off its end.
    if (m_isAuthCheckInProgress == oldValue)
        return;
    if (m_isAuthCheckInProgress) {
        startAuthCheckWatchdog();
        return;
    }
    m_authCheckWatchdogTask.cancel();
    m_authCheckWatchdogTask = {};
}

void SharedAuthManager::startAuthCheckWatchdog()
{
    m_authCheckWatchdogTask.cancel();
    // The constant is in nanoseconds and the clock takes seconds: 15000000000 would become 15.0.
    const double seconds = double(authCheckWatchdogTimeout) / 1e9;
    // Fires once. If it gives way to a pending refresh below, it is not armed again until the
    // check next goes from false to true.
    m_authCheckWatchdogTask = m_clock.schedule(seconds, this, [this, seconds] {
        if (!m_isAuthCheckInProgress)
            return;
        // A refresh of the stored session ends the check itself within its own time limit, which started
        // after this one (the window comes up first): ended here, the sign-in screen would show until that
        // refresh, with no answer from the service, goes on from the stored session.
        if (m_storedSessionRefreshLimit.isPending())
            return;
        console(QStringLiteral("⏰ [Auth] Watchdog forcing isAuthCheckInProgress=false after %1s timeout")
                    .arg(qint64(seconds)));
        setIsAuthCheckInProgress(false);
        if (!m_isUserSignedIn)
            resetToSignedOut();
    });
}

// MARK: Development credentials

void SharedAuthManager::readDevelopmentOverrides()
{
    const auto credentials = initialiserTestCredentials();
    if (!credentials)
        return;
    publishTestAccount(*credentials);
    setIsAuthCheckInProgress(false);
    // Makes setSupabaseClient skip checkSignInStatus, which would otherwise look for a stored
    // session over the test account.
    m_hasAttemptedInitialSessionRestore = true;
}

void SharedAuthManager::publishTestAccount(const TestCredentials& credentials)
{
    // A reserved example domain: nobody receives mail there.
    const QString email = credentials.email.isEmpty() ? QStringLiteral("test.user@example.com") : credentials.email;
    QString name = email.section(QLatin1Char('@'), 0, 0);
    if (name.isEmpty())
        name = QStringLiteral("Test User");
    // The credentials carry no user id, so the current one is passed back in and stays as it is.
    publishUser(true, m_userId, credentials.accessToken, email, name);
    // From here on resetToSignedOut leaves the account in place, reportUnsavedSession stays silent
    // and setSupabaseClient starts no listener.
    m_isTestCredentialsActive = true;
}

std::optional<SharedAuthManager::TestCredentials> SharedAuthManager::initialiserTestCredentials() const
{
#ifdef PENDRA_DEVELOPMENT_CREDENTIALS
    auto& group = UserDefaults::appGroup();
    auto& standard = UserDefaults::standard();
    const bool realAuth = qEnvironmentVariable("REAL_AUTH") == QLatin1String("1")
        || group.boolValue(QStringLiteral("REAL_AUTH")) || standard.boolValue(QStringLiteral("REAL_AUTH"));
    const auto lookUp = [&](const char* variable, const QString& key) -> QString {
        // Being set is enough, even to nothing: an empty TEST_ACCESS_TOKEN hides a stored token,
        // and the test below then returns no credentials. Without the variable, the app group goes
        // before the standard defaults.
        if (qEnvironmentVariableIsSet(variable))
            return qEnvironmentVariable(variable);
        if (group.contains(key))
            return group.string(key);
        return standard.string(key);
    };
    TestCredentials credentials {
        lookUp("TEST_ACCESS_TOKEN", QStringLiteral("test_access_token")),
        lookUp("TEST_REFRESH_TOKEN", QStringLiteral("test_refresh_token")),
        lookUp("TEST_ACCOUNT_EMAIL", QStringLiteral("test_account_email")),
    };
    if (!realAuth || credentials.accessToken.isEmpty() || credentials.refreshToken.isEmpty())
        return std::nullopt;
    return credentials;
#else
    // Release builds never sign in from development switches.
    return std::nullopt;
#endif
}

// Narrower than the lookup at construction: the tokens come from the app group alone, and the
// switch is not looked for in the standard defaults. checkSignInStatus saves what this returns to
// the keyring.
std::optional<SharedAuthManager::TestCredentials> SharedAuthManager::statusCheckTestCredentials() const
{
#ifdef PENDRA_DEVELOPMENT_CREDENTIALS
    auto& group = UserDefaults::appGroup();
    const bool realAuth
        = qEnvironmentVariable("REAL_AUTH") == QLatin1String("1") || group.boolValue(QStringLiteral("REAL_AUTH"));
    TestCredentials credentials {
        group.string(QStringLiteral("test_access_token")),
        group.string(QStringLiteral("test_refresh_token")),
        group.string(QStringLiteral("test_account_email")),
    };
    if (!realAuth || credentials.accessToken.isEmpty() || credentials.refreshToken.isEmpty())
        return std::nullopt;
    return credentials;
#else
    return std::nullopt;
#endif
}

// Removes the stored switches only. Environment variables still count at the next start, and an
// account already published stays.
void SharedAuthManager::clearTestCredentials()
{
    static const QStringList keys { QStringLiteral("test_access_token"), QStringLiteral("test_refresh_token"),
        QStringLiteral("test_account_email"), QStringLiteral("REAL_AUTH"), QStringLiteral("MOCK_AUTH"),
        QStringLiteral("MOCK_PERSISTED_AUTH") };
    for (UserDefaults* suite : { &UserDefaults::appGroup(), &UserDefaults::standard() }) {
        for (const QString& key : keys)
            suite->remove(key);
        suite->synchronize();
    }
}

// MARK: Installing the authentication client

void SharedAuthManager::setSupabaseClient(AuthClientPtr client)
{
    // The old subscription goes first, so that no event of the former client is applied once the
    // new one is in place.
    m_authStateCancellable.cancel();
    m_authStateCancellable = {};
    m_supabaseClient = std::move(client);
    if (m_supabaseClient) {
        m_isSupabaseClientSet = true;
        // Needs m_supabaseClient already assigned, since the restore it starts takes the client
        // from there. Later clients skip it once a restore has been attempted.
        if (!m_hasAttemptedInitialSessionRestore)
            checkSignInStatus();
        // Tested after checkSignInStatus, because that call may itself switch to a test account.
        if (m_isTestCredentialsActive)
            return;
        startAuthStateListener();
        return;
    }
    // Without a client the user is signed out in memory only; the stored tokens remain for a later
    // start.
    m_isSupabaseClientSet = false;
    resetToSignedOut();
    setIsAuthCheckInProgress(false);
}

// MARK: Session application

void SharedAuthManager::applySession(const AuthSession& session)
{
    m_isStoredSessionRestoreInProgress = false;
    // Published before it is stored: reportUnsavedSession says nothing unless the user already
    // counts as signed in.
    publishUser(true, session.user.id, session.accessToken, session.user.email.value_or(QString()),
        displayName(session.user.userMetadata, session.user.email));
    // Zero or a negative number means that no expiry is known, and is passed on as none rather
    // than as a time long past.
    const std::optional<double> expiresAt
        = session.expiresAt > 0 ? std::optional<double>(session.expiresAt) : std::nullopt;
    const bool stored = m_keychainManager.storeTokens(session.accessToken, session.refreshToken, expiresAt);
    if (!stored) {
        // The keyring may still hold an older session. This copy lets storedRefreshToken and
        // storedTokenExpiry answer for the current one until a session is stored or the user is
        // signed out.
        m_unsavedSession = UnsavedSession { session.refreshToken, expiresAt };
        reportUnsavedSession();
    } else {
        m_unsavedSession.reset();
        UserDefaults::standard().setValue(sessionSavedKey, true);
    }
    if (stored && UserDefaults::standard().boolValue(signOutPendingKey)) {
        // Lifts the sign-out for this run at once, while the mark in the defaults stays until the
        // keyring is seen to hold the new session.
        m_signedInSinceSignOut = true;
        // A waiting confirmation reads the token when it runs, so replacing the token is enough; a
        // second call would only add another chain of timers.
        const bool confirming = m_unconfirmedRefreshToken.has_value();
        m_unconfirmedRefreshToken = session.refreshToken;
        if (!confirming)
            confirmNewSessionSaved();
    }
    scheduleTokenRefreshTimer();
}

// Called by applySession when storing fails at once, and by the write-failure observer when it
// fails later.
void SharedAuthManager::reportUnsavedSession()
{
    // Sign-in goes on; the user hears of it now rather than at the next start. A signed-out session
    // has nothing left to keep.
    if (!m_isUserSignedIn || m_isTestCredentialsActive)
        return;
    console(QStringLiteral("⚠️ [Auth] The keyring did not keep the session"));
    setAuthenticationError(sessionNotSavedMessage);
}

// Clears memory and the refresh timer but no stored token; callers that want the session gone for
// good call clearStoredTokens as well.
void SharedAuthManager::resetToSignedOut()
{
    m_isStoredSessionRestoreInProgress = false;
    // A development session is never reset here.
    if (m_isTestCredentialsActive)
        return;
    m_unsavedSession.reset();
    publishUser(false, QString(), QString(), QString(), QString());
    m_tokenRefreshTimer.cancel();
    m_tokenRefreshTimer = {};
}

void SharedAuthManager::showSignedOutState()
{
    resetToSignedOut();
    setIsAuthCheckInProgress(false);
}

// True only if both tokens and the client's own copy were removed. With writes still pending that
// answer is provisional, which is why removeSignedOutSession looks again.
bool SharedAuthManager::clearStoredTokens()
{
    m_unsavedSession.reset();
    bool removed = m_keychainManager.deleteToken(kAccessTokenKey);
    // The deletion stands left of the && so that it runs even when the access token could not be
    // deleted.
    removed = m_keychainManager.deleteToken(kRefreshTokenKey) && removed;
    // The expiry alone signs nobody in.
    m_keychainManager.deleteToken(m_keychainManager.tokenExpiresAtKey);
    UserDefaults::standard().remove(m_keychainManager.tokenExpiresAtKey);
    UserDefaults::standard().remove(sessionSavedKey);
    // The authentication client keeps its own copy of the same session; left behind, it would come
    // back as the next client's initial session or as a legacy session at the next start.
    return PendraSupabaseAuthStorage::removeAllSessions() && removed;
}

// The mark in the defaults outlives a restart; the member does not. A sign-in that was never
// confirmed as saved therefore counts as signed out at the next start.
bool SharedAuthManager::isSignOutPending() const
{
    return !m_signedInSinceSignOut && UserDefaults::standard().boolValue(signOutPendingKey);
}

bool SharedAuthManager::forgetStoredSession()
{
    m_signedInSinceSignOut = false;
    // Marked before the removal, so that no start in between can restore the session.
    auto& defaults = UserDefaults::standard();
    // Read before the removal, because clearStoredTokens deletes this key.
    const bool sessionSaved = defaults.boolValue(sessionSavedKey);
    defaults.setValue(signOutPendingKey, true);
    defaults.synchronize();
    // A removal still under way counts as success here; confirmSignedOutSessionRemoval follows it
    // up, and the mark guards the time between.
    if (removeSignedOutSession() != SessionRemoval::refused)
        return true;
    // Without a keyring to reach (none on this computer) nothing was kept, so nothing is left to remove.
    if (!sessionSaved && !Keychain::isAvailable()) {
        defaults.remove(signOutPendingKey);
        defaults.synchronize();
        return true;
    }
    console(QStringLiteral("⚠️ [Auth] The keyring kept the signed-out session; it is ignored until removed"));
    setAuthenticationError(sessionNotRemovedMessage);
    return false;
}

void SharedAuthManager::confirmNewSessionSaved()
{
    // A sign-out since decides for itself.
    if (!m_unconfirmedRefreshToken || !m_signedInSinceSignOut
        || !UserDefaults::standard().boolValue(signOutPendingKey)) {
        m_unconfirmedRefreshToken.reset();
        return;
    }
    if (lookAgainAfterKeyringWrites(&SharedAuthManager::confirmNewSessionSaved))
        return;
    // Suppose A was signed out but not removed, and B signed in. If the keyring now gives B, the
    // mark can go; if it gives A or nothing, the mark stays and the next start ignores what is
    // stored.
    const bool saved = m_keychainManager.getToken(kRefreshTokenKey) == m_unconfirmedRefreshToken;
    m_unconfirmedRefreshToken.reset();
    if (saved) {
        // The new session replaced the signed-out one: the next start may restore what is stored again.
        UserDefaults::standard().remove(signOutPendingKey);
        UserDefaults::standard().synchronize();
        return;
    }
    // Not written (the failure was reported): what the keyring holds is still the signed-out session.
    m_signedInSinceSignOut = false;
}

// Returns false and does nothing when no write is pending. Otherwise it calls the given step again
// in 100 ms and returns true, and the caller must stop there; the step asks again, so the wait
// lasts as long as the writes do.
bool SharedAuthManager::lookAgainAfterKeyringWrites(void (SharedAuthManager::*step)())
{
    if (Keychain::pendingWriteCount() == 0)
        return false;
    // With this object as context, the timer's call is dropped if the manager is destroyed first.
    QTimer::singleShot(std::chrono::milliseconds(100), this, [this, step] { (this->*step)(); });
    return true;
}

// The mark is cleared only on done. After refused or underWay it stays, so the session is still
// ignored if the program ends here.
SharedAuthManager::SessionRemoval SharedAuthManager::removeSignedOutSession()
{
    if (!clearStoredTokens())
        return SessionRemoval::refused;
    if (lookAgainAfterKeyringWrites(&SharedAuthManager::confirmSignedOutSessionRemoval))
        return SessionRemoval::underWay;
    UserDefaults::standard().remove(signOutPendingKey);
    UserDefaults::standard().synchronize();
    return SessionRemoval::done;
}

void SharedAuthManager::confirmSignedOutSessionRemoval()
{
    // A sign-in since has a session of its own to keep.
    if (!isSignOutPending() || m_isUserSignedIn)
        return;
    // Deleting again while writes are pending would give one more provisional answer.
    if (lookAgainAfterKeyringWrites(&SharedAuthManager::confirmSignedOutSessionRemoval))
        return;
    // Removed once more with nothing else under way, the keyring's answer is its last word; refused, the
    // next start tries again.
    removeSignedOutSession();
}

QString SharedAuthManager::displayName(const QJsonObject& userMetadata, const std::optional<QString>& email)
{
    // The first key with non-empty text wins, so an empty name still lets full_name through. After
    // that comes the part of the email before the @, and the fixed word only where there is no
    // email at all.
    for (const char* key : { "name", "full_name" }) {
        const QJsonValue value = userMetadata.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    if (email)
        return email->section(QLatin1Char('@'), 0, 0);
    return QStringLiteral("User");
}

// MARK: Helpers

std::optional<QString> SharedAuthManager::storedRefreshToken()
{
    // Asked first, since the keyring's token would belong to an earlier session. Next, a pending
    // sign-out hides whatever the keyring still holds.
    if (m_unsavedSession)
        return m_unsavedSession->refreshToken;
    if (isSignOutPending())
        return std::nullopt;
    return m_keychainManager.getToken(kRefreshTokenKey);
}

std::optional<double> SharedAuthManager::storedTokenExpiry()
{
    // Returns none if the unsaved session has no expiry, rather than the stored time, which
    // belongs to another session.
    if (m_unsavedSession)
        return m_unsavedSession->expiresAt;
    return m_keychainManager.tokenExpiry();
}

void SharedAuthManager::startTask(std::function<void()> fn)
{
    // Queued even when called on the same thread, so the function runs in a later turn of the
    // event loop, by when a sign-out may have happened. That is why the restore tasks capture
    // m_signOutCount and compare it first.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

} // namespace pendra
