#pragma once

#include "ui/notes_list/NotesListPipeline.h"

#include <QAbstractListModel>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

namespace pendra {

class FilterAndSortState;
class ManagedObject;
class ManagedObjectContext;
class NotesListViewModel;
class SharedPersistenceController;

// The notes list as one flat model of section headers and note rows over the view context's notes.
// The notes are fetched again, once per turn of the event loop however many changes arrived, when the
// context changes or the search text or filter state does. Rows carry what the delegate paints; the
// selection and the recording mark come from the workspace at paint time.
class NotesListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        RowKindRole = Qt::UserRole + 1, // RowKind
        NoteRole, // Note* as QObject*
        RowIdentifierRole, // "notesListNoteRow-N" of note rows
        HeaderTitleRole,
        DateTextRole,
        PreviewRole,
        IsSelectedRole,
        IsRecordingRole,
        IsProcessingRole,
        TopPaddingRole,
    };
    enum class RowKind { header, note };

    NotesListModel(ManagedObjectContext* context, FilterAndSortState* filterState, NotesListViewModel* viewModel,
        SharedPersistenceController* persistence, QObject* parent = nullptr);

    void setSearchText(const QString& text);
    const QString& searchText() const { return m_searchText; }
    // The time each pass takes as "now"; tests fix it.
    void setNowProvider(std::function<QDateTime()> now) { m_now = std::move(now); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // All fetched notes in store order, and the last pass's results.
    const QList<Note*>& notes() const { return m_notes; }
    const QList<Note*>& filteredNotes() const { return m_result.filteredNotes; }
    NotesListEmptyState emptyStateKind() const { return m_result.emptyStateKind; }
    const QList<NoteSection>& sections() const { return m_result.noteSections; }
    Note* noteAt(int row) const;
    int rowOf(const Note* note) const;
    // The row whose identifier is id ("notesListNoteRow-3"), or -1.
    int rowForIdentifier(const QString& id) const;
    // The locale's short time format without its seconds: a row shows hours and minutes.
    static QString hoursAndMinutesFormat(const QLocale& locale);

    // Fetches the notes again and runs a pass, now (dropping a pending one) or on the next turn.
    void refreshNow();
    void scheduleRefresh();
    // Runs a pass over the notes fetched last, now or on the next turn: for changes that cannot add or
    // remove notes (filters, search, sort, an edited note that moves).
    void reapplyNow();
    void scheduleReapply();
    // How many times the notes were fetched from the store.
    int fetchCount() const { return m_fetchCount; }
    // The last fetch failed: the notes are those of the fetch before.
    bool readFailed() const { return m_readFailed; }

signals:
    // After every pass.
    void refreshed();

private:
    // A note row (note set, index in m_result.filteredNotes and m_result.sortKeys) or a header row (no
    // note, index in m_result.noteSections, whose title is made when it is shown): small, as there is
    // one per note.
    struct Row {
        Note* note = nullptr;
        int index = -1;
    };
    void refresh();
    void reapply();
    // Rows to repaint: the selection, or the recording mark, may have moved.
    void selectionChanged();
    void recordingNoteChanged();
    // Places the notes again once the local day or zone is no longer the one of the last pass.
    void checkDay();
    // Lets go of every note before the context frees them.
    void forgetNotes();
    void objectsChanged(const QList<ManagedObject*>& inserted, const QList<ManagedObject*>& updated,
        const QList<ManagedObject*>& deleted);

    QPointer<ManagedObjectContext> m_context;
    QPointer<FilterAndSortState> m_filterState;
    QPointer<NotesListViewModel> m_viewModel;
    QPointer<SharedPersistenceController> m_persistence;
    QString m_searchText;
    std::function<QDateTime()> m_now;
    QTimer m_refreshTimer;
    bool m_refetch = false; // the pending pass fetches first
    bool m_readFailed = false;
    int m_fetchCount = 0;
    QHash<const Note*, int> m_rowOfNote;
    QList<Note*> m_notes;
    NotesListPipeline::Result m_result;
    std::vector<Row> m_rows;
    QDate m_today; // of the last pass, for the headers' titles
    int m_utcOffset = 0; // of the local zone at the last pass
    QByteArray m_zoneId; // the local zone at the last pass
    QLocale m_locale;
    QDateTime m_lastNow;
};

} // namespace pendra
