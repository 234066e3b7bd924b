#pragma once

// A local stand-in for the hosted authentication service's REST interface, and for the token endpoint
// of a Google account sign-in, on 127.0.0.1 with a free port.
//
//   pendra::test::FakeAuthServer auth;
//   auth.useAsAuthService();                        // SUPABASE_URL, SUPABASE_ANON_KEY → this server
//   auto issued = auth.createSession({ "9f3c…", "ada@example.com", {{"name","Ada"}} });
//   ... the client refreshes issued.refreshToken ...
//
// Below "/auth/v1" it answers like the real service:
//   POST /token?grant_type=refresh_token  {"refresh_token"}: every refresh token works once; a refresh
//        rotates it and answers a new session (the access token a JWT carrying sub, exp, email and
//        user_metadata). A token used a second time is refused ("Invalid Refresh Token: Already Used")
//        and ends its session; an unknown or ended one is refused ("Refresh Token Not Found").
//   POST /token?grant_type=id_token  {"provider","id_token","nonce"}: an identity token that the Google
//        token endpoint below issued; its "nonce" claim must be the SHA-256 (hex) of the nonce sent,
//        and a nonce on one side only is refused.
//   POST /logout?scope=global|local  bearer access token: ends the user's sessions (or that one); 204.
//   GET  /user  bearer access token: the user.
// Every request there must carry "apikey: <anonKey()>".
//
// POST /google/token (form, grant_type=authorization_code): exchanges a code that the test approved
// with approveGoogleSignIn, checking the PKCE verifier (S256) and the client id, for an identity token.
//
// Answers to the token endpoint can be held back (setHoldsTokenReplies) and sent later
// (releaseHeldReplies): the service has already done the work, as when a reply is slow to arrive.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrlQuery>

class QTcpServer;
class QTcpSocket;

namespace pendra::test {

class FakeAuthServer : public QObject {
    Q_OBJECT
public:
    struct User {
        QString id;
        QString email;
        QJsonObject userMetadata;
        QJsonObject toJson() const;
    };

    struct IssuedSession {
        QString accessToken;
        QString refreshToken;
        qint64 expiresIn = 0;
        qint64 expiresAt = 0;
        User user;
        QJsonObject toJson() const;
    };

    struct Request {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QMap<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
        QJsonObject json() const;
        QUrlQuery form() const;
    };

    explicit FakeAuthServer(QObject* parent = nullptr);
    ~FakeAuthServer() override;

    bool isListening() const;
    // "http://127.0.0.1:<port>"
    QString url() const;
    static QString anonKey() { return QStringLiteral("fake-anon-key-for-tests"); }
    // Points SUPABASE_URL and SUPABASE_ANON_KEY at this server.
    void useAsAuthService() const;

    // A session as the web site would have made it.
    IssuedSession createSession(const User& user);
    // Lifetime of the access tokens issued from now on (3600 s by default); may be negative.
    void setAccessTokenLifetime(qint64 seconds) { m_accessTokenLifetime = seconds; }
    bool isRefreshTokenLive(const QString& refreshToken) const;
    bool isAccessTokenLive(const QString& accessToken) const;
    // Ends every session of the user, as a sign-out elsewhere would.
    void revokeSessions(const QString& userId);

    // The next token requests are answered with this status and JSON body instead (in turn).
    void failNextTokenRequest(int status, const QJsonObject& body);
    void failNextTokenRequest(int status, const QByteArray& rawBody);
    // While set, token requests are met by closing the connection without an answer (the network
    // stack retries such a request a few times before it gives up, so one scripted hang-up is not enough).
    void setHangsUpTokenRequests(bool hangUp) { m_hangUpTokenRequests = hangUp; }
    void setHoldsTokenReplies(bool hold) { m_holdTokenReplies = hold; }
    // While set, sign-out requests are taken (the session ends) but not answered until released.
    void setHoldsLogoutReplies(bool hold) { m_holdLogoutReplies = hold; }
    int heldReplyCount() const { return int(m_heldReplies.size()); }
    void releaseHeldReplies();

    QString googleTokenURL() const;
    static QString googleClientId() { return QStringLiteral("fake-google-client.apps.example.com"); }
    // Lets the Google token endpoint exchange code, once, for an identity token of the user.
    void approveGoogleSignIn(const QString& code, const QString& codeChallenge, const QString& nonce, const User& user);

    QList<Request> requests() const { return m_requests; }
    QList<Request> requests(const QByteArray& method, const QString& path) const;
    int requestCount(const QString& path) const;

signals:
    void requestReceived(const pendra::test::FakeAuthServer::Request& request);

private:
    struct Connection;
    struct Session {
        QString id;
        User user;
        bool ended = false;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        bool hangUp = false;
    };
    struct GoogleApproval {
        QString codeChallenge;
        QString nonce;
        User user;
    };

    void accept();
    void readFrom(Connection* connection);
    Reply handle(const Request& request);
    Reply handleToken(const Request& request);
    Reply refresh(const Request& request);
    Reply idTokenGrant(const Request& request);
    Reply logout(const Request& request);
    Reply user(const Request& request);
    Reply googleToken(const Request& request);
    void write(QTcpSocket* socket, const Reply& reply);

    IssuedSession issue(const QString& sessionId);
    QString makeJwt(const QJsonObject& claims) const;
    const Session* sessionOfAccessToken(const QByteArray& authorization) const;

    QTcpServer* m_server = nullptr;
    QList<Request> m_requests;
    qint64 m_accessTokenLifetime = 3600;
    quint64 m_counter = 0;

    QHash<QString, Session> m_sessions; // by id
    QHash<QString, QString> m_refreshTokens; // token → session id (current tokens)
    QHash<QString, QString> m_usedRefreshTokens; // token → session id (rotated away)
    QHash<QString, QPair<QString, qint64>> m_accessTokens; // token → (session id, exp)

    QList<Reply> m_scriptedFailures;
    bool m_holdTokenReplies = false;
    bool m_holdLogoutReplies = false;
    bool m_hangUpTokenRequests = false;
    QList<QPair<QPointer<QTcpSocket>, Reply>> m_heldReplies;

    QHash<QString, GoogleApproval> m_googleApprovals; // by code
    QHash<QString, QJsonObject> m_googleIdTokens; // token → claims
};

} // namespace pendra::test
