#pragma once

#include "chat/ChatService.h"

#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QUuid>

#include <functional>
#include <memory>

class QMenu;
class QTextDocument;

namespace pendra {

// One message of the chat list, painted: the user's questions as accent bubbles at the trailing edge, the
// answers as neutral bubbles at the leading edge with their Markdown rendered and a share button in the
// top trailing corner; and the typing indicator's three dots while an answer is awaited. Rendered
// documents are kept per message, so scrolling a long conversation lays out only what is seen.
class MacMessageBubble : public QStyledItemDelegate {
    Q_OBJECT
public:
    using ChatMessage = ChatService::ChatMessage;
    // The model's roles: the message (a ChatMessage) or, on the typing row, nothing with kTypingRole true.
    static constexpr int kMessageRole = Qt::UserRole + 1;
    static constexpr int kTypingRole = Qt::UserRole + 2;

    static constexpr int kPadding = 10;
    static constexpr int kCornerRadius = 12;
    static constexpr int kSideSpace = 80;
    static constexpr int kShareIconSize = 12;
    static constexpr int kDotSize = 6;

    explicit MacMessageBubble(QObject* parent = nullptr);
    ~MacMessageBubble() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
    // The share button, drawn and not a widget, names itself as a button would.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

    // The bouncing dots: 0..1 of the animation's cycle (the sheet drives it while an answer is awaited).
    void setTypingPhase(double phase) { m_typingPhase = phase; }
    // Vertical offset of dot (0, 1, 2) at a phase: up to -4 points, each dot 0.15 s after the one before.
    static double dotOffset(int dot, double phase);

    // Geometry of a row, for painting and for hit tests.
    QRect bubbleRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    QRect shareButtonRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The rendered text of a message as laid out for a row of width rowWidth in a layout of that direction.
    QTextDocument* document(
        const ChatMessage& message, int rowWidth, Qt::LayoutDirection direction = Qt::LeftToRight) const;
    // Drops every rendered document (the theme changed).
    void invalidate();

    // Selecting text in one bubble with the mouse (the list's viewport hands its presses and moves here):
    // a press in a bubble's text starts a selection there, a drag extends it within that bubble, a
    // double-click selects a word; a press elsewhere clears it.
    void beginSelection(const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& position);
    void extendSelection(const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& position);
    void selectWord(const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& position);
    void clearSelection();
    bool hasSelection() const { return !m_selectionMessage.isNull() && m_selectionAnchor != m_selectionPosition; }
    const QUuid& selectionMessage() const { return m_selectionMessage; }
    // The selected text as shown (answers as rendered, without Markdown markers).
    QString selectedText() const;

    // "AI-Response-<yyyy-MM-dd_HHmmss>-<first 8 of the id>".
    static QString exportBaseFileName(const ChatMessage& message);
    // The share menu of an answer: "Export (.txt)", "Export (.md)", a divider, "Copy".
    static QMenu* shareMenu(const ChatMessage& message, QWidget* parent);
    static void copyToPasteboard(const ChatMessage& message);
    // Proposes a name, lets the user choose where, and writes the answer's Markdown source there.
    static void exportResponse(
        const ChatMessage& message, const QString& extension, const QString& nameSuffix, QWidget* parent);
    // Writes content atomically as UTF-8; shows "Export Failed" over parent when it cannot.
    static bool finishExport(const QString& content, const QString& path, QWidget* parent);

    // Tests answer the save dialog: given the proposed file name, the path chosen (empty = cancelled).
    using SaveLocationChooser = std::function<QString(const QString& proposedName)>;
    static void setSaveLocationChooserForTesting(SaveLocationChooser chooser);

signals:
    void shareRequested(const QModelIndex& index, const QPoint& globalPosition);

private:
    struct Rendered {
        QString content;
        int width = 0;
        bool dark = false;
        QRgb accent = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        std::unique_ptr<QTextDocument> document;
    };
    int textWidthFor(int rowWidth) const;
    // The text position under position in the row's bubble, or -1 outside its text.
    int textPositionAt(
        const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& position, bool onlyInside) const;

    mutable QHash<QUuid, std::shared_ptr<Rendered>> m_rendered;
    double m_typingPhase = 0;
    QUuid m_selectionMessage;
    int m_selectionWidth = 0;
    int m_selectionAnchor = 0;
    int m_selectionPosition = 0;
};

} // namespace pendra
