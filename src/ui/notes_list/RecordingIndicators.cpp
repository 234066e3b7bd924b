/*
 * Draws the marks of a running recording and of a first sync: a pulsing icon, a clickable banner
 * that holds it, and a placeholder with a breathing ring. Animations start in showEvent and stop
 * in hideEvent, and each value they produce is stored and triggers a repaint that turns it into
 * radii and opacities. Painted parts read the accent colour while painting, whereas label colours
 * and the banner's arrow bitmap are stored and must be set again by applyTheme on themeChanged.
 * The banner keeps its full second line in a property of the label, because painting replaces the
 * label's text with a shortened one.
 */
#include "ui/notes_list/RecordingIndicators.h"

#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/LoadingSpinner.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"
#include "ui/notes_list/ListWidgets.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace pendra {

namespace {

    using notes_list::plainLabel;

    // The box is 16 pixels larger than the disc, 8 on each side. The glow uses exactly that room
    // (12 + 8 = 20, half of 40), and the banner subtracts the same 8 from its margins, so the two
    // constants belong together.
    constexpr int kDisc = 24;
    constexpr int kIconBox = 40; // room for the rings around the disc

    void setTextColour(QLabel* label, const QColor& colour)
    {
        // Works on a copy of the label's palette and replaces one role, so its other colours stay
        // as they were.
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
        // Inside a button a label takes the button's text colour (the application's, black on the dark
        // page where no palette sets it) instead of the one given here.
        label->setForegroundRole(QPalette::WindowText);
    }

} // namespace

// MARK: the pulsing icon

ActiveRecordingIcon::ActiveRecordingIcon(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("activeRecordingIcon"));
    setFixedSize(kIconBox, kIconBox);
    // The icon lies on top of the banner button, so presses and hovering have to pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(1100);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // -1 repeats without end. The value jumps from 1 back to 0 at each repeat, which does not show
    // as the rings shrinking because they are fully transparent at 1.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_pulse = value.toReal();
        update();
    });
    // A new accent colour repaints disc, rings and glow.
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, qOverload<>(&QWidget::update));
}

QSize ActiveRecordingIcon::sizeHint() const
{
    return { kIconBox, kIconBox };
}

bool ActiveRecordingIcon::isPulsing() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

// Starting an animation that already runs has no effect, hence the stop first; from the stopped
// state it begins at time 0.
void ActiveRecordingIcon::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each appearance starts again from the rest state.
    m_animation->stop();
    m_pulse = 0;
    m_animation->start();
}

// The endless animation never finishes by itself, so it has to be stopped here or it would keep
// ticking for a hidden icon. Clearing m_pulse makes pulse() report rest meanwhile.
void ActiveRecordingIcon::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_animation->stop();
    m_pulse = 0;
}

void ActiveRecordingIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ThemeManager::themeAccent();
    const QPointF centre = QRectF(rect()).center();
    const qreal r = kDisc / 2.0;

    // Glow.
    QRadialGradient glow(centre, r + 8);
    // The first stop's colour also fills everything inside it: with a radius of 20 the glow is
    // even up to 11 pixels, just under the disc's edge at 12, then fades to nothing at 20.
    glow.setColorAt(0.55, palette::withOpacity(accent, 0.75));
    glow.setColorAt(1.0, palette::withOpacity(accent, 0.0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, r + 8, r + 8);

    // Disc.
    painter.setBrush(palette::withOpacity(accent, 0.35));
    painter.setPen(QPen(QColor(255, 255, 255, 51), 1));
    painter.drawEllipse(centre, r, r);

    // Rings: from their rest scale to their pulsed scale while fading out.
    painter.setBrush(Qt::NoBrush);
    // At t = 0 the rings have radii 12 and 12.6 and opacities of about 0.86 and 0.52; at t = 0.5
    // the radii are 16.2 and 18 and the opacities are halved; at t = 1 both are invisible.
    const qreal t = m_pulse;
    const qreal inner = r * (1.0 + 0.7 * t);
    painter.setPen(QPen(palette::withOpacity(Qt::white, 0.9 * 0.95 * (1 - t)), 1.6));
    painter.drawEllipse(centre, inner, inner);
    const qreal outer = r * (1.05 + 0.9 * t);
    painter.setPen(QPen(palette::withOpacity(accent, 0.95 * 0.55 * (1 - t)), 2));
    painter.drawEllipse(centre, outer, outer);

    // Glyph with its small shadow.
    const QRectF glyph(centre.x() - 6, centre.y() - 6, 12, 12);
    symbols::paint(painter, QStringLiteral("mic"), glyph.translated(0, 1), QColor(0, 0, 0, 89));
    // The disc over its glow over the list's background, under the glyph.
    const QColor disc = palette::over(palette::withOpacity(accent, 0.35),
        palette::over(palette::withOpacity(accent, 0.75), palette::secondaryBackground()));
    // The glyph's colour is chosen against the mixed colour and not the bare accent, since both
    // layers are translucent and let the list's background through.
    symbols::paint(painter, QStringLiteral("mic"), glyph, palette::textOn(disc));
}

// MARK: the jump banner

ActiveRecordingBanner::ActiveRecordingBanner(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("activeRecordingJumpBanner"));
    // Its lines are labels of their own; the button is read by its heading, its tooltip as the description.
    setAccessibleName(QStringLiteral("Transcription in progress"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    keyboard_focus::track(this);
    auto* row = new QHBoxLayout(this);
    // The icon's box has 8 empty pixels around the disc, so each distance next to it is reduced by
    // 8: margins of 4 and 1 and a spacing of 2 put the visible disc 12 pixels from the left, 9
    // from top and bottom and 10 from the text.
    row->setContentsMargins(12 - (kIconBox - kDisc) / 2, 9 - (kIconBox - kDisc) / 2, 12, 9 - (kIconBox - kDisc) / 2);
    row->setSpacing(10 - (kIconBox - kDisc) / 2);
    m_icon = new ActiveRecordingIcon(this);
    row->addWidget(m_icon);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->setContentsMargins(0, 0, 0, 0);
    m_heading = plainLabel(QStringLiteral("Transcription in progress"), this);
    m_heading->setFont(pixelFont(12, QFont::DemiBold));
    m_detail = plainLabel(QStringLiteral("Click to jump back"), this);
    m_detail->setObjectName(QStringLiteral("activeRecordingBannerDetail"));
    m_detail->setFont(pixelFont(11));
    m_detail->setMinimumWidth(0);
    // With the Ignored policy a long title does not widen the banner; the label takes the width
    // that is left and paintEvent shortens the text to it.
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addStretch(1);
    lines->addWidget(m_heading);
    lines->addWidget(m_detail);
    lines->addStretch(1);
    row->addLayout(lines, 1);
    m_arrow = new QLabel(this);
    m_arrow->setFixedSize(12, 12);
    row->addWidget(m_arrow);
    for (QWidget* child :
        { static_cast<QWidget*>(m_heading), static_cast<QWidget*>(m_detail), static_cast<QWidget*>(m_arrow) })
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &ActiveRecordingBanner::applyTheme);
    // Both calls use the labels and the arrow, so they come after all of these exist.
    setState(false, QString());
    applyTheme();
}

// The height is 42: the disc plus 9 above and below, which equals the 40-pixel icon box plus the
// layout's margins of 1.
QSize ActiveRecordingBanner::sizeHint() const
{
    return { 240, kDisc + 18 };
}

// Puts the full text in the label for now; the repaint requested at the end cuts it to the width.
// When viewing is false the title is ignored. The arrow is hidden while viewing, as there is
// nowhere to jump to.
void ActiveRecordingBanner::setState(bool viewing, const QString& title)
{
    m_viewing = viewing;
    setToolTip(
        viewing ? QStringLiteral("Recording is active on this note") : QStringLiteral("Jump back to active recording"));
    const QString detail = viewing ? title : QStringLiteral("Click to jump back");
    m_detail->setProperty("fullText", detail);
    m_detail->setText(detail);
    m_arrow->setVisible(!viewing);
    update();
}

// Reads the property and not the label's text, which may already end in an ellipsis.
QString ActiveRecordingBanner::secondLine() const
{
    return m_detail->property("fullText").toString();
}

// The 0.22 here has to match the hover opacity in paintEvent. One set of colours serves both
// states, so they are worked out against the stronger tint and nothing is recomputed when the
// pointer enters.
void ActiveRecordingBanner::applyTheme()
{
    // On the banner's accent tint, at its strongest (under the pointer).
    const QColor tint
        = palette::over(palette::withOpacity(ThemeManager::themeAccent(), 0.22), palette::secondaryBackground());
    setTextColour(m_heading, palette::readableOn(palette::primaryText(), tint));
    setTextColour(m_detail, palette::readableOn(palette::secondaryText(), tint));
    m_arrow->setPixmap(
        symbols::pixmap(QStringLiteral("arrow-turn-up-left"), 11, palette::accentOn(tint), devicePixelRatioF()));
    update();
}

void ActiveRecordingBanner::paintEvent(QPaintEvent*)
{
    // The second line is one line, cut with an ellipsis when the column is narrow.
    const QString full = m_detail->property("fullText").toString();
    const QString shown = m_detail->fontMetrics().elidedText(full, Qt::ElideRight, qMax(0, m_detail->width()));
    // Setting a label's text schedules another repaint, so it is done only when the shortened text
    // differs; unconditional setting would keep the banner repainting.
    if (m_detail->text() != shown)
        m_detail->setText(shown);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ThemeManager::themeAccent();
    QPainterPath shape;
    // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
    // widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(shape, palette::withOpacity(accent, underMouse() ? 0.22 : 0.16));
    painter.setPen(QPen(palette::withOpacity(accent, 0.38), 1));
    painter.drawPath(shape);
    if (keyboard_focus::showsRing(this))
        keyboard_focus::paintRing(painter, rect(), 9, accent);
}

// MARK: the syncing placeholder

class SyncingNotesPlaceholderView::Ring : public QWidget {
public:
    explicit Ring(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(88, 88);
        m_breath = new QVariantAnimation(this);
        m_breath->setStartValue(0.0);
        m_breath->setEndValue(1.0);
        m_breath->setDuration(1400);
        m_breath->setEasingCurve(QEasingCurve::InOutSine);
        connect(m_breath, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_t = v.toReal();
            update();
        });
        // Forth and back, forever.
        connect(m_breath, &QVariantAnimation::finished, this, [this] {
            // One run covers a single direction. At its end the direction is flipped and the
            // animation started again, so a full breath takes 2.8 s and the value turns round
            // without a jump.
            m_breath->setDirection(m_breath->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                        : QAbstractAnimation::Forward);
            m_breath->start();
        });
    }
    void start()
    {
        if (m_breath->state() != QAbstractAnimation::Running)
            m_breath->start();
    }
    // Off screen the breath would wake the app sixty times a second for nothing; it starts again from rest.
    void stop()
    {
        m_breath->stop();
        // A stop during the way back leaves the direction at Backward, and the next start would
        // then begin at 1, the widest ring, instead of at rest.
        m_breath->setDirection(QAbstractAnimation::Forward);
        m_t = 0;
    }
    bool isBreathing() const { return m_breath->state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = ThemeManager::themeAccent();
        const QPointF c = QRectF(rect()).center();
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette::withOpacity(accent, 0.14));
        painter.drawEllipse(c, 32, 32);
        // The ring grows from radius 34.2 to 41.8 while its opacity falls from about 0.32 to 0.11.
        // It stays outside the disc of 32 and inside the widget's half width of 44.
        const qreal scale = 0.9 + 0.2 * m_t;
        const qreal opacity = 0.9 - 0.6 * m_t;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette::withOpacity(accent, 0.35 * opacity), 1));
        painter.drawEllipse(c, 38 * scale, 38 * scale);
        symbols::paint(painter, QStringLiteral("cloud-arrow-down"), QRectF(c.x() - 13, c.y() - 13, 26, 26),
            palette::accentOn(palette::over(palette::withOpacity(accent, 0.14), palette::secondaryBackground())));
    }

private:
    QVariantAnimation* m_breath = nullptr;
    qreal m_t = 0;
};

SyncingNotesPlaceholderView::SyncingNotesPlaceholderView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("notesListSyncing"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    // Equal stretches here and at the end keep the group centred vertically.
    column->addStretch(1);
    m_ring = new Ring(this);
    column->addWidget(m_ring, 0, Qt::AlignHCenter);
    m_title = plainLabel(QStringLiteral("Syncing notes\u2026"), this);
    m_title->setObjectName(QStringLiteral("notesListSyncingTitle"));
    m_title->setFont(pixelFont(14, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignCenter);
    column->addWidget(m_title);
    m_text = plainLabel(QStringLiteral("Pulling your notes from iCloud."), this);
    m_text->setFont(pixelFont(12));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    column->addWidget(m_text);
    auto* spinner = new LoadingSpinner(this);
    spinner->setFixedSize(18, 18);
    m_progress = spinner;
    column->addSpacing(2);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &SyncingNotesPlaceholderView::applyTheme);
    applyTheme();
}

bool SyncingNotesPlaceholderView::isAnimating() const
{
    return m_ring->isBreathing();
}

// The ring is a child without show handling of its own, so the placeholder starts and stops it
// along with itself.
void SyncingNotesPlaceholderView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_ring->start();
}

void SyncingNotesPlaceholderView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_ring->stop();
}

// Only the two texts store a colour; the ring looks up the accent each time it paints.
void SyncingNotesPlaceholderView::applyTheme()
{
    setTextColour(m_title, palette::primaryText());
    setTextColour(m_text, palette::secondaryText());
    update();
}

} // namespace pendra
