#include "ui/common/ColumnScrollArea.h"

#include <QScrollArea>

namespace pendra {

QScrollArea* makeColumnScrollArea(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QList<QScrollArea*> scrollAreasAround(const QWidget* widget)
{
    QList<QScrollArea*> areas;
    for (QWidget* up = widget ? widget->parentWidget() : nullptr; up; up = up->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(up);
        if (area && area->widget() && area->widget()->isAncestorOf(widget))
            areas.append(area);
    }
    return areas;
}

} // namespace pendra
