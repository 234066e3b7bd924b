#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace pendra {

// A button of the new-note menus. Its label is any widget that draws itself (the primary card or an
// option row); the button adds the shared feedback: a slight brightening on hover (0.08 for the
// primary entry, 0.05 for the others, easing out over 0.2 s), a shrink to 97 % while pressed with a
// springy release, and the pointing-hand cursor.
class NewNoteMenuButton : public QAbstractButton {
    Q_OBJECT
public:
    NewNoteMenuButton(QWidget* label, bool isPrimary, QWidget* parent = nullptr);

    bool isPrimary() const { return m_isPrimary; }
    bool isHovering() const { return m_isHovering; }
    QWidget* label() const { return m_label; }
    // The brightening the button heads for now, and the scale.
    double targetBrightness() const;
    double targetScale() const { return isDown() ? 0.97 : 1.0; }

    // For a label that draws a card inside room for its shadow: the card is the label's rectangle less
    // shadowRoom, with corners of cornerRadius (a negative radius: half the card's height, a capsule).
    // Keyboard focus then shows on the card's own rim rather than around the shadow's room.
    void setCard(const QMargins& shadowRoom, double cornerRadius);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);
    void animate(QVariantAnimation* animation, double to, int milliseconds, QEasingCurve curve);

    QWidget* m_label = nullptr;
    bool m_isPrimary = false;
    bool m_isHovering = false;
    class Effect;
    Effect* m_effect = nullptr;
    class CardRing;
    CardRing* m_cardRing = nullptr;
    QVariantAnimation* m_brightness = nullptr;
    QVariantAnimation* m_scale = nullptr;
};

} // namespace pendra
