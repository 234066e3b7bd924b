/*
 * Asks the backend for the text of a web page or for a YouTube transcript, and reduces its varied
 * replies to one result or one BackendError. Both fetches post a small JSON body through
 * sendAuthorized and complete the call from the outcome. The YouTube path is split into
 * startYouTubeAttempt and handleYouTubeOutcome so that a first 429 can lead back to a second
 * attempt on the same call. Its callbacks hold the client weakly, because the call can outlive it.
 * Error texts pass through the helpers at the end, which look for a usable message in the reply
 * body.
 */
#include "backend/WebContentService.h"

#include "backend/BackendConfiguration.h"
#include "platform/JsonCoding.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace pendra {

Q_LOGGING_CATEGORY(lcWebContentService, "pendra.backend.WebContentService")

namespace {

    // Stands in for a 404 whose body gives no better reason.
    const QString kTranscriptNotAvailable = QStringLiteral(
        "Transcript not available for this video. The creator may have disabled transcripts or the video hasn't been "
        "transcribed yet.");
    // Used when a successful HTTP reply turns out to hold no transcript, or a blank message
    // instead of one.
    const QString kNoTranscript = QStringLiteral(
        "No transcript available for this video. The video may not have captions or the transcript service couldn't "
        "access it.");
    const QString kYouTubeTimedOut = QStringLiteral("Request timed out. The YouTube transcript service may be slow or "
                                                    "the video may be very long. Please try again.");

    // The codes share one domain: 30 to 33 come from the web page fetch, 40 to 43 from the
    // transcript fetch, and from 400 upwards they follow HTTP statuses. A new local code must stay
    // clear of the status range.
    BackendError serviceError(int code, const QString& description)
    {
        return BackendError(WebContentService::kErrorDomain, code, description);
    }

    // Trimmed; a message that is blank after trimming stays as it was. Bounded, as it comes from a reply.
    QString cleanedMessage(const QString& message)
    {
        const QString trimmed = message.trimmed();
        return boundedReplyText(trimmed.isEmpty() ? message : trimmed);
    }

    // A missing key, a null, a number or an object gives nothing, while an empty string counts as
    // a value. Callers that chain fallbacks therefore stop at an empty string.
    std::optional<QString> textValue(const QJsonObject& object, const char* key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            return std::nullopt;
        return value.toString();
    }

    // Looks one level down: with "data" and "title", {"data":{"title":"A"}} gives "A". An outer
    // value that is not an object gives nothing.
    std::optional<QString> nestedText(const QJsonObject& object, const char* outer, const char* key)
    {
        const QJsonValue value = object.value(QLatin1String(outer));
        if (!value.isObject())
            return std::nullopt;
        return textValue(value.toObject(), key);
    }

    // Bytes that are not text are logged by their count alone; an absent body is written as 0
    // bytes.
    QString bodyForLog(const std::optional<QByteArray>& data)
    {
        const auto text = utf8Text(data);
        return text ? boundedReplyText(*text) : QStringLiteral("<%1 bytes, not UTF-8>").arg(data ? data->size() : 0);
    }

    bool isSuccess(int status)
    {
        return status >= 200 && status <= 299;
    }

    // An error page of a proxy or gateway in front of the backend: its markup says nothing to the user.
    bool isMarkupPage(const QString& trimmed)
    {
        // The caller has to trim first, since white space around the markup would defeat both
        // tests.
        return trimmed.startsWith(u'<') && trimmed.endsWith(u'>');
    }

} // namespace

WebContentService::WebContentService(QNetworkAccessManager* session, QString accessToken, Clock& clock)
    : AuthenticatedService(lcWebContentService(), session, std::move(accessToken), clock)
{
}

RequestHandle WebContentService::fetchWebPageContent(
    const QString& webURL, QObject* context, WebPageCompletion completion)
{
    auto* call = new PendingCall<Result<WebPageContent, BackendError>>(context, std::move(completion), session());
    const RequestHandle handle(call);
    const auto url = backendURL(QStringLiteral("/api/parse-url"));
    if (!url) {
        // Nothing has been sent and the handle is not yet returned, so the completion is deferred.
        call->completeLater(serviceError(30, QStringLiteral("Invalid parse-url API URL")));
        return handle;
    }
    QNetworkRequest request = makeBackendRequest(*url, kWebPageTimeout);
    setJsonBody(request);
    // Building the body through QJsonDocument escapes quotes and backslashes in the address, which
    // joined strings would not.
    const QByteArray body
        = QJsonDocument(QJsonObject { { QStringLiteral("url"), webURL } }).toJson(QJsonDocument::Compact);

    // The callback captures the call and not the client, so it needs nothing from this object when
    // the reply arrives.
    sendAuthorized(call, request, "POST", body, [call](const HttpOutcome& outcome) {
        if (outcome.kind == HttpOutcome::Kind::failed) {
            call->complete(*outcome.error);
            return;
        }
        if (outcome.kind == HttpOutcome::Kind::notHTTP) {
            call->complete(serviceError(31, QStringLiteral("Invalid response type")));
            return;
        }
        const HttpResponse& response = outcome.response;
        if (!isSuccess(response.statusCode)) {
            // Tested before the general message so that callers get the typed error and can ask
            // the user to sign in, instead of a service error with code 401.
            if (response.statusCode == 401) {
                call->complete(LLMTranscriberError::unauthorized);
                return;
            }
            // A 502 with an HTML page gives just "Web page parse API request failed with status
            // code: 502"; a 422 with a short JSON body has that body appended after "Response:".
            QString message
                = QStringLiteral("Web page parse API request failed with status code: %1").arg(response.statusCode);
            // The message becomes the note's text: a gateway's error page would fill it with markup.
            if (const auto text = utf8Text(response.body); text && !isMarkupPage(text->trimmed()))
                message += QStringLiteral(" Response: ") + boundedReplyText(*text);
            // The HTTP status itself becomes the error code.
            call->complete(serviceError(response.statusCode, message));
            return;
        }
        // This is about a body that was never announced. One announced with length 0 is present
        // but empty and goes on to the parser.
        if (!response.body) {
            call->complete(serviceError(32, QStringLiteral("No data received")));
            return;
        }
        const auto document = parseJsonDocument(*response.body);
        if (!document) {
            // The parser's JsonError converts implicitly to a BackendError and keeps its own
            // domain and code.
            call->complete(document.error());
            return;
        }
        if (!document->isObject()) {
            call->complete(serviceError(33, QStringLiteral("Unexpected response format")));
            return;
        }
        const QJsonObject object = document->object();
        // Fields that are missing or not strings stay unset and the call still succeeds, so the
        // receiver must be ready for a page without a title or text.
        call->complete(WebPageContent { textValue(object, "title"), textValue(object, "text") });
    });
    return handle;
}

RequestHandle WebContentService::fetchYouTubeTranscript(
    const QString& youtubeURL, bool includeTimestamps, QObject* context, YouTubeCompletion completion)
{
    // One call object serves both attempts, so the handle returned here stays good when the
    // request is sent again.
    auto* call = new YouTubeCall(context, std::move(completion), session());
    startYouTubeAttempt(call, youtubeURL, includeTimestamps, 0);
    return RequestHandle(call);
}

// Sends one attempt, counted from 0; the log shows it counted from 1. It runs again for the retry
// with the same call, which must not have been completed before.
void WebContentService::startYouTubeAttempt(
    YouTubeCall* call, const QString& youtubeURL, bool includeTimestamps, int attempt)
{
    qCInfo(lcWebContentService).noquote()
        << QStringLiteral("🎥 YouTube: Starting transcript fetch for URL: %1 (attempt %2)")
               .arg(youtubeURL)
               .arg(attempt + 1);
    const auto url = backendURL(QStringLiteral("/api/youtube/transcript"));
    if (!url) {
        qCCritical(lcWebContentService).noquote()
            << QStringLiteral("🎥 YouTube: Invalid API URL construction for base: %1").arg(kBaseURL());
        call->completeLater(serviceError(40, QStringLiteral("Invalid YouTube API URL")));
        return;
    }
    QNetworkRequest request = makeBackendRequest(*url, kYouTubeTimeout);
    setJsonBody(request);
    const QByteArray body = QJsonDocument(
        QJsonObject { { QStringLiteral("url"), youtubeURL }, { QStringLiteral("language"), QStringLiteral("en") },
            { QStringLiteral("includeTimestamps"), includeTimestamps } })
                                .toJson(QJsonDocument::Compact);
    // Whether a token is there and how long it is, never the token.
    qCDebug(lcWebContentService).noquote() << "🎥 YouTube: Request URL:" << url->toString();
    qCDebug(lcWebContentService).noquote()
        << "🎥 YouTube: Access token present:" << !accessToken().isEmpty() << "length:" << accessToken().size();
    qCDebug(lcWebContentService).noquote() << "🎥 YouTube: Request body:" << QString::fromUtf8(body);
    qCInfo(lcWebContentService).noquote() << "🎥 YouTube: Sending request to API...";

    // Taken per attempt, so the logged time leaves out the first attempt and the retry delay. It
    // comes from the wall clock and feeds log lines only, not the time limit.
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
    // The client may be destroyed while the request is under way. The callback therefore captures
    // this guarded pointer and no plain "this".
    QPointer<WebContentService> self(this);
    sendAuthorized(call, request, "POST", body,
        [self, call, youtubeURL, includeTimestamps, attempt, startedMs](const HttpOutcome& outcome) {
            handleYouTubeOutcome(self, call, youtubeURL, includeTimestamps, attempt, startedMs, outcome);
        });
}

// Settles one attempt: each path either completes the call or schedules the one retry. It works
// without a living client, which is needed for the retry alone.
void WebContentService::handleYouTubeOutcome(QPointer<WebContentService> client, YouTubeCall* call,
    const QString& youtubeURL, bool includeTimestamps, int attempt, qint64 startedMs, const HttpOutcome& outcome)
{
    const double elapsed = double(QDateTime::currentMSecsSinceEpoch() - startedMs) / 1000.0;
    qCInfo(lcWebContentService).noquote() << QStringLiteral("🎥 YouTube: Request completed in %1 seconds").arg(elapsed);

    if (outcome.kind == HttpOutcome::Kind::failed) {
        const BackendError& error = *outcome.error;
        qCCritical(lcWebContentService).noquote()
            << QStringLiteral("🎥 YouTube: Request failed: %1 (domain %2, code %3)")
                   .arg(error.localizedDescription(), error.domain())
                   .arg(error.code());
        // A time-out arrives as -1001 and is turned into 408 with a text that fits long videos.
        // Other failures keep their own domain and code.
        if (error.code() == int(URLErrorCode::timedOut)) {
            qCCritical(lcWebContentService).noquote()
                << QStringLiteral("🎥 YouTube: Request timed out after %1 seconds").arg(elapsed);
            call->complete(serviceError(408, kYouTubeTimedOut));
            return;
        }
        call->complete(error);
        return;
    }
    if (outcome.kind == HttpOutcome::Kind::notHTTP) {
        qCCritical(lcWebContentService).noquote() << "🎥 YouTube: Invalid response type";
        call->complete(serviceError(41, QStringLiteral("Invalid response type")));
        return;
    }

    const HttpResponse& response = outcome.response;
    const int status = response.statusCode;
    qCInfo(lcWebContentService).noquote() << QStringLiteral("🎥 YouTube: Response status code: %1").arg(status);

    if (!isSuccess(status)) {
        // Attempt 0 passes this test and attempt 1 does not, so a second 429 falls through to the
        // ordinary error path and ends the call. The same happens at once if the client is gone.
        if (status == 429 && attempt <= 0 && client) {
            qCCritical(lcWebContentService).noquote()
                << QStringLiteral("🎥 YouTube: Received 429. Retrying once in %1 seconds...")
                       .arg(double(kYouTubeRetryDelay.count()) / 1000.0);
            client->clock().schedule(kYouTubeRetryDelay, call, [client, call, youtubeURL, includeTimestamps, attempt] {
                // The user may have cancelled during the delay, and a call that has ended must not
                // be sent again.
                if (!call->isActive())
                    return;
                // If the client went away during the delay, the call is completed with the 429
                // text; otherwise its caller would wait for an answer that cannot come.
                if (client)
                    client->startYouTubeAttempt(call, youtubeURL, includeTimestamps, attempt + 1);
                else
                    call->complete(serviceError(429, youTubeErrorMessage(429, std::nullopt)));
            });
            return;
        }
        // Handled before the general errors because a 404 usually has a plain meaning here: the
        // video has no transcript.
        if (status == 404) {
            QString message = kTranscriptNotAvailable;
            if (response.body) {
                // fromJson returns a null document for invalid JSON. isObject is then false and
                // the default text stays.
                const QJsonDocument document = QJsonDocument::fromJson(*response.body);
                // {"error":"No transcript found"} keeps the default text, which explains more,
                // while {"error":"Video is private"} replaces it.
                const auto error = document.isObject() ? textValue(document.object(), "error") : std::nullopt;
                // A blank "error" says nothing: the default text says more.
                if (error && !error->toLower().contains(QLatin1String("no transcript")) && !error->trimmed().isEmpty())
                    message = cleanedMessage(*error);
                qCCritical(lcWebContentService).noquote()
                    << "🎥 YouTube: 404 response body:" << bodyForLog(response.body);
            }
            call->complete(serviceError(404, message));
            return;
        }
        // Extracted before the 401 test so that the server's reason is logged for that status too.
        const auto apiMessage = parseAPIErrorBody(response.body);
        qCCritical(lcWebContentService).noquote() << QStringLiteral("🎥 YouTube: API error (status %1): %2")
                                                         .arg(status)
                                                         .arg(apiMessage ? *apiMessage : bodyForLog(response.body));
        if (status == 401) {
            call->complete(LLMTranscriberError::unauthorized);
            return;
        }
        // The raw body is handed over, not apiMessage, because youTubeErrorMessage applies its own
        // rule for 429 before it looks into the body.
        call->complete(serviceError(status, youTubeErrorMessage(status, response.body)));
        return;
    }

    if (!response.body) {
        qCCritical(lcWebContentService).noquote() << "🎥 YouTube: No data received";
        call->complete(serviceError(42, QStringLiteral("No data received")));
        return;
    }
    qCDebug(lcWebContentService).noquote() << "🎥 YouTube: Response body size:" << response.body->size() << "bytes";
    const auto document = parseJsonDocument(*response.body);
    if (!document) {
        qCCritical(lcWebContentService).noquote()
            << QStringLiteral("🎥 YouTube: Failed to parse JSON: %1; body: %2")
                   .arg(document.error().localizedDescription(), bodyForLog(response.body));
        call->complete(document.error());
        return;
    }
    // A reply that is JSON but not an object (a list of segments, say) is taken as the transcript
    // text itself, so that nothing the service sent is lost; only bytes that are not text fail.
    if (!document->isObject()) {
        // A reply such as [{"text":"Hi"}] becomes the transcript as it stands, brackets and quotes
        // included, with no title or description.
        const auto text = utf8Text(*response.body);
        if (!text) {
            qCCritical(lcWebContentService).noquote() << "🎥 YouTube: Unexpected response format (not an object)";
            call->complete(serviceError(43, QStringLiteral("Unexpected response format")));
            return;
        }
        qCInfo(lcWebContentService).noquote() << "🎥 YouTube: Reply is not an object; its text is the transcript";
        YouTubeTranscript result;
        result.transcript = *text;
        call->complete(std::move(result));
        return;
    }

    const QJsonObject object = document->object();
    YouTubeTranscript result;
    // The top level wins and "data" is the fallback. An empty string at the top level counts as
    // found and stops the search.
    result.title = textValue(object, "title");
    if (!result.title)
        result.title = nestedText(object, "data", "title");
    result.description = textValue(object, "description");
    if (!result.description)
        result.description = nestedText(object, "data", "description");

    // A string under "transcript" settles the matter, even when an "error" stands beside it. An
    // empty one is accepted here and refused by the emptiness test further down.
    if (const auto transcript = textValue(object, "transcript")) {
        result.transcript = *transcript;
    } else if (object.contains(QLatin1String("transcript")) || object.contains(QLatin1String("error"))) {
        // Reached when "transcript" has another type or when "error" exists. Text found in one of
        // the other places outranks the error: {"error":"partial","text":"Hi"} succeeds with "Hi".
        std::optional<QString> found = textValue(object, "text");
        if (!found)
            found = textValue(object, "content");
        if (!found)
            found = nestedText(object, "data", "transcript");
        if (found) {
            result.transcript = *found;
        } else if (const auto error = textValue(object, "error")) {
            qCCritical(lcWebContentService).noquote()
                << "🎥 YouTube: API reported an error:" << boundedReplyText(*error);
            // The HTTP status was a success, so 400 is assigned here to mark a failure that the
            // service reported inside its reply.
            call->complete(serviceError(400, QStringLiteral("YouTube API error: ") + cleanedMessage(*error)));
            return;
        } else {
            // A transcript in a shape of its own (a list of timed segments, say) is kept as the reply's text, so
            // the words the service sent reach the note instead of being thrown away with it.
            const QByteArray written = QJsonDocument(object).toJson(QJsonDocument::Indented);
            const auto text = utf8Text(written);
            // The fixed prefix keeps the transcript from being empty, so this case passes the test
            // below and completes as a success.
            result.transcript = QStringLiteral("Could not parse transcript from response: ")
                + (text ? *text : QStringLiteral("Invalid response format"));
            qCCritical(lcWebContentService).noquote()
                << QStringLiteral("🎥 YouTube: Could not find transcript in any expected field. Raw response: %1")
                       .arg(bodyForLog(response.body));
        }
    } else if (const auto message = textValue(object, "message")) {
        qCCritical(lcWebContentService).noquote() << "🎥 YouTube: API message:" << boundedReplyText(*message);
        // A message without a "transcript" or "error" key is taken as the reason why there is no
        // transcript, hence 404 in spite of the successful status.
        call->complete(serviceError(404, message->trimmed().isEmpty() ? kNoTranscript : cleanedMessage(*message)));
        return;
    }

    // Catches an empty "transcript" string as well as an object with none of the expected keys,
    // such as {"title":"A"}, where the transcript was never assigned.
    if (result.transcript.isEmpty()) {
        qCCritical(lcWebContentService).noquote() << "🎥 YouTube: Transcript is empty - video may not have captions";
        call->complete(serviceError(404, kNoTranscript));
        return;
    }
    if (result.title)
        qCInfo(lcWebContentService).noquote() << "🎥 YouTube: Found title:" << *result.title;
    else
        qCInfo(lcWebContentService).noquote() << "🎥 YouTube: No title found in response";
    if (result.description)
        qCInfo(lcWebContentService).noquote() << "🎥 YouTube: Description length:" << result.description->size();
    else
        qCInfo(lcWebContentService).noquote() << "🎥 YouTube: No description found in response";
    qCInfo(lcWebContentService).noquote()
        << QStringLiteral("🎥 YouTube: Successfully extracted transcript, length: %1 characters")
               .arg(result.transcript.size());
    // Stays last, because the log lines above still read the result that is moved from here.
    call->complete(std::move(result));
}

// Finds the most specific message in an error body. Named JSON fields are tried first and the raw
// text second; nothing is returned when neither can be shown.
std::optional<QString> WebContentService::parseAPIErrorBody(const std::optional<QByteArray>& data)
{
    if (!data)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        // The order is the priority. For {"error":{"message":"Quota"}} the first entry is empty
        // because "error" is not a string, and the third gives "Quota". Blank strings are passed
        // over, so a later field can still answer.
        const std::optional<QString> candidates[] = {
            textValue(object, "error"),
            textValue(object, "message"),
            nestedText(object, "error", "message"),
            nestedText(object, "data", "error"),
            nestedText(object, "data", "message"),
        };
        for (const auto& candidate : candidates) {
            if (candidate && !candidate->trimmed().isEmpty())
                return cleanedMessage(*candidate);
        }
    }
    // Also reached by a JSON object without a usable field, so a short one like {"code":7} is
    // returned as it is. Text over 240 characters is more likely a dump than a message and is
    // dropped.
    if (const auto text = utf8Text(*data)) {
        const QString trimmed = text->trimmed();
        if (!trimmed.isEmpty() && trimmed.size() <= 240 && !isMarkupPage(trimmed))
            return trimmed;
    }
    return std::nullopt;
}

// A 429 has a fixed text whatever the body says, which lets the retry path call this without a
// body. For other statuses the server's message comes before the general sentence.
QString WebContentService::youTubeErrorMessage(int statusCode, const std::optional<QByteArray>& data)
{
    if (statusCode == 429)
        return QStringLiteral("YouTube transcript service is temporarily rate-limited. Please try again shortly.");
    if (const auto message = parseAPIErrorBody(data))
        return *message;
    return QStringLiteral("YouTube transcript service error. Please try again later.");
}

} // namespace pendra
