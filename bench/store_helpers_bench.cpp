// One-line Markdown previews for a list of 10,000 notes: computed fresh, through the preview cache on a
// first pass (every row a miss), and for a redraw of the visible rows (every row a hit).
#include "store/MarkdownPreviewSnippetCache.h"
#include "store/MarkdownText.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QStringList>

using namespace pendra;

namespace {

constexpr int kNotes = 10000;
constexpr int kVisibleRows = 40;

// Summaries shaped like the backend's: headings, bullets, emphasis, links; about 1.5 KB each.
const QStringList& summaries()
{
    // Built on the first call and kept for the life of the process. The benchmarks call
    // summaries() before their timed loops, so building the strings is not measured.
    static const QStringList all = [] {
        QStringList list;
        list.reserve(kNotes);
        for (int i = 0; i < kNotes; ++i) {
            QString s = QStringLiteral("## Meeting %1 overview\n\n").arg(i);
            for (int j = 0; j < 6; ++j) {
                // The first arg() fills both %1 and the second fills the three %2. For i = 12 and
                // j = 3 the line starts with "Point 12.3" and names release-3.
                s += QStringLiteral("- **Point %1.%2** covered the _roadmap_ and `release-%2` with "
                                    "[notes](https://example.com/%1/%2)\n")
                         .arg(i)
                         .arg(j);
                s += QStringLiteral("> Follow-up ~~dropped~~ kept for item %1, owner *Sam*\n").arg(j);
            }
            // The quarter cycles from 1 to 4, so i = 7 gives Q4. The heading's running number
            // still keeps all 10,000 sources distinct, which the cache benchmark needs for its
            // misses.
            s += QStringLiteral("\n### Decisions\n1. Ship on time\n2. Review budget in Q%1\n").arg(i % 4 + 1);
            list.append(s);
        }
        return list;
    }();
    return all;
}

void BM_PreviewEveryNoteUncached(benchmark::State& state)
{
    const QStringList& sources = summaries();
    for (auto _ : state) {
        for (const QString& source : sources)
            benchmark::DoNotOptimize(markdownPreviewText(MarkdownPreviewSnippetCache::previewPrefix(source)));
    }
    state.counters["notes"] = kNotes;
}
BENCHMARK(BM_PreviewEveryNoteUncached)->Unit(benchmark::kMillisecond);

void BM_PreviewEveryNoteThroughCache(benchmark::State& state)
{
    const QStringList& sources = summaries();
    auto& previews = MarkdownPreviewSnippetCache::shared();
    for (auto _ : state) {
        // Emptied inside the loop, because otherwise the second iteration would find the previews
        // that the first one left. The emptying is part of the measured time.
        previews.cache.removeAllObjects();
        for (const QString& source : sources)
            benchmark::DoNotOptimize(previews.preview(source));
    }
    state.counters["notes"] = kNotes;
}
BENCHMARK(BM_PreviewEveryNoteThroughCache)->Unit(benchmark::kMillisecond);

void BM_RedrawVisibleRowsCached(benchmark::State& state)
{
    const QStringList& sources = summaries();
    auto& previews = MarkdownPreviewSnippetCache::shared();
    // Starts from an empty cache and fills in the 40 visible rows before timing, so neither
    // leftovers from another benchmark nor first-time computation enter the loop.
    previews.cache.removeAllObjects();
    for (int i = 0; i < kVisibleRows; ++i)
        previews.preview(sources[i]);
    for (auto _ : state) {
        for (int i = 0; i < kVisibleRows; ++i)
            benchmark::DoNotOptimize(previews.preview(sources[i]));
    }
    state.counters["rows"] = kVisibleRows;
}
BENCHMARK(BM_RedrawVisibleRowsCached)->Unit(benchmark::kMicrosecond);

// Converts the whole of each summary, where the uncached preview benchmark first cuts the source
// down with previewPrefix().
void BM_PlainTextEverySummary(benchmark::State& state)
{
    const QStringList& sources = summaries();
    for (auto _ : state) {
        for (const QString& source : sources)
            benchmark::DoNotOptimize(markdownToPlainText(source, false));
    }
    state.counters["notes"] = kNotes;
}
BENCHMARK(BM_PlainTextEverySummary)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The application object keeps a reference to argc, so both must live until main returns.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
