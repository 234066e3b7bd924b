/*
 * Paints a ring whose accent arc follows one looping animation: each value the animation emits is
 * stored as the rotation and asks for a repaint, and the paint handler reads that number. The show
 * and hide events start and stop the animation, so a hidden ring costs no repaints.
 */
#include "ui/common/LoadingSpinner.h"

#include "ui/common/Palette.h"

#include <QPainter>
#include <QVariantAnimation>

namespace pendra {

LoadingSpinner::LoadingSpinner(QWidget* parent)
    : LoadingSpinner(kDiameter, parent)
{
}

LoadingSpinner::LoadingSpinner(int diameter, QWidget* parent)
    : QWidget(parent)
    , m_diameter(diameter)
{
    setObjectName(QStringLiteral("loadingSpinner"));
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Loading"));
    m_turn = newTurn(this);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_rotation = value.toDouble();
        update();
    });
}

QVariantAnimation* LoadingSpinner::newTurn(QObject* parent)
{
    auto* turn = new QVariantAnimation(parent);
    turn->setStartValue(0.0);
    turn->setEndValue(360.0);
    turn->setDuration(1000);
    turn->setLoopCount(-1);
    turn->setEasingCurve(QEasingCurve::Linear);
    return turn;
}

bool LoadingSpinner::isTurning() const
{
    return m_turn->state() == QAbstractAnimation::Running;
}

void LoadingSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_rotation = 0;
    // start() does nothing on an animation that already runs, so the stop is what makes the turn
    // begin at 0 again.
    m_turn->stop();
    m_turn->start();
}

void LoadingSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_turn->stop();
}

void LoadingSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the pen falls on either side of its path: with a 4 px line the path of a 60 px ring is
    // inset by 2 px, so nothing is clipped.
    const QRectF ring
        = QRectF(rect()).adjusted(kLineWidth / 2.0, kLineWidth / 2.0, -kLineWidth / 2.0, -kLineWidth / 2.0);
    QPen track(palette::withOpacity(palette::secondaryText(), 0.2), kLineWidth);
    painter.setPen(track);
    painter.drawEllipse(ring);
    QPen arc(ThemeManager::themeAccent(), kLineWidth, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(arc);
    // Qt counts angles anticlockwise from three o'clock in sixteenths of a degree; the arc turns clockwise.
    painter.drawArc(ring, int(-m_rotation * 16), -72 * 16);
}

} // namespace pendra
