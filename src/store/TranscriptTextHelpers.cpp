/*
 * Cleans lists of utterances and regroups them into paragraphs for display. In
 * splitUtterancesIntoSentences, normalizeUtterances first drops blanks and repeats and restores
 * time order, then appendSegments cuts long utterances into pieces, and finally speakerChanges and
 * the word, sentence and time limits decide where mergeUtterances builds a paragraph. The
 * functions share no state between calls and leave their input lists unchanged. Counting and
 * splitting must keep the same idea of a word and a sentence, because appendSegments decides by
 * counts whether to split at all.
 */
#include "store/TranscriptTextHelpers.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pendra {

namespace {

    // In seconds and inclusive: starts of 1.0 and 1.25 still count as the same moment, 1.0 and 1.3
    // do not.
    constexpr double kDuplicateWindow = 0.25;
    constexpr double kOrderTolerance = 0.0001;
    // Slack on the duration limit, so an utterance barely over it is not cut: with maxDuration
    // 12.0, time alone forces a split only above 13.8 s.
    constexpr double kSpanTolerance = 1.15;
    constexpr double kWordsPerSecond = 2.7;
    constexpr double kMinSecondsPerSegment = 2.0;

    // chunkWords and sentenceRanges rely on this leaving a plain space as the only separator, with
    // none at either end.
    QString collapsedTrimmed(const QString& text)
    {
        return collapsedWhitespace(text).trimmed();
    }

    // Texts compare as repeats when they are equal once trimmed, collapsed and lower-cased.
    QString comparisonKey(const QString& trimmedText)
    {
        return collapsedWhitespace(trimmedText).toLower();
    }

    bool isSentencePunctuation(QChar c)
    {
        return c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?');
    }

    // How many sentences sentenceRanges would find, without building them: one more than the number of
    // white-space runs that follow sentence punctuation and are followed by more text.
    int countSentences(const QString& text)
    {
        int boundaries = 0;
        bool seenText = false;
        bool pendingBoundary = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.isSpace()) {
                // seenText can only be true once i is at least 1, so text.at(i - 1) exists. In a
                // longer run of white space only its first character follows the punctuation; the
                // flag then stays set until more text arrives, so "Hi.  Yes" has one boundary and
                // the trailing space of "Hi. " adds none.
                if (seenText && isSentencePunctuation(text.at(i - 1)))
                    pendingBoundary = true;
                continue;
            }
            if (pendingBoundary)
                ++boundaries;
            pendingBoundary = false;
            seenText = true;
        }
        return seenText ? boundaries + 1 : 0;
    }

    bool within(double a, double b, double tolerance)
    {
        return std::abs(a - b) <= tolerance;
    }

    // Whether two utterances of the same text are close enough in time to be one.
    bool timedAsRepeat(const TranscriptUtterance& previous, const TranscriptUtterance& next)
    {
        const bool bothStarts = previous.start && next.start;
        const bool bothEnds = previous.end && next.end;
        // When both utterances have both times, both must agree: the same text at 1.0-2.0 and
        // 1.1-3.0 is kept twice, because the ends differ by a full second.
        if (bothStarts && bothEnds)
            return within(*previous.start, *next.start, kDuplicateWindow)
                && within(*previous.end, *next.end, kDuplicateWindow);
        if (bothStarts)
            return within(*previous.start, *next.start, kDuplicateWindow);
        if (bothEnds)
            return within(*previous.end, *next.end, kDuplicateWindow);
        // No time to tell them apart: paragraphs made from a note's text ("Yes." answered by two people) are
        // what was said, and dropping one would lose it from the note at its next save.
        return false;
    }

    // Puts the timed utterances in start order, keeping the untimed ones where they are. Starts closer than
    // the tolerance to the first start of their cluster keep list order, which keeps the ordering consistent
    // (a plain tolerance comparison is not transitive).
    void sortTimedInPlace(QList<TranscriptUtterance>& list)
    {
        // places holds the list positions that timed utterances occupy, and order holds which
        // utterance goes into each. For starts 5, none, 3 these are {0, 2} and {2, 0}, so the
        // untimed one stays in the middle.
        QList<qsizetype> places;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list[i].start)
                places.append(i);
        }
        QList<qsizetype> order = places;
        // Compares exact values with the index as tie-breaker, because std::sort needs a strict,
        // consistent order; the tolerance is applied afterwards.
        std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            const double sa = *list[a].start;
            const double sb = *list[b].start;
            return sa != sb ? sa < sb : a < b;
        });
        // The distance is measured from the first start of the cluster, not from the neighbour, so
        // a chain of tiny steps cannot grow without limit. Starts 1.00000, 1.00008 and 1.00016
        // give a cluster of two and a separate third.
        for (qsizetype first = 0; first < order.size();) {
            const double anchor = *list[order[first]].start;
            qsizetype last = first + 1;
            while (last < order.size() && *list[order[last]].start - anchor <= kOrderTolerance)
                ++last;
            // The entries are list indexes, so sorting them by value brings back list order inside
            // the cluster.
            std::sort(order.begin() + first, order.begin() + last);
            first = last;
        }
        // Collected into a separate list first, since writing straight into the places would
        // overwrite utterances that still have to be moved.
        QList<TranscriptUtterance> timed;
        timed.reserve(order.size());
        for (qsizetype index : order)
            timed.append(list[index]);
        for (qsizetype i = 0; i < places.size(); ++i)
            list[places[i]] = std::move(timed[i]);
    }

    // A piece of a long utterance with its word count, which later decides its share of the
    // utterance's time.
    struct Segment {
        QString text;
        int words = 1;
    };

} // namespace

QString collapsedWhitespace(const QString& text)
{
    // Most texts are already collapsed: hand them back shared instead of copying.
    const auto needsWork = [&] {
        bool previousSpace = false;
        for (const QChar c : text) {
            const bool space = c.isSpace();
            // A lone tab or line break also needs work, as it must become a plain space. A single
            // plain space at the start or end does not, so callers that want clean ends trim as
            // well.
            if (space && (previousSpace || c != QLatin1Char(' ')))
                return true;
            previousSpace = space;
        }
        return false;
    };
    if (!needsWork())
        return text;
    // Collapsing never lengthens a text, so the input size is enough room. The buffer starts
    // uninitialised, and the truncate below must cut off the part that was not written.
    QString result(text.size(), Qt::Uninitialized);
    QChar* out = result.data();
    bool inSpace = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!inSpace)
                *out++ = QLatin1Char(' ');
            inSpace = true;
        } else {
            *out++ = c;
            inSpace = false;
        }
    }
    result.truncate(out - result.constData());
    return result;
}

// Counts the steps from white space into text, so anything between spaces is a word: "Yes - no"
// counts as 3. Blank text gives 0.
int wordCount(const QString& text)
{
    int count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

// Only the last character that is not white space decides, so a text ending in a closing quote
// after its full stop does not count as ending a sentence.
bool endsSentence(const QString& text)
{
    for (auto it = text.crbegin(); it != text.crend(); ++it) {
        if (!it->isSpace())
            return isSentencePunctuation(*it);
    }
    return false;
}

QList<TranscriptUtterance> splitTranscriptParagraphs(const QString& text)
{
    QList<TranscriptUtterance> result;
    // Only two adjacent line feeds separate paragraphs. Extra ones leave empty or untrimmed parts,
    // which the loop cleans up, but a line holding just a space does not split the text.
    const auto parts = text.split(QStringLiteral("\n\n"));
    for (const QString& part : parts) {
        const QString trimmed = part.trimmed();
        if (trimmed.isEmpty())
            continue;
        TranscriptUtterance utterance;
        // Ids are new on each call, so splitting the same text twice gives utterances that do not
        // compare equal.
        utterance.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        utterance.text = trimmed;
        result.append(std::move(utterance));
    }
    return result;
}

QList<TranscriptUtterance> normalizeUtterances(const QList<TranscriptUtterance>& utterances)
{
    QList<TranscriptUtterance> result;
    result.reserve(utterances.size());
    std::optional<double> lastStart;
    bool needsSort = false;
    QString lastKey; // of the last utterance kept, computed once
    for (const TranscriptUtterance& utterance : utterances) {
        const QString trimmed = utterance.text.trimmed();
        if (trimmed.isEmpty())
            continue;
        QString key = comparisonKey(trimmed);
        // Compares only with the last utterance kept, and a dropped one does not move that
        // reference. With equal texts and starts 1.0, 1.2 and 1.4 but no ends, the second is
        // dropped and the third stays, being 0.4 s from the first.
        if (!result.isEmpty() && key == lastKey && timedAsRepeat(result.last(), utterance))
            continue;
        lastKey = std::move(key);
        TranscriptUtterance kept = utterance;
        kept.text = trimmed;
        if (kept.start) {
            // Untimed utterances are passed over, so each start is checked against the previous
            // known one. A step back within the order tolerance does not ask for a sort.
            if (lastStart && *lastStart > *kept.start + kOrderTolerance)
                needsSort = true;
            lastStart = kept.start;
        }
        result.append(std::move(kept));
    }
    // Sorting comes after the repeat check, so equal texts that become neighbours only through the
    // sort are both kept.
    if (needsSort)
        sortTimedInPlace(result);
    return result;
}

QString joinedTranscriptText(const QList<TranscriptUtterance>& utterances)
{
    QStringList texts;
    for (const TranscriptUtterance& utterance : normalizeUtterances(utterances)) {
        if (!utterance.isInterim && !utterance.text.trimmed().isEmpty())
            texts.append(utterance.text);
    }
    return texts.join(QStringLiteral("\n\n"));
}

QStringList sentenceRanges(const QString& text)
{
    const QString collapsed = collapsedTrimmed(text);
    if (collapsed.isEmpty())
        return {};
    // After collapsing, every run of white space is one space; a space after sentence punctuation
    // is where a sentence ends.
    QStringList sentences;
    qsizetype begin = 0;
    // Starts at 1 because each step looks at the character before. In "Go. Now!" the space at
    // index 3 closes "Go." and begin moves to 4, leaving "Now!" as the tail. "3.5" stays whole,
    // while "Dr. Smith" is split after the full stop.
    for (qsizetype i = 1; i < collapsed.size(); ++i) {
        const QChar before = collapsed.at(i - 1);
        if (collapsed.at(i) == QLatin1Char(' ')
            && (before == QLatin1Char('.') || before == QLatin1Char('!') || before == QLatin1Char('?'))) {
            const QString piece = collapsed.mid(begin, i - begin).trimmed();
            if (!piece.isEmpty())
                sentences.append(piece);
            begin = i + 1;
        }
    }
    const QString tail = collapsed.mid(begin).trimmed();
    if (!tail.isEmpty())
        sentences.append(tail);
    if (sentences.isEmpty())
        sentences.append(collapsed);
    return sentences;
}

// The two limits may come from different utterances: 2-5 and 1-4 give 5 - 1 = 4. Without any start
// or any end the result is 0, as it is when the latest end lies before the earliest start.
double spanDuration(const QList<TranscriptUtterance>& utterances)
{
    std::optional<double> earliest;
    std::optional<double> latest;
    for (const TranscriptUtterance& u : utterances) {
        if (u.start)
            earliest = earliest ? std::min(*earliest, *u.start) : *u.start;
        if (u.end)
            latest = latest ? std::max(*latest, *u.end) : *u.end;
    }
    if (!earliest || !latest)
        return 0;
    return std::max(0.0, *latest - *earliest);
}

QStringList chunkWords(const QString& text, int n)
{
    const QStringList words = collapsedTrimmed(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A size below 1 would keep the loop from advancing, so it is raised to 1. With n = 20, 45
    // words become chunks of 20, 20 and 5.
    const int size = std::max(1, n);
    QStringList chunks;
    for (qsizetype i = 0; i < words.size(); i += size)
        chunks.append(words.mid(i, size).join(QLatin1Char(' ')));
    return chunks;
}

std::optional<EstimatedTimeRange> estimatedTimeRange(
    const TranscriptUtterance& utterance, int wordCount, int segmentCount)
{
    // Real times are used only when the end lies after the start; an equal or earlier end falls
    // through to an estimate counted from the start.
    if (utterance.start && utterance.end && *utterance.end > *utterance.start)
        return EstimatedTimeRange { *utterance.start, *utterance.end, *utterance.end - *utterance.start };
    // The larger of speaking time and a minimum per segment: 27 words in 2 segments give max(10,
    // 4) = 10 s, while 3 words in 2 segments give 4 s.
    const double duration
        = std::max(double(wordCount) / kWordsPerSecond, kMinSecondsPerSegment * std::max(1, segmentCount));
    if (utterance.start)
        return EstimatedTimeRange { *utterance.start, *utterance.start + duration, duration };
    if (!utterance.end)
        return std::nullopt;
    // With only an end known, the estimate runs backwards and stops at 0. In that case duration
    // keeps the full estimate and can exceed end - start.
    return EstimatedTimeRange { std::max(0.0, *utterance.end - duration), *utterance.end, duration };
}

namespace {

    // splitLongUtterance, appending to out instead of making a list per utterance.
    void appendSegments(const TranscriptUtterance& utterance, int maxWords, int maxSentences, double maxDuration,
        QList<TranscriptUtterance>& out)
    {
        // Most utterances are short: decide that by counting, before building any text.
        const int words = wordCount(utterance.text);
        if (words == 0)
            return;
        const int sentenceCount = std::max(1, countSentences(utterance.text));
        // Stays 0 unless both times are known, so an utterance lacking one is split by words and
        // sentences only.
        const double span = utterance.start && utterance.end ? std::max(0.0, *utterance.end - *utterance.start) : 0.0;
        if (words <= maxWords && sentenceCount <= maxSentences && !(span > maxDuration * kSpanTolerance)) {
            out.append(utterance);
            return;
        }
        const QString text = collapsedTrimmed(utterance.text);
        const QStringList sentences = sentenceRanges(text);

        // Pieces are whole sentences, except that a sentence over maxWords is cut by word count,
        // which keeps a later segment from being forced past the limit by one sentence.
        QStringList pieces;
        for (const QString& sentence : sentences) {
            const QString trimmed = sentence.trimmed();
            if (trimmed.isEmpty())
                continue;
            if (wordCount(trimmed) > maxWords)
                pieces.append(chunkWords(trimmed, maxWords));
            else
                pieces.append(trimmed);
        }

        QList<Segment> segments;
        QStringList open;
        int openWords = 0;
        int openPieces = 0;
        const auto close = [&] {
            const QString joined = collapsedTrimmed(open.join(QLatin1Char(' ')));
            if (!joined.isEmpty())
                segments.append({ joined, std::max(1, wordCount(joined)) });
            open.clear();
            openWords = 0;
            openPieces = 0;
        };
        for (const QString& piece : pieces) {
            const int w = std::max(1, wordCount(piece));
            // Tested before the piece is added, so one that would not fit starts the next segment:
            // with maxWords 20, two sentences of 12 words end up in separate segments.
            if (!open.isEmpty() && (openWords + w > maxWords || openPieces + 1 > maxSentences))
                close();
            open.append(piece);
            openWords += w;
            openPieces += 1;
            // Closes as soon as a limit is reached, so the next piece starts with nothing open.
            if (openWords >= maxWords || openPieces >= maxSentences)
                close();
        }
        if (!open.isEmpty())
            close();

        // Happens, for example, when one short sentence spans 30 s: its time asks for a split but
        // its text offers no place for one. The utterance then keeps its own id, text and times.
        if (segments.size() < 2) {
            out.append(utterance);
            return;
        }

        const auto range = estimatedTimeRange(utterance, std::max(1, words), int(segments.size()));
        const int denominator = std::max(1,
            std::accumulate(
                segments.begin(), segments.end(), 0, [](int sum, const Segment& s) { return sum + s.words; }));
        double cursor = range ? range->start : 0;

        for (qsizetype i = 0; i < segments.size(); ++i) {
            TranscriptUtterance segment;
            // Derived from the parent and position, such as "A-0" and "A-1" for parent "A", so the
            // same input gives the same ids again.
            segment.id = utterance.id + QLatin1Char('-') + QString::number(i);
            segment.text = segments[i].text.trimmed();
            if (range) {
                segment.start = cursor;
                // The last segment takes the range's end directly, so rounding in the earlier
                // shares cannot leave a gap there.
                if (i == segments.size() - 1) {
                    segment.end = range->end;
                } else {
                    // Time is shared by word count: for 10-20 s and segments of 15 and 5 words,
                    // the first ends at 10 + 10 * 15 / 20 = 17.5 and the second runs from there to
                    // 20. The cap keeps segments inside the range when duration is longer than it.
                    const double end = std::min(
                        cursor + range->duration * double(segments[i].words) / double(denominator), range->end);
                    segment.end = end;
                    cursor = end;
                }
            }
            segment.speaker = utterance.speaker;
            segment.confidence = utterance.confidence;
            segment.isInterim = false;
            out.append(std::move(segment));
        }
    }

} // namespace

QList<TranscriptUtterance> splitLongUtterance(
    const TranscriptUtterance& utterance, int maxWords, int maxSentences, double maxDuration)
{
    QList<TranscriptUtterance> result;
    appendSegments(utterance, maxWords, maxSentences, maxDuration, result);
    return result;
}

// Looks back past utterances with no speaker to the last known one. After speakers 1 and none,
// speaker 2 is a change; an utterance without a speaker never is, nor is the first known speaker
// in a group.
bool speakerChanges(const QList<TranscriptUtterance>& group, const TranscriptUtterance& utterance)
{
    if (!utterance.speaker)
        return false;
    for (auto it = group.crbegin(); it != group.crend(); ++it) {
        if (it->speaker)
            return *it->speaker != *utterance.speaker;
    }
    return false;
}

TranscriptUtterance mergeUtterances(const QList<TranscriptUtterance>& group)
{
    TranscriptUtterance merged;
    if (group.isEmpty())
        return merged;
    QStringList texts;
    // A list rather than a hash, because the tie rule below depends on the order of entries.
    QList<std::pair<qint64, int>> speakerCounts; // in order of first appearance; groups are small
    double confidenceSum = 0;
    int confidenceCount = 0;
    for (const TranscriptUtterance& u : group) {
        const QString trimmed = u.text.trimmed();
        if (!trimmed.isEmpty())
            texts.append(trimmed);
        if (u.start)
            merged.start = merged.start ? std::min(*merged.start, *u.start) : *u.start;
        if (u.end)
            merged.end = merged.end ? std::max(*merged.end, *u.end) : *u.end;
        if (u.speaker) {
            auto it = std::find_if(speakerCounts.begin(), speakerCounts.end(),
                [&](const auto& entry) { return entry.first == *u.speaker; });
            if (it == speakerCounts.end())
                speakerCounts.append({ *u.speaker, 1 });
            else
                ++it->second;
        }
        if (u.confidence) {
            confidenceSum += *u.confidence;
            ++confidenceCount;
        }
    }
    merged.id = group.first().id;
    merged.text = collapsedTrimmed(texts.join(QLatin1Char(' ')));
    // Ties go to the speaker heard first in the group.
    int best = 0;
    for (const auto& [speaker, count] : std::as_const(speakerCounts)) {
        if (count > best) {
            best = count;
            merged.speaker = speaker;
        }
    }
    // A plain mean over the utterances that have a confidence, not weighted by words: 0.9, none
    // and 0.5 give 0.7. If none has one, the field stays empty.
    if (confidenceCount > 0)
        merged.confidence = confidenceSum / confidenceCount;
    merged.isInterim = false;
    return merged;
}

QList<TranscriptUtterance> splitUtterancesIntoSentences(
    const QList<TranscriptUtterance>& utterances, int minWords, int maxWords, int maxSentences, double maxDuration)
{
    const QList<TranscriptUtterance> normalized = normalizeUtterances(utterances);
    QList<TranscriptUtterance> pieces;
    pieces.reserve(normalized.size() + normalized.size() / 4);
    for (const TranscriptUtterance& utterance : normalized) {
        if (utterance.isInterim || utterance.text.isEmpty()) // normalised texts are trimmed
            continue;
        appendSegments(utterance, maxWords, maxSentences, maxDuration, pieces);
    }
    const bool anyTime
        = std::any_of(pieces.cbegin(), pieces.cend(), [](const TranscriptUtterance& u) { return u.start || u.end; });
    // Without any times the pieces are returned ungrouped, so paragraphs that came from plain text
    // are not merged with each other.
    if (pieces.size() < 2 || !anyTime)
        return pieces;

    QList<TranscriptUtterance> paragraphs;
    paragraphs.reserve(pieces.size() / 2 + 1);
    QList<TranscriptUtterance> group; // cleared, not reallocated, between paragraphs
    int groupWords = 0;
    int sentenceEnds = 0;
    // The group's span, kept as it grows instead of rescanning the group.
    std::optional<double> earliestStart;
    std::optional<double> latestEnd;
    // Must see each piece that enters the group, or groupSpan would miss part of its time.
    const auto track = [&](const TranscriptUtterance& u) {
        if (u.start)
            earliestStart = earliestStart ? std::min(*earliestStart, *u.start) : *u.start;
        if (u.end)
            latestEnd = latestEnd ? std::max(*latestEnd, *u.end) : *u.end;
    };
    const auto groupSpan
        = [&] { return earliestStart && latestEnd ? std::max(0.0, *latestEnd - *earliestStart) : 0.0; };
    // Resets all the running totals together with the group, which they must match. The limits are
    // not tested here, only once a further piece joins.
    const auto open = [&](const TranscriptUtterance& u, int words, bool ends) {
        group.clear();
        group.append(u);
        groupWords = words;
        sentenceEnds = ends ? 1 : 0;
        earliestStart.reset();
        latestEnd.reset();
        track(u);
    };
    const auto close = [&] {
        paragraphs.append(mergeUtterances(group));
        group.clear();
        groupWords = 0;
        sentenceEnds = 0;
        earliestStart.reset();
        latestEnd.reset();
    };

    for (const TranscriptUtterance& piece : std::as_const(pieces)) {
        const int words = wordCount(piece.text);
        const bool ends = endsSentence(piece.text);
        if (group.isEmpty()) {
            open(piece, words, ends);
        } else if (speakerChanges(group, piece) && groupWords >= minWords) {
            // A change of speaker closes the group only from minWords on. A lone "Yes." followed
            // by another speaker therefore shares a paragraph with that speech, and
            // mergeUtterances picks one speaker for both.
            close();
            open(piece, words, ends);
        } else {
            group.append(piece);
            groupWords += words;
            if (ends)
                ++sentenceEnds;
            track(piece);
            // Checked after the piece has joined, so a paragraph may pass maxWords: 15 words plus
            // 12 close at 27. Below the word and time limits it needs minWords and either a
            // sentence end now or enough earlier ones: "Yes.", "No." and a 7-word fragment close
            // at 9 words with two sentence ends.
            if (groupWords >= maxWords || groupSpan() >= maxDuration
                || (groupWords >= minWords && (ends || sentenceEnds >= maxSentences)))
                close();
        }
    }
    // The remaining group becomes a paragraph even below minWords, otherwise the end of the
    // transcript would be lost.
    if (!group.isEmpty())
        close();
    return paragraphs;
}

} // namespace pendra
