/*
 * Signs a user in with Google through the system browser, using Qt's OAuth authorization code flow
 * with PKCE and a redirect to a listener on this computer. signIn ends a sign-in still running and
 * builds an Attempt that owns the listener, the network manager and the flow. A grant, an error, a
 * failed token reply, the time limit and cancel all lead to Attempt::finish, where the first to
 * arrive decides the outcome. Success hands back the identity token together with the raw nonce it
 * was requested with.
 */
#include "session/GoogleSignIn.h"

#include "platform/Console.h"
#include "platform/PendingCall.h"
#include "platform/ReplyGuard.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QRandomGenerator>

namespace pendra {

namespace {

    // Unpadded base64 makes 86 characters of 64 bytes and 43 of 32. PKCE requires a verifier of 43
    // to 128 characters from a URL-safe alphabet, so keep to that range when changing the byte
    // count.
    QString randomURLSafeText(int bytes)
    {
        QByteArray random(bytes, Qt::Uninitialized);
        QRandomGenerator::system()->generate(random.begin(), random.end());
        return QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }

    // Prefers the service's description, then its error code, then Qt's own text. A body that is
    // not a JSON object reads as an empty one and so ends at Qt's text.
    QString tokenEndpointFailure(QNetworkReply* reply)
    {
        const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
        for (const char* key : { "error_description", "error" }) {
            const QString text = body.value(QLatin1String(key)).toString();
            if (!text.isEmpty())
                return text.left(300);
        }
        return reply->errorString().left(300);
    }

    // Every request of the flow is held to the token request's limits: Qt's flow itself waits for ever.
    class GuardedNetwork final : public QNetworkAccessManager {
    public:
        GuardedNetwork(Clock& clock, QObject* parent)
            : QNetworkAccessManager(parent)
            , m_clock(clock)
        {
        }

    protected:
        // The flow sends its requests through this manager, so the limits are put on here without
        // the flow knowing. Qt's own transfer timeout is switched off to leave the timing to
        // ReplyGuard, whose breach the finished handler in signIn reads to choose its message.
        QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override
        {
            QNetworkRequest limited = request;
            limited.setTransferTimeout(0);
            QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, limited, data);
            ReplyGuard::watch(reply,
                { GoogleSignIn::kTokenRequestLimit / 2, GoogleSignIn::kTokenRequestLimit,
                    GoogleSignIn::kMaxTokenReplyBytes },
                m_clock);
            return reply;
        }

    private:
        Clock& m_clock;
    };

} // namespace

// One sign-in: its flow, its loopback listener and its secrets, gone when it ends.
class GoogleSignIn::Attempt : public QObject {
public:
    Attempt(QObject* context, std::function<void(const GoogleSignInOutcome&)> completion, QObject* parent)
        : QObject(parent)
        , m_call(new PendingCall<GoogleSignInOutcome>(context, std::move(completion), this))
    {
    }

    // The one way out of an attempt: the first outcome counts and later ones are dropped, so a
    // network error after a cancellation reports nothing. Deletion is deferred because this is
    // called from signals of the attempt's own children. The completion comes last, when the
    // listener is closed and the time limit is off.
    void finish(const GoogleSignInOutcome& outcome)
    {
        if (m_finished)
            return;
        m_finished = true;
        timeLimit.cancel();
        if (handler)
            handler->close();
        deleteLater();
        // Only failures are logged; a cancellation is an ordinary ending.
        if (const auto* error = std::get_if<GoogleSignInError>(&outcome);
            error && error->kind == GoogleSignInError::Kind::failed)
            console(QStringLiteral("❌ [Auth] Google sign-in failed: ") + error->message);
        if (m_call)
            m_call->complete(outcome);
    }

    bool isFinished() const { return m_finished; }

    // Null until signIn has found a client identifier, which is why finish tests it.
    QOAuthHttpServerReplyHandler* handler = nullptr;
    ScheduledCall timeLimit;

private:
    // The caller's completion: it runs while the caller's context lives.
    QPointer<PendingCall<GoogleSignInOutcome>> m_call;
    bool m_finished = false;
};

GoogleSignIn::GoogleSignIn(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_authorizationURL(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"))
    , m_tokenURL(QStringLiteral("https://oauth2.googleapis.com/token"))
    , m_browserOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
}

GoogleSignIn::~GoogleSignIn()
{
    // Ends a running sign-in as cancelled while this object is still whole; its child objects are
    // deleted only after this destructor.
    cancel();
}

void GoogleSignIn::setEndpoints(const QUrl& authorizationURL, const QUrl& tokenURL)
{
    m_authorizationURL = authorizationURL;
    m_tokenURL = tokenURL;
}

bool GoogleSignIn::isInProgress() const
{
    // A finished attempt lives on until its deferred deletion, so the pointer alone does not prove
    // that a sign-in is running.
    return m_attempt && !m_attempt->isFinished();
}

void GoogleSignIn::cancel()
{
    if (m_attempt)
        m_attempt->finish(GoogleSignInError { GoogleSignInError::Kind::cancelled, {} });
    m_attempt = nullptr;
}

void GoogleSignIn::signIn(QObject* context, std::function<void(const GoogleSignInOutcome&)> completion)
{
    // One sign-in at a time: the earlier one ends as cancelled before the new attempt exists.
    cancel();
    auto* attempt = new Attempt(context, std::move(completion), this);
    m_attempt = attempt;
    const auto fail = [attempt](const QString& message) {
        attempt->finish(GoogleSignInError { GoogleSignInError::Kind::failed, message });
    };

    if (m_configuration.clientId.isEmpty())
        return fail(QStringLiteral("No Google client identifier is configured."));
    // The redirect comes back to this machine only.
    attempt->handler = new QOAuthHttpServerReplyHandler(QHostAddress::LocalHost, 0, attempt);
    // Port 0 above lets the system choose a free port, and the handler's redirect address carries
    // the chosen one.
    if (!attempt->handler->isListening())
        return fail(QStringLiteral("Could not listen for the sign-in redirect on this computer."));
    attempt->handler->setCallbackText(
        QStringLiteral("Signed in with Google. You can close this page and return to Pendra."));

    // Network manager, flow and listener are children of the attempt and are destroyed with it.
    auto* network = new GuardedNetwork(m_clock, attempt);
    auto* flow = new QOAuth2AuthorizationCodeFlow(network, attempt);
    flow->setAuthorizationUrl(m_authorizationURL);
    flow->setAccessTokenUrl(m_tokenURL);
    flow->setClientIdentifier(m_configuration.clientId);
    if (m_configuration.clientSecret && !m_configuration.clientSecret->isEmpty())
        flow->setClientIdentifierSharedKey(*m_configuration.clientSecret);
    flow->setScope(QStringLiteral("openid email profile"));
    flow->setReplyHandler(attempt->handler);

    // The browser request carries only the SHA-256 of the verifier; the verifier itself follows in
    // the token request. An authorization code caught on its way back is therefore of no use by
    // itself.
    const QString verifier = randomURLSafeText(64);
    const QString challenge
        = QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // Google puts the nonce it is given into the identity token; the authentication service is given
    // the raw nonce and compares its SHA-256, so a token taken from elsewhere cannot be replayed.
    const QString nonce = randomURLSafeText(32);
    const QString hashedNonce
        = QString::fromLatin1(QCryptographicHash::hash(nonce.toUtf8(), QCryptographicHash::Sha256).toHex());
    flow->setModifyParametersFunction(
        [verifier, challenge, hashedNonce](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant>* parameters) {
            if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
                parameters->insert(QStringLiteral("code_challenge"), challenge);
                parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
                parameters->insert(QStringLiteral("nonce"), hashedNonce);
            } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
                parameters->insert(QStringLiteral("code_verifier"), verifier);
            }
        });

    QObject::connect(flow, &QAbstractOAuth::authorizeWithBrowser, attempt, [this, fail](const QUrl& url) {
        if (!m_browserOpener || !m_browserOpener(url))
            fail(QStringLiteral("Could not open the web browser."));
    });
    // A grant without an identity token still counts as success and is reported with no token, so
    // the caller has to test for it.
    QObject::connect(flow, &QAbstractOAuth::granted, attempt, [attempt, flow, nonce] {
        const QString idToken = flow->extraTokens().value(QStringLiteral("id_token")).toString();
        attempt->finish(GoogleSignInResult { idToken.isEmpty() ? std::nullopt : std::optional(idToken), nonce });
    });
    QObject::connect(flow, &QAbstractOAuth2::error, attempt,
        [attempt, fail](const QString& error, const QString& description, const QUrl&) {
            // The user's refusal on the consent page is a cancellation, not a failure, and shows
            // no error text.
            if (error == QLatin1String("access_denied"))
                return attempt->finish(GoogleSignInError { GoogleSignInError::Kind::cancelled, {} });
            fail(description.isEmpty() ? error.left(300) : description.left(300));
        });
    QObject::connect(flow, &QAbstractOAuth::requestFailed, attempt,
        [fail](QAbstractOAuth::Error) { fail(QStringLiteral("Google did not answer the sign-in request.")); });
    // Qt's flow drops a failed token request with a warning only; watch the replies so it is reported.
    const QUrl tokenURL = m_tokenURL;
    // Successful replies and those from other addresses are left to the flow. For a failed token
    // request the guard is asked first, as a reply it broke off holds no answer from Google to
    // quote.
    QObject::connect(network, &QNetworkAccessManager::finished, attempt, [tokenURL, fail](QNetworkReply* reply) {
        if (reply->error() == QNetworkReply::NoError || reply->url().adjusted(QUrl::RemoveQuery) != tokenURL)
            return;
        switch (ReplyGuard::breach(*reply)) {
        case ReplyGuard::Breach::none:
            return fail(tokenEndpointFailure(reply));
        case ReplyGuard::Breach::silence:
        case ReplyGuard::Breach::wholeExchange:
            return fail(QStringLiteral("Google did not answer the sign-in in time."));
        case ReplyGuard::Breach::tooLarge:
            return fail(QStringLiteral("Google's answer to the sign-in is too large."));
        }
    });
    // Running out of time, for example because the browser page was closed, is reported as a
    // cancellation.
    attempt->timeLimit = m_clock.schedule(timeLimitSeconds, attempt, [attempt] {
        attempt->finish(GoogleSignInError { GoogleSignInError::Kind::cancelled, {} });
    });

    // Comes last because it sets off the browser request, and opening the browser can fail at
    // once: the handlers and the time limit must be in place by then.
    flow->grant();
}

} // namespace pendra
