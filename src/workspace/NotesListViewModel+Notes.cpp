// Starting new notes and importing their content.
#include "workspace/NotesListViewModel.h"

#include "audio/ProcessTapRecorder.h"
#include "backend/BackendRequest.h"
#include "backend/WebContentService.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "session/SharedAuthManager.h"
#include "store/Folder.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"
#include "summaries/LLMTranscriber.h"

#include <QUuid>

namespace pendra {

namespace {

    const QString kYouTubePlaceholderTitle = QStringLiteral("YouTube Transcript Import");
    const QString kWebPlaceholderTitle = QStringLiteral("Web Page Import");

    bool isImportPlaceholderTitle(const std::optional<QString>& title, const QString& importTitle)
    {
        return !title || title->isEmpty() || *title == QLatin1String("Untitled")
            || *title == QLatin1String("Untitled Note") || *title == importTitle;
    }

    // A fetched title as one line: control characters (line breaks and tabs among them) become spaces, runs of
    // white space one space, and the ends are trimmed. Nothing when no text is left.
    std::optional<QString> oneLineTitle(const std::optional<QString>& title)
    {
        if (!title)
            return std::nullopt;
        QString text = *title;
        for (QChar& c : text) {
            if (c.category() == QChar::Other_Control)
                c = QLatin1Char(' ');
        }
        text = text.simplified();
        if (text.isEmpty())
            return std::nullopt;
        return text;
    }

    QString userInfoText(const StoreError& error)
    {
        QStringList parts;
        for (auto it = error.userInfo.cbegin(); it != error.userInfo.cend(); ++it)
            parts.append(it.key() + QStringLiteral(": ") + it.value().toString());
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }

} // namespace

void NotesListViewModel::stopRecorder(std::function<void(const QString& transcript)> done)
{
    if (!m_recorder || !m_recorder->isRecording()) {
        // What follows may begin the next recording: a stop that only waits for the backend to confirm its
        // session's end first writes its own words into its note, before this starts anything.
        if (m_recorder)
            m_recorder->handOverFinishingStop();
        done(QString());
        return;
    }
    m_recorder->stop(this, std::move(done));
}

void NotesListViewModel::keepStoppedTranscript(const ManagedObjectID& noteID, const QString& transcript)
{
    Note* note = liveNote(noteID);
    if (!note)
        return;
    // The run began with the note's own text, so what stop returned is the note's whole transcript.
    const QString text = transcript.trimmed();
    if (!text.isEmpty()) {
        note->setTranscription(text);
        writeRecordedParagraphs(*note);
    }
    saveContext();
}

void NotesListViewModel::startNewNote(NewNoteKind kind, const std::optional<QString>& sourceURL, Done done)
{
    if (kind != NewNoteKind::transcription && (!sourceURL || sourceURL->trimmed().isEmpty())) {
        const QString message = kind == NewNoteKind::youtube ? QStringLiteral("Enter a YouTube link to import.")
                                                             : QStringLiteral("Enter a web page address to import.");
        console(QStringLiteral("startNewNote ERROR: no address to import from. ") + message);
        emit newNoteRefused(message);
        if (done)
            done();
        return;
    }
    if (kind == NewNoteKind::transcription && recordingStartRefused()) {
        if (done)
            done();
        return;
    }
    // The new note would claim to record with nothing recording, and the paused one would lose its place.
    if (kind == NewNoteKind::transcription && recordingStartWaitsForStop()) {
        if (done)
            done();
        return;
    }
    // The recording that runs now ends first; its last words go into its own note before the new one exists.
    std::optional<ManagedObjectID> recordingNoteID;
    if (m_newNoteBeingRecorded && !m_isTranscriptionPaused && m_recorder && m_recorder->isRecording()
        && m_recorder->isRecordingNewNote())
        recordingNoteID = m_newNoteBeingRecorded->objectID();
    QPointer<NotesListViewModel> self(this);
    stopRecorder([self, recordingNoteID, kind, sourceURL, done](const QString& transcript) {
        if (!self)
            return;
        if (recordingNoteID) {
            self->keepStoppedTranscript(*recordingNoteID, transcript);
            self->discardIfEmptyRecording(*recordingNoteID);
        }
        if (self->startRefusedAfterSignOut()) {
            if (done)
                done();
            return;
        }
        self->continueNewNote(kind, sourceURL, done);
    });
}

void NotesListViewModel::clearRecorderTranscript()
{
    if (m_recorder && !m_recorder->isStoppingProcessActive())
        m_recorder->setTranscription(QString());
}

void NotesListViewModel::continueNewNote(NewNoteKind kind, const std::optional<QString>& sourceURL, Done done)
{
    setIsTranscriptionPaused(false);
    setAccumulatedTranscription(QString());
    clearRecorderTranscript();

    auto* note = m_viewContext->insert<Note>();
    // Its identity from the start: the vault names the note's file by it, and one given only at the next launch
    // left the vault a second file of the note beside the first.
    note->setId(QUuid::createUuid());
    note->setTimestamp(QDateTime::currentDateTimeUtc());
    const QString type = kind == NewNoteKind::transcription ? QStringLiteral("transcription")
        : kind == NewNoteKind::url                          ? QStringLiteral("url")
                                                            : QStringLiteral("youtube");
    note->setNoteType(type);
    note->setSourceURL(sourceURL);
    if (m_pendingFolderSelection.kind == FolderSelection::Kind::folder) {
        if (Folder* folder = Folder::find(m_pendingFolderSelection.folderID, m_viewContext))
            note->setFolder(folder);
    }
    QString errorPrefix;
    switch (kind) {
    case NewNoteKind::transcription:
        note->setTranscription(std::nullopt);
        note->setTitle(QStringLiteral("Untitled Note"));
        errorPrefix = QStringLiteral("Error starting new note: ");
        break;
    case NewNoteKind::url:
        note->setTitle(kWebPlaceholderTitle);
        note->setTranscription(QStringLiteral("Loading content..."));
        errorPrefix = QStringLiteral("Error starting new web page import note: ");
        break;
    case NewNoteKind::youtube:
        note->setTitle(kYouTubePlaceholderTitle);
        note->setSummaryType(QStringLiteral("youtube"));
        note->setTranscription(QStringLiteral("Loading transcript..."));
        errorPrefix = QStringLiteral("Error starting new YouTube note: ");
        break;
    }
    try {
        m_persistenceController->saveContext();
    } catch (const StoreError& error) {
        console(errorPrefix + error.localizedDescription() + QStringLiteral(", ") + userInfoText(error));
        cleanupFailedImportNote(note);
        // The note the user asked for never appears: without a word, Import or Record seems to do nothing.
        raiseSyncError(error.localizedDescription());
        if (done)
            done();
        return;
    }
    const ManagedObjectID id = note->objectID();
    if (kind != NewNoteKind::transcription)
        insertLoading(id);
    setNewNoteBeingRecorded(note);
    setPendingNewNoteIDURIString(id.uriRepresentation().toString());
    setSelectedNoteIDs({ id });
    setSelectedDetailTab(2);

    switch (kind) {
    case NewNoteKind::transcription:
        try {
            if (m_recorder)
                m_recorder->start(true, std::nullopt, {});
        } catch (const std::exception& error) {
            const QString description = QString::fromUtf8(error.what());
            console(errorPrefix + description + QStringLiteral(", {}"));
            cleanupFailedImportNote(note);
            // The note the user just saw appear goes again: without a word the click seems to do nothing.
            raiseTranscriptionAlert(QStringLiteral("Failed to start transcription: ") + description);
        }
        // The recorder reports itself recording from the event loop; the completion follows that.
        if (done)
            runOnMain(this, std::move(done));
        return;
    case NewNoteKind::url:
        if (sourceURL) {
            fetchWebPageContent(note, *sourceURL, std::move(done));
            return;
        }
        removeLoading(id);
        break;
    case NewNoteKind::youtube:
        if (sourceURL) {
            fetchYouTubeTranscript(note, *sourceURL, std::move(done));
            return;
        }
        console(QStringLiteral("🎥 startNewNote ERROR: URL string is nil!"));
        removeLoading(id);
        break;
    }
    if (done)
        done();
}

// MARK: YouTube

void NotesListViewModel::fetchYouTubeTranscript(Note* note, const QString& url, Done done)
{
    console(QStringLiteral("🎥 fetchYouTubeTranscript: Starting for URL: ") + url);
    const auto begun = beginImport(note,
        QStringLiteral("🎥 fetchYouTubeTranscript: Note is deleted/detached before import started. Aborting."),
        QStringLiteral("🎥 fetchYouTubeTranscript ERROR: authManager.accessToken is empty."),
        QStringLiteral("Error: Authentication required to fetch YouTube transcript."), done);
    if (!begun)
        return;
    const ManagedObjectID noteID = *begun;

    QPointer<NotesListViewModel> self(this);
    QPointer<Note> noteRef(note);
    auto fail = [self, noteRef, noteID, done](const BackendError& error) {
        if (!self)
            return;
        self->removeLoading(noteID);
        console(QStringLiteral("🎥 fetchYouTubeTranscript ERROR: ") + error.localizedDescription());
        console(QStringLiteral("🎥 fetchYouTubeTranscript ERROR Domain: ") + error.domain());
        console(QStringLiteral("🎥 fetchYouTubeTranscript ERROR Code: %1").arg(error.code()));
        console(QStringLiteral("🎥 fetchYouTubeTranscript ERROR UserInfo: {}"));
        // Deleting the note while it loaded called the import off: its failure is no news to the user.
        if (!self->liveNote(noteID)) {
            console(QStringLiteral("🎥 fetchYouTubeTranscript: Note was deleted during the import; no alert"));
            if (noteRef)
                self->cleanupFailedImportNote(noteRef);
            else
                self->selectFallbackNoteAfterFailedImport();
            if (done)
                done();
            return;
        }
        self->cleanupFailedImportNote(noteRef);
        self->raiseYouTubeTranscriptError(error.localizedDescription());
        if (done)
            done();
    };

    std::shared_ptr<LLMTranscriber> transcriber;
    try {
        transcriber = std::make_shared<LLMTranscriber>(sharedURLSession(), m_authManager->accessToken());
    } catch (const BackendException& e) {
        fail(e.error());
        return;
    }
    transcriber->setOnAuthenticationFailure([self] {
        if (self)
            self->m_authManager->handleAuthenticationFailure();
    });
    const bool includeTimestamps = UserDefaults::standard().boolValue(QStringLiteral("includeYouTubeTimestamps"));
    transcriber->webContentService().fetchYouTubeTranscript(url, includeTimestamps, this,
        [self, transcriber, noteID, fail, done](const Result<YouTubeTranscript, BackendError>& result) {
            LLMTranscriber::keepUntilQueuedCallsRan(transcriber);
            if (!self)
                return;
            if (self->m_importsAbandoned) {
                console(QStringLiteral("🎥 fetchYouTubeTranscript: Answer after the imports ended; nothing stored"));
                if (done)
                    done();
                return;
            }
            if (!result.ok()) {
                fail(result.error());
                return;
            }
            const YouTubeTranscript& value = result.value();
            console(QStringLiteral("🎥 fetchYouTubeTranscript: Received transcript, length: %1 characters")
                        .arg(value.transcript.size()));
            if (value.title)
                console(QStringLiteral("🎥 fetchYouTubeTranscript: Video title length: %1").arg(value.title->size()));
            if (value.description)
                console(
                    QStringLiteral("🎥 fetchYouTubeTranscript: Description length: %1").arg(value.description->size()));
            // The user may have deleted the note while it loaded: nothing is written into a deleted note.
            Note* note = self->liveNote(noteID);
            if (!note) {
                self->removeLoading(noteID);
                console(QStringLiteral("🎥 fetchYouTubeTranscript: Note was deleted during the import; nothing stored"));
                if (done)
                    done();
                return;
            }
            note->setTranscription(value.transcript);
            if (value.description && !value.description->isEmpty()) {
                note->setSourceDescription(*value.description);
                console(QStringLiteral("🎥 fetchYouTubeTranscript: Stored description, length: %1 characters")
                            .arg(value.description->size()));
            }
            if (const auto title = oneLineTitle(value.title)) {
                const auto current = note->title();
                if (!current || current->isEmpty() || *current == QLatin1String("Untitled")
                    || *current == kYouTubePlaceholderTitle) {
                    note->setTitle(*title);
                    console(QStringLiteral("🎥 fetchYouTubeTranscript: Updated note title"));
                }
            }
            bool saved = true;
            try {
                self->m_persistenceController->saveContext();
                console(QStringLiteral("🎥 fetchYouTubeTranscript: Note updated and saved successfully"));
            } catch (const StoreError& error) {
                console(QStringLiteral("🎥 fetchYouTubeTranscript: ❌ Failed to persist transcript: ")
                    + error.localizedDescription());
                saved = false;
            }
            self->removeLoading(noteID);
            if (!saved) {
                self->raiseYouTubeTranscriptError(
                    QStringLiteral("Imported transcript couldn't be saved. Please try again."));
                if (done)
                    done();
                return;
            }
            console(
                QStringLiteral("🎥 fetchYouTubeTranscript: Starting auto-summary generation for imported transcript"));
            self->createSummary(note, self->m_authManager->accessToken(), QStringLiteral("youtube"), [done](bool) {
                if (done)
                    done();
            });
        });
}

// MARK: web page

void NotesListViewModel::fetchWebPageContent(Note* note, const QString& url, Done done)
{
    const auto begun = beginImport(note, QString(),
        QStringLiteral("Error: fetchWebPageContent - Injected authManager.accessToken is empty."),
        QStringLiteral("Error: Authentication required to fetch web page content."), done);
    if (!begun)
        return;
    const ManagedObjectID noteID = *begun;

    QPointer<NotesListViewModel> self(this);
    auto fail = [self, noteID, done](const BackendError& error) {
        if (!self)
            return;
        self->removeLoading(noteID);
        console(QStringLiteral("Error fetching web page content: ") + error.localizedDescription());
        if (Note* note = self->liveNote(noteID)) {
            note->setTranscription(QStringLiteral("Error: ") + error.localizedDescription());
            try {
                self->m_persistenceController->saveContext();
            } catch (const StoreError&) {
            }
        }
        if (done)
            done();
    };
    std::shared_ptr<LLMTranscriber> transcriber;
    try {
        transcriber = std::make_shared<LLMTranscriber>(sharedURLSession(), m_authManager->accessToken());
    } catch (const BackendException& e) {
        fail(e.error());
        return;
    }
    transcriber->setOnAuthenticationFailure([self] {
        if (self)
            self->m_authManager->handleAuthenticationFailure();
    });
    transcriber->webContentService().fetchWebPageContent(
        url, this, [self, transcriber, noteID, fail, done](const Result<WebPageContent, BackendError>& result) {
            LLMTranscriber::keepUntilQueuedCallsRan(transcriber);
            if (!self)
                return;
            if (self->m_importsAbandoned) {
                console(QStringLiteral("🌐 fetchWebPageContent: Answer after the imports ended; nothing stored"));
                if (done)
                    done();
                return;
            }
            if (!result.ok()) {
                fail(result.error());
                return;
            }
            Note* note = self->liveNote(noteID);
            if (!note) {
                self->removeLoading(noteID);
                console(QStringLiteral("🌐 fetchWebPageContent: Note was deleted during the import; nothing stored"));
                if (done)
                    done();
                return;
            }
            const WebPageContent& value = result.value();
            // A title the user typed while the page loaded stays; only the placeholder gives way.
            const auto title = oneLineTitle(value.title);
            if (title && isImportPlaceholderTitle(note->title(), kWebPlaceholderTitle))
                note->setTitle(*title);
            // A page whose text is only blank lines and spaces (one drawn by scripts, say) gave nothing to read:
            // kept as it came, the note would look like a recording without words and not say why.
            note->setTranscription(value.text && !value.text->trimmed().isEmpty()
                    ? *value.text
                    : QStringLiteral("No content could be extracted from the web page."));
            // Through the workspace's own save: text that did not reach the store (a full disk) would look imported
            // and be gone at the next launch, so the failure is shown as any other failed save is.
            QString failure;
            const bool saved = self->saveContext(&failure);
            if (saved)
                console(QStringLiteral("🌐 fetchWebPageContent: Note updated and saved successfully"));
            else
                console(QStringLiteral("🌐 fetchWebPageContent: ❌ Failed to persist content: ") + failure);
            self->removeLoading(noteID);
            if (!saved) {
                if (done)
                    done();
                return;
            }
            console(QStringLiteral("🌐 fetchWebPageContent: Starting auto-summary generation for imported content"));
            self->createSummary(
                note, self->m_authManager->accessToken(), QStringLiteral("default-summary"), [done](bool) {
                    if (done)
                        done();
                });
        });
}

bool NotesListViewModel::startRefusedAfterSignOut() const
{
    // The user signed out while the recording before it stopped: a note made now would be the signed-out user's,
    // and its recording would begin just as the recorder goes with the workspace.
    if (!m_importsAbandoned)
        return false;
    console(QStringLiteral("🚫 Nothing started: the user signed out"));
    return true;
}

void NotesListViewModel::abandonImports()
{
    m_importsAbandoned = true;
    if (m_loadingTranscriptNoteIDs.isEmpty())
        return;
    QList<Note*> imports;
    for (const ManagedObjectID& id : std::as_const(m_loadingTranscriptNoteIDs))
        imports.append(liveNote(id));
    markImportsCutShort(imports);
    m_loadingTranscriptNoteIDs.clear();
    emit loadingTranscriptNoteIDsChanged();
}

std::optional<ManagedObjectID> NotesListViewModel::beginImport(
    Note* note, const QString& detachedLog, const QString& signedOutLog, const QString& signedOutText, const Done& done)
{
    if (!note || !note->managedObjectContext() || note->isDeleted()) {
        if (!detachedLog.isEmpty())
            console(detachedLog);
        if (note)
            removeLoading(note->objectID());
        if (done)
            done();
        return std::nullopt;
    }
    const ManagedObjectID noteID = note->objectID();
    if (m_authManager->accessToken().isEmpty()) {
        console(signedOutLog);
        note->setTranscription(signedOutText);
        try {
            m_persistenceController->saveContext();
        } catch (const StoreError&) {
        }
        removeLoading(noteID);
        if (done)
            done();
        return std::nullopt;
    }
    insertLoading(noteID);
    return noteID;
}

} // namespace pendra
