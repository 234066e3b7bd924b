#include "ui/common/BarView.h"

#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pendra {

namespace {

    double systemRandom(double low, double high)
    {
        return low + (high - low) * QRandomGenerator::system()->generateDouble();
    }

} // namespace

BarView::BarView(const Inputs& inputs, Random random)
    : m_inputs(inputs)
    , m_random(random ? std::move(random) : Random(systemRandom))
{
    m_randomFactor = m_random(0.75, 1.1);
    m_motionPhase = m_random(0, 2 * std::numbers::pi);
    m_motionVelocity = m_random(0.32, 0.54);
}

double BarView::boxHeight() const
{
    return std::clamp(m_inputs.height, 12.0, 28.0);
}

double BarView::recordingTarget(float level, double baseHeightFactor, double maxHeightFactor, double boost)
{
    // Written so that a level that is not a number counts as silence.
    double x = 0;
    if (level > 1)
        x = 1;
    else if (level > 0)
        x = std::min(18.0 * double(level), 1.0);
    const double y = std::clamp(std::pow(x, 0.38), 0.0, 1.0);
    const double z = std::clamp(std::pow(y, 1.5) * boost, 0.0, 1.0);
    const double lower = std::clamp(baseHeightFactor, 0.08, 0.45);
    const double upper = std::min(std::max(maxHeightFactor, lower + 0.2), 1.0);
    return lower + (upper - lower) * z;
}

double BarView::targetHeightFactor() const
{
    if (m_inputs.forceMotionAtLowInput) {
        return recordingTarget(
            m_inputs.audioLevel, m_inputs.baseHeightFactor, m_inputs.maxHeightFactor, m_inputs.recordingResponseBoost);
    }
    const double w = std::pow((std::sin(7 * m_inputs.delay + m_motionPhase) + 1) / 2, 0.78);
    const double m = std::clamp(w * m_randomFactor, 0.0, 1.0);
    return 0.26 + 0.44 * m;
}

void BarView::appear()
{
    if (m_inputs.forceMotionAtLowInput) {
        m_smoothedHeightFactor = targetHeightFactor();
        return;
    }
    m_randomFactor = m_random(0.3, 0.8);
    m_smoothedHeightFactor = 0.2;
}

void BarView::updateHeight()
{
    if (m_inputs.forceMotionAtLowInput) {
        const double target = targetHeightFactor();
        // Rising is faster than falling.
        const double rate = target > m_smoothedHeightFactor ? 0.82 : 0.58;
        m_smoothedHeightFactor = (1 - rate) * m_smoothedHeightFactor + rate * target;
        return;
    }
    m_motionPhase += m_motionVelocity;
    if (m_motionPhase > 2 * std::numbers::pi)
        m_motionPhase -= 2 * std::numbers::pi;
    m_randomFactor = 0.8 * m_randomFactor + 0.2 * m_random(0.82, 1.16);
    m_motionVelocity = 0.85 * m_motionVelocity + 0.15 * m_random(0.3, 0.58);
    m_smoothedHeightFactor = 0.2 * m_smoothedHeightFactor + 0.8 * targetHeightFactor();
}

void BarView::setAudioLevel(float level)
{
    const bool changed = !(level == m_inputs.audioLevel) && !(std::isnan(level) && std::isnan(m_inputs.audioLevel));
    m_inputs.audioLevel = level;
    if (changed && m_inputs.forceMotionAtLowInput)
        updateHeight();
}

double BarView::barHeight() const
{
    const double h0 = boxHeight();
    if (m_inputs.forceMotionAtLowInput) {
        const double height = std::clamp(m_smoothedHeightFactor, 0.08, 1.0) * h0;
        // Half-pixel steps keep the bars from shimmering between neighbouring heights.
        return std::max(1.0, std::round(2 * height) / 2);
    }
    return h0 * std::clamp(0.72 * m_smoothedHeightFactor, 0.22, 0.72);
}

QRectF BarView::barRect(const QRectF& box) const
{
    const double height = barHeight();
    const double x = box.center().x() - width() / 2;
    const double y = m_inputs.growFromCenter ? box.center().y() - height / 2 : box.bottom() - height;
    return QRectF(x, y, width(), height);
}

void BarView::paint(QPainter& painter, const QRectF& box, const QColor& accent) const
{
    const QRectF rect = barRect(box);
    const double radius = 0.1 * boxHeight();
    const bool recording = m_inputs.forceMotionAtLowInput;
    QColor fill = accent;
    if (!recording)
        fill.setAlphaF(0.8f);
    // A soft glow in place of a blurred shadow: one wider, fainter rounded rectangle behind the bar.
    QColor glow = accent;
    glow.setAlphaF(recording ? 0.25f : 0.12f);
    const double spread = recording ? 1.5 : 0.5;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawRoundedRect(rect.adjusted(-spread, -spread, spread, spread), radius + spread, radius + spread);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

} // namespace pendra
