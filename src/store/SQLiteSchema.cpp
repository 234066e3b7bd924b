/*
 * Translates between the entity model in memory and the rows of a SQLite file: it creates and
 * upgrades the tables, converts values both ways, turns predicates and sort orders into SQL, and
 * maps SQLite failures to StoreError. A connection is configured before it is migrated or queried,
 * since the settings and the SQL function belong to the connection and not to the file. Query text
 * and its arguments are built together, so the arguments must be bound in the order they were
 * appended. Dates and UUIDs have one stored form, shared by row writing and predicate arguments.
 */
#include "store/SQLiteSchema.h"

#include "store/FetchRequest.h"
#include "store/ManagedObjectID.h"
#include "store/StoreError.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <QSet>
#include <QDateTime>
#include <QUuid>

#include <cmath>

namespace pendra {

StoreError StoreError::fromSQLite(int sqliteCode, const QString& what)
{
    // An extended code carries its primary code in the low byte. SQLITE_IOERR_SHMSIZE is 4874, and
    // 4874 & 0xff is 10, plain SQLITE_IOERR, which the switch would report as an unknown write
    // error; that is why the full code is tested before the switch.
    const int primary = sqliteCode & 0xff;
    // The unreduced code goes into the info, so the detail lost by grouping codes below can still
    // be read from the error.
    const QVariantMap info { { QStringLiteral("SQLiteErrorCode"), sqliteCode },
        { QStringLiteral("SQLiteMessage"), what } };
    // A write-ahead log's index that cannot grow is a disk without room: opening a store on a full disk fails
    // so, reported by SQLite only as a "disk I/O error".
    if (sqliteCode == SQLITE_IOERR_SHMSIZE)
        return { kDomain, FileWriteOutOfSpace,
            QStringLiteral("There is not enough disk space for the store (%1).").arg(what), info };
    switch (primary) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return { kDomain, FileReadCorrupt,
            QStringLiteral("The store file is damaged or is not a database (%1).").arg(what), info };
    case SQLITE_FULL:
        return { kDomain, FileWriteOutOfSpace,
            QStringLiteral("There is not enough disk space for the store (%1).").arg(what), info };
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
        return { kDomain, FileReadNoPermission, QStringLiteral("The store file could not be opened (%1).").arg(what),
            info };
    case SQLITE_CONSTRAINT:
        return { kDomain, Validation, QStringLiteral("The change breaks a rule of the store (%1).").arg(what), info };
    default:
        return { kDomain, FileWriteUnknown, QStringLiteral("The store could not be read or written (%1).").arg(what),
            info };
    }
}

StoreError StoreError::fromSQLite(const SQLite::Exception& e)
{
    const int extended = e.getExtendedErrorCode();
    // The extended code is used only when its low byte agrees with the primary code. When they
    // differ, the two do not describe the same failure, and the primary code is the one that was
    // thrown.
    const int code = (extended & 0xff) == (e.getErrorCode() & 0xff) ? extended : e.getErrorCode();
    return fromSQLite(code, QString::fromUtf8(e.what()));
}

namespace detail {

    // Brings a value to the one in-memory type its attribute uses, so that later comparison and
    // binding need not care what type the caller passed. An absent value stays absent, and text
    // that does not parse as a UUID or date becomes absent too.
    QVariant normalized(const QVariant& value, AttributeType type)
    {
        if (!value.isValid() || value.isNull())
            return {};
        switch (type) {
        case AttributeType::UUID: {
            const QUuid uuid
                = value.typeId() == QMetaType::QUuid ? value.toUuid() : QUuid::fromString(value.toString());
            // A null QUuid passed as a QUuid is kept as a value; a null result from parsing text
            // means the text held no usable UUID, and gives an absent value.
            return uuid.isNull() && value.typeId() != QMetaType::QUuid ? QVariant() : QVariant(uuid);
        }
        case AttributeType::Date: {
            const QDateTime dt = value.toDateTime();
            // Rebuilding from milliseconds drops the caller's time zone but keeps the instant:
            // 12:00 at UTC+2 becomes 10:00 UTC.
            return dt.isValid() ? QVariant(QDateTime::fromMSecsSinceEpoch(dt.toMSecsSinceEpoch(), Qt::UTC))
                                : QVariant();
        }
        case AttributeType::String:
            return QVariant(value.toString());
        case AttributeType::Integer16:
            // Values outside 16 bits wrap here, so memory holds what the narrowed type can hold:
            // 40000 becomes -25536.
            return QVariant(int(qint16(value.toInt())));
        case AttributeType::Integer32:
            return QVariant(value.toInt());
        case AttributeType::Integer64:
            return QVariant(value.toLongLong());
        case AttributeType::Double:
            return QVariant(value.toDouble());
        case AttributeType::Boolean:
            return QVariant(value.toBool());
        }
        return value;
    }

    bool sameValue(const QVariant& a, const QVariant& b)
    {
        // Two absent values are the same, while an absent value differs from each present one,
        // zero and empty text included.
        if (a.isNull() || b.isNull())
            return a.isNull() == b.isNull();
        return compareValues(a, b) == 0;
    }

    // Returns -1, 0 or 1. The type of either side selects the comparison, text first, then UUID,
    // date, object ID and finally number, so both arguments should already be normalized for the
    // same attribute.
    int compareValues(const QVariant& a, const QVariant& b)
    {
        const bool an = a.isNull(), bn = b.isNull();
        if (an || bn)
            return an == bn ? 0 : (an ? -1 : 1);
        if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString) {
            // QString's plain comparison goes by character code, so it is case-sensitive and
            // independent of the locale: "Z" comes before "a".
            const int c = a.toString().compare(b.toString());
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        if (a.typeId() == QMetaType::QUuid || b.typeId() == QMetaType::QUuid) {
            // UUIDs are compared by the same brace-free text that is stored in the database. That
            // text is ASCII, so sorting in memory agrees with SQLite's byte order for the column.
            const QString x = a.toUuid().toString(QUuid::WithoutBraces), y = b.toUuid().toString(QUuid::WithoutBraces);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        if (a.typeId() == QMetaType::QDateTime || b.typeId() == QMetaType::QDateTime) {
            const qint64 x = a.toDateTime().toMSecsSinceEpoch(), y = b.toDateTime().toMSecsSinceEpoch();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        if (a.canConvert<ManagedObjectID>() && a.typeId() == qMetaTypeId<ManagedObjectID>()) {
            return a.value<ManagedObjectID>() == b.value<ManagedObjectID>() ? 0 : -1;
        }
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }

    QString quoted(const QString& identifier)
    {
        // Identifiers come from the compiled model only; quoting keeps reserved words usable.
        return QLatin1Char('"') + identifier + QLatin1Char('"');
    }

    namespace {

        const char* sqlType(AttributeType type)
        {
            switch (type) {
            case AttributeType::UUID:
            case AttributeType::String:
                return "TEXT";
            case AttributeType::Date:
            case AttributeType::Double:
                return "REAL";
            // The integer types and Boolean share INTEGER; a Boolean is stored as 0 or 1.
            default:
                return "INTEGER";
            }
        }

        // The body of pendra_fold, which gives text a form that ignores case, beyond the ASCII
        // letters that SQLite's own lower() handles: "CAFÉ" and "café" both become "café".
        void fold(sqlite3_context* ctx, int, sqlite3_value** argv)
        {
            // NULL stays NULL, so a comparison with a missing value is not true and its row does
            // not match.
            if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
                sqlite3_result_null(ctx);
                return;
            }
            // The text is fetched before its length is asked for, because fetching may convert the
            // value to UTF-8 and the length must be that of the converted bytes.
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
            const QByteArray folded = QString::fromUtf8(text, sqlite3_value_bytes(argv[0])).toCaseFolded().toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes at once; the array they sit in is gone
            // when this function returns.
            sqlite3_result_text(ctx, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
        }

        // Builds one table per entity from the model, plus the join tables, indexes and history
        // tables. Entity order does not matter, since SQLite accepts a REFERENCES clause to a
        // table that is created later.
        void createVersion1(SQLite::Database& db, const ManagedObjectModel& model)
        {
            QSet<QString> joinTables;
            for (const auto& entity : model.entities()) {
                // AUTOINCREMENT keeps the key of a deleted row from being given to a new one.
                // Z_CHANGE and the mirror tables hold such keys without a foreign key, so a reused
                // key would make their old rows point at a different object.
                QStringList columns { QStringLiteral("\"Z_PK\" INTEGER PRIMARY KEY AUTOINCREMENT") };
                for (const auto& a : entity.attributes)
                    columns.append(quoted(a.name) + QLatin1Char(' ') + QLatin1String(sqlType(a.type)));
                for (const auto& r : entity.relationships) {
                    // A to-one relationship is a column holding the other row's key. Deleting that
                    // other row clears the column and leaves this row in place.
                    if (!r.toMany)
                        columns.append(QStringLiteral("%1 INTEGER REFERENCES %2(\"Z_PK\") ON DELETE SET NULL")
                                           .arg(quoted(r.name), quoted(r.destination)));
                }
                db.exec(QStringLiteral("CREATE TABLE %1 (%2)")
                            .arg(quoted(entity.name), columns.join(QStringLiteral(", ")))
                            .toStdString());
                for (const auto& r : entity.relationships) {
                    // SQLite does not index foreign key columns by itself; without this index,
                    // deleting a referenced row would scan the whole table for rows that point to
                    // it.
                    if (!r.toMany)
                        db.exec(QStringLiteral("CREATE INDEX %1 ON %2(%3)")
                                    .arg(quoted(QStringLiteral("Z_%1_%2").arg(entity.name, r.name)),
                                        quoted(entity.name), quoted(r.name))
                                    .toStdString());
                    // Only the owning side creates the join table, and the set stops a second
                    // CREATE when several relationships name the same one. The two columns are
                    // named after the two entities, so the ends must be different entities.
                    if (r.toMany && r.ownsJoinTable && !joinTables.contains(r.joinTable)) {
                        joinTables.insert(r.joinTable);
                        db.exec(QStringLiteral(
                            "CREATE TABLE %1 (%2 INTEGER NOT NULL REFERENCES %2(\"Z_PK\") ON DELETE CASCADE, "
                            "%3 INTEGER NOT NULL REFERENCES %3(\"Z_PK\") ON DELETE CASCADE, PRIMARY KEY(%2, %3))")
                                    .arg(quoted(r.joinTable), quoted(entity.name), quoted(r.destination))
                                    .toStdString());
                        // The primary key serves lookups that start from the owning entity; this
                        // index serves those that start from the destination, and the cascade when
                        // a destination row is deleted.
                        db.exec(QStringLiteral("CREATE INDEX %1 ON %2(%3)")
                                    .arg(quoted(r.joinTable + QStringLiteral("_") + r.destination), quoted(r.joinTable),
                                        quoted(r.destination))
                                    .toStdString());
                    }
                }
                // Lookups by identity and the notes list's order by date are served by indexes.
                for (const QString& key : { QStringLiteral("id"), QStringLiteral("noteId"),
                         QStringLiteral("canonicalName"), QStringLiteral("timestamp") }) {
                    // Entities lacking the attribute are skipped, and of those with a timestamp
                    // only Note gets an index on it. keepNewestFirstNoteIndex later replaces that
                    // one.
                    if (entity.attribute(key)
                        && (key != QLatin1String("timestamp") || entity.name == QLatin1String("Note")))
                        db.exec(QStringLiteral("CREATE INDEX %1 ON %2(%3)")
                                    .arg(quoted(QStringLiteral("Z_%1_%2").arg(entity.name, key)), quoted(entity.name),
                                        quoted(key))
                                    .toStdString());
                }
            }
            db.exec("CREATE TABLE Z_METADATA (key TEXT PRIMARY KEY, value TEXT)");
            db.exec("CREATE TABLE Z_TRANSACTION (Z_PK INTEGER PRIMARY KEY AUTOINCREMENT, author TEXT, contextName "
                    "TEXT, timestamp REAL NOT NULL)");
            // Deleting a transaction deletes its changes with it. entityPk has no foreign key, so
            // the record of a change outlives the row it tells of, as it must for a deletion.
            db.exec("CREATE TABLE Z_CHANGE (Z_PK INTEGER PRIMARY KEY AUTOINCREMENT, "
                    "transactionId INTEGER NOT NULL REFERENCES Z_TRANSACTION(Z_PK) ON DELETE CASCADE, "
                    "entity TEXT NOT NULL, entityPk INTEGER NOT NULL, changeType INTEGER NOT NULL, updatedKeys TEXT, "
                    "identifier TEXT)");
            db.exec("CREATE INDEX Z_CHANGE_transaction ON Z_CHANGE(transactionId)");
            SQLite::Statement meta(db, "INSERT INTO Z_METADATA (key, value) VALUES ('storeIdentifier', ?)");
            // The identifier is made in this step only, so upgrading an existing store keeps the
            // one it has.
            meta.bind(1, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
            meta.exec();
        }

        // The cloud mirror's bookkeeping: which record each object is, the version of it the store holds,
        // references still waiting for their record, and the export and import points.
        void createVersion2(SQLite::Database& db)
        {
            db.exec(
                "CREATE TABLE Z_MIRROR_RECORD (recordName TEXT PRIMARY KEY, entity TEXT NOT NULL, entityPk INTEGER, "
                "modifiedAt INTEGER NOT NULL DEFAULT 0)");
            // An object can belong to at most one record, while the WHERE part leaves out rows
            // without an entityPk, so many records may stand without an object.
            db.exec("CREATE UNIQUE INDEX Z_MIRROR_RECORD_object ON Z_MIRROR_RECORD(entity, entityPk) "
                    "WHERE entityPk IS NOT NULL");
            // The primary key spans all four columns: one key of an object may wait for several
            // records, but the same wait is kept once.
            db.exec(
                "CREATE TABLE Z_MIRROR_PENDING (entity TEXT NOT NULL, entityPk INTEGER NOT NULL, key TEXT NOT NULL, "
                "recordName TEXT NOT NULL, PRIMARY KEY (entity, entityPk, key, recordName))");
            db.exec("CREATE INDEX Z_MIRROR_PENDING_record ON Z_MIRROR_PENDING(recordName)");
            db.exec("CREATE TABLE Z_MIRROR_STATE (key TEXT PRIMARY KEY, value TEXT)");
        }

        // Which store wrote the version of each record the store holds: versions of the same time are told
        // apart by it, so that every store settles on the same one.
        void createVersion3(SQLite::Database& db)
        {
            // SQLite adds a NOT NULL column to an existing table only with a non-null default,
            // which the rows already there then take.
            db.exec("ALTER TABLE Z_MIRROR_RECORD ADD COLUMN writer TEXT NOT NULL DEFAULT ''");
        }

        // What a record carries beyond the store's objects, so that the store can write that record whole into a
        // folder that lacks it: the record a deletion went with, and the fields of a newer version of Pendra.
        void createVersion4(SQLite::Database& db)
        {
            db.exec("ALTER TABLE Z_MIRROR_RECORD ADD COLUMN deletedWith TEXT NOT NULL DEFAULT ''");
            // Left nullable, so rows from before this step need no default and read as having no
            // such fields.
            db.exec("ALTER TABLE Z_MIRROR_RECORD ADD COLUMN foreignFields BLOB");
        }

        // Notes are fetched newest first, ties in row order: an index in exactly that order serves those fetches
        // without a sort (an ascending one still leaves the ties to sort). An index changes no result, so older
        // builds read the file as before, this needs no schema version, and a store that cannot take it now
        // (a full disk) opens all the same and keeps the index it has.
        void keepNewestFirstNoteIndex(SQLite::Database& db, const ManagedObjectModel& model)
        {
            const auto* note = model.entity(QStringLiteral("Note"));
            // A model without notes, or whose notes have no timestamp, has nothing to index; the
            // statements below would fail on it.
            if (!note || !note->attribute(QStringLiteral("timestamp")))
                return;
            try {
                // Entries with equal timestamps sit in ascending Z_PK order, which is what
                // appendOrderClause asks for after a descending timestamp. The new index is
                // created before the old one is dropped, so a failed creation skips the drop.
                db.exec("CREATE INDEX IF NOT EXISTS \"Z_Note_timestampNewestFirst\" ON \"Note\"(\"timestamp\" DESC)");
                db.exec("DROP INDEX IF EXISTS \"Z_Note_timestamp\"");
            } catch (const SQLite::Exception& e) {
                qWarning("The notes' date index stays as it is: %s", e.what());
            }
        }

    } // namespace

    // Must run on each connection, and outside a transaction, where SQLite ignores a change to
    // foreign_keys. With that setting off, the cascades and SET NULL rules in the tables do
    // nothing.
    void configureConnection(SQLite::Database& db)
    {
        db.exec("PRAGMA foreign_keys = ON");
        // In milliseconds: a statement that meets another connection's lock retries for up to 10
        // seconds before it fails as busy.
        db.setBusyTimeout(10000);
        // The true marks the function as deterministic, giving the same result for the same text.
        // Case-insensitive predicates name it in their SQL and cannot be prepared on a connection
        // that lacks it.
        db.createFunction("pendra_fold", 1, true, nullptr, &fold);
    }

    void migrate(SQLite::Database& db, const ManagedObjectModel& model)
    {
        // A new file reports 0 and so runs each step below. This read stands outside the try
        // block, so its failure leaves as SQLite::Exception and not as StoreError.
        const int version = db.execAndGet("PRAGMA user_version").getInt();
        if (version > kSchemaVersion)
            throw StoreError(StoreError::kDomain, StoreError::IncompatibleVersion,
                QStringLiteral(
                    "The store was written by a newer version of Pendra (schema %1; this version reads up to %2).")
                    .arg(version)
                    .arg(kSchemaVersion));
        try {
            // A current store still gets the index upkeep, because that index is not tied to a
            // schema version.
            if (version == kSchemaVersion) {
                keepNewestFirstNoteIndex(db, model);
                return;
            }
            // Each step brings the schema one version forward.
            if (version < 1)
                createVersion1(db, model);
            // The tests are separate ifs, not a chain, so an old store passes through each later
            // step in order: version 2 runs steps 3 and 4.
            if (version < 2)
                createVersion2(db);
            if (version < 3)
                createVersion3(db);
            if (version < 4)
                createVersion4(db);
            keepNewestFirstNoteIndex(db, model);
            db.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion).toStdString());
        } catch (const SQLite::Exception& e) {
            // Damage, lack of space and lack of access keep their own codes, since they concern
            // the file and not the upgrade. Other failures become Migration, with the SQLite
            // details carried over.
            const auto base = StoreError::fromSQLite(e);
            if (base.code == StoreError::FileReadCorrupt || base.code == StoreError::FileWriteOutOfSpace
                || base.code == StoreError::FileReadNoPermission)
                throw base;
            throw StoreError(StoreError::kDomain, StoreError::Migration,
                QStringLiteral("The store could not be upgraded (%1).").arg(QString::fromUtf8(e.what())),
                base.userInfo);
        }
    }

    // Gives positions in entity.relationships, not column numbers: for to-one, to-many, to-one the
    // result is 0, 2.
    QList<int> toOneIndexes(const EntityDescription& entity)
    {
        QList<int> out;
        for (int i = 0; i < entity.relationships.size(); ++i)
            if (!entity.relationships[i].toMany)
                out.append(i);
        return out;
    }

    // Readers address columns by position, so this order is a contract. Counting from 0, Z_PK is
    // column 0, attribute i is column 1 + i, and the to-one keys follow: with 5 attributes the
    // first of them is column 6.
    QString selectColumns(const EntityDescription& entity)
    {
        QStringList columns { QStringLiteral("\"Z_PK\"") };
        for (const auto& a : entity.attributes)
            columns.append(quoted(a.name));
        for (int i : toOneIndexes(entity))
            columns.append(quoted(entity.relationships[i].name));
        return columns.join(QStringLiteral(", "));
    }

    // Writes a value in its column's stored form, the reverse of readValue. The index counts from
    // 1, as SQLite parameters do.
    void bindValue(SQLite::Statement& statement, int index, const QVariant& value, AttributeType type)
    {
        if (value.isNull()) {
            // Binding with an index alone stores NULL.
            statement.bind(index);
            return;
        }
        switch (type) {
        case AttributeType::UUID:
            // Lower-case and without braces, exactly as storedArgument writes it; the column is
            // compared as text, so a different spelling would not match.
            statement.bind(index, value.toUuid().toString(QUuid::WithoutBraces).toStdString());
            break;
        case AttributeType::Date:
            // Dates are seconds since 1970 with the milliseconds as a fraction: 1500 ms is stored
            // as 1.5.
            statement.bind(index, double(value.toDateTime().toMSecsSinceEpoch()) / 1000.0);
            break;
        case AttributeType::String:
            statement.bind(index, value.toString().toStdString());
            break;
        case AttributeType::Double:
            statement.bind(index, value.toDouble());
            break;
        default:
            statement.bind(index, static_cast<int64_t>(value.toLongLong()));
            break;
        }
    }

    namespace {

        // One column of the current row, read through SQLiteCpp or through the C interface alike.
        struct WrappedColumn {
            // Holds a reference, so the wrapper must not outlive the column it was made from.
            const SQLite::Column& column;
            bool isNull() const { return column.isNull(); }
            const char* text() const { return column.getText(); }
            const void* blob() const { return column.getBlob(); }
            int bytes() const { return column.getBytes(); }
            double real() const { return column.getDouble(); }
            int integer() const { return column.getInt(); }
            qint64 integer64() const { return column.getInt64(); }
        };
        struct RawColumn {
            // Borrowed, not owned. The statement must be on a row, and pointers from text() and
            // blob() last only until it steps, resets or is finalized, or the column is converted.
            sqlite3_stmt* statement;
            int index;
            bool isNull() const { return sqlite3_column_type(statement, index) == SQLITE_NULL; }
            const char* text() const
            {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
                // SQLite returns a null pointer for a NULL column; the empty string spares the
                // parsing code that case.
                return text ? text : "";
            }
            const void* blob() const { return sqlite3_column_blob(statement, index); }
            int bytes() const { return sqlite3_column_bytes(statement, index); }
            double real() const { return sqlite3_column_double(statement, index); }
            int integer() const { return sqlite3_column_int(statement, index); }
            qint64 integer64() const { return sqlite3_column_int64(statement, index); }
        };

        template <typename Column> QUuid uuidOf(const Column& column)
        {
            // Parsed from the stored bytes: a UUID is ASCII, and anything else is no UUID either way.
            const char* text = column.text();
            // bytes() is called after text(), so the length belongs to the text form. Text that is
            // no UUID gives a null QUuid.
            return QUuid::fromString(QLatin1String(text, column.bytes()));
        }

        template <typename Column> QDateTime dateOf(const Column& column)
        {
            // Rounding undoes the error of storing a decimal fraction in binary: a product just
            // under 1500 still reads as 1500, where cutting off would give 1499.
            return QDateTime::fromMSecsSinceEpoch(std::llround(column.real() * 1000.0), Qt::UTC);
        }

        template <typename Column> QString stringOf(const Column& column)
        {
            const auto* bytes = static_cast<const char*>(column.blob());
            // The byte count sets the length, so a NUL character inside the text does not end it.
            return QString::fromUtf8(bytes, column.bytes());
        }

        // Both readValue overloads end here, so a column decodes alike through either interface.
        // The types produced are those of normalized, which lets a value just read be compared
        // with one held in memory.
        template <typename Column> QVariant decode(const Column& column, AttributeType type)
        {
            if (column.isNull())
                return {};
            switch (type) {
            case AttributeType::UUID:
                return QVariant(uuidOf(column));
            case AttributeType::Date:
                return QVariant(dateOf(column));
            case AttributeType::String:
                return QVariant(stringOf(column));
            case AttributeType::Integer16:
            case AttributeType::Integer32:
                return QVariant(column.integer());
            case AttributeType::Integer64:
                return QVariant(column.integer64());
            case AttributeType::Double:
                return QVariant(column.real());
            case AttributeType::Boolean:
                return QVariant(column.integer() != 0);
            }
            return {};
        }

    } // namespace

    QVariant readValue(const SQLite::Column& column, AttributeType type)
    {
        return decode(WrappedColumn { column }, type);
    }

    QVariant readValue(sqlite3_stmt* statement, int column, AttributeType type)
    {
        return decode(RawColumn { statement, column }, type);
    }

    QUuid readUuid(sqlite3_stmt* statement, int column)
    {
        // This and the two readers below skip the QVariant and the NULL check of decode. That is
        // why they need a column with a value: SQLite reads NULL as 0.0, so a NULL date would come
        // out as the start of 1970.
        return uuidOf(RawColumn { statement, column });
    }

    QDateTime readDate(sqlite3_stmt* statement, int column)
    {
        return dateOf(RawColumn { statement, column });
    }

    QString readString(sqlite3_stmt* statement, int column)
    {
        return stringOf(RawColumn { statement, column });
    }

    // Binds by the QVariant's own type, as no attribute is at hand. There is no case for NULL:
    // whereClause expresses absent arguments in the SQL text and does not append them.
    void bindAll(sqlite3_stmt* statement, const QVariantList& binds)
    {
        for (int i = 0; i < binds.size(); ++i) {
            const QVariant& v = binds[i];
            int rc = SQLITE_OK;
            switch (v.typeId()) {
            case QMetaType::Double:
                // List positions count from 0 and SQL parameters from 1.
                rc = sqlite3_bind_double(statement, i + 1, v.toDouble());
                break;
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::Bool:
                rc = sqlite3_bind_int64(statement, i + 1, v.toLongLong());
                break;
            default: {
                const QByteArray text = v.toString().toUtf8();
                // The encoded text lives only in this block, so SQLite must take its own copy.
                rc = sqlite3_bind_text(statement, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                break;
            }
            }
            if (rc != SQLITE_OK)
                throw SQLite::Exception(sqlite3_db_handle(statement), rc);
        }
    }

    namespace {

        // A predicate argument in the column's stored form.
        QVariant storedArgument(const Predicate& predicate, const QVariant& value, const EntityDescription& entity)
        {
            if (const auto* a = entity.attribute(predicate.key())) {
                // The argument is normalized as row values are, so a UUID given as text in another
                // case or with braces still finds its row.
                const QVariant v = normalized(value, a->type);
                if (v.isNull())
                    return {};
                switch (a->type) {
                case AttributeType::UUID:
                    return v.toUuid().toString(QUuid::WithoutBraces);
                case AttributeType::Date:
                    // The same division as in bindValue, giving the same double for the same
                    // millisecond, so equality on dates works.
                    return double(v.toDateTime().toMSecsSinceEpoch()) / 1000.0;
                case AttributeType::Boolean:
                    return v.toBool() ? 1 : 0;
                default:
                    return v;
                }
            }
            // A to-one key compares with the related object's row; an unsaved object matches no row.
            const auto id = value.value<ManagedObjectID>();
            // Row keys that SQLite assigns here start at 1, so -1 equals none of them. With
            // NotEqual the same argument lets each row through.
            return id.isTemporaryID() ? QVariant(qint64(-1)) : QVariant(id.primaryKey());
        }

    } // namespace

    // Returns SQL text and appends one bind for each question mark, in the order the marks appear.
    // Callers that join several clauses must keep that order too.
    QString whereClause(const Predicate& predicate, const EntityDescription& entity, QVariantList& binds)
    {
        using Op = Predicate::Op;
        if (predicate.op() == Op::True)
            return QStringLiteral("1");
        const QString column = quoted(predicate.key());
        switch (predicate.op()) {
        case Op::True:
            return QStringLiteral("1");
        case Op::Equal: {
            const QVariant arg = storedArgument(predicate, predicate.argument(), entity);
            // In SQL "column = NULL" is not true for any row, so an absent argument needs IS NULL.
            if (arg.isNull())
                return column + QStringLiteral(" IS NULL");
            binds.append(arg);
            return column + QStringLiteral(" = ?");
        }
        case Op::NotEqual: {
            const QVariant arg = storedArgument(predicate, predicate.argument(), entity);
            if (arg.isNull())
                return column + QStringLiteral(" IS NOT NULL");
            binds.append(arg);
            // A missing value counts as different from a given one. A bare != would yield NULL for
            // such a row and drop it.
            return QStringLiteral("(%1 IS NULL OR %1 != ?)").arg(column);
        }
        case Op::EqualCaseInsensitive:
            binds.append(predicate.argument().toString());
            // Both sides pass through the same function, so neither the column nor the argument
            // has to be folded beforehand.
            return QStringLiteral("pendra_fold(%1) = pendra_fold(?)").arg(column);
        case Op::ContainsCaseInsensitive:
            binds.append(predicate.argument().toString());
            // instr gives the position of the first match counting from 1, and 0 for none. Unlike
            // LIKE it treats % and _ as ordinary characters.
            return QStringLiteral("instr(pendra_fold(%1), pendra_fold(?)) > 0").arg(column);
        case Op::IsNil:
            return column + QStringLiteral(" IS NULL");
        case Op::IsNotNil:
            return column + QStringLiteral(" IS NOT NULL");
        case Op::In: {
            QStringList marks;
            for (const auto& v : predicate.argument().toList()) {
                const QVariant arg = storedArgument(predicate, v, entity);
                // Absent elements add neither a mark nor a bind, keeping the two in step: a list
                // of two values and one absent gives IN (?,?) with two binds.
                if (arg.isNull())
                    continue;
                binds.append(arg);
                marks.append(QStringLiteral("?"));
            }
            // With no usable element nothing can match, and the constant 0 says so.
            return marks.isEmpty() ? QStringLiteral("0")
                                   : QStringLiteral("%1 IN (%2)").arg(column, marks.join(QLatin1Char(',')));
        }
        case Op::And:
        case Op::Or: {
            QStringList parts;
            // The parentheses keep an Or inside an And from regrouping. The recursion appends
            // binds from left to right, matching the joined text.
            for (const auto& p : predicate.parts())
                parts.append(QLatin1Char('(') + whereClause(p, entity, binds) + QLatin1Char(')'));
            // An empty And is true and an empty Or is false, the values that leave a larger
            // condition unchanged.
            if (parts.isEmpty())
                return predicate.op() == Op::And ? QStringLiteral("1") : QStringLiteral("0");
            return parts.join(predicate.op() == Op::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
        }
        case Op::Not:
            // A Not reads its first part and ignores further ones.
            return QStringLiteral("NOT (%1)").arg(whereClause(predicate.parts().value(0), entity, binds));
        }
        return QStringLiteral("1");
    }

    // Sort keys go into the SQL as they are, so they must be column names of the entity being
    // fetched.
    void appendOrderClause(std::string& sql, const QList<SortDescriptor>& sort)
    {
        sql += " ORDER BY ";
        for (const auto& s : sort) {
            sql += '"';
            sql += s.key.toStdString();
            // Each key ends with a comma because Z_PK follows in any case. A descending timestamp
            // gives "timestamp" DESC, "Z_PK" ASC; an empty list orders by Z_PK alone.
            sql += s.ascending ? "\" ASC, " : "\" DESC, ";
        }
        sql += "\"Z_PK\" ASC";
    }

    // Follows the same type rules as the overload for the C interface, so a new argument type has
    // to be added to both. SQLiteCpp checks each bind and throws by itself, so no result code is
    // tested.
    void bindAll(SQLite::Statement& statement, const QVariantList& binds)
    {
        for (int i = 0; i < binds.size(); ++i) {
            const QVariant& v = binds[i];
            switch (v.typeId()) {
            case QMetaType::Double:
                statement.bind(i + 1, v.toDouble());
                break;
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::Bool:
                statement.bind(i + 1, static_cast<int64_t>(v.toLongLong()));
                break;
            default:
                statement.bind(i + 1, v.toString().toStdString());
                break;
            }
        }
    }

} // namespace detail
} // namespace pendra
