#pragma once

#include <QLayout>
#include <QList>
#include <QSize>

#include <optional>

namespace pendra {

// Places its widgets left to right in rows, the way words fill lines: a widget that would pass the
// available width starts a new row. Each widget keeps its size hint, except that one wider than a row
// takes the row's width, down to its minimum size; one spacing separates neighbours
// in a row and rows from each other; within a row each widget is centred vertically. Rows are
// computed afresh for every query; hidden widgets take no place.
class FlowLayout : public QLayout {
    Q_OBJECT
public:
    struct Row {
        qsizetype first = 0; // index of the row's first item
        qsizetype end = 0; // one past its last
        int height = 0;
    };
    struct Arrangement {
        QList<Row> rows;
        QList<int> rowTops;
        QList<QSize> sizes;
        QSize size; // (maximum width, total height)
    };

    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
    ~FlowLayout() override;

    // The rows for items of these sizes within maxWidth: an item stays in its row when the widths
    // before it in the row, one spacing after each, plus its own width come to at most maxWidth. The
    // first item of a row never moves on, so an item wider than maxWidth has a row of its own.
    static Arrangement arrangeRows(const QList<QSize>& sizes, int maxWidth, int spacing);
    // The size for a proposed width; with no proposal the width is 10.
    QSize sizeThatFits(std::optional<int> proposedWidth) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // The items' size hints; with a row width, an item wider than it narrowed as far as it allows.
    QList<QSize> itemSizes(QList<QLayoutItem*>* shown, std::optional<int> rowWidth = std::nullopt) const;

    QList<QLayoutItem*> m_items;
};

} // namespace pendra
