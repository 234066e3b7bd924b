#include "platform/ErrorReporter.h"
#include "support/FakeBackend.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace pendra;
using pendra::test::FakeBackend;
using pendra::test::FakeResponse;
using pendra::test::LogCapture;
using pendra::test::ManualClock;
using pendra::test::RecordedRequest;

Q_DECLARE_METATYPE(FakeResponse)

namespace {

const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kEnvelopePath = QStringLiteral("/api/42/envelope/");

QString reportsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/reports");
}

// The stored line of the event.
QJsonObject storedEvent(const QString& eventId)
{
    QFile file(reportsFolder() + QStringLiteral("/events.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(QStringLiteral("event_id")).toString() == eventId)
            return object;
    }
    return {};
}

// The envelope's header, item header and payload; empty when it does not have that shape.
QList<QJsonObject> envelopeParts(const RecordedRequest& request)
{
    QList<QByteArray> lines = request.body.split('\n');
    if (lines.size() != 4 || !lines.last().isEmpty())
        return {};
    QList<QJsonObject> parts;
    for (int i = 0; i < 3; ++i)
        parts.append(QJsonDocument::fromJson(lines.at(i)).object());
    return parts;
}

// What the reporter itself said.
QStringList reporterLines(const LogCapture& log)
{
    return log.messages().filter(QRegularExpression(QStringLiteral("^pendra\\.errorreporter: ")));
}

QString sentEventId(const RecordedRequest& request)
{
    return envelopeParts(request).value(2).value(QStringLiteral("event_id")).toString();
}

} // namespace

class TestErrorReporter : public QObject {
    Q_OBJECT

    FakeBackend* m_backend = nullptr;

    QString localDsn() const { return QStringLiteral("http://%1@127.0.0.1:%2/42").arg(kKey).arg(m_backend->port()); }

    void startUploading(ErrorReporter& reporter, ManualClock& clock, bool enableLogs = false) const
    {
        ErrorReporter::Options options;
        options.dsn = localDsn();
        options.enableLogs = enableLogs;
        reporter.start(options, clock);
        QVERIFY(reporter.isUploading());
    }

    static QString capture(ErrorReporter& reporter, const QString& message)
    {
        ErrorReporter::Event event;
        event.message = message;
        reporter.capture(event);
        return reporter.events().last().eventId;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    }

    void init()
    {
        QDir(reportsFolder()).removeRecursively();
        m_backend = new FakeBackend(this);
        QVERIFY(m_backend->isListening());
    }

    void cleanup()
    {
        delete m_backend;
        m_backend = nullptr;
    }

    // Only a DSN that keeps the key off the wire in clear text and names a project turns uploads on;
    // any other says why in one line that never shows the key, and the events stay on this machine.
    void dsnDecidesWhetherEventsAreSent_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QString>("envelopeURL"); // empty: not usable
        const QString k = kKey;
        QTest::newRow("https") << QStringLiteral("https://%1@o77.ingest.example.com/42").arg(k)
                               << QStringLiteral("https://o77.ingest.example.com/api/42/envelope/");
        QTest::newRow("https with a port and a path")
            << QStringLiteral("https://%1@reports.example.com:8443/eu/42").arg(k)
            << QStringLiteral("https://reports.example.com:8443/eu/api/42/envelope/");
        QTest::newRow("http to a loopback address") << QStringLiteral("http://%1@127.0.0.1:9000/7").arg(k)
                                                    << QStringLiteral("http://127.0.0.1:9000/api/7/envelope/");
        QTest::newRow("http to localhost")
            << QStringLiteral("http://%1@localhost/7").arg(k) << QStringLiteral("http://localhost/api/7/envelope/");
        QTest::newRow("http to another host") << QStringLiteral("http://%1@ingest.example.com/42").arg(k) << QString();
        QTest::newRow("other scheme") << QStringLiteral("ftp://%1@ingest.example.com/42").arg(k) << QString();
        QTest::newRow("key one digit short")
            << QStringLiteral("https://%1@ingest.example.com/42").arg(k.left(31)) << QString();
        QTest::newRow("key one digit long") << QStringLiteral("https://%1a@ingest.example.com/42").arg(k) << QString();
        QTest::newRow("upper-case key") << QStringLiteral("https://%1@ingest.example.com/42").arg(k.toUpper())
                                        << QString();
        QTest::newRow("key not hexadecimal")
            << QStringLiteral("https://%1@ingest.example.com/42").arg(QString(k).replace(0, 1, QLatin1Char('g')))
            << QString();
        QTest::newRow("no key") << QStringLiteral("https://ingest.example.com/42") << QString();
        QTest::newRow("secret key") << QStringLiteral("https://%1:%1@ingest.example.com/42").arg(k) << QString();
        QTest::newRow("project not a number")
            << QStringLiteral("https://%1@ingest.example.com/notes").arg(k) << QString();
        QTest::newRow("no project") << QStringLiteral("https://%1@ingest.example.com/").arg(k) << QString();
        QTest::newRow("not an address") << QStringLiteral("%1 at ingest").arg(k) << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void dsnDecidesWhetherEventsAreSent()
    {
        QFETCH(QString, dsn);
        QFETCH(QString, envelopeURL);
        const bool usable = !envelopeURL.isEmpty();
        const auto parse = ErrorReporter::parseDsn(dsn);
        QCOMPARE(parse.dsn.has_value(), usable);
        if (usable) {
            QCOMPARE(parse.dsn->envelopeURL.toString(), envelopeURL);
            QCOMPARE(parse.dsn->publicKey, kKey);
        } else {
            QVERIFY(!parse.problem.isEmpty());
            QVERIFY(!parse.problem.contains(kKey.left(8), Qt::CaseInsensitive));
        }

        ManualClock clock;
        ErrorReporter reporter;
        LogCapture log(QStringLiteral("pendra.errorreporter=true"));
        ErrorReporter::Options options;
        options.dsn = dsn;
        reporter.start(options, clock);
        QCOMPARE(reporter.isUploading(), usable);
        QCOMPARE(reporterLines(log).size(), usable || dsn.isEmpty() ? 0 : 1);
        for (const QString& line : reporterLines(log)) {
            QVERIFY2(line.contains(QLatin1String("DSN")), qPrintable(line));
            QVERIFY2(!line.contains(kKey.left(8), Qt::CaseInsensitive), qPrintable(line));
        }
        const QString eventId = capture(reporter, QStringLiteral("kept"));
        QCOMPARE(storedEvent(eventId).value(QStringLiteral("message")).toString(), QStringLiteral("kept"));
        QCOMPARE(storedEvent(eventId).contains(QStringLiteral("pending")), usable);
    }

    void capturedEventIsSentOnceWithoutPersonalData()
    {
        m_backend->on("POST", kEnvelopePath, FakeResponse::json(QJsonObject { { QStringLiteral("id"), kKey } }));
        ManualClock clock;
        ErrorReporter reporter;
        startUploading(reporter, clock);
        const QString home = QDir::homePath();
        reporter.addBreadcrumb({ ErrorReporter::Level::Info, QStringLiteral("recording.lifecycle"),
            QStringLiteral("opened %1/Notes/a.wav").arg(home),
            { { QStringLiteral("file"), home + QStringLiteral("/x") } }, {} });
        reporter.configureScope([](ErrorReporter::Scope& scope) {
            scope.setTag(QStringLiteral("recording.id"), QStringLiteral("sess-1"));
        });
        ErrorReporter::Event event;
        event.level = ErrorReporter::Level::Warning;
        event.message = QStringLiteral("recording_orphan_detected in %1/.local/share/Pendra").arg(home);
        event.fingerprint = { QStringLiteral("recording_orphan_detected") };
        event.tags = { { QStringLiteral("category"), QStringLiteral("recovery") } };
        event.extra
            = { { QStringLiteral("orphanedSessions"), QStringList { QStringLiteral("a"), QStringLiteral("b") } } };
        reporter.capture(event);
        const QString eventId = reporter.events().last().eventId;
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(eventId).hasMatch());

        QVERIFY(m_backend->waitForRequests(1));
        const RecordedRequest request = m_backend->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, kEnvelopePath);
        QCOMPARE(request.header("X-Sentry-Auth"),
            QByteArray("Sentry sentry_version=7, sentry_key=" + kKey.toLatin1() + ", sentry_client=pendra/1.2.3"));
        const QList<QJsonObject> parts = envelopeParts(request);
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0].value(QStringLiteral("event_id")).toString(), eventId);
        QCOMPARE(parts[0].value(QStringLiteral("dsn")).toString(), localDsn());
        QVERIFY(
            QDateTime::fromString(parts[0].value(QStringLiteral("sent_at")).toString(), Qt::ISODateWithMs).isValid());
        QCOMPARE(parts[1].value(QStringLiteral("type")).toString(), QStringLiteral("event"));
        QCOMPARE(parts[1].value(QStringLiteral("length")).toInt(), request.body.split('\n').at(2).size());
        const QJsonObject sent = parts[2];
        QCOMPARE(sent.value(QStringLiteral("event_id")).toString(), eventId);
        QCOMPARE(sent.value(QStringLiteral("level")).toString(), QStringLiteral("warning"));
        QCOMPARE(sent.value(QStringLiteral("message")).toObject().value(QStringLiteral("formatted")).toString(),
            QStringLiteral("recording_orphan_detected in ~/.local/share/Pendra"));
        QCOMPARE(sent.value(QStringLiteral("fingerprint")).toArray(),
            QJsonArray { QStringLiteral("recording_orphan_detected") });
        const QJsonObject tags = sent.value(QStringLiteral("tags")).toObject();
        QCOMPARE(tags.value(QStringLiteral("recording.id")).toString(), QStringLiteral("sess-1"));
        QCOMPARE(tags.value(QStringLiteral("category")).toString(), QStringLiteral("recovery"));
        QCOMPARE(
            sent.value(QStringLiteral("extra")).toObject().value(QStringLiteral("orphanedSessions")).toArray().size(),
            2);
        const QJsonObject crumb = sent.value(QStringLiteral("breadcrumbs"))
                                      .toObject()
                                      .value(QStringLiteral("values"))
                                      .toArray()
                                      .first()
                                      .toObject();
        QCOMPARE(crumb.value(QStringLiteral("message")).toString(), QStringLiteral("opened ~/Notes/a.wav"));
        QCOMPARE(crumb.value(QStringLiteral("data")).toObject().value(QStringLiteral("file")).toString(),
            QStringLiteral("~/x"));
        QVERIFY(!request.body.contains(home.toUtf8() + '/'));
        for (const char* personal : { "user", "server_name", "ip_address" })
            QVERIFY2(!request.body.contains(personal), personal);
        QTRY_VERIFY(!storedEvent(eventId).contains(QStringLiteral("pending")));

        // The next event is the one sent next: the first is not sent again.
        const QString secondId = capture(reporter, QStringLiteral("second"));
        QVERIFY(m_backend->waitForRequests(2));
        QCOMPARE(sentEventId(m_backend->requests().at(1)), secondId);
    }

    // The event stays pending in the local file through a failed attempt and goes with the retry.
    void failedUploadIsSentAgainLater_data()
    {
        QTest::addColumn<FakeResponse>("failure");
        QTest::addColumn<double>("timeout"); // how long the client waits for the answer; 0: it comes
        QTest::addColumn<double>("retryDelay");
        QTest::newRow("server error") << FakeResponse::empty(500) << 0.0 << ErrorReporter::kFirstRetryDelay;
        QTest::newRow("connection closed") << FakeResponse::hangUp() << 0.0 << ErrorReporter::kFirstRetryDelay;
        QTest::newRow("no answer in time")
            << FakeResponse::silent() << ErrorReporter::kRequestTimeout << ErrorReporter::kFirstRetryDelay;
        QTest::newRow("too many requests") << FakeResponse::empty(429).withHeader("Retry-After", "120") << 0.0 << 120.0;
        // Ten minutes after the test clock's start, as HTTP writes dates.
        QTest::newRow("too many requests, until a date")
            << FakeResponse::empty(429).withHeader("Retry-After", "Fri, 15 Jan 2027 08:10:00 GMT") << 0.0 << 600.0;
    }

    void failedUploadIsSentAgainLater()
    {
        QFETCH(FakeResponse, failure);
        QFETCH(double, timeout);
        QFETCH(double, retryDelay);
        m_backend->on("POST", kEnvelopePath, failure);
        ManualClock clock(1'800'000'000); // 2027-01-15T08:00:00Z
        ErrorReporter reporter;
        startUploading(reporter, clock);
        LogCapture log(QStringLiteral("pendra.errorreporter=true"));
        const QString eventId = capture(reporter, QStringLiteral("lost minutes"));
        QVERIFY(m_backend->waitForRequests(1));
        if (timeout > 0) {
            QTRY_VERIFY(clock.pendingDelays().contains(timeout));
            clock.advance(timeout);
        }
        QTRY_VERIFY(clock.pendingDelays().contains(retryDelay));
        QVERIFY(storedEvent(eventId).value(QStringLiteral("pending")).toBool());
        QCOMPARE(reporterLines(log).size(), 1);
        QVERIFY2(
            reporterLines(log).first().contains(QLatin1String("trying again")), qPrintable(reporterLines(log).first()));

        m_backend->on("POST", kEnvelopePath, FakeResponse::json(QJsonObject {}));
        const qsizetype attempts = m_backend->requests().size();
        clock.advance(retryDelay);
        QVERIFY(m_backend->waitForRequests(int(attempts) + 1));
        for (const RecordedRequest& request : m_backend->requests())
            QCOMPARE(sentEventId(request), eventId);
        QTRY_VERIFY(!storedEvent(eventId).contains(QStringLiteral("pending")));
    }

    // What one run could not send, the next one sends a little after it starts.
    void pendingEventsFromAnEarlierRunAreSent()
    {
        m_backend->on("POST", kEnvelopePath, FakeResponse::empty(503));
        QString eventId;
        {
            ManualClock clock;
            ErrorReporter earlierRun;
            startUploading(earlierRun, clock);
            eventId = capture(earlierRun, QStringLiteral("before the outage ended"));
            QVERIFY(m_backend->waitForRequests(1));
            QTRY_VERIFY(clock.pendingDelays().contains(ErrorReporter::kFirstRetryDelay));
        }
        m_backend->on("POST", kEnvelopePath, FakeResponse::json(QJsonObject {}));
        ManualClock clock;
        ErrorReporter nextRun;
        startUploading(nextRun, clock);
        clock.advance(ErrorReporter::kFirstUploadDelay);
        QVERIFY(m_backend->waitForRequests(2));
        QCOMPARE(sentEventId(m_backend->requests().at(1)), eventId);
        QTRY_VERIFY(!storedEvent(eventId).contains(QStringLiteral("pending")));
    }

    // An event the service refuses is said so, kept in the local file and not sent again; the next goes.
    void refusedEventStaysOnThisMachine()
    {
        m_backend->onSequence(
            "POST", kEnvelopePath, { FakeResponse::text("event too large", 413), FakeResponse::json(QJsonObject {}) });
        ManualClock clock;
        ErrorReporter reporter;
        startUploading(reporter, clock);
        LogCapture log(QStringLiteral("pendra.errorreporter=true"));
        const QString refusedId = capture(reporter, QStringLiteral("huge"));
        QVERIFY(m_backend->waitForRequests(1));
        QTRY_COMPARE(storedEvent(refusedId).value(QStringLiteral("refused")).toInt(), 413);
        QVERIFY(!storedEvent(refusedId).contains(QStringLiteral("pending")));
        QCOMPARE(storedEvent(refusedId).value(QStringLiteral("message")).toString(), QStringLiteral("huge"));
        QCOMPARE(reporterLines(log).size(), 1);
        QVERIFY2(reporterLines(log).first().contains(QLatin1String("HTTP 413: event too large")),
            qPrintable(reporterLines(log).first()));

        const QString nextId = capture(reporter, QStringLiteral("small"));
        QVERIFY(m_backend->waitForRequests(2));
        QCOMPARE(sentEventId(m_backend->requests().at(1)), nextId);
    }

    // With log capture on, entries of warning level and above go to the service; quieter ones do not.
    void logEntriesOfWarningLevelAreSent()
    {
        m_backend->on("POST", kEnvelopePath, FakeResponse::json(QJsonObject {}));
        ManualClock clock;
        ErrorReporter reporter;
        startUploading(reporter, clock, true);
        reporter.captureLog(
            ErrorReporter::Level::Info, QStringLiteral("recovery"), QStringLiteral("recovery_scan_clean"));
        reporter.captureLog(ErrorReporter::Level::Warning, QStringLiteral("recovery"),
            QStringLiteral("recovery_scan_found_orphans {orphanedSessions=2}"));
        QVERIFY(m_backend->waitForRequests(1));
        const QList<QJsonObject> parts = envelopeParts(m_backend->requests().first());
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[1].value(QStringLiteral("type")).toString(), QStringLiteral("log"));
        const QJsonArray items = parts[2].value(QStringLiteral("items")).toArray();
        QCOMPARE(items.size(), 1);
        const QJsonObject entry = items.first().toObject();
        QCOMPARE(entry.value(QStringLiteral("level")).toString(), QStringLiteral("warn"));
        QCOMPARE(entry.value(QStringLiteral("body")).toString(),
            QStringLiteral("recovery_scan_found_orphans {orphanedSessions=2}"));
        QCOMPARE(entry.value(QStringLiteral("attributes"))
                     .toObject()
                     .value(QStringLiteral("category"))
                     .toObject()
                     .value(QStringLiteral("value")),
            QJsonValue(QStringLiteral("recovery")));
    }

    void traceSampleRateFollowsTheRootOperation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<double>("rate");
        QTest::newRow("recording start") << QStringLiteral("recording.start") << 1.0;
        QTest::newRow("bare prefix") << QStringLiteral("recording.") << 1.0;
        QTest::newRow("no dot") << QStringLiteral("recording") << 0.1;
        QTest::newRow("other case") << QStringLiteral("Recording.start") << 0.1;
        QTest::newRow("prefix inside") << QStringLiteral("ui.recording.widget") << 0.1;
        QTest::newRow("other") << QStringLiteral("ui.load") << 0.1;
        QTest::newRow("empty") << QString() << 0.1;
    }

    void traceSampleRateFollowsTheRootOperation()
    {
        QFETCH(QString, operation);
        QFETCH(double, rate);
        QCOMPARE(ErrorReporter::tracesSampleRate(operation), rate);
    }
};

QTEST_GUILESS_MAIN(TestErrorReporter)
#include "tst_errorreporter.moc"
