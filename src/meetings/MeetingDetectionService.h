#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace pendra {

class MeetingDetectionDelegate;
class ProcessList;
class SerialQueue;
class WindowList;
struct MeetingApp;
struct WindowInfo;

// Notices meetings in Zoom and Microsoft Teams (the application runs) and in Google Meet (a Chrome
// window whose title shows a Meet address or code, seen by two agreeing checks in a row) and tells its
// delegate when one starts and ends. Monitoring starts on creation.
//
// The process table and the window list are read on the service's own worker, one read at a time; the
// results are applied on the GUI thread, where every report reaches the delegate, always from a later
// turn of the event loop than the one that noticed the change.
class MeetingDetectionService : public QObject {
    Q_OBJECT
public:
    // Where the service looks; anything left empty is the real one (/proc, the X11 display, the
    // system clock, which must outlive the service).
    struct Sources {
        std::shared_ptr<ProcessList> processes;
        std::shared_ptr<WindowList> windows;
        Clock* clock = nullptr;
    };

    static inline const QString googleChromeBundleId = QStringLiteral("com.google.Chrome");
    static constexpr double googleMeetPollingInterval = 5.0;
    // How often the process table is read for launches and terminations.
    static constexpr double runningApplicationsPollInterval = 2.0;
    static constexpr qint64 googleMeetStateTransitionThreshold = 2;

    explicit MeetingDetectionService(QObject* parent = nullptr);
    explicit MeetingDetectionService(Sources sources, QObject* parent = nullptr);
    ~MeetingDetectionService() override;

    // Held weakly when it is a QObject; set right after creation to receive the first reports.
    void setDelegate(MeetingDetectionDelegate* delegate);
    MeetingDetectionDelegate* delegate() const;

    // Ends all observation; active meetings are forgotten without an end report. Safe to call twice.
    void stopMonitoring();

    // The identifiers whose meeting was reported started and not yet ended.
    const QSet<QString>& activeMeetingBundleIds() const { return m_activeMeetingBundleIds; }
    bool isMonitoring() const { return m_monitoring; }
    // Whether a read of the process table or a Meet check is queued or running.
    bool hasReadInFlight() const { return m_scanInFlight || m_googleMeetCheckInFlight; }

    // Whether a window shows a Google Meet: owned by Chrome, with a title that holds Meet's address or a
    // Meet code.
    static bool isGoogleMeetWindow(const QString& ownerBundleId, const std::optional<QString>& title);
    // The application owning a window: the row of the meeting process it names, else its WM_CLASS; empty when
    // neither is known.
    static QString ownerBundleId(const WindowInfo& window, const QHash<qint64, QString>& bundleIdByPid);
    // One Meet check over a process and a window list: whether Chrome runs, and whether a Meet window
    // was found. The window list is not read while Chrome is not running.
    struct MeetCheck {
        bool chromeRunning = false;
        bool meetFound = false;
    };
    static MeetCheck detectGoogleMeet(const ProcessList& processes, WindowList& windows);
    // The identifiers of the meeting applications that have a process in the list.
    static QSet<QString> runningBundleIds(const ProcessList& processes);

private:
    void startMonitoring();
    void scheduleRunningApplicationsPoll();
    void requestRunningApplicationsScan();
    void applyRunningApplications(const QSet<QString>& running);
    void scanRunningApplications(const QSet<QString>& running);
    void handleApplicationLaunched(const QString& bundleId);
    void handleApplicationTerminated(const QString& bundleId);
    void startGoogleMeetPolling();
    void requestGoogleMeetCheck();
    void applyGoogleMeetCheckResult(bool chromeRunning, bool meetFound);
    void notifyMeetingStarted(const MeetingApp& app);
    void notifyMeetingEnded(const MeetingApp& app);

    Sources m_sources;
    Clock* m_clock = nullptr;
    MeetingDetectionDelegate* m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;
    bool m_delegateIsObject = false;
    bool m_monitoring = false;
    QSet<QString> m_activeMeetingBundleIds;
    ScheduledCall m_googleMeetPollingTimer;
    ScheduledCall m_runningApplicationsTimer;
    qint64 m_googleMeetPositiveChecks = 0;
    qint64 m_googleMeetNegativeChecks = 0;
    bool m_googleMeetCheckInFlight = false;
    bool m_scanInFlight = false;
    // The applications running at the last scan; none before the first.
    std::optional<QSet<QString>> m_runningBundleIds;
    // Last member: destroyed first, so the worker has finished before anything it reports to is gone.
    std::unique_ptr<SerialQueue> m_googleMeetDetectionQueue;
};

} // namespace pendra
