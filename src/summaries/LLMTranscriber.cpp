/*
 * Builds four backend clients from one session and one access token, and spreads a single
 * authentication-failure handler over them. The constructor turns a blank token away before it
 * makes a client, so a facade that exists holds all four, and the setter can dereference them
 * without checks.
 */
#include "summaries/LLMTranscriber.h"

#include "backend/HealthCheckService.h"
#include "backend/WebContentService.h"
#include "backend/BackendError.h"
#include "summaries/SummarizationService.h"
#include "transcription/TranscriptionService.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace pendra {

Q_LOGGING_CATEGORY(lcLLMTranscriber, "pendra.backend.LLMTranscriber")

LLMTranscriber::LLMTranscriber(QNetworkAccessManager* session, const QString& accessToken)
{
    // The trimmed token only decides whether there is one; the clients get it as given.
    if (accessToken.trimmed().isEmpty())
        throw BackendException(LLMTranscriberError::emptyAccessToken);
    m_session = session;
    m_accessToken = accessToken;
    // Should a client refuse the token after all, the ones already made are released with this object.
    m_transcriptionService = std::make_unique<TranscriptionService>(session, accessToken);
    m_summarizationService = std::make_unique<SummarizationService>(session, accessToken);
    m_webContentService = std::make_unique<WebContentService>(session, accessToken);
    m_healthCheckService = std::make_unique<HealthCheckService>(session, accessToken);
}

LLMTranscriber::~LLMTranscriber() = default;

const QLoggingCategory& LLMTranscriber::logger() const
{
    return lcLLMTranscriber();
}

void LLMTranscriber::setOnAuthenticationFailure(std::function<void()> handler)
{
    m_onAuthenticationFailure = std::move(handler);
    // The clients are given the member, not the parameter: handler was moved from just above and
    // can no longer be relied on to hold the callable.
    m_transcriptionService->setOnAuthenticationFailure(m_onAuthenticationFailure);
    m_summarizationService->setOnAuthenticationFailure(m_onAuthenticationFailure);
    m_webContentService->setOnAuthenticationFailure(m_onAuthenticationFailure);
    m_healthCheckService->setOnAuthenticationFailure(m_onAuthenticationFailure);
}

void LLMTranscriber::keepUntilQueuedCallsRan(std::shared_ptr<LLMTranscriber> transcriber)
{
    // The empty lambda matters for its capture. Events posted to one thread at the same priority
    // run in posting order, so the shared pointer is let go after the calls queued before this
    // one.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [kept = std::move(transcriber)] {}, Qt::QueuedConnection);
}

} // namespace pendra
