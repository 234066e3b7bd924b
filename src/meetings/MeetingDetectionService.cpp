/*
 * Turns repeated snapshots of processes and window titles into start and end reports. Two
 * self-renewing timers request reads, which run on a serial worker and post their results back to
 * the service's thread, where the flags, counters and active set are changed. Process results are
 * compared with the previous scan, while Meet results must agree twice before the state flips.
 * Both paths share the active set, which keeps a meeting from being reported as started twice.
 * Reports are queued once more, so the delegate is looked up only at delivery.
 */
#include "meetings/MeetingDetectionService.h"

#include "meetings/MeetingApp.h"
#include "meetings/MeetingDetectionDelegate.h"
#include "platform/ProcessList.h"
#include "platform/SerialQueue.h"
#include "platform/WindowList.h"

#include <QHash>
#include <QMetaObject>
#include <QRegularExpression>

namespace pendra {

namespace {

    // The host of Meet's web addresses, as titles show it.
    const QString kGoogleMeetHostPath = QStringLiteral("meet.google.com/");

    // Queues fn on the service's thread; dropped when the service is gone by then.
    void backOnMain(MeetingDetectionService* service, std::function<void()> fn)
    {
        // Queued explicitly because the notify methods already run on the service's thread: a
        // direct call would enter the delegate in the middle of a state change.
        QMetaObject::invokeMethod(service, std::move(fn), Qt::QueuedConnection);
    }

} // namespace

MeetingDetectionService::MeetingDetectionService(QObject* parent)
    : MeetingDetectionService(Sources {}, parent)
{
}

MeetingDetectionService::MeetingDetectionService(Sources sources, QObject* parent)
    : QObject(parent)
    , m_sources(std::move(sources))
{
    if (!m_sources.processes)
        m_sources.processes = std::make_shared<ProcFsProcessList>();
    if (!m_sources.windows)
        m_sources.windows = std::make_shared<X11WindowList>();
    // The clock is a plain pointer that is not owned, unlike the two shared sources.
    m_clock = m_sources.clock ? m_sources.clock : &Clock::system();
    m_googleMeetDetectionQueue
        = std::make_unique<SerialQueue>(QStringLiteral("MeetingDetectionService.GoogleMeetDetection"));
    // Comes last because it uses the clock, the sources and the queue set up above.
    startMonitoring();
}

MeetingDetectionService::~MeetingDetectionService()
{
    stopMonitoring();
}

// Keeps the plain pointer for calls and, when the delegate is also a QObject, a QPointer that
// turns null on its destruction. A delegate of another kind must be replaced or set to null before
// it is destroyed. Null is accepted and silences the reports.
void MeetingDetectionService::setDelegate(MeetingDetectionDelegate* delegate)
{
    m_delegate = delegate;
    m_delegateObject = dynamic_cast<QObject*>(delegate);
    m_delegateIsObject = m_delegateObject != nullptr;
}

MeetingDetectionDelegate* MeetingDetectionService::delegate() const
{
    // The flag tells a destroyed QObject from a delegate that never was one; in both cases
    // m_delegateObject is null, but only in the second is m_delegate still usable.
    if (m_delegateIsObject && !m_delegateObject)
        return nullptr;
    return m_delegate;
}

void MeetingDetectionService::startMonitoring()
{
    m_monitoring = true;
    startGoogleMeetPolling();
    scheduleRunningApplicationsPoll();
    // Both reads happen on the worker, in this order: the first scan reports what already runs.
    requestRunningApplicationsScan();
    requestGoogleMeetCheck();
}

void MeetingDetectionService::scheduleRunningApplicationsPoll()
{
    m_runningApplicationsTimer.cancel();
    // Each firing arms the next one first, so polling goes on even when the requested scan is
    // dropped because another is in flight.
    m_runningApplicationsTimer = m_clock->schedule(runningApplicationsPollInterval, this, [this] {
        scheduleRunningApplicationsPoll();
        requestRunningApplicationsScan();
    });
}

// The in-flight flag is set and cleared on the service's thread, so it needs no lock. It stays set
// until the result is back, which keeps slow reads from piling up on the queue.
void MeetingDetectionService::requestRunningApplicationsScan()
{
    if (m_scanInFlight)
        return;
    m_scanInFlight = true;
    // The job holds its own share of the process source and uses this only to post the result
    // back.
    m_googleMeetDetectionQueue->async([this, processes = m_sources.processes] {
        QSet<QString> running = runningBundleIds(*processes);
        backOnMain(this, [this, running = std::move(running)] {
            m_scanInFlight = false;
            // A scan that finishes after stopMonitoring() still clears its flag but must not start
            // meetings again.
            if (m_monitoring)
                applyRunningApplications(running);
        });
    });
}

QSet<QString> MeetingDetectionService::runningBundleIds(const ProcessList& processes)
{
    QSet<QString> running;
    // Several processes of one application collapse into a single identifier in the set.
    for (const RunningProcess& process : processes.runningProcessesNamed(MeetingApp::allProcessNames())) {
        const QString bundleId = MeetingApp::bundleIdForProcessName(process.name);
        if (!bundleId.isEmpty())
            running.insert(bundleId);
    }
    return running;
}

// Reports the difference between two scans. For example, going from Zoom and Chrome to Chrome and
// Teams ends Zoom, leaves Chrome alone and then starts Teams. The first scan has nothing to
// compare with, so everything it finds goes through scanRunningApplications().
void MeetingDetectionService::applyRunningApplications(const QSet<QString>& running)
{
    if (!m_runningBundleIds) {
        m_runningBundleIds = running;
        scanRunningApplications(running);
        return;
    }
    // Stores the new set before any handler runs and keeps the old one for the comparison.
    const QSet<QString> previous = std::exchange(*m_runningBundleIds, running);
    // In the table's order, so that reports of one scan come in a fixed order.
    for (const MeetingApp& app : MeetingApp::supportedApps()) {
        if (running.contains(app.bundleId) && !previous.contains(app.bundleId))
            handleApplicationLaunched(app.bundleId);
        else if (!running.contains(app.bundleId) && previous.contains(app.bundleId))
            handleApplicationTerminated(app.bundleId);
    }
}

void MeetingDetectionService::scanRunningApplications(const QSet<QString>& running)
{
    for (const MeetingApp& app : MeetingApp::supportedApps()) {
        // Google Meet is found only through window titles.
        if (!running.contains(app.bundleId) || app.bundleId == googleChromeBundleId)
            continue;
        if (m_activeMeetingBundleIds.contains(app.bundleId))
            continue;
        m_activeMeetingBundleIds.insert(app.bundleId);
        notifyMeetingStarted(app);
    }
}

void MeetingDetectionService::handleApplicationLaunched(const QString& bundleId)
{
    const std::optional<MeetingApp> app = MeetingApp::lookup(bundleId);
    if (!app)
        return;
    // A running Chrome does not mean a meeting, so its launch only asks for a window check ahead
    // of the next poll.
    if (bundleId == googleChromeBundleId) {
        requestGoogleMeetCheck();
        return;
    }
    if (m_activeMeetingBundleIds.contains(bundleId))
        return;
    m_activeMeetingBundleIds.insert(bundleId);
    notifyMeetingStarted(*app);
}

void MeetingDetectionService::handleApplicationTerminated(const QString& bundleId)
{
    const std::optional<MeetingApp> app = MeetingApp::lookup(bundleId);
    if (!app)
        return;
    // Checks counted for the Chrome that quit must not count towards a meeting in its next run.
    if (bundleId == googleChromeBundleId) {
        m_googleMeetPositiveChecks = 0;
        m_googleMeetNegativeChecks = 0;
    }
    // remove() is true only for an active entry, so an application that never had a meeting ends
    // silently. A Meet ends here at once, without waiting for two negative checks.
    if (m_activeMeetingBundleIds.remove(bundleId))
        notifyMeetingEnded(*app);
}

void MeetingDetectionService::startGoogleMeetPolling()
{
    m_googleMeetPollingTimer.cancel();
    m_googleMeetPollingTimer = m_clock->schedule(googleMeetPollingInterval, this, [this] {
        startGoogleMeetPolling();
        requestGoogleMeetCheck();
    });
}

void MeetingDetectionService::requestGoogleMeetCheck()
{
    // One check at a time: a request while one is queued or running is dropped, not kept for later.
    if (m_googleMeetCheckInFlight)
        return;
    m_googleMeetCheckInFlight = true;
    m_googleMeetDetectionQueue->async([this, processes = m_sources.processes, windows = m_sources.windows] {
        const MeetCheck check = detectGoogleMeet(*processes, *windows);
        backOnMain(this, [this, check] {
            m_googleMeetCheckInFlight = false;
            applyGoogleMeetCheckResult(check.chromeRunning, check.meetFound);
        });
    });
}

MeetingDetectionService::MeetCheck MeetingDetectionService::detectGoogleMeet(
    const ProcessList& processes, WindowList& windows)
{
    MeetCheck check;
    QHash<qint64, QString> bundleIdByPid;
    for (const RunningProcess& process : processes.runningProcessesNamed(MeetingApp::allProcessNames())) {
        const QString bundleId = MeetingApp::bundleIdForProcessName(process.name);
        if (bundleId.isEmpty())
            continue;
        // Every meeting application's pid is recorded, not just Chrome's, so that a window is
        // credited to its real owner before its class name is considered.
        bundleIdByPid.insert(process.pid, bundleId);
        if (bundleId == googleChromeBundleId)
            check.chromeRunning = true;
    }
    if (!check.chromeRunning)
        return check;
    const std::optional<QList<WindowInfo>> list = windows.windows();
    // Without a window list the result is Chrome running and no Meet found, which counts as a
    // negative check.
    if (!list)
        return check;
    for (const WindowInfo& window : *list) {
        if (isGoogleMeetWindow(ownerBundleId(window, bundleIdByPid), window.title)) {
            check.meetFound = true;
            break;
        }
    }
    return check;
}

QString MeetingDetectionService::ownerBundleId(const WindowInfo& window, const QHash<qint64, QString>& bundleIdByPid)
{
    // A pid of 0 means the window names no process. A known pid wins over the class name.
    if (const auto it = bundleIdByPid.constFind(window.pid); window.pid != 0 && it != bundleIdByPid.constEnd())
        return *it;
    // A window that does not name its process, or names it by a number from another process namespace (a
    // sandboxed Chrome gives its pid inside the sandbox): Chrome's class names still tell it apart.
    if (window.wmClass.compare(QLatin1String("google-chrome"), Qt::CaseInsensitive) == 0)
        return googleChromeBundleId;
    return {};
}

bool MeetingDetectionService::isGoogleMeetWindow(const QString& ownerBundleId, const std::optional<QString>& title)
{
    if (ownerBundleId != googleChromeBundleId || !title)
        return false;
    // Lower-casing lets both tests ignore case: "Meet - ABC-DEFG-HIJ" matches the 3-4-3 letter
    // pattern below.
    const QString lower = title->toLower();
    if (lower.contains(kGoogleMeetHostPath))
        return true;
    static const QRegularExpression meetCode(QStringLiteral("[a-z]{3}-[a-z]{4}-[a-z]{3}"));
    return meetCode.match(lower).hasMatch();
}

// Each result raises one counter and resets the other, so only an unbroken run reaches the
// threshold of 2. With no meeting active, the results found, missed, found, found give positive
// counts of 1, 0, 1, 2, and the start is reported at the fourth. One missed check during a meeting
// therefore does not end it.
void MeetingDetectionService::applyGoogleMeetCheckResult(bool chromeRunning, bool meetFound)
{
    if (chromeRunning && meetFound) {
        ++m_googleMeetPositiveChecks;
        m_googleMeetNegativeChecks = 0;
    } else {
        ++m_googleMeetNegativeChecks;
        m_googleMeetPositiveChecks = 0;
    }
    // Dereferenced below without a test, which relies on the table keeping its Chrome row.
    const std::optional<MeetingApp> chrome = MeetingApp::lookup(googleChromeBundleId);
    if (m_activeMeetingBundleIds.contains(googleChromeBundleId)) {
        if (m_googleMeetNegativeChecks >= googleMeetStateTransitionThreshold) {
            m_activeMeetingBundleIds.remove(googleChromeBundleId);
            notifyMeetingEnded(*chrome);
        }
    } else if (m_googleMeetPositiveChecks >= googleMeetStateTransitionThreshold) {
        m_activeMeetingBundleIds.insert(googleChromeBundleId);
        notifyMeetingStarted(*chrome);
    }
}

void MeetingDetectionService::notifyMeetingStarted(const MeetingApp& app)
{
    // The identifier and name are copied because app may refer to a caller's local that is gone
    // when this runs.
    backOnMain(this, [this, bundleId = app.bundleId, name = app.displayName] {
        if (MeetingDetectionDelegate* target = delegate())
            target->meetingDidStart(bundleId, name);
    });
}

void MeetingDetectionService::notifyMeetingEnded(const MeetingApp& app)
{
    backOnMain(this, [this, bundleId = app.bundleId, name = app.displayName] {
        if (MeetingDetectionDelegate* target = delegate())
            target->meetingDidEnd(bundleId, name);
    });
}

// Cancels both timers, so no further polls are requested, and empties the active set directly
// instead of through the notify methods, so no end is reported.
void MeetingDetectionService::stopMonitoring()
{
    m_monitoring = false;
    m_runningApplicationsTimer.cancel();
    m_googleMeetPollingTimer.cancel();
    m_googleMeetPositiveChecks = 0;
    m_googleMeetNegativeChecks = 0;
    m_googleMeetCheckInFlight = false;
    m_activeMeetingBundleIds.clear();
}

} // namespace pendra
