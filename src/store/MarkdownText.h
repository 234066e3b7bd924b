#pragma once

#include <QString>

namespace pendra {

// Markdown reduced to plain text: emphasis, code marks, list bullets (shown as "• "), quote marks, rules
// and links go; headings go too unless keepHeadings. The result is not trimmed.
QString markdownToPlainText(const QString& markdown, bool keepHeadings);

// Markdown reduced to one line for a list preview: marks removed, white space collapsed, trimmed.
QString markdownPreviewText(const QString& markdown);

} // namespace pendra
