/*
 * Builds object IDs and turns them into URIs and back. A temporary ID carries a process-wide
 * counter value and a permanent one a row key, and uriRepresentation() marks which it wrote with
 * "t" or "p". Only the "p" form can be read back by fromURI().
 */
#include "store/ManagedObjectID.h"

#include <QRegularExpression>

#include <atomic>

namespace pendra {

namespace {
    const QString kScheme = QStringLiteral("x-pendra-store");
    std::atomic<quint64> g_nextTemporaryKey { 1 };
} // namespace

ManagedObjectID ManagedObjectID::temporary(const QString& entity)
{
    ManagedObjectID id;
    id.m_entity = entity;
    // The counter starts at 1, so 0 in this field is left to IDs that are not temporary; the
    // atomic increment keeps keys distinct across threads.
    id.m_temporaryKey = g_nextTemporaryKey++;
    return id;
}

ManagedObjectID ManagedObjectID::permanent(const QString& entity, qint64 primaryKey, const QString& storeIdentifier)
{
    ManagedObjectID id;
    id.m_entity = entity;
    id.m_primaryKey = primaryKey;
    id.m_store = storeIdentifier;
    return id;
}

QUrl ManagedObjectID::uriRepresentation() const
{
    QUrl url;
    url.setScheme(kScheme);
    url.setHost(m_store.isEmpty() ? QStringLiteral("temporary") : m_store);
    // Row 12 of Note becomes "/Note/p12".
    url.setPath(QLatin1Char('/') + m_entity + QLatin1Char('/')
        + (isTemporaryID() ? QStringLiteral("t%1").arg(m_temporaryKey) : QStringLiteral("p%1").arg(m_primaryKey)));
    return url;
}

ManagedObjectID ManagedObjectID::fromURI(const QUrl& uri)
{
    static const QRegularExpression path(QStringLiteral("^/([A-Za-z]+)/p([0-9]+)$"));
    if (uri.scheme() != kScheme)
        return {};
    const auto match = path.match(uri.path());
    if (!match.hasMatch())
        return {};
    bool ok = false;
    const qint64 pk = match.captured(2).toLongLong(&ok);
    // Too many digits for a qint64 clear ok, and a key of 0 would make the result read as a
    // temporary ID.
    if (!ok || pk <= 0)
        return {};
    return permanent(match.captured(1), pk, uri.host());
}

} // namespace pendra
