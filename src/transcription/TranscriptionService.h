#pragma once

#include "backend/AuthenticatedService.h"

#include <QString>

class QNetworkAccessManager;

namespace pendra {

// The live-transcription and backend-session client made for one access token (by LLMTranscriber).
class TranscriptionService final : public AuthenticatedService {
    Q_OBJECT
public:
    // Throws BackendException(LLMTranscriberError::emptyAccessToken) for a blank token.
    TranscriptionService(QNetworkAccessManager* session, QString accessToken);
};

} // namespace pendra
