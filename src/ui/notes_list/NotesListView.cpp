#include "ui/notes_list/NotesListView.h"

#include "audio/ProcessTapRecorder.h"
#include "meetings/NotificationHelper.h"
#include "platform/UserDefaults.h"
#include "session/SharedAuthManager.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"
#include "ui/common/AlertBox.h"
#include "ui/common/FocusWithin.h"
#include "ui/common/IsolatedName.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/NamingToolTip.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/PopupOverlay.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemedTextField.h"
#include "ui/notes_list/BreakAnywhereLabel.h"
#include "ui/notes_list/FilterAndSortState.h"
#include "ui/notes_list/ListWidgets.h"
#include "ui/notes_list/NoteRowDelegate.h"
#include "ui/notes_list/NotesListAlerts.h"
#include "ui/notes_list/NotesListFilterControls.h"
#include "ui/notes_list/NotesListModel.h"
#include "ui/notes_list/RecordingIndicators.h"
#include "ui/new_note/NewNoteFlow.h"
#include "ui/common/NewNoteMenuButton.h"
#include "ui/new_note/WelcomeView.h"
#include "ui/note_detail/PauseNotices.h"
#include "workspace/NotesListViewModel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

namespace pendra {

namespace {

    using notes_list::plainLabel;

    // A swipe this far (a share of the row's width) deletes the note when the fingers lift.
    constexpr qreal kFullSwipeShare = 0.45;
    // A shorter one that has uncovered the Delete action leaves it open, this wide, for a click.
    constexpr qreal kSwipeOpensAt = 48;
    constexpr qreal kSwipeActionWidth = 80;
    // The least height the notes keep in a short column: a day header and about two rows.
    constexpr int kLeastNotesHeight = 110;

    bool cleanedUpOrphans = false;

    bool isTextInput(const QWidget* widget)
    {
        return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
            || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
    }

    // Whether the widget lies in an open menu (Filter & Sort, the note's More menu), which has the keyboard
    // to itself: the screen under its backdrop takes no keys.
    bool isInOpenMenu(QWidget* widget)
    {
        for (QWidget* w = widget; w; w = w->parentWidget())
            if (auto* overlay = qobject_cast<PopupOverlay*>(w); overlay && overlay->isPresented())
                return true;
        return false;
    }

    // The header of the section at the top of the list, drawn over the list so it stays while its rows
    // scroll under it.
    class PinnedHeader : public QWidget {
    public:
        using QWidget::QWidget;
        QString title;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), palette::secondaryBackground());
            painter.setFont(NoteRowDelegate::headerFont());
            painter.setPen(palette::secondaryText());
            painter.drawText(
                rect().adjusted(16, 6, -8, -6), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
        }
    };

    // The notes list. Typing the first letters of a title moves the list's own cursor: the search starts from
    // the selected note, not from wherever the last click or refetch left the cursor, and picks the note it
    // lands on, so that the shown note and the highlighted row never part.
    class NoteRowsView : public QListView {
    public:
        using QListView::QListView;
        std::function<int()> anchorRow; // the row the keys start from, or -1
        std::function<void(int row, int step)> landedOn;

    protected:
        // A list view places every row again, in batches, at any change of a row, and draws no row at all until
        // the last batch is placed: a click on a note, or a recording's next words, blanked a long list for a
        // moment. Rows that keep their height are only repainted.
        void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override
        {
            // The selection never changes a row's height.
            bool sameHeights = topLeft.isValid() && bottomRight.isValid();
            if (sameHeights && roles == QList<int> { NotesListModel::IsSelectedRole }) {
                QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
                return;
            }
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            for (int row = topLeft.row(); sameHeights && row <= bottomRight.row(); ++row) {
                const QModelIndex index = model()->index(row, 0);
                const QRect placed = visualRect(index);
                sameHeights = placed.isValid()
                    && itemDelegateForIndex(index)->sizeHint(option, index).height() == placed.height();
            }
            if (sameHeights)
                QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
            else
                QListView::dataChanged(topLeft, bottomRight, roles);
        }

        void keyPressEvent(QKeyEvent* event) override
        {
            const int anchor = anchorRow ? anchorRow() : -1;
            const QModelIndex start = anchor >= 0 ? model()->index(anchor, 0) : QModelIndex();
            if (currentIndex() != start) {
                // Setting the cursor would scroll to it; only where the keys take it should show.
                const bool scrolls = hasAutoScroll();
                setAutoScroll(false);
                selectionModel()->setCurrentIndex(start, QItemSelectionModel::NoUpdate);
                setAutoScroll(scrolls);
            }
            QListView::keyPressEvent(event);
            const QModelIndex landed = currentIndex();
            if (landed.isValid() && landed != start && landedOn)
                landedOn(landed.row(), landed.row() >= anchor ? 1 : -1);
        }

        // Empty space below the last row, also at the end of a list longer than the view: a click there clears
        // the selection, where a long list otherwise ended flush with the bottom bar and left nowhere to click.
        void updateGeometries() override
        {
            constexpr int kTrailingSpace = 80;
            QScrollBar* bar = verticalScrollBar();
            const int value = bar->value();
            QListView::updateGeometries();
            // Only a list that scrolls already: one that fits would show the scroll bar for the space, lose the
            // width it takes, fit again without it and hide it, over and over.
            if (bar->maximum() == 0)
                return;
            const int most = qMax(0, contentsSize().height() + kTrailingSpace - viewport()->height());
            bar->setRange(0, most);
            // The list's own range ends at the last row and pulled a list scrolled into that space back. (A list
            // whose rows are being placed again is further up than the rows placed so far reach: it is left to
            // the list, and to the screen that keeps the user's note in place.)
            if (value > bar->value() && value <= most)
                bar->setValue(value);
        }
    };

    // A rounded panel painted by hand: a style sheet on a parent would also restyle the text field in it.
    class RoundedFill : public QWidget {
    public:
        using QWidget::QWidget;
        void setFill(const QColor& colour, qreal radius)
        {
            m_colour = colour;
            m_radius = radius;
            update();
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
            painter.fillPath(path, m_colour);
        }

    private:
        QColor m_colour;
        qreal m_radius = 6;
    };

    // Tells the notification helper which note the detail column shows, so that no "Summary ready"
    // notification is posted for it.
    void markNoteAsViewed(const Note& note)
    {
        NotificationHelper::shared().setActiveNoteObjectID(note.objectID());
    }
    void unmarkNoteAsViewed(const Note& note)
    {
        const auto& active = NotificationHelper::shared().activeNoteObjectID();
        if (active && *active == note.objectID())
            NotificationHelper::shared().setActiveNoteObjectID(std::nullopt);
    }
    void clearViewedNote()
    {
        NotificationHelper::shared().setActiveNoteObjectID(std::nullopt);
    }

    QToolButton* symbolButton(const QString& objectName, const QString& tooltip, QWidget* parent)
    {
        auto* button = new QToolButton(parent);
        button->setObjectName(objectName);
        // The avatar's initial would otherwise be the settings button's name.
        setNamingToolTip(button, tooltip);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        // Tab reaches it and Space presses it; a click leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::TabFocus);
        keyboard_focus::track(button);
        return button;
    }

} // namespace

NotesListView::NotesListView(NotesListViewModel* viewModel, SharedPersistenceController* persistence, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
{
    setObjectName(QStringLiteral("notesListView"));
    m_filterState = new FilterAndSortState(this);
    m_model = new NotesListModel(
        viewModel ? viewModel->viewContext() : nullptr, m_filterState, viewModel, persistence, this);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("notesListSplit"));
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);
    splitter->addWidget(buildSidebar());
    splitter->addWidget(buildDetail());
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({ 320, 640 });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    connect(m_model, &NotesListModel::refreshed, this, [this] {
        // A swiped row keeps its action over its note, wherever the note is placed now.
        if (m_swipeNote) {
            const int row = m_model->rowOf(m_swipeNote);
            if (row < 0)
                closeSwipe();
            else
                m_list->setProperty("swipeRow", row);
        }
        updateContent();
        updateSelectionDependents();
    });
    connect(m_filterState, &FilterAndSortState::selectedFolderChanged, this, [this] {
        if (m_viewModel)
            m_viewModel->setPendingFolderSelection(m_filterState->selectedFolder());
    });
    if (m_viewModel) {
        connect(
            m_viewModel, &NotesListViewModel::selectedNoteIDsChanged, this, &NotesListView::updateSelectionDependents);
        connect(m_viewModel, &NotesListViewModel::showTrashDeleteConfirmChanged, this, [this] {
            if (m_viewModel->showTrashDeleteConfirm())
                presentTrashConfirm();
        });
        connect(m_viewModel, &NotesListViewModel::showContextualDeleteConfirmChanged, this, [this] {
            if (m_viewModel->showContextualDeleteConfirm())
                presentContextualDeleteConfirm();
        });
        connect(m_viewModel, &NotesListViewModel::showSyncErrorChanged, this, [this] {
            if (m_viewModel->showSyncError())
                presentSyncError();
        });
        connect(m_viewModel, &NotesListViewModel::showYouTubeTranscriptErrorAlertChanged, this, [this] {
            if (m_viewModel->showYouTubeTranscriptErrorAlert())
                presentYouTubeError();
        });
        connect(m_viewModel, &NotesListViewModel::showTranscriptionAlertChanged, this, [this] {
            if (m_viewModel->showTranscriptionAlert())
                presentTranscriptionAlert();
        });
        connect(m_viewModel, &NotesListViewModel::newNoteRefused, this, &NotesListView::presentNewNoteRefused);
        connect(m_viewModel, &NotesListViewModel::showInactivityModalChanged, this,
            &NotesListView::showPauseNoticesOnWelcome);
        connect(m_viewModel, &NotesListViewModel::showTranscriptionLengthLimitAlertChanged, this,
            &NotesListView::showPauseNoticesOnWelcome);
        if (SharedAuthManager* auth = m_viewModel->authManager())
            connect(auth, &SharedAuthManager::userNameChanged, this, &NotesListView::applyTheme);
    }
    if (m_viewModel) {
        connect(
            m_viewModel, &NotesListViewModel::newNoteBeingRecordedChanged, this, &NotesListView::updateRecordingBanner);
        connect(m_viewModel, &NotesListViewModel::isTranscriptionPausedChanged, this,
            &NotesListView::updateRecordingBanner);
        connect(m_viewModel, &NotesListViewModel::selectedNoteIDsChanged, this, &NotesListView::updateRecordingBanner);
        if (ProcessTapRecorder* recorder = m_viewModel->recorder()) {
            connect(recorder, &ProcessTapRecorder::isRecordingChanged, this, &NotesListView::updateRecordingBanner);
        }
    }
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &NotesListView::applyTheme);
    m_filterControls
        = new NotesListFilterControls(*this, viewModel ? viewModel->viewContext() : nullptr, UserDefaults::standard());

    m_swipeSettle = new QTimer(this);
    m_swipeSettle->setSingleShot(true);
    m_swipeSettle->setInterval(180);
    connect(m_swipeSettle, &QTimer::timeout, this, &NotesListView::finishSwipe);

    applyTheme();
    updateRecordingBanner();
    updateContent();
    updateSelectionDependents();
}

NotesListView::~NotesListView() = default;

QWidget* NotesListView::buildSidebar()
{
    m_sidebar = new QWidget(this);
    m_sidebar->setObjectName(QStringLiteral("notesListSidebar"));
    m_sidebar->setMinimumWidth(280);
    m_sidebar->setMaximumWidth(400);
    m_sidebar->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(m_sidebar);
    m_sidebarLayout = column;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* searchRow = buildSearchRow();
    column->addWidget(searchRow);

    m_bannerHolder = new QWidget(m_sidebar);
    auto* bannerLayout = new QHBoxLayout(m_bannerHolder);
    bannerLayout->setContentsMargins(12, 0, 12, 8);
    m_banner = new ActiveRecordingBanner(m_bannerHolder);
    bannerLayout->addWidget(m_banner);
    connect(m_banner, &QAbstractButton::clicked, this, [this] {
        if (m_viewModel)
            m_viewModel->selectRecordingNote();
    });
    m_bannerHolder->hide();
    column->addWidget(m_bannerHolder);

    m_content = new QStackedWidget(m_sidebar);
    m_content->setObjectName(QStringLiteral("notesListContent"));
    auto* rows = new NoteRowsView(m_content);
    rows->anchorRow = [this] { return selectedRowFurthest(-1); };
    rows->landedOn = [this](int row, int step) {
        if (m_viewModel)
            selectNoteFrom(row, step);
    };
    m_list = rows;
    m_list->setObjectName(QStringLiteral("notesList"));
    m_list->setAccessibleName(QStringLiteral("Notes"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new NoteRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(200);
    m_list->setFocusPolicy(Qt::StrongFocus);
    // Its rows show the selection, not the focus: Tab rings the whole list.
    keyboard_focus::ringOver(m_list, 8);
    m_list->viewport()->installEventFilter(this);
    m_list->setProperty("swipeRow", -1);
    m_pinnedHeader = new PinnedHeader(m_list->viewport());
    m_pinnedHeader->setObjectName(QStringLiteral("notesListPinnedHeader"));
    m_pinnedHeader->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pinnedHeader->hide();
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &NotesListView::updatePinnedHeader);
    // The rows are laid out again in batches after a refetch, a resize or a change of a row's height, and
    // the scroll bar shrinks to the first batch meanwhile: the note the user looked at stays at the top,
    // and the pinned header follows the rows as they are placed.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &NotesListView::rememberScrollAnchor);
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, &NotesListView::scheduleScrollRestore);
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_relayingOut = true;
        scheduleScrollRestore();
    });
    // The Delete key asks to delete the selection only from the list, never from a text field.
    m_list->installEventFilter(this);
    m_content->addWidget(m_list);

    m_noNotes = makeEmptyState(QStringLiteral("notesListNoNotesYet"), QStringLiteral("note-text"),
        QStringLiteral("No Notes Yet"), QStringLiteral("Use Create Your First Note to start your first note."));
    m_syncing = new SyncingNotesPlaceholderView(m_content);
    m_content->addWidget(m_syncing);
    m_noResults = makeEmptyState(QStringLiteral("notesListNoSearchResults"), QStringLiteral("magnifyingglass"),
        QString(), QStringLiteral("Try searching with different keywords"), &m_noResultsTitle);
    m_emptyFolder = makeEmptyState(QStringLiteral("notesListNoNotesInFolder"), QStringLiteral("folder"),
        QStringLiteral("No notes in this folder"),
        QStringLiteral("Create a note here, or pick another folder from the sidebar."));
    auto* clearFilters = new QPushButton(QStringLiteral("Clear Filters"));
    clearFilters->setObjectName(QStringLiteral("notesListClearFiltersButton"));
    clearFilters->setCursor(Qt::PointingHandCursor);
    clearFilters->setFont(pixelFont(12, QFont::DemiBold));
    keyboard_focus::track(clearFilters);
    connect(clearFilters, &QPushButton::clicked, this, &NotesListView::clearFilters);
    m_filtersHide = makeEmptyState(QStringLiteral("notesListFiltersHidingNotes"), QStringLiteral("filter-circle"),
        QStringLiteral("Filters are hiding notes"), QStringLiteral("Your current filters match no notes in this view."),
        nullptr, clearFilters);
    // The notes take what the column has left once the search row, the folder section and the bottom bar
    // have theirs, down to about two rows; only a column shorter than that makes the folder section give up
    // rows.
    m_content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    m_content->setMinimumHeight(kLeastNotesHeight);
    column->addWidget(m_content, 1);
    column->addWidget(buildBottomBar());
    return m_sidebar;
}

QWidget* NotesListView::buildSearchRow()
{
    auto* row = new QWidget(m_sidebar);
    auto* layout = new QHBoxLayout(row);
    m_searchRowLayout = layout;
    layout->setContentsMargins(12, 10, 12, 8);
    layout->setSpacing(8);

    m_searchFrame = new RoundedFill(row);
    m_searchFrame->setObjectName(QStringLiteral("notesListSearchFrame"));
    auto* frame = new QHBoxLayout(m_searchFrame);
    frame->setContentsMargins(8, 3, 6, 3);
    frame->setSpacing(4);
    auto* glass = new QLabel(m_searchFrame);
    glass->setObjectName(QStringLiteral("notesListSearchGlass"));
    glass->setFixedSize(12, 12);
    frame->addWidget(glass);
    m_search = new ThemedTextField(m_searchFrame);
    m_search->setObjectName(QStringLiteral("notesListSearchField"));
    m_search->setPlaceholder(QStringLiteral("Search.."));
    m_search->setAccessibleName(QStringLiteral("Search notes"));
    m_search->setMaxLines(1);
    m_search->setFont(pixelFont(12));
    m_search->setFixedHeight(20);
    frame->addWidget(m_search, 1);
    m_clearSearch = symbolButton(QStringLiteral("clearSearchButton"), QStringLiteral("Clear search"), m_searchFrame);
    m_clearSearch->setFixedSize(16, 16);
    m_clearSearch->setIconSize(QSize(11, 11));
    keyboard_focus::ringOver(m_clearSearch, 8);
    m_clearSearch->hide();
    connect(m_clearSearch, &QToolButton::clicked, this, [this] {
        // Cleared from the keyboard, the button hides under it and would hand the keyboard on to Filter & Sort:
        // it goes back to the search field, where the next search is typed.
        keepKeyboardFrom(m_clearSearch, m_search->editor());
        setSearchText(QString());
    });
    frame->addWidget(m_clearSearch);
    connect(m_search, &ThemedTextField::textEdited, this, [this](const QString& text) {
        m_clearSearch->setVisible(!text.isEmpty());
        m_model->setSearchText(text);
    });
    // Ctrl+F reaches the search from anywhere on the screen, the note's editors included; the text already
    // there is selected, so typing replaces it.
    new QShortcut(
        QKeySequence::Find, this, this,
        [this] {
            // An open menu keeps the keyboard: the search lies under its backdrop, out of Escape's reach.
            if (isInOpenMenu(QApplication::focusWidget()))
                return;
            if (QWidget* editor = m_search->editor())
                editor->setFocus(Qt::ShortcutFocusReason);
        },
        Qt::WidgetWithChildrenShortcut);
    layout->addWidget(m_searchFrame, 1);
    return row;
}

QWidget* NotesListView::buildBottomBar()
{
    m_bottomBar = new QWidget(m_sidebar);
    m_bottomBar->setObjectName(QStringLiteral("notesListBottomBar"));
    m_bottomBar->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(m_bottomBar);
    layout->setContentsMargins(16, 8, 16, 8);
    m_trash
        = symbolButton(QStringLiteral("notesListTrashButton"), QStringLiteral("Delete selected notes"), m_bottomBar);
    m_trash->setIconSize(QSize(16, 16));
    keyboard_focus::ringOver(m_trash, 6);
    connect(m_trash, &QToolButton::clicked, this, &NotesListView::requestTrashDelete);
    layout->addWidget(m_trash);
    layout->addStretch(1);
    m_settings = symbolButton(QStringLiteral("notesListSettingsButton"), QStringLiteral("Settings"), m_bottomBar);
    m_settings->setFixedSize(28, 28);
    m_settings->setFont(pixelFont(13, QFont::DemiBold));
    connect(m_settings, &QToolButton::clicked, this, &NotesListView::settingsRequested);
    layout->addWidget(m_settings);
    return m_bottomBar;
}

QWidget* NotesListView::buildDetail()
{
    m_detail = new QStackedWidget(this);
    m_detail->setObjectName(QStringLiteral("notesListDetail"));
    m_detail->setMinimumWidth(340);
    m_detail->setAutoFillBackground(true);

    auto* welcome = new WelcomeView(m_viewModel, m_detail);
    m_welcome = welcome;
    m_welcome->setMinimumWidth(340);
    connect(welcome, &WelcomeView::importYouTubeRequested, this, [this] {
        if (m_viewModel)
            NewNoteFlow::presentImportSheet(URLInputSheet::Kind::youTube, this, *m_viewModel);
    });
    connect(welcome, &WelcomeView::importWebPageRequested, this, [this] {
        if (m_viewModel)
            NewNoteFlow::presentImportSheet(URLInputSheet::Kind::webPage, this, *m_viewModel);
    });
    m_detail->addWidget(m_welcome);
    return m_detail;
}

QWidget* NotesListView::buildNotePlaceholder(Note& note, QWidget* parent)
{
    auto* placeholder = new QWidget(parent);
    auto* layout = new QVBoxLayout(placeholder);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->setSpacing(6);
    auto* title = plainLabel(note.titleOrUntitled(), placeholder);
    title->setObjectName(QStringLiteral("noteDetailTitle"));
    title->setFont(pixelFont(22, QFont::Bold));
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(palette::css(palette::primaryText())));
    auto* date = plainLabel(QLocale().toString(note.timestampOrNow().toLocalTime(), QLocale::LongFormat), placeholder);
    date->setObjectName(QStringLiteral("noteDetailDate"));
    date->setFont(pixelFont(12));
    date->setStyleSheet(QStringLiteral("color: %1;").arg(palette::css(palette::secondaryText())));
    layout->addWidget(title);
    layout->addWidget(date);
    layout->addStretch(1);
    return placeholder;
}

void NotesListView::setDetailViewFactory(DetailViewFactory factory)
{
    m_detailFactory = std::move(factory);
    // Whatever shows now was built by the old factory.
    Note* shown = m_noteScreenNote;
    showDetailFor(nullptr);
    showDetailFor(shown);
}

void NotesListView::setWelcomeViewFactory(WelcomeViewFactory factory)
{
    QWidget* welcome = factory ? factory(*this, m_detail) : nullptr;
    if (!welcome)
        return;
    const bool current = m_detail->currentWidget() == m_welcome;
    m_detail->removeWidget(m_welcome);
    m_welcome->deleteLater();
    m_welcome = welcome;
    m_detail->addWidget(m_welcome);
    if (current)
        m_detail->setCurrentWidget(m_welcome);
    updateContent();
}

void NotesListView::setFilterButton(QWidget* button)
{
    delete m_filterButton;
    m_filterButton = button;
    if (button)
        m_searchRowLayout->addWidget(button);
    updateTabOrder();
}

void NotesListView::setFolderArea(QWidget* area)
{
    delete m_folderArea;
    m_folderArea = area;
    if (!area)
        return;
    auto* holder = new QWidget(m_sidebar);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(12, 0, 12, 8);
    layout->addWidget(area);
    m_sidebarLayout->insertWidget(1, holder);
    // The holder goes with the area.
    connect(area, &QObject::destroyed, holder, &QObject::deleteLater);
    updateTabOrder();
}

void NotesListView::updateTabOrder()
{
    // Tab walks the sidebar from top to bottom, whatever order its parts were made in; the note screen,
    // made later, follows it.
    QList<QWidget*> chain { m_search->editor(), m_clearSearch, m_filterButton };
    if (m_folderArea)
        for (QWidget* widget : m_folderArea->findChildren<QWidget*>())
            if (widget->focusPolicy() & Qt::TabFocus)
                chain.append(widget);
    chain << m_banner << m_list << findChild<QPushButton*>(QStringLiteral("notesListClearFiltersButton")) << m_trash
          << m_settings;
    chain.removeAll(nullptr);
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void NotesListView::showDetailFor(Note* note)
{
    if (note && note == m_noteScreenNote && m_noteScreen) {
        m_detail->setCurrentWidget(m_noteScreen);
        return;
    }
    // One screen per note: the old one goes (saving on its way out) before the new one is built. A screen
    // with a disappear() method is told first, while it and its note are still whole.
    if (m_noteScreen) {
        tellNoteScreen("disappear()");
        if (m_noteScreenNote)
            unmarkNoteAsViewed(*m_noteScreenNote);
        // A screen that goes while holding the keyboard leaves it with the detail pane.
        keepKeyboardFrom(m_noteScreen, m_detail);
        m_detail->removeWidget(m_noteScreen);
        delete m_noteScreen;
    }
    m_noteScreenNote = note;
    if (!note || !m_viewModel) {
        m_detail->setCurrentWidget(m_welcome);
        // The keyboard left by the screen with the bare pane, or by the emptied list with its empty state's
        // text, would show nowhere and press nothing: it goes to the welcome screen's new-note button.
        const QWidget* focus = m_detail->window()->focusWidget();
        const bool stranded
            = focus == m_detail || (focus && m_content->isAncestorOf(focus) && !(focus->focusPolicy() & Qt::TabFocus));
        auto* welcome = qobject_cast<WelcomeView*>(m_welcome);
        if (stranded && welcome && welcome->newNoteButton()->isEnabled())
            welcome->newNoteButton()->setFocus(Qt::OtherFocusReason);
        clearViewedNote();
        showPauseNoticesOnWelcome();
        return;
    }
    auto* container = new QWidget(m_detail);
    container->setObjectName(QStringLiteral("noteDetailContainer"));
    container->setMinimumWidth(340);
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* screen = m_detailFactory ? m_detailFactory(*note, *m_viewModel, container) : nullptr;
    if (!screen)
        screen = buildNotePlaceholder(*note, container);
    layout->addWidget(screen);
    m_noteScreenContent = screen;
    m_noteScreen = container;
    m_detail->addWidget(container);
    m_detail->setCurrentWidget(container);
    markNoteAsViewed(*note);
}

QWidget* NotesListView::makeEmptyState(const QString& objectName, const QString& symbol, const QString& title,
    const QString& description, QLabel** titleLabel, QWidget* action)
{
    auto* state = new QWidget(m_content);
    state->setObjectName(objectName);
    auto* layout = new QVBoxLayout(state);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    layout->addStretch(1);
    auto* icon = new QLabel(state);
    icon->setObjectName(objectName + QStringLiteral("Icon"));
    icon->setProperty("symbol", symbol);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    // The no-results heading holds the search text, which may be one long word.
    auto* heading = new BreakAnywhereLabel(state);
    heading->setText(title);
    heading->setObjectName(objectName + QStringLiteral("Title"));
    heading->setProperty("role", QStringLiteral("primary"));
    heading->setFont(pixelFont(13, QFont::DemiBold));
    layout->addWidget(heading);
    auto* text = plainLabel(description, state);
    text->setProperty("role", QStringLiteral("secondary"));
    text->setFont(pixelFont(12));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    if (action) {
        action->setParent(state);
        layout->addSpacing(4);
        layout->addWidget(action, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    if (titleLabel)
        *titleLabel = heading;
    m_content->addWidget(state);
    return state;
}

void NotesListView::appear()
{
    m_appeared = true;
    tellNoteScreen("appear()");
    m_model->refreshNow();
    if (!m_viewModel)
        return;
    m_viewModel->setPendingFolderSelection(m_filterState->selectedFolder());
    cleanUpOrphansOnce();
    // Nothing selected: the newest note of the store, whatever the filters show.
    if (m_viewModel->selectedNoteIDs().isEmpty()) {
        for (Note* note : m_model->notes()) {
            if (note && !note->isDeleted()) {
                m_viewModel->selectNote(note, false);
                break;
            }
        }
    }
    showPauseNoticesOnWelcome();
}

void NotesListView::showPauseNoticesOnWelcome()
{
    // A note screen shows them itself. Without one (the pause discarded the recording's empty note, the only
    // one shown) they were left for the next note screen: the user was told nothing when the recording went,
    // and then the notice came over their next recording.
    if (m_appeared && m_viewModel && m_detail->currentWidget() == m_welcome)
        PauseNotices::showOwed(this, m_viewModel);
}

void NotesListView::disappear()
{
    m_appeared = false;
    // The note screen goes with the list (at sign-out): what the user typed there is saved now.
    tellNoteScreen("disappear()");
    // A pause's notice left open stood over the sign-in screen, offering to resume a recording that had gone.
    PauseNotices::closeShown(this);
    // The folder sheet is the window's: left open, it stood over the sign-in screen, still changing the folders.
    if (m_filterControls)
        m_filterControls->closeFolderManagement();
    // So did the list's own alerts until the list went, which waits for a recording to stop: Delete in one still
    // deleted the signed-out user's notes. Closed unanswered, each leaves things as Cancel does.
    for (QMessageBox* alert : findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly))
        if (alert->isVisible())
            alert->reject();
}

void NotesListView::tellNoteScreen(const char* method)
{
    if (m_noteScreenContent
        && m_noteScreenContent->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(method)) >= 0)
        QMetaObject::invokeMethod(m_noteScreenContent, QByteArray(method).chopped(2).constData(), Qt::DirectConnection);
}

bool NotesListView::hasCleanedUpOrphans()
{
    return cleanedUpOrphans;
}

void NotesListView::cleanUpOrphansOnce()
{
    // Once per launch, and never while a new note is being recorded or imported: that note is empty
    // until its first words arrive, and would be taken for one an earlier run left behind.
    if (cleanedUpOrphans || !m_viewModel || m_viewModel->newNoteBeingRecorded()
        || (m_viewModel->recorder() && m_viewModel->recorder()->isRecording()))
        return;
    cleanedUpOrphans = true;
    m_viewModel->cleanupOrphanedNewNote();
}

bool NotesListView::canCreateNewNote() const
{
    if (!m_viewModel)
        return false;
    if (m_viewModel->recorder() && m_viewModel->recorder()->isRecording())
        return false;
    return !m_viewModel->isTranscriptionPaused();
}

QString NotesListView::userInitial() const
{
    const QString name = m_viewModel && m_viewModel->authManager() ? m_viewModel->authManager()->userName() : QString();
    if (name.isEmpty())
        return QStringLiteral("?");
    // The first character as it is read: an emoji or a letter beyond the first plane takes two code units,
    // and an accent written as a mark of its own belongs to the letter before it.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = characters.toNextBoundary();
    return name.left(end > 0 ? end : 1).toUpper();
}

void NotesListView::updateRecordingBanner()
{
    Note* recording = m_viewModel ? m_viewModel->activeRecordingNote() : nullptr;
    // The banner shows the recorded note's title, which may change while it records (a Quick Record
    // names its note once the recording runs). A live transcript changes the note often: only a new
    // title redraws.
    if (recording != m_bannerNote) {
        disconnect(m_bannerNoteChanges);
        m_bannerNote = recording;
        if (recording)
            m_bannerNoteChanges = connect(recording, &ManagedObject::changed, this, [this] {
                if (m_bannerNote && m_bannerNote->titleOrUntitled() != m_bannerTitle)
                    updateRecordingBanner();
            });
    }
    if (!recording) {
        m_bannerHolder->hide();
    } else {
        const bool viewing = m_viewModel->selectedNoteIDs().contains(recording->objectID());
        m_bannerTitle = recording->titleOrUntitled();
        m_banner->setState(viewing, m_bannerTitle);
        m_bannerHolder->show();
    }
    // A recording that ended lets the postponed clean-up run.
    if (m_appeared)
        cleanUpOrphansOnce();
}

void NotesListView::rememberScrollAnchor()
{
    // A scroll bar cut short by a shrinking range (the rows are being placed again) or moved back by the
    // list itself is no move of the user's.
    QScrollBar* bar = m_list->verticalScrollBar();
    const bool clamped = bar->value() == bar->maximum() && m_lastScrollValue > bar->value();
    m_lastScrollValue = bar->value();
    if (clamped || m_relayingOut)
        return;
    m_scrollAnchors.clear();
    if (m_list->verticalScrollBar()->value() == 0)
        return; // at the top the list stays at the top, showing new notes there
    const int height = m_list->viewport()->height();
    for (int row = m_list->indexAt(QPoint(8, 0)).row(); row >= 0 && row < m_model->rowCount(); ++row) {
        const QRect rect = m_list->visualRect(m_model->index(row));
        if (!rect.isValid() || rect.top() >= height)
            return;
        if (Note* note = m_model->noteAt(row))
            m_scrollAnchors.push_back({ note, rect.top() });
    }
}

void NotesListView::scheduleScrollRestore()
{
    if (m_restoreScheduled)
        return;
    m_restoreScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_restoreScheduled = false;
        m_relayingOut = false;
        restoreScrollAnchor();
        updatePinnedHeader();
    });
}

void NotesListView::restoreScrollAnchor()
{
    if (m_scrollAnchors.empty())
        return;
    // A note deleted from the top of the view leaves the one below it in place.
    int row = -1;
    int offset = 0;
    for (const ScrollAnchor& anchor : m_scrollAnchors) {
        row = anchor.note ? m_model->rowOf(anchor.note) : -1;
        if (row >= 0) {
            offset = anchor.offset;
            break;
        }
    }
    QScrollBar* bar = m_list->verticalScrollBar();
    if (row < 0) {
        // None of them is listed now (a search or a filter left them out): the list shows its start, not
        // wherever its first batch of rows ended. They are kept, so that clearing the search brings them back.
        m_relayingOut = true;
        bar->setValue(0);
        m_relayingOut = false;
        return;
    }
    const QModelIndex index = m_model->index(row);
    const QRect rect = m_list->visualRect(index);
    if (!rect.isValid() || m_list->indexAt(rect.center()) != index)
        return; // not laid out yet: the next batch calls again
    const int target = bar->value() + rect.top() - offset;
    if (target == bar->value())
        return;
    // Until the rows below are laid out the list cannot reach the place: it goes as far as it can and
    // keeps the anchor for the next batch.
    m_relayingOut = true;
    bar->setValue(qMin(target, bar->maximum()));
    m_relayingOut = false;
}

void NotesListView::updatePinnedHeader()
{
    auto* header = static_cast<PinnedHeader*>(m_pinnedHeader);
    const QModelIndex top = m_list->indexAt(QPoint(8, 0));
    QString title;
    for (int row = top.isValid() ? top.row() : -1; row >= 0; --row) {
        const QModelIndex index = m_model->index(row);
        if (index.data(NotesListModel::RowKindRole).toInt() == int(NotesListModel::RowKind::header)) {
            title = index.data(NotesListModel::HeaderTitleRole).toString();
            break;
        }
    }
    // Only once the section's own header has scrolled under the top edge.
    if (title.isEmpty()
        || (top.isValid() && m_list->visualRect(top).top() >= 0
            && top.data(NotesListModel::RowKindRole).toInt() == int(NotesListModel::RowKind::header))) {
        header->hide();
        return;
    }
    const int height = NoteRowDelegate::headerHeight();
    int y = 0;
    // The next section's header pushes this one up as it arrives.
    const QModelIndex below = m_list->indexAt(QPoint(8, height));
    for (int row = top.row() + 1; below.isValid() && row <= below.row(); ++row) {
        const QModelIndex index = m_model->index(row);
        if (index.data(NotesListModel::RowKindRole).toInt() == int(NotesListModel::RowKind::header)) {
            y = qMin(0, m_list->visualRect(index).top() - height);
            break;
        }
    }
    header->title = title;
    header->setGeometry(0, y, m_list->viewport()->width(), height);
    header->show();
    header->raise();
    header->update();
}

QString NotesListView::searchText() const
{
    return m_search->text();
}

void NotesListView::setSearchText(const QString& text)
{
    m_search->setText(text);
    m_clearSearch->setVisible(!text.isEmpty());
    m_model->setSearchText(text);
}

void NotesListView::clearFilters()
{
    m_filterState->reset();
}

QList<Note*> NotesListView::selectedAmong(const QList<Note*>& notes) const
{
    QList<Note*> selected;
    if (!m_viewModel)
        return selected;
    const auto& ids = m_viewModel->selectedNoteIDs();
    for (Note* note : notes)
        if (note && !note->isDeleted() && ids.contains(note->objectID()))
            selected.append(note);
    return selected;
}

QList<Note*> NotesListView::existingSelectedNotes() const
{
    return selectedAmong(m_model->notes());
}

QList<Note*> NotesListView::shownSelectedNotes() const
{
    // A note the search or a filter hides cannot be seen to be selected: deleting it with the shown ones
    // would take a note the user did not know was going.
    return selectedAmong(m_model->filteredNotes());
}

void NotesListView::updateContent()
{
    // All notes, not the filtered ones.
    if (auto* welcome = qobject_cast<WelcomeView*>(m_welcome))
        welcome->setHasNotes(!m_model->notes().isEmpty());
    switch (m_model->emptyStateKind()) {
    case NotesListEmptyState::list:
        m_content->setCurrentWidget(m_list);
        break;
    case NotesListEmptyState::noNotes:
        m_content->setCurrentWidget(m_noNotes);
        break;
    case NotesListEmptyState::syncing:
        m_content->setCurrentWidget(m_syncing);
        break;
    case NotesListEmptyState::noSearchResults:
        // The text exactly as typed, spaces included, set apart so that a Hebrew or Arabic search keeps
        // its own closing mark at its end.
        m_noResultsTitle->setText(QStringLiteral("No Results for \"%1\"").arg(isolatedName(m_model->searchText())));
        m_content->setCurrentWidget(m_noResults);
        break;
    case NotesListEmptyState::emptyFolder:
        m_content->setCurrentWidget(m_emptyFolder);
        break;
    case NotesListEmptyState::filtersHideNotes:
        m_content->setCurrentWidget(m_filtersHide);
        break;
    }
}

void NotesListView::updateSelectionDependents()
{
    const QList<Note*> selected = shownSelectedNotes();
    m_trash->setEnabled(!selected.isEmpty());
    m_trash->setIcon(symbols::icon(
        QStringLiteral("trash"), palette::withOpacity(palette::secondaryText(), selected.isEmpty() ? 0.5 : 1.0)));

    // The detail column shows one selected note, or the welcome placeholder. A note deleted from under
    // the selection leaves its identifier behind: the first selected note that still exists is shown, not
    // the welcome screen beside a highlighted row.
    Note* shown = nullptr;
    if (m_viewModel && !m_viewModel->selectedNoteIDs().isEmpty()) {
        const QSet<ManagedObjectID>& ids = m_viewModel->selectedNoteIDs();
        QHash<ManagedObjectID, Note*> live;
        for (Note* note : selected)
            live.insert(note->objectID(), note);
        for (const ManagedObjectID& id : ids) {
            if (Note* note = live.value(id)) {
                shown = note;
                break;
            }
        }
    }
    showDetailFor(shown);
}

void NotesListView::applyTheme()
{
    const QColor background = palette::secondaryBackground();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::Base, background);
    pal.setColor(QPalette::WindowText, palette::primaryText());
    pal.setColor(QPalette::Text, palette::primaryText());
    setPalette(pal);
    // The whole sidebar column stands on this fill, above and around the list too. A parent's palette
    // reaches no child under the application's style sheet, so the column is given it as well.
    m_sidebar->setPalette(pal);
    // The list's own fill shows below its last row when it is shorter than the column.
    m_list->setPalette(pal);
    m_list->viewport()->setPalette(pal);
    m_list->verticalScrollBar()->setStyleSheet(palette::thinScrollBarStyle());
    m_list->viewport()->update();

    static_cast<RoundedFill*>(m_searchFrame)->setFill(palette::withOpacity(palette::border(), 0.5), 6);
    m_search->setTextColor(palette::primaryText());
    // The rounded fill behind is the field; the editor inside draws no box of its own.
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    findChild<QLabel*>(QStringLiteral("notesListSearchGlass"))
        ->setPixmap(
            symbols::pixmap(QStringLiteral("magnifyingglass"), 11, palette::secondaryText(), devicePixelRatioF()));
    m_clearSearch->setIcon(symbols::icon(QStringLiteral("xmark-circle"), palette::secondaryText()));

    m_bottomBar->setStyleSheet(QStringLiteral("#notesListBottomBar { background: %1; border-top: 1px solid %2; }")
                                   .arg(palette::css(background), palette::css(QColor(128, 128, 128, 51))));
    const QColor accent = ThemeManager::themeAccent();
    // A name's "&" is shown, not read as a shortcut mark.
    m_settings->setText(userInitial().replace(QLatin1Char('&'), QLatin1String("&&")));
    m_settings->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; color: %3; border-radius: 14px; border: none; }"
                       "QToolButton[keyboardFocus=\"true\"] { border: 2px solid %2; }")
            .arg(palette::css(accent), palette::css(palette::withOpacity(palette::primaryText(), 0.75)),
                palette::css(palette::textOn(accent))));

    for (QLabel* icon : findChildren<QLabel*>()) {
        const QString symbol = icon->property("symbol").toString();
        if (!symbol.isEmpty())
            icon->setPixmap(symbols::pixmap(symbol, 22, accent, devicePixelRatioF()));
        const QString role = icon->property("role").toString();
        if (!role.isEmpty()) {
            QPalette labelPalette = icon->palette();
            labelPalette.setColor(QPalette::WindowText,
                role == QLatin1String("primary") ? palette::primaryText() : palette::secondaryText());
            icon->setPalette(labelPalette);
        }
    }
    if (!m_detailFactory && m_noteScreenNote) {
        // The placeholder takes its colours when it is built.
        Note* shown = m_noteScreenNote;
        showDetailFor(nullptr);
        showDetailFor(shown);
    }
    if (auto* clear = findChild<QPushButton*>(QStringLiteral("notesListClearFiltersButton")))
        clear->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                                            "border-radius: 13px; padding: 6px 14px; }"
                                            // Keyboard focus: a ring 2 px wide, the padding giving its width back.
                                            "QPushButton[keyboardFocus=\"true\"] { border: 2px solid %3; "
                                            "padding: 4px 12px; }")
                                 .arg(palette::css(accent), palette::css(palette::textOn(accent)),
                                     palette::css(palette::withOpacity(palette::primaryText(), 0.75))));
    updateSelectionDependents();
}

void NotesListView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        m_list->viewport()->update();
}

void NotesListView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_noteScreenNote && m_noteScreen && m_detail->currentWidget() == m_noteScreen)
        markNoteAsViewed(*m_noteScreenNote);
}

void NotesListView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The window closed to the tray: no one looks at the note, so a summary that finishes now is announced.
    if (m_noteScreenNote)
        unmarkNoteAsViewed(*m_noteScreenNote);
}

bool NotesListView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            requestTrashDelete();
            return true;
        }
        if ((key == Qt::Key_Up || key == Qt::Key_Down) && m_viewModel) {
            selectAdjacentNote(key == Qt::Key_Down ? 1 : -1);
            return true;
        }
        if ((key == Qt::Key_PageUp || key == Qt::Key_PageDown) && m_viewModel) {
            selectNoteAPageAway(key == Qt::Key_PageDown ? 1 : -1);
            return true;
        }
        if ((key == Qt::Key_Home || key == Qt::Key_End) && m_viewModel) {
            if (key == Qt::Key_Home)
                selectNoteFrom(0, 1);
            else
                selectNoteFrom(m_model->rowCount() - 1, -1);
            return true;
        }
        return false;
    }
    // The menu key (or Shift+F10) opens the row menu of the selected note; the list itself would drop it.
    if (watched == m_list && event->type() == QEvent::ContextMenu) {
        const int row = selectedRowFurthest(-1);
        if (row >= 0) {
            const QModelIndex index = m_model->index(row);
            revealRow(row);
            const QRect rect = m_list->visualRect(index);
            openRowMenu(
                m_model->noteAt(row), m_list->viewport()->mapToGlobal(QPoint(rect.right() - 24, rect.center().y())));
        }
        return true;
    }
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, &NotesListView::updatePinnedHeader);
    if (watched == m_list->viewport() && event->type() == QEvent::ContextMenu) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        const QModelIndex index = rowIndexAt(menuEvent->pos());
        if (Note* note = index.isValid() ? m_model->noteAt(index.row()) : nullptr)
            openRowMenu(note, menuEvent->globalPos());
        return true;
    }
    if (watched == m_list->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->pixelDelta().isNull() ? wheel->angleDelta() / 4 : wheel->pixelDelta();
        const bool sideways = std::abs(delta.x()) > std::abs(delta.y());
        // An open Delete action closes when the list scrolls, or when another row is swiped.
        if (m_swipeOpen && (!sideways || m_model->noteAt(rowIndexAt(wheel->position().toPoint()).row()) != m_swipeNote))
            closeSwipe();
        // A sideways two-finger scroll on a touchpad swipes the row under the pointer.
        if (sideways || m_swipeNote) {
            swipeBy(wheel->position().toPoint(), -delta.x());
            return true;
        }
        return false;
    }
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress) {
        m_pressPos = static_cast<QMouseEvent*>(event)->position().toPoint();
        m_touchSwiping = false;
        m_doubleClicked = false;
        // With a row's Delete action open, a click on it deletes the note; any other click only closes it.
        m_pressOnOpenSwipe = m_swipeOpen;
        if (m_swipeOpen && !swipeActionRect().contains(m_pressPos))
            closeSwipe();
        return m_pressOnOpenSwipe;
    }
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        m_doubleClicked = true;
        return true;
    }
    if (watched == m_list->viewport() && event->type() == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_pressOnOpenSwipe && mouse->buttons().testFlag(Qt::LeftButton))
            return true;
        // A finger dragged sideways (a touch screen's swipe) swipes the row it started on.
        if (mouse->source() != Qt::MouseEventNotSynthesized && mouse->buttons().testFlag(Qt::LeftButton)) {
            const QPoint moved = mouse->position().toPoint() - m_pressPos;
            if (m_touchSwiping || (std::abs(moved.x()) > 12 && std::abs(moved.x()) > 2 * std::abs(moved.y()))) {
                m_touchSwiping = true;
                const qreal target = qMax(0, -moved.x());
                swipeBy(m_pressPos, target - m_swipeOffset);
                m_swipeSettle->stop(); // ends with the finger
                return true;
            }
        }
        return false;
    }
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (std::exchange(m_pressOnOpenSwipe, false)) {
            if (m_swipeOpen && swipeActionRect().contains(mouse->position().toPoint())) {
                QPointer<Note> note = m_swipeNote;
                closeSwipe();
                deleteSwiped(note);
            }
            return true;
        }
        if (m_touchSwiping) {
            m_touchSwiping = false;
            finishSwipe();
            return true;
        }
        if (mouse->button() != Qt::LeftButton || !m_viewModel)
            return false;
        const QModelIndex index = rowIndexAt(mouse->position().toPoint());
        Note* note = index.isValid() ? m_model->noteAt(index.row()) : nullptr;
        const bool extend = mouse->modifiers().testFlag(Qt::ControlModifier);
        if (note && std::exchange(m_doubleClicked, false)) {
            // The second click of a double-click opens the note the first one picked, instead of taking
            // it out of the selection again; with Ctrl it leaves the first click's toggle alone.
            if (!extend && m_viewModel->selectedNoteIDs() != QSet<ManagedObjectID> { note->objectID() })
                m_viewModel->selectNote(note, false);
        } else if (note) {
            // Ctrl-click extends the selection; every other modifier is a plain click.
            m_viewModel->selectNote(note, extend);
        } else if (!index.isValid()) {
            m_viewModel->clearSelection();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

int NotesListView::selectedRowFurthest(int step) const
{
    int row = -1;
    for (Note* note : existingSelectedNotes()) {
        const int at = m_model->rowOf(note);
        if (at >= 0 && (row < 0 || (step > 0 ? at > row : at < row)))
            row = at;
    }
    return row;
}

void NotesListView::selectAdjacentNote(int step)
{
    // From the selected note furthest that way, or from the top when none is selected, to the next note
    // row past any day header: the arrows walk the notes as a click would pick them.
    const int row = selectedRowFurthest(step);
    if (row < 0 && step < 0)
        return;
    selectNoteFrom(row + step, step);
}

void NotesListView::selectNoteAPageAway(int step)
{
    const int from = selectedRowFurthest(step);
    if (from < 0) {
        if (step > 0)
            selectNoteFrom(0, 1);
        return;
    }
    // The last row that starts above the point a list's height away; rows not placed yet count as below.
    const int y = m_list->visualRect(m_model->index(from)).center().y() + step * m_list->viewport()->height();
    int row = 0;
    for (int low = 0, high = m_model->rowCount() - 1; low <= high;) {
        const int middle = (low + high) / 2;
        const QRect rect = m_list->visualRect(m_model->index(middle));
        if (rect.isValid() && rect.top() <= y) {
            row = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    if (row == from)
        row += step;
    // A day's header at the top has no note above it.
    if (!selectNoteFrom(row, step))
        selectNoteFrom(row, -step);
}

bool NotesListView::selectNoteFrom(int row, int step)
{
    for (; row >= 0 && row < m_model->rowCount(); row += step) {
        if (Note* note = m_model->noteAt(row)) {
            // A plain click on the only selected note would deselect it; a key keeps it.
            if (m_viewModel->selectedNoteIDs() != QSet<ManagedObjectID> { note->objectID() })
                m_viewModel->selectNote(note, false);
            revealRow(row);
            return true;
        }
    }
    return false;
}

void NotesListView::revealRow(int row)
{
    const QModelIndex index = m_model->index(row);
    m_list->scrollTo(index);
    // A row scrolled to the top edge would sit under the pinned day header: the list goes up by as much
    // as the header covers, which shows the row's own header when it is its section's first.
    if (m_model->rowCount() == 0
        || m_model->index(0).data(NotesListModel::RowKindRole).toInt() != int(NotesListModel::RowKind::header))
        return;
    const int covered = NoteRowDelegate::headerHeight();
    const int top = m_list->visualRect(index).top();
    QScrollBar* bar = m_list->verticalScrollBar();
    if (top < covered && bar->value() > 0)
        bar->setValue(qMax(0, bar->value() - (covered - top)));
}

void NotesListView::keyPressEvent(QKeyEvent* event)
{
    // Delete from anywhere on the screen except a text field, which deletes text with it, and an open menu,
    // whose keys are its own: the notes lie under its backdrop.
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)
        && !isTextInput(QApplication::focusWidget()) && !isInOpenMenu(QApplication::focusWidget())) {
        requestTrashDelete();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void NotesListView::openRowMenu(Note* note, const QPoint& globalPos)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("noteRowContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* remove = menu->addAction(QStringLiteral("Delete"));
    QPointer<Note> target(note);
    // The menu closes first; the confirmation follows a moment later, only for a note still listed.
    // The list view is the timer's context, so nothing runs once the list is gone.
    connect(remove, &QAction::triggered, m_list, [this, target] {
        QTimer::singleShot(150, m_list, [this, target] {
            if (!target || target->isDeleted() || m_model->rowOf(target) < 0 || !m_viewModel)
                return;
            m_viewModel->requestContextualDelete(target);
        });
    });
    menu->popup(globalPos);
}

QModelIndex NotesListView::rowIndexAt(const QPoint& at) const
{
    // The pinned day header hides the rows under it and is their section's header: a point on it is on that
    // header, as on the header in its own place, never on a note the user cannot see.
    if (m_pinnedHeader->isVisible() && m_pinnedHeader->geometry().contains(at)) {
        for (int row = m_list->indexAt(QPoint(8, 0)).row(); row >= 0; --row)
            if (!m_model->noteAt(row))
                return m_model->index(row);
    }
    QModelIndex index = m_list->indexAt(at);
    // While the list places its rows again in batches it finds no row at any point until the last batch,
    // though each row placed has its rectangle: a click must not miss its row (and clear the selection).
    // The placed rows come first, top to bottom.
    for (int low = 0, high = m_model->rowCount() - 1; !index.isValid() && low <= high;) {
        const int middle = (low + high) / 2;
        const QRect rect = m_list->visualRect(m_model->index(middle));
        if (!rect.isValid() || at.y() < rect.top())
            high = middle - 1;
        else if (at.y() > rect.bottom())
            low = middle + 1;
        else if (rect.contains(at))
            index = m_model->index(middle);
        else
            break;
    }
    // The gap under a note's card is the list's own empty space, not the note's.
    if (index.isValid() && m_model->noteAt(index.row())
        && !NoteRowDelegate::clickArea(m_list->visualRect(index)).contains(at))
        return {};
    return index;
}

void NotesListView::swipeBy(const QPoint& at, qreal dx)
{
    if (!m_swipeNote) {
        const QModelIndex index = rowIndexAt(at);
        Note* note = index.isValid() ? m_model->noteAt(index.row()) : nullptr;
        if (!note || dx <= 0)
            return;
        m_swipeNote = note;
        m_swipeOffset = 0;
    }
    const int row = m_model->rowOf(m_swipeNote);
    if (row < 0) {
        m_swipeNote = nullptr;
        m_list->setProperty("swipeRow", -1);
        return;
    }
    m_swipeOffset = qBound(0.0, m_swipeOffset + dx, qreal(m_list->viewport()->width()));
    m_list->setProperty("swipeRow", row);
    m_list->setProperty("swipeOffset", m_swipeOffset);
    m_list->viewport()->update(m_list->visualRect(m_model->index(row)));
    m_swipeSettle->start();
}

void NotesListView::finishSwipe()
{
    QPointer<Note> note = m_swipeNote;
    const bool full = m_swipeOffset >= kFullSwipeShare * m_list->viewport()->width();
    if (!full && note && !note->isDeleted() && m_swipeOffset >= kSwipeOpensAt) {
        m_swipeOpen = true;
        m_swipeOffset = kSwipeActionWidth;
        m_list->setProperty("swipeOffset", m_swipeOffset);
        m_list->viewport()->update();
        return;
    }
    closeSwipe();
    if (full)
        deleteSwiped(note);
}

void NotesListView::closeSwipe()
{
    m_swipeSettle->stop();
    m_swipeNote = nullptr;
    m_swipeOffset = 0;
    m_swipeOpen = false;
    m_list->setProperty("swipeRow", -1);
    m_list->setProperty("swipeOffset", 0.0);
    m_list->viewport()->update();
}

QRect NotesListView::swipeActionRect() const
{
    const int row = m_swipeNote ? m_model->rowOf(m_swipeNote) : -1;
    if (row < 0)
        return {};
    const QModelIndex index = m_model->index(row);
    return NoteRowDelegate::swipeAction(
        m_list->visualRect(index), index.data(NotesListModel::TopPaddingRole).toInt(), m_swipeOffset)
        .toAlignedRect();
}

void NotesListView::deleteSwiped(Note* note)
{
    if (!note || note->isDeleted() || !m_viewModel)
        return;
    // Deleted at once, without asking: the note's place in its own section.
    for (const NoteSection& section : m_model->sections()) {
        const int offset = int(section.notes.indexOf(note));
        if (offset >= 0) {
            deleteKeepingPlace(
                { note }, [model = m_viewModel, offset, notes = section.notes](NotesListViewModel::Done done) {
                    model->deleteNotes({ offset }, notes, std::move(done));
                });
            return;
        }
    }
}

Note* NotesListView::noteBeside(const QList<Note*>& going) const
{
    const QSet<Note*> leaving(going.begin(), going.end());
    int first = -1;
    int last = -1;
    for (Note* note : going) {
        const int row = m_model->rowOf(note);
        if (row < 0)
            continue;
        first = first < 0 ? row : qMin(first, row);
        last = qMax(last, row);
    }
    if (last < 0)
        return nullptr;
    const auto staying = [&](int row) {
        Note* note = m_model->noteAt(row);
        return note && !note->isDeleted() && !leaving.contains(note) ? note : nullptr;
    };
    for (int row = last + 1; row < m_model->rowCount(); ++row)
        if (Note* note = staying(row))
            return note;
    for (int row = first - 1; row >= 0; --row)
        if (Note* note = staying(row))
            return note;
    return nullptr;
}

void NotesListView::deleteKeepingPlace(
    const QList<Note*>& going, const std::function<void(NotesListViewModel::Done)>& run)
{
    bool selected = false;
    QList<QPointer<Note>> guarded;
    for (Note* note : going) {
        guarded.append(note);
        selected = selected || (note && m_viewModel && m_viewModel->selectedNoteIDs().contains(note->objectID()));
    }
    QPointer<Note> beside = noteBeside(going);
    QPointer<NotesListView> self(this);
    run([self, selected, guarded, beside] {
        if (!self || !self->m_viewModel || !selected || !self->shownSelectedNotes().isEmpty())
            return;
        // Notes the store refused to delete stay selected; otherwise the note beside them is.
        QSet<ManagedObjectID> kept;
        for (const QPointer<Note>& note : guarded)
            if (note && !note->isDeleted())
                kept.insert(note->objectID());
        if (!kept.isEmpty()) {
            self->m_viewModel->setSelectedNoteIDs(kept);
        } else if (beside && !beside->isDeleted()) {
            const int row = self->m_model->rowOf(beside);
            if (row >= 0)
                self->selectNoteFrom(row, 1);
        }
        // The keyboard was on the deleted note's screen (its More menu) or on the list: it goes to the list,
        // on the note now selected, instead of wherever the window's focus chain starts.
        if (self->m_list->isVisible() && self->m_list->window()->isActiveWindow())
            self->m_list->setFocus(Qt::OtherFocusReason);
    });
}

void NotesListView::performDeleteCommand()
{
    if (QWidget* focus = QApplication::focusWidget(); isTextInput(focus)) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(focus, &press);
        QApplication::sendEvent(focus, &release);
        return;
    }
    requestTrashDelete();
}

bool NotesListView::canPerformDeleteCommand() const
{
    return isTextInput(QApplication::focusWidget()) || !shownSelectedNotes().isEmpty();
}

void NotesListView::requestTrashDelete()
{
    if (m_viewModel && !shownSelectedNotes().isEmpty())
        m_viewModel->setShowTrashDeleteConfirm(true);
}

void NotesListView::presentTrashConfirm()
{
    // Only notes that still exist, and are shown, are counted and deleted.
    const QList<Note*> selected = shownSelectedNotes();
    const int count = int(selected.size());
    if (count == 0 || m_trashAlertOpen) {
        if (count == 0)
            m_viewModel->setShowTrashDeleteConfirm(false);
        return;
    }
    m_trashAlertOpen = true;
    // One note is counted in the singular.
    const QString notes = count == 1 ? QStringLiteral("note") : QStringLiteral("notes");
    auto* box = newAlertBox(this, QMessageBox::Warning, QStringLiteral("Delete Selected Notes?"),
        QStringLiteral("Are you sure you want to delete %1 %2? This action cannot be undone.").arg(count).arg(notes));
    box->setObjectName(QStringLiteral("deleteSelectedNotesAlert"));
    auto* remove = box->addButton(
        QStringLiteral("Delete %1 %2").arg(count).arg(count == 1 ? QStringLiteral("Note") : QStringLiteral("Notes")),
        QMessageBox::DestructiveRole);
    remove->setMinimumWidth(160);
    auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setMinimumWidth(90);
    box->setDefaultButton(cancel);
    QPointer<NotesListView> self(this);
    const QList<QPointer<Note>> counted(selected.begin(), selected.end());
    alerts::present(box, [self, remove, counted](QAbstractButton* clicked) {
        if (!self)
            return;
        self->m_trashAlertOpen = false;
        if (self->m_viewModel)
            self->m_viewModel->setShowTrashDeleteConfirm(false);
        if (clicked != remove || !self->m_viewModel)
            return;
        // The notes the alert counted, and only those: the selection can move while it is open (a
        // recording started from the tray selects its new note), and the user confirmed these.
        QList<Note*> notes;
        for (const QPointer<Note>& note : counted)
            if (note && !note->isDeleted())
                notes.append(note);
        const QList<Note*> selectedNow = self->existingSelectedNotes();
        if (QSet<Note*>(selectedNow.begin(), selectedNow.end()) == QSet<Note*>(notes.begin(), notes.end())) {
            self->deleteKeepingPlace(notes, [model = self->m_viewModel, notes](NotesListViewModel::Done done) {
                model->deleteSelectedNotes(notes, std::move(done));
            });
            return;
        }
        self->deleteKeepingPlace(notes, [model = self->m_viewModel, notes](NotesListViewModel::Done done) {
            QList<int> offsets;
            for (int i = 0; i < notes.size(); ++i)
                offsets.append(i);
            model->deleteNotes(offsets, notes, std::move(done));
        });
    });
}

void NotesListView::presentContextualDeleteConfirm()
{
    QPointer<Note> note = m_viewModel->noteToDeleteViaContext();
    if (!note)
        return;
    auto* box = newAlertBox(
        this, QMessageBox::Warning, QStringLiteral("Delete Note?"), m_viewModel->contextualDeleteAlertMessage());
    auto* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    remove->setMinimumWidth(90);
    auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setMinimumWidth(90);
    box->setDefaultButton(cancel);
    QPointer<NotesListViewModel> model(m_viewModel);
    QPointer<NotesListView> self(this);
    alerts::present(box, [self, model, remove, note](QAbstractButton* clicked) {
        if (!model)
            return;
        model->setShowContextualDeleteConfirm(false);
        if (clicked != remove || !note || note->isDeleted())
            model->setNoteToDeleteViaContext(nullptr);
        else if (self)
            self->deleteKeepingPlace({ note },
                [model, note](NotesListViewModel::Done done) { model->deleteContextNote(note, std::move(done)); });
        else
            model->deleteContextNote(note);
    });
}

void NotesListView::presentWarning(const QString& title, const QString& (NotesListViewModel::*message)() const,
    void (NotesListViewModel::*messageChanged)(), void (NotesListViewModel::*dismiss)(bool))
{
    auto* box = newAlertBox(this, QMessageBox::Warning, title, (m_viewModel->*message)());
    box->setStandardButtons(QMessageBox::Ok);
    // A second failure while the alert is still up only changes the message: the alert says the latest
    // reason, not one that no longer holds.
    connect(m_viewModel, messageChanged, box,
        [box, model = m_viewModel, message] { setAlertMessage(*box, (model->*message)()); });
    QPointer<NotesListViewModel> model(m_viewModel);
    alerts::present(box, [model, dismiss](QAbstractButton*) {
        if (model)
            (model->*dismiss)(false);
    });
}

void NotesListView::presentSyncError()
{
    presentWarning(QStringLiteral("Sync Error"), &NotesListViewModel::syncErrorMessage,
        &NotesListViewModel::syncErrorMessageChanged, &NotesListViewModel::setShowSyncError);
}

void NotesListView::presentYouTubeError()
{
    presentWarning(QStringLiteral("YouTube Transcript Error"), &NotesListViewModel::youTubeTranscriptError,
        &NotesListViewModel::youTubeTranscriptErrorChanged, &NotesListViewModel::setShowYouTubeTranscriptErrorAlert);
}

// What the workspace could not do about a recording or an import: it says what it needs.
void NotesListView::presentTranscriptionAlert()
{
    presentWarning(QStringLiteral("Transcription"), &NotesListViewModel::transcriptionAlertMessage,
        &NotesListViewModel::transcriptionAlertMessageChanged, &NotesListViewModel::setShowTranscriptionAlert);
}

void NotesListView::presentNewNoteRefused(const QString& message)
{
    auto* box = newAlertBox(this, QMessageBox::Information, QStringLiteral("Nothing to Import"), message);
    box->setStandardButtons(QMessageBox::Ok);
    box->setObjectName(QStringLiteral("newNoteRefusedAlert"));
    alerts::present(box, [](QAbstractButton*) {});
}

} // namespace pendra
