#include "support/WorkspaceFixture.h"

#include "platform/CloudMirrorRecord.h"
#include "platform/UserDefaults.h"
#include "store/Folder.h"
#include "store/PersistentContainer.h"
#include "store/StoreError.h"
#include "store/Tag.h"
#include "support/FocusRingCheck.h"
#include "support/SQLiteReadFault.h"
#include "support/TestSupport.h"
#include "meetings/NotificationHelper.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/ThemedTextField.h"
#include "ui/note_detail/NoteDetailPlaceholderView.h"
#include "ui/notes_list/FilterAndSortState.h"
#include "ui/notes_list/FolderListModel.h"
#include "ui/notes_list/FolderSidebarView.h"
#include "ui/notes_list/NotesListAlerts.h"
#include "ui/notes_list/NoteRowDelegate.h"
#include "ui/notes_list/NotesListModel.h"
#include "ui/notes_list/NotesListView.h"
#include "ui/notes_list/RecordingIndicators.h"

#include <QAccessible>
#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>

#include <SQLiteCpp/Database.h>

using namespace pendra;
using namespace pendra::test;

namespace {
// Noon today, local time: notes are dated against it.
QDateTime noon()
{
    return QDateTime(QDate::currentDate(), QTime(12, 0));
}
} // namespace

class NotesListViewTest : public QObject, WorkspaceFixture {
    Q_OBJECT

private:
    // Made before any store opens, so that the stores read through it.
    SQLiteReadFault m_readFault;
    std::unique_ptr<NotesListView> m_view;

    // The cloud mirror folder of the store numbered generation.
    QString mirrorPath(int generation) const { return m_home.filePath(QStringLiteral("mirror-%1").arg(generation)); }

    Note* addNote(const QString& title, double hoursAgo, const QStringList& tags = {})
    {
        auto* note = context()->insert<Note>();
        note->setTitle(title);
        note->setTranscription(QStringLiteral("Transcript of %1").arg(title));
        note->setTimestamp(noon().addSecs(qint64(-hoursAgo * 3600)));
        note->setNoteType(QStringLiteral("transcription"));
        for (const QString& name : tags) {
            auto* tag = context()->insert<Tag>();
            tag->setName(name);
            note->addTagsObject(tag);
        }
        return note;
    }

    // Four notes: two today, one yesterday, one five days ago.
    void seed()
    {
        addNote(QStringLiteral("Standup"), 1, { QStringLiteral("work") });
        addNote(QStringLiteral("Lunch <b>plan</b>"), 3);
        addNote(QStringLiteral("Retro"), 24, { QStringLiteral("work") });
        addNote(QStringLiteral("Old idea"), 120);
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();
    }

    QListView* list() const { return m_view->findChild<QListView*>(QStringLiteral("notesList")); }

    // 600 notes, every row laid out, the list scrolled half-way down: the notes on screen, top first, with
    // their rows' tops.
    void scrollHalfWayDown(QList<std::pair<Note*, int>>& onScreen)
    {
        for (int i = 0; i < 600; ++i)
            addNote(QStringLiteral("Note %1").arg(i), 1 + i * 2);
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();
        QTRY_VERIFY(list()->indexAt(QPoint(8, 0)).isValid());
        QScrollBar* bar = list()->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        for (int row = list()->indexAt(QPoint(8, 0)).row(); row < m_view->model()->rowCount(); ++row) {
            const QRect rect = list()->visualRect(m_view->model()->index(row));
            if (rect.top() >= list()->viewport()->height())
                break;
            if (Note* note = m_view->model()->noteAt(row))
                onScreen.append({ note, rect.top() });
        }
    }

    QWidget* shownContent() const
    {
        return m_view->findChild<QStackedWidget*>(QStringLiteral("notesListContent"))->currentWidget();
    }

    QRect rowRect(const QString& id) const
    {
        const int row = m_view->model()->rowForIdentifier(id);
        return row < 0 ? QRect() : list()->visualRect(m_view->model()->index(row));
    }

    void click(const QString& id, Qt::KeyboardModifiers modifiers = {})
    {
        const QRect rect = rowRect(id);
        QVERIFY2(rect.isValid(), qPrintable(id));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, modifiers, rect.center());
    }

    // The list shows the real note screen, as the app does, instead of its own placeholder.
    void showRealNoteScreens()
    {
        m_view->setDetailViewFactory([](Note& note, NotesListViewModel& viewModel, QWidget* parent) {
            auto* screen = new NoteDetailPlaceholderView(&note, &viewModel, parent);
            screen->appear();
            return screen;
        });
    }

    // The first note shown on the real note screen in an active window. Full: with a summary, in a folder,
    // its tags shown and open for editing, and the folder section open.
    void showNoteForTabbing(bool full)
    {
        UserDefaults::standard().setValue(QStringLiteral("showTags"), full);
        seed();
        if (full) {
            auto* folder = context()->insert<Folder>();
            folder->setId(QUuid::createUuid());
            folder->setName(QStringLiteral("Work"));
            Note* standup = m_view->model()->filteredNotes().first();
            standup->setSummary(QStringLiteral("## Plan\n- ship it"));
            standup->setFolder(folder);
            QVERIFY(m_model->saveContext());
            auto* folders = m_view->findChild<FolderSidebarView*>();
            folders->setExpanded(true);
            QTRY_VERIFY(folders->folderList()->isVisible());
        }
        showRealNoteScreens();
        click(QStringLiteral("notesListNoteRow-0"));
        auto* screen = m_view->findChild<NoteDetailPlaceholderView*>();
        QVERIFY(screen);
        if (full) {
            screen->setIsTagsExpanded(true);
            screen->setIsEditingTags(true);
            // The chips show on the next turn of the event loop.
            QTRY_VERIFY(screen->findChild<QWidget*>(QStringLiteral("noteDetailAddTagControl"))->isVisible());
        }
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
    }

    // The widgets Tab stops at, from the search field round to it again.
    QList<QWidget*> tabStops() const
    {
        QWidget* start = m_view->findChild<ThemedTextField*>(QStringLiteral("notesListSearchField"))->editor();
        start->setFocus(Qt::TabFocusReason);
        QList<QWidget*> stops;
        if (QApplication::focusWidget() != start)
            return stops;
        do {
            stops.append(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        } while (QApplication::focusWidget() != start && stops.size() < 50);
        return stops;
    }

    QStringList selectedTitles() const
    {
        QStringList titles;
        for (Note* note : m_view->existingSelectedNotes())
            titles.append(*note->title());
        return titles;
    }

    QStringList shownTitles() const
    {
        QStringList titles;
        for (Note* note : m_view->model()->filteredNotes())
            titles.append(note->titleOrUntitled());
        return titles;
    }

    // Titles of the notes the cloud mirror folder still holds (tombstones left out).
    QStringList mirroredTitles() const
    {
        QStringList titles;
        const QDir dir(QDir(mirrorPath(m_generation)).filePath(QStringLiteral("CD_Note")));
        for (const QString& name : dir.entryList({ QStringLiteral("*.json") }, QDir::Files)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const auto record
                = CloudMirrorRecord::fromJson(file.readAll(), QStringLiteral("CD_Note"), name.chopped(5), nullptr);
            if (record && !record->isDeleted)
                titles.append(record->fields.value(QStringLiteral("CD_title")).toString());
        }
        titles.sort();
        return titles;
    }

    // Runs fn after the events due within ms have been handled: a timer started now with the same
    // interval fires after every timer started earlier with it.
    void afterTimersOf(int ms)
    {
        bool fired = false;
        QTimer::singleShot(ms, [&] { fired = true; });
        QTRY_VERIFY(fired);
    }

    QString idOf(const QString& title) const
    {
        NotesListModel* model = m_view->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row).data(Qt::DisplayRole).toString() == title)
                return model->index(row).data(NotesListModel::RowIdentifierRole).toString();
        return {};
    }

    void wheel(const QString& id, int dx)
    {
        const QPoint at = rowRect(id).center();
        QWheelEvent event(at, list()->viewport()->mapToGlobal(at), QPoint(dx, 0), QPoint(dx * 4, 0), Qt::NoButton,
            Qt::NoModifier, Qt::ScrollUpdate, false);
        QApplication::sendEvent(list()->viewport(), &event);
    }

    int storedNotes() const { return int(context()->count(Note::fetchRequest())); }

private slots:
    void initTestCase()
    {
        QVERIFY(setUpOnce());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void init()
    {
        // Each store mirrors into a folder of its own; startWorkspace opens the next one.
        const QString mirror = mirrorPath(m_generation + 1);
        QVERIFY(QDir().mkpath(mirror));
        qputenv("PENDRA_CLOUD_MIRROR_DIR", mirror.toLocal8Bit());
        QVERIFY(startWorkspace());
        m_auth->setUserName(QStringLiteral("ada"));
        makeModel();
        m_view = std::make_unique<NotesListView>(m_model.get(), m_store.get());
        m_view->model()->setNowProvider([] { return noon(); });
        m_view->resize(1000, 640);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_view->appear();
    }

    void cleanup()
    {
        m_view.reset();
        stopWorkspace();
    }

    void daySectionsAndRows()
    {
        seed();
        QCOMPARE(shownContent(), list());
        NotesListModel* model = m_view->model();
        QStringList rows;
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex index = model->index(i);
            rows.append(index.data(NotesListModel::RowKindRole).toInt() == int(NotesListModel::RowKind::header)
                    ? index.data(NotesListModel::HeaderTitleRole).toString()
                    : index.data(NotesListModel::RowIdentifierRole).toString() + QLatin1Char(' ')
                        + index.data(Qt::DisplayRole).toString());
        }
        const QDate fiveDaysAgo = noon().addDays(-5).date();
        const QString older = QLocale().toString(fiveDaysAgo,
            fiveDaysAgo.year() == noon().date().year() ? QStringLiteral("ddd, MMM d")
                                                       : QStringLiteral("ddd, MMM d, yyyy"));
        QCOMPARE(rows,
            (QStringList { "Today", "notesListNoteRow-0 Standup", "notesListNoteRow-1 Lunch <b>plan</b>", "Yesterday",
                "notesListNoteRow-2 Retro", older, "notesListNoteRow-3 Old idea" }));
        QCOMPARE(model->index(1).data(NotesListModel::TopPaddingRole).toInt(), 15);
        QCOMPARE(model->index(4).data(NotesListModel::TopPaddingRole).toInt(), 0);

        // Title order: one section without a header.
        m_view->filterState()->setSortOption(NotesSortOption::titleAZ);
        QTRY_COMPARE(model->rowCount(), 4);
        QCOMPARE(model->index(0).data(Qt::DisplayRole).toString(), QStringLiteral("Lunch <b>plan</b>"));

        // A note added elsewhere in the context shows up without any call to the list.
        m_view->filterState()->setSortOption(NotesSortOption::dateNewest);
        addNote(QStringLiteral("Fresh"), 0.5);
        QTRY_COMPARE(model->index(1).data(Qt::DisplayRole).toString(), QStringLiteral("Fresh"));
    }

    // The note screen saves what its focused editor holds when the column replaces or removes it.
    // An edit that leaves a note in its place repaints its row; one that moves it (or would under the
    // current order) places the notes again. Under "most tags", notes with as many tags go newest first,
    // so a new time moves a note among them.
    void editedNoteTakesItsPlace_data()
    {
        QTest::addColumn<int>("sort");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QString>("newTitle"); // empty: kept
        QTest::addColumn<double>("newHoursAgo"); // negative: kept
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("moves");
        const auto date = int(NotesSortOption::dateNewest);
        const auto title = int(NotesSortOption::titleAZ);
        const auto tags = int(NotesSortOption::mostTags);
        QTest::newRow("date order, new title")
            << date << "Standup"
            << "Standup notes" << -1.0 << QStringList { "Standup notes", "Lunch <b>plan</b>", "Retro", "Old idea" }
            << false;
        QTest::newRow("date order, new time")
            << date << "Old idea" << QString() << 0.5
            << QStringList { "Old idea", "Standup", "Lunch <b>plan</b>", "Retro" } << true;
        QTest::newRow("title order, new title")
            << title << "Standup"
            << "Agenda" << -1.0 << QStringList { "Agenda", "Lunch <b>plan</b>", "Old idea", "Retro" } << true;
        QTest::newRow("title order, new time")
            << title << "Retro" << QString() << 0.5
            << QStringList { "Lunch <b>plan</b>", "Old idea", "Retro", "Standup" } << false;
        QTest::newRow("tag order, new time")
            << tags << "Retro" << QString() << 0.5
            << QStringList { "Retro", "Standup", "Lunch <b>plan</b>", "Old idea" } << true;
    }

    void editedNoteTakesItsPlace()
    {
        QFETCH(int, sort);
        QFETCH(QString, edited);
        QFETCH(QString, newTitle);
        QFETCH(double, newHoursAgo);
        QFETCH(QStringList, expected);
        QFETCH(bool, moves);
        seed();
        // A model of its own, without the store's sync state: a sync starting or ending schedules a pass,
        // which would take the edit in with it.
        FilterAndSortState filters;
        filters.setSortOption(NotesSortOption(sort));
        NotesListModel model(context(), &filters, nullptr, nullptr);
        model.setNowProvider([] { return noon(); });
        // The store's notice of the seed is still queued: it is taken in before the edit.
        QCoreApplication::processEvents();
        model.refreshNow();
        const auto titles = [&model] {
            QStringList shown;
            for (Note* note : model.filteredNotes())
                shown.append(note->titleOrUntitled());
            return shown;
        };
        Note* note = nullptr;
        for (Note* listed : model.filteredNotes())
            if (listed->title() == edited)
                note = listed;
        QVERIFY(note);
        const int fetches = model.fetchCount();
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy repaints(&model, &QAbstractItemModel::dataChanged);
        const auto repainted = [&] {
            for (const QList<QVariant>& args : std::as_const(repaints))
                if (args.at(0).value<QModelIndex>().row() == model.rowOf(note))
                    return true;
            return false;
        };

        if (!newTitle.isEmpty())
            note->setTitle(newTitle);
        if (newHoursAgo >= 0)
            note->setTimestamp(noon().addSecs(qint64(-newHoursAgo * 3600)));
        if (moves)
            QTRY_COMPARE(titles(), expected);
        else
            QTRY_VERIFY(repainted());
        afterTimersOf(1);
        QCOMPARE(titles(), expected);
        QCOMPARE(resets.size(), moves ? 1 : 0);
        QCOMPARE(model.fetchCount(), fetches);
    }

    void detailScreenIsToldBeforeItGoes_data()
    {
        QTest::addColumn<QString>("next");
        QTest::newRow("another note") << "notesListNoteRow-2";
        QTest::newRow("no note") << "notesListNoteRow-0";
        // The list itself goes, as at sign-out.
        QTest::newRow("the list goes") << "";
    }
    void detailScreenIsToldBeforeItGoes()
    {
        QFETCH(QString, next);
        seed();
        showRealNoteScreens();
        click(QStringLiteral("notesListNoteRow-0"));
        auto* screen = m_view->findChild<NoteDetailPlaceholderView*>();
        QVERIFY(screen);
        QPointer<Note> standup = screen->note();
        QCOMPARE(standup->title(), std::optional<QString>(QStringLiteral("Standup")));
        screen->setSummaryEditorFocused(true);
        screen->editSummary(QStringLiteral("Typed just before switching"));
        // Another note, or the shown one clicked again (which clears the selection and the column).
        if (next.isEmpty()) {
            m_view->disappear();
        } else {
            click(next);
            QTRY_VERIFY(!m_view->findChild<NoteDetailPlaceholderView*>()
                || m_view->findChild<NoteDetailPlaceholderView*>()->note() != standup);
        }
        QCOMPARE(standup->summary(), std::optional<QString>(QStringLiteral("Typed just before switching")));
        QVERIFY(!context()->hasChanges());
    }

    // A note shown in a window closed to the tray is looked at by no one: a summary that finishes for it then
    // is announced. Shown again, the window's note is the one looked at.
    void hiddenWindowLooksAtNoNote()
    {
        seed();
        click(QStringLiteral("notesListNoteRow-0"));
        QCOMPARE(m_view->existingSelectedNotes().size(), 1);
        const ManagedObjectID shown = m_view->existingSelectedNotes().first()->objectID();
        NotificationHelper& helper = NotificationHelper::shared();
        QCOMPARE(helper.activeNoteObjectID(), std::optional(shown));
        m_view->hide();
        QCOMPARE(helper.activeNoteObjectID(), std::nullopt);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        QCOMPARE(helper.activeNoteObjectID(), std::optional(shown));
    }

    // Tab walks the window as it reads: the sidebar from the search field down, then the note screen's
    // toolbar, title, header chips and content, and round to the search field again.
    void tabWalksTheWindowInReadingOrder_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QStringList>("expected");
        const QStringList sidebarTop { "notesListSearchField", "notesListTagFilterButton", "folderSidebarHeader" };
        const QStringList sidebarBottom { "notesList", "notesListTrashButton", "notesListSettingsButton" };
        QTest::newRow("transcript only, folders shut") << false
                                                       << sidebarTop + sidebarBottom
                + QStringList { "noteDetailNewNoteButton", "noteDetailTranscriptTab", "noteDetailChatButton",
                      "noteDetailMoreMenuButton", "noteDetailTitle", "noteDetailFolderChip",
                      "noteDetailTranscriptEditButton", "noteDetailTranscriptResumeButton",
                      "noteDetailTranscriptSummarizeButton" };
        QTest::newRow("summary and tags, folders open") << true
                                                        << sidebarTop
                + QStringList { "folderSidebarAllNotes", "folderSidebarUnfiled", "folderSidebarList",
                      "notesListManageFoldersButton" }
                + sidebarBottom
                + QStringList { "noteDetailNewNoteButton", "noteDetailSummaryTab", "noteDetailTranscriptTab",
                      "noteDetailChatButton", "noteDetailMoreMenuButton", "noteDetailTitle", "noteDetailFolderChip",
                      "noteDetailTagCountButton", "tagChipRemoveButton", "noteDetailAddTagControl",
                      "noteDetailSummaryRendered" };
    }
    void tabWalksTheWindowInReadingOrder()
    {
        QFETCH(bool, full);
        QFETCH(QStringList, expected);
        auto forget = qScopeGuard([] { UserDefaults::standard().remove(QStringLiteral("showTags")); });
        showNoteForTabbing(full);
        QStringList walked;
        for (QWidget* stop : tabStops()) {
            // A field's editor goes by the name of the field around it.
            QWidget* named = stop;
            while (named && named->objectName().isEmpty())
                named = named->parentWidget();
            walked.append(named ? named->objectName() : QString());
        }
        QCOMPARE(walked.join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
    }

    // Up and Down on the focused list select the note before or after the selection, past the day
    // headers, as a click on it would; at either end they keep what is selected. Home and End select the
    // first and the last note, also when it is the one selected already.
    void arrowsWalkTheNotes_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("expected");
        const int down = Qt::Key_Down;
        const int up = Qt::Key_Up;
        QTest::newRow("down, nothing selected") << QStringList() << down << QStringList { "Standup" };
        QTest::newRow("up, nothing selected") << QStringList() << up << QStringList();
        QTest::newRow("down past a day") << QStringList { "Lunch <b>plan</b>" } << down << QStringList { "Retro" };
        QTest::newRow("up past a day") << QStringList { "Retro" } << up << QStringList { "Lunch <b>plan</b>" };
        QTest::newRow("down at the end") << QStringList { "Old idea" } << down << QStringList { "Old idea" };
        QTest::newRow("up at the top") << QStringList { "Standup" } << up << QStringList { "Standup" };
        QTest::newRow("down from two") << QStringList { "Standup", "Retro" } << down << QStringList { "Old idea" };
        QTest::newRow("up from two") << QStringList { "Lunch <b>plan</b>", "Old idea" } << up
                                     << QStringList { "Standup" };
        const int home = Qt::Key_Home;
        const int end = Qt::Key_End;
        QTest::newRow("home, nothing selected") << QStringList() << home << QStringList { "Standup" };
        QTest::newRow("end, nothing selected") << QStringList() << end << QStringList { "Old idea" };
        QTest::newRow("home from the last") << QStringList { "Old idea" } << home << QStringList { "Standup" };
        QTest::newRow("end from two") << QStringList { "Standup", "Retro" } << end << QStringList { "Old idea" };
        QTest::newRow("home on the first") << QStringList { "Standup" } << home << QStringList { "Standup" };
        QTest::newRow("end on the last") << QStringList { "Old idea" } << end << QStringList { "Old idea" };
    }
    void arrowsWalkTheNotes()
    {
        QFETCH(QStringList, selected);
        QFETCH(int, key);
        QFETCH(QStringList, expected);
        seed();
        m_model->setSelectedNoteIDs({});
        for (const QString& title : selected)
            click(idOf(title), Qt::ControlModifier);
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        list()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list()->hasFocus());
        QTest::keyClick(list(), Qt::Key(key));
        QStringList titles = selectedTitles();
        titles.sort();
        QCOMPARE(titles, expected);
    }

    // Typing a title's first letters and the page keys pick the note they reach, from the selected one,
    // and the note screen shows it: the list never scrolls to a row it leaves unpicked.
    void typingAndPagingPickTheNote_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("expected");
        const int none = 0;
        QTest::newRow("letters") << QStringList { "Old idea" } << "re" << none << QStringList { "Retro" };
        QTest::newRow("letter, nothing selected")
            << QStringList() << "l" << none << QStringList { "Lunch <b>plan</b>" };
        QTest::newRow("letter of the selected title")
            << QStringList { "Retro" } << "r" << none << QStringList { "Retro" };
        QTest::newRow("letter wraps round") << QStringList { "Retro" } << "s" << none << QStringList { "Standup" };
        QTest::newRow("no match") << QStringList { "Retro" } << "x" << none << QStringList { "Retro" };
        const int pageDown = Qt::Key_PageDown;
        const int pageUp = Qt::Key_PageUp;
        QTest::newRow("page down") << QStringList { "Standup" } << QString() << pageDown << QStringList { "Old idea" };
        QTest::newRow("page up") << QStringList { "Old idea" } << QString() << pageUp << QStringList { "Standup" };
        QTest::newRow("page down, nothing selected")
            << QStringList() << QString() << pageDown << QStringList { "Standup" };
    }
    void typingAndPagingPickTheNote()
    {
        QFETCH(QStringList, selected);
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(QStringList, expected);
        seed();
        m_model->setSelectedNoteIDs({});
        for (const QString& title : selected)
            click(idOf(title));
        // The list's own cursor is left elsewhere, as a click on another row leaves it.
        list()->setCurrentIndex(m_view->model()->index(m_view->model()->rowForIdentifier(idOf("Lunch <b>plan</b>"))));
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        list()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list()->hasFocus());
        if (key)
            QTest::keyClick(list(), Qt::Key(key));
        else
            QTest::keyClicks(list(), typed);
        QCOMPARE(selectedTitles(), expected);
        QCOMPARE(m_view->findChild<QLabel*>(QStringLiteral("noteDetailTitle"))->text(), expected.first());
    }

    // The open folder section keeps all its rows (up to six) while the notes below still have room for a
    // few rows, at the window's least size too; only a shorter column (a small screen at twice the scale)
    // makes its list give up rows and scroll, with Manage Folders… still below it.
    void folderSectionKeepsItsRowsWhileTheNotesHaveRoom_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("allRows");
        QTest::newRow("four, least window height") << 4 << 500 << true;
        QTest::newRow("six, least window height") << 6 << 500 << true;
        QTest::newRow("six, short column") << 6 << 380 << false;
    }
    void folderSectionKeepsItsRowsWhileTheNotesHaveRoom()
    {
        QFETCH(int, count);
        QFETCH(int, height);
        QFETCH(bool, allRows);
        seed();
        for (int i = 0; i < count; ++i) {
            auto* folder = context()->insert<Folder>();
            folder->setId(QUuid::createUuid());
            folder->setName(QStringLiteral("Folder %1").arg(i));
        }
        QVERIFY(m_model->saveContext());
        auto* folders = m_view->findChild<FolderSidebarView*>();
        folders->setExpanded(true);
        m_view->setMinimumSize(1, 1); // as a window that the screen holds below its layout's least size
        m_view->resize(1000, height);
        QListView* list = folders->folderList();
        QWidget* manage = m_view->findChild<QWidget*>(QStringLiteral("notesListManageFoldersButton"));
        const int full = FolderSidebarView::folderListHeight(count);
        if (allRows) {
            QTRY_COMPARE(list->height(), full);
        } else {
            QTRY_VERIFY(list->height() >= FolderSidebarView::folderListHeight(1) && list->height() < full);
        }
        // The mirror's import of the folders just saved can fetch the list again after the wait above: the
        // layout settles one event later.
        QTRY_VERIFY(list->geometry().bottom() < manage->geometry().top());
        auto* notes = m_view->findChild<QWidget*>(QStringLiteral("notesList"));
        QTRY_VERIFY(notes->height() >= 100);
    }

    // The folder Tab reached is picked with Space or Return, as a click picks it.
    void keysPickTheFocusedFolder_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("return") << int(Qt::Key_Return);
    }
    void keysPickTheFocusedFolder()
    {
        QFETCH(int, key);
        auto forget = qScopeGuard([] { UserDefaults::standard().remove(QStringLiteral("showTags")); });
        showNoteForTabbing(true);
        auto* folders = m_view->findChild<FolderSidebarView*>();
        QListView* list = folders->folderList();
        QWidget* manage = m_view->findChild<QWidget*>(QStringLiteral("notesListManageFoldersButton"));
        manage->setFocus(Qt::TabFocusReason);
        QTest::keyClick(manage, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), list);
        QCOMPARE(m_view->filterState()->selectedFolder().kind, FolderSelection::Kind::all);
        QTest::keyClick(list, Qt::Key(key));
        QCOMPARE(m_view->filterState()->selectedFolder().kind, FolderSelection::Kind::folder);
        QVERIFY(folders->isFolderSelected(folders->model()->folderAt(0)));
    }

    // Every button Tab reaches shows a ring while it holds the keyboard focus, in light and dark, on the
    // note screen and on the list's Clear Filters when the filters hide every note; a click that focuses it
    // leaves its edge as it was.
    void everyButtonShowsKeyboardFocus_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("filtersHideNotes");
        QTest::addColumn<bool>("full");
        QTest::newRow("light") << false << false << true;
        QTest::newRow("dark") << true << false << true;
        QTest::newRow("light, transcript only") << false << false << false;
        QTest::newRow("dark, transcript only") << true << false << false;
        QTest::newRow("light, filters hiding every note") << false << true << true;
        QTest::newRow("dark, filters hiding every note") << true << true << true;
    }
    void everyButtonShowsKeyboardFocus()
    {
        QFETCH(bool, dark);
        QFETCH(bool, filtersHideNotes);
        QFETCH(bool, full);
        auto forget = qScopeGuard([] {
            UserDefaults::standard().remove(QStringLiteral("showTags"));
            ThemeManager::shared().setCurrentAppearanceMode(AppearanceMode::light);
        });
        ThemeManager::shared().setCurrentAppearanceMode(dark ? AppearanceMode::dark : AppearanceMode::light);
        if (filtersHideNotes) {
            seed();
            m_view->filterState()->toggleTag(QStringLiteral("nowhere"));
            QTRY_COMPARE(shownContent(), m_view->findChild<QWidget*>(QStringLiteral("notesListFiltersHidingNotes")));
            m_view->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        } else {
            showNoteForTabbing(full);
        }
        const QList<QWidget*> stops = tabStops();
        if (filtersHideNotes)
            QVERIFY(stops.contains(m_view->findChild<QWidget*>(QStringLiteral("notesListClearFiltersButton"))));
        QStringList unlit;
        QStringList litByClick;
        for (QWidget* stop : stops) {
            if (!qobject_cast<QAbstractButton*>(stop))
                continue;
            stop->clearFocus();
            const QImage resting = stop->grab().toImage();
            stop->setFocus(Qt::MouseFocusReason);
            QTRY_VERIFY(stop->hasFocus());
            if (edgesDiffer(stop->grab().toImage(), resting))
                litByClick.append(stop->objectName());
            stop->clearFocus();
            stop->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(stop->hasFocus());
            // The welcome screen's accent card rings its own rim, inside the room kept for its shadow.
            if (stop->grab().toImage() == resting)
                unlit.append(stop->objectName());
        }
        QCOMPARE(unlit.join(QLatin1Char(' ')), QString());
        QCOMPARE(litByClick.join(QLatin1Char(' ')), QString());
    }

    // The notes list and the note's rendered summary, Tab stops that draw no caret, ring their edge while Tab
    // has given them the focus, in light and dark, and drop the ring when Tab moves on; a click that focuses
    // one lights nothing.
    void viewsShowKeyboardFocus_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("dark");
        for (const bool dark : { false, true }) {
            const char* appearance = dark ? "dark" : "light";
            QTest::addRow("notes list, %s", appearance) << "notesList"
                                                        << "folderSidebarHeader" << false << dark;
            QTest::addRow("summary, %s", appearance) << "noteDetailSummaryRendered"
                                                     << "noteDetailAddTagControl" << true << dark;
        }
    }
    void viewsShowKeyboardFocus()
    {
        QFETCH(QString, view);
        QFETCH(QString, before);
        QFETCH(bool, full);
        QFETCH(bool, dark);
        auto forget = qScopeGuard([] {
            UserDefaults::standard().remove(QStringLiteral("showTags"));
            ThemeManager::shared().setCurrentAppearanceMode(AppearanceMode::light);
        });
        ThemeManager::shared().setCurrentAppearanceMode(dark ? AppearanceMode::dark : AppearanceMode::light);
        showNoteForTabbing(full);
        auto* shown = m_view->findChild<QWidget*>(view);
        QWidget* previous = m_view->findChild<QWidget*>(before);
        QVERIFY(shown && previous);
        previous->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(previous->hasFocus());
        const QImage resting = shown->grab().toImage();
        QTest::keyClick(previous, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), shown);
        QVERIFY(edgesDiffer(shown->grab().toImage(), resting));
        QTest::keyClick(shown, Qt::Key_Tab);
        QVERIFY(!shown->hasFocus());
        QVERIFY(!edgesDiffer(shown->grab().toImage(), resting));
        shown->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(shown->hasFocus());
        QVERIFY(!edgesDiffer(shown->grab().toImage(), resting));
    }

    // More notes than the list places in one batch: while it places them again (after a refetch, or when a
    // save the click itself caused changes a row) the click still selects the row under the pointer.
    void clickWhileRowsArePlacedAgain()
    {
        for (int i = 0; i < 250; ++i)
            addNote(QStringLiteral("Older %1").arg(i), 200 + i);
        seed();
        showRealNoteScreens();
        click(QStringLiteral("notesListNoteRow-0"));
        QCOMPARE(selectedTitles(), QStringList { "Standup" });

        // The press on another row ends the title's editing, which saves the new title.
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        auto* title = m_view->findChild<ThemedTextField*>(QStringLiteral("noteDetailTitle"));
        title->editor()->setFocus();
        QTRY_VERIFY(title->editor()->hasFocus());
        QTest::keyClicks(title->editor(), QStringLiteral(" notes"));
        click(QStringLiteral("notesListNoteRow-2"));
        QCOMPARE(selectedTitles(), QStringList { "Retro" });
    }

    void selectionWithCtrlClick()
    {
        seed();
        click(QStringLiteral("notesListNoteRow-0"));
        QCOMPARE(selectedTitles(), QStringList { "Standup" });
        QCOMPARE(m_view->findChild<QWidget*>(QStringLiteral("noteDetailContainer"))->isVisible(), true);
        QCOMPARE(m_view->findChild<QLabel*>(QStringLiteral("noteDetailTitle"))->text(), QStringLiteral("Standup"));
        click(QStringLiteral("notesListNoteRow-2"), Qt::ControlModifier);
        QCOMPARE(selectedTitles(), (QStringList { "Standup", "Retro" }));
        click(QStringLiteral("notesListNoteRow-0"), Qt::ControlModifier);
        QCOMPARE(selectedTitles(), QStringList { "Retro" });
        click(QStringLiteral("notesListNoteRow-1"), Qt::ShiftModifier);
        QCOMPARE(selectedTitles(), QStringList { "Lunch <b>plan</b>" });
        // Title text from a note is never rendered as markup.
        QCOMPARE(m_view->findChild<QLabel*>(QStringLiteral("noteDetailTitle"))->textFormat(), Qt::PlainText);
        click(QStringLiteral("notesListNoteRow-1"));
        QVERIFY(selectedTitles().isEmpty());
        QVERIFY(m_view->findChild<QWidget*>(QStringLiteral("welcomeView"))->isVisible());

        click(QStringLiteral("notesListNoteRow-3"));
        const QRect last = rowRect(QStringLiteral("notesListNoteRow-3"));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() + 40));
        QVERIFY(selectedTitles().isEmpty());
    }

    void clickBetweenOrBesideCards_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("inGap");
        QTest::addColumn<QStringList>("selected");
        QTest::newRow("gap under a card") << QStringLiteral("notesListNoteRow-0") << true << QStringList {};
        QTest::newRow("gap under a day's last card") << QStringLiteral("notesListNoteRow-1") << true << QStringList {};
        QTest::newRow("margin beside a card")
            << QStringLiteral("notesListNoteRow-1") << false << QStringList { "Lunch <b>plan</b>" };
    }

    // The gap between two cards is the list's empty space: a click there clears the selection instead of
    // picking the note above. The margin beside a card is still its note's.
    void clickBetweenOrBesideCards()
    {
        QFETCH(QString, row);
        QFETCH(bool, inGap);
        QFETCH(QStringList, selected);
        seed();
        click(QStringLiteral("notesListNoteRow-2"));
        QCOMPARE(selectedTitles(), QStringList { "Retro" });
        const QRect rect = rowRect(row);
        const QPoint at
            = inGap ? QPoint(rect.center().x(), rect.bottom() - 1) : QPoint(rect.left() + 3, rect.center().y());
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(selectedTitles(), selected);
    }

    // Below the last note the list keeps empty space, a long list too once scrolled to its end: a click there
    // clears the selection.
    void clickBelowTheLastNote_data()
    {
        QTest::addColumn<int>("notes");
        QTest::newRow("short list") << 4;
        QTest::newRow("long list") << 40;
    }
    void clickBelowTheLastNote()
    {
        QFETCH(int, notes);
        for (int i = 0; i < notes; ++i)
            addNote(QStringLiteral("Note %1").arg(i), i * 0.1);
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();
        const QString last = idOf(QStringLiteral("Note %1").arg(notes - 1));
        QTRY_VERIFY(rowRect(last).isValid());
        click(last);
        QCOMPARE(selectedTitles(), QStringList { QStringLiteral("Note %1").arg(notes - 1) });
        // The list lays its rows out again after the click has scrolled to the note.
        afterTimersOf(1);
        QScrollBar* bar = list()->verticalScrollBar();
        bar->setValue(bar->maximum());
        const int below = rowRect(last).bottom() + 1;
        QVERIFY2(list()->viewport()->height() - below >= 80, qPrintable(QString::number(below)));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(list()->viewport()->width() / 2, below + 40));
        QCOMPARE(selectedTitles(), QStringList());
    }

    // A list that fits its view with less than that space to spare settles: the scroll bar is not shown and
    // hidden again for ever, which left the whole window busy and answering nothing.
    void listThatNearlyFillsItsViewSettles()
    {
        for (int i = 0; i < 4; ++i)
            addNote(QStringLiteral("Note %1").arg(i), i * 0.1);
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();
        const QString last = idOf(QStringLiteral("Note 3"));
        QTRY_VERIFY(rowRect(last).isValid());
        QScrollBar* bar = list()->verticalScrollBar();
        QTRY_VERIFY(!bar->isVisible());
        const int spare = list()->viewport()->height() - (rowRect(last).bottom() + 1);
        m_view->resize(m_view->width(), m_view->height() - spare + 30);
        int flips = 0;
        // Counts the scroll bar's comings and goings; past any settling, it takes the bar away, so that a list
        // caught in the loop lets the test go on and report it.
        struct Flips : QObject {
            int* count;
            QAbstractScrollArea* area;
            Flips(int* c, QAbstractScrollArea* a)
                : count(c)
                , area(a)
            {
            }
            bool eventFilter(QObject*, QEvent* event) override
            {
                if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && ++*count == 20)
                    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                return false;
            }
        } filter(&flips, list());
        bar->installEventFilter(&filter);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        bar->removeEventFilter(&filter);
        QVERIFY2(flips <= 2, qPrintable(QString::number(flips)));
        QVERIFY(list()->viewport()->height() - (rowRect(last).bottom() + 1) > 0);
    }

    // A double-click on a note leaves it selected, alone, whatever was selected before: its second click
    // does not take it out of the selection again.
    void doubleClickOpensTheNote_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::newRow("nothing selected") << QStringList();
        QTest::newRow("another selected") << QStringList { "Standup" };
        QTest::newRow("it alone selected") << QStringList { "Retro" };
        QTest::newRow("it among two selected") << QStringList { "Standup", "Retro" };
    }

    void doubleClickOpensTheNote()
    {
        QFETCH(QStringList, selected);
        seed();
        m_model->setSelectedNoteIDs({});
        for (const QString& title : selected)
            click(idOf(title), Qt::ControlModifier);
        // As a window delivers it: a click, then a press, the double-click and a release.
        const QPoint at = rowRect(idOf(QStringLiteral("Retro"))).center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
        QTest::mousePress(list()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(selectedTitles(), QStringList { "Retro" });
        QCOMPARE(m_view->findChild<QLabel*>(QStringLiteral("noteDetailTitle"))->text(), QStringLiteral("Retro"));
    }

    void deleteSelectedNotes_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("delete") << true << QStringList { "Lunch <b>plan</b>", "Old idea" };
        QTest::newRow("cancel") << false << QStringList { "Standup", "Lunch <b>plan</b>", "Retro", "Old idea" };
    }

    void deleteSelectedNotes()
    {
        QFETCH(bool, confirm);
        QFETCH(QStringList, left);
        seed();
        QTRY_COMPARE(mirroredTitles(), (QStringList { "Lunch <b>plan</b>", "Old idea", "Retro", "Standup" }));
        auto* trash = m_view->findChild<QToolButton*>(QStringLiteral("notesListTrashButton"));
        QVERIFY(!trash->isEnabled());
        click(QStringLiteral("notesListNoteRow-0"));
        click(QStringLiteral("notesListNoteRow-2"), Qt::ControlModifier);
        QVERIFY(trash->isEnabled());

        QString title, text;
        QStringList buttons;
        Qt::TextFormat format = Qt::RichText;
        alerts::setNextAnswer([&](QMessageBox& box) -> QAbstractButton* {
            title = box.text();
            text = box.informativeText();
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* button : box.buttons()) {
                buttons.append(button->text());
                if (box.buttonRole(button) == (confirm ? QMessageBox::DestructiveRole : QMessageBox::RejectRole))
                    chosen = button;
            }
            format = box.textFormat();
            return chosen;
        });
        QTest::mouseClick(trash, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Delete Selected Notes?"));
        QCOMPARE(text, QStringLiteral("Are you sure you want to delete 2 notes? This action cannot be undone."));
        buttons.sort();
        QCOMPARE(buttons, (QStringList { "Cancel", "Delete 2 Notes" }));
        QCOMPARE(format, Qt::PlainText);
        QVERIFY(!m_model->showTrashDeleteConfirm());

        QTRY_COMPARE(storedNotes(), int(left.size()));
        QTRY_COMPARE(shownTitles(), left);
        QStringList mirrored = left;
        mirrored.sort();
        QTRY_COMPARE(mirroredTitles(), mirrored);
        // The note below the deleted ones takes the selection.
        QTRY_COMPARE(selectedTitles(), (confirm ? QStringList { "Old idea" } : QStringList { "Standup", "Retro" }));
    }

    // The notes the alert counted are the ones deleted: a note selected while it is open (a recording
    // started from the tray selects its new note) is not, and stays selected.
    void deleteSelectedDeletesTheNotesItCounted()
    {
        seed();
        click(QStringLiteral("notesListNoteRow-0"));
        click(QStringLiteral("notesListNoteRow-2"), Qt::ControlModifier);
        QCOMPARE(selectedTitles(), (QStringList { "Standup", "Retro" }));
        Note* other = nullptr;
        for (Note* note : m_view->model()->notes())
            if (note->title() == QStringLiteral("Lunch <b>plan</b>"))
                other = note;
        QVERIFY(other);
        QString text;
        alerts::setNextAnswer([&](QMessageBox& box) -> QAbstractButton* {
            text = box.informativeText();
            m_model->setSelectedNoteIDs({ other->objectID() });
            for (QAbstractButton* button : box.buttons())
                if (box.buttonRole(button) == QMessageBox::DestructiveRole)
                    return button;
            return nullptr;
        });
        QTest::mouseClick(m_view->findChild<QToolButton*>(QStringLiteral("notesListTrashButton")), Qt::LeftButton);
        QCOMPARE(text, QStringLiteral("Are you sure you want to delete 2 notes? This action cannot be undone."));
        QTRY_COMPARE(shownTitles(), (QStringList { "Lunch <b>plan</b>", "Old idea" }));
        QCOMPARE(storedNotes(), 2);
        QCOMPARE(selectedTitles(), QStringList { "Lunch <b>plan</b>" });
    }

    // Selected notes the search hides are neither counted nor deleted: the user cannot see them go. With none
    // of the selection shown, there is nothing to delete.
    void hiddenSelectedNotesAreLeftAlone_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("one of two shown") << "Retro" << QStringList { "Standup", "Lunch <b>plan</b>", "Old idea" };
        QTest::newRow("none shown") << "Lunch" << QStringList { "Standup", "Lunch <b>plan</b>", "Retro", "Old idea" };
    }
    void hiddenSelectedNotesAreLeftAlone()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, left);
        seed();
        click(QStringLiteral("notesListNoteRow-0"));
        click(QStringLiteral("notesListNoteRow-2"), Qt::ControlModifier);
        QCOMPARE(selectedTitles(), (QStringList { "Standup", "Retro" }));
        m_view->setSearchText(query);
        QTRY_COMPARE(m_view->model()->filteredNotes().size(), 1);
        auto* trash = m_view->findChild<QToolButton*>(QStringLiteral("notesListTrashButton"));
        QCOMPARE(trash->isEnabled(), left.size() == 3);
        QString text;
        alerts::setNextAnswer([&](QMessageBox& box) -> QAbstractButton* {
            text = box.informativeText();
            for (QAbstractButton* button : box.buttons())
                if (box.buttonRole(button) == QMessageBox::DestructiveRole)
                    return button;
            return nullptr;
        });
        m_view->performDeleteCommand();
        QCOMPARE(text,
            left.size() == 3 ? QStringLiteral("Are you sure you want to delete 1 note? This action cannot be undone.")
                             : QString());
        QTRY_COMPARE(storedNotes(), int(left.size()));
        m_view->setSearchText(QString());
        QTRY_COMPARE(shownTitles(), left);
    }

    // The recording note's deletion waits for its recording to stop: a note opened meanwhile stays open.
    void noteOpenedWhileTheRecordingNoteGoesStaysOpen()
    {
        serveTranscriptionSession();
        seed();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QTRY_VERIFY_WITH_TIMEOUT(m_model->activeRecordingNote(), 10000);
        QPointer<Note> recording = m_model->activeRecordingNote();
        m_model->setSelectedNoteIDs({ recording->objectID() });
        alerts::setNextAnswer([&](QMessageBox& box) -> QAbstractButton* {
            for (QAbstractButton* button : box.buttons())
                if (box.buttonRole(button) == QMessageBox::DestructiveRole)
                    return button;
            return nullptr;
        });
        QTest::mouseClick(m_view->findChild<QToolButton*>(QStringLiteral("notesListTrashButton")), Qt::LeftButton);
        QVERIFY(recording && !recording->isDeleted());
        click(idOf(QStringLiteral("Retro")));
        QTRY_VERIFY_WITH_TIMEOUT(!recording || recording->isDeleted(), 10000);
        QCOMPARE(selectedTitles(), QStringList { "Retro" });
    }

    // Deleting the selected notes (Delete key, row menu or swipe) selects the note below them, or the one
    // above the last, and shows it, so the keyboard goes on from there; notes the store refuses to delete
    // stay selected. Deleting a note beside the selection leaves the selection alone.
    void deletingSelectsTheNoteBeside_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("target"); // the row the menu or the swipe acts on
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QStringList>("after");
        const QString lunch = QStringLiteral("Lunch <b>plan</b>");
        QTest::newRow("key") << "key" << QStringList { lunch } << QString() << false << QStringList { "Retro" };
        QTest::newRow("key, two") << "key" << QStringList { "Standup", "Retro" } << QString() << false
                                  << QStringList { "Old idea" };
        QTest::newRow("key, last") << "key" << QStringList { "Old idea" } << QString() << false
                                   << QStringList { "Retro" };
        QTest::newRow("key, refused") << "key" << QStringList { lunch, "Retro" } << QString() << true
                                      << QStringList { lunch, "Retro" };
        QTest::newRow("menu") << "menu" << QStringList { "Retro" } << "Retro" << false << QStringList { "Old idea" };
        QTest::newRow("menu, other note")
            << "menu" << QStringList { "Retro" } << "Standup" << false << QStringList { "Retro" };
        QTest::newRow("swipe") << "swipe" << QStringList { lunch } << lunch << false << QStringList { "Retro" };
    }

    void deletingSelectsTheNoteBeside()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, selected);
        QFETCH(QString, target);
        QFETCH(bool, refused);
        QFETCH(QStringList, after);
        seed();
        m_model->setSelectedNoteIDs({});
        for (const QString& title : selected)
            click(idOf(title), Qt::ControlModifier);
        if (refused) {
            SQLite::Database db(m_store->container().storeFilePath().toStdString(), SQLite::OPEN_READWRITE);
            // The store's own writes (the mirror's among them) may hold the file a moment.
            db.setBusyTimeout(10000);
            db.exec("CREATE TRIGGER refuseNoteDeletion BEFORE DELETE ON \"Note\" "
                    "BEGIN SELECT RAISE(ABORT, 'deletion refused'); END");
        }
        QStringList alerts;
        alerts::setNextAnswer([&](QMessageBox& box) -> QAbstractButton* {
            alerts.append(box.text());
            for (QAbstractButton* button : box.buttons())
                if (box.buttonRole(button) == QMessageBox::DestructiveRole)
                    return button;
            return nullptr;
        });
        auto forgetAnswer = qScopeGuard([] { alerts::setNextAnswer({}); });
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        if (how == QLatin1String("key")) {
            list()->setFocus();
            QTRY_VERIFY(list()->hasFocus());
            QTest::keyClick(list(), Qt::Key_Delete);
        } else if (how == QLatin1String("menu")) {
            const QPoint at = rowRect(idOf(target)).center();
            QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list()->viewport(), &menuEvent);
            auto* menu = m_view->findChild<QMenu*>(QStringLiteral("noteRowContextMenu"));
            QVERIFY(menu);
            menu->actions().first()->trigger();
            menu->close();
            afterTimersOf(150);
        } else {
            wheel(idOf(target), -130);
            wheel(idOf(target), -130);
            QTRY_COMPARE(list()->property("swipeRow").toInt(), -1);
        }
        QTRY_COMPARE(storedNotes(), refused ? 4 : 4 - int(how == QLatin1String("key") ? selected.size() : 1));
        QTRY_COMPARE(selectedTitles(), after);
        if (after.size() == 1)
            QTRY_COMPARE(m_view->findChild<QLabel*>(QStringLiteral("noteDetailTitle"))->text(), after.first());
        QStringList expected;
        if (how == QLatin1String("key"))
            expected << QStringLiteral("Delete Selected Notes?");
        else if (how == QLatin1String("menu"))
            expected << QStringLiteral("Delete Note?");
        QCOMPARE(alerts, expected);
        QTRY_COMPARE(m_model->showSyncError(), refused);
    }

    // A save that fails again while "Sync Error" is still up puts the new reason in the open alert.
    void secondSyncErrorShowsItsOwnReason()
    {
        seed();
        SQLite::Database db(m_store->container().storeFilePath().toStdString(), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(10000);
        Note* note = context()->insert<Note>();
        note->setTitle(QStringLiteral("Draft"));
        db.exec("CREATE TRIGGER refuseNote BEFORE INSERT ON \"Note\" BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        QVERIFY(!m_model->saveContext());
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = m_view->findChild<QMessageBox*>()) && box->isVisible());
        auto closeBox = qScopeGuard([&] {
            if (auto* open = m_view->findChild<QMessageBox*>())
                open->done(0);
        });
        QVERIFY(box->informativeText().contains(QStringLiteral("disk full")));
        db.exec("DROP TRIGGER refuseNote");
        db.exec("CREATE TRIGGER refuseNote BEFORE INSERT ON \"Note\" BEGIN SELECT RAISE(ABORT, 'quota'); END");
        QVERIFY(!m_model->saveContext());
        QTRY_VERIFY(box->informativeText().contains(QStringLiteral("quota")));
        QCOMPARE(box->informativeText(), m_model->syncErrorMessage());
        QCOMPARE(m_view->findChildren<QMessageBox*>().size(), 1);
    }

    // A store that cannot be read (a full disk) is not shown as empty over the notes it has: the list and the
    // folders keep what they showed, "Sync Error" says why once, and the store is read again each minute, so
    // the notes come back when it can be read. At launch the list has nothing to keep, and comes back too.
    void unreadableStoreIsReadAgain_data()
    {
        QTest::addColumn<bool>("atLaunch");
        QTest::newRow("at launch") << true;
        QTest::newRow("while running") << false;
    }

    void unreadableStoreIsReadAgain()
    {
        QFETCH(bool, atLaunch);
        auto* folder = context()->insert<Folder>();
        folder->setName(QStringLiteral("Work"));
        seed();
        const QStringList titles = shownTitles();
        const auto folderRows = [this] { return m_view->findChild<FolderSidebarView*>()->model()->rowCount(); };
        QTRY_COMPARE(folderRows(), 1);
        // Another connection's write has the list's connection read the file again, not its cache.
        SQLite::Database other(m_store->container().storeFilePath().toStdString(), SQLite::OPEN_READWRITE);
        other.setBusyTimeout(10000);
        other.exec(
            "INSERT INTO Z_METADATA (key, value) VALUES ('scratch', ''); DELETE FROM Z_METADATA WHERE key = 'scratch'");
        m_readFault.setFailing(true);
        auto readsAgain = qScopeGuard([this] { m_readFault.setFailing(false); });
        if (atLaunch) {
            m_view = std::make_unique<NotesListView>(m_model.get(), m_store.get());
            m_view->model()->setNowProvider([] { return noon(); });
            m_view->show();
            m_view->appear();
        } else {
            addNote(QStringLiteral("Unsaved"), 2);
        }
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = m_view->findChild<QMessageBox*>()) && box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("Sync Error"));
        QCOMPARE(box->informativeText(),
            QStringLiteral("Failed to load notes: The store could not be read or written (disk I/O error)."));
        QCOMPARE(shownTitles(), atLaunch ? QStringList() : titles);
        QCOMPARE(folderRows(), atLaunch ? 0 : 1);
        box->done(0);
        QVERIFY(!m_model->showSyncError());

        // Still unreadable a minute later: read again, and not said again.
        const int fetches = m_view->model()->fetchCount();
        m_clock.advance(60);
        QCOMPARE(m_view->model()->fetchCount(), fetches + 1);
        QCoreApplication::processEvents();
        QVERIFY(!m_model->showSyncError());
        QCOMPARE(shownTitles(), atLaunch ? QStringList() : titles);

        m_readFault.setFailing(false);
        m_clock.advance(60);
        QStringList expected = titles;
        if (!atLaunch)
            expected.insert(1, QStringLiteral("Unsaved"));
        QCOMPARE(shownTitles(), expected);
        QCOMPARE(folderRows(), 1);
        QVERIFY(!m_model->showSyncError());
    }

    // A selected note deleted by someone else is neither counted nor offered for deletion; the one left is
    // counted in the singular.
    void selectionOfVanishedNoteIsNotCounted()
    {
        seed();
        click(QStringLiteral("notesListNoteRow-0"));
        Note* gone = m_view->existingSelectedNotes().first();
        click(QStringLiteral("notesListNoteRow-1"), Qt::ControlModifier);
        context()->deleteObject(gone);
        QVERIFY(m_model->saveContext());
        QTRY_COMPARE(m_view->model()->notes().size(), 3);
        QString text;
        QStringList buttons;
        alerts::setNextAnswer([&](QMessageBox& box) -> QAbstractButton* {
            text = box.informativeText();
            for (QAbstractButton* button : box.buttons())
                buttons.append(button->text());
            return nullptr;
        });
        QTest::mouseClick(m_view->findChild<QToolButton*>(QStringLiteral("notesListTrashButton")), Qt::LeftButton);
        QCOMPARE(text, QStringLiteral("Are you sure you want to delete 1 note? This action cannot be undone."));
        buttons.sort();
        QCOMPARE(buttons, (QStringList { "Cancel", "Delete 1 Note" }));
    }

    // A search text of one long word wraps inside the sidebar instead of running past both edges.
    void longSearchTextWrapsInTheNoResultsTitle()
    {
        seed();
        const QString query(80, QLatin1Char('x'));
        m_view->setSearchText(query);
        QTRY_COMPARE(shownContent(), m_view->findChild<QWidget*>(QStringLiteral("notesListNoSearchResults")));
        auto* title = m_view->findChild<QLabel*>(QStringLiteral("notesListNoSearchResultsTitle"));
        QCOMPARE(title->text(), QStringLiteral("No Results for \"%1\"").arg(query));
        QTRY_VERIFY(title->isVisible());
        QVERIFY(title->geometry().right() < shownContent()->width());
        QVERIFY2(title->minimumSizeHint().width() <= title->contentsRect().width(),
            qPrintable(QStringLiteral("needs %1 of %2").arg(title->minimumSizeHint().width()).arg(title->width())));
        QVERIFY(title->heightForWidth(title->width()) <= title->height());
        QVERIFY(title->height() >= 2 * title->fontMetrics().height());
    }

    // A search text with more lines than the column has room for: the lines that fit whole, and nothing of
    // the next one cut across by the bottom edge.
    void searchTextTallerThanItsPlaceShowsWholeLines()
    {
        seed();
        m_view->setSearchText(QString(3000, QLatin1Char('x')));
        QTRY_COMPARE(shownContent(), m_view->findChild<QWidget*>(QStringLiteral("notesListNoSearchResults")));
        auto* title = m_view->findChild<QLabel*>(QStringLiteral("notesListNoSearchResultsTitle"));
        QTRY_VERIFY(title->isVisible());
        // Room for three lines and two thirds of a fourth.
        const int line = title->fontMetrics().height();
        title->setFixedHeight(3 * line + 2 * line / 3);
        QTRY_COMPARE(title->height(), 3 * line + 2 * line / 3);
        const QImage image = title->grab().toImage();
        const QRgb fill = image.pixel(0, image.height() - 1);
        for (int y = 3 * line; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QVERIFY2(image.pixel(x, y) == fill, qPrintable(QStringLiteral("drawn at %1,%2").arg(x).arg(y)));
    }

    void emptyStates()
    {
        auto* noNotes = m_view->findChild<QWidget*>(QStringLiteral("notesListNoNotesYet"));
        QTRY_COMPARE(shownContent(), noNotes);
        seed();
        QCOMPARE(shownContent(), list());

        m_view->setSearchText(QStringLiteral("zzz"));
        QTRY_COMPARE(shownContent(), m_view->findChild<QWidget*>(QStringLiteral("notesListNoSearchResults")));
        QCOMPARE(m_view->findChild<QLabel*>(QStringLiteral("notesListNoSearchResultsTitle"))->text(),
            QStringLiteral("No Results for \"zzz\""));
        // A Hebrew search is set apart in the sentence, so its "?" stays at its end (the left).
        m_view->setSearchText(QStringLiteral("מה?"));
        QTRY_COMPARE(m_view->findChild<QLabel*>(QStringLiteral("notesListNoSearchResultsTitle"))->text(),
            QStringLiteral("No Results for \"\u200E\u2068מה?\u2069\""));
        m_view->setSearchText(QStringLiteral("RETRO"));
        QTRY_COMPARE(m_view->model()->filteredNotes().size(), 1);
        QCOMPARE(shownContent(), list());
        m_view->setSearchText(QString());

        m_view->filterState()->toggleTag(QStringLiteral("nowhere"));
        auto* hiding = m_view->findChild<QWidget*>(QStringLiteral("notesListFiltersHidingNotes"));
        QTRY_COMPARE(shownContent(), hiding);
        QTest::mouseClick(
            hiding->findChild<QAbstractButton*>(QStringLiteral("notesListClearFiltersButton")), Qt::LeftButton);
        QTRY_COMPARE(shownContent(), list());
        QVERIFY(!m_view->filterState()->hasActiveFilters());

        Folder* empty = Folder::getOrCreate(QStringLiteral("Empty"), context());
        m_view->filterState()->setSelectedFolder(FolderSelection::folder(*empty->id()));
        QTRY_COMPARE(shownContent(), m_view->findChild<QWidget*>(QStringLiteral("notesListNoNotesInFolder")));
    }

    // The cloud mirror joins a tag made on two machines under one name in other letters, keeping the other
    // machine's: the ticked tag is followed into it, and its notes stay listed instead of the filters hiding them.
    void tickedTagJoinedWithItsNamesakeStaysTicked()
    {
        seed();
        m_view->filterState()->toggleTag(QStringLiteral("work"));
        QTRY_COMPARE(shownTitles(), (QStringList { QStringLiteral("Standup"), QStringLiteral("Retro") }));

        auto* kept = context()->insert<Tag>();
        kept->setName(QStringLiteral("Work"));
        for (Note* note : m_view->model()->filteredNotes()) {
            for (Tag* tag : note->tags()) {
                note->removeTagsObject(tag);
                context()->deleteObject(tag);
            }
            note->addTagsObject(kept);
        }
        QVERIFY(m_model->saveContext());
        QTRY_COMPARE(m_view->filterState()->selectedTags(), QSet<QString> { QStringLiteral("Work") });
        QTRY_COMPARE(shownTitles(), (QStringList { QStringLiteral("Standup"), QStringLiteral("Retro") }));
        QCOMPARE(shownContent(), list());

        // A ticked name that no note carries, in any letters, stays ticked.
        QSignalSpy refreshed(m_view->model(), &NotesListModel::refreshed);
        m_view->filterState()->setTagMatchMode(TagMatchMode::all);
        m_view->filterState()->toggleTag(QStringLiteral("gone"));
        QTRY_COMPARE(shownContent(), m_view->findChild<QWidget*>(QStringLiteral("notesListFiltersHidingNotes")));
        QVERIFY(!refreshed.isEmpty());
        QCOMPARE(
            m_view->filterState()->selectedTags(), (QSet<QString> { QStringLiteral("Work"), QStringLiteral("gone") }));
    }

    // A note made on another machine comes in through the cloud mirror's own context. Filed in a folder, or
    // tagged with a tag, that this window holds, it arrives along with a change to those, and shows all the same.
    void noteFromAnotherContextShows_data()
    {
        QTest::addColumn<QString>("with");
        QTest::newRow("no folder, no tag") << QString();
        QTest::newRow("in a folder the list holds") << QStringLiteral("folder");
        QTest::newRow("with a tag the list holds") << QStringLiteral("tag");
    }

    void noteFromAnotherContextShows()
    {
        QFETCH(QString, with);
        seed();
        Folder* work = Folder::getOrCreate(QStringLiteral("Work"), context());
        QVERIFY(m_model->saveContext());
        // The list has taken in everything of its own before the other context saves.
        QCoreApplication::processEvents();
        m_view->model()->refreshNow();
        Tag* tag = nullptr;
        for (Note* note : m_view->model()->notes())
            if (note->title() == QStringLiteral("Standup"))
                tag = note->tags().first();
        QVERIFY(tag);
        const ManagedObjectID folderID = work->objectID();
        const ManagedObjectID tagID = tag->objectID();

        auto elsewhere = m_store->container().newBackgroundContext();
        elsewhere->performAndWait([&] {
            auto* note = elsewhere->insert<Note>();
            note->setTitle(QStringLiteral("From another machine"));
            note->setTimestamp(noon().addSecs(-1800));
            note->setNoteType(QStringLiteral("transcription"));
            if (with == QLatin1String("folder"))
                note->setFolder(qobject_cast<Folder*>(elsewhere->existingObject(folderID)));
            if (with == QLatin1String("tag"))
                note->addTagsObject(qobject_cast<Tag*>(elsewhere->existingObject(tagID)));
            elsewhere->save();
        });
        QTRY_COMPARE(shownTitles(),
            (QStringList { "From another machine", "Standup", "Lunch <b>plan</b>", "Retro", "Old idea" }));
    }

    // A repair takes the store down under the list, freeing every note at once: the list, the selection's
    // count and the note screen let go of them first, and the list shows the empty store.
    void storeTakenDownEmptiesTheList()
    {
        seed();
        click(idOf(QStringLiteral("Retro")));
        QCOMPARE(m_view->existingSelectedNotes().size(), 1);
        QVERIFY(m_view->findChild<QWidget*>(QStringLiteral("noteDetailContainer")));
        QObject asker;
        m_store->destroyDatabaseForRestart(&asker, [](const std::optional<StoreError>&) {});
        QVERIFY(context()->registeredObjects().isEmpty()); // the notes are freed
        list()->viewport()->repaint();
        QCOMPARE(m_view->model()->rowCount(), 0);
        QVERIFY(m_view->existingSelectedNotes().isEmpty());
        QVERIFY(!m_view->findChild<QWidget*>(QStringLiteral("noteDetailContainer")));
        QVERIFY(shownContent() == m_view->findChild<QWidget*>(QStringLiteral("notesListNoNotesYet"))
            || shownContent() == m_view->findChild<QWidget*>(QStringLiteral("notesListSyncing")));
    }

    // The list measures every row again whenever one row changes (a click, each saved word of a recording):
    // in a long list that must not lay out every title again, only new ones.
    void changeOfOneRowLaysOutNoTitleAgain_data()
    {
        QTest::addColumn<bool>("byClick");
        QTest::newRow("a click on a note") << true;
        QTest::newRow("words saved into a note") << false;
    }

    void changeOfOneRowLaysOutNoTitleAgain()
    {
        QFETCH(bool, byClick);
        // All rows at once rather than in batches, so that one turn of the event loop finishes the layout.
        list()->setLayoutMode(QListView::SinglePass);
        constexpr int kNotes = 300;
        for (int i = 0; i < kNotes; ++i)
            addNote(QStringLiteral("Planning session %1 with the design team").arg(i), i * 0.2);
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();
        const QString last = idOf(QStringLiteral("Planning session %1 with the design team").arg(kNotes - 1));
        QTRY_VERIFY(rowRect(last).isValid());
        // Laid out once more at the width it keeps, past the scroll bar its first layout brought.
        afterTimersOf(1);
        list()->doItemsLayout();
        afterTimersOf(1);
        const int laidOut = NoteRowDelegate::titleLayouts();
        const QString middle = idOf(QStringLiteral("Planning session 5 with the design team"));
        if (byClick) {
            click(middle);
            QCOMPARE(m_view->existingSelectedNotes().size(), 1);
        } else {
            Note* note = m_view->model()->noteAt(m_view->model()->rowForIdentifier(middle));
            note->setTranscription(QStringLiteral("And the next words"));
            QVERIFY(m_model->saveContext());
        }
        afterTimersOf(1);
        // As the list does after any change of a row.
        list()->doItemsLayout();
        QVERIFY(rowRect(last).isValid());
        QCOMPARE(NoteRowDelegate::titleLayouts(), laidOut);
    }

    // While a list view places its rows again, in batches, it draws none of them: a change of a row that keeps
    // every row's height (a click, a recording's next words) leaves the rows placed and drawn, and a title that
    // takes a second line places them again.
    void changeOfOneRowKeepsTheListDrawn_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("grows");
        QTest::newRow("a click on a note") << "click" << false;
        QTest::newRow("words saved into a note") << "words" << false;
        QTest::newRow("a title that takes a second line") << "title" << true;
    }

    void changeOfOneRowKeepsTheListDrawn()
    {
        QFETCH(QString, change);
        QFETCH(bool, grows);
        // More rows than the list places in one batch.
        for (int i = 0; i < 600; ++i)
            addNote(QStringLiteral("Note %1").arg(i), 1 + i * 2);
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();
        QTRY_VERIFY(list()->indexAt(QPoint(8, 0)).isValid());
        const QString id = idOf(QStringLiteral("Note 1"));
        const QRect before = rowRect(id);
        Note* note = m_view->model()->noteAt(m_view->model()->rowForIdentifier(id));
        // Right after the list has taken the change in: what it would draw now.
        bool changed = false;
        bool drawn = false;
        connect(m_view->model(), &QAbstractItemModel::dataChanged, list(), [&] {
            changed = true;
            drawn = list()->indexAt(before.center()).isValid();
        });
        QSignalSpy resets(m_view->model(), &QAbstractItemModel::modelReset);
        if (change == QLatin1String("click")) {
            click(id);
        } else {
            QSignalSpy syncs(m_store.get(), &SharedPersistenceController::syncStateChanged);
            if (change == QLatin1String("words"))
                note->setTranscription(QStringLiteral("And the next words"));
            else
                note->setTitle(QStringLiteral("A planning session with the design, research and engineering leads"));
            QVERIFY(m_model->saveContext());
            // The save's mirror write, syncing and then done, leaves the rows placed as they were.
            QTRY_VERIFY(!syncs.isEmpty() && !m_store->isSyncInProgress());
            afterTimersOf(1);
        }
        QTRY_VERIFY(changed);
        QCOMPARE(resets.size(), 0);
        if (grows) {
            QTRY_VERIFY(rowRect(id).height() > before.height());
        } else {
            QVERIFY(drawn);
            QCOMPARE(rowRect(id), before);
        }
    }

    void sidebarStandsOnOneFill()
    {
        // As the application runs: under its style sheet, with its palette.
        qApp->setStyleSheet(QStringLiteral("QMessageBox QLabel { min-width: 380px; }"));
        const auto restore = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        m_view = std::make_unique<NotesListView>(m_model.get(), m_store.get());
        m_view->resize(1000, 640);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_view->appear();
        auto* noNotes = m_view->findChild<QWidget*>(QStringLiteral("notesListNoNotesYet"));
        QTRY_COMPARE(shownContent(), noNotes);
        auto* sidebar = m_view->findChild<QWidget*>(QStringLiteral("notesListSidebar"));
        QVERIFY(sidebar);
        const QImage shot = sidebar->grab().toImage();
        const QRgb fill = palette::secondaryBackground().rgb();
        // Beside the search field, and in the empty list's place.
        QCOMPARE(shot.pixel(2, 4), fill);
        QCOMPARE(shot.pixel(2, noNotes->mapTo(sidebar, QPoint(0, 8)).y()), fill);

        // And below the last row of a list shorter than the column.
        addNote(QStringLiteral("Only note"), 1);
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();
        QTRY_COMPARE(shownContent(), list());
        const QRect last = rowRect(QStringLiteral("notesListNoteRow-0"));
        QVERIFY(last.bottom() + 40 < list()->viewport()->height());
        const QPoint below = list()->viewport()->mapTo(sidebar, QPoint(last.center().x(), last.bottom() + 40));
        QCOMPARE(sidebar->grab().toImage().pixel(below), fill);
    }

    // Tabbing into the list and out again lights its ring and puts it out; the fill below its rows stays the
    // column's.
    void listKeepsItsFillThroughKeyboardFocus()
    {
        qApp->setStyleSheet(QStringLiteral("QMessageBox QLabel { min-width: 380px; }"));
        const auto restore = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        m_view = std::make_unique<NotesListView>(m_model.get(), m_store.get());
        m_view->resize(1000, 640);
        m_view->show();
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        m_view->appear();
        addNote(QStringLiteral("Only note"), 1);
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();
        QTRY_COMPARE(shownContent(), list());
        const QRect last = rowRect(QStringLiteral("notesListNoteRow-0"));
        const QPoint below(last.center().x(), last.bottom() + 40);
        const QRgb fill = palette::secondaryBackground().rgb();
        QCOMPARE(list()->viewport()->grab().toImage().pixel(below), fill);
        list()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list()->hasFocus());
        QCOMPARE(list()->viewport()->grab().toImage().pixel(below), fill);
        m_view->findChild<QWidget*>(QStringLiteral("notesListSettingsButton"))->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!list()->hasFocus());
        QCOMPARE(list()->viewport()->grab().toImage().pixel(below), fill);
    }

    // The Delete key asks to delete the selection, except while the search field has the focus.
    void deleteKeySparesTheSearchField()
    {
        seed();
        click(QStringLiteral("notesListNoteRow-0"));
        auto* field = m_view->findChild<QWidget*>(QStringLiteral("notesListSearchField"));
        auto* editor = field->findChild<QLineEdit*>();
        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClick(editor, Qt::Key_Delete);
        QVERIFY(!m_model->showTrashDeleteConfirm());

        bool asked = false;
        alerts::setNextAnswer([&](QMessageBox&) -> QAbstractButton* {
            asked = true;
            return nullptr;
        });
        list()->setFocus();
        QTRY_VERIFY(list()->hasFocus());
        QTest::keyClick(list(), Qt::Key_Delete);
        QVERIFY(asked);
    }

    // An open menu keeps its keys: Delete or Backspace there does not ask to delete the notes under its backdrop.
    void deleteKeySparesAnOpenMenu_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<int>("key");
        QTest::newRow("Filter & Sort, Delete") << "notesListTagFilterButton"
                                               << "filterAndSortPopover" << int(Qt::Key_Delete);
        QTest::newRow("Filter & Sort, Backspace") << "notesListTagFilterButton"
                                                  << "filterAndSortPopover" << int(Qt::Key_Backspace);
        QTest::newRow("note's More menu, Delete") << "noteDetailMoreMenuButton"
                                                  << "noteDetailMoreMenu" << int(Qt::Key_Delete);
    }
    void deleteKeySparesAnOpenMenu()
    {
        QFETCH(QString, button);
        QFETCH(QString, menu);
        QFETCH(int, key);
        seed();
        showRealNoteScreens();
        click(QStringLiteral("notesListNoteRow-0"));
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        auto* opener = m_view->findChild<QWidget*>(button);
        QVERIFY(opener);
        opener->setFocus(Qt::TabFocusReason);
        QTest::keyClick(opener, Qt::Key_Space);
        QWidget* shown = nullptr;
        const auto inMenu = [&] {
            shown = m_view->findChild<QWidget*>(menu);
            QWidget* focus = QApplication::focusWidget();
            return shown && shown->isVisible() && focus && (focus == shown || shown->isAncestorOf(focus));
        };
        QTRY_VERIFY(inMenu());
        bool asked = false;
        alerts::setNextAnswer([&](QMessageBox&) -> QAbstractButton* {
            asked = true;
            return nullptr;
        });
        const auto guard = qScopeGuard([] { alerts::setNextAnswer({}); });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QVERIFY(!asked);
        QVERIFY(!m_model->showTrashDeleteConfirm());
        QCOMPARE(m_view->existingSelectedNotes().size(), 1);
    }

    // Ctrl+F puts the keyboard in the search field, from the list and from the note's own fields alike, with
    // the search already there selected so that typing replaces it.
    void ctrlFGoesToTheSearch_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("notes list") << "notesList";
        QTest::newRow("note title") << "noteDetailTitle";
    }
    void ctrlFGoesToTheSearch()
    {
        QFETCH(QString, from);
        seed();
        showRealNoteScreens();
        click(QStringLiteral("notesListNoteRow-0"));
        m_view->setSearchText(QStringLiteral("Retro"));
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        QWidget* start = m_view->findChild<QWidget*>(from);
        QVERIFY(start);
        if (auto* field = qobject_cast<ThemedTextField*>(start))
            start = field->editor();
        start->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(start->hasFocus());
        QTest::keyClick(start, Qt::Key_F, Qt::ControlModifier);
        auto* search = m_view->findChild<ThemedTextField*>(QStringLiteral("notesListSearchField"));
        QVERIFY(search->editor()->hasFocus());
        QTest::keyClicks(search->editor(), QStringLiteral("Old"));
        QCOMPARE(search->text(), QStringLiteral("Old"));
    }

    // An open menu keeps the keyboard: Ctrl+F does not send it to the search under the menu's backdrop, where
    // Escape could no longer close the menu.
    void ctrlFLeavesAnOpenMenuAlone()
    {
        seed();
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        auto* filterButton = m_view->findChild<QWidget*>(QStringLiteral("notesListTagFilterButton"));
        filterButton->setFocus(Qt::TabFocusReason);
        QTest::keyClick(filterButton, Qt::Key_Space);
        auto* menu = m_view->findChild<QWidget*>(QStringLiteral("filterAndSortPopover"));
        const auto inMenu = [menu] {
            QWidget* focus = QApplication::focusWidget();
            return focus && (focus == menu || menu->isAncestorOf(focus));
        };
        QTRY_VERIFY(menu && menu->isVisible() && inMenu());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(inMenu());
    }

    // The row's menu offers Delete; the confirmation comes a moment later, and only for a note still there.
    void rowMenuDelete_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("confirmed") << QString();
        QTest::newRow("note deleted meanwhile") << QStringLiteral("delete note");
        QTest::newRow("list closed meanwhile") << QStringLiteral("close list");
    }

    void rowMenuDelete()
    {
        QFETCH(QString, meanwhile);
        seed();
        const QPoint at = rowRect(QStringLiteral("notesListNoteRow-2")).center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list()->viewport(), &menuEvent);
        auto* menu = m_view->findChild<QMenu*>(QStringLiteral("noteRowContextMenu"));
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Delete"));

        QString title, text;
        bool asked = false;
        alerts::setNextAnswer([&](QMessageBox& box) -> QAbstractButton* {
            asked = true;
            title = box.text();
            text = box.informativeText();
            for (QAbstractButton* button : box.buttons())
                if (box.buttonRole(button) == QMessageBox::DestructiveRole)
                    return button;
            return nullptr;
        });
        Note* retro = m_view->model()->noteAt(m_view->model()->rowForIdentifier(QStringLiteral("notesListNoteRow-2")));
        menu->actions().first()->trigger();
        menu->close();
        QVERIFY(!asked); // not yet: the menu closes first
        if (meanwhile == QLatin1String("delete note")) {
            context()->deleteObject(retro);
            QVERIFY(m_model->saveContext());
        } else if (meanwhile == QLatin1String("close list")) {
            m_view.reset();
        }
        afterTimersOf(150);
        if (!meanwhile.isEmpty()) {
            QVERIFY(!asked);
            QVERIFY(!m_model->showContextualDeleteConfirm());
            alerts::setNextAnswer({});
            return;
        }
        QVERIFY(asked);
        QCOMPARE(title, QStringLiteral("Delete Note?"));
        QVERIFY(text.startsWith(QStringLiteral("Are you sure you want to delete the note from ")));
        QTRY_COMPARE(shownTitles(), (QStringList { "Standup", "Lunch <b>plan</b>", "Old idea" }));
    }

    // A note deleted from its own screen's More menu leaves the keyboard on the list, on the note beside it,
    // not at the start of the window's focus chain.
    void deletingTheShownNoteLeavesTheKeyboardOnTheList()
    {
        showNoteForTabbing(false);
        click(idOf(QStringLiteral("Lunch <b>plan</b>")));
        auto* screen = m_view->findChild<NoteDetailPlaceholderView*>();
        QTRY_VERIFY(screen && screen->note() && screen->note()->title() == QStringLiteral("Lunch <b>plan</b>"));
        QWidget* more = screen->findChild<QWidget*>(QStringLiteral("noteDetailMoreMenuButton"));
        more->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(more->hasFocus());
        alerts::setNextAnswer([](QMessageBox& box) -> QAbstractButton* {
            for (QAbstractButton* button : box.buttons())
                if (box.buttonRole(button) == QMessageBox::DestructiveRole)
                    return button;
            return nullptr;
        });
        auto forgetAnswer = qScopeGuard([] { alerts::setNextAnswer({}); });
        screen->requestDelete();
        QTRY_COMPARE(storedNotes(), 3);
        QTRY_COMPARE(selectedTitles(), QStringList { QStringLiteral("Retro") });
        QTRY_VERIFY(list()->hasFocus());
    }

    // Clearing the search from the keyboard leaves the keyboard in the search field, not on Filter & Sort, which
    // the hidden clear button would hand it to.
    void clearingTheSearchFromTheKeyboardLeavesItInTheField()
    {
        showNoteForTabbing(false);
        QWidget* field = m_view->findChild<ThemedTextField*>(QStringLiteral("notesListSearchField"))->editor();
        auto* clear = m_view->findChild<QAbstractButton*>(QStringLiteral("clearSearchButton"));
        QVERIFY(clear);
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(field, QStringLiteral("retro"));
        QTRY_VERIFY(clear->isVisible());
        clear->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(clear->hasFocus());
        QTest::keyClick(clear, Qt::Key_Space);
        QTRY_VERIFY(!clear->isVisible());
        QCOMPARE(m_view->searchText(), QString());
        QTRY_VERIFY(field->hasFocus());
    }

    // The last note deleted, from the list or from its own screen, leaves the keyboard on the welcome screen's
    // new-note button, ringed, where it sat on the empty list's text or the bare pane, showing nowhere.
    void deletingTheLastNoteLeavesTheKeyboardOnNewNote_data()
    {
        QTest::addColumn<bool>("fromList");
        QTest::newRow("Delete key on the list") << true;
        QTest::newRow("note screen's Delete") << false;
    }
    void deletingTheLastNoteLeavesTheKeyboardOnNewNote()
    {
        QFETCH(bool, fromList);
        showRealNoteScreens();
        addNote(QStringLiteral("Only"), 1);
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();
        click(idOf(QStringLiteral("Only")));
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        auto* screen = m_view->findChild<NoteDetailPlaceholderView*>();
        QTRY_VERIFY(screen && screen->note());
        alerts::setNextAnswer([](QMessageBox& box) -> QAbstractButton* {
            for (QAbstractButton* button : box.buttons())
                if (box.buttonRole(button) == QMessageBox::DestructiveRole)
                    return button;
            return nullptr;
        });
        auto forgetAnswer = qScopeGuard([] { alerts::setNextAnswer({}); });
        if (fromList) {
            list()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(list(), Qt::Key_Delete);
        } else {
            screen->findChild<QWidget*>(QStringLiteral("noteDetailMoreMenuButton"))->setFocus(Qt::TabFocusReason);
            screen->requestDelete();
        }
        QTRY_COMPARE(storedNotes(), 0);
        auto* newNote = m_view->findChild<QWidget*>(QStringLiteral("welcomeNewNoteButton"));
        QTRY_VERIFY(newNote->isVisible() && newNote->hasFocus());
        QCOMPARE(newNote->property("keyboardFocus").toBool(), true);
    }

    // The menu key opens the row menu of the selected note (the upper one of several) beside its row, and
    // its Delete asks about that note; with nothing selected there is no menu.
    void rowMenuFromKeyboard_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("offered"); // empty: no menu
        QTest::newRow("one selected") << QStringList { "Retro" } << QStringLiteral("Retro");
        QTest::newRow("two selected") << QStringList { "Old idea", "Lunch <b>plan</b>" }
                                      << QStringLiteral("Lunch <b>plan</b>");
        QTest::newRow("nothing selected") << QStringList() << QString();
    }

    void rowMenuFromKeyboard()
    {
        QFETCH(QStringList, selected);
        QFETCH(QString, offered);
        seed();
        m_model->setSelectedNoteIDs({});
        for (const QString& title : selected)
            click(idOf(title), Qt::ControlModifier);
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        list()->setFocus();
        QTRY_VERIFY(list()->hasFocus());
        const QPoint centre = list()->rect().center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, centre, list()->mapToGlobal(centre));
        QApplication::sendEvent(list(), &menuEvent);
        auto* menu = m_view->findChild<QMenu*>(QStringLiteral("noteRowContextMenu"));
        if (offered.isEmpty()) {
            QVERIFY(!menu);
            return;
        }
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        const QRect row = rowRect(idOf(offered));
        const QPoint at = list()->viewport()->mapFromGlobal(menu->pos());
        QVERIFY2(at.y() >= row.top() && at.y() <= row.bottom(),
            qPrintable(QStringLiteral("menu at %1, row %2 to %3").arg(at.y()).arg(row.top()).arg(row.bottom())));

        QString asked;
        alerts::setNextAnswer([&](QMessageBox&) -> QAbstractButton* {
            if (Note* note = m_model->noteToDeleteViaContext())
                asked = note->titleOrUntitled();
            return nullptr;
        });
        menu->actions().first()->trigger();
        menu->close();
        afterTimersOf(150);
        QCOMPARE(asked, offered);
        QCOMPARE(storedNotes(), 4);
    }

    // Of two selected notes, the one left when the other goes (swiped away, or deleted on another
    // machine) takes the note screen, rather than the welcome screen beside its highlighted row.
    void otherSelectedNoteShownWhenOneGoes_data()
    {
        QTest::addColumn<bool>("swiped");
        QTest::newRow("deleted elsewhere") << false;
        QTest::newRow("swiped away") << true;
    }

    void otherSelectedNoteShownWhenOneGoes()
    {
        QFETCH(bool, swiped);
        seed();
        click(QStringLiteral("notesListNoteRow-0"));
        click(QStringLiteral("notesListNoteRow-2"), Qt::ControlModifier);
        auto* title = m_view->findChild<QLabel*>(QStringLiteral("noteDetailTitle"));
        QVERIFY(title);
        const QString gone = title->text();
        const QString left = gone == QLatin1String("Standup") ? QStringLiteral("Retro") : QStringLiteral("Standup");
        if (swiped) {
            wheel(idOf(gone), -130);
            wheel(idOf(gone), -130);
        } else {
            Note* note = m_view->model()->noteAt(m_view->model()->rowForIdentifier(idOf(gone)));
            context()->deleteObject(note);
            QVERIFY(m_model->saveContext());
        }
        QTRY_COMPARE(m_view->model()->notes().size(), 3);
        QCOMPARE(selectedTitles(), QStringList { left });
        auto* container = m_view->findChild<QWidget*>(QStringLiteral("noteDetailContainer"));
        QVERIFY(container && container->isVisible());
        QCOMPARE(m_view->findChild<QLabel*>(QStringLiteral("noteDetailTitle"))->text(), left);
    }

    // The day headers follow the clock, with no change to any note: past midnight "Today" becomes
    // "Yesterday" within a minute, and so it does when the machine moves to a zone where that note's day
    // is already over.
    void dayHeadersFollowTheClock_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("start"); // UTC
        QTest::addColumn<QDateTime>("written"); // UTC
        QTest::addColumn<QByteArray>("nextZone"); // empty: the same
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("before");
        const QDate day(2026, 3, 10);
        QTest::newRow("midnight passes") << QByteArray("UTC") << QDateTime(day, QTime(23, 59, 30), Qt::UTC)
                                         << QDateTime(day, QTime(10, 0), Qt::UTC) << QByteArray() << "Yesterday"
                                         << "Today";
        QTest::newRow("before midnight") << QByteArray("UTC") << QDateTime(day, QTime(23, 58), Qt::UTC)
                                         << QDateTime(day, QTime(10, 0), Qt::UTC) << QByteArray() << "Today"
                                         << "Today";
        QTest::newRow("zone west, same date")
            << QByteArray("UTC") << QDateTime(day, QTime(12, 0), Qt::UTC) << QDateTime(day, QTime(1, 0), Qt::UTC)
            << QByteArray("America/New_York") << "Yesterday"
            << "Today";
        QTest::newRow("zone east, next date")
            << QByteArray("UTC") << QDateTime(day, QTime(20, 0), Qt::UTC) << QDateTime(day, QTime(14, 0), Qt::UTC)
            << QByteArray("Asia/Tokyo") << "Yesterday"
            << "Today";
        // Both at UTC-7 in winter, but a summer note written at half past midnight in Denver is of the day
        // before in Phoenix, which keeps no summer time.
        QTest::newRow("zone with the same offset now")
            << QByteArray("America/Denver") << QDateTime(QDate(2026, 1, 10), QTime(19, 0), Qt::UTC)
            << QDateTime(QDate(2026, 7, 10), QTime(6, 30), Qt::UTC) << QByteArray("America/Phoenix") << "Thu, Jul 9"
            << "Fri, Jul 10";
    }

    void dayHeadersFollowTheClock()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, written);
        QFETCH(QByteArray, nextZone);
        QFETCH(QString, after);
        QFETCH(QString, before);
        const QByteArray savedZone = qgetenv("TZ");
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", zone);
        const auto restoreZone = qScopeGuard([&] {
            if (hadZone)
                qputenv("TZ", savedZone);
            else
                qunsetenv("TZ");
        });
        auto* note = addNote(QStringLiteral("Written"), 0);
        note->setTimestamp(written);
        QVERIFY(m_model->saveContext());
        const double base = m_clock.now();
        m_view->model()->setNowProvider(
            [this, start, base] { return start.addMSecs(qint64((m_clock.now() - base) * 1000)); });
        m_view->model()->refreshNow();
        const QModelIndex header = m_view->model()->index(0);
        QCOMPARE(header.data(NotesListModel::HeaderTitleRole).toString(), before);

        if (!nextZone.isEmpty())
            qputenv("TZ", nextZone);
        m_clock.advance(60);
        // Without a turn of the event loop: the store's follow-ups of the save would place the notes again too.
        QCOMPARE(m_view->model()->index(0).data(NotesListModel::HeaderTitleRole).toString(), after);
    }

    // A full sideways swipe deletes the note under it at once; a short one springs back; one between leaves
    // the Delete action open, which a click on it takes and any other click closes.
    void swipeToDelete_data()
    {
        QTest::addColumn<int>("travel");
        QTest::addColumn<QString>("click"); // after the swipe: "action", "beside" the action, "scroll", or none
        QTest::addColumn<QStringList>("left");
        const QStringList all { "Standup", "Lunch <b>plan</b>", "Retro", "Retro 2", "Old idea" };
        const QStringList withoutRetro2 { "Standup", "Lunch <b>plan</b>", "Retro", "Old idea" };
        QTest::newRow("full") << -260 << QString() << withoutRetro2;
        QTest::newRow("short") << -30 << QString() << all;
        QTest::newRow("half, Delete clicked") << -100 << QStringLiteral("action") << withoutRetro2;
        QTest::newRow("half, clicked beside") << -100 << QStringLiteral("beside") << all;
        QTest::newRow("half, list scrolled") << -100 << QStringLiteral("scroll") << all;
    }

    void swipeToDelete()
    {
        QFETCH(int, travel);
        QFETCH(QString, click);
        QFETCH(QStringList, left);
        addNote(QStringLiteral("Retro 2"), 26);
        seed();
        const QStringList selected = selectedTitles();
        // The second row of the second section.
        const QString row = QStringLiteral("notesListNoteRow-3");
        wheel(row, travel / 2);
        wheel(row, travel - travel / 2);
        QVERIFY(list()->property("swipeRow").toInt() >= 0);
        if (!click.isEmpty()) {
            // The action stays open over its row once the fingers have lifted.
            QTRY_VERIFY(list()->property("swipeOffset").toReal() < -travel);
            QVERIFY(list()->property("swipeOffset").toReal() > 40);
            QCOMPARE(list()->property("swipeRow").toInt(), m_view->model()->rowForIdentifier(row));
            const QRect rect = rowRect(row);
            if (click == QLatin1String("scroll")) {
                const QPoint at = rect.center();
                QWheelEvent scroll(at, list()->viewport()->mapToGlobal(at), QPoint(0, -20), QPoint(0, -80),
                    Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
                QApplication::sendEvent(list()->viewport(), &scroll);
                QCOMPARE(list()->property("swipeRow").toInt(), -1);
            } else {
                const QPoint at = click == QLatin1String("action") ? QPoint(rect.right() - 30, rect.center().y())
                                                                   : QPoint(rect.left() + 40, rect.center().y());
                QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
            }
            // The click beside the action only closes it.
            QCOMPARE(selectedTitles(), selected);
        }
        QTRY_COMPARE(list()->property("swipeRow").toInt(), -1);
        QTRY_COMPARE(shownTitles(), left);
        QCOMPARE(storedNotes(), int(left.size()));
        QVERIFY(!m_model->showContextualDeleteConfirm());
    }

    // The header of the section at the top stays while its rows scroll under it.
    void pinnedHeader()
    {
        for (int i = 0; i < 30; ++i)
            addNote(QStringLiteral("Today %1").arg(i), 0.1 + i * 0.01);
        seed();
        auto* header = list()->viewport()->findChild<QWidget*>(QStringLiteral("notesListPinnedHeader"));
        QVERIFY(header);
        QVERIFY(!header->isVisible());
        list()->verticalScrollBar()->setValue(300);
        QTRY_VERIFY(header->isVisible());
        QCOMPARE(header->geometry().top(), 0);
        list()->verticalScrollBar()->setValue(0);
        QTRY_VERIFY(!header->isVisible());
    }

    // The pinned day header hides the rows scrolling under it: a click or a right click on it picks none of
    // them, as on a header in its own place, and leaves the selection as it is.
    void pinnedHeaderHidesTheRowsUnderIt_data()
    {
        QTest::addColumn<bool>("rightClick");
        QTest::newRow("click") << false;
        QTest::newRow("right click") << true;
    }

    void pinnedHeaderHidesTheRowsUnderIt()
    {
        QFETCH(bool, rightClick);
        for (int i = 0; i < 30; ++i)
            addNote(QStringLiteral("Today %1").arg(i), 0.1 + i * 0.01);
        seed();
        click(idOf(QStringLiteral("Retro")));
        auto* header = list()->viewport()->findChild<QWidget*>(QStringLiteral("notesListPinnedHeader"));
        list()->verticalScrollBar()->setValue(300);
        QTRY_VERIFY(header->isVisible());
        const QPoint at = header->geometry().center();
        const QModelIndex covered = list()->indexAt(at);
        QVERIFY(m_view->model()->noteAt(covered.row()));
        if (rightClick) {
            QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list()->viewport(), &menuEvent);
            QVERIFY(!m_view->findChild<QMenu*>(QStringLiteral("noteRowContextMenu")));
        } else {
            QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
        }
        QCOMPARE(selectedTitles(), QStringList { "Retro" });
    }

    // Up from the bottom of a long list brings each selected note into view below the pinned day header,
    // not under it; the first note of a day comes with its own header.
    void arrowUpShowsTheNoteBelowThePinnedHeader()
    {
        for (int i = 0; i < 30; ++i)
            addNote(QStringLiteral("Today %1").arg(i), 0.1 + i * 0.01);
        seed();
        m_model->setSelectedNoteIDs({});
        list()->verticalScrollBar()->setValue(list()->verticalScrollBar()->maximum());
        click(idOf(QStringLiteral("Old idea")));
        auto* header = list()->viewport()->findChild<QWidget*>(QStringLiteral("notesListPinnedHeader"));
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        list()->setFocus();
        QTRY_VERIFY(list()->hasFocus());
        for (int step = 0; step < 33; ++step) {
            QTest::keyClick(list(), Qt::Key_Up);
            QCOMPARE(selectedTitles().size(), 1);
            const QString title = selectedTitles().first();
            const QRect row = rowRect(idOf(title));
            QVERIFY2(row.top() >= 0 && (!header->isVisible() || header->geometry().bottom() < row.top()),
                qPrintable(QStringLiteral("%1 at %2, under the header down to %3")
                               .arg(title)
                               .arg(row.top())
                               .arg(header->isVisible() ? header->geometry().bottom() : -1)));
        }
        QCOMPARE(selectedTitles(), QStringList { "Today 0" });
    }

    // The Edit menu's Delete: with the focus in the search field it deletes text there and no note; on the
    // list it asks about the selection; without a selection it asks nothing.
    void editMenuDelete()
    {
        seed();
        bool asked = false;
        alerts::setNextAnswer([&](QMessageBox&) -> QAbstractButton* {
            asked = true;
            return nullptr;
        });
        m_model->setSelectedNoteIDs({});
        list()->setFocus();
        QTRY_VERIFY(list()->hasFocus());
        m_view->performDeleteCommand();
        QVERIFY(!m_model->showTrashDeleteConfirm());

        click(QStringLiteral("notesListNoteRow-0"));
        auto* editor = m_view->findChild<QWidget*>(QStringLiteral("notesListSearchField"))->findChild<QLineEdit*>();
        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());
        editor->setText(QStringLiteral("Standup"));
        editor->setCursorPosition(0);
        m_view->performDeleteCommand();
        QCOMPARE(editor->text(), QStringLiteral("tandup"));
        QVERIFY(!asked);

        list()->setFocus();
        QTRY_VERIFY(list()->hasFocus());
        m_view->performDeleteCommand();
        QVERIFY(asked);
        QCOMPARE(storedNotes(), 4);
    }

    // A refetch (here: a note added elsewhere) rebuilds the rows in batches; a user scrolled far down
    // keeps looking at the same notes, and a list at the top stays at the top.
    void scrollPositionSurvivesRefetch()
    {
        for (int i = 0; i < 600; ++i)
            addNote(QStringLiteral("Note %1").arg(i), 1 + i * 2);
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();
        QScrollBar* bar = list()->verticalScrollBar();
        // Every batch laid out: until the last one the list finds no row at any point.
        QTRY_VERIFY(list()->indexAt(QPoint(8, 0)).isValid());
        QVERIFY(bar->maximum() > 20000);
        bar->setValue(bar->maximum() / 2);
        QModelIndex top = list()->indexAt(QPoint(8, 0));
        QVERIFY(top.isValid());
        if (!m_view->model()->noteAt(top.row()))
            top = top.siblingAtRow(top.row() + 1); // a day's header
        Note* anchored = m_view->model()->noteAt(top.row());
        QVERIFY(anchored);
        const int offset = list()->visualRect(top).top();
        addNote(QStringLiteral("Fresh"), 0.5);
        QVERIFY(m_model->saveContext());
        QTRY_COMPARE(m_view->model()->filteredNotes().size(), 601);
        QTRY_COMPARE(list()->visualRect(m_view->model()->index(m_view->model()->rowOf(anchored))).top(), offset);

        bar->setValue(0);
        addNote(QStringLiteral("Fresher"), 0.25);
        QVERIFY(m_model->saveContext());
        QTRY_COMPARE(m_view->model()->filteredNotes().size(), 602);
        QCOMPARE(bar->value(), 0);
        QTRY_COMPARE(list()->indexAt(QPoint(8, 30)).data(Qt::DisplayRole).toString(), QStringLiteral("Fresher"));
    }

    // A search that leaves out every note on screen shows its results from their start, not from wherever the
    // list's first batch of rows ended; clearing it brings those notes back to their places.
    void searchFarDownShowsTheResultsFromTheirStart()
    {
        QList<std::pair<Note*, int>> onScreen;
        scrollHalfWayDown(onScreen);
        QCOMPARE_GT(onScreen.size(), 1);
        QScrollBar* bar = list()->verticalScrollBar();
        m_view->setSearchText(QStringLiteral("Note 5")); // 5, 50 to 59 and 500 to 599: none of them on screen
        QTRY_COMPARE(m_view->model()->filteredNotes().size(), 111);
        QTRY_COMPARE(bar->value(), 0);
        QCOMPARE(list()->indexAt(QPoint(8, 0)).row(), 0);

        m_view->setSearchText(QString());
        QTRY_COMPARE(m_view->model()->filteredNotes().size(), 600);
        const auto& [first, offset] = onScreen.first();
        QTRY_COMPARE(list()->visualRect(m_view->model()->index(m_view->model()->rowOf(first))).top(), offset);
    }

    // The note at the top of the view deleted (a swipe, or its menu, while another is selected): the note
    // below it stays where it was.
    void deletingTheTopNoteKeepsTheNextInPlace()
    {
        QList<std::pair<Note*, int>> onScreen;
        scrollHalfWayDown(onScreen);
        QCOMPARE_GT(onScreen.size(), 1);
        context()->deleteObject(onScreen.first().first);
        QVERIFY(m_model->saveContext());
        QTRY_COMPARE(m_view->model()->filteredNotes().size(), 599);
        const auto& [next, offset] = onScreen.at(1);
        QTRY_COMPARE(list()->visualRect(m_view->model()->index(m_view->model()->rowOf(next))).top(), offset);
    }

    // A note with a summary shows its time as hours and minutes in the user's locale, never seconds.
    void rowTimeHasNoSeconds_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("C") << QLocale::c();
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("fi_FI") << QLocale(QLocale::Finnish, QLocale::Finland);
    }
    void rowTimeHasNoSeconds()
    {
        QFETCH(QLocale, locale);
        QLocale::setDefault(locale);
        auto* note = addNote(QStringLiteral("Timed"), 0);
        note->setTimestamp(QDateTime(QDate::currentDate(), QTime(14, 5, 37)));
        note->setSummary(QStringLiteral("Done"));
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();
        const QString text
            = m_view->model()->index(m_view->model()->rowOf(note)).data(NotesListModel::DateTextRole).toString();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY2(text.contains(QStringLiteral("05")) && !text.contains(QStringLiteral("37")), qPrintable(text));
    }

    // A screen reader hears a row's date and preview after its title, as the row shows them.
    void rowIsDescribedByItsDateAndPreview()
    {
        auto* note = addNote(QStringLiteral("Described"), 0);
        note->setTimestamp(QDateTime(QDate::currentDate(), QTime(14, 5)));
        note->setSummary(QStringLiteral("The beta ships on Tuesday."));
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();
        const QModelIndex row = m_view->model()->index(m_view->model()->rowOf(note));
        QAccessibleInterface* cell
            = QAccessible::queryAccessibleInterface(m_view->listView())->tableInterface()->cellAt(row.row(), 0);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("Described"));
        QCOMPARE(cell->text(QAccessible::Description),
            row.data(NotesListModel::DateTextRole).toString() + QStringLiteral(", The beta ships on Tuesday."));
    }

    // Appearing selects the store's newest note when nothing is selected, and keeps a selection.
    void appearSelectsTheNewestNote()
    {
        seed();
        m_view->filterState()->setSortOption(NotesSortOption::titleAZ);
        m_view->setSearchText(QStringLiteral("old"));
        m_view->appear();
        QCOMPARE(selectedTitles(), QStringList { "Standup" });
        click(QStringLiteral("notesListNoteRow-0"));
        QCOMPARE(selectedTitles(), QStringList { "Old idea" });
        m_view->appear();
        QCOMPARE(selectedTitles(), QStringList { "Old idea" });
    }

    void accountInitial()
    {
        QCOMPARE(m_view->userInitial(), QStringLiteral("A"));
        m_auth->setUserName(QString());
        QCOMPARE(m_view->userInitial(), QStringLiteral("?"));
        QTRY_COMPARE(
            m_view->findChild<QToolButton*>(QStringLiteral("notesListSettingsButton"))->text(), QStringLiteral("?"));
        QVERIFY(m_view->canCreateNewNote());
    }

    void accountInitialIsTheNamesFirstCharacter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("label"); // the settings button's text, "&" doubled to show as itself
        QTest::newRow("letter") << QStringLiteral("grace") << QStringLiteral("G") << QStringLiteral("G");
        QTest::newRow("emoji") << QStringLiteral("\U0001F98A Fox") << QStringLiteral("\U0001F98A")
                               << QStringLiteral("\U0001F98A");
        QTest::newRow("letter beyond the first plane")
            << QStringLiteral("\U00020BB7 Li") << QStringLiteral("\U00020BB7") << QStringLiteral("\U00020BB7");
        QTest::newRow("letter with a combining accent")
            << QStringLiteral("e\u0301mile") << QStringLiteral("E\u0301") << QStringLiteral("E\u0301");
        QTest::newRow("ampersand") << QStringLiteral("&co") << QStringLiteral("&") << QStringLiteral("&&");
    }

    // The avatar shows the name's first character whole, never half of it or an accent without its letter.
    void accountInitialIsTheNamesFirstCharacter()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QFETCH(QString, label);
        m_auth->setUserName(name);
        QCOMPARE(m_view->userInitial(), initial);
        QTRY_COMPARE(m_view->findChild<QToolButton*>(QStringLiteral("notesListSettingsButton"))->text(), label);
    }

    // While a new note records: the jump banner and the row's mark; the start-up clean-up has run once and
    // never again.
    void recordingNewNote()
    {
        serveTranscriptionSession();
        QVERIFY(NotesListView::hasCleanedUpOrphans());
        seed();
        // Left empty by an earlier run, but the clean-up ran at this launch already.
        auto* empty = context()->insert<Note>();
        empty->setNoteType(QStringLiteral("transcription"));
        QVERIFY(m_model->saveContext());

        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QTRY_VERIFY_WITH_TIMEOUT(m_model->activeRecordingNote(), 10000);
        Note* note = m_model->activeRecordingNote();
        note->setTitle(QString());
        auto* banner = m_view->findChild<ActiveRecordingBanner*>(QStringLiteral("activeRecordingJumpBanner"));
        QTRY_VERIFY(banner->isVisible());
        QVERIFY(!m_view->canCreateNewNote());
        click(idOf(QStringLiteral("Retro")));
        QVERIFY(!banner->isViewingRecordingNote());
        QCOMPARE(banner->secondLine(), QStringLiteral("Click to jump back"));
        QCOMPARE(banner->toolTip(), QStringLiteral("Jump back to active recording"));
        QTest::mouseClick(banner, Qt::LeftButton);
        QCOMPARE(m_view->existingSelectedNotes(), QList<Note*> { note });
        QVERIFY(banner->isViewingRecordingNote());
        QCOMPARE(banner->toolTip(), QStringLiteral("Recording is active on this note"));
        const int row = m_view->model()->rowOf(note);
        QVERIFY(m_view->model()->index(row).data(NotesListModel::IsRecordingRole).toBool());

        // The title on the banner is the note's display title.
        QCOMPARE(banner->secondLine(), QStringLiteral("Untitled Note"));
        // A note named while it records (as a Quick Record names its note) shows its new title.
        note->setTitle(QStringLiteral("Quick Record Meeting"));
        QCOMPARE(banner->secondLine(), QStringLiteral("Quick Record Meeting"));
        QVERIFY(!empty->isDeleted());
    }

    void recordingBannerLinesTakeTheirColours_data()
    {
        QTest::addColumn<ThemeManager::AppearanceMode>("mode");
        QTest::addColumn<bool>("viewing");
        QTest::newRow("light, another note shown") << ThemeManager::AppearanceMode::light << false;
        QTest::newRow("light, the recording shown") << ThemeManager::AppearanceMode::light << true;
        QTest::newRow("dark, another note shown") << ThemeManager::AppearanceMode::dark << false;
        QTest::newRow("dark, the recording shown") << ThemeManager::AppearanceMode::dark << true;
    }

    // The banner's heading reads in the primary text colour and its second line in the secondary one, on the
    // banner's tint: the lines sit inside a button, which would paint them in its own text colour.
    void recordingBannerLinesTakeTheirColours()
    {
        QFETCH(ThemeManager::AppearanceMode, mode);
        QFETCH(bool, viewing);
        const auto restore
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light); });
        ThemeManager::shared().setCurrentAppearanceMode(mode);
        auto* banner = m_view->findChild<ActiveRecordingBanner*>(QStringLiteral("activeRecordingJumpBanner"));
        banner->setState(viewing, QStringLiteral("Weekly sync"));
        const QColor tint
            = palette::over(palette::withOpacity(ThemeManager::themeAccent(), 0.22), palette::secondaryBackground());
        const auto drawnIn = [](const QLabel* line) { return line->palette().color(line->foregroundRole()); };
        QLabel* heading = nullptr;
        for (QLabel* label : banner->findChildren<QLabel*>())
            if (label->text() == QLatin1String("Transcription in progress"))
                heading = label;
        QVERIFY(heading);
        QCOMPARE(drawnIn(heading), palette::readableOn(palette::primaryText(), tint));
        QCOMPARE(drawnIn(banner->findChild<QLabel*>(QStringLiteral("activeRecordingBannerDetail"))),
            palette::readableOn(palette::secondaryText(), tint));
    }

    // The microphone mark comes onto the recorded note's row as the recorder starts, before a word has
    // changed the note, and leaves it when a pause stops the recorder. A row is painted again only when
    // the list is told of it, so what the list was last told is what the user sees.
    void recordingMarkFollowsTheRecorder_data()
    {
        QTest::addColumn<bool>("pausedFirst");
        QTest::newRow("recording on an existing note") << false;
        QTest::newRow("paused recording resumed") << true;
    }

    void recordingMarkFollowsTheRecorder()
    {
        QFETCH(bool, pausedFirst);
        serveTranscriptionSession();
        seed();
        // A model of its own, without the store's sync state: the sync's own passes would tell the list
        // of every row now and then, whatever the recorder does.
        FilterAndSortState filters;
        NotesListModel model(context(), &filters, m_model.get(), nullptr);
        QCoreApplication::processEvents();
        model.refreshNow();
        Note* note = nullptr;
        for (Note* listed : model.filteredNotes())
            if (listed->title() == QStringLiteral("Retro"))
                note = listed;
        QVERIFY(note);
        std::optional<bool> shown; // the mark as the list was last told of the row
        const auto learn = [&](int first, int last) {
            const int row = model.rowOf(note);
            if (row >= first && row <= last)
                shown = model.index(row).data(NotesListModel::IsRecordingRole).toBool();
        };
        connect(&model, &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                learn(topLeft.row(), bottomRight.row());
            });
        connect(&model, &QAbstractItemModel::modelReset, this, [&] { learn(0, model.rowCount() - 1); });

        QVERIFY(waitFor([&](auto done) { m_model->resumeTranscriptionOnNote(note, done); }));
        QTRY_VERIFY_WITH_TIMEOUT(m_model->activeRecordingNote() == note, 10000);
        if (pausedFirst) {
            QVERIFY(waitFor([&](auto done) { m_model->pauseTranscription(done); }));
            QVERIFY(m_model->isTranscriptionPaused());
            QCOMPARE(shown, std::optional<bool>(false));
            m_model->resumePausedTranscription();
            QTRY_VERIFY_WITH_TIMEOUT(m_model->activeRecordingNote() == note, 10000);
        }
        QTRY_COMPARE(shown, std::optional<bool>(true));
    }

    // A first recording that inactivity stops before a word was heard goes with its empty note, and the
    // welcome screen comes back: the notice says so there, at once, rather than waiting for a note screen and
    // coming over the user's next recording.
    void inactivityNoticeOfADiscardedRecordingShowsOnTheWelcomeScreen()
    {
        serveTranscriptionSession();
        showRealNoteScreens();
        const auto visibleSheets = [this] {
            QList<QDialog*> visible;
            for (QDialog* sheet : m_view->window()->findChildren<QDialog*>(QStringLiteral("noteDetailInactivitySheet")))
                if (sheet->isVisible())
                    visible << sheet;
            return visible;
        };
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QPointer<Note> note = m_model->newNoteBeingRecorded();
        QVERIFY(note && m_rig->recorder->isRecording());
        QTRY_VERIFY(m_view->findChild<NoteDetailPlaceholderView*>());
        auto* welcome = m_view->findChild<QWidget*>(QStringLiteral("welcomeView"));
        QVERIFY(!welcome->isVisible());

        // Only a silence heard over an open live stream counts as inactivity.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_rig->recorder->liveTranscriptionState() == ProcessTapRecorder::LiveTranscriptionState::connected, 10000);
        m_rig->clock.advance(NotesListViewModel::inactivityTimeoutDuration + 1);
        QTRY_VERIFY_WITH_TIMEOUT(m_model->showInactivityModal(), 15000);
        QVERIFY(!note || note->isDeleted());
        QTRY_VERIFY(welcome->isVisible());
        QTRY_COMPARE(visibleSheets().size(), 1);
        QTest::mouseClick(visibleSheets().constFirst()->findChild<QPushButton*>(QStringLiteral("inactivityOKButton")),
            Qt::LeftButton);
        QTRY_VERIFY(!m_model->showInactivityModal());

        // The next recording starts without it.
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QVERIFY(m_rig->recorder->isRecording());
        QTRY_VERIFY(m_view->findChild<NoteDetailPlaceholderView*>());
        QCoreApplication::processEvents();
        QVERIFY(visibleSheets().isEmpty());
    }

    // An import started without an address makes no note and tells the user why, in the list's own alert.
    void importWithoutAddressIsExplained_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        QTest::newRow("youtube, blank") << int(NewNoteKind::youtube) << QStringLiteral(" \n ")
                                        << QStringLiteral("Enter a YouTube link to import.");
        QTest::newRow("web page, empty") << int(NewNoteKind::url) << QString()
                                         << QStringLiteral("Enter a web page address to import.");
    }

    void importWithoutAddressIsExplained()
    {
        QFETCH(int, kind);
        QFETCH(QString, address);
        QFETCH(QString, message);
        seed();
        click(idOf(QStringLiteral("Retro")));
        QString title, text;
        Qt::TextFormat format = Qt::RichText;
        QWidget* owner = nullptr;
        int shown = 0;
        alerts::setNextAnswer([&](QMessageBox& box) -> QAbstractButton* {
            ++shown;
            title = box.text();
            text = box.informativeText();
            format = box.textFormat();
            owner = box.parentWidget();
            return box.buttons().value(0);
        });
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind(kind), address, done); }));
        QCOMPARE(shown, 1);
        QCOMPARE(title, QStringLiteral("Nothing to Import"));
        QCOMPARE(text, message);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(owner, m_view.get());
        QCOMPARE(storedNotes(), 4);
        QCOMPARE(selectedTitles(), QStringList { QStringLiteral("Retro") });
    }

    // A sign-out takes the list's alerts with it, answered as Cancel: they stood over the sign-in screen while
    // a recording stopped, and Delete still deleted notes.
    void alertsGoWithTheList_data()
    {
        QTest::addColumn<QString>("alert");
        QTest::newRow("delete selected") << "delete selected";
        QTest::newRow("delete note") << "delete note";
    }

    void alertsGoWithTheList()
    {
        QFETCH(QString, alert);
        seed();
        if (alert == QLatin1String("delete selected")) {
            click(idOf(QStringLiteral("Retro")));
            m_model->setShowTrashDeleteConfirm(true);
        } else {
            m_model->requestContextualDelete(
                m_view->model()->noteAt(m_view->model()->rowForIdentifier(idOf(QStringLiteral("Retro")))));
        }
        QPointer<QMessageBox> box;
        QTRY_VERIFY((box = m_view->findChild<QMessageBox*>()) && box->isVisible());
        m_view->disappear();
        QTRY_VERIFY(!box || !box->isVisible());
        QVERIFY(!m_model->showTrashDeleteConfirm());
        QVERIFY(!m_model->showContextualDeleteConfirm());
        QVERIFY(!m_model->noteToDeleteViaContext());
        QCOMPARE(storedNotes(), 4);
    }

    // Dialogs may have no title bar: each alert of the list shows its heading as the box's text and
    // its message under it, markup in a message shown as typed. An empty message is the one the
    // workspace keeps for the alert.
    void alertsShowTheirHeading_data()
    {
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("message");
        const QString yesterday = QLocale().toString(noon().addDays(-1).date(), QStringLiteral("MMMM d, yyyy"));
        QTest::newRow("delete selected") << "delete selected"
                                         << "Delete Selected Notes?"
                                         << "Are you sure you want to delete 1 note? This action cannot be undone.";
        QTest::newRow("delete note")
            << "delete note"
            << "Delete Note?"
            << QStringLiteral("Are you sure you want to delete the note from %1? This action cannot be undone.")
                   .arg(yesterday);
        QTest::newRow("sync error") << "sync error"
                                    << "Sync Error"
                                    << "Failed to save changes: disk <b>full</b> & more\n\nPlease check your "
                                       "internet connection and iCloud settings.";
        QTest::newRow("youtube error") << "youtube error"
                                       << "YouTube Transcript Error" << QString();
        QTest::newRow("transcription") << "transcription"
                                       << "Transcription"
                                       << "Please sign in to use transcription features.";
        QTest::newRow("nothing to import") << "nothing to import"
                                           << "Nothing to Import"
                                           << "Enter a YouTube link to import.";
    }

    void alertsShowTheirHeading()
    {
        QFETCH(QString, alert);
        QFETCH(QString, heading);
        QFETCH(QString, message);
        seed();
        QString title, text, informative;
        Qt::TextFormat headingFormat = Qt::RichText, messageFormat = Qt::RichText;
        int shown = 0;
        alerts::setNextAnswer([&](QMessageBox& box) -> QAbstractButton* {
            ++shown;
            title = box.windowTitle();
            text = box.text();
            informative = box.informativeText();
            headingFormat = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->textFormat();
            if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
                messageFormat = label->textFormat();
            return nullptr;
        });
        auto forgetAnswer = qScopeGuard([] { alerts::setNextAnswer({}); });
        if (alert == QLatin1String("delete selected")) {
            click(idOf(QStringLiteral("Retro")));
            m_model->setShowTrashDeleteConfirm(true);
        } else if (alert == QLatin1String("delete note")) {
            m_model->requestContextualDelete(
                m_view->model()->noteAt(m_view->model()->rowForIdentifier(idOf(QStringLiteral("Retro")))));
        } else if (alert == QLatin1String("sync error")) {
            context()->setWillCommitHook([](SQLite::Database&, const std::function<qint64(ManagedObject*)>&) {
                throw StoreError(
                    StoreError::kDomain, StoreError::SaveFailed, QStringLiteral("disk <b>full</b> & more"));
            });
            context()->insert<Note>()->setTitle(QStringLiteral("Unsaved"));
            QVERIFY(!m_model->saveContext());
            context()->setWillCommitHook({});
        } else if (alert == QLatin1String("transcription")) {
            m_auth->setAccessToken(QString());
            QVERIFY(waitFor([&](auto done) {
                m_model->resumeTranscriptionOnNote(
                    m_view->model()->noteAt(m_view->model()->rowForIdentifier(idOf(QStringLiteral("Retro")))), done);
            }));
        } else if (alert == QLatin1String("youtube error")) {
            m_backend.on("POST", "/api/youtube/transcript",
                FakeResponse::json(QJsonObject { { "error", "<b>no</b> captions & more" } }, 404));
            QVERIFY(waitFor([&](auto done) {
                m_model->startNewNote(NewNoteKind::youtube, QStringLiteral("https://youtu.be/abc"), done);
            }));
        } else {
            QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::youtube, QString(), done); }));
        }
        QTRY_COMPARE(shown, 1);
        if (message.isEmpty())
            message = m_model->youTubeTranscriptError();
        QVERIFY(!message.isEmpty());
        QCOMPARE(text, heading);
        QCOMPARE(title, heading);
        QCOMPARE(informative, message);
        QCOMPARE(headingFormat, Qt::PlainText);
        QCOMPARE(messageFormat, Qt::PlainText);
    }

    // Pictures of the list for looking at, light and dark.

    void screenshots()
    {
        // Besides the seed: a long title over two lines with a summary (its row shows the time), and a
        // note still being summarised.
        Note* planning = addNote(
            QStringLiteral("Quarterly planning with the design, research and engineering leads about the roadmap"), 2);
        planning->setSummary(QStringLiteral("## Decisions\n- Ship the **new editor** in March\n- Hire two designers"));
        addNote(QStringLiteral("Customer call"), 26)->setSummary(QStringLiteral("Generating summary..."));
        seed();
        click(QStringLiteral("notesListNoteRow-0"));
        click(QStringLiteral("notesListNoteRow-3"), Qt::ControlModifier);
        const QString dir = qEnvironmentVariable("PENDRA_SCREENSHOT_DIR", m_home.path());
        for (auto mode : { ThemeManager::AppearanceMode::light, ThemeManager::AppearanceMode::dark }) {
            ThemeManager::shared().setCurrentAppearanceMode(mode);
            const QImage image = m_view->grab().toImage();
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral("%1/noteslist-%2.png").arg(dir, ThemeManager::rawName(mode))));
        }
        m_view->setSearchText(QStringLiteral("zzz"));
        QTRY_COMPARE(shownContent(), m_view->findChild<QWidget*>(QStringLiteral("notesListNoSearchResults")));
        QVERIFY(m_view->grab().save(QStringLiteral("%1/noteslist-noresults-dark.png").arg(dir)));
        ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light);
    }
};

QTEST_MAIN(NotesListViewTest)
#include "tst_noteslistview.moc"
