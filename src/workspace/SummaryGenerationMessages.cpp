/*
 * Turns the error of a failed summary into one sentence for the user and announces the failure
 * through the notification center. The sentence comes from a chain of tests in which the first
 * match wins: typed errors first, then the store's domain, then bare codes and words of the
 * description. The posting function runs that chain itself, so observers get the finished sentence
 * next to the raw error.
 */
#include "workspace/SummaryGenerationMessages.h"

#include "platform/NotificationCenter.h"
#include "store/StoreError.h"
#include "summaries/SummarizationStreamingError.h"

namespace pendra {

namespace {

    const QString kSessionExpired = QStringLiteral("Your session expired. Please sign in again and retry.");
    const QString kSignInAgain = QStringLiteral("Please sign in again to generate summaries.");
    const QString kTryAgain = QStringLiteral("Couldn\u2019t generate a summary right now. Please try again.");

} // namespace

QString summaryFailureMessage(const BackendError& error)
{
    using Case = SummarizationStreamingError::Case;
    // Only one summary streams at a time: a summary started for another note stops the one running.
    if (SummarizationStreamingError::isCancellation(error))
        return QStringLiteral(
            "Summary generation stopped because a summary of another note was started. Please try again.");
    if (error.is(LLMTranscriberError::unauthorized))
        return kSessionExpired;
    if (error.is(LLMTranscriberError::emptyAccessToken))
        return kSignInAgain;
    if (SummarizationStreamingError::httpStatus(error) == 401)
        return kSessionExpired;
    if (SummarizationStreamingError::is(error, Case::emptyAccessToken))
        return kSignInAgain;
    // A summary made but not stored is no fault of the service, whatever the store's code: the failed save's own
    // alert says why.
    if (error.domain() == StoreError::kDomain)
        return kTryAgain;
    const QString lower = error.localizedDescription().toLower();
    // The code is compared whatever the error's domain, and the text is searched too, so a timeout
    // told only in words still matches. Order matters: a code of 503 described as "Gateway
    // Timeout" gets this sentence, not the one about an unavailable service.
    if (error.code() == -1001 || error.code() == 408 || lower.contains(QLatin1String("timed out"))
        || lower.contains(QLatin1String("timeout")))
        return QStringLiteral("Summary generation timed out. Please try again.");
    if (error.code() == 401)
        return kSessionExpired;
    if (error.isTransport(URLErrorCode::notConnectedToInternet)
        || error.isTransport(URLErrorCode::networkConnectionLost))
        return QStringLiteral("Network connection was lost. Check your internet connection and try again.");
    if (error.code() >= 500 && error.code() <= 599)
        return QStringLiteral("The summary service is temporarily unavailable. Please try again in a moment.");
    return kTryAgain;
}

void postSummaryGenerationFailed(const ManagedObjectID& noteID, const BackendError& error, quint64 request)
{
    QVariantMap userInfo { { QStringLiteral("noteID"), QVariant::fromValue(noteID) },
        { QStringLiteral("error"), QVariant::fromValue(error) },
        { QStringLiteral("message"), summaryFailureMessage(error) } };
    // 0 means no request: the key is then left out, so an observer must check that it is there.
    if (request != 0)
        userInfo.insert(QStringLiteral("requestID"), QVariant::fromValue(request));
    NotificationCenter::defaultCenter().post(QStringLiteral("SummaryGenerationFailed"), {}, userInfo);
}

} // namespace pendra
