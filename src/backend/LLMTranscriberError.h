#pragma once

#include <QString>

namespace pendra {

// The typed errors of the backend clients.
enum class LLMTranscriberError {
    emptyAccessToken, // a client or the facade was built with a blank access token
    unauthorized, // the backend answered HTTP 401
};

// The user-facing description of the error.
QString errorDescription(LLMTranscriberError error);

} // namespace pendra
