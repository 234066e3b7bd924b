// Opening the note store with 10,000 notes of 5 KB transcripts, fetching them all, and saving one change.
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "BenchStore.h"
#include "store/PersistentContainer.h"

#include <benchmark/benchmark.h>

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
