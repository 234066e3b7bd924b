/*
 * Draws a capsule whose grey fades as the pointer enters and leaves, with the stock push button
 * painting icon and label over it. Pointer events go through setHovering(), which starts the fade;
 * each step stores its colour in m_fill and requests a repaint, and paintEvent() draws what m_fill
 * holds.
 */
#include "app/UpdateButton.h"

#include "ui/common/Symbols.h"

#include <QPainter>
#include <QVariantAnimation>

namespace pendra {

QColor UpdateButton::restingFill()
{
    return QColor(77, 77, 77);
}

QColor UpdateButton::hoverFill()
{
    return QColor(115, 115, 115);
}

UpdateButton::UpdateButton(QWidget* parent)
    : QPushButton(QStringLiteral("Install Update"), parent)
    , m_fill(restingFill())
{
    setObjectName(QStringLiteral("installUpdateButton"));
    setIcon(symbols::icon(QStringLiteral("arrow-down-circle"), Qt::white));
    setIconSize(QSize(10, 10));
    setCursor(Qt::PointingHandCursor);
    QFont small = font();
    small.setPixelSize(10);
    setFont(small);
    // The capsule is painted underneath; the style sheet only lays out and colours the label.
    setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: transparent; border: none; padding: 2px 8px; }"));
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(150);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_fill = value.value<QColor>();
        update();
    });
}

void UpdateButton::setHovering(bool hovering)
{
    if (m_isHovering == hovering)
        return;
    m_isHovering = hovering;
    // From wherever the fade stands, so a quick in and out turns back smoothly.
    m_fade->stop();
    // Leaving 75 ms into the fade from 77 to 115, halfway on this curve, starts at about 96 and
    // returns to 77 over a full 150 ms.
    m_fade->setStartValue(m_fill);
    m_fade->setEndValue(hovering ? hoverFill() : restingFill());
    m_fade->start();
}

void UpdateButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    setHovering(true);
}

void UpdateButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    setHovering(false);
}

void UpdateButton::paintEvent(QPaintEvent* event)
{
    {
        // The inner scope ends this painter before the base class opens its own: a widget takes
        // only one active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        const QRectF capsule = rect();
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    }
    QPushButton::paintEvent(event);
}

} // namespace pendra
