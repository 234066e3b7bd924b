#pragma once

#include <QList>

class QScrollArea;
class QWidget;

namespace pendra {

// A frameless area that scrolls its page up and down only, over the background its owner paints. It is no Tab
// stop of its own, where it would show nothing: the focused control scrolls into view. The page it is given
// should not fill its background either.
QScrollArea* makeColumnScrollArea(QWidget* parent);

// The scroll areas whose page holds widget, the innermost first.
QList<QScrollArea*> scrollAreasAround(const QWidget* widget);

} // namespace pendra
