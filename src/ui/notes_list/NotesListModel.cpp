#include "ui/notes_list/NotesListModel.h"

#include "audio/ProcessTapRecorder.h"
#include "platform/Clock.h"
#include "store/ManagedObjectContext.h"
#include "store/MarkdownPreviewSnippetCache.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "store/SharedPersistenceController.h"
#include "ui/notes_list/FilterAndSortState.h"
#include "workspace/NotesListViewModel.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <utility>

namespace pendra {

namespace {

    const QString kRowPrefix = QStringLiteral("notesListNoteRow-");

    bool isSummaryPlaceholder(const QString& trimmed)
    {
        return trimmed == QLatin1String("Generating summary...")
            || trimmed == QLatin1String("Transcription in progress...");
    }

    bool isTranscriptPlaceholder(const QString& trimmed)
    {
        return trimmed == QLatin1String("Transcribing audio...") || trimmed == QLatin1String("Loading transcript...")
            || trimmed == QLatin1String("Loading content...")
            || trimmed == QLatin1String("Transcription in progress...");
    }

    bool hasSummary(const Note& note)
    {
        const QString s = note.summary().value_or(QString()).trimmed();
        return !s.isEmpty() && !isSummaryPlaceholder(s);
    }

    bool hasTranscript(const Note& note)
    {
        const QString t = note.transcription().value_or(QString()).trimmed();
        return !t.isEmpty() && !isTranscriptPlaceholder(t) && !t.startsWith(QLatin1String("Transcription failed:"));
    }

    bool isProcessing(const Note& note)
    {
        return isSummaryPlaceholder(note.summary().value_or(QString()).trimmed())
            || isTranscriptPlaceholder(note.transcription().value_or(QString()).trimmed());
    }

    QString previewText(const Note& note)
    {
        if (hasSummary(note))
            return MarkdownPreviewSnippetCache::shared().preview(*note.summary());
        if (hasTranscript(note))
            return MarkdownPreviewSnippetCache::shared().preview(*note.transcription());
        return {};
    }

} // namespace

NotesListModel::NotesListModel(ManagedObjectContext* context, FilterAndSortState* filterState,
    NotesListViewModel* viewModel, SharedPersistenceController* persistence, QObject* parent)
    : QAbstractListModel(parent)
    , m_context(context)
    , m_filterState(filterState)
    , m_viewModel(viewModel)
    , m_persistence(persistence)
    , m_now([] { return QDateTime::currentDateTime(); })
{
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &NotesListModel::refresh);
    m_refetch = true;
    if (m_context) {
        connect(m_context, &ManagedObjectContext::objectsDidChange, this, &NotesListModel::objectsChanged);
        // A save changes no note, but new notes get their lasting identifiers (the selection names those).
        connect(m_context, &ManagedObjectContext::didSave, this, &NotesListModel::selectionChanged);
        connect(m_context, &ManagedObjectContext::aboutToReset, this, &NotesListModel::forgetNotes);
        // A merge names the objects it refreshed, not those it inserted: a note from another machine filed in a
        // folder or tagged with a tag that this context holds came in as an edit of those, and was never fetched.
        connect(m_context, &ManagedObjectContext::didMergeSave, this, [this](const SaveNotification& notification) {
            for (const ManagedObjectID& id : notification.inserted) {
                if (id.entityName() == QLatin1String("Note")) {
                    scheduleRefresh();
                    return;
                }
            }
        });
    }
    if (m_filterState)
        connect(m_filterState, &FilterAndSortState::changed, this, &NotesListModel::scheduleReapply);
    // Syncing only names the waiting state of a store without notes: with notes there it changes no row, and a
    // pass at each mirror write (each saved word of a recording) would place every row again, the list blank
    // meanwhile. A store that could not be read tries again.
    if (m_persistence)
        connect(m_persistence, &SharedPersistenceController::syncStateChanged, this, [this] {
            if (m_notes.isEmpty() || m_readFailed)
                scheduleReapply();
        });
    if (m_viewModel) {
        connect(m_viewModel, &NotesListViewModel::selectedNoteIDsChanged, this, &NotesListModel::selectionChanged);
        connect(
            m_viewModel, &NotesListViewModel::newNoteBeingRecordedChanged, this, &NotesListModel::recordingNoteChanged);
        connect(m_viewModel, &NotesListViewModel::isTranscriptionPausedChanged, this,
            &NotesListModel::recordingNoteChanged);
        // The recording mark follows the recorder too: it reports itself recording a moment after the workspace
        // names the note or resumes it, when no word has changed the note yet.
        if (ProcessTapRecorder* recorder = m_viewModel->recorder()) {
            connect(recorder, &ProcessTapRecorder::isRecordingChanged, this, &NotesListModel::recordingNoteChanged);
            connect(
                recorder, &ProcessTapRecorder::isRecordingNewNoteChanged, this, &NotesListModel::recordingNoteChanged);
        }
    }
    // "Today" and "Yesterday" move on at midnight, and a new time zone moves notes between days, while
    // the store may not change at all. A short repeating check, not a timer set for midnight: such a
    // timer runs late by as long as the machine slept, and misses a change of zone.
    Clock& clock = m_viewModel ? m_viewModel->clock() : Clock::system();
    clock.scheduleRepeating(std::chrono::minutes(1), this, [this] { checkDay(); });
    refresh();
}

void NotesListModel::checkDay()
{
    // The store could not be read: try again, and a pass that was coming reads with it.
    if (m_readFailed) {
        refreshNow();
        return;
    }
    // Only day sections have headers that name days.
    if (m_result.noteSections.isEmpty() || !m_result.noteSections.first().day.isValid() || m_refreshTimer.isActive())
        return;
    const QDateTime now = m_now().toLocalTime();
    // A zone with today's offset may still place other days' notes differently (its summer time differs).
    if (now.date() != m_today || now.offsetFromUtc() != m_utcOffset || QTimeZone::systemTimeZoneId() != m_zoneId)
        reapplyNow();
}

void NotesListModel::forgetNotes()
{
    // The store is being taken down (a repair): its notes are freed once this returns, and a row, a count or
    // the note screen must not reach them any more. An empty pass shows the empty store; the next one fetches.
    m_refreshTimer.stop();
    m_refetch = false;
    m_notes.clear();
    reapply();
    m_refetch = true;
}

void NotesListModel::setSearchText(const QString& text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    scheduleReapply();
}

void NotesListModel::scheduleRefresh()
{
    m_refetch = true;
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void NotesListModel::scheduleReapply()
{
    if (m_readFailed)
        m_refetch = true;
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void NotesListModel::refreshNow()
{
    m_refetch = true;
    m_refreshTimer.stop();
    refresh();
}

void NotesListModel::reapplyNow()
{
    m_refreshTimer.stop();
    reapply();
}

void NotesListModel::objectsChanged(
    const QList<ManagedObject*>& inserted, const QList<ManagedObject*>& updated, const QList<ManagedObject*>& deleted)
{
    // A merge of another context's inserts reports none by name: anything but edits of listed notes
    // (or of their tags and folders) fetches again.
    if (!inserted.isEmpty() || !deleted.isEmpty() || updated.isEmpty()) {
        scheduleRefresh();
        return;
    }
    if (m_refreshTimer.isActive())
        return; // a pass is coming anyway
    const NotesListInputs inputs = m_filterState
        ? NotesListInputs::from(*m_filterState, m_searchText, m_persistence && m_persistence->isSyncInProgress())
        : NotesListInputs { m_searchText, {}, {}, {}, {}, false };
    const NotesListPipeline pass(inputs, m_lastNow);
    QList<int> rows;
    for (ManagedObject* object : updated) {
        auto* note = qobject_cast<Note*>(object);
        if (!note) {
            // A tag or folder renamed or moved: the same notes, maybe in other places.
            scheduleReapply();
            return;
        }
        const int row = m_rowOfNote.value(note, -1);
        const bool listed = row >= 0;
        const bool matches
            = pass.matchesSearch(*note) && pass.matchesFolderFilter(*note) && pass.matchesTagFilter(*note);
        // A note whose sort key changed may move: a pass places it again.
        if (listed != matches
            || (listed && pass.sortKey(*note) != m_result.sortKeys[size_t(m_rows[size_t(row)].index)])) {
            scheduleReapply();
            return;
        }
        if (listed)
            rows.append(row);
    }
    // Edits that leave every note where it is: repaint their rows only.
    for (int row : std::as_const(rows))
        emit dataChanged(index(row), index(row));
}

void NotesListModel::refresh()
{
    if (m_refetch) {
        m_refetch = false;
        if (!m_context) {
            m_notes.clear();
        } else {
            auto request = Note::fetchRequest();
            request.sortDescriptors = { { QStringLiteral("timestamp"), false } };
            // Every pass counts and filters by tags: read them for all notes at once, not one query per note.
            request.relationshipKeyPathsForPrefetching = { QStringLiteral("tags") };
            try {
                m_notes = m_context->fetch(request);
                m_readFailed = false;
            } catch (const std::exception& e) {
                qWarning("notes list: fetch failed: %s", e.what());
                // A store that cannot be read (a full or failing disk) has not lost its notes: the list keeps
                // what it showed and reads again at the next change, filter or minute, until it can. A store
                // taken down (a repair) has none to keep; the window puts the list away.
                const PersistentContainer* container = m_context->container();
                if (!container || !container->isLoaded())
                    m_notes.clear();
                else if (!std::exchange(m_readFailed, true) && m_viewModel)
                    m_viewModel->reportReadFailure(QString::fromUtf8(e.what()));
            }
        }
        ++m_fetchCount;
    }
    reapply();
}

void NotesListModel::reapply()
{
    if (m_refetch) {
        refresh();
        return;
    }
    m_notes.removeIf([](const Note* note) { return !note || note->isDeleted(); });
    const bool syncing = m_persistence && m_persistence->isSyncInProgress();
    NotesListInputs inputs = m_filterState ? NotesListInputs::from(*m_filterState, m_searchText, syncing)
                                           : NotesListInputs { m_searchText, {}, {}, {}, {}, syncing };
    m_lastNow = m_now();
    m_utcOffset = m_lastNow.toLocalTime().offsetFromUtc();
    m_zoneId = QTimeZone::systemTimeZoneId();
    const NotesListPipeline pass(inputs, m_lastNow);

    beginResetModel();
    m_result = pass.run(m_notes);
    m_rows.clear();
    m_rows.reserve(size_t(m_result.filteredNotes.size() + m_result.noteSections.size()));
    m_today = pass.today();
    m_locale = pass.locale();
    m_rowOfNote.clear();
    m_rowOfNote.reserve(m_result.filteredNotes.size());
    int noteIndex = 0;
    for (qsizetype s = 0; s < m_result.noteSections.size(); ++s) {
        const NoteSection& section = m_result.noteSections.at(s);
        // A section of a day has a header; the one of the title and tag orders has none.
        if (section.day.isValid())
            m_rows.push_back(Row { nullptr, int(s) });
        for (Note* note : section.notes) {
            m_rowOfNote.insert(note, int(m_rows.size()));
            m_rows.push_back(Row { note, noteIndex });
            ++noteIndex;
        }
    }
    endResetModel();
    emit refreshed();
}

void NotesListModel::selectionChanged()
{
    if (!m_rows.empty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), { IsSelectedRole });
}

void NotesListModel::recordingNoteChanged()
{
    if (!m_rows.empty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), { IsRecordingRole });
}

int NotesListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

Qt::ItemFlags NotesListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return m_rows[size_t(index.row())].note ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QVariant NotesListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row& row = m_rows[size_t(index.row())];
    if (role == RowKindRole)
        return QVariant::fromValue(int(row.note ? RowKind::note : RowKind::header));
    if (!row.note)
        return role == HeaderTitleRole || role == Qt::DisplayRole ? QVariant(
                   NotesListPipeline::sectionHeaderTitle(m_result.noteSections.at(row.index).day, m_today, m_locale))
                                                                  : QVariant();
    const Note* note = row.note;
    if (!note || note->isDeleted())
        return {};
    switch (role) {
    case NoteRole:
        return QVariant::fromValue(static_cast<QObject*>(row.note));
    case RowIdentifierRole:
        return kRowPrefix + QString::number(row.index);
    case Qt::DisplayRole:
        return note->titleOrUntitled();
    case DateTextRole: {
        const QDateTime when = note->timestamp().value_or(m_lastNow).toLocalTime();
        return hasSummary(*note) ? QLocale().toString(when.time(), hoursAndMinutesFormat(QLocale()))
                                 : QLocale().toString(when.date(), QLocale::ShortFormat);
    }
    case PreviewRole:
        return previewText(*note);
    case Qt::AccessibleDescriptionRole: {
        // A screen reader hears what the row shows under its title, not the title alone.
        QStringList parts { data(index, DateTextRole).toString(), previewText(*note) };
        parts.removeAll(QString());
        return parts.join(QStringLiteral(", "));
    }
    case IsSelectedRole:
        return m_viewModel && m_viewModel->selectedNoteIDs().contains(note->objectID());
    case IsRecordingRole: {
        const Note* recording = m_viewModel ? m_viewModel->activeRecordingNote() : nullptr;
        return recording && recording->objectID() == note->objectID();
    }
    case IsProcessingRole:
        return isProcessing(*note);
    case TopPaddingRole:
        return row.index == 0 ? 15 : 0;
    default:
        return {};
    }
}

QString NotesListModel::hoursAndMinutesFormat(const QLocale& locale)
{
    static const QRegularExpression seconds(QStringLiteral("[:.]?s+"));
    return locale.timeFormat(QLocale::ShortFormat).remove(seconds).trimmed();
}

Note* NotesListModel::noteAt(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return nullptr;
    return m_rows[size_t(row)].note;
}

int NotesListModel::rowOf(const Note* note) const
{
    return m_rowOfNote.value(note, -1);
}

int NotesListModel::rowForIdentifier(const QString& id) const
{
    if (!id.startsWith(kRowPrefix))
        return -1;
    bool ok = false;
    const int noteIndex = id.mid(kRowPrefix.size()).toInt(&ok);
    if (!ok)
        return -1;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].note && m_rows[i].index == noteIndex)
            return int(i);
    return -1;
}

} // namespace pendra
