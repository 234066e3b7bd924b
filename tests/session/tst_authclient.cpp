/*
 * Drives AuthClient over HTTP against a local fake authentication service, with session storage
 * held in memory. Each test gets a new server, storage and client; it starts a request, spins the
 * event loop until the completion has run, then compares three views: the result, the requests the
 * server recorded, and what the client stored or announced. Sessions come from the server's
 * createSession() or are written straight into the storage, so a test can choose what the client
 * finds there.
 */
#include "platform/AuthClient.h"
#include "platform/Clock.h"
#include "support/FakeAuthServer.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <map>

using namespace pendra;
using test::FakeAuthServer;

namespace {

// The session storage as the hosted client sees it, kept in memory.
class MemoryStorage : public AuthSessionStorage {
public:
    // Overwrites any earlier value under the key and reports success, since an empty optional
    // means no error.
    std::optional<AuthStorageError> store(const QString& key, const QByteArray& value) override
    {
        items[key] = value;
        return std::nullopt;
    }
    std::optional<QByteArray> retrieve(const QString& key) override
    {
        // An absent key gives an empty optional, which differs from a stored empty value.
        const auto it = items.find(key);
        return it == items.end() ? std::nullopt : std::optional<QByteArray>(it->second);
    }
    std::optional<AuthStorageError> remove(const QString& key) override
    {
        items.erase(key);
        return std::nullopt;
    }
    // Public so that tests can inspect what was stored or plant a session without going through
    // the client.
    std::map<QString, QByteArray> items;
};

// The id is given explicitly so that results can be compared with it.
const FakeAuthServer::User kAda { QStringLiteral("5b0c3c55-8f8e-4a52-9d0e-0a3f2d1c7b11"),
    QStringLiteral("ada@example.com"), QJsonObject { { QStringLiteral("name"), QStringLiteral("Ada") } } };

// Collects the result of one asynchronous call so that a test can wait on done and then look at
// result. Until the completion has run, result is empty and must not be dereferenced.
template <typename T> struct Outcome {
    bool done = false;
    std::optional<Result<T, AuthError>> result;
    // The returned function captures this, so the Outcome has to stay in place, neither moved nor
    // destroyed, for as long as the call may still complete.
    std::function<void(Result<T, AuthError>)> completion()
    {
        return [this](Result<T, AuthError> r) {
            result = std::move(r);
            done = true;
        };
    }
};

} // namespace

class TestAuthClient : public QObject {
    Q_OBJECT
    FakeAuthServer* m_server = nullptr;
    // Shared with the client, so tests see the very items the client reads and writes.
    std::shared_ptr<MemoryStorage> m_storage;
    std::unique_ptr<AuthClient> m_client;

private slots:
    // Runs before each test function, and each data row, so no session or recorded request carries
    // over.
    void init()
    {
        m_server = new FakeAuthServer(this);
        QVERIFY(m_server->isListening());
        m_storage = std::make_shared<MemoryStorage>();
        m_client = std::make_unique<AuthClient>(
            QUrl(m_server->url()), FakeAuthServer::anonKey(), m_storage, Clock::system());
    }

    void cleanup()
    {
        // The client goes first, while the server it talks to still exists. Deleting the server by
        // hand also detaches it from its parent, so it is not deleted twice.
        m_client.reset();
        delete m_server;
    }

    void refreshRotatesAndARotatedTokenIsRefused()
    {
        const auto issued = m_server->createSession(kAda);
        // QSignalSpy records only what is emitted after it is created, so it has to exist before
        // the request starts.
        QSignalSpy events(m_client.get(), &AuthClient::authStateChanged);

        Outcome<AuthSession> first;
        m_client->refreshSession(issued.refreshToken, this, first.completion());
        QTRY_VERIFY(first.done);
        QVERIFY(first.result->ok());
        const AuthSession session = first.result->value();
        // Both tokens must change: a refresh hands out a new pair and uses up the old refresh
        // token.
        QVERIFY(session.refreshToken != issued.refreshToken);
        QVERIFY(session.accessToken != issued.accessToken);
        QCOMPARE(session.user.id, kAda.id);
        QCOMPARE(session.user.email, std::optional<QString>(kAda.email));
        QCOMPARE(session.user.userMetadata.value("name").toString(), QStringLiteral("Ada"));
        QVERIFY(session.expiresAt > QDateTime::currentSecsSinceEpoch());

        // Stored under the service's usual key and announced before the completion ran.
        QCOMPARE(m_client->storageKey(), QStringLiteral("sb-127-auth-token"));
        // at() throws if nothing was stored under the key, so a missing write cannot pass as an
        // empty object.
        const QJsonObject stored = QJsonDocument::fromJson(m_storage->items.at(m_client->storageKey())).object();
        QCOMPARE(stored.value("refresh_token").toString(), session.refreshToken);
        // Compared without waiting: the signal must already have been emitted by the time done was
        // seen.
        QCOMPARE(events.size(), 1);
        const auto change = events.first().first().value<AuthStateChange>();
        QCOMPARE(change.event, AuthChangeEvent::tokenRefreshed);
        QCOMPARE(change.session->refreshToken, session.refreshToken);

        const auto request = m_server->requests("POST", "/auth/v1/token").first();
        QCOMPARE(request.query.queryItemValue("grant_type"), QStringLiteral("refresh_token"));
        QCOMPARE(request.json().value("refresh_token").toString(), issued.refreshToken);
        // The project's anonymous key travels in the apikey header, separately from the tokens.
        QCOMPARE(request.headers.value("apikey"), FakeAuthServer::anonKey().toUtf8());

        // Sends the first token again, which the refresh above has already used up.
        Outcome<AuthSession> reused;
        m_client->refreshSession(issued.refreshToken, this, reused.completion());
        QTRY_VERIFY(reused.done);
        QVERIFY(!reused.result->ok());
        QCOMPARE(reused.result->error().code, 400);
        QCOMPARE(reused.result->error().message, QStringLiteral("Invalid Refresh Token: Already Used"));
        QCOMPARE(reused.result->error().errorCode, QStringLiteral("refresh_token_already_used"));
        // Reuse ends the session, so even the newest token is refused now.
        QVERIFY(!m_server->isRefreshTokenLive(session.refreshToken));
        // Still only the event from the first refresh: a refused refresh announces nothing.
        QCOMPARE(events.size(), 1);
    }

    // Each row gives a server answer and the error it must become. An empty message column means
    // the text is not compared.
    void failuresCarryTheServiceMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("errorCode");

        QTest::newRow("current error shape") << 400
                                             << QByteArray(R"({"code":400,"error_code":"refresh_token_not_found",)"
                                                           R"("msg":"Invalid Refresh Token: Refresh Token Not Found"})")
                                             << false << 400 << "Invalid Refresh Token: Refresh Token Not Found"
                                             << "refresh_token_not_found";
        // This shape has no msg or error_code; error_description supplies the message and error
        // supplies the code.
        QTest::newRow("older error shape")
            << 400
            << QByteArray(R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})")
            << false << 400 << "Invalid Refresh Token: Already Used"
            << "invalid_grant";
        // Long messages are cut to 500 characters and an ellipsis is added, so 2,000 characters
        // become 501.
        QTest::newRow("message of 2,000 characters")
            << 500 << (R"({"msg":")" + QByteArray(2000, 'x') + R"("})") << false << 500
            << QString(500, QLatin1Char('x')) + QStringLiteral("…") << "";
        // A body that is not JSON is not quoted to the user; a sentence with the HTTP status takes
        // its place.
        QTest::newRow("not JSON") << 502 << QByteArray("<html>Bad gateway</html>") << false << 502
                                  << "The authentication service answered HTTP 502."
                                  << "";
        // An HTTP success is still a failure when the session is incomplete, and the error then
        // carries the status 200.
        QTest::newRow("success without a session") << 200 << QByteArray(R"({"access_token":"only"})") << false << 200
                                                   << "The authentication service sent no usable session."
                                                   << "";
        // No HTTP answer arrives here, so the code cannot be a status and is negative. The message
        // is left unchecked.
        QTest::newRow("connection closed") << 0 << QByteArray() << true << -1004 << ""
                                           << "";
    }

    void failuresCarryTheServiceMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, hangUp);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, errorCode);

        // Either the connection is dropped or the prepared answer is sent, never both.
        m_server->setHangsUpTokenRequests(hangUp);
        if (!hangUp)
            m_server->failNextTokenRequest(status, body);
        QSignalSpy events(m_client.get(), &AuthClient::authStateChanged);
        Outcome<AuthSession> outcome;
        // The token need not exist, because the outcome prepared above decides what happens.
        m_client->refreshSession(QStringLiteral("any-token"), this, outcome.completion());
        QTRY_VERIFY(outcome.done);
        QVERIFY(!outcome.result->ok());
        QCOMPARE(outcome.result->error().code, code);
        if (!message.isEmpty())
            QCOMPARE(outcome.result->error().message, message);
        QCOMPARE(outcome.result->error().errorCode, errorCode);
        // A failed refresh must leave no trace: no announcement and nothing stored.
        QCOMPARE(events.size(), 0);
        QVERIFY(m_storage->items.empty());
    }

    void signOutEndsTheSessionOnTheServiceAndForgetsIt()
    {
        const auto issued = m_server->createSession(kAda);
        Outcome<AuthSession> refreshed;
        m_client->refreshSession(issued.refreshToken, this, refreshed.completion());
        QTRY_VERIFY(refreshed.done);
        QVERIFY(refreshed.result->ok());

        // Created after the refresh so that its tokenRefreshed event is not counted.
        QSignalSpy events(m_client.get(), &AuthClient::authStateChanged);
        bool done = false;
        std::optional<AuthError> error;
        // No token given: the stored session's is used.
        m_client->signOut(AuthClient::SignOutScope::global, QString(), this, [&](std::optional<AuthError> e) {
            error = e;
            done = true;
        });
        QTRY_VERIFY(done);
        QVERIFY(!error);
        const auto logout = m_server->requests("POST", "/auth/v1/logout");
        QCOMPARE(logout.size(), 1);
        QCOMPARE(logout.first().query.queryItemValue("scope"), QStringLiteral("global"));
        // Shows that the access token was read from storage, since the call passed an empty one.
        QCOMPARE(
            logout.first().headers.value("authorization"), "Bearer " + refreshed.result->value().accessToken.toUtf8());
        // Global scope ends the session on the service as well, so its refresh token stops
        // working.
        QVERIFY(!m_server->isRefreshTokenLive(refreshed.result->value().refreshToken));
        QVERIFY(m_storage->items.empty());
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().first().value<AuthStateChange>().event, AuthChangeEvent::signedOut);

        // A refused logout (the session is already gone) still signs out locally and says why.
        done = false;
        // The token is passed explicitly this time, because the first sign-out emptied the
        // storage.
        m_client->signOut(AuthClient::SignOutScope::global, refreshed.result->value().accessToken, this,
            [&](std::optional<AuthError> e) {
                error = e;
                done = true;
            });
        QTRY_VERIFY(done);
        QVERIFY(error);
        QCOMPARE(error->code, 401);
        // The local sign-out is announced again even though the service refused the request.
        QCOMPARE(events.size(), 2);
    }

    void userOfAnAccessToken()
    {
        const auto issued = m_server->createSession(kAda);
        Outcome<AuthUser> user;
        // Asks about the token passed in; no session has been stored in this test.
        m_client->user(issued.accessToken, this, user.completion());
        QTRY_VERIFY(user.done);
        QVERIFY(user.result->ok());
        QCOMPARE(user.result->value().id, kAda.id);

        Outcome<AuthUser> refused;
        m_client->user(QStringLiteral("not-a-token"), this, refused.completion());
        QTRY_VERIFY(refused.done);
        QVERIFY(!refused.result->ok());
        QCOMPARE(refused.result->error().code, 401);
    }

    void initialSessionIsTheStoredUnexpiredOne()
    {
        const auto issued = m_server->createSession(kAda);
        std::vector<AuthStateChange> seen;
        // The returned handle is kept so that this listener can be cancelled later, separately
        // from the second one.
        auto subscription = m_client->onAuthStateChange(this, [&](const AuthStateChange& c) { seen.push_back(c); });
        QCOMPARE(seen.size(), size_t(0)); // delivered from the event loop
        QTRY_COMPARE(seen.size(), size_t(1));
        QCOMPARE(seen[0].event, AuthChangeEvent::initialSession);
        // A listener gets its initial event even when there is no session; the session is then
        // empty.
        QVERIFY(!seen[0].session);

        // Written behind the client's back, so the next listener can only see it if the client
        // looks in the storage again.
        m_storage->items[m_client->storageKey()] = QJsonDocument(issued.toJson()).toJson();
        auto second = m_client->onAuthStateChange(this, [&](const AuthStateChange& c) { seen.push_back(c); });
        // Two, not three: the initial session goes to the new listener only, not again to the
        // first.
        QTRY_COMPARE(seen.size(), size_t(2));
        QCOMPARE(seen[1].session->refreshToken, issued.refreshToken);

        QJsonObject expired = issued.toJson();
        // Ten seconds in the past, so the stored session is complete but already expired.
        expired["expires_at"] = QDateTime::currentSecsSinceEpoch() - 10;
        m_storage->items[m_client->storageKey()] = QJsonDocument(expired).toJson();
        QVERIFY(!m_client->currentSession());

        // A cancelled subscription hears nothing more; the other one does.
        subscription.cancel();
        bool done = false;
        m_client->signOut(
            AuthClient::SignOutScope::local, QString(), this, [&](std::optional<AuthError>) { done = true; });
        QTRY_VERIFY(done);
        // One more event, from the second listener. Had the cancelled one still been called, there
        // would be four.
        QCOMPARE(seen.size(), size_t(3));
        QCOMPARE(seen[2].event, AuthChangeEvent::signedOut);
        // Local scope signs out on this side only and sends no logout request.
        QCOMPARE(m_server->requestCount("/auth/v1/logout"), 0);
        second.cancel();
    }

    void cancelledRequestAndGoneContextDropTheCompletion()
    {
        const auto issued = m_server->createSession(kAda);
        bool called = false;
        auto request = m_client->refreshSession(
            issued.refreshToken, this, [&](Result<AuthSession, AuthError>) { called = true; });
        // Cancelled before the event loop runs again, so no answer can have been handled yet.
        request.cancel();
        QVERIFY(!request.isActive());

        // A context object of its own, so that it can be destroyed while the test object lives on.
        auto context = std::make_unique<QObject>();
        QSignalSpy events(m_client.get(), &AuthClient::authStateChanged);
        const auto other = m_server->createSession(kAda);
        m_client->refreshSession(
            other.refreshToken, context.get(), [&](Result<AuthSession, AuthError>) { called = true; });
        // Destroyed with the request still under way. That silences the completion but, unlike
        // cancel(), does not stop the request.
        context.reset();
        // The client still keeps and announces the session it obtained.
        QTRY_COMPARE(events.size(), 1);
        // Both completions set the same flag, so this covers the cancelled request and the one
        // whose context is gone.
        QVERIFY(!called);
    }

    // https is accepted for a named host, while plain http is accepted only for the loopback
    // addresses and localhost, where traffic stays on the machine.
    void acceptableProjectAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("https") << "https://abcd.supabase.co" << true;
        QTest::newRow("http loopback") << "http://127.0.0.1:5000" << true;
        QTest::newRow("http localhost") << "http://localhost:5000" << true;
        QTest::newRow("http ipv6 loopback") << "http://[::1]:5000" << true;
        QTest::newRow("http elsewhere") << "http://abcd.supabase.co" << false;
        QTest::newRow("other scheme") << "ftp://abcd.supabase.co" << false;
        QTest::newRow("no host") << "https://" << false;
    }

    void acceptableProjectAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, acceptable);
        QCOMPARE(AuthClient::isAcceptableProjectURL(QUrl(url)), acceptable);
    }

    void builtFromConfigurationOnlyWhenComplete()
    {
        // Environment variables belong to the whole process, so both are cleared first to make the
        // outcome independent of the surrounding shell.
        qunsetenv("SUPABASE_URL");
        qunsetenv("SUPABASE_ANON_KEY");
        QVERIFY(!AuthClient::fromBundleConfiguration(m_storage, Clock::system()));
        // Both values are now present, yet no client is built: plain http to a host that is not
        // loopback is refused.
        qputenv("SUPABASE_URL", "http://abcd.example.com");
        qputenv("SUPABASE_ANON_KEY", "key");
        QVERIFY(!AuthClient::fromBundleConfiguration(m_storage, Clock::system()));
        m_server->useAsAuthService();
        const auto client = AuthClient::fromBundleConfiguration(m_storage, Clock::system());
        QVERIFY(client);
        // The address must come from the configuration, as no URL is passed to the factory
        // function.
        QCOMPARE(client->projectURL(), QUrl(m_server->url()));
    }
};

QTEST_GUILESS_MAIN(TestAuthClient)
#include "tst_authclient.moc"
