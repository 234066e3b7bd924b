#pragma once

#include "ui/common/ThemeManager.h"

#include <QColor>

namespace pendra::palette {

// The member of each palette pair that views draw with now (dark when ThemeManager::isDarkMode()).
inline QColor background()
{
    return ThemeManager::isDarkMode() ? ThemeManager::darkBackground() : ThemeManager::lightBackground();
}
inline QColor secondaryBackground()
{
    return ThemeManager::isDarkMode() ? ThemeManager::darkSecondaryBackground()
                                      : ThemeManager::lightSecondaryBackground();
}
inline QColor primaryText()
{
    return ThemeManager::isDarkMode() ? ThemeManager::darkPrimaryText() : ThemeManager::lightPrimaryText();
}
inline QColor secondaryText()
{
    return ThemeManager::isDarkMode() ? ThemeManager::darkSecondaryText() : ThemeManager::lightSecondaryText();
}
inline QColor border()
{
    return ThemeManager::isDarkMode() ? ThemeManager::darkBorder() : ThemeManager::lightBorder();
}

// colour with its alpha replaced.
inline QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(float(opacity));
    return colour;
}

// A CSS colour for style sheets.
inline QString css(const QColor& colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF(), 0, 'f', 3);
}

// A slim vertical scroll bar in the theme's colours, for lists and panels inside a screen.
inline QString thinScrollBarStyle()
{
    return QStringLiteral("QScrollBar:vertical { width: 8px; background: transparent; margin: 2px 1px; }"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(css(withOpacity(secondaryText(), 0.45)));
}

} // namespace pendra::palette
