#pragma once

#include <QString>
#include <QWidget>

namespace pendra {

// Gives a control a tooltip that is also its name for assistive technology. A button that shows only an
// icon has no text a screen reader could speak, and a tooltip is read only as its description.
inline void setNamingToolTip(QWidget* control, const QString& text)
{
    control->setToolTip(text);
    control->setAccessibleName(text);
}

} // namespace pendra
