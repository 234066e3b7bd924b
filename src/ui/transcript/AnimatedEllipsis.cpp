/*
 * Draws three dots whose opacity swings between a resting value and full, each dot starting a
 * little after the one before. Each dot has an animation that writes into m_opacity and asks for a
 * repaint, and paintEvent() turns those values into colours. Showing the widget starts the
 * animations, and hiding it stops them and puts the dots back at rest.
 */
#include "ui/transcript/AnimatedEllipsis.h"

#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

namespace pendra {

AnimatedEllipsis::AnimatedEllipsis(double restingOpacity, int dotSize, QWidget* parent)
    : QWidget(parent)
    , m_resting(restingOpacity)
    , m_dotSize(dotSize)
{
    setObjectName(QStringLiteral("transcriptEllipsis"));
    setFixedSize(sizeHint());
    m_opacity.fill(restingOpacity);
    for (size_t dot = 0; dot < m_pulse.size(); ++dot) {
        auto* pulse = new QVariantAnimation(this);
        pulse->setStartValue(restingOpacity);
        pulse->setEndValue(1.0);
        pulse->setDuration(800);
        pulse->setEasingCurve(QEasingCurve::InOutQuad);
        connect(pulse, &QVariantAnimation::valueChanged, this, [this, dot](const QVariant& value) {
            m_opacity[dot] = value.toDouble();
            update();
        });
        // Up, then back down, forever.
        connect(pulse, &QAbstractAnimation::finished, pulse, [pulse] {
            pulse->setDirection(pulse->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                  : QAbstractAnimation::Forward);
            pulse->start();
        });
        m_pulse[dot] = pulse;
    }
}

QSize AnimatedEllipsis::sizeHint() const
{
    // With 6 px dots: 3 * 6 + 2 * 4 = 26 wide and 6 high.
    return { 3 * m_dotSize + 2 * kSpacing, m_dotSize };
}

bool AnimatedEllipsis::isPulsing() const
{
    for (const QVariantAnimation* pulse : m_pulse) {
        if (pulse->state() == QAbstractAnimation::Running)
            return true;
    }
    return false;
}

void AnimatedEllipsis::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Deleting the timers' context object cancels starts still pending from an earlier show. At
    // 400 ms, resting at 0.3, the dots stand at 0.65, about 0.39 and 0.3.
    delete m_starts;
    m_starts = new QObject(this);
    m_pulse[0]->start();
    QTimer::singleShot(200, m_starts, [this] { m_pulse[1]->start(); });
    QTimer::singleShot(400, m_starts, [this] { m_pulse[2]->start(); });
}

void AnimatedEllipsis::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    delete m_starts;
    m_starts = nullptr;
    for (size_t dot = 0; dot < m_pulse.size(); ++dot) {
        m_pulse[dot]->stop();
        // An animation stopped on its way down would otherwise begin the next showing at full
        // opacity.
        m_pulse[dot]->setDirection(QAbstractAnimation::Forward);
        m_opacity[dot] = m_resting;
    }
}

QColor AnimatedEllipsis::dotColour(double opacity)
{
    // Faded at rest, but never into the page: the accent stands out less from a dark page than from a
    // light one, so there a resting dot needs more of it to show as much.
    constexpr double kRestingContrast = 1.5;
    const QColor page = palette::secondaryBackground();
    QColor colour = palette::withOpacity(ThemeManager::themeAccent(), opacity);
    // Contrast is measured on the dot as blended with the page. Alpha rises by 0.02 a step and
    // stops at 1, so the loop ends even for an accent close to the page colour.
    while (colour.alphaF() < 1 && palette::contrast(palette::over(colour, page), page) < kRestingContrast)
        colour.setAlphaF(std::min(1.0f, colour.alphaF() + 0.02f));
    return colour;
}

void AnimatedEllipsis::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (size_t dot = 0; dot < m_opacity.size(); ++dot) {
        painter.setBrush(dotColour(m_opacity[dot]));
        // Dots of 6 px start at 0, 10 and 20, so the last ends at the widget's edge, 26.
        painter.drawEllipse(QRectF(double(dot) * (m_dotSize + kSpacing), 0, m_dotSize, m_dotSize));
    }
}

} // namespace pendra
