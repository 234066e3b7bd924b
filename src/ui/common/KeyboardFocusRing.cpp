#include "ui/common/KeyboardFocusRing.h"

#include "ui/common/ThemeManager.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QWidget>

namespace pendra::keyboard_focus {

namespace {

    // Set on a widget whose ring is drawn over it.
    constexpr const char* kRingOver = "keyboardFocusRingOver";

    class KeyboardFocusTracker : public QObject {
    public:
        using QObject::QObject;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget || (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut))
                return false;
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Another window or a menu taking the keyboard for a while changes nothing.
            if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
                return false;
            const bool lit = event->type() == QEvent::FocusIn && reason != Qt::MouseFocusReason;
            if (widget->property(kProperty).toBool() != lit) {
                widget->setProperty(kProperty, lit);
                // Style sheets read properties when they polish a widget. A widget with its ring drawn over
                // it has no style sheet that reads this one, and polishing it again under the application's
                // sheet would put back the palette it had when first polished (a list's fill turned white).
                if (!widget->property(kRingOver).toBool()) {
                    widget->style()->unpolish(widget);
                    widget->style()->polish(widget);
                }
                widget->update();
            }
            return false;
        }
    };

    class RingOverlay : public QWidget {
    public:
        RingOverlay(QWidget* host, double radius)
            : QWidget(host)
            , m_radius(radius)
        {
            setAttribute(Qt::WA_TransparentForMouseEvents);
            setFocusPolicy(Qt::NoFocus);
            setGeometry(host->rect());
            // Shown only while lit: over a scrolling view a covering child would make every scroll step
            // repaint the whole view.
            hide();
            host->installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched != parent())
                return false;
            switch (event->type()) {
            case QEvent::Resize:
                setGeometry(parentWidget()->rect());
                break;
            // The tracker sets its property after this filter has seen the focus change.
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            case QEvent::DynamicPropertyChange:
                if (const bool lit = showsRing(parentWidget()); lit == isHidden()) {
                    setVisible(lit);
                    raise();
                }
                break;
            default:
                break;
            }
            return false;
        }
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            paintRing(painter, rect(), m_radius, ThemeManager::themeAccent());
        }

    private:
        double m_radius;
    };

} // namespace

void track(QWidget* widget)
{
    // Once per widget: a second tracker would only repeat the first.
    if (!widget || widget->property(kProperty).isValid())
        return;
    widget->setProperty(kProperty, false);
    widget->installEventFilter(new KeyboardFocusTracker(widget));
}

bool showsRing(const QWidget* widget)
{
    return widget && widget->hasFocus() && widget->property(kProperty).toBool();
}

void ringOver(QWidget* widget, double radius)
{
    if (!widget)
        return;
    widget->setProperty(kRingOver, true);
    track(widget);
    new RingOverlay(widget, radius);
}

void paintRing(QPainter& painter, const QRectF& bounds, double radius, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath ring;
    ring.addRoundedRect(bounds.adjusted(1, 1, -1, -1), radius, radius);
    painter.strokePath(ring, QPen(colour, 2));
    painter.restore();
}

} // namespace pendra::keyboard_focus
