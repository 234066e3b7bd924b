#pragma once

#include <QFont>
#include <QGuiApplication>

namespace pendra {

// base (a view's or an item's own font) at a size in pixels: screens keep their text size on every display.
inline QFont pixelFont(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The application's font at a size in pixels.
inline QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    return pixelFont(QGuiApplication::font(), pixels, weight);
}

} // namespace pendra
