/*
 * Runs two checks against the backend and turns each outcome into a success flag with a message.
 * The public check is static, goes straight to sendHttpRequest and folds its failures into the
 * result. The authenticated check goes through the base class, which adds the token and reacts to
 * a 401, and it keeps errors apart from unsuccessful answers. In both, the call object is created
 * first, the returned handle refers to it, and one branch of the callback completes it.
 */
#include "backend/HealthCheckService.h"

#include "backend/APIModels.h"
#include "backend/BackendConfiguration.h"
#include "platform/JsonCoding.h"
#include "platform/PendingCall.h"
#include "platform/Console.h"

#include <QLoggingCategory>

namespace pendra {

Q_LOGGING_CATEGORY(lcHealthCheckService, "pendra.backend.HealthCheckService")

namespace {

    const QString kAuthenticatedSuccess = QStringLiteral("Authenticated connection successful!");

    // An empty reply, or the error page of a proxy or gateway in front of the backend, has nothing to tell the
    // user: the page would fill the alert with its markup.
    bool saysSomething(const QString& text)
    {
        const QString trimmed = text.trimmed();
        return !trimmed.isEmpty() && !(trimmed.startsWith(u'<') && trimmed.endsWith(u'>'));
    }

    QString bodyTextOrUnknown(const std::optional<QByteArray>& body)
    {
        // An absent body, one that is not UTF-8, and one that saysSomething rejects all end as the
        // same fixed text.
        const auto text = utf8Text(body);
        return text && saysSomething(*text) ? boundedReplyText(*text) : QStringLiteral("Unknown error");
    }

} // namespace

HealthCheckService::HealthCheckService(QNetworkAccessManager* session, QString accessToken, Clock& clock)
    : AuthenticatedService(lcHealthCheckService(), session, std::move(accessToken), clock)
{
}

RequestHandle HealthCheckService::performHealthCheck(
    QObject* context, std::function<void(HealthCheckResult)> completion)
{
    QNetworkAccessManager* session = sharedURLSession();
    auto* call = new PendingCall<HealthCheckResult>(context, std::move(completion), session);
    const RequestHandle handle(call);
    const QString base = kBaseURL();
    const QString address = base + QStringLiteral("/api/health");
    console(QStringLiteral("🔍 [HealthCheck] kBaseURL = ") + base);
    console(QStringLiteral("🔍 [HealthCheck] Full URL = ") + address);
    const auto url = parseURL(address);
    if (!url) {
        // This branch runs before the caller has its handle, so the completion is deferred instead
        // of being called from inside this function.
        call->completeLater({ false, QStringLiteral("Invalid health check URL: ") + address });
        return handle;
    }
    // A static method has no client clock, so the limits run on the system clock. Sending directly
    // also means that no token is attached and that a 401 is just another status here.
    sendHttpRequest(call, session, Clock::system(), makeBackendRequest(*url, kTimeout), "GET", {},
        [call](const HttpOutcome& outcome) {
            switch (outcome.kind) {
            case HttpOutcome::Kind::failed:
                // A failed outcome from sendHttpRequest carries an error in both of its paths,
                // which is why it is dereferenced without a test.
                call->complete({ false, QStringLiteral("Network error: ") + outcome.error->localizedDescription() });
                return;
            case HttpOutcome::Kind::notHTTP:
                call->complete({ false, QStringLiteral("Invalid response type") });
                return;
            case HttpOutcome::Kind::response:
                break;
            }
            const HttpResponse& response = outcome.response;
            // Only 200 counts as healthy. A 204 without a body ends below as "Status code: 204.
            // Unknown error".
            if (response.statusCode == 200) {
                const auto text = utf8Text(response.body);
                // A reply with "Content-Length: 0" has a body that is present but empty, so the
                // text is tested as well as the optional.
                if (text && !text->isEmpty())
                    call->complete({ true, *text });
                else
                    call->complete({ false,
                        QStringLiteral("API returned a 200 OK but the response body was empty or unreadable.") });
                return;
            }
            // The body text is inserted last; a "%1" inside it is then not taken for a
            // placeholder.
            call->complete({ false,
                QStringLiteral("Status code: %1. %2").arg(response.statusCode).arg(bodyTextOrUnknown(response.body)) });
        });
    return handle;
}

RequestHandle HealthCheckService::performAuthenticatedHealthCheck(
    QObject* context, std::function<void(Result<HealthCheckResult, BackendError>)> completion)
{
    QNetworkAccessManager* session = sharedURLSession();
    auto* call = new PendingCall<Result<HealthCheckResult, BackendError>>(context, std::move(completion), session);
    const RequestHandle handle(call);
    const auto url = backendURL(QStringLiteral("/api/health/protected"));
    if (!url) {
        // Code 50 means that nothing was sent, while 51 below means that a reply came back without
        // being HTTP.
        call->completeLater(BackendError(kErrorDomain, 50, QStringLiteral("Invalid URL")));
        return handle;
    }
    qCDebug(lcHealthCheckService) << "Performing authenticated health check";
    // The check goes through the shared session, not the client's own.
    sendAuthorizedThrough(
        session, call, makeBackendRequest(*url, kTimeout), "GET", {}, [call](const HttpOutcome& outcome) {
            switch (outcome.kind) {
            case HttpOutcome::Kind::failed:
                // The error goes on unchanged, so callers can still classify a time-out or a lost
                // connection by its domain and code.
                call->complete(*outcome.error);
                return;
            case HttpOutcome::Kind::notHTTP:
                call->complete(BackendError(kErrorDomain, 51, QStringLiteral("Invalid response type")));
                return;
            case HttpOutcome::Kind::response:
                break;
            }
            const HttpResponse& response = outcome.response;
            // The status alone proves that the token was accepted. A body that is missing, does
            // not decode or has no message leaves the default text in place and does not turn the
            // check into a failure.
            if (response.statusCode == 200) {
                QString message = kAuthenticatedSuccess;
                if (response.body) {
                    const auto decoded = decodeJson<HealthCheckResponse>(*response.body);
                    if (decoded && decoded->message)
                        message = *decoded->message;
                }
                call->complete(HealthCheckResult { true, message });
                return;
            }
            // The base class has already reacted to the 401 before this callback runs, so it is
            // enough to complete the call here.
            if (response.statusCode == 401) {
                call->complete(LLMTranscriberError::unauthorized);
                return;
            }
            // Other statuses are a value, not an error: a 503 with a gateway's HTML page gives
            // success false and "Error: Status code 503 - Unknown error".
            call->complete(HealthCheckResult { false,
                QStringLiteral("Error: Status code %1 - %2")
                    .arg(response.statusCode)
                    .arg(bodyTextOrUnknown(response.body)) });
        });
    return handle;
}

} // namespace pendra
