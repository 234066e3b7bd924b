/*
 * Measures and paints one bubble from the model's text, label and interim flag. Height, bubble
 * width and painting share the layouts that laidOut() caches by text and row text width, so a row
 * that was just measured is usually painted without being laid out again. The heights added up in
 * heightFor() and the vertical steps in paint() must stay equal, or text would run out of its
 * bubble.
 */
#include "ui/transcript/TranscriptBubbleDelegate.h"

#include "platform/Graphemes.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"
#include "ui/transcript/TranscriptBubbleModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace pendra {

TranscriptBubbleDelegate::TranscriptBubbleDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
    , m_cache(kLayoutCacheSize)
{
    m_textFont = QApplication::font();
    m_textFont.setPixelSize(13);
    m_labelFont = QApplication::font();
    m_labelFont.setPixelSize(10);
}

bool TranscriptBubbleDelegate::takesFullWidth(const QString& text)
{
    // Cheap first: fewer code units than the limit can never be more graphemes.
    if (text.size() <= kFullWidthCharacters)
        return false;
    // The limit itself still hugs the edge: a text of exactly 80 code units has already returned
    // false above.
    return graphemePrefixEnd(text, kFullWidthCharacters) < text.size();
}

void TranscriptBubbleDelegate::clearCache()
{
    m_cache.clear();
}

// The result belongs to the cache and may be deleted by a later call that inserts another layout,
// or by clearCache(). Callers should read what they need at once and not hold the reference across
// another call.
const TranscriptBubbleDelegate::Laid& TranscriptBubbleDelegate::laidOut(const QString& text, int textWidth) const
{
    // The separator keeps width and text apart. Without it, width 10 with text "0a" and width 100
    // with text "a" would both give "100a".
    const QString key = QString::number(textWidth) + u'\x1f' + text;
    if (const Laid* hit = m_cache.object(key))
        return *hit;
    auto* laid = new Laid;
    // A text layout draws a line feed as nothing: the breaks of an edited or imported paragraph become
    // line separators, which it honours.
    QString shown = text;
    // Pairs go first so that each becomes one break. The loop below would turn "\r\n" into two
    // separators and show a blank line between the paragraphs.
    shown.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    for (QChar& c : shown) {
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
    }
    laid->rightToLeft = text.isRightToLeft();
    laid->layout = std::make_unique<QTextLayout>(shown, m_textFont);
    // Absolute: a right-to-left option would otherwise mirror the alignment once more.
    QTextOption option((laid->rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute);
    option.setTextDirection(laid->rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    laid->layout->setTextOption(option);
    laid->layout->setCacheEnabled(true);
    laid->layout->beginLayout();
    const QFontMetricsF metrics(m_textFont);
    double y = 0;
    for (QTextLine line = laid->layout->createLine(); line.isValid(); line = laid->layout->createLine()) {
        // A line needs its width before its height is known or the next line can be created. The
        // minimum of 1 covers rows narrower than their padding, where textWidth is zero or
        // negative.
        line.setLineWidth(std::max(1, textWidth));
        line.setPosition(QPointF(0, y));
        y += line.height();
        laid->naturalWidth = std::max(laid->naturalWidth, line.naturalTextWidth());
    }
    laid->layout->endLayout();
    // An empty text still takes up at least one line of the font.
    laid->height = std::max(y, metrics.height());
    ++m_layoutsMade;
    m_cache.insert(key, laid);
    return *m_cache.object(key);
}

// For a text 33.5 high without a label this gives 16 + 33.5 = 49.5, rounded up to 50. A label 12
// high adds 12 + 4, which makes 66.
int TranscriptBubbleDelegate::heightFor(const QString& text, bool hasLabel, int rowWidth) const
{
    const int textWidth = rowWidth - 2 * kHorizontalPadding;
    double height = 2 * kVerticalPadding + laidOut(text, textWidth).height;
    if (hasLabel)
        height += QFontMetrics(m_labelFont).height() + kLabelSpacing;
    return int(std::ceil(height));
}

QSize TranscriptBubbleDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString label = index.data(TranscriptBubbleModel::TimestampLabelRole).toString();
    return { option.rect.width(),
        heightFor(index.data(Qt::DisplayRole).toString(), !label.isEmpty(), option.rect.width()) };
}

QRect TranscriptBubbleDelegate::bubbleRect(const QModelIndex& index, const QRect& row) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    const QString label = index.data(TranscriptBubbleModel::TimestampLabelRole).toString();
    if (takesFullWidth(text))
        return row;
    const int textWidth = row.width() - 2 * kHorizontalPadding;
    double natural = laidOut(text, textWidth).naturalWidth;
    if (!label.isEmpty())
        natural = std::max<double>(natural, QFontMetrics(m_labelFont).horizontalAdvance(label));
    // Rounding up keeps the widest line inside the bubble. In a row 300 wide, a natural width of
    // 100.2 gives 101 + 16 = 117.
    const int width = std::min(row.width(), int(std::ceil(natural)) + 2 * kHorizontalPadding);
    return QRect(row.left(), row.top(), width, row.height());
}

void TranscriptBubbleDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    const QString label = index.data(TranscriptBubbleModel::TimestampLabelRole).toString();
    const bool interim = index.data(TranscriptBubbleModel::IsInterimRole).toBool();
    const QRect bubble = bubbleRect(index, option.rect);
    // Taken from the row and not from the narrower bubble, so the line breaks and the cache entry
    // are those used for measuring.
    const int textWidth = option.rect.width() - 2 * kHorizontalPadding;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(bubble), kCornerRadius, kCornerRadius);
    const QColor tint = interim ? palette::withOpacity(QColor(142, 142, 147), 0.2)
                                : palette::withOpacity(ThemeManager::themeAccent(), 0.1);
    painter->fillPath(shape, tint);

    double y = bubble.top() + kVerticalPadding;
    if (!label.isEmpty()) {
        painter->setFont(m_labelFont);
        // The bubbles stand on the note screen's background.
        painter->setPen(palette::readableOn(
            palette::withOpacity(palette::secondaryText(), 0.8), palette::over(tint, palette::secondaryBackground())));
        const QFontMetrics metrics(m_labelFont);
        // The label stands where the text starts.
        const Qt::Alignment side = laidOut(text, textWidth).rightToLeft ? Qt::AlignRight : Qt::AlignLeft;
        painter->drawText(
            QRectF(bubble.left() + kHorizontalPadding, y, bubble.width() - 2 * kHorizontalPadding, metrics.height()),
            side | Qt::AlignAbsolute | Qt::AlignVCenter, label);
        y += metrics.height() + kLabelSpacing;
    }
    // Fetched after the label's own call to laidOut(), and used before any other call could evict
    // it.
    const Laid& laid = laidOut(text, textWidth);
    painter->setPen(palette::primaryText());
    // Right-to-left lines are flush with the right end of the row's text width; a short bubble's right
    // edge lies further left.
    const double x = laid.rightToLeft ? bubble.left() + bubble.width() - kHorizontalPadding - textWidth
                                      : bubble.left() + kHorizontalPadding;
    laid.layout->draw(painter, QPointF(x, y));
    painter->restore();
}

} // namespace pendra
