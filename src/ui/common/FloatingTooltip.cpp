#include "ui/common/FloatingTooltip.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace pendra {

namespace {
    constexpr int kHorizontalPadding = 8 + 2;
    constexpr int kVerticalPadding = 4 + 4;
    constexpr int kCornerRadius = 6;

    QFont labelFont()
    {
        QFont font = QApplication::font();
        font.setPixelSize(11);
        font.setWeight(QFont::Medium);
        return font;
    }
} // namespace

TooltipContentView::TooltipContentView(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
{
    setObjectName(QStringLiteral("floatingTooltip"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(labelFont());
    resize(sizeHint());
}

void TooltipContentView::setText(const QString& text)
{
    m_text = text;
    resize(sizeHint());
    update();
}

QSize TooltipContentView::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(m_text) + 2 * kHorizontalPadding, metrics.height() + 2 * kVerticalPadding);
}

void TooltipContentView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(card, QColor::fromRgbF(0.15f, 0.15f, 0.15f));
    // A faint rim keeps the dark label apart from an equally dark window.
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5, kCornerRadius - 0.5);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_text);
}

FloatingTooltip::FloatingTooltip(QWidget* control, const QString& text, Clock& clock)
    : QObject(control)
    , m_control(control)
    , m_text(text)
    , m_clock(clock)
{
    control->setAttribute(Qt::WA_Hover);
    control->installEventFilter(this);
    m_fade = new QVariantAnimation(this);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (m_opacity)
            m_opacity->setOpacity(value.toDouble());
    });
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        if (!m_showTooltip && m_label)
            m_label->hide();
    });
}

FloatingTooltip::~FloatingTooltip()
{
    m_hoverWorkItem.cancel();
    delete m_label;
}

void FloatingTooltip::setText(const QString& text)
{
    m_text = text;
    if (m_label) {
        m_label->setText(text);
        placeLabel();
    }
}

bool FloatingTooltip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_control) {
        switch (event->type()) {
        case QEvent::Enter:
            hoverChanged(true);
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            hoverChanged(false);
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (m_label && m_showTooltip)
                placeLabel();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void FloatingTooltip::hoverChanged(bool inside)
{
    m_isHovering = inside;
    m_hoverWorkItem.cancel();
    if (inside) {
        m_hoverWorkItem = m_clock.schedule(kShowDelaySeconds, this, [this] {
            if (m_isHovering)
                setShowTooltip(true);
        });
    } else {
        setShowTooltip(false);
    }
}

void FloatingTooltip::setShowTooltip(bool show)
{
    if (m_showTooltip == show)
        return;
    m_showTooltip = show;
    if (show) {
        if (!m_control)
            return;
        QWidget* window = m_control->window();
        if (!m_label || m_label->parentWidget() != window) {
            delete m_label;
            m_label = new TooltipContentView(m_text, window);
            m_opacity = new QGraphicsOpacityEffect(m_label);
            m_opacity->setOpacity(0);
            m_label->setGraphicsEffect(m_opacity);
        }
        placeLabel();
        m_label->show();
        m_label->raise();
        fade(1.0, 0.12);
    } else if (m_label) {
        fade(0.0, 0.08);
    }
}

void FloatingTooltip::fade(double to, double seconds)
{
    m_fade->stop();
    m_fade->setStartValue(m_opacity ? m_opacity->opacity() : 0.0);
    m_fade->setEndValue(to);
    m_fade->setDuration(int(seconds * 1000));
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    m_fade->start();
}

void FloatingTooltip::placeLabel()
{
    if (!m_label || !m_control)
        return;
    QWidget* window = m_label->parentWidget();
    const QSize size = m_label->sizeHint();
    const QPoint centre = m_control->mapTo(window, m_control->rect().center()) + QPoint(0, kVerticalOffset);
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(centre);
    // Near the window's edge the label slides in rather than being cut off.
    frame.moveLeft(std::clamp(frame.left(), 0, std::max(0, window->width() - size.width())));
    frame.moveTop(std::max(0, frame.top()));
    m_label->setGeometry(frame);
}

FloatingTooltip* floatingTooltip(QWidget* control, const QString& text, Clock& clock)
{
    return new FloatingTooltip(control, text, clock);
}

} // namespace pendra
