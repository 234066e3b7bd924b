#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/ErrorReporter.h"
#include "platform/Graphemes.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "support/ManualClock.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <thread>

using namespace pendra;

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Limits count what a reader sees as one character: a letter with its accents, an emoji sequence
    // or a flag, a CR LF pair.
    void graphemes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<QString>("firstTwo");
        QTest::addColumn<QString>("lastTwo");
        QTest::newRow("empty") << QString() << qsizetype(0) << QString() << QString();
        QTest::newRow("plain") << QStringLiteral("abc") << qsizetype(3) << QStringLiteral("ab") << QStringLiteral("bc");
        QTest::newRow("shorter than the cut")
            << QStringLiteral("a") << qsizetype(1) << QStringLiteral("a") << QStringLiteral("a");
        const QString accented = QStringLiteral("e\u0301e\u0301x"); // é as e + combining acute, twice
        QTest::newRow("combining accents") << accented << qsizetype(3) << accented.left(4) << accented.mid(2);
        const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD"); // with a skin tone
        const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
        QTest::newRow("emoji with a modifier and a flag") << QString(thumb + flag + QLatin1Char('!')) << qsizetype(3)
                                                          << QString(thumb + flag) << QString(flag + QLatin1Char('!'));
        QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << qsizetype(3) << QStringLiteral("a\r\n")
                               << QStringLiteral("\r\nb");
    }

    void graphemes()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, count);
        QFETCH(QString, firstTwo);
        QFETCH(QString, lastTwo);
        QCOMPARE(graphemeCount(text), count);
        QCOMPARE(leftGraphemes(text, 2), firstTwo);
        QCOMPARE(text.mid(graphemeSuffixStart(text, 2)), lastTwo);
        QCOMPARE(graphemePrefixEnd(text, 0), qsizetype(0));
        QCOMPARE(graphemeSuffixStart(text, 0), text.size());
        QCOMPARE(leftGraphemes(text, count + 5), text);
    }

    // File names are cut to a byte budget between whole characters: never inside a UTF-8 sequence, a
    // letter and its accent, an emoji sequence or a flag.
    void leftGraphemesInUtf8_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("kept");
        const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD"); // 8 bytes
        const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7"); // 8 bytes
        QTest::newRow("fits") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
        QTest::newRow("plain cut") << QStringLiteral("abcdef") << 4 << QStringLiteral("abcd");
        QTest::newRow("inside a two-byte letter") << QStringLiteral("a\u00E9") << 2 << QStringLiteral("a");
        QTest::newRow("letter and its combining accent") << QStringLiteral("xe\u0301") << 3 << QStringLiteral("x");
        QTest::newRow("emoji with a modifier") << QString(QLatin1Char('a') + thumb) << 8 << QStringLiteral("a");
        QTest::newRow("second flag") << QString(flag + flag) << 12 << flag;
        QTest::newRow("nothing fits") << thumb << 3 << QString();
        QTest::newRow("no room") << QStringLiteral("abc") << 0 << QString();
    }

    void leftGraphemesInUtf8()
    {
        QFETCH(QString, text);
        QFETCH(int, bytes);
        QFETCH(QString, kept);
        const QString cut = pendra::leftGraphemesInUtf8(text, bytes);
        QCOMPARE(cut, kept);
        QVERIFY(cut.toUtf8().size() <= bytes);
    }

    // A repeating call comes every interval until it is cancelled or its context goes, on the real
    // clock and on the test clock alike.
    void repeatingCallsStopWithCancelOrContext()
    {
        using namespace std::chrono_literals;
        {
            int calls = 0;
            ScheduledCall call = Clock::system().scheduleRepeating(5ms, nullptr, [&] { ++calls; });
            QTRY_VERIFY(calls >= 3);
            QVERIFY(call.isPending());
            call.cancel();
            QVERIFY(!call.isPending());
        }
        pendra::test::ManualClock clock(1000);
        int calls = 0;
        ScheduledCall call = clock.scheduleRepeating(10s, nullptr, [&] { ++calls; });
        QCOMPARE(clock.currentDateTime(), QDateTime::fromSecsSinceEpoch(1000, Qt::UTC));
        clock.advance(35s);
        QCOMPARE(calls, 3);
        call.cancel();
        clock.advance(60s);
        QCOMPARE(calls, 3);
        QCOMPARE(clock.pendingCount(), 0);

        auto context = std::make_unique<QObject>();
        call = clock.scheduleRepeating(10s, context.get(), [&] { ++calls; });
        clock.advance(10s);
        QCOMPARE(calls, 4);
        context.reset();
        clock.advance(60s);
        QCOMPARE(calls, 4);
        QVERIFY(!call.isPending());
    }

    void serialQueueRunsInOrderOffTheCallingThread()
    {
        QList<int> order;
        std::thread::id worker;
        {
            SerialQueue queue(QStringLiteral("test.queue"));
            for (int i = 0; i < 100; ++i)
                queue.async([&, i] {
                    order.append(i);
                    worker = std::this_thread::get_id();
                });
            int seen = -1;
            queue.sync([&] { seen = order.size(); });
            QCOMPARE(seen, 100);
            // sync from the queue itself runs inline instead of deadlocking
            bool nested = false;
            queue.sync([&] { queue.sync([&] { nested = queue.isCurrent(); }); });
            QVERIFY(nested);
        }
        QCOMPARE(order.size(), 100);
        QVERIFY(std::is_sorted(order.begin(), order.end()));
        QVERIFY(worker != std::this_thread::get_id());
    }

    void serialQueueSyncRethrows()
    {
        SerialQueue queue(QStringLiteral("test.throw"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, queue.sync([] { throw std::runtime_error("x"); }));
        int after = 0;
        queue.sync([&] { after = 1; });
        QCOMPARE(after, 1);
    }

    void notificationsArriveOnMainThreadAndStopWithContext()
    {
        auto& center = NotificationCenter::defaultCenter();
        auto context = std::make_unique<QObject>();
        QList<QString> seen;
        bool onMain = true;
        center.observe(QStringLiteral("TestNote"), context.get(), [&](const Notification& n) {
            seen.append(n.object.toString());
            onMain = onMain && isMainThread();
        });
        center.post(QStringLiteral("TestNote"), QStringLiteral("direct"));
        QCOMPARE(seen, QList<QString> { QStringLiteral("direct") });

        std::thread([&] { center.post(QStringLiteral("TestNote"), QStringLiteral("from thread")); }).join();
        QTRY_COMPARE(seen.size(), 2);
        QVERIFY(onMain);
        QCOMPARE(seen.last(), QStringLiteral("from thread"));

        center.post(QStringLiteral("OtherNote"), QStringLiteral("ignored"));
        context.reset();
        center.post(QStringLiteral("TestNote"), QStringLiteral("after context"));
        QCOMPARE(seen.size(), 2);
    }

    // A post from a worker about an object destroyed before the post arrives is dropped; otherwise an
    // observer comparing senders would take it for news about the next object made at that address.
    void queuedNotificationOfADestroyedSenderIsDropped()
    {
        auto& center = NotificationCenter::defaultCenter();
        QObject context;
        QList<QObject*> seen;
        center.observe(QStringLiteral("SenderNote"), &context,
            [&](const Notification& n) { seen.append(n.object.value<QObject*>()); });
        auto gone = std::make_unique<QObject>();
        QObject stays;
        std::thread([&] {
            center.post(QStringLiteral("SenderNote"), QVariant::fromValue(gone.get()));
            center.post(QStringLiteral("SenderNote"), QVariant::fromValue(&stays));
        }).join();
        gone.reset();
        QTRY_COMPARE(seen, QList<QObject*> { &stays });
    }

    void notificationObserverRemovedByToken()
    {
        auto& center = NotificationCenter::defaultCenter();
        int count = 0;
        const auto token = center.observe(QStringLiteral("TokenNote"), nullptr, [&](const Notification&) { ++count; });
        center.post(QStringLiteral("TokenNote"));
        center.removeObserver(token);
        center.post(QStringLiteral("TokenNote"));
        QCOMPARE(count, 1);
    }

    void userDefaultsPersistAndAnnounceOnMainThread()
    {
        UserDefaults defaults(QStringLiteral("tst-suite"));
        defaults.remove(QStringLiteral("a.key"));
        QSignalSpy spy(&defaults, &UserDefaults::changed);
        defaults.setValue(QStringLiteral("a.key"), 42);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("a.key"));

        std::thread([&] { defaults.setValue(QStringLiteral("b"), QStringLiteral("x")); }).join();
        QTRY_COMPARE(spy.count(), 2);
        defaults.synchronize();

        defaults.setValue(QStringLiteral("typed.double"), -1.5);
        defaults.setValue(QStringLiteral("typed.bool"), true);
        defaults.setValue(QStringLiteral("typed.bytes"), QByteArray("i:7"));
        defaults.setValue(QStringLiteral("typed.text"), QStringLiteral("42"));
        defaults.setValue(QStringLiteral("typed.date"), QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC));
        defaults.synchronize();

        // A second reader sees what a later run would: every value keeps its type.
        UserDefaults reread(QStringLiteral("tst-suite"));
        QCOMPARE(reread.value(QStringLiteral("a.key")).typeId(), int(QMetaType::Int));
        QCOMPARE(reread.value(QStringLiteral("a.key")).toInt(), 42);
        QCOMPARE(reread.value(QStringLiteral("typed.double")), QVariant(-1.5));
        QCOMPARE(reread.value(QStringLiteral("typed.bool")), QVariant(true));
        QCOMPARE(reread.value(QStringLiteral("typed.bytes")), QVariant(QByteArray("i:7")));
        QCOMPARE(reread.value(QStringLiteral("typed.text")), QVariant(QStringLiteral("42")));
        QCOMPARE(reread.value(QStringLiteral("typed.date")).toDateTime().toMSecsSinceEpoch(), qint64(1700000000000));
        QCOMPARE(reread.value(QStringLiteral("missing"), 5), QVariant(5));
        QCOMPARE(reread.string(QStringLiteral("b")), QStringLiteral("x"));
        QVERIFY(reread.filePath().endsWith(QStringLiteral("/Pendra/tst-suite.ini")));
        // Settings are the user's alone.
        QCOMPARE(QFileInfo(reread.filePath()).permissions() & 0x0077, 0);
        QCOMPARE(QFileInfo(QFileInfo(reread.filePath()).absolutePath()).permissions() & 0x0077, 0);
        const auto announced = spy.count();
        defaults.remove(QStringLiteral("never-set"));
        QCOMPARE(spy.count(), announced); // removing nothing announces nothing
    }

    // A settings file edited by hand holds its switches as text.
    void handEditedSwitchesReadAsMeant_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<bool>("expected");
        QTest::newRow("no") << QByteArray("no") << true << false;
        QTest::newRow("Off") << QByteArray("Off") << true << false;
        QTest::newRow("0") << QByteArray("0") << true << false;
        QTest::newRow("false") << QByteArray("false") << true << false;
        QTest::newRow("YES") << QByteArray("YES") << false << true;
        QTest::newRow("on") << QByteArray("on") << false << true;
        QTest::newRow("1") << QByteArray("1") << false << true;
        QTest::newRow("unreadable, default on") << QByteArray("maybe") << true << true;
        QTest::newRow("unreadable, default off") << QByteArray("maybe") << false << false;
        QTest::newRow("as Pendra writes it") << QByteArray("@ByteArray(b:0)") << true << false;
    }

    void handEditedSwitchesReadAsMeant()
    {
        QFETCH(QByteArray, written);
        QFETCH(bool, fallback);
        QFETCH(bool, expected);
        // A file of its own for each row: Qt keeps a file it has read, and reads it again only once it looks changed.
        static int row = 0;
        const QString suite = QStringLiteral("tst-hand-edited-%1").arg(++row);
        QFile file(UserDefaults(suite).filePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[General]\nshowLiveCaptions=" + written + "\n");
        file.close();
        const UserDefaults defaults(suite);
        QCOMPARE(defaults.boolValue(QStringLiteral("showLiveCaptions"), fallback), expected);
    }

    void redactionNeverShowsTheSecret_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QStringLiteral("<empty>");
        QTest::newRow("short") << QStringLiteral("abc123") << QStringLiteral("…(6 chars)");
        QTest::newRow("token") << QStringLiteral("eyJhbGciOiJIUzI1NiJ9.payload.sig")
                               << QStringLiteral("eyJhbG…(32 chars)");
    }
    void redactionNeverShowsTheSecret()
    {
        QFETCH(QString, secret);
        QFETCH(QString, expected);
        QCOMPARE(redacted(secret), expected);
    }

    void breadcrumbsAreBounded()
    {
        auto& reporter = ErrorReporter::shared();
        reporter.clearBreadcrumbs();
        for (int i = 0; i < ErrorReporter::kMaxBreadcrumbs + 10; ++i)
            reporter.addBreadcrumb({ ErrorReporter::Level::Info, QStringLiteral("c"), QString::number(i), {}, {} });
        const auto crumbs = reporter.breadcrumbs();
        QCOMPARE(crumbs.size(), ErrorReporter::kMaxBreadcrumbs);
        QCOMPARE(crumbs.first().message, QStringLiteral("10"));
        QVERIFY(crumbs.last().timestamp.isValid());

        reporter.configureScope([](ErrorReporter::Scope& s) { s.setTag(QStringLiteral("k"), QStringLiteral("v")); });
        QCOMPARE(reporter.tags().value(QStringLiteral("k")), QStringLiteral("v"));
        reporter.configureScope([](ErrorReporter::Scope& s) { s.removeTag(QStringLiteral("k")); });
        QVERIFY(reporter.tags().isEmpty());
    }

    void errorEventsAreKeptWholeAndPrivate()
    {
        auto& reporter = ErrorReporter::shared();
        reporter.clearBreadcrumbs();
        const QString folder
            = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/reports");
        const QString file = folder + QStringLiteral("/events.jsonl");
        QDir(folder).removeRecursively();
        const auto capture = [&](const QString& message) {
            ErrorReporter::Event event;
            event.message = message;
            reporter.capture(event);
        };
        const auto lines = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll().split('\n') : QList<QByteArray>();
        };
        for (int i = 0; i < ErrorReporter::kMaxEvents + 5; ++i)
            capture(QStringLiteral("event %1").arg(i));
        auto kept = lines();
        QCOMPARE(kept.takeLast(), QByteArray()); // every line ends
        QCOMPARE(kept.size(), ErrorReporter::kMaxEvents);
        QCOMPARE(QJsonDocument::fromJson(kept.first()).object().value(QStringLiteral("message")).toString(),
            QStringLiteral("event 5"));
        QCOMPARE(QFileInfo(file).permissions() & 0x0077, 0);
        QCOMPARE(QFileInfo(folder).permissions() & 0x0077, 0);

        // On a full disk the file keeps what it had; the next event once there is room is written.
        const QByteArray before = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(QFile::rename(file, folder + QStringLiteral(".events")));
        QDir(folder).removeRecursively();
        test::SmallDisk disk(folder, 512 * 1024);
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        QVERIFY(QFile::copy(folder + QStringLiteral(".events"), file));
        disk.fill();
        capture(QStringLiteral("lost to the full disk"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        f.close();
        disk.free();
        capture(QStringLiteral("room again"));
        QCOMPARE(QJsonDocument::fromJson(lines().value(ErrorReporter::kMaxEvents - 1))
                     .object()
                     .value(QStringLiteral("message"))
                     .toString(),
            QStringLiteral("room again"));
        QFile::remove(folder + QStringLiteral(".events"));
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
