#include "ui/notes_list/NotesListPipeline.h"

#include "store/Folder.h"
#include "store/Note.h"

#include <QCollator>

#include <algorithm>

namespace pendra {

namespace {

    QSet<QString> normalized(const QStringList& names)
    {
        QSet<QString> set;
        set.reserve(names.size());
        for (const QString& name : names)
            set.insert(name.normalized(QString::NormalizationForm_C));
        return set;
    }

} // namespace

NotesListInputs NotesListInputs::from(const FilterAndSortState& state, const QString& searchText, bool isSyncInProgress)
{
    return { searchText, state.selectedFolder(), state.selectedTags(), state.tagMatchMode(), state.sortOption(),
        isSyncInProgress };
}

NotesListPipeline::NotesListPipeline(NotesListInputs inputs, QDateTime now, QLocale locale)
    : m_inputs(std::move(inputs))
    , m_query(m_inputs.searchText.trimmed())
    , m_selectedTags(normalized(QStringList(m_inputs.selectedTags.begin(), m_inputs.selectedTags.end())))
    , m_now(std::move(now))
    , m_today(m_now.toLocalTime().date())
    , m_locale(std::move(locale))
{
}

QDateTime NotesListPipeline::timestampOrNow(const Note& note) const
{
    return note.timestamp().value_or(m_now);
}

bool NotesListPipeline::matchesSearch(const Note& note) const
{
    if (m_query.isEmpty())
        return true;
    const auto contains = [this](const std::optional<QString>& field) {
        return field && field->contains(m_query, Qt::CaseInsensitive);
    };
    return contains(note.transcription()) || contains(note.title()) || contains(note.tagsAsString());
}

bool NotesListPipeline::matchesFolderFilter(const Note& note) const
{
    switch (m_inputs.selectedFolder.kind) {
    case FolderSelection::Kind::all:
        return true;
    case FolderSelection::Kind::unfiled:
        return note.folder() == nullptr;
    case FolderSelection::Kind::folder: {
        const Folder* folder = note.folder();
        if (!folder)
            return false;
        const auto id = folder->id();
        return id && *id == m_inputs.selectedFolder.folderID;
    }
    }
    return false;
}

bool NotesListPipeline::matchesTagFilter(const Note& note) const
{
    if (m_selectedTags.isEmpty())
        return true;
    const QSet<QString> names = normalized(note.tagNames());
    if (m_inputs.tagMatchMode == TagMatchMode::any)
        return names.intersects(m_selectedTags);
    if (names.size() < m_selectedTags.size())
        return false;
    return names.contains(m_selectedTags);
}

QList<Note*> NotesListPipeline::sortNotes(const QList<Note*>& notes) const
{
    // Keys are read once per note, then the notes are sorted by them.
    struct Keyed {
        Note* note;
        QDateTime time;
        int tagCount = 0;
        std::optional<QCollatorSortKey> title;
    };
    const NotesSortOption option = m_inputs.sortOption;
    const bool byTitle = option == NotesSortOption::titleAZ || option == NotesSortOption::titleZA;
    QCollator collator(m_locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);

    std::vector<Keyed> keyed;
    keyed.reserve(size_t(notes.size()));
    for (Note* note : notes) {
        Keyed k { note, {}, 0, std::nullopt };
        if (byTitle)
            k.title = collator.sortKey(note->titleOrUntitled());
        else
            k.time = timestampOrNow(*note);
        if (option == NotesSortOption::mostTags)
            k.tagCount = int(note->tagNames().size());
        keyed.push_back(std::move(k));
    }

    switch (option) {
    case NotesSortOption::dateNewest:
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.time > b.time; });
        break;
    case NotesSortOption::dateOldest:
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.time < b.time; });
        break;
    case NotesSortOption::titleAZ:
        std::stable_sort(
            keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.title->compare(*b.title) < 0; });
        break;
    case NotesSortOption::titleZA:
        std::stable_sort(
            keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return b.title->compare(*a.title) < 0; });
        break;
    case NotesSortOption::mostTags:
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            if (a.tagCount != b.tagCount)
                return a.tagCount > b.tagCount;
            return a.time > b.time;
        });
        break;
    }

    QList<Note*> sorted;
    sorted.reserve(notes.size());
    for (const Keyed& k : keyed)
        sorted.append(k.note);
    return sorted;
}

QList<Note*> NotesListPipeline::filteredNotes(const QList<Note*>& notes) const
{
    QList<Note*> kept;
    for (Note* note : notes)
        if (matchesSearch(*note) && matchesFolderFilter(*note) && matchesTagFilter(*note))
            kept.append(note);
    return sortNotes(kept);
}

QList<Note*> NotesListPipeline::folderFilteredNotes(const QList<Note*>& notes) const
{
    QList<Note*> kept;
    for (Note* note : notes)
        if (matchesFolderFilter(*note))
            kept.append(note);
    return kept;
}

QList<NoteSection> NotesListPipeline::noteSections(const QList<Note*>& filtered) const
{
    if (filtered.isEmpty())
        return {};
    const NotesSortOption option = m_inputs.sortOption;
    if (option != NotesSortOption::dateNewest && option != NotesSortOption::dateOldest)
        return { NoteSection { QDate(), filtered } };

    // The notes are in date order, so each day's notes lie next to each other.
    QList<NoteSection> sections;
    for (Note* note : filtered) {
        const QDate day = timestampOrNow(*note).toLocalTime().date();
        if (sections.isEmpty() || sections.last().day != day)
            sections.append(NoteSection { day, {} });
        sections.last().notes.append(note);
    }
    return sections;
}

NotesListEmptyState NotesListPipeline::emptyStateKind(const QList<Note*>& notes, const QList<Note*>& filtered) const
{
    if (!filtered.isEmpty())
        return NotesListEmptyState::list;
    if (!m_query.isEmpty() && !notes.isEmpty())
        return NotesListEmptyState::noSearchResults;
    if (notes.isEmpty())
        return m_inputs.isSyncInProgress ? NotesListEmptyState::syncing : NotesListEmptyState::noNotes;
    if (m_inputs.selectedFolder.kind != FolderSelection::Kind::all) {
        const bool folderHasNotes
            = std::any_of(notes.begin(), notes.end(), [this](const Note* note) { return matchesFolderFilter(*note); });
        if (!folderHasNotes)
            return NotesListEmptyState::emptyFolder;
    }
    return NotesListEmptyState::filtersHideNotes;
}

QString NotesListPipeline::sectionHeaderTitle(const QDate& day) const
{
    if (!day.isValid())
        return {};
    if (day == m_today)
        return QStringLiteral("Today");
    if (day == m_today.addDays(-1))
        return QStringLiteral("Yesterday");
    return m_locale.toString(day, QStringLiteral("ddd, MMM d"));
}

QStringList NotesListPipeline::allTags(const QList<Note*>& notes)
{
    QSet<QString> names;
    for (const Note* note : notes)
        for (const QString& name : note->tagNames())
            names.insert(name);
    QStringList sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

QHash<QString, int> NotesListPipeline::tagCounts(const QList<Note*>& notes) const
{
    QHash<QString, int> counts;
    for (const Note* note : notes) {
        if (!matchesSearch(*note))
            continue;
        const QStringList names = note->tagNames();
        for (const QString& name : QSet<QString>(names.begin(), names.end()))
            ++counts[name];
    }
    return counts;
}

NotesListPipeline::Result NotesListPipeline::run(const QList<Note*>& notes) const
{
    Result result;
    result.filteredNotes = filteredNotes(notes);
    result.noteSections = noteSections(result.filteredNotes);
    result.emptyStateKind = emptyStateKind(notes, result.filteredNotes);
    return result;
}

} // namespace pendra
