#pragma once

#include "chat/ChatService.h"

#include <QAbstractListModel>

namespace pendra {

// The rows of the chat list: one per message, oldest first, then the typing row while an answer is
// awaited. Rows carry MacMessageBubble's roles.
class ChatMessageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using ChatMessage = ChatService::ChatMessage;

    explicit ChatMessageListModel(QObject* parent = nullptr);

    void setMessages(const QList<ChatMessage>& messages);
    void setTyping(bool typing);
    const QList<ChatMessage>& messages() const { return m_messages; }
    bool isTyping() const { return m_typing; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The typing row is no message: the keyboard passes it by.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<ChatMessage> m_messages;
    bool m_typing = false;
};

} // namespace pendra

Q_DECLARE_METATYPE(pendra::ChatService::ChatMessage)
