#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QUrl>

#include <memory>

class QTextDocument;

namespace pendra {

// The colours and fonts a summary is drawn with, and the names that key the cache.
struct SummaryRenderStyle {
    QString appearanceName; // "light" or "dark"
    QString themeName; // the theme colour's raw name
    QFont baseFont;
    QColor textColor;
    QColor accentColor;

    // The current theme: ThemeManager's appearance and accent, the application font at 13 px.
    static SummaryRenderStyle current();
};

// One finished rendering, never changed after it was made. Views copy its document.
struct RenderedSummary {
    QString key; // appearance | theme | text: equal keys render alike
    std::unique_ptr<QTextDocument> document;
    ~RenderedSummary();
};

// Turns a summary's Markdown into styled text, line by line: every line is kept as written, only the
// block markers that are styled are dropped or replaced. Headings ("#" to "######" and a space) lose
// their marker and take the accent colour in a larger font; "-", "*" and "+" items become a bullet in
// the accent colour with a hanging indent; numbered items keep their number, in the accent colour,
// with a hanging indent; a short line introducing a list becomes a section label. Inline Markdown
// (emphasis, strong, code, links) comes from cmark-gfm's tree of each line and is built into a
// QTextDocument through QTextCursor: raw HTML shows as written, images show their description, and
// nothing is ever loaded. A link is live only when it is http or https with a host; any other is
// shown as its plain text. Results are kept in a cache of 50 entries keyed by appearance, theme and
// text. Main thread.
class SummaryMarkdownRenderer {
public:
    static constexpr int kCacheLimit = 50;

    // The cached rendering of text in style, made on a miss.
    static std::shared_ptr<const RenderedSummary> render(const QString& text, const SummaryRenderStyle& style);
    // A fresh rendering, bypassing the cache.
    static std::shared_ptr<const RenderedSummary> renderUncached(const QString& text, const SummaryRenderStyle& style);
    static QString cacheKey(const QString& text, const SummaryRenderStyle& style);
    static void clearCache();
    static int cacheSize();

    // The text as it is shown: only NUL characters are removed.
    static QString sanitizeMarkdownSource(const QString& text);
    // Whether a link may be opened: http or https with a host.
    static bool isOpenableLink(const QUrl& url);
};

} // namespace pendra
