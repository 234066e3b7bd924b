#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

namespace pendra {

// A finished Google sign-in: the identity token (when Google sent one) and the nonce whose SHA-256
// the token carries, which the authentication service checks.
struct GoogleSignInResult {
    std::optional<QString> idToken;
    QString nonce;
};

struct GoogleSignInError {
    enum class Kind {
        cancelled, // the user turned it down, a newer sign-in replaced it, or nobody came back in time
        failed,
    };
    Kind kind = Kind::failed;
    QString message;
};

using GoogleSignInOutcome = std::variant<GoogleSignInResult, GoogleSignInError>;

// Sign-in with a Google account in the user's browser: the authorization code flow with a loopback
// redirect to 127.0.0.1, PKCE (S256) and a nonce, ending in Google's identity token. One sign-in at a
// time; main thread only.
class GoogleSignIn : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        QString clientId;
        // Google asks desktop clients for their (not actually secret) client secret as well.
        std::optional<QString> clientSecret;
    };

    static constexpr double timeLimitSeconds = 300;
    // Once the browser has come back, Google's token endpoint has this long to answer, silent for at
    // most half of it, and at most this much to say.
    static constexpr std::chrono::seconds kTokenRequestLimit { 60 };
    static constexpr qint64 kMaxTokenReplyBytes = 1024 * 1024;

    explicit GoogleSignIn(Clock& clock, QObject* parent = nullptr);
    ~GoogleSignIn() override;

    void setConfiguration(const Configuration& configuration) { m_configuration = configuration; }
    const Configuration& configuration() const { return m_configuration; }
    // Google's endpoints unless set otherwise (tests point them at a local server).
    void setEndpoints(const QUrl& authorizationURL, const QUrl& tokenURL);
    // How the authorization page is shown; the desktop's browser unless set otherwise.
    void setBrowserOpener(std::function<bool(const QUrl&)> opener) { m_browserOpener = std::move(opener); }

    // Starts a sign-in; a running one ends as cancelled. The completion runs once, on the main thread,
    // while context lives.
    void signIn(QObject* context, std::function<void(const GoogleSignInOutcome&)> completion);
    void cancel();
    bool isInProgress() const;

private:
    class Attempt;

    Clock& m_clock;
    Configuration m_configuration;
    QUrl m_authorizationURL;
    QUrl m_tokenURL;
    std::function<bool(const QUrl&)> m_browserOpener;
    QPointer<Attempt> m_attempt;
};

} // namespace pendra
