/*
 * Draws a capsule-shaped button by hand: an accent fill, a checkmark and the label, with the ink
 * chosen to suit the fill. The widths in sizeHint() and the positions in paintEvent() describe the
 * same layout and must change together.
 */
#include "ui/summary/SummaryDoneButton.h"

#include "ui/common/Palette.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace pendra {

SummaryDoneButton::SummaryDoneButton(QWidget* parent)
    : QPushButton(QStringLiteral("Done"), parent)
{
    setObjectName(QStringLiteral("noteDetailSummaryDoneButton"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    setFont(font);
}

QSize SummaryDoneButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Padding 10, glyph 12, gap 4, text, padding 10: a label 30 px wide gives 66.
    return { 10 + 12 + 4 + metrics.horizontalAdvance(text()) + 10, metrics.height() + 10 };
}

void SummaryDoneButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    QColor fill = ThemeManager::themeAccent();
    // The native button look is not drawn, so this darker fill is the only sign of a press.
    if (isDown())
        fill = fill.darker(115);
    painter.fillPath(capsule, fill);
    // The glyph ends at x = 22, so the text starts at 26.
    const QRectF glyph(10, (height() - 12) / 2.0, 12, 12);
    const QColor ink = palette::textOn(fill);
    symbols::paint(painter, QStringLiteral("checkmark"), glyph, ink);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(
        QRectF(glyph.right() + 4, 0, width() - glyph.right() - 4, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace pendra
