/*
 * Sorts the URLs handed to the application by scheme, host and path, and turns the sign-in ones
 * into a session on the session manager. An auth-success link goes to the manager whole; an
 * "auth-callback" link is taken apart here, its refresh token is tried with the service through
 * the authentication client, and the session in the answer is what gets applied. A sign-in link
 * that comes before configure waits in a single slot and is replayed from there, once the manager
 * has its callbacks and client. The keychain's refresh token, read on arrival and again with the
 * answer, shows whether another session has come in between.
 */
#include "session/AuthURLRouter.h"

#include "platform/AppIdentity.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "session/PendraSupabaseAuthStorage.h"
#include "session/SessionText.h"
#include "session/SessionTokenKeys.h"
#include "session/URLParameters.h"
#include "store/SharedPersistenceController.h"

#include <QGuiApplication>
#include <QStringList>
#include <QWindow>

#include <cmath>

namespace pendra {

namespace {
    // Compared directly with url.host(), which QUrl gives in lower case, so this text has to stay
    // in lower case too.
    const QString kAuthCallbackHost = QStringLiteral("auth-callback");
    // How long after a legacy callback the manager's auth check may stay marked as running before
    // the watchdog closes it. It limits the waiting state, not the refresh request, which has a
    // time limit of its own.
    constexpr double kCallbackWatchdogSeconds = 8.0;
} // namespace

AuthURLRouter::AuthURLRouter(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
    // No factory can have been set yet, so this first client comes from the configuration;
    // setClientFactory replaces it.
    initializeSupabaseClientSynchronously();
}

AuthURLRouter::~AuthURLRouter() = default;

void AuthURLRouter::setPersistenceController(SharedPersistenceController* controller)
{
    // Set this before configure to have the token of that moment passed on; a controller set later
    // hears nothing until the next accessTokenChanged.
    m_persistence = controller;
}

void AuthURLRouter::setClientFactory(std::function<AuthClientPtr()> factory)
{
    // Replaces the router's own client at once but does not hand it to the manager, which
    // configure and reconfigureSupabaseClient do. Set the factory before configure if the manager
    // is to start on its client.
    m_clientFactory = std::move(factory);
    m_supabaseClient = makeClient();
}

AuthClientPtr AuthURLRouter::makeClient() const
{
    // A factory that returns null means no client at all: the configuration is not tried as a
    // second choice.
    if (m_clientFactory)
        return m_clientFactory();
    return AuthClient::fromBundleConfiguration(std::make_shared<PendraSupabaseAuthStorage>(), m_clock);
}

void AuthURLRouter::initializeSupabaseClientSynchronously()
{
    console(QStringLiteral("🏗️ Initializing Supabase client synchronously"));
    m_supabaseClient = makeClient();
    if (m_supabaseClient)
        console(QStringLiteral("✅ Supabase client configured successfully (sync)."));
    else
        console(QStringLiteral("⚠️ Supabase configuration not found in Info.plist. Supabase features disabled."));
}

AuthClientPtr AuthURLRouter::buildSupabaseClient() const
{
    // m_supabaseClient stays as it is, so the manager gets a separate client here while later
    // auth-callback links still run on the router's own.
    AuthClientPtr client = makeClient();
    if (!client)
        console(QStringLiteral("⚠️ Cannot build fresh Supabase client — config missing from Info.plist"));
    return client;
}

bool AuthURLRouter::isAuthSuccessURL(const QUrl& url)
{
    const auto isSuccess = [](const QString& text) {
        return text == QLatin1String("auth-success") || text == QLatin1String("mac-app-success");
    };
    if (isSuccess(url.host().toLower()))
        return true;
    QString path = url.path().toLower();
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return isSuccess(path);
}

QMap<QString, QString> AuthURLRouter::parseFragmentParameters(const QString& fragment)
{
    // The qualifier selects the free function; without it this member would call itself without
    // end.
    return pendra::parseFragmentParameters(fragment);
}

QMap<QString, QString> AuthURLRouter::queryParameters(const QUrl& url)
{
    return pendra::queryParameters(url);
}

bool AuthURLRouter::handleOpenedURLText(const QString& text)
{
    // Strict parsing refuses malformed text instead of repairing it. A plain argument such as
    // "notes.txt" still parses, as a relative URL, and is turned away for its missing scheme.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    // Kept before handleIncomingURL judges the URL, so it can also hold one that is then refused,
    // for instance for a foreign scheme.
    m_earlyCapturedURL = url;
    return handleIncomingURL(url);
}

bool AuthURLRouter::handleIncomingURL(const QUrl& url)
{
    if (url.scheme().isEmpty() || url.scheme() != kAppIdentifier) {
        console(QStringLiteral("AppDelegate: URL scheme mismatch or unknown scheme: %1. Expected: %2")
                    .arg(url.scheme().isEmpty() ? QStringLiteral("nil") : url.scheme(), kAppIdentifier));
        return false;
    }
    const bool isLegacyCallback = url.host() == kAuthCallbackHost;
    // Only sign-in links wait for the manager; any other URL goes on to be refused below, whether
    // the manager is there or not. Past this test a sign-in link can rely on m_authManager being
    // set.
    if ((isLegacyCallback || isAuthSuccessURL(url)) && !m_authManager) {
        console(QStringLiteral("⏳ AuthManager not ready yet. Queueing auth callback URL for replay."));
        // There is one slot, so a second link arriving before configure takes the place of the
        // first. The caller gets true although nothing has been processed yet.
        m_pendingAuthCallbackURL = url;
        return true;
    }
    if (!isLegacyCallback) {
        if (isAuthSuccessURL(url)) {
            console(QStringLiteral(
                "🔗 AppDelegate: Received auth-success URL with data parameter. Processing with AuthManager..."));
            m_authManager->handleAuthCallback(url);
            bringMainWindowToFront();
            return true;
        }
        console(QStringLiteral("AppDelegate: URL not handled. Host: %1 %2")
                    .arg(url.host().isEmpty() ? QStringLiteral("nil") : url.host(), redactedURL(url)));
        return false;
    }

    // Callback URLs carry the session: only their shape is ever logged.
    console(QStringLiteral("AppDelegate: Processing auth-callback URL: ") + redactedURL(url));
    // Without a client the tokens cannot be tried with the service, so the link ends here with a
    // message. It still counts as taken, as it was addressed to this application.
    if (!m_supabaseClient) {
        console(QStringLiteral("❌ Supabase client not available for auth-callback."));
        reportBrokenCallback(QStringLiteral("Supabase client not ready."));
        return true;
    }

    QMap<QString, QString> parameters;
    if (url.hasFragment()) {
        // Taken with its percent-encoding intact, so that an encoded "&" or "=" inside a value
        // cannot pass for a separator when the text is split.
        const QString fragment = url.fragment(QUrl::FullyEncoded);
        console(QStringLiteral("🔗 Auth callback URL fragment: ") + redacted(fragment, 0));
        parameters = pendra::parseFragmentParameters(fragment);
    }
    // The query is read only if the fragment lacks one of the two tokens, and it fills gaps
    // without replacing anything. With "#access_token=A" and "?access_token=B&refresh_token=R" the
    // result is A and R.
    if (!parameters.contains(kAccessTokenKey) || !parameters.contains(kRefreshTokenKey)) {
        const auto query = pendra::queryParameters(url);
        if (!query.isEmpty()) {
            QStringList names = query.keys();
            names.sort();
            console(QStringLiteral("🔗 Auth callback URL query parameters found: ") + names.join(QStringLiteral(", ")));
        }
        for (auto it = query.begin(); it != query.end(); ++it) {
            if (!parameters.contains(it.key()))
                parameters.insert(it.key(), it.value());
        }
    }
    // This is the link that carries nothing at all. One with other parameters but without the
    // token pair goes on, has them logged, and gets its own message at the token check below.
    if (parameters.isEmpty()) {
        console(QStringLiteral("❌ OAuth callback URL is missing fragment and query parameters for auth-callback."));
        reportBrokenCallback(QStringLiteral("Authentication callback invalid: Missing token data."));
        return true;
    }

    console(QStringLiteral("🔍 Parsed parameters:"));
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        // An OAuth authorisation code can be exchanged for a session just as a token can.
        if (it.key().contains(QLatin1String("token")) || it.key() == QLatin1String("code"))
            console(QStringLiteral("   %1: length=%2, preview=%3")
                        .arg(it.key())
                        .arg(graphemeCount(it.value()))
                        .arg(redacted(it.value())));
        else
            console(QStringLiteral("   %1: %2").arg(it.key(), it.value().left(200)));
    }

    // Only the presence of the keys is tested here; handleSuccessfulAuthentication turns down a
    // token that is present but empty.
    if (!parameters.contains(kAccessTokenKey) || !parameters.contains(kRefreshTokenKey)) {
        console(QStringLiteral("❌ Access token or refresh token not found in URL params for auth-callback."));
        reportBrokenCallback(QStringLiteral("Tokens missing in authentication callback."));
        return true;
    }
    const QString accessToken = parameters.value(kAccessTokenKey);
    const QString refreshToken = parameters.value(kRefreshTokenKey);

    std::optional<double> expiresAt;
    const auto expiresIn = parseWholeDouble(parameters.value(QStringLiteral("expires_in")));
    if (expiresIn && *expiresIn > 0 && std::isfinite(*expiresIn)) {
        expiresAt = m_clock.now() + *expiresIn;
        console(QStringLiteral("🕒 Converted expires_in (%1s) to absolute expiresAt: %2")
                    .arg(shortestDecimal(*expiresIn), shortestDecimal(*expiresAt)));
    } else {
        console(QStringLiteral("⚠️ No expires_in found in callback parameters"));
    }

    // Nothing is stored yet: any web page can open such a link, so only a session that the service
    // accepts in the refresh below replaces the one stored (applySession stores it).
    m_latestLegacyRefreshToken = refreshToken;
    // Queued, so the caller has its answer before any of the refresh work starts. The token noted
    // above is already in place by then, which lets the answer to an older link see that a newer
    // one has arrived. If the router is destroyed first, the call is dropped.
    QMetaObject::invokeMethod(
        this, [this, accessToken, refreshToken] { handleSuccessfulAuthentication(accessToken, refreshToken); },
        Qt::QueuedConnection);
    return true;
}

void AuthURLRouter::reportBrokenCallback(const QString& message)
{
    // A signed-in user stays signed in: hiding the session behind the sign-in screen would stop a recording,
    // and the session, still stored and refreshed, would come back on its own.
    runOnMain(this, [this, message] {
        // Looked up when this runs rather than captured, since the manager can be replaced or
        // destroyed before then.
        if (m_authManager)
            m_authManager->setAuthenticationError(message);
    });
}

// Tries the callback's refresh token with the service and lets the answer decide. The access token
// only has to be present: it is measured for the log, but the session applied is the one in the
// answer. The steps are the watchdog, a note of the stored refresh token, then, in the manager's
// event loop, marking the link as spent and sending the request.
void AuthURLRouter::handleSuccessfulAuthentication(
    const std::optional<QString>& accessToken, const std::optional<QString>& explicitRefreshToken)
{
    // Both are held for the closures below, which run later: the pointer turns null if the manager
    // goes, and the client stays the one in use now even if reconfigureSupabaseClient replaces the
    // router's meanwhile.
    QPointer<SharedAuthManager> manager = m_authManager;
    const AuthClientPtr client = m_supabaseClient;
    const bool valid = manager && client && accessToken && !accessToken->isEmpty() && explicitRefreshToken
        && !explicitRefreshToken->isEmpty();
    if (!valid) {
        console(QStringLiteral("❌ AuthManager, SupabaseClient, AccessToken, or RefreshToken not valid in "
                               "handleSuccessfulAuthentication."));
        if (!manager)
            console(QStringLiteral("AuthManager is nil"));
        if (!client)
            console(QStringLiteral("SupabaseClient is nil"));
        if (!accessToken)
            console(QStringLiteral("Passed accessToken parameter is nil"));
        else if (accessToken->isEmpty())
            console(QStringLiteral("Passed accessToken parameter is empty"));
        if (!explicitRefreshToken)
            console(QStringLiteral("Passed explicitRefreshToken parameter is nil"));
        else if (explicitRefreshToken->isEmpty())
            console(QStringLiteral("Passed explicitRefreshToken parameter is empty"));
        // The watchdog is not set yet at this point, so the check has to be closed here or it
        // could stay marked as running.
        runOnMain(this, [this] {
            if (m_authManager)
                m_authManager->setIsAuthCheckInProgress(false);
        });
        return;
    }

    // Closes the check if it is still marked as running when the time is up, so that a slow
    // service does not hold the application in its loading state. The request is not cancelled:
    // its answer is still handled when it comes.
    m_clock.schedule(kCallbackWatchdogSeconds, manager, [manager] {
        if (!manager || !manager->isAuthCheckInProgress())
            return;
        console(QStringLiteral("⚠️ Auth callback success timed out. Forcing loading state to complete."));
        manager->setIsAuthCheckInProgress(false);
    });

    console(QStringLiteral("🔄 Attempting to refresh session with callback refresh token (Access: %1 chars, Refresh: %2 "
                           "chars).")
                .arg(graphemeCount(*accessToken))
                .arg(graphemeCount(*explicitRefreshToken)));

    const QString refreshToken = *explicitRefreshToken;
    // The stored token before the request goes out. The same value at the time of the answer means
    // that no other session has been stored since; a missing token reads as empty, so nothing then
    // and nothing now also counts as unchanged.
    const QString storedAtArrival = m_keychainManager.getToken(kRefreshTokenKey).value_or(QString());
    QMetaObject::invokeMethod(
        manager,
        [this, manager, client, refreshToken, storedAtArrival] {
            // An old-style link opened again is spent as a new one is; sending it would end the session.
            if (manager->refuseSpentSignInLink(refreshToken))
                return;
            // The link is marked as spent before the request is sent, so that opening it again
            // while the answer is outstanding meets the refusal above instead of sending the same
            // token twice.
            manager->spendSignInLink(refreshToken);
            // The number travels with the request and is shown to isCurrentSignIn when the answer
            // comes.
            const quint64 attempt = manager->beginSignInLink(refreshToken);
            manager->refreshSessionWithTimeout(client, refreshToken, SharedAuthManager::refreshTimeLimit,
                [this, manager, refreshToken, storedAtArrival, attempt](const SessionResult& result) {
                    // The answer can arrive after the manager is gone, so this test has to precede
                    // any use of it.
                    if (!manager)
                        return;
                    // A later sign-in link or a sign-out came first: it decides, and this answer (a
                    // cancellation, most often) is nothing to show.
                    if (!manager->isCurrentSignIn(attempt)) {
                        console(QStringLiteral("⏭️ Ignoring the answer to a superseded auth callback."));
                        return;
                    }
                    if (result.ok()) {
                        // Current unless a later callback or another sign-in has come in since.
                        const bool current = (m_latestLegacyRefreshToken == refreshToken
                                                 && m_keychainManager.getToken(kRefreshTokenKey).value_or(QString())
                                                     == storedAtArrival)
                            || manager->isRefreshResultCurrent(refreshToken, result.session->refreshToken);
                        // Suppose the keychain held S when the link with token R was handled. If
                        // it still holds S and R is still the latest link's token, the answer is
                        // applied. If it now holds T, the answer counts only if
                        // isRefreshResultCurrent accepts it.
                        if (current) {
                            // The sign-in screen's last word (a session that had expired, say) is over:
                            // left, it would come back as an alert over the notes.
                            manager->setAuthenticationError(std::nullopt);
                            manager->applySession(*result.session);
                            // A refresh of the session it replaces, answered later, would leave the client's
                            // own record on that session, which the next start signs in with.
                            manager->cancelRefreshesInFlight();
                        } else {
                            console(QStringLiteral(
                                "⏭️ Ignoring stale legacy auth callback success for superseded refresh token."));
                        }
                        // Reached by a stale answer as well as by an applied one, so the check
                        // does not stay open because another session won.
                        manager->setIsAuthCheckInProgress(false);
                        console(QStringLiteral("✅ Successfully refreshed session with callback refresh token."));
                        runOnMain(manager, [] {
                            console(QStringLiteral(
                                "✅ Web authentication processed. Session refreshed. AuthManager should update via "
                                "listener."));
                        });
                        return;
                    }
                    console(QStringLiteral("❌ Error refreshing session with callback refresh token: ")
                        + result.failure.description());
                    manager->releaseSignInLink(refreshToken, result.failure);
                    // The failure is copied into the closure because the result is only a
                    // reference and this may run after the callback has returned.
                    runOnMain(manager, [this, manager, refreshToken, storedAtArrival, failure = result.failure] {
                        const QString stored = m_keychainManager.getToken(kRefreshTokenKey).value_or(QString());
                        // Three cases, by what the keychain holds now. If it is the link's own
                        // token, the service has refused the stored session itself, so the user is
                        // signed out. If it is the token from arrival, the session is untouched
                        // and only a message is shown. Otherwise a newer session has been stored
                        // and the failure is dropped. When the link's token was already stored on
                        // arrival, the first two tests both hold, so the sign-out has to be tested
                        // first.
                        if (!stored.isEmpty() && stored == refreshToken) {
                            manager->setIsUserSignedIn(false);
                            manager->setAccessToken(QString());
                        } else if (stored == storedAtArrival) {
                            console(QStringLiteral(
                                "⏭️ The service refused the callback's tokens; the stored session stays."));
                            // The user who opened the link hears why it did not sign in.
                            manager->setAuthenticationError(manager->signInLinkFailureMessage(failure));
                        } else {
                            console(QStringLiteral(
                                "⏭️ Ignoring stale legacy auth callback failure for superseded refresh token."));
                        }
                        manager->setIsAuthCheckInProgress(false);
                    });
                });
        },
        Qt::QueuedConnection);
}

// Wires router and manager together in a fixed order: callbacks, client, queued link, then access
// tokens. The link comes after the client because its processing may need it.
void AuthURLRouter::configure(SharedAuthManager* authManager)
{
    console(QStringLiteral("🔧 AppDelegate.configure called - isAuthCheckInProgress: %1")
                .arg(authManager && authManager->isAuthCheckInProgress() ? QStringLiteral("true")
                                                                         : QStringLiteral("false")));
    // Has to be set before the replay below, since handleIncomingURL would otherwise queue the
    // legacy link again. Passing null takes the manager away, and sign-in links wait in the slot
    // once more.
    m_authManager = authManager;
    if (!authManager)
        return;
    // The manager keeps these callbacks and may outlive the router, so they hold a guarded
    // pointer; a request for a client then gets null.
    QPointer<AuthURLRouter> self(this);
    authManager->setOnSignOutForClientReset([self] {
        console(QStringLiteral("🔄 AppDelegate: Received request to re-initialize Supabase client after sign-out."));
        if (self)
            self->reconfigureSupabaseClient();
    });
    authManager->setOnRequestFreshSupabaseClient(
        [self]() -> AuthClientPtr { return self ? self->buildSupabaseClient() : nullptr; });

    // The slot is emptied before the replay, so a second configure cannot process the same link
    // again.
    const std::optional<QUrl> pending = std::exchange(m_pendingAuthCallbackURL, std::nullopt);
    const bool pendingIsAuthSuccess = pending && isAuthSuccessURL(*pending);
    if (pendingIsAuthSuccess) {
        console(
            QStringLiteral("⏸️ Skipping initial stored-session restore because a fresh auth callback is queued."));
        // Marked before setSupabaseClient, so that the manager already knows when it receives its
        // client. A queued legacy link does not set the mark: the stored session stays in force
        // unless the service accepts the link's tokens.
        authManager->setHasAttemptedInitialSessionRestore(true);
    }
    if (m_supabaseClient) {
        if (authManager->supabaseClient() == m_supabaseClient)
            console(QStringLiteral(
                "ℹ️ AuthManager already has this Supabase client instance configured, skipping setSupabaseClient"));
        else {
            console(QStringLiteral("🔧 About to call authManager.setSupabaseClient"));
            authManager->setSupabaseClient(m_supabaseClient);
        }
    } else {
        console(QStringLiteral(
            "⚠️ Supabase client not available at initial configure - authentication features may not work"));
    }
    if (pending) {
        if (pendingIsAuthSuccess) {
            console(QStringLiteral("🔁 Replaying queued auth-success callback after AuthManager configuration."));
            authManager->handleAuthCallback(*pending);
        } else {
            console(QStringLiteral("🔁 Replaying queued legacy auth callback after AuthManager configuration."));
            // Goes through the full handling again, this time with the manager in place, so the
            // link is processed instead of queued.
            handleIncomingURL(*pending);
        }
    }

    // The signal tells of changes only, so the token already there is passed on by hand. Coming
    // after the replay, this also picks up a token published during it.
    if (m_persistence)
        m_persistence->setAccessToken(authManager->accessToken());
    connect(authManager, &SharedAuthManager::accessTokenChanged, this, [this](const QString& token) {
        if (m_persistence)
            m_persistence->setAccessToken(token);
    });
}

void AuthURLRouter::reconfigureSupabaseClient()
{
    // The new client is made before the test for an active session and is dropped if there is one.
    // Being signed in counts as active only while no auth check is running; during a check the
    // client is replaced.
    if (AuthClientPtr fresh = makeClient()) {
        // A session still in use keeps the client it runs on.
        if (m_supabaseClient && m_authManager && m_authManager->isUserSignedIn()
            && !m_authManager->isAuthCheckInProgress()) {
            console(QStringLiteral(
                "⚠️ Skipping Supabase client re-initialization - existing client has active session"));
            return;
        }
        m_supabaseClient = std::move(fresh);
        console(QStringLiteral("✅ Supabase client configured successfully."));
    } else {
        console(QStringLiteral("⚠️ Supabase configuration not found in Info.plist. Supabase features disabled."));
        // From here on the router has no client of its own, and auth-callback links end with the
        // "not ready" message until one can be made.
        m_supabaseClient = nullptr;
    }
    if (!m_authManager)
        return;
    // Without a client the manager keeps the one it has: taking it away would sign the user out.
    if (m_supabaseClient) {
        console(QStringLiteral("🔄 Re-configuring AuthManager with new SupabaseClient instance."));
        m_authManager->setSupabaseClient(m_supabaseClient);
    } else {
        console(QStringLiteral("⚠️ Supabase client became nil during initialization."));
    }
}

void AuthURLRouter::bringMainWindowToFront()
{
    // A handler supplied by the shell takes over completely; the search for a window below is only
    // for running without one.
    if (m_bringMainWindowToFront) {
        m_bringMainWindowToFront();
        return;
    }
    runOnMain(this, [] {
        QWindow* target = nullptr;
        // A process with a plain QCoreApplication has no windows to ask for, so the list is left
        // empty and the search ends with a console line.
        const QWindowList windows = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
            ? QGuiApplication::topLevelWindows()
            : QWindowList();
        for (QWindow* window : windows) {
            // The first visible window of the plain type is taken; dialogs, pop-ups and tool
            // windows have other types and are passed over.
            if (window->isVisible() && window->type() == Qt::Window) {
                target = window;
                break;
            }
        }
        if (!target) {
            console(QStringLiteral("AppDelegate: No window found to bring to front."));
            return;
        }
        console(QStringLiteral("AppDelegate: Bringing main window to front."));
        // raise changes the stacking order and requestActivate asks for the keyboard focus, which
        // the window system may decline.
        target->raise();
        target->requestActivate();
    });
}

} // namespace pendra
