#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

namespace pendra {

class ManagedObject;

enum class AttributeType { UUID, Date, String, Integer16, Integer32, Integer64, Double, Boolean };

struct AttributeDescription {
    QString name;
    AttributeType type = AttributeType::String;
    // Scalars are never absent: they read as their default.
    bool isScalar() const
    {
        return type == AttributeType::Integer16 || type == AttributeType::Integer32 || type == AttributeType::Integer64
            || type == AttributeType::Double || type == AttributeType::Boolean;
    }
    QVariant defaultValue() const;
};

struct RelationshipDescription {
    QString name;
    QString destination;
    QString inverse;
    bool toMany = false;
    // Many-to-many pairs keep their rows in a join table written from one side only.
    QString joinTable;
    bool ownsJoinTable = false;
};

struct EntityDescription {
    QString name;
    QList<AttributeDescription> attributes;
    QList<RelationshipDescription> relationships;
    std::function<ManagedObject*()> make;

    int attributeIndex(const QString& key) const;
    int relationshipIndex(const QString& key) const;
    const AttributeDescription* attribute(const QString& key) const;
    const RelationshipDescription* relationship(const QString& key) const;
};

// The compiled model: entity descriptions by name.
class ManagedObjectModel {
public:
    ManagedObjectModel(QString name, QList<EntityDescription> entities);

    // The note store's model, "PendraNotes".
    static const ManagedObjectModel& pendraNotes();

    const QString& name() const { return m_name; }
    const QList<EntityDescription>& entities() const { return m_entities; }
    const EntityDescription* entity(const QString& name) const;

private:
    QString m_name;
    QList<EntityDescription> m_entities;
};

} // namespace pendra
