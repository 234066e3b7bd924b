#include "ui/common/SignInView.h"

#include "backend/BackendConfiguration.h"
#include "backend/HealthCheckService.h"
#include "platform/AppIdentity.h"
#include "platform/Console.h"
#include "platform/Graphemes.h"
#include "ui/common/AlertBox.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/Palette.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QHideEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollArea>
#include <QShowEvent>
#include <QSvgRenderer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace pendra {

namespace {

    const QString kSignInPath = QStringLiteral("/signin?redirectTo=/mac-app-success");
    const QString kIconResource = QStringLiteral(":/icons/pendra-icon.svg");
    const QString kNameFontFamily = QStringLiteral("Comfortaa");
    const QString kNameFontStyle = QStringLiteral("Bold");
    constexpr int kColumnSpacing = 28;
    constexpr int kHeaderSpacing = 16;
    constexpr int kTaglinePadding = 16;
    constexpr int kMessageSpacing = 12;
    constexpr int kMessageWidth = 420;

    QColor srgba(double r, double g, double b, double opacity = 1.0)
    {
        return QColor::fromRgbF(float(r), float(g), float(b), float(opacity));
    }

    QColor withOpacity(QColor colour, double opacity)
    {
        colour.setAlphaF(float(opacity));
        return colour;
    }

    QString cssColour(const QColor& colour)
    {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(colour.red())
            .arg(colour.green())
            .arg(colour.blue())
            .arg(colour.alphaF(), 0, 'f', 3);
    }

    // The first limit user-perceived characters of text, so a cut never splits an accent or an emoji.
    QString graphemePrefix(const QString& text, int limit, bool* cut)
    {
        const QString prefix = leftGraphemes(text, limit);
        *cut = prefix.size() < text.size();
        return prefix;
    }

    bool openWithDesktop(const QUrl& url)
    {
        return QDesktopServices::openUrl(url);
    }

    void addRadialGlow(QPainter& painter, const QRectF& area, QPointF centre, double innerRadius, double outerRadius,
        const QColor& colour)
    {
        QRadialGradient glow(centre, outerRadius);
        glow.setColorAt(0, colour);
        glow.setColorAt(innerRadius / outerRadius, colour);
        glow.setColorAt(1, withOpacity(colour, 0));
        painter.fillRect(area, glow);
    }

} // namespace

SignInView::SignInView(ThemeManager& themeManager, int buttonWidth, QWidget* parent)
    : QWidget(parent)
    , m_themeManager(themeManager)
    , m_urlOpener(openWithDesktop)
{
    setObjectName(QStringLiteral("signInView"));

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("signInAppIcon"));
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setAccessibleName(kAppName);

    m_name = new QLabel(kAppName, this);
    m_name->setObjectName(QStringLiteral("signInAppName"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setFont(nameFont());

    m_tagline = new QLabel(QStringLiteral("Show up. Leave the notes to us."), this);
    m_tagline->setObjectName(QStringLiteral("signInTagline"));
    m_tagline->setTextFormat(Qt::PlainText);
    m_tagline->setAlignment(Qt::AlignCenter);
    m_tagline->setWordWrap(true);
    m_tagline->setContentsMargins(kTaglinePadding, 0, kTaglinePadding, 0);
    QFont taglineFont = QApplication::font();
    taglineFont.setPixelSize(16);
    taglineFont.setWeight(QFont::Medium);
    m_tagline->setFont(taglineFont);

    m_button = new QPushButton(QStringLiteral("Continue"), this);
    m_button->setObjectName(QStringLiteral("signInWithGoogleButton"));
    m_button->setFixedSize(buttonWidth, kButtonHeight);
    m_button->setCursor(Qt::PointingHandCursor);
    QFont buttonFont = QApplication::font();
    buttonFont.setPixelSize(16);
    buttonFont.setWeight(QFont::DemiBold);
    m_button->setFont(buttonFont);
    m_buttonShadow = new QGraphicsDropShadowEffect(m_button);
    m_buttonShadow->setBlurRadius(20);
    m_buttonShadow->setOffset(0, 5);
    m_button->setGraphicsEffect(m_buttonShadow);
    connect(m_button, &QPushButton::clicked, this, &SignInView::openWebSignIn);
    // Return and Enter press it too: outside a dialog a push button would take only Space.
    m_button->setAutoDefault(true);
    keyboard_focus::track(m_button);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("signInErrorLabel"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    // A fixed width: a word-wrapped label centred in a layout would otherwise shrink to its first word.
    m_message->setFixedWidth(std::max(buttonWidth, kMessageWidth));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont messageFont = QApplication::font();
    messageFont.setPixelSize(13);
    m_message->setFont(messageFont);
    m_message->hide();

    auto* header = new QVBoxLayout;
    header->setSpacing(kHeaderSpacing);
    header->addWidget(m_icon, 0, Qt::AlignHCenter);
    header->addWidget(m_name, 0, Qt::AlignHCenter);
    header->addWidget(m_tagline);

    auto* action = new QVBoxLayout;
    action->setSpacing(kMessageSpacing);
    action->addWidget(m_button, 0, Qt::AlignHCenter);
    action->addWidget(m_message, 0, Qt::AlignHCenter);

    // A window too short for the column (a small screen at twice the scale, a message under the button) scrolls
    // it rather than squeeze it, which laid the name over the icon and cut the message off.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("signInScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* page = new QWidget;
    scroll->setWidget(page);
    // The view paints the background behind it.
    scroll->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kColumnSpacing);
    // The spaces above and below share what room there is: asking for any of their own would make the scroll area
    // scroll a column that fits.
    column->addStretch();
    column->addLayout(header);
    column->addLayout(action);
    column->addStretch();

    connect(&m_themeManager, &ThemeManager::themeChanged, this, &SignInView::applyTheme);
    renderIcon();
    applyTheme();
}

SignInView::~SignInView()
{
    m_healthCheck.cancel();
}

QString SignInView::webSignInAddress()
{
    return siteBaseURL() + kSignInPath;
}

QString SignInView::healthAlertMessageFor(const QString& details)
{
    bool cut = false;
    QString shown = graphemePrefix(details, kHealthDetailsLimit, &cut);
    if (cut)
        shown += QStringLiteral("...");
    return QStringLiteral("Pendra is currently experiencing technical difficulty and we will be back online shortly. "
                          "If you have any questions, please contact ")
        + kSupportEmailAddress + QStringLiteral(".\n\nDetails: ") + shown;
}

QFont SignInView::nameFont()
{
    QFont font = QApplication::font();
    if (QFontDatabase::families().contains(kNameFontFamily)
        && QFontDatabase::styles(kNameFontFamily).contains(kNameFontStyle))
        font = QFont(kNameFontFamily);
    font.setPixelSize(44);
    font.setBold(true);
    return font;
}

void SignInView::setUrlOpener(UrlOpener opener)
{
    m_urlOpener = opener ? std::move(opener) : openWithDesktop;
}

void SignInView::openWebSignIn()
{
    if (m_isLoading)
        return;
    // A new attempt: what went wrong with the last one no longer applies.
    m_authenticationError.clear();
    showMessage(QString());
    emit signInStarted();
    const QString address = webSignInAddress();
    const QUrl url(address, QUrl::StrictMode);
    // Only a web address goes to the desktop's handler: the site address comes from the environment,
    // and another scheme could start any program registered for it.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        console(QStringLiteral("❌ Failed to create sign-in URL: ") + address);
        return;
    }
    console(QStringLiteral("🌐 Opening sign-in URL: ") + address);
    if (!m_urlOpener(url)) {
        console(QStringLiteral("❌ Failed to open sign-in URL: ") + address);
        showMessage(QStringLiteral("Could not open your web browser. To sign in, open this address: ") + address);
    }
}

void SignInView::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    m_button->setEnabled(!loading);
}

void SignInView::setAuthenticationError(const QString& error)
{
    m_authenticationError = error;
    showMessage(error);
}

void SignInView::handleHealthCheckResult(bool isHealthy, const QString& details)
{
    if (isHealthy)
        return;
    m_healthAlertMessage = healthAlertMessageFor(details);
    m_showHealthAlert = true;
    if (!m_healthAlert) {
        m_healthAlert = newAlertBox(this, QMessageBox::Warning, QStringLiteral("Service Unavailable"));
        m_healthAlert->setObjectName(QStringLiteral("serviceUnavailableAlert"));
        m_healthAlert->setStandardButtons(QMessageBox::Ok);
        m_healthAlert->setWindowModality(Qt::WindowModal);
        m_healthAlert->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_healthAlert, &QMessageBox::finished, this, [this] { m_showHealthAlert = false; });
    }
    setAlertMessage(*m_healthAlert, m_healthAlertMessage);
    m_healthAlert->open();
}

void SignInView::showMessage(const QString& text)
{
    m_message->setText(text);
    // Its height too: the layout would ask for the height at the column's width, and a message that
    // wraps in the narrower label would lose its last lines (the address to open).
    m_message->setFixedHeight(text.isEmpty() ? 0 : m_message->heightForWidth(m_message->width()));
    m_message->setVisible(!text.isEmpty());
}

bool SignInView::usesDarkScheme() const
{
    switch (m_themeManager.currentAppearanceMode()) {
    case AppearanceMode::light:
        return false;
    case AppearanceMode::dark:
        return true;
    case AppearanceMode::system:
        break;
    }
    const QPalette system = QGuiApplication::palette();
    return system.color(QPalette::Window).lightness() < system.color(QPalette::WindowText).lightness();
}

void SignInView::applyTheme()
{
    const bool darkText = ThemeManager::isDarkMode();
    QPalette namePalette = m_name->palette();
    namePalette.setColor(
        QPalette::WindowText, darkText ? ThemeManager::darkPrimaryText() : ThemeManager::lightPrimaryText());
    m_name->setPalette(namePalette);
    QPalette taglinePalette = m_tagline->palette();
    taglinePalette.setColor(
        QPalette::WindowText, darkText ? ThemeManager::darkSecondaryText() : ThemeManager::lightSecondaryText());
    m_tagline->setPalette(taglinePalette);
    QPalette messagePalette = m_message->palette();
    messagePalette.setColor(QPalette::WindowText, darkText ? srgba(1.0, 0.45, 0.42) : srgba(0.75, 0.12, 0.1));
    m_message->setPalette(messagePalette);

    const ThemeColor themeColor = m_themeManager.currentThemeColor();
    const QColor accent = ThemeManager::accentColor(themeColor);
    const QColor text = palette::textOn(accent);
    const QColor ring
        = withOpacity(usesDarkScheme() ? ThemeManager::darkPrimaryText() : ThemeManager::lightPrimaryText(), 0.75);
    // Keyboard focus shows as a ring 2 px wide inside the button's fixed size, so nothing moves. No outline:
    // the style's own faint frame would show for a click too once the keyboard has been used.
    m_button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: %3px; "
                       "outline: none; }"
                       "QPushButton:pressed { background-color: %4; }"
                       "QPushButton:disabled { background-color: %5; color: %6; }"
                       "QPushButton[keyboardFocus=\"true\"] { border: 2px solid %7; }")
            .arg(cssColour(accent), cssColour(text))
            .arg(kButtonHeight / 2)
            .arg(cssColour(accent.darker(112)), cssColour(withOpacity(accent, 0.5)),
                cssColour(withOpacity(text, text.alphaF() * 0.6)), cssColour(ring)));
    m_buttonShadow->setColor(withOpacity(accent, usesDarkScheme() ? 0.45 : 0.25));
    update();
}

void SignInView::renderIcon()
{
    QSvgRenderer renderer(kIconResource);
    if (!renderer.isValid())
        return;
    const qreal ratio = devicePixelRatioF();
    QSizeF size = renderer.defaultSize();
    size.scale(kIconSize, kIconSize, Qt::KeepAspectRatio);
    QPixmap pixmap((size * ratio).toSize());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    m_icon->setPixmap(pixmap);
}

void SignInView::paintEvent(QPaintEvent*)
{
    const bool dark = usesDarkScheme();
    const QRectF area = rect();
    QPainter painter(this);

    QLinearGradient base(area.topLeft(), area.bottomRight());
    base.setColorAt(0, dark ? srgba(0.1, 0.12, 0.2) : srgba(0.98, 0.99, 1.0));
    base.setColorAt(1, dark ? srgba(0.04, 0.05, 0.1) : srgba(0.92, 0.95, 0.99));
    painter.fillRect(area, base);

    addRadialGlow(
        painter, area, area.topRight(), 40, 420, dark ? srgba(0.35, 0.28, 0.78, 0.35) : srgba(0.34, 0.49, 0.95, 0.16));
    addRadialGlow(
        painter, area, area.bottomLeft(), 30, 380, dark ? srgba(0.1, 0.7, 0.9, 0.18) : srgba(0.12, 0.72, 0.84, 0.11));

    QLinearGradient shade(QPointF(area.center().x(), area.bottom()), area.center());
    const QColor black = srgba(0, 0, 0, dark ? 0.15 : 0.02);
    shade.setColorAt(0, black);
    shade.setColorAt(1, withOpacity(black, 0));
    painter.fillRect(area, shade);
}

void SignInView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    renderIcon();
    // The screen's one action takes the keyboard as it comes up, wherever the focus was before it.
    if (QWidget* focus = window()->focusWidget(); !focus || !isAncestorOf(focus))
        m_button->setFocus(Qt::OtherFocusReason);
    if (QWidget* host = window(); host != m_presentingWindow) {
        m_presentingWindow = host;
        emit presentingWindowChanged(host);
    }
    m_healthCheck.cancel();
    m_healthCheck = HealthCheckService::performHealthCheck(
        this, [this](HealthCheckResult result) { handleHealthCheckResult(result.success, result.message); });
}

void SignInView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A screen that has gone (the user signed in meanwhile) raises no outage alert of its own, and
    // takes the one it raised along: the next screen checks the backend for itself.
    if (event->spontaneous())
        return;
    m_healthCheck.cancel();
    if (m_healthAlert)
        m_healthAlert->close();
}

void SignInView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The system mode follows the desktop's colour scheme as it changes.
    if (event->type() == QEvent::ApplicationPaletteChange)
        applyTheme();
}

} // namespace pendra
