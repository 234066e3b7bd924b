/*
 * Places a pop-up menu centred above a button and keeps it inside the host. The stored button
 * frame feeds placeMenu, which clamps each axis separately and rounds to whole pixels.
 */
#include "ui/new_note/WelcomeNewNoteOverlay.h"

#include <algorithm>
#include <cmath>

namespace pendra {

WelcomeNewNoteOverlay::WelcomeNewNoteOverlay(QWidget* host, Clock& clock)
    : PopupOverlay(host, Motion { 0.0, 0.96, 0.24, 0.14 }, clock)
{
    setObjectName(QStringLiteral("welcomeNewNoteMenuOverlay"));
    setEstimatedMenuSize(kEstimatedMenuSize);
}

void WelcomeNewNoteOverlay::setButtonFrame(const QRect& frame)
{
    m_buttonFrame = frame;
    // Only moved: presenting again would take the keyboard from the menu's row that has it.
    if (isPresented())
        applyMotion();
}

// With a padding of 10, a width of 400 and a 200 wide menu, a button centred at 350 asks for 250
// but gets 190. A menu too wide for the host starts at the padding.
double WelcomeNewNoteOverlay::menuLeadingX(double width, const QRectF& buttonFrame, const QSizeF& menuSize)
{
    const double p = menuHorizontalPadding;
    return std::min(
        std::max(p, width - menuSize.width() - p), std::max(p, buttonFrame.center().x() - menuSize.width() / 2));
}

double WelcomeNewNoteOverlay::menuTopY(double height, const QRectF& buttonFrame, const QSizeF& menuSize)
{
    const double q = menuVerticalPadding;
    return std::min(std::max(q, height - menuSize.height() - q),
        std::max(q, buttonFrame.top() - menuVerticalGap - menuSize.height()));
}

QRect WelcomeNewNoteOverlay::placeMenu(const QSize& menuSize) const
{
    const QRectF frame(m_buttonFrame);
    const double left = menuLeadingX(width(), frame, QSizeF(menuSize));
    const double top = menuTopY(height(), frame, QSizeF(menuSize));
    return QRect(int(std::lround(left)), int(std::lround(top)), menuSize.width(), menuSize.height());
}

// The middle of the menu's bottom edge, in its own coordinates, so it scales from the side facing
// the button.
QPointF WelcomeNewNoteOverlay::scaleOrigin(const QSize& menuSize) const
{
    return QPointF(menuSize.width() / 2.0, menuSize.height());
}

} // namespace pendra
