#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace SQLite {
class Database;
}

namespace pendra {

// What the store remembers about the cloud mirror, in its own tables so that it commits together with the
// objects it describes: the record each object is, the version of that record the store holds, references
// whose record has not arrived yet, and the export and import points. Used on one thread with one connection.
class CloudMirrorBookkeeping {
public:
    struct Entry {
        QString recordName;
        QString entity;
        qint64 primaryKey = 0; // 0: the object was deleted
        qint64 modifiedMs = 0; // modification time of the record version the store holds
        QString writer; // the store that wrote that version
    };
    struct PendingReference {
        QString entity;
        qint64 primaryKey = 0;
        QString key;
        QString recordName;
    };

    static inline const QString kExportToken = QStringLiteral("exportToken");
    static inline const QString kImportPoint = QStringLiteral("importPoint");
    static inline const QString kFolder = QStringLiteral("folder");
    // The folders the last complete import read (CloudMirror::ChangeScan::folders).
    static inline const QString kFolders = QStringLiteral("folders");

    explicit CloudMirrorBookkeeping(SQLite::Database& db);

    std::optional<Entry> byRecordName(const QString& recordName);
    std::optional<Entry> byObject(const QString& entity, qint64 primaryKey);
    // The object's record name; a new one is made and kept when it has none yet.
    QString recordNameFor(const QString& entity, qint64 primaryKey);

    // The store now holds this version of the record (primaryKey 0: the object is gone).
    void put(
        const QString& recordName, const QString& entity, qint64 primaryKey, qint64 modifiedMs, const QString& writer);
    void setModified(const QString& recordName, qint64 modifiedMs, const QString& writer);
    // deletedWith: the record the deletion went with (CloudMirrorRecord::deletedWith), empty when none.
    void markDeleted(const QString& recordName, qint64 modifiedMs, const QString& writer, const QString& deletedWith);

    // What the version the store holds carries beyond the store's objects, so that the store can write it whole
    // where the folder lacks it: the record its deletion went with, and the fields a newer version of Pendra
    // wrote that this one does not know.
    QString deletedWith(const QString& recordName);
    void setDeletedWith(const QString& recordName, const QString& deletedWith);
    QVariantMap foreignFields(const QString& recordName);
    void setForeignFields(const QString& recordName, const QVariantMap& fields);

    void replacePending(const QString& entity, qint64 primaryKey, const QList<PendingReference>& references);
    // Pending references whose record has arrived (with its object) or is known to be deleted.
    QList<std::pair<PendingReference, Entry>> settledPending();
    void removePending(const PendingReference& reference);

    QString state(const QString& key);
    void setState(const QString& key, const QString& value);

private:
    SQLite::Database& m_db;
};

} // namespace pendra
