#pragma once

#include "platform/AuthSessionStorage.h"
#include "platform/Result.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;
class QNetworkRequest;

namespace pendra {

class Clock;
namespace detail {
    class PendingCallBase;
}

// A user of the hosted authentication service.
struct AuthUser {
    QString id;
    std::optional<QString> email;
    QJsonObject userMetadata;
    QJsonObject json; // the whole record as the service sent it

    // Nothing without a text "id".
    static std::optional<AuthUser> fromJson(const QJsonObject& object);
};

// A session of the hosted authentication service.
struct AuthSession {
    QString accessToken;
    QString tokenType;
    double expiresIn = 0; // seconds
    double expiresAt = 0; // seconds since 1970
    QString refreshToken;
    AuthUser user;

    // Nothing without both tokens and a user. now dates "expires_at" when only "expires_in" is given.
    static std::optional<AuthSession> fromJson(const QJsonObject& object, double now);
    QJsonObject toJson() const;
};

// A failure of a request to the authentication service.
struct AuthError {
    QString domain = QStringLiteral("AuthClient");
    int code = 0; // the HTTP status; negative for failures before HTTP (-1001 time-out, -1004 no connection)
    QString message; // the service's message, or what went wrong
    QString errorCode; // the service's error code ("refresh_token_already_used"), when it sent one
    QString body; // the reply's text, cut short

    // What the error says, for logs and error texts: the message.
    QString description() const { return message; }
    // Everything the error carries beyond its message, as "key: value" pairs.
    QString detailsDescription() const;
};

enum class AuthChangeEvent {
    initialSession,
    passwordRecovery,
    signedIn,
    signedOut,
    tokenRefreshed,
    userUpdated,
    userDeleted,
    mfaChallengeVerified,
};
QString authChangeEventName(AuthChangeEvent event);

struct AuthStateChange {
    AuthChangeEvent event = AuthChangeEvent::initialSession;
    std::optional<AuthSession> session;
};

// A subscription to a client's auth-state events; cancel() ends it. Copies refer to the same one.
class AuthStateSubscription {
public:
    AuthStateSubscription() = default;
    void cancel();
    bool isActive() const;

    struct State {
        bool active = true;
        QMetaObject::Connection connection;
    };
    explicit AuthStateSubscription(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

private:
    std::shared_ptr<State> m_state;
};

// The handle of one request; cancel() aborts it and drops its completion.
class AuthRequest {
public:
    AuthRequest() = default;
    void cancel();
    bool isActive() const;

    struct State {
        bool active = true;
        std::function<void()> abort;
    };
    explicit AuthRequest(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

private:
    std::shared_ptr<State> m_state;
};

// A small client of the hosted authentication service's REST interface (below "<project>/auth/v1"):
// session refresh and sign-in with an OpenID Connect identity token (the token endpoint), sign-out
// (logout) and the signed-in user. Sessions it obtains are kept in the session storage it is given,
// under storageKey(), and announced as auth-state events. Main thread only.
class AuthClient : public QObject {
    Q_OBJECT
public:
    enum class SignOutScope { global, local, others };

    struct OpenIDConnectCredentials {
        QString provider; // "google"
        QString idToken;
        std::optional<QString> accessToken;
        std::optional<QString> nonce; // the raw nonce whose SHA-256 the identity token carries
    };

    // projectURL must be https, or http on a loopback address.
    AuthClient(const QUrl& projectURL, const QString& anonKey, std::shared_ptr<AuthSessionStorage> storage,
        Clock& clock, QObject* parent = nullptr);
    ~AuthClient() override;

    // A shared client. The last owner may let go of it from inside one of its own completions, so it is
    // deleted from the event loop rather than at once.
    static std::shared_ptr<AuthClient> create(
        const QUrl& projectURL, const QString& anonKey, std::shared_ptr<AuthSessionStorage> storage, Clock& clock);
    // A client for the configured project (SUPABASE_URL, SUPABASE_ANON_KEY); nothing when either is
    // missing or the address is not acceptable.
    static std::shared_ptr<AuthClient> fromBundleConfiguration(
        std::shared_ptr<AuthSessionStorage> storage, Clock& clock);
    // Whether an address may carry tokens: https, or http to a loopback address.
    static bool isAcceptableProjectURL(const QUrl& url);

    QUrl projectURL() const { return m_projectURL; }
    QString storageKey() const { return m_storageKey; }

    // Completions run on the main thread, unless the request was cancelled or context destroyed first
    // (a null context guards nothing). A session obtained is stored and announced before its completion.
    AuthRequest refreshSession(
        const QString& refreshToken, QObject* context, std::function<void(Result<AuthSession, AuthError>)> completion);
    AuthRequest signInWithIdToken(const OpenIDConnectCredentials& credentials, QObject* context,
        std::function<void(Result<AuthSession, AuthError>)> completion);
    // Ends the session of accessToken on the service (for every device with the global scope), then
    // forgets the stored session and announces signedOut, whatever the service answered. With an
    // empty accessToken, the stored session's is used; without either only the local part is done.
    AuthRequest signOut(SignOutScope scope, const QString& accessToken, QObject* context,
        std::function<void(std::optional<AuthError>)> completion);
    AuthRequest user(
        const QString& accessToken, QObject* context, std::function<void(Result<AuthUser, AuthError>)> completion);

    // The stored session while it has not expired.
    std::optional<AuthSession> currentSession() const;

    // Events from now on; the first one, delivered from the event loop, is initialSession with
    // currentSession(). Handlers run on the main thread while context lives.
    AuthStateSubscription onAuthStateChange(QObject* context, std::function<void(const AuthStateChange&)> handler);

signals:
    void authStateChanged(const pendra::AuthStateChange& change);

private:
    QNetworkRequest makeRequest(
        const QString& path, const QList<QPair<QString, QString>>& query, const QString& bearer) const;
    // call: the caller's completion, ended when the request is cancelled.
    AuthRequest send(QNetworkReply* reply, detail::PendingCallBase* call,
        std::function<void(int status, const QByteArray& body, std::optional<AuthError> transportError)> handler);
    AuthRequest requestSession(const QString& grantType, const QJsonObject& body, AuthChangeEvent event,
        QObject* context, std::function<void(Result<AuthSession, AuthError>)> completion);
    void storeSession(const AuthSession& session);
    void removeStoredSession();

    QUrl m_projectURL;
    QString m_anonKey;
    QString m_storageKey;
    std::shared_ptr<AuthSessionStorage> m_storage;
    Clock& m_clock;
    QNetworkAccessManager m_network;
};

} // namespace pendra

Q_DECLARE_METATYPE(pendra::AuthStateChange)
