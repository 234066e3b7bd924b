/*
 * Drives real text fields and editors with synthetic keys, focus changes and clipboard pastes,
 * then compares their text, commit counts, palettes and grabbed pixels. A slot whose name ends in
 * _data supplies the rows for the slot of the same name without that ending, mostly to run one
 * check on both the one-line and the wrapping form of the field. The theme manager, the clipboard
 * and the application style sheet are shared by the whole process, so a setting made in one test
 * lasts into the next unless it is put back. Setup points the configuration directory at a
 * temporary one before the tests touch the theme. Tests that depend on the keyboard focus mostly
 * wait for their window to become active before they move it.
 */
#include "platform/UserDefaults.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/ThemedTextEditor.h"
#include "ui/common/ThemedTextField.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace pendra;

namespace {

// A window with the field under test and a second control to take the focus.
struct FieldWindow {
    // Parent of the field and the button, so it deletes both; the two pointers below do not own
    // them.
    QWidget window;
    ThemedTextField* field = nullptr;
    QPushButton* other = nullptr;
    // Commits since construction, counted by the action installed in the constructor. A test that
    // installs its own action stops this count.
    int commits = 0;

    // The line limit goes in before the window is shown because it decides which widget editor()
    // returns: a QLineEdit for one line, a QTextEdit for more. The commit action captures this, so
    // the object has to stay where it was built. Activation may still be pending when the
    // constructor returns, which is why tests wait for it.
    explicit FieldWindow(int maxLines = 1)
    {
        auto* layout = new QVBoxLayout(&window);
        field = new ThemedTextField(&window);
        field->setMaxLines(maxLines);
        other = new QPushButton(QStringLiteral("Other"), &window);
        layout->addWidget(field);
        layout->addWidget(other);
        field->setOnCommit([this] { ++commits; });
        window.resize(300, 200);
        window.show();
        window.activateWindow();
    }
};

// A host that fills itself with one colour, as the app's framed panels do behind a field.
class FilledHost : public QWidget {
public:
    // Opaque, so a grabbed pixel can be compared with it exactly, without blending.
    static inline const QColor kFill { 200, 0, 200 };

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kFill); }
};

int lineHeight(const QFont& font)
{
    const QFontMetricsF metrics(font);
    return int(std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()));
}

} // namespace

class TestThemedText : public QObject {
    Q_OBJECT
    QTemporaryDir m_config;

private slots:
    // Qt Test runs this slot once, before the first test.
    void initTestCase()
    {
        // Set before this class first touches the theme manager, so a settings path taken from the
        // variable after this point lies in the temporary directory, which is removed along with
        // the test object.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        ThemeManager::shared().setCurrentThemeColor(ThemeColor::purple);
    }

    // Both forms are needed because their widgets treat Return differently: a plain QTextEdit
    // would start a new paragraph, while a QLineEdit inserts nothing.
    void returnCommitsOnceAndEndsEditing_data()
    {
        QTest::addColumn<int>("maxLines");
        QTest::newRow("one line") << 1;
        QTest::newRow("two lines") << 2;
    }
    void returnCommitsOnceAndEndsEditing()
    {
        QFETCH(int, maxLines);
        FieldWindow w(maxLines);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.field->editor()->setFocus();
        QTest::keyClicks(w.field->editor(), QStringLiteral("Title"));
        QTest::keyClick(w.field->editor(), Qt::Key_Return);
        // The key event is delivered before keyClick returns, so the count can be read without
        // waiting.
        QCOMPARE(w.commits, 1);
        QVERIFY(!w.field->editor()->hasFocus());
        QCOMPARE(w.field->text(), QStringLiteral("Title")); // Return never inserts a line break
        // Return has already ended the editing, so moving the focus on must not count as a second
        // commit.
        w.other->setFocus();
        QCOMPARE(w.commits, 1);
    }

    void leavingTheFieldCommitsOnce()
    {
        FieldWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.field->editor()->setFocus();
        QTest::keyClicks(w.field->editor(), QStringLiteral("ab"));
        // Tab leaves through the focus chain, so this commit comes from losing the focus and not
        // from Return.
        QTest::keyClick(w.field->editor(), Qt::Key_Tab);
        QCOMPARE(w.commits, 1);
        w.other->setFocus();
        QCOMPARE(w.commits, 1);
    }

    // A two-line field scrolled down to its caret while editing a longer text shows its start again once the
    // editing ends, not its last lines under the cut-off bottom of the one above.
    void aWrappedFieldShowsItsStartWhenEditingEnds()
    {
        FieldWindow w(2);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        // Six times 49 characters make 294, far more than two lines of a 300 pixel window can
        // hold, so there is something to scroll.
        w.field->setText(QStringLiteral("one two three four five six seven eight nine ten ").repeated(6));
        auto* edit = qobject_cast<QTextEdit*>(w.field->editor());
        QVERIFY(edit);
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        edit->moveCursor(QTextCursor::End);
        edit->ensureCursorVisible();
        // Proves that the field really was scrolled; otherwise the check for 0 at the end would
        // pass without testing anything.
        QVERIFY(edit->verticalScrollBar()->value() > 0);
        w.other->setFocus();
        QTRY_VERIFY(!edit->hasFocus());
        QCOMPARE(w.commits, 1);
        QCOMPARE(edit->verticalScrollBar()->value(), 0);
    }

    // A two-line field whose text runs on past its second line ends that line with an ellipsis while it
    // is not being edited, so a cut-off title shows that it goes on; text that fits is shown as it is.
    void aWrappedFieldElidesItsLastLine_data()
    {
        // The rows differ in where the second line can be cut: between words, inside a
        // 260-character word that has no spaces, or in right-to-left text whose letters join.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("runsOn");
        QTest::newRow("fits") << "Weekly sync" << false;
        QTest::newRow("words") << QStringLiteral("one two three four five six seven eight nine ten ").repeated(6)
                               << true;
        QTest::newRow("one long word") << QStringLiteral("Quarterly_business_review_").repeated(10) << true;
        QTest::newRow("right to left") << QStringLiteral("اجتماع فريق التصميم حول خطة الإطلاق ").repeated(8) << true;
    }
    void aWrappedFieldElidesItsLastLine()
    {
        QFETCH(QString, text);
        QFETCH(bool, runsOn);
        FieldWindow w(2);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        // The ellipsis belongs to the unfocused state, so the focus is put on the button before
        // the text is set.
        w.other->setFocus();
        QTRY_VERIFY(!w.field->editor()->hasFocus());
        w.field->setText(text);
        QCOMPARE(w.field->text(), text);
        // An empty result means that nothing is cut off, so a text that fits gives an empty string
        // and not its own last line. The two comparisons below pin this down for both kinds of
        // row.
        const QString last = w.field->truncatedLastLine();
        QCOMPARE(last.endsWith(QChar(0x2026)), runsOn);
        QCOMPARE(last.isEmpty(), !runsOn);
        // The remaining checks need an ellipsis to work on. The first takes it off, drops the
        // joiners and trims, so that "three four…" becomes "three four", which must occur in the
        // text word for word.
        if (!runsOn)
            return;
        // Arabic letters before the ellipsis keep their joined form through a zero-width joiner.
        QVERIFY(text.contains(last.chopped(1).remove(QChar(0x200D)).trimmed()));
        // The measured string includes the ellipsis, so room for it has to come out of the line's
        // own width.
        QVERIFY(w.field->fontMetrics().horizontalAdvance(last) <= w.field->width());

        // While editing the field scrolls instead; the ellipsis comes back when the editing ends.
        w.field->editor()->setFocus();
        QTRY_VERIFY(w.field->editor()->hasFocus());
        QCOMPARE(w.field->truncatedLastLine(), QString());
        w.other->setFocus();
        QTRY_VERIFY(!w.field->editor()->hasFocus());
        QCOMPARE(w.field->truncatedLastLine(), last);
        // Shortening affects what is drawn and not what is stored: the full text must survive both
        // changes of focus.
        QCOMPARE(w.field->text(), text);
    }

    // An empty action is a valid setting. Return must still give up the focus when there is
    // nothing to call.
    void returnWithoutACommitActionStillEndsEditing()
    {
        FieldWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.field->setOnCommit({});
        w.field->editor()->setFocus();
        QTest::keyClick(w.field->editor(), Qt::Key_Return);
        QVERIFY(!w.field->editor()->hasFocus());
    }

    // A host that shows another note sets that note's text and action; the next commit goes there.
    void commitsReachTheActionSetLast()
    {
        FieldWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QString committedTo;
        w.field->setText(QStringLiteral("First note"));
        // Reads the text when it is called, not when it is installed, so what is typed later shows
        // up in the committed string.
        w.field->setOnCommit([&] { committedTo = QStringLiteral("first:") + w.field->text(); });
        w.field->setText(QStringLiteral("Second note"));
        w.field->setOnCommit([&] { committedTo = QStringLiteral("second:") + w.field->text(); });
        w.field->editor()->setFocus();
        // Puts the caret behind the last letter, wherever setting the text and the focus left it,
        // so that the exclamation mark is appended.
        QTest::keyClick(w.field->editor(), Qt::Key_End);
        QTest::keyClicks(w.field->editor(), QStringLiteral("!"));
        QTest::keyClick(w.field->editor(), Qt::Key_Return);
        QCOMPARE(committedTo, QStringLiteral("second:Second note!"));
    }

    void lineCountsBelowTwoMeanOneLine_data()
    {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<bool>("wraps");
        QTest::newRow("-1") << -1 << false;
        QTest::newRow("0") << 0 << false;
        QTest::newRow("1") << 1 << false;
        QTest::newRow("2") << 2 << true;
    }
    void lineCountsBelowTwoMeanOneLine()
    {
        QFETCH(int, maxLines);
        QFETCH(bool, wraps);
        ThemedTextField field;
        // Set before the line limit, because a change of limit can replace the inner editor and
        // the text has to move over to the new one.
        field.setText(QStringLiteral("kept"));
        field.setMaxLines(maxLines);
        QCOMPARE(field.isWrapping(), wraps);
        // The wrapping form must not be a QLineEdit, which cannot break lines. Limits of -1 and 0
        // are taken as 1 rather than refused.
        QCOMPARE(qobject_cast<QLineEdit*>(field.editor()) != nullptr, !wraps);
        QCOMPARE(field.text(), QStringLiteral("kept"));
    }

    // The arguments are font, text, placeholder, width and line limit. The result is the number of
    // lines needed, at least one and at most the limit, times the line height, plus 2. With a line
    // height of 17, one line gives 19 and two give 36.
    void wrappingHeightGrowsToItsLimit()
    {
        QFont font = QApplication::font();
        // A pixel size keeps the measurements independent of the screen's resolution.
        font.setPixelSize(14);
        const int line = lineHeight(font);
        QCOMPARE(ThemedTextField::wrappingHeight(font, {}, {}, 200, 2), line + 2);
        const QString longText = QStringLiteral("word ").repeated(200);
        QCOMPARE(ThemedTextField::wrappingHeight(font, longText, {}, 200, 2), 2 * line + 2);
        // While empty the placeholder is measured; without a width 800 is.
        QCOMPARE(ThemedTextField::wrappingHeight(font, {}, longText, 200, 3), 3 * line + 2);
        const QString twoWideLines = QStringLiteral("x").repeated(10);
        // Half the width of ten letters, so one such word fills two lines. If the word is 70
        // pixels wide, this is 35. Two of these words would need four lines, which the limit cuts
        // to two.
        const int narrow = QFontMetrics(font).horizontalAdvance(twoWideLines) / 2;
        QCOMPARE(ThemedTextField::wrappingHeight(font, twoWideLines + QLatin1Char(' ') + twoWideLines, {}, narrow, 2),
            2 * line + 2);
        // The same two words come to 21 characters, which fit on one line at the fallback width,
        // so the height drops to a single line.
        QCOMPARE(
            ThemedTextField::wrappingHeight(font, twoWideLines + QLatin1Char(' ') + twoWideLines, {}, 0, 2), line + 2);
        // A word wider than the field breaks at its edge, as the editor breaks it, and takes the second line.
        QCOMPARE(ThemedTextField::wrappingHeight(font, twoWideLines, {}, narrow, 2), 2 * line + 2);
    }

    void typingReportsEveryChangeAndTheRoundTripKeepsTheCaret()
    {
        FieldWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QSignalSpy edited(w.field, &ThemedTextField::textEdited);
        w.field->editor()->setFocus();
        QTest::keyClicks(w.field->editor(), QStringLiteral("abc"));
        // One signal for each key, not one for the whole run of typing.
        QCOMPARE(edited.count(), 3);
        auto* line = qobject_cast<QLineEdit*>(w.field->editor());
        line->setCursorPosition(1);
        // QLineEdit::setText moves the caret to the end, so the field has to leave its editor
        // alone when the text is already the one shown. Otherwise a model that echoes each change
        // would throw the caret from 1 to 3.
        w.field->setText(QStringLiteral("abc"));
        QCOMPARE(line->cursorPosition(), 1);
        w.field->setText(QStringLiteral("from outside"));
        QCOMPARE(w.field->text(), QStringLiteral("from outside"));
        // Still 3: text set by the program is not reported as an edit, which keeps a model that
        // writes back from being called again for its own change.
        QCOMPARE(edited.count(), 3);
    }

    // Text past a line edit's default limit of 32,767 characters is kept whole, set or pasted.
    void longTextStaysWhole_data()
    {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<bool>("pasted");
        QTest::newRow("one line, set") << 1 << false;
        QTest::newRow("one line, pasted") << 1 << true;
        QTest::newRow("wrapping, set") << 3 << false;
        QTest::newRow("wrapping, pasted") << 3 << true;
    }
    void longTextStaysWhole()
    {
        QFETCH(int, maxLines);
        QFETCH(bool, pasted);
        FieldWindow w(maxLines);
        // The 40,000 letters alone pass the limit, and the marker at the end shows that the tail
        // survived too.
        const QString text
            = QStringLiteral("https://example.com/?q=") + QString(40000, QLatin1Char('a')) + QStringLiteral("&end=1");
        if (pasted) {
            QApplication::clipboard()->setText(text);
            w.field->editor()->setFocus();
            QTest::keyClick(w.field->editor(), Qt::Key_V, Qt::ControlModifier);
        } else {
            w.field->setText(text);
        }
        // Compared first, so that a shortened text is reported as two lengths and not as two very
        // long strings.
        QCOMPARE(w.field->text().size(), text.size());
        QCOMPARE(w.field->text(), text);
    }

    // A field holds one line: pasted line breaks become spaces, so a search pasted from two lines of a note
    // finds what it shows.
    void pastedLineBreaksBecomeSpaces_data()
    {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<QString>("pasted");
        // Has a line feed, a carriage return with line feed, and a carriage return at the very
        // end. The middle pair counts as one break and must give one space, not two.
        const QString breaks = QStringLiteral("planning\nbudget\r\nreview\r");
        // As some programs copy a paragraph's end or a line break within it.
        const QString separators = QStringLiteral("planning\u2029budget\u2028review\u2029");
        QTest::newRow("one line") << 1 << breaks;
        QTest::newRow("wrapping") << 2 << breaks;
        QTest::newRow("one line, separators") << 1 << separators;
        QTest::newRow("wrapping, separators") << 2 << separators;
    }
    void pastedLineBreaksBecomeSpaces()
    {
        QFETCH(int, maxLines);
        QFETCH(QString, pasted);
        FieldWindow w(maxLines);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.field->editor()->setFocus();
        QTest::keyClicks(w.field->editor(), QStringLiteral("Q3 "));
        QApplication::clipboard()->setText(pasted);
        QTest::keyClick(w.field->editor(), Qt::Key_V, Qt::ControlModifier);
        // Typed after the paste to show that the caret ended up behind it. The trailing break has
        // become a space as well, hence the space before the exclamation mark in the expected
        // text.
        QTest::keyClicks(w.field->editor(), QStringLiteral("!"));
        QCOMPARE(w.field->text(), QStringLiteral("Q3 planning budget review !"));
    }

    // Joining the pasted lines must not cost the field its undo history: Undo takes the paste back out.
    void aPasteWithLineBreaksCanBeUndone_data()
    {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("one line, keyboard") << 1 << false;
        QTest::newRow("one line, context menu") << 1 << true;
        QTest::newRow("wrapping, keyboard") << 2 << false;
    }
    void aPasteWithLineBreaksCanBeUndone()
    {
        QFETCH(int, maxLines);
        QFETCH(bool, fromMenu);
        FieldWindow w(maxLines);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QWidget* editor = w.field->editor();
        editor->setFocus();
        QApplication::clipboard()->setText(QStringLiteral("planning\nbudget"));
        if (fromMenu) {
            // Sent straight to the editor, with the position both in the editor's own coordinates
            // and on the screen, as a real right click would carry it.
            QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), editor->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(editor, &menuEvent);
            QTRY_VERIFY(QApplication::activePopupWidget());
            const QList<QAction*> actions = QApplication::activePopupWidget()->actions();
            // Looks the entry up by its translated label and matches only the start, because Qt
            // may append the shortcut to the text of a menu action.
            const auto paste = std::find_if(actions.cbegin(), actions.cend(),
                [](QAction* action) { return action->text().startsWith(QLineEdit::tr("&Paste")); });
            QVERIFY(paste != actions.cend());
            (*paste)->trigger();
            // Triggering the action by hand does not dismiss the menu as a click would, so it is
            // closed before more keys are sent.
            QApplication::activePopupWidget()->close();
        } else {
            QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        }
        QCOMPARE(w.field->text(), QStringLiteral("planning budget"));
        // One Undo must remove the whole paste, so inserting and joining the lines have to form a
        // single step. Redo then brings back the joined text and not the raw lines.
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w.field->text(), QString());
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w.field->text(), QStringLiteral("planning budget"));
    }

    // Both widgets exist before the accent changes, so this checks that they follow a change and
    // do not just read the colour when they are built.
    void caretAndSelectionFollowTheAccent()
    {
        ThemedTextField field;
        ThemedTextEditor editor;
        ThemeManager::shared().setCurrentThemeColor(ThemeColor::lightBlue);
        const QColor accent = ThemeManager::accentColor(ThemeColor::lightBlue);
        for (QWidget* w : { field.editor(), static_cast<QWidget*>(&editor) }) {
            const QColor selection = w->palette().color(QPalette::Active, QPalette::Highlight);
            // rgb() leaves out the alpha, so hue and opacity are compared separately.
            QCOMPARE(selection.rgb(), accent.rgb());
            // Alpha is stored in whole steps and may not be exactly 0.3. A value of 77 out of 255
            // is 0.302, which becomes 3.02 and rounds to 3.
            QCOMPARE(qRound(selection.alphaF() * 10), 3);
            // Selected text reads on the pale wash, where white did not.
            const QColor selected = w->palette().color(QPalette::Active, QPalette::HighlightedText);
            // Contrast needs the colour that is finally seen, so the translucent selection is
            // first blended onto the background. The threshold of 4.5 is the usual WCAG minimum
            // for normal text.
            const QColor wash = palette::over(selection, palette::secondaryBackground());
            QVERIFY2(palette::contrast(selected, wash) >= 4.5, qPrintable(selected.name()));
        }
        QCOMPARE(field.cursorColor(), accent);
        QCOMPARE(editor.cursorColor(), accent);
        ThemeManager::shared().setCurrentThemeColor(ThemeColor::purple);
        QCOMPARE(editor.cursorColor(), ThemeManager::accentColor(ThemeColor::purple));
    }

    // The insertion point shows where typing goes, in every field and editor, as soon as it has the keyboard.
    void focusedTextDrawsItsCaret_data()
    {
        // A value of 0 does not reach setMaxLines here; it selects the ThemedTextEditor branch.
        QTest::addColumn<int>("maxLines");
        QTest::newRow("one-line field") << 1;
        QTest::newRow("wrapping field (a note's title)") << 2;
        QTest::newRow("editor (a summary or transcript)") << 0;
    }
    void focusedTextDrawsItsCaret()
    {
        QFETCH(int, maxLines);
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        QWidget* editor = nullptr;
        QColor caret;
        if (maxLines > 0) {
            auto* field = new ThemedTextField(&host);
            field->setMaxLines(maxLines);
            field->setText(QStringLiteral("Plan"));
            layout->addWidget(field);
            editor = field->editor();
            caret = field->cursorColor();
        } else {
            auto* text = new ThemedTextEditor(&host);
            text->setText(QStringLiteral("Plan"));
            layout->addWidget(text);
            editor = text;
            caret = text->cursorColor();
        }
        host.resize(300, 200);
        host.show();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        editor->setFocus(Qt::TabFocusReason);
        QVERIFY(editor->hasFocus());
        // Where the caret stands, in the widget that draws the text.
        QWidget* surface = editor;
        QRect at;
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            // Arriving by Tab selects all the text of a line edit. This drops the selection and
            // places the caret at the end.
            line->end(false);
            // QLineEdit keeps its cursor rectangle protected, so the position is asked for through
            // the public input method query.
            at = line->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        } else {
            auto* text = qobject_cast<QTextEdit*>(editor);
            QVERIFY(text);
            text->moveCursor(QTextCursor::End);
            // A QTextEdit paints its text in the viewport, and cursorRect() uses the viewport's
            // coordinates, so the image has to be taken from there.
            surface = text->viewport();
            at = text->cursorRect();
        }
        // With a height of 0 the final comparison would hold even if no caret were drawn.
        QVERIFY(at.height() > 0);
        const QImage image = surface->grab().toImage();
        int caretPixels = 0;
        // Scans the caret's rows over seven columns, the centre and three on either side, clamped
        // to the image. For a centre at 40 these are columns 37 to 43.
        for (int y = std::max(0, at.top()); y <= std::min(image.height() - 1, at.top() + at.height() - 1); ++y)
            for (int x = std::max(0, at.center().x() - 3); x <= std::min(image.width() - 1, at.center().x() + 3); ++x)
                caretPixels += image.pixelColor(x, y).rgb() == caret.rgb();
        // Asks for at least one full column's worth of pixels in the exact caret colour: a caret
        // 16 pixels high needs 16 matches.
        QVERIFY2(caretPixels >= at.height(), qPrintable(QStringLiteral("%1 caret pixels").arg(caretPixels)));
    }

    void drawsNothingBehindItsText_data()
    {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<QString>("styleSheet");
        QTest::newRow("one line") << 1 << QString();
        // The rule names other widgets, yet any application style sheet makes Qt draw through its
        // style sheet style, which can change how a field's background is painted.
        QTest::newRow("one line, application style sheet")
            << 1 << QStringLiteral("QMessageBox QLabel { min-width: 380px; }");
        QTest::newRow("wrapping, application style sheet")
            << 3 << QStringLiteral("QMessageBox QLabel { min-width: 380px; }");
    }
    void drawsNothingBehindItsText()
    {
        QFETCH(int, maxLines);
        QFETCH(QString, styleSheet);
        qApp->setStyleSheet(styleSheet);
        // Runs on early returns too. A failed check leaves the test function at once, and the
        // style sheet would otherwise stay on for the tests that follow.
        const auto restore = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        FilledHost host;
        auto* layout = new QVBoxLayout(&host);
        auto* field = new ThemedTextField(&host);
        field->setMaxLines(maxLines);
        field->setText(QStringLiteral("Hi"));
        layout->addWidget(field);
        host.resize(300, 80);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QImage image = host.grab().toImage();
        // Right of the short text, inside the editor.
        const QRect editor(field->editor()->mapTo(&host, QPoint(0, 0)), field->editor()->size());
        // Three points close to the edges and away from the letters. A background or frame drawn
        // by the field would replace the host's colour there.
        for (const QPoint& point : { QPoint(editor.right() - 4, editor.top() + 3),
                 QPoint(editor.right() - 4, editor.center().y()), QPoint(editor.center().x(), editor.bottom() - 2) })
            QCOMPARE(image.pixelColor(point), FilledHost::kFill);
    }

    // A host that styles the field again on every theme change, after the field has taken the theme's colours
    // (the notes list's search field): the field keeps the new colours, typed text and placeholder alike.
    void keepsTheThemesColoursWhenItsHostRestylesIt_data()
    {
        QTest::addColumn<int>("maxLines");
        QTest::newRow("one line") << 1;
        QTest::newRow("wrapping") << 3;
    }
    void keepsTheThemesColoursWhenItsHostRestylesIt()
    {
        QFETCH(int, maxLines);
        // Starts from a known mode, so that the switch to dark below is a real change.
        ThemeManager::shared().setCurrentAppearanceMode(AppearanceMode::light);
        const auto restore
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(AppearanceMode::light); });
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        auto* field = new ThemedTextField(&host);
        field->setMaxLines(maxLines);
        field->setPlaceholder(QStringLiteral("Search.."));
        layout->addWidget(field);
        const auto style = [field] {
            field->setTextColor(palette::primaryText());
            field->setStyleSheet(QStringLiteral("QLineEdit, QTextEdit { background: transparent; border: none; }"));
        };
        style();
        // Connected after the field was built, so the host's restyling runs after handlers the
        // field connected in its constructor. The host as context ends the connection when it is
        // destroyed.
        connect(&ThemeManager::shared(), &ThemeManager::themeChanged, &host, style);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        ThemeManager::shared().setCurrentAppearanceMode(AppearanceMode::dark);
        // Read without waiting, so the new colours must be in place by the time the mode setter
        // returns.
        QCOMPARE(field->editor()->palette().color(QPalette::Text), ThemeManager::darkPrimaryText());
        QCOMPARE(field->editor()->palette().color(QPalette::PlaceholderText), ThemeManager::darkSecondaryText());
        // Switching back catches a colour that followed the first change and then stuck.
        ThemeManager::shared().setCurrentAppearanceMode(AppearanceMode::light);
        QCOMPARE(field->editor()->palette().color(QPalette::Text), ThemeManager::lightPrimaryText());
        QCOMPARE(field->editor()->palette().color(QPalette::PlaceholderText), ThemeManager::lightSecondaryText());
    }

    void editorPlaceholderHeightAndFocus()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* editor = new ThemedTextEditor(&window);
        auto* other = new QPushButton(QStringLiteral("Other"), &window);
        layout->addWidget(editor);
        layout->addWidget(other);
        editor->setPlaceholder(QStringLiteral("Write something"));
        window.resize(320, 400);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Takes the focus away before the spy is created, so that the count starts with the editor
        // unfocused.
        other->setFocus();
        QSignalSpy focus(editor, &ThemedTextEditor::focusedChanged);

        QVERIFY(editor->showsPlaceholder());
        QCOMPARE(editor->sizeHint().height(), ThemedTextEditor::kMinimumHeight);
        editor->setFocused(true);
        QVERIFY(editor->hasFocus());
        // The focus alone hides the placeholder, even though the editor is still empty.
        QVERIFY(!editor->showsPlaceholder());
        editor->setFocused(false); // never takes the focus away
        QVERIFY(editor->hasFocus());
        QTest::keyClicks(editor, QStringLiteral("one"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, QStringLiteral("two"));
        // Unlike in the field, Return inserts a line break here, reported as a plain line feed.
        QCOMPARE(editor->text(), QStringLiteral("one\ntwo"));
        other->setFocus();
        // One signal for gaining the focus and one for losing it. The call to setFocused(false) in
        // between changed nothing and must not be counted.
        QCOMPARE(focus.count(), 2);
        QVERIFY(!editor->isFocused());
        QVERIFY(!editor->showsPlaceholder());

        editor->setText(QStringLiteral("line\n").repeated(40));
        // Forty lines need more than the window's 400 pixels, so the hint follows the content and
        // not the space available.
        QVERIFY(editor->sizeHint().height() > 400);
        editor->setText(QString());
        QVERIFY(editor->showsPlaceholder());
        QCOMPARE(editor->sizeHint().height(), ThemedTextEditor::kMinimumHeight);
    }

    // A text whose line endings the document keeps as plain line breaks is the text it shows: given again (the
    // screen refreshes often), it leaves the caret and the selection where they were.
    void settingTheShownTextAgainKeepsTheCaret_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("CRLF") << QStringLiteral("## Plan\r\n- ship\r\n- test");
        QTest::newRow("CR") << QStringLiteral("## Plan\r- ship\r- test");
        QTest::newRow("line separator") << QStringLiteral("## Plan\u2028- ship\u2029- test");
    }
    void settingTheShownTextAgainKeepsTheCaret()
    {
        QFETCH(QString, text);
        ThemedTextEditor editor;
        editor.setText(text);
        QCOMPARE(editor.text(), QStringLiteral("## Plan\n- ship\n- test"));
        QTextCursor cursor = editor.textCursor();
        // In the normalised text the first line takes positions 0 to 6, its break 7 and the dash
        // with its space 8 and 9, so 10 to 14 selects "ship". In the raw CRLF string the same word
        // starts at 11, since that break has two characters.
        cursor.setPosition(10);
        cursor.setPosition(14, QTextCursor::KeepAnchor);
        editor.setTextCursor(cursor);
        // The raw string differs from what text() returns, so a plain comparison of the two would
        // load the text again and reset the cursor.
        editor.setText(text);
        QCOMPARE(editor.textCursor().anchor(), 10);
        QCOMPARE(editor.textCursor().position(), 14);
    }

    void editorRoundTripKeepsSelectionAndUndo()
    {
        ThemedTextEditor editor;
        QStringList reported;
        connect(&editor, &ThemedTextEditor::textEdited, this, [&](const QString& text) {
            reported.append(text);
            // Calls back into the editor while it is still reporting the change, so setText has to
            // cope with being entered from its own signal.
            editor.setText(text); // the model writes back what it was given
        });
        editor.show();
        editor.setFocus();
        QTest::keyClicks(&editor, QStringLiteral("hello"));
        QCOMPARE(reported.last(), QStringLiteral("hello"));
        QCOMPARE(editor.textCursor().position(), 5);
        // QTextEdit::setPlainText clears the undo history, so history that is still there shows
        // that the echoed text was not loaded again.
        QVERIFY(editor.document()->isUndoAvailable());
    }
};

// Supplies main() and creates the QApplication that the widgets need. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestThemedText)
#include "tst_themedtext.moc"
