#include "summaries/SummarizationService.h"

#include <QLoggingCategory>

namespace pendra {

Q_LOGGING_CATEGORY(lcSummarizationService, "pendra.backend.SummarizationService")

SummarizationService::SummarizationService(QNetworkAccessManager* session, QString accessToken)
    : AuthenticatedService(lcSummarizationService(), session, std::move(accessToken))
{
}

} // namespace pendra
