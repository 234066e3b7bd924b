#include "ui/common/NewNoteMenuButton.h"

#include "ui/common/KeyboardFocusRing.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace pendra {

// Draws the button brightened and scaled about its centre.
class NewNoteMenuButton::Effect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;
    double brightness = 0;
    double scale = 1;

protected:
    void draw(QPainter* painter) override
    {
        if (brightness <= 0.0001 && std::abs(scale - 1) < 0.0001) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        const QPixmap source
            = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
        QImage image = source.toImage();
        if (brightness > 0) {
            QPainter lighten(&image);
            lighten.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            lighten.fillRect(image.rect(), QColor::fromRgbF(1, 1, 1, float(brightness)));
        }
        const QSizeF logical = QSizeF(source.size()) / source.devicePixelRatio();
        const QRectF full(offset, logical);
        QRectF target(QPointF(0, 0), logical * scale);
        target.moveCenter(full.center());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, image);
        painter->restore();
    }
};

NewNoteMenuButton::NewNoteMenuButton(QWidget* label, bool isPrimary, QWidget* parent)
    : QAbstractButton(parent)
    , m_label(label)
    , m_isPrimary(isPrimary)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The ring shows for the keyboard's focus only: a click that focuses the button lights nothing.
    keyboard_focus::track(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (label) {
        layout->addWidget(label);
        setAccessibleName(label->accessibleName());
    }
    m_effect = new Effect(this);
    setGraphicsEffect(m_effect);
    m_brightness = new QVariantAnimation(this);
    connect(m_brightness, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_effect->brightness = value.toDouble();
        m_effect->update();
    });
    m_scale = new QVariantAnimation(this);
    connect(m_scale, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_effect->scale = value.toDouble();
        m_effect->update();
    });
    connect(this, &QAbstractButton::pressed, this,
        [this] { animate(m_scale, targetScale(), 250, QEasingCurve(QEasingCurve::OutBack)); });
    connect(this, &QAbstractButton::released, this,
        [this] { animate(m_scale, targetScale(), 250, QEasingCurve(QEasingCurve::OutBack)); });
}

double NewNoteMenuButton::targetBrightness() const
{
    if (!m_isHovering)
        return 0;
    return m_isPrimary ? 0.08 : 0.05;
}

QSize NewNoteMenuButton::sizeHint() const
{
    return m_label ? m_label->sizeHint() : QSize();
}

QSize NewNoteMenuButton::minimumSizeHint() const
{
    return m_label ? m_label->minimumSizeHint() : QSize();
}

void NewNoteMenuButton::paintEvent(QPaintEvent*)
{
    // The label draws the button; only the keyboard focus is shown here.
    if (!keyboard_focus::showsRing(this))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 2);
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
}

void NewNoteMenuButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void NewNoteMenuButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void NewNoteMenuButton::setHovering(bool hovering)
{
    if (m_isHovering == hovering)
        return;
    m_isHovering = hovering;
    animate(m_brightness, targetBrightness(), 200, QEasingCurve(QEasingCurve::OutQuad));
}

void NewNoteMenuButton::animate(QVariantAnimation* animation, double to, int milliseconds, QEasingCurve curve)
{
    const double from = animation == m_brightness ? m_effect->brightness : m_effect->scale;
    animation->stop();
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(milliseconds);
    animation->setEasingCurve(curve);
    animation->start();
}

} // namespace pendra
