#include "transcription/TranscriptionService.h"

#include <QLoggingCategory>

namespace pendra {

Q_LOGGING_CATEGORY(lcTranscriptionService, "pendra.backend.TranscriptionService")

TranscriptionService::TranscriptionService(QNetworkAccessManager* session, QString accessToken)
    : AuthenticatedService(lcTranscriptionService(), session, std::move(accessToken))
{
}

} // namespace pendra
