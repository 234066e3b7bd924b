/*
 * Gives each typed client error its user-facing sentence; a number outside the enumeration falls
 * past the switch to a null string.
 */
#include "backend/LLMTranscriberError.h"

namespace pendra {

QString errorDescription(LLMTranscriberError error)
{
    switch (error) {
    case LLMTranscriberError::emptyAccessToken:
        return QStringLiteral("Access token is empty. Please ensure user is authenticated.");
    case LLMTranscriberError::unauthorized:
        return QStringLiteral("Authentication failed. Please sign in again.");
    }
    return {};
}

} // namespace pendra
