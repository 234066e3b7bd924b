/*
 * Renders Markdown strings into a QTextDocument and checks what comes out by walking its blocks,
 * fragments, lists and tables. Where spacing or alignment matters, the test gives the document a
 * text width after rendering and then asks its layout for positions, so those checks depend on
 * that order. Most tests are data-driven: a slot ending in _data adds rows, and Qt Test runs the
 * slot of the same name once per row. Documents are local to the slot or lambda that fills them,
 * so rows do not affect one another, and the shared style keeps their measurements comparable.
 */
#include "ui/common/MarkdownRenderer.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

using namespace pendra;

namespace {

// The one style passed to the renderer throughout, so two documents measured against each other
// differ by their Markdown alone.
MarkdownRenderer::Style style()
{
    QFont font;
    // A size in pixels rather than points keeps the text's height independent of the screen's DPI.
    font.setPixelSize(13);
    return { font, Qt::black, Qt::gray, Qt::blue, QColor(240, 240, 240) };
}

// Holds copies of a run's text and format, so it stays usable after the iterator it came from has
// moved on.
struct Fragment {
    QString text;
    QTextCharFormat format;
};

// Every run of text with its format, tables included.
QList<Fragment> fragments(const QTextDocument& document)
{
    QList<Fragment> result;
    // Going from block to block also enters the cells of tables, in document order. A block
    // without text has no fragments and adds nothing to the result.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            result.append({ it.fragment().text(), it.fragment().charFormat() });
    return result;
}

// Gives the first run that contains the text, case-sensitively. The text must lie within a single
// run: "soft" is found in "Some *soft* and", but "soft and" is not, because the change of format
// splits it.
std::optional<Fragment> fragmentWith(const QTextDocument& document, const QString& text)
{
    // The list is a temporary that lives as long as the loop, so the match is returned by value.
    for (const Fragment& fragment : fragments(document))
        if (fragment.text.contains(text))
            return fragment;
    return std::nullopt;
}

} // namespace

class TestMarkdownRenderer : public QObject {
    Q_OBJECT

private slots:
    void outsideMarkupStaysText_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");
        // Tags are expected back character for character, so the shown text equals the source.
        QTest::newRow("inline html") << "Hello <b>bold</b> <script>alert(1)</script>"
                                     << "Hello <b>bold</b> <script>alert(1)</script>";
        QTest::newRow("html block") << "<div onclick=\"x()\">\nhi\n</div>"
                                    << "<div onclick=\"x()\">\nhi\n</div>";
        QTest::newRow("image shows its description") << "![a diagram](http://tracker.example/p.png)"
                                                     << "a diagram";
        // Entities are still decoded, since they are Markdown text and not markup: "&amp;" comes
        // out as a bare "&".
        QTest::newRow("entity") << "a &amp; b"
                                << "a & b";
    }
    void outsideMarkupStaysText()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        QTextDocument document;
        MarkdownRenderer::render(document, markdown, style());
        QCOMPARE(document.toPlainText(), shown);
        // The plain text alone would not give away a link, which leaves the characters as they are
        // and sets only their format. So the formats are checked run by run.
        for (const Fragment& fragment : fragments(document)) {
            QVERIFY(!fragment.format.isImageFormat());
            QVERIFY(!fragment.format.isAnchor());
        }
    }

    void onlyWebLinksBecomeAnchors_data()
    {
        QTest::addColumn<QString>("markdown");
        // The target the anchor must carry; an empty one means that the text must not become an
        // anchor at all.
        QTest::addColumn<QString>("href");
        QTest::newRow("https") << "[site](https://example.com/a?b=1)"
                               << "https://example.com/a?b=1";
        QTest::newRow("http") << "[site](http://example.com)"
                              << "http://example.com";
        // A bare address in running text becomes a link too, without the words around it entering
        // its target.
        QTest::newRow("autolink") << "see https://example.com/x now"
                                  << "https://example.com/x";
        QTest::newRow("callback scheme") << "[site](com.pendra.notes://auth-callback?code=1)"
                                         << "";
        QTest::newRow("javascript") << "[site](javascript:alert(1))"
                                    << "";
        QTest::newRow("file") << "[site](file:///etc/passwd)"
                              << "";
        QTest::newRow("data") << "[site](data:text/html,hi)"
                              << "";
        // The scheme is not enough: an http address with an empty host is expected to stay text.
        QTest::newRow("no host") << "[site](http:///path)"
                                 << "";
        QTest::newRow("relative") << "[site](/api/chat)"
                                  << "";
    }
    void onlyWebLinksBecomeAnchors()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, href);
        QTextDocument document;
        MarkdownRenderer::render(document, markdown, style());
        // Stays empty when no run is an anchor, which is what the rows with an empty href compare
        // against. With several anchors the last one would win, but each row has at most one link.
        QString anchor;
        for (const Fragment& fragment : fragments(document))
            if (fragment.format.isAnchor())
                anchor = fragment.format.anchorHref();
        QCOMPARE(anchor, href);
        // Dropping a link must not drop its words. Rows that start with a bracket show their
        // label, "site"; the autolink row has no label and shows the address itself.
        QVERIFY(document.toPlainText().contains(markdown.startsWith('[') ? "site" : "example.com"));
    }

    void blocksAndEmphasisAreFormatted()
    {
        QTextDocument document;
        // One source holds all the constructs, so the checks below also cover how they follow one
        // another, such as a bulleted list directly before a numbered one.
        MarkdownRenderer::render(document,
            QStringLiteral(
                "# Title\n\nSome *soft* and **hard** and ~~gone~~ and `code`.\n\n"
                "- one\n- [x] done\n- [ ] open\n\n1. first\n2. second\n\n> quoted\n\n```\nline 1\nline 2\n```\n"),
            style());
        const QString text = document.toPlainText();
        // toPlainText() puts one newline between blocks, so the blank line after the heading in
        // the source leaves a single "\n" here. The emphasis marks are gone from the text.
        QVERIFY2(text.startsWith(QStringLiteral("Title\nSome soft and hard and gone and code.")), qPrintable(text));
        QVERIFY(fragmentWith(document, "Title")->format.font().bold());
        QVERIFY(fragmentWith(document, "soft")->format.fontItalic());
        QCOMPARE(fragmentWith(document, "hard")->format.fontWeight(), int(QFont::Bold));
        QVERIFY(fragmentWith(document, "gone")->format.fontStrikeOut());
        // Either way of asking for a monospaced font is accepted: the fixed-pitch flag or the
        // style hint.
        QVERIFY(fragmentWith(document, "code")->format.fontFixedPitch()
            || fragmentWith(document, "code")->format.font().styleHint() == QFont::Monospace);
        QVERIFY(text.contains(QStringLiteral("☑ done")));
        QVERIFY(text.contains(QStringLiteral("☐ open")));
        // A code block stays one block, so its background is one piece.
        QVERIFY(document.find(QStringLiteral("line 1")).block().text().contains(QStringLiteral("line 2")));

        // Blocks of the same list return the same QTextList, so the contains() check leaves one
        // entry per list, in the order the lists appear.
        QList<QTextList*> lists;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            if (block.textList() && !lists.contains(block.textList()))
                lists.append(block.textList());
        QCOMPARE(lists.size(), 2);
        // The source has three bulleted items, but two are tasks, which show a box and belong to
        // no QTextList. That leaves "one".
        QCOMPARE(lists[0]->count(), 1);
        QCOMPARE(lists[0]->format().style(), QTextListFormat::ListDisc);
        QCOMPARE(lists[1]->format().style(), QTextListFormat::ListDecimal);
    }

    // A task item shows its box where the list's bullet would stand, not a bullet as well; what an item holds
    // beyond its first line (code, another paragraph) lines up with the item's text.
    void itemsShowOneMarkerAndAlignTheirContent_data()
    {
        QTest::addColumn<QString>("markdown");
        // The texts in "item" and "content" must start at the same x. In the first rows they are
        // two neighbouring items, in the later ones an item's first line and what it holds below.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("content");
        QTest::newRow("open task beside a plain item") << "- [ ] open\n- plain"
                                                       << "open"
                                                       << "plain";
        QTest::newRow("done task beside a plain item") << "- plain\n- [x] done"
                                                       << "done"
                                                       << "plain";
        QTest::newRow("task in a numbered list") << "1. first\n2. [ ] open"
                                                 << "open"
                                                 << "first";
        QTest::newRow("code in a bulleted item") << "- Install it:\n\n  ```\n  make install\n  ```\n- Run"
                                                 << "Install"
                                                 << "make install";
        QTest::newRow("code in a numbered item") << "1. Install it:\n   ```\n   make install\n   ```\n2. Run"
                                                 << "Install"
                                                 << "make install";
        // The code is compared with the inner item that holds it, so its indentation has to follow
        // the nesting depth.
        QTest::newRow("code in a nested item") << "- outer\n  - Install it:\n\n    ```\n    make\n    ```"
                                               << "Install"
                                               << "make";
        QTest::newRow("second paragraph of an item") << "- first\n\n  more about it\n- next"
                                                     << "first"
                                                     << "more about it";
    }
    void itemsShowOneMarkerAndAlignTheirContent()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, item);
        QFETCH(QString, content);
        QTextDocument document;
        MarkdownRenderer::render(document, markdown, style());
        // The layout needs a width before lines have positions; 400 leaves these short texts on
        // one line.
        document.setTextWidth(400);
        // Gives the x at which the text starts, in document coordinates: the block's left edge
        // plus the offset of the character within its line. In "☐ open" the search for "open"
        // gives position 2, so the box and its space are left out of the comparison.
        const auto left = [&](const QString& text) {
            const QTextCursor found = document.find(text);
            const int position = found.selectionStart() - found.block().position();
            // Lays the block out, which only happens when it is asked for.
            const qreal blockLeft = document.documentLayout()->blockBoundingRect(found.block()).left();
            const QTextLine line = found.block().layout()->lineForTextPosition(position);
            return line.isValid() ? blockLeft + line.cursorToX(position) : -1.0;
        };
        // QCOMPARE allows a small relative difference between floating-point values, so rounding
        // in the layout does not fail a row.
        QCOMPARE(left(item), left(content));
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const bool task
                = block.text().startsWith(QStringLiteral("☐ ")) || block.text().startsWith(QStringLiteral("☑ "));
            // A block that starts with a box must not be in a list as well, or the list's own
            // marker would be drawn beside the box. The block's text is the failure message.
            QVERIFY2(!(task && block.textList()), qPrintable(block.text()));
        }
    }

    // Each item of an ordered list shows the number the answer gave it, also when the list starts past one
    // (as a numbered list continued after a paragraph or a code block does).
    void orderedListsShowTheirOwnNumbers_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("from one") << "1. first\n2. second" << QStringList { "1. first", "2. second" };
        QTest::newRow("from three") << "3. third\n4. fourth" << QStringList { "3. third", "4. fourth" };
        // The code block splits the source into two lists, and the second has to go on at 2
        // instead of starting again. "make" is not in the expected items because it carries no
        // number.
        QTest::newRow("continued after a code block")
            << "1. Install\n\n```\nmake\n```\n\n2. Run\n3. Check" << QStringList { "1. Install", "2. Run", "3. Check" };
        QTest::newRow("from zero") << "0. zero\n1. one" << QStringList { "0. zero", "1. one" };
        // The task shows a box in place of its number, so it is missing from the expected items,
        // yet it still uses up number 1 and the next item is 2.
        QTest::newRow("after a task item") << "1. [x] done\n2. next\n3. last" << QStringList { "2. next", "3. last" };
        QTest::newRow("nested under a later item")
            << "4. outer\n   1. inner\n   2. inner too" << QStringList { "4. outer", "1. inner", "2. inner too" };
    }
    void orderedListsShowTheirOwnNumbers()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, items);
        QTextDocument document;
        MarkdownRenderer::render(document, markdown, style());
        // Collects the numbers as a reader sees them, whether they come from a list's marker or
        // are written into the block's text. For a list starting at 3, itemText() gives "3." for
        // the first block, which becomes "3. third" with the block's own text. Other blocks count
        // if they begin with digits, a dot and a space.
        QStringList shown;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            if (block.textList())
                shown.append(block.textList()->itemText(block) + QLatin1Char(' ') + block.text());
            else if (block.text().contains(QRegularExpression(QStringLiteral("^\\d+\\. "))))
                shown.append(block.text());
        }
        QCOMPARE(shown, items);
    }

    // The items of a list sit close together; what follows the list is set off from it as from a paragraph.
    void listsKeepTheirSpaceFromWhatFollows_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Picks the reference distance: that between two paragraphs when true, that between two
        // items of one list when false.
        QTest::addColumn<bool>("asAfterAParagraph");
        QTest::newRow("bullets, then a paragraph") << "- one\n- two\n\nAfter"
                                                   << "two"
                                                   << "After" << true;
        QTest::newRow("numbers, then a paragraph") << "1. one\n2. two\n\nAfter"
                                                   << "two"
                                                   << "After" << true;
        QTest::newRow("nested list ending the outer one") << "- one\n  - inner\n\nAfter"
                                                          << "inner"
                                                          << "After" << true;
        QTest::newRow("bullets, then code") << "- one\n- two\n\n```\ncode\n```"
                                            << "two"
                                            << "code" << true;
        // The end of an inner list is not the end of the outer one, so the next outer item stays
        // as close as any neighbouring item.
        QTest::newRow("nested list, then the next item") << "- one\n  - inner\n- two"
                                                         << "inner"
                                                         << "two" << false;
    }
    void listsKeepTheirSpaceFromWhatFollows()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, asAfterAParagraph);
        // Renders the source into a document of its own and measures from the bottom of the block
        // holding the first text to the top of the block holding the second. The width and style
        // are the same for each call, so the results can be compared.
        const auto gap = [](const QString& source, const QString& first, const QString& second) {
            QTextDocument document;
            MarkdownRenderer::render(document, source, style());
            document.setTextWidth(400);
            QAbstractTextDocumentLayout* layout = document.documentLayout();
            return layout->blockBoundingRect(document.find(second).block()).top()
                - layout->blockBoundingRect(document.find(first).block()).bottom();
        };
        // The expected distance is measured from a plain example instead of written as a number,
        // so changing the renderer's spacing does not break the test as long as lists keep in step
        // with paragraphs.
        const qreal expected = asAfterAParagraph ? gap(QStringLiteral("Before\n\nAfter"), "Before", "After")
                                                 : gap(QStringLiteral("- one\n- two"), "one", "two");
        QCOMPARE(gap(markdown, before, after), expected);
    }

    void tablesKeepTheirCells()
    {
        QTextDocument document;
        MarkdownRenderer::render(document,
            QStringLiteral("Before\n\n| Name | Count |\n|:-----|------:|\n| apples | 3 |\n| pears | 12 |\n\nAfter"),
            style());
        // Stays null unless a child of the root frame is a table, because the cast gives null for
        // other frames; the check after the loop relies on that.
        QTextTable* table = nullptr;
        for (QTextFrame* frame : document.rootFrame()->childFrames())
            if ((table = qobject_cast<QTextTable*>(frame)))
                break;
        QVERIFY(table);
        // The header and two body rows; the line of dashes sets the alignment and is not a row.
        QCOMPARE(table->rows(), 3);
        QCOMPARE(table->columns(), 2);
        QTextCursor header = table->cellAt(0, 0).firstCursorPosition();
        // Selects the cell's text. It also matters for the weight check: charFormat() describes
        // the character before the cursor, which is now the last letter of "Name".
        header.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QCOMPARE(header.selectedText(), QStringLiteral("Name"));
        QCOMPARE(header.charFormat().fontWeight(), int(QFont::Bold));
        // Row 0 is the header, so row 2, column 1 is the count for pears.
        QTextCursor count = table->cellAt(2, 1).firstCursorPosition();
        count.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QCOMPARE(count.selectedText(), QStringLiteral("12"));
        // The colon at the right end of the dashes asks for right alignment. The mask takes off
        // vertical flags, which the same value can carry.
        QCOMPARE(count.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        QVERIFY(document.toPlainText().startsWith(QStringLiteral("Before")));
        // Also shows that no empty block is left behind at the end, as it would add a newline
        // after "After".
        QVERIFY(document.toPlainText().endsWith(QStringLiteral("After")));
    }

    // A rule runs across the text below what comes before it; after a table it stood beside the table's
    // last row instead, running out to the right of the text.
    void rulesSpanTheTextBelowWhatPrecedesThem_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::newRow("after a paragraph") << QStringLiteral("Before\n\n---\n\nAfter");
        QTest::newRow("after a table") << QStringLiteral("| a | b |\n|---|---|\n| c | d |\n\n---\n\nAfter");
    }
    void rulesSpanTheTextBelowWhatPrecedesThem()
    {
        QFETCH(QString, markdown);
        QTextDocument document;
        MarkdownRenderer::render(document, markdown, style());
        document.setTextWidth(300);
        // The rule is recognised by its block property, since it has no text to search for. The
        // optional stays empty if no block has it.
        std::optional<QTextBlock> rule;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            if (block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
                rule = block;
        QVERIFY(rule);
        QAbstractTextDocumentLayout* layout = document.documentLayout();
        const QRectF ruleRect = layout->blockBoundingRect(*rule);
        // The rule has to fill the text width set above, from x 0 to 300.
        QCOMPARE(ruleRect.left(), 0.0);
        QCOMPARE(ruleRect.width(), 300.0);
        // A rule with nothing before it would be measured against an empty rectangle, whose bottom
        // is 0.
        const QRectF before = rule->previous().isValid() ? layout->blockBoundingRect(rule->previous()) : QRectF();
        QVERIFY(ruleRect.top() >= before.bottom());
        // The rule is drawn along the bottom of its block: below the table, not across it.
        for (QTextFrame* frame : document.rootFrame()->childFrames())
            QVERIFY(ruleRect.bottom() > layout->frameBoundingRect(frame).bottom());
        QVERIFY(document.toPlainText().endsWith(QStringLiteral("After")));
    }

    // Uses one document for three renders: the second must replace the first instead of being
    // added to it, and an empty source must leave the document empty.
    void renderingAgainReplacesTheContent()
    {
        QTextDocument document;
        MarkdownRenderer::render(document, QStringLiteral("first"), style());
        MarkdownRenderer::render(document, QStringLiteral("second"), style());
        QCOMPARE(document.toPlainText(), QStringLiteral("second"));
        MarkdownRenderer::render(document, QString(), style());
        QCOMPARE(document.toPlainText(), QString());
    }
};

// Supplies main() with the application object that fonts and text layout need. The class is
// declared in a .cpp file, so its moc output is included after it.
QTEST_MAIN(TestMarkdownRenderer)
#include "tst_markdownrenderer.moc"
