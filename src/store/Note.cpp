/*
 * The header only forward-declares Folder, and casting to it needs the full class, so the
 * relationship accessors are defined here, over ManagedObject's keyed calls.
 */
#include "store/Note.h"

#include "store/Folder.h"
#include "store/Tag.h"

namespace pendra {

Folder* Note::folder() const { return static_cast<Folder*>(toOne(QStringLiteral("folder"))); }
void Note::setFolder(Folder* folder) { setToOne(QStringLiteral("folder"), folder); }
QList<Tag*> Note::tags() const { return toManyAs<Tag>(QStringLiteral("tags")); }
void Note::addTagsObject(Tag* tag) { addToMany(QStringLiteral("tags"), tag); }
void Note::removeTagsObject(Tag* tag) { removeFromMany(QStringLiteral("tags"), tag); }

} // namespace pendra
