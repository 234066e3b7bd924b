/*
 * Sends HTTP requests with a bearer token and reports when the server answers 401. The constructor
 * refuses a blank token, and sendAuthorizedThrough refuses one that cannot go into a header. Every
 * outcome reaches the caller's handler, and a 401 also triggers the authentication callback on the
 * main thread.
 */
#include "backend/AuthenticatedService.h"

#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

namespace pendra {

AuthenticatedService::AuthenticatedService(
    const QLoggingCategory& logger, QNetworkAccessManager* session, QString accessToken, Clock& clock)
    : m_logger(&logger)
    , m_clock(clock)
{
    // Trimming serves only this test; the token is stored as given, outer spaces included.
    if (accessToken.trimmed().isEmpty())
        throw BackendException(LLMTranscriberError::emptyAccessToken);
    m_session = session;
    m_accessToken = std::move(accessToken);
}

AuthenticatedService::~AuthenticatedService() = default;

void AuthenticatedService::notifyAuthenticationFailureIfNeeded(int statusCode)
{
    if (statusCode != 401)
        return;
    // Queued on this object, so the call is dropped when the client is destroyed first.
    runOnMain(this, [this] {
        // Looked up when the queued call runs, so a handler set or cleared in the meantime counts.
        if (m_onAuthenticationFailure)
            m_onAuthenticationFailure();
    });
}

void AuthenticatedService::sendAuthorizedThrough(QNetworkAccessManager* session, detail::PendingCallBase* call,
    QNetworkRequest request, const QByteArray& method, const QByteArray& body,
    std::function<void(const HttpOutcome&)> onOutcome)
{
    if (!isSendableBearerToken(m_accessToken)) {
        qCWarning(logger()) << "Refusing to send an access token that contains a control character";
        HttpOutcome refused;
        refused.error = BackendError(LLMTranscriberError::unauthorized);
        // Queued so that the handler runs after this function has returned, and not at all if the
        // call is destroyed or no longer active by then.
        QMetaObject::invokeMethod(
            call,
            [call, onOutcome = std::move(onOutcome), refused] {
                if (call->isActive())
                    onOutcome(refused);
            },
            Qt::QueuedConnection);
        return;
    }
    setBearerToken(request, m_accessToken);
    // Becomes null if the service is destroyed while the request runs; the 401 notice is then
    // skipped, but the outcome is still delivered.
    QPointer<AuthenticatedService> self(this);
    sendHttpRequest(call, session, m_clock, request, method, body,
        [self, onOutcome = std::move(onOutcome)](const HttpOutcome& outcome) {
            if (outcome.kind == HttpOutcome::Kind::response && self)
                self->notifyAuthenticationFailureIfNeeded(outcome.response.statusCode);
            onOutcome(outcome);
        });
}

} // namespace pendra
