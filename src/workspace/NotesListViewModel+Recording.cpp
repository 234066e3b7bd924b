// Moving the recorder between notes, pausing and resuming, and the reactions to meetings, inactivity
// and the transcript length cap.
#include "workspace/NotesListViewModel.h"

#include "audio/ProcessTapRecorder.h"
#include "meetings/MeetingDetectionService.h"
#include "meetings/MeetingRecordingPreference.h"
#include "meetings/NotificationHelper.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "session/SharedAuthManager.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"
#include "workspace/NoteContentTests.h"

namespace pendra {

// MARK: meetings

void NotesListViewModel::handleNotificationPermission(bool granted)
{
    console(QStringLiteral("📱 Notification permission callback - granted: ")
        + (granted ? QStringLiteral("true") : QStringLiteral("false")));
    if (!granted)
        console(QStringLiteral("❌ Notification permission denied"));
    QPointer<NotesListViewModel> self(this);
    runOnMain(this, [self, granted] {
        if (self)
            self->createMeetingDetectionService(granted);
    });
}

void NotesListViewModel::createMeetingDetectionService(bool notificationsAllowed)
{
    console(notificationsAllowed
            ? QStringLiteral("🏗️ Creating MeetingDetectionService...")
            : QStringLiteral("🏗️ Creating MeetingDetectionService (notifications disabled)..."));
    if (m_meetingDetectionService)
        m_meetingDetectionService->stopMonitoring();
    m_meetingDetectionService = m_detectorFactory();
    if (m_meetingDetectionService)
        m_meetingDetectionService->setDelegate(this);
    console(notificationsAllowed
            ? QStringLiteral("✅ Meeting detection service initialized with delegate set")
            : QStringLiteral("⚠️ Meeting detection service initialized but notifications are disabled"));
}

void NotesListViewModel::meetingDidStart(const QString& bundleIdentifier, const QString& appName)
{
    console(QStringLiteral("📢 MeetingDetectionDelegate: Meeting started for ") + appName);
    QPointer<NotesListViewModel> self(this);
    switch (storedPreference(bundleIdentifier)) {
    case MeetingRecordingPreference::always:
        runOnMain(this, [self, appName] {
            if (self)
                self->startMeetingRecording(appName);
        });
        break;
    case MeetingRecordingPreference::ask:
        if (!m_notifications) {
            console(QStringLiteral("❌ Notifications not authorized. Please enable notifications in System Settings."));
            break;
        }
        m_notifications->getAuthorizationStatus(this, [self, appName](bool authorized) {
            console(QStringLiteral("Notification permission status: %1").arg(authorized ? 2 : 1));
            if (!self || !self->m_notifications)
                return;
            if (authorized) {
                self->m_notifications->showMeetingNotification(appName);
                console(QStringLiteral("✅ Notification sent for ") + appName + QStringLiteral(" meeting"));
            } else {
                console(
                    QStringLiteral("❌ Notifications not authorized. Please enable notifications in System Settings."));
            }
        });
        break;
    case MeetingRecordingPreference::never:
        console(QStringLiteral("🔕 Meeting notifications disabled for ") + appName);
        break;
    }
}

void NotesListViewModel::meetingDidEnd(const QString& bundleIdentifier, const QString& appName)
{
    if (bundleIdentifier == QLatin1String("com.google.Chrome")) {
        console(QStringLiteral(
            "ℹ️ Ignoring Google Meet end event to avoid stop/restart loop from browser signal jitter"));
        return;
    }
    // Its recording is still being started (the recording before it may take seconds to stop): it is paused as
    // soon as it runs, instead of recording on after its meeting.
    if (m_isStartingMeetingRecording && m_currentMeetingApp == appName) {
        m_meetingEndedWhileStarting = true;
        return;
    }
    if (recordsMeetingOf(appName)) {
        QPointer<NotesListViewModel> self(this);
        runOnMain(this, [self, appName] {
            // Another meeting's recording may have taken the recorder over meanwhile (its start is already
            // stopping this one and keeps its words): a pause now would stop the wrong recording.
            if (!self || self->m_isStartingMeetingRecording || !self->recordsMeetingOf(appName))
                return;
            self->pauseMeetingRecording(appName);
        });
    }
}

void NotesListViewModel::pauseMeetingRecording(const QString& appName, Done done)
{
    QPointer<NotesListViewModel> self(this);
    pauseTranscription([self, appName, done] {
        // A meeting that started during the pause is the one recorded now.
        if (self && self->m_currentMeetingApp == appName) {
            self->m_currentMeetingApp.reset();
            self->m_meetingNote = nullptr;
        }
        if (done)
            done();
    });
}

bool NotesListViewModel::recordsMeetingOf(const QString& appName) const
{
    // A recording the user began after stopping the meeting's is the user's own: the meeting's end does not
    // pause it, and the meeting's next start is no duplicate of it.
    return m_recorder && m_recorder->isRecording() && m_currentMeetingApp == appName && m_meetingNote
        && m_newNoteBeingRecorded == m_meetingNote;
}

void NotesListViewModel::handleMeetingNotificationAction(const Notification& notification)
{
    const QVariant app = notification.userInfo.value(QStringLiteral("meetingApp"));
    if (app.typeId() != QMetaType::QString)
        return;
    const double now = m_clock->now();
    const QVariant id = notification.userInfo.value(QStringLiteral("notificationId"));
    if (id.typeId() == QMetaType::QString) {
        const QString identifier = id.toString();
        if (m_handledMeetingNotificationIds.contains(identifier)) {
            console(QStringLiteral("🔁 Ignoring duplicate meeting notification action: ") + identifier);
            return;
        }
        m_handledMeetingNotificationIds.insert(identifier);
        if (m_handledMeetingNotificationIds.size() > maxHandledMeetingNotificationIds) {
            m_handledMeetingNotificationIds.clear();
            m_handledMeetingNotificationIds.insert(identifier);
        }
    }
    // A clock set back since the last request holds no debounce: it would turn every request away (Quick Record
    // among them) until the time of day caught up again, hours perhaps.
    if (m_lastMeetingStartRequestAt && now >= *m_lastMeetingStartRequestAt
        && now - *m_lastMeetingStartRequestAt < meetingStartDebounceInterval) {
        console(QStringLiteral("⏱️ Ignoring meeting start request due to debounce"));
        return;
    }
    m_lastMeetingStartRequestAt = now;
    QPointer<NotesListViewModel> self(this);
    runOnMain(this, [self, appName = app.toString()] {
        if (self)
            self->startMeetingRecording(appName);
    });
}

void NotesListViewModel::startMeetingRecording(const QString& appName, Done done)
{
    if (m_isStartingMeetingRecording) {
        console(
            QStringLiteral("⏳ Meeting recording start already in progress. Ignoring duplicate request for ") + appName);
        // Its meeting is on again: an end reported meanwhile no longer holds.
        if (m_currentMeetingApp == appName)
            m_meetingEndedWhileStarting = false;
        if (done)
            done();
        return;
    }
    if (recordsMeetingOf(appName)) {
        console(QStringLiteral("🎙️ Already recording ") + appName
            + QStringLiteral(". Ignoring duplicate start request"));
        if (done)
            done();
        return;
    }
    m_isStartingMeetingRecording = true;
    m_meetingEndedWhileStarting = false;
    m_currentMeetingApp = appName;
    QPointer<NotesListViewModel> self(this);
    startNewNote(NewNoteKind::transcription, std::nullopt, [self, appName, done] {
        if (!self)
            return;
        if (self->m_recorder && self->m_recorder->isRecording()) {
            if (Note* note = self->m_newNoteBeingRecorded) {
                self->m_meetingNote = note;
                note->setTitle(appName + QStringLiteral(" Meeting"));
                self->m_givenTitles.insert(note->objectID(), *note->title());
                try {
                    self->m_persistenceController->saveContext();
                } catch (const StoreError&) {
                }
            }
        } else {
            self->m_currentMeetingApp.reset();
            self->m_meetingNote = nullptr;
        }
        self->m_isStartingMeetingRecording = false;
        if (std::exchange(self->m_meetingEndedWhileStarting, false) && self->recordsMeetingOf(appName)) {
            self->pauseMeetingRecording(appName, done);
            return;
        }
        if (done)
            done();
    });
}

void NotesListViewModel::handleInactivityDetected(Done done)
{
    // A notice still up from an earlier pause does not hold back a recording begun since (a meeting's, Quick
    // Record's): it would record on through any silence. It is paused too, and the notice offers to resume it.
    if (m_recorder && m_recorder->isRecording() && !m_isTranscriptionPaused) {
        console(QStringLiteral("NotesListViewModel: Inactivity detected. Pausing transcription and showing modal."));
        QPointer<NotesListViewModel> self(this);
        pauseTranscription([self, done] {
            if (self)
                self->setShowInactivityModal(true);
            if (done)
                done();
        });
        return;
    }
    if (m_showInactivityModal)
        console(QStringLiteral("NotesListViewModel: Inactivity detected, but modal is already shown."));
    else if (m_isTranscriptionPaused)
        console(QStringLiteral("NotesListViewModel: Inactivity detected, but transcription is already paused."));
    else
        console(QStringLiteral("NotesListViewModel: Inactivity detected, but recorder is not recording."));
    if (done)
        done();
}

void NotesListViewModel::handleCaptureLost(Done done)
{
    console(QStringLiteral("NotesListViewModel: The recording's audio capture was lost. Pausing transcription."));
    // A note without a word is let go by the pause: it must not be said to keep anything.
    raiseTranscriptionAlert(recordingHeardWords() ? kCaptureLostMessage : kCaptureStoppedMessage);
    // The pause's stop ends with the recorder's own: the note gets the live service's last words too.
    pauseTranscription(std::move(done));
}

void NotesListViewModel::handleTranscriptionLimitReached(Done done)
{
    if (m_recorder && m_recorder->isRecording() && !m_isTranscriptionPaused) {
        console(QStringLiteral("NotesListViewModel: Transcription character limit reached. Auto-stopping."));
        QPointer<NotesListViewModel> self(this);
        const QPointer<Note> note = m_newNoteBeingRecorded;
        pauseTranscription([self, note, done] {
            if (!self) {
                if (done)
                    done();
                return;
            }
            // A full note cannot be resumed, and while a recording is paused no new note can be started: the
            // recording ends here, its words saved, rather than leaving the window without a way to record.
            if (note && self->m_newNoteBeingRecorded == note && self->m_isTranscriptionPaused
                && ProcessTapRecorder::resumeReachesTranscriptionLengthLimit(
                    note->transcription().value_or(QString()), note->transcriptUtterances()))
                self->clearRecordingState(note);
            self->setShowTranscriptionLengthLimitAlert(true);
            if (done)
                done();
        });
        return;
    }
    if (done)
        done();
}

// MARK: transcription on an existing note

void NotesListViewModel::resumeTranscriptionOnNote(Note* note, Done done)
{
    if (!note) {
        if (done)
            done();
        return;
    }
    console(QStringLiteral("🎙️ resumeTranscriptionOnNote called for note: ")
        + note->title().value_or(QStringLiteral("Untitled")));
    if (m_authManager->accessToken().isEmpty()) {
        console(QStringLiteral("❌ Cannot start transcription: No access token available"));
        raiseTranscriptionAlert(QStringLiteral("Please sign in to use transcription features."));
        if (done)
            done();
        return;
    }
    if (m_newNoteBeingRecorded == note && m_isTranscriptionPaused) {
        console(QStringLiteral("📝 Resuming paused transcription on current note"));
        resumePausedTranscription();
        if (done)
            done();
        return;
    }
    console(QStringLiteral("🆕 Starting transcription on existing note"));
    startTranscriptionOnExistingNote(note, std::move(done));
}

void NotesListViewModel::startTranscriptionOnExistingNote(Note* note, Done done)
{
    if (!note || recordingStartRefused() || recordingStartFindsNoteFull(*note)) {
        if (done)
            done();
        return;
    }
    const ManagedObjectID noteID = note->objectID();
    const QPointer<Note> previous = m_newNoteBeingRecorded;
    const bool previousPaused = m_isTranscriptionPaused;
    const bool previousRecording = previous && !m_isTranscriptionPaused && m_recorder && m_recorder->isRecording()
        && m_recorder->isRecordingNewNote();
    QPointer<NotesListViewModel> self(this);
    stopRecorder([self, noteID, previous, previousPaused, previousRecording, done](const QString& transcript) {
        if (!self)
            return;
        if (previous && !previous->isDeleted() && !(previous->objectID() == noteID)) {
            console(QStringLiteral("💾 Saving accumulated transcription for previous note"));
            // A paused note already holds its whole text; a running one gets what its run captured, which
            // began with the text it had.
            if (previousRecording) {
                self->keepStoppedTranscript(previous->objectID(), transcript);
                self->discardIfEmptyRecording(previous->objectID());
            } else if (previousPaused)
                self->saveContext();
        }
        Note* note = self->liveNote(noteID);
        if (!note || self->startRefusedAfterSignOut() || self->recordingStartWaitsForStop()) {
            if (done)
                done();
            return;
        }
        const QString existing = note->transcription().value_or(QString());
        console(QStringLiteral("📄 Existing transcription length: %1").arg(existing.trimmed().size()));
        self->setAccumulatedTranscription(existing.trimmed());
        self->setIsTranscriptionPaused(false);
        self->setNewNoteBeingRecorded(note);
        if (!self->m_selectedNoteIDs.contains(noteID))
            self->setSelectedNoteIDs({ noteID });
        self->setSelectedDetailTab(2);
        console(QStringLiteral("🎤 Starting recorder with resumingWithText: ")
            + (existing.isEmpty() ? QStringLiteral("empty") : existing.left(50)));
        try {
            if (self->m_recorder)
                self->m_recorder->start(true, existing, note->transcriptUtterances());
            console(QStringLiteral("✅ Recorder started successfully"));
        } catch (const std::exception& error) {
            const QString description = QString::fromUtf8(error.what());
            console(QStringLiteral("❌ Error starting transcription on existing note: ") + description
                + QStringLiteral(", {}"));
            self->raiseTranscriptionAlert(QStringLiteral("Failed to start transcription: ") + description);
            self->setNewNoteBeingRecorded(nullptr);
        }
        // The recorder reports itself recording from the event loop; the completion follows that.
        if (done)
            runOnMain(self, done);
    });
}

bool NotesListViewModel::recordingStartRefused() const
{
    // The application quits: a recording begun now would be cut off, and its note left half made, while the
    // one that runs still has to reach its own note.
    if (!m_recorder || !m_recorder->refusesNewRecordings())
        return false;
    console(QStringLiteral("🚫 Recording not started: Pendra is quitting"));
    return true;
}

bool NotesListViewModel::recordingStartWaitsForStop()
{
    // The recorder cannot start before its stop is over, which may take up to half a minute while the live
    // service sends its last words: the user is told rather than left with a click that did nothing.
    if (!m_recorder || !m_recorder->isStoppingProcessActive())
        return false;
    console(QStringLiteral("⏳ Recording not started: the recorder is still finishing its stop"));
    raiseTranscriptionAlert(QStringLiteral(
        "Pendra is still finishing the last recording so that none of its words are lost. Try again in a moment."));
    return true;
}

bool NotesListViewModel::recordingStartFindsNoteFull(const Note& note)
{
    // A recording on it would be stopped by the cap at once, its stop warning that the end of what it never
    // recorded may be missing: the cap's notice says why nothing records instead.
    if (!ProcessTapRecorder::resumeReachesTranscriptionLengthLimit(
            note.transcription().value_or(QString()), note.transcriptUtterances()))
        return false;
    console(QStringLiteral("NotesListViewModel: The note's transcript is at its maximum length. Not recording."));
    setShowTranscriptionLengthLimitAlert(true);
    return true;
}

void NotesListViewModel::resumePausedTranscription()
{
    const QPointer<Note> note = m_newNoteBeingRecorded;
    if (!note || !m_isTranscriptionPaused || recordingStartRefused())
        return;
    // Its note is gone (deleted elsewhere): what would be recorded now could be kept nowhere.
    if (note->isDeleted() || !note->managedObjectContext()) {
        clearRecordingState(note);
        return;
    }
    // The note stays paused, as after any other failed resume, instead of counting as recording with nothing
    // recording.
    if (recordingStartFindsNoteFull(*note) || recordingStartWaitsForStop())
        return;
    // The pause's stop may still wait for the backend to confirm the session's end: it writes the note first.
    // A stop that ended the note's recording with that (Stop in the tray or on the note screen) leaves a note
    // that is resumed like any other; one that let the note go as empty leaves nothing to resume.
    if (m_recorder)
        m_recorder->handOverFinishingStop();
    if (!note || note->isDeleted())
        return;
    if (m_newNoteBeingRecorded != note || !m_isTranscriptionPaused) {
        startTranscriptionOnExistingNote(note);
        return;
    }
    setIsTranscriptionPaused(false);
    // Only the recording note's own screen turns to its transcript: the user may be reading another note.
    if (m_selectedNoteIDs.contains(note->objectID()) && m_selectedDetailTab != 2)
        setSelectedDetailTab(2);
    try {
        if (m_recorder)
            m_recorder->start(true, note->transcription().value_or(QString()), note->transcriptUtterances());
    } catch (const std::exception& error) {
        // The user is told why Resume did not record (the device is gone, say). The pause ends, as a failed start
        // on any other note does: left paused, no new note could be started until the device came back, perhaps
        // never. The note keeps its words, and its Resume Transcription starts again from them.
        const QString description = QString::fromUtf8(error.what());
        console(QStringLiteral("❌ Error resuming transcription: ") + description);
        clearRecordingState(note);
        raiseTranscriptionAlert(QStringLiteral("Failed to start transcription: ") + description);
    }
}

void NotesListViewModel::pauseTranscription(Done done)
{
    if (!m_newNoteBeingRecorded || !m_recorder || !m_recorder->isRecording() || !m_recorder->isRecordingNewNote()
        || m_isTranscriptionPaused) {
        if (done)
            done();
        return;
    }
    const ManagedObjectID noteID = m_newNoteBeingRecorded->objectID();
    setIsTranscriptionPaused(true);
    QPointer<NotesListViewModel> self(this);
    stopRecorder([self, noteID, done](const QString& transcript) {
        if (!self)
            return;
        self->setAccumulatedTranscription(transcript.trimmed());
        Note* note = self->liveNote(noteID);
        if (!note) {
            if (done)
                done();
            return;
        }
        const QString text = self->m_accumulatedTranscription.trimmed();
        note->setTranscription(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
        if (self->m_recorder)
            self->writeRecordedParagraphs(*note);
        else
            note->setTranscriptUtterances({});
        if (self->isEmptyRecordingNote(*note)) {
            console(QStringLiteral("🧹 Discarding empty transcription note after pause"));
            self->deleteNoteStoppingRecording(note, done);
            return;
        }
        // An automatic pause keeps the note's summary: nothing here asked for it to go.
        self->saveContext();
        // The tab is the paused note's: another note the user reads meanwhile stays on the tab it shows. A note
        // without a summary has no Summary tab to turn to; its transcript shows, with Resume under it.
        if (self->m_selectedNoteIDs.contains(noteID))
            self->setSelectedDetailTab(defaultDetailTab(*note));
        if (done)
            done();
    });
}

void NotesListViewModel::deleteNoteStoppingRecording(Note* note, Done done)
{
    if (!note) {
        if (done)
            done();
        return;
    }
    const QString uri = note->objectID().uriRepresentation().toString();
    const ManagedObjectID id = note->objectID();
    QPointer<Note> noteRef(note);
    QPointer<NotesListViewModel> self(this);
    auto proceed = [self, noteRef, uri, id, done](const QString&) {
        if (!self)
            return;
        if (self->m_newNoteBeingRecorded == noteRef && noteRef) {
            self->setAccumulatedTranscription(QString());
            self->setIsTranscriptionPaused(false);
            if (self->m_recorder)
                self->m_recorder->setTranscription(QString());
            self->setNewNoteBeingRecorded(nullptr);
        }
        if (noteRef && !noteRef->isDeleted() && noteRef->managedObjectContext())
            self->deleteNotesNow({ noteRef });
        if (self->pendingNewNoteIDURIString() == uri)
            self->setPendingNewNoteIDURIString(std::nullopt);
        self->removeFromSelection(id);
        self->setShowDeleteWithNotesConfirm(false);
        self->setNoteToDeleteWithNotes(nullptr);
        if (done)
            done();
    };
    if (m_recorder && m_recorder->isRecording() && m_newNoteBeingRecorded == note)
        stopRecorder(proceed);
    else
        proceed(QString());
}

void NotesListViewModel::discardIfEmptyRecording(const ManagedObjectID& noteID)
{
    // Nothing was said before the recording ended (it gave way to another, or its user signed out or quit): its
    // note would stay in the list as an empty "Untitled Note", or one named after its meeting, for good; the
    // launch clean-up takes only untitled notes, and has run by then.
    Note* note = liveNote(noteID);
    if (!note || !isEmptyRecordingNote(*note))
        return;
    console(QStringLiteral("🧹 Discarding empty transcription note of a stopped recording"));
    deleteNoteStoppingRecording(note);
}

bool NotesListViewModel::isEmptyRecordingNote(const Note& note) const
{
    return isEmptyTranscriptionNote(note, m_givenTitles.value(note.objectID()));
}

bool NotesListViewModel::recordingHeardWords() const
{
    return m_recorder && !m_recorder->transcription().trimmed().isEmpty();
}

void NotesListViewModel::clearRecordingState(Note* note)
{
    if (!note || m_newNoteBeingRecorded != note)
        return;
    setAccumulatedTranscription(QString());
    setIsTranscriptionPaused(false);
    if (m_recorder) {
        m_recorder->setTranscription(QString());
    }
    setNewNoteBeingRecorded(nullptr);
}

void NotesListViewModel::saveLiveTranscriptionToNote()
{
    Note* note = m_newNoteBeingRecorded;
    if (!note || note->isDeleted() || !m_recorder || !m_recorder->isRecording() || !m_recorder->isRecordingNewNote()
        || m_isTranscriptionPaused)
        return;
    const QString text = m_recorder->transcription().trimmed();
    if (text.isEmpty())
        return;
    // Skipped when nothing changed: the list calls this on every change of the live text.
    if (note->transcription() != text)
        note->setTranscription(text);
    writeRecordedParagraphs(*note);
}

void NotesListViewModel::writeRecordedParagraphs(Note& note) const
{
    if (m_recorder)
        note.setTranscriptUtterances(m_recorder->transcriptUtterances(), m_recorder->resumedUtteranceCount());
}

void NotesListViewModel::keepLiveTranscriptInNote()
{
    saveLiveTranscriptionToNote();
    Note* note = m_newNoteBeingRecorded;
    if (!note || note->isDeleted())
        return;
    // Only a title with no characters at all is filled in; one of blanks is the user's.
    if (note->title().value_or(QString()).isEmpty())
        note->setTitle(QStringLiteral("Untitled Note"));
    if (note->hasChanges())
        saveContext();
}

void NotesListViewModel::cleanupOrphanedNewNote(Done done)
{
    // The note being recorded or imported is empty until its first words or its page arrive; it is in
    // use, not left behind, and keeps its pending mark in case this run ends before it does.
    QSet<ManagedObjectID> inUse = m_loadingTranscriptNoteIDs;
    if (m_newNoteBeingRecorded && !m_newNoteBeingRecorded->isDeleted())
        inUse.insert(m_newNoteBeingRecorded->objectID());
    m_persistenceController->cleanupOrphanedNotes(inUse);
    m_persistenceController->clearStaleLoadingPlaceholders();
    // The store's clean-up keeps the loading text of a note with an address; an import of an earlier run
    // that never ended (the process was killed) is no longer under way, and says so. Only this installation's
    // own: another machine's import may well be under way there, and its answer is still to come.
    QList<Note*> loading;
    try {
        for (Note* note : m_viewContext->fetch(Note::fetchRequest())) {
            if (!inUse.contains(note->objectID())
                && SharedPersistenceController::transcriptPlaceholderTexts().contains(
                    note->transcription().value_or(QString()).trimmed()))
                loading.append(note);
        }
    } catch (const StoreError& error) {
        console(QStringLiteral("Failed to look for imports cut short: ") + error.localizedDescription());
    }
    QList<ManagedObjectID> loadingIDs;
    for (const Note* note : std::as_const(loading))
        loadingIDs.append(note->objectID());
    const QSet<ManagedObjectID> ours = m_persistenceController->madeHere(loadingIDs);
    QList<Note*> endedImports;
    for (Note* note : std::as_const(loading)) {
        if (ours.contains(note->objectID()))
            endedImports.append(note);
    }
    markImportsCutShort(endedImports);
    if (const auto uri = pendingNewNoteIDURIString()) {
        const ManagedObjectID id = ManagedObjectID::fromURI(QUrl(*uri));
        if (inUse.contains(id)) {
            if (done)
                done();
            return;
        }
        if (id.isValid()) {
            try {
                // A pending note that is gone already is no error; one that holds anything at all stays.
                auto* note = qobject_cast<Note*>(m_viewContext->existingObject(id));
                if (note && !note->isDeleted() && isEmptyTranscriptionNote(*note))
                    m_persistenceController->deleteNoteWithSync(note);
            } catch (const StoreError& error) {
                console(QStringLiteral("cleanupOrphanedNewNote encountered unexpected error: ")
                    + error.localizedDescription());
            }
        }
    }
    setPendingNewNoteIDURIString(std::nullopt);
    if (done)
        done();
}

} // namespace pendra
