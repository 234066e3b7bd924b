// Starts the hosted services Pendra talks to, as local stand-ins on 127.0.0.1, so the application can
// be tried (and its screens photographed) on one machine: the authentication service with a signed-up
// user, the backend (health, templates, transcription sessions, a streamed summary, a canned chat
// answer, canned web-page and YouTube imports, feedback and account deletion) and the live transcription
// service (it answers recorded audio with canned sentences).
//
// It prints the environment that points Pendra at them, one VARIABLE=value line each, then "READY",
// and runs until it is stopped. PENDRA_SIGN_IN_URL is a sign-in callback that signs the user in.

#include "support/FakeAuthServer.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <memory>

using namespace pendra::test;

namespace {

const char* const kTranscriptionKey = "local-transcription-key";

const QStringList kSentences = {
    QStringLiteral("Thanks everyone for joining, let's start with the launch plan."),
    QStringLiteral("The beta goes out to the first hundred teams next Tuesday."),
    QStringLiteral("Design still needs a final pass on the onboarding screens."),
    QStringLiteral("Support asked for a short guide before the announcement."),
    QStringLiteral("Let's review the numbers again on Friday and decide then."),
};

void serveBackend(FakeBackend& backend)
{
    backend.on("GET", "/api/health", FakeResponse::json(QJsonObject { { "status", "ok" }, { "version", "local" } }));
    backend.on("GET", "/api/health/protected", FakeResponse::json(QJsonObject { { "status", "ok" } }));
    backend.on("GET", "/api/templates",
        FakeResponse::json(QJsonObject { { "templates",
            QJsonArray {
                QJsonObject { { "key", "meeting" }, { "title", "Meeting Notes" },
                    { "description", "Decisions, action items and open questions" }, { "category", "Work" } },
                QJsonObject { { "key", "summary" }, { "title", "Quick Summary" },
                    { "description", "A few short paragraphs" }, { "category", "General" } },
                QJsonObject { { "key", "lecture" }, { "title", "Lecture" },
                    { "description", "Key ideas, terms and examples" }, { "category", "Learning" } },
            } } }));
    // Identifiers unique across runs, as the service's are: the app keeps a file per session, and a
    // later run's session of the same name would overwrite an earlier one's.
    backend.onRequest("POST", "/api/transcription/start", [](const RecordedRequest&) {
        const QString id = QStringLiteral("local-session-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        return FakeResponse::json(
            QJsonObject { { "session_id", id }, { "message", "started" }, { "ended_previous_sessions", 0 } });
    });
    backend.onRequest("POST", "/api/transcription/end", [](const RecordedRequest& request) {
        return FakeResponse::json(QJsonObject {
            { "session_id", request.json().object().value("session_id").toString() }, { "message", "ended" } });
    });
    backend.on("GET", "/api/deepgram/authenticate", FakeResponse::json(QJsonObject { { "key", kTranscriptionKey } }));

    const QStringList pieces = { QStringLiteral("## Summary\n\n"),
        QStringLiteral("The team agreed to ship the beta to the first hundred teams next Tuesday. "),
        QStringLiteral("Design will finish the onboarding screens and support will write a short guide.\n\n"),
        QStringLiteral("## Action Items\n\n- Finish onboarding design\n- Write the support guide\n"),
        QStringLiteral("- Review the numbers on Friday\n") };
    QList<SseEvent> events;
    QString summary;
    for (const QString& piece : pieces) {
        summary += piece;
        events.append(SseEvent::message(
            QJsonDocument(QJsonObject { { "type", "delta" }, { "text", piece } }).toJson(QJsonDocument::Compact), {},
            250));
    }
    events.append(SseEvent::message(
        QJsonDocument(QJsonObject { { "type", "done" }, { "summary", summary }, { "title", "Beta Launch Plan" },
                          { "tags", QJsonArray { "launch", "beta", "planning" } } })
            .toJson(QJsonDocument::Compact),
        {}, 250));
    backend.on("POST", "/api/summarize/stream", FakeResponse::eventStream(events));
    // The chat answers every question the same way, after a short pause so the typing indicator shows.
    backend.onRequest("POST", "/api/chat", [](const RecordedRequest& request) {
        const QString question = request.json().object().value("question").toString().trimmed();
        const QString text = QStringLiteral("This is the local stand-in backend, so the answer is canned.\n\n"
                                            "**You asked:** %1\n\n"
                                            "From the launch plan:\n\n"
                                            "- The beta goes to the first hundred teams next Tuesday.\n"
                                            "- Design finishes the onboarding screens.\n"
                                            "- Support writes a short guide before the announcement.\n")
                                 .arg(question);
        return FakeResponse::json(QJsonObject { { "answer", text } }).after(800);
    });
    // Every web-page and YouTube import gets the same page or transcript, after a short pause so the
    // note's loading view shows; the streamed summary above follows each import.
    backend.onRequest("POST", "/api/parse-url", [](const RecordedRequest& request) {
        const QString url = request.json().object().value("url").toString();
        const QString text = QStringLiteral("This page was served by the local stand-in backend in place of %1.\n\n"
                                            "Launch plan\n\n"
                                            "The beta goes out to the first hundred teams next Tuesday. Design is "
                                            "finishing the onboarding screens, and support is writing a short guide "
                                            "before the announcement. The numbers get a second look on Friday.")
                                 .arg(url);
        return FakeResponse::json(QJsonObject { { "title", "Launch Plan" }, { "text", text } }).after(800);
    });
    backend.onRequest("POST", "/api/youtube/transcript", [](const RecordedRequest& request) {
        const bool timestamps = request.json().object().value("includeTimestamps").toBool();
        QStringList lines;
        for (qsizetype i = 0; i < kSentences.size(); ++i)
            lines.append(timestamps
                    ? QStringLiteral("[00:%1] %2").arg(i * 4, 2, 10, QLatin1Char('0')).arg(kSentences.at(i))
                    : kSentences.at(i));
        return FakeResponse::json(QJsonObject { { "title", "Launch Plan Walkthrough" },
                                      { "description", "A short walkthrough of the beta launch plan." },
                                      { "transcript", lines.join(timestamps ? u'\n' : u' ') } })
            .after(1200);
    });
    backend.on("POST", "/api/summarize",
        FakeResponse::json(QJsonObject {
            { "summary", summary }, { "title", "Beta Launch Plan" }, { "tags", QJsonArray { "launch", "beta" } } }));
    // Settings' Send Feedback and Delete Account are taken, after a moment as a real service would. The
    // deletion signs the user out; the local sign-in service keeps the user, so signing in again works.
    backend.on("POST", "/api/feedback", FakeResponse::json(QJsonObject { { "success", true } }).after(600));
    backend.on("DELETE", "/api/account/delete", FakeResponse::json(QJsonObject { { "success", true } }).after(800));
}

void scriptLiveResults(FakeLiveTranscriptionServer& live)
{
    live.setExpectedKey(QString::fromLatin1(kTranscriptionKey));
    // About one sentence for every two seconds of audio, for every recording. The sentences are written as
    // the audio arrives rather than held in advance: held ones would all be sent at the first recording's
    // end, and the recordings after it would get none.
    constexpr qint64 kBytesPerSentence = 64000;
    struct Stream {
        qint64 bytesSeen = 0;
        qint64 sentences = 0;
    };
    auto stream = std::make_shared<Stream>();
    QObject::connect(&live, &FakeLiveTranscriptionServer::clientConnected, &live, [&live, stream] {
        stream->bytesSeen = live.totalAudioBytes();
        stream->sentences = 0;
    });
    auto* poll = new QTimer(&live);
    QObject::connect(poll, &QTimer::timeout, &live, [&live, stream] {
        if (!live.isClientConnected())
            return;
        while (live.totalAudioBytes() - stream->bytesSeen >= kBytesPerSentence) {
            stream->bytesSeen += kBytesPerSentence;
            const qint64 index = stream->sentences++;
            const QString& sentence = kSentences.at(index % kSentences.size());
            const int speaker = int(index / kSentences.size()) % 2;
            live.enqueueResult(FakeLiveTranscriptionServer::makeResult(sentence, true, 2.0 * index, 2.0, speaker));
            live.releaseNextResult();
        }
    });
    poll->start(100);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    FakeAuthServer auth;
    FakeBackend backend;
    FakeLiveTranscriptionServer live;
    if (!auth.isListening() || !backend.isListening() || !live.listen()) {
        QTextStream(stderr) << "local-peers: could not listen on 127.0.0.1\n";
        return 1;
    }
    serveBackend(backend);
    scriptLiveResults(live);
    const auto issued = auth.createSession({ QStringLiteral("6f1d2c7e-4b1a-4c1e-9a55-2d0c5e3b7a10"),
        QStringLiteral("ada@example.com"), QJsonObject { { "full_name", "Ada Lovelace" } } });

    out << "PENDRA_API_BASE_URL=" << backend.baseURL() << '\n';
    out << "PENDRA_SITE_URL=" << backend.baseURL() << '\n';
    out << "SUPABASE_URL=" << auth.url() << '\n';
    out << "SUPABASE_ANON_KEY=" << FakeAuthServer::anonKey() << '\n';
    out << "PENDRA_LIVE_TRANSCRIPTION_URL=" << live.url().toString() << '\n';
    out << "PENDRA_SIGN_IN_URL=com.pendra.notes://auth-callback#access_token=" << issued.accessToken
        << "&refresh_token=" << issued.refreshToken << "&expires_in=" << issued.expiresIn << "&token_type=bearer\n";
    out << "READY" << Qt::endl;
    return app.exec();
}
