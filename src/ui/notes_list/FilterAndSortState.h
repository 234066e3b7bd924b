#pragma once

#include "workspace/FolderSelection.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace pendra {

enum class TagMatchMode { any, all };
enum class NotesSortOption { dateNewest, dateOldest, titleAZ, titleZA, mostTags };

QString rawValue(TagMatchMode mode);
QString rawValue(NotesSortOption option);
std::optional<TagMatchMode> tagMatchModeFromRawValue(const QString& raw);
std::optional<NotesSortOption> notesSortOptionFromRawValue(const QString& raw);

// How the notes list is narrowed and ordered. Lives as long as its list and is never persisted. Every
// assignment announces itself, even of the value already held.
class FilterAndSortState : public QObject {
    Q_OBJECT
public:
    explicit FilterAndSortState(QObject* parent = nullptr);

    const QSet<QString>& selectedTags() const { return m_selectedTags; }
    void setSelectedTags(const QSet<QString>& tags);
    TagMatchMode tagMatchMode() const { return m_tagMatchMode; }
    void setTagMatchMode(TagMatchMode mode);
    NotesSortOption sortOption() const { return m_sortOption; }
    void setSortOption(NotesSortOption option);
    const FolderSelection& selectedFolder() const { return m_selectedFolder; }
    void setSelectedFolder(const FolderSelection& folder);

    // Tags, match mode or sort order differ from the defaults; the folder never counts.
    bool hasActiveFilters() const;
    // Tags, match mode and sort order back to the defaults; the folder stays.
    void reset();
    void toggleTag(const QString& name);

signals:
    void selectedTagsChanged();
    void tagMatchModeChanged();
    void sortOptionChanged();
    void selectedFolderChanged();
    // After any of the four.
    void changed();

private:
    QSet<QString> m_selectedTags;
    TagMatchMode m_tagMatchMode = TagMatchMode::any;
    NotesSortOption m_sortOption = NotesSortOption::dateNewest;
    FolderSelection m_selectedFolder;
};

} // namespace pendra
