#pragma once

#include "store/ManagedObjectID.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUuid>
#include <QVariant>

#include <optional>
#include <vector>

namespace pendra {

class ManagedObjectContext;
struct EntityDescription;

// One object of the store, living in one context. Attribute values are kept as QVariants (a null
// QVariant is an absent value); relationships are loaded from the store on first use.
class ManagedObject : public QObject {
    Q_OBJECT
public:
    ~ManagedObject() override;

    const EntityDescription& entity() const { return *m_entity; }
    const QString& entityName() const;
    const ManagedObjectID& objectID() const { return m_objectID; }
    ManagedObjectContext* managedObjectContext() const { return m_context; }

    bool isInserted() const { return m_inserted; }
    bool isDeleted() const { return m_deleted; }
    bool isUpdated() const;
    bool hasChanges() const { return m_inserted || m_deleted || isUpdated(); }
    // Keys changed since the last save or refresh.
    QStringList changedKeys() const;

    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);

    ManagedObject* toOne(const QString& key) const;
    void setToOne(const QString& key, ManagedObject* object);
    QList<ManagedObject*> toMany(const QString& key) const;
    void addToMany(const QString& key, ManagedObject* object);
    void removeFromMany(const QString& key, ManagedObject* object);

signals:
    // Any attribute or relationship of this object changed (locally or by a merge).
    void changed();

protected:
    ManagedObject() = default;

    std::optional<QString> optionalString(const QString& key) const;
    void setOptionalString(const QString& key, const std::optional<QString>& value);
    std::optional<QUuid> optionalUuid(const QString& key) const;
    void setOptionalUuid(const QString& key, const std::optional<QUuid>& value);
    std::optional<QDateTime> optionalDate(const QString& key) const;
    void setOptionalDate(const QString& key, const std::optional<QDateTime>& value);

    template <typename T> QList<T*> toManyAs(const QString& key) const
    {
        QList<T*> out;
        for (auto* o : toMany(key))
            out.append(static_cast<T*>(o));
        return out;
    }

private:
    friend class ManagedObjectContext;

    struct Relationship {
        bool loaded = false;
        bool dirty = false;
        qint64 storedForeignKey = 0; // to-one: the row's key when not loaded yet
        QList<ManagedObject*> objects;
        QList<ManagedObject*> committed;
    };

    void attach(const EntityDescription* entity, ManagedObjectContext* context, ManagedObjectID id);
    // A stored object: values are its row's attribute values, which are also its committed state.
    void attachStored(
        const EntityDescription* entity, ManagedObjectContext* context, ManagedObjectID id, QVariantList values);
    void setValueAt(int index, const QVariant& value);
    Relationship& relationship(int index) const;
    // Changes one side of a relationship without touching the inverse.
    void linkPrimitive(int index, ManagedObject* object, bool add);
    void noteChange();
    void commit();
    void revert();

    const EntityDescription* m_entity = nullptr;
    ManagedObjectContext* m_context = nullptr;
    ManagedObjectID m_objectID;
    QVariantList m_values;
    QVariantList m_committedValues;
    std::vector<bool> m_dirty;
    mutable std::vector<Relationship> m_relationships;
    bool m_inserted = false;
    bool m_deleted = false;
};

} // namespace pendra
