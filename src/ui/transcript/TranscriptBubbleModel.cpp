/*
 * Serves the transcript's rows as a flat list: the final bubbles, then one extra row while the
 * interim text is not empty. That extra row is built on request and not stored among the finals,
 * so its row number equals the count of finals and moves with it. Edits of the finals run through
 * replaceFrom, which takes the interim row out, changes the finals, then hands the new words to
 * setInterimText to put the row back.
 */
#include "ui/transcript/TranscriptBubbleModel.h"

#include <algorithm>

namespace pendra {

TranscriptBubbleModel::TranscriptBubbleModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

TranscriptBubble TranscriptBubbleModel::bubble(int row) const
{
    if (row >= 0 && row < m_finals.size())
        return m_finals.at(row);
    if (row == m_finals.size() && !m_interim.isEmpty())
        return TranscriptBubble { m_interim, std::nullopt, true };
    return {};
}

int TranscriptBubbleModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children; the count is for the root alone.
    if (parent.isValid())
        return 0;
    return int(m_finals.size()) + (m_interim.isEmpty() ? 0 : 1);
}

QVariant TranscriptBubbleModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TranscriptBubble b = bubble(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return b.text;
    case TimestampLabelRole:
        // A bubble without a label gives an invalid QVariant, which a reader can tell from an
        // empty label.
        return b.timestampLabel ? QVariant(*b.timestampLabel) : QVariant();
    case IsInterimRole:
        return b.isInterim;
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptBubbleModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(TimestampLabelRole, "timestampLabel");
    names.insert(IsInterimRole, "isInterim");
    return names;
}

void TranscriptBubbleModel::setBubbles(const QList<TranscriptBubble>& finals, const QString& interimText)
{
    // With equal finals, replaceFrom would still remove the interim row and insert it again; this
    // way new words replacing old ones are a single dataChanged.
    if (finals == m_finals) {
        setInterimText(interimText);
        return;
    }
    replaceFrom(0, finals, interimText);
}

void TranscriptBubbleModel::replaceFrom(int row, const QList<TranscriptBubble>& tail, const QString& interimText)
{
    row = std::clamp(row, 0, int(m_finals.size()));
    // The interim row goes first so that the final rows below are plain list edits.
    if (!m_interim.isEmpty()) {
        const int interimRow = int(m_finals.size());
        beginRemoveRows({}, interimRow, interimRow);
        m_interim.clear();
        endRemoveRows();
    }
    // Rows are compared at equal positions. With finals A B C D, row 0 and tail A X C D E, common
    // stops at 1 and end drops from 4 to 2, so only row 1 is reported changed, and E is then
    // inserted as row 4.
    const qsizetype oldSize = m_finals.size();
    const qsizetype newSize = row + tail.size();
    qsizetype common = row;
    // Rows that stay equal are left alone; they are usually the very same strings.
    while (common < std::min(oldSize, newSize) && m_finals.at(common) == tail.at(common - row))
        ++common;
    // Equal rows after the last difference are left alone too.
    qsizetype end = std::min(oldSize, newSize);
    while (end > common && m_finals.at(end - 1) == tail.at(end - 1 - row))
        --end;
    for (qsizetype i = common; i < end; ++i)
        m_finals[i] = tail.at(i - row);
    if (end > common)
        emit dataChanged(index(int(common)), index(int(end - 1)));
    if (newSize > oldSize) {
        beginInsertRows({}, int(oldSize), int(newSize - 1));
        for (qsizetype i = oldSize; i < newSize; ++i)
            m_finals.append(tail.at(i - row));
        endInsertRows();
    } else if (newSize < oldSize) {
        beginRemoveRows({}, int(newSize), int(oldSize - 1));
        m_finals.resize(newSize);
        endRemoveRows();
    }
    setInterimText(interimText);
}

void TranscriptBubbleModel::setInterimText(const QString& interimText)
{
    if (interimText == m_interim)
        return;
    const int row = int(m_finals.size());
    // Filling or clearing m_interim changes rowCount(), so it must happen between the begin and
    // end calls; swapping one non-empty text for another keeps the count.
    if (m_interim.isEmpty()) {
        beginInsertRows({}, row, row);
        m_interim = interimText;
        endInsertRows();
    } else if (interimText.isEmpty()) {
        beginRemoveRows({}, row, row);
        m_interim.clear();
        endRemoveRows();
    } else {
        m_interim = interimText;
        emit dataChanged(index(row), index(row));
    }
}

} // namespace pendra
