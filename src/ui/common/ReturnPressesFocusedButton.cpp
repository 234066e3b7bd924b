#include "ui/common/ReturnPressesFocusedButton.h"

#include "ui/common/ToggleSwitch.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QRadioButton>

namespace pendra {

bool ReturnPressesFocusedButton::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier)
        return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    // Only the focused button itself: the key passing up from a child is the child's.
    if (!button || !button->hasFocus() || !button->isEnabled())
        return false;
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button) || qobject_cast<ToggleSwitch*>(button))
        return false;
    // A held Return presses once, and its repeats must not fall through to the default button either.
    if (key->isAutoRepeat())
        return true;
    // Space goes through the button's own key handling, so a button that does nothing on Space (a
    // disabled menu row) does nothing on Return either; one that leaves Space alone leaves Return alone.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    const QPointer<QAbstractButton> alive(button);
    QCoreApplication::sendEvent(button, &press);
    // A press that opened a menu may have closed the window the button was in.
    if (!alive)
        return true;
    if (!press.isAccepted())
        return false;
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(button, &release);
    return true;
}

} // namespace pendra
