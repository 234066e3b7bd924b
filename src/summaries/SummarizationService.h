#pragma once

#include "backend/AuthenticatedService.h"
#include "backend/BackendError.h"
#include "summaries/SummarizationStreamingEvent.h"

#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace pendra {

// The summary client made for one access token (by LLMTranscriber): one call in, one cleaned result out.
// Every call runs on a session and a SummarizationStreamingService of its own (one reconnect after 0.5 s,
// then the plain request), so calls never cancel one another and a call outlives this object. The
// result's summary and title are trimmed, its tags de-duplicated, and every time-out becomes one error
// (domain "SummarizationService", code -1001, "Summary request timed out. Please try again."). Each step is
// written to the summary debug log.
class SummarizationService final : public AuthenticatedService {
    Q_OBJECT
public:
    using Completion = std::function<void(const Result<SummaryResult, BackendError>& result)>;
    static inline const QString kErrorDomain = QStringLiteral("SummarizationService");

    // Throws BackendException(LLMTranscriberError::emptyAccessToken) for a blank token.
    SummarizationService(QNetworkAccessManager* session, QString accessToken);

    // The completion runs exactly once on the main thread: synchronously for a blank transcription (an empty
    // summary, no title, no tags) or when the client cannot be made, later otherwise. With a context, the
    // call ends when the context goes: its request is stopped and the completion never runs.
    void summarize(const QString& transcription, const std::optional<QString>& notes,
        const std::optional<QString>& templateKey, Completion completion, QObject* context = nullptr);

    // Tags in their order, trimmed, without blank ones, ones without letters or digits, and later spellings
    // of one already kept (compared lower-cased, letters, marks and digits only). Absent when none is left
    // or none came. Writes its own debug line when tags came.
    static std::optional<QStringList> dedupeTags(const std::optional<QStringList>& tags);
    // Any time-out becomes the one time-out error; other errors pass unchanged.
    static BackendError mapTimeout(const BackendError& error);
    static BackendError timeoutError();
};

} // namespace pendra
