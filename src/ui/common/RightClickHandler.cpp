/*
 * Filters the events of one widget so that a right-button press, or a context-menu request from
 * the keyboard, runs the stored callback, while the rest of the right-button and context-menu
 * events are swallowed.
 */
#include "ui/common/RightClickHandler.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QWidget>

namespace pendra {

RightClickHandler::RightClickHandler(QWidget* view, std::function<void()> onRightClick)
    : QObject(view)
    , m_view(view)
    , m_onRightClick(std::move(onRightClick))
{
    view->installEventFilter(this);
}

bool RightClickHandler::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_view)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
            if (m_onRightClick)
                m_onRightClick();
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
            return true;
        break;
    case QEvent::ContextMenu:
        // A right press has already run the action, so the context-menu event that the mouse
        // brings with it is dropped here without running it a second time.
        if (static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard && m_onRightClick)
            m_onRightClick();
        return true;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace pendra
