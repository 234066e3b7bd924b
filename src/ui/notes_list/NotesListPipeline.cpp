#include "ui/notes_list/NotesListPipeline.h"

#include "store/Folder.h"
#include "store/Note.h"
#include "store/Tag.h"

#include <QCollator>

#include <algorithm>
#include <ctime>
#include <limits>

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

    // Whether the character at index of text starts a new user-perceived character, rather than adding
    // a combining mark to the one before: "cafe" is no match in a decomposed "café".
    bool startsCharacter(const QString& text, qsizetype index)
    {
        if (index >= text.size())
            return true;
        char32_t code = text.at(index).unicode();
        if (QChar::isHighSurrogate(code) && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(text.at(index), text.at(index + 1));
        return !QChar::isMark(code);
    }

    // Turkish and Azerbaijani pair I with ı and İ with i, where a case-insensitive match pairs only I with i.
    // There ı and İ are taken as i, letter for letter, so that every i matches: the user's own pairs, and a
    // plain I typed for İ (or an English word in capitals) as well.
    bool pairsDottedAndDotlessI(const QLocale& locale)
    {
        return locale.language() == QLocale::Turkish || locale.language() == QLocale::Azerbaijani;
    }

    QString withDottedAndDotlessIAsPlain(QString text)
    {
        for (QChar& c : text) {
            if (c == u'\u0131' || c == u'\u0130')
                c = u'i';
        }
        return text;
    }

    // ß is written "ss" in capitals and where the letter is missing (Qt's own upper case of "straße" is
    // "STRASSE"), but a case-insensitive match pairs letter with letter only: both sides take "ss" for it.
    bool isSharpS(QChar c)
    {
        return c == u'\u00df' || c == u'\u1e9e';
    }

    QString withSharpSAsSs(const QString& text)
    {
        if (std::none_of(text.begin(), text.end(), isSharpS))
            return text;
        QString out;
        out.reserve(text.size() + 8);
        for (QChar c : text) {
            if (isSharpS(c))
                out.append(QLatin1String("ss"));
            else
                out.append(c);
        }
        return out;
    }

    // The words of a query. A transcript keeps each stretch the service heard as a paragraph of its own, and the
    // note shows them regrouped, so a phrase read (or copied) from a note may cross a line break there.
    QStringList wordsOf(const QString& query)
    {
        QStringList words;
        qsizetype start = -1;
        for (qsizetype i = 0; i <= query.size(); ++i) {
            const bool space = i == query.size() || query.at(i).isSpace();
            if (space && start >= 0) {
                words.append(query.sliced(start, i - start));
                start = -1;
            } else if (!space && start < 0) {
                start = i;
            }
        }
        return words;
    }

    // Where the words after the first end in text when they follow from "from", each after a run of white space
    // of any kind and length; -1 when they do not.
    qsizetype endOfLaterWords(QStringView text, qsizetype from, const QStringList& words)
    {
        qsizetype at = from;
        for (qsizetype i = 1; i < words.size(); ++i) {
            if (at >= text.size() || !text.at(at).isSpace())
                return -1;
            while (at < text.size() && text.at(at).isSpace())
                ++at;
            if (!text.sliced(at).startsWith(words.at(i), Qt::CaseInsensitive))
                return -1;
            at += words.at(i).size();
        }
        return at;
    }

    constexpr qint64 kMSecsPerDay = 24 * 3600 * 1000;
    const QString kTagsKey = QStringLiteral("tags");

    // A time as milliseconds since the epoch, which orders as QDateTime does: an invalid time before
    // every valid one.
    qint64 epochKey(const QDateTime& time)
    {
        return time.isValid() ? time.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    }

    // A wall-clock day and time of an epoch time in the local zone.
    struct WallTime {
        QDate date;
        qint64 msecsOfDay = 0;
    };

    // What QDateTime::fromMSecsSinceEpoch gives in local time. Within the range of a 32-bit time_t (where
    // QDateTime itself asks localtime_r) the C library is asked directly: QDateTime first has it look at
    // the zone file again, which costs a file system call for every time converted. The caller makes
    // the C library take in the current zone once (tzset).
    WallTime wallTime(qint64 msecs)
    {
        if (msecs >= 0 && msecs / 1000 <= std::numeric_limits<qint32>::max()) {
            const time_t secs = time_t(msecs / 1000);
            tm local {};
            if (localtime_r(&secs, &local)) {
                const qint64 seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
                return { QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday), seconds * 1000 + msecs % 1000 };
            }
        }
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs);
        return { local.date(), local.time().msecsSinceStartOfDay() };
    }

    // The local day of epoch times, finding each day's span once: the notes in date order that fall
    // into the span found last need no conversion. The span is taken from one note's wall time and kept
    // only when its first and last millisecond show that day's midnight and 23:59:59.999, that is when
    // the clock does not change during the day; on a day when it does, every time is converted.
    class LocalDays {
    public:
        LocalDays() { tzset(); }

        QDate dayOf(qint64 msecs)
        {
            if (msecs == std::numeric_limits<qint64>::min())
                return {};
            if (msecs >= m_start && msecs < m_end)
                return m_day;
            const WallTime wall = wallTime(msecs);
            if (!wall.date.isValid() || wall.date == m_changeDay)
                return wall.date;
            const qint64 start = msecs - wall.msecsOfDay;
            const qint64 end = start + kMSecsPerDay;
            const WallTime first = wallTime(start);
            const WallTime last = wallTime(end - 1);
            if (first.date == wall.date && first.msecsOfDay == 0 && last.date == wall.date
                && last.msecsOfDay == kMSecsPerDay - 1) {
                m_day = wall.date;
                m_start = start;
                m_end = end;
            } else {
                m_changeDay = wall.date;
            }
            return wall.date;
        }

    private:
        QDate m_day;
        qint64 m_start = 0;
        qint64 m_end = 0; // an empty span until the first day is found
        QDate m_changeDay;
    };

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
    , m_pairsDottedAndDotlessI(pairsDottedAndDotlessI(m_locale))
{
    if (!m_query.isEmpty()) {
        QStringList forms { m_query.normalized(QString::NormalizationForm_C) };
        const QString decomposed = m_query.normalized(QString::NormalizationForm_D);
        if (decomposed != forms.first())
            forms.append(decomposed);
        for (const QString& form : std::as_const(forms))
            m_queryForms.append(
                wordsOf(withSharpSAsSs(m_pairsDottedAndDotlessI ? withDottedAndDotlessIAsPlain(form) : form)));
    }
}

QDateTime NotesListPipeline::timestampOrNow(const Note& note) const
{
    return note.timestamp().value_or(m_now);
}

qint64 NotesListPipeline::timeKey(const Note& note) const
{
    return epochKey(timestampOrNow(note));
}

bool NotesListPipeline::matchesSearch(const Note& note) const
{
    if (m_query.isEmpty())
        return true;
    const auto contains = [this](const std::optional<QString>& field) { return field && containsQuery(*field); };
    return contains(note.transcription()) || contains(note.title()) || contains(note.tagsAsString());
}

bool NotesListPipeline::containsQuery(const QString& original) const
{
    const QString text = withSharpSAsSs(m_pairsDottedAndDotlessI ? withDottedAndDotlessIAsPlain(original) : original);
    for (const QStringList& words : m_queryForms) {
        const QString& first = words.first();
        for (qsizetype at = text.indexOf(first, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(first, at + 1, Qt::CaseInsensitive)) {
            const qsizetype end = endOfLaterWords(text, at + first.size(), words);
            if (end >= 0 && startsCharacter(text, end))
                return true;
        }
    }
    return false;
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
    return sortNotes(notes, nullptr);
}

NoteSortKey NotesListPipeline::sortKey(const Note& note) const
{
    NoteSortKey key;
    switch (m_inputs.sortOption) {
    case NotesSortOption::titleAZ:
    case NotesSortOption::titleZA:
        key.title = note.titleOrUntitled();
        break;
    case NotesSortOption::mostTags:
        key.tagCount = int(note.tagNames().size());
        key.time = timeKey(note);
        break;
    case NotesSortOption::dateNewest:
    case NotesSortOption::dateOldest:
        key.time = timeKey(note);
        break;
    }
    return key;
}

QList<Note*> NotesListPipeline::sortNotes(const QList<Note*>& notes, std::vector<NoteSortKey>* keys) const
{
    // Keys are read once per note, then the notes are sorted by them. The titles and their collator keys
    // stay in lists of their own, so the date orders move small records.
    struct Keyed {
        Note* note;
        qint64 time;
        int tagCount;
        int index; // in notes, titles and collated
    };
    const NotesSortOption option = m_inputs.sortOption;
    const bool byTitle = option == NotesSortOption::titleAZ || option == NotesSortOption::titleZA;
    QStringList titles;
    std::vector<QCollatorSortKey> collated;
    if (byTitle) {
        QCollator collator(m_locale);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // The C locale's sort keys are the titles' code units whatever case sensitivity was asked for:
        // "alpha" would follow "Zeta". Its titles are folded to one case first.
        const bool foldCase = collator.locale().language() == QLocale::C;
        titles.reserve(notes.size());
        collated.reserve(size_t(notes.size()));
        for (const Note* note : notes) {
            titles.append(note->titleOrUntitled());
            collated.push_back(collator.sortKey(foldCase ? titles.last().toCaseFolded() : titles.last()));
        }
    }

    std::vector<Keyed> keyed;
    keyed.reserve(size_t(notes.size()));
    for (qsizetype i = 0; i < notes.size(); ++i) {
        Note* note = notes.at(i);
        Keyed k { note, 0, 0, int(i) };
        if (!byTitle)
            k.time = timeKey(*note);
        if (option == NotesSortOption::mostTags)
            k.tagCount = int(note->tagNames().size());
        keyed.push_back(k);
    }

    const auto title = [&collated](const Keyed& k) -> const QCollatorSortKey& { return collated[size_t(k.index)]; };
    switch (option) {
    case NotesSortOption::dateNewest:
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.time > b.time; });
        break;
    case NotesSortOption::dateOldest:
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.time < b.time; });
        break;
    case NotesSortOption::titleAZ:
        std::stable_sort(keyed.begin(), keyed.end(),
            [&title](const Keyed& a, const Keyed& b) { return title(a).compare(title(b)) < 0; });
        break;
    case NotesSortOption::titleZA:
        std::stable_sort(keyed.begin(), keyed.end(),
            [&title](const Keyed& a, const Keyed& b) { return title(b).compare(title(a)) < 0; });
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
    if (keys) {
        keys->clear();
        keys->reserve(keyed.size());
        for (const Keyed& k : keyed)
            keys->push_back(NoteSortKey { k.time, k.tagCount, byTitle ? titles.at(k.index) : QString() });
    }
    return sorted;
}

QList<Note*> NotesListPipeline::matchingNotes(const QList<Note*>& notes) const
{
    QList<Note*> kept;
    kept.reserve(notes.size());
    for (Note* note : notes)
        if (matchesSearch(*note) && matchesFolderFilter(*note) && matchesTagFilter(*note))
            kept.append(note);
    return kept;
}

QList<Note*> NotesListPipeline::filteredNotes(const QList<Note*>& notes) const
{
    return sortNotes(matchingNotes(notes));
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

    std::vector<NoteSortKey> keys;
    keys.reserve(size_t(filtered.size()));
    for (const Note* note : filtered)
        keys.push_back(NoteSortKey { timeKey(*note), 0, {} });
    return sectionsByTime(filtered, keys);
}

QList<NoteSection> NotesListPipeline::sectionsByTime(
    const QList<Note*>& sorted, const std::vector<NoteSortKey>& keys) const
{
    // The notes are in date order, so each day's notes lie next to each other: the days' first notes are
    // found, then each section's list is made at its size.
    struct Start {
        QDate day;
        qsizetype first;
    };
    std::vector<Start> starts;
    LocalDays days;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const QDate day = days.dayOf(keys[size_t(i)].time);
        if (starts.empty() || starts.back().day != day)
            starts.push_back(Start { day, i });
    }
    QList<NoteSection> sections;
    sections.reserve(qsizetype(starts.size()));
    for (size_t s = 0; s < starts.size(); ++s) {
        const qsizetype end = s + 1 < starts.size() ? starts[s + 1].first : sorted.size();
        sections.append(
            NoteSection { starts[s].day, QList<Note*>(sorted.begin() + starts[s].first, sorted.begin() + end) });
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
    return sectionHeaderTitle(day, m_today, m_locale);
}

QString NotesListPipeline::sectionHeaderTitle(const QDate& day, const QDate& today, const QLocale& locale)
{
    if (!day.isValid())
        return {};
    if (day == today)
        return QStringLiteral("Today");
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    // Another year's day names its year: "Tue, Dec 16" of last year sat under this year's Dec 16 "Yesterday",
    // and a note with a summary shows only its time, so nothing on screen told the two apart.
    if (day.year() != today.year())
        return locale.toString(day, QStringLiteral("ddd, MMM d, yyyy"));
    return locale.toString(day, QStringLiteral("ddd, MMM d"));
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
    // Counted per tag object first, so each tag's name is read once rather than once per note that
    // carries it. A note's tags are distinct objects, but two of them may share a name, and such a note
    // counts once for that name: names shared by several tag objects are counted again over the notes.
    QHash<const Tag*, int> perTag;
    QList<const Note*> matching;
    matching.reserve(notes.size());
    for (const Note* note : notes) {
        if (!matchesSearch(*note))
            continue;
        matching.append(note);
        // The relationship's own list: Note::tags() would copy it into a new one.
        for (const ManagedObject* tag : note->toMany(kTagsKey))
            ++perTag[static_cast<const Tag*>(tag)];
    }

    QHash<QString, QList<const Tag*>> tagsByName;
    for (auto it = perTag.cbegin(); it != perTag.cend(); ++it) {
        if (const auto name = it.key()->name())
            tagsByName[*name].append(it.key());
    }
    QHash<QString, int> counts;
    counts.reserve(tagsByName.size());
    QSet<QString> shared;
    for (auto it = tagsByName.cbegin(); it != tagsByName.cend(); ++it) {
        if (it->size() == 1)
            counts.insert(it.key(), perTag.value(it->first()));
        else
            shared.insert(it.key());
    }
    if (shared.isEmpty())
        return counts;
    for (const Note* note : std::as_const(matching)) {
        QSet<QString> names;
        for (const Tag* tag : note->tags()) {
            const auto name = tag->name();
            if (name && shared.contains(*name))
                names.insert(*name);
        }
        for (const QString& name : std::as_const(names))
            ++counts[name];
    }
    return counts;
}

NotesListPipeline::Result NotesListPipeline::run(const QList<Note*>& notes) const
{
    Result result;
    // The sort's keys serve the sections and the caller too, so each note's timestamp is read once.
    result.filteredNotes = sortNotes(matchingNotes(notes), &result.sortKeys);
    const NotesSortOption option = m_inputs.sortOption;
    if (option == NotesSortOption::dateNewest || option == NotesSortOption::dateOldest)
        result.noteSections = sectionsByTime(result.filteredNotes, result.sortKeys);
    else
        result.noteSections = noteSections(result.filteredNotes);
    result.emptyStateKind = emptyStateKind(notes, result.filteredNotes);
    return result;
}

} // namespace pendra
