/*
 * Exercises meeting detection from the bottom up: the application table, a process folder laid out
 * like /proc, stored preferences, window titles and owners, then the whole service. In the service
 * tests, scripted or real process and window lists are read when a clock moved by hand reaches a
 * poll time, and the service reports starts and ends to a delegate that records them as text.
 * Reads and reports finish through the event loop, so a test has to let it run after moving the
 * clock and before it compares the recorded events. The last two tests replace the scripted
 * sources with real processes, a notification server and an X window.
 */
#include "meetings/MeetingApp.h"
#include "meetings/MeetingDetectionDelegate.h"
#include "meetings/MeetingDetectionService.h"
#include "meetings/MeetingRecordingPreference.h"
#include "meetings/NotificationHelper.h"
#include "platform/ProcessList.h"
#include "platform/UserDefaults.h"
#include "platform/WindowList.h"
#include "support/FakeNotificationServer.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace pendra;
using namespace pendra::test;

namespace {

// These ids also appear spelled out in the expected event texts and in the expected preference
// key, so a changed id has to be changed there too.
const QString kZoom = QStringLiteral("us.zoom.xos");
const QString kChrome = QStringLiteral("com.google.Chrome");
const QString kTeams = QStringLiteral("com.microsoft.teams");

// Turns each callback into one line of text, so a test compares order, number and content of
// reports in a single list. Being a QObject, it can also be passed as the context of an
// asynchronous call, as the Zoom test does.
class RecordingDelegate : public QObject, public MeetingDetectionDelegate {
public:
    // Oldest first, for example "start us.zoom.xos Zoom"; nothing clears it, so expected lists
    // include the earlier reports of the same test.
    QStringList events;
    // Optional hook for a reaction to a start; left empty by the tests that just look at events.
    std::function<void(const QString&, const QString&)> onStart;

    void meetingDidStart(const QString& bundleId, const QString& appName) override
    {
        events << QStringLiteral("start %1 %2").arg(bundleId, appName);
        // Calling an empty std::function throws, hence the check. The event is already recorded
        // when the hook runs.
        if (onStart)
            onStart(bundleId, appName);
    }
    void meetingDidEnd(const QString& bundleId, const QString& appName) override
    {
        events << QStringLiteral("end %1 %2").arg(bundleId, appName);
    }
};

// A window list whose reads wait until the test lets them through.
class GatedWindowList : public ScriptedWindowList {
public:
    // Starts with no permits, so the first read blocks until a test releases some.
    QSemaphore gate;
    std::optional<QList<WindowInfo>> windows() override
    {
        // Blocks the calling thread before the base class is reached. The service therefore has to
        // read on a thread other than the test's, or the test could never get to its release call.
        gate.acquire();
        return ScriptedWindowList::windows();
    }
};

// The default pid is the first one that processes() hands out, so the window belongs to the first
// named process. No window class is set, which leaves the pid as the way to find the owner.
WindowInfo chromeWindow(const QString& title, qint64 pid = 4000)
{
    WindowInfo window;
    window.id = 77;
    window.pid = pid;
    window.title = title;
    return window;
}

// Folder names of a process table and their comm files' bytes.
using CommFiles = QMap<QString, QByteArray>;

QList<RunningProcess> processes(const QStringList& names)
{
    // Pid 1 is present even for an empty argument, so "no meeting application" is still a table
    // with a process in it. Names get pids by position: { zoom, zoom } gives 1 systemd, 4000 zoom,
    // 4001 zoom.
    QList<RunningProcess> list { { 1, QStringLiteral("systemd") } };
    qint64 pid = 4000;
    for (const QString& name : names)
        list.append({ pid++, name });
    return list;
}

// A service over scripted lists and a clock the test moves.
struct Rig {
    // The service keeps the address of this clock and of the delegate below. Members are destroyed
    // in reverse order, so both have to stay declared before the service.
    ManualClock clock;
    std::shared_ptr<ScriptedProcessList> processList = std::make_shared<ScriptedProcessList>();
    std::shared_ptr<ScriptedWindowList> windowList;
    RecordingDelegate delegate;
    std::unique_ptr<MeetingDetectionService> service;

    // The default argument makes a fresh list for each rig, so no script carries over between
    // tests.
    explicit Rig(std::shared_ptr<ScriptedWindowList> windows = std::make_shared<ScriptedWindowList>())
        : windowList(std::move(windows))
    {
    }

    // Separate from construction so that a test can fill the lists first: the service begins its
    // first read as soon as it exists.
    void start()
    {
        service = std::make_unique<MeetingDetectionService>(
            MeetingDetectionService::Sources { processList, windowList, &clock });
        service->setDelegate(&delegate);
    }

    // Waits until the reads under way have been applied and their reports delivered.
    void settle()
    {
        // Runs the event loop while waiting. On a timeout the macro marks the test as failed but
        // returns from settle() alone, so the calling test goes on with its next line.
        QTRY_VERIFY(!service->hasReadInFlight());
        // A finished read may still have reports queued, and handling one event can post another,
        // so the loop gets a few more passes.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // For steps whose checks should be complete on return. A test that needs a read to stay
    // blocked, or expects no read at all, moves the clock directly instead.
    void advance(double seconds)
    {
        clock.advance(seconds);
        settle();
    }
};

// A process of the given name: a copy of sleep, which the kernel then calls by that name.
class NamedProcess {
public:
    // quitsOnInputEnd: the program ends by itself when its standard input closes; others are terminated.
    NamedProcess(const QString& name, const QString& program, const QStringList& arguments, bool quitsOnInputEnd)
        : m_quitsOnInputEnd(quitsOnInputEnd)
    {
        // Linux takes the process name from the file name of the program and cuts it to 15 bytes,
        // so a longer name would not show up in full.
        const QString path = m_dir.filePath(name);
        QFile::copy(program, path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        m_process.start(path, arguments);
        // The outcome is not kept here; callers check the state or wait for output before relying
        // on the process.
        m_process.waitForStarted(5000);
    }
    // The body runs before the members are destroyed, so the program has ended by the time its
    // folder is removed.
    ~NamedProcess() { end(); }

    QProcess& process() { return m_process; }
    void end()
    {
        // Makes a second call harmless: tests call end() themselves and the destructor calls it
        // again.
        if (m_process.state() == QProcess::NotRunning)
            return;
        // A program that reads its input sees the end of it and leaves by its own path; sleep
        // reads no input and needs the signal.
        if (m_quitsOnInputEnd)
            m_process.closeWriteChannel();
        else
            m_process.terminate();
        // Waiting also reaps the child, so its entry has left /proc when this returns and the next
        // poll can't find it. At worst it takes two waits of 5 seconds.
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    bool m_quitsOnInputEnd;
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace

class TestMeetingDetection : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;

public:
    // Set in the constructor, before the first test function runs, so code that looks up the
    // configuration folder later gets the temporary one and not the user's own.
    TestMeetingDetection() { qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8()); }

private slots:
    void tableAndLookup()
    {
        QStringList rows;
        for (const MeetingApp& app : MeetingApp::supportedApps())
            rows << app.bundleId + QLatin1Char('/') + app.displayName;
        // Compares the whole table, so adding, renaming or reordering an application fails here.
        QCOMPARE(rows,
            QStringList(
                { "us.zoom.xos/Zoom", "com.google.Chrome/Google Meet", "com.microsoft.teams/Microsoft Teams" }));
        QCOMPARE(MeetingApp::lookup(kTeams)->displayName, QStringLiteral("Microsoft Teams"));
        // Ids are matched with exact case, and so are process names: "Zoom" below yields an empty
        // id although "zoom" is a known name.
        QVERIFY(!MeetingApp::lookup(QStringLiteral("US.zoom.xos")));
        QVERIFY(!MeetingApp::lookup(QStringLiteral("com.apple.FaceTime")));
        QCOMPARE(MeetingApp::bundleIdForProcessName(QStringLiteral("teams-for-linux")), kTeams);
        QCOMPARE(MeetingApp::bundleIdForProcessName(QStringLiteral("google-chrome")), kChrome);
        QCOMPARE(MeetingApp::bundleIdForProcessName(QStringLiteral("Zoom")), QString());
    }

    // A folder laid out like /proc: what is read as a process, and what a look for the meeting applications
    // keeps of it. Entries map a folder name to its comm file's bytes (a null array: no comm file); statuses
    // map a folder name to its status file's bytes (none: no status file, the folder's owner counts).
    void processTableFolder_data()
    {
        QTest::addColumn<CommFiles>("entries");
        QTest::addColumn<CommFiles>("statuses");
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<QStringList>("meetingApps");
        const QByteArray us = QByteArray::number(::getuid());
        // Has only to differ from our own id. In the last row, 30 and 31 are dropped because their
        // Uid line names the other user, 32 stays because it names us, and 33 has no status file,
        // so the owner of its folder, the user running the test, decides. Entry 30 has other lines
        // before and after Uid, so the line must be found by its label.
        const QByteArray other = QByteArray::number(::getuid() + 1);
        QTest::newRow("names as the kernel writes them")
            << CommFiles { { "1", "systemd\n" }, { "4000", "zoom\n" }, { "4001", "chrome\n" },
                   { "4002", "teams-for-linux\n" } }
            << CommFiles {} << QStringList { "1 systemd", "4000 zoom", "4001 chrome", "4002 teams-for-linux" }
            << QStringList { "4000 zoom", "4001 chrome", "4002 teams-for-linux" };
        // All of these are listed as processes but none is kept: matching is on the whole name, so
        // "teams-for-linu", one letter short, doesn't count. The name with an umlaut also checks
        // that the bytes are decoded as UTF-8.
        QTest::newRow("near names are other programs")
            << CommFiles { { "10", "zoomer\n" }, { "11", "chrom\n" }, { "12", "Zoom\n" }, { "13", "teams-for-linu\n" },
                   { "14", "zoöm\n" } }
            << CommFiles {} << QStringList { "10 zoomer", "11 chrom", "12 Zoom", "13 teams-for-linu", "14 zoöm" }
            << QStringList();
        // "self" and "12a" are not numbers, and the twenty nines exceed the largest 64-bit value.
        // Folder 20 has no comm file and 21 an empty one, so neither has a name. Folder 22 shows
        // that a missing final newline is accepted.
        QTest::newRow("entries that are no process")
            << CommFiles { { "self", "zoom\n" }, { "12a", "zoom\n" }, { "99999999999999999999", "zoom\n" },
                   { "20", QByteArray() }, { "21", "" }, { "22", "chrome" } }
            << CommFiles {} << QStringList { "22 chrome" } << QStringList { "22 chrome" };
        // Another user's session on this machine runs Zoom and Chrome: no meeting of this user's.
        QTest::newRow("other users' processes")
            << CommFiles { { "30", "zoom\n" }, { "31", "chrome\n" }, { "32", "zoom\n" }, { "33", "teams\n" } }
            << CommFiles { { "30",
                               "Name:\tzoom\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + other + "\t" + other + "\t"
                                   + other + "\t" + other + "\nGid:\t0\t0\t0\t0\n" },
                   { "31", "Name:\tchrome\nUid:\t" + other + "\t" + other + "\t" + other + "\t" + other + "\n" },
                   { "32", "Name:\tzoom\nUid:\t" + us + "\t" + us + "\t" + us + "\t" + us + "\n" } }
            << QStringList { "32 zoom", "33 teams" } << QStringList { "32 zoom", "33 teams" };
    }

    void processTableFolder()
    {
        QFETCH(CommFiles, entries);
        QFETCH(CommFiles, statuses);
        QFETCH(QStringList, all);
        QFETCH(QStringList, meetingApps);
        QTemporaryDir root;
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            QVERIFY(QDir(root.path()).mkdir(entry.key()));
            // Leaves the folder without a comm file. An empty but non-null array goes on and
            // creates an empty file, which is a different case.
            if (entry.value().isNull())
                continue;
            // Closed, and so written out, at the end of each pass, before the list reads the
            // folder.
            QFile comm(root.filePath(entry.key() + QStringLiteral("/comm")));
            QVERIFY(comm.open(QIODevice::WriteOnly));
            comm.write(entry.value());
        }
        for (auto status = statuses.cbegin(); status != statuses.cend(); ++status) {
            // The folder must exist from the loop above, so a row's status keys have to be among
            // its entry keys.
            QFile file(root.filePath(status.key() + QStringLiteral("/status")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(status.value());
        }
        const auto listed = [](const QList<RunningProcess>& processes) {
            QStringList rows;
            for (const RunningProcess& process : processes)
                rows << QStringLiteral("%1 %2").arg(process.pid).arg(process.name);
            // Folder order is not part of the contract, so rows are sorted. They sort as text,
            // with "10 x" before "4 x", and the expected lists have to be written in that order.
            rows.sort();
            return rows;
        };
        const ProcFsProcessList list(root.path());
        QCOMPARE(listed(list.runningProcesses()), all);
        QCOMPARE(listed(list.runningProcessesNamed(MeetingApp::allProcessNames())), meetingApps);
        // A scripted list, filtered by the same names, keeps the same processes.
        ScriptedProcessList scripted;
        scripted.setProcesses(list.runningProcesses());
        QCOMPARE(listed(scripted.runningProcessesNamed(MeetingApp::allProcessNames())), meetingApps);
    }

    void storedPreference_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<MeetingRecordingPreference>("expected");
        // An invalid variant stands for a key that is absent, which is not the same as an empty
        // stored string.
        QTest::newRow("never written") << QVariant() << MeetingRecordingPreference::ask;
        QTest::newRow("always") << QVariant("always") << MeetingRecordingPreference::always;
        QTest::newRow("ask") << QVariant("ask") << MeetingRecordingPreference::ask;
        QTest::newRow("never") << QVariant("never") << MeetingRecordingPreference::never;
        // Anything but the exact lower-case words falls back to asking, so an unreadable value
        // neither records unasked nor silences the prompt.
        QTest::newRow("capitalised") << QVariant("Always") << MeetingRecordingPreference::ask;
        QTest::newRow("empty") << QVariant("") << MeetingRecordingPreference::ask;
        QTest::newRow("other text") << QVariant("sometimes") << MeetingRecordingPreference::ask;
        QTest::newRow("a number") << QVariant(2) << MeetingRecordingPreference::ask;
    }

    void storedPreference()
    {
        QFETCH(QVariant, stored);
        QFETCH(MeetingRecordingPreference, expected);
        UserDefaults& defaults = UserDefaults::standard();
        const QString key = meetingRecordingPreferenceKey(kZoom);
        // Pins the spelling of the key: values already stored would no longer be found if it
        // changed.
        QCOMPARE(key, QStringLiteral("meetingRecordingPreference.us.zoom.xos"));
        if (stored.isValid())
            defaults.setValue(key, stored);
        else
            defaults.remove(key);
        // Only the Chrome key says never: the other applications keep their own value.
        defaults.setValue(meetingRecordingPreferenceKey(kChrome), QStringLiteral("never"));
        // The qualifier is needed because this test function has the same name and would hide the
        // free function.
        QCOMPARE(pendra::storedPreference(kZoom), expected);
        QCOMPARE(pendra::storedPreference(kChrome), MeetingRecordingPreference::never);
        QCOMPARE(pendra::storedPreference(kTeams), MeetingRecordingPreference::ask);
        QCOMPARE(pendra::storedPreference(QStringLiteral("com.example.other")), MeetingRecordingPreference::ask);
        // The defaults object is shared by all tests in the program, so the keys are removed to
        // keep them from affecting later ones.
        defaults.remove(key);
        defaults.remove(meetingRecordingPreferenceKey(kChrome));
    }

    void googleMeetWindow_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QVariant>("title");
        QTest::addColumn<bool>("isMeet");
        // A code is three letters, four and three, joined by hyphens; here "abc-defg-hij" is
        // enough without any address.
        QTest::newRow("meet code") << kChrome << QVariant("Meet – abc-defg-hij") << true;
        QTest::newRow("address in capitals") << kChrome << QVariant("MEET.GOOGLE.COM/XYZ - Google Chrome") << true;
        // Accepted although it is no meeting: "foo-barb-azz" also has groups of 3, 4 and 3, and
        // the shape is what counts.
        QTest::newRow("code-shaped word in other text") << kChrome << QVariant("Notes on foo-barb-azz draft") << true;
        QTest::newRow("groups of 2, 4 and 3") << kChrome << QVariant("ab-defg-hij") << false;
        QTest::newRow("plain page") << kChrome << QVariant("Inbox - Google Chrome") << false;
        QTest::newRow("no title") << kChrome << QVariant() << false;
        // A perfect title doesn't help when the owner is not Chrome; an unknown owner is treated
        // the same way.
        QTest::newRow("other application") << kZoom << QVariant("meet.google.com/abc-defg-hij") << false;
        QTest::newRow("unknown owner") << QString() << QVariant("meet.google.com/abc-defg-hij") << false;
    }

    void googleMeetWindow()
    {
        QFETCH(QString, owner);
        QFETCH(QVariant, title);
        QFETCH(bool, isMeet);
        // Keeps a window that has no title apart from one whose title is empty.
        const std::optional<QString> text = title.isValid() ? std::optional(title.toString()) : std::nullopt;
        QCOMPARE(MeetingDetectionService::isGoogleMeetWindow(owner, text), isMeet);
    }

    void windowOwners()
    {
        // Stands for the meeting processes found in one read, by pid. The pid is tried first and
        // the window class is the fallback.
        const QHash<qint64, QString> byPid { { 10, kChrome }, { 11, kZoom } };
        WindowInfo window;
        window.pid = 10;
        QCOMPARE(MeetingDetectionService::ownerBundleId(window, byPid), kChrome);
        window.pid = 11;
        window.wmClass = QStringLiteral("Google-chrome");
        // A window of another meeting application's process is that application's, whatever its class says.
        QCOMPARE(MeetingDetectionService::ownerBundleId(window, byPid), kZoom);
        // A pid of no meeting process, as Chrome in a Flatpak sandbox gives its pid inside the sandbox: the class
        // tells.
        window.pid = 2;
        QCOMPARE(MeetingDetectionService::ownerBundleId(window, byPid), kChrome);
        // Zero is not in the map either, so the class decides again.
        window.pid = 0;
        QCOMPARE(MeetingDetectionService::ownerBundleId(window, byPid), kChrome);
        // With neither pid nor class known the owner is an empty id, which the title check above
        // refuses.
        window.wmClass = QStringLiteral("firefox");
        QCOMPARE(MeetingDetectionService::ownerBundleId(window, byPid), QString());
    }

    void alreadyRunningAppReportedOnceAfterCreation()
    {
        Rig rig;
        rig.processList->setProcesses(processes({ QStringLiteral("zoom"), QStringLiteral("zoom") }));
        rig.start();
        // Nothing may be reported while the service is being created, since the delegate is
        // attached after that and would miss it.
        QVERIFY(rig.delegate.events.isEmpty());
        rig.settle();
        QCOMPARE(rig.delegate.events, QStringList { "start us.zoom.xos Zoom" });
        // Both kinds of poll come round again with Zoom still running; a repeated sighting must
        // not produce a second start.
        rig.advance(MeetingDetectionService::runningApplicationsPollInterval);
        rig.advance(MeetingDetectionService::googleMeetPollingInterval);
        QCOMPARE(rig.delegate.events.size(), 1);
        QCOMPARE(rig.service->activeMeetingBundleIds(), QSet<QString> { kZoom });
    }

    void launchesAndTerminations()
    {
        Rig rig;
        rig.start();
        // Lets the first read finish with no meeting application in the list, so the start below
        // comes from a later poll.
        rig.settle();
        // Both Teams clients run: one application, one meeting; it runs while either process does.
        rig.processList->setProcesses(processes({ QStringLiteral("teams"), QStringLiteral("teams-for-linux") }));
        rig.advance(2);
        // The remaining client also moves from pid 4001 to 4000, as pids go by position, so the
        // meeting can't be tied to one pid.
        rig.processList->setProcesses(processes({ QStringLiteral("teams-for-linux") }));
        rig.advance(2);
        QCOMPARE(rig.delegate.events, QStringList { "start com.microsoft.teams Microsoft Teams" });
        rig.processList->setProcesses(processes({}));
        rig.advance(2);
        // One poll more than needed, to show that the end is not repeated.
        rig.advance(2);
        QCOMPARE(rig.delegate.events,
            QStringList({ "start com.microsoft.teams Microsoft Teams", "end com.microsoft.teams Microsoft Teams" }));
        // A process whose name differs only in case is not the application.
        rig.processList->setProcesses(processes({ QStringLiteral("Zoom"), QStringLiteral("Teams") }));
        rig.advance(2);
        QCOMPARE(rig.delegate.events.size(), 2);
    }

    void googleMeetNeedsTwoAgreeingChecks()
    {
        Rig rig;
        rig.processList->setProcesses(processes({ QStringLiteral("chrome"), QStringLiteral("chrome") }));
        rig.windowList->setWindows(QList { chromeWindow(QStringLiteral("Meet – abc-defg-hij")) });
        rig.start();
        rig.settle();
        // Chrome running is no meeting by itself, and one positive check is not enough.
        QVERIFY(rig.delegate.events.isEmpty());
        // The check at creation was the first positive one and this is the second, so the meeting
        // starts here.
        rig.advance(5);
        QCOMPARE(rig.delegate.events, QStringList { "start com.google.Chrome Google Meet" });

        // One negative check inside a meeting only restarts the count.
        rig.windowList->setWindows(QList { chromeWindow(QStringLiteral("Inbox")) });
        // Negative, then positive: the positive check sets the count of negatives back to zero, so
        // the two negatives further down have to be new ones.
        rig.advance(5);
        rig.windowList->setWindows(QList { chromeWindow(QStringLiteral("Meet – abc-defg-hij")) });
        rig.advance(5);
        QCOMPARE(rig.delegate.events.size(), 1);
        // No window list (no display) counts as negative.
        rig.windowList->setWindows(std::nullopt);
        // The first negative leaves the meeting running and the second ends it; a missing list is
        // not treated as "unknown" and skipped.
        rig.advance(5);
        rig.advance(5);
        QCOMPARE(rig.delegate.events,
            QStringList({ "start com.google.Chrome Google Meet", "end com.google.Chrome Google Meet" }));
        rig.advance(5);
        QCOMPARE(rig.delegate.events.size(), 2);
    }

    void chromeQuitEndsMeetingAtOnce()
    {
        Rig rig;
        rig.processList->setProcesses(processes({ QStringLiteral("chrome") }));
        rig.windowList->setWindows(QList { chromeWindow(QStringLiteral("meet.google.com/abc-defg-hij")) });
        rig.start();
        rig.settle();
        rig.advance(5);
        QCOMPARE(rig.delegate.events.size(), 1);
        // The scripted window still has its Meet title, so the end can come only from the process
        // having gone. It takes one process poll, not two negative window checks.
        rig.processList->setProcesses(processes({}));
        rig.advance(2);
        QCOMPARE(rig.delegate.events.last(), QStringLiteral("end com.google.Chrome Google Meet"));
        // Without Chrome the window list is not read.
        const int reads = rig.windowList->readCount();
        // Two window check times pass; the read count taken before them must not move.
        rig.advance(5);
        rig.advance(5);
        QCOMPARE(rig.windowList->readCount(), reads);
        QCOMPARE(rig.delegate.events.size(), 2);
    }

    void oneCheckAtATime()
    {
        auto gated = std::make_shared<GatedWindowList>();
        // The gate is shut at this point, so settle() can't be used until permits are released: it
        // would wait for the blocked read until its timeout.
        Rig rig(gated);
        rig.processList->setProcesses(processes({ QStringLiteral("chrome") }));
        gated->setWindows(QList { chromeWindow(QStringLiteral("Meet – abc-defg-hij")) });
        rig.start();
        // The first check waits on the window list; ticks meanwhile are dropped, not queued.
        rig.clock.advance(5);
        rig.clock.advance(5);
        rig.clock.advance(5);
        // More permits than the test needs, so that queued ticks, if there were any, would run and
        // show up in the count below. The surplus also serves the read after the next step.
        gated->gate.release(10);
        rig.settle();
        // One read for the start and three ticks. Had the ticks been queued, further positive
        // checks would have followed and the meeting would have started already.
        QCOMPARE(gated->readCount(), 1);
        QVERIFY(rig.delegate.events.isEmpty());
        rig.advance(5);
        QCOMPARE(gated->readCount(), 2);
        QCOMPARE(rig.delegate.events, QStringList { "start com.google.Chrome Google Meet" });
    }

    void stopMonitoringEndsObservation()
    {
        Rig rig;
        rig.processList->setProcesses(processes({ QStringLiteral("zoom") }));
        rig.start();
        rig.settle();
        QCOMPARE(rig.delegate.events.size(), 1);
        rig.service->stopMonitoring();
        // A second stop must change nothing.
        rig.service->stopMonitoring();
        QVERIFY(rig.service->activeMeetingBundleIds().isEmpty());
        // Zoom is gone and Teams is new, so a read after the stop would give both an end and a
        // start to report.
        rig.processList->setProcesses(processes({ QStringLiteral("teams") }));
        const int reads = rig.processList->readCount();
        rig.clock.advance(60);
        QCoreApplication::processEvents();
        QCOMPARE(rig.processList->readCount(), reads);
        // Stopping empties the active set without reporting an end for the Zoom meeting.
        QCOMPARE(rig.delegate.events.size(), 1);
    }

    void releasedDelegateGetsNothing()
    {
        Rig rig;
        rig.processList->setProcesses(processes({ QStringLiteral("zoom") }));
        // Kept outside the rig because it has to be destroyed while the service is still alive,
        // which the rig's own delegate never is.
        auto delegate = std::make_unique<RecordingDelegate>();
        rig.service = std::make_unique<MeetingDetectionService>(
            MeetingDetectionService::Sources { rig.processList, rig.windowList, &rig.clock });
        rig.service->setDelegate(delegate.get());
        QTRY_VERIFY(!rig.service->hasReadInFlight());
        // Destroyed after the read has ended but before the extra event loop passes, so a report
        // still queued would find its receiver gone.
        delegate.reset();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QVERIFY(!rig.service->delegate());
        // Detection doesn't depend on a listener: the meeting is still tracked.
        QCOMPARE(rig.service->activeMeetingBundleIds(), QSet<QString> { kZoom });
    }

    // A real process named zoom, found in the real process table, under each preference.
    void realZoomProcessFollowsPreference_data()
    {
        QTest::addColumn<QString>("preference");
        QTest::addColumn<int>("notifications");
        QTest::addColumn<QStringList>("recordings");
        QTest::newRow("ask") << "ask" << 1 << QStringList();
        QTest::newRow("always") << "always" << 0 << QStringList { "Zoom Meeting" };
        QTest::newRow("never") << "never" << 0 << QStringList();
    }

    void realZoomProcessFollowsPreference()
    {
        QFETCH(QString, preference);
        QFETCH(int, notifications);
        QFETCH(QStringList, recordings);
        // Stored before the process starts, because the hook looks the preference up at the moment
        // of the start report.
        UserDefaults::standard().setValue(meetingRecordingPreferenceKey(kZoom), preference);
        FakeNotificationServer server;
        QVERIFY(server.isRunning());
        NotificationHelper helper(server.clientConnection(QStringLiteral("app")));

        ManualClock clock;
        RecordingDelegate delegate;
        QStringList started;
        // What the workspace does with a started meeting, reduced to its outcome.
        delegate.onStart = [&](const QString& bundleId, const QString& appName) {
            switch (pendra::storedPreference(bundleId)) {
            case MeetingRecordingPreference::always:
                started << appName + QStringLiteral(" Meeting");
                break;
            case MeetingRecordingPreference::ask:
                // The answer may come after this function has returned, so the name is captured by
                // value; the helper is declared before the service and outlives it.
                helper.getAuthorizationStatus(&delegate, [&helper, appName](bool authorized) {
                    if (authorized)
                        helper.showMeetingNotification(appName);
                });
                break;
            case MeetingRecordingPreference::never:
                break;
            }
        };
        MeetingDetectionService service(MeetingDetectionService::Sources {
            std::make_shared<ProcFsProcessList>(), std::make_shared<ScriptedWindowList>(), &clock });
        service.setDelegate(&delegate);
        // The first read must be over before the process is launched, so that the start is the
        // result of a poll that saw it appear.
        QTRY_VERIFY(!service.hasReadInFlight());
        QVERIFY(!delegate.events.contains(QStringLiteral("start us.zoom.xos Zoom")));

        NamedProcess zoom(QStringLiteral("zoom"), QStringLiteral("/bin/sleep"), { QStringLiteral("600") }, false);
        QCOMPARE(zoom.process().state(), QProcess::Running);
        clock.advance(MeetingDetectionService::runningApplicationsPollInterval);
        // Compares the full list, so a Teams or Zoom client of the same user running on the
        // machine would make this fail.
        QTRY_COMPARE(delegate.events, QStringList { "start us.zoom.xos Zoom" });
        // The authorization answer and the notification take further event loop turns, so the
        // count is waited for. With 0 expected it passes at once; the count is compared again
        // after the end report.
        QTRY_COMPARE(server.notifications().size(), notifications);
        if (notifications)
            QCOMPARE(server.notifications().constFirst().summary, QStringLiteral("Zoom meeting detected"));
        QCOMPARE(started, recordings);

        zoom.end();
        clock.advance(MeetingDetectionService::runningApplicationsPollInterval);
        QTRY_COMPARE(delegate.events, QStringList({ "start us.zoom.xos Zoom", "end us.zoom.xos Zoom" }));
        QCOMPARE(server.notifications().size(), notifications);
        UserDefaults::standard().remove(meetingRecordingPreferenceKey(kZoom));
    }

    // A real X window titled like a Meet, owned by a real process named chrome.
    void realChromeMeetWindowDetected_data()
    {
        QTest::addColumn<bool>("clientList");
        QTest::newRow("window manager's client list") << true;
        QTest::newRow("no window manager") << false;
    }

    void realChromeMeetWindowDetected()
    {
        QFETCH(bool, clientList);
        // Without a display this fails and is not skipped, so the session that runs the tests has
        // to provide one.
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "the test session provides an X display");
        QStringList arguments { QStringLiteral("Meet – abc-defg-hij"), QStringLiteral("google-chrome"),
            QStringLiteral("Google-chrome") };
        if (clientList)
            arguments << QStringLiteral("--client-list");
        NamedProcess chrome(QStringLiteral("chrome"), QStringLiteral(WINDOW_HELPER_PATH), arguments, true);
        // The helper prints the window id on its first line, so waiting for output also waits for
        // the window.
        QVERIFY(chrome.process().waitForReadyRead(5000));
        // Text that is not a number converts to 0, which the next check rejects.
        const uint windowId = chrome.process().readLine().trimmed().toUInt();
        QVERIFY(windowId != 0);

        auto windows = std::make_shared<X11WindowList>();
        const auto list = windows->windows();
        QVERIFY(list);
        // Searched by id, as the display may hold other windows with any title.
        const auto published
            = std::find_if(list->begin(), list->end(), [&](const WindowInfo& w) { return w.id == windowId; });
        QVERIFY(published != list->end());
        QCOMPARE(published->title, std::optional(QStringLiteral("Meet – abc-defg-hij")));
        // This match lets the service find the owner by pid. The class is checked too, since it is
        // the fallback when the pid is unknown.
        QCOMPARE(published->pid, chrome.process().processId());
        QCOMPARE(published->wmClass, QStringLiteral("Google-chrome"));

        ManualClock clock;
        RecordingDelegate delegate;
        MeetingDetectionService service(
            MeetingDetectionService::Sources { std::make_shared<ProcFsProcessList>(), windows, &clock });
        // The window is already there, so the check at creation is the first positive one and a
        // single further interval is enough for the start.
        service.setDelegate(&delegate);
        QTRY_VERIFY(!service.hasReadInFlight());
        clock.advance(MeetingDetectionService::googleMeetPollingInterval);
        QTRY_COMPARE(delegate.events, QStringList { "start com.google.Chrome Google Meet" });

        // Process and window vanish together; one process poll then reports the end without
        // waiting for two negative window checks.
        chrome.end();
        clock.advance(MeetingDetectionService::runningApplicationsPollInterval);
        QTRY_COMPARE(delegate.events,
            QStringList({ "start com.google.Chrome Google Meet", "end com.google.Chrome Google Meet" }));
    }
};

// Creates a core application without a GUI, so Qt itself opens no display; the X window list is
// used without a Qt platform plugin. The moc file is included because the Q_OBJECT class is
// declared in a source file.
QTEST_GUILESS_MAIN(TestMeetingDetection)
#include "tst_meetingdetection.moc"
