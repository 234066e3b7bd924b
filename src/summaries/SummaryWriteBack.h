#pragma once

#include "backend/BackendError.h"
#include "store/ManagedObjectID.h"
#include "summaries/SummarizationStreamingEvent.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pendra {

class Note;
class SharedPersistenceController;

// The note store's summary update: summarises one stored note through the summary client and writes the
// summary, the title (when it may be replaced) and the template key into it. It belongs to the note store
// but needs the backend facade, so it lives here beside the summary clients.
class SummaryWriteBack {
public:
    static inline const QString kErrorDomain = QStringLiteral("PersistenceController");

    // What the note holds after the write, with the generated tags (never written to the note here).
    struct Outcome {
        std::optional<QString> summary;
        std::optional<QString> title;
        std::optional<QStringList> tags;
    };
    using Completion = std::function<void(const Result<Outcome, BackendError>& result)>;
    // What a caller adds to one call.
    struct Hooks {
        // Run when the backend answers HTTP 401, so that the session can be refreshed.
        std::function<void()> onAuthenticationFailure;
        // Asked when the result has come: false when it may no longer be written (a newer request for the
        // note owns it), and the call then fails with SummarizationStreamingError::cancelled().
        std::function<bool()> mayWrite;
    };

    // Summarises note's transcript with the template and writes the result back. accessToken: used when
    // not blank, else the controller's own. The completion runs exactly once, always from the event loop on
    // the main thread, while context (when given) lives; the request stops when the context goes. Failures: the note
    // without a context (1001, "Note is not associated with a managed object context."), also when it was deleted
    // before the result came; a blank token (LLMTranscriberError::emptyAccessToken); the summary client's error; a
    // failed save (the store's error). A blank transcript makes no request and changes nothing: success without summary
    // or tags, with the note's title.
    static void summarizeAndUpdate(SharedPersistenceController& controller, Note* note,
        const std::optional<QString>& templateKey, bool forced, const std::optional<QString>& accessToken,
        QObject* context, Completion completion, Hooks hooks = {});

    // Writes a summary result into the note found again by noteID in the controller's view context. Runs
    // on the main thread; the completion is queued.
    static void applySummaryResult(SharedPersistenceController& controller,
        const Result<SummaryResult, BackendError>& result, const ManagedObjectID& noteID, bool forced,
        const std::optional<QString>& templateKey, QObject* context, Completion completion,
        std::function<bool()> mayWrite = {});

    // One line of the summary debug log, "[PersistenceController] " lines included as given.
    static void writeDebugLog(const QString& message);

    // Console dump after deletions: the view context's pending changes and the deletions of the last ten
    // transactions of the persistent history.
    static void verifyCloudKitDeletionSync(SharedPersistenceController& controller);

    static BackendError noContextError();
    // A summary that came back blank: a failure, since storing it would wipe the note's summary unannounced.
    static BackendError emptySummaryError();
};

} // namespace pendra
