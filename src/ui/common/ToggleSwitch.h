#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace pendra {

// An on/off switch with its label on the right, in the theme's colours: the track fills with the
// accent when on, the knob slides across. It is a checkable button, so Space toggles it while it has
// focus, assistive tools see a check box with its checked state, and toggled() reports changes.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int kTrackWidth = 34;
    static constexpr int kTrackHeight = 20;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    void checkStateSet() override;
    void nextCheckState() override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRect trackRect() const;
    int labelWidth() const;
    void slideTo(double position);

    QVariantAnimation* m_slide = nullptr;
    double m_knob = 0; // 0 off, 1 on
    bool m_focusRing = false;
};

} // namespace pendra
