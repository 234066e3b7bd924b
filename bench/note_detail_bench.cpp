// The note screen, side by side in one run: switching to a note with a 150,000-character transcript and a
// 20 KB summary up to the first paint (one screen replacing the other, as the detail column does); one
// live result of a running recording at 1,500 and near 150,000 characters, with and without the screen
// (the difference is the screen's work); saving an edited 150,000-character transcript against normalizing
// the same utterances and against the commit alone; and one scroll event over a long live transcript.
#include "BenchStore.h"
#include "audio/ProcessTap.h"
#include "audio/ProcessTapRecorder.h"
#include "backend/APIModels.h"
#include "platform/FedAudioCapture.h"
#include "session/SharedAuthManager.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"
#include "store/TranscriptTextHelpers.h"
#include "ui/note_detail/NoteDetailPlaceholderView.h"
#include "workspace/NotesListViewModel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

using namespace pendra;
using pendra::bench::openSharedStore;
using pendra::bench::spin;

namespace {

constexpr int kTranscriptChars = 150'000;

const QStringList& words()
{
    static const QStringList list { "we", "should", "ship", "the", "release", "on", "friday", "after", "review",
        "customers", "asked", "about", "pricing", "and", "the", "roadmap", "for", "next", "quarter" };
    return list;
}

// A spoken sentence of about ten words.
QString sentence(int seed)
{
    QString text;
    for (int w = 0; w < 10; ++w)
        text += words()[(seed * 7 + w * 3) % words().size()] + QLatin1Char(' ');
    return text + QStringLiteral("today.");
}

// Sentences of spoken words in paragraphs, chars long.
QString transcriptOf(int chars, int seed)
{
    QString text;
    text.reserve(chars + 200);
    int i = seed;
    while (text.size() < chars) {
        text += sentence(i++);
        text += i % 5 == 0 ? QStringLiteral("\n\n") : QStringLiteral(" ");
    }
    return text.left(chars);
}

// About 20 KB of Markdown: headings, bullets and numbered items.
QString summary20KB()
{
    QString text;
    int section = 0;
    while (text.size() < 20'000) {
        text += QStringLiteral("## Section %1\n\n**Owner:** team %1\n\n").arg(++section);
        for (int i = 0; i < 6; ++i)
            text += QStringLiteral("- Point %1 of section %2 with *some* emphasis and detail\n").arg(i).arg(section);
        for (int i = 1; i <= 3; ++i)
            text += QStringLiteral("%1. Step %1 follows the plan\n").arg(i);
        text += QLatin1Char('\n');
    }
    return text;
}

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<SharedPersistenceController> store;
    SharedAuthManager auth;
    std::unique_ptr<NotesListViewModel> model;
    QList<Note*> notes;

    Fixture()
    {
        qputenv("PENDRA_CLOUD_MIRROR_DIR", dir.filePath(QStringLiteral("mirror")).toLocal8Bit());
        store = openSharedStore(dir.filePath(QStringLiteral("store")));
        ManagedObjectContext* context = store->viewContext();
        for (int n = 0; n < 2; ++n) {
            auto* note = context->insert<Note>();
            note->setId(QUuid::createUuid());
            note->setTitle(QStringLiteral("Long meeting %1").arg(n));
            note->setNoteType(QStringLiteral("transcription"));
            note->setTimestamp(QDateTime::currentDateTimeUtc());
            const QString transcript = transcriptOf(kTranscriptChars, n);
            note->setTranscription(transcript);
            note->setTranscriptUtterances(splitTranscriptParagraphs(transcript));
            note->setSummary(summary20KB());
            notes.append(note);
        }
        store->saveContext();
        model = std::make_unique<NotesListViewModel>(context, nullptr, store.get(), &auth);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

std::unique_ptr<NoteDetailPlaceholderView> screenFor(Note* note, NotesListViewModel* model)
{
    auto screen = std::make_unique<NoteDetailPlaceholderView>(note, model);
    screen->resize(900, 720);
    screen->appear();
    return screen;
}

// A recording of a new note (audio fed by a scripted capture, no live service) whose transcript already
// holds chars characters of finished results, and the next live results to feed it.
struct LiveRecording {
    std::unique_ptr<ProcessTap> tap;
    std::unique_ptr<ProcessTapRecorder> recorder;
    std::unique_ptr<NotesListViewModel> model;
    QPointer<Note> note;
    int results = 0;
    double clock = 0;

    explicit LiveRecording(int chars)
    {
        Fixture& f = fixture();
        tap = std::make_unique<ProcessTap>(
            TapTarget::systemAudio, false, nullptr, std::make_unique<FedAudioCapture>(1, 48000));
        recorder = std::make_unique<ProcessTapRecorder>(tap.get());
        model = std::make_unique<NotesListViewModel>(f.store->viewContext(), recorder.get(), f.store.get(), &f.auth);
        model->setSelectedDetailTab(2);
        note = f.store->viewContext()->insert<Note>();
        note->setId(QUuid::createUuid());
        note->setTitle(QStringLiteral("Live meeting"));
        note->setNoteType(QStringLiteral("transcription"));
        note->setTimestamp(QDateTime::currentDateTimeUtc());
        f.store->saveContext();
        recorder->start(true);
        model->setNewNoteBeingRecorded(note);
        // The recording's start settles (its transcript is cleared) before results arrive.
        spin([&] { return recorder->isRecording(); });
        QCoreApplication::processEvents();
        while (recorder->transcription().size() < chars)
            feedFinal();
        QCoreApplication::processEvents();
        if (recorder->transcription().size() < chars)
            qFatal("the recording did not keep its transcript");
    }
    ~LiveRecording()
    {
        bool stopped = false;
        recorder->stop(nullptr, [&](const QString&) { stopped = true; });
        spin([&] { return stopped; });
        model.reset();
        if (note) {
            fixture().store->viewContext()->deleteObject(note);
            fixture().store->saveContext();
        }
    }
    void feedFinal()
    {
        StreamingTranscriptionResponse result;
        result.transcript = sentence(results++);
        result.is_final = true;
        result.start = clock;
        result.end = clock + 3;
        result.speaker = results % 2;
        result.confidence = 0.9;
        clock += 3.5;
        recorder->handleTranscriptReceived(result);
    }
    void feedInterim()
    {
        StreamingTranscriptionResponse result;
        result.transcript = ++results % 2 ? QStringLiteral("so the plan for the") : QStringLiteral("so the plan for");
        result.is_final = false;
        recorder->handleTranscriptReceived(result);
    }
};

// One switch: the screen of the other note replaces the shown one and paints once.
void BM_SwitchToLargeNote(benchmark::State& state)
{
    Fixture& f = fixture();
    f.model->setSelectedDetailTab(int(state.range(0)));
    QPixmap target(900, 720);
    auto shown = screenFor(f.notes[1], f.model.get());
    int n = 0;
    for (auto _ : state) {
        shown->disappear();
        shown = screenFor(f.notes[n++ % 2], f.model.get());
        shown->render(&target);
    }
    shown->disappear();
}
BENCHMARK(BM_SwitchToLargeNote)->Arg(0)->Arg(2)->ArgName("tab")->Iterations(20)->Unit(benchmark::kMillisecond);

// One live result (interim words, or a finished sentence) and what the event loop does with it, with the
// recording's note shown on its Transcript tab or with no screen.
void liveResult(benchmark::State& state, bool final)
{
    const bool withScreen = state.range(0) != 0;
    LiveRecording live(int(state.range(1)));
    std::unique_ptr<NoteDetailPlaceholderView> screen;
    if (withScreen) {
        screen = screenFor(live.note, live.model.get());
        screen->show();
        QCoreApplication::processEvents();
    }
    state.counters["startChars"] = double(live.recorder->transcription().size());
    for (auto _ : state) {
        if (final)
            live.feedFinal();
        else
            live.feedInterim();
        QCoreApplication::processEvents();
    }
    state.counters["endChars"] = double(live.recorder->transcription().size());
    if (screen)
        screen->disappear();
}
void BM_LiveInterimResult(benchmark::State& state)
{
    liveResult(state, false);
}
void BM_LiveFinalResult(benchmark::State& state)
{
    liveResult(state, true);
}
// Without and with the screen, at a short and a long transcript. Finals grow the transcript by about 60
// characters each: 200 keep the long one under the cap.
void liveResultArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "screen", "chars" })
        ->Args({ 0, 1'500 })
        ->Args({ 1, 1'500 })
        ->Args({ 0, 136'000 })
        ->Args({ 1, 136'000 })
        ->Iterations(200)
        ->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_LiveInterimResult)->Apply(liveResultArgs);
BENCHMARK(BM_LiveFinalResult)->Apply(liveResultArgs);

// A typed change to the 150,000-character transcript saved: utterances rebuilt from its paragraphs, then
// the commit.
void BM_SaveTranscriptEdits(benchmark::State& state)
{
    Fixture& f = fixture();
    f.model->setSelectedDetailTab(2);
    auto screen = screenFor(f.notes[0], f.model.get());
    const QString base = f.notes[0]->transcription().value_or(QString());
    int n = 0;
    for (auto _ : state) {
        screen->editTranscript(base + QString::number(n++));
        screen->saveTranscriptEdits();
    }
    screen->disappear();
}
BENCHMARK(BM_SaveTranscriptEdits)->Unit(benchmark::kMillisecond);

// The same utterances through normalizeUtterances, which storing them runs.
void BM_NormalizeUtterances150k(benchmark::State& state)
{
    const auto utterances = splitTranscriptParagraphs(transcriptOf(kTranscriptChars, 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(normalizeUtterances(utterances));
}
BENCHMARK(BM_NormalizeUtterances150k)->Unit(benchmark::kMillisecond);

// The commit alone: the changed text written and the context saved.
void BM_CommitTranscript150k(benchmark::State& state)
{
    Fixture& f = fixture();
    Note* note = f.notes[1];
    const QString base = note->transcription().value_or(QString());
    int n = 0;
    for (auto _ : state) {
        note->setTranscription(base + QString::number(n++));
        f.store->saveContext();
    }
}
BENCHMARK(BM_CommitTranscript150k)->Unit(benchmark::kMillisecond);

// One scroll event over a long live transcript, shown: the scroll bar moves, the content follows and the
// screen decides on the "Jump to latest transcript" control (arg 0); the screen's decision alone (arg 1).
void BM_ScrollEvent(benchmark::State& state)
{
    const bool decisionOnly = state.range(0) != 0;
    LiveRecording live(136'000);
    auto screen = screenFor(live.note, live.model.get());
    screen->show();
    QCoreApplication::processEvents();
    QScrollBar* bar = screen->scrollArea()->verticalScrollBar();
    const int range = std::max(1, bar->maximum() - 100);
    int n = 0;
    for (auto _ : state) {
        if (decisionOnly)
            screen->updateScrollToLatestControl();
        else
            bar->setValue((n++ * 37) % range);
    }
    if (!screen->shouldShowScrollToLatestControl())
        state.SkipWithError("the control is not offered: the screen did not take the live transcript");
    screen->disappear();
}
BENCHMARK(BM_ScrollEvent)->Arg(0)->Arg(1)->ArgName("decisionOnly")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
