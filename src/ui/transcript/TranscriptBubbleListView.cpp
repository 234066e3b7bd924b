/*
 * Stacks the bubbles in one widget as tall as its content and paints the rows that are exposed.
 * m_heights and m_tops run parallel to the model's rows and hold for m_measuredWidth, which the
 * first resize sets; until then the heights are zero. Heights for other widths that a layout asked
 * about are kept in m_kept, where changed rows are marked stale and measured again on the next
 * use. Model signals update both stores, then the tops below the change, then the geometry and the
 * repainted area.
 */
#include "ui/transcript/TranscriptBubbleListView.h"

#include "ui/transcript/TranscriptBubbleAccessible.h"
#include "ui/transcript/TranscriptBubbleDelegate.h"
#include "ui/transcript/TranscriptBubbleModel.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionViewItem>

#include <algorithm>

namespace pendra {

TranscriptBubbleListView::TranscriptBubbleListView(
    TranscriptBubbleModel* model, TranscriptBubbleDelegate* delegate, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_delegate(delegate)
{
    setObjectName(QStringLiteral("transcriptBubbleList"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(model, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex&, int first, int last) { rowsInserted(first, last); });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
        [this](const QModelIndex&, int first, int last) { rowsRemoved(first, last); });
    connect(model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            rowsChanged(topLeft.row(), bottomRight.row());
        });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { reset(); });
    m_heights.assign(size_t(model->rowCount()), 0);
    m_tops.assign(m_heights.size(), 0);
    // Called after the connections above because Qt runs slots in the order they were connected.
    // The accessibility handlers then find row rectangles that already match the model.
    makeTranscriptBubblesAccessible(this, model);
}

TranscriptBubbleModel* TranscriptBubbleListView::model() const
{
    return m_model;
}

int TranscriptBubbleListView::measure(int row, int width) const
{
    ++m_measured;
    const TranscriptBubble bubble = m_model->bubble(row);
    // An empty label counts as none, as it does when the delegate paints, so no space is reserved
    // for a label that is not drawn.
    return m_delegate->heightFor(bubble.text, bubble.timestampLabel && !bubble.timestampLabel->isEmpty(), width);
}

void TranscriptBubbleListView::rowsInserted(int first, int last)
{
    const int oldHeight = contentHeight();
    const size_t at = size_t(first);
    const size_t count = size_t(last - first + 1);
    m_heights.insert(m_heights.begin() + qsizetype(at), count, 0);
    m_tops.insert(m_tops.begin() + qsizetype(at), count, 0);
    for (KeptWidth& kept : m_kept) {
        // Stale entries are not part of the total, so it needs no change here.
        kept.heights.insert(kept.heights.begin() + qsizetype(at), count, kStale);
        // Known stale rows move before the new ones are listed, or the new ones would be shifted
        // too. With two rows inserted at 3, a stale row 5 becomes 7, and then 3 and 4 are added.
        for (int& row : kept.stale) {
            if (row >= first)
                row += int(count);
        }
        for (int row = first; row <= last; ++row)
            kept.stale.push_back(row);
    }
    remeasureFrom(first, last, oldHeight);
}

void TranscriptBubbleListView::rowsRemoved(int first, int last)
{
    const int oldHeight = contentHeight();
    const int count = last - first + 1;
    m_heights.erase(m_heights.begin() + first, m_heights.begin() + last + 1);
    m_tops.erase(m_tops.begin() + first, m_tops.begin() + last + 1);
    for (KeptWidth& kept : m_kept) {
        // The total must be reduced while the heights still exist. Stale rows are passed over
        // because their height was taken out when they were marked, or was never added.
        for (int row = first; row <= last; ++row) {
            if (kept.heights[size_t(row)] != kStale)
                kept.total -= kept.heights[size_t(row)];
        }
        kept.heights.erase(kept.heights.begin() + first, kept.heights.begin() + last + 1);
        std::erase_if(kept.stale, [first, last](int row) { return row >= first && row <= last; });
        // With rows 2 to 4 removed, a stale row 6 becomes row 3.
        for (int& row : kept.stale) {
            if (row > last)
                row -= count;
        }
    }
    retop(first);
    contentChanged(first, oldHeight);
}

void TranscriptBubbleListView::rowsChanged(int first, int last)
{
    if (first > last)
        return;
    for (KeptWidth& kept : m_kept) {
        for (int row = first; row <= last; ++row) {
            int& height = kept.heights[size_t(row)];
            // A row already stale is listed and out of the total, so handling it again would
            // subtract the marker value.
            if (height == kStale)
                continue;
            kept.total -= height;
            height = kStale;
            kept.stale.push_back(row);
        }
    }
    // contentHeight() is evaluated before the call, so it still gives the height from before the
    // change.
    remeasureFrom(first, last, contentHeight());
}

void TranscriptBubbleListView::reset()
{
    const int oldHeight = contentHeight();
    // A reset gives no mapping from old rows to new ones, so no kept height can be carried over.
    m_kept.clear();
    m_heights.assign(size_t(m_model->rowCount()), 0);
    m_tops.assign(m_heights.size(), 0);
    remeasureFrom(0, int(m_heights.size()) - 1, oldHeight);
}

void TranscriptBubbleListView::remeasureFrom(int first, int last, int oldHeight)
{
    if (first > last)
        return;
    if (m_measuredWidth > 0) {
        for (int row = first; row <= last; ++row)
            m_heights[size_t(row)] = measure(row, m_measuredWidth);
    }
    retop(first);
    contentChanged(first, oldHeight);
}

// Tops before the given row must be right already, as the first new one is built on the row above.
// If the spacing were 10, heights 40 and 56 would give tops 0 and 50, and a third row would start
// at 116.
void TranscriptBubbleListView::retop(int from)
{
    int top = from > 0 && size_t(from) <= m_tops.size()
        ? m_tops[size_t(from - 1)] + m_heights[size_t(from - 1)] + kSpacing
        : 0;
    for (size_t row = size_t(std::max(0, from)); row < m_tops.size(); ++row) {
        m_tops[row] = top;
        top += m_heights[row] + kSpacing;
    }
}

void TranscriptBubbleListView::contentChanged(int fromRow, int oldHeight)
{
    updateGeometry();
    // Only the changed rows and those they moved are drawn again.
    const int top = fromRow < rowCount() ? m_tops[size_t(fromRow)] : contentHeight();
    // The larger of both heights is used so that space given up by a shrinking column is redrawn
    // too. If the last row goes and the height falls from 500 to 400, the area from 400 down to
    // 500 is updated.
    const int bottom = std::max(oldHeight, contentHeight());
    if (bottom >= top)
        update(QRect(0, top, width(), bottom - top + 1));
}

int TranscriptBubbleListView::contentHeight() const
{
    if (m_heights.empty())
        return 0;
    return m_tops.back() + m_heights.back();
}

QRect TranscriptBubbleListView::rowRect(int row) const
{
    if (row < 0 || size_t(row) >= m_heights.size())
        return {};
    return QRect(0, m_tops[size_t(row)], width(), m_heights[size_t(row)]);
}

int TranscriptBubbleListView::rowAt(int y) const
{
    // The first row whose bottom is at or below y.
    const auto it = std::lower_bound(m_tops.begin(), m_tops.end(), y);
    int row = int(it - m_tops.begin());
    if (row > 0 && m_tops[size_t(row - 1)] + m_heights[size_t(row - 1)] >= y)
        --row;
    return row;
}

// Afterwards no height is stale and the total covers all rows, which heightForWidth() and
// resizeEvent() need before they use the entry.
void TranscriptBubbleListView::settle(KeptWidth& kept) const
{
    for (const int row : kept.stale) {
        int& height = kept.heights[size_t(row)];
        if (height != kStale)
            continue;
        height = measure(row, kept.width);
        kept.total += height;
    }
    kept.stale.clear();
}

// The pointer leads into m_kept and is good only until an entry is added or erased.
TranscriptBubbleListView::KeptWidth* TranscriptBubbleListView::keptFor(int width) const
{
    const auto it
        = std::find_if(m_kept.begin(), m_kept.end(), [width](const KeptWidth& kept) { return kept.width == width; });
    return it == m_kept.end() ? nullptr : &*it;
}

TranscriptBubbleListView::KeptWidth& TranscriptBubbleListView::keep(KeptWidth kept) const
{
    // When the store is full, the width that was asked for longest ago makes room.
    if (m_kept.size() >= size_t(kKeptWidths)) {
        m_kept.erase(std::min_element(m_kept.begin(), m_kept.end(),
            [](const KeptWidth& a, const KeptWidth& b) { return a.lastAsked < b.lastAsked; }));
    }
    kept.lastAsked = ++m_askCount;
    m_kept.push_back(std::move(kept));
    return m_kept.back();
}

int TranscriptBubbleListView::heightForWidth(int width) const
{
    // The current width is answered from the live rows and has no entry in m_kept, so the two
    // cannot disagree.
    if (width == m_measuredWidth)
        return contentHeight();
    KeptWidth* kept = keptFor(width);
    if (kept) {
        settle(*kept);
        kept->lastAsked = ++m_askCount;
    } else {
        // A width not asked for lately: every row wraps anew.
        KeptWidth fresh;
        fresh.width = width;
        fresh.heights.resize(m_heights.size());
        for (int row = 0; row < int(m_heights.size()); ++row) {
            fresh.heights[size_t(row)] = measure(row, width);
            fresh.total += fresh.heights[size_t(row)];
        }
        kept = &keep(std::move(fresh));
    }
    if (kept->heights.empty())
        return 0;
    // Spacing lies between rows and not after the last: three rows totalling 150 would give 170 if
    // the spacing were 10. The empty case has returned above, since size() - 1 would wrap around
    // for zero rows.
    return int(kept->total) + kSpacing * int(kept->heights.size() - 1);
}

QSize TranscriptBubbleListView::sizeHint() const
{
    // Before the first resize there is no measured width, so the height is worked out for a width
    // of at least 200. That result is kept and serves resizeEvent() if the same width arrives.
    return { 200, m_measuredWidth > 0 ? contentHeight() : heightForWidth(std::max(200, width())) };
}

QSize TranscriptBubbleListView::minimumSizeHint() const
{
    return { 0, 0 };
}

void TranscriptBubbleListView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (width() == m_measuredWidth)
        return;
    std::vector<int> heights;
    if (KeptWidth* kept = keptFor(width())) {
        settle(*kept);
        heights = std::move(kept->heights);
        // The entry is removed once its heights are taken, because its width becomes the current
        // one. This also frees a place, so keep() below need not evict another width.
        m_kept.erase(m_kept.begin() + (kept - m_kept.data()));
    } else {
        heights.resize(m_heights.size());
        for (int row = 0; row < int(m_heights.size()); ++row)
            heights[size_t(row)] = measure(row, width());
    }
    // The width left behind stays known: a scroll bar that comes and goes switches between two widths.
    if (m_measuredWidth > 0) {
        KeptWidth previous;
        previous.width = m_measuredWidth;
        // Summed before the move below empties m_heights. No row needs marking as stale, as these
        // heights were kept up to date with the model.
        for (const int height : m_heights)
            previous.total += height;
        previous.heights = std::move(m_heights);
        keep(std::move(previous));
    }
    m_heights = std::move(heights);
    m_measuredWidth = width();
    retop(0);
    updateGeometry();
    update();
}

void TranscriptBubbleListView::paintEvent(QPaintEvent* event)
{
    if (!m_model || !m_delegate || m_measuredWidth <= 0)
        return;
    QPainter painter(this);
    const QRect exposed = event->rect();
    QStyleOptionViewItem option;
    option.initFrom(this);
    // Starts at the first row that reaches the exposed area and stops at the first one below it,
    // so the cost follows the visible part and not the length of the transcript.
    for (int row = rowAt(exposed.top()); row < int(m_heights.size()); ++row) {
        const QRect rect = rowRect(row);
        if (rect.top() > exposed.bottom())
            break;
        option.rect = rect;
        m_delegate->paint(&painter, option, m_model->index(row));
        ++m_painted;
    }
}

} // namespace pendra
