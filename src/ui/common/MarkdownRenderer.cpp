/*
 * Parses Markdown with cmark-gfm into a node tree, then walks the tree once and writes it into a
 * QTextDocument through one cursor. block() handles block nodes and recurses through children();
 * nodes that hold text open a text block with newBlock() and fill it, mostly through inlines(),
 * which hands the character format down so that nested styles add up. Quote depth, the stack of
 * open lists and the pending item marker are shared state: the container nodes set them before
 * they visit their children, and newBlock() and the format helpers read them.
 */
#include "ui/common/MarkdownRenderer.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QFontMetricsF>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace pendra {

namespace {

    // cmark returns null for a node that carries no literal; that becomes an empty string here.
    QString literalOf(cmark_node* node)
    {
        const char* literal = cmark_node_get_literal(node);
        return literal ? QString::fromUtf8(literal) : QString();
    }

    // Node types added by an extension get their numbers when it is registered, so they cannot be
    // case labels in a switch and are told apart by name.
    bool isType(cmark_node* node, const char* typeString)
    {
        const char* type = cmark_node_get_type_string(node);
        return type && std::strcmp(type, typeString) == 0;
    }

    // Lets unique_ptr release the C objects on every way out of render(). Freeing the root node
    // frees the whole tree below it.
    struct NodeDeleter {
        void operator()(cmark_node* node) const { cmark_node_free(node); }
    };
    struct ParserDeleter {
        void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
    };

    // Turns one parsed tree into one document's content. It expects a freshly cleared document,
    // since it starts by filling the single empty block that such a document still has.
    class Builder {
    public:
        Builder(QTextDocument& document, const MarkdownRenderer::Style& style)
            : m_cursor(&document)
            , m_style(style)
        {
            m_baseFormat.setFont(style.font);
            m_baseFormat.setForeground(style.text);
        }

        void block(cmark_node* node)
        {
            switch (cmark_node_get_type(node)) {
            case CMARK_NODE_DOCUMENT:
                children(node);
                break;
            case CMARK_NODE_PARAGRAPH:
                newBlock(paragraphFormat(), m_baseFormat);
                inlines(node, currentCharFormat());
                break;
            case CMARK_NODE_HEADING: {
                QTextBlockFormat format = paragraphFormat();
                format.setTopMargin(6);
                QTextCharFormat chars = currentCharFormat();
                // Size factors for heading levels 1 to 6, relative to the body font: a level 2
                // heading on a 14 px font gets 14 * 1.3 = 18.2, rounded to 18 px.
                static constexpr double kScale[] = { 1.5, 1.3, 1.15, 1.05, 1.0, 1.0 };
                const int level = qBound(1, cmark_node_get_heading_level(node), 6);
                QFont font = m_style.font;
                font.setBold(true);
                // pixelSize() is -1 for a font that was sized in points, so such a font is scaled
                // by its point size instead.
                if (font.pixelSize() > 0)
                    font.setPixelSize(qRound(font.pixelSize() * kScale[level - 1]));
                else
                    font.setPointSizeF(font.pointSizeF() * kScale[level - 1]);
                chars.setFont(font);
                newBlock(format, chars);
                inlines(node, chars);
                break;
            }
            case CMARK_NODE_CODE_BLOCK:
            case CMARK_NODE_HTML_BLOCK: {
                // The literal of a code block ends with the line break of its last line. Only that
                // one is dropped, \"a, break, b, break\" becoming \"a, break, b\"; otherwise the
                // block would show an empty line at its end.
                QString text = literalOf(node);
                if (text.endsWith(QLatin1Char('\n')))
                    text.chop(1);
                const bool code = cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK;
                QTextBlockFormat format = paragraphFormat();
                QTextCharFormat chars = currentCharFormat();
                if (code) {
                    format.setBackground(m_style.codeBackground);
                    chars.setFont(monospace());
                }
                // One block, its lines kept apart by line separators, so the background stays whole.
                newBlock(format, chars);
                m_cursor.insertText(text.replace(QLatin1Char('\n'), QChar::LineSeparator), chars);
                break;
            }
            case CMARK_NODE_THEMATIC_BREAK: {
                // The empty block Qt keeps after a table is laid out beside the table's last row: a rule drawn
                // there ran out of the text to the right. The rule gets a block of its own below the table.
                if (m_afterTable)
                    m_atFirstBlock = false;
                QTextBlockFormat format = paragraphFormat();
                format.setProperty(
                    QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
                newBlock(format, m_baseFormat);
                break;
            }
            case CMARK_NODE_BLOCK_QUOTE:
                // paragraphFormat() and currentCharFormat() read the depth while the children are
                // written, so it must be back at its old value before the next sibling. A quote
                // within a quote has depth 2 and a left margin of 32.
                ++m_quoteDepth;
                children(node);
                --m_quoteDepth;
                break;
            case CMARK_NODE_LIST: {
                // The size of the stack before the push is the nesting level: 0 gives a disc and
                // indent 1, 1 a circle and indent 2, 2 a disc again with indent 3. No QTextList is
                // made yet; newBlock() does that at the first item that needs one.
                ListContext list;
                list.format.setStyle(cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? QTextListFormat::ListDecimal
                        : m_lists.size() % 2 == 0                                         ? QTextListFormat::ListDisc
                                                  : QTextListFormat::ListCircle);
                list.format.setIndent(int(m_lists.size()) + 1);
                list.tight = cmark_node_get_list_tight(node);
                if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST)
                    list.start = cmark_node_get_list_start(node);
                // The stack holds a copy, and newBlock() updates that copy, so the local variable
                // must be complete before this line.
                m_lists.push_back(list);
                children(node);
                m_lists.pop_back();
                // The items sit close together, but what follows the list keeps the space it has after a
                // paragraph (or after an item, when the list ends inside a close list).
                QTextBlockFormat last = m_cursor.blockFormat();
                // The list is already popped, so paragraphFormat() answers for the surroundings:
                // the last item's margin of 2 grows to 6 after an outermost close list, but stays
                // 2 when that list sits in another close one.
                last.setBottomMargin(std::max(last.bottomMargin(), paragraphFormat().bottomMargin()));
                m_cursor.setBlockFormat(last);
                break;
            }
            case CMARK_NODE_ITEM: {
                // The marker is not written here, because the item's first block may be a
                // paragraph, a heading or something nested deeper. newBlock() places it when that
                // block opens and clears the flag.
                m_pendingItem = true;
                // A task item still has the ordinary item type; only its type name differs. The
                // optional keeps three cases apart: no box, an empty box and a ticked one.
                m_pendingTask = isType(node, "tasklist")
                    ? std::optional<bool>(cmark_gfm_extensions_get_tasklist_item_checked(node))
                    : std::nullopt;
                children(node);
                if (m_pendingItem) // an empty item still shows its marker
                    newBlock(paragraphFormat(), m_baseFormat);
                break;
            }
            default:
                if (isType(node, "table"))
                    table(node);
                else
                    children(node);
                break;
            }
        }

    private:
        // One entry for each list that is open at the cursor, the innermost last.
        struct ListContext {
            QTextListFormat format;
            // Stays null until an item takes a marker drawn by Qt, so a list made up of task items
            // never gets one. The document owns the object.
            QTextList* list = nullptr;
            bool tight = true;
            // The first number of an ordered list (1 for the others) and how many items it has so far.
            int start = 1;
            // Counts the items with a marker of their own too, which list->count() does not. A
            // difference between the two shows that Qt's numbering has fallen behind.
            int items = 0;
        };

        void children(cmark_node* node)
        {
            for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child))
                block(child);
        }

        // Keeps the size and the other properties of the body font. The families are tried in
        // order, and the style hint guides the choice when neither is installed.
        QFont monospace() const
        {
            QFont font = m_style.font;
            font.setFamilies({ QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace") });
            font.setStyleHint(QFont::Monospace);
            return font;
        }

        QTextCharFormat currentCharFormat() const
        {
            QTextCharFormat format = m_baseFormat;
            if (m_quoteDepth > 0)
                format.setForeground(m_style.secondaryText);
            return format;
        }

        // Builds the format afresh from the quote and list state, so it carries no list
        // membership: a second paragraph of an item is indented under the first but gets no
        // marker. In a list of indent 2 the block indent is 4, which makes 72 px with the indent
        // width set in render().
        QTextBlockFormat paragraphFormat() const
        {
            QTextBlockFormat format;
            const bool tight = !m_lists.empty() && m_lists.back().tight;
            format.setBottomMargin(tight ? 2 : 6);
            format.setLeftMargin(16.0 * m_quoteDepth);
            // Inside an item everything lines up with the item's text, which Qt sets one list indent
            // further in than the list's own: a code block or a second paragraph of an item stays under it.
            if (!m_lists.empty())
                format.setIndent(2 * m_lists.back().format.indent());
            return format;
        }

        // Opens the text block that the caller then fills and, if an item is waiting for its
        // marker, places that marker in it. Inserting a block while the cursor still stands in an
        // unused one would leave a blank line, so that one is reformatted instead.
        void newBlock(const QTextBlockFormat& format, const QTextCharFormat& chars)
        {
            if (m_atFirstBlock) {
                m_cursor.setBlockFormat(format);
                m_cursor.setBlockCharFormat(chars);
                m_atFirstBlock = false;
            } else {
                m_cursor.insertBlock(format, chars);
            }
            m_afterTable = false;
            if (m_pendingItem && !m_lists.empty()) {
                m_pendingItem = false;
                ListContext& list = m_lists.back();
                // Lists here count from one, so one that starts elsewhere ("3." after a paragraph), or whose
                // count a task item broke, writes its numbers itself; a task item shows its box instead of the list's
                // bullet. Either marker hangs in the margin where the list's own ones stand.
                QString marker;
                // In a list that starts at 3 the first two items get 3 + 0 and 3 + 1, so \"3. \"
                // and \"4. \". In a list from 1 whose second item is a task, the third finds items
                // at 2 but only one block in the QTextList, and writes \"3. \" itself; the numbers
                // after it stay out of step and are written the same way.
                if (m_pendingTask)
                    marker = *m_pendingTask ? QStringLiteral("☑ ") : QStringLiteral("☐ ");
                else if (list.start != 1
                    || (list.format.style() == QTextListFormat::ListDecimal
                        && list.items != (list.list ? list.list->count() : 0)))
                    marker = QString::number(list.start + list.items) + QStringLiteral(". ");
                m_pendingTask.reset();
                if (!marker.isEmpty()) {
                    // A negative text indent moves only the first line to the left. As it equals
                    // the marker's width, the text behind the marker starts where the wrapped
                    // lines do. The width must be measured with the font the marker is inserted
                    // in.
                    QTextBlockFormat hanging = m_cursor.blockFormat();
                    hanging.setTextIndent(-QFontMetricsF(chars.font()).horizontalAdvance(marker));
                    m_cursor.setBlockFormat(hanging);
                    m_cursor.insertText(marker, chars);
                } else {
                    // Qt adds the list's indent to the block's own.
                    QTextBlockFormat inList = m_cursor.blockFormat();
                    // For a list of indent 2 the block comes in with indent 4 and is set to 2;
                    // with the list's own 2 the text is back at 4, level with the item's later
                    // blocks.
                    inList.setIndent(inList.indent() - list.format.indent());
                    m_cursor.setBlockFormat(inList);
                    if (list.list)
                        list.list->add(m_cursor.block());
                    else
                        list.list = m_cursor.createList(list.format);
                }
                // Counted after the marker is chosen, so that the first item sees 0, and for both
                // kinds of marker.
                ++list.items;
            }
        }

        // Writes a table with one document cell per Markdown cell. The rows are collected first
        // because insertTable() needs their number; a table without rows or columns writes
        // nothing.
        void table(cmark_node* node)
        {
            std::vector<cmark_node*> rows;
            for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row))
                rows.push_back(row);
            const int columns = cmark_gfm_extensions_get_table_columns(node);
            if (rows.empty() || columns <= 0)
                return;
            // Not needed when the cursor already stands in an unused empty block, at the start of
            // the document or right after another table.
            if (!m_atFirstBlock)
                m_cursor.insertBlock(paragraphFormat(), m_baseFormat);
            QTextTableFormat format;
            format.setCellPadding(4);
            format.setCellSpacing(0);
            format.setBorder(1);
            format.setBorderBrush(m_style.secondaryText);
            format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            format.setBorderCollapse(true);
            format.setBottomMargin(6);
            QTextTable* table = m_cursor.insertTable(int(rows.size()), columns, format);
            // One letter per column. Columns marked neither 'c' nor 'r' keep the default
            // alignment.
            const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node);
            for (int r = 0; r < int(rows.size()); ++r) {
                QTextCharFormat chars = currentCharFormat();
                if (cmark_gfm_extensions_get_table_row_is_header(rows[size_t(r)]))
                    chars.setFontWeight(QFont::Bold);
                int c = 0;
                // The bound on c keeps cellAt() inside the table if a row has more cells than
                // there are columns; a shorter row leaves its last cells empty.
                for (cmark_node* cell = cmark_node_first_child(rows[size_t(r)]); cell && c < columns;
                     cell = cmark_node_next(cell), ++c) {
                    QTextCursor cellCursor = table->cellAt(r, c).firstCursorPosition();
                    QTextBlockFormat cellBlock;
                    if (alignments) {
                        if (alignments[c] == 'c')
                            cellBlock.setAlignment(Qt::AlignHCenter);
                        else if (alignments[c] == 'r')
                            cellBlock.setAlignment(Qt::AlignRight);
                    }
                    cellCursor.setBlockFormat(cellBlock);
                    // inlines() writes at m_cursor, so the cell's cursor takes its place for the
                    // call. The second swap puts the main cursor back and must follow on every
                    // path.
                    std::swap(m_cursor, cellCursor);
                    inlines(cell, chars);
                    std::swap(m_cursor, cellCursor);
                }
            }
            // Whatever follows goes into the empty block Qt leaves after the table.
            m_cursor.movePosition(QTextCursor::End);
            // Makes newBlock() or the next table use that empty block as if it were the document's
            // first. m_afterTable is kept apart from this so that a thematic break can decline the
            // block.
            m_atFirstBlock = true;
            m_afterTable = true;
        }

        // Writes the inline children in order, all with the same format. A styled node changes a
        // copy and passes that on, so bold around italic gives both, and the text after the node
        // is back to the format it had before.
        void inlines(cmark_node* parent, const QTextCharFormat& format)
        {
            for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node))
                inlineNode(node, format);
        }

        void inlineNode(cmark_node* node, const QTextCharFormat& format)
        {
            switch (cmark_node_get_type(node)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_HTML_INLINE:
                m_cursor.insertText(literalOf(node), format);
                break;
            case CMARK_NODE_SOFTBREAK:
                // A line break in the source that only wraps the text becomes a space, so the
                // paragraph flows to the width it is shown at.
                m_cursor.insertText(QStringLiteral(" "), format);
                break;
            case CMARK_NODE_LINEBREAK:
                // A line separator breaks the line within the same text block; a new block would
                // bring a paragraph's margin with it.
                m_cursor.insertText(QString(QChar::LineSeparator), format);
                break;
            case CMARK_NODE_CODE: {
                QTextCharFormat code = format;
                // setFont() replaces the weight along with the family, so the surrounding weight
                // is set again afterwards: code within bold text stays bold.
                code.setFont(monospace());
                code.setFontWeight(format.fontWeight());
                code.setBackground(m_style.codeBackground);
                m_cursor.insertText(literalOf(node), code);
                break;
            }
            case CMARK_NODE_EMPH: {
                QTextCharFormat emphasis = format;
                emphasis.setFontItalic(true);
                inlines(node, emphasis);
                break;
            }
            case CMARK_NODE_STRONG: {
                QTextCharFormat strong = format;
                strong.setFontWeight(QFont::Bold);
                inlines(node, strong);
                break;
            }
            case CMARK_NODE_LINK: {
                const char* url = cmark_node_get_url(node);
                // Strict parsing makes a malformed address an invalid QUrl instead of a repaired
                // one. Invalid, empty and refused addresses all end in the branch below, where the
                // link's text is written without an anchor.
                const QUrl target(url ? QString::fromUtf8(url) : QString(), QUrl::StrictMode);
                if (!MarkdownRenderer::isOpenableLink(target)) {
                    inlines(node, format);
                    break;
                }
                QTextCharFormat link = format;
                link.setAnchor(true);
                link.setAnchorHref(target.toString(QUrl::FullyEncoded));
                link.setForeground(m_style.link);
                link.setFontUnderline(true);
                inlines(node, link);
                break;
            }
            case CMARK_NODE_IMAGE:
                // The description only: nothing is fetched.
                inlines(node, format);
                break;
            default:
                // Strikethrough comes from an extension and is known by its name only. Other
                // inline nodes without a case of their own still show their content.
                if (isType(node, "strikethrough")) {
                    QTextCharFormat struck = format;
                    struck.setFontStrikeOut(true);
                    inlines(node, struck);
                } else {
                    inlines(node, format);
                }
                break;
            }
        }

        QTextCursor m_cursor;
        MarkdownRenderer::Style m_style;
        // The format of text outside quotes; currentCharFormat() starts from it.
        QTextCharFormat m_baseFormat;
        std::vector<ListContext> m_lists;
        int m_quoteDepth = 0;
        // True while the cursor stands in an empty block that is to be filled rather than followed
        // by another: at the start and after a table.
        bool m_atFirstBlock = true;
        // The cursor is in the block Qt leaves after a table, not yet used.
        bool m_afterTable = false;
        // Set when an item is entered and cleared by the newBlock() call that places its marker.
        bool m_pendingItem = false;
        std::optional<bool> m_pendingTask;
    };

} // namespace

void MarkdownRenderer::render(QTextDocument& document, const QString& markdown, const Style& style)
{
    document.clear();
    document.setDefaultFont(style.font);
    document.setDocumentMargin(0);
    document.setIndentWidth(18);
    // Must come before the lookups below, which find registered extensions only.
    cmark_gfm_core_extensions_ensure_registered();
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    // The extensions have to be attached before any text is fed. One that is not found is passed
    // over, and its syntax then stays ordinary text.
    for (const char* name : { "table", "strikethrough", "autolink", "tasklist" }) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    const QByteArray utf8 = markdown.toUtf8();
    // The length is in bytes of UTF-8, not in QString's UTF-16 units: \"é\" is one unit but two
    // bytes.
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    // The finished tree belongs to the caller, which is why it has a deleter of its own. Without a
    // tree the document stays empty, as it was cleared above.
    std::unique_ptr<cmark_node, NodeDeleter> root(cmark_parser_finish(parser.get()));
    if (!root)
        return;
    Builder builder(document, style);
    builder.block(root.get());
}

// Decides for the renderer which links become anchors. A relative address such as \"notes.md\"
// fails for want of a scheme, and \"https:page\" for want of a host.
bool MarkdownRenderer::isOpenableLink(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

} // namespace pendra
