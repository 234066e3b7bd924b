#pragma once

#include "backend/BackendError.h"

#include <QString>

#include <optional>

namespace pendra {

// The errors of the summary event-stream client, carried as BackendError values of the domain
// "SummarizationStreamingError". A non-success HTTP status travels as the code itself (always 100 or
// more); the cases without a value have small codes of their own, so every case can be told apart again.
struct SummarizationStreamingError {
    enum class Case {
        nonSuccessHTTPCode,
        backendError,
        invalidUTF8,
        invalidHTTPResponse,
        streamCompletedWithoutDone,
        emptyAccessToken,
        invalidAPIURL,
        invalidFallbackResponse,
        timedOut,
    };

    static inline const QString kDomain = QStringLiteral("SummarizationStreamingError");

    static BackendError nonSuccessHTTPCode(qint64 statusCode);
    // The description is the message exactly as the backend sent it.
    static BackendError backendError(const QString& message);
    // Any case without a value.
    static BackendError make(Case valueless);

    // The case an error is, or nothing for an error of another kind.
    static std::optional<Case> caseOf(const BackendError& error);
    static bool is(const BackendError& error, Case c) { return caseOf(error) == c; }
    // The status of a nonSuccessHTTPCode error.
    static std::optional<qint64> httpStatus(const BackendError& error);

    // What a summarize call reports when a later call on the same client cancelled it.
    static BackendError cancelled();
    static bool isCancellation(const BackendError& error);
};

} // namespace pendra
