#pragma once

#include <QApplication>
#include <QFont>

namespace pendra::recording_widget {

// The application's font at a size in pixels: the floating panels keep their size on every screen.
inline QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace pendra::recording_widget
