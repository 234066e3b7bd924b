#pragma once

#include "audio/AudioRecordingPermission.h"
#include "audio/ProcessTapRecorder.h"
#include "meetings/MeetingDetectionService.h"
#include "meetings/NotificationHelper.h"
#include "platform/Clock.h"
#include "store/Note.h"
#include "backend/BackendError.h"
#include "store/ManagedObjectID.h"
#include "meetings/MeetingDetectionDelegate.h"
#include "workspace/FolderSelection.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace pendra {

class AudioRecordingPermission;
class MeetingDetectionService;
class NotificationHelper;
class ManagedObjectContext;
class Note;
class ProcessTapRecorder;
class SharedAuthManager;
class SharedPersistenceController;
class StreamingSummaryViewModel;
struct Notification;

// The kinds of note startNewNote makes; each name is the noteType the note gets.
enum class NewNoteKind { transcription = 0, url = 1, youtube = 2 };

// The main window's central state: the notes being recorded, imported and summarised, the selection and
// the detail tab, the delete prompts and the alerts the screens show, and the operations that change
// them. The notes list screen makes one and keeps it; every screen reads its state and calls it.
//
// Threading: main thread only. Notes are the view context's objects; every asynchronous operation finds
// its note again by object ID after each wait and writes nothing into a note deleted meanwhile.
//
// Completions: every asynchronous operation takes an optional completion that runs once, on the main
// thread, when the whole operation (including the summary that follows an import) has ended, whatever
// its outcome; it is dropped when the view model is destroyed first. Outcomes the screens show are the
// published properties (alert flags and texts); each property's signal fires only when its value changes.
//
// Borrowed: the view context, the recorder, the persistence controller and the session manager must
// outlive the view model. Owned: the streaming summary view model and the meeting detector.
class NotesListViewModel : public QObject, public MeetingDetectionDelegate {
    Q_OBJECT
    Q_PROPERTY(bool isTranscriptionPaused READ isTranscriptionPaused NOTIFY isTranscriptionPausedChanged)
    Q_PROPERTY(QString accumulatedTranscription READ accumulatedTranscription NOTIFY accumulatedTranscriptionChanged)
    Q_PROPERTY(bool showContextualDeleteConfirm READ showContextualDeleteConfirm WRITE setShowContextualDeleteConfirm
            NOTIFY showContextualDeleteConfirmChanged)
    Q_PROPERTY(QString contextualDeleteAlertMessage READ contextualDeleteAlertMessage NOTIFY
            contextualDeleteAlertMessageChanged)
    Q_PROPERTY(bool showTrashDeleteConfirm READ showTrashDeleteConfirm WRITE setShowTrashDeleteConfirm NOTIFY
            showTrashDeleteConfirmChanged)
    Q_PROPERTY(bool showDeleteWithNotesConfirm READ showDeleteWithNotesConfirm WRITE setShowDeleteWithNotesConfirm
            NOTIFY showDeleteWithNotesConfirmChanged)
    Q_PROPERTY(int selectedDetailTab READ selectedDetailTab WRITE setSelectedDetailTab NOTIFY selectedDetailTabChanged)
    Q_PROPERTY(bool showSystemAudioPermissionAlert READ showSystemAudioPermissionAlert WRITE
            setShowSystemAudioPermissionAlert NOTIFY showSystemAudioPermissionAlertChanged)
    Q_PROPERTY(bool showInactivityModal READ showInactivityModal WRITE setShowInactivityModal NOTIFY
            showInactivityModalChanged)
    Q_PROPERTY(bool showTranscriptionLengthLimitAlert READ showTranscriptionLengthLimitAlert WRITE
            setShowTranscriptionLengthLimitAlert NOTIFY showTranscriptionLengthLimitAlertChanged)
    Q_PROPERTY(bool showTranscriptionAlert READ showTranscriptionAlert WRITE setShowTranscriptionAlert NOTIFY
            showTranscriptionAlertChanged)
    Q_PROPERTY(QString transcriptionAlertMessage READ transcriptionAlertMessage NOTIFY transcriptionAlertMessageChanged)
    Q_PROPERTY(bool showSyncError READ showSyncError WRITE setShowSyncError NOTIFY showSyncErrorChanged)
    Q_PROPERTY(QString syncErrorMessage READ syncErrorMessage NOTIFY syncErrorMessageChanged)
    Q_PROPERTY(bool showYouTubeTranscriptErrorAlert READ showYouTubeTranscriptErrorAlert WRITE
            setShowYouTubeTranscriptErrorAlert NOTIFY showYouTubeTranscriptErrorAlertChanged)
    Q_PROPERTY(QString youTubeTranscriptError READ youTubeTranscriptError NOTIFY youTubeTranscriptErrorChanged)
    Q_PROPERTY(bool isGeneratingSummary READ isGeneratingSummary NOTIFY isGeneratingSummaryChanged)

public:
    using Done = std::function<void()>;
    // Makes the meeting detector (which starts monitoring as it is made).
    using MeetingDetectorFactory = std::function<std::unique_ptr<MeetingDetectionService>()>;

    static inline const QString kPendingNewNoteKey = QStringLiteral("pendingNewNoteIDURIString");
    static inline const QString kCreateNewNoteFromMeeting = QStringLiteral("createNewNoteFromMeeting");
    static inline const QString kSaveCurrentNote = QStringLiteral("PendraSaveCurrentNote");
    static inline const QString kSummaryGenerationComplete = QStringLiteral("SummaryGenerationComplete");
    static inline const QString kSummaryGenerationFailed = QStringLiteral("SummaryGenerationFailed");
    static inline const QString kSummaryPlaceholder = QStringLiteral("Generating summary...");
    // What an import's note says when its content can no longer arrive.
    static inline const QString kImportCutShortText
        = QStringLiteral("Error: The import stopped before the content arrived. Please import it again.");
    // What the user is told when the recording's audio device went away: with words heard, and before any.
    static inline const QString kCaptureLostMessage = QStringLiteral(
        "Recording stopped: the audio device is no longer available. What was said until then is kept in the note.");
    static inline const QString kCaptureStoppedMessage
        = QStringLiteral("Recording stopped: the audio device is no longer available.");
    // What the user is told when the live transcription service stays out of reach mid-recording.
    static inline const QString kLiveTranscriptionUnavailableMessage = QStringLiteral(
        "Live transcription cannot be reached. The recording goes on and Pendra keeps trying to reconnect, but "
        "what is said meanwhile may be missing from the transcript.");
    // What the user is told when the end of a recording could not be transcribed (the recorder adds why).
    static inline const QString kLastMomentsMissingMessage
        = QStringLiteral("The last moments of this recording may be missing from its transcript.");
    // The same, for a recording that has no words at all.
    static inline const QString kNothingTranscribedMessage
        = QStringLiteral("Nothing of this recording was transcribed.");
    static constexpr double inactivityTimeoutDuration = 300;
    static constexpr double meetingStartDebounceInterval = 1.5;
    static constexpr double permissionRefreshInterval = 10;
    static constexpr int maxHandledMeetingNotificationIds = 200;
    static constexpr int maxSummaryTags = 5;
    // The most tags a note carries, however they come.
    static constexpr int maxNoteTags = 10;

    // Wires itself to the recorder (inactivity and length-cap handlers, the 300-second inactivity
    // time-out), starts the permission refresh, asks notifications for permission (the meeting detector
    // starts with the answer, granted or not) and observes "createNewNoteFromMeeting".
    // notifications: the application passes &NotificationHelper::shared(); none means no notifications
    // (meetings are still detected). detectorFactory: none makes the real MeetingDetectionService.
    // audioPermission may be absent (the notes list hands one in later). clock drives the permission
    // refresh and the meeting debounce (none: the real clock).
    NotesListViewModel(ManagedObjectContext* viewContext, ProcessTapRecorder* recorder,
        SharedPersistenceController* persistenceController, SharedAuthManager* authManager,
        AudioRecordingPermission* audioPermission = nullptr, NotificationHelper* notifications = nullptr,
        MeetingDetectorFactory detectorFactory = {}, Clock* clock = nullptr, QObject* parent = nullptr);
    ~NotesListViewModel() override;

    // --- borrowed and owned objects
    ManagedObjectContext* viewContext() const { return m_viewContext; }
    ProcessTapRecorder* recorder() const { return m_recorder; }
    SharedPersistenceController* persistenceController() const { return m_persistenceController; }
    SharedAuthManager* authManager() const { return m_authManager; }
    StreamingSummaryViewModel* streamingSummaryViewModel() const { return m_streamingSummaryViewModel; }
    AudioRecordingPermission* audioPermission() const { return m_audioPermission; }
    // The notes list hands in the permission object it shows.
    void setAudioPermission(AudioRecordingPermission* permission) { m_audioPermission = permission; }
    MeetingDetectionService* meetingDetectionService() const { return m_meetingDetectionService.get(); }
    // The desktop notifications the workspace was given (none in some tests).
    NotificationHelper* notificationHelper() const { return m_notifications; }
    // The clock the workspace's timers run on; the screens over it use the same one.
    Clock& clock() const { return *m_clock; }

    // --- recording state
    // The note the recorder fills as a new note (also while paused, and an import's note while it loads).
    Note* newNoteBeingRecorded() const { return m_newNoteBeingRecorded; }
    bool isTranscriptionPaused() const { return m_isTranscriptionPaused; }
    // A recording runs, or is paused: no other note may start until it ends.
    bool isRecordingSessionActive() const;
    const QString& accumulatedTranscription() const { return m_accumulatedTranscription; }
    // The recorder records a new note, not paused, into a live newNoteBeingRecorded.
    Note* activeRecordingNote() const;
    // Stored in the user defaults: the new note that may still have to be discarded at the next start.
    std::optional<QString> pendingNewNoteIDURIString() const;
    void setPendingNewNoteIDURIString(const std::optional<QString>& uri);
    const std::optional<QString>& currentMeetingApp() const { return m_currentMeetingApp; }
    // The note screen's stop marks the transcription paused before it waits for the recorder, keeps the
    // final text here, and its development flow plays a stopped recording.
    void setNewNoteBeingRecorded(Note* note);
    void setIsTranscriptionPaused(bool on);
    void setAccumulatedTranscription(const QString& text);

    // --- selection and detail tab (0 summary, 1 description, 2 transcript)
    const QSet<ManagedObjectID>& selectedNoteIDs() const { return m_selectedNoteIDs; }
    void setSelectedNoteIDs(const QSet<ManagedObjectID>& ids);
    int selectedDetailTab() const { return m_selectedDetailTab; }
    void setSelectedDetailTab(int tab);
    FolderSelection pendingFolderSelection() const { return m_pendingFolderSelection; }
    void setPendingFolderSelection(const FolderSelection& selection) { m_pendingFolderSelection = selection; }

    // --- prompts and alerts
    bool showContextualDeleteConfirm() const { return m_showContextualDeleteConfirm; }
    void setShowContextualDeleteConfirm(bool on);
    Note* noteToDeleteViaContext() const { return m_noteToDeleteViaContext; }
    void setNoteToDeleteViaContext(Note* note);
    const QString& contextualDeleteAlertMessage() const { return m_contextualDeleteAlertMessage; }
    bool showTrashDeleteConfirm() const { return m_showTrashDeleteConfirm; }
    void setShowTrashDeleteConfirm(bool on);
    bool showDeleteWithNotesConfirm() const { return m_showDeleteWithNotesConfirm; }
    void setShowDeleteWithNotesConfirm(bool on);
    Note* noteToDeleteWithNotes() const { return m_noteToDeleteWithNotes; }
    void setNoteToDeleteWithNotes(Note* note);
    bool showSystemAudioPermissionAlert() const { return m_showSystemAudioPermissionAlert; }
    void setShowSystemAudioPermissionAlert(bool on);
    bool showInactivityModal() const { return m_showInactivityModal; }
    void setShowInactivityModal(bool on);
    bool showTranscriptionLengthLimitAlert() const { return m_showTranscriptionLengthLimitAlert; }
    void setShowTranscriptionLengthLimitAlert(bool on);
    bool showTranscriptionAlert() const { return m_showTranscriptionAlert; }
    void setShowTranscriptionAlert(bool on);
    const QString& transcriptionAlertMessage() const { return m_transcriptionAlertMessage; }
    bool showSyncError() const { return m_showSyncError; }
    void setShowSyncError(bool on);
    const QString& syncErrorMessage() const { return m_syncErrorMessage; }
    // The "Sync Error" alert for notes that could not be read from the store, with that description.
    void reportReadFailure(const QString& description);
    bool showYouTubeTranscriptErrorAlert() const { return m_showYouTubeTranscriptErrorAlert; }
    void setShowYouTubeTranscriptErrorAlert(bool on);
    const QString& youTubeTranscriptError() const { return m_youTubeTranscriptError; }

    // --- summary generation state, per note: several notes may be generating at once (an import's summary
    // beside a regeneration on the note screen). isGeneratingSummary: any note; generatingSummaryNoteID and
    // generatingSummaryStartedAt: the generation started last of those still running.
    bool isGeneratingSummary() const { return m_isGeneratingSummary; }
    const std::optional<ManagedObjectID>& generatingSummaryNoteID() const { return m_generatingSummaryNoteID; }
    const std::optional<QDateTime>& generatingSummaryStartedAt() const { return m_generatingSummaryStartedAt; }
    bool isGeneratingSummaryFor(const ManagedObjectID& noteID) const { return m_summaryGenerations.contains(noteID); }
    // Notes whose imported content is being fetched.
    const QSet<ManagedObjectID>& loadingTranscriptNoteIDs() const { return m_loadingTranscriptNoteIDs; }

    // ===== Starting a new note
    // Ends a running recording first (its last text and utterances are written into the note it was
    // recording and saved), then creates, saves and selects the note (transcript tab), filed by
    // pendingFolderSelection, and starts the recorder or the import. A failed save or recorder start
    // removes the note again (cleanupFailedImportNote). done: after the recorder's start, or after the
    // import and its summary.
    // An import without an address (missing or blank) is refused before anything changes: the running
    // recording goes on, no note is made, newNoteRefused carries the reason and done still runs.
    // So is a recording once the recorder refuses new ones (the application quits), without a reason shown.
    void startNewNote(NewNoteKind kind, const std::optional<QString>& sourceURL = std::nullopt, Done done = {});

    // ===== Imported content (normally reached through startNewNote)
    // The video's transcript, title (replacing only a placeholder title) and description go into the
    // note, then a "youtube" summary. A failed fetch deletes the note and raises the YouTube alert.
    void fetchYouTubeTranscript(Note* note, const QString& url, Done done = {});
    // The page's title (replacing only a placeholder title, never one typed meanwhile) and text go into
    // the note, then a "default-summary" summary. A failed fetch keeps the note with "Error: …" as its text.
    void fetchWebPageContent(Note* note, const QString& url, Done done = {});

    // ===== Selection, saving, deleting
    // Posts "PendraSaveCurrentNote" first. extendSelection toggles the note; otherwise the note becomes the
    // only selection (clicking the only selected note deselects it) and its default tab opens.
    void selectNote(Note* note, bool extendSelection = false);
    void selectRecordingNote();
    void clearSelection();
    static int defaultDetailTab(const Note& note);
    // Fills the single-note delete prompt.
    void requestContextualDelete(Note* note);
    // Writes a stopped run's transcript and utterances into the note it recorded, and saves; also for a
    // recording stopped from outside the workspace (sign-out).
    void keepStoppedTranscript(const ManagedObjectID& noteID, const QString& transcript);
    // Deletes the note of a stopped recording when nothing at all is in it, as every stop does: also for a
    // recording stopped from outside the workspace (sign-out, quit).
    void discardIfEmptyRecording(const ManagedObjectID& noteID);
    // Saves the view context; a failure raises the "Sync Error" alert (from the event loop) and returns false,
    // with the store's description in failure when given.
    bool saveContext(QString* failure = nullptr);
    // The three deletions: a recording into a deleted note is stopped first. Failed deletions fall back to
    // the view context and are saved through saveContext, so a failure raises "Sync Error".
    void deleteNotes(const QList<int>& offsets, const QList<Note*>& notes, Done done = {});
    void deleteContextNote(Note* note, Done done = {});
    void deleteSelectedNotes(const QList<Note*>& notes, Done done = {});
    void prepareNotesForDeletion(const QList<Note*>& notes, Done done = {});

    // ===== Summaries and tags
    // Each generation of a note's summary is a request with a number of its own, and the note's latest
    // request alone may write into it, post its outcome or end its generating state: a result that comes
    // after a newer request began (an import's summary overtaken by a regeneration) has no effect. A
    // request started while an import's placeholder stands in for the summary puts back what was there.
    // cancel (optional) stops the request's work when its note is deleted; the generating state has ended
    // by then.
    quint64 markSummaryGenerationStarted(const ManagedObjectID& noteID, std::function<void()> cancel = {});
    // The note's latest request, also once it has ended; 0 when it never had one.
    quint64 latestSummaryRequest(const ManagedObjectID& noteID) const { return m_latestSummaryRequests.value(noteID); }
    // Ends the note's generating state when request is the one it runs.
    void clearSummaryGenerationState(const ManagedObjectID& noteID, quint64 request);
    std::optional<QDateTime> summaryGenerationStartedAt(const ManagedObjectID& noteID) const;
    // Why the note's last generation failed, kept for the note's screen: the user may be on another note
    // when it fails. The screen that shows it takes it; a new generation of the note forgets it.
    void keepSummaryFailure(const ManagedObjectID& noteID, const QString& message);
    std::optional<QString> takeSummaryFailure(const ManagedObjectID& noteID);
    // Summarises the note with the template, replaces its tags with at most five cleaned generated ones,
    // posts "SummaryGenerationComplete" and shows "Summary ready". A failure restores the previous summary
    // and posts "SummaryGenerationFailed". done(true) when a summary was stored and announced.
    void createSummary(
        Note* note, const QString& accessToken, const QString& templateKey, std::function<void(bool stored)> done = {});

    // ===== Meetings, inactivity and the length cap
    // The detector's reports: by the application's preference, record at once, offer a notification, or
    // nothing. The end of a meeting this object records pauses that recording (Google Meet's never does).
    void meetingDidStart(const QString& bundleIdentifier, const QString& appName) override;
    void meetingDidEnd(const QString& bundleIdentifier, const QString& appName) override;
    // A "createNewNoteFromMeeting" request: duplicates (by "notificationId") and requests within 1.5 s of
    // the last accepted one are ignored.
    void handleMeetingNotificationAction(const Notification& notification);
    // Records a note titled "<app> Meeting". done: once started (or turned away).
    void startMeetingRecording(const QString& appName, Done done = {});
    void handleInactivityDetected(Done done = {});
    void handleTranscriptionLimitReached(Done done = {});
    // The recording's capture was lost: the note is paused with every word heard, and the user told why.
    void handleCaptureLost(Done done = {});
    void handleNotificationPermission(bool granted);

    // ===== Transcription on an existing note
    void resumeTranscriptionOnNote(Note* note, Done done = {});
    // Stops what runs (keeping the previous note's text, each part once), then records into note, continuing
    // its transcript.
    void startTranscriptionOnExistingNote(Note* note, Done done = {});
    void resumePausedTranscription();
    // Stops the recorder and keeps the note (with its summary) as the paused recording note; an empty note
    // is discarded instead.
    void pauseTranscription(Done done = {});
    void deleteNoteStoppingRecording(Note* note, Done done = {});
    void clearRecordingState(Note* note);
    // A recorded note with nothing in it; a meeting's name the recording gave it as its title counts as none.
    bool isEmptyRecordingNote(const Note& note) const;
    // Whether the recording's transcript holds any words (the words of earlier runs of a resumed note count).
    bool recordingHeardWords() const;
    // Whether the recorder runs for the note the meeting of this application started.
    bool recordsMeetingOf(const QString& appName) const;
    // Copies the live transcript into the recording note (not saved).
    void saveLiveTranscriptionToNote();
    // Puts the recorder's paragraphs into the note (not saved; nothing without a recorder). The ones a resumed
    // recording began with stay as the note had them: grouped again, they would run together.
    void writeRecordedParagraphs(Note& note) const;
    // On each change of the recorder's transcript (coalesced within one turn of the event loop): the copy
    // above, "Untitled Note" for a note whose title is missing or empty, then saveContext, so the words are
    // on disk while the recording runs and the store is left with nothing unsaved.
    void keepLiveTranscriptInNote();
    // Start-up: the store's clean-ups, then the pending new note of the last run is deleted when it is empty.
    void cleanupOrphanedNewNote(Done done = {});
    // The user signed out: the imports still waiting end here. Their notes say they stopped, and answers that
    // come later (before this object goes) store nothing and raise no alert over the sign-in screen. No new note
    // or recording starts from then on, one asked for while the last recording stopped included.
    void abandonImports();

    // ===== Failed new-note clean-up
    void cleanupFailedImportNote(Note* note);
    void selectFallbackNoteAfterFailedImport();

    void startPermissionRefreshTimer();

signals:
    void isTranscriptionPausedChanged();
    void accumulatedTranscriptionChanged();
    void newNoteBeingRecordedChanged();
    void showContextualDeleteConfirmChanged();
    void noteToDeleteViaContextChanged();
    void contextualDeleteAlertMessageChanged();
    void selectedNoteIDsChanged();
    void showTrashDeleteConfirmChanged();
    void showDeleteWithNotesConfirmChanged();
    void noteToDeleteWithNotesChanged();
    void selectedDetailTabChanged();
    void showSystemAudioPermissionAlertChanged();
    void showInactivityModalChanged();
    void showTranscriptionLengthLimitAlertChanged();
    void showTranscriptionAlertChanged();
    void transcriptionAlertMessageChanged();
    void showSyncErrorChanged();
    void syncErrorMessageChanged();
    void showYouTubeTranscriptErrorAlertChanged();
    void youTubeTranscriptErrorChanged();
    void isGeneratingSummaryChanged();
    void generatingSummaryNoteIDChanged();
    void generatingSummaryStartedAtChanged();
    // A note began or ended generating.
    void summaryGenerationsChanged();
    void loadingTranscriptNoteIDsChanged();
    // startNewNote turned an import away; message says why, for the user.
    void newNoteRefused(const QString& message);
    // The audio permissions changed (seen by the permission refresh).
    void objectWillChange();

private:
    Note* liveNote(const ManagedObjectID& id) const;
    // Those of the notes still showing an import's loading text say the import stopped, and are saved.
    void markImportsCutShort(const QList<Note*>& notes);
    // Puts back the summary a note had before the generating placeholder (none when it was blank), and saves.
    void restoreSummary(const ManagedObjectID& noteID, const std::optional<QString>& previous);
    void setContextualDeleteAlertMessage(const QString& text);
    void setTranscriptionAlertMessage(const QString& text);
    // Shows the transcription alert with message, or queues it while the alert is up (once: a message already
    // shown or waiting is not repeated).
    void raiseTranscriptionAlert(const QString& message);
    // The "Sync Error" alert for a save that failed with that description.
    void raiseSyncError(const QString& description);
    // From the event loop, so that a list being built now shows it.
    void showSyncErrorLater(const QString& message);
    // Raises the first of the pending alerts of a kind once its alert is no longer shown (from the event loop,
    // after the dismissal has been handled).
    void raiseNextAlertLater(bool NotesListViewModel::*shown, QStringList NotesListViewModel::*pending,
        void (NotesListViewModel::*raise)(const QString&));
    void setSyncErrorMessage(const QString& text);
    void setYouTubeTranscriptError(const QString& text);
    // Shows the YouTube import alert with message, or queues it while the alert is up.
    void raiseYouTubeTranscriptError(const QString& message);
    // Brings the properties of the generation started last in line with the running generations.
    void generationsDidChange();
    // Ends the generations of notes that are gone, and stops their requests.
    void cancelGenerationsOfGoneNotes();
    void insertLoading(const ManagedObjectID& id);
    // The ID of the note an import may fill; nothing (and done called) when the note is gone, or when nobody
    // is signed in, in which case the note's transcript says so.
    std::optional<ManagedObjectID> beginImport(Note* note, const QString& detachedLog, const QString& signedOutLog,
        const QString& signedOutText, const Done& done);
    void removeLoading(const ManagedObjectID& id);
    void removeFromSelection(const ManagedObjectID& id);

    // Whether the recorder takes no new recording any more (the application quits); logs the refusal.
    bool recordingStartRefused() const;
    // True, with a log line, once the user has signed out: no note or recording starts in this workspace then.
    bool startRefusedAfterSignOut() const;
    // Whether the recorder still finishes a stop (it waits for the live service's last words); says so in the
    // transcription alert.
    bool recordingStartWaitsForStop();
    // Whether the note's transcript is already at the length cap; gives the cap's notice when it is.
    bool recordingStartFindsNoteFull(const Note& note);
    // Stops the recorder when it records; done gets the transcript it returned (empty when it did not run).
    void stopRecorder(std::function<void(const QString& transcript)> done);
    void continueNewNote(NewNoteKind kind, const std::optional<QString>& sourceURL, Done done);
    // Empties the recorder's transcript for what comes next, unless a stop still collects it: that transcript
    // is the stopped recording's, for its note and its session's end.
    void clearRecorderTranscript();
    void deleteChosenNotes(const QList<QPointer<Note>>& notes, const QString& perNoteLog, Done afterwards);
    // Deletes the notes in one change of the store; a failure falls back to the view context, and when that
    // fails too the notes stay (with "Sync Error" shown).
    void deleteNotesNow(const QList<Note*>& notes);
    void refreshPermissions();
    void schedulePermissionRefresh();
    void createMeetingDetectionService(bool notificationsAllowed);
    // Pauses the recording of the meeting of this application, which has ended.
    void pauseMeetingRecording(const QString& appName, Done done = {});

    ManagedObjectContext* m_viewContext;
    QPointer<ProcessTapRecorder> m_recorder;
    SharedPersistenceController* m_persistenceController;
    SharedAuthManager* m_authManager;
    QPointer<AudioRecordingPermission> m_audioPermission;
    QPointer<NotificationHelper> m_notifications;
    MeetingDetectorFactory m_detectorFactory;
    Clock* m_clock;
    StreamingSummaryViewModel* m_streamingSummaryViewModel;
    std::unique_ptr<MeetingDetectionService> m_meetingDetectionService;

    std::optional<QString> m_currentMeetingApp;
    // The note the meeting's recording writes into.
    QPointer<Note> m_meetingNote;
    bool m_isStartingMeetingRecording = false;
    // The meeting of the recording being started ended meanwhile: the recording is paused once it runs.
    bool m_meetingEndedWhileStarting = false;
    // The titles meeting recordings gave their notes, by note.
    QHash<ManagedObjectID, QString> m_givenTitles;
    QSet<QString> m_handledMeetingNotificationIds;
    std::optional<double> m_lastMeetingStartRequestAt;

    QPointer<Note> m_newNoteBeingRecorded;
    bool m_isTranscriptionPaused = false;
    bool m_liveTranscriptCopyScheduled = false;
    QString m_accumulatedTranscription;
    bool m_showContextualDeleteConfirm = false;
    QPointer<Note> m_noteToDeleteViaContext;
    QString m_contextualDeleteAlertMessage;
    QSet<ManagedObjectID> m_selectedNoteIDs;
    bool m_showTrashDeleteConfirm = false;
    bool m_showDeleteWithNotesConfirm = false;
    QPointer<Note> m_noteToDeleteWithNotes;
    int m_selectedDetailTab = 0;
    bool m_showSystemAudioPermissionAlert = false;
    bool m_showInactivityModal = false;
    bool m_showTranscriptionLengthLimitAlert = false;
    bool m_showTranscriptionAlert = false;
    QString m_transcriptionAlertMessage;
    bool m_showSyncError = false;
    QString m_syncErrorMessage;
    bool m_showYouTubeTranscriptErrorAlert = false;
    QString m_youTubeTranscriptError;
    QStringList m_pendingYouTubeTranscriptErrors;
    QStringList m_pendingTranscriptionAlerts;
    struct SummaryGeneration {
        quint64 request = 0;
        QDateTime startedAt;
        std::function<void()> cancel;
    };
    QHash<ManagedObjectID, SummaryGeneration> m_summaryGenerations;
    QHash<ManagedObjectID, quint64> m_latestSummaryRequests;
    quint64 m_lastSummaryRequest = 0;
    bool m_isGeneratingSummary = false;
    std::optional<ManagedObjectID> m_generatingSummaryNoteID;
    std::optional<QDateTime> m_generatingSummaryStartedAt;
    // What createSummary's notes had before its placeholder, while the placeholder stands in for it.
    QHash<ManagedObjectID, std::optional<QString>> m_summariesBeforePlaceholder;
    QHash<ManagedObjectID, QString> m_unseenSummaryFailures;
    QSet<ManagedObjectID> m_loadingTranscriptNoteIDs;
    bool m_importsAbandoned = false;
    FolderSelection m_pendingFolderSelection;
    ScheduledCall m_permissionRefreshTimer;
};

} // namespace pendra
