#include "ui/settings/BusyButtonIcon.h"

#include "ui/common/LoadingSpinner.h"
#include "ui/common/Palette.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QVariantAnimation>

namespace pendra {

BusyButtonIcon::BusyButtonIcon(QAbstractButton& button)
    : QObject(&button)
    , m_button(button)
{
    setObjectName(button.objectName() + QStringLiteral("Busy"));
    m_turn = LoadingSpinner::newTurn(this);
    connect(
        m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { drawFrame(value.toDouble()); });
    button.installEventFilter(this);
}

void BusyButtonIcon::setRestingIcon(const QIcon& icon)
{
    m_restingIcon = icon;
    if (!m_busy)
        m_button.setIcon(icon);
}

void BusyButtonIcon::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    if (!busy) {
        m_turn->stop();
        m_button.setIcon(m_restingIcon);
        return;
    }
    drawFrame(0);
    turn();
}

bool BusyButtonIcon::isTurning() const
{
    return m_turn->state() == QAbstractAnimation::Running;
}

void BusyButtonIcon::turn()
{
    if (m_busy && m_button.isVisible() && !isTurning())
        m_turn->start();
}

bool BusyButtonIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_button) {
        if (event->type() == QEvent::Show)
            turn();
        else if (event->type() == QEvent::Hide)
            m_turn->stop();
    }
    return QObject::eventFilter(watched, event);
}

void BusyButtonIcon::drawFrame(double rotation)
{
    const qreal ratio = m_button.devicePixelRatioF();
    QPixmap frame(QSize(kFrame, kFrame) * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    // A busy button is disabled, and both looks draw a disabled label in the secondary text colour.
    const QColor colour = palette::secondaryText();
    const double diameter = kFrame * kScale;
    const double line = 1.75;
    const double inset = (kFrame - diameter + line) / 2;
    const QRectF ring(inset, inset, kFrame - 2 * inset, kFrame - 2 * inset);
    painter.setPen(QPen(palette::withOpacity(colour, 0.25), line));
    painter.drawEllipse(ring);
    painter.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles anticlockwise from three o'clock in sixteenths of a degree; the arc turns clockwise.
    painter.drawArc(ring, int(-rotation * 16), -100 * 16);
    painter.end();
    // Drawn as is on the disabled button: the icon's own disabled look would grey it out a second time.
    QIcon icon;
    icon.addPixmap(frame, QIcon::Normal);
    icon.addPixmap(frame, QIcon::Disabled);
    m_button.setIcon(icon);
}

} // namespace pendra
