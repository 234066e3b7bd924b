#include "ui/recording_widget/RecordingWidgetViewModel.h"

#include "audio/ProcessTapRecorder.h"

#include <cmath>

namespace pendra {

RecordingWidgetViewModel::RecordingWidgetViewModel(
    ProcessTapRecorder* recorder, std::function<void()> stopAction, QObject* parent)
    : QObject(parent)
    , m_recorder(recorder)
    , m_stopAction(std::move(stopAction))
{
    m_timer.setInterval(1000 / 30);
    connect(&m_timer, &QTimer::timeout, this, &RecordingWidgetViewModel::updateFromRecorder);
}

void RecordingWidgetViewModel::startTimer()
{
    m_timer.stop();
    updateFromRecorder();
    m_timer.start();
}

void RecordingWidgetViewModel::stopTimer()
{
    m_timer.stop();
}

void RecordingWidgetViewModel::updateFromRecorder()
{
    if (!m_recorder)
        return;
    const double elapsed = m_recorder->elapsedTime();
    const float level = m_recorder->currentAudioLevel();
    const bool recording = m_recorder->isRecording();
    // The icon shows only while nothing records: it is not looked up 30 times a second during a recording.
    const QIcon icon = recording && m_isRecording ? m_appIcon : m_recorder->appIcon();
    // Only real changes are announced: the widget repaints what moved, not 30 times a second.
    const bool sameIcon
        = icon.cacheKey() == m_appIcon.cacheKey() || (icon.name() == m_appIcon.name() && !icon.name().isEmpty());
    const bool sameLevel = level == m_audioLevel || (std::isnan(level) && std::isnan(m_audioLevel));
    if (elapsed == m_elapsedTime && sameLevel && recording == m_isRecording && sameIcon)
        return;
    m_elapsedTime = elapsed;
    m_audioLevel = level;
    m_isRecording = recording;
    if (!sameIcon)
        m_appIcon = icon;
    emit changed();
}

void RecordingWidgetViewModel::stopRecording()
{
    if (!m_recorder)
        return;
    if (m_stopAction) {
        m_stopAction();
        return;
    }
    m_recorder->stop();
}

} // namespace pendra
