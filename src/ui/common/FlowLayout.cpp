#include "ui/common/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace pendra {

FlowLayout::FlowLayout(QWidget* parent, int spacing)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

FlowLayout::Arrangement FlowLayout::arrangeRows(const QList<QSize>& sizes, int maxWidth, int spacing)
{
    Arrangement result;
    result.sizes = sizes;
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    qsizetype rowStart = 0;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const QSize size = sizes[i];
        if (x + size.width() > maxWidth && rowStart < i) {
            result.rows.append({ rowStart, i, rowHeight });
            result.rowTops.append(y);
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
            rowStart = i;
        }
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    int total = 0;
    if (rowStart < sizes.size()) {
        result.rows.append({ rowStart, sizes.size(), rowHeight });
        result.rowTops.append(y);
        total = y + rowHeight;
    }
    result.size = QSize(maxWidth, total);
    return result;
}

QList<QSize> FlowLayout::itemSizes(QList<QLayoutItem*>* shown, std::optional<int> rowWidth) const
{
    QList<QSize> sizes;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        QSize size = item->sizeHint();
        // An item wider than a row gives way down to its minimum, when it has one below its hint.
        if (rowWidth && size.width() > *rowWidth)
            size.setWidth(std::max(*rowWidth, item->minimumSize().width()));
        sizes.append(size);
        if (shown)
            shown->append(item);
    }
    return sizes;
}

QSize FlowLayout::sizeThatFits(std::optional<int> proposedWidth) const
{
    const int width = proposedWidth.value_or(10);
    return arrangeRows(itemSizes(nullptr, width), width, spacing()).size;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return m_items.value(index);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    return sizeThatFits(inner).height() + margins.top() + margins.bottom();
}

QSize FlowLayout::minimumSize() const
{
    // Never narrower than the widest item at its smallest, which is never moved on.
    int widest = 0;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty())
            widest = std::max(widest, item->minimumSize().width());
    // As tall as one row: placed in a page, the rows' height follows the width they get (heightForWidth). The
    // height of the narrowest arrangement, one item to a row, held the page that tall at any width, so it
    // scrolled into empty space.
    const QMargins margins = contentsMargins();
    return QSize(widest + margins.left() + margins.right(), sizeHint().height());
}

QSize FlowLayout::sizeHint() const
{
    // One row when there is room for it.
    int oneRow = 0;
    const QList<QSize> sizes = itemSizes(nullptr);
    for (const QSize& size : sizes)
        oneRow += size.width();
    oneRow += spacing() * int(std::max<qsizetype>(0, sizes.size() - 1));
    const QMargins margins = contentsMargins();
    const int width = oneRow + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem*> shown;
    const QList<QSize> sizes = itemSizes(&shown, inner.width());
    const Arrangement arrangement = arrangeRows(sizes, inner.width(), spacing());
    for (qsizetype r = 0; r < arrangement.rows.size(); ++r) {
        const Row& row = arrangement.rows[r];
        int x = inner.x();
        for (qsizetype j = row.first; j < row.end; ++j) {
            const QSize size = sizes[j];
            const int y = inner.y() + arrangement.rowTops[r] + (row.height - size.height()) / 2;
            shown[j]->setGeometry(QRect(QPoint(x, y), size));
            x += size.width() + spacing();
        }
    }
}

} // namespace pendra
