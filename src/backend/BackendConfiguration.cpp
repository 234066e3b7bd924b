/*
 * Takes two addresses from the environment on first read and keeps them in one static, guarded by
 * its mutex because reads may come from different threads. Later changes to the environment go
 * unseen until the test reset empties both values.
 */
#include "backend/BackendConfiguration.h"

#include <QMutex>
#include <QtGlobal>

#include <optional>

namespace pendra {

namespace {

    struct Configuration {
        QMutex mutex;
        std::optional<QString> baseURL;
        std::optional<QString> siteURL;
    };

    Configuration& configuration()
    {
        static Configuration config;
        return config;
    }

    QString environmentOr(const char* name, const QString& fallback)
    {
        if (!qEnvironmentVariableIsSet(name))
            return fallback;
        return qEnvironmentVariable(name);
    }

} // namespace

QString normalizeBaseURL(const QString& text)
{
    QString result = text.trimmed();
    while (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    if (result.endsWith(QLatin1String("/api")))
        result.chop(4);
    return result;
}

QString kBaseURL()
{
    auto& config = configuration();
    QMutexLocker lock(&config.mutex);
    if (!config.baseURL)
        config.baseURL = normalizeBaseURL(environmentOr("PENDRA_API_BASE_URL", kBuiltInAPIBaseURL));
    return *config.baseURL;
}

QString siteBaseURL()
{
    auto& config = configuration();
    QMutexLocker lock(&config.mutex);
    if (!config.siteURL)
        config.siteURL = environmentOr("PENDRA_SITE_URL", kBuiltInSiteURL);
    return *config.siteURL;
}

void resetBackendConfigurationForTesting()
{
    auto& config = configuration();
    QMutexLocker lock(&config.mutex);
    config.baseURL.reset();
    config.siteURL.reset();
}

} // namespace pendra
