/*
 * Builds the filter button, its panel and the folder section, hands them to the notes list, and
 * keeps them in step with the filter state, the model and the theme. Each model refresh first
 * moves ticked tags onto the names they were joined with, then renews the tags and counts of an
 * open panel; a closed panel is filled when it opens. A change of the filter state or the theme
 * restyles the button. The filter state may be null, and the methods here that read it check for
 * that. The folder sheet is built on request.
 */
#include "ui/notes_list/NotesListFilterControls.h"

#include "platform/UserDefaults.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/NamingToolTip.h"
#include "ui/common/Palette.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"
#include "ui/notes_list/FilterAndSortPopoverView.h"
#include "ui/notes_list/FilterAndSortState.h"
#include "ui/notes_list/FolderListModel.h"
#include "ui/notes_list/FolderManagementSheet.h"
#include "ui/notes_list/FolderSidebarView.h"
#include "ui/notes_list/NotesListModel.h"
#include "ui/notes_list/NotesListPipeline.h"
#include "ui/notes_list/NotesListView.h"

#include <QDateTime>
#include <QToolButton>

namespace pendra {

namespace {
    const QString kFoldersExpandedKey = QStringLiteral("foldersExpanded");
}

NotesListFilterControls::NotesListFilterControls(
    NotesListView& list, ManagedObjectContext* viewContext, UserDefaults& defaults)
    : QObject(&list)
    , m_list(list)
    , m_viewContext(viewContext)
{
    FilterAndSortState* state = list.filterState();

    m_filterButton = new QToolButton;
    m_filterButton->setObjectName(QStringLiteral("notesListTagFilterButton"));
    setNamingToolTip(m_filterButton, QStringLiteral("Filter & sort"));
    m_filterButton->setCursor(Qt::PointingHandCursor);
    // Tab reaches it and Space opens the panel; a click leaves the keyboard focus where it was.
    m_filterButton->setFocusPolicy(Qt::TabFocus);
    keyboard_focus::track(m_filterButton);
    m_filterButton->setFixedSize(24, 24);
    m_filterButton->setIconSize(QSize(12, 12));
    list.setFilterButton(m_filterButton);
    connect(m_filterButton, &QToolButton::clicked, this, [this] { setShowingTagFilter(!showingTagFilter()); });

    // The panel lies over the whole sidebar column, 44 px down so the search row stays in view.
    QWidget* column = list.findChild<QWidget*>(QStringLiteral("notesListSidebar"));
    // Falls back to covering the whole list when the sidebar column is not found by its object
    // name.
    m_overlay = new FilterAndSortOverlay(column ? column : static_cast<QWidget*>(&list));
    m_popover = new FilterAndSortPopoverView(state, {}, {}, [this] { setShowingTagFilter(false); });
    m_overlay->setContent(m_popover);
    connect(m_overlay, &PopupOverlay::isPresentedChanged, this, [this](bool presented) {
        if (presented)
            updatePopoverTags();
    });
    connect(list.model(), &NotesListModel::refreshed, this, [this] {
        followJoinedTags();
        if (showingTagFilter())
            updatePopoverTags();
    });

    m_folders = new FolderSidebarView(state, viewContext);
    // Restored before expandedChanged is connected, so setting the stored state cannot write it
    // back. The handler keeps a reference to defaults, which must therefore outlive the folder
    // section.
    m_folders->setExpanded(defaults.boolValue(kFoldersExpandedKey, false));
    connect(m_folders, &FolderSidebarView::expandedChanged, this,
        [&defaults](bool expanded) { defaults.setValue(kFoldersExpandedKey, expanded); });
    connect(
        m_folders, &FolderSidebarView::manageFoldersRequested, this, &NotesListFilterControls::presentFolderManagement);
    list.setFolderArea(m_folders);
    // The notes list reads the store again each minute while it cannot; the folders are read with it.
    connect(list.model(), &NotesListModel::refreshed, m_folders, [folders = m_folders->model()] {
        if (folders->readFailed())
            folders->refresh();
    });

    if (state)
        connect(state, &FilterAndSortState::changed, this, &NotesListFilterControls::updateFilterButton);
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &NotesListFilterControls::updateFilterButton);
    updateFilterButton();
}

FolderManagementSheet* NotesListFilterControls::folderSheet() const
{
    return m_sheet.data();
}

bool NotesListFilterControls::showingTagFilter() const
{
    return m_overlay->isPresented();
}

void NotesListFilterControls::setShowingTagFilter(bool showing)
{
    if (showing)
        m_overlay->present();
    else
        m_overlay->dismiss();
}

void NotesListFilterControls::presentFolderManagement()
{
    // The sheet deletes itself on closing, which clears the QPointer; while the pointer is set,
    // the sheet already there is brought to the front instead of a second one being opened.
    if (m_sheet) {
        m_sheet->raise();
        return;
    }
    // Fresh each time: empty field, no row in rename mode, nothing waiting for deletion.
    m_sheet = new FolderManagementSheet(m_viewContext, m_list.window());
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->setWindowModality(Qt::WindowModal);
    m_sheet->open();
}

void NotesListFilterControls::closeFolderManagement()
{
    if (m_sheet)
        m_sheet->close();
}

QStringList NotesListFilterControls::allTags() const
{
    return NotesListPipeline::allTags(m_list.model()->notes());
}

QHash<QString, int> NotesListFilterControls::tagCounts() const
{
    FilterAndSortState* state = m_list.filterState();
    if (!state)
        return {};
    // Reads the search text and filter state anew on each call, so the result is a snapshot and
    // has to be fetched again when the notes change.
    const NotesListPipeline pipeline(
        NotesListInputs::from(*state, m_list.searchText(), false), QDateTime::currentDateTime());
    return pipeline.tagCounts(m_list.model()->notes());
}

void NotesListFilterControls::updatePopoverTags()
{
    m_popover->setAllTags(allTags());
    m_popover->setTagCounts(tagCounts());
}

void NotesListFilterControls::followJoinedTags()
{
    FilterAndSortState* state = m_list.filterState();
    if (!state || state->selectedTags().isEmpty())
        return;
    const QStringList tags = allTags();
    const QSet<QString> present(tags.begin(), tags.end());
    // Tags are one per canonical name here, so a name that is gone with another of its canonical name
    // present was joined with it.
    QHash<QString, QString> byCanonical;
    for (const QString& name : tags)
        byCanonical.insert(Note::getCanonicalTag(name), name);
    QSet<QString> ticked;
    bool followed = false;
    for (const QString& name : state->selectedTags()) {
        const QString canonical = Note::getCanonicalTag(name);
        // With "Work" ticked and only "work" left in the notes, "work" takes its place if both
        // have the same canonical form. A name with no counterpart stays ticked as it is, and an
        // empty canonical form matches nothing, or unrelated names would be taken for one another.
        if (!present.contains(name) && !canonical.isEmpty() && byCanonical.contains(canonical)) {
            ticked.insert(byCanonical.value(canonical));
            followed = true;
        } else {
            ticked.insert(name);
        }
    }
    // When no name was replaced the state is left alone, so an ordinary refresh sets off no filter
    // change.
    if (followed)
        state->setSelectedTags(ticked);
}

void NotesListFilterControls::updateFilterButton()
{
    FilterAndSortState* state = m_list.filterState();
    const bool active = state && state->hasActiveFilters();
    // The accent is fitted to the colour that really lies behind the icon, the half-transparent
    // border tint over the secondary background; the tint has to stay the same as the style
    // sheet's background below.
    const QColor colour = active
        ? palette::accentOn(palette::over(palette::withOpacity(palette::border(), 0.5), palette::secondaryBackground()))
        : palette::secondaryText();
    // Colours go into the icon and the style sheet as fixed values, which is why a theme change
    // has to come through here too.
    m_filterButton->setIcon(
        symbols::icon(active ? QStringLiteral("filter-circle-fill") : QStringLiteral("filter-circle"), colour));
    m_filterButton->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 12px; }"
                                                 "QToolButton[keyboardFocus=\"true\"] { border: 2px solid %2; }")
                                      .arg(palette::css(palette::withOpacity(palette::border(), 0.5)),
                                          palette::css(ThemeManager::themeAccent())));
    m_filterButton->setProperty("hasActiveFilters", active);
}

} // namespace pendra
