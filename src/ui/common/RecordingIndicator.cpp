/*
 * Shows the look that the recording, paused and always-show-bars flags select, and cross-fades
 * when that choice changes. The flag setters end in contentMayHaveChanged(), which hands the old
 * content and its bars to the leaving pair, builds new bars and starts the transition; its
 * progress then drives both paintContent() calls in paintEvent(). Audio levels take another path:
 * they go straight into the live bars, whose heights advance in tick(). The content and its bars
 * are replaced together, because the timer and the painting both depend on that pairing.
 */
#include "ui/common/RecordingIndicator.h"

#include "ui/common/Palette.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"

#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace pendra {

namespace {

    // A spring of response 0.3 s and damping fraction 0.7, over a normalised time of 0.6 s.
    qreal springProgress(qreal t)
    {
        // This length must equal the transition's 600 ms, or the spring plays at the wrong speed.
        // The curve starts at 0, peaks near 1.046 at t = 0.35 (0.21 s) and ends within 0.0001 of
        // 1, so callers must cope with values above 1.
        constexpr double duration = 0.6;
        constexpr double zeta = 0.7;
        const double omega = 2 * M_PI / 0.3;
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        const double time = t * duration;
        return 1
            - std::exp(-zeta * omega * time)
            * (std::cos(omegaD * time) + zeta * omega / omegaD * std::sin(omegaD * time));
    }

    // The paused look and the disc fall through to an empty list, which updateTimer() takes to
    // mean that no ticks are needed.
    QList<BarView> barsFor(RecordingIndicator::Content content, double size, float level)
    {
        QList<BarView> bars;
        if (content == RecordingIndicator::Content::recordingBars) {
            const double maxFactors[] = { 0.84, 1.0, 0.86 };
            const double boosts[] = { 1.0, 1.28, 1.0 };
            for (int i = 0; i < 3; ++i)
                bars.append(BarView({ size, level, 0, true, true, 0.1, maxFactors[i], boosts[i], true }));
        } else if (content == RecordingIndicator::Content::idleBars) {
            for (int i = 0; i < 3; ++i)
                bars.append(BarView({ size, 0, 0.1 * i, true, false, 0.1, 1, 1, false }));
        }
        for (BarView& bar : bars)
            bar.appear();
        return bars;
    }

    float sanitizedLevel(float level)
    {
        // Written as a negated test because every comparison with NaN is false: NaN lands here
        // with the negatives and never reaches the equality test in setAudioLevel(), where it
        // would count as a change each time.
        if (!(level > 0))
            return 0;
        return level > 1 ? 1 : level;
    }

} // namespace

RecordingIndicator::RecordingIndicator(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("recordingIndicator"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Integer division makes this 16 ms.
    m_timer.setInterval(1000 / 60);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RecordingIndicator::tick);
    m_transition = new QVariantAnimation(this);
    m_transition->setStartValue(0.0);
    m_transition->setEndValue(1.0);
    m_transition->setDuration(600);
    QEasingCurve curve;
    curve.setCustomType(springProgress);
    m_transition->setEasingCurve(curve);
    connect(m_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_transitionProgress = value.toDouble();
        update();
    });
    // Only a transition that runs to its end gets here; stop() halfway does not emit finished, so
    // a restart keeps the leaving content it has just stored.
    connect(m_transition, &QVariantAnimation::finished, this, [this] {
        m_leaving.reset();
        m_leavingBars.clear();
        m_transitionProgress = 1;
        update();
    });
    // A new accent colour gives the content a new identity: the bars start afresh in the new colour.
    connect(&ThemeManager::shared(), &ThemeManager::currentThemeColorChanged, this, [this] {
        rebuildBars();
        update();
    });
    m_bars = barsFor(m_content, m_size, 0);
    setFixedSize(sizeHint());
}

RecordingIndicator::~RecordingIndicator() = default;

QSize RecordingIndicator::sizeHint() const
{
    // Rounded up so that a fractional size still fits: 22.5 gives a 23 px widget, with the square
    // centred in it.
    const int side = int(std::ceil(m_size));
    return QSize(side, side);
}

RecordingIndicator::Content RecordingIndicator::content() const
{
    // Recording outranks the other flags: pausing while idle, or asking for idle bars while
    // recording, changes a flag but not the content until recording itself changes.
    if (m_isRecording)
        return m_isPaused ? Content::paused : Content::recordingBars;
    return m_alwaysShowBars ? Content::idleBars : Content::iconDisc;
}

void RecordingIndicator::setAppIcon(const QIcon& icon)
{
    // QIcon has no equality operator; copies of one icon share a cache key.
    if (icon.cacheKey() == m_appIcon.cacheKey())
        return;
    m_appIcon = icon;
    update();
}

void RecordingIndicator::setIsRecording(bool recording)
{
    if (recording == m_isRecording)
        return;
    m_isRecording = recording;
    contentMayHaveChanged();
}

void RecordingIndicator::setIsPaused(bool paused)
{
    if (paused == m_isPaused)
        return;
    m_isPaused = paused;
    contentMayHaveChanged();
}

void RecordingIndicator::setAlwaysShowBars(bool always)
{
    if (always == m_alwaysShowBars)
        return;
    m_alwaysShowBars = always;
    contentMayHaveChanged();
}

void RecordingIndicator::setAudioLevel(float level)
{
    const float sanitized = sanitizedLevel(level);
    if (sanitized == m_audioLevel)
        return;
    // Kept whatever the content is, since rebuildBars() gives it to the recording bars when they
    // next appear.
    m_audioLevel = sanitized;
    // The step a new level takes is drawn with the next tick's frame (at most 1/60 s later).
    if (m_content == Content::recordingBars) {
        for (BarView& bar : m_bars)
            bar.setAudioLevel(sanitized);
        if (!m_timer.isActive())
            update();
    }
}

void RecordingIndicator::setSize(double size)
{
    if (size == m_size)
        return;
    m_size = size;
    // Bars receive their size when built, so a new size needs new bars. Their number stays the
    // same, so the timer needs no update.
    rebuildBars();
    setFixedSize(sizeHint());
    update();
}

void RecordingIndicator::contentMayHaveChanged()
{
    const Content next = content();
    if (next == m_content)
        return;
    // The old content and bars must be saved before the next lines replace them. tick() moves only
    // m_bars, so the leaving bars fade out at their last heights.
    m_leaving = m_content;
    m_leavingBars = m_bars;
    m_content = next;
    rebuildBars();
    m_transition->stop();
    m_transitionProgress = 0;
    if (isVisible()) {
        m_transition->start();
    } else {
        // A hidden widget jumps to the end state, so showing it later does not replay an old
        // change.
        m_leaving.reset();
        m_leavingBars.clear();
        m_transitionProgress = 1;
    }
    updateTimer();
    update();
}

void RecordingIndicator::rebuildBars()
{
    m_bars = barsFor(m_content, m_size, m_content == Content::recordingBars ? m_audioLevel : 0);
}

void RecordingIndicator::updateTimer()
{
    // Reads m_bars, so it has to run after rebuildBars(). Qt has already updated isVisible() when
    // the show and hide events arrive.
    const bool wanted = isVisible() && !m_bars.isEmpty();
    if (wanted && !m_timer.isActive())
        m_timer.start();
    else if (!wanted)
        m_timer.stop();
}

void RecordingIndicator::tick()
{
    bool moved = false;
    for (BarView& bar : m_bars) {
        const double before = bar.barHeight();
        bar.updateHeight();
        moved = moved || bar.barHeight() != before;
    }
    // Settled bars (a steady level) cost no repaint.
    if (moved)
        update();
}

void RecordingIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void RecordingIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

void RecordingIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The leaving content lies beneath the entering one. Once the spring passes 1 its progress
    // turns negative, and paintContent() draws nothing.
    if (m_leaving)
        paintContent(painter, *m_leaving, m_leavingBars, 1 - m_transitionProgress);
    paintContent(
        painter, m_content, m_bars, m_transition->state() == QAbstractAnimation::Running ? m_transitionProgress : 1);
}

void RecordingIndicator::paintContent(
    QPainter& painter, Content content, const QList<BarView>& bars, double progress) const
{
    // Entering and leaving: a scale from one half about the centre together with a fade.
    const double visible = std::clamp(progress, 0.0, 1.0);
    if (visible <= 0)
        return;
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double size = m_size;
    painter.save();
    painter.setOpacity(visible);
    painter.translate(centre);
    // Uses the unclamped progress so that the overshoot shows as size: 1.046 gives a scale of
    // about 1.023, while the opacity stays at 1.
    const double scale = 0.5 + 0.5 * progress;
    painter.scale(scale, scale);
    const QRectF square(-size / 2, -size / 2, size, size);
    const QColor accent = ThemeManager::themeAccent();
    painter.setPen(Qt::NoPen);

    switch (content) {
    case Content::recordingBars:
    case Content::idleBars: {
        const double spacing = 0.1 * size;
        double rowWidth = 0;
        for (const BarView& bar : bars)
            rowWidth += bar.width();
        // Three bars have two gaps; the lower bound keeps an empty list from adding a negative
        // one.
        rowWidth += spacing * std::max<qsizetype>(0, bars.size() - 1);
        double x = -rowWidth / 2;
        for (const BarView& bar : bars) {
            const QRectF box(x, -bar.boxHeight() / 2, bar.width(), bar.boxHeight());
            painter.save();
            // Cuts off anything above or below the box but leaves 2 units at each side. The save
            // and restore around it keep the clip from reaching the next bar.
            painter.setClipRect(box.adjusted(-2, 0, 2, 0));
            bar.paint(painter, box, accent);
            painter.restore();
            x += bar.width() + spacing;
        }
        break;
    }
    case Content::paused: {
        QColor disc(142, 142, 147);
        disc.setAlphaF(0.4f);
        painter.setBrush(disc);
        painter.drawEllipse(square);
        // The pause symbol: two rounded bars, 0.45 of the size tall.
        const double glyph = 0.45 * size;
        // At size 22 the symbol is 9.9 tall and each bar 2.97 wide, from 0.495 to 3.465 either
        // side of the centre.
        const double barWidth = glyph * 0.3;
        painter.setBrush(QColor(142, 142, 147));
        painter.drawRoundedRect(QRectF(-glyph * 0.35, -glyph / 2, barWidth, glyph), barWidth / 3, barWidth / 3);
        painter.drawRoundedRect(
            QRectF(glyph * 0.35 - barWidth, -glyph / 2, barWidth, glyph), barWidth / 3, barWidth / 3);
        break;
    }
    case Content::iconDisc: {
        QColor disc = accent;
        disc.setAlphaF(0.85f);
        painter.setBrush(disc);
        painter.drawEllipse(square);
        if (!m_appIcon.isNull()) {
            const double side = 0.55 * size;
            const QRectF target(-side / 2, -side / 2, side, side);
            // The icon may return a pixmap smaller than asked for or not square, so it is fitted
            // to the target by its logical size: a 2:1 pixmap at size 22 is drawn 12.1 by 6.05.
            // The source rectangle stays in the pixmap's own pixels.
            const QPixmap pixmap
                = m_appIcon.pixmap(QSize(int(std::ceil(side)), int(std::ceil(side))), devicePixelRatioF());
            QSizeF fitted = pixmap.deviceIndependentSize().scaled(target.size(), Qt::KeepAspectRatio);
            painter.drawPixmap(
                QRectF(QPointF(-fitted.width() / 2, -fitted.height() / 2), fitted), pixmap, QRectF(pixmap.rect()));
        } else {
            // The microphone symbol, half the size.
            const double glyph = 0.5 * size;
            symbols::paint(
                painter, QStringLiteral("mic"), QRectF(-glyph / 2, -glyph / 2, glyph, glyph), palette::textOn(accent));
        }
        break;
    }
    }
    painter.restore();
}

} // namespace pendra
