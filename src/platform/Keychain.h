#pragma once

#include <QByteArray>
#include <QString>

namespace pendra {

// Generic-password items in the user's Secret Service keyring, keyed by (service, account).
// Calls are synchronous and may come from any thread. Reads and deletes never unlock a keyring or
// show a prompt: an item in a locked keyring answers InteractionNotAllowed. Nothing is ever kept
// anywhere else when the Secret Service is unavailable.
class Keychain {
public:
    // Status codes follow the keychain convention that the session code logs and compares against.
    enum Status : int {
        Success = 0,
        UserCanceled = -128,
        AuthFailed = -25293,
        NotAvailable = -25291,
        ItemNotFound = -25300,
        InteractionNotAllowed = -25308,
        InternalError = -26276,
    };

    struct ReadResult {
        int status = ItemNotFound;
        QByteArray data; // set only when status is Success
    };

    static ReadResult read(const QString& service, const QString& account);
    // Replaces the data of every unlocked matching item; ItemNotFound when there is none.
    static int update(const QString& service, const QString& account, const QByteArray& data);
    // Creates the item in the default keyring (replacing one there). Unlike reads, a write into a
    // locked default keyring lets the Secret Service ask the user to unlock it.
    static int add(const QString& service, const QString& account, const QByteArray& data);
    // update, else add.
    static int write(const QString& service, const QString& account, const QByteArray& data);
    // Deletes every unlocked matching item. ItemNotFound when there was none; InteractionNotAllowed
    // when a matching item sits in a locked keyring (it stays).
    static int remove(const QString& service, const QString& account);

    // True when a Secret Service answers on the session bus.
    static bool isAvailable();

    // A short description of a status for log lines; "OSStatus <n>" for codes we do not know.
    static QString message(int status);

    // The schema name (the "xdg:schema" attribute) that every item of ours carries.
    static QString schemaName();

    // Tests keep their items apart from every other process's by a schema name of their own.
    static void setTestModeEnabled(bool enabled);
};

} // namespace pendra
