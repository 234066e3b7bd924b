/*
 * Brings a user identifier to one spelling by way of QUuid, so that differently written forms of
 * the same identifier compare equal.
 */
#include "session/CanonicalUserId.h"

#include <QUuid>

namespace pendra {

QString canonicalUserId(const QString& id)
{
    const QString trimmed = id.trimmed();
    const bool uuidLength = trimmed.size() == 36
        || (trimmed.size() == 38 && trimmed.startsWith(QLatin1Char('{')) && trimmed.endsWith(QLatin1Char('}')));
    if (!uuidLength)
        return trimmed;
    const QUuid uuid = QUuid::fromString(trimmed);
    // QUuid also answers unreadable text with the null UUID, so a genuine all-zero identifier is
    // recognised by its text.
    const bool isNilUuid
        = trimmed.compare(QStringLiteral("00000000-0000-0000-0000-000000000000"), Qt::CaseInsensitive) == 0
        || trimmed.compare(QStringLiteral("{00000000-0000-0000-0000-000000000000}"), Qt::CaseInsensitive) == 0;
    if (uuid.isNull() && !isNilUuid)
        return trimmed;
    return uuid.toString(QUuid::WithoutBraces);
}

} // namespace pendra
