// The summary and transcript views: rendering a 20 KB summary against setPlainText of the same text
// (both laid out at one width), a cache hit against hashing its key, one interim change and one new
// final utterance at 10,000 transcript bubbles, and how often the loading timer redraws.
#include "platform/Clock.h"
#include "ui/common/SummaryLoadingTimerView.h"
#include "ui/summary/SummaryMarkdownRenderer.h"
#include "ui/transcript/TranscriptBubbleListView.h"
#include "ui/transcript/TranscriptBubbleModel.h"
#include "ui/transcript/TranscriptParagraphsView.h"

#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QTextDocument>
#include <QUuid>

using namespace pendra;

namespace {

constexpr int kWidth = 700;

// About 20 KB in 400 lines: sections with a heading, a label, bullets and numbered items.
const QString& longSummary()
{
    static const QString text = [] {
        QString out;
        // Adds whole sections of ten lines each until the text reaches 20,000 characters, so the
        // last section is never cut short.
        for (int section = 0; out.size() < 20'000; ++section) {
            out += QStringLiteral("## Section %1 of the meeting\n").arg(section);
            out += QStringLiteral("Key points\n");
            for (int i = 0; i < 4; ++i)
                out += QStringLiteral("- Point %1 with **bold** words and a [link](https://example.com/%1)\n").arg(i);
            out += QStringLiteral("Decisions:\n");
            for (int i = 1; i <= 3; ++i)
                out += QStringLiteral("%1. Decision `code` number %1 in *italic*\n").arg(i);
        }
        return out;
    }();
    return text;
}

// Needs the QApplication to exist, because it asks for its font. The fixed names, colours and
// pixel size give an equal style on every call, as the cache benchmark requires.
SummaryRenderStyle style()
{
    SummaryRenderStyle s;
    s.appearanceName = QStringLiteral("light");
    s.themeName = QStringLiteral("Purple");
    s.baseFont = QApplication::font();
    s.baseFont.setPixelSize(13);
    s.textColor = Qt::black;
    s.accentColor = QColor(0x8e, 0x44, 0xad);
    return s;
}

void BM_RenderSummary20KB(benchmark::State& state)
{
    for (auto _ : state) {
        // Goes around the cache, so every iteration renders the full text.
        auto rendered = SummaryMarkdownRenderer::renderUncached(longSummary(), style());
        rendered->document->setTextWidth(kWidth);
        // A text document is laid out lazily. Asking for its size forces the whole layout, and the
        // plain-text benchmark does the same, so both times include it.
        benchmark::DoNotOptimize(rendered->document->documentLayout()->documentSize().height());
    }
    state.counters["lines"] = double(longSummary().count(u'\n'));
}
BENCHMARK(BM_RenderSummary20KB)->Unit(benchmark::kMillisecond);

void BM_SetPlainText20KB(benchmark::State& state)
{
    for (auto _ : state) {
        QTextDocument document;
        document.setDefaultFont(style().baseFont);
        document.setPlainText(longSummary());
        document.setTextWidth(kWidth);
        benchmark::DoNotOptimize(document.documentLayout()->documentSize().height());
    }
}
BENCHMARK(BM_SetPlainText20KB)->Unit(benchmark::kMillisecond);

void BM_SummaryCacheHit(benchmark::State& state)
{
    const SummaryRenderStyle s = style();
    // Fills the cache first, so the loop does not time the initial rendering.
    SummaryMarkdownRenderer::render(longSummary(), s);
    for (auto _ : state)
        benchmark::DoNotOptimize(SummaryMarkdownRenderer::render(longSummary(), s).get());
}
BENCHMARK(BM_SummaryCacheHit)->Unit(benchmark::kMicrosecond);

void BM_HashSummaryKey(benchmark::State& state)
{
    const SummaryRenderStyle s = style();
    for (auto _ : state)
        benchmark::DoNotOptimize(qHashMulti(0, s.appearanceName, s.themeName, longSummary()));
}
BENCHMARK(BM_HashSummaryKey)->Unit(benchmark::kMicrosecond);

QList<TranscriptUtterance> utterances(int n)
{
    QList<TranscriptUtterance> list;
    list.reserve(n);
    double t = 0.5;
    for (int i = 0; i < n; ++i) {
        TranscriptUtterance u;
        u.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        u.text
            = QStringLiteral("So the next thing on the list is item %1, which we agreed to finish by Friday.").arg(i);
        // Each utterance lasts 4 s and the next starts 4.2 s after it, leaving a gap of 0.2 s: the
        // first runs from 0.5 to 4.5, the second from 4.7 to 8.7.
        u.start = t;
        u.end = t + 4;
        // Each utterance is a whole sentence of 17 words and the speaker changes at every one, so none
        // joins its neighbour: n utterances make n bubbles.
        u.speaker = i % 3;
        t += 4.2;
        list.append(u);
    }
    return list;
}

// 10,000 bubbles shown at one width. The column takes its full height, so it sits in a scroll area of
// window height, as on the note screen: only the visible bubbles are painted.
struct BubbleColumn {
    QScrollArea host;
    // The scroll area takes ownership in setWidget() and deletes the view with itself, so it must
    // not be deleted here.
    TranscriptParagraphsView& view = *new TranscriptParagraphsView;
    TranscriptParagraphsView::Content content;

    explicit BubbleColumn(bool live)
    {
        content.isRecordingActive = live;
        content.showEllipsis = live;
        content.utterances = utterances(10'000);
        host.setWidgetResizable(true);
        host.setWidget(&view);
        // Sized before the content is set, so that the bubbles are not first laid out at some
        // default width.
        host.resize(kWidth, 800);
        view.setContent(content);
        host.show();
        // Delivers the pending show, resize and paint events now, so they don't fall into the
        // first timed iteration.
        QApplication::processEvents();
    }
};

void BM_InterimChangeAt10kBubbles(benchmark::State& state)
{
    BubbleColumn column(true);
    int i = 0;
    for (auto _ : state) {
        // The number changes the text each time, so no update can be skipped as unchanged.
        column.view.setInterimText(QStringLiteral("and the next words are %1").arg(i++));
    }
    state.counters["bubbles"] = double(column.view.model()->rowCount());
}
BENCHMARK(BM_InterimChangeAt10kBubbles)->Unit(benchmark::kMicrosecond);

void BM_AppendFinalAt10kBubbles(benchmark::State& state)
{
    BubbleColumn column(true);
    const int startRows = column.view.model()->rowCount();
    // Generates 30,000 utterances and drops the first 10,000, so the rest continue where the
    // column ends: the first new one starts at 42,000.5 s. Its speaker is 1 and the last one shown
    // has speaker 0, so the two don't join.
    QList<TranscriptUtterance> more = utterances(10'000 + 20'000).mid(10'000);
    int next = 0;
    for (auto _ : state) {
        column.content.utterances.append(more.at(next++ % more.size()));
        // Hands over the complete list with one more entry, not just the addition, so finding what
        // changed is part of the measured time.
        column.view.setContent(column.content);
    }
    state.counters["bubbles"] = double(startRows);
    state.counters["incremental"] = double(column.view.incrementalUpdates());
}
// The column grows with every iteration. A fixed count holds it between 10,000 and 12,000
// utterances, whatever the speed of the machine.
BENCHMARK(BM_AppendFinalAt10kBubbles)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// A clock that moves only when told, making its due calls on the way.
class SteppedClock : public Clock {
public:
    explicit SteppedClock(double start)
        : m_now(start)
    {
    }
    double now() const override { return m_now; }
    using Clock::schedule;
    // Queues the call without any real timer. The returned handle and the queue share one state,
    // through which advance() learns that a call is no longer pending. A call whose context is
    // null or destroyed is dropped without running.
    ScheduledCall schedule(double delaySeconds, QObject* context, std::function<void()> fn) override
    {
        auto state = std::make_shared<ScheduledCall::State>();
        state->delaySeconds = delaySeconds;
        m_calls.append({ m_now + delaySeconds, QPointer<QObject>(context), state, std::move(fn) });
        return ScheduledCall(state);
    }
    void advance(double seconds)
    {
        // The time moves before any call runs, so a callback sees the end of the step and its own
        // new calls count from there. Use small steps where that matters.
        m_now += seconds;
        for (qsizetype i = 0; i < m_calls.size();) {
            // A copy, because the entry is removed before its callback runs and the callback may
            // add to the list.
            Call call = m_calls.at(i);
            if (call.due > m_now || !call.state->pending || !call.context) {
                if (!call.state->pending || !call.context)
                    m_calls.removeAt(i);
                else
                    ++i;
                continue;
            }
            // The next entry slides into position i, so i stays put after a removal. Calls added
            // by a callback go to the end and are still examined in this pass.
            m_calls.removeAt(i);
            call.state->pending = false;
            call.fn();
        }
    }

private:
    struct Call {
        double due;
        QPointer<QObject> context;
        std::shared_ptr<ScheduledCall::State> state;
        std::function<void()> fn;
    };
    double m_now;
    QList<Call> m_calls;
};

void BM_LoadingTimerRedrawsPerSecond(benchmark::State& state)
{
    SteppedClock clock(1'700'000'000);
    // The start is the same instant as the clock's, in milliseconds instead of seconds, so the
    // view begins with no time elapsed.
    SummaryLoadingTimerView view(QDateTime::fromMSecsSinceEpoch(qint64(1'700'000'000'000)), 600.0, &clock);
    view.show();
    // Read after show(), so redraws made while setting up are not counted.
    const int before = view.tickCount();
    double seconds = 0;
    for (auto _ : state) {
        clock.advance(0.01);
        seconds += 0.01;
    }
    // Divides by simulated seconds, not real ones: 60,000 steps of 0.01 s make 600 s, so 600
    // redraws would give about 1.
    state.counters["redraws_per_s"] = double(view.tickCount() - before) / seconds;
}
BENCHMARK(BM_LoadingTimerRedrawsPerSecond)->Iterations(60'000);

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform plugin when constructed. The
    // offscreen one needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
