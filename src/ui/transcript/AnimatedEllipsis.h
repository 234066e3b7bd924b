#pragma once

#include <QColor>
#include <QWidget>

#include <array>

class QVariantAnimation;

namespace pendra {

// Three accent dots that pulse between their resting opacity and full, one after another (0.2 s
// apart, 0.8 s each way), for as long as they are shown. Every delayed start belongs to the widget and
// dies with it.
class AnimatedEllipsis : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 4;

    explicit AnimatedEllipsis(double restingOpacity = 0.3, int dotSize = 6, QWidget* parent = nullptr);

    double opacity(int dot) const { return m_opacity.at(size_t(dot)); }
    // The colour of a dot at an opacity, on the page of the current appearance.
    static QColor dotColour(double opacity);
    bool isPulsing() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double m_resting;
    int m_dotSize;
    std::array<double, 3> m_opacity {};
    std::array<QVariantAnimation*, 3> m_pulse {};
    QObject* m_starts = nullptr; // owner of the pending delayed starts
};

} // namespace pendra
