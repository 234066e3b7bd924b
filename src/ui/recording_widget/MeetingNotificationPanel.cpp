/*
 * Shows a floating card for a detected meeting and removes it after a countdown or a click. The
 * panel is the window: present() shows it and calls the view's appear(), which starts a chain of
 * 0.1-second ticks on the clock. Each tick shortens the painted bar, and the last one calls the
 * dismiss callback, as the two dismissing buttons do. That callback is the panel's close(), which
 * stops the countdown, slides the window off the screen and then really closes it. Colours come
 * from cardPalette(), read anew at each paint, while label colours and the icon bitmap are renewed
 * by applyTheme().
 */
#include "ui/recording_widget/MeetingNotificationPanel.h"

#include "ui/common/NamingToolTip.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/ThemeManager.h"
#include "ui/recording_widget/VisualEffectView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace pendra {

namespace {

    // Shared by the card's outline, the material behind it and the window's shape, which must have
    // the same corners to line up.
    constexpr qreal kCornerRadius = 12;

    using palette::withOpacity;

    struct Palette {
        QColor background, primaryText, secondaryText, border, accent;
    };

    // Nothing is cached: every call asks ThemeManager again, so a repaint is enough for painted
    // parts to follow a change of theme.
    Palette cardPalette()
    {
        const bool dark = ThemeManager::isDarkMode();
        return { dark ? ThemeManager::darkSecondaryBackground() : ThemeManager::lightSecondaryBackground(),
            dark ? ThemeManager::darkPrimaryText() : ThemeManager::lightPrimaryText(),
            dark ? ThemeManager::darkSecondaryText() : ThemeManager::lightSecondaryText(),
            dark ? ThemeManager::darkBorder() : ThemeManager::lightBorder(), ThemeManager::themeAccent() };
    }

    // The desktop icon standing for a symbol of the card.
    QString themeIconFor(const QString& symbol)
    {
        if (symbol == QLatin1String("person.2.fill"))
            return QStringLiteral("system-users-symbolic");
        if (symbol == QLatin1String("headphones"))
            return QStringLiteral("audio-headphones-symbolic");
        if (symbol == QLatin1String("bubble.left.and.bubble.right.fill"))
            return QStringLiteral("user-available-symbolic");
        if (symbol == QLatin1String("video.bubble.left.fill"))
            return QStringLiteral("camera-web-symbolic");
        // Takes "video.fill" and "video.badge.checkmark" from appIconName, as well as any name not
        // listed above.
        return QStringLiteral("camera-video-symbolic");
    }

    // A symbolic icon tinted in one colour; a drawn camera when the desktop has no such icon.
    QPixmap tintedSymbol(const QString& symbol, int side, const QColor& color, qreal ratio)
    {
        // The bitmap is sized in device pixels while drawing stays in logical ones: side 24 at
        // ratio 2 gives 48 x 48 pixels, but the painter still works from 0 to 24. The ratio
        // therefore has to be set before the painter is opened.
        QPixmap pixmap(QSize(side, side) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap has undefined contents, and the tinting below depends on the alpha around
        // the icon being zero.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QIcon icon = QIcon::fromTheme(themeIconFor(symbol));
        if (!icon.isNull()) {
            icon.paint(&painter, QRect(0, 0, side, side));
            // SourceIn keeps the fill only where the icon has already left alpha, so the icon acts
            // as a stencil and its own colours disappear.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(QRect(0, 0, side, side), color);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            const double s = side;
            // For a side of 24 the body is about 15.8 wide and 12 high, starting at y = 6; the
            // lens is a triangle with its tip at (16.8, 12) that opens to the right edge.
            painter.drawRoundedRect(QRectF(0, s * 0.25, s * 0.66, s * 0.5), s * 0.1, s * 0.1);
            QPainterPath lens;
            lens.moveTo(s * 0.7, s * 0.5);
            lens.lineTo(s, s * 0.28);
            lens.lineTo(s, s * 0.72);
            lens.closeSubpath();
            painter.drawPath(lens);
        }
        return pixmap;
    }

    // A capsule button painted in the card's colours.
    class CapsuleButton : public QAbstractButton {
    public:
        enum class Kind { primary, secondary, close };
        CapsuleButton(Kind kind, const QString& text, QWidget* parent)
            : QAbstractButton(parent)
            , m_kind(kind)
        {
            setText(text);
            setCursor(Qt::PointingHandCursor);
            // A click on the card leaves the keyboard focus where it was, in keeping with a panel
            // that does not accept focus.
            setFocusPolicy(Qt::NoFocus);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const Palette colors = cardPalette();
            const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            // Half the height makes the ends full semicircles: a 32-pixel button has a box of 31
            // and a radius of 15.5.
            const double radius = box.height() / 2;
            if (m_kind == Kind::close) {
                QPen pen(colors.secondaryText, 1.6, Qt::SolidLine, Qt::RoundCap);
                painter.setPen(pen);
                // In the 16-pixel close button this leaves a cross 7 pixels wide. No background is
                // drawn, and pressing does not change its look.
                const QRectF cross = box.adjusted(4, 4, -4, -4);
                painter.drawLine(cross.topLeft(), cross.bottomRight());
                painter.drawLine(cross.topRight(), cross.bottomLeft());
                return;
            }
            if (m_kind == Kind::primary) {
                painter.setPen(Qt::NoPen);
                const QColor fill = isDown() ? colors.accent.darker(115) : colors.accent;
                // The ink is chosen from the fill actually used, so it also suits the darker
                // pressed colour.
                const QColor ink = palette::textOn(fill);
                painter.setBrush(fill);
                painter.drawRoundedRect(box, radius, radius);
                const QFont font = pixelFont(13, QFont::Medium);
                const QFontMetricsF metrics(font);
                const double iconSide = 13;
                // Icon, gap and text are centred as one group. With a text 60 pixels wide the
                // total is 13 + 6 + 60 = 79, so the icon starts 39.5 left of the centre and the
                // text 19 further on.
                const double total = iconSide + 6 + metrics.horizontalAdvance(text());
                const double x = box.center().x() - total / 2;
                // The note-with-plus symbol: a page and a plus.
                painter.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                painter.setBrush(Qt::NoBrush);
                const QRectF page(x, box.center().y() - iconSide / 2, iconSide * 0.8, iconSide);
                painter.drawRoundedRect(page, 2, 2);
                painter.drawLine(
                    QPointF(page.center().x(), page.top() + 3.5), QPointF(page.center().x(), page.bottom() - 3.5));
                painter.drawLine(
                    QPointF(page.left() + 2.5, page.center().y()), QPointF(page.right() - 2.5, page.center().y()));
                painter.setPen(ink);
                painter.setFont(font);
                // The rectangle is as wide as the whole group, 19 more than the text needs, so
                // rounding in the text's width cannot cut off its end.
                painter.drawText(
                    QRectF(x + iconSide + 6, box.top(), total, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
                return;
            }
            painter.setPen(QPen(withOpacity(colors.border, 0.5), 1));
            painter.setBrush(withOpacity(colors.border, isDown() ? 0.25 : 0.1));
            painter.drawRoundedRect(box, radius, radius);
            painter.setPen(colors.primaryText);
            painter.setFont(pixelFont(13));
            painter.drawText(box, Qt::AlignCenter, text());
        }

    private:
        Kind m_kind;
    };

} // namespace

// Builds the card without starting the countdown; that waits for appear(). A null clock selects
// the system clock. A clock that is passed in is kept as a plain pointer and not deleted here, so
// it has to outlive the countdown.
MeetingNotificationView::MeetingNotificationView(QString meetingApp, double duration, std::function<void()> onNewNote,
    std::function<void()> onDismiss, QWidget* parent, Clock* clock)
    : QWidget(parent)
    , m_meetingApp(std::move(meetingApp))
    , m_duration(duration)
    , m_onNewNote(std::move(onNewNote))
    , m_onDismiss(std::move(onDismiss))
    , m_clock(clock ? clock : &Clock::system())
    , m_remainingTime(duration)
{
    setObjectName(QStringLiteral("meetingNotificationView"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* content = new QWidget(this);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel(content);
    icon->setObjectName(QStringLiteral("meetingNotificationIcon"));
    icon->setFixedSize(32, 32);
    icon->setAlignment(Qt::AlignCenter);
    icon->setProperty("symbol", appIconName(m_meetingApp));
    m_icon = icon;
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = m_title = new QLabel(QStringLiteral("Meeting Detected"), content);
    title->setObjectName(QStringLiteral("meetingNotificationTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(pixelFont(14, QFont::DemiBold));
    auto* subtitle = m_subtitle = new QLabel(m_meetingApp + QStringLiteral(" meeting in progress"), content);
    subtitle->setObjectName(QStringLiteral("meetingNotificationSubtitle"));
    // The application's name is part of this text, so markup characters in it are shown literally
    // instead of being interpreted.
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setFont(pixelFont(12));
    // "Microsoft Teams meeting in progress" runs past the card's fixed width in a wide font: it takes a
    // second line there instead of losing its end.
    subtitle->setWordWrap(true);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto* close = new CapsuleButton(CapsuleButton::Kind::close, QString(), content);
    close->setObjectName(QStringLiteral("meetingNotificationCloseButton"));
    setNamingToolTip(close, QStringLiteral("Dismiss"));
    close->setFixedSize(16, 16);
    header->addWidget(close, 0, Qt::AlignTop);
    stack->addLayout(header);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* newNote = new CapsuleButton(CapsuleButton::Kind::primary, QStringLiteral("New Note"), content);
    newNote->setObjectName(QStringLiteral("meetingNotificationNewNoteButton"));
    newNote->setFixedHeight(32);
    // Takes the width the fixed button leaves: in the 340-pixel panel that is 340 - 32 for the
    // margins - 8 for the gap - 80 = 220.
    newNote->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* dismiss = new CapsuleButton(CapsuleButton::Kind::secondary, QStringLiteral("Dismiss"), content);
    dismiss->setObjectName(QStringLiteral("meetingNotificationDismissButton"));
    dismiss->setFixedSize(80, 32);
    buttons->addWidget(newNote);
    buttons->addWidget(dismiss);
    stack->addLayout(buttons);
    column->addWidget(content);

    // Room for the countdown bar, which the card paints inside its rounded outline.
    m_countdownBar = new QWidget(this);
    m_countdownBar->setObjectName(QStringLiteral("meetingNotificationCountdown"));
    // Has to equal the bar height of 4 in paintEvent. The widget paints nothing itself; only its
    // top position is read there.
    m_countdownBar->setFixedHeight(4);
    m_countdownBar->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(m_countdownBar);

    // Needs the title, subtitle and icon labels, so it cannot run earlier.
    applyTheme();
    // The painted parts read the theme as they paint; the texts and the tinted symbol are set again.
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &MeetingNotificationView::applyTheme);
    // Does not touch the countdown: unless the callback closes the card, the ticks go on and
    // dismiss it at the end. An empty callback makes the click do nothing.
    connect(newNote, &QAbstractButton::clicked, this, [this] {
        if (m_onNewNote)
            m_onNewNote();
    });
    for (QAbstractButton* button : { static_cast<QAbstractButton*>(close), static_cast<QAbstractButton*>(dismiss) }) {
        connect(button, &QAbstractButton::clicked, this, [this] {
            if (m_onDismiss)
                m_onDismiss();
        });
    }
}

void MeetingNotificationView::applyTheme()
{
    const Palette colors = cardPalette();
    for (QLabel* label : { m_title, m_subtitle }) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, label == m_title ? colors.primaryText : colors.secondaryText);
        label->setPalette(palette);
    }
    // The tint is baked into the bitmap, so a new accent colour needs a new one. It is drawn 24
    // wide and centred in the 32-pixel label.
    m_icon->setPixmap(tintedSymbol(appIconName(m_meetingApp), 24, colors.accent, devicePixelRatioF()));
    update();
}

// The pending call captures this view and must not run after it is gone.
MeetingNotificationView::~MeetingNotificationView()
{
    m_timer.cancel();
}

QString MeetingNotificationView::appIconName(const QString& meetingApp)
{
    // The order matters when a name contains several keys: "zoom meeting" contains both "zoom" and
    // "meet" and gets "video.fill" because "zoom" is listed first. A name with no key, an empty
    // one included, falls through to the return at the end.
    static const QList<std::pair<QString, QString>> keys {
        { QStringLiteral("teams"), QStringLiteral("person.2.fill") },
        { QStringLiteral("zoom"), QStringLiteral("video.fill") },
        { QStringLiteral("meet"), QStringLiteral("video.badge.checkmark") },
        { QStringLiteral("slack"), QStringLiteral("bubble.left.and.bubble.right.fill") },
        { QStringLiteral("discord"), QStringLiteral("headphones") },
        { QStringLiteral("facetime"), QStringLiteral("video.bubble.left.fill") },
    };
    const QString lower = meetingApp.toLower();
    for (const auto& [key, symbol] : keys) {
        if (lower.contains(key))
            return symbol;
    }
    return QStringLiteral("video.fill");
}

void MeetingNotificationView::appear()
{
    m_remainingTime = m_duration;
    m_timerProgress = 1;
    startTimer();
}

void MeetingNotificationView::disappear()
{
    m_timer.cancel();
}

void MeetingNotificationView::startTimer()
{
    // Dropping a pending tick first keeps a repeated appear() from running two chains, which would
    // empty the bar at double speed.
    m_timer.cancel();
    scheduleTick();
}

void MeetingNotificationView::scheduleTick()
{
    m_timer = m_clock->schedule(0.1, this, [this] {
        // The next tick is booked before this one is handled, so that tick() can cancel it when
        // the time is up. In the reverse order tick() would have nothing to cancel, and the chain
        // would continue after the dismissal.
        scheduleTick();
        tick();
    });
}

// With a duration of 1, ten subtractions of 0.1 leave about 1e-16 instead of 0; the 1e-9 threshold
// ends the countdown there and not one tick later. With a duration of 0 the first tick ends it.
// m_remainingTime itself is not clamped and can finish slightly below 0.
void MeetingNotificationView::tick()
{
    m_remainingTime -= 0.1;
    const double share = m_remainingTime / m_duration;
    // A zero duration gives no number, and tenths never add up exactly: both end the countdown.
    m_timerProgress = share > 1e-9 ? share : 0;
    update();
    if (m_timerProgress <= 0) {
        m_timer.cancel();
        // Comes last because the callback closes the panel; no member is used after it.
        if (m_onDismiss)
            m_onDismiss();
    }
}

void MeetingNotificationView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Palette colors = cardPalette();
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
    // The card's fill is the panel's material backing underneath.
    painter.setClipPath(shape);
    // The bar's left end and width follow the card, its top follows the reserved widget. At half
    // time, a 340-pixel card with its box of 339 gets 169.5 pixels of accent colour, with the
    // faint track visible to the right. The clip rounds both at the card's lower corners.
    const QRectF track(card.left(), m_countdownBar->geometry().top(), card.width(), 4);
    painter.fillRect(track, withOpacity(colors.border, 0.3));
    painter.fillRect(
        QRectF(track.topLeft(), QSizeF(track.width() * std::clamp(m_timerProgress, 0.0, 1.0), 4)), colors.accent);
    // The outline runs along the clip's edge, so with clipping still on the outer half of its
    // stroke would be lost.
    painter.setClipping(false);
    painter.setPen(QPen(withOpacity(colors.border, 0.2), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

MeetingNotificationPanel::MeetingNotificationPanel(
    const QString& meetingApp, double duration, std::function<void()> onNewNote, QWidget* parent, Clock* clock)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("meetingNotificationPanel"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Created before the card so that it lies beneath it, and left out of the layout, since
    // resizeEvent stretches it over the whole window.
    m_background
        = new VisualEffectView(VisualEffectView::Material::popover, VisualEffectView::BlendingMode::behindWindow, this);
    m_background->setCornerRadius(kCornerRadius);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The close() in the callback is the panel's own, so every dismissal goes through the slide.
    m_hostingView = new MeetingNotificationView(
        meetingApp, duration, std::move(onNewNote), [this] { close(); }, this, clock);
    layout->addWidget(m_hostingView);
    // Set before the height is measured, because width() is used for it. The subtitle then has 236
    // pixels: 340 minus margins of 32, the icon's 32, the close button's 16 and two gaps of 12.
    setFixedWidth(340);
    // As tall as the card is at that width: the subtitle wraps only when it needs to.
    resize(width(), hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height());
    VisualEffectView::shapeWindow(this, kCornerRadius);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The available area leaves out desktop bars. For an area 1920 wide starting at (0, 24),
        // the panel goes to x = 1920 - 340 - 16 = 1564 and y = 40. Without a screen it keeps its
        // default position.
        const QRect area = screen->availableGeometry();
        move(area.x() + area.width() - width() - 16, area.y() + 16);
    }
}

void MeetingNotificationPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_background->setGeometry(rect());
    VisualEffectView::shapeWindow(this, kCornerRadius);
}

// Shown first, so the countdown begins with the card on screen; calling it again starts the full
// duration anew.
void MeetingNotificationPanel::present()
{
    show();
    m_hostingView->appear();
}

// Hides QWidget::close(), which is not virtual: a call through a QWidget pointer skips the slide
// and leaves the countdown running.
void MeetingNotificationPanel::close()
{
    m_dismissTimer.cancel();
    // A slide is already under way, for instance after a second click within its 250 ms; starting
    // another would restart the movement.
    if (m_slide)
        return;
    // Stops the ticks before the slide, so the countdown cannot ask for a dismissal again during
    // it.
    m_hostingView->disappear();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !isVisible()) {
        QWidget::close();
        return;
    }
    const QRect area = screen->availableGeometry();
    auto* slide = new QPropertyAnimation(this, "pos", this);
    slide->setDuration(250);
    slide->setEasingCurve(QEasingCurve::InCubic);
    slide->setStartValue(pos());
    // Ends 10 pixels beyond the area's right edge at the same height: in the 1920-wide example x
    // runs from 1564 to 1930, slowly at first and then faster.
    slide->setEndValue(QPoint(area.x() + area.width() + 10, y()));
    connect(slide, &QPropertyAnimation::finished, this, [this, slide] {
        // Once the animation is deleted, the guarded pointer m_slide becomes null by itself, so
        // isSlidingOut() turns false and a later close() works again.
        slide->deleteLater();
        QWidget::close();
    });
    m_slide = slide;
    slide->start();
}

} // namespace pendra
