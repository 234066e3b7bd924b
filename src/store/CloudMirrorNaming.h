#pragma once

#include "store/ManagedObjectModel.h"

#include <QStringList>

#include <algorithm>

namespace pendra::mirror {

// Records are named after the entities and fields after the attributes, each with this prefix:
// a Note is a "CD_Note" record, its timestamp the field "CD_timestamp".
inline const QString kPrefix = QStringLiteral("CD_");
// The transaction author of changes that arrived through the mirror; they are never sent back to it.
inline const QString kImportAuthor = QStringLiteral("cloudMirror.import");
// The transaction author of start-up housekeeping (an id given to a note without one, a stale loading text
// cleared, an empty note left behind deleted). It is done on whatever copy the store holds, maybe one another machine
// has changed since: it is sent as just newer than that copy, so that a later version from elsewhere still wins over
// it.
inline const QString kHousekeepingAuthor = QStringLiteral("app.housekeeping");

inline QString recordType(const QString& entity)
{
    return kPrefix + entity;
}
inline QString fieldName(const QString& key)
{
    return kPrefix + key;
}
inline QString entityOf(const QString& recordType)
{
    return recordType.startsWith(kPrefix) ? recordType.mid(kPrefix.size()) : QString();
}

// A record carries its to-one relationships and the owning side of a many-to-many pair; the other sides
// follow from those.
inline bool isMirrored(const RelationshipDescription& r)
{
    return !r.toMany || r.ownsJoinTable;
}

// Entities in the order an import applies them: those that records refer to come first.
inline QList<const EntityDescription*> importOrder(const ManagedObjectModel& model)
{
    QList<const EntityDescription*> out;
    for (const auto& e : model.entities())
        out.append(&e);
    std::stable_sort(out.begin(), out.end(), [](const EntityDescription* a, const EntityDescription* b) {
        const auto refers = [](const EntityDescription* e) {
            return std::any_of(
                e->relationships.begin(), e->relationships.end(), [](const auto& r) { return isMirrored(r); });
        };
        return !refers(a) && refers(b);
    });
    return out;
}

inline QStringList recordTypes(const ManagedObjectModel& model)
{
    QStringList types;
    for (const auto* e : importOrder(model))
        types.append(recordType(e->name));
    return types;
}

} // namespace pendra::mirror
