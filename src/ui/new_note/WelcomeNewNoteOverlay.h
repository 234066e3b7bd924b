#pragma once

#include "ui/common/PopupOverlay.h"

namespace pendra {

// The welcome screen's new-note menu above its button: centred over the button with its bottom 12 px
// above the button's top, pushed inwards to stay 16 px from every edge (it never moves below the
// button; on a screen too small it overlaps the button or runs past the right edge). It scales from
// 0.96 about its bottom centre as it fades in.
class WelcomeNewNoteOverlay : public PopupOverlay {
    Q_OBJECT
public:
    static constexpr int menuHorizontalPadding = 16;
    static constexpr int menuVerticalGap = 12;
    static constexpr int menuVerticalPadding = 16;
    static constexpr QSize kEstimatedMenuSize { 300, 220 };

    WelcomeNewNoteOverlay(QWidget* host, Clock& clock = Clock::system());

    // The button's frame in the host's coordinates.
    void setButtonFrame(const QRect& frame);
    QRect buttonFrame() const { return m_buttonFrame; }

    // min(max(p, W − w − p), max(p, midX − w/2)) and min(max(q, H − h − q), max(q, minY − g − h)).
    static double menuLeadingX(double width, const QRectF& buttonFrame, const QSizeF& menuSize);
    static double menuTopY(double height, const QRectF& buttonFrame, const QSizeF& menuSize);

protected:
    QRect placeMenu(const QSize& menuSize) const override;
    QPointF scaleOrigin(const QSize& menuSize) const override;

private:
    QRect m_buttonFrame;
};

} // namespace pendra
