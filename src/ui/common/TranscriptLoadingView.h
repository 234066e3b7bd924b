#pragma once

#include <QDateTime>
#include <QWidget>

#include <optional>

class QLabel;

namespace pendra {

class Clock;
class LoadingSpinner;
class SummaryLoadingTimerView;

// The centred waiting display of the note screen's tabs: a turning ring, a headline, an optional
// explanation (at most 420 px wide) and, when a start time is given, the elapsed time with a bar
// towards the expected duration (SummaryLoadingTimerView, at most 260 px wide). It only displays:
// it starts, ends and reports nothing. It is never less than 300 px high and centres its content in
// whatever height it gets. All texts are plain text.
//
// Children by objectName: "transcriptLoadingSpinner", "transcriptLoadingMessage",
// "transcriptLoadingDetail" (hidden when the detail is absent or empty), "summaryLoadingTimer" (only
// while a start time is set).
class TranscriptLoadingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 300;
    static constexpr int kDetailMaximumWidth = 420;
    static constexpr int kTimerMaximumWidth = 260;

    // clock: the elapsed time's source (it must outlive the view); none means the real one.
    explicit TranscriptLoadingView(const QString& message, const std::optional<QString>& detailMessage = {},
        const std::optional<QDateTime>& startedAt = {}, std::optional<double> timeoutInterval = {},
        Clock* clock = nullptr, QWidget* parent = nullptr);

    QString message() const;
    void setMessage(const QString& message);
    std::optional<QString> detailMessage() const { return m_detailMessage; }
    void setDetailMessage(const std::optional<QString>& detail);
    std::optional<QDateTime> startedAt() const { return m_startedAt; }
    void setStartedAt(const std::optional<QDateTime>& startedAt);
    std::optional<double> timeoutInterval() const { return m_timeoutInterval; }
    void setTimeoutInterval(std::optional<double> seconds);

    // The elapsed-time view while a start time is set, else null.
    SummaryLoadingTimerView* timerView() const { return m_timer; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTheme();

    Clock* m_clock;
    LoadingSpinner* m_spinner = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_detail = nullptr;
    SummaryLoadingTimerView* m_timer = nullptr;
    QWidget* m_timerSlot = nullptr;
    std::optional<QString> m_detailMessage;
    std::optional<QDateTime> m_startedAt;
    std::optional<double> m_timeoutInterval;
};

} // namespace pendra
