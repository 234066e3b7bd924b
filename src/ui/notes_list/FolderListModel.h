#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

namespace pendra {

class Folder;
class ManagedObject;
class ManagedObjectContext;
class ManagedObjectID;

// Every folder of the store, by sortOrder then name, followed live: the fetch is repeated (once per
// turn of the event loop) after the context reports a change to a folder or a note.
class FolderListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        FolderRole = Qt::UserRole + 1, // Folder* as a QObject*
        NoteCountRole,
        // "folderSidebarRow-" followed by the display name.
        IdentifierRole,
    };

    explicit FolderListModel(ManagedObjectContext* context, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    Folder* folderAt(int row) const;
    QList<Folder*> folders() const;
    // The row of the folder with this object identifier; -1 when none.
    int rowOf(const ManagedObjectID& id) const;
    ManagedObjectContext* context() const;

    // Fetches now.
    void refresh();
    // The last fetch failed: the rows are those of the fetch before.
    bool readFailed() const { return m_readFailed; }

signals:
    void refreshed();

private:
    void contextChanged(const QList<ManagedObject*>& inserted, const QList<ManagedObject*>& updated,
        const QList<ManagedObject*>& deleted);
    // Fetches on the next turn of the event loop, once however often it is asked.
    void scheduleRefresh();

    QPointer<ManagedObjectContext> m_context;
    QList<QPointer<Folder>> m_folders;
    bool m_refreshScheduled = false;
    bool m_readFailed = false;
};

} // namespace pendra
