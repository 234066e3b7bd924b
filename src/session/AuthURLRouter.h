#pragma once

#include "platform/Clock.h"
#include "session/KeychainManager.h"
#include "session/SharedAuthManager.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace pendra {

class SharedPersistenceController;

// Every URL opened in the application passes through here: URLs of our scheme that carry a sign-in
// callback are handed to the session manager, or held (the last one only) until the manager is handed
// over with configure(); the older "auth-callback" form is completed here. Owns the authentication
// client it builds from the configuration. Main thread only.
class AuthURLRouter : public QObject {
    Q_OBJECT
public:
    explicit AuthURLRouter(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~AuthURLRouter() override;

    // True when the URL was taken (queued, handed on or handled, even when handling it failed).
    bool handleIncomingURL(const QUrl& url);
    // A URL as another program passed it (a command-line argument): ignored when it does not parse.
    bool handleOpenedURLText(const QString& text);
    void configure(SharedAuthManager* authManager);

    static bool isAuthSuccessURL(const QUrl& url);
    static QMap<QString, QString> parseFragmentParameters(const QString& fragment);
    static QMap<QString, QString> queryParameters(const QUrl& url);

    std::optional<QUrl> pendingAuthCallbackURL() const { return m_pendingAuthCallbackURL; }
    std::optional<QUrl> earlyCapturedURL() const { return m_earlyCapturedURL; }
    SharedAuthManager* authManager() const { return m_authManager; }
    AuthClientPtr supabaseClient() const { return m_supabaseClient; }

    // Where every published access token goes (the note store's summary write-back uses it).
    void setPersistenceController(SharedPersistenceController* controller);
    // How a new authentication client is made; from the configuration unless set otherwise.
    void setClientFactory(std::function<AuthClientPtr()> factory);
    // A new client for the session manager, which keeps it; none (and a console line) without a configuration.
    AuthClientPtr buildSupabaseClient() const;
    // After a sign-out: a new client of its own, handed to the session manager, unless a session is active.
    void reconfigureSupabaseClient();
    // Called after a sign-in callback was handed on; the application shell supplies it.
    void setBringMainWindowToFront(std::function<void()> handler) { m_bringMainWindowToFront = std::move(handler); }

private:
    void handleSuccessfulAuthentication(
        const std::optional<QString>& accessToken, const std::optional<QString>& explicitRefreshToken);
    void initializeSupabaseClientSynchronously();
    AuthClientPtr makeClient() const;
    // A broken link says what was wrong with it and changes nothing else: any web page can open one.
    void reportBrokenCallback(const QString& message);
    void bringMainWindowToFront();

    Clock& m_clock;
    QPointer<SharedAuthManager> m_authManager;
    AuthClientPtr m_supabaseClient;
    KeychainManager m_keychainManager;
    std::optional<QUrl> m_pendingAuthCallbackURL;
    std::optional<QUrl> m_earlyCapturedURL;
    QString m_latestLegacyRefreshToken; // of the last auth-callback URL handled
    QPointer<SharedPersistenceController> m_persistence;
    std::function<AuthClientPtr()> m_clientFactory;
    std::function<void()> m_bringMainWindowToFront;
};

} // namespace pendra
