/*
 * Renders short Markdown strings through SummaryMarkdownRenderer and checks the QTextDocument that
 * comes back: its plain text, character formats, links, block margins and line layout. Qt Test
 * runs a slot ending in _data first, then calls the slot of the same name once per row, which
 * reads the row with QFETCH. The rendering checks build their input with style() and render(),
 * then read the document through shown(), formatAt() or anchors(), or straight from its blocks.
 * The cache check calls the renderer's own render() instead and empties the cache first, so it
 * does not depend on which slots ran before.
 */
#include "ui/summary/SummaryMarkdownRenderer.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QAbstractTextDocumentLayout>

using namespace pendra;

namespace {

// Fixed input for the renderer, and also the source of the expected colours and base font, so a
// check compares with exactly what was passed in. The arguments vary the two names alone; the
// cache check uses that to ask for a different rendering of the same text.
SummaryRenderStyle style(
    const QString& appearance = QStringLiteral("light"), const QString& theme = QStringLiteral("Purple"))
{
    SummaryRenderStyle s;
    s.appearanceName = appearance;
    s.themeName = theme;
    s.baseFont = QApplication::font();
    // Set in pixels because pixelSize() returns -1 for a font sized in points, and the heading and
    // label checks compare pixel sizes.
    s.baseFont.setPixelSize(13);
    s.textColor = QColor::fromRgbF(0.1f, 0.1f, 0.1f);
    s.accentColor = QColor(0x8e, 0x44, 0xad);
    return s;
}

// Goes to renderUncached() so that a check may change its document, as the list layout check does
// with the text width, without touching a rendering that the cache hands to others.
std::shared_ptr<const RenderedSummary> render(const QString& text)
{
    return SummaryMarkdownRenderer::renderUncached(text, style());
}

// toPlainText() turns block separators into newlines, so one block per source line reads back as
// the source's own line breaks. It also turns no-break spaces into plain ones, so the two look
// alike here.
QString shown(const std::shared_ptr<const RenderedSummary>& r)
{
    return r->document->toPlainText();
}

// The character format at the first occurrence of needle (its first character).
QTextCharFormat formatAt(const QTextDocument& document, const QString& needle, int offset = 0)
{
    // The plain text has one character per document position, so an index into it serves as a
    // cursor position. A needle that is not found gives a default format with no font, colour or
    // link set.
    const int at = int(document.toPlainText().indexOf(needle));
    if (at < 0)
        return {};
    // QTextCursor takes a non-const document; the cursor is used here for reading alone.
    QTextCursor cursor(const_cast<QTextDocument*>(&document));
    // charFormat() describes the character before the cursor, hence the extra 1: for a needle at
    // index 2 with offset 1, the character wanted is at 3 and the cursor goes to 4.
    cursor.setPosition(at + offset + 1);
    return cursor.charFormat();
}

// Lists what is live in the document, in reading order: the target of each linked fragment and the
// word "image" for each embedded picture. An empty list therefore means neither links nor
// pictures. A fragment is a run of equal formatting, so a link with mixed formatting inside would
// be listed more than once.
QStringList anchors(const QTextDocument& document)
{
    QStringList out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // Either sign is enough: a fragment flagged as an anchor but without a target still
            // adds an empty string, which makes the list differ from an empty one.
            if (format.isAnchor() || !format.anchorHref().isEmpty())
                out.append(format.anchorHref());
            if (format.isImageFormat())
                out.append(QStringLiteral("image"));
        }
    }
    return out;
}

} // namespace

class TestSummaryMarkdown : public QObject {
    Q_OBJECT

private slots:
    // What each kind of line shows: markers dropped or replaced, everything else as written.
    void shownText_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("heading loses its marker") << "# Title"
                                                  << "Title";
        // Markdown headings stop at six hashes, so a seventh makes the line ordinary text.
        QTest::newRow("seven hashes are no heading") << "####### Seven"
                                                     << "####### Seven";
        QTest::newRow("hash without space is no heading") << "#tag here"
                                                          << "#tag here";
        QTest::newRow("indented star bullet") << "  * item"
                                              << "  \u2022 item";
        QTest::newRow("dash and plus bullets") << "- a\n+ b"
                                               << "\u2022 a\n\u2022 b";
        QTest::newRow("number kept") << "1. first\n12. twelfth"
                                     << "1. first\n12. twelfth";
        // Marks inside a code span are content: the backticks go, the stars around "de" stay.
        QTest::newRow("emphasis marks go") << "***all*** **bold** *it* `co*de*`"
                                           << "all bold it co*de*";
        QTest::newRow("link shows its text") << "see [the page](https://example.com/a)"
                                             << "see the page";
        QTest::newRow("written values stay as written") << "x:-1 a=-1 b=\"-1\" c='-1'"
                                                        << "x:-1 a=-1 b=\"-1\" c='-1'";
        // Put together from pieces because a plain C string would end at the NUL, and the "b"
        // would never reach the renderer.
        QTest::newRow("NUL removed") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") << "ab";
        QTest::newRow("quote start shows as written") << "> not a quote"
                                                      << "> not a quote";
        // One marker per line is replaced; what follows it is the item's text, even if it looks
        // like another marker.
        QTest::newRow("bullet inside bullet stays") << "- * inner"
                                                    << "\u2022 * inner";
        QTest::newRow("link definition is text") << "[a]: https://example.com"
                                                 << "[a]: https://example.com";
        QTest::newRow("fence is text") << "```cpp"
                                       << "```cpp";
        QTest::newRow("thematic break is text") << "---"
                                                << "---";
        // Standard Markdown would take four or more leading spaces as a code block and drop four
        // of them.
        QTest::newRow("leading spaces kept, no code block") << "        deep"
                                                            << "        deep";
        QTest::newRow("raw html shows literally") << "<img src=http://evil.test/x.png> <b>hi</b>"
                                                  << "<img src=http://evil.test/x.png> <b>hi</b>";
        QTest::newRow("html block shows literally") << "<div onclick=x>"
                                                    << "<div onclick=x>";
        QTest::newRow("image shows its description") << "![a chart](http://evil.test/c.png)"
                                                     << "a chart";
        QTest::newRow("blank lines kept") << "a\n\n\nb"
                                          << "a\n\n\nb";
        QTest::newRow("CRLF") << "a\r\nb"
                              << "a\nb";
        // Empty input still has to give a document, since shown() reads from it without a null
        // check.
        QTest::newRow("empty") << ""
                               << "";
    }
    void shownText()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        QCOMPARE(shown(render(markdown)), expected);
    }

    // Links from a summary only ever lead to a web page; anything else renders as inert text.
    void onlyWebLinksAreLive_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("live");
        QTest::newRow("https") << "[x](https://example.com/a?b=1)" << QStringList { "https://example.com/a?b=1" };
        QTest::newRow("http") << "[x](http://example.com)" << QStringList { "http://example.com" };
        QTest::newRow("autolink") << "<https://example.com/p>" << QStringList { "https://example.com/p" };
        QTest::newRow("file") << "[x](file:///etc/passwd)" << QStringList {};
        QTest::newRow("javascript") << "[x](javascript:alert(1))" << QStringList {};
        QTest::newRow("data") << "[x](data:text/html,<script>alert(1)</script>)" << QStringList {};
        QTest::newRow("our own scheme") << "[x](com.pendra.notes://auth-callback#access_token=t)" << QStringList {};
        QTest::newRow("custom scheme") << "[x](zoommtg://join)" << QStringList {};
        // The scheme alone is not enough: this one is https, but there is no host to go to.
        QTest::newRow("no host") << "[x](https:///path)" << QStringList {};
        QTest::newRow("relative") << "[x](/etc/passwd)" << QStringList {};
        // Raw HTML stays text, so this row and the anchor row below expect nothing live, even
        // where the address itself would be an acceptable web link.
        QTest::newRow("raw html image") << "<img src=\"http://evil.test/x.png\">" << QStringList {};
        QTest::newRow("markdown image") << "![x](http://evil.test/x.png)" << QStringList {};
        QTest::newRow("html anchor") << "<a href=\"https://example.com\">x</a>" << QStringList {};
    }
    void onlyWebLinksAreLive()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, live);
        const auto rendered = render(markdown);
        QCOMPARE(anchors(*rendered->document), live);
        // Inert text must not look like a link either. In the two raw HTML rows the first "x" is a
        // letter of the tag as displayed.
        if (live.isEmpty())
            QVERIFY(!formatAt(*rendered->document, QStringLiteral("x")).fontUnderline());
    }

    void openableLinks()
    {
        // QUrl lowercases the scheme while parsing, so capitals in a link do not stop it from
        // opening.
        QVERIFY(SummaryMarkdownRenderer::isOpenableLink(QUrl(QStringLiteral("HTTPS://Example.com"))));
        QVERIFY(!SummaryMarkdownRenderer::isOpenableLink(QUrl(QStringLiteral("ftp://example.com"))));
        // This URL has a proper host, so it has to be refused for its scheme.
        QVERIFY(!SummaryMarkdownRenderer::isOpenableLink(QUrl(QStringLiteral("javascript://example.com/%0aalert(1)"))));
        QVERIFY(!SummaryMarkdownRenderer::isOpenableLink(QUrl()));
    }

    void headingsTakeTheAccentAndTheirSize_data()
    {
        // Each heading stands alone, because a list after it would make it a section label with
        // another font. Level 6 keeps the base size of 13 and stands out by weight and colour.
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("weight");
        QTest::newRow("level 1") << "# Big" << 20 << int(QFont::Bold);
        QTest::newRow("level 2") << "## Big" << 16 << int(QFont::DemiBold);
        QTest::newRow("level 3") << "### Big" << 14 << int(QFont::Medium);
        QTest::newRow("level 6") << "###### Big" << 13 << int(QFont::DemiBold);
    }
    void headingsTakeTheAccentAndTheirSize()
    {
        QFETCH(QString, markdown);
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        const auto rendered = render(markdown);
        const QTextCharFormat format = formatAt(*rendered->document, QStringLiteral("Big"));
        QCOMPARE(format.font().pixelSize(), pixelSize);
        QCOMPARE(int(format.font().weight()), weight);
        QCOMPARE(format.foreground().color(), style().accentColor);
    }

    // A short line before a list is a label, also a heading: the label's font wins.
    void sectionLabels_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("label");
        // A level 2 heading is 16 pixels on its own; before a list it has to come out at the
        // label's 14.
        QTest::newRow("heading then list") << "## Actions\n- call Bob" << true;
        // Blank lines are skipped when looking for the list that follows.
        QTest::newRow("blank line between") << "Next steps\n\n- call Bob" << true;
        QTest::newRow("numbered list follows") << "Decisions:\n1. ship it" << true;
        // A closing full stop or semicolon marks a sentence, not a label, while the colon in the
        // row above is allowed.
        QTest::newRow("ends with a full stop") << "We decided this.\n- call Bob" << false;
        QTest::newRow("ends with a semicolon") << "Also;\n- call Bob" << false;
        // The limit is inclusive: 96 characters still make a label, 97 do not.
        QTest::newRow("97 characters") << QString(97, u'a') + QStringLiteral("\n- x") << false;
        QTest::newRow("96 characters") << QString(96, u'a') + QStringLiteral("\n- x") << true;
        QTest::newRow("nothing follows") << "Lonely" << false;
        QTest::newRow("text follows") << "Intro\nMore text" << false;
    }
    void sectionLabels()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, label);
        const auto rendered = render(markdown);
        const QTextBlock first = rendered->document->begin();
        const QTextCharFormat format = formatAt(*rendered->document, first.text().left(3));
        // Size and weight are tested together, as either can occur elsewhere: a level 3 heading is
        // also 14 pixels, a level 6 heading also DemiBold. Comparing with the flag makes the false
        // rows check that the label look is absent.
        QCOMPARE(format.font().pixelSize() == 14 && format.font().weight() == QFont::DemiBold, label);
        QCOMPARE(first.blockFormat().topMargin() == 10, label);
        QCOMPARE(format.foreground().color() == style().accentColor, label);
    }

    void listsHangTheirWrappedLines()
    {
        const auto rendered = render(QStringLiteral("  * item\n1. first\nplain"));
        const QFontMetricsF metrics(style().baseFont);
        QTextBlock bullet = rendered->document->begin();
        // The expected indent is the width of everything before the item's text, leading spaces
        // included, rounded up and at least 10. The left margin moves the whole block in by that
        // much and the negative text indent pulls the first line back out, so wrapped lines start
        // below "item" and not below the bullet.
        const double indent = std::max(10.0, std::ceil(metrics.horizontalAdvance(QStringLiteral("  \u2022 "))));
        QCOMPARE(bullet.blockFormat().leftMargin(), indent);
        QCOMPARE(bullet.blockFormat().textIndent(), -indent);
        QCOMPARE(bullet.blockFormat().bottomMargin(), 8.0);
        // Marker and text carry different colours within one block, for numbers as well as
        // bullets.
        QCOMPARE(formatAt(*rendered->document, QStringLiteral("\u2022")).foreground().color(), style().accentColor);
        QCOMPARE(formatAt(*rendered->document, QStringLiteral("item")).foreground().color(), style().textColor);
        const QTextBlock numbered = bullet.next();
        QVERIFY(numbered.blockFormat().leftMargin() >= 10);
        QCOMPARE(formatAt(*rendered->document, QStringLiteral("1.")).foreground().color(), style().accentColor);
        QCOMPARE(formatAt(*rendered->document, QStringLiteral("first")).foreground().color(), style().textColor);
        const QTextBlock plain = numbered.next();
        QCOMPARE(plain.blockFormat().leftMargin(), 0.0);
        QCOMPARE(plain.blockFormat().bottomMargin(), 8.0);
        QCOMPARE(plain.blockFormat().lineHeight(), 3.0);
    }

    // A list item keeps its marker on the page and its wrapped lines after the marker, on the side its own
    // script starts from: a right-to-left item hangs from the right edge, not past it.
    void listItemsHangFromTheirStartingEdge_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<bool>("rightToLeft");
        const QString arabic
            = QString::fromUtf8("\u0627\u0644\u0646\u0642\u0637\u0629 \u0627\u0644\u0623\u0648\u0644\u0649");
        const QString hebrew = QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd");
        QStringList words;
        // Repeats the phrase to get a long item, since the hanging indent shows from the second
        // line on.
        for (int i = 0; i < 12; ++i)
            words << arabic;
        QTest::newRow("bullet") << "- the first point about the beta release and what comes after it, which "
                                   "runs on to a second line"
                                << "\u2022" << false;
        QTest::newRow("right-to-left bullet") << "- " + words.join(u' ') << "\u2022" << true;
        QTest::newRow("right-to-left bullet starting with a Latin word")
            << "- " + hebrew + " beta " + hebrew << "\u2022" << true;
        QTest::newRow("right-to-left numbered") << "12. " + words.join(u' ') << "12." << true;
    }
    void listItemsHangFromTheirStartingEdge()
    {
        QFETCH(QString, source);
        QFETCH(QString, marker);
        QFETCH(bool, rightToLeft);
        const auto rendered = render(source);
        QTextDocument& document = *rendered->document;
        const double width = 300;
        document.setTextWidth(width);
        // Asking for the size makes Qt finish the layout at the new width; before that, the
        // block's layout may have no lines to measure.
        document.documentLayout()->documentSize();
        const QTextBlock block = document.begin();
        QTextLayout* layout = block.layout();
        QVERIFY(layout && layout->lineCount() >= 1);
        // A hanging indent is stored as a negative number. Any other value becomes 0 here and
        // fails the next check.
        const double indent = block.blockFormat().textIndent() < 0 ? -block.blockFormat().textIndent() : 0;
        QVERIFY(indent >= 10);
        const int markerAt = int(block.text().indexOf(marker));
        QVERIFY(markerAt >= 0);
        const QTextLine first = layout->lineForTextPosition(markerAt);
        // cursorToX() counts from the layout's origin, so the layout's position is added to
        // compare with the page from 0 to 300. The half pixel either way absorbs rounding.
        const double markerX = layout->position().x() + first.cursorToX(markerAt);
        QVERIFY2(markerX >= -0.5 && markerX <= width + 0.5, qPrintable(QString::number(markerX)));
        for (int i = 0; i < layout->lineCount(); ++i) {
            // naturalTextRect() covers the text itself, not the full width available to the line,
            // so it shows where the words really end.
            const QRectF text = layout->lineAt(i).naturalTextRect().translated(layout->position());
            QVERIFY2(text.left() >= -0.5 && text.right() <= width + 0.5,
                qPrintable(QStringLiteral("line %1: %2..%3").arg(i).arg(text.left()).arg(text.right())));
            // The first line holds the marker inside the indent, so it is exempt from the hanging
            // check.
            if (i == 0)
                continue;
            // With an indent of 20, wrapped right-to-left lines must end by 280, and left-to-right
            // ones must start at 20 or later.
            if (rightToLeft)
                QVERIFY2(text.right() <= width - indent + 0.5, qPrintable(QString::number(text.right())));
            else
                QVERIFY2(text.left() >= indent - 0.5, qPrintable(QString::number(text.left())));
        }
    }

    void inlineStyles()
    {
        const auto rendered = render(QStringLiteral("***bi*** **b** *i* **`code`**"));
        const QTextDocument& d = *rendered->document;
        QVERIFY(formatAt(d, QStringLiteral("bi")).font().bold());
        QVERIFY(formatAt(d, QStringLiteral("bi")).font().italic());
        // The text reads "bi b i code", so a bare "b" would hit the first word. The spaces pick
        // the lone letter and the offset steps over the leading one.
        QVERIFY(formatAt(d, QStringLiteral(" b "), 1).font().bold());
        QVERIFY(!formatAt(d, QStringLiteral(" b "), 1).font().italic());
        QVERIFY(formatAt(d, QStringLiteral(" i "), 1).font().italic());
        const QFont code = formatAt(d, QStringLiteral("code")).font();
        // Every glyph as wide as the next: some monospaced fonts (Noto Sans Mono) do not declare a fixed pitch.
        const QFontMetricsF metrics(code);
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
        // The code span sits inside bold marks, yet its weight stays normal.
        QCOMPARE(code.weight(), QFont::Normal);
    }

    void cacheReturnsTheSameRendering()
    {
        // The cache belongs to the class, not to an object, so entries from earlier calls would
        // upset the count below.
        SummaryMarkdownRenderer::clearCache();
        const QString text = QStringLiteral("# Hello\n- a");
        const auto first = SummaryMarkdownRenderer::render(text, style());
        // Compares addresses: a hit returns the same object, not an equal copy.
        QCOMPARE(SummaryMarkdownRenderer::render(text, style()).get(), first.get());
        // Appearance, theme and text each have to lead to a separate rendering. Holding the
        // results keeps them alive, so a new rendering cannot land on an old address and pass for
        // a hit.
        const auto dark = SummaryMarkdownRenderer::render(text, style(QStringLiteral("dark")));
        QVERIFY(dark.get() != first.get());
        const auto orange = SummaryMarkdownRenderer::render(text, style(QStringLiteral("light"), "Orange"));
        QVERIFY(orange.get() != first.get());
        QVERIFY(SummaryMarkdownRenderer::render(text + u'!', style()).get() != first.get());
        // The cache keeps 50 renderings; the least recently used goes first.
        for (int i = 0; i < SummaryMarkdownRenderer::kCacheLimit; ++i) {
            // Four renderings exist before the loop. Using the first again in each round keeps it
            // recent, while the added numbers fill the cache after 46 rounds and then push out the
            // dark one, the orange one and the one ending in "!".
            QCOMPARE(SummaryMarkdownRenderer::render(text, style()).get(), first.get());
            SummaryMarkdownRenderer::render(QString::number(i), style());
        }
        QCOMPARE(SummaryMarkdownRenderer::cacheSize(), SummaryMarkdownRenderer::kCacheLimit);
        QCOMPARE(SummaryMarkdownRenderer::render(text, style()).get(), first.get());
        // The dark rendering was not used during the loop, so it has been dropped and is made
        // anew, at another address because the old one is still held here.
        QVERIFY(SummaryMarkdownRenderer::render(text, style(QStringLiteral("dark"))).get() != dark.get());
    }
};

// Creates the application object before any slot runs; style() and the font metrics depend on it.
QTEST_MAIN(TestSummaryMarkdown)
#include "tst_summarymarkdown.moc"
