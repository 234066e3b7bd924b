/*
 * Drives the notes list as a user would, with clicks and keys on its filter panel, folder section
 * and folder sheet, and checks what the list then shows, what the filter state holds and what is
 * stored. Each test gets a new store, view model and view from init, and cleanup takes them down
 * in reverse. Tests add notes straight to the store's context, save, and refresh the list before
 * looking at it. Much of the interface follows through the event loop, so the QTRY checks wait for
 * a result, and plain checks come where it must already hold.
 */
#include "workspace/WorkspaceRig.h"

#include "meetings/MeetingDetectionService.h"
#include "platform/ProcessList.h"
#include "platform/UserDefaults.h"
#include "platform/WindowList.h"
#include "store/Folder.h"
#include "store/Tag.h"
#include "support/TestSupport.h"
#include "ui/notes_list/FilterAndSortPopoverView.h"
#include "ui/notes_list/FilterAndSortState.h"
#include "ui/notes_list/FolderListModel.h"
#include "ui/notes_list/FolderManagementSheet.h"
#include "ui/notes_list/FolderSidebarView.h"
#include "ui/notes_list/NotesListFilterControls.h"
#include "ui/notes_list/NotesListModel.h"
#include "ui/notes_list/NotesListView.h"

#include <QAbstractButton>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

using namespace pendra;
using namespace pendra::test;

// The notes list with its filter button, panel and folder section, on a store in a temporary folder.
class NotesListFiltersTest : public QObject {
    Q_OBJECT

private:
    // Holds each test's store and mirror folders and is removed with the test object, after
    // cleanup has closed what used them.
    QTemporaryDir m_home;
    QNetworkAccessManager m_session;
    std::unique_ptr<SharedPersistenceController> m_store;
    std::unique_ptr<SharedAuthManager> m_auth;
    std::unique_ptr<RecorderRig> m_rig;
    // The view model and the detection services made for it are given this same clock, so they
    // agree on the time.
    ManualClock m_clock { 1000 };
    std::unique_ptr<NotesListViewModel> m_model;
    std::unique_ptr<NotesListView> m_view;
    // Numbers the folders of each test, so that no test opens a store an earlier one filled.
    int m_generation = 0;

    ManagedObjectContext* context() const { return m_store->viewContext(); }
    NotesListFilterControls* controls() const { return m_view->filterControls(); }

    // Inserts a note dated an hour ago without saving it, so callers save the context and refresh
    // the list. Each call makes new Tag objects: two notes tagged alike hold two tags with equal
    // names, which the panel must merge by name.
    Note* addNote(const QString& title, const QStringList& tags, Folder* folder = nullptr)
    {
        auto* note = context()->insert<Note>();
        note->setTitle(title);
        note->setTimestamp(QDateTime::currentDateTime().addSecs(-3600));
        for (const QString& name : tags) {
            auto* tag = context()->insert<Tag>();
            tag->setName(name);
            note->addTagsObject(tag);
        }
        note->setFolder(folder);
        return note;
    }

    // The list switches between pages of a stack, and tests tell which one is up by its object
    // name.
    QWidget* shownContent() const
    {
        return m_view->findChild<QStackedWidget*>(QStringLiteral("notesListContent"))->currentWidget();
    }

    // Reads the notes left after filtering, in the model's order, so comparing the result checks
    // the order as well as the titles.
    QStringList shownTitles() const
    {
        QStringList titles;
        for (Note* note : m_view->model()->filteredNotes())
            titles.append(note->titleOrUntitled());
        return titles;
    }

    // Clicks the first row whose text is the name. The rows must already be loaded and the section
    // open, as the click goes to the middle of the row's place on screen. QFAIL leaves this helper
    // only: the test is marked failed, but its next line still runs.
    void clickFolderRow(const QString& name)
    {
        QListView* list = controls()->folderSidebar()->folderList();
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            if (index.data().toString() == name) {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
                return;
            }
        }
        QFAIL(qPrintable(name));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Runs once ahead of every init, so that user data is redirected before any store, model
        // or view is made.
        isolateUserData(m_home);
    }

    void init()
    {
        ++m_generation;
        const QString mirror = m_home.filePath(QStringLiteral("mirror-%1").arg(m_generation));
        QVERIFY(QDir().mkpath(mirror));
        // The variable is set ahead of the store, so whatever reads it while the store starts
        // finds this test's own folder.
        qputenv("PENDRA_CLOUD_MIRROR_DIR", mirror.toLocal8Bit());
        m_store = startController(m_home.filePath(QStringLiteral("store-%1").arg(m_generation)));
        m_auth = std::make_unique<SharedAuthManager>();
        m_rig = std::make_unique<RecorderRig>(&m_session, QStringLiteral("tok"));
        m_model = std::make_unique<NotesListViewModel>(
            context(), m_rig->recorder.get(), m_store.get(), m_auth.get(), nullptr, nullptr,
            [this] {
                // Scripted process and window lists stand in for the machine's own, so the
                // programs running during the test cannot set off a detected meeting.
                return std::make_unique<MeetingDetectionService>(MeetingDetectionService::Sources {
                    std::make_shared<ScriptedProcessList>(), std::make_shared<ScriptedWindowList>(), &m_clock });
            },
            &m_clock);
        m_view = std::make_unique<NotesListView>(m_model.get(), m_store.get());
        m_view->resize(1000, 700);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_view->appear();
    }

    void cleanup()
    {
        // The order is the reverse of init: the view goes before the model it was given, and the
        // model before the recorder, auth manager and store it points to.
        m_view.reset();
        m_model.reset();
        m_rig.reset();
        m_auth.reset();
        m_store.reset();
    }

    // A folder picked in the sidebar and a tag ticked in the panel that no note of the folder carries
    // hide every note: "Filters are hiding notes", whose Clear Filters brings the folder's notes back.
    void tagFilterHidesNotesUntilCleared()
    {
        Folder* work = Folder::getOrCreate(QStringLiteral("Work"), context());
        addNote(QStringLiteral("Standup"), { QStringLiteral("work") }, work);
        addNote(QStringLiteral("Groceries"), { QStringLiteral("home") });
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();

        QToolButton* button = controls()->filterButton();
        QVERIFY(button->isVisible());
        QCOMPARE(button->property("hasActiveFilters").toBool(), false);
        controls()->folderSidebar()->setExpanded(true);
        // The folder rows arrive through the event loop; clicking before the row is there would
        // find nothing.
        QTRY_COMPARE(controls()->folderSidebar()->model()->rowCount(), 1);
        clickFolderRow(QStringLiteral("Work"));
        QTRY_COMPARE(shownTitles(), QStringList { QStringLiteral("Standup") });
        // Picking a folder does not count as an active filter. The button lights up only once a
        // tag is ticked, further down.
        QCOMPARE(button->property("hasActiveFilters").toBool(), false);
        QVERIFY(m_model->pendingFolderSelection() == FolderSelection::folder(*work->id()));

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(controls()->showingTagFilter());
        FilterAndSortPopoverView* panel = controls()->popover();
        QTRY_VERIFY(panel->isVisible());
        // The panel also offers "home", though no note of the picked folder has it. That is what
        // makes the empty result possible: Standup is in Work but tagged "work", and Groceries is
        // tagged "home" but in no folder.
        QCOMPARE(panel->allTags(), (QStringList { QStringLiteral("home"), QStringLiteral("work") }));
        QTest::mouseClick(panel->tagRow(QStringLiteral("home")), Qt::LeftButton);
        QCOMPARE(button->property("hasActiveFilters").toBool(), true);
        QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("filterAndSortDoneButton")), Qt::LeftButton);
        QTRY_VERIFY(!controls()->showingTagFilter());

        QTRY_COMPARE(shownContent()->objectName(), QStringLiteral("notesListFiltersHidingNotes"));
        QTest::mouseClick(
            shownContent()->findChild<QAbstractButton*>(QStringLiteral("notesListClearFiltersButton")), Qt::LeftButton);
        QTRY_COMPARE(shownTitles(), QStringList { QStringLiteral("Standup") });
        QVERIFY(m_view->filterState()->selectedTags().isEmpty());
        // Clearing drops the tags and keeps the folder, so Standup comes back and Groceries stays
        // out.
        QVERIFY(m_view->filterState()->selectedFolder() == FolderSelection::folder(*work->id()));
        QCOMPARE(button->property("hasActiveFilters").toBool(), false);
    }

    // The panel offers every tag of every note, and counts only the notes that match the search.
    void tagCountsFollowTheSearch()
    {
        // Notes 0 and 1 are titled "Design review", notes 2 to 4 "Call". All five have the tag, so
        // its count is 5 at first and 2 when searching for "review".
        for (int i = 0; i < 5; ++i)
            addNote(i < 2 ? QStringLiteral("Design review %1").arg(i) : QStringLiteral("Call %1").arg(i),
                { QStringLiteral("design") });
        addNote(QStringLiteral("Budget"), { QStringLiteral("Finance") });
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();
        QCOMPARE(controls()->tagCounts().value(QStringLiteral("design")), 5);

        m_view->setSearchText(QStringLiteral("review"));
        QTRY_COMPARE(controls()->tagCounts().value(QStringLiteral("design")), 2);
        // A tag with no matching note is missing from the counts, not listed with 0, while the
        // list of tags still has it.
        QVERIFY(!controls()->tagCounts().contains(QStringLiteral("Finance")));
        // Capitals come before small letters in this order, so "Finance" is expected ahead of
        // "design".
        QCOMPARE(controls()->allTags(), (QStringList { QStringLiteral("Finance"), QStringLiteral("design") }));
    }

    // The folder sheet goes with the list (a sign-out while it is open), not left over the next screen.
    void folderSheetClosesWithTheList()
    {
        controls()->presentFolderManagement();
        // The pointer turns null when the sheet is deleted, which lets the checks below ask after
        // a sheet that may be gone.
        QPointer<FolderManagementSheet> sheet = controls()->folderSheet();
        QVERIFY(sheet && sheet->isVisible());
        m_view->disappear();
        // The sheet must be off the screen as soon as disappear returns; its deletion may wait for
        // the event loop.
        QVERIFY(!sheet || !sheet->isVisible());
        QTRY_VERIFY(!sheet);
    }

    // Folders made, renamed and deleted in the sheet show in the sidebar; deleting the folder the
    // list is showing takes it back to All Notes. The section remembers being expanded.
    void foldersThroughTheSheet()
    {
        addNote(QStringLiteral("Loose"), {});
        QVERIFY(m_model->saveContext());
        FolderSidebarView* sidebar = controls()->folderSidebar();
        QVERIFY(!sidebar->isExpanded());
        QTest::mouseClick(sidebar->findChild<QAbstractButton*>(QStringLiteral("folderSidebarHeader")), Qt::LeftButton);
        QCOMPARE(UserDefaults::standard().boolValue(QStringLiteral("foldersExpanded")), true);
        // The rows have slid open once the button is laid out at its full height: the layout that follows
        // the slide's end is a posted event of its own, and a click on a button of no height is no click.
        auto* manage = sidebar->findChild<QAbstractButton*>(QStringLiteral("notesListManageFoldersButton"));
        QTRY_VERIFY(!sidebar->isAnimating() && manage->isVisible() && manage->height() == manage->sizeHint().height());

        QTest::mouseClick(manage, Qt::LeftButton);
        FolderManagementSheet* sheet = controls()->folderSheet();
        QVERIFY(sheet && sheet->isVisible());
        QTest::keyClicks(sheet->newFolderField(), QStringLiteral("Ideas"));
        QTest::keyClick(sheet->newFolderField(), Qt::Key_Return);
        QTRY_COMPARE(sidebar->model()->rowCount(), 1);
        sheet->beginRename(sheet->model()->folderAt(0));
        // With the old name selected, typing replaces it; otherwise the new letters could be added
        // to "Ideas".
        sheet->renameField()->selectAll();
        QTest::keyClicks(sheet->renameField(), QStringLiteral("Plans"));
        QTest::keyClick(sheet->renameField(), Qt::Key_Return);
        QTRY_COMPARE(sidebar->model()->index(0, 0).data().toString(), QStringLiteral("Plans"));

        clickFolderRow(QStringLiteral("Plans"));
        // The only note is in no folder, so picking the new folder shows the empty folder page.
        QTRY_COMPARE(shownContent()->objectName(), QStringLiteral("notesListNoNotesInFolder"));
        QListView* rows = sheet->folderList();
        // The delete button is an area of the row, not a widget, so the click goes to the list's
        // viewport at the middle of that area.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
            FolderManagementSheet::deleteButtonRect(rows->visualRect(rows->model()->index(0, 0))).center());
        // The alert has to open without blocking, since the test fetches it once the click has
        // returned.
        QMessageBox* alert = sheet->deleteAlert();
        QVERIFY(alert);
        // The button is found by its label. If none reads "Delete", nothing is clicked and the
        // wait for an empty sidebar fails.
        for (QAbstractButton* choice : alert->buttons())
            if (choice->text() == QLatin1String("Delete"))
                QTest::mouseClick(choice, Qt::LeftButton);
        QTRY_COMPARE(sidebar->model()->rowCount(), 0);
        QVERIFY(m_view->filterState()->selectedFolder() == FolderSelection::all());
        QTRY_COMPARE(shownTitles(), QStringList { QStringLiteral("Loose") });
        QVERIFY(m_model->pendingFolderSelection() == FolderSelection::all());
        // Counts in the store's context, so a folder that merely vanished from the sidebar would
        // be noticed.
        QCOMPARE(storedFolders(), 0);
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("folderSheetDoneButton")), Qt::LeftButton);
        QTRY_VERIFY(!controls()->folderSheet());
    }

private:
    // Kept out of the private slots, or QtTest would run it as a test.
    int storedFolders() { return int(context()->count(Folder::fetchRequest())); }
};

QTEST_MAIN(NotesListFiltersTest)
#include "tst_noteslistfilters.moc"
