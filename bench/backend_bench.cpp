// Cleaning and regrouping a long recording's utterances: 10,000 live results of about ten words, with
// near-repeats, interim results, some starts out of order and a few long utterances to cut.
#include "store/TranscriptTextHelpers.h"

#include <benchmark/benchmark.h>

#include <QList>

using namespace pendra;

namespace {

constexpr int kUtterances = 10000;

// A fixed seed makes the list the same on every call, so timings can be compared. It holds 10,167
// entries: the 10,000 results plus a shifted repeat for each i divisible by 60 (0 to 9,960, which
// makes 167).
QList<TranscriptUtterance> recording(bool outOfOrder)
{
    static const QStringList vocabulary = QString::fromLatin1(
        "we should ship the release next week once the tests pass and the notes are reviewed by everyone "
        "on the team including design and support")
                                              .split(QLatin1Char(' '));
    QList<TranscriptUtterance> list;
    list.reserve(kUtterances);
    quint32 seed = 7;
    double clock = 0;
    for (int i = 0; i < kUtterances; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top four bits of the seed give 0 to 15, so a result has 4 to 19 words, or 44 to 59
        // when i is divisible by 97.
        const int words = 4 + int(seed >> 28) + ((i % 97 == 0) ? 40 : 0); // now and then a long one
        QStringList text;
        // The words are picked by overlapping shifts of one seed; as the shift wraps at 16, the
        // 17th word repeats the first, and so on.
        for (int w = 0; w < words; ++w)
            text.append(vocabulary[(seed >> (w % 16)) % vocabulary.size()]);
        QString sentence = text.join(QLatin1Char(' '));
        if (i % 3 == 0)
            sentence += QLatin1Char('.');
        const double duration = words / 2.7;
        TranscriptUtterance u;
        u.id = QString::number(i);
        u.text = i % 50 == 1 ? QStringLiteral("  ") + sentence + QStringLiteral("  ") : sentence;
        // Only this start moves back, by 30 s or several results; the clock runs on unchanged, so
        // the next result starts in its usual place.
        u.start = outOfOrder && i % 200 == 150 ? clock - 30 : clock;
        u.end = *u.start + duration;
        u.speaker = (i / 7) % 3;
        u.confidence = 0.9;
        u.isInterim = i % 40 == 39;
        list.append(u);
        if (i % 60 == 0) // a near-repeat of the result just made
            list.append(u.shiftedBy(0.1));
        clock += duration + 0.2;
    }
    return list;
}

void BM_normalizeUtterances(benchmark::State& state)
{
    const auto input = recording(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(normalizeUtterances(input));
    // input.size() rather than kUtterances, so that the near-repeats count as items too.
    state.SetItemsProcessed(state.iterations() * input.size());
}
BENCHMARK(BM_normalizeUtterances)->Arg(0)->Arg(1)->ArgName("outOfOrder")->Unit(benchmark::kMillisecond);

void BM_splitUtterancesIntoSentences(benchmark::State& state)
{
    const auto input = recording(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(splitUtterancesIntoSentences(input, 8, 20, 2, 12.0));
    state.SetItemsProcessed(state.iterations() * input.size());
}
BENCHMARK(BM_splitUtterancesIntoSentences)->Arg(0)->Arg(1)->ArgName("outOfOrder")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
