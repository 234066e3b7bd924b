/*
 * Builds the general error from a typed one, with the enumerator's number as code.
 */
#include "backend/BackendError.h"

namespace pendra {

BackendError::BackendError(LLMTranscriberError error)
    : m_domain(kTranscriberErrorDomain)
    , m_code(int(error))
    , m_description(errorDescription(error))
    , m_transcriberError(error)
{
}

} // namespace pendra
