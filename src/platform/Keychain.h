#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace pendra {

// Generic-password items in the user's Secret Service keyring, keyed by (service, account).
// Calls may come from any thread and never hold it for long: the keyring is reached from threads of
// its own, and reads wait for their answer at most 3 s. Writes run one after another in the order
// they were made; each waits for its status at most half a second, and not at all while an earlier
// write waits for the user (unlocking the default keyring shows a prompt) or for a Secret Service
// that stopped answering: such writes answer Success at once, go on in the background, and log a
// failure when they end. Until a write ends, reads of its item answer what it will leave; should it
// fail, the item reads as it did before. Reads and deletes never unlock a keyring or show a prompt:
// an item in a locked keyring answers InteractionNotAllowed. Without a session bus every call answers
// NotAvailable at once. Nothing is ever kept anywhere else (a value waiting for its write is held in
// memory only) when the Secret Service is unavailable.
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
    // Several reads, each answered as read() answers it, with one look at the keyring for all.
    static std::vector<ReadResult> readMany(const std::vector<std::pair<QString, QString>>& items);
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

    // Every observer hears, on a thread of the keyring's, of each write of data that answered Success
    // at once and then failed (a keyring whose unlock prompt the user closed, say); the log says so too.
    // An observer only hands the news on: it must not call the keychain.
    using WriteFailureObserver = std::function<void(const QString& service, const QString& account, int status)>;
    static int addWriteFailureObserver(WriteFailureObserver observer);
    // Once it returns, the observer is not called again.
    static void removeWriteFailureObserver(int id);

    // True when a Secret Service answers on the session bus.
    static bool isAvailable();

    // Waits up to limit for the writes under way, then gives up those still waiting and logs which
    // items were not written: queued and running calls are cancelled (waiting at most a second more
    // for them), while a prompt that is up is left to the user, since dismissing it makes gnome-keyring
    // abort; the writes behind it end without asking again once it goes. False when some were given
    // up. Runs by itself, with a few seconds, when the application ends.
    static bool finishPendingWrites(std::chrono::milliseconds limit);
    static int pendingWriteCount();

    // A short description of a status for log lines; "OSStatus <n>" for codes we do not know.
    static QString message(int status);

    // The schema name (the "xdg:schema" attribute) that every item of ours carries.
    static QString schemaName();

    // Tests keep their items apart from every other process's by a schema name of their own.
    static void setTestModeEnabled(bool enabled);
};

} // namespace pendra
