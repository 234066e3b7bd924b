/*
 * Turns summary Markdown into a styled QTextDocument, one text block per source line, and keeps
 * recent results in a process-wide cache. On a cache miss the source is cleaned and split into
 * lines; parseLine() takes off heading and list markers itself and gives only the remaining text
 * to cmark for inline styles. markSectionLabels() then needs the whole list, since a label is
 * known by the line that follows it, and the last loop writes the blocks. The cache has no lock,
 * so calls must come from one thread.
 */
#include "ui/summary/SummaryMarkdownRenderer.h"

#include "platform/Graphemes.h"
#include "ui/common/MarkdownRenderer.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace pendra {

namespace {

    constexpr int kBaseFontPixelSize = 13;
    constexpr int kLabelMaximumLength = 96;

    // A stretch of text with one set of attributes. Nested Markdown is flattened into a list of
    // these, so "**a *b***" becomes a bold run and a bold italic one.
    struct InlineRun {
        QString text;
        bool bold = false;
        bool italic = false;
        bool code = false;
        QString href; // empty: not a live link
    };

    enum class LineKind { plain, bullet, numbered };

    struct Line {
        QString marker; // bullet or number marker, drawn in the accent colour
        QList<InlineRun> runs; // the text after the marker
        LineKind kind = LineKind::plain;
        int headingLevel = 0; // 0: no heading
        bool label = false;
        // The tests for empty lines, list items, labels and text direction read this, not the
        // Markdown source.
        QString display; // marker and runs, as shown

        QString trimmed() const { return display.trimmed(); }
    };

    // Matches only at the very start of a line and with white space after the signs: "## Plan" is
    // a heading, while "#tag" and seven signs in a row stay text.
    const QRegularExpression& headingPattern()
    {
        static const QRegularExpression pattern(QStringLiteral("^(#{1,6})\\h+"));
        return pattern;
    }
    const QRegularExpression& bulletPattern()
    {
        static const QRegularExpression pattern(QStringLiteral("^([ \\t]*)[-*+]\\h+"));
        return pattern;
    }
    // The white space after the dot is required, so "12. Plan" is an item and "1.5 hours" is not.
    const QRegularExpression& numberedPattern()
    {
        static const QRegularExpression pattern(QStringLiteral("^([ \\t]*)\\d+\\.\\h+"));
        return pattern;
    }
    const QRegularExpression& numberedItemTest()
    {
        static const QRegularExpression pattern(QStringLiteral("^\\d+\\.\\s+"));
        return pattern;
    }
    // Finds what Markdown could take for an ordered list although numberedPattern() did not strip
    // it, such as "3) Budget", or the "2." left over from "1. 2. Plan".
    const QRegularExpression& orderedListStart()
    {
        static const QRegularExpression pattern(QStringLiteral("^(\\d{1,9})([.)])"));
        return pattern;
    }

    bool isListItem(const QString& trimmed)
    {
        return trimmed.startsWith(QStringLiteral("\u2022 ")) || trimmed.startsWith(QStringLiteral("- "))
            || trimmed.startsWith(QStringLiteral("* ")) || trimmed.startsWith(QStringLiteral("+ "))
            || numberedItemTest().match(trimmed).hasMatch();
    }

    // Registration and lookup run once, on first use. The result may be null; parseInlines() then
    // parses without the extension.
    cmark_syntax_extension* strikethroughExtension()
    {
        static cmark_syntax_extension* extension = [] {
            cmark_gfm_core_extensions_ensure_registered();
            return cmark_find_syntax_extension("strikethrough");
        }();
        return extension;
    }

    // The one paragraph of a document that holds exactly that, else null.
    cmark_node* soleParagraph(cmark_node* document)
    {
        cmark_node* first = cmark_node_first_child(document);
        if (!first || cmark_node_next(first) || cmark_node_get_type(first) != CMARK_NODE_PARAGRAPH)
            return nullptr;
        return first;
    }

    // Walks the tree depth first and appends one run per leaf, in reading order. The style is
    // passed by value, so what a node adds holds for its descendants and is gone again for its
    // next sibling.
    void collectInlines(cmark_node* node, InlineRun style, QList<InlineRun>& out)
    {
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
            const cmark_node_type type = cmark_node_get_type(child);
            switch (type) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_HTML_INLINE: {
                // Raw HTML is text like any other: shown as written, never interpreted.
                InlineRun run = style;
                run.text = QString::fromUtf8(cmark_node_get_literal(child));
                out.append(run);
                break;
            }
            case CMARK_NODE_CODE: {
                InlineRun run = style;
                run.code = true;
                run.text = QString::fromUtf8(cmark_node_get_literal(child));
                out.append(run);
                break;
            }
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK: {
                InlineRun run = style;
                run.text = QStringLiteral(" ");
                out.append(run);
                break;
            }
            case CMARK_NODE_EMPH: {
                InlineRun inner = style;
                inner.italic = true;
                collectInlines(child, inner, out);
                break;
            }
            case CMARK_NODE_STRONG: {
                InlineRun inner = style;
                inner.bold = true;
                collectInlines(child, inner, out);
                break;
            }
            case CMARK_NODE_LINK: {
                InlineRun inner = style;
                const QUrl url(QString::fromUtf8(cmark_node_get_url(child)), QUrl::StrictMode);
                // A link that may not be opened keeps its text but gets an empty href, which
                // runFormat() treats as ordinary text.
                inner.href
                    = SummaryMarkdownRenderer::isOpenableLink(url) ? url.toString(QUrl::FullyEncoded) : QString();
                collectInlines(child, inner, out);
                break;
            }
            case CMARK_NODE_IMAGE: {
                // An image is never fetched: its description stands in for it.
                InlineRun inner = style;
                inner.href.clear();
                collectInlines(child, inner, out);
                break;
            }
            default:
                // Strikethrough nodes come here, as their type is not a compile-time constant:
                // their text is kept in the surrounding style, without the tildes. A node without
                // children adds its literal, if it has one.
                if (cmark_node_first_child(child)) {
                    collectInlines(child, style, out);
                } else if (const char* literal = cmark_node_get_literal(child)) {
                    InlineRun run = style;
                    run.text = QString::fromUtf8(literal);
                    out.append(run);
                }
                break;
            }
        }
    }

    // cmark_parse of one line, as inline Markdown only; false when it still forms another block.
    bool parseInlines(const QByteArray& utf8, QList<InlineRun>& out)
    {
        cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
        if (cmark_syntax_extension* strike = strikethroughExtension())
            cmark_parser_attach_syntax_extension(parser, strike);
        cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
        cmark_node* document = cmark_parser_finish(parser);
        bool ok = false;
        if (cmark_node* paragraph = soleParagraph(document)) {
            // Runs are added only once the whole line has proved to be one paragraph, so a failed
            // attempt leaves the list as it was. They hold QString copies and outlive the tree
            // freed below.
            collectInlines(paragraph, InlineRun {}, out);
            ok = true;
        }
        cmark_node_free(document);
        cmark_parser_free(parser);
        return ok;
    }

    // The inline runs of text (no leading white space). A line that would start a block of its own
    // (a quote, a fence, a list, raw HTML, a link definition) has that start escaped; whatever still
    // is not a plain paragraph shows as written.
    QList<InlineRun> inlineRuns(const QString& text)
    {
        QList<InlineRun> runs;
        if (text.isEmpty())
            return runs;
        const QByteArray utf8 = text.toUtf8();
        if (parseInlines(utf8, runs))
            return runs;
        runs.clear();
        QByteArray escaped = utf8;
        const QRegularExpressionMatch ordered = orderedListStart().match(text);
        // For a number the delimiter is what must be escaped: "3) Budget" becomes "3\) Budget".
        // The matched digits are ASCII, so their count in the QString is also the byte offset in
        // the UTF-8 text. Other starts get the backslash in front, as in "\> quote".
        if (ordered.hasMatch())
            escaped.insert(ordered.capturedLength(1), '\\');
        else if (utf8.front() >= 0 && std::ispunct(static_cast<unsigned char>(utf8.front())))
            escaped.prepend('\\');
        if (escaped != utf8 && parseInlines(escaped, runs))
            return runs;
        runs.clear();
        InlineRun literal;
        literal.text = text;
        runs.append(literal);
        return runs;
    }

    Line parseLine(QString text)
    {
        Line line;
        const QRegularExpressionMatch heading = headingPattern().match(text);
        if (heading.hasMatch()) {
            line.headingLevel = int(heading.capturedLength(1));
            text.remove(0, heading.capturedLength(0));
        }
        QString rest = text;
        if (const QRegularExpressionMatch bullet = bulletPattern().match(text); bullet.hasMatch()) {
            line.kind = LineKind::bullet;
            // Keeps the source indentation but replaces the sign and all white space after it by
            // exactly a bullet and one space; renderUncached() relies on those last two
            // characters.
            line.marker = bullet.captured(1) + QStringLiteral("\u2022 ");
            rest = text.mid(bullet.capturedLength(0));
        } else if (const QRegularExpressionMatch numbered = numberedPattern().match(text); numbered.hasMatch()) {
            line.kind = LineKind::numbered;
            // The number is kept as written, with its indentation and trailing white space; items
            // are not renumbered.
            line.marker = numbered.captured(0);
            rest = text.mid(numbered.capturedLength(0));
        }
        // White space at the start is kept as written; Markdown would read it as an indented block.
        qsizetype firstText = 0;
        while (firstText < rest.size() && (rest.at(firstText) == u' ' || rest.at(firstText) == u'\t'))
            ++firstText;
        // Only plain lines get here with white space, because the heading and list patterns take
        // all that follows their marker.
        if (firstText > 0) {
            InlineRun indentation;
            indentation.text = rest.left(firstText);
            line.runs.append(indentation);
        }
        line.runs.append(inlineRuns(rest.mid(firstText)));
        line.display = line.marker;
        for (const InlineRun& run : std::as_const(line.runs))
            line.display += run.text;
        return line;
    }

    // Marks a line as a label when the next line that is not blank is a list item: "Decisions", an
    // empty line, "- Ship it" makes "Decisions" a label. The line itself must not be a list item,
    // may have at most 96 graphemes and must not end like a sentence; a colon at the end is fine.
    // Headings can become labels too.
    void markSectionLabels(QList<Line>& lines)
    {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString trimmed = lines.at(i).trimmed();
            if (trimmed.isEmpty() || isListItem(trimmed) || graphemeCount(trimmed) > kLabelMaximumLength)
                continue;
            const QChar last = trimmed.back();
            if (last == u'.' || last == u'!' || last == u'?' || last == u';')
                continue;
            // Only the first line with text decides; blank lines between are skipped, and without
            // such a line the label stays off.
            for (qsizetype j = i + 1; j < lines.size(); ++j) {
                const QString next = lines.at(j).trimmed();
                if (next.isEmpty())
                    continue;
                lines[i].label = isListItem(next);
                break;
            }
        }
    }

    // Needs a base font sized in pixels: for one sized in points, pixelSize() is -1 and the result
    // would be clamped to 1 px.
    QFont sizedFont(const QFont& base, double factor, QFont::Weight weight)
    {
        QFont font = base;
        font.setPixelSize(std::max(1, int(std::lround(base.pixelSize() * factor))));
        font.setWeight(weight);
        return font;
    }

    // With the 13 px base, levels 1 to 3 come out at 20, 16 and 14 px (19.5, 16.25 and 14.3
    // rounded). Deeper levels keep 13 px and differ by weight alone.
    QFont headingFont(const QFont& base, int level)
    {
        switch (level) {
        case 1:
            return sizedFont(base, 1.5, QFont::Bold);
        case 2:
            return sizedFont(base, 1.25, QFont::DemiBold);
        case 3:
            return sizedFont(base, 1.1, QFont::Medium);
        default:
            return sizedFont(base, 1.0, QFont::DemiBold);
        }
    }

    struct Fonts {
        QFont base;
        QFont code;
        QFont bold;
        QFont italic;
        QFont boldItalic;
        QFont label;
    };

    // A line font, set for headings and labels, replaces the run's own: bold, italic and code
    // inside such a line are not shown apart. Without it, code wins over bold and italic.
    QTextCharFormat runFormat(
        const InlineRun& run, const Fonts& fonts, const SummaryRenderStyle& style, const std::optional<QFont>& lineFont)
    {
        QTextCharFormat format;
        if (lineFont)
            format.setFont(*lineFont, QTextCharFormat::FontPropertiesAll);
        else if (run.code)
            format.setFont(fonts.code, QTextCharFormat::FontPropertiesAll);
        else if (run.bold && run.italic)
            format.setFont(fonts.boldItalic, QTextCharFormat::FontPropertiesAll);
        else if (run.bold)
            format.setFont(fonts.bold, QTextCharFormat::FontPropertiesAll);
        else if (run.italic)
            format.setFont(fonts.italic, QTextCharFormat::FontPropertiesAll);
        else
            format.setFont(fonts.base, QTextCharFormat::FontPropertiesAll);
        format.setForeground(lineFont ? style.accentColor : style.textColor);
        // Comes after the general foreground, so a link takes the accent within body text as well.
        if (!run.href.isEmpty()) {
            format.setAnchor(true);
            format.setAnchorHref(run.href);
            format.setForeground(style.accentColor);
            format.setFontUnderline(true);
        }
        return format;
    }

    // Fonts and colours are not part of the key: styles with the same two names share one
    // rendering, so a change of font or colour under the same names needs clearCache().
    struct CacheKey {
        QString appearance;
        QString theme;
        QString text;
        bool operator==(const CacheKey&) const = default;
    };
    size_t qHash(const CacheKey& key, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, key.appearance, key.theme, key.text);
    }

    struct CacheEntry {
        std::shared_ptr<const RenderedSummary> rendering;
        quint64 lastUse = 0;
    };

    // A counter stands in for a clock: each hit or insertion takes the next number, so the entry
    // with the smallest lastUse is the least recently used.
    struct Cache {
        QHash<CacheKey, CacheEntry> entries;
        quint64 uses = 0;
    };

    Cache& cache()
    {
        static Cache instance;
        return instance;
    }

} // namespace

// Defined here because deleting the document needs the complete QTextDocument type.
RenderedSummary::~RenderedSummary() = default;

SummaryRenderStyle SummaryRenderStyle::current()
{
    SummaryRenderStyle style;
    style.appearanceName = ThemeManager::isDarkMode() ? QStringLiteral("dark") : QStringLiteral("light");
    style.themeName = ThemeManager::rawName(ThemeManager::shared().currentThemeColor());
    style.baseFont = QApplication::font();
    style.baseFont.setPixelSize(kBaseFontPixelSize);
    style.textColor = palette::primaryText();
    // Headings, labels and list marks are text: the accent shaded where it would not read on the page.
    style.accentColor = palette::accentOn(palette::secondaryBackground());
    return style;
}

// cmark would turn a NUL into a replacement character, which would then show in the text.
QString SummaryMarkdownRenderer::sanitizeMarkdownSource(const QString& text)
{
    QString cleaned = text;
    cleaned.remove(QChar(u'\0'));
    return cleaned;
}

bool SummaryMarkdownRenderer::isOpenableLink(const QUrl& url)
{
    return MarkdownRenderer::isOpenableLink(url);
}

QString SummaryMarkdownRenderer::cacheKey(const QString& text, const SummaryRenderStyle& style)
{
    return style.appearanceName + u'|' + style.themeName + u'|' + text;
}

// Callers share ownership of the result, so a rendering dropped from the cache lives on as long as
// a view still holds it.
std::shared_ptr<const RenderedSummary> SummaryMarkdownRenderer::render(
    const QString& text, const SummaryRenderStyle& style)
{
    Cache& c = cache();
    const CacheKey key { style.appearanceName, style.themeName, text };
    if (auto found = c.entries.find(key); found != c.entries.end()) {
        found->lastUse = ++c.uses;
        return found->rendering;
    }
    std::shared_ptr<const RenderedSummary> rendering = renderUncached(text, style);
    // Makes room before the insertion, so the cache does not grow past the limit. The search looks
    // at all entries, but only when a new rendering meets a full cache.
    if (c.entries.size() >= kCacheLimit) {
        auto oldest = c.entries.begin();
        for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
            if (it->lastUse < oldest->lastUse)
                oldest = it;
        }
        c.entries.erase(oldest);
    }
    c.entries.insert(key, CacheEntry { rendering, ++c.uses });
    return rendering;
}

void SummaryMarkdownRenderer::clearCache()
{
    cache().entries.clear();
}

int SummaryMarkdownRenderer::cacheSize()
{
    return int(cache().entries.size());
}

std::shared_ptr<const RenderedSummary> SummaryMarkdownRenderer::renderUncached(
    const QString& text, const SummaryRenderStyle& style)
{
    const QString cleaned = sanitizeMarkdownSource(text);

    QList<Line> lines;
    for (QStringView raw : QStringView(cleaned).split(u'\n')) {
        // Source with CRLF line ends leaves a carriage return on each piece. Chopping shortens the
        // view only; the text is copied afterwards.
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        lines.append(parseLine(raw.toString()));
    }
    markSectionLabels(lines);

    Fonts fonts;
    fonts.base = style.baseFont;
    // The system's fixed font comes with its own size and weight; both are set so that code
    // matches the body text around it.
    fonts.code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fonts.code.setPixelSize(style.baseFont.pixelSize());
    fonts.code.setWeight(QFont::Normal);
    fonts.bold = style.baseFont;
    fonts.bold.setWeight(QFont::Bold);
    fonts.italic = style.baseFont;
    fonts.italic.setItalic(true);
    fonts.boldItalic = fonts.bold;
    fonts.boldItalic.setItalic(true);
    fonts.label = sizedFont(style.baseFont, 1.08, QFont::DemiBold);
    const QFontMetricsF baseMetrics(style.baseFont);

    auto result = std::make_shared<RenderedSummary>();
    // Built from the text as passed in, before cleaning, like the cache key.
    // SelectableSummaryTextView compares it to tell whether two renderings are the same.
    result->key = cacheKey(text, style);
    result->document = std::make_unique<QTextDocument>();
    QTextDocument* document = result->document.get();
    document->setDocumentMargin(0);
    document->setDefaultFont(style.baseFont);
    document->setUndoRedoEnabled(false);

    QTextCursor cursor(document);
    cursor.beginEditBlock();
    bool first = true;
    for (const Line& line : std::as_const(lines)) {
        QTextBlockFormat block;
        // Empty lines keep the default block format: they show as blank lines without extra
        // margins.
        if (!line.display.isEmpty()) {
            if (line.kind != LineKind::plain) {
                // Wrapped lines of an item align after its marker, which stands on the side the item's
                // script starts from: a right-to-left item hangs from the right margin.
                const double indent = std::max(10.0, std::ceil(baseMetrics.horizontalAdvance(line.marker)));
                if (line.display.isRightToLeft()) {
                    block.setLayoutDirection(Qt::RightToLeft);
                    block.setRightMargin(indent);
                } else {
                    block.setLeftMargin(indent);
                }
                // The negative indent pulls the first line back by the margin, so the marker
                // starts at the edge and wrapped lines begin at the margin. A marker 17.3 px wide
                // gives 18; narrow ones get at least 10. The width includes the source
                // indentation, so nested items hang deeper.
                block.setTextIndent(-indent);
            }
            if (line.label)
                block.setTopMargin(10);
            block.setBottomMargin(8);
            block.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
        }
        std::optional<QFont> lineFont;
        // A label wins over a heading: "## Decisions" above a list takes the label font, not that
        // of level 2.
        if (line.label)
            lineFont = fonts.label;
        else if (line.headingLevel > 0)
            lineFont = headingFont(style.baseFont, line.headingLevel);

        QTextCharFormat plain = runFormat(InlineRun {}, fonts, style, lineFont);
        // A new document already holds one empty block. The first line formats that one; inserting
        // a block for it would leave a blank line on top.
        if (first) {
            cursor.setBlockFormat(block);
            cursor.setBlockCharFormat(plain);
            first = false;
        } else {
            cursor.insertBlock(block, plain);
        }
        if (!line.marker.isEmpty()) {
            QTextCharFormat markerFormat = plain;
            markerFormat.setForeground(style.accentColor);
            if (line.kind == LineKind::bullet) {
                const qsizetype indentLength = line.marker.size() - 2;
                if (indentLength > 0)
                    cursor.insertText(line.marker.left(indentLength), plain);
                cursor.insertText(QStringLiteral("\u2022"), markerFormat);
                cursor.insertText(QStringLiteral(" "), plain);
            } else {
                cursor.insertText(line.marker, markerFormat);
            }
        }
        for (const InlineRun& run : line.runs) {
            if (!run.text.isEmpty())
                cursor.insertText(run.text, runFormat(run, fonts, style, lineFont));
        }
    }
    cursor.endEditBlock();
    return result;
}

} // namespace pendra
