#pragma once

#include <QUuid>

namespace pendra {

// Which notes the list shows by folder: one folder, all notes, or the notes without a folder. The
// workspace keeps one to file new notes (a folder that no longer exists files nothing).
struct FolderSelection {
    enum class Kind { folder, all, unfiled };

    Kind kind = Kind::all;
    QUuid folderID; // folder only

    static FolderSelection folder(const QUuid& id) { return { Kind::folder, id }; }
    static FolderSelection all() { return {}; }
    static FolderSelection unfiled() { return { Kind::unfiled, {} }; }

    friend bool operator==(const FolderSelection& a, const FolderSelection& b)
    {
        return a.kind == b.kind && (a.kind != Kind::folder || a.folderID == b.folderID);
    }
};

} // namespace pendra
