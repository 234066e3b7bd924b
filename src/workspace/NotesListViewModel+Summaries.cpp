// Which note's summary is being generated, and the summaries the workspace makes itself.
#include "workspace/NotesListViewModel.h"

#include "meetings/NotificationHelper.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "backend/LLMTranscriberError.h"
#include "session/SharedAuthManager.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"
#include "store/Tag.h"
#include "summaries/StreamingSummaryViewModel.h"
#include "summaries/SummaryWriteBack.h"
#include "workspace/SummaryGenerationMessages.h"

namespace pendra {

namespace {

    // A generated tag as it is stored: spaces become "-", only letters, marks, digits and "-" stay. Judged by
    // whole characters: a letter beyond the basic plane (the 𠮷 of a Japanese name) is two code units, neither
    // of them a letter on its own.
    QString cleanedTag(const QString& entry)
    {
        return Note::getFormattedTag(entry.trimmed());
    }

} // namespace

quint64 NotesListViewModel::markSummaryGenerationStarted(const ManagedObjectID& noteID, std::function<void()> cancel)
{
    m_unseenSummaryFailures.remove(noteID);
    // The request this one overtakes no longer writes: its placeholder gives way to what the note had.
    if (m_summariesBeforePlaceholder.contains(noteID)) {
        const std::optional<QString> before = m_summariesBeforePlaceholder.take(noteID);
        Note* note = liveNote(noteID);
        if (note && note->summary() == kSummaryPlaceholder)
            restoreSummary(noteID, before);
    }
    const quint64 request = ++m_lastSummaryRequest;
    m_latestSummaryRequests.insert(noteID, request);
    m_summaryGenerations.insert(noteID, { request, m_clock->currentDateTime(), std::move(cancel) });
    generationsDidChange();
    return request;
}

void NotesListViewModel::cancelGenerationsOfGoneNotes()
{
    QList<std::function<void()>> cancels;
    for (auto it = m_summaryGenerations.begin(); it != m_summaryGenerations.end();) {
        // A temporary ID no longer finds its note once the note is saved: that note is not gone.
        if (it.key().isTemporaryID() || liveNote(it.key())) {
            ++it;
            continue;
        }
        if (it->cancel)
            cancels.append(std::move(it->cancel));
        it = m_summaryGenerations.erase(it);
    }
    if (cancels.isEmpty())
        return;
    generationsDidChange();
    for (const auto& cancel : std::as_const(cancels))
        cancel();
}

void NotesListViewModel::clearSummaryGenerationState(const ManagedObjectID& noteID, quint64 request)
{
    const auto found = m_summaryGenerations.constFind(noteID);
    if (found == m_summaryGenerations.cend() || found->request != request)
        return;
    m_summaryGenerations.erase(found);
    generationsDidChange();
}

std::optional<QDateTime> NotesListViewModel::summaryGenerationStartedAt(const ManagedObjectID& noteID) const
{
    const auto found = m_summaryGenerations.constFind(noteID);
    if (found == m_summaryGenerations.cend())
        return std::nullopt;
    return found->startedAt;
}

void NotesListViewModel::keepSummaryFailure(const ManagedObjectID& noteID, const QString& message)
{
    m_unseenSummaryFailures.insert(noteID, message);
}

std::optional<QString> NotesListViewModel::takeSummaryFailure(const ManagedObjectID& noteID)
{
    const auto found = m_unseenSummaryFailures.constFind(noteID);
    if (found == m_unseenSummaryFailures.cend())
        return std::nullopt;
    QString message = *found;
    m_unseenSummaryFailures.erase(found);
    return message;
}

void NotesListViewModel::createSummary(
    Note* note, const QString& accessToken, const QString& templateKey, std::function<void(bool stored)> done)
{
    auto finish = [done](bool stored) {
        if (done)
            done(stored);
    };
    if (!note || note->isDeleted() || !note->managedObjectContext()) {
        finish(false);
        return;
    }
    const ManagedObjectID noteID = note->objectID();
    auto trimmedSummary
        = [note] { return note->summary() ? std::optional<QString>(note->summary()->trimmed()) : std::nullopt; };
    QString token = accessToken.trimmed();
    if (token.isEmpty())
        token = m_persistenceController->accessToken().trimmed();

    if (token.isEmpty()) {
        restoreSummary(noteID, trimmedSummary());
        postSummaryGenerationFailed(noteID, BackendError(LLMTranscriberError::emptyAccessToken));
        finish(false);
        return;
    }

    QPointer<NotesListViewModel> self(this);
    // The request's own context: it stops the request when it goes, with the note.
    QPointer<QObject> call = new QObject(this);
    const quint64 request = markSummaryGenerationStarted(noteID, [self, call, noteID, finish] {
        delete call.data();
        if (self)
            self->m_summariesBeforePlaceholder.remove(noteID);
        runOnMain(self, [finish] { finish(false); });
    });
    // Read once the request has begun: an earlier request's placeholder is gone by then.
    const std::optional<QString> previous = trimmedSummary();
    const bool forceTitle = Note::isMeaningfulSummaryText(previous);
    m_summariesBeforePlaceholder.insert(noteID, previous);
    // The generated tags replace the tags the note has now; one the user adds while the summary is made stays.
    QSet<QString> replacedTags;
    for (const Tag* tag : note->tags())
        replacedTags.insert(tag->canonicalName().value_or(QString()));
    // Puts the summary the note had back in place of the placeholder. A summary that took the placeholder's
    // place meanwhile (made on another machine and brought by the mirror) is newer than both and stays.
    auto restorePrevious = [self, noteID, previous] {
        if (!self)
            return;
        const Note* note = self->liveNote(noteID);
        if (note && note->summary() == kSummaryPlaceholder)
            self->restoreSummary(noteID, previous);
    };
    note->setSummaryType(templateKey);
    saveContext();
    // The summary the placeholder stands in for is kept in the store file too: if Pendra ends before the
    // generation does (a crash, a kill, a power cut), the next start puts it back instead of losing it.
    m_persistenceController->keepSummaryBeforePlaceholder(note->objectID(), previous);
    note->setSummary(kSummaryPlaceholder);
    try {
        m_persistenceController->saveContext();
    } catch (const StoreError&) {
    }

    SummaryWriteBack::summarizeAndUpdate(*m_persistenceController, note, templateKey, forceTitle, token, call,
        [self, call, noteID, request, restorePrevious, finish, replacedTags](
            const Result<SummaryWriteBack::Outcome, BackendError>& result) {
            if (call)
                call->deleteLater();
            if (!self) {
                finish(false);
                return;
            }
            // A newer request for the note owns it now: this one restores, posts and clears nothing.
            if (self->latestSummaryRequest(noteID) != request) {
                finish(false);
                return;
            }
            self->m_summariesBeforePlaceholder.remove(noteID);
            Note* note = self->liveNote(noteID);
            if (!result.ok()) {
                console(
                    QStringLiteral("Summary generation failed in ViewModel: ") + result.error().localizedDescription());
                if (note) {
                    restorePrevious();
                    // The summary was made but could not be stored (a full disk, say): the user is told what
                    // every failed save tells, not only that generating went wrong.
                    if (result.error().domain() == StoreError::kDomain)
                        self->raiseSyncError(result.error().localizedDescription());
                    self->keepSummaryFailure(noteID, summaryFailureMessage(result.error()));
                    postSummaryGenerationFailed(noteID, result.error(), request);
                }
                self->clearSummaryGenerationState(noteID, request);
                finish(false);
                return;
            }
            const SummaryWriteBack::Outcome& outcome = result.value();
            if (!outcome.summary || !note) {
                // Nothing was generated (a blank transcript), or the note is gone: what it had stays.
                if (note)
                    restorePrevious();
                self->clearSummaryGenerationState(noteID, request);
                finish(false);
                return;
            }

            // The new summary is stored: the one it replaced is no longer needed.
            self->m_persistenceController->forgetSummaryBeforePlaceholder(note->objectID());
            ManagedObjectContext* context = self->m_viewContext;
            // A tag left on no note here stays: a note another machine filed under it may not have arrived yet,
            // and deleting the tag would take it off that note on every machine.
            const QList<Tag*> oldTags = note->tags();
            for (Tag* tag : oldTags) {
                if (replacedTags.contains(tag->canonicalName().value_or(QString())))
                    note->removeTagsObject(tag);
            }
            const QStringList tags = outcome.tags.value_or(QStringList());
            for (qsizetype i = 0; i < std::min<qsizetype>(tags.size(), maxSummaryTags); ++i) {
                if (note->tags().size() >= maxNoteTags)
                    break;
                const QString name = cleanedTag(tags.at(i));
                // A tag of punctuation alone would become a nameless tag: it is left out.
                if (name.isEmpty())
                    continue;
                try {
                    note->addTagByName(name, context);
                } catch (const StoreError& error) {
                    console(QStringLiteral("Error adding tag ") + name + QStringLiteral(": ")
                        + error.localizedDescription());
                }
            }
            if (context->hasChanges() && !self->saveContext())
                console(QStringLiteral("Error saving context after updating note tags in ViewModel"));

            NotificationCenter::defaultCenter().post(self->kSummaryGenerationComplete, {},
                { { QStringLiteral("noteID"), QVariant::fromValue(noteID) },
                    { QStringLiteral("summary"), *outcome.summary },
                    { QStringLiteral("requestID"), QVariant::fromValue(request) } });
            if (self && self->m_notifications) {
                if (Note* current = self->liveNote(noteID))
                    self->m_notifications->showSummaryReadyNotification(current->title(), noteID);
            }
            if (self)
                self->clearSummaryGenerationState(noteID, request);
            finish(true);
        },
        { [auth = QPointer<SharedAuthManager>(m_authManager)] {
             if (auth)
                 auth->handleAuthenticationFailure();
         },
            [self, noteID, request] { return self && self->latestSummaryRequest(noteID) == request; } });
}

void NotesListViewModel::restoreSummary(const ManagedObjectID& noteID, const std::optional<QString>& previous)
{
    Note* note = liveNote(noteID);
    if (!note)
        return;
    note->setSummary(previous && !previous->isEmpty() ? previous : std::nullopt);
    try {
        m_persistenceController->saveContext();
    } catch (const StoreError&) {
        // The placeholder is still what the store holds: the kept summary stays for the next start.
        return;
    }
    m_persistenceController->forgetSummaryBeforePlaceholder(note->objectID());
}

} // namespace pendra
