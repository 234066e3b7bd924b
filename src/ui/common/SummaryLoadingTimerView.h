#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QWidget>

#include <optional>

namespace pendra {

// How long summary work has been running: a timer glyph with "m:ss elapsed" (minutes are not wrapped
// into hours) and, when a time limit is known, a bar at most 220 px wide that fills towards it in the
// accent colour and turns orange from 85 % on. Past the limit the label keeps counting and the bar
// stays full. It redraws once a second, on the seconds of startedAt, and only while it is shown.
class SummaryLoadingTimerView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaximumBarWidth = 220;
    static constexpr double kWarningProgress = 0.85;

    // clock: the time source (it must outlive the view); none means the real one.
    explicit SummaryLoadingTimerView(const QDateTime& startedAt, std::optional<double> timeoutInterval = {},
        Clock* clock = nullptr, QWidget* parent = nullptr);

    QDateTime startedAt() const { return m_startedAt; }
    void setStartedAt(const QDateTime& startedAt);
    std::optional<double> timeoutInterval() const { return m_timeoutInterval; }
    // Absent, zero or negative: no bar.
    void setTimeoutInterval(std::optional<double> seconds);

    // "m:ss" of whole seconds (negative counts as 0): 65 → "1:05", 4503 → "75:03".
    static QString formatElapsed(double seconds);
    // elapsed / timeout in 0...1, or nothing without a positive timeout.
    static std::optional<double> progressFor(double elapsedSeconds, std::optional<double> timeoutInterval);

    // What is shown now.
    double elapsedSeconds() const;
    QString text() const; // "1:05 elapsed"
    std::optional<double> progress() const;
    QColor barColor() const;
    // Redraws asked for by the once-a-second schedule since the view was made.
    int tickCount() const { return m_ticks; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void scheduleNextTick();
    QFont labelFont() const;

    Clock* m_clock;
    QDateTime m_startedAt;
    std::optional<double> m_timeoutInterval;
    ScheduledCall m_tick;
    int m_ticks = 0;
};

} // namespace pendra
