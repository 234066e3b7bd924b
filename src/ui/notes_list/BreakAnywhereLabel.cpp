#include "ui/notes_list/BreakAnywhereLabel.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace pendra {

BreakAnywhereLabel::BreakAnywhereLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

qreal BreakAnywhereLabel::layOut(QTextLayout& layout, int width) const
{
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    layout.setFont(font());
    layout.setTextOption(option);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

int BreakAnywhereLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    QTextLayout layout(text());
    const qreal height = layOut(layout, width - margins.left() - margins.right());
    return int(std::ceil(height)) + margins.top() + margins.bottom();
}

QSize BreakAnywhereLabel::sizeHint() const
{
    // As wide as the text on one line; the layout narrows it to what the column offers. As tall as the text at
    // the width it was given: a layout nested in another asks its items only for this hint, and a text changed
    // after the first layout then kept the height of one line.
    const QMargins margins = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(text()) + 1 + margins.left() + margins.right();
    return { width, heightForWidth(testAttribute(Qt::WA_Resized) ? std::min(this->width(), width) : width) };
}

void BreakAnywhereLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // The height hint follows the width.
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
}

QSize BreakAnywhereLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return { fontMetrics().height() + margins.left() + margins.right(),
        fontMetrics().height() + margins.top() + margins.bottom() };
}

void BreakAnywhereLabel::paintEvent(QPaintEvent*)
{
    const QRect area = contentsRect();
    QTextLayout layout(text());
    const qreal height = layOut(layout, area.width());
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    if (height <= area.height()) {
        layout.draw(&painter, QPointF(area.left(), area.top() + (area.height() - height) / 2));
        return;
    }
    // Taller than its place (a search text of a thousand characters): the lines that fit whole, the last of them
    // ending in an ellipsis, rather than the top of a line cut off at the bottom edge.
    int shown = 0;
    while (shown + 1 < layout.lineCount() && layout.lineAt(shown + 1).rect().bottom() <= area.height())
        ++shown;
    for (int i = 0; i < shown; ++i)
        layout.lineAt(i).draw(&painter, area.topLeft());
    const QTextLine last = layout.lineAt(shown);
    const QString rest = text().mid(last.textStart()).simplified();
    painter.setFont(font());
    painter.drawText(last.rect().translated(area.topLeft()),
        int(alignment() & Qt::AlignHorizontal_Mask) | Qt::TextSingleLine,
        fontMetrics().elidedText(rest, Qt::ElideRight, area.width()));
}

} // namespace pendra
