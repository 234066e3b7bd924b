#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace pendra {

class ManagedObject;
struct EntityDescription;

// A condition on an entity's attributes or to-one relationships. Values are bound, never spliced into SQL.
class Predicate {
public:
    enum class Op {
        True,
        Equal,
        EqualCaseInsensitive,
        NotEqual,
        IsNil,
        IsNotNil,
        In,
        ContainsCaseInsensitive,
        And,
        Or,
        Not
    };

    Predicate() = default;
    static Predicate equal(const QString& key, const QVariant& value) { return { Op::Equal, key, value }; }
    // "key ==[c] value": letter case ignored.
    static Predicate equalCaseInsensitive(const QString& key, const QString& value)
    {
        return { Op::EqualCaseInsensitive, key, value };
    }
    static Predicate notEqual(const QString& key, const QVariant& value) { return { Op::NotEqual, key, value }; }
    static Predicate isNil(const QString& key) { return { Op::IsNil, key, {} }; }
    static Predicate isNotNil(const QString& key) { return { Op::IsNotNil, key, {} }; }
    static Predicate in(const QString& key, const QVariantList& values) { return { Op::In, key, values }; }
    static Predicate containsCaseInsensitive(const QString& key, const QString& text)
    {
        return { Op::ContainsCaseInsensitive, key, text };
    }
    static Predicate andOf(QList<Predicate> parts);
    static Predicate orOf(QList<Predicate> parts);
    static Predicate notOf(Predicate part);

    Op op() const { return m_op; }
    const QString& key() const { return m_key; }
    const QVariant& argument() const { return m_value; }
    const QList<Predicate>& parts() const { return m_parts; }

    // Evaluated on an object's current (possibly unsaved) values.
    bool evaluate(const ManagedObject& object) const;
    // Throws StoreError for a key the entity does not have.
    void validate(const EntityDescription& entity) const;

private:
    Predicate(Op op, QString key, QVariant value)
        : m_op(op)
        , m_key(std::move(key))
        , m_value(std::move(value))
    {
    }
    Op m_op = Op::True;
    QString m_key;
    QVariant m_value;
    QList<Predicate> m_parts;
};

struct SortDescriptor {
    QString key;
    bool ascending = true;
};

struct FetchRequestBase {
    QString entityName;
    Predicate predicate;
    QList<SortDescriptor> sortDescriptors;
    int fetchLimit = 0; // 0: no limit
    // To-many relationships whose members are read for all fetched objects at once (one query per key rather
    // than one per object on first use). Members the context already holds, unsaved changes included, stay.
    QStringList relationshipKeyPathsForPrefetching;
};

// A typed fetch request: FetchRequest<Note> fetches Note objects.
template <typename T> struct FetchRequest : FetchRequestBase {
    FetchRequest() { entityName = T::entityName(); }
};

} // namespace pendra
