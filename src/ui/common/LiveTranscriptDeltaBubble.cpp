#include "ui/common/LiveTranscriptDeltaBubble.h"

#include "platform/Graphemes.h"
#include "ui/common/Palette.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <cmath>

namespace pendra {

namespace {
    QFont bubbleFont()
    {
        QFont font = QApplication::font();
        font.setPixelSize(12);
        font.setWeight(QFont::Medium);
        return font;
    }
    constexpr int kBubblePaddingH = 10;
    constexpr int kBubblePaddingV = 6;
} // namespace

LiveTranscriptDeltaBubble::LiveTranscriptDeltaBubble(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("liveTranscriptDeltaBubble"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(bubbleFont());
    setMaximumWidth(kMaximumWidth + kShadowMargins.left() + kShadowMargins.right());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    refresh();
}

QString LiveTranscriptDeltaBubble::shownText(const QString& latestWords)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QString joined = latestWords.split(whitespace, Qt::SkipEmptyParts).join(QLatin1Char(' '));
    // The last 140 whole characters, so an accent or an emoji is never split.
    return joined.mid(graphemeSuffixStart(joined, kMaximumCharacters));
}

void LiveTranscriptDeltaBubble::setLatestWords(const QString& words)
{
    m_latestWords = words;
    refresh();
}

void LiveTranscriptDeltaBubble::setBubbleVisible(bool visible)
{
    m_isVisible = visible;
    refresh();
}

void LiveTranscriptDeltaBubble::refresh()
{
    m_text = shownText(m_latestWords);
    setVisible(m_isVisible && !m_text.isEmpty());
    setAccessibleName(m_text);
    updateGeometry();
    update();
}

QSize LiveTranscriptDeltaBubble::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = std::min(kMaximumWidth, metrics.horizontalAdvance(m_text) + 2 * kBubblePaddingH + 1);
    return QSize(width, metrics.height() + 2 * kBubblePaddingV).grownBy(kShadowMargins);
}

QRect LiveTranscriptDeltaBubble::capsuleRect() const
{
    const QFontMetrics metrics(font());
    const QRect area = rect().marginsRemoved(kShadowMargins);
    const int width = std::min(area.width(), metrics.horizontalAdvance(m_text) + 2 * kBubblePaddingH + 1);
    QRect capsule(0, 0, width, metrics.height() + 2 * kBubblePaddingV);
    capsule.moveCenter(area.center());
    return capsule;
}

QString LiveTranscriptDeltaBubble::displayedText() const
{
    const QFontMetrics metrics(font());
    return metrics.elidedText(m_text, Qt::ElideLeft, capsuleRect().width() - 2 * kBubblePaddingH);
}

void LiveTranscriptDeltaBubble::paintEvent(QPaintEvent*)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = capsuleRect();
    const double radius = capsule.height() / 2;
    // Eight widening rings; each one's alpha is chosen so that where all eight overlap they add up to
    // a black at 0.2, the shadow's full strength.
    constexpr int kLayers = 8;
    const float layerAlpha = float(1.0 - std::pow(1.0 - 0.2, 1.0 / kLayers));
    for (int i = kLayers; i >= 1; --i) {
        const double grow = 12.0 * i / kLayers;
        QPainterPath shadow;
        shadow.addRoundedRect(capsule.translated(0, 4).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
            radius + grow / 2, radius + grow / 2);
        painter.fillPath(shadow, QColor::fromRgbF(0, 0, 0, layerAlpha));
    }
    QPainterPath shape;
    shape.addRoundedRect(capsule, radius, radius);
    painter.fillPath(shape, palette::withOpacity(palette::secondaryBackground(), 0.92));
    painter.setPen(QPen(palette::withOpacity(palette::border(), 0.25), 1));
    painter.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter.setPen(palette::primaryText());
    painter.setFont(font());
    painter.drawText(capsule.adjusted(kBubblePaddingH, 0, -kBubblePaddingH, 0), Qt::AlignCenter | Qt::TextSingleLine,
        displayedText());
}

} // namespace pendra
