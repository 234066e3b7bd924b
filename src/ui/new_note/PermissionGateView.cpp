#include "ui/new_note/PermissionGateView.h"

#include "platform/AppIdentity.h"
#include "ui/common/ColumnScrollArea.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/SignInView.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace pendra {

namespace {

    constexpr int kMaxWidth = 760;
    // Room beside the header and card for the card's shadow, which the column would otherwise cut off at the
    // card's sides; taken from the page's side margins, so the card stays where it was.
    constexpr int kShadowRoom = 28;
    // Below the card, where the shadow falls furthest, the page's bottom margin belongs to the column: a window
    // with little room under the card would otherwise cut the shadow off in a straight line.
    constexpr int kBottomMargin = 36;
    constexpr int kBadgeSymbolSize = 12;

    QColor srgb(double r, double g, double b, double a = 1)
    {
        return QColor::fromRgbF(float(r), float(g), float(b), float(a));
    }

    QLabel* plainLabel(const QString& objectName, const QFont& font, QWidget* parent, bool wrap = false)
    {
        auto* label = new QLabel(parent);
        label->setObjectName(objectName);
        label->setTextFormat(Qt::PlainText);
        label->setFont(font);
        label->setWordWrap(wrap);
        return label;
    }

    // The card behind the title, steps and buttons: a soft gradient, a hairline border and a shadow.
    class GateCard : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            const bool dark = ThemeManager::isDarkMode();
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            QPainterPath shape;
            shape.addRoundedRect(area, 22, 22);
            QLinearGradient fill(area.topLeft(), area.bottomRight());
            fill.setColorAt(0, palette::withOpacity(palette::secondaryBackground(), dark ? 0.95 : 0.94));
            fill.setColorAt(1, palette::withOpacity(palette::background(), dark ? 0.88 : 0.8));
            painter.fillPath(shape, fill);
            painter.setPen(QPen(palette::withOpacity(palette::border(), dark ? 0.6 : 0.45), 1));
            painter.drawPath(shape);
        }
    };

} // namespace

PermissionGateView::Texts PermissionGateView::texts(Mode mode)
{
    if (mode == Mode::request) {
        return {
            QStringLiteral("Setup Needed"),
            QStringLiteral("key"),
            QStringLiteral("Allow System Audio Recording"),
            QStringLiteral("Pendra needs to reach your sound server once to capture meeting audio for transcription."),
            QStringLiteral("Allow Access"),
            QStringLiteral("shield-check"),
            QStringLiteral("Check Again"),
            {
                QStringLiteral("Click Allow Access below to check your sound setup."),
                QStringLiteral("Make sure PulseAudio or PipeWire is running with an output device."),
                QStringLiteral("If your desktop asks, allow Pendra to record audio."),
                QStringLiteral("Return to Pendra and click Check Again."),
            },
        };
    }
    return {
        QStringLiteral("Access Blocked"),
        QStringLiteral("warning"),
        QStringLiteral("System Audio Access Is Off"),
        QStringLiteral("Pendra can't transcribe meetings until your sound server lets it record system audio."),
        QStringLiteral("Open Sound Settings"),
        QStringLiteral("gear"),
        QStringLiteral("I've Enabled Access"),
        {
            QStringLiteral("Click Open Sound Settings."),
            QStringLiteral("Check that an output device is present and not muted."),
            QStringLiteral("Allow Pendra to record if your sound server restricts it, and relaunch the app if asked."),
            QStringLiteral("Return to Pendra and click I've Enabled Access."),
        },
    };
}

QString PermissionGateView::footnote()
{
    return QStringLiteral(
        "Pendra only shows this when it cannot capture audio. Once enabled, you won't see this screen again.");
}

PermissionGateView::PermissionGateView(
    Mode mode, std::function<void()> primaryAction, std::function<void()> refreshAction, QWidget* parent)
    : QWidget(parent)
    , m_mode(mode)
    , m_primaryAction(std::move(primaryAction))
    , m_refreshAction(std::move(refreshAction))
{
    setObjectName(QStringLiteral("permissionGateView"));
    // One centred column at most 760 px wide; narrower windows narrow it, and texts wrap. A window too
    // short for the wrapped texts scrolls them rather than squeezing the steps into each other.
    auto* screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    auto* scroll = makeColumnScrollArea(this);
    scroll->setObjectName(QStringLiteral("permissionGateScroll"));
    screen->addWidget(scroll);
    auto* page = new QWidget(scroll);
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(28 - kShadowRoom, 36, 28 - kShadowRoom, 0);
    auto* column = new QWidget(page);
    column->setMaximumWidth(kMaxWidth + 2 * kShadowRoom);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centring->addStretch(1);
    centring->addWidget(column, 100);
    centring->addStretch(1);
    auto* outer = new QVBoxLayout(column);
    outer->setContentsMargins(kShadowRoom, 0, kShadowRoom, kBottomMargin);
    outer->setSpacing(26);
    outer->addStretch();

    // Header: icon, name column, badge.
    auto* header = new QWidget(column);
    header->setMaximumWidth(kMaxWidth);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(14);
    m_icon = new QLabel(header);
    m_icon->setFixedSize(44, 44);
    m_icon->setTextFormat(Qt::PlainText);
    m_icon->setAccessibleName(kAppName);
    headerRow->addWidget(m_icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_wordmark = plainLabel(QStringLiteral("permissionGateWordmark"), SignInView::nameFont(), header);
    QFont wordmark = m_wordmark->font();
    wordmark.setPixelSize(28);
    m_wordmark->setFont(wordmark);
    m_wordmark->setText(kAppName);
    QFont captionFont = pixelFont(13, QFont::Medium);
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    captionFont.setCapitalization(QFont::AllUppercase);
    m_caption = plainLabel(QStringLiteral("permissionGateCaption"), captionFont, header);
    m_caption->setText(QStringLiteral("Audio Setup"));
    names->addWidget(m_wordmark);
    names->addWidget(m_caption);
    headerRow->addLayout(names);
    headerRow->addStretch();
    m_badge = new QFrame(header);
    m_badge->setObjectName(QStringLiteral("permissionGateBadge"));
    auto* badgeRow = new QHBoxLayout(m_badge);
    badgeRow->setContentsMargins(12, 7, 12, 7);
    badgeRow->setSpacing(5);
    m_badgeSymbol = plainLabel(QStringLiteral("permissionGateBadgeSymbol"), pixelFont(12, QFont::DemiBold), m_badge);
    m_badgeSymbol->setFixedSize(kBadgeSymbolSize, kBadgeSymbolSize);
    m_badgeText = plainLabel(QStringLiteral("permissionGateBadgeText"), pixelFont(12, QFont::DemiBold), m_badge);
    badgeRow->addWidget(m_badgeSymbol, 0, Qt::AlignVCenter);
    badgeRow->addWidget(m_badgeText, 0, Qt::AlignVCenter);
    headerRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    outer->addWidget(header);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // Card.
    m_card = new GateCard(column);
    m_card->setObjectName(QStringLiteral("permissionGateCard"));
    m_card->setMaximumWidth(kMaxWidth);
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(48);
    shadow->setOffset(0, 18);
    m_card->setGraphicsEffect(shadow);
    auto* card = new QVBoxLayout(m_card);
    card->setContentsMargins(28, 28, 28, 28);
    card->setSpacing(22);

    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(10);
    m_title = plainLabel(QStringLiteral("permissionGateTitle"), pixelFont(31, QFont::Bold), m_card, true);
    m_subtitle = plainLabel(QStringLiteral("permissionGateSubtitle"), pixelFont(16, QFont::Medium), m_card, true);
    titleBlock->addWidget(m_title);
    titleBlock->addWidget(m_subtitle);
    card->addLayout(titleBlock);

    m_divider = new QWidget(m_card);
    m_divider->setFixedHeight(1);
    card->addWidget(m_divider);

    auto* stepsBlock = new QVBoxLayout;
    stepsBlock->setSpacing(12);
    m_heading = plainLabel(QStringLiteral("permissionGateHeading"), pixelFont(15, QFont::DemiBold), m_card);
    m_heading->setText(QStringLiteral("Quick Setup"));
    stepsBlock->addWidget(m_heading);
    m_steps = new QVBoxLayout;
    m_steps->setSpacing(12);
    stepsBlock->addLayout(m_steps);
    card->addLayout(stepsBlock);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_primary = new QPushButton(m_card);
    keyboard_focus::track(m_primary);
    m_primary->setObjectName(QStringLiteral("permissionGatePrimaryButton"));
    m_primary->setFont(pixelFont(14, QFont::DemiBold));
    m_primary->setMinimumWidth(210);
    m_primary->setCursor(Qt::PointingHandCursor);
    m_primary->setIconSize(QSize(16, 16));
    connect(m_primary, &QPushButton::clicked, this, [this] {
        if (m_primaryAction)
            m_primaryAction();
    });
    m_secondary = new QPushButton(m_card);
    keyboard_focus::track(m_secondary);
    m_secondary->setObjectName(QStringLiteral("permissionGateRefreshButton"));
    m_secondary->setFont(pixelFont(14, QFont::DemiBold));
    m_secondary->setCursor(Qt::PointingHandCursor);
    connect(m_secondary, &QPushButton::clicked, this, [this] {
        if (m_refreshAction)
            m_refreshAction();
    });
    buttons->addWidget(m_primary);
    buttons->addWidget(m_secondary);
    buttons->addStretch();
    card->addLayout(buttons);

    m_footnote = plainLabel(QStringLiteral("permissionGateFootnote"), pixelFont(12, QFont::Medium), m_card, true);
    m_footnote->setText(footnote());
    card->addWidget(m_footnote);

    outer->addWidget(m_card);
    outer->addStretch();
    scroll->setWidget(page);
    // The backdrop is the gate's own painting.
    page->setAutoFillBackground(false);

    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &PermissionGateView::applyTheme);
    applyMode();
}

void PermissionGateView::setMode(Mode mode, std::function<void()> primaryAction, std::function<void()> refreshAction)
{
    m_mode = mode;
    m_primaryAction = std::move(primaryAction);
    m_refreshAction = std::move(refreshAction);
    applyMode();
}

bool PermissionGateView::usesDarkScheme() const
{
    return ThemeManager::isDarkMode();
}

void PermissionGateView::applyMode()
{
    const Texts t = texts(m_mode);
    m_badgeText->setText(t.badge);
    m_title->setText(t.title);
    m_subtitle->setText(t.subtitle);
    m_primary->setText(t.primaryButton);
    m_secondary->setText(t.secondaryButton);
    while (QLayoutItem* item = m_steps->takeAt(0)) {
        delete item->widget();
        delete item->layout();
        delete item;
    }
    for (int i = 0; i < t.steps.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* number = plainLabel(QStringLiteral("permissionGateStepNumber"), pixelFont(14, QFont::Bold), m_card);
        number->setText(QStringLiteral("%1.").arg(i + 1));
        number->setFixedWidth(20);
        number->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* text = plainLabel(QStringLiteral("permissionGateStep"), pixelFont(14, QFont::Medium), m_card, true);
        text->setText(t.steps[i]);
        number->setMinimumHeight(QFontMetrics(number->font()).height());
        row->addWidget(number, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        auto* holder = new QWidget(m_card);
        holder->setLayout(row);
        row->setContentsMargins(0, 0, 0, 0);
        m_steps->addWidget(holder);
    }
    applyTheme();
}

void PermissionGateView::applyTheme()
{
    const bool dark = usesDarkScheme();
    const QColor accent = ThemeManager::themeAccent();
    const QString primary = palette::css(palette::primaryText());
    const QString secondary = palette::css(palette::secondaryText());
    for (QLabel* label : { m_wordmark, m_title, m_heading })
        label->setStyleSheet(QStringLiteral("color: %1;").arg(primary));
    for (QLabel* label : { m_caption, m_subtitle, m_footnote })
        label->setStyleSheet(QStringLiteral("color: %1;").arg(secondary));
    for (auto* label : m_card->findChildren<QLabel*>(QStringLiteral("permissionGateStep")))
        label->setStyleSheet(QStringLiteral("color: %1;").arg(secondary));
    for (auto* label : m_card->findChildren<QLabel*>(QStringLiteral("permissionGateStepNumber")))
        label->setStyleSheet(QStringLiteral("color: %1;").arg(palette::css(palette::accentOn())));
    const QColor badgeTint = palette::withOpacity(accent, dark ? 0.28 : 0.22);
    m_badge->setStyleSheet(QStringLiteral("QFrame#permissionGateBadge { background: %1; border-radius: %2px; }")
                               .arg(palette::css(badgeTint))
                               .arg(m_badge->sizeHint().height() / 2));
    const QColor onBadge = palette::readableOn(palette::primaryText(), palette::over(badgeTint, palette::background()));
    m_badgeText->setStyleSheet(QStringLiteral("color: %1;").arg(palette::css(onBadge)));
    const Texts t = texts(m_mode);
    m_badgeText->setText(t.badge);
    m_badgeSymbol->setPixmap(symbols::pixmap(t.badgeSymbol, kBadgeSymbolSize, onBadge, devicePixelRatioF()));
    m_divider->setStyleSheet(
        QStringLiteral("background: %1;").arg(palette::css(palette::withOpacity(palette::border(), 0.55))));

    const QColor onAccent = palette::textOn(accent);
    m_primary->setIcon(symbols::icon(t.primarySymbol, onAccent));
    // Keyboard focus shows as a ring 2 px wide; the padding gives the ring's width back, so nothing moves.
    // The ring is the whole of it: no outline, which would draw the style's own focus frame inside it.
    m_primary->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: "
                       "8px; padding: 10px 18px; outline: none; }"
                       "QPushButton:hover { background: %3; }"
                       "QPushButton:pressed { background: %4; }"
                       "QPushButton[keyboardFocus=\"true\"] { border: 2px solid %5; padding: 8px 16px; }")
            .arg(palette::css(onAccent), palette::css(accent), palette::css(accent.lighter(110)),
                palette::css(accent.darker(110)), palette::css(palette::withOpacity(palette::primaryText(), 0.75))));
    m_secondary->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; "
                       "border-radius: 8px; padding: 9px 16px; margin: 10px 8px; outline: none; }"
                       "QPushButton:hover { background: %4; }"
                       "QPushButton[keyboardFocus=\"true\"] { border: 2px solid %5; padding: 8px 15px; }")
            .arg(primary, palette::css(palette::withOpacity(palette::secondaryBackground(), 0.9)),
                palette::css(palette::border()), palette::css(palette::withOpacity(palette::border(), 0.35)),
                palette::css(accent)));
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(m_card->graphicsEffect()))
        shadow->setColor(QColor::fromRgbF(0, 0, 0, dark ? 0.35f : 0.12f));

    // The app's icon, rounded, with a faint rim.
    const qreal ratio = devicePixelRatioF();
    QPixmap icon(QSize(44, 44) * ratio);
    icon.setDevicePixelRatio(ratio);
    icon.fill(Qt::transparent);
    {
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, 44, 44), 10, 10);
        painter.setClipPath(clip);
        QSvgRenderer(QStringLiteral(":/icons/pendra-icon.svg")).render(&painter, QRectF(0, 0, 44, 44));
        painter.setClipping(false);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, dark ? 0.16f : 0.35f), 1));
        painter.drawRoundedRect(QRectF(0.5, 0.5, 43, 43), 10, 10);
    }
    m_icon->setPixmap(icon);
    update();
}

void PermissionGateView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
}

void PermissionGateView::paintEvent(QPaintEvent*)
{
    const bool dark = usesDarkScheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    QLinearGradient base(area.topLeft(), area.bottomRight());
    base.setColorAt(0, dark ? srgb(0.08, 0.10, 0.16) : srgb(0.94, 0.96, 0.99));
    base.setColorAt(1, dark ? srgb(0.03, 0.04, 0.08) : srgb(0.89, 0.92, 0.98));
    painter.fillRect(area, base);
    const auto glow = [&](QPointF centre, QColor colour) {
        QRadialGradient radial(centre, 420);
        radial.setColorAt(0, colour);
        radial.setColorAt(30.0 / 420.0, colour);
        radial.setColorAt(1, palette::withOpacity(colour, 0));
        painter.fillRect(area, radial);
    };
    glow(area.topRight(), palette::withOpacity(ThemeManager::themeAccent(), dark ? 0.25 : 0.2));
    glow(area.bottomLeft(), srgb(0.16, 0.78, 0.9, dark ? 0.18 : 0.14));
}

} // namespace pendra
