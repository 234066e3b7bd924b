// The notes list over 10,000 notes with 5 KB transcripts: a search that finds nothing against one
// case-insensitive scan of the same texts, a whole pass (filter, sort, sections, tag counts), the title
// sort against building its collator keys, the model's reset and first paint against one pass, and one
// edited note taken into the list.
#include "BenchStore.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "store/Tag.h"
#include "ui/notes_list/FilterAndSortState.h"
#include "ui/notes_list/NoteRowDelegate.h"
#include "ui/notes_list/NotesListModel.h"
#include "ui/notes_list/NotesListPipeline.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCollator>
#include <QListView>
#include <QPixmap>
#include <QTemporaryDir>

using namespace pendra;
using pendra::bench::openStore;

namespace {

constexpr int kNotes = 10000;

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<PersistentContainer> container;
    QList<Note*> notes; // newest first, as the list fetches them

    Fixture()
    {
        container = openStore(dir.filePath(QStringLiteral("bench.sqlite")));
        ManagedObjectContext* context = container->viewContext();
        QList<Tag*> tags;
        for (int t = 0; t < 40; ++t) {
            auto* tag = context->insert<Tag>();
            tag->setName(QStringLiteral("topic-%1").arg(t));
            tags.append(tag);
        }
        const QString words = QStringLiteral(
            "Meeting notes about the quarterly roadmap, hiring plans, customer feedback and the release train. ");
        QString transcript;
        while (transcript.size() < 5000)
            transcript += words;
        const QDateTime start = QDateTime::currentDateTime();
        for (int i = 0; i < kNotes; ++i) {
            auto* note = context->insert<Note>();
            note->setId(QUuid::createUuid());
            note->setTitle(QStringLiteral("Note %1 about item %2").arg(i).arg((i * 7919) % kNotes));
            note->setTranscription(transcript + QString::number(i));
            note->setSummary(QStringLiteral("## Summary %1\n- point one\n- point two").arg(i));
            note->setTimestamp(start.addSecs(-qint64(i) * 1800));
            note->setNoteType(QStringLiteral("transcription"));
            for (int t = 0; t < 3; ++t)
                note->addTagsObject(tags[(i + t * 13) % tags.size()]);
        }
        context->save();
        auto request = Note::fetchRequest();
        request.sortDescriptors = { { QStringLiteral("timestamp"), false } };
        notes = context->fetch(request);
        // Tags are read once here, as a list that has been on screen has read them.
        for (Note* note : notes)
            benchmark::DoNotOptimize(note->tagNames());
    }
};

// The fixture and the list live until the program ends: widgets must not outlive the application object
// in static destructors.
Fixture& fixture()
{
    static Fixture* f = new Fixture;
    return *f;
}

NotesListInputs inputs(const QString& search, NotesSortOption sort = NotesSortOption::dateNewest)
{
    NotesListInputs in;
    in.searchText = search;
    in.sortOption = sort;
    return in;
}

void BM_SearchNoHit(benchmark::State& state)
{
    const auto& notes = fixture().notes;
    const NotesListPipeline pass(inputs(QStringLiteral("zqxv")), QDateTime::currentDateTime());
    for (auto _ : state)
        benchmark::DoNotOptimize(pass.filteredNotes(notes));
}
BENCHMARK(BM_SearchNoHit)->Unit(benchmark::kMillisecond);

// The reference: one case-insensitive look through the title and transcript of every note.
void BM_CaseInsensitiveScan(benchmark::State& state)
{
    const auto& notes = fixture().notes;
    const QString needle = QStringLiteral("zqxv");
    for (auto _ : state) {
        int hits = 0;
        for (Note* note : notes) {
            if (note->title().value_or(QString()).contains(needle, Qt::CaseInsensitive)
                || note->transcription().value_or(QString()).contains(needle, Qt::CaseInsensitive))
                ++hits;
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_CaseInsensitiveScan)->Unit(benchmark::kMillisecond);

void BM_PassWithTagCounts(benchmark::State& state)
{
    const auto& notes = fixture().notes;
    for (auto _ : state) {
        const NotesListPipeline pass(inputs(QString()), QDateTime::currentDateTime());
        benchmark::DoNotOptimize(pass.run(notes));
        benchmark::DoNotOptimize(pass.tagCounts(notes));
    }
}
BENCHMARK(BM_PassWithTagCounts)->Unit(benchmark::kMillisecond);

void BM_TitleSort(benchmark::State& state)
{
    const auto& notes = fixture().notes;
    const NotesListPipeline pass(inputs(QString(), NotesSortOption::titleAZ), QDateTime::currentDateTime());
    for (auto _ : state)
        benchmark::DoNotOptimize(pass.sortNotes(notes));
}
BENCHMARK(BM_TitleSort)->Unit(benchmark::kMillisecond);

// The reference: the collator keys of every title, the least a collated sort has to do.
void BM_CollatorSortKeys(benchmark::State& state)
{
    const auto& notes = fixture().notes;
    for (auto _ : state) {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::vector<QCollatorSortKey> keys;
        keys.reserve(size_t(notes.size()));
        for (Note* note : notes)
            keys.push_back(collator.sortKey(note->title().value_or(QString())));
        benchmark::DoNotOptimize(keys);
    }
}
BENCHMARK(BM_CollatorSortKeys)->Unit(benchmark::kMillisecond);

struct ListRig {
    FilterAndSortState filters;
    NotesListModel model;
    QListView list;
    QPixmap canvas { 320, 800 };

    ListRig()
        : model(fixture().container->viewContext(), &filters, nullptr, nullptr)
    {
        list.setModel(&model);
        list.setItemDelegate(new NoteRowDelegate(&list));
        list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list.setLayoutMode(QListView::Batched);
        list.setBatchSize(100);
        list.resize(320, 800);
        list.show();
    }
};

ListRig& listRig()
{
    static ListRig* rig = new ListRig;
    return *rig;
}

void BM_PipelinePass(benchmark::State& state)
{
    const auto& notes = fixture().notes;
    for (auto _ : state) {
        const NotesListPipeline pass(inputs(QString()), QDateTime::currentDateTime());
        benchmark::DoNotOptimize(pass.run(notes));
    }
}
BENCHMARK(BM_PipelinePass)->Unit(benchmark::kMillisecond);

// A pass over the notes the model holds, the model's reset and the paint of the rows on screen.
void BM_ModelResetAndFirstPaint(benchmark::State& state)
{
    ListRig& rig = listRig();
    for (auto _ : state) {
        rig.model.reapplyNow();
        rig.list.doItemsLayout();
        rig.list.viewport()->render(&rig.canvas);
    }
}
BENCHMARK(BM_ModelResetAndFirstPaint)->Unit(benchmark::kMillisecond);

// The same with the notes fetched again from the store first.
void BM_ModelRefetchAndFirstPaint(benchmark::State& state)
{
    ListRig& rig = listRig();
    for (auto _ : state) {
        rig.model.refreshNow();
        rig.list.doItemsLayout();
        rig.list.viewport()->render(&rig.canvas);
    }
}
BENCHMARK(BM_ModelRefetchAndFirstPaint)->Unit(benchmark::kMillisecond);

// One note's title edited and the change taken into the list, as the store's change signal brings it.
void BM_OneNoteChanged(benchmark::State& state)
{
    ListRig& rig = listRig();
    // The store's notice of the fixture's inserts is still queued: it is delivered before counting.
    QCoreApplication::processEvents();
    rig.model.refreshNow();
    Note* note = fixture().notes.at(500);
    const int fetches = rig.model.fetchCount();
    int n = 0;
    for (auto _ : state) {
        note->setTitle(QStringLiteral("Edited title %1").arg(++n));
        QCoreApplication::processEvents();
        rig.list.viewport()->render(&rig.canvas);
        if (rig.model.fetchCount() != fetches)
            state.SkipWithError("the change was taken in by a full fetch");
    }
}
BENCHMARK(BM_OneNoteChanged)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
