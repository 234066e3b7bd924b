#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QListView;
class QModelIndex;
class QPushButton;
class QVariantAnimation;

namespace pendra {

class FilterAndSortState;
class Folder;
class FolderListModel;
class ManagedObjectContext;

// The FOLDERS section of the notes sidebar: All Notes, Unfiled and one row per folder with its note
// count, under a header that collapses the rows, and a button that asks for the folder sheet. Picking a
// row writes the filter state's folder choice; the section filters nothing itself. When the chosen
// folder disappears from the store the choice falls back to All Notes, so the list never stays
// filtered by a folder that no longer exists; a folder joined with its namesake (the cloud mirror
// brought one of the same name from another machine) is followed into the one that is left.
class FolderSidebarView : public QWidget {
    Q_OBJECT
public:
    FolderSidebarView(FilterAndSortState* filterState, ManagedObjectContext* viewContext, QWidget* parent = nullptr);

    bool isExpanded() const { return m_isExpanded; }
    // At once, as at start-up; the header's click slides the rows open or shut instead.
    void setExpanded(bool expanded);
    void setExpandedAnimated(bool expanded);
    bool isAnimating() const;

    FolderListModel* model() const { return m_model; }
    QListView* folderList() const { return m_list; }
    // The folder rows' height in the list: 24 per folder, at most six before the list scrolls.
    static int folderListHeight(int folderCount);

    bool isFolderSelected(const Folder* folder) const;
    void selectFolder(const Folder* folder);

signals:
    // The header toggled the rows (the owner keeps the choice across launches).
    void expandedChanged(bool expanded);
    void manageFoldersRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateRows();
    void fallBackWhenFolderGone();
    void rememberChosenName();

    QPointer<FilterAndSortState> m_filterState;
    FolderListModel* m_model = nullptr;
    QAbstractButton* m_header = nullptr;
    QWidget* m_rows = nullptr;
    QAbstractButton* m_allNotes = nullptr;
    QAbstractButton* m_unfiled = nullptr;
    QWidget* m_divider = nullptr;
    QListView* m_list = nullptr;
    QAbstractButton* m_manage = nullptr;
    QVariantAnimation* m_slide = nullptr;
    bool m_isExpanded = false;
    // The chosen folder's name as folders are matched by name (Folder::canonical), kept while it exists.
    QString m_chosenName;
};

} // namespace pendra
