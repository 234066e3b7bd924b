#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>

#include <functional>

namespace pendra {

class RecordingWidgetView;
class RecordingWidgetViewModel;

// The floating window of the recording widget: 220 × 48, frameless, above other windows on every
// desktop, shown without taking focus from the application in use. It is dragged by its background and
// remembers where the user left it ("recordingWidgetPositionX" / "recordingWidgetPositionY", the
// window's top-left corner in screen coordinates).
class RecordingWidgetPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize windowSize { 220, 48 };
    static inline const QString positionXKey = QStringLiteral("recordingWidgetPositionX");
    static inline const QString positionYKey = QStringLiteral("recordingWidgetPositionY");

    // Not shown until the caller shows it (see showWithoutActivating).
    RecordingWidgetPanel(RecordingWidgetViewModel* viewModel, std::function<void()> onWidgetTapped);

    RecordingWidgetView* view() const { return m_view; }
    RecordingWidgetViewModel* viewModel() const { return m_viewModel; }

    // Shows the panel without activating the application or taking the keyboard focus.
    void showWithoutActivating();

    // Where a new panel goes: the saved position, moved wholly onto the screen whose available area holds
    // its middle; else the bottom-right corner of the primary screen's available area, 24 in from its right
    // and bottom edges. The same rule brings a shown panel back when the screens change under it.
    static QPoint initialOrigin(QSize size = windowSize);
    // Whether a see-through window can be drawn (a compositing manager runs).
    static bool compositorRuns();

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    void beginUserMove(QPoint globalPressPosition);
    void followPointer(QPoint globalPosition);
    void keepOnScreen();

    RecordingWidgetViewModel* m_viewModel = nullptr;
    RecordingWidgetView* m_view = nullptr;
    // Moves are remembered only once the user has dragged the panel: Qt's own moves while the window
    // is placed are not the user's choice.
    bool m_userMoved = false;
    // A drag that the window system did not take over follows the pointer from here.
    bool m_manualDrag = false;
    QPoint m_dragOffset;
};

} // namespace pendra
