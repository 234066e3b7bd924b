#pragma once

#include <QHashFunctions>
#include <QString>
#include <QUrl>

namespace pendra {

// Identifies one object of the store. Temporary until the object's first save, permanent afterwards.
class ManagedObjectID {
public:
    ManagedObjectID() = default;
    static ManagedObjectID temporary(const QString& entity);
    static ManagedObjectID permanent(const QString& entity, qint64 primaryKey, const QString& storeIdentifier);
    // Parses a URI made by uriRepresentation(); an invalid ID when it is not one.
    static ManagedObjectID fromURI(const QUrl& uri);

    bool isValid() const { return !m_entity.isEmpty(); }
    bool isTemporaryID() const { return m_primaryKey == 0; }
    const QString& entityName() const { return m_entity; }
    qint64 primaryKey() const { return m_primaryKey; }
    const QString& storeIdentifier() const { return m_store; }
    QUrl uriRepresentation() const;

    friend bool operator==(const ManagedObjectID& a, const ManagedObjectID& b)
    {
        return a.m_entity == b.m_entity && a.m_primaryKey == b.m_primaryKey && a.m_temporaryKey == b.m_temporaryKey;
    }
    friend size_t qHash(const ManagedObjectID& id, size_t seed = 0)
    {
        return qHashMulti(seed, id.m_entity, id.m_primaryKey, id.m_temporaryKey);
    }

private:
    QString m_entity;
    qint64 m_primaryKey = 0;
    quint64 m_temporaryKey = 0;
    QString m_store;
};

} // namespace pendra

#include <QMetaType>
Q_DECLARE_METATYPE(pendra::ManagedObjectID)
