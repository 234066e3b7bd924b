#pragma once

#include <QString>
#include <QVariantMap>

#include <exception>

namespace SQLite {
class Exception;
}

namespace pendra {

// A store failure: a domain, a numeric code from the store's error table and a readable description.
struct StoreError : std::exception {
    static inline const QString kDomain = QStringLiteral("PendraStore");

    // Codes of the store's error table (shared with the health classification).
    enum Code : int {
        FileReadNoPermission = 257,
        FileReadCorrupt = 259,
        FileWriteUnknown = 512,
        FileWriteOutOfSpace = 640,
        Validation = 1550,
        IncompatibleVersion = 134100,
        Migration = 134110,
        SaveFailed = 134030,
    };

    StoreError() = default;
    StoreError(QString domain, int code, QString message, QVariantMap userInfo = {})
        : domain(std::move(domain))
        , code(code)
        , message(std::move(message))
        , userInfo(std::move(userInfo))
        , m_what(this->message.toUtf8())
    {
    }

    // Maps an SQLite result code (and the operation's text) to the store's table.
    static StoreError fromSQLite(int sqliteCode, const QString& what);
    // The same for a failure SQLite reported, read by its extended code where it has one.
    static StoreError fromSQLite(const SQLite::Exception& e);

    // True only when the database file itself is damaged; permission, space and migration failures are not.
    bool isCorruption() const { return code == FileReadCorrupt; }
    QString localizedDescription() const { return message; }

    const char* what() const noexcept override { return m_what.constData(); }

    QString domain;
    int code = 0;
    QString message;
    QVariantMap userInfo;

private:
    QByteArray m_what;
};

} // namespace pendra
