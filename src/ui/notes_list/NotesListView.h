#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QListView;
class QVBoxLayout;
class QKeyEvent;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace pendra {

class FilterAndSortState;
class Note;
class NotesListFilterControls;
class NotesListModel;
class ActiveRecordingBanner;
class NotesListViewModel;
class ProcessTapRecorder;
class SharedPersistenceController;
class ThemedTextField;
class WelcomeView;

// The main window's working screen: the notes sidebar (search, the day sections or an empty state,
// the bottom bar) beside the detail column. The workspace holds the selection and does the deleting;
// this screen owns the filter state and shows the list's alerts.
class NotesListView : public QWidget {
    Q_OBJECT
public:
    NotesListView(NotesListViewModel* viewModel, SharedPersistenceController* persistence, QWidget* parent = nullptr);
    ~NotesListView() override;

    // Builds the screen of one note for the detail column; the column owns what it returns and builds a
    // fresh one whenever another note becomes the one shown. A built screen with an invokable disappear()
    // has it called before the screen is replaced or removed. Without a factory a plain placeholder shows
    // the note's title and date.
    using DetailViewFactory = std::function<QWidget*(Note& note, NotesListViewModel& viewModel, QWidget* parent)>;
    void setDetailViewFactory(DetailViewFactory factory);
    // Builds what the detail column shows while no note is selected, in place of the standard welcome screen.
    using WelcomeViewFactory = std::function<QWidget*(NotesListView& list, QWidget* parent)>;
    void setWelcomeViewFactory(WelcomeViewFactory factory);
    // Slots for widgets built elsewhere: the Filter & Sort button at the end of the search row, and the
    // folder area between the search row and the list. The screen takes ownership.
    void setFilterButton(QWidget* button);
    void setFolderArea(QWidget* area);

    // Called by the host when the screen comes on screen and when it leaves.
    void appear();
    void disappear();

    // Neither a recording runs nor a transcription is paused: a new note may be started.
    bool canCreateNewNote() const;
    // The first character of the user's name in upper case, or "?".
    QString userInitial() const;
    // Whether the clean-up of notes left empty by an earlier run has run in this process.
    static bool hasCleanedUpOrphans();

    FilterAndSortState* filterState() const { return m_filterState; }
    NotesListModel* model() const { return m_model; }
    NotesListFilterControls* filterControls() const { return m_filterControls; }
    QListView* listView() const { return m_list; }
    QString searchText() const;
    void setSearchText(const QString& text);
    // Tags, match mode and sort order back to the defaults; the folder and the search stay.
    void clearFilters();
    // The Edit menu's Delete: in a text field it deletes text there as the Delete key would; elsewhere it
    // asks to delete the selected notes ("Delete Selected Notes?"), and does nothing without a selection.
    void performDeleteCommand();
    // Whether that command has anything to act on: a focused text field or a selected note.
    bool canPerformDeleteCommand() const;
    // Selected notes that still exist, in list order.
    QList<Note*> existingSelectedNotes() const;
    // Of those, the ones the search and filters show: what the list's Delete acts on.
    QList<Note*> shownSelectedNotes() const;

signals:
    void settingsRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The selected notes that still exist among the given ones, in their order.
    QList<Note*> selectedAmong(const QList<Note*>& notes) const;
    QWidget* buildSidebar();
    QWidget* buildSearchRow();
    QWidget* buildBottomBar();
    QWidget* buildDetail();
    QWidget* buildNotePlaceholder(Note& note, QWidget* parent);
    void showDetailFor(Note* note);
    // Calls the note screen's appear() or disappear(), when it has one.
    void tellNoteScreen(const char* method);
    QWidget* makeEmptyState(const QString& objectName, const QString& symbol, const QString& title,
        const QString& description, QLabel** titleLabel = nullptr, QWidget* action = nullptr);
    void updateContent();
    void updateSelectionDependents();
    void applyTheme();
    void updateTabOrder();
    // The row of the selected note furthest down (step 1) or up (step -1), or -1 when none is listed.
    int selectedRowFurthest(int step) const;
    void selectAdjacentNote(int step);
    // Page Up and Page Down: the note a list's height above or below the selection.
    void selectNoteAPageAway(int step);
    // Selects the first note row from row on, walking by step, and scrolls to it; false when there is none.
    bool selectNoteFrom(int row, int step);
    // Scrolls the list until the row shows whole, clear of the pinned day header.
    void revealRow(int row);
    void requestTrashDelete();
    // The note the selection moves to when the notes going are deleted, so that the keyboard keeps its
    // place: the first one listed below them, or else the nearest above; none when nothing else is listed.
    Note* noteBeside(const QList<Note*>& going) const;
    // Runs a deletion (run calls its completion once done). When it leaves nothing selected of what was,
    // the notes the store refused to delete are selected again, or else the note beside them.
    void deleteKeepingPlace(const QList<Note*>& going, const std::function<void(std::function<void()>)>& run);
    void presentTrashConfirm();
    void presentContextualDeleteConfirm();
    void presentWarning(const QString& title, const QString& (NotesListViewModel::*message)() const,
        void (NotesListViewModel::*messageChanged)(), void (NotesListViewModel::*dismiss)(bool));
    void presentSyncError();
    void presentYouTubeError();
    void presentTranscriptionAlert();
    void presentNewNoteRefused(const QString& message);
    // The notices of an automatic pause of the recording, while the welcome screen stands in the detail column.
    void showPauseNoticesOnWelcome();
    void updateRecordingBanner();
    void cleanUpOrphansOnce();
    void openRowMenu(Note* note, const QPoint& globalPos);
    // The list row at a point of the list's viewport, also while a batched layout is under way.
    QModelIndex rowIndexAt(const QPoint& at) const;
    // Swipe to delete: horizontal travel of the row under the pointer, and the end of the gesture.
    void swipeBy(const QPoint& at, qreal dx);
    // Deletes the note of a full swipe, or leaves the Delete action open after a shorter one.
    void finishSwipe();
    void closeSwipe();
    // Where the open Delete action is, in the list's viewport.
    QRect swipeActionRect() const;
    void deleteSwiped(Note* note);
    void updatePinnedHeader();
    // Keeps the notes on screen in place across a reset of the model.
    void rememberScrollAnchor();
    void scheduleScrollRestore();
    void restoreScrollAnchor();

    QPointer<NotesListViewModel> m_viewModel;
    FilterAndSortState* m_filterState = nullptr;
    NotesListModel* m_model = nullptr;
    NotesListFilterControls* m_filterControls = nullptr;
    QWidget* m_sidebar = nullptr;
    ThemedTextField* m_search = nullptr;
    QWidget* m_searchFrame = nullptr;
    QToolButton* m_clearSearch = nullptr;
    QStackedWidget* m_content = nullptr;
    QListView* m_list = nullptr;
    QWidget* m_noNotes = nullptr;
    QWidget* m_syncing = nullptr;
    QWidget* m_noResults = nullptr;
    QLabel* m_noResultsTitle = nullptr;
    QWidget* m_emptyFolder = nullptr;
    QWidget* m_filtersHide = nullptr;
    QWidget* m_bottomBar = nullptr;
    QToolButton* m_trash = nullptr;
    QToolButton* m_settings = nullptr;
    QHBoxLayout* m_searchRowLayout = nullptr;
    QVBoxLayout* m_sidebarLayout = nullptr;
    QPointer<QWidget> m_filterButton;
    QPointer<QWidget> m_folderArea;
    QStackedWidget* m_detail = nullptr;
    QWidget* m_welcome = nullptr;
    QPointer<QWidget> m_noteScreen;
    QPointer<QWidget> m_noteScreenContent; // what the detail factory built, inside m_noteScreen
    QPointer<Note> m_noteScreenNote;
    DetailViewFactory m_detailFactory;
    bool m_trashAlertOpen = false;
    ActiveRecordingBanner* m_banner = nullptr;
    QPointer<Note> m_bannerNote;
    QMetaObject::Connection m_bannerNoteChanges;
    QString m_bannerTitle;
    QWidget* m_bannerHolder = nullptr;
    QWidget* m_pinnedHeader = nullptr;
    bool m_appeared = false;
    QPointer<Note> m_swipeNote;
    qreal m_swipeOffset = 0;
    bool m_swipeOpen = false; // the swipe has ended with its Delete action uncovered
    bool m_pressOnOpenSwipe = false; // the press under way closes or clicks that action
    QTimer* m_swipeSettle = nullptr;
    QPoint m_pressPos;
    bool m_touchSwiping = false;
    bool m_doubleClicked = false; // the press under way is a double-click's second
    // The notes on screen, top first, each with its row's top: the first of them still listed keeps its place.
    struct ScrollAnchor {
        QPointer<Note> note;
        int offset = 0;
    };
    std::vector<ScrollAnchor> m_scrollAnchors;
    bool m_relayingOut = false;
    bool m_restoreScheduled = false;
    int m_lastScrollValue = 0;
};

} // namespace pendra
