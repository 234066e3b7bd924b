#pragma once

#include <QString>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace pendra::test {

// The text a tooltip shows: the tooltip reads text that looks like HTML as HTML.
inline QString shownToolTip(const QString& toolTip)
{
    return Qt::mightBeRichText(toolTip) ? QTextDocumentFragment::fromHtml(toolTip).toPlainText() : toolTip;
}

} // namespace pendra::test
