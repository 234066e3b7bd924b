#include "store/ManagedObject.h"

#include "store/ManagedObjectContext.h"
#include "store/ManagedObjectModel.h"
#include "store/SQLiteSchema.h"

namespace pendra {

ManagedObject::~ManagedObject() = default;

const QString& ManagedObject::entityName() const
{
    return m_entity->name;
}

void ManagedObject::attach(const EntityDescription* entity, ManagedObjectContext* context, ManagedObjectID id)
{
    m_entity = entity;
    m_context = context;
    m_objectID = std::move(id);
    m_values.clear();
    for (const auto& a : entity->attributes)
        m_values.append(a.defaultValue());
    m_committedValues = m_values;
    m_dirty.assign(size_t(entity->attributes.size()), false);
    m_relationships.assign(size_t(entity->relationships.size()), Relationship {});
}

void ManagedObject::attachStored(
    const EntityDescription* entity, ManagedObjectContext* context, ManagedObjectID id, QVariantList values)
{
    m_entity = entity;
    m_context = context;
    m_objectID = std::move(id);
    m_values = std::move(values);
    m_committedValues = m_values;
    m_dirty.assign(size_t(entity->attributes.size()), false);
    m_relationships.assign(size_t(entity->relationships.size()), Relationship {});
}

bool ManagedObject::isUpdated() const
{
    if (m_inserted || m_deleted)
        return false;
    for (bool d : m_dirty)
        if (d)
            return true;
    for (const auto& r : m_relationships)
        if (r.dirty)
            return true;
    return false;
}

QStringList ManagedObject::changedKeys() const
{
    QStringList keys;
    for (size_t i = 0; i < m_dirty.size(); ++i)
        if (m_dirty[i])
            keys.append(m_entity->attributes[int(i)].name);
    for (size_t i = 0; i < m_relationships.size(); ++i)
        if (m_relationships[i].dirty)
            keys.append(m_entity->relationships[int(i)].name);
    return keys;
}

QVariant ManagedObject::value(const QString& key) const
{
    const int index = m_entity->attributeIndex(key);
    if (index < 0) {
        qWarning("ManagedObject::value: %s has no attribute %s", qPrintable(m_entity->name), qPrintable(key));
        return {};
    }
    return m_values[index];
}

void ManagedObject::setValue(const QString& key, const QVariant& value)
{
    const int index = m_entity->attributeIndex(key);
    if (index < 0) {
        qWarning("ManagedObject::setValue: %s has no attribute %s", qPrintable(m_entity->name), qPrintable(key));
        return;
    }
    setValueAt(index, value);
}

void ManagedObject::setValueAt(int index, const QVariant& raw)
{
    const auto& attribute = m_entity->attributes[index];
    QVariant value = detail::normalized(raw, attribute.type);
    if (!value.isValid() && attribute.isScalar())
        value = attribute.defaultValue();
    if (detail::sameValue(m_values[index], value))
        return;
    m_values[index] = value;
    m_dirty[size_t(index)] = !detail::sameValue(m_committedValues[index], value);
    noteChange();
}

ManagedObject::Relationship& ManagedObject::relationship(int index) const
{
    auto& r = m_relationships[size_t(index)];
    if (!r.loaded && m_context)
        m_context->loadRelationship(const_cast<ManagedObject*>(this), index);
    r.loaded = true;
    return r;
}

ManagedObject* ManagedObject::toOne(const QString& key) const
{
    const int index = m_entity->relationshipIndex(key);
    if (index < 0 || m_entity->relationships[index].toMany)
        return nullptr;
    const auto& r = relationship(index);
    return r.objects.isEmpty() ? nullptr : r.objects.first();
}

QList<ManagedObject*> ManagedObject::toMany(const QString& key) const
{
    const int index = m_entity->relationshipIndex(key);
    if (index < 0 || !m_entity->relationships[index].toMany)
        return {};
    return relationship(index).objects;
}

void ManagedObject::linkPrimitive(int index, ManagedObject* object, bool add)
{
    auto& r = relationship(index);
    const bool toMany = m_entity->relationships[index].toMany;
    if (add) {
        if (r.objects.contains(object))
            return;
        if (!toMany)
            r.objects.clear();
        r.objects.append(object);
    } else {
        if (!r.objects.removeAll(object))
            return;
    }
    r.dirty = QSet<ManagedObject*>(r.objects.begin(), r.objects.end())
        != QSet<ManagedObject*>(r.committed.begin(), r.committed.end());
    noteChange();
}

void ManagedObject::setToOne(const QString& key, ManagedObject* object)
{
    const int index = m_entity->relationshipIndex(key);
    if (index < 0 || m_entity->relationships[index].toMany)
        return;
    const auto& description = m_entity->relationships[index];
    ManagedObject* old = toOne(key);
    if (old == object)
        return;
    if (old) {
        const int inverse = old->m_entity->relationshipIndex(description.inverse);
        if (inverse >= 0)
            old->linkPrimitive(inverse, this, false);
        linkPrimitive(index, old, false);
    }
    if (object) {
        const int inverse = object->m_entity->relationshipIndex(description.inverse);
        if (inverse >= 0)
            object->linkPrimitive(inverse, this, true);
        linkPrimitive(index, object, true);
    }
}

void ManagedObject::addToMany(const QString& key, ManagedObject* object)
{
    const int index = m_entity->relationshipIndex(key);
    if (!object || index < 0 || !m_entity->relationships[index].toMany)
        return;
    const auto& description = m_entity->relationships[index];
    const int inverse = object->m_entity->relationshipIndex(description.inverse);
    if (inverse >= 0 && !object->m_entity->relationships[inverse].toMany) {
        object->setToOne(description.inverse, this);
        return;
    }
    if (relationship(index).objects.contains(object))
        return;
    linkPrimitive(index, object, true);
    if (inverse >= 0)
        object->linkPrimitive(inverse, this, true);
}

void ManagedObject::removeFromMany(const QString& key, ManagedObject* object)
{
    const int index = m_entity->relationshipIndex(key);
    if (!object || index < 0 || !m_entity->relationships[index].toMany)
        return;
    if (!relationship(index).objects.contains(object))
        return;
    const auto& description = m_entity->relationships[index];
    const int inverse = object->m_entity->relationshipIndex(description.inverse);
    if (inverse >= 0 && !object->m_entity->relationships[inverse].toMany) {
        object->setToOne(description.inverse, nullptr);
        return;
    }
    linkPrimitive(index, object, false);
    if (inverse >= 0)
        object->linkPrimitive(inverse, this, false);
}

void ManagedObject::noteChange()
{
    if (m_context)
        m_context->objectDidChange(this);
    emit changed();
}

void ManagedObject::commit()
{
    m_committedValues = m_values;
    m_dirty.assign(m_dirty.size(), false);
    for (auto& r : m_relationships) {
        if (r.loaded)
            r.committed = r.objects;
        r.dirty = false;
    }
    m_inserted = false;
}

void ManagedObject::revert()
{
    m_values = m_committedValues;
    m_dirty.assign(m_dirty.size(), false);
    for (auto& r : m_relationships) {
        if (r.loaded)
            r.objects = r.committed;
        r.dirty = false;
    }
}

std::optional<QString> ManagedObject::optionalString(const QString& key) const
{
    const QVariant v = value(key);
    if (v.isNull())
        return std::nullopt;
    return v.toString();
}

void ManagedObject::setOptionalString(const QString& key, const std::optional<QString>& value)
{
    // An empty string is a value of its own, distinct from absent.
    setValue(key, value ? QVariant(value->isNull() ? QString(QLatin1String("")) : *value) : QVariant());
}

std::optional<QUuid> ManagedObject::optionalUuid(const QString& key) const
{
    const QVariant v = value(key);
    if (v.isNull())
        return std::nullopt;
    return v.toUuid();
}

void ManagedObject::setOptionalUuid(const QString& key, const std::optional<QUuid>& value)
{
    setValue(key, value ? QVariant(*value) : QVariant());
}

std::optional<QDateTime> ManagedObject::optionalDate(const QString& key) const
{
    const QVariant v = value(key);
    if (v.isNull())
        return std::nullopt;
    return v.toDateTime();
}

void ManagedObject::setOptionalDate(const QString& key, const std::optional<QDateTime>& value)
{
    setValue(key, value ? QVariant(*value) : QVariant());
}

} // namespace pendra
