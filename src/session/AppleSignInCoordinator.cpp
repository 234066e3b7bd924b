#include "session/AppleSignInCoordinator.h"

#include "platform/MainThread.h"

#include <QGuiApplication>

namespace pendra {

AppleSignInCoordinator::AppleSignInCoordinator(QWindow* presentingWindow, QObject* parent)
    : QObject(parent)
    , m_presentingWindow(presentingWindow)
{
}

AppleSignInCoordinator::~AppleSignInCoordinator() = default;

void AppleSignInCoordinator::setContinuation(Continuation continuation)
{
    m_continuation = std::move(continuation);
}

void AppleSignInCoordinator::didCompleteWithAuthorization(
    const std::variant<AppleIdCredential, OtherCredential>& credential)
{
    AppleSignInOutcome outcome = std::holds_alternative<AppleIdCredential>(credential)
        ? AppleSignInOutcome(std::get<AppleIdCredential>(credential))
        : AppleSignInOutcome(AppleSignInError { AppleSignInError::Kind::invalidCredential, {} });
    resume(outcome);
}

void AppleSignInCoordinator::didCompleteWithError(const AuthorizationError& error)
{
    if (error.domain != authorizationErrorDomain) {
        resume(error);
        return;
    }
    resume(AppleSignInError::fromAuthorizationErrorCode(error.code, error.localizedDescription));
}

void AppleSignInCoordinator::resume(const AppleSignInOutcome& outcome)
{
    if (!isMainThread()) {
        runOnMain(this, [this, outcome] { resume(outcome); });
        return;
    }
    // Cleared before the call so that a second completion, even one made by the waiter, finds nothing.
    Continuation continuation = std::exchange(m_continuation, nullptr);
    if (continuation)
        continuation(outcome);
}

QWindow* AppleSignInCoordinator::presentationAnchor()
{
    if (m_presentingWindow)
        return m_presentingWindow;
    if (QWindow* focused = QGuiApplication::focusWindow())
        return focused;
    if (!m_fallbackWindow)
        m_fallbackWindow = std::make_unique<QWindow>();
    return m_fallbackWindow.get();
}

} // namespace pendra
