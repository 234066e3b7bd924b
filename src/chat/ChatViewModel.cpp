#include "chat/ChatViewModel.h"

#include "platform/Console.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/NoteChatMessage.h"
#include "store/StoreError.h"

#include <QHash>
#include <QMultiHash>

namespace pendra {

namespace {

    // The open conversations and the questions still waiting, per note, whichever view model asked them:
    // a conversation opened again while a question of the note waits shows the wait and takes in its outcome.
    struct Conversations {
        QMultiHash<QUuid, ChatViewModel*> open;
        QHash<QUuid, int> waiting;
        // The requests of the questions still waiting, so that clearing the conversation can stop them.
        QHash<QUuid, QList<RequestHandle>> asked;
    };

    Conversations& conversations()
    {
        static Conversations shared;
        return shared;
    }

} // namespace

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
    : m_noteContent(std::move(noteContent))
    , m_noteID(noteID)
    , m_viewContext(viewContext)
{
    useAccessToken(accessToken);
    if (m_noteID) {
        conversations().open.insert(*m_noteID, this);
        m_isLoading = conversations().waiting.value(*m_noteID) > 0;
    }
}

ChatViewModel::~ChatViewModel()
{
    if (m_noteID)
        conversations().open.remove(*m_noteID, this);
}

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

void ChatViewModel::useAccessToken(const QString& token)
{
    if (m_chatService && token == m_accessToken)
        return;
    m_accessToken = token;
    // A request already sent keeps going without the client that sent it.
    m_chatService = token.isEmpty() ? nullptr : std::make_unique<ChatService>(token);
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

QDateTime ChatViewModel::nextMessageTime() const
{
    // The conversation is stored and read back in the order of its times: one written while the clock ran ahead
    // (set right since, or on another computer whose clock was ahead) would otherwise come back after what is
    // said now.
    const QDateTime now = QDateTime::currentDateTime();
    if (!m_messages.isEmpty() && m_messages.last().timestamp.isValid() && now <= m_messages.last().timestamp)
        return m_messages.last().timestamp.addMSecs(1);
    return now;
}

void ChatViewModel::sendMessage()
{
    const QString question = m_inputText.trimmed();
    if (question.isEmpty())
        return;
    if (m_accessTokenSource)
        useAccessToken(m_accessTokenSource());
    if (!m_chatService) {
        setErrorMessage(QStringLiteral("Please sign in to use chat"));
        return;
    }
    const ChatMessage asked { QUuid::createUuid(), ChatMessage::MessageRole::user, question, nextMessageTime() };
    // Before the question is stored, so that a failure to store it stays shown.
    setErrorMessage(std::nullopt);
    appendMessage(asked);
    persistMessage(asked);
    setInputText(QString());
    setLoading(true);
    if (m_noteID)
        ++conversations().waiting[*m_noteID];

    const QList<ChatMessage> history = m_messages.mid(0, m_messages.size() - 1);
    // Held by the completion: the answer is kept even when the sheet has closed meanwhile.
    std::shared_ptr<ChatViewModel> self = shared_from_this();
    const RequestHandle request = m_chatService->sendMessage(
        m_noteContent, question, history, nullptr, [self](Result<QString, BackendError> result) {
            std::optional<ChatMessage> answer;
            std::optional<QString> failure;
            if (result) {
                answer = ChatMessage { QUuid::createUuid(), ChatMessage::MessageRole::assistant, result.value(),
                    self->nextMessageTime() };
                self->appendMessage(*answer);
                self->persistMessage(*answer);
            } else {
                failure = result.error().localizedDescription();
                self->setErrorMessage(failure);
                if (ChatService::chatErrorKind(result.error()) == ChatService::ChatError::unauthorized
                    && self->m_onAuthenticationFailure)
                    self->m_onAuthenticationFailure();
            }
            self->questionSettled(answer, failure);
        });
    if (m_noteID)
        conversations().asked[*m_noteID].append(request);
}

void ChatViewModel::questionSettled(const std::optional<ChatMessage>& answer, const std::optional<QString>& failure)
{
    if (!m_noteID) {
        setLoading(false);
        return;
    }
    Conversations& shared = conversations();
    if (--shared.waiting[*m_noteID] <= 0)
        shared.waiting.remove(*m_noteID);
    if (auto requests = shared.asked.find(*m_noteID); requests != shared.asked.end()) {
        requests->removeIf([](const RequestHandle& request) { return !request.isActive(); });
        if (requests->isEmpty())
            shared.asked.erase(requests);
    }
    const bool stillWaiting = shared.waiting.contains(*m_noteID);
    for (ChatViewModel* model : shared.open.values(*m_noteID)) {
        if (model != this) {
            // Stored once, by the view model that asked.
            if (answer)
                model->appendMessage(*answer);
            if (failure)
                model->setErrorMessage(failure);
        }
        model->setLoading(stillWaiting);
    }
}

bool ChatViewModel::noteStillExists() const
{
    FetchRequest<Note> request;
    request.predicate = Predicate::equal(QStringLiteral("id"), *m_noteID);
    return m_viewContext->count(request) > 0;
}

FetchRequest<NoteChatMessage> ChatViewModel::rowsRequest(bool oldestFirst) const
{
    FetchRequest<NoteChatMessage> request;
    request.predicate = Predicate::equal(QStringLiteral("noteId"), *m_noteID);
    if (oldestFirst)
        request.sortDescriptors = { { QStringLiteral("timestamp"), true } };
    return request;
}

void ChatViewModel::loadPersistedMessages()
{
    if (!m_noteID || !m_viewContext)
        return;
    QList<ChatMessage> loaded;
    // The stand-ins are made only when missing: a fresh id and the clock per row cost more than the row.
    const auto append = [&loaded](std::optional<ChatMessage::MessageRole> role, std::optional<QString> content,
                            const std::optional<QUuid>& id, const std::optional<QDateTime>& timestamp) {
        if (!role || !content)
            return;
        loaded.append({ id ? *id : QUuid::createUuid(), *role, std::move(*content),
            timestamp ? *timestamp : QDateTime::currentDateTime() });
    };
    try {
        // Read straight from the rows, as the messages are copied out once: objects for a long conversation
        // would cost more than reading it.
        enum Column { id, role, content, timestamp };
        static const QStringList columns { QStringLiteral("id"), QStringLiteral("role"), QStringLiteral("content"),
            QStringLiteral("timestamp") };
        const bool read = m_viewContext->readStoredRows(
            rowsRequest(true), columns, [&append](const ManagedObjectContext::StoredRow& row) {
                // The role is compared as stored; a row the conversation leaves out decodes nothing.
                const QByteArrayView rawRole = row.bytes(role);
                std::optional<ChatMessage::MessageRole> messageRole;
                if (rawRole == QByteArrayView("user"))
                    messageRole = ChatMessage::MessageRole::user;
                else if (rawRole == QByteArrayView("assistant"))
                    messageRole = ChatMessage::MessageRole::assistant;
                if (messageRole && !row.isNull(content))
                    append(messageRole, row.string(content), row.uuid(id), row.date(timestamp));
            });
        // Unsaved rows of the conversation (a save that failed) are taken in by the objects' fetch.
        if (!read) {
            for (const NoteChatMessage* row : m_viewContext->fetch(rowsRequest(true)))
                append(ChatMessage::roleFromRawValue(row->role().value_or(QString())), row->content(), row->id(),
                    row->timestamp());
        }
    } catch (const StoreError& error) {
        setErrorMessage(QStringLiteral("Failed to load chat history"));
        console(QStringLiteral("❌ [ChatViewModel] Failed to load persisted chat messages: ")
            + error.localizedDescription());
        return;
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

void ChatViewModel::dropWaitingQuestions()
{
    // Their answers would come back into the cleared conversation, answering a question no longer there.
    Conversations& shared = conversations();
    const QList<RequestHandle> requests = shared.asked.take(*m_noteID);
    shared.waiting.remove(*m_noteID);
    for (const RequestHandle& request : requests)
        request.cancel();
    for (ChatViewModel* model : shared.open.values(*m_noteID))
        model->setLoading(false);
}

void ChatViewModel::clearPersistedHistory()
{
    if (!m_noteID)
        return;
    dropWaitingQuestions();
    if (!m_viewContext)
        return;
    QList<NoteChatMessage*> rows;
    try {
        rows = m_viewContext->fetch(rowsRequest(false));
    } catch (const StoreError& error) {
        console(QStringLiteral("❌ [ChatViewModel] Failed to clear persisted chat history: ")
            + error.localizedDescription());
        // The history is still stored and would be back the next time the chat opens.
        setErrorMessage(QStringLiteral("Failed to clear chat history: ") + error.localizedDescription());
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
        // The change stays in the context for the next save; until then it would be lost with a quit.
        setErrorMessage(QStringLiteral("Failed to save chat history: ") + error.localizedDescription());
    }
}

} // namespace pendra
