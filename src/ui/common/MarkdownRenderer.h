#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QTextDocument;
class QUrl;

namespace pendra {

// Builds a QTextDocument from Markdown (CommonMark with tables, strikethrough, autolinks and task lists)
// through QTextCursor, never through the document's own HTML or Markdown readers: raw HTML shows as the
// literal text it is, an image shows its description and loads nothing, and only links that
// isOpenableLink() accepts become anchors.
class MarkdownRenderer {
public:
    struct Style {
        QFont font;
        QColor text;
        QColor secondaryText;
        QColor link;
        QColor codeBackground;
    };

    // Replaces document's content with the rendering of markdown.
    static void render(QTextDocument& document, const QString& markdown, const Style& style);

    // Whether a link may be opened: http or https with a host, nothing else (not our own sign-in
    // callback scheme, file:, javascript: or data:).
    static bool isOpenableLink(const QUrl& url);
};

} // namespace pendra
