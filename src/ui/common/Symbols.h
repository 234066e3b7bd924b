#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace pendra {

// The small monochrome glyphs of the interface ("mic", "waveform", "chevron-right", "play-rectangle",
// "globe", "stop", "arrow-down-circle", "key", "warning", "shield-check", "gear"), drawn from our own
// SVGs in any colour, so they look the same whatever icon theme the desktop has.
namespace symbols {

    // A symbol as a pixmap of pixelSize logical pixels, sharp at devicePixelRatio.
    QPixmap pixmap(const QString& name, int pixelSize, const QColor& colour, qreal devicePixelRatio = 1.0);
    // The symbol drawn into rect, in colour.
    void paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& colour);
    // An icon of the symbol; a mask icon takes the desktop's tint where the desktop supports it.
    QIcon icon(const QString& name, const QColor& colour, bool mask = false);
    bool exists(const QString& name);

} // namespace symbols
} // namespace pendra
