/*
 * Paints the two kinds of menu entry by hand: a primary card on an accent gradient and rows that
 * light up under the mouse. Both set a badge, two lines of text and a trailing glyph side by side,
 * and their size hints add up the same widths that paintEvent takes away again, so a change to one
 * needs the same change in the other. The card also keeps a margin for its shadow. In a row,
 * entering or leaving starts an animation that moves m_progress, and each repaint blends its
 * opacities from that value.
 */
#include "ui/common/NewNoteMenuOptionRow.h"
#include "ui/common/NewNotePrimaryButtonLabel.h"

#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace pendra {

namespace {
    constexpr int kBadge = 32;
    constexpr int kSpacing = 12;
    constexpr int kHorizontalPadding = 12;
    constexpr double kRadius = 12;

    // Draws the two text lines left-aligned in area, centred vertically with 1 px between them.
    void drawTwoLines(QPainter& painter, const QRect& area, const QString& first, const QFont& firstFont,
        const QColor& firstColour, const QString& second, const QFont& secondFont, const QColor& secondColour)
    {
        const QFontMetrics a(firstFont);
        const QFontMetrics b(secondFont);
        const int total = a.height() + 1 + b.height();
        // Heights of 16 and 14 make a total of 31, which in an area 32 high starts at its top, as
        // (32 - 31) / 2 is 0. A total above the area's height makes the offset negative, so the
        // lines then stick out at both ends.
        const int top = area.top() + (area.height() - total) / 2;
        painter.setFont(firstFont);
        painter.setPen(firstColour);
        painter.drawText(QRect(area.left(), top, area.width(), a.height()), Qt::AlignLeft | Qt::AlignVCenter,
            a.elidedText(first, Qt::ElideRight, area.width()));
        painter.setFont(secondFont);
        painter.setPen(secondColour);
        painter.drawText(QRect(area.left(), top + a.height() + 1, area.width(), b.height()),
            Qt::AlignLeft | Qt::AlignVCenter, b.elidedText(second, Qt::ElideRight, area.width()));
    }

    // A soft shadow under a rounded card: layered outlines that fade outwards.
    void drawSoftShadow(
        QPainter& painter, const QRectF& card, double radius, const QColor& colour, double blur, QPointF offset)
    {
        const int layers = 6;
        // The largest layer goes first and each smaller one lies on top, so the tint builds up
        // towards the card. With a blur of 6 the layers reach from 3 px down to 0.5 px beyond its
        // edge.
        for (int i = layers; i >= 1; --i) {
            const double grow = blur * i / layers;
            QColor c = colour;
            // Each layer carries a sixth of the opacity. For 0.3 that is 0.05, and six of them
            // stacked cover about 0.27 where they all overlap.
            c.setAlphaF(float(colour.alphaF() / layers));
            QPainterPath path;
            path.addRoundedRect(card.translated(offset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                radius + grow / 2, radius + grow / 2);
            painter.fillPath(path, c);
        }
    }
} // namespace

NewNotePrimaryButtonLabel::NewNotePrimaryButtonLabel(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_subtitle(subtitle)
{
    setObjectName(QStringLiteral("newNotePrimaryButtonLabel"));
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QRect NewNotePrimaryButtonLabel::cardRect() const
{
    // Takes off what the size hints add with grownBy; both must use the same margins, or the card
    // no longer gets its intended size.
    return rect().marginsRemoved(kShadowMargins);
}

QSize NewNotePrimaryButtonLabel::sizeHint() const
{
    const QFontMetrics title(pixelFont(13, QFont::DemiBold));
    const QFontMetrics subtitle(pixelFont(11, QFont::Normal));
    const int text = std::max(title.horizontalAdvance(m_title), subtitle.horizontalAdvance(m_subtitle));
    // Paddings, badge, gaps and the 12 px glyph come to 92 px beside the wider of the two lines.
    // At this width paintEvent has exactly that line's width left for the text.
    const int width = 2 * kHorizontalPadding + kBadge + kSpacing + text + kSpacing + 12;
    return QSize(width, 9 + kBadge + 9).grownBy(kShadowMargins);
}

QSize NewNotePrimaryButtonLabel::minimumSizeHint() const
{
    // Leaves 60 px for the text, whatever the strings are; longer lines are elided.
    return QSize(2 * kHorizontalPadding + kBadge + kSpacing + 60 + kSpacing + 12, 9 + kBadge + 9)
        .grownBy(kShadowMargins);
}

void NewNotePrimaryButtonLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    const QColor accent = ThemeManager::themeAccent();

    // Drawn before the card, as its layers also cover the area beneath it. Moved 3 px down and
    // grown by up to 3 px, the shadow ends level with the card's top, 3 px past its sides and 6 px
    // below it, which stays inside kShadowMargins. A larger blur or offset needs larger margins,
    // or the widget's edge cuts it off.
    drawSoftShadow(painter, card, kRadius, palette::withOpacity(accent, 0.3), 6, QPointF(0, 3));
    QPainterPath shape;
    shape.addRoundedRect(card, kRadius, kRadius);
    QLinearGradient fill(card.topLeft(), card.bottomRight());
    fill.setColorAt(0, accent);
    fill.setColorAt(1, palette::withOpacity(accent, 0.85));
    painter.fillPath(shape, fill);
    painter.setPen(QPen(palette::withOpacity(Qt::white, 0.15), 1));
    // The half pixel puts the 1 px stroke wholly inside the card, and the radius shrinks with it
    // so that the corners stay parallel.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);

    // At the hinted height the 9 px paddings leave 32 px, just the badge's height.
    const QRect inner = card.toRect().adjusted(kHorizontalPadding, 9, -kHorizontalPadding, -9);
    const QRectF badge(inner.left(), inner.center().y() - kBadge / 2.0 + 0.5, kBadge, kBadge);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::withOpacity(Qt::white, 0.2));
    painter.drawEllipse(badge);
    const QColor ink = palette::textOn(accent);
    symbols::paint(
        painter, QStringLiteral("mic"), QRectF(0, 0, 15, 15).translated(badge.center() - QPointF(7.5, 7.5)), ink);

    // QRect's right() is one short of the real edge; the + 1 makes the glyph end flush with the
    // padding.
    const QRectF wave(inner.right() - 12 + 1, inner.center().y() - 6 + 0.5, 12, 12);
    symbols::paint(painter, QStringLiteral("waveform"), wave, palette::withOpacity(ink, 0.5));

    // The text gets what lies between badge and glyph, less a gap on either side.
    const QRect text(int(badge.right()) + kSpacing, inner.top(),
        int(wave.left()) - kSpacing - (int(badge.right()) + kSpacing), inner.height());
    drawTwoLines(painter, text, m_title, pixelFont(13, QFont::DemiBold), ink, m_subtitle, pixelFont(11, QFont::Normal),
        palette::fadedTextOn(accent, 0.75));
}

// ---------------------------------------------------------------------------------------------------

NewNoteMenuOptionRow::NewNoteMenuOptionRow(
    const QString& icon, const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_title(title)
    , m_description(description)
{
    setObjectName(QStringLiteral("newNoteMenuOptionRow"));
    setAccessibleName(title);
    setAccessibleDescription(description);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(200);
    m_animation->setEasingCurve(QEasingCurve::OutQuad);
    // The only place that changes m_progress. OutQuad runs fast at first: halfway through the 200
    // ms it has reached 0.75.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        update();
    });
}

QSize NewNoteMenuOptionRow::sizeHint() const
{
    const QFontMetrics title(pixelFont(13, QFont::DemiBold));
    const QFontMetrics description(pixelFont(11, QFont::Normal));
    const int text = std::max(title.horizontalAdvance(m_title), description.horizontalAdvance(m_description));
    // Sums up as on the primary card, but with an 11 px chevron, 8 px above and below, and no
    // shadow margins.
    return QSize(2 * kHorizontalPadding + kBadge + kSpacing + text + kSpacing + 11, 8 + kBadge + 8);
}

QSize NewNoteMenuOptionRow::minimumSizeHint() const
{
    return QSize(2 * kHorizontalPadding + kBadge + kSpacing + 60 + kSpacing + 11, 8 + kBadge + 8);
}

void NewNoteMenuOptionRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

void NewNoteMenuOptionRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void NewNoteMenuOptionRow::setHovering(bool hovering)
{
    // A repeated enter or leave must not restart a fade that is already heading the right way.
    if (m_isHovering == hovering)
        return;
    m_isHovering = hovering;
    m_animation->stop();
    // Starts from the value now shown, not from 0 or 1, so turning back midway does not jump:
    // leaving at 0.6 fades from 0.6 to 0, again over the full 200 ms.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(hovering ? 1.0 : 0.0);
    m_animation->start();
}

void NewNoteMenuOptionRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Blends an idle and a hovered opacity by the progress: at 0.75 the fill's 0.04 and 0.08 give
    // 0.07.
    const auto mix = [this](double idle, double hovered) { return idle + (hovered - idle) * m_progress; };
    const QColor accent = ThemeManager::themeAccent();
    // Inset by half the pen's width, so the widget's edge does not clip the border.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    QPainterPath shape;
    shape.addRoundedRect(card, kRadius, kRadius);
    const QColor sheen = palette::withOpacity(Qt::white, mix(0.04, 0.08));
    painter.fillPath(shape, sheen);
    // The rows stand on the menu's card.
    const QColor behind = palette::over(sheen, palette::secondaryBackground());
    painter.setPen(QPen(palette::withOpacity(Qt::white, mix(0.05, 0.1)), 1));
    painter.drawPath(shape);

    const QRect inner = rect().adjusted(kHorizontalPadding, 8, -kHorizontalPadding, -8);
    const QRectF badge(inner.left(), inner.center().y() - kBadge / 2.0 + 0.5, kBadge, kBadge);
    painter.setPen(Qt::NoPen);
    // The tint is translucent, so the symbol's contrast is measured against the tint laid over the
    // row's own fill. Both change during the fade, and the symbol's colour is worked out anew on
    // each repaint.
    const QColor badgeTint = palette::withOpacity(accent, mix(0.12, 0.2));
    painter.setBrush(badgeTint);
    painter.drawEllipse(badge);
    symbols::paint(painter, m_icon, QRectF(0, 0, 15, 15).translated(badge.center() - QPointF(7.5, 7.5)),
        palette::accentOn(palette::over(badgeTint, behind)));

    const QRectF chevron(inner.right() - 11 + 1, inner.center().y() - 5.5 + 0.5, 11, 11);
    symbols::paint(painter, QStringLiteral("chevron-right"), chevron,
        palette::withOpacity(palette::secondaryText(), mix(0.3, 0.6)));

    const QRect text(int(badge.right()) + kSpacing, inner.top(),
        int(chevron.left()) - kSpacing - (int(badge.right()) + kSpacing), inner.height());
    // The description starts at 0.8 opacity and is made stronger where that would not read on the
    // row's fill.
    drawTwoLines(painter, text, m_title, pixelFont(13, QFont::DemiBold), palette::primaryText(), m_description,
        pixelFont(11, QFont::Normal), palette::readableOn(palette::withOpacity(palette::secondaryText(), 0.8), behind));
}

} // namespace pendra
