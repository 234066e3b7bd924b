/*
 * Gives typed access to a stored tag through string keys. The class declares no data fields: its
 * getters and setters pass a key to the ManagedObject base, so a getter and its setter must keep
 * using the same key.
 */
#pragma once

#include "store/FetchRequest.h"
#include "store/ManagedObject.h"

namespace pendra {

// Only declared here; code that dereferences the pointers from notes() needs the full definition
// of Note.
class Note;

class Tag : public ManagedObject {
    Q_OBJECT
public:
    static QString entityName() { return QStringLiteral("Tag"); }
    static FetchRequest<Tag> fetchRequest() { return {}; }

    std::optional<QUuid> id() const { return optionalUuid(QStringLiteral("id")); }
    void setId(const std::optional<QUuid>& v) { setOptionalUuid(QStringLiteral("id"), v); }
    std::optional<QString> name() const { return optionalString(QStringLiteral("name")); }
    void setName(const std::optional<QString>& v) { setOptionalString(QStringLiteral("name"), v); }
    std::optional<QString> canonicalName() const { return optionalString(QStringLiteral("canonicalName")); }
    void setCanonicalName(const std::optional<QString>& v) { setOptionalString(QStringLiteral("canonicalName"), v); }
    std::optional<QDateTime> createdAt() const { return optionalDate(QStringLiteral("createdAt")); }
    void setCreatedAt(const std::optional<QDateTime>& v) { setOptionalDate(QStringLiteral("createdAt"), v); }
    QList<Note*> notes() const { return toManyAs<Note>(QStringLiteral("notes")); }
};

} // namespace pendra
