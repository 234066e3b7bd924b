/*
 * Builds one chat request, sends it and turns whatever comes back into either the answer or a
 * BackendError. Control runs from the checks on URL and token, through the JSON body, to a reply
 * handler that decides by outcome kind first and HTTP status second. Failures the code recognises
 * itself go through one factory, which fixes their code and wording, and a matching reader turns
 * such an error back into its case. ChatViewModel relies on that reader to notice when a sign-in
 * is needed.
 */
#include "chat/ChatService.h"

#include "backend/BackendConfiguration.h"
#include "backend/BackendRequest.h"
#include "platform/PendingCall.h"
#include "platform/Clock.h"
#include "platform/JsonCoding.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace pendra {

namespace {

    // The reply of a chat request: a string "answer", and optional "error" and "message" texts.
    struct ChatResponse {
        QString answer;
        std::optional<QString> error;
        std::optional<QString> message;

        static constexpr auto jsonFields = jsonRecord("ChatResponse", jsonField("answer", &ChatResponse::answer),
            jsonField("error", &ChatResponse::error), jsonField("message", &ChatResponse::message));
    };

    // Whitespace counts as text here, so callers that show the result deal with blank strings
    // themselves.
    bool nonEmpty(const std::optional<QString>& text)
    {
        return text && !text->isEmpty();
    }

    // An error page of a proxy or gateway in front of the backend: its markup says nothing to the user.
    bool isMarkupPage(const QString& trimmed)
    {
        // Expects trimmed input, since a trailing newline would hide the closing bracket.
        // "<html>…</html>" matches, while "<b>Busy</b>, try later" does not and is kept as a
        // message.
        return trimmed.startsWith(u'<') && trimmed.endsWith(u'>');
    }

} // namespace

// These words are both sent to the backend and stored with each chat row. ChatViewModel compares
// stored rows with the same two literals, so changing one here alone would make older messages
// vanish from reloaded conversations.
QString ChatService::ChatMessage::rawValue(MessageRole role)
{
    return role == MessageRole::user ? QStringLiteral("user") : QStringLiteral("assistant");
}

// The match is exact and case-sensitive: "User" yields nothing, and ChatViewModel then leaves that
// row out of the conversation.
std::optional<ChatService::ChatMessage::MessageRole> ChatService::ChatMessage::roleFromRawValue(const QString& raw)
{
    if (raw == QLatin1String("user"))
        return MessageRole::user;
    if (raw == QLatin1String("assistant"))
        return MessageRole::assistant;
    return std::nullopt;
}

// Only networkError, serverError and rateLimited use the message; the other cases have fixed
// wording and ignore it.
BackendError ChatService::chatError(ChatError kind, const QString& message)
{
    QString description;
    switch (kind) {
    case ChatError::networkError:
        description = QStringLiteral("Network error: ") + message;
        break;
    case ChatError::serverError:
        description = message;
        break;
    case ChatError::decodingError:
        description = QStringLiteral("Failed to parse server response");
        break;
    case ChatError::rateLimited:
        description = message.trimmed().isEmpty()
            ? QStringLiteral("Too many chat requests. Please wait a moment and try again.")
            : message;
        break;
    case ChatError::invalidURL:
        description = QStringLiteral("Invalid server URL");
        break;
    case ChatError::unauthorized:
        description = QStringLiteral("Please sign in to use chat");
        break;
    }
    return BackendError(kChatErrorDomain, int(kind), description);
}

// Reverses chatError by domain and code, so 4 in this domain gives rateLimited and 7 gives
// nothing. The range check needs the cases to stay contiguous from 1 with unauthorized last; a
// case added after it would not be recognised.
std::optional<ChatService::ChatError> ChatService::chatErrorKind(const BackendError& error)
{
    if (error.domain() != kChatErrorDomain || error.code() < 1 || error.code() > int(ChatError::unauthorized))
        return std::nullopt;
    return ChatError(error.code());
}

ChatService::ChatService(QString accessToken, QObject* parent)
    : QObject(parent)
    , m_accessToken(std::move(accessToken))
    , m_baseURL(kBaseURL())
{
}

// The history must not contain the current question, which travels under its own key;
// ChatViewModel cuts it off before calling. Of each earlier message only role and content are
// sent, and an empty history leaves the key out altogether.
QJsonObject ChatService::requestBody(
    const QString& noteContent, const QString& question, const QList<ChatMessage>& conversationHistory)
{
    QJsonObject body { { QStringLiteral("noteContent"), noteContent }, { QStringLiteral("question"), question } };
    if (!conversationHistory.isEmpty()) {
        QJsonArray history;
        for (const ChatMessage& message : conversationHistory)
            history.append(QJsonObject { { QStringLiteral("role"), ChatMessage::rawValue(message.role) },
                { QStringLiteral("content"), message.content } });
        body.insert(QStringLiteral("conversationHistory"), history);
    }
    return body;
}

// Tries the reply's own record first, then looser JSON shapes, then plain text. The result can be
// blank, so sendMessage does not rely on a returned value being readable.
std::optional<QString> ChatService::extractErrorMessage(const std::optional<QByteArray>& body)
{
    if (!body)
        return std::nullopt;
    if (const auto response = decodeJson<ChatResponse>(*body)) {
        if (nonEmpty(response->error))
            return response->error;
        if (nonEmpty(response->message))
            return response->message;
    }
    // Covers shapes the record cannot hold, such as {"error":{"message":"Busy"}}, which gives
    // "Busy".
    const QJsonDocument document = QJsonDocument::fromJson(*body);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        const QJsonValue error = object.value(QStringLiteral("error"));
        if (error.isObject() && error.toObject().value(QStringLiteral("message")).isString())
            return error.toObject().value(QStringLiteral("message")).toString();
        const QJsonValue message = object.value(QStringLiteral("message"));
        const QJsonValue text = message.isString() ? message : error;
        if (text.isString() && !text.toString().isEmpty())
            return text.toString();
    }
    // JSON without a recognised message also ends up here and is returned whole, so {"code":7}
    // comes back as that text.
    if (const auto text = utf8Text(*body)) {
        const QString trimmed = text->trimmed();
        if (!trimmed.isEmpty() && !isMarkupPage(trimmed))
            return trimmed;
    }
    return std::nullopt;
}

RequestHandle ChatService::sendMessage(const QString& noteContent, const QString& question,
    const QList<ChatMessage>& conversationHistory, QObject* context,
    std::function<void(Result<QString, BackendError>)> completion)
{
    auto* call = new PendingCall<Result<QString, BackendError>>(context, std::move(completion), sharedURLSession());
    const RequestHandle handle(call);
    const auto url = parseURL(m_baseURL + QStringLiteral("/api/chat"));
    if (!url) {
        // Finished through completeLater because ChatViewModel files the handle after this
        // function returns. A completion run inside the call would tidy the note's request list
        // before the finished handle was added to it.
        call->completeLater(chatError(ChatError::invalidURL));
        return handle;
    }
    if (!isSendableBearerToken(m_accessToken)) {
        call->completeLater(chatError(ChatError::unauthorized));
        return handle;
    }
    QNetworkRequest request = makeBackendRequest(*url, kTimeout);
    setJsonBody(request);
    setBearerToken(request, m_accessToken);
    const QByteArray body
        = QJsonDocument(requestBody(noteContent, question, conversationHistory)).toJson(QJsonDocument::Compact);

    // The handler captures only the call, not this service, because ChatViewModel may replace the
    // service for a new token while a request is still running.
    sendHttpRequest(
        call, sharedURLSession(), Clock::system(), request, "POST", body, [call](const HttpOutcome& outcome) {
            if (outcome.kind == HttpOutcome::Kind::failed) {
                call->complete(*outcome.error);
                return;
            }
            if (outcome.kind == HttpOutcome::Kind::notHTTP) {
                call->complete(chatError(ChatError::networkError,
                    QStringLiteral("The operation couldn’t be completed. (%1 error -1.)").arg(kErrorDomain)));
                return;
            }
            const HttpResponse& response = outcome.response;
            const int status = response.statusCode;
            if (status == 401) {
                call->complete(chatError(ChatError::unauthorized));
                return;
            }
            if (status == 429) {
                // A reply without usable text becomes an empty string, for which chatError
                // supplies its own sentence.
                call->complete(chatError(
                    ChatError::rateLimited, boundedReplyText(extractErrorMessage(response.body).value_or(QString()))));
                return;
            }
            if (status >= 200 && status <= 299) {
                const auto decoded = decodeJson<ChatResponse>(response.body.value_or(QByteArray()));
                if (!decoded) {
                    call->complete(chatError(ChatError::decodingError));
                    return;
                }
                // A success status can still carry an error, which then wins over any answer sent
                // with it.
                if (nonEmpty(decoded->error)) {
                    call->complete(chatError(ChatError::serverError, boundedReplyText(*decoded->error)));
                    return;
                }
                call->complete(decoded->answer);
                return;
            }
            // A blank message from the server would leave the user with an empty alert.
            QString message = extractErrorMessage(response.body).value_or(QString()).trimmed();
            // For example, a 502 whose body is an HTML page yields no text and is reported as
            // "Chat request failed (502)".
            if (message.isEmpty())
                message = QStringLiteral("Chat request failed (%1)").arg(status);
            call->complete(chatError(ChatError::serverError, boundedReplyText(message)));
        });
    return handle;
}

} // namespace pendra
