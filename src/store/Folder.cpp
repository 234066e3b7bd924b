#include "store/Folder.h"

#include "store/ManagedObjectContext.h"
#include "store/Note.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <vector>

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

QList<Folder*> Folder::fetchAllSorted(ManagedObjectContext* context, bool* failed)
{
    if (failed)
        *failed = false;
    auto request = fetchRequest();
    request.sortDescriptors = { { QStringLiteral("sortOrder"), true }, { QStringLiteral("name"), true } };
    QList<Folder*> folders;
    try {
        folders = context->fetch(request);
    } catch (const StoreError&) {
        if (failed)
            *failed = true;
        return {};
    }
    // The store orders names by their code units, which puts "Zeta" before "alpha" and "item 10" before
    // "item 2"; people read them in their language's order, without case and with numbers counting up.
    // The C locale has no order of its own (its collator compares code units), so it reads as English.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    struct Keyed {
        Folder* folder;
        qint32 sortOrder;
        QCollatorSortKey name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(folders.size()));
    for (Folder* folder : std::as_const(folders))
        keyed.push_back(
            { folder, folder->sortOrder(), collator.sortKey(folder->name().value_or(QString()).trimmed()) });
    // Stable: names that read alike keep the store's order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.sortOrder != b.sortOrder)
            return a.sortOrder < b.sortOrder;
        return a.name.compare(b.name) < 0;
    });
    for (qsizetype i = 0; i < folders.size(); ++i)
        folders[i] = keyed[size_t(i)].folder;
    return folders;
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
