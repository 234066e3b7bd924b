#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QLoggingCategory;
class QNetworkAccessManager;

namespace pendra {

class HealthCheckService;
class SummarizationService;
class TranscriptionService;
class WebContentService;

// The backend clients that one access token authorises, built together from one session and that token.
// A facade never changes its token: a new token means a new facade. The handler assigned to
// onAuthenticationFailure is handed to every client, so an HTTP 401 behind any of them reaches it.
// Main thread only. (It sits in the summaries library, the first that can link every client it owns.)
class LLMTranscriber {
public:
    // Throws BackendException(LLMTranscriberError::emptyAccessToken) when the token is blank after trimming
    // white space and newlines; the clients get the token exactly as given.
    LLMTranscriber(QNetworkAccessManager* session, const QString& accessToken);
    ~LLMTranscriber();

    LLMTranscriber(const LLMTranscriber&) = delete;
    LLMTranscriber& operator=(const LLMTranscriber&) = delete;

    const QLoggingCategory& logger() const;
    QNetworkAccessManager* session() const { return m_session; }
    const QString& accessToken() const { return m_accessToken; }

    TranscriptionService& transcriptionService() const { return *m_transcriptionService; }
    SummarizationService& summarizationService() const { return *m_summarizationService; }
    WebContentService& webContentService() const { return *m_webContentService; }
    HealthCheckService& healthCheckService() const { return *m_healthCheckService; }

    const std::function<void()>& onAuthenticationFailure() const { return m_onAuthenticationFailure; }
    // Stores the handler (or none) and copies it into the four clients at once.
    void setOnAuthenticationFailure(std::function<void()> handler);

    // Holds the facade until the calls already queued on the main thread have run. A client answered with
    // HTTP 401 queues the handler on itself before it completes, so an owner that lets go of the facade in
    // that completion would otherwise drop the handler with it.
    static void keepUntilQueuedCallsRan(std::shared_ptr<LLMTranscriber> transcriber);

private:
    QPointer<QNetworkAccessManager> m_session;
    QString m_accessToken;
    std::unique_ptr<TranscriptionService> m_transcriptionService;
    std::unique_ptr<SummarizationService> m_summarizationService;
    std::unique_ptr<WebContentService> m_webContentService;
    std::unique_ptr<HealthCheckService> m_healthCheckService;
    std::function<void()> m_onAuthenticationFailure;
};

} // namespace pendra
