/*
 * Summarises a stored note and writes the result back in two stages. summarizeAndUpdate checks the
 * note, the text and the token and starts the request; applySummaryResult runs with the answer,
 * finds the note again and saves it. Between the two stages only the note's ID and guarded
 * pointers are carried, because the note, the controller and the caller's context may go while the
 * request runs. Both stages report through deliver, which queues the completion on the main
 * thread. Apart from this, a console dump shows the store's pending changes and recent deletions.
 */
#include "summaries/SummaryWriteBack.h"

#include "backend/BackendRequest.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "store/SharedPersistenceController.h"
#include "summaries/LLMTranscriber.h"
#include "summaries/SummarizationService.h"
#include "summaries/SummarizationStreamingError.h"
#include "summaries/SummaryDebugLog.h"

#include <QPointer>

namespace pendra {

namespace {

    using Outcome = SummaryWriteBack::Outcome;

    // Delivers on the main thread from the event loop, and only while the caller's context lives.
    void deliver(QObject* context, SummaryWriteBack::Completion completion, Result<Outcome, BackendError> result)
    {
        if (!completion)
            return;
        // A caller that gave no context and one whose context has died both leave a null pointer.
        // The flag tells them apart: the first still gets its completion, the second must not.
        const bool guarded = context != nullptr;
        QPointer<QObject> weak(context);
        // The context is tested when the queued call runs, not when it is queued, since it can be
        // destroyed in between.
        runOnMain(nullptr, [guarded, weak, completion = std::move(completion), result = std::move(result)] {
            if (guarded && !weak)
                return;
            completion(result);
        });
    }

    QString keyText(const std::optional<QString>& templateKey)
    {
        return templateKey.value_or(QStringLiteral("nil"));
    }

    // Keeps the store's domain and code, so a caller can still tell one save failure from another.
    BackendError storeFailure(const StoreError& error)
    {
        return BackendError(error.domain, error.code, error.localizedDescription());
    }

} // namespace

BackendError SummaryWriteBack::noContextError()
{
    return BackendError(kErrorDomain, 1001, QStringLiteral("Note is not associated with a managed object context."));
}

BackendError SummaryWriteBack::emptySummaryError()
{
    return BackendError(QStringLiteral("Summary"), 0, QStringLiteral("The summary came back empty."));
}

void SummaryWriteBack::writeDebugLog(const QString& message)
{
    SummaryDebugLog::append(message);
}

void SummaryWriteBack::summarizeAndUpdate(SharedPersistenceController& controller, Note* note,
    const std::optional<QString>& templateKey, bool forced, const std::optional<QString>& accessToken, QObject* context,
    Completion completion, Hooks hooks)
{
    // The ID is taken before the note is checked, so a call with a null note is still logged, as
    // "nil".
    const QString idText = note ? note->objectID().uriRepresentation().toString() : QStringLiteral("nil");
    writeDebugLog(QStringLiteral("[PersistenceController] summarizeAndUpdate called for note: %1 with templateKey: %2")
                      .arg(idText, keyText(templateKey)));
    // A note that is null, outside a context or marked deleted has nowhere to be saved, so the
    // call ends before a request is made.
    if (!note || !note->managedObjectContext() || note->isDeleted()) {
        const BackendError error = noContextError();
        console(QStringLiteral("Error: ") + error.localizedDescription());
        writeDebugLog(QStringLiteral("[PersistenceController] Error: ") + error.localizedDescription());
        deliver(context, std::move(completion), error);
        return;
    }

    // callSummarizeAPI
    console(QStringLiteral("📝 callSummarizeAPI called with template: ") + keyText(templateKey));
    // The trimmed text decides whether there is anything to do and is also what gets sent: a
    // transcript of spaces and line breaks counts as blank.
    const QString text = note->transcription().value_or(QString()).trimmed();
    console(QStringLiteral("📝 Content lengths - transcription: %1").arg(text.size()));
    if (text.isEmpty()) {
        // Nothing to summarise: what the note holds stays as it is (a regeneration on a blank transcript
        // must not wipe the summary and the title it already has).
        console(QStringLiteral("📝 No content to summarize, returning empty"));
        deliver(context, std::move(completion), Outcome { std::nullopt, note->title(), std::nullopt });
        return;
    }
    console(QStringLiteral("📝 Creating LLMTranscriber..."));
    const QString given = accessToken.value_or(QString()).trimmed();
    // A blank token counts as none: given "  ", the call uses the controller's token. If that is
    // blank too, the constructor below throws and the call fails without a request.
    const QString token = given.isEmpty() ? controller.accessToken().trimmed() : given;
    std::unique_ptr<LLMTranscriber> transcriber;
    try {
        transcriber = std::make_unique<LLMTranscriber>(sharedURLSession(), token);
    } catch (const BackendException& e) {
        console(QStringLiteral("Failed to create LLMTranscriber: ") + e.error().localizedDescription());
        deliver(context, std::move(completion), e.error());
        return;
    }
    transcriber->setOnAuthenticationFailure(std::move(hooks.onAuthenticationFailure));
    // Moved out of hooks so that the closure below can hold it until the answer comes.
    std::function<bool()> mayWrite = std::move(hooks.mayWrite);
    console(QStringLiteral("📝 Calling transcriber.summarize with template: %1...").arg(keyText(templateKey)));
    // The closure keeps the ID instead of the note pointer, which could dangle if the note is
    // deleted during the request.
    const ManagedObjectID noteID = note->objectID();
    QPointer<SharedPersistenceController> controllerRef(&controller);
    // The facade may go at once: each call keeps its own client alive until it has delivered.
    transcriber->summarizationService().summarize(
        text, std::nullopt, templateKey,
        [controllerRef, noteID, forced, templateKey, context = QPointer<QObject>(context), guarded = context != nullptr,
            completion = std::move(completion), mayWrite](const Result<SummaryResult, BackendError>& result) {
            console(QStringLiteral("📝 Summarize API response received"));
            if (!result.ok())
                console(QStringLiteral("📝 Summarization API error: ") + result.error().localizedDescription());
            else
                console(QStringLiteral("📝 Summarization successful - title: %1, tags: %2")
                            .arg(result->title ? QStringLiteral("present") : QStringLiteral("nil"))
                            .arg(result->tags ? result->tags->size() : 0));
            // With the caller gone, the result is dropped before the store is touched: the note
            // stays unchanged even though a summary has arrived.
            if (guarded && !context)
                return;
            // Without the controller there is no store to write to, which is reported like a note
            // without a context.
            if (!controllerRef) {
                deliver(context, completion, noContextError());
                return;
            }
            applySummaryResult(*controllerRef, result, noteID, forced, templateKey, context, completion, mayWrite);
        },
        context);
}

// The tests run before the first setter: a failed request, a newer owner, a missing note and a
// blank summary each end the call with the note unchanged. Only a failing save needs its changes
// undone.
void SummaryWriteBack::applySummaryResult(SharedPersistenceController& controller,
    const Result<SummaryResult, BackendError>& result, const ManagedObjectID& noteID, bool forced,
    const std::optional<QString>& templateKey, QObject* context, Completion completion, std::function<bool()> mayWrite)
{
    if (!result.ok()) {
        deliver(context, std::move(completion), result.error());
        return;
    }
    // Asked now and not when the request starts, because a newer request may have begun meanwhile.
    // Without a mayWrite function the write goes ahead.
    if (mayWrite && !mayWrite()) {
        writeDebugLog(
            QStringLiteral("[PersistenceController] A newer request owns the note; the summary is not written"));
        deliver(context, std::move(completion), SummarizationStreamingError::cancelled());
        return;
    }
    // The note is looked up again: it may have been deleted while the summary was made, and a deleted
    // note must not come back to life through this write.
    ManagedObjectContext* viewContext = controller.viewContext();
    auto* note = viewContext ? qobject_cast<Note*>(viewContext->existingObject(noteID)) : nullptr;
    if (!note || note->isDeleted() || !note->managedObjectContext()) {
        writeDebugLog(QStringLiteral("[PersistenceController] Note is gone; the summary is not written"));
        deliver(context, std::move(completion), noContextError());
        return;
    }
    const SummaryResult& value = result.value();
    if (value.summary.trimmed().isEmpty()) {
        writeDebugLog(QStringLiteral("[PersistenceController] Summary came back empty; the note is left as it was"));
        deliver(context, std::move(completion), emptySummaryError());
        return;
    }
    // Kept for the undo below; the three setters change the note in memory before the save can
    // fail.
    const std::optional<QString> summaryBefore = note->summary();
    const std::optional<QString> titleBefore = note->title();
    const std::optional<QString> summaryTypeBefore = note->summaryType();
    note->setSummary(value.summary);
    // The note decides whether its title may go, with forced as input. When it may and the result
    // has no title, "Untitled Note" is stored.
    if (note->shouldReplaceTitleFromGeneratedSummary(forced))
        note->setTitle(value.title.value_or(QStringLiteral("Untitled Note")));
    // Without a template key the note keeps the summary type it had.
    if (templateKey)
        note->setSummaryType(*templateKey);
    try {
        controller.saveContext();
    } catch (const StoreError& error) {
        writeDebugLog(QStringLiteral("[PersistenceController] Save failed: ") + error.localizedDescription());
        // A summary that is not kept leaves no trace either: left in memory, its title would be stored with the
        // next save that succeeds, naming the note after a summary it does not have.
        note->setSummary(summaryBefore);
        note->setTitle(titleBefore);
        note->setSummaryType(summaryTypeBefore);
        deliver(context, std::move(completion), storeFailure(error));
        return;
    }
    writeDebugLog(QStringLiteral("[PersistenceController] Summary saved - summary length: %1")
                      .arg(note->summary().value_or(QString()).size()));
    // Summary and title are read back from the note, so the caller sees what it now holds: when
    // the title was not replaced, this is the old one and not the generated one. The tags come
    // straight from the result.
    deliver(context, std::move(completion), Outcome { note->summary(), note->title(), value.tags });
}

void SummaryWriteBack::verifyCloudKitDeletionSync(SharedPersistenceController& controller)
{
    console(QStringLiteral("🔍 Verifying CloudKit deletion sync..."));
    QPointer<SharedPersistenceController> ref(&controller);
    // The dump is handed to the main thread, so the controller is tested again when it runs.
    runOnMain(&controller, [ref] {
        if (!ref)
            return;
        ManagedObjectContext* context = ref->viewContext();
        if (!context)
            return;
        console(QStringLiteral("🔍 Current context state:"));
        console(QStringLiteral("  - Has changes: %1")
                    .arg(context->hasChanges() ? QStringLiteral("true") : QStringLiteral("false")));
        console(QStringLiteral("  - Inserted objects: %1").arg(context->insertedObjects().size()));
        console(QStringLiteral("  - Updated objects: %1").arg(context->updatedObjects().size()));
        console(QStringLiteral("  - Deleted objects: %1").arg(context->deletedObjects().size()));
        // Reading the history can throw a StoreError. It is caught here, so a failed diagnosis
        // ends in a console line and does not reach the code that deleted something.
        try {
            // A recording saves on every live update, so the history runs to hundreds of thousands of
            // transactions: count them and read only the ten shown, or each deletion would stall the window.
            console(QStringLiteral("📜 Found %1 history transactions").arg(ref->container().historyCount()));
            for (const HistoryTransaction& transaction : ref->container().historyTail(10)) {
                // The pointers refer to this transaction's own changes and are used only within
                // this turn of the loop, while the transaction lives.
                QList<const HistoryTransaction::Change*> deletions;
                for (const auto& change : transaction.changes) {
                    if (change.type == HistoryTransaction::ChangeType::deleteChange)
                        deletions.append(&change);
                }
                if (deletions.isEmpty())
                    continue;
                console(QStringLiteral("📜 Transaction %1 has %2 deletions")
                            .arg(transaction.timestamp.toString(Qt::ISODate))
                            .arg(deletions.size()));
                for (const auto* change : deletions) {
                    // The count printed above covers deletions of every entity, but only notes are
                    // listed: with 5 deletions of which 2 are notes, the header says 5 and two
                    // lines follow.
                    if (change->entity == QLatin1String("Note"))
                        console(QStringLiteral("  - Deleted Note: %1/%2").arg(change->entity).arg(change->primaryKey));
                }
            }
        } catch (const StoreError& error) {
            console(QStringLiteral("❌ Error checking persistent history: ") + error.localizedDescription());
        }
    });
}

} // namespace pendra
