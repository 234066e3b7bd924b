#pragma once

#include "backend/AuthenticatedService.h"
#include "backend/BackendError.h"
#include "platform/RequestHandle.h"

#include <QString>

#include <chrono>
#include <functional>

namespace pendra {

// The answer of a health check: success, and the message to show or log.
struct HealthCheckResult {
    bool success = false;
    QString message;
};

// Tells whether the backend answers (public check, no credentials) and whether it accepts this client's
// token (authenticated check). Both send through the shared session; completions run on the main thread
// while their context lives.
class HealthCheckService final : public AuthenticatedService {
    Q_OBJECT
public:
    static inline const QString kErrorDomain = QStringLiteral("HealthCheckService");
    static constexpr std::chrono::milliseconds kTimeout { 10000 };

    // Throws BackendException(LLMTranscriberError::emptyAccessToken) for a blank token.
    HealthCheckService(QNetworkAccessManager* session, QString accessToken, Clock& clock = Clock::system());

    // GET /api/health without credentials. Every failure is reported in the result, never as an error.
    static RequestHandle performHealthCheck(QObject* context, std::function<void(HealthCheckResult)> completion);

    // GET /api/health/protected with the bearer token. Fails with code 50 or 51 of "HealthCheckService",
    // a transport error, or LLMTranscriberError::unauthorized; any other status is an unsuccessful result.
    RequestHandle performAuthenticatedHealthCheck(
        QObject* context, std::function<void(Result<HealthCheckResult, BackendError>)> completion);
};

} // namespace pendra
