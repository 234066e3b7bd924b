#pragma once

#include "backend/AuthenticatedService.h"
#include "backend/BackendError.h"
#include "platform/PendingCall.h"
#include "platform/RequestHandle.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace pendra {

// The readable text of a web page, as the backend extracted it.
struct WebPageContent {
    std::optional<QString> title;
    std::optional<QString> text;
};

// A YouTube video's transcript (never empty) with its title and description when the backend found them.
struct YouTubeTranscript {
    std::optional<QString> title;
    std::optional<QString> description;
    QString transcript;
};

// Fetches a web page's text and a YouTube video's transcript through the backend. Each call completes
// once, on the main thread, while its context lives; errors are LLMTranscriberError::unauthorized,
// transport and JSON errors, or errors of domain "WebContentService" whose code is a number of this
// client (30–33, 40–43, 400, 404, 408) or the HTTP status.
class WebContentService final : public AuthenticatedService {
    Q_OBJECT
public:
    static inline const QString kErrorDomain = QStringLiteral("WebContentService");
    static constexpr std::chrono::milliseconds kWebPageTimeout { 30000 };
    static constexpr std::chrono::milliseconds kYouTubeTimeout { 60000 };
    static constexpr std::chrono::milliseconds kYouTubeRetryDelay { 1500 };

    using WebPageCompletion = std::function<void(Result<WebPageContent, BackendError>)>;
    using YouTubeCompletion = std::function<void(Result<YouTubeTranscript, BackendError>)>;

    // Throws BackendException(LLMTranscriberError::emptyAccessToken) for a blank token.
    WebContentService(QNetworkAccessManager* session, QString accessToken, Clock& clock = Clock::system());

    // POST /api/parse-url with the address exactly as given.
    RequestHandle fetchWebPageContent(const QString& webURL, QObject* context, WebPageCompletion completion);

    // POST /api/youtube/transcript; an HTTP 429 on the first try is retried once after 1.5 s.
    RequestHandle fetchYouTubeTranscript(
        const QString& youtubeURL, bool includeTimestamps, QObject* context, YouTubeCompletion completion);

    // The message of an error reply: a text "error" or "message" (also inside an "error" or "data"
    // object), else a short plain-text body; nothing otherwise.
    static std::optional<QString> parseAPIErrorBody(const std::optional<QByteArray>& data);
    static QString youTubeErrorMessage(int statusCode, const std::optional<QByteArray>& data);

private:
    using YouTubeCall = PendingCall<Result<YouTubeTranscript, BackendError>>;

    void startYouTubeAttempt(YouTubeCall* call, const QString& youtubeURL, bool includeTimestamps, int attempt);
    // Reads one attempt's reply; needs the client only to start the retry.
    static void handleYouTubeOutcome(QPointer<WebContentService> client, YouTubeCall* call, const QString& youtubeURL,
        bool includeTimestamps, int attempt, qint64 startedMs, const HttpOutcome& outcome);
};

} // namespace pendra
