/*
 * Paints a pill-shaped text button by hand: the constructor sets the font that sizeHint measures
 * and paintEvent draws with, so size and label stay in step.
 */
#include "ui/chat/MacSuggestionChip.h"

#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QPainter>
#include <QPainterPath>

namespace pendra {

namespace {
    constexpr int kHorizontalPadding = 12;
    constexpr int kVerticalPadding = 6;
    constexpr int kCornerRadius = 16;
} // namespace

MacSuggestionChip::MacSuggestionChip(const QString& text, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    QFont chipFont = font();
    chipFont.setPixelSize(12);
    setFont(chipFont);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

QSize MacSuggestionChip::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The extra 2 leaves a pixel per side for the outline: a label 80 wide gives 80 + 24 + 2 =
    // 106.
    return { metrics.horizontalAdvance(text()) + 2 * kHorizontalPadding + 2,
        metrics.height() + 2 * kVerticalPadding + 2 };
}

void MacSuggestionChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ThemeManager::themeAccent();
    // Half a pixel in, the 1-wide pen covers whole pixels and isn't cut off at the widget's edge.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // At most half the height, so the ends stay round: a chip 29 high has a 28-high outline and
    // radius 14, not 16.
    const double radius = std::min<double>(kCornerRadius, outline.height() / 2);
    // The chips stand on the chat's panel.
    QColor behind = palette::secondaryBackground();
    if (isDown() || underMouse()) {
        QColor wash = accent;
        wash.setAlphaF(isDown() ? 0.16f : 0.08f);
        QPainterPath path;
        path.addRoundedRect(outline, radius, radius);
        painter.fillPath(path, wash);
        // The label's colour is picked against this blend, so it must follow the wash.
        behind = palette::over(wash, behind);
    }
    QPen pen(accent, 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(outline, radius, radius);
    painter.setPen(palette::accentOn(behind));
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        QColor ring = accent;
        ring.setAlphaF(0.4f);
        painter.setPen(QPen(ring, 2));
        // Inset with its radius reduced equally, the ring stays concentric with the outline.
        painter.drawRoundedRect(outline.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
}

} // namespace pendra
