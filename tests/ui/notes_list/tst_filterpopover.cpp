#include "support/ManualClock.h"
#include "support/ToolTipText.h"
#include "ui/notes_list/FilterAndSortPopoverView.h"
#include "ui/notes_list/FilterAndSortState.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

using namespace pendra;
using namespace pendra::test;

class FilterPopoverTest : public QObject {
    Q_OBJECT

private:
    template <typename T> static T* child(QWidget& popover, const char* name)
    {
        return popover.findChild<T*>(QString::fromLatin1(name));
    }

private slots:
    // Tag rows tick and untick; Clear empties the ticks only; Reset restores tags, match and sort but
    // never the folder. Reset shows only while something differs from the defaults.
    void editsTheStateInPlace()
    {
        FilterAndSortState state;
        const auto folder = FolderSelection::folder(QUuid::createUuid());
        state.setSelectedFolder(folder);
        int done = 0;
        FilterAndSortPopoverView popover(&state, { QStringLiteral("Design"), QStringLiteral("design") },
            { { QStringLiteral("Design"), 3 } }, [&] { ++done; });
        popover.show();
        auto* reset = child<QPushButton>(popover, "filterAndSortResetButton");
        auto* clear = child<QPushButton>(popover, "filterAndSortClearButton");
        QVERIFY(!reset->isVisible());
        QVERIFY(!clear->isVisible());

        QTest::mouseClick(popover.tagRow(QStringLiteral("design")), Qt::LeftButton);
        QCOMPARE(state.selectedTags(), QSet<QString> { QStringLiteral("design") });
        QVERIFY(reset->isVisible() && clear->isVisible());
        QTest::mouseClick(popover.tagRow(QStringLiteral("Design")), Qt::LeftButton);
        QTest::mouseClick(popover.tagRow(QStringLiteral("design")), Qt::LeftButton);
        QCOMPARE(state.selectedTags(), QSet<QString> { QStringLiteral("Design") });

        auto* sort = child<QComboBox>(popover, "filterAndSortSortMenu");
        QCOMPARE(sort->count(), 5);
        QCOMPARE(sort->itemText(2), QStringLiteral("Title A\u2192Z"));
        sort->setCurrentIndex(4);
        emit sort->activated(4);
        QCOMPARE(state.sortOption(), NotesSortOption::mostTags);
        QTest::mouseClick(child<QPushButton>(popover, "filterAndSortMatchAll"), Qt::LeftButton);
        QCOMPARE(state.tagMatchMode(), TagMatchMode::all);
        QCOMPARE(child<QLabel>(popover, "filterAndSortMatchHelp")->text(),
            QStringLiteral("Match notes that have every selected tag"));

        QTest::mouseClick(clear, Qt::LeftButton);
        QVERIFY(state.selectedTags().isEmpty());
        QCOMPARE(state.tagMatchMode(), TagMatchMode::all);
        QCOMPARE(state.sortOption(), NotesSortOption::mostTags);
        QVERIFY(!clear->isVisible());
        QVERIFY(reset->isVisible());

        QTest::mouseClick(reset, Qt::LeftButton);
        QVERIFY(!state.hasActiveFilters());
        QVERIFY(state.selectedFolder() == folder);
        QVERIFY(!reset->isVisible());
        QCOMPARE(sort->currentIndex(), 0);
        QCOMPARE(child<QLabel>(popover, "filterAndSortMatchHelp")->text(),
            QStringLiteral("Match notes that have at least one selected tag"));
        QCOMPARE(done, 0);

        // Changes made elsewhere (the sidebar, Clear Filters) show at once.
        state.setSortOption(NotesSortOption::dateOldest);
        QCOMPARE(sort->currentIndex(), 1);
        QVERIFY(reset->isVisible());
    }

    // No tags: only the message. A ticked tag that is no longer offered keeps Clear visible.
    void tagsThatAreGone()
    {
        FilterAndSortState state;
        FilterAndSortPopoverView popover(&state, {}, {}, {});
        popover.show();
        QVERIFY(child<QLabel>(popover, "filterAndSortNoTags")->isVisible());
        QVERIFY(!child<QPushButton>(popover, "filterAndSortClearButton")->isVisible());

        state.toggleTag(QStringLiteral("old"));
        QVERIFY(child<QLabel>(popover, "filterAndSortNoTags")->isVisible());
        QVERIFY(!popover.tagRow(QStringLiteral("old")));
        QTest::mouseClick(child<QPushButton>(popover, "filterAndSortClearButton"), Qt::LeftButton);
        QVERIFY(state.selectedTags().isEmpty());

        popover.setAllTags({ QStringLiteral("new") });
        QVERIFY(!child<QLabel>(popover, "filterAndSortNoTags")->isVisible());
        QVERIFY(popover.tagRow(QStringLiteral("new"))->isVisible());
    }

    // Done and Return only ask to close; nothing else changes.
    void doneAndReturn()
    {
        FilterAndSortState state;
        int done = 0;
        FilterAndSortPopoverView popover(&state, { QStringLiteral("a") }, {}, [&] { ++done; });
        popover.show();
        QSignalSpy changes(&state, &FilterAndSortState::changed);
        QTest::mouseClick(child<QPushButton>(popover, "filterAndSortDoneButton"), Qt::LeftButton);
        QCOMPARE(done, 1);
        popover.activateWindow();
        popover.setFocus();
        QTest::keyClick(&popover, Qt::Key_Return);
        QCOMPARE(done, 2);
        QCOMPARE(changes.count(), 0);
    }

    // The panel works without the mouse: Tab reaches Reset, the sort menu, Any and All, Clear and every
    // tag (each showing a ring), and Space presses the one with the focus.
    void worksFromTheKeyboard()
    {
        FilterAndSortState state;
        state.setSortOption(NotesSortOption::titleAZ);
        FilterAndSortPopoverView popover(&state, { QStringLiteral("Design"), QStringLiteral("Launch") }, {}, {});
        popover.show();
        QVERIFY(QTest::qWaitForWindowActive(&popover));
        QAbstractButton* design = popover.tagRow(QStringLiteral("Design"));
        const QPoint edge(1, design->height() / 2);
        const QRgb resting = design->grab().toImage().pixel(edge);
        popover.setFocus(Qt::OtherFocusReason);
        QStringList walk;
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walk << QApplication::focusWidget()->objectName();
            if (QApplication::focusWidget() == design) {
                QVERIFY(design->grab().toImage().pixel(edge) != resting);
                QTest::keyClick(design, Qt::Key_Space);
                QCOMPARE(state.selectedTags(), QSet<QString> { QStringLiteral("Design") });
            }
        }
        QCOMPARE(walk,
            (QStringList { "filterAndSortResetButton", "filterAndSortSortMenu", "filterAndSortMatchAny",
                "filterAndSortMatchAll", "filterTagRow-Design", "filterTagRow-Launch", "filterAndSortDoneButton" }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("filterAndSortClearButton"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(state.selectedTags().isEmpty());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("filterAndSortMatchAll"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(state.tagMatchMode(), TagMatchMode::all);
    }

    // Screen readers on Linux name a drop-down by the label it is the buddy of: the sort menu is read as what it
    // sorts by, not only as the order it holds.
    void sortMenuIsNamedByItsHeading()
    {
        FilterAndSortState state;
        FilterAndSortPopoverView popover(&state, {}, {}, {});
        QAccessibleInterface* menu
            = QAccessible::queryAccessibleInterface(child<QComboBox>(popover, "filterAndSortSortMenu"));
        QStringList labels;
        for (const auto& [label, relation] : menu->relations(QAccessible::Label))
            labels << label->text(QAccessible::Name);
        QCOMPARE(labels, QStringList { QStringLiteral("SORT BY") });
    }

    // Any and All are read as one group under their heading: alone they say nothing of what they choose.
    void tagMatchIsOneNamedGroup()
    {
        FilterAndSortState state;
        FilterAndSortPopoverView popover(&state, {}, {}, {});
        QAccessibleInterface* any
            = QAccessible::queryAccessibleInterface(child<QPushButton>(popover, "filterAndSortMatchAny"));
        QAccessibleInterface* group = any->parent();
        QVERIFY(group);
        QCOMPARE(group->role(), QAccessible::Grouping);
        QCOMPARE(group->text(QAccessible::Name), QStringLiteral("Tag match"));
        QStringList segments;
        for (int i = 0; i < group->childCount(); ++i)
            segments << group->child(i)->text(QAccessible::Name);
        QCOMPARE(segments, (QStringList { QStringLiteral("Any"), QStringLiteral("All") }));
    }

    // A screen reader hears each tag row as a check box, ticked or not, as the row is drawn.
    void tagRowsReadAsTickedOrNot()
    {
        FilterAndSortState state;
        state.toggleTag(QStringLiteral("Launch"));
        FilterAndSortPopoverView popover(&state, { QStringLiteral("Design"), QStringLiteral("Launch") }, {}, {});
        QAccessibleInterface* design = QAccessible::queryAccessibleInterface(popover.tagRow(QStringLiteral("Design")));
        QAccessibleInterface* launch = QAccessible::queryAccessibleInterface(popover.tagRow(QStringLiteral("Launch")));
        QCOMPARE(design->role(), QAccessible::CheckBox);
        QVERIFY(!design->state().checked);
        QVERIFY(launch->state().checked);
        popover.tagRow(QStringLiteral("Design"))->click();
        QVERIFY(design->state().checked);
        state.reset();
        QVERIFY(!design->state().checked);
        QVERIFY(!launch->state().checked);
    }

    void tagNamedWithAmpersand_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("one") << QStringLiteral("R&D") << Qt::Key_D;
        QTest::newRow("two in a row") << QStringLiteral("Q&&A") << Qt::Key_A;
        QTest::newRow("first and last") << QStringLiteral("&Ops&") << Qt::Key_O;
    }

    // A tag's "&" is part of its name, not a key: a screen reader hears the name as typed, and Alt with
    // the letter after it leaves the tag as it was.
    void tagNamedWithAmpersand()
    {
        QFETCH(QString, tag);
        QFETCH(Qt::Key, key);
        FilterAndSortState state;
        FilterAndSortPopoverView popover(&state, { tag }, { { tag, 2 } }, {});
        popover.show();
        QVERIFY(QTest::qWaitForWindowActive(&popover));
        QCOMPARE(QAccessible::queryAccessibleInterface(popover.tagRow(tag))->text(QAccessible::Name), tag);
        popover.setFocus(Qt::OtherFocusReason);
        QSignalSpy pressed(popover.tagRow(tag), &QAbstractButton::pressed);
        QTest::keyClick(&popover, key, Qt::AltModifier);
        QCOMPARE(pressed.count(), 0);
    }

    // A Hebrew tag ending in "?" reads right to left from beside its box: the mark stands at its left end and
    // the letters after it. Drawn left to right, the letters would stand where those of the same name without
    // the mark do, with the mark after them at the right, where a Hebrew reader begins.
    void tagRowsDrawRightToLeftNamesInTheirDirection()
    {
        FilterAndSortState state;
        const QString plain = QStringLiteral("מחקר");
        const QString marked = QStringLiteral("מחקר?");
        FilterAndSortPopoverView popover(&state, { plain, marked }, {}, {});
        popover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        const QImage plainRow = popover.tagRow(plain)->grab().toImage();
        const QImage markedRow = popover.tagRow(marked)->grab().toImage();
        QCOMPARE(plainRow.size(), markedRow.size());
        // Where the plain name's letters end: its last inked column in the row's left half (the count is at
        // the right), on the text's band.
        const int middle = plainRow.height() / 2;
        const QRgb background = plainRow.pixel(plainRow.width() / 2, middle);
        int end = 0;
        for (int x = 0; x < plainRow.width() / 2; ++x)
            for (int y = middle - 4; y <= middle + 4; ++y)
                if (plainRow.pixel(x, y) != background)
                    end = x;
        QVERIFY(end > 30);
        QVERIFY(plainRow.copy(0, 0, end, plainRow.height()) != markedRow.copy(0, 0, end, markedRow.height()));
    }

    // A tag name cut short on its row shows in full, as written, in the row's tooltip; a name that fits
    // brings none.
    void cutShortTagsShowInFullAsTooltips_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("cut");
        QTest::newRow("fits") << QStringLiteral("design") << false;
        QTest::newRow("cut short") << QStringLiteral("customer-feedback-from-the-enterprise-pilot-programme-2026")
                                   << true;
        QTest::newRow("cut short, looks like markup")
            << QStringLiteral("<b>R&D</b>-review-with-the-entire-leadership-team-of-the-company") << true;
    }

    void cutShortTagsShowInFullAsTooltips()
    {
        QFETCH(QString, tag);
        QFETCH(bool, cut);
        FilterAndSortState state;
        FilterAndSortPopoverView popover(&state, { tag }, { { tag, 12 } }, {});
        popover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        QAbstractButton* row = popover.tagRow(tag);
        const QPoint at = row->rect().center();
        QHelpEvent help(QEvent::ToolTip, at, row->mapToGlobal(at));
        QApplication::sendEvent(row, &help);
        QCOMPARE(QToolTip::isVisible(), cut);
        if (cut)
            QCOMPARE(shownToolTip(QToolTip::text()), tag);
        QToolTip::hideText();
    }

    void doneShowsKeyboardFocusOnly()
    {
        FilterAndSortState state;
        FilterAndSortPopoverView popover(&state, { QStringLiteral("a") }, {}, {});
        popover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        auto* done = child<QPushButton>(popover, "filterAndSortDoneButton");
        const QRect before = done->geometry();
        const QPoint edge(1, done->height() / 2);
        const QRgb resting = done->grab().toImage().pixel(edge);
        done->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(done->hasFocus());
        QCOMPARE(done->grab().toImage().pixel(edge), resting);
        done->clearFocus();
        done->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(done->hasFocus());
        QCOMPARE(done->geometry(), before);
        QVERIFY(done->grab().toImage().pixel(edge) != resting);
    }

    // A long tag list scrolls inside the panel and the footer stays on screen, also in a short column.
    void longListsScroll()
    {
        FilterAndSortState state;
        QStringList tags;
        for (int i = 0; i < 60; ++i)
            tags.append(QStringLiteral("tag-%1").arg(i));
        QWidget column;
        column.resize(320, 900);
        ManualClock clock;
        auto* overlay = new FilterAndSortOverlay(&column, clock);
        auto* popover = new FilterAndSortPopoverView(&state, tags, {}, {});
        overlay->setContent(popover);
        column.show();
        overlay->present();
        clock.advance(1);
        auto* done = popover->findChild<QPushButton*>(QStringLiteral("filterAndSortDoneButton"));
        QVERIFY(popover->height() <= FilterAndSortPopoverView::kMaxScrollHeight + 80);
        QVERIFY(popover->scrollArea()->verticalScrollBar()->maximum() > 0);
        QVERIFY(done->isVisible());
        QCOMPARE(overlay->menuGeometry().top(), FilterAndSortOverlay::kTopInset);

        column.resize(320, 400);
        QTRY_VERIFY(popover->geometry().bottom() <= 400 - FilterAndSortOverlay::kSideInset);
        QVERIFY(done->mapTo(&column, QPoint(0, done->height())).y() <= 400);
    }

    // The panel stands whole and centred in the column, also when the sidebar is dragged to its least width.
    void placedWholeInTheColumn_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("least sidebar") << 280;
        QTest::newRow("narrow sidebar") << 296;
        QTest::newRow("usual sidebar") << 320;
        QTest::newRow("widest sidebar") << 400;
    }
    void placedWholeInTheColumn()
    {
        QFETCH(int, width);
        FilterAndSortState state;
        QWidget column;
        column.resize(width, 700);
        ManualClock clock;
        auto* overlay = new FilterAndSortOverlay(&column, clock);
        auto* popover = new FilterAndSortPopoverView(&state, { QStringLiteral("a") }, {}, {});
        overlay->setContent(popover);
        column.show();
        overlay->present();
        clock.advance(1);
        const QRect placed = popover->geometry();
        QCOMPARE(placed.width(), FilterAndSortPopoverView::kWidth);
        QVERIFY2(column.rect().contains(placed), qPrintable(QStringLiteral("%1 px from the left").arg(placed.left())));
        QVERIFY(qAbs(placed.left() - (width - 1 - placed.right())) <= 1);
    }

    // A panel whose content fits shows it all, without a scroll bar.
    void shortContentDoesNotScroll()
    {
        FilterAndSortState state;
        QWidget column;
        column.resize(320, 800);
        ManualClock clock;
        auto* overlay = new FilterAndSortOverlay(&column, clock);
        auto* popover = new FilterAndSortPopoverView(
            &state, { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }, {}, {});
        overlay->setContent(popover);
        column.show();
        overlay->present();
        clock.advance(1);
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        QCOMPARE(popover->scrollArea()->verticalScrollBar()->maximum(), 0);
    }

    // In its overlay Tab goes round the panel's controls, from Done back to Reset and back again, without a stop
    // on the panel itself, where nothing shows the keyboard and Space presses nothing.
    void tabGoesRoundTheControls()
    {
        FilterAndSortState state;
        state.setSortOption(NotesSortOption::titleAZ);
        QWidget column;
        column.resize(320, 700);
        ManualClock clock;
        auto* overlay = new FilterAndSortOverlay(&column, clock);
        auto* popover = new FilterAndSortPopoverView(&state, { QStringLiteral("a") }, {}, {});
        overlay->setContent(popover);
        column.show();
        column.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&column));
        overlay->present();
        clock.advance(1);
        auto* done = child<QPushButton>(*popover, "filterAndSortDoneButton");
        auto* reset = child<QPushButton>(*popover, "filterAndSortResetButton");
        done->setFocus(Qt::TabFocusReason);
        QTest::keyClick(done, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), reset);
        QTest::keyClick(reset, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), done);
    }

    // A click on the backdrop closes the panel after its fade; the choices made stay.
    void backdropCloses()
    {
        FilterAndSortState state;
        QWidget column;
        column.resize(320, 700);
        ManualClock clock;
        auto* overlay = new FilterAndSortOverlay(&column, clock);
        auto* popover = new FilterAndSortPopoverView(&state, { QStringLiteral("a") }, {}, {});
        overlay->setContent(popover);
        column.show();
        overlay->present();
        clock.advance(1);
        QTest::mouseClick(popover->tagRow(QStringLiteral("a")), Qt::LeftButton);
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 690));
        QVERIFY(overlay->isPresented());
        clock.advance(0.2);
        QVERIFY(!overlay->isPresented());
        QCOMPARE(state.selectedTags(), QSet<QString> { QStringLiteral("a") });
    }
};

QTEST_MAIN(FilterPopoverTest)
#include "tst_filterpopover.moc"
