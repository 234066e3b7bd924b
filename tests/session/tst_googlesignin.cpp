/*
 * Runs Google sign-in from the authorization URL to the signed-in state, with no real browser or
 * Google service. The browser opener only records the URL; the test reads the state, challenge and
 * hashed nonce out of it, tells the fake server which code to approve, and then calls the redirect
 * address as a browser would. From there the manager trades the code for an identity token and
 * that token for a session. Time limits run on a manual clock, so the tests move time forward
 * themselves.
 */
#include "SessionTestFixture.h"

#include "session/GoogleSignIn.h"
#include "support/FakeBackend.h"
#include "session/SharedAuthManager.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QWindow>

using namespace pendra;
using namespace pendra::test;

namespace {
// The id is left empty because these tests compare only the email and the name.
const FakeAuthServer::User kLin { QString(), QStringLiteral("lin@example.com"),
    QJsonObject { { QStringLiteral("full_name"), QStringLiteral("Lin Chen") } } };
} // namespace

// Google sign-in in the browser, with the fake service as Google's token endpoint: the test plays the
// browser by calling the loopback redirect itself.
class TestGoogleSignIn : public QObject {
    Q_OBJECT
    KeychainTestEnvironment m_env;
    // The manager and the client are handed this clock by reference, so it is created before them
    // and destroyed after them.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<FakeAuthServer> m_server;
    std::unique_ptr<SharedAuthManager> m_manager;
    std::unique_ptr<QWindow> m_window;
    // The last URL given to the browser opener; empty until a sign-in gets that far. The helpers
    // below dereference it, so check it first.
    std::optional<QUrl> m_opened;
    // What the opener reports back; false plays a machine where no browser could be started.
    bool m_browserOpens = true;
    QNetworkAccessManager m_browser;

    // The query stays percent-encoded while it is split, so an escaped '&' or '=' inside a value
    // cannot be taken for a separator. Decoding follows for each value.
    QUrlQuery authorization() const { return QUrlQuery(m_opened->query(QUrl::FullyEncoded)); }
    QString authorizationValue(const QString& name) const
    {
        return authorization().queryItemValue(name, QUrl::FullyDecoded);
    }

    // The browser coming back to the application with these redirect parameters; the page it shows.
    QByteArray redirect(const QList<QPair<QString, QString>>& parameters)
    {
        // The address comes from the authorization URL itself, as it would for a real browser, so
        // the port need not be known in advance.
        QUrl url(authorizationValue(QStringLiteral("redirect_uri")));
        QUrlQuery query;
        // QUrlQuery takes values in encoded form, so each is escaped first; a raw '%' or '&' could
        // otherwise change the query's meaning.
        for (const auto& [name, value] : parameters)
            query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        url.setQuery(query);
        QNetworkReply* reply = m_browser.get(QNetworkRequest(url));
        // Returns an empty page when no answer arrives in time. A refused connection also ends up
        // empty, which the time-limit case relies on.
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }))
            return {};
        // Deletion waits for the event loop, so reading the reply on the next line is still valid.
        reply->deleteLater();
        return reply->readAll();
    }

private slots:
    void initTestCase() { PENDRA_REQUIRE_KEYCHAIN(m_env); }

    void init()
    {
        // Done before the manager exists, so that its start-up check finds no session left by an
        // earlier test.
        wipeStoredSession();
        qputenv("GOOGLE_CLIENT_ID", FakeAuthServer::googleClientId().toUtf8());
        m_clock = std::make_unique<ManualClock>();
        m_server = std::make_unique<FakeAuthServer>();
        m_server->useAsAuthService();
        m_manager = std::make_unique<SharedAuthManager>(*m_clock);
        m_manager->setSupabaseClient(makeClient(*m_server, *m_clock));
        // Lets the start-up check finish first; otherwise its result could mix with the state a
        // test looks at.
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        // The authorization address is never contacted, since the opener only records it. The
        // token address leads to the fake server.
        m_manager->googleSignIn().setEndpoints(
            QUrl(QStringLiteral("https://accounts.example.com/o/oauth2/v2/auth")), QUrl(m_server->googleTokenURL()));
        m_opened.reset();
        m_browserOpens = true;
        // Records the URL before answering, so it is available even when the opener reports
        // failure.
        m_manager->googleSignIn().setBrowserOpener([this](const QUrl& url) {
            m_opened = url;
            return m_browserOpens;
        });
        m_window = std::make_unique<QWindow>();
        m_manager->setPresentingWindow(m_window.get());
    }

    void cleanup()
    {
        // The manager goes first because it uses the window, the server and the clock. Objects it
        // released for later deletion are then cleared while those still exist.
        m_manager.reset();
        deleteReleasedObjects();
        m_window.reset();
        m_server.reset();
        m_clock.reset();
    }

    void signsInThroughTheBrowser()
    {
        // Plants an old error to show that starting a sign-in clears it.
        m_manager->setAuthenticationError(QStringLiteral("an earlier failure"));
        m_manager->signInWithGoogle();
        // Checked without waiting: the opener is called before signInWithGoogle() returns.
        QVERIFY(m_opened);
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
        QCOMPARE(m_opened->host(), QStringLiteral("accounts.example.com"));
        QCOMPARE(authorizationValue("response_type"), QStringLiteral("code"));
        QCOMPARE(authorizationValue("client_id"), FakeAuthServer::googleClientId());
        QVERIFY(authorizationValue("scope").contains(QStringLiteral("openid")));
        QCOMPARE(authorizationValue("code_challenge_method"), QStringLiteral("S256"));
        const QString challenge = authorizationValue("code_challenge");
        // An S256 challenge is a 32-byte SHA-256 hash in base64url without padding: 256 bits at 6
        // bits a character need 43 characters.
        QCOMPARE(challenge.size(), 43);
        const QString hashedNonce = authorizationValue("nonce");
        // The nonce is sent as the same kind of hash in hexadecimal, two characters for each of 32
        // bytes.
        QCOMPARE(hashedNonce.size(), 64);
        const QUrl redirectURI(authorizationValue("redirect_uri"));
        QCOMPARE(redirectURI.host(), QStringLiteral("127.0.0.1"));
        QVERIFY(m_manager->googleSignIn().isInProgress());

        // Must come before the redirect, because the application trades the code as soon as it
        // receives it.
        m_server->approveGoogleSignIn(QStringLiteral("code-1"), challenge, hashedNonce, kLin);
        // The state goes back unchanged, which ties this redirect to the sign-in that was started.
        const QByteArray page = redirect({ { "code", "code-1" }, { "state", authorizationValue("state") } });
        QVERIFY(page.contains("return to Pendra"));

        QTRY_VERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_manager->userEmail(), kLin.email);
        QCOMPARE(m_manager->userName(), QStringLiteral("Lin Chen"));
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
        QVERIFY(!m_manager->isAuthCheckInProgress());
        QVERIFY(!storedToken("refresh_token").isEmpty());
        QVERIFY(!m_manager->googleSignIn().isInProgress());

        // PKCE: the verifier went to the token endpoint; the raw nonce to the authentication service.
        const auto google = m_server->requests("POST", "/google/token").first().form();
        QVERIFY(!google.queryItemValue("code_verifier").isEmpty());
        const auto exchange = m_server->requests("POST", "/auth/v1/token").last();
        QCOMPARE(exchange.query.queryItemValue("grant_type"), QStringLiteral("id_token"));
        QCOMPARE(exchange.json().value("provider").toString(), QStringLiteral("google"));
        const QByteArray nonce = exchange.json().value("nonce").toString().toUtf8();
        // Hashing the raw nonce must give the value from the authorization URL. Google sees only
        // the hash, and the authentication service can compare the two.
        QCOMPARE(QCryptographicHash::hash(nonce, QCryptographicHash::Sha256).toHex(), hashedNonce.toUtf8());
    }

    // Each row names a situation that the test body acts out. Turning the request down and letting
    // it run out of time end quietly; the others publish a message.
    void failures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message"); // empty: none published
        QTest::newRow("turned down at Google") << "access_denied"
                                               << "";
        QTest::newRow("token endpoint refuses the verifier") << "bad-verifier"
                                                             << "Google sign-in failed: Invalid code verifier.";
        QTest::newRow("identity token of another sign-in") << "other-nonce"
                                                           << "Google sign-in failed: Nonces mismatch";
        QTest::newRow("no browser") << "no-browser"
                                    << "Google sign-in failed: Could not open the web browser.";
        QTest::newRow("nobody comes back") << "time-limit"
                                           << "";
        QTest::newRow("token endpoint never answers")
            << "silent-token"
            << "Google sign-in failed: Google did not answer the sign-in in time.";
    }

    void failures()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        m_browserOpens = situation != QLatin1String("no-browser");
        // A token endpoint that takes the request and then says nothing.
        FakeBackend hostileGoogle;
        const bool silentToken = situation == QLatin1String("silent-token");
        if (silentToken) {
            hostileGoogle.on("POST", QStringLiteral("/google/token"), FakeResponse::silent());
            m_manager->googleSignIn().setEndpoints(
                QUrl(QStringLiteral("https://accounts.example.com/o/oauth2/v2/auth")),
                QUrl(hostileGoogle.baseURL() + QStringLiteral("/google/token")));
        }
        m_manager->signInWithGoogle();
        // Holds for the row without a browser too, as the opener stores the URL before it returns
        // false.
        QVERIFY(m_opened);
        const QString state = authorizationValue("state");
        const QString challenge = authorizationValue("code_challenge");
        const QString hashedNonce = authorizationValue("nonce");
        if (situation == QLatin1String("access_denied")) {
            redirect({ { "error", "access_denied" }, { "state", state } });
        } else if (situation == QLatin1String("bad-verifier")) {
            // Approves the code for a different challenge, so the verifier the application sends
            // cannot match it.
            m_server->approveGoogleSignIn(
                QStringLiteral("code-2"), QStringLiteral("not-the-challenge"), hashedNonce, kLin);
            redirect({ { "code", "code-2" }, { "state", state } });
        } else if (situation == QLatin1String("other-nonce")) {
            // The challenge is right here, so the token endpoint agrees; only the nonce hash is
            // wrong, and the refusal comes from the authentication service.
            m_server->approveGoogleSignIn(QStringLiteral("code-3"), challenge, QString(64, QLatin1Char('0')), kLin);
            redirect({ { "code", "code-3" }, { "state", state } });
        } else if (silentToken) {
            redirect({ { "code", "code-4" }, { "state", state } });
            // The token request must have arrived before the clock moves, or the time would pass
            // in an earlier step of the sign-in.
            QTRY_COMPARE(hostileGoogle.requests().size(), 1);
            m_clock->advance(GoogleSignIn::kTokenRequestLimit / 2 - std::chrono::seconds(1));
            QVERIFY(m_manager->googleSignIn().isInProgress());
            m_clock->advance(std::chrono::seconds(1));
        } else if (situation == QLatin1String("time-limit")) {
            m_clock->advance(GoogleSignIn::timeLimitSeconds);
            // The loopback listener is gone with the sign-in.
            QVERIFY(redirect({ { "code", "late" }, { "state", state } }).isEmpty());
        }
        QTRY_VERIFY(!m_manager->googleSignIn().isInProgress());
        if (message.isEmpty()) {
            // Gives an error still waiting in the event loop the chance to show itself before its
            // absence is checked.
            QCoreApplication::processEvents();
            QCOMPARE(m_manager->authenticationError(), std::nullopt);
        } else {
            // Waits, since the message may be published after the sign-in stops being in progress.
            QTRY_COMPARE(m_manager->authenticationError(), std::optional(message));
        }
        QVERIFY(!m_manager->isUserSignedIn());
        QVERIFY(!m_manager->isAuthCheckInProgress());
    }

    // Without a window or a client identifier, nothing is opened and no sign-in is left running.
    void needsAWindowAndAClientIdentifier()
    {
        m_manager->setPresentingWindow(nullptr);
        m_manager->signInWithGoogle();
        QVERIFY(!m_opened);

        m_manager->setPresentingWindow(m_window.get());
        // Set but empty counts as missing. init() puts the usual value back before the next test.
        qputenv("GOOGLE_CLIENT_ID", "");
        m_manager->signInWithGoogle();
        QVERIFY(!m_opened);
        QVERIFY(!m_manager->googleSignIn().isInProgress());
    }

    void aNewSignInReplacesARunningOne()
    {
        m_manager->signInWithGoogle();
        // Both values are copied now, because the second sign-in overwrites m_opened.
        const QString firstState = authorizationValue("state");
        const QUrl firstRedirect(authorizationValue("redirect_uri"));
        m_manager->signInWithGoogle();
        // A new state is made for each sign-in, so a late redirect from the first cannot pass for
        // the second.
        QVERIFY(authorizationValue("state") != firstState);
        QVERIFY(m_manager->googleSignIn().isInProgress());
        // Being replaced is not a failure, so the first sign-in leaves no message.
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
        // Only the second one's redirect is listened for.
        if (QUrl(authorizationValue("redirect_uri")).port() != firstRedirect.port()) {
            // Asked only when the ports differ. If the system gave the second listener the same
            // port, the old address would rightly answer.
            QNetworkReply* reply = m_browser.get(QNetworkRequest(firstRedirect));
            QTRY_VERIFY(reply->isFinished());
            QVERIFY(reply->error() != QNetworkReply::NoError);
            reply->deleteLater();
        }
    }
};

// Uses the full application object and not the guiless one, because the tests create a QWindow.
QTEST_MAIN(TestGoogleSignIn)
#include "tst_googlesignin.moc"
