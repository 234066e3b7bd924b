/*
 * Paints a centred elapsed-time label with a timer glyph and, when a positive timeout is set, a
 * progress bar below it that changes colour past a threshold. The elapsed time is not stored: it
 * is worked out from the start time and the clock whenever it is needed, so a repaint is enough to
 * bring label and bar up to date. Showing the widget starts a chain of single ticks, each of which
 * repaints and schedules the next, and hiding it cancels the pending one.
 */
#include "ui/common/SummaryLoadingTimerView.h"

#include "platform/Clock.h"
#include "ui/common/Palette.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace pendra {

namespace {
    constexpr int kRowSpacing = 8;
    constexpr int kBarHeight = 5;
    constexpr int kGlyphSize = 13;
    constexpr int kGlyphGap = 5;
    const QColor kSystemOrange(255, 149, 0);
} // namespace

SummaryLoadingTimerView::SummaryLoadingTimerView(
    const QDateTime& startedAt, std::optional<double> timeoutInterval, Clock* clock, QWidget* parent)
    : QWidget(parent)
    , m_clock(clock ? clock : &Clock::system())
    , m_startedAt(startedAt)
    , m_timeoutInterval(timeoutInterval)
{
    setObjectName(QStringLiteral("summaryLoadingTimer"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, qOverload<>(&QWidget::update));
}

void SummaryLoadingTimerView::setStartedAt(const QDateTime& startedAt)
{
    if (startedAt == m_startedAt)
        return;
    m_startedAt = startedAt;
    // The pending tick was timed to the old start, so it is replaced; a hidden widget waits for
    // showEvent to schedule one.
    if (isVisible())
        scheduleNextTick();
    update();
}

void SummaryLoadingTimerView::setTimeoutInterval(std::optional<double> seconds)
{
    if (seconds == m_timeoutInterval)
        return;
    // The height depends only on whether there is a bar: going from no timeout to 60 adds 13
    // pixels to the hint, while 60 to 90 needs just a repaint.
    const bool hadBar = progress().has_value();
    m_timeoutInterval = seconds;
    if (hadBar != progress().has_value())
        updateGeometry();
    update();
}

// Minutes run on past the hour: 75.9 gives 1:15 and 3725 gives 62:05. The upper cap keeps the
// conversion to qint64 in range.
QString SummaryLoadingTimerView::formatElapsed(double seconds)
{
    // Whole seconds; anything not finite or negative counts as none.
    const qint64 whole = std::isfinite(seconds) && seconds > 0 ? qint64(std::min(std::floor(seconds), 1e15)) : 0;
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

std::optional<double> SummaryLoadingTimerView::progressFor(double elapsedSeconds, std::optional<double> timeoutInterval)
{
    // Written as a negated test so that NaN is refused along with zero and negative timeouts
    // before the division.
    if (!timeoutInterval || !(*timeoutInterval > 0))
        return std::nullopt;
    const double elapsed = std::isfinite(elapsedSeconds) ? std::max(0.0, elapsedSeconds) : 0.0;
    // With a timeout of 60, 45 seconds give 0.75 and 90 seconds stay at 1.0.
    return std::clamp(elapsed / *timeoutInterval, 0.0, 1.0);
}

double SummaryLoadingTimerView::elapsedSeconds() const
{
    if (!m_startedAt.isValid())
        return 0;
    const double start = double(m_startedAt.toMSecsSinceEpoch()) / 1000.0;
    // A start that lies in the future counts as zero.
    return std::max(0.0, m_clock->now() - start);
}

QString SummaryLoadingTimerView::text() const
{
    return formatElapsed(elapsedSeconds()) + QStringLiteral(" elapsed");
}

std::optional<double> SummaryLoadingTimerView::progress() const
{
    return progressFor(elapsedSeconds(), m_timeoutInterval);
}

QColor SummaryLoadingTimerView::barColor() const
{
    const std::optional<double> value = progress();
    return value && *value >= kWarningProgress ? kSystemOrange : ThemeManager::themeAccent();
}

QFont SummaryLoadingTimerView::labelFont() const
{
    QFont font = QApplication::font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    // Digits of equal width keep the label from shimmering as it counts.
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QSize SummaryLoadingTimerView::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    const int label = std::max(metrics.height(), kGlyphSize);
    // Measured on a sample text, so the hint does not change as the label counts.
    const int width = kGlyphSize + kGlyphGap + metrics.horizontalAdvance(QStringLiteral("00:00 elapsed"));
    // The bar's condition and heights have to agree with progressFor and paintEvent, or the bar
    // would be cut off or leave an empty gap.
    return { std::max(width, kMaximumBarWidth),
        label + (m_timeoutInterval && *m_timeoutInterval > 0 ? kRowSpacing + kBarHeight : 0) };
}

QSize SummaryLoadingTimerView::minimumSizeHint() const
{
    return { 0, sizeHint().height() };
}

void SummaryLoadingTimerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = labelFont();
    const QFontMetrics metrics(font);
    const QString label = text();
    const int labelHeight = std::max(metrics.height(), kGlyphSize);
    const int labelWidth = kGlyphSize + kGlyphGap + metrics.horizontalAdvance(label);
    const int left = (width() - labelWidth) / 2;
    const QColor colour = palette::secondaryText();
    symbols::paint(painter, QStringLiteral("timer"),
        QRectF(left, (labelHeight - kGlyphSize) / 2.0, kGlyphSize, kGlyphSize), colour);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(
        QRect(left + kGlyphSize + kGlyphGap, 0, labelWidth, labelHeight), Qt::AlignLeft | Qt::AlignVCenter, label);

    const std::optional<double> value = progress();
    if (!value)
        return;
    const double barWidth = std::min<double>(kMaximumBarWidth, width());
    const QRectF track((width() - barWidth) / 2.0, labelHeight + kRowSpacing, barWidth, kBarHeight);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, kBarHeight / 2.0, kBarHeight / 2.0);
    painter.fillPath(trackPath, palette::withOpacity(colour, 0.2));
    if (*value > 0) {
        QRectF filled = track;
        // Never narrower than the bar is high, so the rounded ends keep their shape: 2% of a 100
        // pixel track is drawn 5 pixels wide, not 2.
        filled.setWidth(std::max(double(kBarHeight), track.width() * *value));
        QPainterPath fillPath;
        fillPath.addRoundedRect(filled, kBarHeight / 2.0, kBarHeight / 2.0);
        painter.fillPath(fillPath, barColor());
    }
}

void SummaryLoadingTimerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    scheduleNextTick();
}

void SummaryLoadingTimerView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_tick.cancel();
}

void SummaryLoadingTimerView::scheduleNextTick()
{
    // One redraw on every whole second after startedAt: the delay runs to the next such second.
    m_tick.cancel();
    double delay = 1.0;
    if (m_startedAt.isValid()) {
        const double start = double(m_startedAt.toMSecsSinceEpoch()) / 1000.0;
        const double since = m_clock->now() - start;
        // A start 2.5 seconds ahead waits 2.5; at 3.25 seconds elapsed the wait is 0.75.
        delay = since < 0 ? -since : 1.0 - std::fmod(since, 1.0);
        // A tick that fires a hair early, at 3.9995, would ask for another 0.0005 later; it waits
        // 1.0005 instead.
        if (delay < 0.001)
            delay += 1.0;
    }
    m_tick = m_clock->schedule(delay, this, [this] {
        ++m_ticks;
        update();
        // Each delay is worked out afresh from the clock, so lateness does not add up: a tick 0.1
        // late is followed by a wait of 0.9.
        scheduleNextTick();
    });
}

} // namespace pendra
