#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace pendra {

class ProcessTapRecorder;

// What the floating widget shows, copied from the recorder 30 times a second, and its Stop action.
class RecordingWidgetViewModel : public QObject {
    Q_OBJECT
public:
    // recorder: kept weakly. stopAction: how Stop ends the recording (the owner saves the recording's
    // note); without one, Stop asks the recorder to stop.
    explicit RecordingWidgetViewModel(
        ProcessTapRecorder* recorder, std::function<void()> stopAction = {}, QObject* parent = nullptr);

    double elapsedTime() const { return m_elapsedTime; }
    float audioLevel() const { return m_audioLevel; }
    bool isRecording() const { return m_isRecording; }
    const QIcon& appIcon() const { return m_appIcon; }

    // Starts copying from the recorder (one copy at once, then every 1/30 s).
    void startTimer();
    void stopTimer();
    bool isTimerRunning() const { return m_timer.isActive(); }
    // One copy; nothing when the recorder is gone.
    void updateFromRecorder();
    // Ends the recording; the widget goes away when the controller next sees that nothing records.
    void stopRecording();

signals:
    // Some shown value changed.
    void changed();

private:
    QPointer<ProcessTapRecorder> m_recorder;
    std::function<void()> m_stopAction;
    double m_elapsedTime = 0;
    float m_audioLevel = 0;
    bool m_isRecording = false;
    QIcon m_appIcon;
    QTimer m_timer;
};

} // namespace pendra
