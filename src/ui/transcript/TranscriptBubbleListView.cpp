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
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        const int count = last - first + 1;
        m_heights.insert(m_heights.begin() + first, size_t(count), 0);
        m_tops.insert(m_tops.begin() + first, size_t(count), 0);
        remeasureFrom(first, last);
    });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        m_heights.erase(m_heights.begin() + first, m_heights.begin() + last + 1);
        m_tops.erase(m_tops.begin() + first, m_tops.begin() + last + 1);
        retop(first);
        contentChanged();
    });
    connect(model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            remeasureFrom(topLeft.row(), bottomRight.row());
        });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        m_heights.assign(size_t(m_model->rowCount()), 0);
        m_tops.assign(m_heights.size(), 0);
        remeasureFrom(0, int(m_heights.size()) - 1);
    });
    m_heights.assign(size_t(model->rowCount()), 0);
    m_tops.assign(m_heights.size(), 0);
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
    return m_delegate->heightFor(bubble.text, bubble.timestampLabel && !bubble.timestampLabel->isEmpty(), width);
}

void TranscriptBubbleListView::remeasureFrom(int first, int last)
{
    if (first > last)
        return;
    if (m_measuredWidth > 0) {
        for (int row = first; row <= last; ++row)
            m_heights[size_t(row)] = measure(row, m_measuredWidth);
    }
    retop(first);
    contentChanged();
}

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

void TranscriptBubbleListView::contentChanged()
{
    m_askedWidth = -1;
    updateGeometry();
    update();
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

int TranscriptBubbleListView::heightForWidth(int width) const
{
    if (width == m_measuredWidth)
        return contentHeight();
    if (width == m_askedWidth)
        return m_askedTotal;
    // Another width: every row wraps anew.
    m_askedHeights.resize(m_heights.size());
    int total = 0;
    for (int row = 0; row < int(m_heights.size()); ++row) {
        m_askedHeights[size_t(row)] = measure(row, width);
        total += m_askedHeights[size_t(row)] + (row > 0 ? kSpacing : 0);
    }
    m_askedWidth = width;
    m_askedTotal = total;
    return total;
}

QSize TranscriptBubbleListView::sizeHint() const
{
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
    m_measuredWidth = width();
    if (m_askedWidth == m_measuredWidth && m_askedHeights.size() == m_heights.size()) {
        m_heights.swap(m_askedHeights);
    } else {
        for (int row = 0; row < int(m_heights.size()); ++row)
            m_heights[size_t(row)] = measure(row, m_measuredWidth);
    }
    m_askedWidth = -1;
    retop(0);
    contentChanged();
}

void TranscriptBubbleListView::paintEvent(QPaintEvent* event)
{
    if (!m_model || !m_delegate || m_measuredWidth <= 0)
        return;
    QPainter painter(this);
    const QRect exposed = event->rect();
    QStyleOptionViewItem option;
    option.initFrom(this);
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
