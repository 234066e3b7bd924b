#pragma once

#include "backend/BackendError.h"
#include "store/ManagedObjectID.h"

#include <QString>

namespace pendra {

// The one sentence the user sees for a failed summary.
QString summaryFailureMessage(const BackendError& error);

// Posts "SummaryGenerationFailed" with "noteID" (ManagedObjectID), "error" (BackendError), "message" and, when
// one is given, "requestID" (the note's summary request that failed).
void postSummaryGenerationFailed(const ManagedObjectID& noteID, const BackendError& error, quint64 request = 0);

} // namespace pendra

Q_DECLARE_METATYPE(pendra::BackendError)
