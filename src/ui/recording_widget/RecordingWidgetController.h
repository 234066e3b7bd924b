#pragma once

#include "platform/Clock.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

namespace pendra {

class ProcessTapRecorder;
class RecordingWidgetPanel;
class RecordingWidgetViewModel;

// Decides when the floating recording widget exists: while monitoring, it looks at the recorder twice a
// second, whenever the recorder reports a change of its state and at every change of the defaults, shows a new widget
// when a recording starts (unless "showRecordingWidget" is false) and removes it when the recording ends or the setting
// is turned off.
class RecordingWidgetController : public QObject {
    Q_OBJECT
public:
    static constexpr double monitorInterval = 0.5;
    static inline const QString showRecordingWidgetKey = QStringLiteral("showRecordingWidget");

    // clock: the poll's clock; none means the real one (it must outlive the controller).
    explicit RecordingWidgetController(QObject* parent = nullptr, Clock* clock = nullptr);
    ~RecordingWidgetController() override;

    // Begins watching recorder (kept weakly); every widget shown from now on runs onWidgetTapped when
    // clicked. Replaces any earlier monitoring.
    void startMonitoring(ProcessTapRecorder* recorder, std::function<void()> onWidgetTapped = {});
    // Ends watching and removes the widget.
    void stopMonitoring();

    // How the widget's Stop ends a recording: the owner stops the recorder and writes the final
    // transcript into the recording's note. Without one, Stop only asks the recorder to stop.
    void setStopAction(std::function<void()> stopAction) { m_stopAction = std::move(stopAction); }

    bool isMonitoring() const { return m_monitorTimer.isPending(); }
    RecordingWidgetPanel* panel() const { return m_panel; }
    RecordingWidgetViewModel* viewModel() const { return m_viewModel; }

    void updateWidgetVisibility();

private:
    void schedulePoll();
    void hideWidget(bool now = false);

    Clock* m_clock;
    QPointer<RecordingWidgetPanel> m_panel;
    QPointer<RecordingWidgetViewModel> m_viewModel;
    QPointer<ProcessTapRecorder> m_recorder;
    ScheduledCall m_monitorTimer;
    QMetaObject::Connection m_settingsObserver;
    QMetaObject::Connection m_recorderObserver;
    bool m_wasWidgetVisible = false;
    std::function<void()> m_onWidgetTapped;
    std::function<void()> m_stopAction;
};

} // namespace pendra
