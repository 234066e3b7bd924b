/*
 * Checks RecordingStopTemplateSheet, on its own and laid over another screen: which templates and
 * category headers it lists, how a choice reaches the generate button and the signals, where keys
 * and focus go, and how it sizes, wraps and colours its parts. Each test builds its own sheets
 * from a handmade list, acts by mouse, keys or direct calls, and reads the result through helpers
 * that leave out hidden widgets. The library of templates starts closed, so tests that need its
 * rows open it first. Height changes are eased and some updates come late, so those checks wait.
 * The theme is shared by the whole program, and the test that changes it puts it back.
 */
#include "ui/summary/RecordingStopTemplateSheet.h"

#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>

using namespace pendra;

namespace {

// The description is built from the title, so "Sales" gets "About Sales". Without a category the
// template is uncategorised.
Template make(const QString& key, const QString& title, const std::optional<QString>& category = std::nullopt)
{
    return Template { key, title, QStringLiteral("About ") + title, category };
}

// The texts come in the order of the widget tree. Tests that compare whole lists therefore rely on
// the sheet adding its widgets in the order it shows them.
QStringList visibleTexts(const RecordingStopTemplateSheet& sheet, const QString& objectName)
{
    QStringList out;
    for (QLabel* label : sheet.findChildren<QLabel*>(objectName)) {
        // isVisibleTo() asks whether the label would show if the sheet did, so this also works for
        // a sheet that was not shown.
        if (label->isVisibleTo(&sheet))
            out.append(label->text());
    }
    return out;
}

QStringList rowKeys(const RecordingStopTemplateSheet& sheet)
{
    QStringList out;
    for (QWidget* row : sheet.findChildren<QWidget*>(QStringLiteral("templateRow"))) {
        // Rows carry their template key as a dynamic property, which lets tests tell them apart
        // without knowing the row class.
        if (row->isVisibleTo(&sheet))
            out.append(row->property("templateKey").toString());
    }
    return out;
}

int visibleCount(const RecordingStopTemplateSheet& sheet, const QString& objectName)
{
    int n = 0;
    for (QWidget* w : sheet.findChildren<QWidget*>(objectName))
        n += w->isVisibleTo(&sheet) ? 1 : 0;
    return n;
}

} // namespace

// The second constructor argument changes how sizes work in these tests: a sheet made with false
// eases its own height, as in libraryToggleAndTip(), while one made with true can be given any
// size and lays out a card within it.
class TestTemplateSheet : public QObject {
    Q_OBJECT

private slots:
    // Both lists have to look the same, because the sheet adds the Auto row itself and must not
    // list a template with that key a second time.
    void emptyListOffersOnlyAuto_data()
    {
        QTest::addColumn<QList<Template>>("templates");
        QTest::newRow("none loaded") << QList<Template> {};
        QTest::newRow("only the automatic one") << QList<Template> { make("default-summary", "Default") };
    }
    void emptyListOffersOnlyAuto()
    {
        QFETCH(QList<Template>, templates);
        RecordingStopTemplateSheet sheet(templates, false);
        sheet.show();
        QCOMPARE(rowKeys(sheet), QStringList { "default-summary" });
        // The count leaves out the automatic choice. At zero there is no library to open, so the
        // toggle and the tip are gone too.
        QCOMPARE(sheet.libraryTemplateCount(), 0);
        QCOMPARE(visibleCount(sheet, QStringLiteral("templateLibraryToggle")), 0);
        QCOMPARE(visibleCount(sheet, QStringLiteral("templateLibraryTip")), 0);
        QCOMPARE(sheet.generateButtonTitle(), QStringLiteral("Generate Summary"));
        QSignalSpy generate(&sheet, &RecordingStopTemplateSheet::generateWithTemplateRequested);
        QSignalSpy dismissed(&sheet, &RecordingStopTemplateSheet::dismissed);
        // The slot runs while the signal is being sent, so it sees how many dismissals there were
        // at that very moment. A failed check leaves only the lambda but still fails the test.
        QObject::connect(&sheet, &RecordingStopTemplateSheet::generateWithTemplateRequested, &sheet,
            [&] { QCOMPARE(dismissed.size(), 0); }); // the choice is told before the panel closes
        // Nothing was chosen, so Return generates with the automatic key.
        QTest::keyClick(&sheet, Qt::Key_Return);
        QCOMPARE(generate.size(), 1);
        QCOMPARE(generate.first().first().toString(), QStringLiteral("default-summary"));
        QCOMPARE(dismissed.size(), 1);
        // A closed panel does nothing more.
        QTest::keyClick(&sheet, Qt::Key_Return);
        QCOMPARE(generate.size(), 1);
    }

    void libraryToggleAndTip_data()
    {
        // The number in the title counts the templates besides Auto, and the wording stays plural
        // even for one.
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("toggle");
        QTest::newRow("one, no singular") << 1 << "Show 1 More Templates";
        QTest::newRow("three") << 3 << "Show 3 More Templates";
    }
    void libraryToggleAndTip()
    {
        QFETCH(int, count);
        QFETCH(QString, toggle);
        QList<Template> templates;
        for (int i = 0; i < count; ++i)
            templates.append(make(QStringLiteral("t%1").arg(i), QStringLiteral("Template %1").arg(i)));
        RecordingStopTemplateSheet sheet(templates, false);
        sheet.show();
        QCOMPARE(sheet.libraryToggleTitle(), toggle);
        QCOMPARE(visibleCount(sheet, QStringLiteral("templateLibraryTip")), 1);
        QCOMPARE(sheet.height(), 390);
        // With the library closed the limit is 390 even where there is plenty of room; line by
        // line below, opening it raises the limit.
        QCOMPARE(sheet.cardLimit(QSize(1000, 1000)).height(), 390);
        QTest::mouseClick(sheet.findChild<QAbstractButton*>(QStringLiteral("templateLibraryToggle")), Qt::LeftButton);
        QVERIFY(sheet.showAllTemplates());
        QCOMPARE(sheet.libraryToggleTitle(), QStringLiteral("Hide Template Library"));
        QCOMPARE(visibleCount(sheet, QStringLiteral("templateLibraryTip")), 0);
        // The Auto row comes on top of the library, so three templates give four rows.
        QCOMPARE(rowKeys(sheet).size(), count + 1);
        // Templates without a category are listed with no header and no divider.
        QCOMPARE(visibleCount(sheet, QStringLiteral("templateCategoryHeader")), 0);
        QCOMPARE(visibleCount(sheet, QStringLiteral("templateCategoryDivider")), 0);
        // The sheet eases to its new height rather than jumping there.
        QVERIFY(sheet.isResizing());
        // The event loop has had no time to finish the easing, so the height must still be below
        // its goal. The wait that follows lets it run to 520.
        QVERIFY(sheet.height() < 520);
        QTRY_COMPARE(sheet.height(), 520);
        QVERIFY(!sheet.isResizing());
        // The limit for a card is not the sheet's own height: once open it is 620, while this
        // sheet settles at 520.
        QCOMPARE(sheet.cardLimit(QSize(1000, 1000)).height(), 620);
    }

    void categoriesInOrder_data()
    {
        QTest::addColumn<QList<Template>>("templates");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<int>("dividers");
        // Uncategorised templates keep their given order, and an empty category counts as none, so
        // u1 and u2 come first. Categories sort by their raw names with case counting: the capital
        // Z comes before the small m, although the header "Meeting Notes" would sort before
        // "Zoom". Inside a category the given order stays, m1 before m2. Each of the two headers
        // follows other templates, so there are two dividers.
        QTest::newRow("uncategorised first, then Zoom before meeting-notes")
            << QList<Template> { make("m1", "Meeting Notes", QStringLiteral("meeting-notes")), make("u1", "Plain"),
                   make("z1", "Zoom Call", QStringLiteral("Zoom")), make("u2", "Other", QStringLiteral("")),
                   make("m2", "Standup", QStringLiteral("meeting-notes")) }
            << QStringList { "default-summary", "u1", "u2", "z1", "m1", "m2" }
            << QStringList { "Zoom", "Meeting Notes" } << 2;
        // The names sort as "all-hands", then "sales_CALL", against the given order. Only the
        // second category has another one above it, hence one divider.
        QTest::newRow("categories only: no divider above the first")
            << QList<Template> { make("s1", "Sales", QStringLiteral("sales_CALL")),
                   make("a1", "All hands", QStringLiteral("all-hands")) }
            << QStringList { "default-summary", "a1", "s1" } << QStringList { "All Hands", "Sales Call" } << 1;
    }
    void categoriesInOrder()
    {
        QFETCH(QList<Template>, templates);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, headers);
        QFETCH(int, dividers);
        RecordingStopTemplateSheet sheet(templates, true);
        sheet.resize(1000, 800);
        sheet.show();
        // While the library is closed its rows do not count as visible, and the list would hold
        // Auto alone.
        sheet.toggleTemplateLibrary();
        QCOMPARE(rowKeys(sheet), keys);
        QCOMPARE(visibleTexts(sheet, QStringLiteral("templateCategoryHeader")), headers);
        QCOMPARE(visibleCount(sheet, QStringLiteral("templateCategoryDivider")), dividers);
    }

    void choosingATemplate()
    {
        // The second template has tags and an ampersand in its title and tags in its key. All of
        // it must come through as plain characters.
        RecordingStopTemplateSheet sheet({ make("meeting", "Meeting Notes"), make("<b>x</b>", "A & <b>B</b>") }, true);
        sheet.resize(900, 700);
        sheet.show();
        sheet.toggleTemplateLibrary();
        QWidget* meeting = nullptr;
        for (QWidget* row : sheet.findChildren<QWidget*>(QStringLiteral("templateRow"))) {
            if (row->property("templateKey") == QStringLiteral("meeting"))
                meeting = row;
        }
        QVERIFY(meeting);
        QTest::mouseClick(meeting, Qt::LeftButton);
        QCOMPARE(sheet.selectedTemplateKey(), QStringLiteral("meeting"));
        QCOMPARE(sheet.generateButtonTitle(), QStringLiteral("Generate with Meeting Notes"));
        sheet.selectTemplate(QStringLiteral("<b>x</b>"));
        QCOMPARE(sheet.generateButtonTitle(), QStringLiteral("Generate with A & <b>B</b>"));
        // In a Qt button text a single ampersand marks a shortcut letter. The name given to a
        // screen reader must still carry the title unchanged, with one ampersand.
        QCOMPARE(sheet.findChild<QAbstractButton*>(QStringLiteral("templateGenerateButton"))->accessibleName(),
            QStringLiteral("Generate with A & <b>B</b>"));
        // A key that no template has falls back to Auto for the title, rather than showing an
        // empty one.
        sheet.selectTemplate(QStringLiteral("gone"));
        QCOMPARE(sheet.selectedTemplateTitle(), QStringLiteral("Auto"));
        // Goes back to a known key, so the signal below has a real choice to carry.
        sheet.selectTemplate(QStringLiteral("meeting"));
        QSignalSpy generate(&sheet, &RecordingStopTemplateSheet::generateWithTemplateRequested);
        QTest::mouseClick(sheet.findChild<QAbstractButton*>(QStringLiteral("templateGenerateButton")), Qt::LeftButton);
        QCOMPARE(generate.size(), 1);
        QCOMPARE(generate.first().first().toString(), QStringLiteral("meeting"));
    }

    // Templates that arrive while the panel is open join it in place: the open library lists them, the
    // choice stays while the new list holds it and falls back to Auto when it does not.
    void templatesArriveWhileOpen()
    {
        RecordingStopTemplateSheet sheet({ make("meeting", "Meeting Notes") }, true);
        sheet.resize(900, 700);
        sheet.show();
        sheet.toggleTemplateLibrary();
        sheet.selectTemplate(QStringLiteral("meeting"));
        // The pointer is compared after the new list has arrived: the button must be the same
        // object, not a rebuilt one.
        QWidget* generate = sheet.findChild<QWidget*>(QStringLiteral("templateGenerateButton"));
        sheet.setTemplates({ make("meeting", "Meeting Notes"), make("sales", "Sales Call", QStringLiteral("sales")) });
        QCOMPARE(sheet.findChild<QWidget*>(QStringLiteral("templateGenerateButton")), generate);
        QVERIFY(sheet.showAllTemplates());
        // Waits, since rows of the old list may go away later than the call that replaced them.
        QTRY_COMPARE(rowKeys(sheet), QStringList({ "default-summary", "meeting", "sales" }));
        QCOMPARE(sheet.selectedTemplateKey(), QStringLiteral("meeting"));
        // The new list no longer holds "meeting", so both the key and the button title return to
        // the automatic choice.
        sheet.setTemplates({ make("sales", "Sales Call", QStringLiteral("sales")) });
        QCOMPARE(sheet.selectedTemplateKey(), RecordingStopTemplateSheet::kAutoKey);
        QCOMPARE(sheet.generateButtonTitle(), QStringLiteral("Generate Summary"));
        // With no templates left there is nothing to open, so the library closes by itself.
        sheet.setTemplates({});
        QVERIFY(!sheet.showAllTemplates());
        QTRY_COMPARE(rowKeys(sheet), QStringList({ "default-summary" }));
    }

    void keyboardChoosesATemplate()
    {
        RecordingStopTemplateSheet sheet(
            { make("meeting", "Meeting Notes"), make("lecture", "Lecture", "School") }, true);
        sheet.resize(900, 700);
        sheet.show();
        sheet.toggleTemplateLibrary();
        // Looks the row up on every call instead of keeping a pointer, so the test does not depend
        // on rows outliving a choice. Returns null when no row has the key.
        const auto rowFor = [&sheet](const QString& key) -> QWidget* {
            for (QWidget* row : sheet.findChildren<QWidget*>(QStringLiteral("templateRow"))) {
                if (row->property("templateKey") == key)
                    return row;
            }
            return nullptr;
        };
        // Set up before the loop, so it also shows that Space chooses without generating.
        QSignalSpy generate(&sheet, &RecordingStopTemplateSheet::generateWithTemplateRequested);
        // Uncategorised and categorised rows alike: Tab reaches them and Space chooses.
        for (const QString& key : { QStringLiteral("meeting"), QStringLiteral("lecture") }) {
            QWidget* row = rowFor(key);
            QVERIFY(row);
            QVERIFY(row->focusPolicy() & Qt::TabFocus);
            QTest::keyClick(row, Qt::Key_Space);
            QCOMPARE(sheet.selectedTemplateKey(), key);
            QCOMPARE(generate.size(), 0);
        }
        // Return on a template generates with the chosen one, as it does anywhere on the sheet.
        QTest::keyClick(rowFor(QStringLiteral("lecture")), Qt::Key_Return);
        QCOMPARE(generate.size(), 1);
        QCOMPARE(generate.first().first().toString(), QStringLiteral("lecture"));
    }

    // A screen reader hears each template as one of a set of choices, and which one is chosen.
    void rowsReadAsChoices()
    {
        RecordingStopTemplateSheet sheet({ make("meeting", "Meeting Notes") }, false);
        sheet.toggleTemplateLibrary();
        // The interfaces are held across selectTemplate() below. Choosing must therefore update
        // the rows in place, since a rebuilt row would leave a dangling pointer here.
        QHash<QString, QAccessibleInterface*> rows;
        for (QWidget* row : sheet.findChildren<QWidget*>(QStringLiteral("templateRow")))
            rows.insert(row->property("templateKey").toString(), QAccessible::queryAccessibleInterface(row));
        // Auto and the one template.
        QCOMPARE(rows.size(), 2);
        QAccessibleInterface* automatic = rows.value(RecordingStopTemplateSheet::kAutoKey);
        QAccessibleInterface* meeting = rows.value(QStringLiteral("meeting"));
        QCOMPARE(meeting->role(), QAccessible::RadioButton);
        QCOMPARE(meeting->text(QAccessible::Name), QStringLiteral("Meeting Notes"));
        // Auto is the choice a new sheet starts with.
        QVERIFY(automatic->state().checked);
        QVERIFY(!meeting->state().checked);
        sheet.selectTemplate(QStringLiteral("meeting"));
        QVERIFY(!automatic->state().checked);
        QVERIFY(meeting->state().checked);
    }

    // A template's title or description with line breaks in it (the backend's texts) shows as the same text
    // on one line would: the title whole, the description's words apart, the button naming the whole title.
    void lineBreaksInATemplateShowAsSpaces_data()
    {
        // Covers the line feed, the pair of carriage return and line feed, and the Unicode line
        // and paragraph separators (U+2028 and U+2029).
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::newRow("line feed in the title") << QStringLiteral("Weekly\nsync") << QStringLiteral("First line");
        QTest::newRow("carriage return and line feed in the description")
            << QStringLiteral("Weekly sync") << QStringLiteral("First line\r\nsecond line");
        QTest::newRow("separators") << QStringLiteral("Weekly\u2028sync")
                                    << QStringLiteral("First line\u2029second line");
    }
    void lineBreaksInATemplateShowAsSpaces()
    {
        QFETCH(QString, title);
        QFETCH(QString, description);
        // Returns a picture of the template's row and the name of the generate button. QVERIFY
        // cannot be used in a lambda that returns a value, so a failed step gives an empty pair
        // for the caller to notice.
        const auto shown = [](const QString& rowTitle, const QString& rowDescription) {
            RecordingStopTemplateSheet sheet(
                { Template { QStringLiteral("t"), rowTitle, rowDescription, std::nullopt } }, false);
            sheet.toggleTemplateLibrary();
            // The template has to be the chosen one, or the button would not name its title.
            sheet.selectTemplate(QStringLiteral("t"));
            sheet.resize(600, 700);
            sheet.show();
            if (!QTest::qWaitForWindowExposed(&sheet))
                return std::pair { QImage(), QString() };
            QWidget* row = nullptr;
            for (QWidget* w : sheet.findChildren<QWidget*>(QStringLiteral("templateRow")))
                if (w->property("templateKey").toString() == QStringLiteral("t"))
                    row = w;
            auto* generate = sheet.findChild<QWidget*>(QStringLiteral("templateGenerateButton"));
            if (!row || !generate)
                return std::pair { QImage(), QString() };
            return std::pair { row->grab().toImage(), generate->accessibleName() };
        };
        const auto [withBreaks, button] = shown(title, description);
        QString flatTitle = title;
        QString flatDescription = description;
        for (QString* text : { &flatTitle, &flatDescription }) {
            // The pair goes first and as a whole: "First line\r\nsecond line" gets one space. The
            // pattern below has no carriage return, so replacing line feeds first would leave one
            // behind.
            text->replace(QStringLiteral("\r\n"), QStringLiteral(" "));
            text->replace(QRegularExpression(QStringLiteral("[\n\u2028\u2029]")), QStringLiteral(" "));
        }
        const auto [onOneLine, expectedButton] = shown(flatTitle, flatDescription);
        // Two null pictures would compare as equal, so a failed rendering has to be ruled out
        // first.
        QVERIFY(!onOneLine.isNull());
        // Every pixel counts, so the text must also wrap and shorten at the same places.
        QVERIFY(withBreaks == onOneLine);
        QCOMPARE(button, expectedButton);
        QCOMPARE(button, QStringLiteral("Generate with ") + flatTitle);
    }

    // A description word longer than the row (a link, a run of letters) breaks where the line ends and the
    // second line ends in an ellipsis: nothing runs into the row's right-hand padding.
    void aLongWordInADescriptionStaysInItsRow()
    {
        // 220 characters without a space, so wrapping between words cannot help.
        const QString word = QStringLiteral("https://example.com/") + QString(200, u'x');
        RecordingStopTemplateSheet sheet(
            { Template { QStringLiteral("long"), QStringLiteral("Weekly sync"), word, std::nullopt },
                Template {
                    QStringLiteral("short"), QStringLiteral("Weekly sync"), QStringLiteral("Short"), std::nullopt } },
            false);
        sheet.toggleTemplateLibrary();
        sheet.selectTemplate(QStringLiteral("long"));
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // Row sizes are read and pictures taken below, so the easing has to be over.
        QTRY_VERIFY(!sheet.isResizing());
        QWidget* longRow = nullptr;
        QWidget* shortRow = nullptr;
        for (QWidget* w : sheet.findChildren<QWidget*>(QStringLiteral("templateRow"))) {
            const QString key = w->property("templateKey").toString();
            if (key == QStringLiteral("long"))
                longRow = w;
            else if (key == QStringLiteral("short"))
                shortRow = w;
        }
        QVERIFY(longRow && shortRow);
        // The long description takes a second line and makes its row taller. A row of equal height
        // would mean that the text was cut after one line.
        QVERIFY2(longRow->height() > shortRow->height(),
            qPrintable(QStringLiteral("%1 vs %2").arg(longRow->height()).arg(shortRow->height())));
        const QImage shot = longRow->grab().toImage();
        // The background colour is taken from the picture itself, near the bottom edge in the
        // middle, so the test does not depend on the theme's colours.
        const QColor tint = shot.pixelColor(shot.width() / 2, shot.height() - 3);
        // Looks at a strip by the right edge, leaving out the last 3 columns and 8 pixels at the
        // top and bottom. In a row 500 wide these are columns 489 to 496; any other colour there
        // is text that ran too far.
        for (int y = 8; y < shot.height() - 8; ++y) {
            for (int x = shot.width() - 11; x < shot.width() - 3; ++x)
                QVERIFY2(shot.pixelColor(x, y) == tint, qPrintable(QStringLiteral("ink at %1,%2").arg(x).arg(y)));
        }
    }

    // Laid over a screen, the panel keeps Tab and Shift+Tab among its templates: the controls it covers
    // never take the keys, so Escape still answers on the panel after a round of Tabs.
    void tabStaysOnTheSheet_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::newRow("Tab") << true;
        QTest::newRow("Shift+Tab") << false;
    }
    void tabStaysOnTheSheet()
    {
        QFETCH(bool, forward);
        QWidget screen;
        screen.resize(900, 700);
        // Tab order follows the order in which widgets are made. One field comes before the sheet
        // and one after it, so leaving the sheet in either direction would land on a covered
        // control.
        auto* behind = new QVBoxLayout(&screen);
        auto* before = new QLineEdit(&screen);
        behind->addWidget(before);
        behind->addWidget(new QPushButton(QStringLiteral("Covered"), &screen));
        auto* sheet = new RecordingStopTemplateSheet(
            { make("meeting", "Meeting Notes"), make("lecture", "Lecture", "School") }, true, &screen);
        auto* after = new QLineEdit(&screen);
        behind->addWidget(after);
        // The sheet is not in the layout, so it is stretched over the screen by hand.
        sheet->setGeometry(screen.rect());
        screen.show();
        // Keyboard focus needs an active window, not just a visible one.
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        sheet->toggleTemplateLibrary();
        // The second field was made after the sheet and would otherwise be stacked above it.
        sheet->raise();
        sheet->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(sheet->hasFocus());
        QSet<QString> reached;
        // The stops are three rows and the toggle, so eight presses go round more than once and
        // pass both ends of the chain.
        for (int i = 0; i < 8; ++i) {
            // The key goes to whichever widget holds the focus, as a real key press would.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
            QWidget* focused = QApplication::focusWidget();
            // Checked after every press, because focus that leaves the sheet and comes back later
            // would go unnoticed at the end.
            QVERIFY2(focused && sheet->isAncestorOf(focused),
                qPrintable(focused ? QString::fromLatin1(focused->metaObject()->className()) : QStringLiteral("none")));
            if (focused->objectName() == QStringLiteral("templateRow"))
                reached.insert(focused->property("templateKey").toString());
            else
                QCOMPARE(focused->objectName(), QStringLiteral("templateLibraryToggle"));
        }
        QCOMPARE(reached, QSet<QString>({ "default-summary", "meeting", "lecture" }));
        // Letters typed now must not end up in a covered field.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
        QVERIFY(before->text().isEmpty() && after->text().isEmpty());
        QSignalSpy later(sheet, &RecordingStopTemplateSheet::generateLaterRequested);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(later.size(), 1);
    }

    // Opening or closing the library rebuilds the templates; the keyboard focus stays on the sheet, so
    // the library opens from the keyboard and Return still generates once the chosen row is hidden.
    void focusSurvivesTheLibraryToggle()
    {
        RecordingStopTemplateSheet sheet({ make("meeting", "Meeting Notes") }, true);
        sheet.resize(900, 700);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        sheet.setFocus(Qt::OtherFocusReason);
        const auto focusName = [] {
            QWidget* focused = QApplication::focusWidget();
            return focused ? focused->objectName() : QString();
        };
        // Presses Tab until the toggle has the focus, three times at most, so the number of stops
        // before it may vary a little. The check that follows fails if it was not reached.
        for (int i = 0; i < 3 && focusName() != QStringLiteral("templateLibraryToggle"); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("templateLibraryToggle"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(sheet.showAllTemplates());
        // The rebuild may give the focus back late, so the name is waited for.
        QTRY_COMPARE(focusName(), QStringLiteral("templateLibraryToggle"));

        QWidget* meeting = nullptr;
        for (QWidget* row : sheet.findChildren<QWidget*>(QStringLiteral("templateRow"))) {
            // Hidden rows are skipped, so a row left over from before the rebuild is not picked.
            if (row->property("templateKey") == QStringLiteral("meeting") && row->isVisibleTo(&sheet))
                meeting = row;
        }
        QVERIFY(meeting);
        QTest::mouseClick(meeting, Qt::LeftButton);
        // Puts the focus on the row itself, so closing the library hides the very widget that
        // holds it.
        meeting->setFocus(Qt::MouseFocusReason);
        QCOMPARE(sheet.selectedTemplateKey(), QStringLiteral("meeting"));
        sheet.toggleTemplateLibrary();
        QVERIFY(!sheet.showAllTemplates());
        // The focus widget is asked for again, as the old row may be gone after the rebuild. The
        // sheet itself or anything inside it will do, since Return works from both.
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused && (focused == &sheet || sheet.isAncestorOf(focused)));
        QSignalSpy generate(&sheet, &RecordingStopTemplateSheet::generateWithTemplateRequested);
        QTest::keyClick(focused, Qt::Key_Return);
        QCOMPARE(generate.size(), 1);
        // The choice outlives its row: "meeting" is still used though the library is closed.
        QCOMPARE(generate.first().first().toString(), QStringLiteral("meeting"));
    }

    void hoverKeepsSelectionFirst()
    {
        RecordingStopTemplateSheet sheet({ make("a", "A") }, false);
        sheet.show();
        // Auto is the chosen row here, and hovering over it is reported all the same. Passing no
        // key ends the hover.
        sheet.setHoveredTemplateKey(QStringLiteral("default-summary"));
        QCOMPARE(sheet.hoveredTemplateKey(), std::optional<QString>("default-summary"));
        sheet.setHoveredTemplateKey(std::nullopt);
        QVERIFY(!sheet.hoveredTemplateKey());
    }

    void laterAndClose()
    {
        RecordingStopTemplateSheet later({}, true);
        later.show();
        QSignalSpy laterSpy(&later, &RecordingStopTemplateSheet::generateLaterRequested);
        QSignalSpy laterDismissed(&later, &RecordingStopTemplateSheet::dismissed);
        // Escape means generating later: that signal is sent once, and the sheet is dismissed as
        // well.
        QTest::keyClick(&later, Qt::Key_Escape);
        QCOMPARE(laterSpy.size(), 1);
        QCOMPARE(laterDismissed.size(), 1);

        RecordingStopTemplateSheet closing({}, true);
        closing.resize(800, 600);
        closing.show();
        QSignalSpy generate(&closing, &RecordingStopTemplateSheet::generateWithTemplateRequested);
        QSignalSpy laterSpy2(&closing, &RecordingStopTemplateSheet::generateLaterRequested);
        QSignalSpy dismissed(&closing, &RecordingStopTemplateSheet::dismissed);
        // The close button only dismisses. Neither generating now nor generating later may be
        // reported, so the caller can tell the three ways out apart.
        QTest::mouseClick(
            closing.findChild<QAbstractButton*>(QStringLiteral("templateSheetCloseButton")), Qt::LeftButton);
        QCOMPARE(dismissed.size(), 1);
        QCOMPARE(generate.size(), 0);
        QCOMPARE(laterSpy2.size(), 0);
        // Keys with modifiers are not the panel's.
        RecordingStopTemplateSheet modified({}, true);
        modified.show();
        // Return and Escape both end in a dismissal when they are handled, so watching this one
        // signal covers both keys.
        QSignalSpy none(&modified, &RecordingStopTemplateSheet::dismissed);
        QTest::keyClick(&modified, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(&modified, Qt::Key_Escape, Qt::ShiftModifier);
        QCOMPARE(none.size(), 0);
    }

    void cardLimits()
    {
        RecordingStopTemplateSheet sheet({ make("a", "A") }, true);
        // The open library has the larger height limit. Closed, the height would stop at 390.
        sheet.toggleTemplateLibrary();
        // The card keeps 40 less than the window in each direction, up to a cap. From 1000 by 600
        // that leaves 960 by 560, and the width is cut to 760. A window 700 wide leaves 660, under
        // the cap.
        QCOMPARE(sheet.cardLimit(QSize(1000, 600)), QSize(760, 560));
        QCOMPARE(sheet.cardLimit(QSize(700, 600)).width(), 660);
        sheet.resize(1000, 600);
        sheet.show();
        QWidget* card = sheet.findChild<QWidget*>(QStringLiteral("templateSheetCard"));
        QTRY_VERIFY(!sheet.isResizing());
        QVERIFY(card->width() <= 760 && card->height() <= 560);

        // Closing the library eases the card down to its closed height, never past the window.
        const int open = card->height();
        sheet.toggleTemplateLibrary();
        QVERIFY(sheet.isResizing());
        // The closing has only begun, so the card must not have jumped yet.
        QCOMPARE(card->height(), open);
        QTRY_VERIFY(!sheet.isResizing());
        QVERIFY(card->height() <= 390);
        // With a single template the open card may already be no taller than 390, and then it need
        // not shrink.
        QVERIFY(card->height() < open || open <= 390);
    }

    // In a pane as narrow as the note screen gets, the card's texts wrap onto more lines: the heading and
    // the tip under the templates still show whole, above the buttons.
    void narrowCardShowsItsTextsWhole_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrowest pane") << 340;
        QTest::newRow("wide pane") << 900;
    }
    void narrowCardShowsItsTextsWhole()
    {
        QFETCH(int, width);
        RecordingStopTemplateSheet sheet({ make("a", "A"), make("b", "B") }, true);
        sheet.resize(width, 700);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        auto* heading = sheet.findChild<QLabel*>(QStringLiteral("templateSheetHeading"));
        auto* tip = sheet.findChild<QLabel*>(QStringLiteral("templateLibraryTip"));
        auto* generate = sheet.findChild<QWidget*>(QStringLiteral("templateGenerateButton"));
        QVERIFY(heading && tip && generate);
        // The library is closed here, which is when the tip is shown.
        QTRY_VERIFY(tip->isVisible());
        // On one line it must fit; wrapped, it must have the height of its lines.
        const bool headingShows = heading->wordWrap()
            ? heading->height() >= heading->heightForWidth(heading->width())
            : heading->fontMetrics().horizontalAdvance(heading->text()) <= heading->contentsRect().width();
        QVERIFY2(
            headingShows, qPrintable(QStringLiteral("heading %1x%2").arg(heading->width()).arg(heading->height())));
        // The tip's last line lies within the area that shows it, and above the buttons.
        QWidget* shown = tip->parentWidget()->parentWidget();
        // Uses the height the text needs at this width, not the label's actual height, so a
        // squeezed label cannot pass. All positions are mapped to the sheet so that they can be
        // compared.
        const int tipBottom = tip->mapTo(&sheet, QPoint(0, tip->heightForWidth(tip->width()))).y();
        QVERIFY2(tipBottom <= shown->mapTo(&sheet, QPoint(0, shown->height())).y(),
            qPrintable(QStringLiteral("tip ends at %1, its area at %2")
                           .arg(tipBottom)
                           .arg(shown->mapTo(&sheet, QPoint(0, shown->height())).y())));
        // The origin of the button, mapped to the sheet, is its top edge.
        QVERIFY(tipBottom < generate->mapTo(&sheet, QPoint()).y());
    }

    // A long category name in a narrow pane wraps under its divider: the library stays as wide as the pane,
    // so its templates keep their right-hand side.
    void longCategoryWrapsInANarrowPane()
    {
        // Headers turn dashes into spaces, so this long name has places where it can wrap.
        RecordingStopTemplateSheet sheet(
            { make("a", "A", QStringLiteral("customer-research-for-the-enterprise-pilot-programme")) }, true);
        sheet.resize(340, 700);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        sheet.toggleTemplateLibrary();
        QTRY_VERIFY(!sheet.isResizing());
        auto* header = sheet.findChild<QLabel*>(QStringLiteral("templateCategoryHeader"));
        QVERIFY(header && header->isVisible());
        // The same rule as for the heading: a wrapped label needs the height of its lines, an
        // unwrapped one the width of its text.
        const bool headerShows = header->wordWrap()
            ? header->height() >= header->heightForWidth(header->width())
            : header->fontMetrics().horizontalAdvance(header->text()) <= header->contentsRect().width();
        QVERIFY2(headerShows, qPrintable(QStringLiteral("header %1x%2").arg(header->width()).arg(header->height())));
        QWidget* row = nullptr;
        for (QWidget* w : sheet.findChildren<QWidget*>(QStringLiteral("templateRow")))
            if (w->property("templateKey").toString() == QLatin1String("a"))
                row = w;
        QVERIFY(row);
        // The area that shows the library: what lies right of it is cut off.
        QWidget* shown = header->parentWidget()->parentWidget()->parentWidget();
        // The row's right edge, in the coordinates of the area that shows it. A value beyond that
        // area's width means that the wide header has pushed the row out of sight.
        const int rowRight = row->mapTo(shown, QPoint(row->width(), 0)).x();
        QVERIFY2(rowRight <= shown->width(),
            qPrintable(QStringLiteral("row ends at %1 of %2").arg(rowRight).arg(shown->width())));
    }

    void cardOutlineRunsAlongTheTemplates()
    {
        RecordingStopTemplateSheet sheet({ make("a", "A"), make("b", "B") }, true);
        // Wider than the card's limit of 760, so both side outlines lie well inside the sheet.
        sheet.resize(1000, 600);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QTRY_VERIFY(!sheet.isResizing());
        QWidget* card = sheet.findChild<QWidget*>(QStringLiteral("templateSheetCard"));
        QWidget* heading = sheet.findChild<QWidget*>(QStringLiteral("templateSheetHeading"));
        QWidget* autoBox = sheet.findChild<QWidget*>(QStringLiteral("templateAutoBox"));
        QVERIFY(card && heading && autoBox);
        const QImage shot = sheet.grab().toImage();
        // The geometry is relative to the card's parent but is used on the sheet's picture as it
        // is, so the card has to sit directly in the sheet or in something at its origin.
        const QRect frame = card->geometry();
        // The outline stands out from the fill just inside it, beside the heading and the templates alike.
        for (QWidget* beside : { heading, autoBox }) {
            // The heading and the templates are separate widgets inside the card, and either could
            // paint over the outline, so each is measured at its own height.
            const int y = beside->mapTo(&sheet, beside->rect().center()).y();
            // QRect::right() is the last column inside the rectangle, so both edges are pixels of
            // the card, and each is compared with the one three columns further in.
            for (const auto& [edge, inside] :
                { std::pair(frame.left(), frame.left() + 3), std::pair(frame.right(), frame.right() - 3) }) {
                const int contrast
                    = std::abs(shot.pixelColor(edge, y).lightness() - shot.pixelColor(inside, y).lightness());
                QVERIFY2(contrast >= 8, qPrintable(QStringLiteral("%1 at y %2: %3").arg(edge).arg(y).arg(contrast)));
            }
        }
    }

    // The desktop can switch between light and dark while the sheet is open: the lines above and below the
    // templates take the new border colour with the rest of the card.
    void dividersFollowTheAppearance()
    {
        // Starting from light makes the later switch a real change, whatever mode was set before.
        ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light);
        // The theme manager is shared, and a failed check returns early. The guard restores light
        // on every way out, so later tests are not drawn in dark.
        const auto restore
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light); });
        RecordingStopTemplateSheet sheet({ make("a", "A") }, true);
        ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::dark);
        int lines = 0;
        for (QFrame* line : sheet.findChildren<QFrame*>()) {
            // The dividers have no name to look for, so they are known by their maximum height of
            // 1 and their filled background. Other frames, labels among them, are skipped.
            if (line->maximumHeight() != 1 || !line->autoFillBackground())
                continue;
            ++lines;
            // The expected colour is read after the switch, so a line that kept the colour it was
            // built with would differ.
            QCOMPARE(line->palette().color(QPalette::Window), palette::border());
        }
        // Without this count the test would pass when no frame matched. One line above the
        // templates and one below make two.
        QVERIFY(lines >= 2);
    }

    // Dashes and underscores separate words, and each word gets a capital first letter with the
    // rest in small letters: "sales_CALL" becomes "Sales Call".
    void categoryHeaders_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("header");
        QTest::newRow("dashes") << "meeting-notes"
                                << "Meeting Notes";
        QTest::newRow("underscore and capitals") << "sales_CALL"
                                                 << "Sales Call";
        QTest::newRow("single") << "Zoom"
                                << "Zoom";
    }
    void categoryHeaders()
    {
        QFETCH(QString, category);
        QFETCH(QString, header);
        // The function is static, so the wording can be checked without building a sheet.
        QCOMPARE(RecordingStopTemplateSheet::categoryHeader(category), header);
    }
};

QTEST_MAIN(TestTemplateSheet)
#include "tst_templatesheet.moc"
