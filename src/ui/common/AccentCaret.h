#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>

class QPainter;
class QTimer;
class QWidget;

namespace pendra {

// The caret and selection look of our text editors: the insertion point drawn in the theme's accent
// colour (Qt draws it in the text colour) and the selection as the accent at alpha 0.3 behind text
// that reads on it (white on a dark wash, near-black on a pale one). The editor hides Qt's own caret, paints this one
// after its own painting and tells it when the caret moves; the colour follows every theme change.
class AccentCaret : public QObject {
    Q_OBJECT
public:
    static constexpr double kSelectionAlpha = 0.3;

    // editor: the widget that takes focus; paintTarget: the widget the caret is drawn on (the editor,
    // or its viewport); cursorRect: where the caret stands, in paintTarget's coordinates.
    AccentCaret(QWidget* editor, QWidget* paintTarget, std::function<QRect()> cursorRect);

    QColor cursorColor() const { return m_cursorColor; }
    // Sets the caret colour and the selection colours from it.
    void setCursorColor(const QColor& colour);
    // Draws the caret when the editor has focus and the blink shows it.
    void paint(QPainter& painter) const;
    // The caret moved or the text changed: show it at once and restart the blink.
    void restartBlink();
    bool isBlinkVisible() const { return m_visible; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyTheme();

    QPointer<QWidget> m_editor;
    QPointer<QWidget> m_paintTarget;
    std::function<QRect()> m_cursorRect;
    QTimer* m_blink = nullptr;
    QColor m_cursorColor;
    bool m_visible = true;
};

} // namespace pendra
