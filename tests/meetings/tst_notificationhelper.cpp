/*
 * Runs the notification helper against a fake notification service and checks three outlets: the
 * calls the service records, the console text, and what the helper posts or signals inside the
 * process. A test usually shows a notification, waits for the service to record it, then lets the
 * service send an action back. Replies and signals arrive asynchronously, so expected results are
 * polled for, while claims that nothing happened, or happened only once, follow a round trip that
 * gives stray signals time to arrive. An answer counts once per notification, even when it is
 * repeated or comes after a restart.
 */
#include "meetings/NotificationHelper.h"
#include "platform/NotificationCenter.h"
#include "store/ManagedObjectID.h"
#include "support/FakeNotificationServer.h"
#include "support/TestSupport.h"

#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace pendra;
using namespace pendra::test;

namespace {

const QString kCreateNote = QStringLiteral("createNewNoteFromMeeting");

// Collects the "createNewNoteFromMeeting" posts.
struct PostLog : QObject {
    // The userInfo of each post in order of arrival, so the size doubles as the number of answers
    // that got through.
    QList<QVariantMap> posts;
    PostLog()
    {
        // The default centre serves the whole process, so a log hears posts from whichever helper
        // makes them. The restart test relies on this: one log outlives two helpers.
        NotificationCenter::defaultCenter().observe(
            kCreateNote, this, [this](const Notification& n) { posts.append(n.userInfo); });
    }
};

struct Rig {
    // Must stay declared before the helper, whose initializer asks the server for a connection.
    // Members are destroyed in reverse, so the server also goes last.
    FakeNotificationServer server;
    NotificationHelper helper { server.clientConnection(QStringLiteral("app")) };
    PostLog log;

    // The default capabilities leave out "body-markup", so bodies are expected as plain text
    // unless a test passes its own list.
    explicit Rig(QStringList capabilities = { QStringLiteral("actions"), QStringLiteral("body") })
        : server(std::move(capabilities))
    {
    }

    // Shows one meeting notification and returns the call as the server recorded it, including the
    // id a test needs to answer it. The result is a copy, so it stays usable when later calls are
    // recorded.
    FakeNotificationServer::Call meetingNotification(const QString& app = QStringLiteral("Zoom"))
    {
        // Recorded calls pile up over a test, so the wait is for one more than before rather than
        // for a fixed number.
        const int before = int(server.notifications().size());
        helper.showMeetingNotification(app);
        // QTRY_COMPARE leaves its function with a bare return when it fails, which would not
        // compile in a function that returns a value. The lambda gives it a void function to
        // leave.
        [&] { QTRY_COMPARE(server.notifications().size(), before + 1); }();
        return server.notifications().constLast();
    }

    // Lets a signal travel the bus and reach the helper (a round trip through the server orders it).
    void roundTrip()
    {
        bool answered = false;
        // The answer needs an exchange with the service. Signals the service sent earlier come
        // ahead of its reply, so they have reached the helper by the time the callback runs.
        helper.getAuthorizationStatus(&log, [&](bool) { answered = true; });
        QTRY_VERIFY(answered);
    }
};

// Entity and store are fixed, so ids differ by key alone: two separate noteID(7) calls must
// compare equal for the active-note test to work.
ManagedObjectID noteID(qint64 key)
{
    return ManagedObjectID::permanent(QStringLiteral("Note"), key, QStringLiteral("store"));
}

} // namespace

// Each test builds its own server and helper, so counts of recorded notifications start from zero
// every time.
class TestNotificationHelper : public QObject {
    Q_OBJECT

private slots:
    void authorizationFollowsTheService()
    {
        Rig rig;
        QVERIFY(rig.server.isRunning());
        // An optional tells "no answer yet" from "answered no", which a plain bool could not.
        std::optional<bool> granted;
        rig.helper.requestAuthorization(&rig.log, [&](bool g) { granted = g; });
        QTRY_VERIFY(granted.has_value());
        QVERIFY(*granted);

        // Without a notification service on the bus: not authorised, the error printed, nothing shown.
        rig.server.setOwnsName(false);
        // The capture starts after the first, successful request, so the error text can only come
        // from the requests below.
        ConsoleCapture console;
        // Without this reset the wait below would pass at once on the first answer, and the old
        // "granted" would be checked again.
        granted.reset();
        rig.helper.requestAuthorization(&rig.log, [&](bool g) { granted = g; });
        QTRY_VERIFY(granted.has_value());
        QVERIFY(!*granted);
        QVERIFY(console.contains(QStringLiteral("Error requesting notification permission: ")));
        std::optional<bool> authorized;
        rig.helper.getAuthorizationStatus(&rig.log, [&](bool a) { authorized = a; });
        QTRY_VERIFY(authorized.has_value());
        QVERIFY(!*authorized);
        rig.helper.showMeetingNotification(QStringLiteral("Zoom"));
        // The printed error shows that the attempt has ended. Checking the empty list before that
        // would prove nothing.
        QTRY_VERIFY(console.contains(QStringLiteral("❌ Error showing notification: ")));
        QVERIFY(rig.server.notifications().isEmpty());
    }

    void meetingNotificationContent()
    {
        Rig rig;
        ConsoleCapture console;
        const auto first = rig.meetingNotification();
        const auto second = rig.meetingNotification();
        QCOMPARE(first.summary, QStringLiteral("Zoom meeting detected"));
        QCOMPARE(first.body, QStringLiteral("Would you like to record this meeting?"));
        QCOMPARE(first.appName, QStringLiteral("Pendra"));
        // The list is flat: each key is followed by its label, so six strings make three actions.
        // "default" is the click on the notification itself and does the same as Record.
        QCOMPARE(first.actions,
            QStringList({ "default", "Record", "record-meeting-action", "Record", "dismiss-action", "Dismiss" }));
        QCOMPARE(first.hints.value(QStringLiteral("urgency")).toInt(), 2);
        QCOMPARE(first.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.pendra.notes"));
        // Same application, same text, yet two ids: the second notification must not take the
        // place of the first.
        QVERIFY(first.id != second.id);
        QVERIFY(console.contains(QStringLiteral("🔔 NotificationHelper.showMeetingNotification called for: Zoom")));
        QVERIFY(console.contains(QStringLiteral("📋 Creating notification request with ID: ")));
        // The success line depends on the service's reply, which may still be under way when the
        // server has already recorded the call, so this one is waited for.
        QTRY_VERIFY(console.contains(QStringLiteral("✅ Notification request added successfully!")));
        // Nothing is closed or replaced.
        for (const auto& call : rig.server.calls())
            QVERIFY(call.method != QLatin1String("CloseNotification"));
    }

    void meetingAnswers_data()
    {
        QTest::addColumn<QString>("action");
        // Covers both effects of an answer: the post to the log and the request to bring the
        // application forward are expected together or not at all.
        QTest::addColumn<bool>("posts");
        QTest::newRow("Record") << "record-meeting-action" << true;
        QTest::newRow("click on the notification") << "default" << true;
        QTest::newRow("Dismiss") << "dismiss-action" << false;
        QTest::newRow("unknown action") << "open-settings" << false;
    }

    void meetingAnswers()
    {
        QFETCH(QString, action);
        QFETCH(bool, posts);
        Rig rig;
        const auto sent = rig.meetingNotification(QStringLiteral("Microsoft Teams"));
        // The helper learns the id the service gave only from the reply to its call. Without this
        // round trip the action could arrive before the helper can match it.
        rig.roundTrip();
        QSignalSpy activations(&rig.helper, &NotificationHelper::applicationActivationRequested);
        rig.server.invokeAction(sent.id, action);
        // The service repeats itself (and closes the notification): still one answer per notification.
        rig.server.invokeAction(sent.id, action);
        // The close comes after two equal actions, so three signals for one id must still add up
        // to a single answer.
        rig.server.closeNotification(sent.id, 2);
        rig.roundTrip();
        // Record and a click bring the application forward, once.
        QCOMPARE(activations.count(), posts ? 1 : 0);
        // For Dismiss and unknown keys the empty log means something only because the round trip
        // above has let the signals through.
        if (!posts) {
            QVERIFY(rig.log.posts.isEmpty());
            return;
        }
        QCOMPARE(rig.log.posts.size(), 1);
        QCOMPARE(rig.log.posts[0].value(QStringLiteral("meetingApp")).toString(), QStringLiteral("Microsoft Teams"));
        const QString notificationId = rig.log.posts[0].value(QStringLiteral("notificationId")).toString();
        // The posted id is a UUID, not the number the service gave. Text that doesn't parse, or a
        // missing key, yields a null UUID and fails here.
        QVERIFY(!QUuid::fromString(notificationId).isNull());
    }

    // Anyone on the bus can broadcast the service's signals; only the service's own count, and only
    // for notifications that were sent here.
    void foreignSignalsDoNothing()
    {
        Rig rig;
        const auto sent = rig.meetingNotification();
        rig.roundTrip();
        // A second client has a bus name of its own, so the sender is the one thing that sets its
        // signal apart from a real one.
        QDBusConnection intruder = rig.server.clientConnection(QStringLiteral("intruder"));
        auto forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        // Carries the id of a notification that is really open and a valid action key. With a
        // made-up id the helper could ignore the signal for the wrong reason.
        forged << sent.id << QStringLiteral("record-meeting-action");
        QVERIFY(intruder.send(forged));
        // The service itself, for an id that was never sent here.
        rig.server.invokeAction(sent.id + 100, QStringLiteral("record-meeting-action"));
        rig.roundTrip();
        QVERIFY(rig.log.posts.isEmpty());
        // The real answer still works afterwards.
        rig.server.invokeAction(sent.id, QStringLiteral("record-meeting-action"));
        // One post here also shows that the forged signal did not use up the notification's single
        // answer.
        rig.roundTrip();
        QCOMPARE(rig.log.posts.size(), 1);
    }

    // A meeting notification stays on screen across a restart of the application: its Record still records,
    // once, in the next run; one answered before the restart does nothing after it.
    void meetingAnswerAfterRestart()
    {
        // Rig is not used because the helper has to be destroyed and replaced while the server and
        // the log live on.
        FakeNotificationServer server;
        PostLog log;
        // Lets the signals sent so far reach the helper.
        const auto roundTrip = [&log](NotificationHelper& helper) {
            bool answered = false;
            helper.getAuthorizationStatus(&log, [&](bool) { answered = true; });
            QTRY_VERIFY(answered);
        };
        auto firstRun = std::make_unique<NotificationHelper>(server.clientConnection(QStringLiteral("first run")));
        firstRun->showMeetingNotification(QStringLiteral("Zoom"));
        firstRun->showMeetingNotification(QStringLiteral("Webex"));
        QTRY_COMPARE(server.notifications().size(), 2);
        // Calls are recorded in the order they were made: index 0 is Zoom and stays unanswered,
        // index 1 is Webex and is dismissed in the first run.
        const uint open = server.notifications()[0].id;
        const uint answered = server.notifications()[1].id;
        // Gives the first run both ids before it ends; they are what the next run has to
        // recognise.
        roundTrip(*firstRun);
        server.invokeAction(answered, QStringLiteral("dismiss-action"));
        server.closeNotification(answered, 2);
        roundTrip(*firstRun);
        firstRun.reset();

        NotificationHelper nextRun(server.clientConnection(QStringLiteral("next run")));
        // The new helper completes an exchange with the service before any action is sent, so the
        // signals can't outrun its start.
        roundTrip(nextRun);
        QSignalSpy activations(&nextRun, &NotificationHelper::applicationActivationRequested);
        // Four signals follow: a Record for the dismissed Webex, two for Zoom and a close. Only
        // the first Zoom action may count.
        server.invokeAction(answered, QStringLiteral("record-meeting-action"));
        server.invokeAction(open, QStringLiteral("record-meeting-action"));
        server.invokeAction(open, QStringLiteral("record-meeting-action"));
        server.closeNotification(open, 2);
        roundTrip(nextRun);
        QCOMPARE(activations.count(), 1);
        QCOMPARE(log.posts.size(), 1);
        // The next run never showed a notification itself, so the name "Zoom" has to come from
        // what the first run left behind.
        QCOMPARE(log.posts[0].value(QStringLiteral("meetingApp")).toString(), QStringLiteral("Zoom"));
    }

    void summaryNotSentForNoteOnScreen()
    {
        Rig rig;
        rig.helper.setActiveNoteObjectID(noteID(7));
        rig.helper.showSummaryReadyNotification(QStringLiteral("Shown"), noteID(7));
        rig.helper.showSummaryReadyNotification(QStringLiteral("Other"), noteID(8));
        rig.helper.showSummaryReadyNotification(QStringLiteral("No id"), std::nullopt);
        // Three requests, two notifications: note 7 is on screen and is skipped, note 8 is not,
        // and a summary without an id matches no active note. "Other" at index 0 confirms which
        // one was dropped.
        QTRY_COMPARE(rig.server.notifications().size(), 2);
        QCOMPARE(rig.server.notifications()[0].body, QStringLiteral("\"Other\" finished summarizing."));
        QCOMPARE(rig.server.notifications()[1].body, QStringLiteral("\"No id\" finished summarizing."));
        QCOMPARE(rig.server.notifications()[0].summary, QStringLiteral("Summary ready"));
        QCOMPARE(rig.server.notifications()[0].actions, QStringList({ "default", "Open" }));

        // Clearing for another note leaves the field; clearing for the shown one empties it.
        rig.helper.clearActiveNoteObjectID(noteID(8));
        QCOMPARE(rig.helper.activeNoteObjectID(), std::optional(noteID(7)));
        rig.helper.clearActiveNoteObjectID(noteID(7));
        // The same request that was dropped above now goes out, taking the count from 2 to 3.
        rig.helper.showSummaryReadyNotification(QStringLiteral("Shown"), noteID(7));
        QTRY_COMPARE(rig.server.notifications().size(), 3);
        // A click on a summary notification brings the application forward, once, and starts nothing.
        QSignalSpy activations(&rig.helper, &NotificationHelper::applicationActivationRequested);
        rig.server.invokeAction(rig.server.notifications()[2].id, QStringLiteral("default"));
        rig.server.invokeAction(rig.server.notifications()[2].id, QStringLiteral("default"));
        rig.roundTrip();
        QCOMPARE(activations.count(), 1);
        QVERIFY(rig.log.posts.isEmpty());
    }

    void summaryBody_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        // A QVariant, so that an invalid one can stand for "no title"; summaryBody turns it into
        // nullopt. A blank title is a separate case with the same "Untitled Note" result.
        QTest::addColumn<QVariant>("title");
        QTest::addColumn<QString>("body");
        const QStringList plain { QStringLiteral("body") };
        const QStringList markup { QStringLiteral("body"), QStringLiteral("body-markup") };
        QTest::newRow("trimmed") << plain << QVariant("  Weekly sync\n") << "\"Weekly sync\" finished summarizing.";
        QTest::newRow("blank") << plain << QVariant(" \n") << "\"Untitled Note\" finished summarizing.";
        QTest::newRow("none") << plain << QVariant() << "\"Untitled Note\" finished summarizing.";
        QTest::newRow("markup as text, plain server") << plain << QVariant("<a href=\"https://x.test\">R&D</a>")
                                                      << "\"<a href=\"https://x.test\">R&D</a>\" finished summarizing.";
        // The quotation marks the helper puts around the title are escaped too, so escaping has to
        // cover the finished body and not just the title.
        QTest::newRow("markup escaped for a markup server")
            << markup << QVariant("<img src=\"https://x.test/p.png\"> R&D")
            << "&quot;&lt;img src=&quot;https://x.test/p.png&quot;&gt; R&amp;D&quot; finished summarizing.";
    }

    void summaryBody()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QVariant, title);
        QFETCH(QString, body);
        Rig rig(capabilities);
        rig.helper.showSummaryReadyNotification(
            title.isValid() ? std::optional(title.toString()) : std::nullopt, noteID(3));
        QTRY_COMPARE(rig.server.notifications().size(), 1);
        QCOMPARE(rig.server.notifications()[0].body, body);
    }

    void refusedNotificationIsPrinted()
    {
        Rig rig;
        // The service is present but answers with an error, unlike the authorization test, where
        // nobody owns the name.
        rig.server.setRefusesNotify(true);
        ConsoleCapture console;
        rig.helper.showMeetingNotification(QStringLiteral("Zoom"));
        rig.helper.showSummaryReadyNotification(QStringLiteral("T"), std::nullopt);
        QTRY_VERIFY(console.contains(QStringLiteral("❌ Error showing notification: Notifications are turned off")));
        // Meeting and summary failures have different prefixes, so each line shows that its own
        // request was refused.
        QTRY_VERIFY(console.contains(QStringLiteral("❌ Error showing summary completion notification: ")));
        QVERIFY(console.contains(QStringLiteral("   Error domain: org.freedesktop.DBus.Error.Failed")));
    }
};

QTEST_GUILESS_MAIN(TestNotificationHelper)
#include "tst_notificationhelper.moc"
