/*
 * Answers a lookup from the process environment or from a JSON object that is parsed on first need
 * and kept for the life of the process.
 */
#include "platform/BundleConfig.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace pendra {

namespace {
    QJsonObject builtInConfiguration()
    {
        QFile file(QStringLiteral(":/config.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
} // namespace

std::optional<QString> bundleConfigValue(const QString& key)
{
    const QByteArray name = key.toUtf8();
    // A variable set to an empty text still counts as set.
    if (qEnvironmentVariableIsSet(name.constData()))
        return qEnvironmentVariable(name.constData());
    static const QJsonObject configuration = builtInConfiguration();
    const QJsonValue value = configuration.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace pendra
