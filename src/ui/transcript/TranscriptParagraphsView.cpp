#include "ui/transcript/TranscriptParagraphsView.h"

#include "store/TranscriptTextHelpers.h"
#include "ui/common/ThemeManager.h"
#include "ui/transcript/AnimatedEllipsis.h"
#include "ui/transcript/TranscriptBubbleDelegate.h"
#include "ui/transcript/TranscriptBubbleListView.h"
#include "ui/transcript/TranscriptBubbleModel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pendra {

TranscriptParagraphsView::TranscriptParagraphsView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("transcriptParagraphsView"));
    m_model = new TranscriptBubbleModel(this);
    m_delegate = new TranscriptBubbleDelegate(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 4, 10, 0);
    column->setSpacing(0);
    m_list = new TranscriptBubbleListView(m_model, m_delegate, this);
    column->addWidget(m_list);
    m_ellipsisRow = new QWidget(this);
    auto* ellipsisLayout = new QHBoxLayout(m_ellipsisRow);
    ellipsisLayout->setContentsMargins(16, 8, 0, 10);
    m_ellipsis = new AnimatedEllipsis(0.3, 6, m_ellipsisRow);
    ellipsisLayout->addWidget(m_ellipsis);
    ellipsisLayout->addStretch(1);
    column->addWidget(m_ellipsisRow);
    column->addStretch(1);
    m_ellipsisRow->hide();
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, [this] {
        m_delegate->clearCache();
        m_list->update();
    });
}

TranscriptParagraphsView::~TranscriptParagraphsView() = default;

std::optional<QString> TranscriptParagraphsView::timestampLabel(double start)
{
    if (!std::isfinite(start))
        return std::nullopt;
    const double rounded = std::round(start); // halves away from zero
    if (rounded >= 9.2e18 || rounded <= -9.2e18)
        return std::nullopt;
    const qint64 seconds = std::max<qint64>(0, qint64(rounded));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QList<TranscriptUtterance> TranscriptParagraphsView::segmentsFor(const Content& content)
{
    QList<TranscriptUtterance> list = content.utterances.isEmpty() ? splitTranscriptParagraphs(content.transcript)
                                                                   : normalizeUtterances(content.utterances);
    if (content.isRecordingActive) {
        const qsizetype kept = std::clamp<qsizetype>(content.keptUtterances, 0, list.size());
        list = list.first(kept) + splitUtterancesIntoSentences(list.sliced(kept), 8, 20, 2, 12.0);
    }
    return list;
}

QList<TranscriptBubble> TranscriptParagraphsView::bubblesFor(const Content& content)
{
    return labelledBubbles(segmentsFor(content), content.isRecordingActive, content.liveRecordingTimestampInterval,
        content.minimumDisplayTimestampStart);
}

QList<TranscriptBubble> TranscriptParagraphsView::labelledBubbles(const QList<TranscriptUtterance>& list, bool live,
    double liveRecordingTimestampInterval, double minimumDisplayTimestampStart, std::optional<double> lastLabelledStart)
{
    QList<TranscriptBubble> bubbles;
    bubbles.reserve(list.size());
    std::optional<double> lastLabelled = lastLabelledStart;
    for (const TranscriptUtterance& utterance : std::as_const(list)) {
        TranscriptBubble bubble { utterance.text, std::nullopt, false };
        if (utterance.start) {
            const double start = *utterance.start;
            if (!live) {
                bubble.timestampLabel = timestampLabel(start);
            } else if (start >= minimumDisplayTimestampStart
                && (!lastLabelled || start - *lastLabelled >= liveRecordingTimestampInterval)) {
                bubble.timestampLabel = timestampLabel(start);
                if (bubble.timestampLabel)
                    lastLabelled = start;
            }
        }
        bubbles.append(bubble);
    }
    return bubbles;
}

namespace {
    // Below this many utterances a full regrouping is cheap enough; above, appends extend the rows.
    constexpr qsizetype kIncrementalThreshold = 400;
    // The utterances regrouped again at the end of the transcript on an append.
    constexpr qsizetype kTailWindow = 200;
    // How far back among the rows a regrouped tail may join the earlier rows.
    constexpr qsizetype kJoinWindow = 80;

    double latestStart(const QList<TranscriptUtterance>& list)
    {
        double latest = -1;
        for (const TranscriptUtterance& u : list) {
            if (u.start && *u.start > latest)
                latest = *u.start;
        }
        return latest;
    }

    // Only a row with a time marks one place: rows without times (paragraphs of an edited transcript) may
    // read alike, and joining at the wrong one would show the rows between them twice.
    bool sameSegment(const TranscriptUtterance& a, const TranscriptUtterance& b)
    {
        return (a.start || a.end) && a.start == b.start && a.end == b.end && a.text == b.text;
    }
} // namespace

bool TranscriptParagraphsView::appendLive(const Content& content)
{
    // Live transcripts grow at their end. Regrouping runs left to right and starts afresh after each
    // closed row, so only the end needs regrouping: the last utterances are regrouped on their own, and
    // where that grouping meets a closed row of the previous one the two agree from there on.
    const QList<TranscriptUtterance>& before = m_content.utterances;
    const QList<TranscriptUtterance>& after = content.utterances;
    if (!content.isRecordingActive || !m_content.isRecordingActive || before.size() < kIncrementalThreshold
        || after.size() <= before.size() || m_segments.size() < 4 || content.keptUtterances != m_content.keptUtterances
        || before.size() - kTailWindow < content.keptUtterances
        || content.liveRecordingTimestampInterval != m_content.liveRecordingTimestampInterval
        || content.minimumDisplayTimestampStart != m_content.minimumDisplayTimestampStart)
        return false;
    for (qsizetype i = before.size() - 1; i >= 0; --i) {
        if (!(before.at(i) == after.at(i)))
            return false;
    }
    // An utterance that starts before what was there would be moved back by the cleaning.
    double latest = m_latestSourceStart;
    for (qsizetype i = before.size(); i < after.size(); ++i) {
        const std::optional<double>& start = after.at(i).start;
        if (start) {
            if (*start < m_latestSourceStart)
                return false;
            latest = std::max(latest, *start);
        }
    }

    const QList<TranscriptUtterance> tail
        = splitUtterancesIntoSentences(after.mid(before.size() - kTailWindow), 8, 20, 2, 12.0);
    // The rows that were closed before this append (the last one may still grow).
    const qsizetype closedEnd = m_segments.size() - 1;
    const qsizetype windowStart = std::max<qsizetype>(0, closedEnd - kJoinWindow);
    for (qsizetype j = 0; j < tail.size(); ++j) {
        for (qsizetype p = closedEnd - 1; p >= windowStart; --p) {
            if (!sameSegment(m_segments.at(p), tail.at(j)))
                continue;
            std::optional<double> lastLabelled;
            for (qsizetype k = p; k >= 0; --k) {
                if (m_bubbles.at(k).timestampLabel) {
                    lastLabelled = m_segments.at(k).start;
                    break;
                }
            }
            const QList<TranscriptUtterance> newTail = tail.mid(j + 1);
            const QList<TranscriptBubble> newBubbles = labelledBubbles(newTail, true,
                content.liveRecordingTimestampInterval, content.minimumDisplayTimestampStart, lastLabelled);
            m_segments.resize(p + 1);
            m_segments.append(newTail);
            m_bubbles.resize(p + 1);
            m_bubbles.append(newBubbles);
            m_latestSourceStart = latest;
            m_content = content;
            m_model->replaceFrom(int(p + 1), newBubbles, content.interimText);
            ++m_incrementalUpdates;
            return true;
        }
    }
    return false;
}

void TranscriptParagraphsView::setContent(const Content& content)
{
    // The text is read only when there are no utterances: live, it grows with every result while the
    // utterances it comes from may not have changed.
    const bool sameSource = content.utterances.isEmpty()
        ? m_content.utterances.isEmpty() && content.transcript == m_content.transcript
        : content.utterances == m_content.utterances;
    const bool sameRows = m_hasContent && sameSource && content.isRecordingActive == m_content.isRecordingActive
        && content.keptUtterances == m_content.keptUtterances
        && content.liveRecordingTimestampInterval == m_content.liveRecordingTimestampInterval
        && content.minimumDisplayTimestampStart == m_content.minimumDisplayTimestampStart;
    m_ellipsisRow->setVisible(content.showEllipsis);
    if (sameRows) {
        m_content = content;
        m_model->setInterimText(content.interimText);
        return;
    }
    if (m_hasContent && appendLive(content))
        return;
    m_hasContent = true;
    m_content = content;
    m_segments = segmentsFor(content);
    m_bubbles = labelledBubbles(m_segments, content.isRecordingActive, content.liveRecordingTimestampInterval,
        content.minimumDisplayTimestampStart);
    m_latestSourceStart = latestStart(content.utterances);
    m_model->setBubbles(m_bubbles, content.interimText);
}

void TranscriptParagraphsView::setInterimText(const QString& interimText)
{
    m_content.interimText = interimText;
    m_model->setInterimText(interimText);
}

} // namespace pendra
