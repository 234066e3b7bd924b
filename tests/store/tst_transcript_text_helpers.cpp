/*
 * Checks the helpers that turn raw transcript utterances into readable paragraphs. Utterances are
 * cleaned and put in time order, long ones are cut at sentence or word limits, and neighbours are
 * merged until a limit on words, time, sentence end or speaker closes the paragraph. Start, end
 * and speaker are optional, so many rows cover what happens when one is missing. The helpers are
 * called as plain functions with no state kept between the tests, and the expected numbers follow
 * from word counts and times in the input.
 */
#include "store/TranscriptTextHelpers.h"

#include <QRegularExpression>
#include <QTest>

using namespace pendra;

namespace {

using Times = std::pair<std::optional<double>, std::optional<double>>;

// Short form for test input that leaves the confidence unset. mergeUtterances() needs confidences
// and therefore writes its utterances out in full.
TranscriptUtterance utterance(const QString& id, const QString& text, std::optional<double> start = {},
    std::optional<double> end = {}, std::optional<qint64> speaker = {}, bool interim = false)
{
    return { id, text, start, end, speaker, std::nullopt, interim };
}

// Reduces a result to its ids, which shows in one comparison what was kept, what was dropped and
// in which order.
QStringList idsOf(const QList<TranscriptUtterance>& list)
{
    QStringList ids;
    for (const auto& u : list)
        ids.append(u.id);
    return ids;
}

// Gives a known number of distinct words without punctuation: words(3, "a") is "a0 a1 a2".
// Sentence ends appear only where a test adds them.
QString words(int count, const QString& stem = QStringLiteral("w"))
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(stem + QString::number(i));
    return list.join(QLatin1Char(' '));
}

} // namespace

// Test data columns need these types known to the meta-type system. The alias Times is required
// here, since the comma inside std::pair<…> would be read by the macro as a second argument.
Q_DECLARE_METATYPE(TranscriptUtterance)
Q_DECLARE_METATYPE(Times)

class TestTranscriptTextHelpers : public QObject {
    Q_OBJECT
private slots:
    void splitTranscriptParagraphs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // Any run of two or more line feeds counts as one break, so four of them leave no empty
        // paragraph between. The trailing space of "beta " is trimmed.
        QTest::newRow("four line feeds") << "alpha\n\n\n\nbeta " << QStringList { "alpha", "beta" };
        QTest::newRow("single line feed does not split") << "one\ntwo" << QStringList { "one\ntwo" };
        QTest::newRow("blank") << " \n\n \t" << QStringList {};
        QTest::newRow("empty") << "" << QStringList {};
    }
    void splitTranscriptParagraphs()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // The namespace has to be written out, because inside the class the plain name finds the
        // test slot and not the helper. The same holds for the other tests named after their
        // function.
        const auto paragraphs = pendra::splitTranscriptParagraphs(text);
        QStringList texts;
        const QRegularExpression upperUuid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        for (const auto& p : paragraphs) {
            texts.append(p.text);
            // The ids are made anew for each paragraph, so only their form can be checked: a UUID
            // in upper case without braces.
            QVERIFY2(upperUuid.match(p.id).hasMatch(), qPrintable(p.id));
            // Plain text carries no timing, speaker or confidence, and the paragraphs must leave
            // those fields unset instead of filling in zeros.
            QVERIFY(!p.start && !p.end && !p.speaker && !p.confidence && !p.isInterim);
        }
        QCOMPARE(texts, expected);
    }

    void shiftedBy()
    {
        const auto u = utterance("a", "  spaced  ", 1.0, std::nullopt, 3);
        // A shift by zero gives back an equal utterance, spaces around the text included. A real
        // shift also trims: "  spaced  " becomes "spaced" once moved by 2.5.
        QCOMPARE(u.shiftedBy(0), u);
        const auto moved = u.shiftedBy(2.5);
        QCOMPARE(moved.start, std::optional<double>(3.5));
        // A missing time stays missing. Treating it as zero would give an invented end of 2.5,
        // which lies before the new start of 3.5.
        QVERIFY(!moved.end);
        QCOMPARE(moved.text, QStringLiteral("spaced"));
        QCOMPARE(moved.speaker, u.speaker);
        QCOMPARE(moved.id, u.id);
    }

    void normalizeUtterances_data()
    {
        QTest::addColumn<QList<TranscriptUtterance>>("input");
        QTest::addColumn<QStringList>("expectedIds");

        // Texts are compared without regard to case and with runs of spaces counted as one, so
        // these two are equal. Starts differ by 0.2 and ends by 0.1, and the later one is dropped.
        QTest::newRow("repeat within the window")
            << QList { utterance("a", " Hello  world", 0.0, 1.0), utterance("b", "hello world", 0.2, 1.1) }
            << QStringList { "a" };
        // The ends are still only 0.1 apart, but the starts now differ by 0.3. One time outside
        // the window is enough to keep both.
        QTest::newRow("repeat outside the window")
            << QList { utterance("a", " Hello  world", 0.0, 1.0), utterance("b", "hello world", 0.3, 1.1) }
            << QStringList { "a", "b" };
        QTest::newRow("untimed repeat kept")
            << QList { utterance("a", "same"), utterance("b", "same") } << QStringList { "a", "b" };
        // Equal text is not sufficient. Without a time on both sides to compare, the second might
        // really have been said again, so it stays.
        QTest::newRow("untimed, then timed")
            << QList { utterance("a", "same"), utterance("b", "same", 0.0, 1.0) } << QStringList { "a", "b" };
        QTest::newRow("starts only, a second apart")
            << QList { utterance("a", "same", 1.0), utterance("b", "same", 2.0) } << QStringList { "a", "b" };
        // Only the ends exist on both sides. They are 0.2 apart, and that alone decides; the start
        // of "b" has no counterpart and is passed over.
        QTest::newRow("ends only within window") << QList { utterance("a", "same", std::nullopt, 4.0),
            utterance("b", "same", 1.0, 4.2) } << QStringList { "a" };
        QTest::newRow("blank dropped") << QList { utterance("a", "  "), utterance("b", "x") } << QStringList { "b" };
        QTest::newRow("repeat only of the last kept")
            << QList { utterance("a", "x"), utterance("b", "y"), utterance("c", "x") } << QStringList { "a", "b", "c" };
        QTest::newRow("out of order, untimed stays last")
            << QList { utterance("a", "five", 5.0), utterance("b", "three", 3.0), utterance("c", "none") }
            << QStringList { "b", "a", "c" };
        // The second start is earlier by 0.00005, less than the tolerance of 0.0001 used further
        // down, so this does not count as out of order.
        QTest::newRow("within tolerance, no sort")
            << QList { utterance("a", "first", 5.0), utterance("b", "second", 4.99995) } << QStringList { "a", "b" };
        // "c" at 3.0 forces a sort. "a" and "b" are 0.00005 apart, and for them the list order has
        // to survive it, although "b" is strictly the earlier one.
        QTest::newRow("within tolerance keeps list order when sorting") << QList { utterance("a", "p", 5.0),
            utterance("b", "q", 4.99995), utterance("c", "r", 3.0) } << QStringList { "c", "a", "b" };
        // Untimed utterances between out-of-order ones keep their places; timed ones fill the rest in order.
        QTest::newRow("untimed in between") << QList { utterance("a", "p", 9.0), utterance("n1", "q"),
            utterance("b", "r", 2.0), utterance("n2", "s"), utterance("c", "t", 5.0) }
                                            << QStringList { "b", "n1", "c", "n2", "a" };
    }
    void normalizeUtterances()
    {
        QFETCH(QList<TranscriptUtterance>, input);
        QFETCH(QStringList, expectedIds);
        const auto result = pendra::normalizeUtterances(input);
        QCOMPARE(idsOf(result), expectedIds);
    }

    // Repeats are found on a folded form of the text, but that form must not leak into the result:
    // the double space inside and the capital letter remain.
    void normalizeTrimsButKeepsInnerSpacing()
    {
        const auto result = pendra::normalizeUtterances({ utterance("a", " Hello  world", 0.0, 1.0) });
        QCOMPARE(result.first().text, QStringLiteral("Hello  world"));
    }

    void normalizeOrderIsConsistentOnLargeShuffledInput()
    {
        // A comparator that mixes time and list order is not an ordering; a large shuffled list with
        // untimed utterances sprinkled in must still come out with every timed pair in time order.
        QList<TranscriptUtterance> input;
        // A fixed seed gives the same sequence on each run, so a failure can be repeated. The
        // unsigned 32-bit multiplication wraps around, which is well defined in C++.
        quint32 seed = 12345;
        for (int i = 0; i < 3000; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Leaves out the time where the remainder is 0, roughly one in five, so untimed
            // entries are scattered through the whole list.
            const bool timed = (seed >> 16) % 5 != 0;
            // Starts fall between 0 and 99.999 seconds: a remainder of 12345 becomes 12.345.
            const double start = double((seed >> 8) % 100000) / 1000.0;
            input.append(utterance(QString::number(i), QStringLiteral("text %1").arg(i),
                timed ? std::optional<double>(start) : std::nullopt));
        }
        const auto result = pendra::normalizeUtterances(input);
        // The texts are numbered and thus all different, so nothing may be dropped as a repeat.
        // The loop below needs equal sizes because it reads both lists by the same index.
        QCOMPARE(result.size(), input.size());
        std::optional<double> previous;
        for (qsizetype i = 0; i < result.size(); ++i) {
            // Untimed utterances must stay at their own index, so the pattern of timed and untimed
            // places is the same before and after; only timed ones move among the timed places.
            QCOMPARE(result[i].start.has_value(), input[i].start.has_value());
            if (!result[i].start)
                QCOMPARE(result[i].id, input[i].id);
            else if (previous)
                QVERIFY(*previous <= *result[i].start + 0.0001);
            // Untimed entries do not reset this, so each timed start is compared with the last
            // timed one, even when untimed ones stand between.
            if (result[i].start)
                previous = result[i].start;
        }
    }

    void joinedTranscriptText_data()
    {
        QTest::addColumn<QList<TranscriptUtterance>>("input");
        QTest::addColumn<QString>("expected");
        // Interim text is provisional and left out. The final pieces are trimmed and joined by a
        // blank line, the same break that splitTranscriptParagraphs() splits at.
        QTest::newRow("finals joined") << QList { utterance("a", " one "), utterance("i", "interim", {}, {}, {}, true),
            utterance("b", "two") } << "one\n\ntwo";
        QTest::newRow("only interim") << QList { utterance("i", "x", {}, {}, {}, true) } << "";
        QTest::newRow("empty") << QList<TranscriptUtterance> {} << "";
    }
    void joinedTranscriptText()
    {
        QFETCH(QList<TranscriptUtterance>, input);
        QFETCH(QString, expected);
        QCOMPARE(pendra::joinedTranscriptText(input), expected);
    }

    void sentenceRanges_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // The text after the last mark is returned as well, though it has no end of its own;
        // dropping it would lose words.
        QTest::newRow("three sentences") << "It works. Really works! and then some"
                                         << QStringList { "It works.", "Really works!", "and then some" };
        // The point in 3.14 has no space after it and so does not end the sentence.
        QTest::newRow("decimal does not split") << "Pi is 3.14 today." << QStringList { "Pi is 3.14 today." };
        // What comes back is the text of each sentence with its spacing reduced to single spaces,
        // not positions in the input.
        QTest::newRow("no punctuation") << "  just   words here " << QStringList { "just words here" };
        QTest::newRow("question and newlines") << "Why?\n\nBecause." << QStringList { "Why?", "Because." };
        QTest::newRow("blank") << " \n " << QStringList {};
    }
    void sentenceRanges()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(pendra::sentenceRanges(text), expected);
    }

    void chunkWordsAndSpans()
    {
        QCOMPARE(chunkWords(QStringLiteral("a b c d e"), 2), (QStringList { "a b", "c d", "e" }));
        // A chunk size of 0 is treated as 1. Taken literally, it would make no progress through
        // the words.
        QCOMPARE(chunkWords(QStringLiteral("a b"), 0), (QStringList { "a", "b" }));
        QCOMPARE(chunkWords(QStringLiteral("   "), 3), QStringList {});
        // The span runs from the earliest start to the latest end, even if they belong to
        // different utterances: 5.0 from "a" minus 1.0 from "b" is 4.0. With no end, or an end
        // before the start, it is 0.
        QCOMPARE(spanDuration({ utterance("a", "x", 2.0, 5.0), utterance("b", "y", 1.0) }), 4.0);
        QCOMPARE(spanDuration({ utterance("a", "x", 2.0) }), 0.0);
        QCOMPARE(spanDuration({ utterance("a", "x", 5.0, 1.0) }), 0.0);
    }

    void estimatedTimeRange_data()
    {
        QTest::addColumn<TranscriptUtterance>("u");
        QTest::addColumn<int>("wordCount");
        QTest::addColumn<int>("segments");
        QTest::addColumn<bool>("hasRange");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::newRow("real times") << utterance("a", "x", 1.0, 4.0) << 20 << 2 << true << 1.0 << 4.0;
        // A missing end is estimated at 2.7 words per second: 27 words take 10 seconds, so 5.0
        // leads to 15.0.
        QTest::newRow("start only, rate") << utterance("a", "x", 5.0) << 27 << 2 << true << 5.0 << 15.0;
        // One word would take well under a second, but three segments need room, and the estimate
        // is raised to 6 seconds: 5.0 to 11.0.
        QTest::newRow("start only, floor") << utterance("a", "x", 5.0) << 1 << 3 << true << 5.0 << 11.0;
        // Counting 10 seconds back from 3.0 would give -7, so the start is held at 0.
        QTest::newRow("end only, floored at 0")
            << utterance("a", "x", std::nullopt, 3.0) << 27 << 1 << true << 0.0 << 3.0;
        // An end before the start is ignored and the range is estimated from the start, as if no
        // end were given.
        QTest::newRow("end before start uses estimate")
            << utterance("a", "x", 5.0, 4.0) << 27 << 1 << true << 5.0 << 15.0;
        QTest::newRow("no times") << utterance("a", "x") << 10 << 1 << false << 0.0 << 0.0;
    }
    void estimatedTimeRange()
    {
        QFETCH(TranscriptUtterance, u);
        QFETCH(int, wordCount);
        QFETCH(int, segments);
        QFETCH(bool, hasRange);
        QFETCH(double, start);
        QFETCH(double, end);
        const auto range = pendra::estimatedTimeRange(u, wordCount, segments);
        QCOMPARE(range.has_value(), hasRange);
        if (range) {
            QCOMPARE(range->start, start);
            QCOMPARE(range->end, end);
        }
    }

    void splitLongUtterance_data()
    {
        QTest::addColumn<TranscriptUtterance>("u");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QList<int>>("wordCounts");
        QTest::addColumn<QList<Times>>("times");

        // Three sentences of 6, 6 and 8 words, 20 together. The first two form one segment of 12
        // and the third one of 8. Over 10 seconds the cut falls by share of words: 10 × 12 / 20 =
        // 6.0.
        const QString threeSentences = words(6, "a") + ". " + words(6, "b") + ". " + words(8, "c") + ".";
        QTest::newRow("three sentences over 10 s")
            << utterance("u", threeSentences, 0.0, 10.0, 2) << QStringList { "u-0", "u-1" } << QList<int> { 12, 8 }
            << QList<Times> { { 0.0, 6.0 }, { 6.0, 10.0 } };
        QTest::newRow("untimed") << utterance("u", threeSentences) << QStringList { "u-0", "u-1" }
                                 << QList<int> { 12, 8 } << QList<Times> { { {}, {} }, { {}, {} } };
        // The estimated length of 20 words at 2.7 per second, about 7.4 seconds. With a start of
        // 5.0 the cut then lies near 9.4 and the end near 12.4.
        const double d = 20.0 / 2.7;
        QTest::newRow("start only") << utterance("u", threeSentences, 5.0) << QStringList { "u-0", "u-1" }
                                    << QList<int> { 12, 8 }
                                    << QList<Times> { { 5.0, 5.0 + d * 12 / 20 }, { 5.0 + d * 12 / 20, 5.0 + d } };
        // Without sentence ends the text is cut by count, in pieces of 20 words with the rest at
        // the end: 20, 20 and 10.
        QTest::newRow("50 words, no punctuation")
            << utterance("u", words(50)) << QStringList { "u-0", "u-1", "u-2" } << QList<int> { 20, 20, 10 }
            << QList<Times> { { {}, {} }, { {}, {} }, { {}, {} } };
        QTest::newRow("short stays whole at 13.7 s") << utterance("u", words(10), 0.0, 13.7) << QStringList { "u" }
                                                     << QList<int> { 10 } << QList<Times> { { 0.0, 13.7 } };
        // Over the span limit, but one sentence of few words makes one segment: the utterance stays whole.
        QTest::newRow("long span, one sentence") << utterance("u", words(10), 0.0, 13.8) << QStringList { "u" }
                                                 << QList<int> { 10 } << QList<Times> { { 0.0, 13.8 } };
        // An utterance that is not split keeps its plain id "u"; the suffixes -0 and -1 appear
        // only when there is more than one segment.
        QTest::newRow("two sentences, odd spacing, stay whole")
            << utterance("u", "One.\n\n  Two!  ") << QStringList { "u" } << QList<int> { 2 }
            << QList<Times> { { {}, {} } };
        QTest::newRow("three sentences, odd spacing")
            << utterance("u", " A b.\tC d!\n e f ") << QStringList { "u-0", "u-1" } << QList<int> { 4, 2 }
            << QList<Times> { { {}, {} }, { {}, {} } };
        QTest::newRow("blank") << utterance("u", "   ") << QStringList {} << QList<int> {} << QList<Times> {};
    }
    void splitLongUtterance()
    {
        QFETCH(TranscriptUtterance, u);
        QFETCH(QStringList, ids);
        QFETCH(QList<int>, wordCounts);
        QFETCH(QList<Times>, times);
        const auto segments = pendra::splitLongUtterance(u);
        // A wrong number of segments ends the test here, before the loop uses the same index on
        // the lists of expected values.
        QCOMPARE(idsOf(segments), ids);
        for (qsizetype i = 0; i < segments.size(); ++i) {
            QCOMPARE(wordCount(segments[i].text), wordCounts[i]);
            QCOMPARE(segments[i].start.has_value(), times[i].first.has_value());
            QCOMPARE(segments[i].end.has_value(), times[i].second.has_value());
            // qFuzzyCompare works relative to the size of its operands and is of no use against
            // 0.0, the start of some first segments. Adding 1 to both sides avoids that.
            if (segments[i].start)
                QVERIFY(qFuzzyCompare(*segments[i].start + 1, *times[i].first + 1));
            if (segments[i].end)
                QVERIFY(qFuzzyCompare(*segments[i].end + 1, *times[i].second + 1));
            QCOMPARE(segments[i].speaker, u.speaker);
        }
    }

    void mergeUtterances()
    {
        // The blank, interim "b" adds no text but still supplies the earliest start, 1.0. The
        // confidence is the mean of those present, (0.5 + 1.0) / 2 = 0.75, and the speaker is 2,
        // which "b" and "c" share against 1 for "a".
        QList<TranscriptUtterance> group { { "a", " first ", 2.0, 3.0, 1, 0.5, false },
            { "b", "  ", 1.0, std::nullopt, 2, std::nullopt, true },
            { "c", "second  part", std::nullopt, 6.0, 2, 1.0, false } };
        const auto merged = pendra::mergeUtterances(group);
        QCOMPARE(merged.id, QStringLiteral("a"));
        QCOMPARE(merged.text, QStringLiteral("first second part"));
        QCOMPARE(merged.start, std::optional<double>(1.0));
        QCOMPARE(merged.end, std::optional<double>(6.0));
        QCOMPARE(merged.speaker, std::optional<qint64>(2));
        QCOMPARE(merged.confidence, std::optional<double>(0.75));
        QVERIFY(!merged.isInterim);
        QVERIFY(speakerChanges(group, utterance("d", "x", {}, {}, 1)));
        QVERIFY(!speakerChanges(group, utterance("d", "x", {}, {}, 2)));
        // An utterance without a speaker is no evidence of a change, so it does not break up a
        // paragraph.
        QVERIFY(!speakerChanges(group, utterance("d", "x")));
    }

    void paragraphsCloseAfterTheLimit()
    {
        // Twenty utterances of three words by one speaker, with no sentence ends and 9.9 seconds
        // in all, so that only the word limit can close a paragraph. Seven make 21 words and close
        // it, giving 7, 7 and 6 utterances.
        QList<TranscriptUtterance> input;
        for (int i = 0; i < 20; ++i)
            input.append(
                utterance(QString::number(i), words(3, QStringLiteral("u%1w").arg(i)), i * 0.5, i * 0.5 + 0.4, 1));
        const auto paragraphs = splitUtterancesIntoSentences(input);
        QCOMPARE(paragraphs.size(), 3);
        QCOMPARE(wordCount(paragraphs[0].text), 21);
        QCOMPARE(wordCount(paragraphs[1].text), 21);
        QCOMPARE(wordCount(paragraphs[2].text), 18);
        QCOMPARE(idsOf(paragraphs), (QStringList { "0", "7", "14" }));
        // The second paragraph begins with utterance 7, at 7 × 0.5 = 3.5. The last ends with
        // utterance 19, at 19 × 0.5 + 0.4 = 9.9.
        QCOMPARE(paragraphs[1].start, std::optional<double>(3.5));
        QCOMPARE(paragraphs[2].end, std::optional<double>(9.9));
    }

    // A change of speaker alone does not close a paragraph that is still very short. With 5 words
    // the next speaker's three are merged into it, which avoids fragments; with 9 they start a new
    // one.
    void speakerChangeClosesOnlyAfterMinimumWords_data()
    {
        QTest::addColumn<int>("firstWords");
        QTest::addColumn<int>("paragraphs");
        QTest::newRow("5 words: the new speaker joins") << 5 << 1;
        QTest::newRow("9 words: a new paragraph") << 9 << 2;
    }
    void speakerChangeClosesOnlyAfterMinimumWords()
    {
        QFETCH(int, firstWords);
        QFETCH(int, paragraphs);
        const QList<TranscriptUtterance> input { utterance("a", words(firstWords, "a"), 0.0, 2.0, 1),
            utterance("b", words(3, "b"), 2.0, 3.0, 2) };
        QCOMPARE(splitUtterancesIntoSentences(input).size(), paragraphs);
    }

    void sentenceEndsAndSpanCloseParagraphs()
    {
        // One speaker throughout and few words, so neither a change of speaker nor the word limit
        // plays a part; only the sentence end and the span can close a paragraph here.
        const QList<TranscriptUtterance> input { utterance("a", words(5), 0.0, 1.0, 1),
            utterance("b", words(4, "x") + ".", 1.0, 2.0, 1), utterance("c", words(2, "y"), 3.0, 4.0, 1),
            utterance("d", words(2, "z"), 4.0, 16.0, 1), utterance("e", words(2, "v"), 16.0, 17.0, 1) };
        // "b" ends a sentence with 9 words in the paragraph; "c"+"d" span 13 s (over 12); "e" is what is left.
        QCOMPARE(idsOf(splitUtterancesIntoSentences(input)), (QStringList { "a", "c", "e" }));
    }

    // Without times there is no span to judge, so even the two words of "a" stay on their own. The
    // 50 words of "b" are still cut by splitLongUtterance()'s rule into 20, 20 and 10, and the
    // interim utterance disappears.
    void untimedPiecesAreNotGrouped()
    {
        const QList<TranscriptUtterance> input { utterance("a", "one two"), utterance("i", "interim", {}, {}, {}, true),
            utterance("b", words(50)) };
        QCOMPARE(idsOf(splitUtterancesIntoSentences(input)), (QStringList { "a", "b-0", "b-1", "b-2" }));
    }
};

QTEST_GUILESS_MAIN(TestTranscriptTextHelpers)
#include "tst_transcript_text_helpers.moc"
