#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QPoint>
#include <QString>
#include <QTextDocument>
#include <QToolTip>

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

// For the tooltip event of a control or row that elides its text: text cut short (wider in font than room)
// names itself in full at at; text shown whole hides any tooltip.
inline void showToolTipIfCut(const QPoint& at, const QString& text, const QFont& font, int room, QWidget* over)
{
    if (QFontMetrics(font).horizontalAdvance(text) > room)
        QToolTip::showText(at, plainToolTip(text), over);
    else
        QToolTip::hideText();
}

} // namespace pendra
