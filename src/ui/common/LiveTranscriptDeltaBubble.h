#pragma once

#include <QString>
#include <QWidget>

namespace pendra {

// A capsule with the newest words of a running recording's transcript, one line at most 300 px wide
// (the oldest words give way to an ellipsis). It hides itself while not wanted or when there are no
// words, and lets clicks through to what lies beneath.
class LiveTranscriptDeltaBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaximumWidth = 300;
    static constexpr int kMaximumCharacters = 140;
    // Room around the capsule for its shadow.
    static constexpr QMargins kShadowMargins { 12, 8, 12, 16 };

    explicit LiveTranscriptDeltaBubble(QWidget* parent = nullptr);

    // The words collapsed to single spaces, cut to their last 140 characters (whole graphemes).
    static QString shownText(const QString& latestWords);

    QString latestWords() const { return m_latestWords; }
    void setLatestWords(const QString& words);
    bool isBubbleVisible() const { return m_isVisible; }
    void setBubbleVisible(bool visible);
    QString text() const { return m_text; }
    // The text as drawn in the capsule's width (elided at its head when it does not fit).
    QString displayedText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QRect capsuleRect() const;

    QString m_latestWords;
    QString m_text;
    bool m_isVisible = true;
};

} // namespace pendra
