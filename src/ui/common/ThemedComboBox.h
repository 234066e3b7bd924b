#pragma once

#include <QComboBox>

namespace pendra {

// A drop-down in the app's own look: a rounded field with the chosen option and an up-down chevron,
// a hover tint, an accent ring while it has keyboard focus, and a themed list. It follows theme
// changes by itself.
class ThemedComboBox : public QComboBox {
    Q_OBJECT

public:
    // pixelSize sets the field's font size; 0 keeps the inherited font.
    explicit ThemedComboBox(int pixelSize = 0, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyTheme();

    bool m_focusRing = false;
};

} // namespace pendra
