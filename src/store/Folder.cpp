#include "store/Folder.h"

#include "store/ManagedObjectContext.h"
#include "store/Note.h"

namespace pendra {

namespace {
    // Lookups report no folder, never an error: a failed fetch reads as not found.
    Folder* firstOrNothing(FetchRequest<Folder> request, ManagedObjectContext* context)
    {
        request.fetchLimit = 1;
        try {
            const auto found = context->fetch(request);
            return found.isEmpty() ? nullptr : found.first();
        } catch (const StoreError&) {
            return nullptr;
        }
    }
} // namespace

QString Folder::displayName() const
{
    const QString trimmed = name().value_or(QString()).trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Untitled Folder") : trimmed;
}

QString Folder::canonical(const QString& name)
{
    return name.trimmed().toLower();
}

QList<Folder*> Folder::fetchAllSorted(ManagedObjectContext* context)
{
    auto request = fetchRequest();
    request.sortDescriptors = { { QStringLiteral("sortOrder"), true }, { QStringLiteral("name"), true } };
    try {
        return context->fetch(request);
    } catch (const StoreError&) {
        return {};
    }
}

Folder* Folder::find(const QUuid& id, ManagedObjectContext* context)
{
    auto request = fetchRequest();
    request.predicate = Predicate::equal(QStringLiteral("id"), id);
    return firstOrNothing(request, context);
}

Folder* Folder::find(const QString& named, ManagedObjectContext* context)
{
    const QString canonicalName = canonical(named);
    if (canonicalName.isEmpty())
        return nullptr;
    auto request = fetchRequest();
    request.predicate = Predicate::equalCaseInsensitive(QStringLiteral("name"), canonicalName);
    return firstOrNothing(request, context);
}

Folder* Folder::getOrCreate(const QString& named, ManagedObjectContext* context)
{
    const QString trimmed = named.trimmed();
    if (auto* existing = find(trimmed, context))
        return existing;
    auto* folder = context->insert<Folder>();
    folder->setId(QUuid::createUuid());
    folder->setName(trimmed);
    folder->setCreatedAt(QDateTime::currentDateTime());
    folder->setSortOrder(0);
    return folder;
}

} // namespace pendra
