#pragma once

#include <QWidget>

namespace pendra {

// A backing for floating cards in the system's material look. In a see-through window (one with
// Qt::WA_TranslucentBackground, which a running compositor allows) it lays the material's colour over
// what lies behind the window; elsewhere it fills with the same colour, opaque, since a window without
// a compositor shows black where it is not painted. There is no blur here: the material names the look.
class VisualEffectView : public QWidget {
    Q_OBJECT
public:
    enum class Material { popover = 6 };
    enum class BlendingMode { behindWindow = 0, withinWindow = 1 };
    explicit VisualEffectView(Material material = Material::popover,
        BlendingMode blendingMode = BlendingMode::behindWindow, QWidget* parent = nullptr);

    // Both change the shown view in place.
    void setMaterial(Material material);
    void setBlendingMode(BlendingMode mode);
    Material material() const { return m_material; }
    BlendingMode blendingMode() const { return m_blendingMode; }
    // Rounds the corners of the fill (0: square).
    void setCornerRadius(qreal radius);

    // The colour painted now: the material's, see-through only inside a see-through window.
    QColor fillColor() const;
    // Makes window see-through where a compositor runs, and otherwise cuts it to the rounded shape so
    // that no unpainted corner shows. Call before the window is first shown, and again on resize.
    static void shapeWindow(QWidget* window, qreal cornerRadius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Material m_material;
    BlendingMode m_blendingMode;
    qreal m_cornerRadius = 0;
};

} // namespace pendra
