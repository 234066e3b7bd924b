#include "ui/recording_widget/VisualEffectView.h"

#include "ui/common/ThemeManager.h"
#include "ui/recording_widget/RecordingWidgetPanel.h"

#include <QPainter>
#include <QPainterPath>

namespace pendra {

VisualEffectView::VisualEffectView(Material material, BlendingMode blendingMode, QWidget* parent)
    : QWidget(parent)
    , m_material(material)
    , m_blendingMode(blendingMode)
{
    setObjectName(QStringLiteral("visualEffectView"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, qOverload<>(&QWidget::update));
}

void VisualEffectView::setMaterial(Material material)
{
    m_material = material;
    update();
}

void VisualEffectView::setBlendingMode(BlendingMode mode)
{
    m_blendingMode = mode;
    update();
}

void VisualEffectView::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius;
    update();
}

QColor VisualEffectView::fillColor() const
{
    QColor color = ThemeManager::isDarkMode() ? ThemeManager::darkSecondaryBackground()
                                              : ThemeManager::lightSecondaryBackground();
    // Within the window the material blends with the window's own content, which is opaque anyway.
    const bool seeThrough = m_blendingMode == BlendingMode::behindWindow && window()
        && window()->testAttribute(Qt::WA_TranslucentBackground);
    if (seeThrough)
        color.setAlphaF(0.85f);
    return color;
}

void VisualEffectView::shapeWindow(QWidget* window, qreal cornerRadius)
{
    if (RecordingWidgetPanel::compositorRuns()) {
        window->setAttribute(Qt::WA_TranslucentBackground);
        window->clearMask();
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(window->size())), cornerRadius, cornerRadius);
    window->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void VisualEffectView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor());
    painter.drawRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
}

} // namespace pendra
