#pragma once

#include <QString>

class QWidget;

namespace pendra {

class ManagedObjectContext;

// Saves the folder changes waiting in context. A failure is printed as "<who> save failed: <error>",
// shown to the user in a plain-text alert over parent (objectName "folderSaveFailedAlert") and the
// changes stay in the context, on screen, for the next save to write. True when saved.
bool saveFolderChanges(ManagedObjectContext* context, QWidget* parent, const QString& who);

} // namespace pendra
