// Opening the note store with 10,000 notes of 5 KB transcripts, fetching them all, and saving one change;
// the deletion check's read of a long history.
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "BenchStore.h"
#include "store/PersistentContainer.h"

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace pendra;
using pendra::bench::openStore;

namespace {

constexpr int kNotes = 10000;

const QString& storePath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("PendraNotes.sqlite"));
        auto container = openStore(p);
        auto* ctx = container->viewContext();
        const QString transcript = QString(5000, QLatin1Char('w'));
        const QDateTime start = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < kNotes; ++i) {
            auto* note = ctx->insert<Note>();
            note->setId(QUuid::createUuid());
            note->setTitle(QStringLiteral("Note %1").arg(i));
            note->setTimestamp(start.addSecs(-i * 60));
            note->setTranscription(transcript);
            note->setNoteType(QStringLiteral("transcription"));
        }
        ctx->save();
        // Settle the write-ahead log and the page cache so runs measure steady state.
        auto warm = openStore(p);
        warm->viewContext()->fetch(Note::fetchRequest());
        return p;
    }();
    return path;
}

void BM_OpenAndFetchAllNotes(benchmark::State& state)
{
    const QString& path = storePath();
    for (auto _ : state) {
        auto container = openStore(path);
        auto request = Note::fetchRequest();
        request.sortDescriptors = { { QStringLiteral("timestamp"), false } };
        const auto notes = container->viewContext()->fetch(request);
        if (notes.size() != kNotes)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(notes.first()->transcription()->size());
    }
    state.counters["notes"] = kNotes;
}
BENCHMARK(BM_OpenAndFetchAllNotes)->Unit(benchmark::kMillisecond);

void BM_SaveOneChangedNote(benchmark::State& state)
{
    auto container = openStore(storePath());
    auto* ctx = container->viewContext();
    auto notes = ctx->fetch(Note::fetchRequest());
    static int i = 0; // titles never repeat across runs, so every save writes
    for (auto _ : state) {
        ++i;
        notes[i % notes.size()]->setTitle(QStringLiteral("Changed %1").arg(i));
        ctx->save();
    }
}
BENCHMARK(BM_SaveOneChangedNote)->Unit(benchmark::kMicrosecond);

// A store whose history holds `transactions` saves of one note each: a recording saves its note on every
// live update, so a heavy user's history runs to hundreds of thousands.
std::unique_ptr<PersistentContainer> storeWithHistory(QTemporaryDir& dir, int transactions)
{
    auto container = openStore(dir.filePath(QStringLiteral("History.sqlite")));
    auto db = container->openConnection();
    SQLite::Transaction transaction(*db);
    SQLite::Statement addTransaction(
        *db, "INSERT INTO Z_TRANSACTION (author, contextName, timestamp) VALUES ('app', 'view', ?)");
    SQLite::Statement addChange(*db,
        "INSERT INTO Z_CHANGE (transactionId, entity, entityPk, changeType, updatedKeys, identifier) VALUES (?, "
        "'Note', 1, 1, "
        "'transcription', 'E621E1F8-C36C-495A-93FC-0C247A3E6E5F')");
    for (int i = 0; i < transactions; ++i) {
        addTransaction.reset();
        addTransaction.bind(1, 1.8e9 + i);
        addTransaction.exec();
        addChange.reset();
        addChange.bind(1, static_cast<int64_t>(db->getLastInsertRowid()));
        addChange.exec();
    }
    transaction.commit();
    return container;
}

// What a note deletion's sync check reads: the history's size and its last ten transactions.
void BM_DeletionCheckHistoryRead(benchmark::State& state)
{
    QTemporaryDir dir;
    auto container = storeWithHistory(dir, int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(container->historyCount());
        const auto tail = container->historyTail(10);
        if (tail.size() != std::min<qsizetype>(10, state.range(0)))
            state.SkipWithError("wrong tail");
    }
}
BENCHMARK(BM_DeletionCheckHistoryRead)->Arg(30)->Arg(300'000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
