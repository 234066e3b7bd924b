/*
 * Builds compound predicates and tests them in memory against a managed object. Evaluation walks
 * the tree recursively: leaves fetch the object's value for their key, bring the argument to the
 * attribute's type and compare, while And, Or and Not combine the results of their parts.
 * Validation walks the same tree against an entity description and throws on a key that cannot be
 * compared.
 */
#include "store/FetchRequest.h"

#include "store/ManagedObject.h"
#include "store/ManagedObjectModel.h"
#include "store/SQLiteSchema.h"
#include "store/StoreError.h"

namespace pendra {

Predicate Predicate::andOf(QList<Predicate> parts)
{
    Predicate p(Op::And, {}, {});
    p.m_parts = std::move(parts);
    return p;
}

Predicate Predicate::orOf(QList<Predicate> parts)
{
    Predicate p(Op::Or, {}, {});
    p.m_parts = std::move(parts);
    return p;
}

Predicate Predicate::notOf(Predicate part)
{
    Predicate p(Op::Not, {}, {});
    p.m_parts = { std::move(part) };
    return p;
}

namespace {

    // The object's current value for key, in the form predicates compare.
    QVariant currentValue(const ManagedObject& object, const QString& key)
    {
        if (object.entity().attribute(key))
            return object.value(key);
        // A to-one relationship is compared by the related object's ID, so no attribute of that
        // object plays a part.
        if (auto* related = object.toOne(key))
            return QVariant::fromValue(related->objectID());
        return {};
    }

    QVariant argumentFor(const ManagedObject& object, const QString& key, const QVariant& argument)
    {
        // Converts the argument to the attribute's type so both sides compare alike; for a
        // relationship key it passes through unchanged.
        if (const auto* a = object.entity().attribute(key))
            return detail::normalized(argument, a->type);
        return argument;
    }

    bool matches(const QVariant& current, const QVariant& argument)
    {
        // Null equals only null. NotEqual negates this, so a null attribute does satisfy "not
        // equal to 5", unlike in SQL.
        if (current.isNull() || argument.isNull())
            return current.isNull() && argument.isNull();
        if (current.typeId() == qMetaTypeId<ManagedObjectID>())
            return current.value<ManagedObjectID>() == argument.value<ManagedObjectID>();
        return detail::compareValues(current, argument) == 0;
    }

} // namespace

bool Predicate::evaluate(const ManagedObject& object) const
{
    switch (m_op) {
    case Op::True:
        return true;
    case Op::Equal:
        return matches(currentValue(object, m_key), argumentFor(object, m_key, m_value));
    case Op::NotEqual:
        return !matches(currentValue(object, m_key), argumentFor(object, m_key, m_value));
    case Op::EqualCaseInsensitive: {
        const QVariant v = currentValue(object, m_key);
        // A null value never matches here, even when the argument is null too, which differs from
        // Equal.
        return !v.isNull() && v.toString().toCaseFolded() == m_value.toString().toCaseFolded();
    }
    case Op::ContainsCaseInsensitive: {
        const QVariant v = currentValue(object, m_key);
        // An empty argument matches any non-null value, since every string contains the empty one.
        return !v.isNull() && v.toString().toCaseFolded().contains(m_value.toString().toCaseFolded());
    }
    case Op::IsNil:
        return currentValue(object, m_key).isNull();
    case Op::IsNotNil:
        return !currentValue(object, m_key).isNull();
    case Op::In: {
        const QVariant v = currentValue(object, m_key);
        // Null candidates are skipped, so a null value is in no list, not even one that holds a
        // null.
        for (const auto& candidate : m_value.toList())
            if (!candidate.isNull() && matches(v, argumentFor(object, m_key, candidate)))
                return true;
        return false;
    }
    case Op::And:
        // Stops at the first part that fails; with no parts the result is true.
        for (const auto& p : m_parts)
            if (!p.evaluate(object))
                return false;
        return true;
    // Stops at the first part that holds; with no parts the result is false.
    case Op::Or:
        for (const auto& p : m_parts)
            if (p.evaluate(object))
                return true;
        return false;
    case Op::Not:
        return !m_parts.value(0).evaluate(object);
    }
    return false;
}

void Predicate::validate(const EntityDescription& entity) const
{
    switch (m_op) {
    case Op::True:
        return;
    case Op::And:
    case Op::Or:
    case Op::Not:
        for (const auto& p : m_parts)
            p.validate(entity);
        return;
    default:
        break;
    }
    // The remaining operators compare a key or test it for nil, which needs a single value, so a
    // to-many relationship is refused along with unknown names.
    const auto* relationship = entity.relationship(m_key);
    if (!entity.attribute(m_key) && !(relationship && !relationship->toMany))
        throw StoreError(StoreError::kDomain, StoreError::Validation,
            QStringLiteral("%1 has no attribute or to-one relationship named %2").arg(entity.name, m_key));
}

} // namespace pendra
