/*
 * Turns a widget's events into one hovering flag and a change signal. Enter, leave and hide events
 * are taken at their word, while a move, resize, show or change of parent makes recheck() compare
 * the cursor with the widget's rectangle; both routes end in report(), which drops repeats.
 */
#include "ui/common/ReliableHoverTracker.h"

#include <QCursor>
#include <QEvent>
#include <QWidget>

namespace pendra {

ReliableHoverTracker::ReliableHoverTracker(QWidget* view)
    : QObject(view)
    , m_view(view)
{
    view->setAttribute(Qt::WA_Hover);
    view->installEventFilter(this);
}

void ReliableHoverTracker::recheck()
{
    if (!m_view || !m_view->isVisible() || !m_view->window()->isVisible()) {
        report(false);
        return;
    }
    report(m_view->rect().contains(m_view->mapFromGlobal(QCursor::pos())));
}

void ReliableHoverTracker::report(bool hovering)
{
    if (m_isHovering == hovering)
        return;
    // Set before the signal, so a slot that reads isHovering() or calls recheck() sees the new
    // state.
    m_isHovering = hovering;
    emit hoverChanged(hovering);
}

bool ReliableHoverTracker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view) {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::HoverEnter:
            report(true);
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
        case QEvent::Hide:
            report(false);
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::ParentChange:
            recheck();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace pendra
