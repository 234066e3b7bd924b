#pragma once

#include "ui/notes_list/FilterAndSortState.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace pendra {

class Note;

// What the list's content area shows: the sections, or one of the empty-state messages.
enum class NotesListEmptyState { list, noNotes, syncing, noSearchResults, emptyFolder, filtersHideNotes };

// One section of the list. An invalid day marks the single section of the title and tag orders, which
// has no header.
struct NoteSection {
    QDate day;
    QList<Note*> notes;
};

// What places a note in a sort order, as the sort read it: the time (epoch milliseconds) for the date
// orders and as the tag order's tie-break, the tag count for the tag order, the title for the title
// orders. Fields an order does not read stay at their defaults, so equal keys mean the same place.
struct NoteSortKey {
    qint64 time = 0;
    int tagCount = 0;
    QString title;
    bool operator==(const NoteSortKey&) const = default;
};

// The inputs of one pass, copied from the list's state.
struct NotesListInputs {
    QString searchText;
    FolderSelection selectedFolder;
    QSet<QString> selectedTags;
    TagMatchMode tagMatchMode = TagMatchMode::any;
    NotesSortOption sortOption = NotesSortOption::dateNewest;
    bool isSyncInProgress = false;

    static NotesListInputs from(const FilterAndSortState& state, const QString& searchText, bool isSyncInProgress);
};

// Filter, sort and grouping of the notes list as pure functions over the fetched notes. A pipeline
// stands for one pass: it takes "now" once, so a note without a timestamp has one time throughout
// the sort (a comparison that read the clock each time would give std::stable_sort an inconsistent
// order) and lands in one day's section even when the pass runs across midnight.
class NotesListPipeline {
public:
    NotesListPipeline(NotesListInputs inputs, QDateTime now, QLocale locale = QLocale());

    // The search text trimmed at both ends.
    const QString& query() const { return m_query; }
    bool matchesSearch(const Note& note) const;
    bool matchesFolderFilter(const Note& note) const;
    bool matchesTagFilter(const Note& note) const;
    // Stable: notes with equal keys keep their incoming (store) order.
    QList<Note*> sortNotes(const QList<Note*>& notes) const;
    // The key the sort reads for note.
    NoteSortKey sortKey(const Note& note) const;

    // notes in store order (newest first).
    QList<Note*> filteredNotes(const QList<Note*>& notes) const;
    QList<Note*> folderFilteredNotes(const QList<Note*>& notes) const;
    // From the output of filteredNotes.
    QList<NoteSection> noteSections(const QList<Note*>& filtered) const;
    NotesListEmptyState emptyStateKind(const QList<Note*>& notes, const QList<Note*>& filtered) const;

    // "Today", "Yesterday" or the day as "ddd, MMM d"; empty for the headerless section.
    QString sectionHeaderTitle(const QDate& day) const;
    // The same for a pass whose "now" fell on today.
    static QString sectionHeaderTitle(const QDate& day, const QDate& today, const QLocale& locale);
    const QDate& today() const { return m_today; }
    const QLocale& locale() const { return m_locale; }

    // Every tag name of notes, once, in code-point order.
    static QStringList allTags(const QList<Note*>& notes);
    // For each tag name, how many notes matching the search alone carry it.
    QHash<QString, int> tagCounts(const QList<Note*>& notes) const;

    struct Result {
        QList<Note*> filteredNotes;
        QList<NoteSection> noteSections;
        // The sort key of each filtered note, in the same order.
        std::vector<NoteSortKey> sortKeys;
        NotesListEmptyState emptyStateKind = NotesListEmptyState::list;
    };
    Result run(const QList<Note*>& notes) const;

    QDateTime timestampOrNow(const Note& note) const;

private:
    // The notes that pass the search, folder and tag filters, in their incoming order.
    QList<Note*> matchingNotes(const QList<Note*>& notes) const;
    // The sorted notes; keys, when given, receives each one's sort key in the same order.
    QList<Note*> sortNotes(const QList<Note*>& notes, std::vector<NoteSortKey>* keys) const;
    QList<NoteSection> sectionsByTime(const QList<Note*>& sorted, const std::vector<NoteSortKey>& keys) const;
    qint64 timeKey(const Note& note) const;
    bool containsQuery(const QString& text) const;

    NotesListInputs m_inputs;
    QString m_query;
    // The query's words composed and, when that differs, decomposed: a text stored in either form is found.
    QList<QStringList> m_queryForms;
    QSet<QString> m_selectedTags; // NFC, so canonically equivalent names match
    QDateTime m_now;
    QDate m_today;
    QLocale m_locale;
    bool m_pairsDottedAndDotlessI;
};

} // namespace pendra
