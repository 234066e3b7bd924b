#include "ui/common/PopupOverlay.h"

#include "ui/common/FocusWithin.h"
#include "ui/common/KeyboardFocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace pendra {

PopupOverlay::PopupOverlay(QWidget* host, Motion motion, Clock& clock)
    : QWidget(host)
    , m_host(host)
    , m_motion(motion)
    , m_clock(clock)
    , m_opacity(motion.startOpacity)
    , m_scale(motion.startScale)
{
    setObjectName(QStringLiteral("popupOverlayBackdrop"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    hide();
    if (host) {
        setGeometry(host->rect());
        host->installEventFilter(this);
    }
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &PopupOverlay::dismiss);
    // A field in the menu that ends its editing with Return hands the keyboard to the window, under the
    // backdrop, out of reach of Escape and of Tab's round of the menu: the menu keeps it instead.
    m_keepFocus = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (m_isPresented && isVisible() && now && now == window() && old && isAncestorOf(old))
            setFocus(Qt::OtherFocusReason);
    });
}

PopupOverlay::~PopupOverlay()
{
    // The menu's widgets hand their focus on as they go, while this overlay is half gone.
    disconnect(m_keepFocus);
    m_pendingClose.cancel();
}

void PopupOverlay::setContent(QWidget* content)
{
    if (m_content == content)
        return;
    delete m_content;
    m_content = content;
    m_opacityEffect = nullptr;
    if (!content)
        return;
    content->setParent(this);
    // It follows the content's changes of size.
    content->installEventFilter(this);
    m_opacityEffect = new QGraphicsOpacityEffect(content);
    content->setGraphicsEffect(m_opacityEffect);
    content->show();
    applyMotion();
}

void PopupOverlay::setBackdropColor(const QColor& colour)
{
    m_backdrop = colour;
    update();
}

void PopupOverlay::present()
{
    m_pendingClose.cancel();
    if (m_host)
        setGeometry(m_host->rect());
    if (!m_isPresented) {
        m_opacity = m_motion.startOpacity;
        m_scale = m_motion.startScale;
        QWidget* focus = QApplication::focusWidget();
        m_focusBeforePresent = focus && focus != this && !isAncestorOf(focus) ? focus : nullptr;
        m_openerShowedRing = keyboard_focus::showsRing(m_focusBeforePresent);
        m_focusAfterClose = nullptr;
    }
    show();
    raise();
    if (m_content)
        m_content->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
    setPresented(true);
    applyMotion();
    animateTo(1.0, 1.0, m_motion.openSeconds, m_motion.openCurve);
}

void PopupOverlay::dismiss()
{
    if (!m_isPresented || m_pendingClose.isPending())
        return;
    animateTo(m_motion.startOpacity, m_motion.startScale, m_motion.closeSeconds, QEasingCurve::OutQuad);
    m_pendingClose = m_clock.schedule(m_motion.closeSeconds, this, [this] { closeImmediately(); });
}

void PopupOverlay::closeImmediately()
{
    m_pendingClose.cancel();
    m_animation->stop();
    // Before hiding: a hidden menu hands the focus on down the focus chain, away from its opener. The
    // popup reason leaves the opener's keyboard ring as it was.
    QWidget* focus = QApplication::focusWidget();
    const bool standIn = m_focusAfterClose && m_focusAfterClose != m_focusBeforePresent;
    QWidget* target = standIn ? m_focusAfterClose.data() : m_focusBeforePresent.data();
    // Also when the keyboard is nowhere in particular: a field ending its editing with Return hands it to
    // the window.
    const bool inMenu = !focus || focus == this || isAncestorOf(focus) || focus == window();
    if (inMenu && target && target->isVisible() && target->isEnabled())
        target->setFocus(standIn && m_openerShowedRing ? Qt::OtherFocusReason : Qt::PopupFocusReason);
    m_focusBeforePresent = nullptr;
    m_focusAfterClose = nullptr;
    hide();
    setPresented(false);
}

void PopupOverlay::returnFocusTo(QWidget* widget)
{
    m_focusAfterClose = widget;
}

void PopupOverlay::setPresented(bool presented)
{
    if (m_isPresented == presented)
        return;
    m_isPresented = presented;
    emit isPresentedChanged(presented);
}

void PopupOverlay::animateTo(double opacity, double scale, double seconds, QEasingCurve::Type curve)
{
    m_animation->stop();
    m_animation->disconnect(this);
    const double fromOpacity = m_opacity;
    const double fromScale = m_scale;
    m_animation->setDuration(std::max(1, int(std::lround(seconds * 1000))));
    m_animation->setEasingCurve(curve);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [=, this](const QVariant& value) {
        const double t = value.toDouble();
        m_opacity = std::clamp(fromOpacity + (opacity - fromOpacity) * t, 0.0, 1.0);
        m_scale = fromScale + (scale - fromScale) * t;
        applyMotion();
    });
    connect(m_animation, &QVariantAnimation::finished, this, [=, this] {
        m_opacity = opacity;
        m_scale = scale;
        applyMotion();
    });
    m_animation->start();
}

int PopupOverlay::containerWidth() const
{
    return m_host ? m_host->width() : width();
}

QSize PopupOverlay::menuSize() const
{
    if (m_content) {
        // Never placed smaller than the content's own minimum: it would take that size anyway and run
        // past the edge the placement kept it from.
        const QSize least = m_content->minimumSizeHint().expandedTo(m_content->minimumSize());
        QSize hint = m_content->sizeHint().expandedTo(m_content->minimumSize());
        // A menu taller than the room below its top gives way, as far as its content allows, instead of
        // running past the host's bottom edge, where its last rows could not be reached.
        const int room = (m_host ? m_host->height() : height()) - placeMenu(hint).top();
        if (hint.height() > room)
            hint.setHeight(std::max(room, least.height()));
        // Likewise narrower where it would run past the left or right edge.
        const QRect at = placeMenu(hint);
        const int overflow = std::max(0, -at.left()) + std::max(0, at.right() + 1 - containerWidth());
        if (overflow > 0)
            hint.setWidth(std::max(hint.width() - overflow - kEdgeMargin, least.width()));
        if (hint.width() > 0 && hint.height() > 0)
            m_lastMenuSize = hint;
    }
    return m_lastMenuSize;
}

QRect PopupOverlay::menuGeometry() const
{
    return placeMenu(menuSize());
}

void PopupOverlay::applyMotion()
{
    if (!m_content)
        return;
    const QSize size = menuSize();
    const QRect full = placeMenu(size);
    // A widget cannot be drawn scaled without reflowing its layout: the menu keeps its full size and
    // its centre moves as a scaled menu's would, towards the scale origin, so it grows out of it.
    const QPointF origin = full.topLeft() + scaleOrigin(size);
    const QPointF centre = origin + (QPointF(full.center()) - origin) * m_scale;
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(centre.toPoint());
    m_content->setGeometry(placed);
    if (m_opacityEffect) {
        m_opacityEffect->setOpacity(m_opacity);
        // Qt draws effects nested inside another effect unreliably (rows of the menu that carry their
        // own effect went missing): a fully opaque menu is drawn without its fade.
        m_opacityEffect->setEnabled(m_opacity < 0.999);
    }
}

bool PopupOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host && event->type() == QEvent::Resize) {
        setGeometry(m_host->rect());
        applyMotion();
    }
    // The content sizing itself (to its size hint, say) is put back to the size the overlay gives it.
    if (watched == m_content
        && (event->type() == QEvent::LayoutRequest
            || (event->type() == QEvent::Resize && m_content->size() != menuSize())))
        applyMotion();
    return QWidget::eventFilter(watched, event);
}

bool PopupOverlay::focusNextPrevChild(bool next)
{
    if (!m_isPresented)
        return QWidget::focusNextPrevChild(next);
    // The screen behind the backdrop takes no clicks, so it takes no keyboard focus either: Tab leaving
    // the menu's last control would reach a field under the backdrop, out of Escape's reach.
    focusNextWithin(this, next);
    return true;
}

void PopupOverlay::mousePressEvent(QMouseEvent* event)
{
    // Clicks on the menu that its widgets leave unhandled end here too; only a miss of its card closes it.
    event->accept();
    if (!m_content || !m_content->geometry().marginsRemoved(m_menuMargins).contains(event->position().toPoint()))
        dismiss();
}

void PopupOverlay::paintEvent(QPaintEvent*)
{
    if (m_backdrop.alpha() == 0)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), m_backdrop);
}

// ---------------------------------------------------------------------------------------------------

CustomNewNoteOverlay::CustomNewNoteOverlay(QWidget* host, Clock& clock)
    : PopupOverlay(host, Motion { 0.0, 0.96, 0.24, 0.14 }, clock)
{
    setObjectName(QStringLiteral("newNoteMenuOverlay"));
    setEstimatedMenuSize(kEstimatedMenuSize);
}

void CustomNewNoteOverlay::setButtonFrame(const QRect& frame)
{
    m_buttonFrame = frame;
    if (isPresented())
        present();
}

QRect CustomNewNoteOverlay::placement(
    const QRectF& buttonFrame, const QSize& menuSize, int containerWidth, int verticalGap, int horizontalPadding)
{
    const double desired = buttonFrame.center().x() - menuSize.width() / 2.0;
    const double lowest = horizontalPadding;
    const double highest = std::max<double>(horizontalPadding, containerWidth - menuSize.width() - horizontalPadding);
    const double left = std::min(highest, std::max(lowest, desired));
    const double top = buttonFrame.bottom() + verticalGap;
    return QRect(int(std::lround(left)), int(std::lround(top)), menuSize.width(), menuSize.height());
}

QRect CustomNewNoteOverlay::placeMenu(const QSize& menuSize) const
{
    // QRect's bottom() is one short of the frame's lower edge; placement works on the real edge.
    return placement(QRectF(m_buttonFrame), menuSize, containerWidth(), kVerticalGap, kHorizontalPadding);
}

QPointF CustomNewNoteOverlay::scaleOrigin(const QSize& menuSize) const
{
    return QPointF(menuSize.width() / 2.0, 0);
}

// ---------------------------------------------------------------------------------------------------

CustomMoreMenuOverlay::CustomMoreMenuOverlay(QWidget* host, Clock& clock)
    : PopupOverlay(host, Motion { 0.0, 0.92, 0.14, 0.15, QEasingCurve::OutQuad }, clock)
{
    setObjectName(QStringLiteral("moreMenuOverlay"));
}

QRect CustomMoreMenuOverlay::placeMenu(const QSize& menuSize) const
{
    const int left = layoutDirection() == Qt::RightToLeft
        ? kTrailingInset - menuMargins().left()
        : containerWidth() - kTrailingInset + menuMargins().right() - menuSize.width();
    return QRect(left, kTopInset - menuMargins().top(), menuSize.width(), menuSize.height());
}

QPointF CustomMoreMenuOverlay::scaleOrigin(const QSize& menuSize) const
{
    return layoutDirection() == Qt::RightToLeft
        ? QPointF(menuMargins().left(), menuMargins().top())
        : QPointF(menuSize.width() - menuMargins().right(), menuMargins().top());
}

} // namespace pendra
