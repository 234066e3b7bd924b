#pragma once

#include "platform/Clock.h"
#include "summaries/StreamingSummarizationClient.h"
#include "summaries/SummaryEventSequence.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QPointer>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace pendra {

// The streaming summary request: the request head and its JSON body.
struct SummarizeStreamRequest {
    QNetworkRequest request;
    QByteArray body;
};

// Asks the backend for the summary of one transcript over server-sent events ("/api/summarize/stream"),
// handing each piece of text to a delta handler as it arrives. A failed stream is opened again after a
// pause while no text has been shown in it (maxReconnectAttempts times); when it still fails, the plain
// request "/api/summarize" gives the result. A new summarize call cancels the previous one on the same
// client: the previous completion then gets a cancellation error (SummarizationStreamingError::cancelled),
// unless the previous call had already reached its plain request, which runs on and completes. A stream
// that stays silent, runs too long in all or grows too large fails like a broken one.
class SummarizationStreamingService final : public StreamingSummarizationClient {
    Q_OBJECT
public:
    // Opens the event stream of one attempt.
    using StreamFactory = std::function<SummaryEventSequence*(const SummarizeStreamRequest& request)>;
    // The plain-request fallback; it must call the completion exactly once.
    using FallbackSummarize = std::function<void(const QString& transcription, const std::optional<QString>& notes,
        const std::optional<QString>& templateKey, Completion completion)>;

    static constexpr std::chrono::seconds kRequestTimeout { 900 };
    // A stream that keeps trickling is still ended after this long in all.
    static constexpr std::chrono::seconds kWholeStreamLimit { 1800 };
    // A summary and its deltas are a few hundred kilobytes; anything near these is not a summary.
    static constexpr qint64 kMaxStreamBytes = 8 * 1024 * 1024;
    static constexpr qint64 kMaxLineBytes = 1024 * 1024;

    // Throws BackendException(SummarizationStreamingError emptyAccessToken) when the token is blank after
    // trimming; the trimmed token is kept. Absent functions take their defaults (the event-stream reader
    // and summarizeFallback on session). clock: the reconnect pause's clock (it must outlive the client).
    SummarizationStreamingService(QNetworkAccessManager* session, const QString& accessToken,
        qint64 maxReconnectAttempts, quint64 reconnectDelayNanoseconds, StreamFactory streamFactory = {},
        FallbackSummarize fallbackSummarize = {}, Clock* clock = nullptr, QObject* parent = nullptr);
    ~SummarizationStreamingService() override;

    static const QLoggingCategory& logger();
    QNetworkAccessManager* session() const { return m_session; }
    const QString& accessToken() const { return m_accessToken; }
    qint64 maxReconnectAttempts() const { return m_maxReconnectAttempts; }
    quint64 reconnectDelayNanoseconds() const { return m_reconnectDelayNanoseconds; }

    // Run when the streaming path ends with HTTP 401 (before the fallback request).
    const std::function<void()>& onAuthenticationFailure() const { return m_onAuthenticationFailure; }
    void setOnAuthenticationFailure(std::function<void()> handler) { m_onAuthenticationFailure = std::move(handler); }

    void summarize(const QString& transcription, const std::optional<QString>& notes,
        const std::optional<QString>& templateKey, DeltaHandler onDelta, Completion completion) override;

    // POST base + "/api/summarize/stream", JSON, "Accept: text/event-stream", the bearer token.
    Result<SummarizeStreamRequest, BackendError> makeSummarizeStreamRequest(const QString& transcription,
        const std::optional<QString>& notes, const std::optional<QString>& templateKey) const;
    // The request body of both requests: "notes" and "template" only when given.
    static QByteArray requestBody(
        const QString& transcription, const std::optional<QString>& notes, const std::optional<QString>& templateKey);
    // The default stream reader: reads the body on readyRead and parses it as it arrives, within the
    // limits above (silence, whole stream, size) on clock.
    static SummaryEventSequence* defaultStreamFactory(
        QNetworkAccessManager* session, const SummarizeStreamRequest& request, Clock& clock = Clock::system());
    // The default fallback: POST base + "/api/summarize", one JSON answer. The completion runs on the main
    // thread while owner lives.
    static void summarizeFallback(QNetworkAccessManager* session, const QString& accessToken, QObject* owner,
        const QString& transcription, const std::optional<QString>& notes, const std::optional<QString>& templateKey,
        Completion completion);

private:
    class Run;
    friend class Run;

    QPointer<QNetworkAccessManager> m_session;
    QString m_accessToken;
    std::function<void()> m_onAuthenticationFailure;
    qint64 m_maxReconnectAttempts;
    quint64 m_reconnectDelayNanoseconds;
    StreamFactory m_streamFactory;
    FallbackSummarize m_fallbackSummarize;
    Clock* m_clock;
    // The run of the latest summarize call (null once it has ended and gone).
    QPointer<Run> m_activeTask;
};

} // namespace pendra
