#include "platform/ErrorReporter.h"
#include "platform/PendraLog.h"

#include <QTest>

#include <thread>

using namespace pendra;

class TestPendraLog : public QObject {
    Q_OBJECT
private slots:
    void init() { ErrorReporter::shared().clearBreadcrumbs(); }

    void lines_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("line");
        QTest::newRow("no data") << QVariantMap {} << QStringLiteral("recovery_scan_clean");
        QTest::newRow("sorted keys") << QVariantMap { { "b", 2 }, { "a", 1 }, { "c", 3 } }
                                     << QStringLiteral("recovery_scan_clean {a=1 b=2 c=3}");
        QTest::newRow("strings verbatim") << QVariantMap { { "k", "x = y" }, { "flag", true }, { "d", 1.5 } }
                                          << QStringLiteral("recovery_scan_clean {d=1.5 flag=true k=x = y}");
    }
    void lines()
    {
        QFETCH(QVariantMap, data);
        QFETCH(QString, line);
        QCOMPARE(PendraLog::formatLine(QStringLiteral("recovery_scan_clean"), data), line);
    }

    void breadcrumbCarriesMessageAndData_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("crumbLevel");
        QTest::newRow("debug") << 0 << int(ErrorReporter::Level::Debug);
        QTest::newRow("info") << 1 << int(ErrorReporter::Level::Info);
        QTest::newRow("default") << 2 << int(ErrorReporter::Level::Warning);
        QTest::newRow("error") << 3 << int(ErrorReporter::Level::Error);
    }
    void breadcrumbCarriesMessageAndData()
    {
        QFETCH(int, level);
        QFETCH(int, crumbLevel);
        const QVariantMap data { { "orphanedSessions", 2 }, { "audioWithoutSidecar", 1 } };
        PendraLog::log(QStringLiteral("recovery_scan_found_orphans"), level, PendraLog::Category::recovery, data);
        const auto crumbs = ErrorReporter::shared().breadcrumbs();
        QCOMPARE(crumbs.size(), 1);
        QCOMPARE(int(crumbs[0].level), crumbLevel);
        QCOMPARE(crumbs[0].category, QStringLiteral("recovery"));
        QCOMPARE(crumbs[0].message, QStringLiteral("recovery_scan_found_orphans"));
        QCOMPARE(crumbs[0].data, data);
    }

    void categoriesRoundTrip()
    {
        QCOMPARE(PendraLog::rawValue(PendraLog::Category::cloudkitRecording), QStringLiteral("cloudkit.recording"));
        QCOMPARE(PendraLog::categoryFromRawValue(QStringLiteral("metrickit")), PendraLog::Category::metricKit);
        QVERIFY(!PendraLog::categoryFromRawValue(QStringLiteral("Recovery")));
    }

    void concurrentLoggingFromManyThreads()
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([] {
                for (int i = 0; i < 10; ++i)
                    PendraLog::log(QStringLiteral("recording_started"), 1, PendraLog::Category::recordingLifecycle,
                        { { "i", i } });
            });
        for (auto& t : threads)
            t.join();
        QCOMPARE(ErrorReporter::shared().breadcrumbs().size(), 80);
    }

    void scopeTags()
    {
        PendraLog::setScopeTag(std::nullopt, QStringLiteral("never.set"));
        PendraLog::setScopeTag(QStringLiteral("abc"), QStringLiteral("recording.id"));
        QCOMPARE(ErrorReporter::shared().tags().value(QStringLiteral("recording.id")), QStringLiteral("abc"));
        PendraLog::setScopeTag(std::nullopt, QStringLiteral("recording.id"));
        QVERIFY(!ErrorReporter::shared().tags().contains(QStringLiteral("recording.id")));
    }
};

QTEST_GUILESS_MAIN(TestPendraLog)
#include "tst_pendralog.moc"
