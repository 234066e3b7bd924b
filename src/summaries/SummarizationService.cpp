/*
 * Runs a summary request through the streaming client and delivers just the final result. A blank
 * transcript is answered on the spot; otherwise summarize builds a network session and a client
 * for that one call and ignores the deltas. When the client completes, the summary and title are
 * trimmed, the tags deduplicated and the various timeouts turned into one error. Progress is
 * written both to the summary debug log and to the logging category.
 */
#include "summaries/SummarizationService.h"

#include "store/Note.h"
#include "summaries/SummarizationStreamingError.h"
#include "summaries/SummarizationStreamingService.h"
#include "summaries/SummaryDebugLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSet>

namespace pendra {

Q_LOGGING_CATEGORY(lcSummarizationService, "pendra.backend.SummarizationService")

namespace {

    void fileLine(const QString& message)
    {
        SummaryDebugLog::append(QStringLiteral("[SummarizationService.summarize] ") + message);
    }

    QString seconds(double s)
    {
        return QString::number(s, 'f', 3);
    }

    // The note's own comparison of tag names, judged by whole characters: a letter beyond the basic plane is two
    // code units, neither of them a letter on its own.
    QString tagKey(const QString& tag)
    {
        return Note::getCanonicalTag(tag);
    }

} // namespace

SummarizationService::SummarizationService(QNetworkAccessManager* session, QString accessToken)
    : AuthenticatedService(lcSummarizationService(), session, std::move(accessToken))
{
}

// With no context the call runs to its end even when this service is gone: the client's completion
// captures the session, the timer and the callback, but not this, and the helpers it calls are
// static. Keep it so when changing the lambda. With a context, its destruction schedules the
// session's deletion, and a client destroyed before it has finished does not call back.
void SummarizationService::summarize(const QString& transcription, const std::optional<QString>& notes,
    const std::optional<QString>& templateKey, Completion completion, QObject* context)
{
    fileLine(QStringLiteral("Method called - Transcription length: %1, Notes length: %2, Template: %3")
                 .arg(transcription.size())
                 .arg(notes ? notes->size() : 0)
                 .arg(templateKey.value_or(QStringLiteral("N/A"))));
    // The completion runs before summarize returns here, as it does when the client cannot be
    // made, so callers must be ready for an answer during the call.
    if (transcription.trimmed().isEmpty()) {
        fileLine(QStringLiteral("Transcription is empty. Returning empty result."));
        qCInfo(lcSummarizationService)
            << "Transcription is empty or whitespace. Returning empty summary and nil title.";
        if (completion)
            completion(SummaryResult {});
        return;
    }
    fileLine(QStringLiteral("Starting summary request via streaming-first path"));
    qCDebug(lcSummarizationService) << "Starting streaming-first summarize request";
    QElapsedTimer started;
    // The completion captures a copy of this timer, which keeps the start time, so the elapsed
    // seconds cover the whole request.
    started.start();

    // A session and a client of the call's own: they live until the result is delivered, whatever
    // happens to this object meanwhile.
    auto* callSession = new QNetworkAccessManager(QCoreApplication::instance());
    // Qt applies this limit to silence: a request is aborted when no bytes move for that long, not
    // when it takes that long in total. The value is converted to milliseconds because the setter
    // takes them as an int.
    callSession->setTransferTimeout(
        int(std::chrono::milliseconds(SummarizationStreamingService::kRequestTimeout).count()));
    SummarizationStreamingService* client = nullptr;
    try {
        client = new SummarizationStreamingService(callSession, accessToken(), 1, 500'000'000ULL);
    } catch (const BackendException& e) {
        // The session's parent is the application, so without this it would stay until exit after
        // each failed attempt.
        callSession->deleteLater();
        fileLine(QStringLiteral("ERROR: Failed to initialize streaming-first summarizer after %1 seconds: %2")
                     .arg(seconds(double(started.elapsed()) / 1000.0), e.error().localizedDescription()));
        qCCritical(lcSummarizationService).noquote()
            << QStringLiteral("Failed to initialize streaming-first summarizer: %1")
                   .arg(e.error().localizedDescription());
        if (completion)
            completion(e.error());
        return;
    }
    client->setParent(callSession);
    // The client belongs to this call alone, so it has to be given the service's handler before
    // the request starts.
    client->setOnAuthenticationFailure(onAuthenticationFailure());
    // The session takes the client and its request with it.
    if (context)
        QObject::connect(context, &QObject::destroyed, callSession, &QObject::deleteLater);
    fileLine(QStringLiteral("Making streaming summarize request"));
    client->summarize(
        transcription, notes, templateKey, [](const QString&) {},
        [callSession, started, completion = std::move(completion)](const Result<SummaryResult, BackendError>& result) {
            // This runs inside a client that the session owns, so deleting the session at once
            // would destroy the caller and might take the result with it. Scheduling it first
            // covers both the failure and the success path.
            callSession->deleteLater();
            const double elapsed = double(started.elapsed()) / 1000.0;
            fileLine(QStringLiteral("Streaming-first summary request completed in %1 seconds").arg(seconds(elapsed)));
            qCDebug(lcSummarizationService).noquote()
                << QStringLiteral("Streaming-first summary request completed in %1 seconds").arg(seconds(elapsed));
            if (!result.ok()) {
                const QString description = result.error().localizedDescription();
                fileLine(QStringLiteral("ERROR: Streaming-first summary request failed: ") + description);
                qCCritical(lcSummarizationService).noquote()
                    << QStringLiteral("Streaming-first summarize failed after %1 seconds: %2")
                           .arg(seconds(elapsed), description);
                // The log lines above keep the client's own error text; the caller gets the mapped
                // one.
                if (completion)
                    completion(mapTimeout(result.error()));
                return;
            }
            const SummaryResult& value = result.value();
            const std::optional<QStringList> tags = dedupeTags(value.tags);
            // Lengths only: the summary and the title are the user's content.
            fileLine(QStringLiteral("Summary succeeded - Summary length: %1, Title length: %2, Tags: %3")
                         .arg(value.summary.size())
                         .arg(value.title ? QString::number(value.title->size()) : QStringLiteral("N/A"))
                         .arg(tags ? tags->join(QStringLiteral(", ")) : QStringLiteral("none")));
            qCInfo(lcSummarizationService).noquote()
                << QStringLiteral("Proxy summarization successful in %1 seconds. Summary length: %2, title: %3")
                       .arg(seconds(elapsed))
                       .arg(value.summary.size())
                       .arg(value.title ? QStringLiteral("present") : QStringLiteral("N/A"));
            if (completion) {
                // A title made of white space alone arrives as an empty string, not as absent;
                // only a missing title stays std::nullopt.
                completion(SummaryResult { value.summary.trimmed(),
                    value.title ? std::optional<QString>(value.title->trimmed()) : std::nullopt, tags });
            }
        });
}

// Keeps the first spelling of each tag, in the order received. Tags are compared by canonical key
// but returned as trimmed text: if "Work" and "work" share a key, the list " Work ", "work", ""
// comes back as "Work" alone.
std::optional<QStringList> SummarizationService::dedupeTags(const std::optional<QStringList>& tags)
{
    if (!tags || tags->isEmpty())
        return std::nullopt;
    QStringList kept;
    QSet<QString> keys;
    for (const QString& tag : *tags) {
        const QString trimmed = tag.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString key = tagKey(trimmed);
        // An empty key means that the canonical form has nothing left to compare by, so such a tag
        // is dropped like a blank one.
        if (key.isEmpty() || keys.contains(key))
            continue;
        keys.insert(key);
        kept.append(trimmed);
    }
    fileLine(QStringLiteral("Processed %1 raw tags into %2 unique tags: [%3]")
                 .arg(tags->size())
                 .arg(kept.size())
                 .arg(kept.join(QStringLiteral(", "))));
    // A list whose tags were all dropped is reported like a missing one, so the caller never
    // receives an empty list.
    if (kept.isEmpty())
        return std::nullopt;
    return kept;
}

BackendError SummarizationService::timeoutError()
{
    // The code is one that mapTimeout recognises, so mapping an already mapped error gives the
    // same error again.
    return BackendError(kErrorDomain, -1001, QStringLiteral("Summary request timed out. Please try again."));
}

BackendError SummarizationService::mapTimeout(const BackendError& error)
{
    // A timeout can show up as the streaming client's timedOut case or as one of two codes; each
    // becomes the same error with the same message. The second test looks at the code alone,
    // whatever the domain. Other errors pass through unchanged.
    if (SummarizationStreamingError::is(error, SummarizationStreamingError::Case::timedOut))
        return timeoutError();
    if (error.code() == -1001 || error.code() == 408)
        return timeoutError();
    return error;
}

} // namespace pendra
