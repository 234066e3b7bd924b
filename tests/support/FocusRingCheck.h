#pragma once

#include <QImage>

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

} // namespace pendra::test
