#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QToolButton;

namespace pendra {

class FilterAndSortOverlay;
class FilterAndSortPopoverView;
class FolderManagementSheet;
class FolderSidebarView;
class ManagedObjectContext;
class NotesListView;
class UserDefaults;

// The notes sidebar's filter and folder controls, put into a notes list: the Filter & Sort button at the
// end of the search row with its panel over the sidebar, and the FOLDERS section (expanded or collapsed
// as last left, under "foldersExpanded") with its folder sheet. The panel offers every tag of every
// note and counts the notes that match the search alone.
class NotesListFilterControls : public QObject {
    Q_OBJECT
public:
    NotesListFilterControls(NotesListView& list, ManagedObjectContext* viewContext, UserDefaults& defaults);

    QToolButton* filterButton() const { return m_filterButton; }
    FilterAndSortOverlay* overlay() const { return m_overlay; }
    FilterAndSortPopoverView* popover() const { return m_popover; }
    FolderSidebarView* folderSidebar() const { return m_folders; }
    // The folder sheet while it is open.
    FolderManagementSheet* folderSheet() const;

    bool showingTagFilter() const;
    void setShowingTagFilter(bool showing);
    void presentFolderManagement();
    // Closes the folder sheet, when it is open.
    void closeFolderManagement();

    QStringList allTags() const;
    QHash<QString, int> tagCounts() const;

private:
    void updateFilterButton();
    void updatePopoverTags();
    // A ticked tag that the cloud mirror joined with its namesake from another machine (the same name in
    // other letters) is ticked under the name that is left.
    void followJoinedTags();

    NotesListView& m_list;
    QPointer<ManagedObjectContext> m_viewContext;
    QToolButton* m_filterButton = nullptr;
    FilterAndSortOverlay* m_overlay = nullptr;
    FilterAndSortPopoverView* m_popover = nullptr;
    FolderSidebarView* m_folders = nullptr;
    QPointer<FolderManagementSheet> m_sheet;
};

} // namespace pendra
