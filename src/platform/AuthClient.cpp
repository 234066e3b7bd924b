/*
 * Talks to the authentication service over HTTP and keeps the resulting session in the given
 * storage. Requests are built by makeRequest and followed by send, which turns the finished reply
 * into a status, a body or a transport error for the handler of that call. A new session is stored
 * first, then announced through authStateChanged, and only then handed to the caller. That
 * bookkeeping belongs to the client and still happens when the caller's context is gone, whereas
 * cancelling the request prevents it. Subscribers get the stored session once as a starting point
 * and the announced changes besides.
 */
#include "platform/AuthClient.h"

#include "platform/BundleConfig.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/LoopbackHost.h"
#include "platform/PendingCall.h"
#include "platform/ReplyGuard.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>

#include <cmath>

namespace pendra {

namespace {

    // The service's answers are small JSON objects; a long silence or a reply that never ends is a fault.
    const ReplyLimits kReplyLimits = ReplyLimits::forSilence(std::chrono::seconds(30), 1024 * 1024);
    // Counted in characters of decoded text, not in bytes of the reply.
    constexpr qsizetype kMaxBodyText = 500;

    // An empty body is a parse error, and an array at the top level is no object; both give
    // nullopt.
    std::optional<QJsonObject> jsonObject(const QByteArray& body)
    {
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return std::nullopt;
        return document.object();
    }

    // The order of the keys is their priority. Values that are empty or not strings are passed
    // over, so {"msg": "", "message": "Expired"} gives "Expired" when msg is asked for first.
    QString firstText(const QJsonObject& object, std::initializer_list<const char*> keys)
    {
        for (const char* key : keys) {
            const QJsonValue value = object.value(QLatin1String(key));
            if (value.isString() && !value.toString().isEmpty())
                return value.toString();
        }
        return {};
    }

    // A text of 600 characters comes back as its first 500 and the ellipsis; one of exactly 500 is
    // unchanged.
    QString boundedText(QString text)
    {
        if (text.size() > kMaxBodyText)
            text = text.left(kMaxBodyText) + QStringLiteral("…");
        return text;
    }

    QString boundedText(const QByteArray& body)
    {
        return boundedText(QString::fromUtf8(body));
    }

    // The readable text and the code are looked up separately. A reply with error "invalid_grant"
    // and error_description "Token expired" gives the second as message and the first as
    // errorCode.
    AuthError httpError(int status, const QByteArray& body)
    {
        AuthError error;
        error.code = status;
        error.body = boundedText(body);
        if (const auto object = jsonObject(body)) {
            // Shown to the user as it is (a failed Google sign-in), so a runaway one is cut short.
            error.message = boundedText(firstText(*object, { "msg", "error_description", "message", "error" }));
            error.errorCode = firstText(*object, { "error_code", "error" });
        }
        // Reached when the body is no JSON object, such as a proxy's HTML page, or has none of the
        // keys above.
        if (error.message.isEmpty())
            error.message = QStringLiteral("The authentication service answered HTTP %1.").arg(status);
        return error;
    }

    AuthError transportError(QNetworkReply* reply)
    {
        AuthError error;
        if (ReplyGuard::breach(*reply) == ReplyGuard::Breach::tooLarge) {
            error.code = -1;
            error.message = QStringLiteral("The authentication service's reply is larger than the %1 KB allowed.")
                                .arg(kReplyLimits.maxBytes / 1024);
            return error;
        }
        switch (reply->error()) {
        // An aborted reply reports OperationCanceledError. A cancel by the caller does not arrive
        // here, because send drops the result of a request that is no longer active.
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
            error.code = -1001;
            error.message = QStringLiteral("The request timed out.");
            break;
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
            error.code = -1004;
            error.message = QStringLiteral("Could not connect to the authentication service: ") + reply->errorString();
            break;
        default:
            error.code = -1;
            error.message = QStringLiteral("The request to the authentication service failed: ") + reply->errorString();
            break;
        }
        // errorString can be of any length, so the whole message is cut to the same limit as the
        // service's own texts.
        error.message = error.message.left(kMaxBodyText);
        return error;
    }

    // For replies whose status was a success but whose content cannot be used; the code is then
    // that HTTP status, for example 200.
    AuthError malformedReply(int status, const QByteArray& body, const QString& what)
    {
        AuthError error;
        error.code = status;
        error.message = what;
        error.body = boundedText(body);
        return error;
    }

    QString signOutScopeName(AuthClient::SignOutScope scope)
    {
        switch (scope) {
        case AuthClient::SignOutScope::global:
            return QStringLiteral("global");
        case AuthClient::SignOutScope::local:
            return QStringLiteral("local");
        case AuthClient::SignOutScope::others:
            return QStringLiteral("others");
        }
        return QStringLiteral("global");
    }

} // namespace

QString authChangeEventName(AuthChangeEvent event)
{
    switch (event) {
    case AuthChangeEvent::initialSession:
        return QStringLiteral("initialSession");
    case AuthChangeEvent::passwordRecovery:
        return QStringLiteral("passwordRecovery");
    case AuthChangeEvent::signedIn:
        return QStringLiteral("signedIn");
    case AuthChangeEvent::signedOut:
        return QStringLiteral("signedOut");
    case AuthChangeEvent::tokenRefreshed:
        return QStringLiteral("tokenRefreshed");
    case AuthChangeEvent::userUpdated:
        return QStringLiteral("userUpdated");
    case AuthChangeEvent::userDeleted:
        return QStringLiteral("userDeleted");
    case AuthChangeEvent::mfaChallengeVerified:
        return QStringLiteral("mfaChallengeVerified");
    }
    return {};
}

// Only the id is required. The email stays unset unless it is a string, and missing metadata
// becomes an empty object.
std::optional<AuthUser> AuthUser::fromJson(const QJsonObject& object)
{
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (!id.isString() || id.toString().isEmpty())
        return std::nullopt;
    AuthUser user;
    user.id = id.toString();
    if (object.value(QStringLiteral("email")).isString())
        user.email = object.value(QStringLiteral("email")).toString();
    user.userMetadata = object.value(QStringLiteral("user_metadata")).toObject();
    // The whole object is kept so that toJson can write back fields that have no member of their
    // own.
    user.json = object;
    return user;
}

// Used both for the service's replies and for sessions read back from storage. Both tokens and a
// user with an id are required; a missing or non-string token reads as empty and is refused.
std::optional<AuthSession> AuthSession::fromJson(const QJsonObject& object, double now)
{
    AuthSession session;
    session.accessToken = object.value(QStringLiteral("access_token")).toString();
    session.refreshToken = object.value(QStringLiteral("refresh_token")).toString();
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty())
        return std::nullopt;
    const auto user = AuthUser::fromJson(object.value(QStringLiteral("user")).toObject());
    if (!user)
        return std::nullopt;
    session.user = *user;
    session.tokenType = object.value(QStringLiteral("token_type")).toString(QStringLiteral("bearer"));
    session.expiresIn = object.value(QStringLiteral("expires_in")).toDouble(0);
    // The absolute time wins over the lifetime. With now 1000 and expires_in 3600 the session ends
    // at 4600, but an expires_at of 5000 in the same object makes it 5000.
    const double expiresAt = object.value(QStringLiteral("expires_at")).toDouble(0);
    if (expiresAt > 0 && std::isfinite(expiresAt))
        session.expiresAt = expiresAt;
    else if (session.expiresIn > 0 && std::isfinite(session.expiresIn))
        session.expiresAt = now + session.expiresIn;
    return session;
}

// Starts from the user's original object and overwrites the fields held as members, so unknown
// fields survive a round trip. Writing expires_at matters: without it fromJson would count
// expires_in anew from the moment of loading, and a stored session would seem to live longer than
// it does.
QJsonObject AuthSession::toJson() const
{
    QJsonObject userJson = user.json;
    userJson.insert(QStringLiteral("id"), user.id);
    if (user.email)
        userJson.insert(QStringLiteral("email"), *user.email);
    userJson.insert(QStringLiteral("user_metadata"), user.userMetadata);
    return QJsonObject {
        { QStringLiteral("access_token"), accessToken },
        { QStringLiteral("token_type"), tokenType },
        { QStringLiteral("expires_in"), expiresIn },
        { QStringLiteral("expires_at"), expiresAt },
        { QStringLiteral("refresh_token"), refreshToken },
        { QStringLiteral("user"), userJson },
    };
}

QString AuthError::detailsDescription() const
{
    // The last two values are filled in by one call, so a body that contains text like %2 is not
    // taken for a placeholder.
    return QStringLiteral("[code: %1, error_code: %2, body: %3]").arg(code).arg(errorCode, body);
}

// The flag and the disconnect do different work: the disconnect ends later signals, while the flag
// also stops calls already queued, among them the first one with the initial session. Repeated
// calls do nothing.
void AuthStateSubscription::cancel()
{
    if (!m_state || !m_state->active)
        return;
    m_state->active = false;
    QObject::disconnect(m_state->connection);
}

bool AuthStateSubscription::isActive() const
{
    return m_state && m_state->active;
}

void AuthRequest::cancel()
{
    if (!m_state || !m_state->active)
        return;
    // Cleared before the abort, because QNetworkReply::abort emits finished at once; the handler
    // in send then sees an inactive request and returns without storing or reporting anything.
    m_state->active = false;
    if (auto abort = std::move(m_state->abort))
        abort();
}

bool AuthRequest::isActive() const
{
    return m_state && m_state->active;
}

AuthClient::AuthClient(const QUrl& projectURL, const QString& anonKey, std::shared_ptr<AuthSessionStorage> storage,
    Clock& clock, QObject* parent)
    : QObject(parent)
    , m_projectURL(projectURL)
    , m_anonKey(anonKey)
    , m_storage(std::move(storage))
    , m_clock(clock)
{
    // Lets the change travel through queued signal connections, which copy their arguments by
    // registered type.
    qRegisterMetaType<pendra::AuthStateChange>();
    // The key the hosted service's own clients use: "sb-<project reference>-auth-token".
    m_storageKey
        = QStringLiteral("sb-") + projectURL.host().section(QLatin1Char('.'), 0, 0) + QStringLiteral("-auth-token");
}

AuthClient::~AuthClient() = default;

// An https address may have any host. Plain http is accepted for a loopback host only, since
// tokens sent over it are not encrypted.
bool AuthClient::isAcceptableProjectURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

// Returns null when either value is missing or blank, or when the address is refused, so the
// caller must be ready to work without a client.
std::shared_ptr<AuthClient> AuthClient::fromBundleConfiguration(
    std::shared_ptr<AuthSessionStorage> storage, Clock& clock)
{
    const auto urlText = bundleConfigValue(QStringLiteral("SUPABASE_URL"));
    const auto anonKey = bundleConfigValue(QStringLiteral("SUPABASE_ANON_KEY"));
    if (!urlText || urlText->trimmed().isEmpty() || !anonKey || anonKey->trimmed().isEmpty())
        return nullptr;
    // Strict parsing makes a malformed address invalid instead of correcting it, and the check
    // below then refuses it.
    const QUrl url(urlText->trimmed(), QUrl::StrictMode);
    if (!isAcceptableProjectURL(url)) {
        console(QStringLiteral("⚠️ [Auth] SUPABASE_URL must be an https address (http only on this machine); "
                               "no authentication client is built."));
        return nullptr;
    }
    return create(url, anonKey->trimmed(), std::move(storage), clock);
}

// The last reference may be dropped inside a handler the client itself is calling, so the deleter
// leaves the destruction to the event loop instead of deleting the object under its own running
// code.
std::shared_ptr<AuthClient> AuthClient::create(
    const QUrl& projectURL, const QString& anonKey, std::shared_ptr<AuthSessionStorage> storage, Clock& clock)
{
    return std::shared_ptr<AuthClient>(new AuthClient(projectURL, anonKey, std::move(storage), clock),
        [](AuthClient* client) { client->deleteLater(); });
}

QNetworkRequest AuthClient::makeRequest(
    const QString& path, const QList<QPair<QString, QString>>& query, const QString& bearer) const
{
    QUrl url = m_projectURL;
    QString base = url.path();
    // Trailing slashes go first, so a project path of "/base/" and the path "/token" give
    // "/base/auth/v1/token" without a double slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + QStringLiteral("/auth/v1") + path);
    QUrlQuery items;
    for (const auto& [name, value] : query)
        items.addQueryItem(name, value);
    url.setQuery(items);

    QNetworkRequest request(url);
    // Tokens never follow a redirect to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("apikey", m_anonKey.toUtf8());
    // Calls made before there is a session pass no bearer and are sent with the anon key in its
    // place; the apikey header carries that key in both cases.
    request.setRawHeader("Authorization", "Bearer " + (bearer.isEmpty() ? m_anonKey : bearer).toUtf8());
    return request;
}

// Gives the handler either a transport error with status 0, or the HTTP status and the body;
// judging whether the status means success is left to the handler. The handler does not run once
// the request is cancelled, nor after the client is destroyed, since the client is the
// connection's context.
AuthRequest AuthClient::send(QNetworkReply* reply, detail::PendingCallBase* call,
    std::function<void(int status, const QByteArray& body, std::optional<AuthError> transportError)> handler)
{
    auto state = std::make_shared<AuthRequest::State>();
    ReplyGuard::watch(reply, kReplyLimits, m_clock);
    // The reply is deleted after it finishes, while the caller may keep the AuthRequest for
    // longer; the weak pointers make a late abort harmless.
    QPointer<QNetworkReply> guard(reply);
    state->abort = [guard, call = QPointer<detail::PendingCallBase>(call)] {
        if (call)
            call->cancel();
        if (guard)
            guard->abort();
    };
    // The handler runs whoever asked: the client's own bookkeeping (storing a session, announcing it)
    // does not depend on the caller; each handler checks its caller's context itself.
    connect(reply, &QNetworkReply::finished, this, [reply, state, handler = std::move(handler)] {
        // Scheduled before the early return, so a cancelled reply is freed as well.
        reply->deleteLater();
        if (!state->active)
            return;
        // The request is over before the handler runs, so a cancel from within the completion does
        // nothing and isActive is already false there.
        state->active = false;
        state->abort = nullptr;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QByteArray body = reply->readAll();
        // No status attribute means that no HTTP answer arrived, as with a refused connection or
        // an unknown host.
        if (!status.isValid())
            handler(0, body, transportError(reply));
        else
            handler(status.toInt(), body, std::nullopt);
    });
    return AuthRequest(state);
}

// Shared by refresh and sign-in, which differ in grant type, body and the event they announce. A
// failure of any kind leaves the stored session as it was and announces nothing.
AuthRequest AuthClient::requestSession(const QString& grantType, const QJsonObject& body, AuthChangeEvent event,
    QObject* context, std::function<void(Result<AuthSession, AuthError>)> completion)
{
    const QNetworkRequest request
        = makeRequest(QStringLiteral("/token"), { { QStringLiteral("grant_type"), grantType } }, {});
    QNetworkReply* reply = m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The client's bookkeeping (storing the session, announcing it) runs whoever asked; the completion only
    // while the caller's context lives.
    const QPointer<PendingCall<Result<AuthSession, AuthError>>> call
        = new PendingCall<Result<AuthSession, AuthError>>(context, std::move(completion), this);
    return send(
        reply, call, [this, event, call](int status, const QByteArray& replyBody, std::optional<AuthError> failure) {
            // The pending call may be gone by now; the result is then discarded, but the steps
            // below still run.
            const auto deliver = [&](Result<AuthSession, AuthError> result) {
                if (call)
                    call->complete(std::move(result));
            };
            if (failure)
                return deliver(*failure);
            if (status < 200 || status > 299)
                return deliver(httpError(status, replyBody));
            const auto object = jsonObject(replyBody);
            // The current time is needed for replies that give only expires_in.
            const auto session = object ? AuthSession::fromJson(*object, m_clock.now()) : std::nullopt;
            // The body is left out of this error on purpose: a reply that lacks only its user
            // would still hold tokens, and detailsDescription prints the body.
            if (!session)
                return deliver(
                    malformedReply(status, {}, QStringLiteral("The authentication service sent no usable session.")));
            // Stored before it is announced, so a listener that calls currentSession during the
            // signal reads the new session. If storing fails, the session is still announced and
            // delivered.
            storeSession(*session);
            emit authStateChanged(AuthStateChange { event, *session });
            deliver(*session);
        });
}

// The session in the reply replaces the stored one, refresh token included, so later refreshes
// should take the token from the new session.
AuthRequest AuthClient::refreshSession(
    const QString& refreshToken, QObject* context, std::function<void(Result<AuthSession, AuthError>)> completion)
{
    return requestSession(QStringLiteral("refresh_token"),
        QJsonObject { { QStringLiteral("refresh_token"), refreshToken } }, AuthChangeEvent::tokenRefreshed, context,
        std::move(completion));
}

AuthRequest AuthClient::signInWithIdToken(const OpenIDConnectCredentials& credentials, QObject* context,
    std::function<void(Result<AuthSession, AuthError>)> completion)
{
    QJsonObject body {
        { QStringLiteral("provider"), credentials.provider },
        { QStringLiteral("id_token"), credentials.idToken },
    };
    // Optional values are left out when unset, not sent as empty strings.
    if (credentials.accessToken)
        body.insert(QStringLiteral("access_token"), *credentials.accessToken);
    if (credentials.nonce)
        body.insert(QStringLiteral("nonce"), *credentials.nonce);
    return requestSession(QStringLiteral("id_token"), body, AuthChangeEvent::signedIn, context, std::move(completion));
}

// Forgets the session on this machine and, unless the scope is local or there is no token, asks
// the service to end it first. Cancelling before the answer arrives leaves the stored session in
// place and announces nothing.
AuthRequest AuthClient::signOut(SignOutScope scope, const QString& accessToken, QObject* context,
    std::function<void(std::optional<AuthError>)> completion)
{
    QString token = accessToken;
    if (token.isEmpty()) {
        // Reads the raw stored object instead of calling currentSession, which returns nothing for
        // an expired session; its token is still worth sending here.
        if (const auto stored = m_storage ? m_storage->retrieve(m_storageKey) : std::nullopt) {
            if (const auto object = jsonObject(*stored))
                token = object->value(QStringLiteral("access_token")).toString();
        }
    }
    const QPointer<PendingCall<std::optional<AuthError>>> call
        = new PendingCall<std::optional<AuthError>>(context, std::move(completion), this);
    // Runs for success and failure alike: the stored session is removed and signedOut announced
    // even when the service could not be reached, and the error is passed on to the completion.
    auto finish = [this, call](std::optional<AuthError> error) {
        removeStoredSession();
        emit authStateChanged(AuthStateChange { AuthChangeEvent::signedOut, std::nullopt });
        if (call)
            call->complete(std::move(error));
    };
    if (token.isEmpty() || scope == SignOutScope::local) {
        auto state = std::make_shared<AuthRequest::State>();
        state->abort = [call] {
            if (call)
                call->cancel();
        };
        // Queued although there is nothing to wait for, so that the completion does not run before
        // signOut has returned, just as with a real request. The caller can thus still cancel
        // through the returned AuthRequest.
        QMetaObject::invokeMethod(
            this,
            [state, finish = std::move(finish)]() mutable {
                if (!state->active)
                    return;
                state->active = false;
                finish(std::nullopt);
            },
            Qt::QueuedConnection);
        return AuthRequest(state);
    }
    const QNetworkRequest request
        = makeRequest(QStringLiteral("/logout"), { { QStringLiteral("scope"), signOutScopeName(scope) } }, token);
    QNetworkReply* reply = m_network.post(request, QByteArray());
    return send(reply, call,
        [finish = std::move(finish)](int status, const QByteArray& body, std::optional<AuthError> failure) mutable {
            if (failure)
                return finish(failure);
            if (status < 200 || status > 299)
                return finish(httpError(status, body));
            finish(std::nullopt);
        });
}

// Only asks: the stored session is not changed and no event is announced. With an empty
// accessToken the request goes out under the anon key.
AuthRequest AuthClient::user(
    const QString& accessToken, QObject* context, std::function<void(Result<AuthUser, AuthError>)> completion)
{
    const QNetworkRequest request = makeRequest(QStringLiteral("/user"), {}, accessToken);
    QNetworkReply* reply = m_network.get(request);
    const QPointer<PendingCall<Result<AuthUser, AuthError>>> call
        = new PendingCall<Result<AuthUser, AuthError>>(context, std::move(completion), this);
    return send(reply, call, [call](int status, const QByteArray& body, std::optional<AuthError> failure) {
        // There is no bookkeeping here, so without a waiting caller the reply need not even be
        // parsed.
        if (!call)
            return;
        if (failure)
            return call->complete(*failure);
        if (status < 200 || status > 299)
            return call->complete(httpError(status, body));
        const auto object = jsonObject(body);
        const auto user = object ? AuthUser::fromJson(*object) : std::nullopt;
        if (!user)
            return call->complete(
                malformedReply(status, body, QStringLiteral("The authentication service sent no usable user.")));
        call->complete(*user);
    });
}

// Reads the storage on each call and keeps no copy in memory. An expired session is not returned,
// but it is left in storage.
std::optional<AuthSession> AuthClient::currentSession() const
{
    if (!m_storage)
        return std::nullopt;
    const auto stored = m_storage->retrieve(m_storageKey);
    if (!stored)
        return std::nullopt;
    const auto object = jsonObject(*stored);
    const auto session = object ? AuthSession::fromJson(*object, m_clock.now()) : std::nullopt;
    // A session ends at the very second it names: with expiresAt 4600 it is returned at 4599 and
    // no longer at 4600.
    if (!session || !(session->expiresAt > m_clock.now()))
        return std::nullopt;
    return session;
}

AuthStateSubscription AuthClient::onAuthStateChange(
    QObject* context, std::function<void(const AuthStateChange&)> handler)
{
    // Without a context the subscription lasts as long as the client or until it is cancelled;
    // with one, it also ends when that object is destroyed.
    QObject* receiver = context ? context : this;
    auto state = std::make_shared<AuthStateSubscription::State>();
    state->connection
        = connect(this, &AuthClient::authStateChanged, receiver, [state, handler](const AuthStateChange& change) {
              // A change already queued to a receiver in another thread is still delivered after a
              // disconnect, so the flag is checked again here.
              if (state->active)
                  handler(change);
          });
    QPointer<AuthClient> self(this);
    // The initial session is delivered from the receiver's event loop, after this function has
    // returned. The connection already exists by then, so no change is missed in between, but one
    // announced before this call runs can reach the handler ahead of initialSession.
    QMetaObject::invokeMethod(
        receiver,
        [self, state, handler] {
            // Either the client was destroyed or the subscription cancelled while the call was
            // waiting in the queue.
            if (!self || !state->active)
                return;
            handler(AuthStateChange { AuthChangeEvent::initialSession, self->currentSession() });
        },
        Qt::QueuedConnection);
    return AuthStateSubscription(state);
}

// Failure to store is only logged: the session stays usable for whoever received it, but
// currentSession will not find it. Without a storage nothing is kept at all.
void AuthClient::storeSession(const AuthSession& session)
{
    if (!m_storage)
        return;
    if (const auto error
        = m_storage->store(m_storageKey, QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact)))
        console(QStringLiteral("⚠️ [Auth] Could not keep the session: ") + error->message);
}

void AuthClient::removeStoredSession()
{
    if (m_storage)
        m_storage->remove(m_storageKey);
}

} // namespace pendra
