#pragma once

#include "platform/CloudMirrorError.h"
#include "store/CloudMirrorBookkeeping.h"

#include <QStringList>

#include <atomic>
#include <optional>
#include <utility>

namespace SQLite {
class Database;
}

namespace pendra {

class CloudMirror;
class ManagedObjectContext;
class PersistentContainer;

// Brings records that arrived in the mirror's folder since the last import point into the store, through a
// context of its own whose saves carry the import author. Per record the newer modification time wins.
// What the store learns about each record commits in the same transaction as the objects, so an import that
// is cut short is repeated without making anything twice.
class CloudMirrorImporter {
public:
    struct Result {
        bool announced = false; // import events were posted
        int applied = 0;
        // Records whose file holds an older version than the store: the store's version must be written back.
        QStringList stale;
        // The folder was replaced by another since the last import: it needs every record of the store.
        bool folderReplaced = false;
        // A file that held no record had only just changed: the import must run again once it has settled.
        bool unsettled = false;
        std::optional<CloudMirrorError> error;
        // Folders and tags this import made (entity, key): one made on another machine under a name that one
        // here already has is the same folder or tag to the user.
        QList<std::pair<QString, qint64>> made;
        // Notes that lost a folder or tag this import deleted, by the name that one had: it may have been
        // joined with a namesake on another machine before those notes went there.
        struct Orphaned {
            QString entity;
            QString name;
            QList<qint64> notes;
        };
        QList<Orphaned> orphaned;
    };

    // context: a context of the calling thread, used by no one else.
    CloudMirrorImporter(PersistentContainer& container, CloudMirror& mirror, ManagedObjectContext& context);

    // db: a connection of the calling thread. announce: post events even when nothing has arrived.
    Result run(SQLite::Database& db, bool announce, const std::atomic_bool* stop = nullptr);
    // Joins each folder or tag the import made with the others of its name: one of them, the same on every machine,
    // takes the notes of all and the rest are deleted. The change is the store's own, so the mirror gets it.
    // Throws StoreError or SQLite::Exception when the store cannot be read or written.
    // Notes of orphaned go to the namesake that is left, unless they have found another folder meanwhile.
    void joinNamesakes(SQLite::Database& db, const Result& imported);
    // Where a reference to the record recordName leads: a folder or tag joined with its namesake leads there.
    static std::optional<CloudMirrorBookkeeping::Entry> follow(CloudMirrorBookkeeping& book, const QString& recordName);

private:
    PersistentContainer& m_container;
    CloudMirror& m_mirror;
    ManagedObjectContext& m_context;
};

} // namespace pendra
