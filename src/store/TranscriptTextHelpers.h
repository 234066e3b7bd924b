#pragma once

// Pure helpers between transcript text and lists of utterances: paragraphs from stored text, cleaning
// and joining, and regrouping into display paragraphs of a readable length with estimated times.

#include "store/TranscriptUtterance.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pendra {

// One utterance per paragraph (parts between blank lines), each with a fresh id and no times.
QList<TranscriptUtterance> splitTranscriptParagraphs(const QString& text);

// Drops blank utterances and near-repeats in time of the one before, trims texts, and restores time order when
// starts went backwards: utterances without a start keep their places, the others are sorted by start
// among the remaining places (starts within 0.1 ms keep list order).
QList<TranscriptUtterance> normalizeUtterances(const QList<TranscriptUtterance>& utterances);

// The final utterances' texts, normalised, separated by blank lines.
QString joinedTranscriptText(const QList<TranscriptUtterance>& utterances);

// The sentences of a text (split after ".", "!" or "?" followed by white space), white space collapsed.
QStringList sentenceRanges(const QString& text);

// Display paragraphs: long utterances cut into segments, then pieces grouped into paragraphs by words,
// sentence ends, speaker changes and time span. Every caller passes 8, 20, 2 and 12.0.
QList<TranscriptUtterance> splitUtterancesIntoSentences(const QList<TranscriptUtterance>& utterances, int minWords = 8,
    int maxWords = 20, int maxSentences = 2, double maxDuration = 12.0);

// The segments of one utterance, or the utterance alone when it is short enough.
QList<TranscriptUtterance> splitLongUtterance(
    const TranscriptUtterance& utterance, int maxWords = 20, int maxSentences = 2, double maxDuration = 12.0);

// Inner steps of the two above.
struct EstimatedTimeRange {
    double start = 0;
    double end = 0;
    double duration = 0;
};
double spanDuration(const QList<TranscriptUtterance>& utterances);
QStringList chunkWords(const QString& text, int n);
std::optional<EstimatedTimeRange> estimatedTimeRange(
    const TranscriptUtterance& utterance, int wordCount, int segmentCount);
bool speakerChanges(const QList<TranscriptUtterance>& group, const TranscriptUtterance& utterance);
TranscriptUtterance mergeUtterances(const QList<TranscriptUtterance>& group);

// Text primitives shared by the helpers ("white space" is Unicode white space and line breaks).
QString collapsedWhitespace(const QString& text); // every run of white space becomes one space
int wordCount(const QString& text);
bool endsSentence(const QString& text);

} // namespace pendra
