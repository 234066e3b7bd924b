#pragma once

#include "store/TranscriptUtterance.h"

#include <QList>
#include <QWidget>

#include <optional>

namespace pendra {

class AnimatedEllipsis;
class TranscriptBubbleDelegate;
class TranscriptBubbleListView;
class TranscriptBubbleModel;
struct TranscriptBubble;

// A transcript as a column of rounded bubbles, laid out at its full height (the host scrolls it).
// The bubbles come from the utterances (cleaned), or, when there are none, from the plain text split
// on blank lines. Not live, every timed bubble is labelled with its start as "m:ss"; live, the
// utterances are regrouped into display segments and only a start at least minimumDisplayTimestampStart
// and at least liveRecordingTimestampInterval after the last labelled one gets a label. Interim words
// follow as one grey bubble, and while asked the column ends with a pulsing ellipsis. Texts are shown
// exactly as written. Children: "transcriptBubbleList", "transcriptEllipsis".
class TranscriptParagraphsView : public QWidget {
    Q_OBJECT
public:
    struct Content {
        QString transcript;
        QList<TranscriptUtterance> utterances;
        // Live, the first ones are paragraphs the note already had: shown as they are, not grouped again.
        qsizetype keptUtterances = 0;
        QString interimText;
        bool isRecordingActive = false;
        bool showEllipsis = false;
        double liveRecordingTimestampInterval = 10;
        double minimumDisplayTimestampStart = 1;
    };

    explicit TranscriptParagraphsView(QWidget* parent = nullptr);
    ~TranscriptParagraphsView() override;

    // Shows new content; rows that stay the same are not touched.
    void setContent(const Content& content);
    // Only the interim words changed: one bubble is touched.
    void setInterimText(const QString& interimText);
    const Content& content() const { return m_content; }

    // The bubbles for content, interim bubble excluded.
    static QList<TranscriptBubble> bubblesFor(const Content& content);
    // The bubbles of a list already cleaned (and, live, segmented), labelled by the rule above.
    static QList<TranscriptBubble> labelledBubbles(const QList<TranscriptUtterance>& list, bool live,
        double liveRecordingTimestampInterval, double minimumDisplayTimestampStart,
        std::optional<double> lastLabelledStart = std::nullopt);
    // The display list of content: cleaned utterances or text paragraphs, segmented when live.
    static QList<TranscriptUtterance> segmentsFor(const Content& content);
    // How often the last update could extend the rows instead of regrouping the whole transcript.
    int incrementalUpdates() const { return m_incrementalUpdates; }
    // "m:ss" of a start rounded to whole seconds (halves away from zero, negatives as 0); none for a
    // start that is not a finite number or does not fit a 64-bit count of seconds.
    static std::optional<QString> timestampLabel(double start);

    TranscriptBubbleModel* model() const { return m_model; }
    TranscriptBubbleDelegate* delegate() const { return m_delegate; }
    TranscriptBubbleListView* listView() const { return m_list; }
    AnimatedEllipsis* ellipsis() const { return m_ellipsis; }

private:
    bool appendLive(const Content& content);

    Content m_content;
    QList<TranscriptUtterance> m_segments; // the rows' utterances, final bubbles only
    QList<TranscriptBubble> m_bubbles;
    double m_latestSourceStart = -1;
    int m_incrementalUpdates = 0;
    bool m_hasContent = false;
    TranscriptBubbleModel* m_model = nullptr;
    TranscriptBubbleDelegate* m_delegate = nullptr;
    TranscriptBubbleListView* m_list = nullptr;
    AnimatedEllipsis* m_ellipsis = nullptr;
    QWidget* m_ellipsisRow = nullptr;
};

} // namespace pendra
