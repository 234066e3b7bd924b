// The summary stream's parsing against plain JSON decoding of the same payloads, one streamed delta on a
// long shown text, the note write of the live transcript, and choosing the fallback note among 10,000.
#include "BenchStore.h"
#include "session/SharedAuthManager.h"
#include "platform/JsonCoding.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "summaries/SSELineSplitter.h"
#include "summaries/StreamingSummaryViewModel.h"
#include "summaries/SummarizationSSEParser.h"
#include "workspace/NotesListViewModel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

using namespace pendra;
using pendra::bench::openStore;

namespace {

// Delta events of about 120 bytes each, as the backend streams them.
struct Payloads {
    // The bare JSON objects. body holds the same objects in the same order, each framed as a
    // server-sent event, so the parser and the plain JSON decoder can be compared on equal
    // content.
    QList<QByteArray> data;
    QByteArray body;
};

// Builds the payloads once for each size. The returned reference points into the hash, and a later
// call with a new size may move the entry, so don't hold it across such a call.
const Payloads& payloads(qsizetype bytes)
{
    static QHash<qsizetype, Payloads> cache;
    auto it = cache.find(bytes);
    if (it != cache.end())
        return *it;
    Payloads p;
    int i = 0;
    // The size is checked before an event is added, so the body ends on a whole event, at or
    // slightly past the requested size.
    while (p.body.size() < bytes) {
        // In a raw string the \n stays two characters, the JSON escape. A real line break there
        // would split the data line and make the JSON invalid.
        const QByteArray data = QByteArrayLiteral(R"({"type":"delta","text":"Piece )") + QByteArray::number(i++)
            + QByteArrayLiteral(R"( of the summary, with **Markdown** and a line\nbreak in it."})");
        p.data.append(data);
        p.body += "data: " + data + "\r\n\r\n";
    }
    return *cache.insert(bytes, std::move(p));
}

// One stream of range(0) MB through one splitter and parser. The body arrives in network reads that are
// fresh in the cache when parsed; the 10 MB stream therefore repeats the 1 MB body's reads instead of
// walking a 10 MB array, which would measure the memory bus instead of the parser's scaling.
void BM_SSEParse(benchmark::State& state)
{
    const Payloads& p = payloads(1 << 20);
    // A body of just over 1,048,576 bytes makes 64 full reads and a short last one. The cuts fall
    // at arbitrary bytes, often inside a line.
    constexpr qsizetype kRead = 16384;
    for (auto _ : state) {
        // Created anew for each iteration but kept across reads and rounds, since a line cut by
        // one read is finished by the next. The body ends on a whole event, so repeating it still
        // gives a well-formed stream.
        SSELineSplitter splitter;
        SummarizationSSEParser parser;
        QList<SummarizationStreamingEvent> events;
        qsizetype count = 0;
        for (int round = 0; round < state.range(0); ++round) {
            for (qsizetype at = 0; at < p.body.size(); at += kRead) {
                splitter.feed(
                    QByteArrayView(p.body).sliced(at, std::min(kRead, p.body.size() - at)), [&](QByteArrayView line) {
                        // The list is emptied after each line, so each event is counted once and
                        // the list does not grow with the stream.
                        parser.consumeSSELine(line, events);
                        count += events.size();
                        events.clear();
                    });
            }
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * p.body.size());
}
BENCHMARK(BM_SSEParse)->ArgName("MB")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_JsonFromJsonSamePayloads(benchmark::State& state)
{
    const Payloads& p = payloads(state.range(0));
    for (auto _ : state) {
        qsizetype count = 0;
        for (const QByteArray& data : p.data)
            count += QJsonDocument::fromJson(data).object().size();
        benchmark::DoNotOptimize(count);
    }
    // Counts the framed body although only the bare JSON is decoded, so the bytes per second can
    // be set directly against those of BM_SSEParse.
    state.SetBytesProcessed(state.iterations() * p.body.size());
}
BENCHMARK(BM_JsonFromJsonSamePayloads)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// A client that hands its delta handler to the benchmark.
class CapturingClient : public StreamingSummarizationClient {
public:
    DeltaHandler onDelta;
    void summarize(const QString&, const std::optional<QString>&, const std::optional<QString>&, DeltaHandler delta,
        Completion) override
    {
        // Nothing is sent and the completion is dropped, so the stream stays open until the
        // benchmark starts another. onDelta must not be called before this has run.
        onDelta = std::move(delta);
    }
};

void BM_ApplyDeltaAt20KB(benchmark::State& state)
{
    CapturingClient* client = nullptr;
    StreamingSummaryViewModel model(
        [&](const QString&) {
            // Leaves the newest client where the timed loop can reach its delta handler.
            client = new CapturingClient;
            return client;
        },
        StreamingSummaryViewModel::kDefaultInactivityTimeoutNanoseconds);
    QString start;
    while (start.size() < 20000)
        start += QStringLiteral("- A point of the summary with **bold** text and a [link](https://example.com)\n");
    const QString delta = QStringLiteral(" more words");
    int applied = 0;
    for (auto _ : state) {
        // Each delta has 11 characters, so 200 of them add 2,200 to a text of about 20,000.
        // Restarting then keeps the length near 20 KB however many iterations run. As applied
        // starts at 0, the first iteration also sets up the client before it is used.
        if (applied % 200 == 0) {
            // The restart and the large first delta are kept out of the measured time.
            state.PauseTiming();
            model.startStreamingSummary(QStringLiteral("tok"), QStringLiteral("t"), std::nullopt, std::nullopt);
            client->onDelta(start);
            state.ResumeTiming();
        }
        client->onDelta(delta);
        ++applied;
    }
}
BENCHMARK(BM_ApplyDeltaAt20KB)->Unit(benchmark::kMicrosecond);

// Appends the spoken text to the caller's string as well as returning the list.
QList<TranscriptUtterance> utterances(QString& text)
{
    QList<TranscriptUtterance> list;
    for (int i = 0; i < 10000; ++i) {
        TranscriptUtterance u;
        // Padding the number to five digits makes every sentence 22 characters long, so the 10,000
        // together come to 220,000 before the cut below.
        u.text = QStringLiteral("Spoken sentence %1 ").arg(i, 5, 10, QLatin1Char('0'));
        u.start = i * 2.0;
        u.end = i * 2.0 + 1.5;
        u.speaker = i % 3;
        list.append(u);
        text += u.text;
    }
    // Only the plain text is shortened. The list keeps all 10,000 utterances.
    text.truncate(150000);
    return list;
}

void BM_LiveTranscriptNoteWrite(benchmark::State& state)
{
    QTemporaryDir dir;
    auto container = openStore(dir.filePath(QStringLiteral("live.sqlite")));
    auto* note = container->viewContext()->insert<Note>();
    QString text;
    const QList<TranscriptUtterance> list = utterances(text);
    // The loop never saves the context, so it times the two setters and not a database write.
    for (auto _ : state) {
        note->setTranscription(text);
        note->setTranscriptUtterances(list);
    }
    state.counters["characters"] = double(text.size());
}
BENCHMARK(BM_LiveTranscriptNoteWrite)->Unit(benchmark::kMillisecond);

// Encodes the same utterances that the note write uses, to show how much of that time JSON
// encoding alone could take. The text is needed only for the call.
void BM_JsonEncodeUtterances(benchmark::State& state)
{
    QString text;
    const QList<TranscriptUtterance> list = utterances(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeJsonArray(list).value().size());
}
BENCHMARK(BM_JsonEncodeUtterances)->Unit(benchmark::kMillisecond);

const QString& fallbackStorePath()
{
    // Declared before the path so that it exists when the store is created. The directory is
    // removed when the process ends.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("PendraNotes.sqlite"));
        auto container = openStore(p);
        auto* ctx = container->viewContext();
        const QDateTime start = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 10000; ++i) {
            auto* note = ctx->insert<Note>();
            note->setTitle(QStringLiteral("Note %1").arg(i));
            // 7919 shares no factor with 10,000, so each minute offset from 0 to 9,999 occurs
            // exactly once: i = 1 gives 7,919 minutes back and i = 2 gives 5,838. Time order thus
            // differs from insertion order, there are no ties, and note 0 is the newest.
            note->setTimestamp(start.addSecs(-((i * 7919) % 10000) * 60));
            note->setSummary(QStringLiteral("Summary %1").arg(i));
        }
        ctx->save();
        return p;
    }();
    return path;
}

void BM_ChooseFallbackNote(benchmark::State& state)
{
    auto container = openStore(fallbackStorePath());
    // Declared before the model, which holds its address, so that it is destroyed after it.
    SharedAuthManager auth;
    NotesListViewModel model(container->viewContext(), nullptr, nullptr, &auth);
    for (auto _ : state) {
        // Clears the choice of the previous iteration, so each one starts with nothing selected.
        model.setSelectedNoteIDs({});
        model.selectFallbackNoteAfterFailedImport();
        benchmark::DoNotOptimize(model.selectedNoteIDs().size());
    }
}
BENCHMARK(BM_ChooseFallbackNote)->Unit(benchmark::kMicrosecond);

void BM_RawNewestNoteQuery(benchmark::State& state)
{
    SQLite::Database db(fallbackStorePath().toStdString(), SQLite::OPEN_READONLY);
    // Prepared once outside the loop, so the query is timed without parsing its SQL. It gives a
    // lower bound to compare the fallback choice with.
    SQLite::Statement query(db, "SELECT \"Z_PK\" FROM \"Note\" ORDER BY \"timestamp\" DESC LIMIT 1");
    for (auto _ : state) {
        // A finished or stepped statement must be reset before it can run from the start again.
        // The store is never empty, so the step yields a row to read.
        query.reset();
        query.executeStep();
        benchmark::DoNotOptimize(query.getColumn(0).getInt64());
    }
}
BENCHMARK(BM_RawNewestNoteQuery)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Console lines go to the terminal, which is no part of what is measured (and would flood the report).
    QLoggingCategory::setFilterRules(QStringLiteral("pendra.platform.console=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
