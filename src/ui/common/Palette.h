#pragma once

#include "ui/common/ThemeManager.h"

#include <QColor>

#include <algorithm>
#include <cmath>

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

// The contrast of two opaque colours, from 1 to 21, as readability guidelines measure it.
inline double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// colour as laid over background.
inline QColor over(const QColor& colour, const QColor& background)
{
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + background.redF() * (1 - a)),
        float(colour.greenF() * a + background.greenF() * (1 - a)),
        float(colour.blueF() * a + background.blueF() * (1 - a)));
}

// colour made just opaque enough over background to read as body text does (a contrast of 4.5:1), for
// secondary texts drawn faded: faded further they are lost, above all on the dark background. Where
// even opaque it falls short (a row tinted with a light accent), it is moved towards white or black,
// whichever the background sets off more, only as far as it takes.
inline QColor readableOn(QColor colour, const QColor& background = secondaryBackground())
{
    constexpr double kReadable = 4.6; // a little over 4.5, which rounding to whole pixel values can cost
    while (colour.alphaF() < 1 && contrast(over(colour, background), background) < kReadable)
        colour.setAlphaF(std::min(1.0f, colour.alphaF() + 0.02f));
    if (contrast(over(colour, background), background) >= kReadable)
        return colour;
    const QColor start = over(colour, background);
    const QColor extreme
        = contrast(Qt::white, background) >= contrast(Qt::black, background) ? QColor(Qt::white) : QColor(Qt::black);
    QColor moved = start;
    for (int step = 1; step <= 50 && contrast(moved, background) < kReadable; ++step)
        moved = over(withOpacity(extreme, step / 50.0), start);
    return moved;
}

// The colour of text and symbols drawn on fill, a surface in the accent colour (pass a tint as laid
// over what is under it): white where that reads as body text does (4.5:1, as on purple), else a
// near-black shaded with the fill, which the light accents (yellow, orange, light blue, magenta) need.
inline QColor textOn(const QColor& fill)
{
    const QColor white(Qt::white);
    const QColor dark = over(withOpacity(Qt::black, 0.9), fill);
    return contrast(white, fill) >= 4.5 || contrast(white, fill) >= contrast(dark, fill) ? white : dark;
}

// Text and symbols on the accent colour itself (buttons, badges, chips, selected segments).
inline QColor textOnAccent()
{
    return textOn(ThemeManager::themeAccent());
}

// The faded companion of textOn (subtitles and secondary marks on an accent fill): opacity as drawn
// faded, raised where that would no longer read.
inline QColor fadedTextOn(const QColor& fill, double opacity)
{
    return readableOn(withOpacity(textOn(fill), opacity), fill);
}

// The accent as text or a symbol on background (a tint of it passed as laid over what is under it): the
// accent itself where it reads, else shaded just enough that it does, as yellow on a light page needs.
// Fills, outlines and rings keep the accent itself.
inline QColor accentOn(const QColor& background = secondaryBackground())
{
    return readableOn(ThemeManager::themeAccent(), background);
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
