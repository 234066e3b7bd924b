#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pendra {

// A failure of a session storage, handed to the authentication client.
struct AuthStorageError {
    QString domain;
    int code = 0;
    QString message;
};

// Where the hosted authentication client keeps its session record: bytes under a key of its choosing.
// The application supplies the implementation.
class AuthSessionStorage {
public:
    virtual ~AuthSessionStorage() = default;
    virtual std::optional<AuthStorageError> store(const QString& key, const QByteArray& value) = 0;
    virtual std::optional<QByteArray> retrieve(const QString& key) = 0;
    virtual std::optional<AuthStorageError> remove(const QString& key) = 0;
};

} // namespace pendra
