#pragma once

#include "backend/BackendRequest.h"
#include "platform/Clock.h"

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QNetworkAccessManager;

namespace pendra {

// What every backend service client shares: its logger, the session it sends through, the access token
// it was made for, and the reaction to HTTP 401. Clients are main-thread objects and are not subclassed
// further; completions run on the main thread.
class AuthenticatedService : public QObject {
    Q_OBJECT
public:
    ~AuthenticatedService() override;

    const QLoggingCategory& logger() const { return *m_logger; }
    QNetworkAccessManager* session() const { return m_session; }
    // What the client's time limits run on.
    Clock& clock() const { return m_clock; }
    // The token exactly as the client received it.
    const QString& accessToken() const { return m_accessToken; }

    // The handler for HTTP 401; the service facade sets it. None after construction.
    const std::function<void()>& onAuthenticationFailure() const { return m_onAuthenticationFailure; }
    void setOnAuthenticationFailure(std::function<void()> handler) { m_onAuthenticationFailure = std::move(handler); }

    // For a 401 status, queues a call of the handler on the main thread. The queued call holds the client
    // weakly (nothing runs when it is gone) and reads the handler in place when it runs.
    void notifyAuthenticationFailureIfNeeded(int statusCode);

protected:
    // Throws BackendException(LLMTranscriberError::emptyAccessToken) when the token is blank after
    // trimming white space and newlines; the stored token is the one given, untrimmed.
    AuthenticatedService(const QLoggingCategory& logger, QNetworkAccessManager* session, QString accessToken,
        Clock& clock = Clock::system());

    // Sends a request with the bearer token through the client's session. A 401 response runs the hook
    // before onOutcome sees it. A token that cannot travel in a header fails the call unsent with
    // LLMTranscriberError::unauthorized.
    void sendAuthorized(detail::PendingCallBase* call, QNetworkRequest request, const QByteArray& method,
        const QByteArray& body, std::function<void(const HttpOutcome&)> onOutcome)
    {
        sendAuthorizedThrough(m_session, call, std::move(request), method, body, std::move(onOutcome));
    }
    // The same through another session (the health checks use the shared one).
    void sendAuthorizedThrough(QNetworkAccessManager* session, detail::PendingCallBase* call, QNetworkRequest request,
        const QByteArray& method, const QByteArray& body, std::function<void(const HttpOutcome&)> onOutcome);

private:
    const QLoggingCategory* m_logger;
    QPointer<QNetworkAccessManager> m_session;
    QString m_accessToken;
    Clock& m_clock;
    std::function<void()> m_onAuthenticationFailure;
};

} // namespace pendra
