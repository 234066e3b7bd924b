/*
 * Wraps a label widget in a button that adds only behaviour: brightening on hover, scaling on
 * press and a ring for keyboard focus. Two animations write their values into a graphics effect,
 * which redraws the button together with its label; hovering drives one, the pressed and released
 * signals the other, both through animate(). The focus ring is painted by the button itself or,
 * once setCard() has been called, by a child widget above the label.
 */
#include "ui/common/NewNoteMenuButton.h"

#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace pendra {

// Draws the button brightened and scaled about its centre.
class NewNoteMenuButton::Effect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;
    // The opacity of the white laid over the button; 0 leaves its colours alone.
    double brightness = 0;
    double scale = 1;

protected:
    void draw(QPainter* painter) override
    {
        // At rest the button is drawn directly, without the detour through a pixmap and a scaled
        // image.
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
            // Source-atop paints only where the image already has pixels, so transparent corners
            // stay transparent instead of turning into a pale rectangle.
            lighten.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            lighten.fillRect(image.rect(), QColor::fromRgbF(1, 1, 1, float(brightness)));
        }
        // The pixmap's size is in device pixels: 200 px at a ratio of 2 are 100 logical ones.
        // Without the division the button would be drawn twice as large on such a screen.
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

// The keyboard's ring on the rim of an accent card, drawn over the label (which would hide a ring drawn
// under it) in the colour of the card's own text, as an accent ring would not show on the card.
class NewNoteMenuButton::CardRing : public QWidget {
public:
    CardRing(const QMargins& shadowRoom, double cornerRadius, QWidget* button)
        : QWidget(button)
        , m_shadowRoom(shadowRoom)
        , m_cornerRadius(cornerRadius)
    {
        // The ring covers the whole button, so without this it would take the clicks meant for it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRectF card = QRectF(rect().marginsRemoved(m_shadowRoom));
        // A negative corner radius stands for a capsule: a card 40 px high gets a radius of 20.
        const double radius = m_cornerRadius < 0 ? card.height() / 2 : m_cornerRadius;
        keyboard_focus::paintRing(
            painter, card, std::max(0.0, radius - 1), palette::textOn(ThemeManager::themeAccent()));
    }

private:
    QMargins m_shadowRoom;
    double m_cornerRadius;
};

// The label may be null; the button then has no content and its size hints are invalid. The layout
// makes the label a child of the button, and its accessible name is copied once, so a later change
// of that name does not reach the button.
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
    // The button takes ownership of the effect; m_effect only points to it for the animations.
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
    // OutBack runs a little past its end value before it settles, which gives the press its
    // spring.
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

void NewNoteMenuButton::setCard(const QMargins& shadowRoom, double cornerRadius)
{
    // A second call replaces the earlier ring; on the first the pointer is null and the delete
    // does nothing.
    delete m_cardRing;
    m_cardRing = new CardRing(shadowRoom, cornerRadius, this);
    m_cardRing->setGeometry(rect());
    update();
}

bool NewNoteMenuButton::event(QEvent* event)
{
    // The base class handles the event first, so the focus state and the geometry are up to date
    // when they are read below.
    const bool handled = QAbstractButton::event(event);
    if (m_cardRing) {
        switch (event->type()) {
        case QEvent::Resize:
            m_cardRing->setGeometry(rect());
            break;
        // The focus tracker has set its property by now.
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::DynamicPropertyChange:
            // The two are equal exactly when something must change: lit but hidden, or unlit but
            // shown. isHidden() is asked because isVisible() is also false when only a parent is
            // hidden. Raising the ring keeps it above the label.
            if (const bool lit = keyboard_focus::showsRing(this); lit == m_cardRing->isHidden()) {
                m_cardRing->setVisible(lit);
                m_cardRing->raise();
            }
            break;
        default:
            break;
        }
    }
    return handled;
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
    // The label draws the button; only the keyboard focus is shown here, or on the label's card.
    if (m_cardRing || !keyboard_focus::showsRing(this))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rectangle is inset by 1 px, half the pen's width, so the ring stays within the widget.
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

// Starts from the value shown now, not from the last target, so a change of direction midway does
// not jump: if the pointer leaves at a brightness of 0.03, it fades from 0.03 to 0. Any animation
// other than m_brightness is taken to be the scale.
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
