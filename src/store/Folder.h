#pragma once

#include "store/FetchRequest.h"
#include "store/ManagedObject.h"

namespace pendra {

class Note;

// A user folder holding notes.
class Folder : public ManagedObject {
    Q_OBJECT
public:
    static QString entityName() { return QStringLiteral("Folder"); }
    static FetchRequest<Folder> fetchRequest() { return {}; }

    std::optional<QUuid> id() const { return optionalUuid(QStringLiteral("id")); }
    void setId(const std::optional<QUuid>& v) { setOptionalUuid(QStringLiteral("id"), v); }
    std::optional<QString> name() const { return optionalString(QStringLiteral("name")); }
    void setName(const std::optional<QString>& v) { setOptionalString(QStringLiteral("name"), v); }
    std::optional<QDateTime> createdAt() const { return optionalDate(QStringLiteral("createdAt")); }
    void setCreatedAt(const std::optional<QDateTime>& v) { setOptionalDate(QStringLiteral("createdAt"), v); }
    qint32 sortOrder() const { return value(QStringLiteral("sortOrder")).toInt(); }
    void setSortOrder(qint32 v) { setValue(QStringLiteral("sortOrder"), v); }
    QList<Note*> notes() const { return toManyAs<Note>(QStringLiteral("notes")); }

    // The name trimmed; "Untitled Folder" when absent or blank.
    QString displayName() const;
    // The notes in the relationship's own order.
    QList<Note*> noteArray() const { return notes(); }
    int noteCount() const { return int(notes().size()); }

    // The name trimmed and lower-cased: two names are one folder when these are equal.
    static QString canonical(const QString& name);
    // Every folder by sortOrder, then name in the reading order of the default locale; empty when the
    // fetch fails, which failed tells apart from a store without folders.
    static QList<Folder*> fetchAllSorted(ManagedObjectContext* context, bool* failed = nullptr);
    static Folder* find(const QUuid& id, ManagedObjectContext* context);
    static Folder* find(const QString& named, ManagedObjectContext* context);
    // Never fails; a new folder is inserted and left unsaved.
    static Folder* getOrCreate(const QString& named, ManagedObjectContext* context);
};

} // namespace pendra
