#include "ui/recording_widget/RecordingWidgetController.h"

#include "audio/ProcessTapRecorder.h"
#include "platform/UserDefaults.h"
#include "ui/recording_widget/RecordingWidgetPanel.h"
#include "ui/recording_widget/RecordingWidgetViewModel.h"

namespace pendra {

RecordingWidgetController::RecordingWidgetController(QObject* parent, Clock* clock)
    : QObject(parent)
    , m_clock(clock ? clock : &Clock::system())
{
}

RecordingWidgetController::~RecordingWidgetController()
{
    m_monitorTimer.cancel();
    disconnect(m_settingsObserver);
    disconnect(m_recorderObserver);
    hideWidget(true);
}

void RecordingWidgetController::startMonitoring(ProcessTapRecorder* recorder, std::function<void()> onWidgetTapped)
{
    m_onWidgetTapped = std::move(onWidgetTapped);
    m_recorder = recorder;
    stopMonitoring();
    // Later than the change itself, so a widget is never removed inside its own event handling.
    m_settingsObserver = connect(&UserDefaults::standard(), &UserDefaults::changed, this,
        &RecordingWidgetController::updateWidgetVisibility, Qt::QueuedConnection);
    // The poll alone could leave a new recording without its widget for half a second.
    if (recorder) {
        m_recorderObserver = connect(recorder, &ProcessTapRecorder::isRecordingChanged, this,
            &RecordingWidgetController::updateWidgetVisibility, Qt::QueuedConnection);
    }
    schedulePoll();
    updateWidgetVisibility();
}

void RecordingWidgetController::schedulePoll()
{
    m_monitorTimer = m_clock->schedule(monitorInterval, this, [this] {
        schedulePoll();
        updateWidgetVisibility();
    });
}

void RecordingWidgetController::stopMonitoring()
{
    m_monitorTimer.cancel();
    disconnect(m_settingsObserver);
    disconnect(m_recorderObserver);
    m_wasWidgetVisible = false;
    hideWidget();
}

void RecordingWidgetController::updateWidgetVisibility()
{
    ProcessTapRecorder* recorder = m_recorder;
    if (!recorder)
        return;
    // Read as the settings window reads its switch, so that the two never disagree about a hand-edited value.
    if (!UserDefaults::standard().boolValue(showRecordingWidgetKey, true)) {
        if (m_wasWidgetVisible) {
            m_wasWidgetVisible = false;
            hideWidget();
        }
        return;
    }
    const bool recording = recorder->isRecording();
    if (recording == m_wasWidgetVisible)
        return;
    m_wasWidgetVisible = recording;
    if (!recording) {
        hideWidget();
        return;
    }
    if (m_panel)
        return;
    auto* viewModel = new RecordingWidgetViewModel(recorder, m_stopAction);
    auto* panel = new RecordingWidgetPanel(viewModel, m_onWidgetTapped);
    viewModel->setParent(panel);
    m_viewModel = viewModel;
    m_panel = panel;
    viewModel->startTimer();
    panel->showWithoutActivating();
}

void RecordingWidgetController::hideWidget(bool now)
{
    if (m_viewModel)
        m_viewModel->stopTimer();
    m_viewModel = nullptr;
    if (RecordingWidgetPanel* panel = m_panel) {
        m_panel = nullptr;
        panel->hide();
        if (now)
            delete panel;
        else
            panel->deleteLater();
    }
}

} // namespace pendra
