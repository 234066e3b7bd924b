#pragma once

#include <QString>
#include <QTextDocument>

namespace pendra {

// Outside text (a title, a folder name, an address) as a tooltip. A tooltip that looks like HTML is
// rendered as HTML, which would turn a title such as "<b>Plan</b>" bold and drop its tags: such text is
// escaped so the tooltip shows it as typed.
inline QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

} // namespace pendra
