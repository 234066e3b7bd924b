#pragma once

#include "ui/common/Palette.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>

namespace pendra::test {

// Whether two pictures of a widget differ on its outer two pixels, where a focus ring goes.
inline bool edgesDiffer(const QImage& first, const QImage& second)
{
    const QImage a = first.convertToFormat(QImage::Format_ARGB32);
    const QImage b = second.convertToFormat(QImage::Format_ARGB32);
    if (a.size() != b.size())
        return true;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const bool edge = x < 2 || y < 2 || x >= a.width() - 2 || y >= a.height() - 2;
            if (edge && a.pixel(x, y) != b.pixel(x, y))
                return true;
        }
    return false;
}

// The strongest contrast between two pictures of a widget at any one pixel, 1 where they are the same: how
// clearly a ring drawn in one of them stands out from the other.
inline double strongestChange(const QImage& resting, const QImage& focused)
{
    double strongest = 1;
    for (int y = 0; y < resting.height(); ++y)
        for (int x = 0; x < resting.width(); ++x)
            strongest = std::max(strongest, palette::contrast(focused.pixelColor(x, y), resting.pixelColor(x, y)));
    return strongest;
}

// Whether a ring drawn in the focused picture keeps clear of what the resting one shows in any colour but
// its background: empty if so, else what went wrong (no ring, nothing shown, or where the ring crosses).
inline QString ringCrossing(const QImage& resting, const QImage& focused, QRgb background)
{
    if (focused.size() != resting.size())
        return QStringLiteral("the focused picture has another size");
    QRect ink;
    for (int y = 0; y < resting.height(); ++y)
        for (int x = 0; x < resting.width(); ++x)
            if (resting.pixel(x, y) != background)
                ink |= QRect(x, y, 1, 1);
    if (ink.isEmpty())
        return QStringLiteral("the resting picture shows nothing");
    bool ringed = false;
    for (int y = 0; y < resting.height(); ++y)
        for (int x = 0; x < resting.width(); ++x)
            if (focused.pixel(x, y) != resting.pixel(x, y)) {
                ringed = true;
                if (ink.contains(x, y))
                    return QStringLiteral("the ring at %1,%2 crosses the text at %3,%4 %5x%6")
                        .arg(x)
                        .arg(y)
                        .arg(ink.x())
                        .arg(ink.y())
                        .arg(ink.width())
                        .arg(ink.height());
            }
    return ringed ? QString() : QStringLiteral("no ring was drawn");
}

} // namespace pendra::test
