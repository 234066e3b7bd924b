#pragma once

#include <QWidget>

class QVariantAnimation;

namespace pendra {

// The turning ring of the loading screens: a faint full circle with an accent arc of a fifth of it
// that turns clockwise once a second, at constant speed, while the ring is shown.
class LoadingSpinner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDiameter = 60;
    static constexpr int kLineWidth = 4;

    explicit LoadingSpinner(QWidget* parent = nullptr);
    // A ring of another diameter (the tabs' loading view uses 50 px).
    LoadingSpinner(int diameter, QWidget* parent);

    // Degrees, 0 when the ring comes on screen.
    double animationRotation() const { return m_rotation; }
    bool isTurning() const;
    QSize sizeHint() const override { return { m_diameter, m_diameter }; }

    // The rings' turn, shared by every turning ring: 0 to 360 degrees, once a second, evenly, for good.
    static QVariantAnimation* newTurn(QObject* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* m_turn = nullptr;
    double m_rotation = 0;
    int m_diameter = kDiameter;
};

} // namespace pendra
