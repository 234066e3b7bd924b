#include "ui/notes_list/FilterAndSortState.h"

namespace pendra {

QString rawValue(TagMatchMode mode)
{
    return mode == TagMatchMode::all ? QStringLiteral("all") : QStringLiteral("any");
}

QString rawValue(NotesSortOption option)
{
    switch (option) {
    case NotesSortOption::dateNewest:
        return QStringLiteral("dateNewest");
    case NotesSortOption::dateOldest:
        return QStringLiteral("dateOldest");
    case NotesSortOption::titleAZ:
        return QStringLiteral("titleAZ");
    case NotesSortOption::titleZA:
        return QStringLiteral("titleZA");
    case NotesSortOption::mostTags:
        return QStringLiteral("mostTags");
    }
    return {};
}

std::optional<TagMatchMode> tagMatchModeFromRawValue(const QString& raw)
{
    for (auto mode : { TagMatchMode::any, TagMatchMode::all })
        if (rawValue(mode) == raw)
            return mode;
    return std::nullopt;
}

std::optional<NotesSortOption> notesSortOptionFromRawValue(const QString& raw)
{
    for (auto option : { NotesSortOption::dateNewest, NotesSortOption::dateOldest, NotesSortOption::titleAZ,
             NotesSortOption::titleZA, NotesSortOption::mostTags })
        if (rawValue(option) == raw)
            return option;
    return std::nullopt;
}

FilterAndSortState::FilterAndSortState(QObject* parent)
    : QObject(parent)
{
}

void FilterAndSortState::setSelectedTags(const QSet<QString>& tags)
{
    m_selectedTags = tags;
    emit selectedTagsChanged();
    emit changed();
}

void FilterAndSortState::setTagMatchMode(TagMatchMode mode)
{
    m_tagMatchMode = mode;
    emit tagMatchModeChanged();
    emit changed();
}

void FilterAndSortState::setSortOption(NotesSortOption option)
{
    m_sortOption = option;
    emit sortOptionChanged();
    emit changed();
}

void FilterAndSortState::setSelectedFolder(const FolderSelection& folder)
{
    m_selectedFolder = folder;
    emit selectedFolderChanged();
    emit changed();
}

bool FilterAndSortState::hasActiveFilters() const
{
    return !m_selectedTags.isEmpty() || m_sortOption != NotesSortOption::dateNewest
        || m_tagMatchMode != TagMatchMode::any;
}

void FilterAndSortState::reset()
{
    setSelectedTags({});
    setTagMatchMode(TagMatchMode::any);
    setSortOption(NotesSortOption::dateNewest);
}

void FilterAndSortState::toggleTag(const QString& name)
{
    QSet<QString> tags = m_selectedTags;
    if (!tags.remove(name))
        tags.insert(name);
    setSelectedTags(tags);
}

} // namespace pendra
