#include "platform/AppIdentity.h"
#include "app/AppEnvironment.h"
#include "platform/CloudMirrorRecord.h"
#include "app/AccessibleTree.h"
#include "support/FakeAuthServer.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <csignal>
#include <memory>

using namespace pendra;
using namespace pendra::test;

namespace {

const QString kSpoken = QStringLiteral("We ship the launch on Friday.");
const QString kSummary = QStringLiteral("## Launch\n- Ship on Friday");

// The loudest sample of 16-bit little-endian audio, as a share of full scale.
double peakOf(const QList<QByteArray>& messages)
{
    int peak = 0;
    for (const QByteArray& message : messages) {
        for (qsizetype i = 0; i + 1 < message.size(); i += 2)
            peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(message.constData() + i))));
    }
    return peak / 32768.0;
}

} // namespace

// The main road with the real pendra binary, driven the way assistive technology drives it: sign in,
// New Note, speech played into the speakers is captured and streamed, the live results show in the
// transcript, Stop, a summary from the template sheet streams in with a title and tags, and after a
// restart the store and the note's mirror record hold all of it.
class TestMainRoadEndToEnd : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    FakeAuthServer m_auth;
    FakeBackend m_backend;
    FakeLiveTranscriptionServer m_live;
    AccessibleTree m_tree;
    QString m_speech;

    struct App {
        std::unique_ptr<QProcess> process;
        QByteArray output;
    };

    std::unique_ptr<App> launch(const QStringList& arguments = {})
    {
        auto app = std::make_unique<App>();
        app->process = std::make_unique<QProcess>();
        QProcessEnvironment env = appEnvironment(m_home, m_auth, m_backend, m_live);
        // Its widgets take part in the desktop's accessibility tree, which is how this test uses them.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        app->process->setProcessEnvironment(env);
        app->process->setProcessChannelMode(QProcess::MergedChannels);
        App* raw = app.get();
        connect(app->process.get(), &QProcess::readyRead, this, [raw] { raw->output += raw->process->readAll(); });
        app->process->start(QStringLiteral(PENDRA_BINARY), arguments);
        return app;
    }

    // Waits for a line of the application's log, the event loop running (the fake peers answer meanwhile).
    static bool waitForOutput(App& app, const QByteArray& text, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return app.output.contains(text); }, timeoutMs);
    }

    static bool quit(App& app)
    {
        ::kill(pid_t(app.process->processId()), SIGTERM);
        return app.process->waitForFinished(20000) && app.process->exitStatus() == QProcess::NormalExit
            && app.process->exitCode() == 0;
    }

    std::optional<AccessibleTree::Node> waitFor(const QString& role, const QString& name, int timeoutMs = 20000)
    {
        std::optional<AccessibleTree::Node> node;
        if (!QTest::qWaitFor([&] { return bool(node = m_tree.find(role, name)); }, timeoutMs))
            return std::nullopt;
        return node;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(AccessibleTree::prepareSession());
        QVERIFY(m_tree.connect());
        QVERIFY(m_auth.isListening() && m_backend.isListening());
        QVERIFY(m_live.listen());
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("mirror"))));
        m_live.setExpectedKey(QStringLiteral("dg-e2e-key-0123456789"));
        m_backend.on("GET", "/api/health", FakeResponse::json(QJsonObject { { "status", "ok" } }));
        m_backend.on("POST", "/api/transcription/start",
            FakeResponse::json(
                QJsonObject { { "session_id", "sess-road" }, { "message", "ok" }, { "ended_previous_sessions", 0 } }));
        m_backend.on("GET", "/api/deepgram/authenticate",
            FakeResponse::json(QJsonObject { { "key", "dg-e2e-key-0123456789" } }));
        m_backend.on("POST", "/api/transcription/end",
            FakeResponse::json(QJsonObject { { "session_id", "sess-road" }, { "message", "ended" } }));
        m_backend.on("GET", "/api/templates",
            FakeResponse::json(QJsonObject { { "templates",
                QJsonArray { QJsonObject { { "key", "meeting-notes" }, { "title", "Meeting Notes" },
                                 { "description", "Decisions and owners" }, { "category", "meetings" } },
                    QJsonObject { { "key", "action-items" }, { "title", "Action Items" },
                        { "description", "Only what must be done" } } } } }));
        // The summary's first words; the rest comes when the test has seen them on screen.
        m_backend.on("POST", "/api/summarize/stream",
            FakeResponse::eventStream({ SseEvent::message(R"({"type":"delta","text":"## Launch\n"})"),
                                          SseEvent::message(R"({"type":"delta","text":"- Ship on"})") },
                true));
        m_speech = m_home.filePath(QStringLiteral("speech.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"), { QStringLiteral("-w"), m_speech, kSpoken }), 0);
    }

    void recordSummarizeAndFindItAllAfterARestart()
    {
        auto app = launch();
        QVERIFY(waitForOutput(*app, "AppDelegate.configure called"));
        const auto session = m_auth.createSession(
            { QStringLiteral("5d0c1f8e-2b7a-4c3e-9f61-0a8b7c6d5e4f"), QStringLiteral("grace@example.com"), {} });
        auto callback = launch({ kAppIdentifier
            + QStringLiteral("://auth-callback#access_token=%1&refresh_token=%2&expires_in=3600")
                  .arg(session.accessToken, session.refreshToken) });
        QVERIFY(callback->process->waitForFinished(20000));
        QVERIFY(waitForOutput(*app, "[RootView.task] Initializing ProcessTapRecorder..."));

        // New Note; the first press asks how the button should work from now on.
        const auto create = waitFor(QStringLiteral("push button"), QStringLiteral("Create Your First Note"));
        QVERIFY(create);
        QVERIFY(m_tree.press(*create));
        const auto recordNow = waitFor(QStringLiteral("push button"), QStringLiteral("Start recording immediately"));
        QVERIFY(recordNow);
        QVERIFY(m_tree.press(*recordNow));

        // Speech played into the speakers once the live stream is open reaches the service.
        QVERIFY(waitForOutput(*app, "Live transcription connected"));
        QProcess player;
        player.start(QStringLiteral("paplay"), { QStringLiteral("-d"), QStringLiteral("pendra_speakers"), m_speech });
        QVERIFY(player.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(player.state() == QProcess::NotRunning, 20000);
        QCOMPARE(player.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(peakOf(m_live.audioMessages()) > 0.1, 20000);

        // The live panel shows what the service heard: first the words so far, then the final sentence.
        m_live.enqueueResult(FakeLiveTranscriptionServer::makeResult(QStringLiteral("We ship the"), false, 0.2, 0.8));
        QVERIFY(m_live.releaseNextResult());
        QVERIFY(waitFor(QStringLiteral("list item"), QStringLiteral("We ship the")));
        m_live.enqueueResult(FakeLiveTranscriptionServer::makeResult(kSpoken, true, 0.2, 2.0));
        QVERIFY(m_live.releaseNextResult());
        QVERIFY(waitFor(QStringLiteral("list item"), kSpoken));
        QVERIFY(!m_tree.names(QStringLiteral("list item")).contains(QStringLiteral("We ship the"))); // replaced

        const auto stop = waitFor(QStringLiteral("push button"), QStringLiteral("Stop"));
        QVERIFY(stop);
        QVERIFY(m_tree.press(*stop));
        QTRY_COMPARE_WITH_TIMEOUT(m_backend.requests("POST", "/api/transcription/end").size(), 1, 20000);
        QCOMPARE(m_backend.requests("POST", "/api/transcription/end").first().json()["transcription_text"].toString(),
            kSpoken);

        const auto summarize = waitFor(QStringLiteral("push button"), QStringLiteral("Generate Summary"));
        QVERIFY(summarize);
        QVERIFY(m_tree.press(*summarize));
        const auto library = waitFor(QStringLiteral("push button"), QStringLiteral("Show 2 More Templates"));
        QVERIFY(library);
        const auto generate
            = m_tree.findNear(*library, QStringLiteral("push button"), QStringLiteral("Generate Summary"));
        QVERIFY(generate);
        QVERIFY(m_tree.press(*generate));
        QTRY_COMPARE_WITH_TIMEOUT(m_backend.requests("POST", "/api/summarize/stream").size(), 1, 20000);
        const QJsonObject asked = m_backend.requests("POST", "/api/summarize/stream").first().json().object();
        QCOMPARE(asked.value("transcription").toString(), kSpoken);
        QCOMPARE(asked.value("template").toString(), QStringLiteral("default-summary")); // Auto, as the sheet offers

        // While the summary is still being written the tab shows its loading view, not the arriving source; the
        // rest, title and tags follow.
        QVERIFY(waitFor(QStringLiteral("label"), QStringLiteral("Generating Summary...")));
        m_backend.pushEvent(SseEvent::message(R"({"type":"delta","text":" Friday"})"));
        m_backend.pushEvent(SseEvent::message(R"({"type":"done","summary":"## Launch\n- Ship on Friday",)"
                                              R"("title":"Launch plan","tags":["release","Friday plan"]})"));
        m_backend.closeStreams();
        QVERIFY(waitFor(QStringLiteral("list item"), QStringLiteral("Launch plan")));
        QVERIFY(quit(*app));

        // The next start lists the note under its new title.
        auto again = launch();
        QVERIFY(waitFor(QStringLiteral("list item"), QStringLiteral("Launch plan")));
        QVERIFY(quit(*again));

        // The store, opened read-only once the application is gone.
        QDirIterator stores(m_home.filePath(QStringLiteral("data")), { QStringLiteral("PendraNotes.sqlite") },
            QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(stores.hasNext());
        SQLite::Database db(QFile::encodeName(stores.next()).toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement note(db,
            "SELECT title, summary, transcription, (SELECT group_concat(name, '|') FROM (SELECT t.name FROM Z_NoteTags "
            "j "
            "JOIN Tag t ON t.Z_PK = j.Tag WHERE j.Note = n.Z_PK ORDER BY t.name)) FROM Note n");
        QVERIFY(note.executeStep());
        const auto column = [&](int i) { return QString::fromStdString(note.getColumn(i).getString()); };
        QCOMPARE(column(0), QStringLiteral("Launch plan"));
        QCOMPARE(column(1), kSummary);
        QCOMPARE(column(2), kSpoken);
        QCOMPARE(column(3), QStringLiteral("Friday-plan|release")); // tags are kept as cleaned names
        QVERIFY(!note.executeStep()); // one note: the recording's own

        // The note's mirror record holds the same, its tags naming the mirror's tag records.
        QMap<QString, CloudMirrorRecord> records;
        QDirIterator files(m_home.filePath(QStringLiteral("mirror")), { QStringLiteral("*.json") }, QDir::Files,
            QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QString error;
            const auto record = CloudMirrorRecord::fromJson(file.readAll(), {}, {}, &error);
            QVERIFY2(record, qPrintable(error));
            records.insert(record->recordType + "/" + record->recordName, *record);
        }
        QList<CloudMirrorRecord> notes;
        for (const CloudMirrorRecord& record : std::as_const(records)) {
            if (record.recordType == QLatin1String("CD_Note") && !record.isDeleted)
                notes.append(record);
        }
        QCOMPARE(notes.size(), 1);
        const QVariantMap fields = notes.first().fields;
        QCOMPARE(fields.value("CD_title").toString(), QStringLiteral("Launch plan"));
        QCOMPARE(fields.value("CD_summary").toString(), kSummary);
        QCOMPARE(fields.value("CD_transcription").toString(), kSpoken);
        QStringList tags;
        for (const CloudMirrorReference& tag : fields.value("CD_tags").value<CloudMirrorReferenceList>())
            tags << records.value("CD_Tag/" + tag.recordName).fields.value("CD_name").toString();
        tags.sort();
        QCOMPARE(tags, QStringList({ "Friday-plan", "release" }));
    }
};

QTEST_GUILESS_MAIN(TestMainRoadEndToEnd)
#include "tst_mainroad_endtoend.moc"
