#pragma once

#include <QColor>
#include <QPushButton>

class QVariantAnimation;

namespace pendra {

// "Install Update": a small grey capsule with white text that lightens while the pointer is over it,
// fading between its two greys rather than switching.
class UpdateButton : public QPushButton {
    Q_OBJECT
public:
    static QColor restingFill();
    static QColor hoverFill();

    explicit UpdateButton(QWidget* parent = nullptr);

    bool isHovering() const { return m_isHovering; }
    // The capsule's colour as drawn now.
    QColor fill() const { return m_fill; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHovering(bool hovering);

    QVariantAnimation* m_fade = nullptr;
    QColor m_fill;
    bool m_isHovering = false;
};

} // namespace pendra
