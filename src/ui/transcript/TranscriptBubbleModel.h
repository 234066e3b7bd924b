#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <optional>

namespace pendra {

// One bubble of the transcript column: its text as written, the "m:ss" label above it (if any), and
// whether it holds words not yet final (drawn grey instead of in the accent tint).
struct TranscriptBubble {
    QString text;
    std::optional<QString> timestampLabel;
    bool isInterim = false;

    bool operator==(const TranscriptBubble&) const = default;
};

// The bubbles of a transcript column: the final ones, then at most one interim bubble. Updates are
// applied as the smallest change: rows that stay equal are not touched, so appending one final
// utterance inserts or changes only the rows at the end, and new interim words change one row.
class TranscriptBubbleModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TimestampLabelRole = Qt::UserRole + 1, IsInterimRole };

    explicit TranscriptBubbleModel(QObject* parent = nullptr);

    // finals: the timed or plain bubbles; interimText: the newest words (none when empty).
    void setBubbles(const QList<TranscriptBubble>& finals, const QString& interimText);
    // Rows from `row` on become tail (rows before it are kept as they are), then the interim words.
    void replaceFrom(int row, const QList<TranscriptBubble>& tail, const QString& interimText);
    // Only the interim words changed.
    void setInterimText(const QString& interimText);

    const QList<TranscriptBubble>& finals() const { return m_finals; }
    const QString& interimText() const { return m_interim; }
    // Row i's bubble (the interim one is the last row while there is interim text).
    TranscriptBubble bubble(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<TranscriptBubble> m_finals;
    QString m_interim;
};

} // namespace pendra
