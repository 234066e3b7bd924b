/*
 * Draws SVG glyphs from the Qt resources in one flat colour. Both paint() and icon() go through
 * pixmap(), which renders the shape and then tints it. Nothing is cached here, so each call loads
 * and renders the SVG again.
 */
#include "ui/common/Symbols.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace pendra::symbols {

namespace {
    QString resourcePath(const QString& name)
    {
        return QStringLiteral(":/symbols/%1.svg").arg(name);
    }
} // namespace

bool exists(const QString& name)
{
    return QFile::exists(resourcePath(name));
}

QPixmap pixmap(const QString& name, int pixelSize, const QColor& colour, qreal devicePixelRatio)
{
    // Rounded up so a fractional scale cuts nothing off: 11 px at 1.25 is 13.75, so 14. At least
    // 1, because an empty image cannot be painted on.
    const int device = std::max(1, int(std::ceil(pixelSize * devicePixelRatio)));
    QImage image(device, device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer renderer(resourcePath(name));
        renderer.render(&painter, QRectF(0, 0, device, device));
        // Keep the glyph's shape, take the colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

void paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& colour)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int size = int(std::ceil(std::max(rect.width(), rect.height())));
    // The source rectangle counts the pixmap's device pixels, not logical ones, hence size *
    // ratio.
    painter.drawPixmap(rect, pixmap(name, size, colour, ratio), QRectF(0, 0, size * ratio, size * ratio));
}

QIcon icon(const QString& name, const QColor& colour, bool mask)
{
    QIcon result;
    for (int size : { 16, 22, 24, 32, 48, 64 })
        result.addPixmap(pixmap(name, size, colour));
    result.setIsMask(mask);
    return result;
}

} // namespace pendra::symbols
