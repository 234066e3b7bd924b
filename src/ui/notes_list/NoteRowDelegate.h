#pragma once

#include <QStyledItemDelegate>

namespace pendra {

// Paints the notes list's section headers and note cards; no widget per row, so a list of thousands
// of notes costs only the rows on screen.
class NoteRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit NoteRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The title as drawn: at most two lines wrapped to width, the second elided.
    static QStringList titleLines(const QString& title, const QFont& font, int width);
    static QFont titleFont();
    static QFont detailFont();
    static QFont headerFont();
    // Width of a row's text column in a list of listWidth.
    static int textWidth(int listWidth);
};

} // namespace pendra
