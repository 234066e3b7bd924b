/*
 * Turns each failure of the summary stream into a BackendError and back again, with the integer
 * code as the link between the two directions. The builders fill in domain, code and text, and
 * caseOf recovers the case from domain and code alone, so a text may change freely while two cases
 * must not share a code. A cancellation stands apart: it is a transport error, recognised by its
 * URL error code.
 */
#include "summaries/SummarizationStreamingError.h"

namespace pendra {

namespace {

    using Case = SummarizationStreamingError::Case;

    // Codes of the valueless cases and of backendError; statuses are 100 or more, so they never collide.
    int codeOf(Case c)
    {
        // A nonSuccessHTTPCode falls through to 0, since its real code is the status passed to its
        // own builder. caseOf matches 0 to no case.
        switch (c) {
        case Case::backendError:
            return 1;
        case Case::invalidUTF8:
            return 2;
        case Case::invalidHTTPResponse:
            return 3;
        case Case::streamCompletedWithoutDone:
            return 4;
        case Case::emptyAccessToken:
            return 5;
        case Case::invalidAPIURL:
            return 6;
        case Case::invalidFallbackResponse:
            return 7;
        case Case::timedOut:
            return 8;
        case Case::nonSuccessHTTPCode:
            break;
        }
        return 0;
    }

    // The two cases left without a text here get theirs from their own builders.
    QString descriptionOf(Case c)
    {
        switch (c) {
        case Case::invalidUTF8:
            return QStringLiteral("The summary service sent event data that is not valid UTF-8.");
        case Case::invalidHTTPResponse:
            return QStringLiteral("The summary service did not answer with an HTTP response.");
        case Case::streamCompletedWithoutDone:
            return QStringLiteral("The summary stream ended before the summary was complete.");
        case Case::emptyAccessToken:
            return QStringLiteral("Access token is empty. Please ensure user is authenticated.");
        case Case::invalidAPIURL:
            return QStringLiteral("The summary service address is not a valid URL.");
        case Case::invalidFallbackResponse:
            return QStringLiteral("The summary service sent an answer that could not be read.");
        case Case::timedOut:
            return QStringLiteral("Summary generation timed out. Please try again.");
        case Case::nonSuccessHTTPCode:
        case Case::backendError:
            break;
        }
        return {};
    }

} // namespace

BackendError SummarizationStreamingError::nonSuccessHTTPCode(qint64 statusCode)
{
    return BackendError(
        kDomain, int(statusCode), QStringLiteral("The summary service answered with HTTP status %1.").arg(statusCode));
}

BackendError SummarizationStreamingError::backendError(const QString& message)
{
    return BackendError(kDomain, codeOf(Case::backendError), message);
}

BackendError SummarizationStreamingError::make(Case valueless)
{
    return BackendError(kDomain, codeOf(valueless), descriptionOf(valueless));
}

std::optional<SummarizationStreamingError::Case> SummarizationStreamingError::caseOf(const BackendError& error)
{
    if (error.domain() != kDomain)
        return std::nullopt;
    if (error.code() >= 100)
        return Case::nonSuccessHTTPCode;
    // A new valueless case must join this list as well as codeOf, or it comes back as nothing.
    // Code 4 gives streamCompletedWithoutDone, while 503 has already returned above as a status
    // and 9 matches no case.
    for (Case c : { Case::backendError, Case::invalidUTF8, Case::invalidHTTPResponse, Case::streamCompletedWithoutDone,
             Case::emptyAccessToken, Case::invalidAPIURL, Case::invalidFallbackResponse, Case::timedOut }) {
        if (codeOf(c) == error.code())
            return c;
    }
    return std::nullopt;
}

std::optional<qint64> SummarizationStreamingError::httpStatus(const BackendError& error)
{
    if (caseOf(error) != Case::nonSuccessHTTPCode)
        return std::nullopt;
    return error.code();
}

BackendError SummarizationStreamingError::cancelled()
{
    return BackendError::transport(URLErrorCode::cancelled, QStringLiteral("The summary request was cancelled."));
}

// True for every transport error with this code, not only for one made by cancelled(); a stream
// reader whose session is gone reports the same code.
bool SummarizationStreamingError::isCancellation(const BackendError& error)
{
    return error.isTransport(URLErrorCode::cancelled);
}

} // namespace pendra
