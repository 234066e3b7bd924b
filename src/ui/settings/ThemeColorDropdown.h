#pragma once

#include "ui/common/ThemeManager.h"

#include <QAbstractButton>
#include <QPointer>

#include <optional>

#include <QFrame>

namespace pendra {

// The accent colour picker: a button with the chosen colour's swatch and name that opens a small list of
// the five colours; hovering a row tints it in its own colour, the chosen row has a checkmark, and
// choosing a row sets the colour and closes the list. The list opens with the keyboard on the chosen row;
// Up and Down move it, lighting the row as the pointer does.
class ThemeColorDropdown : public QAbstractButton {
    Q_OBJECT
public:
    explicit ThemeColorDropdown(QWidget* parent = nullptr);

    ThemeColor selection() const { return m_selection; }
    void setSelection(ThemeColor color);
    bool isShowing() const { return m_isShowing; }
    void setShowing(bool showing);
    std::optional<ThemeColor> hoveredColor() const { return m_hoveredColor; }
    // The open list (none while closed).
    QFrame* list() const { return m_list; }

    static QColor swatch(ThemeColor color) { return ThemeManager::accentColor(color); }

    QSize sizeHint() const override { return { 150, 28 }; }

signals:
    // A row was chosen (also the one already chosen).
    void selectionChosen(ThemeColor color);
    void isShowingChanged(bool showing);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openList();
    void choose(ThemeColor color);

    ThemeColor m_selection = ThemeColor::purple;
    bool m_isShowing = false;
    std::optional<ThemeColor> m_hoveredColor;
    QPointer<QFrame> m_list;
};

} // namespace pendra
