/*
 * Feeds the chat list from a copy of the conversation plus one optional typing row at its end.
 * That row is not stored: its index equals the number of messages, and rowCount, data and flags
 * all derive it from that. Each change is announced to the view before the members change, as
 * QAbstractListModel requires.
 */
#include "ui/chat/ChatMessageListModel.h"

#include "ui/chat/MacMessageBubble.h"

namespace pendra {

ChatMessageListModel::ChatMessageListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void ChatMessageListModel::setMessages(const QList<ChatMessage>& messages)
{
    // A new answer or question only appends: the rows before it keep their laid-out sizes.
    const bool appended
        = messages.size() > m_messages.size() && std::equal(m_messages.begin(), m_messages.end(), messages.begin());
    // With 3 messages held and 5 given, rows 3 to 4 are inserted; a typing row at 3 moves down to
    // 5. Any other list, even an identical one, resets the model.
    if (appended) {
        const int first = int(m_messages.size());
        beginInsertRows({}, first, int(messages.size()) - 1);
        m_messages = messages;
        endInsertRows();
        return;
    }
    beginResetModel();
    m_messages = messages;
    endResetModel();
}

void ChatMessageListModel::setTyping(bool typing)
{
    // Without this check a repeated call would announce a row that does not come or go.
    if (typing == m_typing)
        return;
    const int row = int(m_messages.size());
    if (typing) {
        beginInsertRows({}, row, row);
        m_typing = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, row, row);
        m_typing = false;
        endRemoveRows();
    }
}

int ChatMessageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size()) + (m_typing ? 1 : 0);
}

QVariant ChatMessageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // The row check above lets this index through only while typing is on.
    const bool typingRow = index.row() == m_messages.size();
    switch (role) {
    case MacMessageBubble::kTypingRole:
        return typingRow;
    case MacMessageBubble::kMessageRole:
        // The invalid value lets callers tell the typing row from a message.
        return typingRow ? QVariant() : QVariant::fromValue(m_messages.at(index.row()));
    case Qt::DisplayRole:
        return typingRow ? QString() : m_messages.at(index.row()).content;
    case Qt::AccessibleTextRole:
        // The dots paint no text; a screen reader says what they stand for.
        return typingRow ? QStringLiteral("Waiting for the answer…") : m_messages.at(index.row()).content;
    default:
        return {};
    }
}

Qt::ItemFlags ChatMessageListModel::flags(const QModelIndex& index) const
{
    // Compared with the messages, not rowCount(), which would include the typing row.
    if (!index.isValid() || index.row() >= m_messages.size())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace pendra
