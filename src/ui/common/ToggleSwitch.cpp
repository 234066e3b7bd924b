/*
 * Paints the switch by hand and leaves the checked state to the base button. m_knob, a position
 * from 0 to 1, is what paintEvent turns into the knob's place and the track's colour. It is
 * reached in two ways: checkStateSet, for a state set by code, moves it to its end at once, while
 * nextCheckState, for the user's toggle, has m_slide carry it there in steps. Size hint, hit area
 * and painting rest on the same constants, so a change to the layout must suit all three.
 */
#include "ui/common/ToggleSwitch.h"

#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace pendra {

namespace {
    constexpr int kRing = 3; // room around the track for the focus ring
    constexpr int kGap = 10; // between the track and the label
    constexpr int kSlideMs = 120;
} // namespace

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(text);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint on enter and leave, which the hovered colours need: paintEvent picks them
    // from underMouse().
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont label = font();
    label.setPixelSize(13);
    setFont(label);
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_knob = value.toDouble();
        update();
    });
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, qOverload<>(&QWidget::update));
}

QSize ToggleSwitch::sizeHint() const
{
    // A label 100 px wide gives 3 + 34 + 10 + 100 + 3 = 150; without text the gap goes too and 40
    // remains.
    const int label = text().isEmpty() ? 0 : kGap + labelWidth();
    return { kRing + kTrackWidth + label + kRing, std::max(kTrackHeight + 2 * kRing, fontMetrics().height() + 4) };
}

QSize ToggleSwitch::minimumSizeHint() const
{
    return sizeHint();
}

int ToggleSwitch::labelWidth() const
{
    return fontMetrics().horizontalAdvance(text());
}

QRect ToggleSwitch::trackRect() const
{
    return { kRing, (height() - kTrackHeight) / 2, kTrackWidth, kTrackHeight };
}

bool ToggleSwitch::hitButton(const QPoint& position) const
{
    // The switch and its label answer; the empty rest of a stretched row does not.
    const int right = std::min(width(), sizeHint().width());
    return QRect(0, 0, right, height()).contains(position);
}

void ToggleSwitch::checkStateSet()
{
    // Set from outside (loading a value): the knob is where it belongs at once.
    m_slide->stop();
    m_knob = isChecked() ? 1 : 0;
    update();
}

void ToggleSwitch::nextCheckState()
{
    // A click or Space: the knob slides from wherever it is now.
    QAbstractButton::nextCheckState();
    // Read after the base call, so isChecked() is already the new state. Qt holds checkStateSet
    // back during a click, which leaves m_knob at the old position for the slide to start from.
    if (isVisible()) {
        slideTo(isChecked() ? 1 : 0);
    } else {
        m_knob = isChecked() ? 1 : 0;
        update();
    }
}

void ToggleSwitch::slideTo(double position)
{
    m_slide->stop();
    // Starting at m_knob rather than at 0 or 1 lets a second click in mid-slide turn the knob
    // round without a jump.
    m_slide->setStartValue(m_knob);
    m_slide->setEndValue(position);
    m_slide->start();
}

// Focus that returns from a popup or another window leaves m_focusRing as it was, so a ring shown
// before is shown again. The base handler asks for the repaint.
void ToggleSwitch::focusInEvent(QFocusEvent* event)
{
    // The ring marks keyboard focus; a click does not light it.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        m_focusRing = event->reason() != Qt::MouseFocusReason;
    QAbstractButton::focusInEvent(event);
}

void ToggleSwitch::focusOutEvent(QFocusEvent* event)
{
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        m_focusRing = false;
    QAbstractButton::focusOutEvent(event);
}

void ToggleSwitch::changeEvent(QEvent* event)
{
    // sizeHint measures the label in the current font, so the layout has to ask for it again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QAbstractButton::changeEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = ThemeManager::isDarkMode();
    const QColor accent = ThemeManager::themeAccent();
    const bool hovered = underMouse() && isEnabled();
    if (!isEnabled())
        painter.setOpacity(0.45);

    const QRectF track = QRectF(trackRect());
    const double radius = track.height() / 2;
    // The outline lies 2 px outside the track and its 2 px pen reaches 1 px further, which uses up
    // exactly the 3 px of kRing.
    if (hasFocus() && m_focusRing) {
        painter.setPen(QPen(palette::withOpacity(accent, 0.5), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
    }

    // Off: a neutral groove; on: the accent. In between while it slides.
    QColor off = dark ? QColor(255, 255, 255, hovered ? 64 : 46) : QColor(0, 0, 0, hovered ? 46 : 32);
    QColor on = hovered ? accent.lighter(dark ? 115 : 108) : accent;
    // Blends alpha along with the colour: in dark mode, unhovered, an opaque accent gives about
    // 0.18 when off, 0.59 halfway and 1 when on.
    const auto mix = [](const QColor& a, const QColor& b, double t) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
            float(a.greenF() + (b.greenF() - a.greenF()) * t), float(a.blueF() + (b.blueF() - a.blueF()) * t),
            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
    };
    painter.setPen(Qt::NoPen);
    painter.setBrush(mix(off, on, m_knob));
    painter.drawRoundedRect(track, radius, radius);

    const double inset = 2;
    const double diameter = track.height() - 2 * inset;
    // The knob is 16 px wide and travels 34 - 4 - 16 = 14 px: its left edge goes from 5 (off)
    // through 12 to 19 (on), 2 px clear of the track at both ends.
    const double left = track.left() + inset + (track.width() - 2 * inset - diameter) * m_knob;
    const QRectF knob(left, track.top() + inset, diameter, diameter);
    painter.setBrush(QColor(0, 0, 0, dark ? 60 : 30));
    painter.drawEllipse(knob.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
    painter.setBrush(dark && m_knob < 0.5 ? QColor(235, 235, 240) : QColor(Qt::white));
    painter.drawEllipse(knob);

    if (!text().isEmpty()) {
        // QRect::right() is the last column inside the rectangle, 36 here, hence the + 1: the
        // label starts at 47.
        const int labelLeft = trackRect().right() + 1 + kGap;
        const QRect labelRect(labelLeft, 0, width() - labelLeft, height());
        painter.setFont(font());
        painter.setPen(palette::primaryText());
        painter.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            fontMetrics().elidedText(text(), Qt::ElideRight, labelRect.width()));
    }
}

} // namespace pendra
