#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPainter;

namespace pendra {

class RecordingIndicator;
class RecordingWidgetViewModel;

// The widget's Stop button: a stop symbol and "Stop" on an accent capsule, in the colour that reads on it.
class RecordingWidgetStopButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecordingWidgetStopButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The content of the floating recording widget: a 220 × 48 capsule with the level indicator, a divider,
// the elapsed time and Stop. A click elsewhere on the capsule runs the tap action; a drag moves the
// widget's window.
class RecordingWidgetView : public QWidget {
    Q_OBJECT
public:
    RecordingWidgetView(
        RecordingWidgetViewModel* viewModel, std::function<void()> onWidgetTapped, QWidget* parent = nullptr);

    // Whole minutes, "m ", the remaining whole seconds, "s": 3725 s reads "62m 5s".
    static QString formattedElapsedTime(double seconds);

    RecordingIndicator* indicator() const { return m_indicator; }

signals:
    // The user began to drag the widget (the window should follow the pointer).
    void dragStarted(QPoint globalPressPosition);
    // Pointer moves of a drag the window system did not take over.
    void dragMoved(QPoint globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void paintCapsule(QPainter& painter, bool dark, bool translucent) const;
    void refresh();
    void applyTheme();

    QPointer<RecordingWidgetViewModel> m_viewModel;
    std::function<void()> m_onWidgetTapped;
    RecordingIndicator* m_indicator = nullptr;
    QWidget* m_divider = nullptr;
    QLabel* m_time = nullptr;
    RecordingWidgetStopButton* m_stop = nullptr;
    QPixmap m_background;
    bool m_backgroundDark = false;
    bool m_backgroundTranslucent = false;
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressGlobal;
};

} // namespace pendra
