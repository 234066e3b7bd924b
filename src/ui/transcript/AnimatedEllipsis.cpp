#include "ui/transcript/AnimatedEllipsis.h"

#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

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
        m_pulse[dot]->setDirection(QAbstractAnimation::Forward);
        m_opacity[dot] = m_resting;
    }
}

void AnimatedEllipsis::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (size_t dot = 0; dot < m_opacity.size(); ++dot) {
        painter.setBrush(palette::withOpacity(ThemeManager::themeAccent(), m_opacity[dot]));
        painter.drawEllipse(QRectF(double(dot) * (m_dotSize + kSpacing), 0, m_dotSize, m_dotSize));
    }
}

} // namespace pendra
