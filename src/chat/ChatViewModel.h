#pragma once

#include "chat/ChatService.h"
#include "store/FetchRequest.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace pendra {

class ManagedObjectContext;
class NoteChatMessage;

// The state behind the chat sheet of one note: the conversation, the text being typed, the waiting flag and
// the last failure. Every question and answer is stored as a NoteChatMessage row keyed by the note's id.
// Made through create(): a question still waiting keeps the view model alive after the sheet lets it go, so
// its answer is stored and shows the next time the sheet opens.
class ChatViewModel : public QObject, public std::enable_shared_from_this<ChatViewModel> {
    Q_OBJECT
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    using ChatMessage = ChatService::ChatMessage;

    static std::shared_ptr<ChatViewModel> create(
        std::optional<QUuid> noteID, QString noteContent, QString accessToken, ManagedObjectContext* viewContext);
    ~ChatViewModel() override;

    const QList<ChatMessage>& messages() const { return m_messages; }
    void setMessages(QList<ChatMessage> messages);
    const QString& inputText() const { return m_inputText; }
    void setInputText(const QString& text);
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<QString> message);

    // Where each question takes its access token from. The session renews its token while a sheet may stay
    // open, and the backend refuses the one it replaced; without a source the token given at creation is used.
    using AccessTokenSource = std::function<QString()>;
    void setAccessTokenSource(AccessTokenSource source) { m_accessTokenSource = std::move(source); }
    // Run when the backend refuses a question's token, so that the session renews it (or ends) as it does
    // for the other backend requests; otherwise every later question met the same refusal.
    void setOnAuthenticationFailure(std::function<void()> handler) { m_onAuthenticationFailure = std::move(handler); }

    bool canSend() const;
    void sendMessage();
    void loadPersistedMessages();
    // Deletes the note's stored messages and stops its questions still waiting.
    void clearPersistedHistory();

    const QString& noteContent() const { return m_noteContent; }
    std::optional<QUuid> noteID() const { return m_noteID; }

signals:
    void messagesChanged();
    void inputTextChanged();
    void isLoadingChanged();
    void errorMessageChanged();

private:
    ChatViewModel(
        std::optional<QUuid> noteID, QString noteContent, QString accessToken, ManagedObjectContext* viewContext);

    void setLoading(bool loading);
    // A chat client for token, made again only when the token changed; none for an empty token.
    void useAccessToken(const QString& token);
    void appendMessage(const ChatMessage& message);
    // The time for a message said now: never before the conversation's last one.
    QDateTime nextMessageTime() const;
    // Tells every open conversation of the note how a question ended; the waiting flag stays while another
    // question of the note still waits.
    void questionSettled(const std::optional<ChatMessage>& answer, const std::optional<QString>& failure);
    // Stops the note's questions still waiting, whichever view model asked them; their answers are dropped.
    void dropWaitingQuestions();
    void persistMessage(const ChatMessage& message);
    void saveChatHistory();
    // This note's stored messages.
    FetchRequest<NoteChatMessage> rowsRequest(bool oldestFirst) const;
    bool noteStillExists() const;

    QList<ChatMessage> m_messages;
    QString m_inputText;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;

    std::unique_ptr<ChatService> m_chatService;
    QString m_accessToken;
    AccessTokenSource m_accessTokenSource;
    std::function<void()> m_onAuthenticationFailure;
    QString m_noteContent;
    std::optional<QUuid> m_noteID;
    QPointer<ManagedObjectContext> m_viewContext;
};

} // namespace pendra
