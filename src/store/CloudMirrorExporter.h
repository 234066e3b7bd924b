#pragma once

#include "platform/CloudMirrorError.h"
#include "platform/CloudMirrorEvent.h"

#include <QStringList>

#include <atomic>
#include <optional>

namespace SQLite {
class Database;
}

namespace pendra {

class CloudMirror;
class PersistentContainer;

// Sends what was saved since the last export (from the persistent history) to the mirror as records.
// The export point moves only once every change up to it is in the folder, so an export that is cut short
// is done again in full next time; files already written are recognised and left alone.
class CloudMirrorExporter {
public:
    struct Result {
        bool announced = false; // export events were posted
        int written = 0;
        std::optional<CloudMirrorError> error;
    };

    CloudMirrorExporter(PersistentContainer& container, CloudMirror& mirror);

    // db: a connection of the calling thread. full: every object, not only what changed since the last export.
    // Returns early, leaving the export point, when *stop becomes true.
    Result run(SQLite::Database& db, bool full, const std::atomic_bool* stop = nullptr);
    // Writes the store's version of these records again, where the folder was found to hold an older one.
    std::optional<CloudMirrorError> rewrite(SQLite::Database& db, const QStringList& recordNames);

private:
    // The work of run(), which may throw when the store cannot be read or written; true when stopped.
    bool exportChanges(
        SQLite::Database& db, bool full, const std::atomic_bool* stop, Result& result, CloudMirrorEvent& event);

    PersistentContainer& m_container;
    CloudMirror& m_mirror;
};

} // namespace pendra
