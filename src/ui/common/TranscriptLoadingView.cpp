/*
 * Builds a fixed column of spinner, headline, detail and timer slot, then shows or hides the
 * optional parts as values arrive. The constructor sends its own arguments through the public
 * setters, so first and later values take the same path. The timer exists only while there is a
 * start time: setStartedAt creates, updates or deletes it inside a slot that stays in the layout.
 * Colours come from one style sheet that applyTheme rebuilds on theme, palette and style changes.
 */
#include "ui/common/TranscriptLoadingView.h"

#include "ui/common/CentredWrappingLabel.h"
#include "ui/common/LoadingSpinner.h"
#include "ui/common/Palette.h"
#include "ui/common/SummaryLoadingTimerView.h"
#include "ui/common/ThemeManager.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace pendra {

namespace {
    constexpr int kSpinnerDiameter = 50;
} // namespace

TranscriptLoadingView::TranscriptLoadingView(const QString& message, const std::optional<QString>& detailMessage,
    const std::optional<QDateTime>& startedAt, std::optional<double> timeoutInterval, Clock* clock, QWidget* parent)
    : QWidget(parent)
    , m_clock(clock)
    , m_timeoutInterval(timeoutInterval)
{
    setObjectName(QStringLiteral("transcriptLoadingView"));
    setMinimumHeight(kMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // Gaps are set explicitly; the style's own spacing would add to each of them. The text stack is its own
    // layout so that a hidden detail or timer takes its gap with it.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(0);
    // This stretch and the equal one at the end share the spare height, which keeps the content
    // centred.
    outer->addStretch(1);

    m_spinner = new LoadingSpinner(kSpinnerDiameter, this);
    m_spinner->setObjectName(QStringLiteral("transcriptLoadingSpinner"));
    outer->addWidget(m_spinner, 0, Qt::AlignHCenter);
    outer->addSpacing(20);

    auto* text = new QVBoxLayout;
    text->setSpacing(8);
    outer->addLayout(text);

    m_message = new CentredWrappingLabel(message, this);
    // applyTheme's style sheet finds the label by this name, as it does the detail's; a rename has
    // to be made there too, or the label loses its colour.
    m_message->setObjectName(QStringLiteral("transcriptLoadingMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    QFont headline = QApplication::font();
    headline.setPixelSize(13);
    headline.setWeight(QFont::DemiBold);
    m_message->setFont(headline);
    text->addWidget(m_message, 0, Qt::AlignHCenter);

    m_detail = new CentredWrappingLabel(this);
    m_detail->setObjectName(QStringLiteral("transcriptLoadingDetail"));
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setAlignment(Qt::AlignCenter);
    m_detail->setWordWrap(true);
    m_detail->setMaximumWidth(kDetailMaximumWidth);
    QFont subheadline = QApplication::font();
    subheadline.setPixelSize(11);
    m_detail->setFont(subheadline);
    text->addWidget(m_detail, 0, Qt::AlignHCenter);

    // Holds the timer's place in the text stack, so that the timer can be deleted and made again
    // without touching the outer layout.
    m_timerSlot = new QWidget(this);
    auto* timerRow = new QHBoxLayout(m_timerSlot);
    timerRow->setContentsMargins(0, 0, 0, 0);
    text->addWidget(m_timerSlot, 0, Qt::AlignHCenter);
    m_timerSlot->setFixedWidth(kTimerMaximumWidth);

    outer->addStretch(1);

    // Only now, since these setters use the detail label and the timer slot created above.
    setDetailMessage(detailMessage);
    setStartedAt(startedAt);
    applyTheme();
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &TranscriptLoadingView::applyTheme);
}

QString TranscriptLoadingView::message() const
{
    return m_message->text();
}

void TranscriptLoadingView::setMessage(const QString& message)
{
    m_message->setText(message);
}

void TranscriptLoadingView::setDetailMessage(const std::optional<QString>& detail)
{
    m_detailMessage = detail;
    // An empty text is hidden like an absent one, but detailMessage() still returns it as it was
    // given.
    const bool shown = detail && !detail->isEmpty();
    m_detail->setText(shown ? *detail : QString());
    m_detail->setVisible(shown);
}

void TranscriptLoadingView::setStartedAt(const std::optional<QDateTime>& startedAt)
{
    m_startedAt = startedAt;
    if (!startedAt) {
        // Deleting the timer also takes it out of the slot's layout, and does nothing when there
        // is none. The pointer must be cleared: timerView() hands it out, and the next start time
        // tests it to decide whether to build a new timer.
        delete m_timer;
        m_timer = nullptr;
        m_timerSlot->hide();
        return;
    }
    // A running timer is kept and only given its new start; a new one takes the timeout stored
    // last.
    if (!m_timer) {
        m_timer = new SummaryLoadingTimerView(*startedAt, m_timeoutInterval, m_clock, m_timerSlot);
        m_timerSlot->layout()->addWidget(m_timer);
    } else {
        m_timer->setStartedAt(*startedAt);
    }
    m_timerSlot->show();
}

void TranscriptLoadingView::setTimeoutInterval(std::optional<double> seconds)
{
    // Stored even without a timer, so that one created later by setStartedAt receives it.
    m_timeoutInterval = seconds;
    if (m_timer)
        m_timer->setTimeoutInterval(seconds);
}

void TranscriptLoadingView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyTheme();
}

void TranscriptLoadingView::applyTheme()
{
    const QColor secondary = palette::secondaryText();
    // A style sheet of the view's own, which wins over any a host sets for its labels (the note screen's, in its
    // primary colour).
    const QString sheet
        = QStringLiteral("#transcriptLoadingMessage { color: %1; } #transcriptLoadingDetail { color: %2; }")
              .arg(palette::css(secondary), palette::css(palette::readableOn(palette::withOpacity(secondary, 0.8))));
    // Setting a style sheet raises StyleChange, which leads back here through changeEvent. The
    // comparison ends that loop, and spares a restyle when the colours are the same.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

} // namespace pendra
