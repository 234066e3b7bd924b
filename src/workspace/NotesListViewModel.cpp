/*
 * Holds the state behind the notes list: selection, alerts, the note being recorded, summaries in
 * progress and transcript imports. Most setters store a value and emit their signal only on a real
 * change, so views follow the signals. Events from the recorder, the notification helper and the
 * store arrive through callbacks connected in the constructor, and several are handed to the main
 * thread behind a weak pointer. Deletions pass through one chain: a running recording of a doomed
 * note is stopped first, then the notes still alive are deleted and saved, then the caller's
 * completion runs. The destructor settles placeholders that unfinished work left in notes.
 */
#include "workspace/NotesListViewModel.h"

#include "audio/AudioRecordingPermission.h"
#include "audio/ProcessTapRecorder.h"
#include "meetings/MeetingDetectionService.h"
#include "meetings/NotificationHelper.h"
#include "platform/Console.h"
#include "platform/LocaleDates.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "session/SharedAuthManager.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"
#include "summaries/StreamingSummaryViewModel.h"
#include "summaries/SummarizationStreamingService.h"
#include "summaries/SummaryWriteBack.h"

#include <QLocale>
#include <QTimer>

#include <utility>

namespace pendra {

namespace {

    // Tells the setters whether anything changed, so they emit only then. A view that writes back
    // the value it has just been told gets false here, and the signal loop ends.
    template <typename T> bool assign(T& member, const T& value)
    {
        if (member == value)
            return false;
        member = value;
        return true;
    }

    // The summary streams of the note screens: a 401 starts the session's recovery, as any backend call's does.
    StreamingSummaryViewModel::ClientFactory summaryClientFactory(SharedAuthManager* authManager)
    {
        // The factory is kept and may run long after it was made, so it holds the auth manager
        // weakly. If the manager is gone when a 401 arrives, the failure handler does nothing.
        QPointer<SharedAuthManager> auth(authManager);
        return [auth](const QString& accessToken) -> StreamingSummarizationClient* {
            StreamingSummarizationClient* client = StreamingSummaryViewModel::defaultClientFactory(accessToken);
            // Only the real streaming service has the authentication hook. A client of another
            // class, such as a substitute one, fails the cast and is returned as it is.
            if (auto* service = qobject_cast<SummarizationStreamingService*>(client)) {
                service->setOnAuthenticationFailure([auth] {
                    if (auth)
                        auth->handleAuthenticationFailure();
                });
            }
            return client;
        };
    }

    QString noteLabel(const Note& note)
    {
        // For the console only. A missing id reads "unknown" and a missing title "Untitled", but a
        // title that is present and empty stays empty.
        const QString id = note.id() ? note.id()->toString(QUuid::WithoutBraces).toUpper() : QStringLiteral("unknown");
        return id + QStringLiteral(" - Title: ") + note.title().value_or(QStringLiteral("Untitled"));
    }

} // namespace

NotesListViewModel::NotesListViewModel(ManagedObjectContext* viewContext, ProcessTapRecorder* recorder,
    SharedPersistenceController* persistenceController, SharedAuthManager* authManager,
    AudioRecordingPermission* audioPermission, NotificationHelper* notifications,
    MeetingDetectorFactory detectorFactory, Clock* clock, QObject* parent)
    : QObject(parent)
    , m_viewContext(viewContext)
    , m_recorder(recorder)
    , m_persistenceController(persistenceController)
    , m_authManager(authManager)
    , m_audioPermission(audioPermission)
    , m_notifications(notifications)
    , m_detectorFactory(std::move(detectorFactory))
    , m_clock(clock ? clock : &Clock::system())
    , m_streamingSummaryViewModel(new StreamingSummaryViewModel(summaryClientFactory(authManager),
          StreamingSummaryViewModel::kDefaultInactivityTimeoutNanoseconds, nullptr, this))
{
    // The callbacks below can be queued and run after this object is destroyed. Each one checks
    // this weak pointer on the main thread, right before use, because a check made at queueing
    // time would prove nothing later.
    QPointer<NotesListViewModel> self(this);
    if (m_recorder) {
        // The recorder may call from anywhere; the work always runs here, later, and not at all once we are gone.
        m_recorder->setOnInactivityDetected([self] {
            runOnMain(self, [self] {
                if (self)
                    self->handleInactivityDetected();
            });
        });
        m_recorder->setOnTranscriptionLimitReached([self] {
            runOnMain(self, [self] {
                if (self)
                    self->handleTranscriptionLimitReached();
            });
        });
        m_recorder->setInactivityTimeout(inactivityTimeoutDuration);
        connect(m_recorder, &ProcessTapRecorder::captureLost, this, [this] { handleCaptureLost(); });
        // Once per outage that outlasts the quick reconnects: the recording's timer keeps running, and without a
        // word the user would learn only from the transcript that what was said meanwhile is not in it.
        connect(m_recorder, &ProcessTapRecorder::liveTranscriptionStateChanged, this, [this] {
            // The signal comes for every change of the live state, recovery included; only the
            // step to unavailable is worth an alert.
            if (m_recorder->liveTranscriptionState() != ProcessTapRecorder::LiveTranscriptionState::unavailable)
                return;
            console(QStringLiteral("⚠️ Live transcription is unavailable; the recording goes on"));
            raiseTranscriptionAlert(kLiveTranscriptionUnavailableMessage);
        });
        // The stop completes with the transcript it has; the user learns that its end may be missing, or, for a
        // recording without a word, that it has no transcript at all (its note is discarded as empty).
        connect(m_recorder, &ProcessTapRecorder::lastMomentsMissing, this, [this](const QString& reason) {
            console(QStringLiteral("⚠️ The end of the recording may be missing from its transcript: ") + reason);
            raiseTranscriptionAlert((recordingHeardWords() ? kLastMomentsMissingMessage : kNothingTranscribedMessage)
                + QLatin1Char(' ') + reason);
        });
        connect(m_recorder, &ProcessTapRecorder::transcriptionChanged, this, [this] {
            // Merges bursts: the first change sets the flag and schedules a copy for the next turn
            // of the event loop, and further changes return here. Five signals before the timer
            // fires lead to one copy into the note.
            if (std::exchange(m_liveTranscriptCopyScheduled, true))
                return;
            QTimer::singleShot(0, this, [this] {
                // Cleared before the copy, so that a change arriving while the note is being
                // written schedules a new copy instead of being swallowed.
                m_liveTranscriptCopyScheduled = false;
                keepLiveTranscriptInNote();
            });
        });
    }
    if (m_audioPermission)
        console(QStringLiteral("Got audioPermission from the application: system audio %1, microphone %2")
                    .arg(AudioRecordingPermission::rawValue(m_audioPermission->status()),
                        AudioRecordingPermission::rawValue(m_audioPermission->microphoneStatus())));
    else
        console(
            QStringLiteral("WARNING: Could not access the application's audio permission for permission management in "
                           "NotesListViewModel init"));
    startPermissionRefreshTimer();
    // Calling an empty std::function throws, so a caller that passes no factory gets the real
    // detection service.
    if (!m_detectorFactory)
        m_detectorFactory = [] { return std::make_unique<MeetingDetectionService>(); };
    if (m_notifications) {
        // The helper prints the error of a refused request itself.
        m_notifications->requestAuthorization(this, [self](bool granted) {
            runOnMain(self, [self, granted] {
                if (self)
                    self->handleNotificationPermission(granted);
            });
        });
    } else {
        // Without a helper the answer counts as a refusal. It takes the same handler as a real
        // answer, so the steps after it need no second path.
        runOnMain(this, [self] {
            if (self)
                self->handleNotificationPermission(false);
        });
    }
    // A summary being made for a note that is deleted stops: nothing would be written anyway.
    if (m_viewContext) {
        connect(m_viewContext, &ManagedObjectContext::objectsDidChange, this,
            [this](const QList<ManagedObject*>&, const QList<ManagedObject*>&, const QList<ManagedObject*>& deleted) {
                if (!deleted.isEmpty() && !m_summaryGenerations.isEmpty())
                    cancelGenerationsOfGoneNotes();
                // The paused recording's note deleted elsewhere (on another machine): there is nothing left to
                // resume into, and Resume would record words that no note keeps.
                if (m_newNoteBeingRecorded && m_newNoteBeingRecorded->isDeleted()
                    && deleted.contains(m_newNoteBeingRecorded.data())) {
                    // Still recording, it would go on capturing words that no note keeps: it stops, as it does
                    // when its note is deleted here.
                    if (m_isTranscriptionPaused)
                        clearRecordingState(m_newNoteBeingRecorded);
                    else
                        deleteNoteStoppingRecording(m_newNoteBeingRecorded, {});
                }
            });
    }
    NotificationCenter::defaultCenter().observe(kCreateNewNoteFromMeeting, this,
        [this](const Notification& notification) { handleMeetingNotificationAction(notification); });
}

NotesListViewModel::~NotesListViewModel()
{
    // The refresh re-arms itself after each run, so it has to be cancelled here to end.
    m_permissionRefreshTimer.cancel();
    if (m_meetingDetectionService)
        m_meetingDetectionService->stopMonitoring();
    // The summaries being written go with this object (at sign-out, say): no note may keep the
    // placeholder in place of the summary it had.
    if (m_persistenceController) {
        for (auto it = m_summariesBeforePlaceholder.cbegin(); it != m_summariesBeforePlaceholder.cend(); ++it) {
            // Put back only where the placeholder still stands. A summary that has replaced it
            // since is newer than the remembered one and must not be overwritten.
            Note* note = liveNote(it.key());
            if (note && note->summary() == kSummaryPlaceholder)
                restoreSummary(it.key(), it.value());
        }
    }
    // An import whose answer can no longer arrive says so, where its loading text would stay for good:
    // the next launch keeps the placeholder of a note with an address.
    if (!m_loadingTranscriptNoteIDs.isEmpty() && m_persistenceController) {
        // The list may hold null entries for notes that no longer exist; markImportsCutShort skips
        // them.
        QList<Note*> imports;
        for (const ManagedObjectID& id : std::as_const(m_loadingTranscriptNoteIDs))
            imports.append(liveNote(id));
        markImportsCutShort(imports);
    }
}

// Replaces the transcript of each given note only if its trimmed text is still one of the known
// loading texts. A transcript that did arrive, or text typed by the user, is left alone. One save
// covers all the notes, and none is made when nothing was replaced.
void NotesListViewModel::markImportsCutShort(const QList<Note*>& notes)
{
    bool changed = false;
    for (Note* note : notes) {
        if (!note || note->isDeleted()
            || !SharedPersistenceController::transcriptPlaceholderTexts().contains(
                note->transcription().value_or(QString()).trimmed()))
            continue;
        note->setTranscription(kImportCutShortText);
        changed = true;
    }
    if (!changed)
        return;
    // The destructor calls this, and an exception that leaves a destructor ends the program. A
    // refused save is therefore only logged.
    try {
        m_persistenceController->saveContext();
    } catch (const StoreError& error) {
        console(QStringLiteral("Failed to save imports cut short: ") + error.localizedDescription());
    }
}

// MARK: published state

Note* NotesListViewModel::liveNote(const ManagedObjectID& id) const
{
    if (!m_viewContext || !id.isValid())
        return nullptr;
    // The lookup can throw for an object the store no longer has. Callers need only one answer for
    // a note that is deleted, detached from its context or not found, so all of these give null.
    try {
        auto* note = qobject_cast<Note*>(m_viewContext->existingObject(id));
        if (note && !note->isDeleted() && note->managedObjectContext())
            return note;
    } catch (const StoreError&) {
    }
    return nullptr;
}

void NotesListViewModel::setNewNoteBeingRecorded(Note* note)
{
    if (m_newNoteBeingRecorded == note)
        return;
    m_newNoteBeingRecorded = note;
    emit newNoteBeingRecordedChanged();
}

void NotesListViewModel::setIsTranscriptionPaused(bool on)
{
    if (assign(m_isTranscriptionPaused, on))
        emit isTranscriptionPausedChanged();
}

void NotesListViewModel::setAccumulatedTranscription(const QString& text)
{
    if (assign(m_accumulatedTranscription, text))
        emit accumulatedTranscriptionChanged();
}

// The value lives in the user defaults, not in a member, so it outlasts the process. An empty
// stored string counts as no pending note, the same as a missing key.
std::optional<QString> NotesListViewModel::pendingNewNoteIDURIString() const
{
    const QVariant value = UserDefaults::standard().value(kPendingNewNoteKey);
    if (!value.isValid() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

void NotesListViewModel::setPendingNewNoteIDURIString(const std::optional<QString>& uri)
{
    if (uri)
        UserDefaults::standard().setValue(kPendingNewNoteKey, *uri);
    else
        UserDefaults::standard().remove(kPendingNewNoteKey);
}

void NotesListViewModel::setSelectedNoteIDs(const QSet<ManagedObjectID>& ids)
{
    if (assign(m_selectedNoteIDs, ids))
        emit selectedNoteIDsChanged();
}

void NotesListViewModel::setSelectedDetailTab(int tab)
{
    if (assign(m_selectedDetailTab, tab))
        emit selectedDetailTabChanged();
}

void NotesListViewModel::setShowContextualDeleteConfirm(bool on)
{
    if (assign(m_showContextualDeleteConfirm, on))
        emit showContextualDeleteConfirmChanged();
}

void NotesListViewModel::setNoteToDeleteViaContext(Note* note)
{
    if (m_noteToDeleteViaContext == note)
        return;
    m_noteToDeleteViaContext = note;
    emit noteToDeleteViaContextChanged();
}

void NotesListViewModel::setContextualDeleteAlertMessage(const QString& text)
{
    if (assign(m_contextualDeleteAlertMessage, text))
        emit contextualDeleteAlertMessageChanged();
}

void NotesListViewModel::setShowTrashDeleteConfirm(bool on)
{
    if (assign(m_showTrashDeleteConfirm, on))
        emit showTrashDeleteConfirmChanged();
}

void NotesListViewModel::setShowDeleteWithNotesConfirm(bool on)
{
    if (assign(m_showDeleteWithNotesConfirm, on))
        emit showDeleteWithNotesConfirmChanged();
}

void NotesListViewModel::setNoteToDeleteWithNotes(Note* note)
{
    if (m_noteToDeleteWithNotes == note)
        return;
    m_noteToDeleteWithNotes = note;
    emit noteToDeleteWithNotesChanged();
}

void NotesListViewModel::setShowSystemAudioPermissionAlert(bool on)
{
    if (assign(m_showSystemAudioPermissionAlert, on))
        emit showSystemAudioPermissionAlertChanged();
}

void NotesListViewModel::setShowInactivityModal(bool on)
{
    if (assign(m_showInactivityModal, on))
        emit showInactivityModalChanged();
}

void NotesListViewModel::setShowTranscriptionLengthLimitAlert(bool on)
{
    if (assign(m_showTranscriptionLengthLimitAlert, on))
        emit showTranscriptionLengthLimitAlertChanged();
}

void NotesListViewModel::setShowTranscriptionAlert(bool on)
{
    // A repeated "off" stops here. Only a real change from shown to hidden moves the queue of
    // waiting alerts on, so one dismissal brings up at most one further alert.
    if (!assign(m_showTranscriptionAlert, on))
        return;
    emit showTranscriptionAlertChanged();
    if (!on)
        raiseNextAlertLater(&NotesListViewModel::m_showTranscriptionAlert,
            &NotesListViewModel::m_pendingTranscriptionAlerts, &NotesListViewModel::raiseTranscriptionAlert);
}

// Shared by the transcription and YouTube alerts; the member pointers choose which flag, queue and
// raise method are used. Say A is shown and B waits: dismissing A clears the flag and queues this
// step, which takes B from the front and raises it, setting the flag again. B's own dismissal then
// brings up whatever came after it.
void NotesListViewModel::raiseNextAlertLater(bool NotesListViewModel::*shown, QStringList NotesListViewModel::*pending,
    void (NotesListViewModel::*raise)(const QString&))
{
    // The next alert that came while one was up, once the dismissal has been handled.
    if ((this->*pending).isEmpty())
        return;
    QPointer<NotesListViewModel> self(this);
    runOnMain(this, [self, shown, pending, raise] {
        // Both conditions are tested again because time has passed: a new alert may have gone up
        // in between. The waiting message then stays in the queue until that alert is dismissed.
        if (self && !(self->*shown) && !(self->*pending).isEmpty())
            (self->*raise)((self->*pending).takeFirst());
    });
}

void NotesListViewModel::raiseTranscriptionAlert(const QString& message)
{
    // One alert at a time: a loss told while another alert is up (a lost device, then the stop that cannot
    // finish its transcript) waits for its turn instead of replacing the text of the one the user reads.
    if (m_showTranscriptionAlert) {
        // A message that is already on screen or already waiting is dropped, so a repeated loss
        // does not make the user dismiss the same text again and again.
        if (message != m_transcriptionAlertMessage && !m_pendingTranscriptionAlerts.contains(message))
            m_pendingTranscriptionAlerts.append(message);
        return;
    }
    // The text goes in before the flag, so that whoever reacts to the flag finds the right
    // message. The other alerts here keep the same order.
    setTranscriptionAlertMessage(message);
    setShowTranscriptionAlert(true);
}

void NotesListViewModel::setTranscriptionAlertMessage(const QString& text)
{
    if (assign(m_transcriptionAlertMessage, text))
        emit transcriptionAlertMessageChanged();
}

void NotesListViewModel::setShowSyncError(bool on)
{
    if (assign(m_showSyncError, on))
        emit showSyncErrorChanged();
}

void NotesListViewModel::setSyncErrorMessage(const QString& text)
{
    if (assign(m_syncErrorMessage, text))
        emit syncErrorMessageChanged();
}

void NotesListViewModel::setShowYouTubeTranscriptErrorAlert(bool on)
{
    if (!assign(m_showYouTubeTranscriptErrorAlert, on))
        return;
    emit showYouTubeTranscriptErrorAlertChanged();
    if (!on)
        raiseNextAlertLater(&NotesListViewModel::m_showYouTubeTranscriptErrorAlert,
            &NotesListViewModel::m_pendingYouTubeTranscriptErrors, &NotesListViewModel::raiseYouTubeTranscriptError);
}

// Unlike the transcription alerts, equal messages are not merged: two imports that fail with the
// same text are shown one after the other.
void NotesListViewModel::raiseYouTubeTranscriptError(const QString& message)
{
    // One alert at a time: a failure while it is up waits for its turn instead of being lost behind it.
    if (m_showYouTubeTranscriptErrorAlert) {
        m_pendingYouTubeTranscriptErrors.append(message);
        return;
    }
    setYouTubeTranscriptError(message);
    setShowYouTubeTranscriptErrorAlert(true);
}

void NotesListViewModel::setYouTubeTranscriptError(const QString& text)
{
    if (assign(m_youTubeTranscriptError, text))
        emit youTubeTranscriptErrorChanged();
}

// To be called after each change to the table of running summaries. Several can run at once, but
// the single-value properties describe only the one with the highest request number. With requests
// 3 and 5 running they name the note of 5; when 5 ends they fall back to 3, and when the table is
// empty both the note and the start time become empty.
void NotesListViewModel::generationsDidChange()
{
    std::optional<ManagedObjectID> id;
    std::optional<QDateTime> at;
    // Request numbers have to start above 0, as an entry numbered 0 would never be picked.
    quint64 latest = 0;
    for (auto it = m_summaryGenerations.cbegin(); it != m_summaryGenerations.cend(); ++it) {
        if (it->request > latest) {
            latest = it->request;
            id = it.key();
            at = it->startedAt;
        }
    }
    const bool generating = !m_summaryGenerations.isEmpty();
    if (assign(m_isGeneratingSummary, generating))
        emit isGeneratingSummaryChanged();
    if (assign(m_generatingSummaryNoteID, id))
        emit generatingSummaryNoteIDChanged();
    if (assign(m_generatingSummaryStartedAt, at))
        emit generatingSummaryStartedAtChanged();
    // Emitted even when the newest request stays the same, since an older entry may have come or
    // gone and views that look at a particular note need to know.
    emit summaryGenerationsChanged();
}

void NotesListViewModel::insertLoading(const ManagedObjectID& id)
{
    if (m_loadingTranscriptNoteIDs.contains(id))
        return;
    // Ids stay in this set until the import ends one way or another. The destructor reads it to
    // find the notes whose loading text would otherwise remain.
    m_loadingTranscriptNoteIDs.insert(id);
    emit loadingTranscriptNoteIDsChanged();
}

void NotesListViewModel::removeLoading(const ManagedObjectID& id)
{
    if (m_loadingTranscriptNoteIDs.remove(id))
        emit loadingTranscriptNoteIDsChanged();
}

void NotesListViewModel::removeFromSelection(const ManagedObjectID& id)
{
    if (m_selectedNoteIDs.remove(id))
        emit selectedNoteIDsChanged();
}

// MARK: permissions

void NotesListViewModel::startPermissionRefreshTimer()
{
    // Cancelling first keeps a single chain of refreshes when this is called again.
    m_permissionRefreshTimer.cancel();
    schedulePermissionRefresh();
}

// Schedules one run, which schedules the next after it has refreshed. The interval is thus counted
// from the end of a refresh, and two refreshes never overlap.
void NotesListViewModel::schedulePermissionRefresh()
{
    m_permissionRefreshTimer = m_clock->schedule(permissionRefreshInterval, this, [this] {
        refreshPermissions();
        schedulePermissionRefresh();
    });
}

void NotesListViewModel::refreshPermissions()
{
    if (!m_audioPermission)
        return;
    // Both states are read before the updates so that they can be compared afterwards. Views are
    // told only if one of them differs, not at each tick of the timer.
    const auto status = m_audioPermission->status();
    const auto microphone = m_audioPermission->microphoneStatus();
    m_audioPermission->updateMicrophoneStatus();
    m_audioPermission->updateStatus();
    if (m_audioPermission
        && (m_audioPermission->status() != status || m_audioPermission->microphoneStatus() != microphone))
        emit objectWillChange();
}

// MARK: selection

void NotesListViewModel::selectNote(Note* note, bool extendSelection)
{
    if (!note)
        return;
    // Posted while the old selection still stands, so that edits in the open note can be stored
    // before another note takes its place.
    NotificationCenter::defaultCenter().post(kSaveCurrentNote);
    const ManagedObjectID id = note->objectID();
    if (extendSelection) {
        // Works on a copy, so the setter can compare it with the current set and emit once.
        // Extending toggles the note and leaves the detail tab as it is.
        QSet<ManagedObjectID> ids = m_selectedNoteIDs;
        if (ids.contains(id))
            ids.remove(id);
        else
            ids.insert(id);
        setSelectedNoteIDs(ids);
        return;
    }
    // A plain click on the only selected note deselects it. From {A, B} a click on A gives {A},
    // and a second click gives an empty selection.
    if (m_selectedNoteIDs == QSet<ManagedObjectID> { id }) {
        setSelectedNoteIDs({});
        return;
    }
    setSelectedNoteIDs({ id });
    // A summary of the note that failed while another note was shown is told on its Summary tab: the note's
    // transcript would hide it, and the note screen takes it as seen.
    setSelectedDetailTab(m_unseenSummaryFailures.contains(id) ? 0 : defaultDetailTab(*note));
}

int NotesListViewModel::defaultDetailTab(const Note& note)
{
    // Tab 0 shows the summary and 2 is the choice when there is none. A summary made only of
    // spaces or line breaks counts as none.
    return note.summary().value_or(QString()).trimmed().isEmpty() ? 2 : 0;
}

// Gives the note only while sound is really being recorded for it. During a pause
// m_newNoteBeingRecorded is still set, yet this returns null; isRecordingSessionActive is the
// check that counts a pause as active.
Note* NotesListViewModel::activeRecordingNote() const
{
    if (!m_recorder || !m_recorder->isRecording() || !m_recorder->isRecordingNewNote() || m_isTranscriptionPaused)
        return nullptr;
    if (!m_newNoteBeingRecorded || m_newNoteBeingRecorded->isDeleted())
        return nullptr;
    return m_newNoteBeingRecorded;
}

void NotesListViewModel::selectRecordingNote()
{
    Note* note = activeRecordingNote();
    if (!note)
        return;
    setSelectedNoteIDs({ note->objectID() });
    setSelectedDetailTab(2);
}

void NotesListViewModel::clearSelection()
{
    if (!m_selectedNoteIDs.isEmpty())
        setSelectedNoteIDs({});
}

void NotesListViewModel::requestContextualDelete(Note* note)
{
    setNoteToDeleteViaContext(note);
    // The date is taken in local time, as the user knows it: a note stamped 23:30 UTC is named
    // with the next day's date at UTC+2. A null note falls back to today.
    const QDate date = note ? note->timestampOrNow().toLocalTime().date() : QDate::currentDate();
    setContextualDeleteAlertMessage(QStringLiteral("Are you sure you want to delete the note from ")
        + longDateWithoutWeekday(date) + QStringLiteral("? This action cannot be undone."));
    setShowContextualDeleteConfirm(true);
}

// MARK: saving

bool NotesListViewModel::saveContext(QString* failure)
{
    // Needs a persistence controller. On failure the sync error alert is already on its way when
    // this returns false, so a caller decides only what to do with its data and must not report
    // the error again. The optional failure string receives the bare description.
    try {
        m_persistenceController->saveContext();
        console(QStringLiteral("✅ Context saved with CloudKit sync"));
        return true;
    } catch (const StoreError& error) {
        if (failure)
            *failure = error.localizedDescription();
        console(QStringLiteral("❌ Failed to save context: ") + error.localizedDescription());
        console(QStringLiteral("❌ Error details: ") + error.localizedDescription());
        console(QStringLiteral("❌ Error domain: ") + error.domain);
        console(QStringLiteral("❌ Error code: %1").arg(error.code));
        console(
            QStringLiteral("❌ Error userInfo: ") + QString::number(error.userInfo.size()) + QStringLiteral(" keys"));
        raiseSyncError(error.localizedDescription());
        return false;
    }
}

void NotesListViewModel::raiseSyncError(const QString& description)
{
    showSyncErrorLater(QStringLiteral("Failed to save changes: ") + description
        + QStringLiteral("\n\nPlease check your internet connection and iCloud settings."));
}

void NotesListViewModel::reportReadFailure(const QString& description)
{
    showSyncErrorLater(QStringLiteral("Failed to load notes: ") + description);
}

// The alert is raised from the main thread, not from within the failing save or read. There is no
// queue here: a second error replaces the text of the first if that is still shown.
void NotesListViewModel::showSyncErrorLater(const QString& message)
{
    QPointer<NotesListViewModel> self(this);
    runOnMain(this, [self, message] {
        if (!self)
            return;
        self->setSyncErrorMessage(message);
        self->setShowSyncError(true);
    });
}

// MARK: deleting

void NotesListViewModel::prepareNotesForDeletion(const QList<Note*>& notes, Done done)
{
    // Walks the notes in order and releases the recording state of the one being recorded; the
    // rest pass straight through. For A, R, B with R recording, A is skipped, R waits until the
    // recorder has stopped, B is skipped, and index 3 equals the size, so done runs. An empty list
    // runs done at once. The pointers are weak because a note can vanish during the wait.
    QList<QPointer<Note>> queue;
    for (Note* note : notes)
        queue.append(note);
    QPointer<NotesListViewModel> self(this);
    // The function has to call itself from a later callback, so it lives on the heap and its
    // closure holds a reference to itself. That cycle keeps it alive while the recorder stops, and
    // the last step breaks it.
    auto step = std::make_shared<std::function<void(qsizetype)>>();
    *step = [self, queue, done, step](qsizetype index) {
        if (!self)
            return;
        if (index >= queue.size()) {
            // Resetting step destroys this very closure and its captures: keep done on the stack.
            const Done finished = done;
            *step = nullptr; // breaks the cycle
            if (finished)
                finished();
            return;
        }
        Note* note = queue.at(index);
        if (!note || self->m_newNoteBeingRecorded != note) {
            (*step)(index + 1);
            return;
        }
        // Taken now, because the note may no longer exist when the recorder has stopped, and the
        // pending entry must still be recognised by its address.
        const QString uri = note->objectID().uriRepresentation().toString();
        auto clear = [self, note = QPointer<Note>(note), uri, step, index] {
            if (!self)
                return;
            // Compared again after the wait: if another note has become the recorded one in the
            // meantime, its state must not be wiped.
            if (self->m_newNoteBeingRecorded == note) {
                self->setNewNoteBeingRecorded(nullptr);
                self->setIsTranscriptionPaused(false);
                self->setAccumulatedTranscription(QString());
            }
            if (self->pendingNewNoteIDURIString() == uri)
                self->setPendingNewNoteIDURIString(std::nullopt);
            (*step)(index + 1);
        };
        // A paused or finished recording has nothing to stop, so its state is released at once.
        // Otherwise the deletion waits for the recorder; the text it hands back is ignored, since
        // its note is about to go.
        if (!self->m_isTranscriptionPaused && self->m_recorder && self->m_recorder->isRecording()
            && self->m_recorder->isRecordingNewNote())
            self->stopRecorder([clear](const QString&) { clear(); });
        else
            clear();
    };
    (*step)(0);
}

void NotesListViewModel::deleteNotesNow(const QList<Note*>& notes)
{
    if (notes.isEmpty())
        return;
    // The first attempt below may throw after some notes are already gone. Weak pointers let the
    // fallback tell which are left.
    QList<QPointer<Note>> guarded;
    for (Note* note : notes)
        guarded.append(note);
    try {
        m_persistenceController->deleteNotesWithSync(notes);
    } catch (const StoreError& error) {
        console(QStringLiteral("❌ Failed to delete note with CloudKit sync: ") + error.localizedDescription());
        // Other unsaved changes go first, so that a refused deletion can be taken back alone below.
        if (m_viewContext->hasChanges() && !saveContext())
            return;
        // The fallback deletes one by one through the context, skipping the notes that the failed
        // attempt had already marked as deleted.
        for (const QPointer<Note>& note : std::as_const(guarded)) {
            if (note && !note->isDeleted())
                m_viewContext->deleteObject(note);
        }
        // Saved here, so a failure reaches the user as "Sync Error" instead of waiting unsaved. A deletion
        // the store refuses is taken back: left pending, it would fail every later save with it.
        if (!saveContext())
            m_viewContext->rollback();
    }
}

// The common path of all the user's delete commands. The completion runs after the attempt whether
// or not the store accepted it, so callers must not take it as proof of deletion. An empty
// perNoteLog turns off the line for each note.
void NotesListViewModel::deleteChosenNotes(
    const QList<QPointer<Note>>& notes, const QString& perNoteLog, Done afterwards)
{
    QList<Note*> raw;
    for (const auto& note : notes) {
        if (note)
            raw.append(note);
    }
    QPointer<NotesListViewModel> self(this);
    prepareNotesForDeletion(raw, [self, notes, perNoteLog, afterwards] {
        if (!self)
            return;
        // Stopping a recording may have taken a while, so the notes are checked again here, and
        // those deleted or detached meanwhile are left out.
        QList<Note*> live;
        for (const auto& note : notes) {
            if (!note || note->isDeleted() || !note->managedObjectContext())
                continue;
            if (!perNoteLog.isEmpty())
                console(perNoteLog + noteLabel(*note));
            live.append(note);
        }
        self->deleteNotesNow(live);
        SummaryWriteBack::verifyCloudKitDeletionSync(*self->m_persistenceController);
        if (afterwards)
            afterwards();
    });
}

void NotesListViewModel::deleteNotes(const QList<int>& offsets, const QList<Note*>& notes, Done done)
{
    // Offsets are positions in the list passed along, and any outside it are ignored: with three
    // notes, offsets 4 and 0 select only the first. Sorting makes the deletion follow the list's
    // order.
    QList<int> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    QList<QPointer<Note>> chosen;
    for (int offset : sorted) {
        if (offset >= 0 && offset < notes.size())
            chosen.append(notes.at(offset));
    }
    console(QStringLiteral("🗑️ Starting deletion of %1 notes").arg(chosen.size()));
    deleteChosenNotes(chosen, QStringLiteral("🗑️ Deleting note: "), std::move(done));
}

void NotesListViewModel::deleteContextNote(Note* note, Done done)
{
    if (note)
        console(QStringLiteral("🗑️ Starting contextual deletion of note: ") + noteLabel(*note));
    QPointer<NotesListViewModel> self(this);
    // A null note is dropped on the way, so nothing is deleted, but the pending choice is still
    // cleared and done still runs.
    deleteChosenNotes({ note }, QString(), [self, done] {
        if (self)
            self->setNoteToDeleteViaContext(nullptr);
        if (done)
            done();
    });
}

void NotesListViewModel::deleteSelectedNotes(const QList<Note*>& notes, Done done)
{
    QList<QPointer<Note>> chosen;
    QSet<ManagedObjectID> going;
    for (Note* note : notes) {
        // A note goes only if it is both selected and in the given list, so a selected note the
        // caller did not pass is kept.
        if (note && m_selectedNoteIDs.contains(note->objectID())) {
            chosen.append(note);
            going.insert(note->objectID());
        }
    }
    console(QStringLiteral("🗑️ Starting bulk deletion of %1 selected notes").arg(chosen.size()));
    QPointer<NotesListViewModel> self(this);
    // A recording note goes only once its recording has stopped, a moment later: a note the user opened
    // meanwhile stays selected.
    deleteChosenNotes(chosen, QStringLiteral("🗑️ Deleting selected note: "), [self, done, going] {
        // Only the deleted ids are taken out. If A and B are being deleted and the user opens C
        // during the wait, {C} minus {A, B} leaves C selected. The ids were collected beforehand
        // because the notes can no longer be asked.
        if (self)
            self->setSelectedNoteIDs(self->m_selectedNoteIDs - going);
        if (done)
            done();
    });
}

// MARK: failed new-note clean-up

bool NotesListViewModel::isRecordingSessionActive() const
{
    // During a pause the recorder itself may not be recording, but the session can still be
    // resumed, so it counts as active.
    return (m_recorder && m_recorder->isRecording()) || m_isTranscriptionPaused;
}

void NotesListViewModel::cleanupFailedImportNote(Note* note)
{
    if (!note)
        return;
    // The id and its address are read first, as they are needed for all the traces of the note,
    // and the note itself is deleted further down.
    const ManagedObjectID id = note->objectID();
    const QString uri = id.uriRepresentation().toString();
    if (pendingNewNoteIDURIString() == uri)
        setPendingNewNoteIDURIString(std::nullopt);
    if (m_newNoteBeingRecorded == note) {
        setNewNoteBeingRecorded(nullptr);
        setIsTranscriptionPaused(false);
        setAccumulatedTranscription(QString());
        clearRecorderTranscript();
    }
    clearSummaryGenerationState(id, latestSummaryRequest(id));
    removeLoading(id);
    // Has to come before the fallback at the end, which acts only on an empty selection; with the
    // failed note still selected, no other note would be chosen.
    removeFromSelection(id);
    if (note->managedObjectContext() && !note->isDeleted()) {
        m_viewContext->deleteObject(note);
        // Saved directly instead of through saveContext(), so a failure is logged without a sync
        // error alert. The user's import has failed already, and this is only the tidying up.
        try {
            m_persistenceController->saveContext();
            console(QStringLiteral("🧹 cleanupFailedImportNote: Deleted failed import note"));
        } catch (const StoreError& error) {
            console(QStringLiteral("⚠️ cleanupFailedImportNote: Failed to delete failed import note: ")
                + error.localizedDescription());
        }
    }
    selectFallbackNoteAfterFailedImport();
}

void NotesListViewModel::selectFallbackNoteAfterFailedImport()
{
    // Anything still selected is the user's own choice and is kept. Otherwise the note with the
    // latest timestamp is opened; if there is none, or the fetch fails, the selection stays empty.
    if (!m_selectedNoteIDs.isEmpty())
        return;
    FetchRequest<Note> request = Note::fetchRequest();
    request.sortDescriptors = { { QStringLiteral("timestamp"), false } };
    request.fetchLimit = 1;
    QList<Note*> notes;
    try {
        notes = m_viewContext->fetch(request);
    } catch (const StoreError& error) {
        console(QStringLiteral("⚠️ Failed to fetch fallback note after failed import cleanup: ")
            + error.localizedDescription());
        return;
    }
    if (notes.isEmpty())
        return;
    Note* note = notes.first();
    setSelectedNoteIDs({ note->objectID() });
    setSelectedDetailTab(defaultDetailTab(*note));
    // The title is read only when the console is on, so it is not put into a message that nobody
    // sees.
    if (consoleEnabled())
        console(QStringLiteral("🧭 Selected fallback note after failed import: ") + note->titleOrUntitled());
}

} // namespace pendra
