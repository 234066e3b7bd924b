/*
 * Plays both an authentication service and Google's token endpoint over HTTP on a local port.
 * Bytes from a socket gather in its Connection, readFrom() cuts them into requests, handle() picks
 * the answer and write() sends it, unless it is held back or the connection dropped. A Google
 * sign-in runs from an approval to a code, from the code to an ID token, and from that to a
 * session. Tokens are looked up in tables that lead to a session, and ending a session is a flag
 * on it that makes its tokens dead at once.
 */
#include "support/FakeAuthServer.h"

#include "support/HttpStatus.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

namespace pendra::test {

namespace {

    qint64 nowSeconds()
    {
        return QDateTime::currentSecsSinceEpoch();
    }

    // JWT parts and PKCE challenges use the URL alphabet without padding, so a 32-byte SHA-256
    // hash becomes 43 characters and not 44.
    QByteArray base64Url(const QByteArray& bytes)
    {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    }

    QJsonObject serviceError(int status, const QString& errorCode, const QString& message)
    {
        return { { QStringLiteral("code"), status }, { QStringLiteral("error_code"), errorCode },
            { QStringLiteral("msg"), message } };
    }

} // namespace

// One per socket. The buffer holds bytes not yet used up by a complete request, and deleting the
// object deletes the socket, which is its child.
struct FakeAuthServer::Connection : QObject {
    QTcpSocket* socket = nullptr;
    QByteArray buffer;
};

QJsonObject FakeAuthServer::User::toJson() const
{
    return {
        { QStringLiteral("id"), id },
        { QStringLiteral("aud"), QStringLiteral("authenticated") },
        { QStringLiteral("role"), QStringLiteral("authenticated") },
        { QStringLiteral("email"), email },
        { QStringLiteral("user_metadata"), userMetadata },
        { QStringLiteral("app_metadata"), QJsonObject { { QStringLiteral("provider"), QStringLiteral("email") } } },
    };
}

QJsonObject FakeAuthServer::IssuedSession::toJson() const
{
    return {
        { QStringLiteral("access_token"), accessToken },
        { QStringLiteral("token_type"), QStringLiteral("bearer") },
        { QStringLiteral("expires_in"), expiresIn },
        { QStringLiteral("expires_at"), expiresAt },
        { QStringLiteral("refresh_token"), refreshToken },
        { QStringLiteral("user"), user.toJson() },
    };
}

// A body that is not a JSON object gives an empty object, so the handlers read missing fields as
// empty strings and refuse the request.
QJsonObject FakeAuthServer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QUrlQuery FakeAuthServer::Request::form() const
{
    QByteArray text = body;
    // Form encoding writes a space as '+', which QUrlQuery leaves alone. Replacing it before
    // percent-decoding keeps a real plus intact: "a+b%2Bc" is read as "a b+c".
    text.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(text));
}

FakeAuthServer::FakeAuthServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeAuthServer::accept);
    // Port 0 lets the system choose a free port, so several servers can run side by side. A
    // failure to listen shows in isListening().
    m_server->listen(QHostAddress::LocalHost, 0);
}

FakeAuthServer::~FakeAuthServer() = default;

bool FakeAuthServer::isListening() const
{
    return m_server->isListening();
}

QString FakeAuthServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

QString FakeAuthServer::googleTokenURL() const
{
    return url() + QStringLiteral("/google/token");
}

// Sets variables for the whole process, so it has to come before the code under test reads them.
void FakeAuthServer::useAsAuthService() const
{
    qputenv("SUPABASE_URL", url().toUtf8());
    qputenv("SUPABASE_ANON_KEY", anonKey().toUtf8());
}

// Compares with the decoded path without its query. Requests that were refused, held or hung up on
// are included, since readFrom() records them before an answer is chosen.
QList<FakeAuthServer::Request> FakeAuthServer::requests(const QByteArray& method, const QString& path) const
{
    QList<Request> matching;
    for (const Request& request : m_requests)
        if (request.method == method && request.path == path)
            matching.append(request);
    return matching;
}

int FakeAuthServer::requestCount(const QString& path) const
{
    return int(std::count_if(m_requests.begin(), m_requests.end(), [&](const Request& r) { return r.path == path; }));
}

// Signs the header and payload with a fixed key, so equal claims give equal tokens. The server
// itself recognises a token by looking up the whole string, not by its signature.
QString FakeAuthServer::makeJwt(const QJsonObject& claims) const
{
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray signature = base64Url(QMessageAuthenticationCode::hash(
        header + '.' + payload, QByteArrayLiteral("fake-auth-server-secret"), QCryptographicHash::Sha256));
    return QString::fromLatin1(header + '.' + payload + '.' + signature);
}

FakeAuthServer::IssuedSession FakeAuthServer::issue(const QString& sessionId)
{
    // The session must already be in the table, since operator[] would add a blank one for an
    // unknown id. createSession() inserts it first, and refresh() takes the id from a known token.
    const Session& session = m_sessions[sessionId];
    const qint64 now = nowSeconds();
    IssuedSession issued;
    issued.user = session.user;
    issued.expiresIn = m_accessTokenLifetime;
    // With a lifetime of zero or less the token is expired from the start, because
    // isAccessTokenLive() wants an expiry later than now.
    issued.expiresAt = now + m_accessTokenLifetime;
    // The counter in "jti" makes two tokens for one session differ even when issued within the
    // same second; without it they would be the same string and share one table entry.
    issued.accessToken = makeJwt({
        { QStringLiteral("sub"), session.user.id },
        { QStringLiteral("exp"), issued.expiresAt },
        { QStringLiteral("iat"), now },
        { QStringLiteral("email"), session.user.email },
        { QStringLiteral("user_metadata"), session.user.userMetadata },
        { QStringLiteral("role"), QStringLiteral("authenticated") },
        { QStringLiteral("session_id"), sessionId },
        { QStringLiteral("jti"), QString::number(++m_counter) },
    });
    issued.refreshToken
        = QStringLiteral("rt-%1-%2").arg(++m_counter).arg(QUuid::createUuid().toString(QUuid::Id128).left(16));
    m_refreshTokens.insert(issued.refreshToken, sessionId);
    m_accessTokens.insert(issued.accessToken, { sessionId, issued.expiresAt });
    return issued;
}

FakeAuthServer::IssuedSession FakeAuthServer::createSession(const User& user)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_sessions.insert(id, Session { id, user, false });
    return issue(id);
}

// The table holds unspent tokens only, as refresh() moves a spent one to m_usedRefreshTokens. A
// token of an ended session is still listed but no longer live.
bool FakeAuthServer::isRefreshTokenLive(const QString& refreshToken) const
{
    const auto it = m_refreshTokens.find(refreshToken);
    return it != m_refreshTokens.end() && !m_sessions.value(*it).ended;
}

// The token must be known, its session not ended and its expiry still ahead; in the very second of
// the expiry it already counts as expired.
bool FakeAuthServer::isAccessTokenLive(const QString& accessToken) const
{
    const auto it = m_accessTokens.find(accessToken);
    return it != m_accessTokens.end() && it->second > nowSeconds() && !m_sessions.value(it->first).ended;
}

// Sets the flag and leaves the token tables alone, since both liveness checks look at the session.
void FakeAuthServer::revokeSessions(const QString& userId)
{
    for (Session& session : m_sessions)
        if (session.user.id == userId)
            session.ended = true;
}

void FakeAuthServer::failNextTokenRequest(int status, const QJsonObject& body)
{
    failNextTokenRequest(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Failures queue up and each answers one token request, first in, first out. The raw form allows
// bodies that are not valid JSON.
void FakeAuthServer::failNextTokenRequest(int status, const QByteArray& rawBody)
{
    m_scriptedFailures.append(Reply { status, rawBody, false });
}

void FakeAuthServer::releaseHeldReplies()
{
    // The list is emptied before anything is written, so no reply can go out twice. The hold flags
    // stay as they are, and later requests are still held while one is set.
    const auto held = std::exchange(m_heldReplies, {});
    for (const auto& [socket, reply] : held)
        if (socket)
            write(socket, reply);
}

void FakeAuthServer::approveGoogleSignIn(
    const QString& code, const QString& codeChallenge, const QString& nonce, const User& user)
{
    m_googleApprovals.insert(code, GoogleApproval { codeChallenge, nonce, user });
}

void FakeAuthServer::accept()
{
    // One signal may stand for several waiting connections, so all of them are taken.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto* connection = new Connection;
        connection->setParent(this);
        connection->socket = socket;
        // Moves the socket from the server to the connection, so that the deleteLater() on
        // disconnect frees both.
        socket->setParent(connection);
        connect(socket, &QTcpSocket::readyRead, connection, [this, connection] { readFrom(connection); });
        connect(socket, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    }
}

// May be called with part of a request or with several at once. Whatever is incomplete stays in
// the buffer until more bytes arrive, and the loop goes on while whole requests remain.
void FakeAuthServer::readFrom(Connection* connection)
{
    connection->buffer += connection->socket->readAll();
    for (;;) {
        const qsizetype headerEnd = connection->buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = connection->buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        const qsizetype queryStart = target.indexOf('?');
        // The query is split off before decoding, so an encoded question mark in the path is not
        // taken for its start.
        request.path = QUrl::fromPercentEncoding(queryStart < 0 ? target : target.left(queryStart));
        if (queryStart >= 0)
            request.query = QUrlQuery(QString::fromUtf8(target.mid(queryStart + 1)));
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            // Header names ignore case in HTTP; storing them in lower case lets the handlers look
            // up "apikey" or "authorization" however the client wrote them.
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.insert(name, value);
            if (name == "content-length")
                contentLength = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n". With headers ending at 100 and a length of 20, 124
        // bytes are needed; until then nothing is removed, and the headers are parsed again next
        // time.
        if (connection->buffer.size() < headerEnd + 4 + contentLength)
            return;
        request.body = connection->buffer.mid(headerEnd + 4, contentLength);
        connection->buffer.remove(0, headerEnd + 4 + contentLength);

        m_requests.append(request);
        // Sent before the answer is worked out, so a directly connected slot can still script a
        // failure or set a hold for this very request.
        emit requestReceived(request);
        const Reply reply = handle(request);
        const bool isToken = request.path == QLatin1String("/auth/v1/token");
        // The request has been recorded, but the client gets no response, just a closed
        // connection. Nothing more is parsed from it.
        if (reply.hangUp) {
            connection->socket->abort();
            return;
        }
        const bool isLogout = request.path == QLatin1String("/auth/v1/logout");
        // The request has already been carried out: a refresh has spent its token and a logout has
        // ended its session, though the client has not heard of it yet. Tests can use this gap to
        // act while a reply is on its way.
        if ((isToken && m_holdTokenReplies) || (isLogout && m_holdLogoutReplies)) {
            m_heldReplies.append({ QPointer<QTcpSocket>(connection->socket), reply });
            continue;
        }
        write(connection->socket, reply);
    }
}

void FakeAuthServer::write(QTcpSocket* socket, const Reply& reply)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.body.isEmpty())
        bytes += "Content-Type: application/json\r\n";
    // The connection stays open, so the length is what tells the client where the reply ends; it
    // is sent even when it is 0.
    bytes += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    bytes += "Connection: keep-alive\r\n\r\n";
    bytes += reply.body;
    socket->write(bytes);
}

FakeAuthServer::Reply FakeAuthServer::handle(const Request& request)
{
    const auto json = [](int status, const QJsonObject& body) {
        return Reply { status, QJsonDocument(body).toJson(QJsonDocument::Compact), false };
    };
    // Comes before the key check because the Google endpoint is not part of the service and its
    // requests carry no such key.
    if (request.path == QLatin1String("/google/token") && request.method == "POST")
        return googleToken(request);
    if (!request.path.startsWith(QLatin1String("/auth/v1/")))
        return json(404, { { QStringLiteral("error"), QStringLiteral("not found") } });
    if (request.headers.value("apikey") != anonKey().toUtf8())
        return json(401, { { QStringLiteral("message"), QStringLiteral("Invalid API key") } });
    if (request.path == QLatin1String("/auth/v1/token") && request.method == "POST")
        return handleToken(request);
    if (request.path == QLatin1String("/auth/v1/logout") && request.method == "POST")
        return logout(request);
    if (request.path == QLatin1String("/auth/v1/user") && request.method == "GET")
        return user(request);
    // Known paths asked with the wrong method end up here as well.
    return json(404, serviceError(404, QStringLiteral("not_found"), QStringLiteral("Not found")));
}

FakeAuthServer::Reply FakeAuthServer::handleToken(const Request& request)
{
    // Hanging up takes precedence over scripted failures, which stay queued meanwhile. The status
    // 0 is never sent, since readFrom() aborts the connection.
    if (m_hangUpTokenRequests)
        return Reply { 0, {}, true };
    // The request is not carried out, so its refresh token stays unspent and a retry with the same
    // token can succeed.
    if (!m_scriptedFailures.isEmpty())
        return m_scriptedFailures.takeFirst();
    const QString grant = request.query.queryItemValue(QStringLiteral("grant_type"));
    if (grant == QLatin1String("refresh_token"))
        return refresh(request);
    if (grant == QLatin1String("id_token"))
        return idTokenGrant(request);
    return Reply { 400,
        QJsonDocument(serviceError(400, QStringLiteral("validation_failed"), QStringLiteral("Unsupported grant type")))
            .toJson(QJsonDocument::Compact),
        false };
}

FakeAuthServer::Reply FakeAuthServer::refresh(const Request& request)
{
    const auto refused = [](const QString& code, const QString& message) {
        return Reply { 400, QJsonDocument(serviceError(400, code, message)).toJson(QJsonDocument::Compact), false };
    };
    const QString token = request.json().value(QStringLiteral("refresh_token")).toString();
    // Looked up first, because a spent token is no longer in m_refreshTokens: the liveness check
    // would merely call it unknown and leave the session running.
    if (m_usedRefreshTokens.contains(token)) {
        // Reuse of a rotated token: the service ends the whole session, as a stolen token may be in play.
        m_sessions[m_usedRefreshTokens.value(token)].ended = true;
        return refused(
            QStringLiteral("refresh_token_already_used"), QStringLiteral("Invalid Refresh Token: Already Used"));
    }
    if (!isRefreshTokenLive(token))
        return refused(QStringLiteral("refresh_token_not_found"),
            QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    // Moves the token from the live table to the used one, so each works once. Access tokens
    // issued earlier are not touched and last until they expire or the session ends.
    const QString sessionId = m_refreshTokens.take(token);
    m_usedRefreshTokens.insert(token, sessionId);
    const IssuedSession issued = issue(sessionId);
    return Reply { 200, QJsonDocument(issued.toJson()).toJson(QJsonDocument::Compact), false };
}

FakeAuthServer::Reply FakeAuthServer::idTokenGrant(const Request& request)
{
    const auto refused = [](const QString& code, const QString& message) {
        return Reply { 400, QJsonDocument(serviceError(400, code, message)).toJson(QJsonDocument::Compact), false };
    };
    const QJsonObject body = request.json();
    if (body.value(QStringLiteral("provider")).toString() != QLatin1String("google"))
        return refused(QStringLiteral("validation_failed"), QStringLiteral("Custom OIDC provider not allowed"));
    const QString idToken = body.value(QStringLiteral("id_token")).toString();
    // Accepts just the ID tokens that googleToken() has issued. The entry is kept, so one token
    // can be exchanged more than once.
    if (!m_googleIdTokens.contains(idToken))
        return refused(QStringLiteral("bad_oidc_token"), QStringLiteral("Bad ID token"));
    const QJsonObject claims = m_googleIdTokens.value(idToken);
    const QString tokenNonce = claims.value(QStringLiteral("nonce")).toString();
    const QString nonce = body.value(QStringLiteral("nonce")).toString();
    // A nonce on one side alone is refused, whichever side it is; with none on either side the
    // check below is skipped.
    if (tokenNonce.isEmpty() != nonce.isEmpty())
        return refused(QStringLiteral("validation_failed"),
            QStringLiteral("Passed nonce and nonce in id_token should either both exist or not."));
    // The client sends the plain nonce here, while the ID token carries its SHA-256 as lower-case
    // hex, so the approval must have been given the hashed form.
    if (!nonce.isEmpty()
        && QCryptographicHash::hash(nonce.toUtf8(), QCryptographicHash::Sha256).toHex() != tokenNonce.toUtf8())
        return refused(QStringLiteral("validation_failed"), QStringLiteral("Nonces mismatch"));
    User user;
    user.email = claims.value(QStringLiteral("email")).toString();
    // Derived from the "sub" claim, so repeated sign-ins of one account get the same user id and
    // revokeSessions() reaches them all. The id in the user passed to approveGoogleSignIn() is not
    // used.
    user.id
        = QUuid::createUuidV5(QUuid(), claims.value(QStringLiteral("sub")).toString()).toString(QUuid::WithoutBraces);
    user.userMetadata = { { QStringLiteral("full_name"), claims.value(QStringLiteral("name")) },
        { QStringLiteral("email"), user.email },
        { QStringLiteral("provider_id"), claims.value(QStringLiteral("sub")) } };
    const IssuedSession issued = createSession(user);
    return Reply { 200, QJsonDocument(issued.toJson()).toJson(QJsonDocument::Compact), false };
}

// Gives null for a missing header, another scheme or a token that is not live. The pointer leads
// into m_sessions, so use it before sessions are added or removed.
const FakeAuthServer::Session* FakeAuthServer::sessionOfAccessToken(const QByteArray& authorization) const
{
    if (!authorization.startsWith("Bearer "))
        return nullptr;
    // Skips the seven characters of "Bearer ".
    const QString token = QString::fromUtf8(authorization.mid(7));
    if (!isAccessTokenLive(token))
        return nullptr;
    const auto it = m_sessions.find(m_accessTokens.value(token).first);
    return it == m_sessions.end() ? nullptr : &*it;
}

FakeAuthServer::Reply FakeAuthServer::logout(const Request& request)
{
    const Session* session = sessionOfAccessToken(request.headers.value("authorization"));
    if (!session)
        return Reply { 401,
            QJsonDocument(
                serviceError(401, QStringLiteral("bad_jwt"),
                    QStringLiteral("invalid JWT: unable to parse or verify signature, token is unverifiable")))
                .toJson(QJsonDocument::Compact),
            false };
    // Only the scope "local" limits the logout to this session; another value, or none, ends all
    // sessions of the user.
    if (request.query.queryItemValue(QStringLiteral("scope")) == QLatin1String("local"))
        m_sessions[session->id].ended = true;
    else
        revokeSessions(session->user.id);
    return Reply { 204, {}, false };
}

FakeAuthServer::Reply FakeAuthServer::user(const Request& request)
{
    const Session* session = sessionOfAccessToken(request.headers.value("authorization"));
    if (!session)
        return Reply { 401,
            QJsonDocument(serviceError(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT: token is expired")))
                .toJson(QJsonDocument::Compact),
            false };
    return Reply { 200, QJsonDocument(session->user.toJson()).toJson(QJsonDocument::Compact), false };
}

FakeAuthServer::Reply FakeAuthServer::googleToken(const Request& request)
{
    const auto refused = [](const QString& error, const QString& description) {
        return Reply { 400,
            QJsonDocument(QJsonObject { { QStringLiteral("error"), error },
                              { QStringLiteral("error_description"), description } })
                .toJson(QJsonDocument::Compact),
            false };
    };
    const QUrlQuery form = request.form();
    if (form.queryItemValue(QStringLiteral("grant_type")) != QLatin1String("authorization_code"))
        return refused(QStringLiteral("unsupported_grant_type"), QStringLiteral("Invalid grant_type."));
    if (form.queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded) != googleClientId())
        return refused(QStringLiteral("invalid_client"), QStringLiteral("The OAuth client was not found."));
    const QString code = form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (!m_googleApprovals.contains(code))
        return refused(QStringLiteral("invalid_grant"), QStringLiteral("Malformed auth code."));
    // Taken out before the verifier is checked, so a code works once and a wrong verifier uses it
    // up too.
    const GoogleApproval approval = m_googleApprovals.take(code);
    const QByteArray verifier = form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded).toUtf8();
    // PKCE: the hash of the verifier must equal the challenge given at approval, in the same
    // unpadded URL alphabet. An empty verifier is refused outright.
    const QByteArray challenge = base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
    if (verifier.isEmpty() || QString::fromLatin1(challenge) != approval.codeChallenge)
        return refused(QStringLiteral("invalid_grant"), QStringLiteral("Invalid code verifier."));
    // The subject is made from the email, so the same address is the same account at each sign-in.
    // The name comes from "full_name" in the approved user's metadata, and idTokenGrant() puts it
    // back there.
    QJsonObject claims {
        { QStringLiteral("iss"), QStringLiteral("https://accounts.google.com") },
        { QStringLiteral("aud"), googleClientId() },
        { QStringLiteral("sub"), QStringLiteral("google-") + approval.user.email },
        { QStringLiteral("email"), approval.user.email },
        { QStringLiteral("email_verified"), true },
        { QStringLiteral("name"), approval.user.userMetadata.value(QStringLiteral("full_name")) },
        { QStringLiteral("exp"), nowSeconds() + 3600 },
        { QStringLiteral("iat"), nowSeconds() },
    };
    // Left out when empty, since idTokenGrant() tells a sign-in with a nonce from one without by
    // this claim.
    if (!approval.nonce.isEmpty())
        claims.insert(QStringLiteral("nonce"), approval.nonce);
    const QString idToken = makeJwt(claims);
    // Remembered so that idTokenGrant() can find the claims by the token's text without parsing
    // it.
    m_googleIdTokens.insert(idToken, claims);
    // This access token is not entered in m_accessTokens, so it opens nothing on the service's own
    // paths; the sign-in goes on with the ID token.
    const QJsonObject body {
        { QStringLiteral("access_token"), QStringLiteral("ya29.fake-%1").arg(++m_counter) },
        { QStringLiteral("expires_in"), 3599 },
        { QStringLiteral("token_type"), QStringLiteral("Bearer") },
        { QStringLiteral("scope"), QStringLiteral("openid email profile") },
        { QStringLiteral("id_token"), idToken },
    };
    return Reply { 200, QJsonDocument(body).toJson(QJsonDocument::Compact), false };
}

} // namespace pendra::test
