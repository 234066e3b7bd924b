#pragma once

#include <QFont>

namespace pendra::note_detail {

// The application's font at a size in pixels: the note screen keeps its size on every screen.
inline QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace pendra::note_detail
