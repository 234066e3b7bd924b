#include "ui/notes_list/FolderListModel.h"

#include "store/Folder.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"

#include <QTimer>

#include <algorithm>

namespace pendra {

FolderListModel::FolderListModel(ManagedObjectContext* context, QObject* parent)
    : QAbstractListModel(parent)
    , m_context(context)
{
    if (context) {
        connect(context, &ManagedObjectContext::objectsDidChange, this, &FolderListModel::contextChanged);
        // A merge names the objects it refreshed, not those it inserted: a folder made on another machine
        // changes nothing that this context holds, and was never listed.
        connect(context, &ManagedObjectContext::didMergeSave, this, [this](const SaveNotification& notification) {
            for (const ManagedObjectID& id : notification.inserted) {
                if (id.entityName() == QLatin1String("Folder")) {
                    scheduleRefresh();
                    return;
                }
            }
        });
    }
    refresh();
}

ManagedObjectContext* FolderListModel::context() const
{
    return m_context.data();
}

int FolderListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_folders.size());
}

QVariant FolderListModel::data(const QModelIndex& index, int role) const
{
    Folder* folder = folderAt(index.row());
    if (!index.isValid() || !folder)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return folder->displayName();
    case FolderRole:
        return QVariant::fromValue<QObject*>(folder);
    case NoteCountRole:
        return folder->noteCount();
    // Not the row's accessible text: a screen reader would speak it in place of the folder's name.
    case IdentifierRole:
        return QStringLiteral("folderSidebarRow-") + folder->displayName();
    default:
        return {};
    }
}

Folder* FolderListModel::folderAt(int row) const
{
    if (row < 0 || row >= m_folders.size())
        return nullptr;
    Folder* folder = m_folders.at(row);
    return folder && !folder->isDeleted() ? folder : nullptr;
}

QList<Folder*> FolderListModel::folders() const
{
    QList<Folder*> out;
    for (int row = 0; row < m_folders.size(); ++row)
        if (Folder* folder = folderAt(row))
            out.append(folder);
    return out;
}

int FolderListModel::rowOf(const ManagedObjectID& id) const
{
    for (int row = 0; row < m_folders.size(); ++row)
        if (Folder* folder = folderAt(row); folder && folder->objectID() == id)
            return row;
    return -1;
}

void FolderListModel::refresh()
{
    m_refreshScheduled = false;
    bool failed = false;
    const QList<Folder*> folders = m_context ? Folder::fetchAllSorted(m_context, &failed) : QList<Folder*>();
    // A store that cannot be read now (a full or failing disk) still has its folders: the rows stay, and the
    // next change or refresh reads again. A store taken down (a repair) has none.
    const PersistentContainer* container = m_context ? m_context->container() : nullptr;
    m_readFailed = failed && container && container->isLoaded();
    if (m_readFailed)
        return;
    // The same folders in the same places (a note edited, filed or taken out; a count or a name that changed):
    // the rows are repainted, not rebuilt, so that a click under way, the keys' place and an open rename
    // outlast the change. A recording changes its note every few words.
    if (std::equal(folders.cbegin(), folders.cend(), m_folders.cbegin(), m_folders.cend(),
            [](const Folder* fetched, const QPointer<Folder>& shown) { return fetched == shown.data(); })) {
        if (!m_folders.isEmpty())
            emit dataChanged(index(0), index(int(m_folders.size()) - 1));
        emit refreshed();
        return;
    }
    beginResetModel();
    m_folders.clear();
    for (Folder* folder : folders)
        m_folders.append(folder);
    endResetModel();
    emit refreshed();
}

void FolderListModel::contextChanged(
    const QList<ManagedObject*>& inserted, const QList<ManagedObject*>& updated, const QList<ManagedObject*>& deleted)
{
    // Notes count because a note moving between folders changes the counts.
    const auto relevant = [](const QList<ManagedObject*>& objects) {
        for (ManagedObject* object : objects)
            if (qobject_cast<Folder*>(object) || qobject_cast<Note*>(object))
                return true;
        return false;
    };
    if (m_readFailed || relevant(inserted) || relevant(updated) || relevant(deleted))
        scheduleRefresh();
}

void FolderListModel::scheduleRefresh()
{
    if (m_refreshScheduled)
        return;
    m_refreshScheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (m_refreshScheduled)
            refresh();
    });
}

} // namespace pendra
