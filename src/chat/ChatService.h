#pragma once

#include "platform/RequestHandle.h"
#include "backend/BackendError.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace pendra {

// Asks the backend one question about one note (POST /api/chat) and answers with the reply's Markdown,
// unchanged. Keeps nothing between calls but the token and base URL it was made with.
class ChatService : public QObject {
    Q_OBJECT
public:
    static inline const QString kErrorDomain = QStringLiteral("ChatService");
    static inline const QString kChatErrorDomain = QStringLiteral("ChatService.ChatError");
    static constexpr std::chrono::milliseconds kTimeout { 60000 };

    struct ChatMessage {
        enum class MessageRole { user, assistant };
        QUuid id;
        MessageRole role = MessageRole::user;
        QString content;
        QDateTime timestamp;

        static QString rawValue(MessageRole role);
        static std::optional<MessageRole> roleFromRawValue(const QString& raw);
        bool operator==(const ChatMessage&) const = default;
    };

    // The typed failures; each travels as a BackendError of kChatErrorDomain whose code is the case.
    enum class ChatError { networkError = 1, serverError, decodingError, rateLimited, invalidURL, unauthorized };
    static BackendError chatError(ChatError kind, const QString& message = {});
    static std::optional<ChatError> chatErrorKind(const BackendError& error);

    explicit ChatService(QString accessToken, QObject* parent = nullptr);

    const QString& accessToken() const { return m_accessToken; }
    const QString& baseURL() const { return m_baseURL; }

    // Completes once on the main thread while context lives. A transport failure (no reply at all) is passed
    // on as the networking layer's own error.
    RequestHandle sendMessage(const QString& noteContent, const QString& question,
        const QList<ChatMessage>& conversationHistory, QObject* context,
        std::function<void(Result<QString, BackendError>)> completion);

    // The error text of a reply body, or nothing.
    static std::optional<QString> extractErrorMessage(const std::optional<QByteArray>& body);
    // The request body as sent.
    static QJsonObject requestBody(
        const QString& noteContent, const QString& question, const QList<ChatMessage>& conversationHistory);

private:
    QString m_accessToken;
    QString m_baseURL;
};

} // namespace pendra
