#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace pendra {

class ProcessTapRecorder;

// The tray icon and its menu: "Quick Record" (or "Stop Recording" while recording), "Open Pendra" and
// "Quit Pendra" (Ctrl+Q). The icon and the first entry follow the recorder's state. Without a tray host
// the menu still exists but cannot be reached until a host comes, and the absence is logged.
class StatusItem : public QObject {
    Q_OBJECT
public:
    static inline const QString kQuickRecord = QStringLiteral("Quick Record");
    static inline const QString kStopRecording = QStringLiteral("Stop Recording");

    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    // What the entries do; set by the delegate.
    void setOnOpen(std::function<void()> fn) { m_onOpen = std::move(fn); }
    void setOnQuit(std::function<void()> fn) { m_onQuit = std::move(fn); }
    // How "Stop Recording" ends the recording (the same path as the note screen's Stop); without one it
    // only asks the recorder to stop.
    void setOnStopRecording(std::function<void()> fn) { m_onStopRecording = std::move(fn); }
    // Whether a Quick Record can start now; when it cannot (nobody is signed in), the entry opens the
    // window instead, where the sign-in screen says what to do. Without one it always can.
    void setCanStartRecording(std::function<bool()> fn) { m_canStartRecording = std::move(fn); }

    QMenu* menu() const;
    QAction* primaryRecordingAction() const { return m_primary; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QString toolTip() const;

    void refreshStatusItem();
    void handlePrimaryRecordingActionFromStatusItem();
    void handleQuickRecordFromStatusItem();
    // Removes the recorder-state observer (at quit).
    void stopObserving();
    // From now on the first entry stays disabled (a quit waits for the recording to stop).
    void refuseNewRecordings();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QMenu> m_menu;
    QAction* m_primary = nullptr;
    QAction* m_quit = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    quint64 m_observer = 0;
    // The recorder announces a start before it reports itself recording: its own change is followed too.
    QPointer<ProcessTapRecorder> m_watchedRecorder;
    QMetaObject::Connection m_recorderConnection;
    std::function<void()> m_onOpen;
    std::function<void()> m_onQuit;
    std::function<void()> m_onStopRecording;
    std::function<bool()> m_canStartRecording;
    bool m_refusesNewRecordings = false;
};

} // namespace pendra
