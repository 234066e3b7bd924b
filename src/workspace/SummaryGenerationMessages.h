#pragma once

#include "backend/BackendError.h"
#include "store/ManagedObjectID.h"

#include <QString>

namespace pendra {

// The one sentence the user sees for a failed summary.
QString summaryFailureMessage(const BackendError& error);

// Posts "SummaryGenerationFailed" with "noteID" (ManagedObjectID), "error" (BackendError) and "message".
void postSummaryGenerationFailed(const ManagedObjectID& noteID, const BackendError& error);

} // namespace pendra

Q_DECLARE_METATYPE(pendra::BackendError)
