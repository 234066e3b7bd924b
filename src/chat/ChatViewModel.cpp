#include "chat/ChatViewModel.h"

#include "platform/Console.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/NoteChatMessage.h"
#include "store/StoreError.h"

namespace pendra {

std::shared_ptr<ChatViewModel> ChatViewModel::create(
    std::optional<QUuid> noteID, QString noteContent, QString accessToken, ManagedObjectContext* viewContext)
{
    std::shared_ptr<ChatViewModel> model(
        new ChatViewModel(noteID, std::move(noteContent), std::move(accessToken), viewContext));
    model->loadPersistedMessages();
    return model;
}

ChatViewModel::ChatViewModel(
    std::optional<QUuid> noteID, QString noteContent, QString accessToken, ManagedObjectContext* viewContext)
    : m_accessToken(std::move(accessToken))
    , m_noteContent(std::move(noteContent))
    , m_noteID(noteID)
    , m_viewContext(viewContext)
{
    if (!m_accessToken.isEmpty())
        m_chatService = std::make_unique<ChatService>(m_accessToken);
}

ChatViewModel::~ChatViewModel() = default;

void ChatViewModel::setMessages(QList<ChatMessage> messages)
{
    m_messages = std::move(messages);
    emit messagesChanged();
}

void ChatViewModel::setInputText(const QString& text)
{
    if (text == m_inputText)
        return;
    m_inputText = text;
    emit inputTextChanged();
}

void ChatViewModel::setErrorMessage(std::optional<QString> message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void ChatViewModel::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

bool ChatViewModel::canSend() const
{
    return !m_inputText.trimmed().isEmpty() && !m_isLoading;
}

void ChatViewModel::appendMessage(const ChatMessage& message)
{
    m_messages.append(message);
    emit messagesChanged();
}

void ChatViewModel::sendMessage()
{
    const QString question = m_inputText.trimmed();
    if (question.isEmpty())
        return;
    if (!m_chatService) {
        setErrorMessage(QStringLiteral("Please sign in to use chat"));
        return;
    }
    const ChatMessage asked { QUuid::createUuid(), ChatMessage::MessageRole::user, question,
        QDateTime::currentDateTime() };
    appendMessage(asked);
    persistMessage(asked);
    setInputText(QString());
    setLoading(true);
    setErrorMessage(std::nullopt);

    const QList<ChatMessage> history = m_messages.mid(0, m_messages.size() - 1);
    // Held by the completion: the answer is kept even when the sheet has closed meanwhile.
    std::shared_ptr<ChatViewModel> self = shared_from_this();
    m_chatService->sendMessage(m_noteContent, question, history, nullptr, [self](Result<QString, BackendError> result) {
        if (result) {
            const ChatMessage answer { QUuid::createUuid(), ChatMessage::MessageRole::assistant, result.value(),
                QDateTime::currentDateTime() };
            self->appendMessage(answer);
            self->persistMessage(answer);
        } else {
            self->setErrorMessage(result.error().localizedDescription());
        }
        self->setLoading(false);
    });
}

bool ChatViewModel::noteStillExists() const
{
    FetchRequest<Note> request;
    request.predicate = Predicate::equal(QStringLiteral("id"), *m_noteID);
    return m_viewContext->count(request) > 0;
}

QList<NoteChatMessage*> ChatViewModel::fetchRows(bool oldestFirst) const
{
    FetchRequest<NoteChatMessage> request;
    request.predicate = Predicate::equal(QStringLiteral("noteId"), *m_noteID);
    if (oldestFirst)
        request.sortDescriptors = { { QStringLiteral("timestamp"), true } };
    return m_viewContext->fetch(request);
}

void ChatViewModel::loadPersistedMessages()
{
    if (!m_noteID || !m_viewContext)
        return;
    QList<NoteChatMessage*> rows;
    try {
        rows = fetchRows(true);
    } catch (const StoreError& error) {
        setErrorMessage(QStringLiteral("Failed to load chat history"));
        console(QStringLiteral("❌ [ChatViewModel] Failed to load persisted chat messages: ")
            + error.localizedDescription());
        return;
    }
    QList<ChatMessage> loaded;
    for (const NoteChatMessage* row : std::as_const(rows)) {
        const auto role = ChatMessage::roleFromRawValue(row->role().value_or(QString()));
        const auto content = row->content();
        if (!role || !content)
            continue;
        // The stand-ins are made only when missing: a fresh id and the clock per row cost more than the row.
        const auto id = row->id();
        const auto timestamp = row->timestamp();
        loaded.append(
            { id ? *id : QUuid::createUuid(), *role, *content, timestamp ? *timestamp : QDateTime::currentDateTime() });
    }
    setMessages(std::move(loaded));
}

void ChatViewModel::persistMessage(const ChatMessage& message)
{
    if (!m_noteID || !m_viewContext)
        return;
    try {
        // A note deleted while its question was waiting gets no rows that nothing would ever delete.
        if (!noteStillExists())
            return;
    } catch (const StoreError&) {
        return;
    }
    auto* row = m_viewContext->insert<NoteChatMessage>();
    row->setId(message.id);
    row->setNoteId(*m_noteID);
    row->setRole(ChatMessage::rawValue(message.role));
    row->setContent(message.content);
    row->setTimestamp(message.timestamp);
    saveChatHistory();
}

void ChatViewModel::clearPersistedHistory()
{
    if (!m_noteID || !m_viewContext)
        return;
    QList<NoteChatMessage*> rows;
    try {
        rows = fetchRows(false);
    } catch (const StoreError& error) {
        console(QStringLiteral("❌ [ChatViewModel] Failed to clear persisted chat history: ")
            + error.localizedDescription());
        return;
    }
    for (NoteChatMessage* row : std::as_const(rows))
        m_viewContext->deleteObject(row);
    saveChatHistory();
}

void ChatViewModel::saveChatHistory()
{
    if (!m_viewContext || !m_viewContext->hasChanges())
        return;
    try {
        m_viewContext->save();
    } catch (const StoreError& error) {
        console(QStringLiteral("❌ [ChatViewModel] Failed to save chat history: ") + error.localizedDescription());
    }
}

} // namespace pendra
