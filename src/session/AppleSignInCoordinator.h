#pragma once

#include "session/AppleSignInError.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace pendra {

// The credential of a completed Sign in with Apple authorization.
struct AppleIdCredential {
    QString user;
    QByteArray identityToken;
    QByteArray authorizationCode;
    std::optional<QString> email;
    bool operator==(const AppleIdCredential&) const = default;
};

// Any other kind of credential an authorization may complete with (a saved password, say).
struct OtherCredential {
    QString user;
    bool operator==(const OtherCredential&) const = default;
};

// An error as the authorization reports it; errors of authorizationErrorDomain are mapped to
// AppleSignInError, others are passed on unchanged.
struct AuthorizationError {
    QString domain;
    int code = 0;
    QString localizedDescription;
    bool operator==(const AuthorizationError&) const = default;
};

using AppleSignInOutcome = std::variant<AppleIdCredential, AppleSignInError, AuthorizationError>;

// The completion side of a Sign in with Apple authorization: it turns the outcome into a credential
// or an error for its one waiter and names the window to present from. Nothing in the application
// starts such an authorization.
class AppleSignInCoordinator : public QObject {
    Q_OBJECT
public:
    static inline const QString authorizationErrorDomain = QStringLiteral("AuthorizationError");
    using Continuation = std::function<void(const AppleSignInOutcome&)>;

    explicit AppleSignInCoordinator(QWindow* presentingWindow, QObject* parent = nullptr);
    ~AppleSignInCoordinator() override;

    // The waiter of the running authorization; it is called at most once.
    void setContinuation(Continuation continuation);
    bool hasContinuation() const { return bool(m_continuation); }

    // May be called from any thread; the waiter runs on the main thread.
    void didCompleteWithAuthorization(const std::variant<AppleIdCredential, OtherCredential>& credential);
    void didCompleteWithError(const AuthorizationError& error);

    // The presenting window while it exists, else the focused window, else a window of our own.
    // Main thread only.
    QWindow* presentationAnchor();

private:
    void resume(const AppleSignInOutcome& outcome);

    Continuation m_continuation;
    QPointer<QWindow> m_presentingWindow;
    std::unique_ptr<QWindow> m_fallbackWindow;
};

} // namespace pendra
