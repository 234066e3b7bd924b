#pragma once

#include "backend/AuthenticatedService.h"

#include <QString>

class QNetworkAccessManager;

namespace pendra {

// The summary client made for one access token (by LLMTranscriber).
class SummarizationService final : public AuthenticatedService {
    Q_OBJECT
public:
    // Throws BackendException(LLMTranscriberError::emptyAccessToken) for a blank token.
    SummarizationService(QNetworkAccessManager* session, QString accessToken);
};

} // namespace pendra
