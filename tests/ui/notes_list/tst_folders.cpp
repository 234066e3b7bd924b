#include "store/Folder.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "store/StoreError.h"
#include "support/TestSupport.h"
#include "support/ToolTipText.h"
#include "ui/common/NewFolderInlineSheet.h"
#include "ui/common/Palette.h"
#include "ui/common/ReturnPressesFocusedButton.h"
#include "ui/common/ThemeManager.h"
#include "ui/notes_list/FilterAndSortState.h"
#include "ui/notes_list/FolderListModel.h"
#include "ui/notes_list/FolderManagementSheet.h"
#include "ui/notes_list/FolderSidebarView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

using namespace pendra;
using namespace pendra::test;

namespace {

std::unique_ptr<PersistentContainer> openStore(const QString& path)
{
    auto container = std::make_unique<PersistentContainer>(QStringLiteral("PendraNotes"));
    container->persistentStoreDescriptions().first().url = path;
    container->persistentStoreDescriptions().first().shouldAddStoreAsynchronously = false;
    std::optional<StoreError> failure;
    container->loadPersistentStores(
        nullptr, [&](const PersistentStoreDescription&, const std::optional<StoreError>& e) { failure = e; });
    return failure ? nullptr : std::move(container);
}

void failSaves(ManagedObjectContext* context)
{
    context->setWillCommitHook([](SQLite::Database&, const std::function<qint64(ManagedObject*)>&) {
        throw StoreError(StoreError::kDomain, StoreError::SaveFailed, QStringLiteral("disk full"));
    });
}

QMessageBox* openAlert(const QString& objectName)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->objectName() == objectName && box->isVisible())
            return box;
    return nullptr;
}

QAbstractButton* alertButton(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

} // namespace

class FoldersTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PersistentContainer> m_container;
    ManagedObjectContext* m_context = nullptr;

    QString storePath() const { return m_dir.filePath(QStringLiteral("PendraNotes.sqlite")); }

    Folder* addFolder(const QString& name, int notes = 0)
    {
        Folder* folder = Folder::getOrCreate(name, m_context);
        for (int i = 0; i < notes; ++i) {
            auto* note = m_context->insert<Note>();
            note->setTitle(QStringLiteral("%1 note %2").arg(name).arg(i));
            note->setFolder(folder);
        }
        m_context->save();
        return folder;
    }

    // The folder names as a second connection reads them from the file.
    QStringList storedFolderNames()
    {
        auto other = openStore(storePath());
        if (!other)
            return { QStringLiteral("<store did not open>") };
        QStringList names;
        for (Folder* folder : Folder::fetchAllSorted(other->viewContext()))
            names.append(folder->name().value_or(QString()));
        return names;
    }

    static QPoint rowButton(QListView* list, int row, bool rename)
    {
        const QRect item = list->visualRect(list->model()->index(row, 0));
        return (rename ? FolderManagementSheet::renameButtonRect(item) : FolderManagementSheet::deleteButtonRect(item))
            .center();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_container = openStore(storePath());
        QVERIFY(m_container);
        m_context = m_container->viewContext();
        qApp->installEventFilter(new ReturnPressesFocusedButton(qApp));
    }

    void cleanup()
    {
        m_context->setWillCommitHook({});
        m_context->rollback();
        for (Folder* folder : Folder::fetchAllSorted(m_context))
            m_context->deleteObject(folder);
        auto request = Note::fetchRequest();
        for (Note* note : m_context->fetch(request))
            m_context->deleteObject(note);
        m_context->save();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->deleteLater();
    }

    // The header slides the rows open and shut: the new state holds at once, the rows grow from nothing
    // to their full height, shrink back and are hidden; a second click mid-way turns the slide around.
    void headerSlidesRows()
    {
        addFolder(QStringLiteral("Work"));
        FilterAndSortState state;
        FolderSidebarView sidebar(&state, m_context);
        sidebar.resize(300, 400);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        auto* rows = sidebar.findChild<QWidget*>(QStringLiteral("folderSidebarRows"));
        auto* header = sidebar.findChild<QAbstractButton*>(QStringLiteral("folderSidebarHeader"));
        const int full = rows->sizeHint().height();

        QTest::mouseClick(header, Qt::LeftButton);
        QVERIFY(sidebar.isExpanded());
        QVERIFY(rows->isVisible());
        QVERIFY(sidebar.isAnimating());
        QVERIFY(rows->maximumHeight() < full);
        QTRY_VERIFY(!sidebar.isAnimating());
        QCOMPARE(rows->maximumHeight(), QWIDGETSIZE_MAX);
        QTRY_VERIFY(rows->height() >= full); // laid out by a posted event after the slide's last step

        QTest::mouseClick(header, Qt::LeftButton);
        QVERIFY(!sidebar.isExpanded());
        QVERIFY(rows->isVisible()); // still sliding shut
        QTRY_VERIFY(!rows->isVisible());

        QTest::mouseClick(header, Qt::LeftButton);
        QTest::mouseClick(header, Qt::LeftButton);
        QVERIFY(!sidebar.isExpanded());
        QTRY_VERIFY(!rows->isVisible());
        QVERIFY(!sidebar.isAnimating());

        // Set from the stored choice at start: no slide.
        sidebar.setExpanded(true);
        QVERIFY(!sidebar.isAnimating());
        QVERIFY(rows->isVisible());
    }

    // A screen reader hears the header as a button that opens or shuts the folders, which of the two it is, and is
    // told as that changes.
    void headerIsReadAsOpenOrShut()
    {
        FilterAndSortState state;
        FolderSidebarView sidebar(&state, m_context);
        auto* header = sidebar.findChild<QAbstractButton*>(QStringLiteral("folderSidebarHeader"));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(header);
        QCOMPARE(face->role(), QAccessible::Button);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("FOLDERS"));
        QVERIFY(face->state().expandable);
        QVERIFY(face->state().collapsed && !face->state().expanded);

        face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(sidebar.isExpanded());
        QVERIFY(face->state().expanded && !face->state().collapsed);
        QTRY_VERIFY(!sidebar.isAnimating());
        sidebar.setExpanded(false);
        QVERIFY(face->state().collapsed && !face->state().expanded);
    }

    // The section starts collapsed; the header toggles it and reports it; picking a row writes the
    // folder choice, and only the chosen row is drawn as selected.
    void sidebarPicksFolders()
    {
        Folder* work = addFolder(QStringLiteral("Work"), 2);
        addFolder(QStringLiteral("Home"));
        FilterAndSortState state;
        FolderSidebarView sidebar(&state, m_context);
        sidebar.resize(300, 400);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        auto* rows = sidebar.findChild<QWidget*>(QStringLiteral("folderSidebarRows"));
        QVERIFY(!rows->isVisible());

        QSignalSpy expanded(&sidebar, &FolderSidebarView::expandedChanged);
        QTest::mouseClick(sidebar.findChild<QAbstractButton*>(QStringLiteral("folderSidebarHeader")), Qt::LeftButton);
        QCOMPARE(expanded.count(), 1);
        QCOMPARE(expanded.first().first().toBool(), true);
        QVERIFY(rows->isVisible());
        QTRY_VERIFY(!sidebar.isAnimating());

        QListView* list = sidebar.folderList();
        QCOMPARE(list->model()->rowCount(), 2);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("Home"));
        QCOMPARE(list->model()->index(1, 0).data(FolderListModel::IdentifierRole).toString(),
            QStringLiteral("folderSidebarRow-Work"));
        // A screen reader speaks the rows by the folders' names, not by their identifiers.
        QAccessibleInterface* listFace = QAccessible::queryAccessibleInterface(list);
        QStringList spoken;
        for (int i = 0; i < listFace->childCount(); ++i)
            spoken << listFace->child(i)->text(QAccessible::Name);
        QCOMPARE(spoken, (QStringList { QStringLiteral("Home"), QStringLiteral("Work") }));
        QCOMPARE(list->model()->index(1, 0).data(FolderListModel::NoteCountRole).toInt(), 2);

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
        QVERIFY(state.selectedFolder() == FolderSelection::folder(*work->id()));
        QVERIFY(sidebar.isFolderSelected(work));
        QVERIFY(!state.hasActiveFilters());

        QTest::mouseClick(sidebar.findChild<QAbstractButton*>(QStringLiteral("folderSidebarUnfiled")), Qt::LeftButton);
        QVERIFY(state.selectedFolder() == FolderSelection::unfiled());
        QVERIFY(!sidebar.isFolderSelected(work));
        QTest::mouseClick(sidebar.findChild<QAbstractButton*>(QStringLiteral("folderSidebarAllNotes")), Qt::LeftButton);
        QVERIFY(state.selectedFolder() == FolderSelection::all());

        QSignalSpy manage(&sidebar, &FolderSidebarView::manageFoldersRequested);
        QTest::mouseClick(
            sidebar.findChild<QAbstractButton*>(QStringLiteral("notesListManageFoldersButton")), Qt::LeftButton);
        QCOMPARE(manage.count(), 1);
    }

    // A screen reader hears which of All Notes, Unfiled and the folders the list shows, and is told as the choice
    // moves: All Notes and Unfiled as choices of one, the chosen folder as the folder list's selection.
    void chosenFolderIsToldToAScreenReader()
    {
        Folder* work = addFolder(QStringLiteral("Work"));
        addFolder(QStringLiteral("Home"));
        FilterAndSortState state;
        FolderSidebarView sidebar(&state, m_context);
        sidebar.setExpanded(true);
        auto* allNotes = sidebar.findChild<QAbstractButton*>(QStringLiteral("folderSidebarAllNotes"));
        auto* unfiled = sidebar.findChild<QAbstractButton*>(QStringLiteral("folderSidebarUnfiled"));
        QAccessibleInterface* allFace = QAccessible::queryAccessibleInterface(allNotes);
        QAccessibleInterface* unfiledFace = QAccessible::queryAccessibleInterface(unfiled);
        QAccessibleInterface* listFace = QAccessible::queryAccessibleInterface(sidebar.folderList());
        const auto selectedFolders = [&] {
            QStringList names;
            for (int i = 0; i < listFace->childCount(); ++i)
                if (listFace->child(i)->state().selected)
                    names << listFace->child(i)->text(QAccessible::Name);
            return names;
        };
        QCOMPARE(allFace->role(), QAccessible::RadioButton);
        QCOMPARE(allFace->text(QAccessible::Name), QStringLiteral("All Notes"));
        QVERIFY(allFace->state().checked);
        QVERIFY(!unfiledFace->state().checked);
        QCOMPARE(selectedFolders(), QStringList());

        state.setSelectedFolder(FolderSelection::folder(*work->id()));
        QCOMPARE(selectedFolders(), QStringList { QStringLiteral("Work") });
        QVERIFY(!allFace->state().checked);

        unfiledFace->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(state.selectedFolder() == FolderSelection::unfiled());
        QVERIFY(unfiledFace->state().checked);
        QCOMPARE(selectedFolders(), QStringList());
    }

    // A Hebrew name ending in "?" reads right to left from beside its icon: the mark stands at its left end
    // and the letters after it. Drawn left to right, the letters would stand where those of the same name
    // without the mark do, with the mark after them at the right, where a Hebrew reader begins.
    void folderRowsDrawRightToLeftNamesInTheirDirection_data()
    {
        QTest::addColumn<bool>("inSheet");
        QTest::newRow("sidebar") << false;
        QTest::newRow("Folders sheet") << true;
    }
    void folderRowsDrawRightToLeftNamesInTheirDirection()
    {
        QFETCH(bool, inSheet);
        addFolder(QStringLiteral("מחקר"));
        addFolder(QStringLiteral("מחקר?"));
        FilterAndSortState state;
        FolderSidebarView sidebar(&state, m_context);
        FolderManagementSheet sheet(m_context);
        QWidget* shownIn = inSheet ? static_cast<QWidget*>(&sheet) : &sidebar;
        sidebar.resize(300, 400);
        sidebar.setExpanded(true);
        shownIn->show();
        QVERIFY(QTest::qWaitForWindowExposed(shownIn));
        QListView* list = inSheet ? sheet.folderList() : sidebar.folderList();
        QTRY_COMPARE(list->model()->rowCount(), 2);
        QCOMPARE(list->model()->index(1, 0).data().toString(), QStringLiteral("מחקר?"));
        const QImage shown = list->viewport()->grab().toImage();
        const QRect plain = list->visualRect(list->model()->index(0, 0));
        const QRect marked = list->visualRect(list->model()->index(1, 0));
        // Where the plain name's letters end: its last inked column in the row's left half (the count and
        // the buttons are in the right half), on the text's band (clear of a row's outline).
        const QRgb background = shown.pixel(plain.left() + plain.width() / 2, plain.center().y());
        int end = 0;
        for (int x = 0; x < plain.width() / 2; ++x)
            for (int y = plain.center().y() - 5; y <= plain.center().y() + 5; ++y)
                if (shown.pixel(plain.left() + x, y) != background)
                    end = x;
        QVERIFY(end > 20);
        QVERIFY(shown.copy(plain.left(), plain.top(), end, plain.height())
            != shown.copy(marked.left(), marked.top(), end, marked.height()));
    }

    // A note edited while the user picks a folder (a recording adds words to its note every few seconds)
    // leaves the folder rows in place: a click under way still picks its folder, and the keys keep their row.
    void sidebarRowsOutlastANoteEdit()
    {
        addFolder(QStringLiteral("Home"));
        Folder* work = addFolder(QStringLiteral("Work"), 1);
        Note* note = m_context->fetch(Note::fetchRequest()).first();
        FilterAndSortState state;
        FolderSidebarView sidebar(&state, m_context);
        sidebar.resize(300, 400);
        sidebar.setExpanded(true);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QListView* list = sidebar.folderList();
        auto* model = qobject_cast<FolderListModel*>(list->model());
        QSignalSpy refreshed(model, &FolderListModel::refreshed);
        const auto editNote = [&](const QString& words) {
            refreshed.clear();
            note->setTranscription(words);
            QTRY_VERIFY(!refreshed.isEmpty());
        };

        const QPoint workRow = list->visualRect(model->index(1, 0)).center();
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, workRow);
        editNote(QStringLiteral("The first words"));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, workRow);
        QVERIFY(state.selectedFolder() == FolderSelection::folder(*work->id()));

        state.setSelectedFolder(FolderSelection::all());
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 1);
        editNote(QStringLiteral("The first words and more"));
        QCOMPARE(list->currentIndex().row(), 1);
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(state.selectedFolder() == FolderSelection::folder(*work->id()));
    }

    // A folder made on another machine comes in through the cloud mirror's own context, changing nothing this
    // window holds: the sidebar and the Folders sheet list it all the same.
    void folderFromAnotherContextIsListed()
    {
        addFolder(QStringLiteral("Work"));
        // As in the app, the view context takes in what other contexts save.
        m_context->setAutomaticallyMergesChangesFromParent(true);
        const auto restore = qScopeGuard([this] { m_context->setAutomaticallyMergesChangesFromParent(false); });
        // The context's notice of Work is taken in first.
        QCoreApplication::processEvents();
        FolderListModel folders(m_context);
        QCOMPARE(folders.rowCount(), 1);
        auto elsewhere = m_container->newBackgroundContext();
        elsewhere->performAndWait([&] {
            Folder::getOrCreate(QStringLiteral("Travel"), elsewhere.get());
            elsewhere->save();
        });
        QTRY_COMPARE(folders.rowCount(), 2);
        QCOMPARE(folders.index(0, 0).data().toString(), QStringLiteral("Travel"));
    }

    void sidebarListHeight_data()
    {
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("listShown");
        QTest::newRow("none: no divider, no list") << 0 << 0 << false;
        QTest::newRow("one") << 1 << 24 << true;
        QTest::newRow("six") << 6 << 144 << true;
        QTest::newRow("ten scroll within six rows") << 10 << 144 << true;
    }

    void sidebarListHeight()
    {
        QFETCH(int, folders);
        QFETCH(int, height);
        QFETCH(bool, listShown);
        for (int i = 0; i < folders; ++i)
            addFolder(QStringLiteral("Folder %1").arg(i, 2, 10, QLatin1Char('0')));
        FilterAndSortState state;
        FolderSidebarView sidebar(&state, m_context);
        sidebar.setExpanded(true);
        sidebar.show();
        QCOMPARE(sidebar.folderList()->isVisible(), listShown);
        QCOMPARE(sidebar.findChild<QWidget*>(QStringLiteral("folderSidebarDivider"))->isVisible(), listShown);
        if (listShown)
            QCOMPARE(sidebar.folderList()->height(), height);
    }

    // In a column shorter than the section (a small screen at twice the scale), the folder list gives up rows
    // and scrolls instead of the rows below it being laid over it, and the last folder can still be reached.
    void sidebarGivesWayInAShortColumn_data()
    {
        QTest::addColumn<int>("folders");
        QTest::newRow("four") << 4;
        QTest::newRow("ten") << 10;
    }

    void sidebarGivesWayInAShortColumn()
    {
        QFETCH(int, folders);
        for (int i = 0; i < folders; ++i)
            addFolder(QStringLiteral("Folder %1").arg(i, 2, 10, QLatin1Char('0')));
        FilterAndSortState state;
        QWidget column;
        column.setMinimumSize(1, 1); // a window the screen holds below its layout's least size
        auto* layout = new QVBoxLayout(&column);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* sidebar = new FolderSidebarView(&state, m_context);
        sidebar->setExpanded(true);
        layout->addWidget(sidebar);
        auto* notes = new QListView;
        notes->setMinimumHeight(60);
        layout->addWidget(notes, 1);
        column.resize(300, 260);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));

        QListView* list = sidebar->folderList();
        auto* manage = sidebar->findChild<QWidget*>(QStringLiteral("notesListManageFoldersButton"));
        QTRY_VERIFY(list->height() < FolderSidebarView::folderListHeight(folders));
        QVERIFY(list->height() >= FolderSidebarView::folderListHeight(1));
        QVERIFY(list->geometry().bottom() < manage->geometry().top());
        QVERIFY(sidebar->geometry().bottom() < notes->geometry().top());
        const QModelIndex last = list->model()->index(folders - 1, 0);
        list->scrollTo(last);
        QVERIFY(list->viewport()->rect().contains(list->visualRect(last)));
    }

    // A folder made, renamed or deleted elsewhere shows up in the section without a reload; deleting
    // the chosen folder takes the list back to All Notes instead of leaving it filtered by nothing.
    void sidebarFollowsStoreAndFallsBackWhenChosenFolderGoes()
    {
        Folder* work = addFolder(QStringLiteral("Work"), 1);
        FilterAndSortState state;
        FolderSidebarView sidebar(&state, m_context);
        sidebar.setExpanded(true);
        sidebar.show();
        sidebar.selectFolder(work);
        QSignalSpy folderChanges(&state, &FilterAndSortState::selectedFolderChanged);

        addFolder(QStringLiteral("Archive"));
        QTRY_COMPARE(sidebar.model()->rowCount(), 2);
        QVERIFY(state.selectedFolder() == FolderSelection::folder(*work->id()));
        work->setName(QStringLiteral("Projects"));
        m_context->save();
        QTRY_COMPARE(sidebar.model()->index(1, 0).data().toString(), QStringLiteral("Projects"));
        QCOMPARE(folderChanges.count(), 0);

        m_context->deleteObject(work);
        m_context->save();
        QTRY_COMPARE(sidebar.model()->rowCount(), 1);
        QVERIFY(state.selectedFolder() == FolderSelection::all());
        QCOMPARE(folderChanges.count(), 1);

        // A folder chosen the moment it is made, before the rows catch up, stays chosen.
        Folder* fresh = Folder::getOrCreate(QStringLiteral("Fresh"), m_context);
        state.setSelectedFolder(FolderSelection::folder(*fresh->id()));
        QTRY_COMPARE(sidebar.model()->rowCount(), 2);
        QVERIFY(state.selectedFolder() == FolderSelection::folder(*fresh->id()));
    }

    // The cloud mirror joins a folder made on two machines under one name: the one deleted by the join was
    // the chosen one, and the choice goes with its notes into the one that is left, not back to All Notes.
    void chosenFolderJoinedWithItsNamesakeStaysChosen()
    {
        Folder* mine = addFolder(QStringLiteral("Work"), 2);
        FilterAndSortState state;
        FolderSidebarView sidebar(&state, m_context);
        sidebar.setExpanded(true);
        sidebar.show();
        sidebar.selectFolder(mine);
        QSignalSpy refreshed(sidebar.model(), &FolderListModel::refreshed);
        mine->setName(QStringLiteral("Projects"));
        m_context->save();
        QTRY_COMPARE(refreshed.count(), 1);

        auto* kept = m_context->insert<Folder>();
        kept->setId(QUuid::createUuid());
        kept->setName(QStringLiteral("projects "));
        for (Note* note : mine->notes())
            note->setFolder(kept);
        m_context->deleteObject(mine);
        m_context->save();
        QTRY_COMPARE(refreshed.count(), 2);
        QCOMPARE(sidebar.model()->rowCount(), 1);
        QVERIFY(state.selectedFolder() == FolderSelection::folder(*kept->id()));
        QVERIFY(sidebar.isFolderSelected(kept));
    }

    // Create, rename and delete through the sheet, each saved to the file at once. Return in a field
    // acts on that field and never also presses Done.
    void sheetCreatesRenamesAndDeletes()
    {
        FolderManagementSheet sheet(m_context);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        auto* empty = sheet.findChild<QWidget*>(QStringLiteral("folderSheetEmptyState"));
        QVERIFY(empty->isVisible());
        QVERIFY(!sheet.createButton()->isEnabled());

        QTest::keyClicks(sheet.newFolderField(), QStringLiteral("   "));
        QVERIFY(!sheet.createButton()->isEnabled());
        QTest::keyClick(sheet.newFolderField(), Qt::Key_Return);
        QCOMPARE(sheet.newFolderField()->text(), QStringLiteral("   "));
        QVERIFY(sheet.isVisible());

        sheet.newFolderField()->clear();
        QTest::keyClicks(sheet.newFolderField(), QStringLiteral("  Ideas  "));
        QTest::keyClick(sheet.newFolderField(), Qt::Key_Return);
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.newFolderField()->text(), QString());
        QCOMPARE(storedFolderNames(), QStringList { QStringLiteral("Ideas") });
        QTRY_VERIFY(sheet.folderList()->isVisible());
        QVERIFY(!empty->isVisible());

        // The same name in other letters is the same folder.
        QTest::keyClicks(sheet.newFolderField(), QStringLiteral("ideas"));
        QTest::mouseClick(sheet.createButton(), Qt::LeftButton);
        QCOMPARE(sheet.newFolderField()->text(), QString());
        QCOMPARE(storedFolderNames(), QStringList { QStringLiteral("Ideas") });
        QTest::keyClicks(sheet.newFolderField(), QStringLiteral("Work"));
        QTest::mouseClick(sheet.createButton(), Qt::LeftButton);
        QTRY_COMPARE(sheet.model()->rowCount(), 2);

        // Rename Ideas (row 0): blank keeps the name, then " Plans " is stored trimmed.
        QListView* list = sheet.folderList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowButton(list, 0, true));
        QVERIFY(sheet.renameField());
        QCOMPARE(sheet.renameField()->text(), QStringLiteral("Ideas"));
        sheet.renameField()->selectAll();
        QTest::keyClicks(sheet.renameField(), QStringLiteral("   "));
        QTest::keyClick(sheet.renameField(), Qt::Key_Return);
        QVERIFY(sheet.isVisible());
        QVERIFY(!sheet.renamingFolder());
        QCOMPARE(storedFolderNames(), (QStringList { QStringLiteral("Ideas"), QStringLiteral("Work") }));

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowButton(list, 0, true));
        Folder* ideas = sheet.renamingFolder();
        QVERIFY(ideas);
        // The pencil of another row moves rename mode there, leaving the first name alone.
        QTest::keyClicks(sheet.renameField(), QStringLiteral("Unsaved"));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowButton(list, 1, true));
        QCOMPARE(sheet.renamingFolder()->displayName(), QStringLiteral("Work"));
        QCOMPARE(ideas->name(), QStringLiteral("Ideas"));
        QTest::mouseClick(sheet.findChild<QPushButton*>(QStringLiteral("folderSheetRenameCancel")), Qt::LeftButton);
        QVERIFY(!sheet.renamingFolder());

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowButton(list, 0, true));
        sheet.renameField()->selectAll();
        QTest::keyClicks(sheet.renameField(), QStringLiteral(" Plans "));
        QTest::mouseClick(sheet.findChild<QPushButton*>(QStringLiteral("folderSheetRenameSave")), Qt::LeftButton);
        QCOMPARE(storedFolderNames(), (QStringList { QStringLiteral("Plans"), QStringLiteral("Work") }));

        // Delete Work, which holds a note: the note stays, unfiled.
        auto* note = m_context->insert<Note>();
        note->setTitle(QStringLiteral("Kept"));
        note->setFolder(Folder::find(QStringLiteral("Work"), m_context));
        m_context->save();
        QTRY_COMPARE(sheet.model()->index(1, 0).data(FolderListModel::NoteCountRole).toInt(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowButton(list, 1, false));
        QMessageBox* alert = sheet.deleteAlert();
        QVERIFY(alert && alert->isVisible());
        QCOMPARE(alert->text(), QStringLiteral("Delete Folder?"));
        QCOMPARE(alert->informativeText(),
            QStringLiteral("\u201CWork\u201D will be removed. 1 note in this folder will become Unfiled."));
        QTest::mouseClick(alertButton(alert, QStringLiteral("Cancel")), Qt::LeftButton);
        QVERIFY(!sheet.pendingDelete());
        QCOMPARE(storedFolderNames().size(), 2);
        // Return cancels as well: deleting takes a click on Delete.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowButton(list, 1, false));
        QVERIFY(sheet.deleteAlert() && sheet.deleteAlert()->isVisible());
        QTest::keyClick(sheet.deleteAlert(), Qt::Key_Return);
        QTRY_VERIFY(!sheet.pendingDelete());
        QCOMPARE(storedFolderNames().size(), 2);

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowButton(list, 1, false));
        QTest::mouseClick(alertButton(sheet.deleteAlert(), QStringLiteral("Delete")), Qt::LeftButton);
        QCOMPARE(storedFolderNames(), QStringList { QStringLiteral("Plans") });
        auto other = openStore(storePath());
        auto request = Note::fetchRequest();
        const QList<Note*> stored = other->viewContext()->fetch(request);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first()->title(), QStringLiteral("Kept"));
        QVERIFY(!stored.first()->folder());
        QTRY_COMPARE(sheet.model()->rowCount(), 1);
    }

    // A folder cannot be renamed to another folder's name, in any letter case or spacing: two folders of
    // one name could not be told apart in any list, and filing by name would pick either. The user is told
    // and the rename stays open with what was typed; the folder's own name in other letters is a rename.
    void renameToAnotherFoldersNameIsRefused_data()
    {
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("message");
        const QString workTaken = "There is already a folder named \u201CWork\u201D. Choose a different name.";
        QTest::newRow("the other's name") << "Work"
                                          << "Work" << QStringList { "Ideas", "Work" } << workTaken;
        QTest::newRow("the other's name in other letters") << "Work"
                                                           << "  wORK " << QStringList { "Ideas", "Work" } << workTaken;
        QTest::newRow("its own name in other letters") << "Work"
                                                       << "IDEAS" << QStringList { "IDEAS", "Work" } << "";
        // Set apart in the sentence: the Hebrew name would turn the whole message around.
        QTest::newRow("a right-to-left name")
            << "מחקר?"
            << "מחקר?" << QStringList { "Ideas", "מחקר?" }
            << "There is already a folder named \u201C\u200E\u2068מחקר?\u2069\u201D. Choose a different name.";
    }
    void renameToAnotherFoldersNameIsRefused()
    {
        QFETCH(QString, other);
        QFETCH(QString, typed);
        QFETCH(QStringList, stored);
        QFETCH(QString, message);
        Folder* ideas = addFolder(QStringLiteral("Ideas"), 1);
        addFolder(other, 1);
        FolderManagementSheet sheet(m_context);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        sheet.beginRename(ideas);
        sheet.renameField()->selectAll();
        // One key event with the whole text, as an input method sends it (Hebrew has no key of its own here).
        QTest::sendKeyEvent(QTest::Click, sheet.renameField(), Qt::Key_unknown, typed, Qt::NoModifier);
        QTest::keyClick(sheet.renameField(), Qt::Key_Return);
        QCOMPARE(storedFolderNames(), stored);
        const bool refused = stored.contains(QStringLiteral("Ideas"));
        QMessageBox* alert = openAlert(QStringLiteral("folderNameTakenAlert"));
        QCOMPARE(alert != nullptr, refused);
        QCOMPARE(sheet.renamingFolder() == ideas, refused);
        if (refused) {
            QCOMPARE(alert->informativeText(), message);
            QCOMPARE(sheet.renameField()->text(), typed);
            alert->accept();
        }
    }

    void deleteMessage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("notes");
        QTest::addColumn<QString>("message");
        QTest::newRow("none") << "Work" << 0
                              << "\u201CWork\u201D will be removed. 0 notes in this folder will become Unfiled.";
        QTest::newRow("one") << "Work" << 1
                             << "\u201CWork\u201D will be removed. 1 note in this folder will become Unfiled.";
        QTest::newRow("two") << "Work" << 2
                             << "\u201CWork\u201D will be removed. 2 notes in this folder will become Unfiled.";
        QTest::newRow("blank name")
            << "   " << 0
            << "\u201CUntitled Folder\u201D will be removed. 0 notes in this folder will become "
               "Unfiled.";
        QTest::newRow("place markers in the name")
            << "Q%1 %2 %3" << 2 << "\u201CQ%1 %2 %3\u201D will be removed. 2 notes in this folder will become Unfiled.";
        QTest::newRow("right-to-left name") << "מחקר ופיתוח?" << 3
                                            << "\u201C\u200E\u2068מחקר ופיתוח?\u2069\u201D will be removed. 3 notes in "
                                               "this folder will become Unfiled.";
        QTest::newRow("direction mark in the name")
            << "Plan\u202E" << 1
            << "\u201C\u200E\u2068Plan\u202E\u2069\u201D will be removed. 1 note in this folder will become Unfiled.";
    }

    void deleteMessage()
    {
        QFETCH(QString, name);
        QFETCH(int, notes);
        QFETCH(QString, message);
        auto* folder = m_context->insert<Folder>();
        folder->setId(QUuid::createUuid());
        folder->setName(name);
        for (int i = 0; i < notes; ++i)
            m_context->insert<Note>()->setFolder(folder);
        QCOMPARE(FolderManagementSheet::deleteMessage(*folder), message);
    }

    // A long name without spaces, which cannot wrap, is cut short in the middle of the confirmation
    // instead of running off the alert's edge past the screen's.
    void deleteAlertFitsALongName()
    {
        const QString longName = QStringLiteral("Quarterly_review_with_the_entire_leadership_team_").repeated(5);
        Folder* folder = addFolder(longName, 2);
        FolderManagementSheet sheet(m_context);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        sheet.confirmDelete(folder);
        QMessageBox* alert = sheet.deleteAlert();
        QTRY_VERIFY(alert && alert->isVisible());
        QVERIFY(alert->sizeHint().width() <= alert->screen()->availableGeometry().width() / 2);
        const QString message = alert->informativeText();
        QVERIFY2(message.startsWith(QStringLiteral("\u201CQuarterly_review")) && message.contains(QChar(0x2026))
                && message.endsWith(QStringLiteral("leadership_team_\u201D will be removed. 2 notes in this folder "
                                                   "will become Unfiled.")),
            qPrintable(message));
        QTest::mouseClick(alertButton(alert, QStringLiteral("Delete")), Qt::LeftButton);
        QVERIFY(storedFolderNames().isEmpty());
    }

    // A save that fails is shown to the user; the new folder stays listed and in the context, and the
    // next save that works writes it.
    void failedSaveIsShownAndKept()
    {
        FolderManagementSheet sheet(m_context);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        failSaves(m_context);
        ConsoleCapture console;
        QTest::keyClicks(sheet.newFolderField(), QStringLiteral("Ideas"));
        QTest::keyClick(sheet.newFolderField(), Qt::Key_Return);
        QMessageBox* alert = openAlert(QStringLiteral("folderSaveFailedAlert"));
        QVERIFY(alert);
        QVERIFY(alert->informativeText().contains(QStringLiteral("disk full")));
        QCOMPARE(alert->textFormat(), Qt::PlainText);
        QVERIFY(console.contains(QStringLiteral("FolderManagementSheet save failed: disk full")));
        QTRY_COMPARE(sheet.model()->rowCount(), 1);
        QVERIFY(m_context->hasChanges());
        QCOMPARE(storedFolderNames(), QStringList());
        alert->accept();

        m_context->setWillCommitHook({});
        m_context->save();
        QCOMPARE(storedFolderNames(), QStringList { QStringLiteral("Ideas") });
    }

    // Return on the button Tab reached presses that button, not Done, which would close the sheet.
    // Renaming and deleting work without the mouse: Tab reaches the folders, Up and Down move among them,
    // Left and Right between a row's rename and delete buttons, and Space or Return presses the one with
    // the ring; a rename ended with Return leaves the keys in the list.
    void sheetRowsWorkFromTheKeyboard()
    {
        addFolder(QStringLiteral("Ideas"));
        addFolder(QStringLiteral("Work"), 1);
        FolderManagementSheet sheet(m_context);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        QListView* list = sheet.folderList();
        QTRY_VERIFY(list->isVisible());
        QVERIFY(sheet.newFolderField()->hasFocus());
        const QRect firstRow = list->visualRect(list->model()->index(0, 0));
        const QImage resting = list->viewport()->grab().toImage();
        QTest::keyClick(sheet.newFolderField(), Qt::Key_Tab);
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(list->currentIndex().row(), 0);
        const QPoint pencilEdge = FolderManagementSheet::renameButtonRect(firstRow).topLeft() + QPoint(1, 10);
        QTRY_VERIFY(list->viewport()->grab().toImage().pixel(pencilEdge) != resting.pixel(pencilEdge));

        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(sheet.renamingFolder()->displayName(), QStringLiteral("Ideas"));
        QTRY_VERIFY(sheet.renameField()->hasFocus());
        QTest::keyClicks(sheet.renameField(), QStringLiteral("Plans"));
        QTest::keyClick(sheet.renameField(), Qt::Key_Return);
        QCOMPARE(storedFolderNames(), (QStringList { QStringLiteral("Plans"), QStringLiteral("Work") }));
        QTRY_VERIFY(list->hasFocus());

        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Right);
        QTest::keyClick(list, Qt::Key_Space);
        QMessageBox* alert = sheet.deleteAlert();
        QVERIFY(alert && alert->isVisible());
        QCOMPARE(alert->informativeText(),
            QStringLiteral("\u201CWork\u201D will be removed. 1 note in this folder will become Unfiled."));
        QTest::mouseClick(alertButton(alert, QStringLiteral("Delete")), Qt::LeftButton);
        QCOMPARE(storedFolderNames(), QStringList { QStringLiteral("Plans") });
        // A window manager gives the sheet back its activation when the alert closes; the test session has none.
        sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        // Left goes back to the rename button.
        QTRY_COMPARE(list->currentIndex().row(), 0);
        QTest::keyClick(list, Qt::Key_Left);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(sheet.renamingFolder());
        QCOMPARE(sheet.renamingFolder()->displayName(), QStringLiteral("Plans"));

        // Escape backs out of the rename only: the sheet stays open and the keys go back to the list.
        QTRY_VERIFY(sheet.renameField()->hasFocus());
        QTest::keyClicks(sheet.renameField(), QStringLiteral("Dropped"));
        QTest::keyClick(sheet.renameField(), Qt::Key_Escape);
        QVERIFY(sheet.isVisible());
        QVERIFY(!sheet.renamingFolder());
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(storedFolderNames(), QStringList { QStringLiteral("Plans") });
    }

    // In a list longer than the sheet, Create scrolls to the folder it made, or to the one of that name
    // that was there already, so the user sees what it did.
    void createShowsTheFolderInALongList()
    {
        for (int i = 0; i < 20; ++i)
            addFolder(QStringLiteral("Project %1").arg(i, 2, 10, QLatin1Char('0')));
        FolderManagementSheet sheet(m_context);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QListView* list = sheet.folderList();
        QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
        const auto shown = [&](const QString& name) {
            for (int row = 0; row < sheet.model()->rowCount(); ++row)
                if (sheet.model()->index(row, 0).data().toString() == name)
                    return list->viewport()->rect().contains(list->visualRect(sheet.model()->index(row, 0)));
            return false;
        };
        QVERIFY(!shown(QStringLiteral("Project 19")));
        QTest::keyClicks(sheet.newFolderField(), QStringLiteral("Zulu"));
        QTest::keyClick(sheet.newFolderField(), Qt::Key_Return);
        QTRY_VERIFY(shown(QStringLiteral("Zulu")));
        QVERIFY(!shown(QStringLiteral("Project 00")));
        QTest::keyClicks(sheet.newFolderField(), QStringLiteral("project 00"));
        QTest::keyClick(sheet.newFolderField(), Qt::Key_Return);
        QTRY_VERIFY(shown(QStringLiteral("Project 00")));
        QCOMPARE(sheet.model()->rowCount(), 21);
    }

    // A name pasted with its line breaks stays on one line: kept in the name unseen, they cut the note
    // header's folder chip short and split the name in "Delete Folder?", and a name typed the same way
    // made a second folder that looked like the first.
    void pastedLineBreaksBecomeSpaces_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("new folder") << QStringLiteral("create");
        QTest::newRow("rename") << QStringLiteral("rename");
        QTest::newRow("note header's new folder") << QStringLiteral("header");
    }

    void pastedLineBreaksBecomeSpaces()
    {
        QFETCH(QString, form);
        const QString pasted = QStringLiteral("Q3 plans\r\nand\nreviews\u2029");
        const QString oneLine = QStringLiteral("Q3 plans and reviews");
        if (form == QLatin1String("header")) {
            QString created;
            NewFolderInlineSheet sheet(QString(), [&](const QString& name) { created = name; }, {});
            auto* field = sheet.findChild<QLineEdit*>(QStringLiteral("newFolderNameField"));
            QVERIFY(field);
            field->insert(pasted);
            QCOMPARE(field->text(), oneLine + QLatin1Char(' '));
            QTest::mouseClick(sheet.findChild<QPushButton*>(QStringLiteral("newFolderCreateButton")), Qt::LeftButton);
            QCOMPARE(created, oneLine);
            return;
        }
        Folder* folder = addFolder(QStringLiteral("Inbox"));
        FolderManagementSheet sheet(m_context);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QLineEdit* field = sheet.newFolderField();
        if (form == QLatin1String("rename")) {
            sheet.beginRename(folder);
            QTRY_VERIFY(sheet.renameField());
            field = sheet.renameField();
            field->selectAll();
        }
        field->insert(pasted);
        QCOMPARE(field->text(), oneLine + QLatin1Char(' '));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(storedFolderNames().contains(oneLine));
    }

    void returnPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<bool>("open");
        QTest::newRow("Create") << "folderSheetCreateButton" << QStringList { "Ideas", "Work" } << true;
        QTest::newRow("Save of a rename") << "folderSheetRenameSave" << QStringList { "Plans" } << true;
        QTest::newRow("Cancel of a rename") << "folderSheetRenameCancel" << QStringList { "Work" } << true;
        QTest::newRow("Done") << "folderSheetDoneButton" << QStringList { "Work" } << false;
    }
    void returnPressesTheFocusedButton()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, stored);
        QFETCH(bool, open);
        Folder* work = addFolder(QStringLiteral("Work"));
        FolderManagementSheet sheet(m_context);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        QTest::keyClicks(sheet.newFolderField(), QStringLiteral("Ideas"));
        if (button.startsWith(QLatin1String("folderSheetRename"))) {
            sheet.beginRename(work);
            sheet.renameField()->selectAll();
            QTest::keyClicks(sheet.renameField(), QStringLiteral("Plans"));
        }
        auto* target = sheet.findChild<QPushButton*>(button);
        QVERIFY(target);
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(sheet.isVisible(), open);
        QCOMPARE(storedFolderNames(), stored);
    }

    void sheetButtonsShowKeyboardFocusOnly_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Done") << QStringLiteral("folderSheetDoneButton");
        QTest::newRow("Create") << QStringLiteral("folderSheetCreateButton");
        QTest::newRow("Save of a rename") << QStringLiteral("folderSheetRenameSave");
        QTest::newRow("Cancel of a rename") << QStringLiteral("folderSheetRenameCancel");
    }
    void sheetButtonsShowKeyboardFocusOnly()
    {
        QFETCH(QString, button);
        Folder* work = addFolder(QStringLiteral("Work"));
        FolderManagementSheet sheet(m_context);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // Create takes part once there is a name to create.
        sheet.findChild<QLineEdit*>(QStringLiteral("folderSheetNewNameField"))->setText(QStringLiteral("Ideas"));
        if (button.startsWith(QLatin1String("folderSheetRename"))) {
            sheet.beginRename(work);
            // The list lays its row editor over the whole row on a later turn.
            QTRY_VERIFY(sheet.renameField()
                && sheet.renameField()->parentWidget()->width() == sheet.folderList()->viewport()->width());
        }
        auto* target = sheet.findChild<QPushButton*>(button);
        QVERIFY(target && target->isEnabled());
        target->clearFocus();
        const QRect before = target->geometry();
        const QPoint edge(1, target->height() / 2);
        const QRgb resting = target->grab().toImage().pixel(edge);
        target->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(target->hasFocus());
        QCOMPARE(target->grab().toImage().pixel(edge), resting);
        target->clearFocus();
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
        QCOMPARE(target->geometry(), before);
        QVERIFY(target->grab().toImage().pixel(edge) != resting);
    }

    // With more folders than fit, the list takes the height the sheet has to spare, from 160 px in the
    // shortest sheet up to 360 px; the rest of the folders scroll.
    void sheetListTakesTheSparedHeight_data()
    {
        QTest::addColumn<int>("sheetHeight");
        QTest::newRow("shortest") << 360;
        QTest::newRow("as opened") << 420;
        QTest::newRow("taller") << 560;
        // Still within the test screen (800×600 offscreen), which the sheet keeps to.
        QTest::newRow("taller than the list grows") << 570;
    }
    void sheetListTakesTheSparedHeight()
    {
        QFETCH(int, sheetHeight);
        for (int i = 1; i <= 20; ++i)
            addFolder(QStringLiteral("Folder %1").arg(i, 2, 10, QLatin1Char('0')));
        FolderManagementSheet sheet(m_context);
        sheet.resize(420, sheetHeight);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QListView* list = sheet.folderList();
        QTRY_VERIFY(list->isVisible());
        QCOMPARE(sheet.height(), sheetHeight);
        // Down to the sheet's bottom margin of 20 px, within the list's bounds.
        const int room = sheet.height() - 20 - list->mapTo(&sheet, QPoint(0, 0)).y();
        QVERIFY2(room >= 160, qPrintable(QString::number(room)));
        QCOMPARE(list->height(), std::min(room, 360));
        QVERIFY(list->verticalScrollBar()->maximum() > 0);
    }

    // Switching between light and dark while the sheet is open changes its background with its text, which
    // would otherwise turn light on light.
    void sheetFollowsTheAppearanceWhileOpen()
    {
        auto restore = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(AppearanceMode::light); });
        addFolder(QStringLiteral("Work"));
        FolderManagementSheet sheet(m_context);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        for (const AppearanceMode mode : { AppearanceMode::dark, AppearanceMode::light, AppearanceMode::dark }) {
            ThemeManager::shared().setCurrentAppearanceMode(mode);
            QCOMPARE(QColor(sheet.grab().toImage().pixel(5, 5)).name(), palette::secondaryBackground().name());
        }
    }

    // A long name being renamed gets the row's room: Save and Cancel are no wider than their words.
    void renameRowLeavesTheRoomToTheField()
    {
        Folder* folder = addFolder(QStringLiteral("Quarterly business reviews with the regional sales leadership"));
        FolderManagementSheet sheet(m_context);
        sheet.resize(420, 420);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        sheet.beginRename(folder);
        // The list lays its row editor over the whole row on a later turn.
        QTRY_VERIFY(sheet.renameField()
            && sheet.renameField()->parentWidget()->width() == sheet.folderList()->viewport()->width());
        QLineEdit* field = sheet.renameField();
        for (const QString& name :
            { QStringLiteral("folderSheetRenameSave"), QStringLiteral("folderSheetRenameCancel") }) {
            auto* button = sheet.findChild<QPushButton*>(name);
            QVERIFY(button);
            QTRY_VERIFY(button->isVisible());
            const int words = button->fontMetrics().horizontalAdvance(button->text());
            QVERIFY2(button->width() <= words + 24,
                qPrintable(
                    QStringLiteral("%1 is %2 px wide for %3 px of text").arg(name).arg(button->width()).arg(words)));
        }
        QVERIFY2(
            field->width() >= sheet.folderList()->viewport()->width() / 2, qPrintable(QString::number(field->width())));
    }

    // A note filed elsewhere while a folder is being renamed makes the list rebuild its rows; the name
    // typed so far stays as the user left it, not selected whole where the next key would replace it.
    // A store change that leaves the folders where they were (a note filed) keeps the field; one that moves
    // them (another folder made) rebuilds it as the user left it.
    void renameGoesOnThroughAStoreChange_data()
    {
        QTest::addColumn<bool>("anotherFolder");
        QTest::newRow("a note filed into it") << false;
        QTest::newRow("another folder made") << true;
    }

    void renameGoesOnThroughAStoreChange()
    {
        QFETCH(bool, anotherFolder);
        Folder* folder = addFolder(QStringLiteral("Work"));
        FolderManagementSheet sheet(m_context);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        sheet.beginRename(folder);
        QPointer<QLineEdit> field = sheet.renameField();
        QVERIFY(field);
        field->end(false);
        QTest::keyClicks(field, QStringLiteral(" projects"));

        QSignalSpy refreshed(sheet.model(), &FolderListModel::refreshed);
        if (anotherFolder) {
            addFolder(QStringLiteral("Zoo"));
            QTRY_VERIFY(!field); // the rows were rebuilt, and the field with them
            QTRY_COMPARE(sheet.model()->rowCount(), 2);
        } else {
            auto* note = m_context->insert<Note>();
            note->setTitle(QStringLiteral("Filed meanwhile"));
            note->setFolder(folder);
            m_context->save();
            QTRY_VERIFY(!refreshed.isEmpty());
            QCOMPARE(sheet.model()->index(0, 0).data(FolderListModel::NoteCountRole).toInt(), 1);
            QCOMPARE(sheet.renameField(), field.data());
        }
        QVERIFY(sheet.renameField());
        QCOMPARE(sheet.renameField()->text(), QStringLiteral("Work projects"));
        QVERIFY(!sheet.renameField()->hasSelectedText());
        QCOMPARE(sheet.renameField()->cursorPosition(), 13);

        QTest::keyClicks(sheet.renameField(), QStringLiteral(" 2026"));
        QTest::keyClick(sheet.renameField(), Qt::Key_Return);
        QStringList expected { QStringLiteral("Work projects 2026") };
        if (anotherFolder)
            expected.append(QStringLiteral("Zoo"));
        QCOMPARE(storedFolderNames(), expected);
    }

    // A folder name cut short in the sidebar or the management sheet shows in full, as written, in the
    // row's tooltip; a name that fits brings none.
    void cutShortNamesShowInFullAsTooltips_data()
    {
        QTest::addColumn<bool>("inSheet");
        QTest::newRow("sidebar") << false;
        QTest::newRow("management sheet") << true;
    }
    void cutShortNamesShowInFullAsTooltips()
    {
        QFETCH(bool, inSheet);
        const QString longName = QStringLiteral("R&D_<b>review</b>_with_the_entire_leadership_team_").repeated(3);
        addFolder(longName, 2);
        addFolder(QStringLiteral("Work"));
        FilterAndSortState state;
        std::unique_ptr<QWidget> host;
        QListView* list = nullptr;
        if (inSheet) {
            auto sheet = std::make_unique<FolderManagementSheet>(m_context);
            sheet->resize(420, 480);
            list = sheet->folderList();
            host = std::move(sheet);
        } else {
            auto sidebar = std::make_unique<FolderSidebarView>(&state, m_context);
            sidebar->setExpanded(true);
            sidebar->resize(300, 400);
            list = sidebar->folderList();
            host = std::move(sidebar);
        }
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.get()));
        QTRY_VERIFY(list->isVisible()
            && list->viewport()->height() >= 2 * list->visualRect(list->model()->index(0, 0)).height());
        QCOMPARE(list->model()->index(0, 0).data().toString(), longName);
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        const auto toolTipAt = [list](int row) {
            const QRect item = list->visualRect(list->model()->index(row, 0));
            const QPoint at(item.left() + item.width() / 3, item.center().y());
            QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        QCOMPARE(toolTipAt(1), QString());
        QCOMPARE(shownToolTip(toolTipAt(0)), longName);
        QToolTip::hideText();
    }

    // Names are shown as they are written, never as markup.
    void namesArePlainText()
    {
        Folder* folder = addFolder(QStringLiteral("<b>R&D</b>"));
        FolderManagementSheet sheet(m_context);
        sheet.show();
        sheet.beginRename(folder);
        QCOMPARE(sheet.renameField()->text(), QStringLiteral("<b>R&D</b>"));
        sheet.cancelRename();
        QTest::mouseClick(sheet.folderList()->viewport(), Qt::LeftButton, {}, rowButton(sheet.folderList(), 0, false));
        QVERIFY(sheet.deleteAlert()->informativeText().startsWith(QStringLiteral("\u201C<b>R&D</b>\u201D")));
        QCOMPARE(sheet.deleteAlert()->textFormat(), Qt::PlainText);
        // The name is in the message, whose label has a text format of its own.
        QCOMPARE(sheet.deleteAlert()->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))->textFormat(),
            Qt::PlainText);
        sheet.deleteAlert()->reject();
    }
};

QTEST_MAIN(FoldersTest)
#include "tst_folders.moc"
