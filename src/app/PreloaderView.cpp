/*
 * Builds a centred column of spinner and text, with a second group below it that stays hidden
 * until a timer shows it. The host's appear() starts that timer and disappear() cancels it; both
 * go through setShowTimeoutMessage(), which keeps the flag and the group's visibility in step. The
 * button ends the wait by resetting the shared session manager, and colours are read anew from the
 * palette at each theme change.
 */
#include "app/PreloaderView.h"

#include "session/SharedAuthManager.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/LoadingSpinner.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace pendra {

PreloaderView::PreloaderView(SharedAuthManager& authManager, Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_authManager(authManager)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("preloaderView"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    // Equal stretches above and below centre the column. A hidden group takes no room, so showing
    // one 60 px high adds 80 px with the spacing and moves the spinner up by 40.
    layout->addStretch();
    m_spinner = new LoadingSpinner(this);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_loading = new QLabel(QStringLiteral("Loading..."), this);
    m_loading->setObjectName(QStringLiteral("preloaderLoadingText"));
    m_loading->setTextFormat(Qt::PlainText);
    QFont headline = QApplication::font();
    headline.setPixelSize(15);
    headline.setWeight(QFont::DemiBold);
    m_loading->setFont(headline);
    layout->addWidget(m_loading, 0, Qt::AlignHCenter);

    // Text and button share one parent, so a single visibility switch and a single opacity effect
    // cover both.
    m_timeout = new QWidget(this);
    m_timeout->setObjectName(QStringLiteral("preloaderTimeout"));
    auto* timeout = new QVBoxLayout(m_timeout);
    timeout->setContentsMargins(0, 0, 0, 0);
    timeout->setSpacing(12);
    m_timeoutText = new QLabel(QStringLiteral("Taking longer than expected..."), m_timeout);
    m_timeoutText->setTextFormat(Qt::PlainText);
    QFont subheadline = QApplication::font();
    subheadline.setPixelSize(13);
    m_timeoutText->setFont(subheadline);
    timeout->addWidget(m_timeoutText, 0, Qt::AlignHCenter);
    m_continue = new QPushButton(QStringLiteral("Continue to Sign In"), m_timeout);
    m_continue->setObjectName(QStringLiteral("preloaderContinueToSignIn"));
    m_continue->setFlat(true);
    m_continue->setCursor(Qt::PointingHandCursor);
    QFont button = QApplication::font();
    button.setPixelSize(14);
    button.setWeight(QFont::Medium);
    m_continue->setFont(button);
    connect(m_continue, &QPushButton::clicked, this, &PreloaderView::continueToSignIn);
    keyboard_focus::track(m_continue);
    timeout->addWidget(m_continue, 0, Qt::AlignHCenter);
    m_fade = new QGraphicsOpacityEffect(m_timeout);
    m_timeout->setGraphicsEffect(m_fade);
    m_timeout->hide();
    layout->addWidget(m_timeout, 0, Qt::AlignHCenter);
    layout->addStretch();

    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &PreloaderView::applyTheme);
    // The signal only reports later changes, so the first colours are set here.
    applyTheme();
}

void PreloaderView::applyTheme()
{
    const QString secondary = QStringLiteral("color: %1;").arg(palette::css(palette::secondaryText()));
    m_loading->setStyleSheet(secondary);
    m_timeoutText->setStyleSheet(secondary);
    // Keyboard focus shows as a ring; the padding gives its width back, so the text does not move.
    m_continue->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 4px 8px; }"
                       "QPushButton:hover { text-decoration: underline; }"
                       "QPushButton[keyboardFocus=\"true\"] { border: 2px solid %1; border-radius: 6px; "
                       "padding: 2px 6px; }")
            .arg(palette::css(palette::accentOn(palette::background()))));
    // The background is painted from the palette, not from a style sheet, so it needs its own
    // repaint.
    update();
}

void PreloaderView::appear()
{
    setShowTimeoutMessage(false);
    // A repeated call starts the wait over instead of leaving two timers running.
    m_timeoutTask.cancel();
    m_timeoutTask = m_clock.schedule(kTimeoutSeconds, this, [this] { setShowTimeoutMessage(true); });
}

void PreloaderView::disappear()
{
    m_timeoutTask.cancel();
    setShowTimeoutMessage(false);
}

void PreloaderView::setShowTimeoutMessage(bool show)
{
    // Showing it twice would restart the fade and make visible text blink out.
    if (m_showTimeoutMessage == show)
        return;
    m_showTimeoutMessage = show;
    m_timeout->setVisible(show);
    if (show) {
        // The fade is linear: 175 ms in, opacity is 0.5. It deletes itself at the end, or goes
        // with the group if that is destroyed first.
        auto* fade = new QPropertyAnimation(m_fade, "opacity", m_timeout);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setDuration(350);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// Leaves the timer and the message alone; they are cleared when the host calls disappear().
void PreloaderView::continueToSignIn()
{
    m_authManager.setIsAuthCheckInProgress(false);
    m_authManager.resetToSignedOut();
    // Removed as a sign-out removes it (the client's own copy too): left behind, or kept by a locked
    // keyring, it would restore the abandoned session at the next start.
    m_authManager.abandonStoredSession();
}

void PreloaderView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Child widgets paint after their parent, so the fill stays behind them.
    painter.fillRect(rect(), palette::background());
}

} // namespace pendra
