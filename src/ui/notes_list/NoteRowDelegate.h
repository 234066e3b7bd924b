#pragma once

#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>
#include <QTextOption>

#include <utility>

namespace pendra {

// Paints the notes list's section headers and note cards; no widget per row, so a list of thousands
// of notes costs only the rows on screen.
class NoteRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit NoteRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The recording badge and the processing mark name themselves when the pointer rests on them.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

    // The title as drawn: at most two lines wrapped to width, the second elided. The first line is
    // firstLineWidth wide when given, so it can leave room for the recording badge in the card's corner.
    static QStringList titleLines(const QString& title, const QFont& font, int width, int firstLineWidth = -1);
    // How many titles titleLines has laid out since the program started.
    static int titleLayouts();
    // How a row draws the lines of a title or a preview: on one line, in the text's own direction (that of
    // its first strong letter), flush to the side that direction starts from.
    static QTextOption lineOption(const QString& text);
    static QFont titleFont();
    static QFont detailFont();
    static QFont headerFont();
    // The height of a day header's row, which the pinned header over the list shares.
    static int headerHeight();
    // Width of a row's text column in a list of listWidth.
    static int textWidth(int listWidth);
    // The recording badge at the top-right corner of a row (its whole rectangle, margins included).
    static QRectF recordingBadge(const QRectF& row);
    // The part of a note's row that takes a click: all of it but the gap that parts it from the next row.
    static QRect clickArea(const QRect& row);
    // The part of a row's card that a swipe of offset uncovers, where the Delete action shows.
    static QRectF swipeAction(const QRect& row, int topPadding, qreal offset);

private:
    // Where a note row draws its processing mark, after the date under the title.
    QRectF processingMark(const QRect& row, const QModelIndex& index) const;
    // The list asks every row for its height whenever it lays itself out again, which a change of any one
    // row makes it do (a click, each saved word of a recording): a title already laid out at a width keeps
    // its lines. The recording row, whose first line makes room for the badge, is laid out each time.
    QStringList cachedTitleLines(const QString& title, int width, int firstLineWidth) const;
    mutable QHash<std::pair<int, QString>, QStringList> m_titleLines;
    mutable QFont m_titleLinesFont;
};

} // namespace pendra
