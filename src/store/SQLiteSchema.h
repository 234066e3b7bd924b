#pragma once

#include "store/ManagedObjectModel.h"

#include <QDateTime>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <string>

namespace SQLite {
class Database;
class Statement;
class Column;
} // namespace SQLite
struct sqlite3_stmt;

namespace pendra {

class Predicate;
struct SortDescriptor;

// How the model maps onto SQLite tables; internal to the store.
namespace detail {

    constexpr int kSchemaVersion = 4;

    // Values as the store keeps them in memory: QUuid, QDateTime (UTC, milliseconds), QString, numbers.
    QVariant normalized(const QVariant& value, AttributeType type);
    bool sameValue(const QVariant& a, const QVariant& b);
    // Orders absent values first, then by value.
    int compareValues(const QVariant& a, const QVariant& b);

    QString quoted(const QString& identifier);
    // Creates or upgrades the schema inside the caller's transaction; throws StoreError when the file is newer.
    void migrate(SQLite::Database& db, const ManagedObjectModel& model);
    // Per-connection settings and the functions that predicates use.
    void configureConnection(SQLite::Database& db);

    // Columns of an entity's row in select order: Z_PK, the attributes, then its to-one keys.
    QString selectColumns(const EntityDescription& entity);
    QList<int> toOneIndexes(const EntityDescription& entity);
    void bindValue(SQLite::Statement& statement, int index, const QVariant& value, AttributeType type);
    QVariant readValue(const SQLite::Column& column, AttributeType type);
    QVariant readValue(sqlite3_stmt* statement, int column, AttributeType type);
    // One column's stored form decoded as readValue decodes it; the column must not be NULL.
    QUuid readUuid(sqlite3_stmt* statement, int column);
    QDateTime readDate(sqlite3_stmt* statement, int column);
    QString readString(sqlite3_stmt* statement, int column);

    // The WHERE clause for a predicate, with its arguments appended to binds.
    QString whereClause(const Predicate& predicate, const EntityDescription& entity, QVariantList& binds);
    // Appends " ORDER BY ..." for sort, with the row key last so that ties keep one order.
    void appendOrderClause(std::string& sql, const QList<SortDescriptor>& sort);
    void bindAll(SQLite::Statement& statement, const QVariantList& binds);
    // The same through the C interface; throws SQLite::Exception.
    void bindAll(sqlite3_stmt* statement, const QVariantList& binds);

} // namespace detail
} // namespace pendra
