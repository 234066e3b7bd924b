#include "ui/common/FocusWithin.h"

#include <QApplication>
#include <QList>
#include <QWidget>

namespace pendra {

QWidget* focusNextWithin(QWidget* container, bool next)
{
    QList<QWidget*> stops;
    for (QWidget* w = container->nextInFocusChain(); w && w != container; w = w->nextInFocusChain()) {
        if (container->isAncestorOf(w) && w->isVisibleTo(container) && w->isEnabled()
            && (w->focusPolicy() & Qt::TabFocus))
            stops.append(w);
    }
    if (stops.isEmpty())
        return nullptr;
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    const qsizetype count = stops.size();
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    QWidget* chosen = stops.at(to);
    chosen->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return chosen;
}

void keepKeyboardFrom(const QWidget* leaving, QWidget* keeper)
{
    const QWidget* focus = leaving->window()->focusWidget();
    if (focus && (focus == leaving || leaving->isAncestorOf(focus)))
        keeper->setFocus(Qt::OtherFocusReason);
}

} // namespace pendra
