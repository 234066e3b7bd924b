#include "ui/common/KeyboardFocusRing.h"

#include <QEvent>
#include <QFocusEvent>
#include <QStyle>
#include <QWidget>

namespace pendra::keyboard_focus {

namespace {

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
                // Style sheets read properties when they polish a widget.
                widget->style()->unpolish(widget);
                widget->style()->polish(widget);
                widget->update();
            }
            return false;
        }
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

} // namespace pendra::keyboard_focus
