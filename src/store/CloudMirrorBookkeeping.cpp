#include "store/CloudMirrorBookkeeping.h"

#include "platform/CloudMirrorRecord.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QUuid>

namespace pendra {

namespace {

    CloudMirrorBookkeeping::Entry readEntry(SQLite::Statement& query)
    {
        CloudMirrorBookkeeping::Entry e;
        e.recordName = QString::fromStdString(query.getColumn(0).getString());
        e.entity = QString::fromStdString(query.getColumn(1).getString());
        e.primaryKey = query.getColumn(2).isNull() ? 0 : query.getColumn(2).getInt64();
        e.modifiedMs = query.getColumn(3).getInt64();
        e.writer = QString::fromStdString(query.getColumn(4).getString());
        return e;
    }

} // namespace

CloudMirrorBookkeeping::CloudMirrorBookkeeping(SQLite::Database& db)
    : m_db(db)
{
}

std::optional<CloudMirrorBookkeeping::Entry> CloudMirrorBookkeeping::byRecordName(const QString& recordName)
{
    SQLite::Statement query(
        m_db, "SELECT recordName, entity, entityPk, modifiedAt, writer FROM Z_MIRROR_RECORD WHERE recordName = ?");
    query.bind(1, recordName.toStdString());
    if (!query.executeStep())
        return std::nullopt;
    return readEntry(query);
}

std::optional<CloudMirrorBookkeeping::Entry> CloudMirrorBookkeeping::byObject(const QString& entity, qint64 primaryKey)
{
    SQLite::Statement query(m_db,
        "SELECT recordName, entity, entityPk, modifiedAt, writer FROM Z_MIRROR_RECORD WHERE entity = ? AND entityPk "
        "= ?");
    query.bind(1, entity.toStdString());
    query.bind(2, static_cast<int64_t>(primaryKey));
    if (!query.executeStep())
        return std::nullopt;
    return readEntry(query);
}

QString CloudMirrorBookkeeping::recordNameFor(const QString& entity, qint64 primaryKey)
{
    if (const auto entry = byObject(entity, primaryKey))
        return entry->recordName;
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    put(name, entity, primaryKey, 0, QString());
    return name;
}

void CloudMirrorBookkeeping::put(
    const QString& recordName, const QString& entity, qint64 primaryKey, qint64 modifiedMs, const QString& writer)
{
    SQLite::Statement upsert(m_db,
        "INSERT INTO Z_MIRROR_RECORD (recordName, entity, entityPk, modifiedAt, writer) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT(recordName) DO UPDATE SET entity = excluded.entity, entityPk = excluded.entityPk, "
        "modifiedAt = excluded.modifiedAt, writer = excluded.writer");
    upsert.bind(1, recordName.toStdString());
    upsert.bind(2, entity.toStdString());
    if (primaryKey)
        upsert.bind(3, static_cast<int64_t>(primaryKey));
    else
        upsert.bind(3);
    upsert.bind(4, static_cast<int64_t>(modifiedMs));
    upsert.bind(5, writer.toStdString());
    upsert.exec();
}

void CloudMirrorBookkeeping::setModified(const QString& recordName, qint64 modifiedMs, const QString& writer)
{
    SQLite::Statement update(m_db, "UPDATE Z_MIRROR_RECORD SET modifiedAt = ?, writer = ? WHERE recordName = ?");
    update.bind(1, static_cast<int64_t>(modifiedMs));
    update.bind(2, writer.toStdString());
    update.bind(3, recordName.toStdString());
    update.exec();
}

void CloudMirrorBookkeeping::markDeleted(
    const QString& recordName, qint64 modifiedMs, const QString& writer, const QString& deletedWith)
{
    SQLite::Statement update(m_db,
        "UPDATE Z_MIRROR_RECORD SET entityPk = NULL, modifiedAt = ?, writer = ?, deletedWith = ?, foreignFields = NULL "
        "WHERE recordName = ?");
    update.bind(1, static_cast<int64_t>(modifiedMs));
    update.bind(2, writer.toStdString());
    update.bind(3, deletedWith.toStdString());
    update.bind(4, recordName.toStdString());
    update.exec();
}

QString CloudMirrorBookkeeping::deletedWith(const QString& recordName)
{
    SQLite::Statement query(m_db, "SELECT deletedWith FROM Z_MIRROR_RECORD WHERE recordName = ?");
    query.bind(1, recordName.toStdString());
    return query.executeStep() ? QString::fromStdString(query.getColumn(0).getString()) : QString();
}

void CloudMirrorBookkeeping::setDeletedWith(const QString& recordName, const QString& deletedWith)
{
    SQLite::Statement update(m_db, "UPDATE Z_MIRROR_RECORD SET deletedWith = ? WHERE recordName = ?");
    update.bind(1, deletedWith.toStdString());
    update.bind(2, recordName.toStdString());
    update.exec();
}

QVariantMap CloudMirrorBookkeeping::foreignFields(const QString& recordName)
{
    SQLite::Statement query(m_db, "SELECT foreignFields FROM Z_MIRROR_RECORD WHERE recordName = ?");
    query.bind(1, recordName.toStdString());
    if (!query.executeStep() || query.getColumn(0).isNull())
        return {};
    const auto column = query.getColumn(0);
    const QByteArray data(static_cast<const char*>(column.getBlob()), column.getBytes());
    // Kept in the record file's own form, so every kind of value comes back as the file had it.
    const auto holder = CloudMirrorRecord::fromJson(data, {}, {}, nullptr);
    return holder ? holder->fields : QVariantMap();
}

void CloudMirrorBookkeeping::setForeignFields(const QString& recordName, const QVariantMap& fields)
{
    SQLite::Statement update(m_db, "UPDATE Z_MIRROR_RECORD SET foreignFields = ? WHERE recordName = ?");
    if (fields.isEmpty()) {
        update.bind(1);
    } else {
        CloudMirrorRecord holder;
        holder.recordType = QStringLiteral("Fields");
        holder.recordName = QStringLiteral("fields");
        holder.modificationDate = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        holder.fields = fields;
        const QByteArray data = holder.toJson();
        update.bind(1, data.constData(), int(data.size()));
    }
    update.bind(2, recordName.toStdString());
    update.exec();
}

void CloudMirrorBookkeeping::replacePending(
    const QString& entity, qint64 primaryKey, const QList<PendingReference>& references)
{
    SQLite::Statement clear(m_db, "DELETE FROM Z_MIRROR_PENDING WHERE entity = ? AND entityPk = ?");
    clear.bind(1, entity.toStdString());
    clear.bind(2, static_cast<int64_t>(primaryKey));
    clear.exec();
    SQLite::Statement insert(
        m_db, "INSERT OR IGNORE INTO Z_MIRROR_PENDING (entity, entityPk, key, recordName) VALUES (?, ?, ?, ?)");
    for (const auto& r : references) {
        insert.reset();
        insert.bind(1, entity.toStdString());
        insert.bind(2, static_cast<int64_t>(primaryKey));
        insert.bind(3, r.key.toStdString());
        insert.bind(4, r.recordName.toStdString());
        insert.exec();
    }
}

QList<std::pair<CloudMirrorBookkeeping::PendingReference, CloudMirrorBookkeeping::Entry>>
CloudMirrorBookkeeping::settledPending()
{
    QList<std::pair<PendingReference, Entry>> out;
    SQLite::Statement query(m_db,
        "SELECT r.recordName, r.entity, r.entityPk, r.modifiedAt, r.writer, p.entity, p.entityPk, p.key "
        "FROM Z_MIRROR_PENDING p JOIN Z_MIRROR_RECORD r ON r.recordName = p.recordName");
    while (query.executeStep()) {
        const Entry target = readEntry(query);
        PendingReference p;
        p.entity = QString::fromStdString(query.getColumn(5).getString());
        p.primaryKey = query.getColumn(6).getInt64();
        p.key = QString::fromStdString(query.getColumn(7).getString());
        p.recordName = target.recordName;
        out.append({ p, target });
    }
    return out;
}

void CloudMirrorBookkeeping::removePending(const PendingReference& reference)
{
    SQLite::Statement remove(
        m_db, "DELETE FROM Z_MIRROR_PENDING WHERE entity = ? AND entityPk = ? AND key = ? AND recordName = ?");
    remove.bind(1, reference.entity.toStdString());
    remove.bind(2, static_cast<int64_t>(reference.primaryKey));
    remove.bind(3, reference.key.toStdString());
    remove.bind(4, reference.recordName.toStdString());
    remove.exec();
}

QString CloudMirrorBookkeeping::state(const QString& key)
{
    SQLite::Statement query(m_db, "SELECT value FROM Z_MIRROR_STATE WHERE key = ?");
    query.bind(1, key.toStdString());
    return query.executeStep() ? QString::fromStdString(query.getColumn(0).getString()) : QString();
}

void CloudMirrorBookkeeping::setState(const QString& key, const QString& value)
{
    SQLite::Statement upsert(m_db,
        "INSERT INTO Z_MIRROR_STATE (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    upsert.bind(1, key.toStdString());
    upsert.bind(2, value.toStdString());
    upsert.exec();
}

} // namespace pendra
